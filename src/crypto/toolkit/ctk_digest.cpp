// ctk digests (SHA-1, SHA-256), key derivation (PBKDF2 with HMAC-SHA1) and
// message authentication objects, over OpenSSL's EVP layer; where the
// processor has the SHA extensions, digests and PBKDF2 run on the toolkit's
// own SHA over the base layer's compressions (ctk_sha_stream.h, ctk_pbkdf2.h).
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstring>
#include <new>

#include "crypto/toolkit/ctk.h"
#include "crypto/toolkit/ctk_fault.h"
#include "crypto/toolkit/ctk_internal.h"
#include "crypto/toolkit/ctk_pbkdf2.h"
#include "crypto/toolkit/ctk_pool.h"
#include "crypto/toolkit/ctk_sha_stream.h"
#include "os/cpu.h"
#include "base/secure_wipe.h"

namespace {

// Fetched once per process, shared by every object (reference-counted,
// thread-safe). Never freed, so nothing races OpenSSL's clean-up at exit.
struct fetched_algorithms {
    EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_KDF* pbkdf2 = EVP_KDF_fetch(nullptr, "PBKDF2", nullptr);
};
const fetched_algorithms& algorithms() {
    static const fetched_algorithms* const fetched = new fetched_algorithms;
    return *fetched;
}

// ---- digests ---------------------------------------------------------------

struct digest_object : ctk_object {
    digest_object(ctk_crypto_context* owner, int32_t id, const EVP_MD* evp, EVP_MD_CTX* evp_context)
        : ctk_object(owner, CTK_KIND_DIGEST, id), md(evp), context(evp_context) {}
    ~digest_object() override { ctk_md_context_give(context); }

    const EVP_MD* md;
    EVP_MD_CTX* context;  // may be null until the first init that needs it
    bool started = false;
#if defined(ZRV_HAVE_SHA_EXTENSIONS)
    // With the SHA extensions the digest runs on the toolkit's own SHA:
    // EVP's init and final cost more than hashing a short message (context
    // stays null then, until an init finds the extensions masked off).
    bool own = false;
    ctk_sha1_stream sha1;
    ctk_sha256_stream sha256;
#endif
};

digest_object* as_digest(ctk_object* object) {
    if (object == nullptr || object->kind != CTK_KIND_DIGEST) return nullptr;
    return static_cast<digest_object*>(object);
}

// ---- key derivation --------------------------------------------------------

// Copy of a byte item, wiped when replaced or freed.
struct owned_bytes {
    owned_bytes() = default;
    owned_bytes(const owned_bytes&) = delete;
    owned_bytes& operator=(const owned_bytes&) = delete;
    ~owned_bytes() { clear(); }
    void clear() {
        if (data != nullptr) {
            secure_wipe(data, length);
            delete[] data;
        }
        data = nullptr;
        length = 0;
        set = false;
    }
    int assign(const void* value) {
        if (value == nullptr) return CTK_E_BAD_ARGUMENT;
        ctk_item item;
        std::memcpy(&item, value, sizeof(item));
        if (item.length > 0 && item.data == nullptr) return CTK_E_BAD_ARGUMENT;
        // One byte at least, so that an empty item still has storage.
        uint8_t* copy = new (std::nothrow) uint8_t[item.length > 0 ? item.length : 1];
        if (copy == nullptr) return CTK_E_NO_MEMORY;
        if (item.length > 0) std::memcpy(copy, item.data, item.length);
        clear();
        data = copy;
        length = item.length;
        set = true;
        return CTK_OK;
    }
    uint8_t* data = nullptr;
    uint32_t length = 0;
    bool set = false;
};

// Counts above the signed 32-bit range come from negative caller values and
// would run for hours; zero derives nothing.
constexpr uint32_t k_max_count = 0x7FFFFFFFu;

struct kdf_object : ctk_object {
    kdf_object(ctk_crypto_context* owner, int32_t id, const EVP_KDF* evp)
        : ctk_object(owner, CTK_KIND_KDF, id), kdf(evp) {}

