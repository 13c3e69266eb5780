// The RDRAND entropy source: ZRV_rdrand32, the processor access, and
// ZRV_entropy_bull_mountain_fips<CPU>, the approved source built on it. The
// template parameter lets tests substitute a processor whose RDRAND fails or
// repeats; the module uses only ZRV_rdrand32.
//
// The source keeps one RDRAND word out of every 2048 and runs its own
// continuous test: a kept word equal to the last one handed out is dropped,
// and the tenth appearance in a row of one value puts the module into its
// error state ("Entropy failed continuous test (2)"); ten failed RDRAND tries
// for one read do so too ("Entropy failed continuous test").
//
// Fork: the test state is guarded by one lock for all hardware sources,
// held across fork() by the forking thread, so a child never inherits it
// locked. A child forgets the last word it inherited (its parent handed it
// out) and starts its test as a new source does: the first word it keeps is
// written whatever its value.
#ifndef ZRV_ENTROPY_BULL_MOUNTAIN_H
#define ZRV_ENTROPY_BULL_MOUNTAIN_H

#include <cstdint>
#include <mutex>

#include "base/secure_wipe.h"
#include "entropy/sample_tap.h"
#include "frame/instance_impl.h"
#include "frame/module_state.h"
#include "os/process.h"
#include "zrv/entropy.h"

// The lock of every hardware source's test state, and the fork guard that
// holds it across fork(); each source adds the guard when it is made, while
// it holds no lock (adding one waits for a fork in progress).
std::mutex& zrv_hardware_source_lock() noexcept;
void zrv_guard_hardware_sources_across_fork() noexcept;

class ZRV_rdrand32 {
public:
    // True on a GenuineIntel processor that has RDRAND (os/cpu.h, whose
    // test mask tests use to decide it).
    bool is_supported();
    // One RDRAND; false (word untouched) when the processor reports failure.
    bool read_word(uint32_t& word);
};

template <class CPU>
class ZRV_entropy_bull_mountain_fips : public ZRVi_rand_entropy_fips, public ZRVi_entropy_sample_tap {
public:
    static constexpr uint32_t k_reads_per_word = 2048;
    static constexpr uint32_t k_tries_per_read = 10;
    static constexpr uint32_t k_failing_repeat = 10;

    ZRV_entropy_bull_mountain_fips() { zrv_guard_hardware_sources_across_fork(); }
    explicit ZRV_entropy_bull_mountain_fips(const CPU& cpu) : m_cpu(cpu) { zrv_guard_hardware_sources_across_fork(); }

    ZRV_INSTANCE_METHODS

    uint32_t get_entropy(uint32_t count_wanted, uint8_t* output, uint32_t output_size,
                         uint32_t* out_count) override {
        zrv_check_error_state();
        if (!output) return 0;
        if (!m_cpu.is_supported()) return 0;
        uint32_t written = 0;
        // The comparison is written so that it cannot overflow.
        while (written < count_wanted && output_size >= 4 && written <= output_size - 4) {
            const uint32_t word = kept_word();
            // The test state is shared by concurrent callers; keep it whole.
            std::lock_guard<std::mutex> hold(zrv_hardware_source_lock());
            forget_inherited_word_locked();
            if (word == m_last_word && m_repeat_count != 0) {
                if (++m_repeat_count >= k_failing_repeat) fail("Entropy failed continuous test (2)");
                m_tap.offer(word);
                continue;
            }
            output[written + 0] = static_cast<uint8_t>(word);
            output[written + 1] = static_cast<uint8_t>(word >> 8);
            output[written + 2] = static_cast<uint8_t>(word >> 16);
            output[written + 3] = static_cast<uint8_t>(word >> 24);
            written += 4;
            m_last_word = word;
            m_repeat_count = 1;
            m_tap.offer(word);
        }
        if (out_count) *out_count = written;
        return written;
    }

    // ZRVi_entropy_sample_tap: the kept words, repeats that were dropped too.
    bool attach_sample_tap(uint64_t* buffer, uint32_t capacity) override { return m_tap.attach(buffer, capacity); }
    uint32_t sample_tap_count() override { return m_tap.count(); }
    uint32_t detach_sample_tap() override { return m_tap.detach(); }

    virtual ~ZRV_entropy_bull_mountain_fips() = default;

private:
    [[noreturn]] static void fail(const char* message) {
        zrv_enter_error_state(message, ZRV_E_ERROR_STATE);
        throw ZRV_exception(message, ZRV_E_ERROR_STATE);
    }

    void forget_inherited_word_locked() noexcept {
        const uint32_t generation = os_fork_generation();
        if (generation == m_generation) return;
        secure_wipe(&m_last_word, sizeof(m_last_word));
        m_repeat_count = 0;
        m_generation = generation;
    }

    // Reads 2048 words and keeps the last.
    uint32_t kept_word() {
        uint32_t word = 0;
        for (uint32_t i = 0; i < k_reads_per_word; ++i) {
            uint32_t tries = 0;
            while (!m_cpu.read_word(word))
                if (++tries == k_tries_per_read) fail("Entropy failed continuous test");
        }
        return word;
    }

    ZRV_instance_impl m_ref;
    CPU m_cpu;
    uint32_t m_last_word = 0;
    uint32_t m_repeat_count = 0;
    uint32_t m_generation = os_fork_generation();  // the fork generation m_last_word belongs to
    ZRV_sample_tap m_tap;  // raw words for an assessment; off unless attached
};

#endif
