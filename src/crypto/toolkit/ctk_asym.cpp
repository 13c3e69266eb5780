// ctk asymmetric objects: RSA key-pair generation and RSA PKCS #1 v1.5 / raw
// encryption.
//
// Key generation draws its randomness from the random generator its crypto
// context lends (the one a caller seeds through ctk_crypto_context_get_info).
// OpenSSL's RSA generation takes its random numbers from the private DRBG of
// its library context, so generation runs in one process-wide OSSL_LIB_CTX,
// made once and used for nothing else, whose DRBGs are all instances of a
// small built-in RAND ("ZRV-CTK-RAND") that hands each request to the
// toolkit random object of the calling thread. Outside a ctk_keygen_generate
// call a thread has none, and that RAND fails.
//
// RSA_KEY_GENERATION_FIPS186_3 accepts only what FIPS 186 allows for two
// primes (at least 2048 bits, odd exponent above 2^16), which also makes
// OpenSSL use its FIPS 186-4 (B.3.3) prime generation; VENDOR passes any
// parameters OpenSSL accepts (for example 1024 bits or three primes).
//
// Decryption failures map onto two codes that the asymmetric decryption
// service retries on: CTK_E_ASYM_RETRY_A (10022) when the block is not below
// the modulus (OpenSSL RSA_R_DATA_TOO_LARGE_FOR_MODULUS,
// RSA_R_DATA_GREATER_THAN_MOD_LEN), CTK_E_ASYM_RETRY_B (10023) when the
// PKCS #1 padding does not check (RSA_R_PKCS_DECODING_ERROR,
// RSA_R_PADDING_CHECK_FAILED, RSA_R_BLOCK_TYPE_IS_NOT_02,
// RSA_R_NULL_BEFORE_BLOCK_MISSING, RSA_R_BAD_PAD_BYTE_COUNT). A plaintext
// longer than the output capacity is CTK_E_BUFFER_TOO_SMALL.
//
// RSA_PKCS1_RAW treats a block as a big-endian number: a shorter input is
// the same number padded with leading zeros, and a decryption writes the
// number into min(capacity, block length) bytes, failing when it does not fit.
#include <openssl/core.h>
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstring>
#include <mutex>
#include <new>

#include "crypto/toolkit/ctk.h"
#include "crypto/toolkit/ctk_asym_internal.h"
#include "crypto/toolkit/ctk_fault.h"

// ---- the key-generation library context -------------------------------------------

namespace {

thread_local ctk_object* t_keygen_random = nullptr;

// Sets the calling thread's random object for the duration of a generation.
class keygen_random_scope {
public:
    explicit keygen_random_scope(ctk_object* random) : m_previous(t_keygen_random) { t_keygen_random = random; }
    ~keygen_random_scope() { t_keygen_random = m_previous; }
    keygen_random_scope(const keygen_random_scope&) = delete;
    keygen_random_scope& operator=(const keygen_random_scope&) = delete;

private:
    ctk_object* m_previous;
};

// The RAND's context holds nothing: the state lives in the toolkit object.
int g_rand_ctx_tag = 0;

void* rand_newctx(void*, void*, const OSSL_DISPATCH*) { return &g_rand_ctx_tag; }
void rand_freectx(void*) {}
int rand_instantiate(void*, unsigned int, int, const unsigned char*, size_t, const OSSL_PARAM[]) { return 1; }
int rand_uninstantiate(void*) { return 1; }
int rand_generate(void*, unsigned char* out, size_t outlen, unsigned int, int, const unsigned char* addin,
                  size_t addin_len) {
    ctk_object* random = t_keygen_random;
    if (random == nullptr) return 0;
    if (addin_len != 0 && ctk_random_seed(random, addin, static_cast<uint32_t>(addin_len)) != CTK_OK) return 0;
    return ctk_random_draw(random, out, outlen) == CTK_OK ? 1 : 0;
}
int rand_reseed(void*, int, const unsigned char*, size_t, const unsigned char*, size_t) { return 1; }
int rand_enable_locking(void*) { return 1; }
int rand_lock(void*) { return 1; }
void rand_unlock(void*) {}
const OSSL_PARAM* rand_gettable_ctx_params(void*, void*) {
    static const OSSL_PARAM gettable[] = {OSSL_PARAM_int(OSSL_RAND_PARAM_STATE, nullptr),
                                          OSSL_PARAM_uint(OSSL_RAND_PARAM_STRENGTH, nullptr),
                                          OSSL_PARAM_size_t(OSSL_RAND_PARAM_MAX_REQUEST, nullptr), OSSL_PARAM_END};
    return gettable;
}
int rand_get_ctx_params(void*, OSSL_PARAM params[]) {
    OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STATE);
    if (p != nullptr && !OSSL_PARAM_set_int(p, EVP_RAND_STATE_READY)) return 0;
    p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STRENGTH);
    if (p != nullptr && !OSSL_PARAM_set_uint(p, 256)) return 0;
    p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_MAX_REQUEST);
    if (p != nullptr && !OSSL_PARAM_set_size_t(p, 65536)) return 0;
    return 1;
}
int rand_verify_zeroization(void*) { return 1; }

