// ctk random generator: HMAC_DRBG with SHA-256 at 256-bit strength, written
// here over EVP's SHA-256 so that its entropy comes only from the installed
// entropy callback (instantiation and reseeding). HMAC is formed from the
// two padded-key hash states, kept while K stays the same and copied for
// each MAC rather than through an EVP_MAC (why, and the gain: ctk.h).
// Where the processor has the SHA extensions the two states are kept as words
// and each MAC is hashed on the base layer's compression instead; the
// generate loop is then one call of the base layer's HMAC chain.
//
// Instantiation asks the callback for 48 bytes (32 bytes of entropy and a
// 16-byte nonce); reseeding asks for 32. A reseed follows 65536 requests, and
// a forked child reseeds before its first request. One request is at most
// 65536 bytes. ctk_random_seed mixes its bytes in with the HMAC_DRBG update
// function (as additional input does), instantiating first when needed, with
// the bytes as personalisation.
//
// The random generator a crypto context lends (ctk_crypto_context_get_info)
// may be used before anyone installed a callback (the RSA self test generates
// a key without seeding); such an object alone draws its entropy from
// OpenSSL's RAND_priv_bytes. Every other object without a callback fails.
//
// Each object serialises its own calls with a mutex: the module shares one
// generator between all threads of a process.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <mutex>
#include <new>

#include "crypto/toolkit/ctk.h"
#include "crypto/toolkit/ctk_asym_internal.h"
#include "crypto/toolkit/ctk_fault.h"
#include "crypto/toolkit/ctk_random_internal.h"
#include "crypto/toolkit/ctk_sha_stream.h"
#include "base/secure_wipe.h"
#include "os/cpu.h"
#include "os/process.h"

