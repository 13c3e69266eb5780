// ctk: the narrow toolkit interface the crypto services call, over OpenSSL 3.
//
// Handles are opaque and each is freed by its own free operation. Every
// operation except the BIO ones returns 0 on success and a toolkit code
// (10001..10042) on failure; callers test zero against non-zero only, except
// that the asymmetric decryption loop tells CTK_E_ASYM_RETRY_A/B apart.
//
// What the toolkit takes from OpenSSL, and why. EVP is the rule: every
// algorithm is fetched through it (so the provider is the one the library
// configuration names), keys and RSA go through it, and so do the digests,
// PBKDF2 and the generator's hash where the processor lacks the SHA
// extensions. The toolkit steps past EVP in three places only, each because
// EVP's own layers cost more than the work for the short messages the
// services handle (measured by zrvbench, medians of 5 runs):
// - The AES ciphers (ctk_sym.cpp): the fetched cipher's provider functions
//   are taken from the provider's dispatch table and called directly. EVP
//   asks the provider for key and IV lengths and sets padding through
//   parameter lists on every init; the toolkit checks lengths itself and sets
//   padding only on a change. A 16 / 64 / 4096-byte message takes 0.56 /
//   0.67 / 0.95 of EVP's time on a new object (as a service call makes one),
//   0.75 / 0.85 / 0.96 re-keying a kept one (BM_ToolkitAes256Cbc).
// - HMAC (the HMAC_DRBG of ctk_random.cpp, PBKDF2 of ctk_pbkdf2.cpp): the
//   two padded-key hash states are made once per key and copied for each
//   MAC, where an EVP_MAC context makes the same copies through more layers.
//   A 32-byte request takes 0.31 of the time of OpenSSL's HMAC-DRBG
//   (SHA-256) (BM_ToolkitHmacDrbg); PBKDF2-HMAC-SHA1 at 10000 iterations 0.20
//   of OpenSSL's PBKDF2 (BM_Pbkdf2HmacSha1_10000), both with the SHA
//   extensions.
// - SHA-1 and SHA-256 where the processor has the SHA extensions (digests,
//   and the HMAC states above): hashed on the base layer's compression
//   (ctk_sha_stream.h), since EVP's init and final cost more than hashing a
//   short message; a 64-byte digest service call, handles included, takes
//   0.99 of plain EVP's time (BM_DigestSha256).
// All of it stays inside src/crypto/toolkit: no other folder reaches the
// provider functions, the kept states or ctk_internal.h.
#ifndef ZRV_CRYPTO_TOOLKIT_CTK_H
#define ZRV_CRYPTO_TOOLKIT_CTK_H

#include <cstdint>

struct ctk_library_context;
struct ctk_crypto_context;
struct ctk_key_context;
struct ctk_object;
struct ctk_secret_key;
struct ctk_key;
struct ctk_bio;

struct ctk_item {
    uint32_t length;
    uint8_t* data;
};

// Resource sets a library context is created from.
enum ctk_resource_set : int32_t { CTK_RESOURCES_DEFAULT = 0, CTK_RESOURCES_REDUCED = 1 };

// Object kinds of ctk_object_new.
enum : int32_t {
    CTK_KIND_ASYM_CIPHER = 1,
    CTK_KIND_SYM_CIPHER = 2,
    CTK_KIND_DIGEST = 3,
    CTK_KIND_RANDOM = 4,
    CTK_KIND_MAC = 7,
    CTK_KIND_KEYGEN = 8,
    CTK_KIND_KDF = 10,
};

// Algorithm ids the resource sets implement.
enum : int32_t {
    CTK_ALG_UNKNOWN = -1,
    CTK_ALG_RSA_PKCS1 = 6,
    CTK_ALG_SHA1 = 64,
    CTK_ALG_AES_256_ECB = 149,
    CTK_ALG_AES_256_CBC = 150,
    CTK_ALG_AES_256_CFB = 152,
    CTK_ALG_SHA256 = 162,
    CTK_ALG_HMAC_SHA1 = 4098,
    CTK_ALG_RSA_PKCS1_RAW = 4105,
    CTK_ALG_RSA_KEY_GENERATION_VENDOR = 4112,
    CTK_ALG_HMAC_SHA256 = 4131,
    CTK_ALG_PBKDF2_HMAC_SHA1 = 4140,
    CTK_ALG_RSA_KEY_GENERATION_FIPS186_3 = 4155,
    CTK_ALG_RANDOM_HMAC_SHA256 = 4158,
};

