// ctk core: the algorithm table, the resource sets, the contexts and the
// generic object operations. Each object kind lives in its own unit and is
// reached through the ctk_make_*_object constructors.
#include <cstring>
#include <new>

#include "crypto/toolkit/ctk.h"
#include "crypto/toolkit/ctk_fault.h"
#include "crypto/toolkit/ctk_internal.h"

namespace {

struct algorithm_row {
    int32_t id;
    const char* name;
    const char* description;
};

// The toolkit algorithm table, in its fixed order; the last row ends it.
// Three names occur twice; a lookup always answers the first of them.
const algorithm_row k_algorithms[] = {
    {-1, "UNKNOWN", "UNKNOWN"},
    {0, "NULL", "NULL"},
    {1, "RANDOM", "RANDOM"},
    {2, "RANDOM_R_RAND", "RANDOM R RAND"},
    {3, "RANDOM_FIPS186", "RANDOM FIPS186"},
    {5, "RANDOM_FIPS186_MODQ", "RANDOM FIPS186 MODQ"},
    {7, "RANDOM_ENTROPY", "RANDOM ENTROPY"},
    {8, "RANDOM_SYS", "RANDOM SYS"},
    {9, "RANDOM_GLOBAL", "RANDOM GLOBAL"},
    {10, "RANDOM_OTP", "RANDOM OTP"},
    {11, "DIGEST_NULL", "DIGEST NULL"},
    {64, "SHA1", "SHA1"},
    {12, "SHA224", "SHA224"},
    {162, "SHA256", "SHA256"},
    {13, "SHA384", "SHA384"},
    {14, "SHA512", "SHA512"},
    {15, "MD2", "MD2"},
    {4, "MD5", "MD5"},
    {16, "HMAC_MD5", "HMAC MD5"},
    {4098, "HMAC_SHA1", "HMAC SHA1"},
    {17, "HMAC_SHA224", "HMAC SHA224"},
    {4131, "HMAC_SHA256", "HMAC SHA256"},
    {18, "HMAC_SHA384", "HMAC SHA384"},
    {19, "HMAC_SHA512", "HMAC SHA512"},
    {20, "DES_CBC", "DES CBC"},
    {21, "DES_EDE", "DES EDE"},
    {22, "DES_ECB", "DES ECB"},
    {23, "DES_CFB64", "DES CFB64"},
    {24, "DES_EDE3", "DES EDE3"},
    {25, "DES_EDE_CBC", "DES EDE CBC"},
    {26, "DES_EDE3_CBC", "DES EDE3 CBC"},
    {27, "DES_EDE_CFB64", "DES EDE CFB64"},
    {28, "DES_EDE3_CFB64", "DES EDE3 CFB64"},
    {29, "DES_EDE_OFB64", "DES EDE OFB64"},
    {30, "DES_EDE3_OFB64", "DES EDE3 OFB64"},
    {31, "DES_40_CBC", "DES 40 CBC"},
    {32, "DES_40_CFB", "DES 40 CFB"},
    {33, "DES_OFB", "DES OFB"},
    {34, "RC2_CBC", "RC2 CBC"},
    {35, "RC2_ECB", "RC2 ECB"},
    {36, "RC2_CFB", "RC2 CFB"},
    {37, "RC2_OFB", "RC2 OFB"},
    {38, "RC2_40_CBC", "RC2 40 CBC"},
    {39, "RC4", "RC4"},
    {40, "RC4_40", "RC4 40"},
    {41, "RC5_CBC_NO_PAD", "RC5 CBC NO PAD"},
    {42, "RC5_CBC", "RC5 CBC"},
    {43, "RC5_ECB", "RC5 ECB"},
    {44, "RC5_CFB", "RC5 CFB"},
    {45, "RC5_OFB", "RC5 OFB"},
    {46, "RC5_CTS", "RC5 CTS"},
    {47, "RC6_CBC", "RC6 CBC"},
    {48, "RC6_ECB", "RC6 ECB"},
    {49, "RC6_CFB", "RC6 CFB"},
    {50, "RC6_OFB", "RC6 OFB"},
    {51, "AES_128_CBC", "AES 128 CBC"},
    {52, "AES_128_ECB", "AES 128 ECB"},
    {53, "AES_128_CFB", "AES 128 CFB"},
    {54, "AES_128_OFB", "AES 128 OFB"},
    {55, "AES_128_CTR", "AES 128 CTR"},
    {56, "AES_128_CCM", "AES 128 CCM"},
    {4147, "AES_128_GCM", "AES 128 GCM"},
    {4148, "AES_128_GCM", "AES 128 GCM"},
    {57, "AES_128_KW", "AES 128 KW"},
    {58, "AES_128_CTS", "AES 128 CTS"},
    {59, "AES_192_CBC", "AES 192 CBC"},
    {60, "AES_192_ECB", "AES 192 ECB"},
    {61, "AES_192_CFB", "AES 192 CFB"},
    {62, "AES_192_OFB", "AES 192 OFB"},
    {63, "AES_192_CTR", "AES 192 CTR"},
    {65, "AES_192_CCM", "AES 192 CCM"},
    {66, "AES_192_KW", "AES 192 KW"},
    {67, "AES_192_CTS", "AES 192 CTS"},
    {150, "AES_256_CBC", "AES 256 CBC"},
    {149, "AES_256_ECB", "AES 256 ECB"},
    {152, "AES_256_CFB", "AES 256 CFB"},
    {68, "AES_256_OFB", "AES 256 OFB"},
    {69, "AES_256_CTR", "AES 256 CTR"},
    {70, "AES_256_CCM", "AES 256 CCM"},
    {71, "AES_256_GCM", "AES 256 GCM"},
    {72, "AES_256_KW", "AES 256 KW"},
    {73, "AES_256_CTS", "AES 256 CTS"},
    {74, "RSA", "RSA"},
    {6, "RSA_PKCS1", "RSA PKCS1"},
    {75, "RSA_PKCS1_OAEP", "RSA PKCS1 OAEP"},
    {76, "RSA_PKCS1_SSL", "RSA PKCS1 SSL"},
    {77, "RSA_X931", "RSA X931"},
    {4105, "RSA_PKCS1_RAW", "RSA PKCS1 RAW"},
    {78, "DSA", "DSA"},
    {79, "SHA1_DSA", "SHA1 DSA"},
    {80, "SHA1_RSA", "SHA1 RSA"},
    {81, "SHA1_RSA_RAW", "SHA1 RSA RAW"},
    {82, "SHA224_RSA", "SHA224 RSA"},
    {83, "SHA256_RSA", "SHA256 RSA"},
    {84, "SHA384_RSA", "SHA384 RSA"},
    {85, "SHA512_RSA", "SHA512 RSA"},
    {86, "SHA1_RSA_X931", "SHA1 RSA X931"},
    {87, "SHA256_RSA_X931", "SHA256 RSA X931"},
    {88, "SHA384_RSA_X931", "SHA384 RSA X931"},
    {89, "SHA512_RSA_X931", "SHA512 RSA X931"},
    {90, "MD2_RSA", "MD2 RSA"},
    {91, "MD5_RSA", "MD5 RSA"},
    {92, "SIGNATURE_TYPE_NONE", "SIGNATURE TYPE NONE"},
    {93, "SIGNATURE_TYPE_DER", "SIGNATURE TYPE DER"},
    {94, "KE_DH", "KE DH"},
    {95, "RSA_KEY_GENERATION", "RSA KEY GENERATION"},
    {96, "RSA_KEY_GENERATION_X931", "RSA KEY GENERATION X931"},
    {4155, "RSA_KEY_GENERATION_FIPS186_3", "RSA KEY GENERATION FIPS186 3"},
    {4112, "RSA_KEY_GENERATION_VENDOR", "RSA KEY GENERATION VENDOR"},
    {97, "DSA_KEY_GENERATION", "DSA KEY GENERATION"},
    {98, "DSA_PARAMETER_GENERATION", "DSA PARAMETER GENERATION"},
    {99, "DSA_FIPS186_2_PARAMETER_GENERATION", "DSA FIPS186 2 PARAMETER GENERATION"},
    {100, "DSA_FIPS186_3_PARAMETER_GENERATION", "DSA FIPS186 3 PARAMETER GENERATION"},
    {101, "DH_PARAMETER_GENERATION", "DH PARAMETER GENERATION"},
    {102, "DH_KEY_GENERATION", "DH KEY GENERATION"},
    {103, "PBE-MD2-DES", "PBE-MD2-DES"},
    {104, "PBE-MD2-RC2-64", "PBE-MD2-RC2-64"},
    {105, "PBE-MD5-DES", "PBE-MD5-DES"},
    {106, "PBE-MD5-RC2-64", "PBE-MD5-RC2-64"},
    {107, "PBE-SHA1-DES", "PBE-SHA1-DES"},
    {108, "PBE-SHA1-RC2-64", "PBE-SHA1-RC2-64"},
    {109, "PBE-SHA1-RC4-128", "PBE-SHA1-RC4-128"},
    {109, "PBE-SHA1-RC4-128", "PBE-SHA1-RC4-128"},
    {110, "PBE-SHA1-RC4-40", "PBE-SHA1-RC4-40"},
    {110, "PBE-SHA1-RC4-40", "PBE-SHA1-RC4-40"},
    {111, "PBE-SHA1-3DES", "PBE-SHA1-3DES"},
    {112, "PBE-SHA1-2DES", "PBE-SHA1-2DES"},
    {113, "PBE-SHA1-RC2-128", "PBE-SHA1-RC2-128"},
    {114, "PBE-SHA1-RC2-40", "PBE-SHA1-RC2-40"},
    {115, "EC_PARAMETER_GENERATION", "EC PARAMETER GENERATION"},
    {116, "EC_KEY_GENERATION", "EC KEY GENERATION"},
    {117, "ECDSA", "ECDSA"},
    {118, "SHA1_ECDSA", "SHA1 ECDSA"},
    {119, "SHA224_ECDSA", "SHA224 ECDSA"},
    {120, "SHA256_ECDSA", "SHA256 ECDSA"},
    {121, "SHA384_ECDSA", "SHA384 ECDSA"},
    {122, "SHA512_ECDSA", "SHA512 ECDSA"},
    {123, "ECAES", "ECAES"},
    {124, "KE_ECDH", "KE ECDH"},
    {125, "KE_ECDHC", "KE ECDHC"},
    {126, "RANDOM_EC", "RANDOM EC"},
    {127, "RANDOM_EC_MODQ", "RANDOM EC MODQ"},
    {128, "RANDOM_MD5", "RANDOM MD5"},
    {129, "ECIES_AES_128_HMAC_SHA256", "ECIES AES 128 HMAC SHA256"},
    {130, "ECIES_AES_192_HMAC_SHA384", "ECIES AES 192 HMAC SHA384"},
    {131, "ECIES_AES_256_HMAC_SHA512", "ECIES AES 256 HMAC SHA512"},
    {132, "ECIES_3DES_EDE_HMAC_SHA224", "ECIES 3DES EDE HMAC SHA224"},
    {133, "ECIES_XOR_HMAC_SHA1", "ECIES XOR HMAC SHA1"},
    {134, "RANDOM_HMAC_SHA1", "RANDOM HMAC SHA1"},
    {135, "RANDOM_HMAC_SHA224", "RANDOM HMAC SHA224"},
    {4158, "RANDOM_HMAC_SHA256", "RANDOM HMAC SHA256"},
    {136, "RANDOM_HMAC_SHA384", "RANDOM HMAC SHA384"},
    {137, "RANDOM_HMAC_SHA512", "RANDOM HMAC SHA512"},
    {138, "RSA_OAEP", "RSA OAEP"},
    {139, "RSA_PSS", "RSA PSS"},
    {140, "SHA256_RSA_PSS", "SHA256 RSA PSS"},
    {141, "RSA_PSS_SHA1", "RSA PSS SHA1"},
    {142, "SHA1_RSA_PSS", "SHA1 RSA PSS"},
    {143, "RSA_PSS_SHA384", "RSA PSS SHA384"},
    {144, "SHA384_RSA_PSS", "SHA384 RSA PSS"},
    {145, "RSA_PSS_SHA512", "RSA PSS SHA512"},
    {146, "SHA512_RSA_PSS", "SHA512 RSA PSS"},
    {147, "RSA_PSS_SHA224", "RSA PSS SHA224"},
    {148, "SHA224_RSA_PSS", "SHA224 RSA PSS"},
    {151, "RANDOM_HASH_DF", "RANDOM HASH DF"},
    {153, "PBKDF1_MD2", "PBKDF1 MD2"},
    {154, "PBKDF1_MD5", "PBKDF1 MD5"},
    {155, "PBKDF1_SHA1", "PBKDF1 SHA1"},
    {4140, "PBKDF2_HMAC_SHA1", "PBKDF2 HMAC SHA1"},
    {156, "PBKDF2_HMAC_SHA224", "PBKDF2 HMAC SHA224"},
    {157, "PBKDF2_HMAC_SHA256", "PBKDF2 HMAC SHA256"},
    {158, "PBKDF2_HMAC_SHA384", "PBKDF2 HMAC SHA384"},
    {159, "PBKDF2_HMAC_SHA512", "PBKDF2 HMAC SHA512"},
    {160, "PBES2", "PBES2"},
    {161, "FIPS140_INTEGRITY", "FIPS140 INTEGRITY"},
    {163, "KDF_X963_SHA1", "KDF X963 SHA1"},
    {164, "KDF_X963_SHA256", "KDF X963 SHA256"},
    {165, "KDF_X963_SHA384", "KDF X963 SHA384"},
    {166, "KDF_X963_SHA512", "KDF X963 SHA512"},
    {167, "KDF_X963_SHA224", "KDF X963 SHA224"},
    {0, nullptr, nullptr},
};

// Name -> id of the first row carrying the name, as an open-addressing
// table: services look a caller's name up on every call, and hashing while
// scanning the name once is much cheaper than a general-purpose map. UNKNOWN
// is left out: it names the absence of an algorithm and never resolves.
class name_table {
public:
    name_table() {
        for (const algorithm_row* row = k_algorithms; row->name != nullptr; ++row) {
            if (row->id == CTK_ALG_UNKNOWN) continue;
            const uint32_t hash = hash_of(row->name);
            slot* s = find(row->name, hash);
            if (s->name == nullptr) *s = slot{row->name, hash, row->id};  // a later duplicate is skipped
        }
    }
    // The id of name, or false.
    bool lookup(const char* name, int32_t& id) const {
        const uint32_t hash = hash_of(name);
        const slot* s = find(name, hash);
        if (s->name == nullptr) return false;
        id = s->id;
        return true;
    }

private:
    struct slot {
        const char* name;
        uint32_t hash;
        int32_t id;
    };
    // A power of two well above the table's 180 rows, so probes stay short.
    static constexpr size_t k_slots = 512;

