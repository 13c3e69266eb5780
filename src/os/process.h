// OS seam: process facts that long-lived objects must notice.
#ifndef ZRV_OS_PROCESS_H
#define ZRV_OS_PROCESS_H

#include <cstdint>

// Counts the forks that led to the calling process: 0 in the process that
// loaded the module, one more in each child. An object that owns threads
// compares it with the value it saw when it made them, because a child
// inherits the memory of its parent's threads but not the threads.
uint32_t os_fork_generation() noexcept;

#endif