enum : int32_t { CTK_KEY_TYPE_RSA = 6 };

// Asymmetric cipher object flags.
enum : uint32_t { CTK_FLAG_ENCRYPT = 40, CTK_FLAG_DECRYPT = 80 };

// Selectors of ctk_object_set_info / ctk_object_get_info.
enum : int32_t {
    CTK_INFO_ASYM_BLOCK_LENGTH = 1,   // get
    CTK_INFO_BLOCK_LENGTH = 10,       // get
    CTK_INFO_PADDING = 20,            // set, uint32_t 1/0
    CTK_INFO_KEYGEN_BITS = 22,        // set, uint32_t
    CTK_INFO_KEYGEN_PRIMES = 23,      // set, uint32_t
    CTK_INFO_KEYGEN_EXPONENT = 31,    // set, uint32_t
    CTK_INFO_RANDOM_HEALTH_TEST = 77, // set, uint32_t 1
    CTK_INFO_KDF_PASSWORD = 92,       // set, ctk_item
    CTK_INFO_KDF_SALT = 93,           // set, ctk_item
    CTK_INFO_KDF_ITERATIONS = 94,     // set, uint32_t
    CTK_INFO_KDF_KEY_LENGTH = 95,     // set, uint32_t
    CTK_INFO_ENTROPY_CALLBACK = 100,  // set, ctk_entropy_callback_record
};

// Key encodings of the BIO read/write operations.
enum : int32_t { CTK_FORMAT_DER = 0, CTK_FORMAT_PKCS8 = 1, CTK_FORMAT_SPKI = 2 };

// Toolkit result codes.
enum : int32_t {
    CTK_OK = 0,
    CTK_E_FAILED = 10001,
    CTK_E_BAD_ARGUMENT = 10002,
    CTK_E_NO_MEMORY = 10003,
    CTK_E_NOT_FOUND = 10008,
    CTK_E_UNSUPPORTED = 10010,
    CTK_E_BUFFER_TOO_SMALL = 10012,
    CTK_E_ASYM_RETRY_A = 10022,
    CTK_E_ASYM_RETRY_B = 10023,
    CTK_E_ENTROPY = 10030,
    CTK_E_FAULT_INJECTED = 10042,
};

// Entropy callback: fill buffer, set both outs to the bytes written; return 0
// on success, anything else fails the generator's request.
typedef uint32_t (*ctk_entropy_callback)(void* argument, uint8_t* buffer, uint32_t buffer_size,
                                         uint32_t bytes_wanted, uint32_t* bytes_written, uint32_t* bytes_delivered);
struct ctk_entropy_callback_record {
    ctk_entropy_callback callback;
    void* argument;
};

// Contexts.
int ctk_library_context_new(int32_t resource_set, uint32_t flags, ctk_library_context** out);
int ctk_library_context_free(ctk_library_context* context);
int ctk_crypto_context_new(ctk_library_context* library, uint32_t flags, ctk_crypto_context** out);
int ctk_crypto_context_free(ctk_crypto_context* context);
int ctk_crypto_context_get_info(ctk_crypto_context* context, int32_t selector, ctk_object** out_random);
int ctk_key_context_new(ctk_library_context* library, uint32_t flags, int32_t key_type, ctk_key_context** out);
int ctk_key_context_free(ctk_key_context* context);

// Crypto objects.
int ctk_algorithm_id_from_name(const char* name, int32_t* out_id);
int ctk_object_new(ctk_crypto_context* context, int32_t kind, int32_t algorithm_id, uint32_t flags, ctk_object** out);
int ctk_object_free(ctk_object* object);
int ctk_object_set_info(ctk_object* object, int32_t selector, const void* value);
int ctk_object_get_info(ctk_object* object, int32_t selector, uint32_t* out_value);

