// What the benchmarks share: a filled data buffer, one key, plain EVP
// AES-256-CBC as the sector anchor, OpenSSL's HMAC-DRBG as the generators'
// anchor, and the module/anchor alternation every benchmark times its pair
// with.
#ifndef ZRV_BENCH_SUPPORT_H
#define ZRV_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

using clock_type = std::chrono::steady_clock;

// One process-wide buffer of at least size bytes, filled with a fixed pattern.
inline std::vector<uint8_t>& data_buffer(size_t size) {
    static std::vector<uint8_t> data;
    if (data.size() < size) {
        data.resize(size);
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
    }
    return data;
}

inline constexpr uint8_t k_key[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                      17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Plain EVP AES-256-CBC without padding, keyed with k_key.
struct evp_cbc {
    explicit evp_cbc(bool encrypt) : ctx(EVP_CIPHER_CTX_new()) {
        EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, k_key, k_key, encrypt ? 1 : 0);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
    }
    evp_cbc(const evp_cbc&) = delete;
    evp_cbc& operator=(const evp_cbc&) = delete;
    ~evp_cbc() { EVP_CIPHER_CTX_free(ctx); }
    // One call per chunk, a fresh IV each time, as a caller of plain EVP does.
    void run(uint8_t* data, size_t size, size_t chunk) {
        int n = 0;
        for (size_t off = 0; off < size; off += chunk) {
            EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, data + off, -1);
            EVP_CipherUpdate(ctx, data + off, &n, data + off, static_cast<int>(chunk));
        }
    }
    EVP_CIPHER_CTX* ctx;
};

// OpenSSL's EVP_RAND "HMAC-DRBG" (SHA-256), parented on its "SEED-SRC".
struct openssl_hmac_drbg {
    openssl_hmac_drbg() {
        EVP_RAND* seed_kind = EVP_RAND_fetch(nullptr, "SEED-SRC", nullptr);
        EVP_RAND* drbg_kind = EVP_RAND_fetch(nullptr, "HMAC-DRBG", nullptr);
        seed = EVP_RAND_CTX_new(seed_kind, nullptr);
        EVP_RAND_instantiate(seed, 0, 0, nullptr, 0, nullptr);
        drbg = EVP_RAND_CTX_new(drbg_kind, seed);
        char mac[] = "HMAC", digest[] = "SHA256";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_MAC, mac, 0),
                                     OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_DIGEST, digest, 0),
                                     OSSL_PARAM_construct_end()};
        ok = seed != nullptr && drbg != nullptr && EVP_RAND_instantiate(drbg, 256, 0, nullptr, 0, params) == 1;
        EVP_RAND_free(seed_kind);
        EVP_RAND_free(drbg_kind);
    }
    ~openssl_hmac_drbg() {
        EVP_RAND_CTX_free(drbg);
        EVP_RAND_CTX_free(seed);
    }
    // OpenSSL's one request is at most 65536 bytes, as the module's.
    void generate(uint8_t* out, size_t length, const uint8_t* additional, size_t additional_length) {
        EVP_RAND_generate(drbg, out, length, 256, 0, additional, additional_length);
    }
    EVP_RAND_CTX* seed = nullptr;
    EVP_RAND_CTX* drbg = nullptr;
    bool ok = false;
};

struct pair_seconds {
    double module = 0, anchor = 0;
};

// Runs module then anchor in every iteration, so both see the same machine
// state; the iteration time reported is the module's (UseManualTime).
template <class Module, class Anchor>
pair_seconds run_alternating(benchmark::State& state, Module module, Anchor anchor) {
    pair_seconds total;
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        module();
        const auto t1 = clock_type::now();
        anchor();
        const auto t2 = clock_type::now();
        total.module += std::chrono::duration<double>(t1 - t0).count();
        total.anchor += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    return total;
}

}  // namespace bench

#endif
