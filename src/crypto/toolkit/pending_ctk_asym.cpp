// PENDING: removed when the random generator, key and asymmetric toolkit
// operations land; until then each reports that it is not supported.
#include "crypto/toolkit/ctk.h"
#include "crypto/toolkit/ctk_internal.h"

// Clears the caller's pointer before failing, so a stale handle is not mistaken for a new object.
// A null out is tolerated. The other functions here that create or look up a handle mostly follow
// the same pattern.
int ctk_make_random_object(ctk_crypto_context*, int32_t, ctk_object** out) {
    if (out != nullptr) *out = nullptr;
    return CTK_E_UNSUPPORTED;
}
int ctk_make_keygen_object(ctk_crypto_context*, int32_t, ctk_object** out) {
    if (out != nullptr) *out = nullptr;
    return CTK_E_UNSUPPORTED;
}
int ctk_make_asym_cipher_object(ctk_crypto_context*, int32_t, uint32_t, ctk_object** out) {
    if (out != nullptr) *out = nullptr;
    return CTK_E_UNSUPPORTED;
}
// The out pointer receives null, so a caller cannot go on with a random object after ignoring the
// result.
int ctk_crypto_context_get_info(ctk_crypto_context*, int32_t, ctk_object** out_random) {
    if (out_random != nullptr) *out_random = nullptr;
    return CTK_E_UNSUPPORTED;
}
int ctk_random_seed(ctk_object*, const uint8_t*, uint32_t) { return CTK_E_UNSUPPORTED; }
// Neither the buffer nor the length is written. A caller that ignores the result would use
// whatever the buffer held before, not random bytes.
int ctk_random_bytes(ctk_object*, uint32_t, uint8_t*, uint32_t*) { return CTK_E_UNSUPPORTED; }
int ctk_keygen_init(ctk_object*) { return CTK_E_UNSUPPORTED; }
// Unlike the creating functions above, this one leaves the key pointer as it was, so callers
// should set it to null beforehand.
int ctk_keygen_generate(ctk_object*, ctk_key**) { return CTK_E_UNSUPPORTED; }
int ctk_key_context_new(ctk_library_context*, uint32_t, int32_t, ctk_key_context** out) {
    if (out != nullptr) *out = nullptr;
    return CTK_E_UNSUPPORTED;
}
// Fails for every argument, null included, so clean-up code that checks the result of a free will
// see an error.
int ctk_key_context_free(ctk_key_context*) { return CTK_E_UNSUPPORTED; }
int ctk_key_new(ctk_key_context*, int32_t, ctk_key** out) {
    if (out != nullptr) *out = nullptr;
    return CTK_E_UNSUPPORTED;
}
int ctk_key_free(ctk_key*) { return CTK_E_UNSUPPORTED; }
// Only the key pointer is reset; the uint32_t passed by address keeps the caller's value.
int ctk_private_key_from_binary(ctk_key_context*, uint32_t, int32_t, uint32_t, const uint8_t*, uint32_t*,
                                ctk_key** out) {
    if (out != nullptr) *out = nullptr;
    return CTK_E_UNSUPPORTED;
}
int ctk_public_key_from_binary(ctk_key_context*, uint32_t, int32_t, uint32_t, const uint8_t*, uint32_t*,
                               ctk_key** out) {
    if (out != nullptr) *out = nullptr;
    return CTK_E_UNSUPPORTED;
}
// The length is left unchanged, so it cannot be used to learn the size needed.
int ctk_private_key_to_binary(ctk_key*, uint32_t, uint8_t*, uint32_t*) { return CTK_E_UNSUPPORTED; }
int ctk_public_key_to_binary(ctk_key*, uint32_t, uint8_t*, uint32_t*) { return CTK_E_UNSUPPORTED; }
int ctk_asym_encrypt_init(ctk_object*, ctk_key*) { return CTK_E_UNSUPPORTED; }
int ctk_asym_decrypt_init(ctk_object*, ctk_key*) { return CTK_E_UNSUPPORTED; }
int ctk_asym_encrypt(ctk_object*, const uint8_t*, uint32_t, uint8_t*, uint32_t*) { return CTK_E_UNSUPPORTED; }
int ctk_asym_decrypt(ctk_object*, const uint8_t*, uint32_t, uint8_t*, uint32_t*) { return CTK_E_UNSUPPORTED; }
// There is no result code here, so null is the only sign of failure. With no object ever made,
// ctk_bio_free has nothing to release.
ctk_bio* ctk_bio_new_memory() { return nullptr; }
void ctk_bio_free(ctk_bio*) {}
// Read and write return -1 where the other functions return CTK_E_UNSUPPORTED, so callers must
// test for a negative count.
int ctk_bio_write(ctk_bio*, const uint8_t*, uint32_t) { return -1; }
int ctk_bio_read(ctk_bio*, uint8_t*, uint32_t) { return -1; }
int ctk_private_key_read(ctk_bio*, ctk_key_context*, ctk_key** out_key, int32_t, int32_t) {
    if (out_key != nullptr) *out_key = nullptr;
    return CTK_E_UNSUPPORTED;
}
int ctk_pkcs8_decode(ctk_key*) { return CTK_E_UNSUPPORTED; }
int ctk_private_key_write(ctk_bio*, ctk_key*, int32_t, uint32_t) { return CTK_E_UNSUPPORTED; }
int ctk_public_key_write(ctk_bio*, ctk_key*, int32_t, uint32_t) { return CTK_E_UNSUPPORTED; }