namespace {

constexpr size_t k_out_len = 32;
constexpr size_t k_entropy_len = 32;
constexpr size_t k_nonce_len = 16;

constexpr size_t k_hash_block = 64;

const EVP_MD* sha256_algorithm() {
    // Fetched once per process and shared; never freed.
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

struct span {
    const uint8_t* data;
    size_t length;
};

}  // namespace

// ---- HMAC_DRBG core ----------------------------------------------------------

hmac_drbg::hmac_drbg() {
    if (sha256_algorithm() == nullptr) return;
    inner = EVP_MD_CTX_new();
    outer = EVP_MD_CTX_new();
    work = EVP_MD_CTX_new();
    if (!ready()) {
        EVP_MD_CTX_free(inner);
        EVP_MD_CTX_free(outer);
        EVP_MD_CTX_free(work);
        inner = outer = work = nullptr;
    }
}

hmac_drbg::~hmac_drbg() {
    uninstantiate();
    EVP_MD_CTX_free(inner);
    EVP_MD_CTX_free(outer);
    EVP_MD_CTX_free(work);
}

void hmac_drbg::uninstantiate() {
    // Resetting frees (and cleanses) the hash states derived from K.
    pads_hold_key = false;
    if (ready()) {
        EVP_MD_CTX_reset(inner);
        EVP_MD_CTX_reset(outer);
        EVP_MD_CTX_reset(work);
    }
    secure_wipe(inner_words, sizeof(inner_words));
    secure_wipe(outer_words, sizeof(outer_words));
    pads_in_words = false;
    secure_wipe(key, sizeof(key));
    secure_wipe(value, sizeof(value));
    reseed_counter = 0;
    instantiated = false;
}

namespace {
// inner and outer from key: SHA-256 over key ^ ipad and key ^ opad, the key
// zero-padded to the hash block. With the SHA extensions, as words: a MAC is
// then two compressions with nothing around them, where the EVP copies and
// finals cost more than the compressions (BM_HmacSha256Block).
bool load_pads(hmac_drbg& drbg) {
    uint8_t pad[k_hash_block];
    std::memset(pad, 0x36, sizeof(pad));
    for (size_t i = 0; i < sizeof(drbg.key); ++i) pad[i] ^= drbg.key[i];
#if defined(ZRV_HAVE_SHA_EXTENSIONS)
    drbg.pads_in_words = os_cpu_has(os_cpu_sha);
    if (drbg.pads_in_words) {
        std::memcpy(drbg.inner_words, k_sha256_initial_state, sizeof(drbg.inner_words));
        sha256_compress_sha_extensions(drbg.inner_words, pad, 1);
        for (uint8_t& b : pad) b ^= 0x36 ^ 0x5c;
        std::memcpy(drbg.outer_words, k_sha256_initial_state, sizeof(drbg.outer_words));
        sha256_compress_sha_extensions(drbg.outer_words, pad, 1);
        secure_wipe(pad, sizeof(pad));
        return true;
    }
#endif
    const EVP_MD* md = sha256_algorithm();
    bool ok = EVP_DigestInit_ex2(drbg.inner, md, nullptr) == 1 && EVP_DigestUpdate(drbg.inner, pad, sizeof(pad)) == 1;
    for (uint8_t& b : pad) b ^= 0x36 ^ 0x5c;
    ok = ok && EVP_DigestInit_ex2(drbg.outer, md, nullptr) == 1 && EVP_DigestUpdate(drbg.outer, pad, sizeof(pad)) == 1;
    secure_wipe(pad, sizeof(pad));
    return ok;
}

// out = HMAC(K, parts...) on the loaded pads.
bool mac_on_pads(hmac_drbg& drbg, std::initializer_list<span> parts, uint8_t* out) {
    uint8_t digest[k_out_len];
#if defined(ZRV_HAVE_SHA_EXTENSIONS)
    if (drbg.pads_in_words && parts.size() == 1 && parts.begin()->length == k_out_len) {
        // One 32-byte part (V = HMAC(K, V) in the update): one step of the
        // generate loop's chain.
        uint8_t v[k_out_len];
        std::memcpy(v, parts.begin()->data, k_out_len);
        sha256_hmac_chain_sha_extensions(drbg.inner_words, drbg.outer_words, v, out, 1);
        secure_wipe(v, sizeof(v));
        return true;
    }
    if (drbg.pads_in_words) {
        ctk_sha256_stream inside(drbg.inner_words, k_hash_block);
        for (const span& part : parts)
            if (part.length != 0) inside.update(part.data, part.length);
        inside.finish();
        inside.digest(digest);
        ctk_sha256_stream outside(drbg.outer_words, k_hash_block);
        outside.update(digest, k_out_len);
        outside.finish();
        outside.digest(out);
        secure_wipe(digest, sizeof(digest));
        return true;
    }
#endif
    unsigned int length = 0;
    bool ok = EVP_MD_CTX_copy_ex(drbg.work, drbg.inner) == 1;
    for (const span& part : parts)
        ok = ok && (part.length == 0 || EVP_DigestUpdate(drbg.work, part.data, part.length) == 1);
    ok = ok && EVP_DigestFinal_ex(drbg.work, digest, &length) == 1 && length == k_out_len;
    ok = ok && EVP_MD_CTX_copy_ex(drbg.work, drbg.outer) == 1 && EVP_DigestUpdate(drbg.work, digest, k_out_len) == 1;
    ok = ok && EVP_DigestFinal_ex(drbg.work, out, &length) == 1 && length == k_out_len;
    secure_wipe(digest, sizeof(digest));
    return ok;
}

// HMAC(K, parts...) into out, loading the pads only when K has changed since
// they were made (the generate loop and the second half of every update run
// on the pads already loaded).
bool keyed_mac(hmac_drbg& drbg, std::initializer_list<span> parts, uint8_t* out) {
    if (!drbg.ready()) return false;
    const bool rekey = !drbg.pads_hold_key;
    drbg.pads_hold_key = false;  // until the call has worked
    if (rekey && !load_pads(drbg)) return false;
    if (!mac_on_pads(drbg, parts, out)) return false;
    drbg.pads_hold_key = out != drbg.key;
    return true;
}
}  // namespace

// HMAC_DRBG_Update (SP 800-90A 10.1.2.2) over the concatenation a || b || c.
bool hmac_drbg::update(const uint8_t* a, size_t a_len, const uint8_t* b, size_t b_len, const uint8_t* c,
                       size_t c_len) {
    const bool provided = a_len + b_len + c_len != 0;
    const uint8_t zero = 0x00, one = 0x01;
    if (!keyed_mac(*this, {{value, k_out_len}, {&zero, 1}, {a, a_len}, {b, b_len}, {c, c_len}}, key)) return false;
    if (!keyed_mac(*this, {{value, k_out_len}}, value)) return false;
    if (provided) {
        if (!keyed_mac(*this, {{value, k_out_len}, {&one, 1}, {a, a_len}, {b, b_len}, {c, c_len}}, key))
            return false;
        if (!keyed_mac(*this, {{value, k_out_len}}, value)) return false;
    }
#ifdef ZRV_TEST_SEAMS
    // Test builds: a test arms this point to make the generator compute a
    // wrong state and prove that its health test notices.
    if (ZRV_TEST_FAULT("ctk_hmac_drbg_update") != 0) value[0] ^= 0x01;
#endif
    return true;
}

bool hmac_drbg::instantiate(const uint8_t* entropy, size_t entropy_len, const uint8_t* nonce, size_t nonce_len,
                            const uint8_t* personal, size_t personal_len) {
    uninstantiate();
    if (entropy_len < k_entropy_len || nonce_len < k_nonce_len) return false;
    std::memset(key, 0x00, sizeof(key));
    std::memset(value, 0x01, sizeof(value));
    if (!update(entropy, entropy_len, nonce, nonce_len, personal, personal_len)) {
        uninstantiate();
        return false;
    }
    reseed_counter = 1;
    instantiated = true;
    return true;
}

bool hmac_drbg::reseed(const uint8_t* entropy, size_t entropy_len, const uint8_t* additional,
                       size_t additional_len) {
    if (!instantiated || entropy_len < k_entropy_len) return false;
    if (!update(entropy, entropy_len, additional, additional_len, nullptr, 0)) {
        uninstantiate();
        return false;
    }
    reseed_counter = 1;
    return true;
}

int hmac_drbg::generate(uint8_t* output, size_t length, const uint8_t* additional, size_t additional_len) {
    if (!instantiated) return CTK_E_FAILED;
    if (length > max_request) return CTK_E_BAD_ARGUMENT;
    if (reseed_counter > reseed_interval) return CTK_E_ENTROPY;  // reseed required first
    if (additional_len != 0 && !update(additional, additional_len, nullptr, 0, nullptr, 0)) return CTK_E_FAILED;
#if defined(ZRV_HAVE_SHA_EXTENSIONS)
    if (!pads_hold_key) {
        if (!ready() || !load_pads(*this)) return CTK_E_FAILED;
        pads_hold_key = true;
    }
    if (pads_in_words) {
        // The whole loop in one call, V kept in registers between the hashes
        // and written once per block straight into the output.
        const size_t whole = length / k_out_len, tail = length % k_out_len;
        sha256_hmac_chain_sha_extensions(inner_words, outer_words, value, output, whole);
        if (tail != 0) {
            uint8_t last[k_out_len];
            sha256_hmac_chain_sha_extensions(inner_words, outer_words, value, last, 1);
            std::memcpy(output + whole * k_out_len, last, tail);
            secure_wipe(last, sizeof(last));
        }
    } else
#endif
    {
        size_t done = 0;
        while (done < length) {
            if (!keyed_mac(*this, {{value, k_out_len}}, value)) return CTK_E_FAILED;
            size_t take = length - done < k_out_len ? length - done : k_out_len;
            std::memcpy(output + done, value, take);
            done += take;
        }
    }
    if (!update(additional, additional_len, nullptr, 0, nullptr, 0)) return CTK_E_FAILED;
    ++reseed_counter;
    return CTK_OK;
}

// ---- the random object ---------------------------------------------------------

namespace {

struct ctk_random_object;

// Every random object, so that its lock is held across fork(): a child must
// not inherit it locked by a drawing thread of the parent, nor a generator
// state caught halfway through an update.
struct live_random_objects {
    std::mutex lock;
    ctk_random_object* head = nullptr;
};

live_random_objects& g_live() {
    static live_random_objects live;
    return live;
}

void lock_random_objects_for_fork() noexcept;
void unlock_random_objects_after_fork() noexcept;

std::once_flag g_fork_guard_added;
os_fork_guard g_fork_guard{&lock_random_objects_for_fork, &unlock_random_objects_after_fork,
                           os_fork_rank_toolkit_random, nullptr};

struct ctk_random_object : ctk_object {
    ctk_random_object(ctk_crypto_context* owner, bool lent_by_context)
        : ctk_object(owner, CTK_KIND_RANDOM, CTK_ALG_RANDOM_HMAC_SHA256), lent(lent_by_context) {
        std::call_once(g_fork_guard_added, [] { os_add_fork_guard(&g_fork_guard); });
        std::lock_guard<std::mutex> hold(g_live().lock);
        next_live = g_live().head;
        if (next_live != nullptr) next_live->prev_live = this;
        g_live().head = this;
    }
    ~ctk_random_object() override {
        std::lock_guard<std::mutex> hold(g_live().lock);
        if (prev_live != nullptr)
            prev_live->next_live = next_live;
        else
            g_live().head = next_live;
        if (next_live != nullptr) next_live->prev_live = prev_live;
    }

