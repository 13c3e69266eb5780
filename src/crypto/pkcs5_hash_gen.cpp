#include "crypto/pkcs5_hash_gen.h"

#include <cstring>

#include "crypto/crypto_makers.h"
#include "crypto/ctk_handles.h"
#include "frame/module_state.h"

namespace {

// Steps shared by both interfaces up to the derivation itself: the handles,
// the object and its four settings, in that order. A key length above
// key_room is refused like one the toolkit refuses.
void prepare(ctk_handles& h, ZRVi_buffer* password, const uint8_t* salt, uint32_t salt_length,
             uint32_t iterations, uint32_t key_length, uint32_t key_room) {
    h.open_contexts();
    h.make_object(CTK_KIND_KDF, ZRV_crypto_pkcs5_hash_gen::algorithm_id, 0, zrv_msg::kdf_object);
    ctk_require(ctk_object_set_info(h.object.get(), CTK_INFO_KDF_ITERATIONS, &iterations),
                zrv_init_failure{zrv_msg::kdf_iterations});
    zrv_require(key_length <= key_room, zrv_init_failure{zrv_msg::kdf_key_length});
    ctk_require(ctk_object_set_info(h.object.get(), CTK_INFO_KDF_KEY_LENGTH, &key_length),
                zrv_init_failure{zrv_msg::kdf_key_length});
    const ctk_item password_item{password->length(), password->data()};
    ctk_require(ctk_object_set_info(h.object.get(), CTK_INFO_KDF_PASSWORD, &password_item),
                zrv_init_failure{zrv_msg::kdf_password});
    const ctk_item salt_item{salt_length, const_cast<uint8_t*>(salt)};
    ctk_require(ctk_object_set_info(h.object.get(), CTK_INFO_KDF_SALT, &salt_item),
                zrv_init_failure{zrv_msg::kdf_salt});
}

void derive(ctk_handles& h, uint8_t* output) {
    ctk_require(ctk_derive_key(h.object.get(), output), zrv_init_failure{zrv_msg::kdf_derive});
}

}  // namespace

ZRV_crypto_pkcs5_hash_gen::ZRV_crypto_pkcs5_hash_gen(ZRVi_factory* root) {
    zrv_check_error_state();
    m_root = ZRV_ref<ZRVi_factory>::share(root);
}

void ZRV_crypto_pkcs5_hash_gen::derive_key(ZRVi_buffer* password, ZRV_pkcs5_hash_params* params) {
    zrv_check_error_state();
    ctk_handles h;
    // The record has room for 512 key bytes and no more.
    prepare(h, password, params->salt, sizeof(params->salt), static_cast<uint32_t>(params->iteration_count),
            static_cast<uint32_t>(params->key_length), sizeof(params->derived_key));
    std::memset(params->derived_key, 0, sizeof(params->derived_key));
    derive(h, params->derived_key);
    params->algorithm_id = algorithm_id;
}

void ZRV_crypto_pkcs5_hash_gen::derive_key2(ZRVi_buffer* password, ZRVi_buffer* salt, int32_t iteration_count,
                                            int32_t key_length, int32_t* algorithm_id_out, ZRVi_buffer* key) {
    zrv_check_error_state();
    ctk_handles h;
    prepare(h, password, salt->data(), salt->length(), static_cast<uint32_t>(iteration_count),
            static_cast<uint32_t>(key_length), UINT32_MAX);
    key->set_length(static_cast<uint32_t>(key_length), 0);
    derive(h, key->data());
    *algorithm_id_out = algorithm_id;
}

ZRVi_instance* make_crypto_pkcs5_hash_gen(ZRVi_factory* root) {
    return static_cast<ZRVi_crypto_pkcs5_hash_gen*>(new ZRV_crypto_pkcs5_hash_gen(root));
}

// The second interface's sub-object, so that a caller's conversion lands on it.
ZRVi_instance* make_crypto_pkcs5_hash_gen2(ZRVi_factory* root) {
    return static_cast<ZRVi_crypto_pkcs5_hash_gen2*>(new ZRV_crypto_pkcs5_hash_gen(root));
}
