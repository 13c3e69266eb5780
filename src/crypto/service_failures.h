// The fixed failure texts of the crypto services, each spelled once, and the
// failures they travel in: a failure names its exception class and code, and
// throws only when raised, so a guard on a call that succeeds costs nothing
// but the comparison.
#ifndef ZRV_CRYPTO_SERVICE_FAILURES_H
#define ZRV_CRYPTO_SERVICE_FAILURES_H

#include <cstdint>

#include "zrv/exception.h"

namespace zrv_msg {

// Toolkit handles.
inline constexpr char library_context[] = "Unable to create library context";
inline constexpr char crypto_context[] = "Unable to create cryptographic context";
inline constexpr char key_context[] = "Unable to create key context";
inline constexpr char bio_memory[] = "Unable to create memory for BIO";
inline constexpr char crypto_object[] = "Failed to create cryptographic object";
inline constexpr char the_crypto_object[] = "Failed to create the cryptographic object";
inline constexpr char cypher_object[] = "Failed to create the cypher object";
inline constexpr char digest_object[] = "Failed to create digest cryptographic object";
inline constexpr char kdf_object[] = "Failed to create KDF object";
inline constexpr char secret_key_data[] = "Failed to create key object, invalid data";
inline constexpr char invalid_key_data[] = "Key data is invalid failed to create key";

// Factory and objects the services obtain.
inline constexpr char invalid_factory[] = "Invalid factory parameter";
inline constexpr char invalid_factory_stop[] = "Invalid factory parameter.";
inline constexpr char random_source[] = "Failed to create random source";
inline constexpr char xol_buffer_instance[] = "Failed to create xol buffer instance";
inline constexpr char xol_buffer[] = "Failed to create XOL buffer";

// Algorithms and ciphers.
inline constexpr char invalid_algorithm[] = "Invalid algorithm passed";
inline constexpr char unsupported_algorithm[] = "Unsupported algorithm";
inline constexpr char block_size[] = "Failed to get block size";
inline constexpr char padding_mode[] = "Unable to set padding mode";
inline constexpr char padding_off[] = "Failed to disable padding";
inline constexpr char init_cipher[] = "Failed to initialise cipher";
inline constexpr char init_crypto_object[] = "Failed to initialize cryptographic object";
inline constexpr char init_encryption[] = "Unable to initialize encryption object";
inline constexpr char init_decryption[] = "Unable to initialize decryption object";
inline constexpr char encrypt_data[] = "Failed to encrypt data";
inline constexpr char decrypt[] = "Decrypt failure";
inline constexpr char overhead_too_large[] = "Overhead leaves no room in the block";
inline constexpr char ciphertext_too_large[] = "Ciphertext would exceed 4 GiB";

// Digests and key derivation.
inline constexpr char digest_init[] = "Digest initialization failure";
inline constexpr char digest_update[] = "Digest update failure";
inline constexpr char digest_final[] = "Digest final failure";
inline constexpr char kdf_iterations[] = "Failed to set iteration count";
inline constexpr char kdf_key_length[] = "Failed to set key length";
inline constexpr char kdf_password[] = "Failed to set password";
inline constexpr char kdf_salt[] = "Failed to set salt";
inline constexpr char kdf_derive[] = "Call to ctk_derive_key() failed.\n";

// Random generation.
inline constexpr char entropy_callback[] = "Failed to set callback for entropy";
inline constexpr char random_request_size[] = "Random request exceeds 65536 bytes";
inline constexpr char not_enough_entropy[] = "Not enough entropy available";
inline constexpr char zero_entropy[] = "Zero bytes of entropy returned";
inline constexpr char random_data[] = "Unable to generate random data";
inline constexpr char random_generator[] = "Failed to get random number generator";
inline constexpr char seed_object[] = "Unable to seed cryptographic object";

// RSA keys.
inline constexpr char create_key[] = "Failed to create key";
inline constexpr char pairwise[] = "Pair-wise consistency failure";
inline constexpr char get_public_key[] = "Failed to get public key";
inline constexpr char get_private_key[] = "Failed to get private key";
inline constexpr char output_public_key[] = "Failed to output public key";
inline constexpr char output_private_key[] = "Failed to output private key";
inline constexpr char copy_public_key[] = "Failed to copy public key from BIO to buffer";
inline constexpr char copy_private_key[] = "Failed to copy private key from BIO to buffer";
inline constexpr char bio_read_in[] = "Error reading data into BIO";
inline constexpr char not_pkcs8[] = "not PKCS#8 format";
inline constexpr char pkcs8_decode[] = "Failed to decode PKCS8 key";

// Self tests.
inline constexpr char kat_failed[] = "Kat self tests failed";

}  // namespace zrv_msg

// A failure of exception class Exception with code Code and a fixed message.
template <class Exception, uint32_t Code>
struct zrv_failure {
    const char* message;
    [[noreturn]] void raise() const { throw Exception(message, Code); }
};

using zrv_init_failure = zrv_failure<ZRV_initialization_exception, ZRV_E_INITIALIZATION>;
using zrv_invalid_key_failure = zrv_failure<ZRV_crypto_invalid_key_exception, ZRV_E_INVALID_KEY>;
using zrv_key_export_failure = zrv_failure<ZRV_crypto_key_gen_exception, ZRV_E_KEY_EXPORT>;
using zrv_encryption_failure = zrv_failure<ZRV_crypto_encryption_exception, ZRV_E_ENCRYPTION>;
using zrv_decryption_failure = zrv_failure<ZRV_crypto_decryption_exception, ZRV_E_DECRYPTION>;
using zrv_parameter_failure = zrv_failure<ZRV_invalid_parameter_exception, ZRV_E_INVALID_PARAMETER>;
using zrv_entropy_failure = zrv_failure<ZRV_crypto_random_gen_exception, ZRV_E_ENTROPY>;
using zrv_random_failure = zrv_failure<ZRV_crypto_random_gen_exception, ZRV_E_RANDOM>;

// Raises failure unless ok holds.
template <class Failure>
inline void zrv_require(bool ok, const Failure& failure) {
    if (!ok) failure.raise();
}

#endif
