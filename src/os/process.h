// OS seam: process facts that long-lived objects must notice.
#ifndef ZRV_OS_PROCESS_H
#define ZRV_OS_PROCESS_H

#include <cstdint>

// Counts the forks that led to the calling process: 0 in the process that
// loaded the module, one more in each child. An object that owns threads
// compares it with the value it saw when it made them, because a child
// inherits the memory of its parent's threads but not the threads; an
// object that holds entropy or generator state compares it before serving,
// because a child must never serve what its parent or a sibling also holds.
// The answer is checked against the kernel on every call, not only counted
// by fork handlers, so a child made without them (a raw clone system call)
// is noticed at its first call too. Cheap enough for every request: one
// load where the kernel can zero a page in each child, else one getpid.
// Windows has no fork: always 0.
uint32_t os_fork_generation() noexcept;

// Locks that threads of the module may hold at any moment are held across
// fork() by the forking thread, so that a child never inherits one locked by
// a thread it does not have. A guard's prepare takes its locks before the
// fork, its after gives them back in the parent and in the child. Guards
// prepare in ascending rank and give back in descending rank: a lower rank
// is a lock that is held while a higher one is taken. All of them prepare
// while the waitable objects' own fork lock is still free (they may take
// module mutexes). The guard must live as long as the process.
enum os_fork_rank : int {
    os_fork_rank_toolkit_random = 0,  // its entropy callback reaches the entropy source
    os_fork_rank_entropy_source = 1,
    os_fork_rank_sample_tap = 2,      // taken under an entropy source's lock
    os_fork_rank_last = os_fork_rank_sample_tap,
};
struct os_fork_guard {
    void (*prepare)() noexcept;
    void (*after)() noexcept;
    int rank;
    os_fork_guard* next;  // the list's own
};
void os_add_fork_guard(os_fork_guard* guard) noexcept;

#endif