template <class F>
void (*as_function(F f))(void) {
    return reinterpret_cast<void (*)(void)>(f);
}

const OSSL_DISPATCH k_rand_functions[] = {
    {OSSL_FUNC_RAND_NEWCTX, as_function(rand_newctx)},
    {OSSL_FUNC_RAND_FREECTX, as_function(rand_freectx)},
    {OSSL_FUNC_RAND_INSTANTIATE, as_function(rand_instantiate)},
    {OSSL_FUNC_RAND_UNINSTANTIATE, as_function(rand_uninstantiate)},
    {OSSL_FUNC_RAND_GENERATE, as_function(rand_generate)},
    {OSSL_FUNC_RAND_RESEED, as_function(rand_reseed)},
    {OSSL_FUNC_RAND_ENABLE_LOCKING, as_function(rand_enable_locking)},
    {OSSL_FUNC_RAND_LOCK, as_function(rand_lock)},
    {OSSL_FUNC_RAND_UNLOCK, as_function(rand_unlock)},
    {OSSL_FUNC_RAND_GETTABLE_CTX_PARAMS, as_function(rand_gettable_ctx_params)},
    {OSSL_FUNC_RAND_GET_CTX_PARAMS, as_function(rand_get_ctx_params)},
    {OSSL_FUNC_RAND_VERIFY_ZEROIZATION, as_function(rand_verify_zeroization)},
    {0, nullptr},
};

const OSSL_ALGORITHM k_rand_algorithms[] = {
    {"ZRV-CTK-RAND", "provider=zrvctk", k_rand_functions, "toolkit random object of the calling thread"},
    {nullptr, nullptr, nullptr, nullptr},
};

const OSSL_ALGORITHM* provider_query(void*, int operation_id, int* no_cache) {
    *no_cache = 0;
    return operation_id == OSSL_OP_RAND ? k_rand_algorithms : nullptr;
}

const OSSL_DISPATCH k_provider_functions[] = {
    {OSSL_FUNC_PROVIDER_QUERY_OPERATION, as_function(provider_query)},
    {0, nullptr},
};

int provider_init(const OSSL_CORE_HANDLE*, const OSSL_DISPATCH*, const OSSL_DISPATCH** out, void** provctx) {
    *out = k_provider_functions;
    *provctx = &g_rand_ctx_tag;
    return 1;
}

// Made once per process and kept for its life.
OSSL_LIB_CTX* keygen_library() {
    static OSSL_LIB_CTX* library = [] {
        OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
        if (ctx == nullptr) return static_cast<OSSL_LIB_CTX*>(nullptr);
        bool ok = OSSL_PROVIDER_add_builtin(ctx, "zrvctk", provider_init) == 1 &&
                  OSSL_PROVIDER_load(ctx, "zrvctk") != nullptr && OSSL_PROVIDER_load(ctx, "default") != nullptr &&
                  RAND_set_DRBG_type(ctx, "ZRV-CTK-RAND", "provider=zrvctk", nullptr, nullptr) == 1;
        if (!ok) {
            OSSL_LIB_CTX_free(ctx);
            return static_cast<OSSL_LIB_CTX*>(nullptr);
        }
        return ctx;
    }();
    return library;
}