// Secret keys and symmetric ciphers.
int ctk_secret_key_new(ctk_library_context* library, int32_t value, const ctk_item* key, ctk_secret_key** out);
int ctk_secret_key_free(ctk_secret_key* key);
int ctk_encrypt_init(ctk_object* cipher, ctk_secret_key* key, const ctk_item* iv);
int ctk_decrypt_init(ctk_object* cipher, ctk_secret_key* key, const ctk_item* iv);
int ctk_encrypt(ctk_object* cipher, const uint8_t* input, uint32_t input_length, uint8_t* output,
                uint32_t* inout_length);
int ctk_decrypt(ctk_object* cipher, const uint8_t* input, uint32_t input_length, uint8_t* output,
                uint32_t* inout_length);
int ctk_encrypt_update(ctk_object* cipher, const uint8_t* input, uint32_t input_length, uint8_t* output,
                       uint32_t* inout_length);
int ctk_decrypt_update(ctk_object* cipher, const uint8_t* input, uint32_t input_length, uint8_t* output,
                       uint32_t* inout_length);

// Digests and key derivation.
int ctk_digest_init(ctk_object* digest);
int ctk_digest_update(ctk_object* digest, const uint8_t* bytes, uint32_t length);
int ctk_digest_final(ctk_object* digest, uint8_t* output, uint32_t* inout_length);
int ctk_derive_key(ctk_object* kdf, uint8_t* output);

// Random generator.
int ctk_random_seed(ctk_object* random, const uint8_t* bytes, uint32_t length);
int ctk_random_bytes(ctk_object* random, uint32_t length, uint8_t* output, uint32_t* out_length);

// Asymmetric keys and ciphers.
int ctk_key_new(ctk_key_context* context, int32_t key_type, ctk_key** out);
int ctk_key_free(ctk_key* key);
int ctk_private_key_from_binary(ctk_key_context* context, uint32_t flags, int32_t key_type, uint32_t length,
                                const uint8_t* bytes, uint32_t* out_consumed, ctk_key** out);
int ctk_public_key_from_binary(ctk_key_context* context, uint32_t flags, int32_t key_type, uint32_t length,
                               const uint8_t* bytes, uint32_t* out_consumed, ctk_key** out);
int ctk_private_key_to_binary(ctk_key* key, uint32_t buffer_size, uint8_t* buffer, uint32_t* inout_length);
int ctk_public_key_to_binary(ctk_key* key, uint32_t buffer_size, uint8_t* buffer, uint32_t* inout_length);
int ctk_asym_encrypt_init(ctk_object* cipher, ctk_key* key);
int ctk_asym_decrypt_init(ctk_object* cipher, ctk_key* key);
int ctk_asym_encrypt(ctk_object* cipher, const uint8_t* input, uint32_t input_length, uint8_t* output,
                     uint32_t* inout_length);
int ctk_asym_decrypt(ctk_object* cipher, const uint8_t* input, uint32_t input_length, uint8_t* output,
                     uint32_t* inout_length);
int ctk_keygen_init(ctk_object* keygen);
int ctk_keygen_generate(ctk_object* keygen, ctk_key** key);

// Encoded keys and memory BIOs. The BIO operations return counts, not codes.
ctk_bio* ctk_bio_new_memory();
void ctk_bio_free(ctk_bio* bio);
int ctk_bio_write(ctk_bio* bio, const uint8_t* bytes, uint32_t length);
int ctk_bio_read(ctk_bio* bio, uint8_t* buffer, uint32_t size);
int ctk_private_key_read(ctk_bio* bio, ctk_key_context* context, ctk_key** out_key, int32_t key_type, int32_t format);
int ctk_pkcs8_decode(ctk_key* key);
int ctk_private_key_write(ctk_bio* bio, ctk_key* key, int32_t format, uint32_t flags);
int ctk_public_key_write(ctk_bio* bio, ctk_key* key, int32_t format, uint32_t flags);

#endif
