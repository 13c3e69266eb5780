// Per-call cost of the crypto services (which make and free their toolkit
// handles on every call) against plain OpenSSL EVP code doing the same work,
// in the same run. Each service row carries the anchor's time per call
// (evp_ns) and the ratio service / anchor: at 64 B the goal is at most 1.5,
// at 1 MiB at most 1/0.95 = 1.053 (0.95 of OpenSSL's throughput).
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "crypto/digest_gen.h"
#include "crypto/enc_data.h"
#include "crypto/pkcs5_hash_gen.h"
#include "crypto/sym_encryptor.h"
#include "frame/buffer.h"
#include "frame/concrete_factories.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Nanoseconds per call of work, run for about a quarter of a second.
template <class Work>
double anchor_ns(Work work) {
    for (int i = 0; i < 3; ++i) work();  // warm
    int64_t calls = 0;
    const auto start = clock_type::now();
    auto now = start;
    do {
        for (int i = 0; i < 16; ++i) work();
        calls += 16;
        now = clock_type::now();
    } while (now - start < std::chrono::milliseconds(250));
    return std::chrono::duration<double, std::nano>(now - start).count() / static_cast<double>(calls);
}

// Runs the service loop and reports its ratio to the anchor.
template <class Service>
void measure(benchmark::State& state, double anchor, size_t bytes_per_call, Service service) {
    int64_t calls = 0;
    const auto start = clock_type::now();
    for (auto _ : state) {
        service();
        ++calls;
    }
    const double service_ns =
        std::chrono::duration<double, std::nano>(clock_type::now() - start).count() / static_cast<double>(calls);
    state.counters["evp_ns"] = anchor;
    state.counters["ratio"] = service_ns / anchor;
    state.SetBytesProcessed(calls * static_cast<int64_t>(bytes_per_call));
}

struct module_root {
    module_root() : root(new ZRV_crypto_lib_factory()) {}
    ~module_root() {
        root->clear();
        root->release();
    }
    ZRV_crypto_lib_factory* root;
};

ZRV_buffer* filled(size_t length, uint8_t value) {
    ZRV_buffer* b = new ZRV_buffer(1);
    std::vector<uint8_t> content(length, value);
    b->assign(content.data(), static_cast<uint32_t>(length));
    return b;
}

// Plain EVP: working IV (ECB of the 16-byte IV), then CBC with padding.
struct evp_cbc {
    EVP_CIPHER* ecb = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
    EVP_CIPHER* cbc = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    ~evp_cbc() {
        EVP_CIPHER_free(ecb);
        EVP_CIPHER_free(cbc);
    }
    int encrypt(const uint8_t* key, const uint8_t* iv, const uint8_t* in, int length, uint8_t* out) const {
        uint8_t working[16];
        int n = 0, tail = 0;
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex2(ctx, ecb, key, nullptr, nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, working, &n, iv, 16);
        EVP_CIPHER_CTX_free(ctx);
        ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex2(ctx, cbc, key, working, nullptr);
        EVP_EncryptUpdate(ctx, out, &n, in, length);
        EVP_EncryptFinal_ex(ctx, out + n, &tail);
        EVP_CIPHER_CTX_free(ctx);
        return n + tail;
    }
};

void BM_EncryptAes256Cbc(benchmark::State& state) {
    const size_t length = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> key(32, 0x24), iv(16, 0x42), plaintext(length, 0x5a);
    std::vector<uint8_t> out(length + 16);
    evp_cbc evp;
    const double anchor = anchor_ns([&] {
        benchmark::DoNotOptimize(evp.encrypt(key.data(), iv.data(), plaintext.data(), static_cast<int>(length), out.data()));
    });

    module_root m;
    ZRV_crypto_sym_encryptor* encryptor = new ZRV_crypto_sym_encryptor(m.root);
    ZRV_crypto_enc_data* data = new ZRV_crypto_enc_data(m.root);
    ZRV_buffer *key_buffer = filled(32, 0x24), *iv_buffer = filled(16, 0x42), *text = filled(length, 0x5a);
    measure(state, anchor, length, [&] {
        encryptor->encrypt(u"AES-256-CBC", key_buffer, text, data, iv_buffer);
        benchmark::DoNotOptimize(data->get_buffer()->data());
    });
    if (std::memcmp(data->get_buffer()->data(), out.data(), out.size()) != 0) state.SkipWithError("results differ");
    key_buffer->release();
    iv_buffer->release();
    text->release();
    data->release();
    encryptor->release();
}
BENCHMARK(BM_EncryptAes256Cbc)->Arg(64)->Arg(1 << 20);

void BM_DigestSha256(benchmark::State& state) {
    const size_t length = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> message(length, 0x61);
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    uint8_t expected[32];
    const double anchor = anchor_ns([&] {
        unsigned int n = 0;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex2(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, message.data(), message.size());
        EVP_DigestFinal_ex(ctx, expected, &n);
        EVP_MD_CTX_free(ctx);
    });
    EVP_MD_free(md);

    module_root m;
    ZRV_crypto_digest_gen* digest = new ZRV_crypto_digest_gen(m.root);
    ZRV_buffer *input = filled(length, 0x61), *output = new ZRV_buffer(1);
    measure(state, anchor, length, [&] {
        digest->generate_digest(input, output, u"SHA256");
        benchmark::DoNotOptimize(output->data());
    });
    if (output->compare(expected, 32) != 0) state.SkipWithError("results differ");
    input->release();
    output->release();
    digest->release();
}
BENCHMARK(BM_DigestSha256)->Arg(64)->Arg(1 << 20);

void BM_Pbkdf2HmacSha1_10000(benchmark::State& state) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "PBKDF2", nullptr);
    uint8_t expected[32];
    const double anchor = anchor_ns([&] {
        char password[] = "password", salt[] = "saltsaltsaltsalt", digest_name[] = "SHA1";
        unsigned int iterations = 10000;
        int pkcs5 = 1;
        OSSL_PARAM params[] = {OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, password, 8),
                               OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt, 16),
                               OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &iterations),
                               OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest_name, 0),
                               OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5), OSSL_PARAM_construct_end()};
        EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
        EVP_KDF_derive(ctx, expected, sizeof(expected), params);
        EVP_KDF_CTX_free(ctx);
    });
    EVP_KDF_free(kdf);

    module_root m;
    ZRV_crypto_pkcs5_hash_gen* gen = new ZRV_crypto_pkcs5_hash_gen(m.root);
    ZRV_buffer *password = new ZRV_buffer(1), *salt = new ZRV_buffer(1), *key = new ZRV_buffer(1);
    password->append_string("password");
    salt->append_string("saltsaltsaltsalt");
    int32_t id = 0;
    measure(state, anchor, 0, [&] { gen->derive_key2(password, salt, 10000, 32, &id, key); });
    if (key->compare(expected, 32) != 0) state.SkipWithError("results differ");
    password->release();
    salt->release();
    key->release();
    gen->release();
}
BENCHMARK(BM_Pbkdf2HmacSha1_10000)->Unit(benchmark::kMillisecond);

}  // namespace
