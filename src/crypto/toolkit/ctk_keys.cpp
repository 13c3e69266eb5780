// ctk keys: key contexts, key objects, their binary and encoded forms.
//
// The DER forms themselves are read and written by ctk_key_der; a DSA key
// (from PKCS#8 only) is kept as its DSAPrivateKey DER and can be written but
// not used for RSA work.
#include <cstring>
#include <new>

#include "crypto/toolkit/ctk.h"
#include "crypto/toolkit/ctk_asym_internal.h"
#include "crypto/toolkit/ctk_der.h"
#include "crypto/toolkit/ctk_fault.h"
#include "crypto/toolkit/ctk_key_der.h"

using namespace ctk_der_keys;

namespace {

// The key's own DER form of its private half.
bool encode_private(const ctk_key* key, ctk_secure_bytes& out) {
    if (!key->dsa_private_der.empty()) {
        out = key->dsa_private_der;
        return true;
    }
    return key->pkey != nullptr && key->has_private && encode_rsa_private(key->pkey, out);
}

int copy_out(const ctk_secure_bytes& der, uint32_t buffer_size, uint8_t* buffer, uint32_t* inout_length) {
    if (der.size() > buffer_size) return CTK_E_BUFFER_TOO_SMALL;
    std::memcpy(buffer, der.data(), der.size());
    *inout_length = static_cast<uint32_t>(der.size());
    return CTK_OK;
}

bool valid_key_context(const ctk_key_context* context, int32_t key_type) {
    return context != nullptr && context->key_type == CTK_KEY_TYPE_RSA && key_type == CTK_KEY_TYPE_RSA;
}

int bio_write_all(BIO* bio, const ctk_secure_bytes& bytes) {
    if (bytes.empty()) return CTK_OK;
    return BIO_write(bio, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size())
               ? CTK_OK
               : CTK_E_FAILED;
}

}  // namespace

void ctk_params_wipe_free(OSSL_PARAM* params) {
    if (params == nullptr) return;
    for (OSSL_PARAM* p = params; p->key != nullptr; ++p)
        if (p->data != nullptr) secure_wipe(p->data, p->data_size);
    OSSL_PARAM_free(params);
}

// ---- key contexts and key objects ------------------------------------------------

int ctk_key_context_new(ctk_library_context* library, uint32_t /*flags*/, int32_t key_type, ctk_key_context** out) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_key_context_new")) return static_cast<int>(fault);
    if (out == nullptr) return CTK_E_BAD_ARGUMENT;
    *out = nullptr;
    if (library == nullptr) return CTK_E_BAD_ARGUMENT;
    if (key_type != CTK_KEY_TYPE_RSA) return CTK_E_UNSUPPORTED;
    auto* context = new (std::nothrow) ctk_key_context{library, key_type};
    if (context == nullptr) return CTK_E_NO_MEMORY;
    *out = context;
    return CTK_OK;
}

int ctk_key_context_free(ctk_key_context* context) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_key_context_free")) return static_cast<int>(fault);
    delete context;
    return CTK_OK;
}

ctk_key* ctk_key_adopt(ctk_key_context* context, EVP_PKEY* pkey, bool has_private) {
    auto* key = new (std::nothrow) ctk_key;
    if (key == nullptr) {
        EVP_PKEY_free(pkey);
        return nullptr;
    }
    key->context = context;
    key->pkey = pkey;
    key->has_private = has_private;
    return key;
}

void ctk_key_replace(ctk_key* key, EVP_PKEY* pkey, bool has_private) {
    EVP_PKEY_free(key->pkey);
    key->pkey = pkey;
    key->has_private = has_private;
    key->dsa_private_der.clear();
}

int ctk_key_new(ctk_key_context* context, int32_t key_type, ctk_key** out) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_key_new")) return static_cast<int>(fault);
    if (out == nullptr) return CTK_E_BAD_ARGUMENT;
    *out = nullptr;
    if (!valid_key_context(context, key_type)) return CTK_E_BAD_ARGUMENT;
    ctk_key* key = ctk_key_adopt(context, nullptr, false);
    if (key == nullptr) return CTK_E_NO_MEMORY;
    *out = key;
    return CTK_OK;
}

int ctk_key_free(ctk_key* key) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_key_free")) return static_cast<int>(fault);
    delete key;
    return CTK_OK;
}

