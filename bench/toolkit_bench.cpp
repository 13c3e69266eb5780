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

#include "bench_support.h"
#include "crypto/ctk_handles.h"
#include "crypto/digest_gen.h"
#include "crypto/enc_data.h"
#include "crypto/pkcs5_hash_gen.h"
#include "crypto/sym_encryptor.h"
#include "frame/buffer.h"
#include "module/concrete_factories.h"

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

// The strongest plain-EVP form of the same work: two EVP contexts kept for
// the whole run (AES-256-ECB for the working IV, AES-256-CBC for the
// message), each re-keyed per message without setting its cipher again.
struct evp_reused {
    EVP_CIPHER_CTX* ecb = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* cbc = EVP_CIPHER_CTX_new();
    explicit evp_reused(const uint8_t* key) {
        EVP_EncryptInit_ex2(ecb, EVP_aes_256_ecb(), key, nullptr, nullptr);
        EVP_CIPHER_CTX_set_padding(ecb, 0);
        EVP_EncryptInit_ex2(cbc, EVP_aes_256_cbc(), key, key, nullptr);
    }
    ~evp_reused() {
        EVP_CIPHER_CTX_free(ecb);
        EVP_CIPHER_CTX_free(cbc);
    }
    void working_iv(const uint8_t* key, const uint8_t* iv, uint8_t* working) {
        int n = 0;
        EVP_EncryptInit_ex2(ecb, nullptr, key, nullptr, nullptr);
        EVP_EncryptUpdate(ecb, working, &n, iv, 16);
    }
    int encrypt(const uint8_t* key, const uint8_t* iv, const uint8_t* in, int length, uint8_t* out) {
        uint8_t working[16];
        int n = 0, tail = 0;
        working_iv(key, iv, working);
        EVP_EncryptInit_ex2(cbc, nullptr, key, working, nullptr);
        EVP_EncryptUpdate(cbc, out, &n, in, length);
        EVP_EncryptFinal_ex(cbc, out + n, &tail);
        return n + tail;
    }
    int decrypt(const uint8_t* key, const uint8_t* iv, const uint8_t* in, int length, uint8_t* out) {
        uint8_t working[16];
        int n = 0, tail = 0;
        working_iv(key, iv, working);
        EVP_DecryptInit_ex2(cbc, nullptr, key, working, nullptr);
        EVP_DecryptUpdate(cbc, out, &n, in, length);
        EVP_DecryptFinal_ex(cbc, out + n, &tail);
        return n + tail;
    }
};

// Module and anchor alternate in every iteration; ratio = module time /
// anchor time of the run, so --benchmark_repetitions gives its spread.
//   taskset -c 3 build/bin/zrvbench --benchmark_filter='BM_(En|De)cryptAes256Cbc'
//     --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
template <class Module, class Anchor>
void interleaved(benchmark::State& state, size_t bytes_per_call, Module module, Anchor anchor) {
    const bench::pair_seconds s = bench::run_alternating(state, module, anchor);
    const double n = double(state.iterations());
    state.counters["module_ns"] = s.module * 1e9 / n;
    state.counters["evp_ns"] = s.anchor * 1e9 / n;
    state.counters["ratio"] = s.module / s.anchor;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes_per_call));
}

void BM_EncryptAes256Cbc(benchmark::State& state) {
    const size_t length = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> key(32, 0x24), iv(16, 0x42), plaintext(length, 0x5a);
    std::vector<uint8_t> out(length + 16);
    evp_reused evp(key.data());
    module_root m;
    ZRV_crypto_sym_encryptor* encryptor = new ZRV_crypto_sym_encryptor(m.root);
    ZRV_crypto_enc_data* data = new ZRV_crypto_enc_data(m.root);
    ZRV_buffer *key_buffer = filled(32, 0x24), *iv_buffer = filled(16, 0x42), *text = filled(length, 0x5a);
    interleaved(
        state, length,
        [&] {
            encryptor->encrypt(u"AES-256-CBC", key_buffer, text, data, iv_buffer);
            benchmark::DoNotOptimize(data->get_buffer()->data());
        },
        [&] {
            benchmark::DoNotOptimize(
                evp.encrypt(key.data(), iv.data(), plaintext.data(), static_cast<int>(length), out.data()));
        });
    if (std::memcmp(data->get_buffer()->data(), out.data(), out.size()) != 0) state.SkipWithError("results differ");
    key_buffer->release();
    iv_buffer->release();
    text->release();
    data->release();
    encryptor->release();
}
BENCHMARK(BM_EncryptAes256Cbc)->Arg(16)->Arg(64)->Arg(1 << 20)->UseManualTime();

