// ZRV_crypto_entropy_buffer: the collector's entropy pool, a 65536-byte ring
// into which collected bytes are XOR-mixed; and add_tested_sample, the
// continuous test that stands between timing samples and the pool.
//
// The pool has no lock of its own: its owner (the network collector) holds
// its mutex around every add_tested_sample and take_bytes. The continuous
// test's state is one set per process; add_tested_sample serialises it with a
// process-wide lock of its own, so collectors of different factories may
// feed it at once.
#ifndef ZRV_ENTROPY_ENTROPY_BUFFER_H
#define ZRV_ENTROPY_ENTROPY_BUFFER_H

#include <cstdint>

class ZRV_crypto_entropy_buffer final {
public:
    static constexpr uint32_t k_capacity = 65536;

    // Throws ZRV_out_of_memory_exception 0xCC000004 "Unable to allocate
    // entropy buffer" when the storage cannot be had.
    ZRV_crypto_entropy_buffer();
    // Wipes the whole storage before freeing it.
    ~ZRV_crypto_entropy_buffer();
    ZRV_crypto_entropy_buffer(const ZRV_crypto_entropy_buffer&) = delete;
    ZRV_crypto_entropy_buffer& operator=(const ZRV_crypto_entropy_buffer&) = delete;

    // XOR-mixes count bytes in at the write position; available grows by
    // count, up to the capacity.
    virtual void add_bytes(const uint8_t* bytes, uint32_t count);
    // Mixes in the lowest bit_count bits of value, lowest first.
    virtual void add_bits(uint64_t value, uint32_t bit_count);
    // Mixes in bit_count bits from bytes; a last partial byte waits in the
    // bit accumulator until eight bits are there.
    virtual void add_bit_string(const uint8_t* bytes, uint32_t bit_count);
    // Copies up to count_wanted available bytes to output; returns how many.
    virtual uint32_t take_bytes(uint8_t* output, uint32_t count_wanted);

    // Forgets everything mixed in: the storage wiped, both positions back at
    // the start, nothing available, no pending bits. A forked child does
    // this with the pool it inherited, which its parent and siblings hold too.
    void wipe();

    // Observers for tests and benchmarks.
    uint32_t available() const { return m_available; }
    uint32_t write_offset() const { return static_cast<uint32_t>(m_write - m_storage); }
    uint32_t read_offset() const { return static_cast<uint32_t>(m_read - m_storage); }
    uint8_t pending_bit_count() const { return m_bit_count; }

private:
    uint8_t* m_storage;
    uint32_t m_capacity;
    uint8_t* m_write;
    uint8_t* m_read;
    uint32_t m_available;
    uint16_t m_bit_accumulator;
    uint8_t m_bit_count;
};

// Packs samples of bits_per_sample bits (1 to 64; larger counts as 64) into
// blocks of at least 16 bits, drops a block equal to the last one that reached
// the pool, and on the tenth such block in a row puts the module into its
// error state and throws ZRV_exception 0xCC000009 "Entropy failed continuous
// test (add)". During priming (the first 16 bits of the process) samples go
// to the pool untested.
void add_tested_sample(uint64_t sample, uint32_t bits_per_sample, ZRV_crypto_entropy_buffer& pool);

#endif
