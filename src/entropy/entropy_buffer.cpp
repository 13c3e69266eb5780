#include "entropy/entropy_buffer.h"

#include <cstring>
#include <mutex>
#include <new>

#include "base/test_seam.h"
#include "frame/module_state.h"
#include "os/process.h"
#include "base/secure_wipe.h"
#include "zrv/exception.h"

ZRV_crypto_entropy_buffer::ZRV_crypto_entropy_buffer()
    // Cleared although every byte taken has been mixed first: it costs one
    // pass per collector and makes the pool's contents reproducible.
    : m_storage(new (std::nothrow) uint8_t[k_capacity]()),
      m_capacity(k_capacity),
      m_write(m_storage),
      m_read(m_storage),
      m_available(0),
      m_bit_accumulator(0),
      m_bit_count(0) {
    if (!m_storage) throw ZRV_out_of_memory_exception("Unable to allocate entropy buffer", ZRV_E_OUT_OF_MEMORY);
}

ZRV_crypto_entropy_buffer::~ZRV_crypto_entropy_buffer() {
    if (!m_storage) return;
    secure_wipe(m_storage, m_capacity);
    delete[] m_storage;
}

void ZRV_crypto_entropy_buffer::wipe() {
    secure_wipe(m_storage, m_capacity);
    m_write = m_read = m_storage;
    m_available = 0;
    m_bit_accumulator = 0;
    m_bit_count = 0;
}

void ZRV_crypto_entropy_buffer::add_bytes(const uint8_t* bytes, uint32_t count) {
    m_available = (count >= m_capacity - m_available) ? m_capacity : m_available + count;
    uint8_t* const end = m_storage + m_capacity;
    for (uint32_t i = 0; i < count; ++i) {
        *m_write ^= bytes[i];
        if (++m_write == end) m_write = m_storage;
    }
}

void ZRV_crypto_entropy_buffer::add_bits(uint64_t value, uint32_t bit_count) {
    while (bit_count != 0) {
        const uint32_t chunk = bit_count < 8 ? bit_count : 8;
        const uint8_t low = static_cast<uint8_t>(value);
        add_bit_string(&low, chunk);
        value >>= chunk;
        bit_count -= chunk;
    }
}

void ZRV_crypto_entropy_buffer::add_bit_string(const uint8_t* bytes, uint32_t bit_count) {
    const uint32_t whole = bit_count / 8;
    add_bytes(bytes, whole);
    const uint32_t rest = bit_count % 8;
    if (rest == 0) return;
    const uint16_t bits = static_cast<uint16_t>(bytes[whole] & ((1u << rest) - 1u));
    m_bit_accumulator = static_cast<uint16_t>(m_bit_accumulator | (bits << m_bit_count));
    m_bit_count = static_cast<uint8_t>(m_bit_count + rest);
    if (m_bit_count >= 8) {
        const uint8_t full = static_cast<uint8_t>(m_bit_accumulator);
        add_bytes(&full, 1);
        m_bit_accumulator = static_cast<uint16_t>(m_bit_accumulator >> 8);
        m_bit_count = static_cast<uint8_t>(m_bit_count - 8);
    }
}

uint32_t ZRV_crypto_entropy_buffer::take_bytes(uint8_t* output, uint32_t count_wanted) {
    const uint32_t n = count_wanted < m_available ? count_wanted : m_available;
    if (n == 0) return 0;
    // Two copies at most, to the end of the ring and on from its start: a
    // byte loop over 64 KiB took as long as 650 SHA-256 compressions, a
    // tenth of a whole generator request of that size.
    const auto to_end = static_cast<uint32_t>(m_storage + m_capacity - m_read);
    const uint32_t first = n < to_end ? n : to_end;
    std::memcpy(output, m_read, first);
    std::memcpy(output + first, m_storage, n - first);
    m_read = first == to_end ? m_storage + (n - first) : m_read + first;
    m_available -= n;
    return n;
}

// ---- continuous test -------------------------------------------------------

namespace {

constexpr uint32_t k_min_block_bits = 16;
constexpr uint32_t k_failing_repeat = 10;
constexpr const char k_add_failure[] = "Entropy failed continuous test (add)";

// One set for the process, as every collector feeds the same test.
struct continuous_test_state {
    uint32_t priming = 1;
    uint64_t reference_block = 0;
    uint32_t reference_bits = 0;
    uint64_t current_block = 0;
    uint32_t current_bits = 0;
    uint32_t repeat_count = 0;
};

continuous_test_state g_test;
uint32_t g_test_generation = 0;  // fork generation g_test belongs to
std::mutex g_test_lock;

// A block keeps the low 64 bits of every shift; a shift by 64 leaves nothing.
uint64_t shift_in(uint64_t block, uint64_t bits, uint32_t n) {
    return (n >= 64 ? 0 : block << n) | bits;
}

}  // namespace

void add_tested_sample(uint64_t sample, uint32_t bits_per_sample, ZRV_crypto_entropy_buffer& pool) {
    const uint32_t n = bits_per_sample > 64 ? 64 : bits_per_sample;
    const uint64_t m = n >= 64 ? sample : sample & ((uint64_t{1} << n) - 1u);

    std::lock_guard<std::mutex> hold(g_test_lock);
    continuous_test_state& t = g_test;
    // A forked child starts the test as a new process does: the blocks it
    // inherited are its parent's entropy, and a pending partial block would
    // reach its pool and its siblings' alike.
    const uint32_t generation = os_fork_generation();
    if (generation != g_test_generation) {
        secure_wipe(&t, sizeof(t));
        t = continuous_test_state{};
        g_test_generation = generation;
    }
    if (t.priming) {
        t.reference_block = shift_in(t.reference_block, m, n);
        t.reference_bits += n;
        t.priming = t.reference_bits < k_min_block_bits ? 1 : 0;
        pool.add_bits(sample, n);
        return;
    }
    t.current_block = shift_in(t.current_block, m, n);
    t.current_bits += n;
    if (t.current_bits < k_min_block_bits) return;

    if (t.current_block != t.reference_block) {
        pool.add_bits(t.current_block, t.current_bits);
        t.reference_block = t.current_block;
        t.reference_bits = t.current_bits;
        t.repeat_count = 0;
    } else if (++t.repeat_count >= k_failing_repeat) {
        zrv_enter_error_state(k_add_failure, ZRV_E_ERROR_STATE);
        throw ZRV_exception(k_add_failure, ZRV_E_ERROR_STATE);
    }
    t.current_block = 0;
    t.current_bits = 0;
}

#ifdef ZRV_TEST_SEAMS
namespace {
// Test builds: every test starts the process-wide test state at priming.
const zrv_test_reset_hook g_continuous_test_reset([]() noexcept {
    std::lock_guard<std::mutex> hold(g_test_lock);
    g_test = continuous_test_state{};
    g_test_generation = os_fork_generation();
});
}  // namespace
#endif
