// Cost of the known-answer self tests (the whole run and each group), and of
// the random, key-generation and RSA services against plain OpenSSL in the
// same run. Rows with an anchor carry its time (openssl_ns or openssl_ms) and
// the ratio module / OpenSSL.
// One row below measures OpenSSL's low-level SHA-256 calls, deprecated in
// OpenSSL 3, as the fastest form OpenSSL offers; the module does not use them.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench_support.h"
#include "crypto/self_tests.h"
#include "frame/buffer.h"
#include "frame/factory.h"
#include "module/concrete_factories.h"
#include "zrv/zrv.h"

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
        // A counting byte sequence, copied as a full pool hands its bytes
        // out: a loop of byte stores would add its own cost to the row.
        static const auto counting = [] {
            std::array<uint8_t, 512> bytes{};
            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
            return bytes;
        }();
        for (uint32_t done = 0; done < n;) {
            const uint32_t chunk = n - done < 256 ? n - done : 256;
            std::memcpy(output + done, counting.data() + (m_next & 0xff), chunk);
            done += chunk;
            m_next += chunk;
        }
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
//
// The module's generator (HMAC_DRBG SHA-256 that mixes as many fresh entropy
// bytes as it delivers into every request) against OpenSSL's EVP_RAND
// "HMAC-DRBG" (SHA-256, parented on its "SEED-SRC"), asked for the same
// bytes with no additional input and with 32 bytes of additional input (the
// same mixing as the module's per request), interleaved in every iteration.
// The limit is two SHA-256 compressions per 32 bytes of output, the
// compression timed by OpenSSL SHA-256 over 64 KiB in the same run.
//   taskset -c 3 build/bin/zrvbench --benchmark_filter=BM_RandomBytes
//     --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

// Nanoseconds of one SHA-256 compression, from OpenSSL hashing 64 KiB.
double sha256_compression_ns() {
    static bytes data(65536, 0x5a);
    uint8_t digest[32];
    unsigned int n = 0;
    const double per_call = per_call_ns([&] { EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr); });
    return per_call / (65536.0 / 64.0);
}