    int set_info(int32_t selector, const void* value) override;

    // Fills buffer with exactly wanted bytes of entropy. Caller holds lock.
    int pull_entropy(uint8_t* buffer, uint32_t wanted);
    int instantiate_locked(const uint8_t* personal, size_t personal_len);
    int reseed_locked();
    int draw_locked(uint8_t* output, size_t length);

    std::mutex lock;
    hmac_drbg drbg;
    ctk_entropy_callback_record source{nullptr, nullptr};
    bool lent;
    uint32_t fork_generation = 0;
    ctk_random_object* prev_live = nullptr;  // g_live().lock
    ctk_random_object* next_live = nullptr;
};

void lock_random_objects_for_fork() noexcept {
    g_live().lock.lock();
    for (ctk_random_object* o = g_live().head; o != nullptr; o = o->next_live) o->lock.lock();
}

void unlock_random_objects_after_fork() noexcept {
    for (ctk_random_object* o = g_live().head; o != nullptr; o = o->next_live) o->lock.unlock();
    g_live().lock.unlock();
}

int ctk_random_object::set_info(int32_t selector, const void* value) {
    if (value == nullptr) return CTK_E_BAD_ARGUMENT;
    if (selector == CTK_INFO_ENTROPY_CALLBACK) {
        const auto* record = static_cast<const ctk_entropy_callback_record*>(value);
        if (record->callback == nullptr) return CTK_E_BAD_ARGUMENT;
        std::lock_guard<std::mutex> guard(lock);
        source = *record;
        return CTK_OK;
    }
    if (selector == CTK_INFO_RANDOM_HEALTH_TEST) {
        if (*static_cast<const uint32_t*>(value) != 1) return CTK_E_BAD_ARGUMENT;
        return ctk_hmac_drbg_health_test();
    }
    return CTK_E_UNSUPPORTED;
}

int ctk_random_object::pull_entropy(uint8_t* buffer, uint32_t wanted) {
    if (source.callback == nullptr) {
        if (!lent) return CTK_E_ENTROPY;
        return RAND_priv_bytes(buffer, static_cast<int>(wanted)) == 1 ? CTK_OK : CTK_E_ENTROPY;
    }
    uint32_t written = 0, delivered = 0;
    uint32_t result = source.callback(source.argument, buffer, wanted, wanted, &written, &delivered);
    // Full entropy or none: a short delivery fails the request.
    if (result != 0 || written != wanted || delivered != wanted) return CTK_E_ENTROPY;
    return CTK_OK;
}

int ctk_random_object::instantiate_locked(const uint8_t* personal, size_t personal_len) {
    uint8_t seed[k_entropy_len + k_nonce_len];
    int result = pull_entropy(seed, sizeof(seed));
    if (result == CTK_OK && !drbg.instantiate(seed, k_entropy_len, seed + k_entropy_len, k_nonce_len, personal,
                                              personal_len))
        result = CTK_E_FAILED;
    secure_wipe(seed, sizeof(seed));
    if (result == CTK_OK) fork_generation = os_fork_generation();
    return result;
}

int ctk_random_object::reseed_locked() {
    uint8_t entropy[k_entropy_len];
    int result = pull_entropy(entropy, sizeof(entropy));
    if (result == CTK_OK && !drbg.reseed(entropy, sizeof(entropy), nullptr, 0)) result = CTK_E_FAILED;
    secure_wipe(entropy, sizeof(entropy));
    if (result == CTK_OK) fork_generation = os_fork_generation();
    return result;
}

int ctk_random_object::draw_locked(uint8_t* output, size_t length) {
    if (!drbg.instantiated) {
        if (int result = instantiate_locked(nullptr, 0)) return result;
    }
    if (drbg.reseed_counter > hmac_drbg::reseed_interval || fork_generation != os_fork_generation()) {
        if (int result = reseed_locked()) return result;
    }
    return drbg.generate(output, length, nullptr, 0);
}

ctk_random_object* as_random(ctk_object* object) {
    if (object == nullptr || object->kind != CTK_KIND_RANDOM) return nullptr;
    return static_cast<ctk_random_object*>(object);
}

}  // namespace

int ctk_make_random_object(ctk_crypto_context* context, int32_t algorithm_id, ctk_object** out) {
    if (out == nullptr) return CTK_E_BAD_ARGUMENT;
    *out = nullptr;
    if (algorithm_id != CTK_ALG_RANDOM_HMAC_SHA256) return CTK_E_UNSUPPORTED;
    auto* object = new (std::nothrow) ctk_random_object(context, false);
    if (object == nullptr) return CTK_E_NO_MEMORY;
    if (!object->drbg.ready()) {
        delete object;
        return CTK_E_FAILED;
    }
    *out = object;
    return CTK_OK;
}

int ctk_context_random(ctk_crypto_context* context, ctk_object** out) {
    if (context == nullptr || out == nullptr) return CTK_E_BAD_ARGUMENT;
    if (context->random == nullptr) {
        auto* object = new (std::nothrow) ctk_random_object(context, true);
        if (object == nullptr) return CTK_E_NO_MEMORY;
        if (!object->drbg.ready()) {
            delete object;
            return CTK_E_FAILED;
        }
        context->random = object;
    }
    *out = context->random;
    return CTK_OK;
}

int ctk_crypto_context_get_info(ctk_crypto_context* context, int32_t selector, ctk_object** out_random) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_crypto_context_get_info")) return static_cast<int>(fault);
    if (out_random == nullptr) return CTK_E_BAD_ARGUMENT;
    *out_random = nullptr;
    if (selector != 0) return CTK_E_UNSUPPORTED;
    return ctk_context_random(context, out_random);
}

