#include "os/process.h"

#include <pthread.h>

#include <atomic>

namespace {

std::atomic<uint32_t> g_fork_generation{0};

void on_fork_child() { g_fork_generation.fetch_add(1, std::memory_order_relaxed); }

// Registered at load, before anyone can fork with our threads running.
const int g_registered = pthread_atfork(nullptr, nullptr, on_fork_child);

}  // namespace

uint32_t os_fork_generation() noexcept {
    (void)g_registered;
    return g_fork_generation.load(std::memory_order_relaxed);
}
