#include "crypto/asym_encryptor.h"

#include "base/secure_wipe.h"
#include "crypto/algorithm_name.h"
#include "crypto/aliased_input.h"
#include "crypto/crypto_makers.h"
#include "crypto/ctk_handles.h"
#include "frame/module_state.h"

namespace {

constexpr zrv_decryption_failure k_decrypt_failure{zrv_msg::decrypt};

// The key bundle of one call: library context, crypto context and RSA key
// context, then the key read from the caller's bytes and the cipher object.
void open_bundle(ctk_handles& h) {
    h.open_contexts();
    h.open_key_context();
}

void read_key(ctk_handles& h, ZRVi_buffer* bytes, bool private_half) {
    uint32_t consumed = 0;
    int result = private_half ? ctk_private_key_from_binary(h.key_context.get(), 1, CTK_KEY_TYPE_RSA, bytes->length(),
                                                            bytes->data(), &consumed, h.key.out())
                              : ctk_public_key_from_binary(h.key_context.get(), 1, CTK_KEY_TYPE_RSA, bytes->length(),
                                                           bytes->data(), &consumed, h.key.out());
    ctk_require(result, zrv_invalid_key_failure{zrv_msg::invalid_key_data});
}

// Creates and initialises the cipher object; answers the block length.
uint32_t open_cipher(ctk_handles& h, int32_t algorithm, uint32_t direction) {
    h.make_object(CTK_KIND_ASYM_CIPHER, algorithm, direction, zrv_msg::crypto_object);
    int init = direction == CTK_FLAG_ENCRYPT ? ctk_asym_encrypt_init(h.object.get(), h.key.get())
                                             : ctk_asym_decrypt_init(h.object.get(), h.key.get());
    ctk_require(init, zrv_init_failure{zrv_msg::init_crypto_object});
    uint32_t block = 0;
    ctk_require(ctk_object_get_info(h.object.get(), CTK_INFO_ASYM_BLOCK_LENGTH, &block),
                zrv_init_failure{zrv_msg::block_size});
    return block;
}

void check_overhead(uint32_t overhead, uint32_t block) {
    zrv_require(overhead < block, zrv_parameter_failure{zrv_msg::overhead_too_large});
}

// Decrypts blocks of block bytes at in into the total plaintext bytes at out.
void decrypt_blocks(ctk_handles& h, const uint8_t* in, uint32_t blocks, uint32_t block, uint32_t overhead,
                    uint32_t total, uint8_t* out) {
    uint32_t produced = 0;
    for (uint32_t i = 0; i < blocks; ++i) {
        const uint32_t remaining = total - produced;
        const uint32_t limit = remaining < block - overhead ? remaining : block - overhead;
        uint32_t written = limit;
        int result = ctk_asym_decrypt(h.object.get(), in, block, out, &written);
        if (result == CTK_E_ASYM_RETRY_A || result == CTK_E_ASYM_RETRY_B) {
            written = limit;
            result = ctk_asym_decrypt(h.object.get(), in, block - 1, out, &written);
        }
        ctk_require(result, k_decrypt_failure);
        zrv_require(written <= limit, k_decrypt_failure);
        produced += written;
        if (i + 1 < blocks) {
            in += block;
            out += written;
        }
    }
    // Every plaintext byte must come from a block.
    zrv_require(produced == total, k_decrypt_failure);
}

}  // namespace

ZRV_crypto_asym_encryptor::ZRV_crypto_asym_encryptor(ZRVi_factory* root) {
    zrv_check_error_state();
    m_root = ZRV_ref<ZRVi_factory>::share(root);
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
    ctk_handles h;
    open_bundle(h);
    return zrv_algorithm_id_from_wide_name(algorithm);
}

void ZRV_crypto_asym_encryptor::block_sizes(ZRVi_buffer* public_key, int32_t* block_length, int32_t* piece_length,
                                            const ZRV_wchar* algorithm) {
    zrv_check_error_state();
    ctk_handles h;
    open_bundle(h);
    int32_t id = zrv_algorithm_id_from_wide_name(algorithm);
    read_key(h, public_key, false);
    uint32_t block = open_cipher(h, id, CTK_FLAG_ENCRYPT);
    *block_length = static_cast<int32_t>(block);
    *piece_length = static_cast<int32_t>(block) - static_cast<int32_t>(pkcs1_overhead);
}

void ZRV_crypto_asym_encryptor::encrypt_padded(ZRVi_buffer* public_key, ZRVi_buffer* plaintext,
                                               ZRVi_crypto_enc_data* data, uint32_t overhead,
                                               const ZRV_wchar* algorithm) {
    zrv_check_error_state();
    ctk_handles h;
    open_bundle(h);
    const int32_t id = zrv_algorithm_id_from_wide_name(algorithm);
    read_key(h, public_key, false);
    const uint32_t block = open_cipher(h, id, CTK_FLAG_ENCRYPT);
    check_overhead(overhead, block);

    ZRVi_buffer* ciphertext = data->get_buffer();
    const zrv_aliased_input source(plaintext, ciphertext);
    const uint32_t piece = block - overhead;
    const uint32_t total = source.get()->length();
    const uint64_t pieces = total / piece + (total % piece != 0 ? 1 : 0);
    zrv_require(pieces * block <= 0xffffffffu, zrv_parameter_failure{zrv_msg::ciphertext_too_large});
    ciphertext->set_length(static_cast<uint32_t>(pieces * block), 0);

    const uint8_t* in = source.get()->data();
    uint8_t* out = ciphertext->data();
    uint32_t consumed = 0;
    for (uint64_t i = 0; i < pieces; ++i) {
        uint32_t length = total - consumed < piece ? total - consumed : piece;
        uint32_t written = block;
        ctk_require(ctk_asym_encrypt(h.object.get(), in, length, out, &written),
                    zrv_encryption_failure{zrv_msg::encrypt_data});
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
    ctk_handles h;
    open_bundle(h);
    read_key(h, private_key, true);
    const uint32_t block = open_cipher(h, data->get_algorithm(), CTK_FLAG_DECRYPT);
    check_overhead(overhead, block);

    const zrv_aliased_input ciphertext(data->get_buffer(), plaintext);
    const uint32_t stored = ciphertext.get()->length();
    // A partial last block would be read past the ciphertext's end.
    zrv_require(stored % block == 0, k_decrypt_failure);
    const uint32_t blocks = stored / block;
    // A stored length that the blocks cannot hold (negative, or beyond one
    // piece per block) is refused before the output is sized for it.
    const int32_t stored_length = data->get_data_length();
    zrv_require(stored_length >= 0 && static_cast<uint64_t>(stored_length) <= uint64_t{blocks} * (block - overhead),
                k_decrypt_failure);
    const uint32_t total = static_cast<uint32_t>(stored_length);
    plaintext->set_length(total, 0);
    try {
        decrypt_blocks(h, ciphertext.get()->data(), blocks, block, overhead, total, plaintext->data());
    } catch (...) {
        // Whatever failed, and after however many good blocks, the caller
        // sees the same zeros: no plaintext, and nothing that tells one
        // failure from another.
        secure_wipe(plaintext->data(), plaintext->length());
        throw;
    }
}

ZRVi_instance* make_crypto_asym_encryptor(ZRVi_factory* root) {
    return static_cast<ZRVi_crypto_asym_encryptor*>(new ZRV_crypto_asym_encryptor(root));
}

ZRVi_instance* make_crypto_asym_encryptor_var_pad(ZRVi_factory* root) {
    return static_cast<ZRVi_crypto_asym_encryptor_var_pad*>(new ZRV_crypto_asym_encryptor(root));
}
