#include "os/process.h"

#include "os/posix/process_witness.h"

#include <pthread.h>
#include <unistd.h>

#include <mutex>

namespace {

// Never destroyed: fork handlers and late destructors may still ask.
process_witness& witness() {
    static process_witness* const w = new process_witness;
    return *w;
}

// A child of fork() counts its fork before any other fork handler of the
// module runs (this one is registered at load, before theirs), so that their
// child halves already see the new generation.
void on_fork_child() { (void)witness().check(); }

const int g_registered = [] {
    (void)witness();
    return pthread_atfork(nullptr, nullptr, on_fork_child);
}();

// The guards, sorted by rank. Registration happens after load (the first
// guard is added by an object being made), so these handlers come after the
// waits' handler, which is registered at load: their prepare runs first,
// while the waits' global lock is still free, and their after runs last.
std::mutex g_guard_lock;
os_fork_guard* g_guards = nullptr;
std::once_flag g_guard_handlers;

void prepare_guards() noexcept {
    g_guard_lock.lock();
    for (os_fork_guard* g = g_guards; g != nullptr; g = g->next) g->prepare();
}

void release_guards() noexcept {
    // Descending rank: the list reversed, without allocating.
    for (int rank = os_fork_rank_last; rank >= os_fork_rank_toolkit_random; --rank)
        for (os_fork_guard* g = g_guards; g != nullptr; g = g->next)
            if (g->rank == rank) g->after();
    g_guard_lock.unlock();
}

}  // namespace

void os_add_fork_guard(os_fork_guard* guard) noexcept {
    std::call_once(g_guard_handlers, [] { pthread_atfork(prepare_guards, release_guards, release_guards); });
    std::lock_guard<std::mutex> hold(g_guard_lock);
    os_fork_guard** at = &g_guards;
    while (*at != nullptr && (*at)->rank <= guard->rank) at = &(*at)->next;
    guard->next = *at;
    *at = guard;
}

uint32_t os_fork_generation() noexcept {
    (void)g_registered;
    return witness().check();
}