void BM_DecryptAes256Cbc(benchmark::State& state) {
    const size_t length = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> key(32, 0x24), iv(16, 0x42), plaintext(length, 0x5a);
    std::vector<uint8_t> ciphertext(length + 16), out(length + 16);
    evp_reused evp(key.data());
    ciphertext.resize(size_t(evp.encrypt(key.data(), iv.data(), plaintext.data(), int(length), ciphertext.data())));
    module_root m;
    ZRV_crypto_sym_encryptor* encryptor = new ZRV_crypto_sym_encryptor(m.root);
    ZRV_crypto_enc_data* data = new ZRV_crypto_enc_data(m.root);
    ZRV_buffer *key_buffer = filled(32, 0x24), *iv_buffer = filled(16, 0x42), *text = filled(length, 0x5a);
    ZRV_buffer* back = new ZRV_buffer(1);
    encryptor->encrypt(u"AES-256-CBC", key_buffer, text, data, iv_buffer);
    interleaved(
        state, length,
        [&] {
            encryptor->decrypt(key_buffer, data, back, iv_buffer);
            benchmark::DoNotOptimize(back->data());
        },
        [&] {
            benchmark::DoNotOptimize(
                evp.decrypt(key.data(), iv.data(), ciphertext.data(), int(ciphertext.size()), out.data()));
        });
    if (back->compare(plaintext.data(), uint32_t(length)) != 0) state.SkipWithError("results differ");
    key_buffer->release();
    iv_buffer->release();
    text->release();
    back->release();
    data->release();
    encryptor->release();
}
BENCHMARK(BM_DecryptAes256Cbc)->Arg(16)->Arg(64)->UseManualTime();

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
    // The limit: a 32-byte key is two output blocks of two compressions per
    // iteration, so 4 x 10000 SHA-1 blocks hashed as one long message.
    std::vector<uint8_t> long_message(size_t(4) * 10000 * 64, 0x5a);
    uint8_t sink[20];
    const double limit = anchor_ns(
        [&] { EVP_Digest(long_message.data(), long_message.size(), sink, nullptr, EVP_sha1(), nullptr); });
    int32_t id = 0;
    measure(state, anchor, 0, [&] { gen->derive_key2(password, salt, 10000, 32, &id, key); });
    state.counters["limit_ns"] = limit;
    state.counters["of_limit"] = limit / (state.counters["ratio"] * anchor);
    if (key->compare(expected, 32) != 0) state.SkipWithError("results differ");
    password->release();
    salt->release();
    key->release();
    gen->release();
}
BENCHMARK(BM_Pbkdf2HmacSha1_10000)->Unit(benchmark::kMillisecond);

// ---- the toolkit against EVP (the rule in crypto/toolkit/ctk.h) ----------------------------
//
// AES-256-CBC messages through the toolkit's cipher object, which calls the
// provider's functions, against EVP doing the same on the same provider.
// reused:0 makes and frees the object (an EVP context) for every message, as
// each service call does; reused:1 keeps it and only re-keys. ratio =
// toolkit / EVP, alternating in every iteration.
//   taskset -c 12 build/bin/zrvbench --benchmark_filter=BM_ToolkitAes256Cbc
//     --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
struct toolkit_contexts {
    toolkit_contexts() {
        ok = ctk_library_context_new(CTK_RESOURCES_DEFAULT, 0, library.out()) == CTK_OK &&
             ctk_crypto_context_new(library.get(), 0, crypto.out()) == CTK_OK;
    }
    ctk_library_handle library;
    ctk_crypto_handle crypto;
    bool ok = false;
};

