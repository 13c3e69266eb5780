#include "crypto/pkcs5_hash_gen.h"

#include <cstring>

#include "crypto/toolkit_call.h"
#include "frame/module_state.h"
#include "frame/service_makers.h"

namespace {

// Steps shared by both interfaces up to the derivation itself: the handles,
// the object and its four settings, in that order. A key length above
// key_room is refused like one the toolkit refuses.
void prepare(toolkit_call& call, ZRVi_buffer* password, const uint8_t* salt, uint32_t salt_length,
             uint32_t iterations, uint32_t key_length, uint32_t key_room) {
    call.open_contexts();
    call.make_object(CTK_KIND_KDF, ZRV_crypto_pkcs5_hash_gen::algorithm_id, "Failed to create KDF object");
    if (ctk_object_set_info(call.object, CTK_INFO_KDF_ITERATIONS, &iterations) != CTK_OK)
        zrv_throw_initialization("Failed to set iteration count");
    if (key_length > key_room || ctk_object_set_info(call.object, CTK_INFO_KDF_KEY_LENGTH, &key_length) != CTK_OK)
        zrv_throw_initialization("Failed to set key length");
    const ctk_item password_item{password->length(), password->data()};
    if (ctk_object_set_info(call.object, CTK_INFO_KDF_PASSWORD, &password_item) != CTK_OK)
        zrv_throw_initialization("Failed to set password");
    const ctk_item salt_item{salt_length, const_cast<uint8_t*>(salt)};
    if (ctk_object_set_info(call.object, CTK_INFO_KDF_SALT, &salt_item) != CTK_OK)
        zrv_throw_initialization("Failed to set salt");
}

void derive(toolkit_call& call, uint8_t* output) {
    if (ctk_derive_key(call.object, output) != CTK_OK) zrv_throw_initialization("Call to ctk_derive_key() failed.\n");
}

}  // namespace

ZRV_crypto_pkcs5_hash_gen::ZRV_crypto_pkcs5_hash_gen(ZRVi_factory* root) : m_root(root) {
    zrv_check_error_state();
    if (m_root) m_root->add_ref();
}

ZRV_crypto_pkcs5_hash_gen::~ZRV_crypto_pkcs5_hash_gen() {
    if (m_root) m_root->release();
}

void ZRV_crypto_pkcs5_hash_gen::derive_key(ZRVi_buffer* password, ZRV_pkcs5_hash_params* params) {
    zrv_check_error_state();
    toolkit_call call;
    // The record has room for 512 key bytes and no more.
    prepare(call, password, params->salt, sizeof(params->salt), static_cast<uint32_t>(params->iteration_count),
            static_cast<uint32_t>(params->key_length), sizeof(params->derived_key));
    std::memset(params->derived_key, 0, sizeof(params->derived_key));
    derive(call, params->derived_key);
    params->algorithm_id = algorithm_id;
}

void ZRV_crypto_pkcs5_hash_gen::derive_key2(ZRVi_buffer* password, ZRVi_buffer* salt, int32_t iteration_count,
                                            int32_t key_length, int32_t* algorithm_id_out, ZRVi_buffer* key) {
    zrv_check_error_state();
    toolkit_call call;
    prepare(call, password, salt->data(), salt->length(), static_cast<uint32_t>(iteration_count),
            static_cast<uint32_t>(key_length), UINT32_MAX);
    key->set_length(static_cast<uint32_t>(key_length), 0);
    derive(call, key->data());
    *algorithm_id_out = algorithm_id;
}

ZRVi_instance* make_crypto_pkcs5_hash_gen(ZRVi_factory* root) {
    return static_cast<ZRVi_crypto_pkcs5_hash_gen*>(new ZRV_crypto_pkcs5_hash_gen(root));
}

// The second interface's sub-object, so that a caller's conversion lands on it.
ZRVi_instance* make_crypto_pkcs5_hash_gen2(ZRVi_factory* root) {
    return static_cast<ZRVi_crypto_pkcs5_hash_gen2*>(new ZRV_crypto_pkcs5_hash_gen(root));
}