// Moves a key made in the key-generation context into the default one, where
// every other key lives (its RAND would fail outside a generation).
EVP_PKEY* to_default_library(EVP_PKEY* generated) {
    BIGNUM* numbers[8] = {};
    const char* names[8] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,         OSSL_PKEY_PARAM_RSA_D,
                            OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                            OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    EVP_PKEY* moved = nullptr;
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    bool ok = build != nullptr;
    for (int i = 0; ok && i < 8; ++i)
        ok = EVP_PKEY_get_bn_param(generated, names[i], &numbers[i]) == 1 &&
             OSSL_PARAM_BLD_push_BN(build, names[i], numbers[i]) == 1;
    OSSL_PARAM* params = ok ? OSSL_PARAM_BLD_to_param(build) : nullptr;
    if (params != nullptr) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
        if (ctx == nullptr || EVP_PKEY_fromdata_init(ctx) != 1 ||
            EVP_PKEY_fromdata(ctx, &moved, EVP_PKEY_KEYPAIR, params) != 1)
            moved = nullptr;
        EVP_PKEY_CTX_free(ctx);
    }
    ctk_params_wipe_free(params);
    OSSL_PARAM_BLD_free(build);
    for (BIGNUM* bn : numbers) BN_clear_free(bn);
    return moved;
}

// ---- key-pair generation objects ----------------------------------------------------

struct ctk_keygen_object : ctk_object {
    ctk_keygen_object(ctk_crypto_context* owner, int32_t id) : ctk_object(owner, CTK_KIND_KEYGEN, id) {}

    int set_info(int32_t selector, const void* value) override {
        if (value == nullptr) return CTK_E_BAD_ARGUMENT;
        uint32_t v = *static_cast<const uint32_t*>(value);
        switch (selector) {
            case CTK_INFO_KEYGEN_BITS: bits = v; break;
            case CTK_INFO_KEYGEN_PRIMES: primes = v; break;
            case CTK_INFO_KEYGEN_EXPONENT: exponent = v; break;
            default: return CTK_E_UNSUPPORTED;
        }
        initialised = false;
        return CTK_OK;
    }

    bool parameters_allowed() const {
        if (exponent < 3 || (exponent & 1) == 0 || primes < 2 || bits < 512 || bits > 16384) return false;
        if (algorithm_id == CTK_ALG_RSA_KEY_GENERATION_FIPS186_3)
            return primes == 2 && bits >= 2048 && exponent > 65536;
        return true;
    }

    uint32_t bits = 2048;
    uint32_t primes = 2;
    uint32_t exponent = 65537;
    bool initialised = false;
};

ctk_keygen_object* as_keygen(ctk_object* object) {
    if (object == nullptr || object->kind != CTK_KIND_KEYGEN) return nullptr;
    return static_cast<ctk_keygen_object*>(object);
}

// ---- asymmetric cipher objects --------------------------------------------------------

struct ctk_asym_cipher_object : ctk_object {
    ctk_asym_cipher_object(ctk_crypto_context* owner, int32_t id, uint32_t direction)
        : ctk_object(owner, CTK_KIND_ASYM_CIPHER, id), flags(direction) {}
    ~ctk_asym_cipher_object() override { EVP_PKEY_CTX_free(pctx); }

    int get_info(int32_t selector, uint32_t* out_value) override {
        if (selector != CTK_INFO_ASYM_BLOCK_LENGTH) return CTK_E_UNSUPPORTED;
        if (pctx == nullptr || block_length == 0) return CTK_E_FAILED;
        *out_value = block_length;
        return CTK_OK;
    }

    bool raw() const { return algorithm_id == CTK_ALG_RSA_PKCS1_RAW; }

    uint32_t flags;
    EVP_PKEY_CTX* pctx = nullptr;
    uint32_t block_length = 0;
};

ctk_asym_cipher_object* as_asym(ctk_object* object) {
    if (object == nullptr || object->kind != CTK_KIND_ASYM_CIPHER) return nullptr;
    return static_cast<ctk_asym_cipher_object*>(object);
}

int asym_init(ctk_object* cipher, ctk_key* key, uint32_t direction) {
    ctk_asym_cipher_object* object = as_asym(cipher);
    if (object == nullptr || key == nullptr || object->flags != direction) return CTK_E_BAD_ARGUMENT;
    if (key->pkey == nullptr || (direction == CTK_FLAG_DECRYPT && !key->has_private)) return CTK_E_FAILED;
    EVP_PKEY_CTX_free(object->pctx);
    object->pctx = nullptr;
    object->block_length = 0;
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key->pkey, nullptr);
    if (pctx == nullptr) return CTK_E_NO_MEMORY;
    int ok = direction == CTK_FLAG_ENCRYPT ? EVP_PKEY_encrypt_init(pctx) : EVP_PKEY_decrypt_init(pctx);
    if (ok == 1)
        ok = EVP_PKEY_CTX_set_rsa_padding(pctx, object->raw() ? RSA_NO_PADDING : RSA_PKCS1_PADDING);
    int size = EVP_PKEY_get_size(key->pkey);
    if (ok != 1 || size <= 0) {
        EVP_PKEY_CTX_free(pctx);
        return CTK_E_FAILED;
    }
    object->pctx = pctx;
    object->block_length = static_cast<uint32_t>(size);
    return CTK_OK;
}

