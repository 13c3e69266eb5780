#include "crypto/sym_encryptor.h"

#include <cstring>
#include <typeinfo>
#include <vector>

#include "crypto/algorithm_name.h"
#include "crypto/aliased_input.h"
#include "crypto/crypto_makers.h"
#include "crypto/ctk_handles.h"
#include "frame/buffer.h"
#include "frame/module_state.h"

namespace {

constexpr int32_t k_key_length = 32;  // AES-256

uint32_t block_length_of(ctk_object* object) {
    uint32_t block_length = 0;
    ctk_require(ctk_object_get_info(object, CTK_INFO_BLOCK_LENGTH, &block_length),
                zrv_init_failure{zrv_msg::block_size});
    return block_length;
}

void padding_on(ctk_object* object) {
    const uint32_t on = 1;
    ctk_require(ctk_object_set_info(object, CTK_INFO_PADDING, &on), zrv_init_failure{zrv_msg::padding_mode});
}

}  // namespace

void zrv_compute_working_iv(uint32_t block_length, ZRVi_buffer* key, ZRVi_buffer* iv, ZRVi_buffer* working_iv) {
    const uint32_t n = block_length <= 1 ? key->length() : block_length;
    ctk_handles h;
    h.open_contexts();
    h.make_secret_key(key->data(), key->length());
    h.make_object(CTK_KIND_SYM_CIPHER, CTK_ALG_AES_256_ECB, 0, zrv_msg::the_crypto_object);
    const uint32_t off = 0;
    ctk_require(ctk_object_set_info(h.object.get(), CTK_INFO_PADDING, &off), zrv_init_failure{zrv_msg::padding_mode});
    ctk_require(ctk_encrypt_init(h.object.get(), h.secret_key.get(), nullptr),
                zrv_init_failure{zrv_msg::init_encryption});

    // IV0: the caller's IV cut to n bytes or extended with zeros.
    uint8_t small[32];
    std::vector<uint8_t> large;
    uint8_t* iv0 = small;
    if (n > sizeof(small)) {
        large.resize(n);
        iv0 = large.data();
    }
    std::memset(iv0, 0, n);
    const uint32_t iv_length = iv != nullptr ? iv->length() : 0;
    if (iv_length > 0) std::memcpy(iv0, iv->data(), iv_length < n ? iv_length : n);

    working_iv->set_length(n, 0);
    uint32_t length = n;
    ctk_require(ctk_encrypt(h.object.get(), iv0, n, working_iv->data(), &length),
                zrv_encryption_failure{zrv_msg::encrypt_data});
    working_iv->set_length(length, 1);
}

ZRV_crypto_sym_encryptor::ZRV_crypto_sym_encryptor(ZRVi_factory* root) {
    zrv_check_error_state();
    m_root = ZRV_ref<ZRVi_factory>::share(root);
}

ZRVi_buffer* ZRV_crypto_sym_encryptor::scratch_buffer() {
    // Asked directly rather than through find_interface, which would turn a
    // failed allocation into a missing buffer.
    ZRV_ref<ZRVi_instance> made =
        ZRV_ref<ZRVi_instance>::adopt(m_root ? m_root->create_interface(ZRV_name_ZRVi_buffer, nullptr) : nullptr);
    ZRVi_instance* instance = made.get();
    ZRVi_buffer* buffer = nullptr;
    // The module's own buffer is what the factory nearly always gives; its
    // exact type is checked far more cheaply than a general downcast.
    if (instance != nullptr && typeid(*instance) == typeid(ZRV_buffer)) buffer = static_cast<ZRV_buffer*>(instance);
    else if (instance != nullptr) buffer = dynamic_cast<ZRVi_buffer*>(instance);
    zrv_require(buffer != nullptr, zrv_init_failure{zrv_msg::xol_buffer});
    made.detach();
    return buffer;
}

