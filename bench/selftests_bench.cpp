// Cost of the known-answer self tests (the whole run and each group), and of
// the random, key-generation and RSA services against plain OpenSSL in the
// same run. Rows with an anchor carry its time (openssl_ns or openssl_ms) and
// the ratio module / OpenSSL.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "crypto/self_tests.h"
#include "frame/buffer.h"
#include "frame/concrete_factories.h"
#include "frame/factory.h"

namespace {

using clock_type = std::chrono::steady_clock;
using bytes = std::vector<uint8_t>;

double elapsed_ns(clock_type::time_point start) {
    return std::chrono::duration<double, std::nano>(clock_type::now() - start).count();
}

// Nanoseconds per call of work, over about a quarter of a second.
template <class Work>
double per_call_ns(Work work) {
    for (int i = 0; i < 3; ++i) work();
    int64_t calls = 0;
    const auto start = clock_type::now();
    do {
        for (int i = 0; i < 8; ++i) work();
        calls += 8;
    } while (elapsed_ns(start) < 250e6);
    return elapsed_ns(start) / static_cast<double>(calls);
}

template <class Work>
void measure_against(benchmark::State& state, double anchor_ns, int64_t bytes_per_call, Work work) {
    int64_t calls = 0;
    const auto start = clock_type::now();
    for (auto _ : state) {
        work();
        ++calls;
    }
    const double module_ns = elapsed_ns(start) / static_cast<double>(calls);
    state.counters["openssl_ns"] = anchor_ns;
    state.counters["ratio"] = module_ns / anchor_ns;
    state.SetBytesProcessed(calls * bytes_per_call);
}

// ---- self tests ------------------------------------------------------------------------

void BM_SelfTests_RunTests(benchmark::State& state) {
    ZRV_crypto_self_tests tests(nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(tests.run_tests());
}
BENCHMARK(BM_SelfTests_RunTests)->Unit(benchmark::kMillisecond)->Iterations(20);

template <bool (*Group)()>
void BM_SelfTests_Group(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Group());
}
BENCHMARK_TEMPLATE(BM_SelfTests_Group, &ZRV_crypto_self_tests::run_aes_group)
    ->Name("BM_SelfTests_Aes")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_SelfTests_Group, &ZRV_crypto_self_tests::run_rsa_group)
    ->Name("BM_SelfTests_Rsa")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_TEMPLATE(BM_SelfTests_Group, &ZRV_crypto_self_tests::run_random_group)
    ->Name("BM_SelfTests_Random")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_SelfTests_Group, &ZRV_crypto_self_tests::run_digest_group)
    ->Name("BM_SelfTests_Digest")
    ->Unit(benchmark::kMicrosecond);

// ---- a root with an instant entropy source -----------------------------------------------

class instant_entropy : public ZRVi_rand_entropy_fips {
public:
    int32_t add_ref() override { return m_ref.add_ref(); }
    void release() override {
        if (m_ref.release()) delete this;
    }
    uint32_t get_entropy(uint32_t wanted, uint8_t* output, uint32_t size, uint32_t* out_count) override {
        uint32_t n = wanted < size ? wanted : size;
        for (uint32_t i = 0; i < n; ++i) output[i] = static_cast<uint8_t>(m_next++);
        if (out_count != nullptr) *out_count = n;
        return n;
    }
    virtual ~instant_entropy() = default;

private:
    ZRV_instance_impl m_ref;
    uint32_t m_next = 0;
};

class bench_root : public ZRV_factory {
public:
    bench_root() { add_factory(new ZRV_crypto_lib_factory()); }
    ~bench_root() override {
        ZRV_factory::clear();
        m_source->release();
    }
    ZRVi_instance* create_interface(const char* name, ZRVi_factory* root) override {
        if (root == nullptr) root = this;
        if (ZRVi_instance* found = ask_children(name, root)) return found;
        if (zrv_interface_name_equals(name, ZRV_name_ZRVi_rand_entropy_fips) ||
            zrv_interface_name_equals(name, ZRV_name_ZRVi_rand_entropy)) {
            m_source->add_ref();
            return m_source;
        }
        return nullptr;
    }

private:
    instant_entropy* m_source = new instant_entropy();
};

struct root_holder {
    bench_root* root = new bench_root();
    ~root_holder() {
        root->clear();
        root->release();
    }
    template <class T>
    T* get() {
        return find_interface<T>(root);
    }
};

// ---- random bytes ------------------------------------------------------------------------

void BM_RandomBytes(benchmark::State& state) {
    const auto length = static_cast<uint32_t>(state.range(0));
    root_holder holder;
    ZRV_interface_ptr<ZRVi_rand_source> random(holder.get<ZRVi_rand_source>());
    bytes out(length);
    const double anchor = per_call_ns([&] { RAND_bytes(out.data(), static_cast<int>(length)); });
    measure_against(state, anchor, length, [&] { random->get_random_bytes(length, out.data()); });
}
BENCHMARK(BM_RandomBytes)->Arg(32)->Arg(65536);

// ---- RSA-2048 key generation: median and spread over 21 runs of each -----------------------

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double spread(std::vector<double> v) {  // 90th minus 10th percentile
    std::sort(v.begin(), v.end());
    return v[v.size() * 9 / 10] - v[v.size() / 10];
}