// ---- binary forms ------------------------------------------------------------------

int ctk_private_key_from_binary(ctk_key_context* context, uint32_t /*flags*/, int32_t key_type, uint32_t length,
                                const uint8_t* bytes, uint32_t* out_consumed, ctk_key** out) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_private_key_from_binary")) return static_cast<int>(fault);
    if (out == nullptr) return CTK_E_BAD_ARGUMENT;
    *out = nullptr;
    if (out_consumed != nullptr) *out_consumed = 0;
    if (!valid_key_context(context, key_type) || (bytes == nullptr && length != 0)) return CTK_E_BAD_ARGUMENT;
    der_reader in(der_span{bytes, length});
    der_span body;
    rsa_numbers k;
    if (!in.next(DER_SEQUENCE, body) || !parse_rsa_private(body, k)) return CTK_E_FAILED;
    EVP_PKEY* pkey = build_rsa(k, true);
    if (pkey == nullptr) return CTK_E_FAILED;
    ctk_key* key = ctk_key_adopt(context, pkey, true);
    if (key == nullptr) return CTK_E_NO_MEMORY;
    if (out_consumed != nullptr) *out_consumed = static_cast<uint32_t>(in.position());
    *out = key;
    return CTK_OK;
}

int ctk_public_key_from_binary(ctk_key_context* context, uint32_t /*flags*/, int32_t key_type, uint32_t length,
                               const uint8_t* bytes, uint32_t* out_consumed, ctk_key** out) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_public_key_from_binary")) return static_cast<int>(fault);
    if (out == nullptr) return CTK_E_BAD_ARGUMENT;
    *out = nullptr;
    if (out_consumed != nullptr) *out_consumed = 0;
    if (!valid_key_context(context, key_type) || (bytes == nullptr && length != 0)) return CTK_E_BAD_ARGUMENT;
    der_reader in(der_span{bytes, length});
    der_span body;
    rsa_numbers k;
    if (!in.next(DER_SEQUENCE, body)) return CTK_E_FAILED;
    // A SubjectPublicKeyInfo starts with its AlgorithmIdentifier SEQUENCE,
    // an RSAPublicKey with the modulus INTEGER.
    der_reader peek(body);
    bool parsed = !peek.at_end() && peek.peek_tag() == DER_SEQUENCE ? parse_spki(body, k) : parse_rsa_public(body, k);
    if (!parsed) return CTK_E_FAILED;
    EVP_PKEY* pkey = build_rsa(k, false);
    if (pkey == nullptr) return CTK_E_FAILED;
    ctk_key* key = ctk_key_adopt(context, pkey, false);
    if (key == nullptr) return CTK_E_NO_MEMORY;
    if (out_consumed != nullptr) *out_consumed = static_cast<uint32_t>(in.position());
    *out = key;
    return CTK_OK;
}

int ctk_private_key_to_binary(ctk_key* key, uint32_t buffer_size, uint8_t* buffer, uint32_t* inout_length) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_private_key_to_binary")) return static_cast<int>(fault);
    if (key == nullptr || buffer == nullptr || inout_length == nullptr) return CTK_E_BAD_ARGUMENT;
    ctk_secure_bytes der;
    if (key->pkey == nullptr || !key->has_private || !encode_rsa_private(key->pkey, der)) return CTK_E_FAILED;
    const int result = copy_out(der, buffer_size, buffer, inout_length);
    if (result == CTK_OK)
        if (const int64_t delta = ZRV_TEST_FAULT("ctk_private_key_to_binary/length"))
            *inout_length += static_cast<uint32_t>(delta);
    return result;
}

int ctk_public_key_to_binary(ctk_key* key, uint32_t buffer_size, uint8_t* buffer, uint32_t* inout_length) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_public_key_to_binary")) return static_cast<int>(fault);
    if (key == nullptr || buffer == nullptr || inout_length == nullptr) return CTK_E_BAD_ARGUMENT;
    ctk_secure_bytes der;
    if (key->pkey == nullptr || !encode_rsa_public_body(key->pkey, der)) return CTK_E_FAILED;
    const int result = copy_out(der, buffer_size, buffer, inout_length);
    if (result == CTK_OK)
        if (const int64_t delta = ZRV_TEST_FAULT("ctk_public_key_to_binary/length"))
            *inout_length += static_cast<uint32_t>(delta);
    return result;
}

