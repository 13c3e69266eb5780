// ZRV_sample_tap: the bounded copy of raw samples behind
// ZRVi_entropy_sample_tap, shared by both entropy sources. Off by default:
// offer() then costs one relaxed atomic load. Its lock is a leaf: offer() may
// be called under the source's own locks. One lock serves every tap, held
// across fork() by the forking thread, so a child never inherits it locked
// by an attach or detach of a thread it does not have. A child keeps an
// attached tap: it goes on recording the child's own samples into the
// child's copy of the caller's buffer.
#ifndef ZRV_ENTROPY_SAMPLE_TAP_H
#define ZRV_ENTROPY_SAMPLE_TAP_H

#include <atomic>
#include <cstdint>
#include <mutex>

std::mutex& zrv_sample_tap_lock() noexcept;

class ZRV_sample_tap {
public:
    ZRV_sample_tap() noexcept;
    bool attach(uint64_t* buffer, uint32_t capacity) noexcept;
    uint32_t count() const noexcept { return m_count.load(std::memory_order_acquire); }
    uint32_t detach() noexcept;

    void offer(uint64_t sample) noexcept {
        if (m_active.load(std::memory_order_relaxed)) offer_attached(sample);
    }

private:
    void offer_attached(uint64_t sample) noexcept;

    std::atomic<bool> m_active{false};
    // The fields below: zrv_sample_tap_lock().
    uint64_t* m_buffer = nullptr;   // the caller's; null when detached
    uint32_t m_capacity = 0;
    std::atomic<uint32_t> m_count{0};
};

#endif
