#include "os/process_fork.h"

#include <pthread.h>

#include <atomic>

namespace {
std::atomic<uint64_t> g_fork_generation{0};

void on_fork_child() { g_fork_generation.fetch_add(1, std::memory_order_relaxed); }

// Registered at load, before any thread of the module can fork.
struct fork_handler_registration {
    fork_handler_registration() { pthread_atfork(nullptr, nullptr, on_fork_child); }
};
fork_handler_registration g_registration;
}  // namespace

uint64_t os_fork_generation() noexcept { return g_fork_generation.load(std::memory_order_relaxed); }
