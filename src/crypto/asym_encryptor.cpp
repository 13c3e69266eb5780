#include "crypto/asym_encryptor.h"

#include "crypto/algorithm_name.h"
#include "crypto/ctk_handles.h"
#include "frame/module_state.h"
#include "frame/service_makers.h"

namespace {

[[noreturn]] void fail_init(const char* message) {
    throw ZRV_initialization_exception(message, ZRV_E_INITIALIZATION);
}
[[noreturn]] void fail_decrypt() { throw ZRV_crypto_decryption_exception("Decrypt failure", ZRV_E_DECRYPTION); }

// The handles of one call, freed in the order cipher object, key object, key
// context, crypto context, library context.
struct key_bundle {
    key_bundle() {
        if (ctk_library_context_new(CTK_RESOURCES_DEFAULT, 0, library.out()) != CTK_OK)
            fail_init("Unable to create library context");
        if (ctk_crypto_context_new(library.get(), 0, crypto.out()) != CTK_OK)
            fail_init("Unable to create cryptographic context");
        if (ctk_key_context_new(library.get(), 0, CTK_KEY_TYPE_RSA, key_context.out()) != CTK_OK)
            fail_init("Unable to create key context");
    }

    void read_key(ZRVi_buffer* bytes, bool private_half) {
        uint32_t consumed = 0;
        int result = private_half ? ctk_private_key_from_binary(key_context.get(), 1, CTK_KEY_TYPE_RSA,
                                                                bytes->length(), bytes->data(), &consumed, key.out())
                                  : ctk_public_key_from_binary(key_context.get(), 1, CTK_KEY_TYPE_RSA,
                                                               bytes->length(), bytes->data(), &consumed, key.out());
        if (result != CTK_OK)
            throw ZRV_crypto_invalid_key_exception("Key data is invalid failed to create key", ZRV_E_INVALID_KEY);
    }

    // Creates and initialises the cipher object; answers the block length.
    uint32_t open_cipher(int32_t algorithm, uint32_t direction) {
        if (ctk_object_new(crypto.get(), CTK_KIND_ASYM_CIPHER, algorithm, direction, cipher.out()) != CTK_OK)
            fail_init("Failed to create cryptographic object");
        int init = direction == CTK_FLAG_ENCRYPT ? ctk_asym_encrypt_init(cipher.get(), key.get())
                                                 : ctk_asym_decrypt_init(cipher.get(), key.get());
        if (init != CTK_OK) fail_init("Failed to initialize cryptographic object");
        uint32_t block = 0;
        if (ctk_object_get_info(cipher.get(), CTK_INFO_ASYM_BLOCK_LENGTH, &block) != CTK_OK)
            fail_init("Failed to get block size");
        return block;
    }

    ctk_library_handle library;
    ctk_crypto_handle crypto;
    ctk_key_context_handle key_context;
    ctk_key_handle key;
    ctk_object_handle cipher;
};

void check_overhead(uint32_t overhead, uint32_t block) {
    if (overhead >= block)
        throw ZRV_invalid_parameter_exception("Overhead leaves no room in the block", ZRV_E_INVALID_PARAMETER);
}

}  // namespace

ZRV_crypto_asym_encryptor::ZRV_crypto_asym_encryptor(ZRVi_factory* root) {
    zrv_check_error_state();
    m_root = root;
    if (m_root != nullptr) m_root->add_ref();
}

ZRV_crypto_asym_encryptor::~ZRV_crypto_asym_encryptor() {
    if (m_root != nullptr) m_root->release();
}

void ZRV_crypto_asym_encryptor::encrypt(ZRVi_buffer* public_key, ZRVi_buffer* plaintext, ZRVi_crypto_enc_data* data,
                                        const ZRV_wchar* algorithm) {
    zrv_check_error_state();
    encrypt_padded(public_key, plaintext, data, pkcs1_overhead, algorithm);
}

void ZRV_crypto_asym_encryptor::decrypt(ZRVi_buffer* private_key, ZRVi_crypto_enc_data* data,
                                        ZRVi_buffer* plaintext) {
    zrv_check_error_state();
    decrypt_padded(private_key, data, pkcs1_overhead, plaintext);
}

int32_t ZRV_crypto_asym_encryptor::algorithm_id(const ZRV_wchar* algorithm) {
    zrv_check_error_state();
    key_bundle bundle;
    return zrv_algorithm_id_from_wide_name(algorithm);
}