void BM_KeyGen_Rsa2048(benchmark::State& state) {
    root_holder holder;
    ZRV_interface_ptr<ZRVi_crypto_asym_key_gen> generator(holder.get<ZRVi_crypto_asym_key_gen>());
    constexpr int runs = 21;
    std::vector<double> module_ms, openssl_ms;
    for (auto _ : state) {
        module_ms.clear();
        openssl_ms.clear();
        for (int i = 0; i < runs; ++i) {
            auto start = clock_type::now();
            generator->generate();
            module_ms.push_back(elapsed_ns(start) / 1e6);
            start = clock_type::now();
            EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
            EVP_PKEY* key = nullptr;
            EVP_PKEY_keygen_init(ctx);
            EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048);
            EVP_PKEY_keygen(ctx, &key);
            EVP_PKEY_free(key);
            EVP_PKEY_CTX_free(ctx);
            openssl_ms.push_back(elapsed_ns(start) / 1e6);
        }
    }
    state.counters["module_median_ms"] = median(module_ms);
    state.counters["module_p10_p90_ms"] = spread(module_ms);
    state.counters["openssl_median_ms"] = median(openssl_ms);
    state.counters["openssl_p10_p90_ms"] = spread(openssl_ms);
    state.counters["ratio"] = median(module_ms) / median(openssl_ms);
}
BENCHMARK(BM_KeyGen_Rsa2048)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- RSA encryption of 1000 bytes ----------------------------------------------------------

struct rsa_material {
    rsa_material() {
        EVP_PKEY* key = EVP_RSA_gen(2048);
        pkcs1_private = encode(key, EVP_PKEY_KEYPAIR);
        pkcs1_public = encode(key, EVP_PKEY_PUBLIC_KEY);
        EVP_PKEY_free(key);
    }
    static bytes encode(EVP_PKEY* key, int selection) {
        OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(key, selection, "DER", "type-specific", nullptr);
        unsigned char* data = nullptr;
        size_t length = 0;
        OSSL_ENCODER_to_data(ctx, &data, &length);
        OSSL_ENCODER_CTX_free(ctx);
        bytes out(data, data + length);
        OPENSSL_free(data);
        return out;
    }
    bytes pkcs1_private, pkcs1_public;
};

const rsa_material& material() {
    static const rsa_material m;
    return m;
}

ZRV_buffer* buffer_of(const bytes& content) {
    auto* b = new ZRV_buffer(1);
    b->assign(content.data(), static_cast<uint32_t>(content.size()));
    return b;
}

// Plain OpenSSL doing one message: read the key, then one EVP call per piece.
void openssl_rsa_message(const bytes& key_der, bool decrypt, const uint8_t* in, size_t length, uint8_t* out) {
    const unsigned char* p = key_der.data();
    EVP_PKEY* key = decrypt ? d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(key_der.size()))
                            : d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(key_der.size()));
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    decrypt ? EVP_PKEY_decrypt_init(ctx) : EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    const size_t piece = decrypt ? 256 : 245;
    for (size_t done = 0; done < length; done += piece) {
        size_t n = std::min(piece, length - done), written = 256;
        if (decrypt)
            EVP_PKEY_decrypt(ctx, out, &written, in + done, n);
        else
            EVP_PKEY_encrypt(ctx, out + done / 245 * 256, &written, in + done, n);
        if (decrypt) out += written;
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
}

void BM_Rsa_Encrypt1000(benchmark::State& state) {
    root_holder holder;
    ZRV_interface_ptr<ZRVi_crypto_asym_encryptor> encryptor(holder.get<ZRVi_crypto_asym_encryptor>());
    ZRV_interface_ptr<ZRVi_crypto_enc_data> data(holder.get<ZRVi_crypto_enc_data>());
    ZRV_interface_ptr<ZRVi_buffer> key(buffer_of(material().pkcs1_public)), plain(buffer_of(bytes(1000, 0x42)));
    bytes out(5 * 256);
    const bytes text(1000, 0x42);
    const double anchor =
        per_call_ns([&] { openssl_rsa_message(material().pkcs1_public, false, text.data(), 1000, out.data()); });
    measure_against(state, anchor, 1000, [&] { encryptor->encrypt(key.get(), plain.get(), data.get(), u"RSA_PKCS1"); });
}
BENCHMARK(BM_Rsa_Encrypt1000)->Unit(benchmark::kMicrosecond);

void BM_Rsa_Decrypt1000(benchmark::State& state) {
    root_holder holder;
    ZRV_interface_ptr<ZRVi_crypto_asym_encryptor> encryptor(holder.get<ZRVi_crypto_asym_encryptor>());
    ZRV_interface_ptr<ZRVi_crypto_enc_data> data(holder.get<ZRVi_crypto_enc_data>());
    ZRV_interface_ptr<ZRVi_buffer> pub(buffer_of(material().pkcs1_public)), priv(buffer_of(material().pkcs1_private));
    ZRV_interface_ptr<ZRVi_buffer> plain(buffer_of(bytes(1000, 0x42))), back(new ZRV_buffer(1));
    encryptor->encrypt(pub.get(), plain.get(), data.get(), u"RSA_PKCS1");
    const bytes ciphertext(data->get_buffer()->data(), data->get_buffer()->data() + data->get_buffer()->length());
    bytes out(1000 + 256);
    const double anchor = per_call_ns(
        [&] { openssl_rsa_message(material().pkcs1_private, true, ciphertext.data(), ciphertext.size(), out.data()); });
    measure_against(state, anchor, 1000, [&] { encryptor->decrypt(priv.get(), data.get(), back.get()); });
}
BENCHMARK(BM_Rsa_Decrypt1000)->Unit(benchmark::kMicrosecond);

}  // namespace