    int set_info(int32_t selector, const void* value) override {
        switch (selector) {
            case CTK_INFO_KDF_PASSWORD:
                return password.assign(value);
            case CTK_INFO_KDF_SALT:
                return salt.assign(value);
            case CTK_INFO_KDF_ITERATIONS:
                return set_count(value, iterations);
            case CTK_INFO_KDF_KEY_LENGTH:
                return set_count(value, key_length);
            default:
                return CTK_E_UNSUPPORTED;
        }
    }
    static int set_count(const void* value, uint32_t& field) {
        if (value == nullptr) return CTK_E_BAD_ARGUMENT;
        uint32_t count;
        std::memcpy(&count, value, sizeof(count));
        if (count == 0 || count > k_max_count) return CTK_E_BAD_ARGUMENT;
        field = count;
        return CTK_OK;
    }

    const EVP_KDF* kdf;
    owned_bytes password;
    owned_bytes salt;
    uint32_t iterations = 0;
    uint32_t key_length = 0;
};

// ---- message authentication ------------------------------------------------

// The toolkit offers no MAC operation to its callers; the object only names
// its algorithm, so that the resource sets can be served in full.
struct mac_object : ctk_object {
    mac_object(ctk_crypto_context* owner, int32_t id) : ctk_object(owner, CTK_KIND_MAC, id) {}
};

}  // namespace

int ctk_make_digest_object(ctk_crypto_context* context, int32_t algorithm_id, ctk_object** out) {
    const fetched_algorithms& fetched = algorithms();
    const EVP_MD* md = algorithm_id == CTK_ALG_SHA1     ? fetched.sha1
                       : algorithm_id == CTK_ALG_SHA256 ? fetched.sha256
                                                        : nullptr;
    if (md == nullptr) return CTK_E_UNSUPPORTED;
    // The EVP context only where the digest will need it (taken at the first
    // init otherwise): taking and giving it back costs a tenth of a short
    // message's digest.
    EVP_MD_CTX* evp_context = nullptr;
#if defined(ZRV_HAVE_SHA_EXTENSIONS)
    if (!os_cpu_has(os_cpu_sha))
#endif
    {
        evp_context = ctk_md_context_take();
        if (evp_context == nullptr) return CTK_E_NO_MEMORY;
    }
    ctk_object* object = new (std::nothrow) digest_object(context, algorithm_id, md, evp_context);
    if (object == nullptr) {
        ctk_md_context_give(evp_context);
        return CTK_E_NO_MEMORY;
    }
    *out = object;
    return CTK_OK;
}

int ctk_digest_init(ctk_object* object) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_digest_init")) return static_cast<int>(fault);
    digest_object* digest = as_digest(object);
    if (digest == nullptr) return CTK_E_BAD_ARGUMENT;
#if defined(ZRV_HAVE_SHA_EXTENSIONS)
    digest->own = os_cpu_has(os_cpu_sha);
    if (digest->own) {
        if (digest->algorithm_id == CTK_ALG_SHA1)
            digest->sha1.restart(k_sha1_initial_state, 0);
        else
            digest->sha256.restart(k_sha256_initial_state, 0);
        digest->started = true;
        return CTK_OK;
    }
#endif
    if (digest->context == nullptr) digest->context = ctk_md_context_take();
    if (digest->context == nullptr) return CTK_E_NO_MEMORY;
    digest->started = EVP_DigestInit_ex2(digest->context, digest->md, nullptr) == 1;
    return digest->started ? CTK_OK : CTK_E_FAILED;
}

int ctk_digest_update(ctk_object* object, const uint8_t* bytes, uint32_t length) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_digest_update")) return static_cast<int>(fault);
    digest_object* digest = as_digest(object);
    if (digest == nullptr || (length > 0 && bytes == nullptr)) return CTK_E_BAD_ARGUMENT;
    if (!digest->started) return CTK_E_FAILED;
    if (length == 0) return CTK_OK;
#if defined(ZRV_HAVE_SHA_EXTENSIONS)
    if (digest->own) {
        if (digest->algorithm_id == CTK_ALG_SHA1)
            digest->sha1.update(bytes, length);
        else
            digest->sha256.update(bytes, length);
        return CTK_OK;
    }
#endif
    return EVP_DigestUpdate(digest->context, bytes, length) == 1 ? CTK_OK : CTK_E_FAILED;
}