void BM_ToolkitAes256Cbc(benchmark::State& state) {
    const uint32_t length = static_cast<uint32_t>(state.range(0));
    const bool reused = state.range(1) != 0;
    std::vector<uint8_t> key(32, 0x24), iv(16, 0x42), plaintext(length, 0x5a);
    std::vector<uint8_t> out(length + 16), evp_out(length + 16);
    toolkit_contexts t;
    const ctk_item key_item{32, key.data()}, iv_item{16, iv.data()};
    ctk_secret_key_handle secret;
    ctk_object_handle kept;
    if (!t.ok || ctk_secret_key_new(t.library.get(), 1, &key_item, secret.out()) != CTK_OK ||
        ctk_object_new(t.crypto.get(), CTK_KIND_SYM_CIPHER, CTK_ALG_AES_256_CBC, 0, kept.out()) != CTK_OK) {
        state.SkipWithError("toolkit not available");
        return;
    }
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    EVP_CIPHER_CTX* evp_kept = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex2(evp_kept, cipher, key.data(), iv.data(), nullptr);
    uint32_t written = 0;
    int evp_written = 0;
    const bench::pair_seconds s = bench::run_alternating(
        state,
        [&] {
            ctk_object_handle fresh;
            ctk_object* object = kept.get();
            if (!reused) {
                ctk_object_new(t.crypto.get(), CTK_KIND_SYM_CIPHER, CTK_ALG_AES_256_CBC, 0, fresh.out());
                object = fresh.get();
            }
            written = uint32_t(out.size());
            ctk_encrypt_init(object, secret.get(), &iv_item);
            ctk_encrypt(object, plaintext.data(), length, out.data(), &written);
            benchmark::DoNotOptimize(out.data());
        },
        [&] {
            EVP_CIPHER_CTX* ctx = reused ? evp_kept : EVP_CIPHER_CTX_new();
            int n = 0, tail = 0;
            EVP_EncryptInit_ex2(ctx, reused ? nullptr : cipher, key.data(), iv.data(), nullptr);
            EVP_EncryptUpdate(ctx, evp_out.data(), &n, plaintext.data(), int(length));
            EVP_EncryptFinal_ex(ctx, evp_out.data() + n, &tail);
            evp_written = n + tail;
            if (!reused) EVP_CIPHER_CTX_free(ctx);
            benchmark::DoNotOptimize(evp_out.data());
        });
    EVP_CIPHER_CTX_free(evp_kept);
    EVP_CIPHER_free(cipher);
    const double n = double(state.iterations());
    state.counters["toolkit_ns"] = s.module * 1e9 / n;
    state.counters["evp_ns"] = s.anchor * 1e9 / n;
    state.counters["ratio"] = s.module / s.anchor;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(length));
    if (int(written) != evp_written || std::memcmp(out.data(), evp_out.data(), written) != 0)
        state.SkipWithError("results differ");
}
BENCHMARK(BM_ToolkitAes256Cbc)
    ->ArgsProduct({{16, 64, 4096}, {0, 1}})
    ->ArgNames({"bytes", "reused"})
    ->UseManualTime();

// The toolkit's HMAC_DRBG, which forms each HMAC from its own kept padded-key
// states, against OpenSSL's EVP_RAND "HMAC-DRBG" (SHA-256), whose HMAC is an
// EVP_MAC; the same 32-byte requests without additional input, alternating.
// The toolkit's entropy comes from a callback that answers at once, so the
// generator's own cost shows.
//   taskset -c 12 build/bin/zrvbench --benchmark_filter=BM_ToolkitHmacDrbg
//     --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
uint32_t instant_entropy(void*, uint8_t* buffer, uint32_t, uint32_t wanted, uint32_t* written, uint32_t* delivered) {
    for (uint32_t i = 0; i < wanted; ++i) buffer[i] = static_cast<uint8_t>(i * 73 + 11);
    *written = *delivered = wanted;
    return 0;
}

void BM_ToolkitHmacDrbg(benchmark::State& state) {
    const uint32_t length = static_cast<uint32_t>(state.range(0));
    toolkit_contexts t;
    ctk_object_handle random;
    const ctk_entropy_callback_record record{&instant_entropy, nullptr};
    bench::openssl_hmac_drbg drbg;
    const bool ok = t.ok &&
                    ctk_object_new(t.crypto.get(), CTK_KIND_RANDOM, CTK_ALG_RANDOM_HMAC_SHA256, 0, random.out()) ==
                        CTK_OK &&
                    ctk_object_set_info(random.get(), CTK_INFO_ENTROPY_CALLBACK, &record) == CTK_OK && drbg.ok;
    std::vector<uint8_t> out(length), evp_out(length);
    if (ok) {
        uint32_t got = 0;
        const bench::pair_seconds s = bench::run_alternating(
            state,
            [&] {
                ctk_random_bytes(random.get(), length, out.data(), &got);
                benchmark::DoNotOptimize(out.data());
            },
            [&] {
                drbg.generate(evp_out.data(), length, nullptr, 0);
                benchmark::DoNotOptimize(evp_out.data());
            });
        const double n = double(state.iterations());
        state.counters["toolkit_ns"] = s.module * 1e9 / n;
        state.counters["evp_ns"] = s.anchor * 1e9 / n;
        state.counters["ratio"] = s.module / s.anchor;
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(length));
        if (got != length) state.SkipWithError("short output");
    } else {
        state.SkipWithError("a generator is not available");
    }
}
BENCHMARK(BM_ToolkitHmacDrbg)->Arg(32)->Arg(1024)->UseManualTime();

}  // namespace