int decrypt_failure_code() {
    unsigned long error = ERR_peek_last_error();
    int code = CTK_E_FAILED;
    if (ERR_GET_LIB(error) == ERR_LIB_RSA) {
        switch (ERR_GET_REASON(error)) {
            case RSA_R_DATA_TOO_LARGE_FOR_MODULUS:
            case RSA_R_DATA_GREATER_THAN_MOD_LEN:
                code = CTK_E_ASYM_RETRY_A;
                break;
            case RSA_R_PKCS_DECODING_ERROR:
            case RSA_R_PADDING_CHECK_FAILED:
            case RSA_R_BLOCK_TYPE_IS_NOT_02:
            case RSA_R_NULL_BEFORE_BLOCK_MISSING:
            case RSA_R_BAD_PAD_BYTE_COUNT:
                code = CTK_E_ASYM_RETRY_B;
                break;
            default:
                break;
        }
    }
    ERR_clear_error();
    return code;
}

}  // namespace

int ctk_make_keygen_object(ctk_crypto_context* context, int32_t algorithm_id, ctk_object** out) {
    if (out == nullptr) return CTK_E_BAD_ARGUMENT;
    *out = nullptr;
    if (algorithm_id != CTK_ALG_RSA_KEY_GENERATION_FIPS186_3 && algorithm_id != CTK_ALG_RSA_KEY_GENERATION_VENDOR)
        return CTK_E_UNSUPPORTED;
    auto* object = new (std::nothrow) ctk_keygen_object(context, algorithm_id);
    if (object == nullptr) return CTK_E_NO_MEMORY;
    *out = object;
    return CTK_OK;
}

int ctk_keygen_init(ctk_object* keygen) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_keygen_init")) return static_cast<int>(fault);
    ctk_keygen_object* object = as_keygen(keygen);
    if (object == nullptr) return CTK_E_BAD_ARGUMENT;
    if (!object->parameters_allowed()) return CTK_E_BAD_ARGUMENT;
    if (keygen_library() == nullptr) return CTK_E_FAILED;
    object->initialised = true;
    return CTK_OK;
}

int ctk_keygen_generate(ctk_object* keygen, ctk_key** key) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_keygen_generate")) return static_cast<int>(fault);
    ctk_keygen_object* object = as_keygen(keygen);
    if (object == nullptr || key == nullptr || *key == nullptr) return CTK_E_BAD_ARGUMENT;
    if (!object->initialised) return CTK_E_FAILED;
    ctk_object* random = nullptr;
    if (int result = ctk_context_random(object->context, &random)) return result;

    EVP_PKEY* generated = nullptr;
    {
        keygen_random_scope scope(random);
        EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(keygen_library(), "RSA", nullptr);
        size_t bits = object->bits, primes = object->primes;
        unsigned int exponent = object->exponent;
        OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_PKEY_PARAM_RSA_BITS, &bits),
                               OSSL_PARAM_construct_size_t(OSSL_PKEY_PARAM_RSA_PRIMES, &primes),
                               OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_E, &exponent), OSSL_PARAM_construct_end()};
        if (pctx == nullptr || EVP_PKEY_keygen_init(pctx) != 1 || EVP_PKEY_CTX_set_params(pctx, params) != 1 ||
            EVP_PKEY_generate(pctx, &generated) != 1)
            generated = nullptr;
        EVP_PKEY_CTX_free(pctx);
    }
    if (generated == nullptr) {
        ERR_clear_error();
        return CTK_E_FAILED;
    }
    EVP_PKEY* moved = to_default_library(generated);
    EVP_PKEY_free(generated);
    if (moved == nullptr) return CTK_E_FAILED;
    ctk_key_replace(*key, moved, true);
    (*key)->pkcs8.clear();
    return CTK_OK;
}

