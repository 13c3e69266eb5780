// sha256: the integrity check's own SHA-256 (FIPS 180-4). It runs before the
// crypto toolkit is trusted, so it shares no code with it beyond the base
// layer's SHA-extension compression. Two compression functions exist: that
// one, chosen at run time when the processor has the instructions, and a
// portable one; both give the same digests.
//
// The message length is kept as a 64-bit byte count, so inputs of any size
// the caller can produce hash correctly.
#ifndef ZRV_INTEGRITY_SHA256_H
#define ZRV_INTEGRITY_SHA256_H

#include <cstddef>
#include <cstdint>

#include "base/sha_extensions.h"

enum class sha256_impl {
    automatic,  // SHA extensions when the processor has them, else portable
    portable,
    sha_extensions,  // only valid when sha256_has_sha_extensions() is true
};

constexpr size_t SHA256_DIGEST_SIZE = 32;
constexpr size_t SHA256_BLOCK_SIZE = 64;

// Hashes `blocks` consecutive 64-byte blocks into state.
using sha256_compress_fn = void (*)(uint32_t state[8], const uint8_t* data, size_t blocks);

struct sha256_ctx {
    uint32_t state[8];
    uint64_t length;  // bytes absorbed so far
    uint8_t block[SHA256_BLOCK_SIZE];
    uint32_t used;  // bytes waiting in block
    sha256_compress_fn compress;
};

// True when the processor offers SHA, SSSE3 and SSE4.1 (what the fast path uses).
bool sha256_has_sha_extensions() noexcept;

// sha256_init falls back to the portable path if sha_extensions is asked for
// on a processor without them, so a context is always usable.
void sha256_init(sha256_ctx& ctx, sha256_impl impl = sha256_impl::automatic) noexcept;
void sha256_update(sha256_ctx& ctx, const void* data, size_t size) noexcept;
// Writes the digest and wipes the context.
void sha256_final(sha256_ctx& ctx, uint8_t digest[SHA256_DIGEST_SIZE]) noexcept;

void sha256(const void* data, size_t size, uint8_t digest[SHA256_DIGEST_SIZE],
            sha256_impl impl = sha256_impl::automatic) noexcept;

// The portable compression function (the fast one, x86 only, is
// base/sha_extensions.h's sha256_compress_sha_extensions).
void sha256_compress_portable(uint32_t state[8], const uint8_t* data, size_t blocks) noexcept;

#endif