int ctk_digest_final(ctk_object* object, uint8_t* output, uint32_t* inout_length) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_digest_final")) return static_cast<int>(fault);
    digest_object* digest = as_digest(object);
    if (digest == nullptr || output == nullptr || inout_length == nullptr) return CTK_E_BAD_ARGUMENT;
    if (!digest->started) return CTK_E_FAILED;
    int size = EVP_MD_get_size(digest->md);
    if (size <= 0) return CTK_E_FAILED;
    if (*inout_length < static_cast<uint32_t>(size)) return CTK_E_BUFFER_TOO_SMALL;
    unsigned int written = 0;
    digest->started = false;
#if defined(ZRV_HAVE_SHA_EXTENSIONS)
    if (digest->own) {
        if (digest->algorithm_id == CTK_ALG_SHA1) {
            digest->sha1.finish();
            digest->sha1.digest(output);
            secure_wipe(&digest->sha1, sizeof(digest->sha1));
        } else {
            digest->sha256.finish();
            digest->sha256.digest(output);
            secure_wipe(&digest->sha256, sizeof(digest->sha256));
        }
        written = static_cast<unsigned int>(size);
    } else if (EVP_DigestFinal_ex(digest->context, output, &written) != 1) {
        return CTK_E_FAILED;
    }
#else
    if (EVP_DigestFinal_ex(digest->context, output, &written) != 1) return CTK_E_FAILED;
#endif
    *inout_length = written;
    if (const int64_t delta = ZRV_TEST_FAULT("ctk_digest_final/length")) *inout_length += static_cast<uint32_t>(delta);
    return CTK_OK;
}

int ctk_make_kdf_object(ctk_crypto_context* context, int32_t algorithm_id, ctk_object** out) {
    const EVP_KDF* kdf = algorithms().pbkdf2;
    if (algorithm_id != CTK_ALG_PBKDF2_HMAC_SHA1 || kdf == nullptr) return CTK_E_UNSUPPORTED;
    ctk_object* object = new (std::nothrow) kdf_object(context, algorithm_id, kdf);
    if (object == nullptr) return CTK_E_NO_MEMORY;
    *out = object;
    return CTK_OK;
}

int ctk_derive_key(ctk_object* object, uint8_t* output) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_derive_key")) return static_cast<int>(fault);
    if (object == nullptr || object->kind != CTK_KIND_KDF || output == nullptr) return CTK_E_BAD_ARGUMENT;
    kdf_object* kdf = static_cast<kdf_object*>(object);
    if (!kdf->password.set || !kdf->salt.set || kdf->iterations == 0 || kdf->key_length == 0) return CTK_E_FAILED;
    // With the SHA extensions the module's own PBKDF2 runs: OpenSSL's
    // re-enters its HMAC for every iteration, at a third of what the
    // compression function allows (BM_Pbkdf2HmacSha1_10000).
    if (pbkdf2_hmac_sha1_fast_available()) {
        pbkdf2_hmac_sha1_fast(kdf->password.data, kdf->password.length, kdf->salt.data, kdf->salt.length,
                              kdf->iterations, output, kdf->key_length);
        return CTK_OK;
    }
    EVP_KDF_CTX* context = EVP_KDF_CTX_new(const_cast<EVP_KDF*>(kdf->kdf));
    if (context == nullptr) return CTK_E_NO_MEMORY;
    char digest_name[] = "SHA1";
    unsigned int iterations = kdf->iterations;
    // PKCS #5 mode: no SP 800-132 lower bounds, so that salts and keys of
    // any length derive as PKCS #5 v2.0 defines.
    int pkcs5_mode = 1;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, kdf->password.data, kdf->password.length),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, kdf->salt.data, kdf->salt.length),
        OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &iterations),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest_name, 0),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5_mode),
        OSSL_PARAM_construct_end(),
    };
    int ok = EVP_KDF_derive(context, output, kdf->key_length, params);
    EVP_KDF_CTX_free(context);  // cleanses its copies of password and salt
    return ok == 1 ? CTK_OK : CTK_E_FAILED;
}

int ctk_make_mac_object(ctk_crypto_context* context, int32_t algorithm_id, ctk_object** out) {
    if (algorithm_id != CTK_ALG_HMAC_SHA1 && algorithm_id != CTK_ALG_HMAC_SHA256) return CTK_E_UNSUPPORTED;
    ctk_object* object = new (std::nothrow) mac_object(context, algorithm_id);
    if (object == nullptr) return CTK_E_NO_MEMORY;
    *out = object;
    return CTK_OK;
}