int ctk_random_seed(ctk_object* random, const uint8_t* bytes, uint32_t length) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_random_seed")) return static_cast<int>(fault);
    ctk_random_object* object = as_random(random);
    if (object == nullptr || (bytes == nullptr && length != 0)) return CTK_E_BAD_ARGUMENT;
    std::lock_guard<std::mutex> guard(object->lock);
    if (!object->drbg.instantiated) return object->instantiate_locked(bytes, length);
    if (length == 0) return CTK_OK;
    return object->drbg.update(bytes, length, nullptr, 0, nullptr, 0) ? CTK_OK : CTK_E_FAILED;
}

int ctk_random_bytes(ctk_object* random, uint32_t length, uint8_t* output, uint32_t* out_length) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_random_bytes")) return static_cast<int>(fault);
    ctk_random_object* object = as_random(random);
    if (object == nullptr || out_length == nullptr || (output == nullptr && length != 0)) return CTK_E_BAD_ARGUMENT;
    *out_length = 0;
    if (length > hmac_drbg::max_request) return CTK_E_BAD_ARGUMENT;
    std::lock_guard<std::mutex> guard(object->lock);
    if (int result = object->draw_locked(output, length)) return result;
    *out_length = length;
    if (const int64_t delta = ZRV_TEST_FAULT("ctk_random_bytes/length")) *out_length += static_cast<uint32_t>(delta);
    return CTK_OK;
}

