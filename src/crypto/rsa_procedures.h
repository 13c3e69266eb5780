// The two RSA procedures the key generator and the self tests share.
#ifndef ZRV_CRYPTO_RSA_PROCEDURES_H
#define ZRV_CRYPTO_RSA_PROCEDURES_H

#include "crypto/toolkit/ctk.h"

// The pair-wise test's plaintext: the text and its terminating NUL.
inline constexpr char zrv_pairwise_text[] = "The quick brown fox jumps over the lazy dog.";
inline constexpr uint32_t zrv_pairwise_text_length = sizeof(zrv_pairwise_text);
static_assert(sizeof(zrv_pairwise_text) == 45, "45 bytes with the NUL");

// A new key object holding both halves of an RSA key pair generated with
// algorithm_id (RSA_KEY_GENERATION_FIPS186_3 or _VENDOR) from the crypto
// context's random generator; the caller frees it. Throws
// ZRV_initialization_exception 0xCC000007 "Failed to create key".
ctk_key* zrv_generate_rsa_key_pair(ctk_library_context* library, ctk_crypto_context* crypto, uint32_t modulus_bits,
                                   uint32_t public_exponent, uint32_t prime_count, int32_t algorithm_id);

// Encrypts the pair-wise text with PKCS #1 v1.5 and decrypts it again. False
// when the ciphertext is empty or repeats the text, or the text does not come
// back; throws ZRV_initialization_exception 0xCC000007 "Failed to create the
// cypher object", "Failed to initialise cipher" or "Unable to initialize
// encryption object" when the toolkit fails.
bool zrv_pairwise_consistency_test(ctk_crypto_context* crypto, ctk_key* key);

#endif
