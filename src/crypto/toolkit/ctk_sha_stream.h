// ctk_sha_stream: SHA-1 or SHA-256 on the base layer's SHA-extension
// compression, from a given state over a message given in pieces; what the
// toolkit's own HMAC paths (PBKDF2, the random generator) need around the
// compression. Only to be used where os_cpu_has(os_cpu_sha).
#ifndef ZRV_CRYPTO_TOOLKIT_CTK_SHA_STREAM_H
#define ZRV_CRYPTO_TOOLKIT_CTK_SHA_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/secure_wipe.h"
#include "base/sha_extensions.h"

#if defined(ZRV_HAVE_SHA_EXTENSIONS)

// Words state words (5: SHA-1, 8: SHA-256), Compress the compression.
template <size_t Words, void (*Compress)(uint32_t*, const uint8_t*, size_t) noexcept>
struct ctk_sha_stream {
    static constexpr size_t block = 64;
    static constexpr size_t digest_size = 4 * Words;

    // offset: the bytes the state has already absorbed (a key block for HMAC).
    ctk_sha_stream(const uint32_t from[Words], uint64_t offset) noexcept : total(offset) {
        std::memcpy(state, from, sizeof(state));
    }
    ctk_sha_stream() noexcept : state{}, total(0) {}
    ctk_sha_stream(const ctk_sha_stream&) = delete;
    ctk_sha_stream& operator=(const ctk_sha_stream&) = delete;
    ~ctk_sha_stream() { secure_wipe(this, sizeof(*this)); }

    void restart(const uint32_t from[Words], uint64_t offset) noexcept {
        std::memcpy(state, from, sizeof(state));
        used = 0;
        total = offset;
    }

    void update(const uint8_t* data, size_t length) noexcept {
        total += length;
        if (used != 0) {
            const size_t take = length < block - used ? length : block - used;
            std::memcpy(pending + used, data, take);
            used += take, data += take, length -= take;
            if (used < block) return;
            Compress(state, pending, 1);
            used = 0;
        }
        if (length >= block) Compress(state, data, length / block);
        data += length / block * block;
        length %= block;
        if (length != 0) std::memcpy(pending, data, length);
        used = length;
    }

    // Pads, and leaves the digest as words in state.
    void finish() noexcept {
        const uint64_t bits = total * 8;
        pending[used++] = 0x80;
        if (used > block - 8) {
            std::memset(pending + used, 0, block - used);
            Compress(state, pending, 1);
            used = 0;
        }
        std::memset(pending + used, 0, block - 8 - used);
        for (int i = 0; i < 8; ++i) pending[block - 8 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
        Compress(state, pending, 1);
        used = 0;
    }

    // The digest after finish, in bytes (big-endian words).
    void digest(uint8_t out[digest_size]) const noexcept { to_bytes(state, out); }

    // x86 only, so a byte swap gives the big-endian word.
    static void to_bytes(const uint32_t words[Words], uint8_t out[digest_size]) noexcept {
        for (size_t i = 0; i < Words; ++i) {
            const uint32_t big = __builtin_bswap32(words[i]);
            std::memcpy(out + 4 * i, &big, 4);
        }
    }

    uint32_t state[Words];
    uint8_t pending[block];
    size_t used = 0;
    uint64_t total;
};

using ctk_sha1_stream = ctk_sha_stream<5, sha1_compress_sha_extensions>;
using ctk_sha256_stream = ctk_sha_stream<8, sha256_compress_sha_extensions>;

// The initial hash values (FIPS 180-4).
inline constexpr uint32_t k_sha1_initial_state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
inline constexpr uint32_t k_sha256_initial_state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

#endif

#endif