int ctk_make_asym_cipher_object(ctk_crypto_context* context, int32_t algorithm_id, uint32_t flags, ctk_object** out) {
    if (out == nullptr) return CTK_E_BAD_ARGUMENT;
    *out = nullptr;
    if (algorithm_id != CTK_ALG_RSA_PKCS1 && algorithm_id != CTK_ALG_RSA_PKCS1_RAW) return CTK_E_UNSUPPORTED;
    if (flags != CTK_FLAG_ENCRYPT && flags != CTK_FLAG_DECRYPT) return CTK_E_BAD_ARGUMENT;
    auto* object = new (std::nothrow) ctk_asym_cipher_object(context, algorithm_id, flags);
    if (object == nullptr) return CTK_E_NO_MEMORY;
    *out = object;
    return CTK_OK;
}

int ctk_asym_encrypt_init(ctk_object* cipher, ctk_key* key) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_asym_encrypt_init")) return static_cast<int>(fault);
    return asym_init(cipher, key, CTK_FLAG_ENCRYPT);
}

int ctk_asym_decrypt_init(ctk_object* cipher, ctk_key* key) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_asym_decrypt_init")) return static_cast<int>(fault);
    return asym_init(cipher, key, CTK_FLAG_DECRYPT);
}

int ctk_asym_encrypt(ctk_object* cipher, const uint8_t* input, uint32_t input_length, uint8_t* output,
                     uint32_t* inout_length) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_asym_encrypt")) return static_cast<int>(fault);
    ctk_asym_cipher_object* object = as_asym(cipher);
    if (object == nullptr || output == nullptr || inout_length == nullptr || (input == nullptr && input_length != 0))
        return CTK_E_BAD_ARGUMENT;
    if (object->pctx == nullptr || object->flags != CTK_FLAG_ENCRYPT) return CTK_E_FAILED;
    const uint32_t b = object->block_length;
    if (*inout_length < b) return CTK_E_BUFFER_TOO_SMALL;
    ctk_secure_bytes padded;
    const uint8_t* in = input;
    size_t in_length = input_length;
    if (object->raw()) {
        if (input_length > b) return CTK_E_FAILED;
        padded.assign(b, 0);
        if (input_length != 0) std::memcpy(padded.data() + (b - input_length), input, input_length);
        in = padded.data();
        in_length = b;
    }
    // OpenSSL wants a non-null input even for an empty message.
    static const uint8_t k_empty = 0;
    if (in == nullptr) in = &k_empty;
    size_t written = *inout_length;
    if (EVP_PKEY_encrypt(object->pctx, output, &written, in, in_length) != 1) {
        ERR_clear_error();
        return CTK_E_FAILED;
    }
    *inout_length = static_cast<uint32_t>(written);
    if (const int64_t delta = ZRV_TEST_FAULT("ctk_asym_encrypt/length")) *inout_length += static_cast<uint32_t>(delta);
    return CTK_OK;
}

int ctk_asym_decrypt(ctk_object* cipher, const uint8_t* input, uint32_t input_length, uint8_t* output,
                     uint32_t* inout_length) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_asym_decrypt")) return static_cast<int>(fault);
    ctk_asym_cipher_object* object = as_asym(cipher);
    if (object == nullptr || input == nullptr || inout_length == nullptr || (output == nullptr && *inout_length != 0))
        return CTK_E_BAD_ARGUMENT;
    if (object->pctx == nullptr || object->flags != CTK_FLAG_DECRYPT) return CTK_E_FAILED;
    const uint32_t b = object->block_length;
    if (input_length > b) return CTK_E_ASYM_RETRY_A;
    // OpenSSL decrypts into a whole block; only the plaintext leaves it.
    ctk_secure_bytes block(b, 0);
    size_t written = block.size();
    if (EVP_PKEY_decrypt(object->pctx, block.data(), &written, input, input_length) != 1)
        return decrypt_failure_code();
    const uint32_t capacity = *inout_length;
    if (object->raw()) {
        uint32_t length = capacity < b ? capacity : b;
        for (size_t i = 0; i < written - length; ++i)
            if (block[i] != 0) return CTK_E_BUFFER_TOO_SMALL;
        if (length != 0) std::memcpy(output, block.data() + (written - length), length);
        *inout_length = length;
    } else {
        if (written > capacity) return CTK_E_BUFFER_TOO_SMALL;
        if (written != 0) std::memcpy(output, block.data(), written);
        *inout_length = static_cast<uint32_t>(written);
    }
    if (const int64_t delta = ZRV_TEST_FAULT("ctk_asym_decrypt/length")) *inout_length += static_cast<uint32_t>(delta);
    return CTK_OK;
}
