// PENDING: removed when the symmetric, digest, key derivation and MAC
// objects land.
#include "crypto/toolkit/ctk.h"
#include "crypto/toolkit/ctk_internal.h"

// The out pointer is set to null before the failure is returned, and a null out is accepted. These
// definitions must go when real ones with the same signatures are linked in, or the linker finds
// each function twice.
int ctk_make_sym_cipher_object(ctk_crypto_context*, int32_t, ctk_object** out) {
    if (out != nullptr) *out = nullptr;
    return CTK_E_UNSUPPORTED;
}
int ctk_make_digest_object(ctk_crypto_context*, int32_t, ctk_object** out) {
    if (out != nullptr) *out = nullptr;
    return CTK_E_UNSUPPORTED;
}
int ctk_make_kdf_object(ctk_crypto_context*, int32_t, ctk_object** out) {
    if (out != nullptr) *out = nullptr;
    return CTK_E_UNSUPPORTED;
}
int ctk_make_mac_object(ctk_crypto_context*, int32_t, ctk_object** out) {
    if (out != nullptr) *out = nullptr;
    return CTK_E_UNSUPPORTED;
}
// The items are not read, so even valid key bytes give a null key and an error.
int ctk_secret_key_new(ctk_library_context*, int32_t, const ctk_item*, ctk_secret_key** out) {
    if (out != nullptr) *out = nullptr;
    return CTK_E_UNSUPPORTED;
}
// Returns an error even for null, so a caller that checks its frees will see a failure.
int ctk_secret_key_free(ctk_secret_key*) { return CTK_E_UNSUPPORTED; }
int ctk_encrypt_init(ctk_object*, ctk_secret_key*, const ctk_item*) { return CTK_E_UNSUPPORTED; }
int ctk_decrypt_init(ctk_object*, ctk_secret_key*, const ctk_item*) { return CTK_E_UNSUPPORTED; }
// The output buffer and the length stay as the caller left them; only the result code shows that
// nothing was encrypted.
int ctk_encrypt(ctk_object*, const uint8_t*, uint32_t, uint8_t*, uint32_t*) { return CTK_E_UNSUPPORTED; }
int ctk_decrypt(ctk_object*, const uint8_t*, uint32_t, uint8_t*, uint32_t*) { return CTK_E_UNSUPPORTED; }
int ctk_encrypt_update(ctk_object*, const uint8_t*, uint32_t, uint8_t*, uint32_t*) { return CTK_E_UNSUPPORTED; }
int ctk_decrypt_update(ctk_object*, const uint8_t*, uint32_t, uint8_t*, uint32_t*) { return CTK_E_UNSUPPORTED; }
int ctk_digest_init(ctk_object*) { return CTK_E_UNSUPPORTED; }
int ctk_digest_update(ctk_object*, const uint8_t*, uint32_t) { return CTK_E_UNSUPPORTED; }
// No digest is written and the length keeps its old value, which may look like a full-size result
// if the return code is ignored.
int ctk_digest_final(ctk_object*, uint8_t*, uint32_t*) { return CTK_E_UNSUPPORTED; }
int ctk_derive_key(ctk_object*, uint8_t*) { return CTK_E_UNSUPPORTED; }