int ctk_random_draw(ctk_object* random, uint8_t* output, size_t length) {
    ctk_random_object* object = as_random(random);
    if (object == nullptr) return CTK_E_BAD_ARGUMENT;
    std::lock_guard<std::mutex> guard(object->lock);
    while (length > 0) {
        size_t chunk = length < hmac_drbg::max_request ? length : hmac_drbg::max_request;
        if (int result = object->draw_locked(output, chunk)) return result;
        output += chunk;
        length -= chunk;
    }
    return CTK_OK;
}

// ---- health test -----------------------------------------------------------------

namespace {

// NIST CAVP HMAC_DRBG.rsp, [SHA-256], PredictionResistance = False,
// EntropyInputLen = 256, NonceLen = 128, ReturnedBitsLen = 1024: the vector is
// instantiate, (reseed), generate, generate; the second output is compared.
struct drbg_vector {
    const char* entropy;
    const char* nonce;
    const char* personal;
    const char* reseed_entropy;
    const char* returned;
};

const drbg_vector k_drbg_vectors[] = {
    // drbgvectors_no_reseed, PersonalizationStringLen = 0, COUNT = 0.
    {"ca851911349384bffe89de1cbdc46e6831e44d34a4fb935ee285dd14b71a7488", "659ba96c601dc69fc902940805ec0ca8", "",
     nullptr,
     "e528e9abf2dece54d47c7e75e5fe302149f817ea9fb4bee6f4199697d04d5b89d54fbb978a15b5c443c9ec21036d2460"
     "b6f73ebad0dc2aba6e624abf07745bc107694bb7547bb0995f70de25d6b29e2d3011bb19d27676c07162c8b5ccde0668"
     "961df86803482cb37ed6d5c0bb8d50cf1f50d476aa0458bdaba806f48be9dcb8"},
    // drbgvectors_no_reseed, PersonalizationStringLen = 256, COUNT = 0.
    {"5cacc68165a2e2ee20812f35ec73a79dbf30fd475476ac0c44fc6174cdac2b55", "6f885496c1e63af620becd9e71ecb824",
     "e72dd8590d4ed5295515c35ed6199e9d211b8f069b3058caa6670b96ef1208d0", nullptr,
     "f1012cf543f94533df27fedfbf58e5b79a3dc517a9c402bdbfc9a0c0f721f9d53faf4aafdc4b8f7a1b580fcaa52338d4"
     "bd95f58966a243cdcd3f446ed4bc546d9f607b190dd69954450d16cd0e2d6437067d8b44d19a6af7a7cfa8794e5fbd72"
     "8e8fb2f2e8db5dd4ff1aa275f35886098e80ff844886060da8b1e7137846b23b"},
    // drbgvectors_pr_false, explicit reseed, COUNT = 0.
    {"06032cd5eed33f39265f49ecb142c511da9aff2af71203bffaf34a9ca5bd9c0d", "0e66f71edc43e42a45ad3c6fc6cdc4df", "",
     "01920a4e669ed3a85ae8a33b35a74ad7fb2a6bb4cf395ce00334a9c9a5a5d552",
     "76fc79fe9b50beccc991a11b5635783a83536add03c157fb30645e611c2898bb2b1bc215000209208cd506cb28da2a51"
     "bdb03826aaf2bd2335d576d519160842e7158ad0949d1a9ec3e66ea1b1a064b005de914eac2e9d4f2d72a8616a802254"
     "22918250ff66a41bd2f864a6a38cc5b6499dc43f7f2bd09e1e0f8f5885935124"},
};

size_t unhex(const char* text, uint8_t* out, size_t capacity) {
    size_t n = std::strlen(text) / 2;
    if (n > capacity) return 0;
    auto digit = [](char c) -> uint8_t {
        if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
        return static_cast<uint8_t>((c | 0x20) - 'a' + 10);
    };
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(digit(text[2 * i]) << 4 | digit(text[2 * i + 1]));
    return n;
}

bool run_vector(const drbg_vector& v) {
    uint8_t entropy[32], nonce[16], personal[32], reseed_entropy[32], expected[128], got[128];
    size_t e_len = unhex(v.entropy, entropy, sizeof(entropy));
    size_t n_len = unhex(v.nonce, nonce, sizeof(nonce));
    size_t p_len = unhex(v.personal, personal, sizeof(personal));
    size_t x_len = unhex(v.returned, expected, sizeof(expected));
    hmac_drbg drbg;
    if (!drbg.instantiate(entropy, e_len, nonce, n_len, personal, p_len) || drbg.reseed_counter != 1) return false;
    if (v.reseed_entropy != nullptr) {
        size_t r_len = unhex(v.reseed_entropy, reseed_entropy, sizeof(reseed_entropy));
        if (!drbg.reseed(reseed_entropy, r_len, nullptr, 0)) return false;
    }
    if (drbg.generate(got, x_len, nullptr, 0) != CTK_OK) return false;
    if (drbg.generate(got, x_len, nullptr, 0) != CTK_OK) return false;
    return drbg.reseed_counter == 3 && std::memcmp(got, expected, x_len) == 0;
}

// The instantiate, reseed and generate checks beyond the vectors: the
// generator refuses to run uninstantiated, with short entropy, over its
// request limit or past its reseed interval, and a reseed changes the output.
bool run_state_checks() {
    uint8_t seed[48], out[64], after[64];
    for (size_t i = 0; i < sizeof(seed); ++i) seed[i] = static_cast<uint8_t>(i * 7 + 1);
    hmac_drbg drbg;
    if (drbg.generate(out, 16, nullptr, 0) == CTK_OK) return false;
    if (drbg.instantiate(seed, 16, seed + 32, 16, nullptr, 0)) return false;
    if (!drbg.instantiate(seed, 32, seed + 32, 16, nullptr, 0)) return false;
    if (drbg.generate(out, hmac_drbg::max_request + 1, nullptr, 0) == CTK_OK) return false;
    if (drbg.reseed(seed, 16, nullptr, 0)) return false;
    hmac_drbg twin;
    if (!twin.instantiate(seed, 32, seed + 32, 16, nullptr, 0)) return false;
    if (drbg.generate(out, sizeof(out), nullptr, 0) != CTK_OK) return false;
    seed[0] ^= 0x80;
    if (!twin.reseed(seed, 32, nullptr, 0)) return false;
    if (twin.generate(after, sizeof(after), nullptr, 0) != CTK_OK) return false;
    if (std::memcmp(out, after, sizeof(out)) == 0) return false;
    twin.reseed_counter = hmac_drbg::reseed_interval + 1;
    if (twin.generate(after, 16, nullptr, 0) == CTK_OK) return false;
    if (!twin.reseed(seed, 32, nullptr, 0) || twin.generate(after, 16, nullptr, 0) != CTK_OK) return false;
    twin.uninstantiate();
    return twin.generate(after, 16, nullptr, 0) != CTK_OK;
}

}  // namespace

int ctk_hmac_drbg_health_test() {
    for (const drbg_vector& v : k_drbg_vectors)
        if (!run_vector(v)) return CTK_E_FAILED;
    return run_state_checks() ? CTK_OK : CTK_E_FAILED;
}