void ZRV_crypto_sym_encryptor::encrypt(const ZRV_wchar* algorithm, ZRVi_buffer* key, ZRVi_buffer* plaintext,
                                       ZRVi_crypto_enc_data* result, ZRVi_buffer* iv) {
    zrv_check_error_state();
    ctk_handles h;
    h.open_contexts();
    const int32_t id = zrv_algorithm_id_from_wide_name(algorithm);
    h.make_secret_key(key->data(), key->length());
    h.make_object(CTK_KIND_SYM_CIPHER, id, 0, zrv_msg::the_crypto_object);
    const uint32_t block_length = block_length_of(h.object.get());
    padding_on(h.object.get());

    ZRV_interface_ptr<ZRVi_buffer> working_iv(scratch_buffer());  // released before the handles are freed
    zrv_compute_working_iv(block_length, key, iv, working_iv.get());
    const ctk_item iv_item{working_iv->length(), working_iv->data()};
    ctk_require(ctk_encrypt_init(h.object.get(), h.secret_key.get(), &iv_item),
                zrv_init_failure{zrv_msg::init_encryption});

    ZRVi_buffer* ciphertext = result->get_buffer();
    const zrv_aliased_input source(plaintext, ciphertext);
    const uint32_t plaintext_length = source.get()->length();
    // Room for the padding: at most one IV length more than the plaintext.
    ciphertext->set_length(plaintext_length + working_iv->length(), 0);
    uint32_t length = ciphertext->length();
    ctk_require(ctk_encrypt(h.object.get(), source.get()->data(), plaintext_length, ciphertext->data(), &length),
                zrv_encryption_failure{zrv_msg::encrypt_data});
    ciphertext->set_length(length, 1);
    result->set_algorithm(id);
    result->set_data_length(static_cast<int32_t>(plaintext_length));
}

void ZRV_crypto_sym_encryptor::decrypt(ZRVi_buffer* key, ZRVi_crypto_enc_data* data, ZRVi_buffer* plaintext,
                                       ZRVi_buffer* iv) {
    zrv_check_error_state();
    ctk_handles h;
    h.open_contexts();
    h.make_secret_key(key->data(), key->length());
    h.make_object(CTK_KIND_SYM_CIPHER, data->get_algorithm(), 0, zrv_msg::the_crypto_object);
    padding_on(h.object.get());
    const uint32_t block_length = block_length_of(h.object.get());

    ZRV_interface_ptr<ZRVi_buffer> working_iv(scratch_buffer());
    zrv_compute_working_iv(block_length, key, iv, working_iv.get());
    const ctk_item iv_item{working_iv->length(), working_iv->data()};
    ctk_require(ctk_decrypt_init(h.object.get(), h.secret_key.get(), &iv_item),
                zrv_init_failure{zrv_msg::init_decryption});

    // The plaintext length comes from removing the padding; the stored data
    // length is not consulted.
    const zrv_aliased_input aliased(data->get_buffer(), plaintext);
    ZRVi_buffer* ciphertext = aliased.get();
    const uint32_t ciphertext_length = ciphertext != nullptr ? ciphertext->length() : 0;
    const uint8_t* ciphertext_bytes = ciphertext != nullptr ? ciphertext->data() : nullptr;
    plaintext->set_length(ciphertext_length, 0);
    uint32_t length = ciphertext_length;
    ctk_require(ctk_decrypt(h.object.get(), ciphertext_bytes, ciphertext_length, plaintext->data(), &length),
                zrv_decryption_failure{zrv_msg::decrypt});
    plaintext->set_length(length, 1);
}

int32_t ZRV_crypto_sym_encryptor::get_key_length(int32_t algorithm_id) {
    zrv_check_error_state();
    if (algorithm_id != CTK_ALG_AES_256_CBC && algorithm_id != CTK_ALG_AES_256_CFB)
        zrv_init_failure{zrv_msg::unsupported_algorithm}.raise();
    return k_key_length;
}

int32_t ZRV_crypto_sym_encryptor::get_key_length_by_name(const ZRV_wchar* algorithm) {
    zrv_check_error_state();
    return get_key_length(zrv_algorithm_id_from_wide_name(algorithm));
}

int32_t ZRV_crypto_sym_encryptor::get_algorithm_id(const ZRV_wchar* algorithm) {
    zrv_check_error_state();
    ctk_handles h;
    h.open_contexts();
    return zrv_algorithm_id_from_wide_name(algorithm);
}

ZRVi_instance* make_crypto_sym_encryptor(ZRVi_factory* root) {
    return static_cast<ZRVi_crypto_sym_encryptor*>(new ZRV_crypto_sym_encryptor(root));
}
