// Test helpers for the sector AES: the implementations present on this
// machine, and OpenSSL EVP as an independent reference.
#ifndef ZRV_DISKALGS_AES_TEST_SUPPORT_H
#define ZRV_DISKALGS_AES_TEST_SUPPORT_H

#include <openssl/evp.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

#include "diskalgs/aes256.h"
#include "os/cpu.h"

using bytes = std::vector<uint8_t>;

// Each implementation, as the module chooses it: by the processor's
// features, the faster ones masked off (os/cpu.h).
struct aes_path {
    const char* name;     // the implementation's name
    uint32_t masked_off;  // processor features switched off to reach it
};
// Test names and failure messages show the implementation's name.
inline void PrintTo(const aes_path& path, std::ostream* os) { *os << path.name; }
inline const aes_path k_aes_paths[] = {
    {"portable", os_cpu_aesni | os_cpu_vaes},
    {"aesni", os_cpu_vaes},
    {"vaes", os_cpu_avx512},
    {"vaes512", 0},
};

inline bytes random_bytes(std::mt19937& rng, size_t n) {
    bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// One EVP pass without padding; cipher is EVP_aes_256_ecb/cbc/cfb8.
inline bytes evp(const EVP_CIPHER* cipher, bool encrypt, const uint8_t* key, const uint8_t* iv, const bytes& in) {
    bytes out(in.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, m = 0;
    EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    if (!in.empty()) EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

#endif
