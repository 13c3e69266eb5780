// aes256: the module's own AES-256 block cipher (FIPS 197) for the sector
// algorithms, independent of the crypto toolkit.
//
// The implementations share one key-schedule layout: an AES-NI one (with
// 256-bit and 512-bit VAES variants for parallel chains), chosen at run time when the processor
// has the instructions, and a portable one that
// is constant-time (no table lookup and no branch depends on key or data).
// A schedule made once serves both, so tests can run them on the same context.
#ifndef ZRV_DISKALGS_AES256_H
#define ZRV_DISKALGS_AES256_H

#include <cstddef>
#include <cstdint>

// aes256_schedule: round keys of the cipher and of the equivalent inverse
// cipher (decryption keys in the order they are used, inner ones passed
// through InvMixColumns). Byte arrays only, so it may sit unaligned inside a
// caller's context. 480 bytes.
struct aes256_schedule {
    uint8_t enc[15][16];
    uint8_t dec[15][16];
};
static_assert(sizeof(aes256_schedule) == 480, "schedule layout");

// aes256_expand_key fills schedule from a 32-byte key. Constant-time; wipes
// its temporaries.
void aes256_expand_key(const uint8_t key[32], aes256_schedule* schedule) noexcept;

// aes256_impl: one implementation's block operations. All work in place,
// allocate nothing and never fail.
struct aes256_impl {
    const char* name;
    // blocks independent blocks at data, each encrypted (ECB).
    void (*encrypt_blocks)(const aes256_schedule* ks, uint8_t* data, size_t blocks) noexcept;
    void (*decrypt_blocks)(const aes256_schedule* ks, uint8_t* data, size_t blocks) noexcept;
    // CBC over blocks blocks at data; chain holds the chaining value on entry
    // and the last ciphertext block on return.
    void (*cbc_encrypt)(const aes256_schedule* ks, uint8_t chain[16], uint8_t* data, size_t blocks) noexcept;
    void (*cbc_decrypt)(const aes256_schedule* ks, uint8_t chain[16], uint8_t* data, size_t blocks) noexcept;
    // lanes independent CBC encryptions (decryptions) of blocks blocks each:
    // lane i starts at data + i * stride and chains through chains[i]. The
    // AES-NI versions keep several lanes in flight to hide the round latency
    // and, while they work, prefetch the ahead_bytes at ahead (the caller's
    // next lanes; ahead_bytes 0 for none).
    void (*cbc_encrypt_lanes)(const aes256_schedule* ks, size_t lanes, uint8_t (*chains)[16], uint8_t* data,
                              size_t stride, size_t blocks, const uint8_t* ahead, size_t ahead_bytes) noexcept;
    void (*cbc_decrypt_lanes)(const aes256_schedule* ks, size_t lanes, uint8_t (*chains)[16], uint8_t* data,
                              size_t stride, size_t blocks, const uint8_t* ahead, size_t ahead_bytes) noexcept;
    // Where cbc_encrypt_lanes with fewer lanes than this keeps too few
    // chains in flight to cover the round latency, and an even share of
    // such a call's lanes and the ones of the call before it would not:
    // callers then share them out evenly, in whole fours. 0: never.
    size_t balance_below;
};

// The portable implementation, always present.
const aes256_impl& aes256_portable() noexcept;
// The AES-NI implementation, or null when the processor lacks AES-NI.
const aes256_impl* aes256_aesni() noexcept;
// AES-NI with VAES for the parallel chains, or null when the processor
// lacks VAES or AVX2.
const aes256_impl* aes256_vaes() noexcept;
// VAES on 512-bit registers, or null when the processor lacks AVX-512F or
// the operating system does not save the ZMM state.
const aes256_impl* aes256_vaes512() noexcept;
// The implementation the sector algorithms use: 512-bit VAES, else VAES,
// else AES-NI, else the portable one. Tests run each by masking processor features off
// (os/cpu.h).
const aes256_impl& aes256_active() noexcept;

// aes256_known_answer_test runs the SP 800-38A AES-256 vectors (ECB, CBC one
// block per call with the chaining value carried, CFB-8 over 18 bytes) on
// impl. Every comparison runs; true only when all match. Test builds fail it
// while the seam switch "aes256_known_answer" is set.
bool aes256_known_answer_test(const aes256_impl& impl) noexcept;

// aes256_cfb8 is the byte-wise tail procedure shared by the known-answer
// test and transform A: register starts as the chaining value; each byte is
// XORed with the first byte of E(register), and the ciphertext byte shifts in
// at the end.
void aes256_cfb8(const aes256_impl& impl, const aes256_schedule* ks, bool encrypt, uint8_t reg[16], uint8_t* data,
                 size_t length) noexcept;

#endif
