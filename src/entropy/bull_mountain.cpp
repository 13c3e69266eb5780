#include "entropy/bull_mountain.h"

#include "os/cpu.h"

bool ZRV_rdrand32::is_supported() { return os_cpu_has(os_cpu_genuine_intel | os_cpu_rdrand); }

bool ZRV_rdrand32::read_word(uint32_t& word) { return os_rdrand32(&word); }

namespace {

std::mutex g_hardware_source_lock;

void lock_hardware_sources_for_fork() noexcept { g_hardware_source_lock.lock(); }
void unlock_hardware_sources_after_fork() noexcept { g_hardware_source_lock.unlock(); }

os_fork_guard g_fork_guard{&lock_hardware_sources_for_fork, &unlock_hardware_sources_after_fork,
                           os_fork_rank_entropy_source, nullptr};

}  // namespace

std::mutex& zrv_hardware_source_lock() noexcept { return g_hardware_source_lock; }

void zrv_guard_hardware_sources_across_fork() noexcept {
    static std::once_flag added;
    std::call_once(added, [] { os_add_fork_guard(&g_fork_guard); });
}