void ZRV_crypto_asym_encryptor::block_sizes(ZRVi_buffer* public_key, int32_t* block_length, int32_t* piece_length,
                                            const ZRV_wchar* algorithm) {
    zrv_check_error_state();
    key_bundle bundle;
    int32_t id = zrv_algorithm_id_from_wide_name(algorithm);
    bundle.read_key(public_key, false);
    uint32_t block = bundle.open_cipher(id, CTK_FLAG_ENCRYPT);
    *block_length = static_cast<int32_t>(block);
    *piece_length = static_cast<int32_t>(block) - static_cast<int32_t>(pkcs1_overhead);
}

void ZRV_crypto_asym_encryptor::encrypt_padded(ZRVi_buffer* public_key, ZRVi_buffer* plaintext,
                                               ZRVi_crypto_enc_data* data, uint32_t overhead,
                                               const ZRV_wchar* algorithm) {
    zrv_check_error_state();
    key_bundle bundle;
    const int32_t id = zrv_algorithm_id_from_wide_name(algorithm);
    bundle.read_key(public_key, false);
    const uint32_t block = bundle.open_cipher(id, CTK_FLAG_ENCRYPT);
    check_overhead(overhead, block);

    const uint32_t piece = block - overhead;
    const uint32_t total = plaintext->length();
    const uint64_t pieces = total / piece + (total % piece != 0 ? 1 : 0);
    if (pieces * block > 0xffffffffu)
        throw ZRV_invalid_parameter_exception("Ciphertext would exceed 4 GiB", ZRV_E_INVALID_PARAMETER);
    ZRVi_buffer* ciphertext = data->get_buffer();
    ciphertext->set_length(static_cast<uint32_t>(pieces * block), 0);

    const uint8_t* in = plaintext->data();
    uint8_t* out = ciphertext->data();
    uint32_t consumed = 0;
    for (uint64_t i = 0; i < pieces; ++i) {
        uint32_t length = total - consumed < piece ? total - consumed : piece;
        uint32_t written = block;
        if (ctk_asym_encrypt(bundle.cipher.get(), in, length, out, &written) != CTK_OK)
            throw ZRV_crypto_encryption_exception("Failed to encrypt data", ZRV_E_ENCRYPTION);
        consumed += length;
        if (consumed < total) {
            in += length;
            out += block;  // whatever length the toolkit reported
        }
    }
    data->set_algorithm(id);
    data->set_data_length(static_cast<int32_t>(total));
}

void ZRV_crypto_asym_encryptor::decrypt_padded(ZRVi_buffer* private_key, ZRVi_crypto_enc_data* data,
                                               uint32_t overhead, ZRVi_buffer* plaintext) {
    zrv_check_error_state();
    key_bundle bundle;
    bundle.read_key(private_key, true);
    const uint32_t block = bundle.open_cipher(data->get_algorithm(), CTK_FLAG_DECRYPT);
    check_overhead(overhead, block);

    ZRVi_buffer* ciphertext = data->get_buffer();
    const uint32_t stored = ciphertext->length();
    // A partial last block would be read past the ciphertext's end.
    if (stored % block != 0) fail_decrypt();
    const uint32_t blocks = stored / block;
    // A stored length that the blocks cannot hold (negative, or beyond one
    // piece per block) is refused before the output is sized for it.
    const int32_t stored_length = data->get_data_length();
    if (stored_length < 0 || static_cast<uint64_t>(stored_length) > uint64_t{blocks} * (block - overhead))
        fail_decrypt();
    const uint32_t total = static_cast<uint32_t>(stored_length);
    plaintext->set_length(total, 0);

    const uint8_t* in = ciphertext->data();
    uint8_t* out = plaintext->data();
    uint32_t produced = 0;
    for (uint32_t i = 0; i < blocks; ++i) {
        const uint32_t remaining = total - produced;
        const uint32_t limit = remaining < block - overhead ? remaining : block - overhead;
        uint32_t written = limit;
        int result = ctk_asym_decrypt(bundle.cipher.get(), in, block, out, &written);
        if (result == CTK_E_ASYM_RETRY_A || result == CTK_E_ASYM_RETRY_B) {
            written = limit;
            result = ctk_asym_decrypt(bundle.cipher.get(), in, block - 1, out, &written);
        }
        if (result != CTK_OK || written > limit) fail_decrypt();
        produced += written;
        if (i + 1 < blocks) {
            in += block;
            out += written;
        }
    }
    // Every plaintext byte must come from a block.
    if (produced != total) fail_decrypt();
}

ZRVi_instance* make_crypto_asym_encryptor(ZRVi_factory* root) {
    return static_cast<ZRVi_crypto_asym_encryptor*>(new ZRV_crypto_asym_encryptor(root));
}

ZRVi_instance* make_crypto_asym_encryptor_var_pad(ZRVi_factory* root) {
    return static_cast<ZRVi_crypto_asym_encryptor_var_pad*>(new ZRV_crypto_asym_encryptor(root));
}
