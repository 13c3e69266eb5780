// sha_extensions: SHA-1 and SHA-256 on the x86 SHA extensions, the one place
// both the integrity check and the crypto toolkit take them from. Every
// function here needs the instructions: callers check os_cpu_has(os_cpu_sha)
// first and keep their own path for processors without them. Elsewhere than
// on x86 nothing is declared (ZRV_HAVE_SHA_EXTENSIONS stays undefined).
#ifndef ZRV_BASE_SHA_EXTENSIONS_H
#define ZRV_BASE_SHA_EXTENSIONS_H

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define ZRV_HAVE_SHA_EXTENSIONS 1

// Hashes blocks consecutive 64-byte blocks into state (A..H as words).
void sha256_compress_sha_extensions(uint32_t state[8], const uint8_t* data, size_t blocks) noexcept;

// The HMAC_DRBG's generate loop, count times: value = HMAC(K, value), each
// new value also written to out (32 bytes each, count * 32 in all). inner and
// outer are the SHA-256 states after K's padded inner and outer blocks (A..H
// as words); value is 32 bytes. The intermediate digests stay in registers.
void sha256_hmac_chain_sha_extensions(const uint32_t inner[8], const uint32_t outer[8], uint8_t value[32],
                                      uint8_t* out, size_t count) noexcept;

// Hashes blocks consecutive 64-byte blocks into state (A..E as words).
void sha1_compress_sha_extensions(uint32_t state[5], const uint8_t* data, size_t blocks) noexcept;

// The inner loop of PBKDF2-HMAC-SHA1 for chains independent chains (1 or 2),
// run side by side so that the rounds of one fill the latency of the other:
// iterations times, u[c] = HMAC(u[c]) and t[c] ^= u[c], where HMAC starts
// from inner and outer, the states after the key's padded block (A..E as
// words). u and t are digests as words (big-endian byte order when written
// out). The intermediate states live in registers only.
void sha1_hmac_iterate_sha_extensions(const uint32_t inner[5], const uint32_t outer[5], uint32_t (*u)[5],
                                      uint32_t (*t)[5], size_t chains, uint32_t iterations) noexcept;

#endif

#endif
