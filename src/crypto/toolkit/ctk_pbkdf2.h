// ctk_pbkdf2: PBKDF2-HMAC-SHA1 (PKCS #5 v2.0) on the SHA extensions, for the
// toolkit's key-derivation object where the processor has them. The HMAC
// key's two padded states are made once; each output block's iterations then
// run on the states kept in registers, two output blocks side by side.
// OpenSSL's KDF stays the path elsewhere; both give the same keys.
#ifndef ZRV_CRYPTO_TOOLKIT_CTK_PBKDF2_H
#define ZRV_CRYPTO_TOOLKIT_CTK_PBKDF2_H

#include <cstddef>
#include <cstdint>

// True where pbkdf2_hmac_sha1_fast may be called (os/cpu.h reports the SHA
// extensions, and this build has them).
bool pbkdf2_hmac_sha1_fast_available() noexcept;

// Derives key_length bytes into output; iterations >= 1. Wipes every
// intermediate value it held.
void pbkdf2_hmac_sha1_fast(const uint8_t* password, size_t password_length, const uint8_t* salt, size_t salt_length,
                           uint32_t iterations, uint8_t* output, size_t key_length) noexcept;

#endif
