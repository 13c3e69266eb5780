// PBKDF2-HMAC-SHA1 on the base layer's SHA-extension SHA-1.
#include "crypto/toolkit/ctk_pbkdf2.h"

#include <cstring>

#include "base/secure_wipe.h"
#include "crypto/toolkit/ctk_sha_stream.h"
#include "os/cpu.h"

#if defined(ZRV_HAVE_SHA_EXTENSIONS)

namespace {

constexpr size_t k_block = 64;
constexpr size_t k_digest = 20;

void to_bytes(const uint32_t words[5], uint8_t out[k_digest]) noexcept { ctk_sha1_stream::to_bytes(words, out); }

// The state after one padded key block.
void key_state(const uint8_t key[k_block], uint8_t pad, uint32_t state[5]) noexcept {
    uint8_t block[k_block];
    for (size_t i = 0; i < k_block; ++i) block[i] = static_cast<uint8_t>(key[i] ^ pad);
    std::memcpy(state, k_sha1_initial_state, sizeof(k_sha1_initial_state));
    sha1_compress_sha_extensions(state, block, 1);
    secure_wipe(block, sizeof(block));
}

}  // namespace

bool pbkdf2_hmac_sha1_fast_available() noexcept { return os_cpu_has(os_cpu_sha); }

void pbkdf2_hmac_sha1_fast(const uint8_t* password, size_t password_length, const uint8_t* salt, size_t salt_length,
                           uint32_t iterations, uint8_t* output, size_t key_length) noexcept {
    // HMAC's key block: the password, or its digest when longer than a block.
    uint8_t key[k_block] = {};
    if (password_length > k_block) {
        ctk_sha1_stream hash(k_sha1_initial_state, 0);
        hash.update(password, password_length);
        hash.finish();
        hash.digest(key);
    } else if (password_length != 0) {
        std::memcpy(key, password, password_length);
    }
    uint32_t inner[5], outer[5];
    key_state(key, 0x36, inner);
    key_state(key, 0x5c, outer);
    secure_wipe(key, sizeof(key));

    const size_t blocks = (key_length + k_digest - 1) / k_digest;
    uint32_t u[2][5], t[2][5];
    uint8_t bytes[k_digest];
    for (size_t first = 0; first < blocks; first += 2) {
        const size_t chains = blocks - first < 2 ? 1 : 2;
        for (size_t c = 0; c < chains; ++c) {
            // U1 = HMAC(salt || INT(block number)).
            const uint32_t number = static_cast<uint32_t>(first + c + 1);
            const uint8_t number_bytes[4] = {static_cast<uint8_t>(number >> 24), static_cast<uint8_t>(number >> 16),
                                             static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
            ctk_sha1_stream inside(inner, k_block);
            inside.update(salt, salt_length);
            inside.update(number_bytes, 4);
            inside.finish();
            inside.digest(bytes);
            ctk_sha1_stream outside(outer, k_block);
            outside.update(bytes, k_digest);
            outside.finish();
            std::memcpy(u[c], outside.state, sizeof(u[c]));
            std::memcpy(t[c], u[c], sizeof(t[c]));
        }
        sha1_hmac_iterate_sha_extensions(inner, outer, u, t, chains, iterations - 1);
        for (size_t c = 0; c < chains; ++c) {
            const size_t at = (first + c) * k_digest;
            const size_t n = key_length - at < k_digest ? key_length - at : k_digest;
            to_bytes(t[c], bytes);
            std::memcpy(output + at, bytes, n);
        }
    }
    secure_wipe(inner, sizeof(inner));
    secure_wipe(outer, sizeof(outer));
    secure_wipe(u, sizeof(u));
    secure_wipe(t, sizeof(t));
    secure_wipe(bytes, sizeof(bytes));
}

#else

bool pbkdf2_hmac_sha1_fast_available() noexcept { return false; }

void pbkdf2_hmac_sha1_fast(const uint8_t*, size_t, const uint8_t*, size_t, uint32_t, uint8_t*, size_t) noexcept {}

#endif