// ---- encoded keys ---------------------------------------------------------------------

int ctk_private_key_read(ctk_bio* bio, ctk_key_context* context, ctk_key** out_key, int32_t key_type,
                         int32_t format) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_private_key_read")) return static_cast<int>(fault);
    if (out_key == nullptr) return CTK_E_BAD_ARGUMENT;
    *out_key = nullptr;
    if (bio == nullptr || !valid_key_context(context, key_type)) return CTK_E_BAD_ARGUMENT;
    if (format != CTK_FORMAT_DER) return CTK_E_UNSUPPORTED;
    ctk_key* key = ctk_key_adopt(context, nullptr, false);
    if (key == nullptr) return CTK_E_NO_MEMORY;
    *out_key = key;
    // The whole content is one key.
    ctk_secure_bytes content;
    uint8_t chunk[512];
    for (;;) {
        int n = BIO_read(bio->bio, chunk, sizeof(chunk));
        if (n <= 0) break;
        content.insert(content.end(), chunk, chunk + n);
    }
    secure_wipe(chunk, sizeof(chunk));
    der_span all{content.data(), content.size()};
    der_reader in(all);
    der_span body;
    rsa_numbers k;
    if (in.next(DER_SEQUENCE, body) && in.at_end() && parse_rsa_private(body, k)) {
        EVP_PKEY* pkey = build_rsa(k, true);
        if (pkey == nullptr) return CTK_E_FAILED;
        ctk_key_replace(key, pkey, true);
        return CTK_OK;
    }
    // Not the plain form: keep PKCS#8 content for ctk_pkcs8_decode.
    private_key_info info;
    if (parse_private_key_info(all, info)) key->pkcs8 = content;
    return CTK_E_FAILED;
}

int ctk_pkcs8_decode(ctk_key* key) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_pkcs8_decode")) return static_cast<int>(fault);
    if (key == nullptr || key->pkcs8.empty()) return CTK_E_BAD_ARGUMENT;
    private_key_info info;
    if (!parse_private_key_info(der_span{key->pkcs8.data(), key->pkcs8.size()}, info)) return CTK_E_FAILED;
    pkcs8_algorithm algorithm = pkcs8_algorithm_of(info);
    if (algorithm == pkcs8_algorithm::rsa) {
        EVP_PKEY* pkey = nullptr;
        if (!decode_rsa_pkcs8(info, &pkey)) return CTK_E_FAILED;
        ctk_key_replace(key, pkey, true);
        return CTK_OK;
    }
    if (algorithm == pkcs8_algorithm::dsa) {
        ctk_secure_bytes dsa;
        if (!decode_dsa_pkcs8(info, dsa)) return CTK_E_FAILED;
        ctk_key_replace(key, nullptr, true);
        key->dsa_private_der = dsa;
        return CTK_OK;
    }
    return CTK_E_UNSUPPORTED;
}

int ctk_private_key_write(ctk_bio* bio, ctk_key* key, int32_t format, uint32_t /*flags*/) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_private_key_write")) return static_cast<int>(fault);
    if (bio == nullptr || key == nullptr) return CTK_E_BAD_ARGUMENT;
    if (format == CTK_FORMAT_PKCS8) {
        if (key->pkcs8.empty()) return CTK_E_FAILED;
        return bio_write_all(bio->bio, key->pkcs8);
    }
    if (format != CTK_FORMAT_DER) return CTK_E_UNSUPPORTED;
    ctk_secure_bytes der;
    if (!encode_private(key, der)) return CTK_E_FAILED;
    return bio_write_all(bio->bio, der);
}

int ctk_public_key_write(ctk_bio* bio, ctk_key* key, int32_t format, uint32_t /*flags*/) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_public_key_write")) return static_cast<int>(fault);
    if (bio == nullptr || key == nullptr) return CTK_E_BAD_ARGUMENT;
    if (key->pkey == nullptr) return CTK_E_FAILED;
    ctk_secure_bytes der;
    bool ok = false;
    if (format == CTK_FORMAT_DER)
        ok = encode_rsa_public_body(key->pkey, der);
    else if (format == CTK_FORMAT_SPKI)
        ok = encode_spki(key->pkey, der);
    else
        return CTK_E_UNSUPPORTED;
    if (!ok) return CTK_E_FAILED;
    return bio_write_all(bio->bio, der);
}