    // FNV-1a over the bytes up to the terminator.
    static uint32_t hash_of(const char* name) {
        uint32_t hash = 2166136261u;
        for (const char* at = name; *at != '\0'; ++at) hash = (hash ^ static_cast<uint8_t>(*at)) * 16777619u;
        return hash;
    }
    // The slot holding name, or the empty slot where it would go.
    slot* find(const char* name, uint32_t hash) {
        return const_cast<slot*>(static_cast<const name_table*>(this)->find(name, hash));
    }
    const slot* find(const char* name, uint32_t hash) const {
        for (size_t i = hash & (k_slots - 1);; i = (i + 1) & (k_slots - 1)) {
            const slot& s = m_slots[i];
            if (s.name == nullptr || (s.hash == hash && std::strcmp(s.name, name) == 0)) return &s;
        }
    }

    slot m_slots[k_slots] = {};
};

const name_table& name_index() {
    static const name_table index;
    return index;
}

struct resource_row {
    int32_t kind;
    int32_t algorithm_id;
    bool default_set_only;
};

// The implementations behind a library context; the reduced set lacks only
// FIPS 186-3 key generation.
constexpr resource_row k_resources[] = {
    {CTK_KIND_SYM_CIPHER, CTK_ALG_AES_256_CBC, false},
    {CTK_KIND_SYM_CIPHER, CTK_ALG_AES_256_CFB, false},
    {CTK_KIND_SYM_CIPHER, CTK_ALG_AES_256_ECB, false},
    {CTK_KIND_DIGEST, CTK_ALG_SHA1, false},
    {CTK_KIND_DIGEST, CTK_ALG_SHA256, false},
    {CTK_KIND_MAC, CTK_ALG_HMAC_SHA1, false},
    {CTK_KIND_MAC, CTK_ALG_HMAC_SHA256, false},
    {CTK_KIND_KEYGEN, CTK_ALG_RSA_KEY_GENERATION_VENDOR, false},
    {CTK_KIND_KEYGEN, CTK_ALG_RSA_KEY_GENERATION_FIPS186_3, true},
    {CTK_KIND_KDF, CTK_ALG_PBKDF2_HMAC_SHA1, false},
    {CTK_KIND_ASYM_CIPHER, CTK_ALG_RSA_PKCS1, false},
    {CTK_KIND_ASYM_CIPHER, CTK_ALG_RSA_PKCS1_RAW, false},
    {CTK_KIND_RANDOM, CTK_ALG_RANDOM_HMAC_SHA256, false},
};

bool valid_resource_set(int32_t resource_set) {
    return resource_set == CTK_RESOURCES_DEFAULT || resource_set == CTK_RESOURCES_REDUCED;
}

}  // namespace