template <class Module>
void random_against_drbg(benchmark::State& state, uint32_t length, Module module) {
    bench::openssl_hmac_drbg drbg;
    if (!drbg.ok) {
        state.SkipWithError("OpenSSL HMAC-DRBG not available");
        return;
    }
    bytes out(length), anchor_out(length), additional(32, 0x33);
    double module_s = 0, plain_s = 0, mixed_s = 0;
    for (auto _ : state) {
        auto t0 = clock_type::now();
        module(out.data());
        auto t1 = clock_type::now();
        drbg.generate(anchor_out.data(), length, nullptr, 0);
        auto t2 = clock_type::now();
        drbg.generate(anchor_out.data(), length, additional.data(), additional.size());
        auto t3 = clock_type::now();
        module_s += std::chrono::duration<double>(t1 - t0).count();
        plain_s += std::chrono::duration<double>(t2 - t1).count();
        mixed_s += std::chrono::duration<double>(t3 - t2).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const double n = double(state.iterations());
    const double limit_ns = 2.0 * double((length + 31) / 32) * sha256_compression_ns();
    state.counters["module_ns"] = module_s * 1e9 / n;
    state.counters["drbg_ns"] = plain_s * 1e9 / n;
    state.counters["drbg_ad32_ns"] = mixed_s * 1e9 / n;
    state.counters["limit_ns"] = limit_ns;
    // The goals: module / OpenSSL with the same mixing, and the share of
    // the limit the module reaches.
    state.counters["vs_drbg_ad32"] = module_s / mixed_s;
    state.counters["vs_drbg"] = module_s / plain_s;
    state.counters["of_limit"] = limit_ns / (module_s * 1e9 / n);
    state.SetBytesProcessed(int64_t(state.iterations()) * length);
}

// With an entropy source that answers at once (a bench_root), so the
// generator's own cost shows.
void BM_RandomBytes_InstantSource(benchmark::State& state) {
    const auto length = static_cast<uint32_t>(state.range(0));
    root_holder holder;
    ZRV_interface_ptr<ZRVi_rand_source> random(holder.get<ZRVi_rand_source>());
    random_against_drbg(state, length, [&](uint8_t* out) { random->get_random_bytes(length, out); });
}
BENCHMARK(BM_RandomBytes_InstantSource)->Arg(32)->Arg(65536)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---- the real entropy source of this machine ------------------------------------------------

ZRV_create_interface_factory_fn loaded_module() {
    static ZRV_create_interface_factory_fn entry = [] {
        static std::string store = [] {
            char pattern[] = "/tmp/zrvbench-random-XXXXXX";
            const char* dir = mkdtemp(pattern);
            return std::string(dir ? dir : "/tmp");
        }();
        setenv("ZRV_REGISTRY_ROOT", store.c_str(), 1);  // records go to a private store
        void* module = dlopen(ZRV_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        return module ? reinterpret_cast<ZRV_create_interface_factory_fn>(dlsym(module, "ZRV_create_interface_factory"))
                      : nullptr;
    }();
    return entry;
}

// Datagrams to 127.0.0.1 (discard port): each arrival on loopback is a
// timing sample for the network collector.
void send_loopback(size_t datagrams) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char payload[16] = {};
    for (size_t i = 0; i < datagrams; ++i)
        sendto(fd, payload, sizeof(payload), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    close(fd);
}

// Through the module as a caller loads it: its own entropy source (the
// hardware source on processors with RDRAND from Intel, else the network
// collector), with the pool filled first by loopback traffic. 2000 requests
// of 32 bytes stay within one full pool.
void BM_RandomBytes_RealSource(benchmark::State& state) {
    const auto length = static_cast<uint32_t>(state.range(0));
    ZRV_create_interface_factory_fn entry = loaded_module();
    ZRVi_factory* root = entry ? entry() : nullptr;
    if (!root) {
        state.SkipWithError("the module refused to start");
        return;
    }
    ZRVi_instance* object = root->create_interface(ZRV_interface_name<ZRVi_rand_source>::value, nullptr);
    auto* random = object ? dynamic_cast<ZRVi_rand_source*>(object) : nullptr;
    if (!random) {
        state.SkipWithError("no random generator");
        root->release();
        return;
    }
    // The first request starts the capture thread, if there is one; on a
    // quiet machine its pool is still empty then and the request is refused.
    uint8_t first[16];
    try {
        random->get_random_bytes(sizeof(first), first);
    } catch (const ZRV_exception&) {
    }
    send_loopback(80000);  // about 2 x 80000 arrivals of 2 bytes each
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    random_against_drbg(state, length, [&](uint8_t* out) { random->get_random_bytes(length, out); });
    random->release();
    root->clear();
    root->release();
}
BENCHMARK(BM_RandomBytes_RealSource)->Arg(32)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// One HMAC-SHA256 of a 32-byte value under a fixed 32-byte key, as the
// random generator computes one per 32 bytes of output, in the forms OpenSSL
// offers: 0 a keyed EVP_MAC context re-initialised without its key; 1 the
// padded-key states kept in EVP digest contexts and copied per MAC (the
// module's form); 2 EVP digests hashing the padded key again each time;
// 3 the low-level SHA-256 calls on saved states (deprecated); 4 OpenSSL's
// bare block function on the two states and pre-padded last blocks
// (deprecated; the least any form built on OpenSSL can cost). Its two
// SHA-256 compressions alone are the generator's limit row.
void BM_HmacSha256Block(benchmark::State& state) {
    uint8_t key[32], v[32], ipad[64], opad[64], inner_digest[32];
    std::memset(key, 0x24, sizeof(key));
    std::memset(v, 0x42, sizeof(v));
    for (int i = 0; i < 64; ++i) {
        ipad[i] = static_cast<uint8_t>((i < 32 ? key[i] : 0) ^ 0x36);
        opad[i] = static_cast<uint8_t>((i < 32 ? key[i] : 0) ^ 0x5c);
    }
    unsigned int length = 0;
    size_t mac_length = 0;
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* mac_ctx = EVP_MAC_CTX_new(mac);
    char digest_name[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                                 OSSL_PARAM_construct_end()};
    EVP_MAC_init(mac_ctx, key, sizeof(key), params);
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX *inner = EVP_MD_CTX_new(), *outer = EVP_MD_CTX_new(), *work = EVP_MD_CTX_new();
    EVP_DigestInit_ex2(inner, md, nullptr);
    EVP_DigestUpdate(inner, ipad, sizeof(ipad));
    EVP_DigestInit_ex2(outer, md, nullptr);
    EVP_DigestUpdate(outer, opad, sizeof(opad));
    SHA256_CTX low_inner, low_outer;
    SHA256_Init(&low_inner);
    SHA256_Update(&low_inner, ipad, sizeof(ipad));
    SHA256_Init(&low_outer);
    SHA256_Update(&low_outer, opad, sizeof(opad));
    // Form 4: the 96-byte messages (pad block + 32 bytes) end in one block
    // whose padding never changes; only its first 32 bytes are rewritten.
    alignas(64) uint8_t block_v[64] = {}, block_d[64] = {};
    std::memcpy(block_v, v, 32);
    block_v[32] = block_d[32] = 0x80;
    block_v[62] = block_d[62] = 0x03;  // 768 bits
    auto store_be32 = [](uint8_t* p, uint32_t x) {
        x = __builtin_bswap32(x);
        std::memcpy(p, &x, 4);
    };
    const int64_t form = state.range(0);
    for (auto _ : state) {
        if (form == 0) {
            EVP_MAC_init(mac_ctx, nullptr, 0, nullptr);
            EVP_MAC_update(mac_ctx, v, sizeof(v));
            EVP_MAC_final(mac_ctx, v, &mac_length, sizeof(v));
        } else if (form == 1) {
            EVP_MD_CTX_copy_ex(work, inner);
            EVP_DigestUpdate(work, v, sizeof(v));
            EVP_DigestFinal_ex(work, inner_digest, &length);
            EVP_MD_CTX_copy_ex(work, outer);
            EVP_DigestUpdate(work, inner_digest, sizeof(inner_digest));
            EVP_DigestFinal_ex(work, v, &length);
        } else if (form == 2) {
            EVP_DigestInit_ex2(work, md, nullptr);
            EVP_DigestUpdate(work, ipad, sizeof(ipad));
            EVP_DigestUpdate(work, v, sizeof(v));
            EVP_DigestFinal_ex(work, inner_digest, &length);
            EVP_DigestInit_ex2(work, md, nullptr);
            EVP_DigestUpdate(work, opad, sizeof(opad));
            EVP_DigestUpdate(work, inner_digest, sizeof(inner_digest));
            EVP_DigestFinal_ex(work, v, &length);
        } else if (form == 4) {
            SHA256_CTX w;
            std::memcpy(w.h, low_inner.h, sizeof(w.h));
            SHA256_Transform(&w, block_v);
            for (int i = 0; i < 8; ++i) store_be32(block_d + 4 * i, w.h[i]);
            std::memcpy(w.h, low_outer.h, sizeof(w.h));
            SHA256_Transform(&w, block_d);
            for (int i = 0; i < 8; ++i) store_be32(block_v + 4 * i, w.h[i]);
        } else {
            SHA256_CTX w = low_inner;
            SHA256_Update(&w, v, sizeof(v));
            SHA256_Final(inner_digest, &w);
            w = low_outer;
            SHA256_Update(&w, inner_digest, sizeof(inner_digest));
            SHA256_Final(v, &w);
        }
        benchmark::DoNotOptimize(v);
    }
    EVP_MD_CTX_free(inner);
    EVP_MD_CTX_free(outer);
    EVP_MD_CTX_free(work);
    EVP_MD_free(md);
    EVP_MAC_CTX_free(mac_ctx);
    EVP_MAC_free(mac);
}
BENCHMARK(BM_HmacSha256Block)->ArgName("form")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4);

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
