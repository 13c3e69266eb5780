#include "entropy/sample_tap.h"

#include "os/process.h"

namespace {

std::mutex g_tap_lock;

void lock_taps_for_fork() noexcept { g_tap_lock.lock(); }
void unlock_taps_after_fork() noexcept { g_tap_lock.unlock(); }

os_fork_guard g_fork_guard{&lock_taps_for_fork, &unlock_taps_after_fork, os_fork_rank_sample_tap, nullptr};

}  // namespace

std::mutex& zrv_sample_tap_lock() noexcept { return g_tap_lock; }

ZRV_sample_tap::ZRV_sample_tap() noexcept {
    // Added while the source being made holds no lock: adding waits for a
    // fork in progress, whose handlers may wait for the source's locks.
    static std::once_flag added;
    std::call_once(added, [] { os_add_fork_guard(&g_fork_guard); });
}

bool ZRV_sample_tap::attach(uint64_t* buffer, uint32_t capacity) noexcept {
    if (!buffer || capacity == 0) return false;
    std::lock_guard<std::mutex> hold(zrv_sample_tap_lock());
    if (m_buffer) return false;
    m_buffer = buffer;
    m_capacity = capacity;
    m_count.store(0, std::memory_order_release);
    m_active.store(true, std::memory_order_relaxed);
    return true;
}

uint32_t ZRV_sample_tap::detach() noexcept {
    std::lock_guard<std::mutex> hold(zrv_sample_tap_lock());
    m_active.store(false, std::memory_order_relaxed);
    m_buffer = nullptr;
    m_capacity = 0;
    return m_count.load(std::memory_order_acquire);
}

void ZRV_sample_tap::offer_attached(uint64_t sample) noexcept {
    std::lock_guard<std::mutex> hold(zrv_sample_tap_lock());
    const uint32_t n = m_count.load(std::memory_order_relaxed);
    if (!m_buffer || n >= m_capacity) return;
    m_buffer[n] = sample;
    m_count.store(n + 1, std::memory_order_release);
}