bool ctk_resource_set_has(int32_t resource_set, int32_t kind, int32_t algorithm_id) {
    if (!valid_resource_set(resource_set)) return false;
    for (const resource_row& row : k_resources) {
        if (row.kind != kind || row.algorithm_id != algorithm_id) continue;
        return !row.default_set_only || resource_set == CTK_RESOURCES_DEFAULT;
    }
    return false;
}

int ctk_library_context_new(int32_t resource_set, uint32_t /*flags*/, ctk_library_context** out) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_library_context_new")) return static_cast<int>(fault);
    if (out == nullptr) return CTK_E_BAD_ARGUMENT;
    *out = nullptr;
    if (!valid_resource_set(resource_set)) return CTK_E_BAD_ARGUMENT;
    ctk_library_context* context = new (std::nothrow) ctk_library_context{resource_set};
    if (context == nullptr) return CTK_E_NO_MEMORY;
    *out = context;
    return CTK_OK;
}

int ctk_library_context_free(ctk_library_context* context) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_library_context_free")) return static_cast<int>(fault);
    delete context;
    return CTK_OK;
}

int ctk_crypto_context_new(ctk_library_context* library, uint32_t /*flags*/, ctk_crypto_context** out) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_crypto_context_new")) return static_cast<int>(fault);
    if (out == nullptr) return CTK_E_BAD_ARGUMENT;
    *out = nullptr;
    if (library == nullptr) return CTK_E_BAD_ARGUMENT;
    ctk_crypto_context* context = new (std::nothrow) ctk_crypto_context{library, nullptr};
    if (context == nullptr) return CTK_E_NO_MEMORY;
    *out = context;
    return CTK_OK;
}

int ctk_crypto_context_free(ctk_crypto_context* context) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_crypto_context_free")) return static_cast<int>(fault);
    if (context == nullptr) return CTK_OK;
    // The lent random generator belongs to the context.
    delete context->random;
    delete context;
    return CTK_OK;
}

int ctk_algorithm_id_from_name(const char* name, int32_t* out_id) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_algorithm_id_from_name")) return static_cast<int>(fault);
    if (name == nullptr || out_id == nullptr) return CTK_E_BAD_ARGUMENT;
    int32_t id = 0;
    if (!name_index().lookup(name, id)) return CTK_E_NOT_FOUND;
    *out_id = id;
    return CTK_OK;
}

int ctk_object_new(ctk_crypto_context* context, int32_t kind, int32_t algorithm_id, uint32_t flags,
                   ctk_object** out) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_object_new")) return static_cast<int>(fault);
    if (out == nullptr) return CTK_E_BAD_ARGUMENT;
    *out = nullptr;
    if (context == nullptr || context->library == nullptr) return CTK_E_BAD_ARGUMENT;
    if (!ctk_resource_set_has(context->library->resource_set, kind, algorithm_id)) return CTK_E_UNSUPPORTED;
    switch (kind) {
        case CTK_KIND_SYM_CIPHER:
            return ctk_make_sym_cipher_object(context, algorithm_id, out);
        case CTK_KIND_DIGEST:
            return ctk_make_digest_object(context, algorithm_id, out);
        case CTK_KIND_KDF:
            return ctk_make_kdf_object(context, algorithm_id, out);
        case CTK_KIND_MAC:
            return ctk_make_mac_object(context, algorithm_id, out);
        case CTK_KIND_RANDOM:
            return ctk_make_random_object(context, algorithm_id, out);
        case CTK_KIND_KEYGEN:
            return ctk_make_keygen_object(context, algorithm_id, out);
        case CTK_KIND_ASYM_CIPHER:
            return ctk_make_asym_cipher_object(context, algorithm_id, flags, out);
        default:
            return CTK_E_UNSUPPORTED;
    }
}

int ctk_object_free(ctk_object* object) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_object_free")) return static_cast<int>(fault);
    delete object;
    return CTK_OK;
}

int ctk_object_set_info(ctk_object* object, int32_t selector, const void* value) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_object_set_info")) return static_cast<int>(fault);
    if (object == nullptr) return CTK_E_BAD_ARGUMENT;
    return object->set_info(selector, value);
}

int ctk_object_get_info(ctk_object* object, int32_t selector, uint32_t* out_value) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_object_get_info")) return static_cast<int>(fault);
    if (object == nullptr || out_value == nullptr) return CTK_E_BAD_ARGUMENT;
    int result = object->get_info(selector, out_value);
    if (result == CTK_OK)
        if (const int64_t delta = ZRV_TEST_FAULT("ctk_object_get_info/length"))
            *out_value += static_cast<uint32_t>(delta);
    return result;
}
