// crypto.h: the cryptographic service interfaces.
#ifndef ZRV_CRYPTO_H
#define ZRV_CRYPTO_H

#include "zrv/buffer.h"

// Ciphertext, plaintext length and toolkit algorithm id (150 AES-256-CBC,
// 152 AES-256-CFB, 6 / 4105 for RSA), filled and read by both encryptors.
class ZRV_TYPE_VISIBLE ZRVi_crypto_enc_data : public ZRVi_instance {
public:
    virtual void set_data_length(int32_t length) = 0;   // slot 2
    virtual int32_t get_data_length() = 0;              // slot 3
    virtual void set_algorithm(int32_t algorithm) = 0;  // slot 4
    virtual int32_t get_algorithm() = 0;                // slot 5
    virtual ZRVi_buffer* get_buffer() = 0;              // slot 6: no reference added
};
ZRV_INTERFACE_NAME(ZRVi_crypto_enc_data);

class ZRV_TYPE_VISIBLE ZRVi_crypto_sym_encryptor : public ZRVi_instance {
public:
    virtual void encrypt(const ZRV_wchar* algorithm, ZRVi_buffer* key, ZRVi_buffer* plaintext,
                         ZRVi_crypto_enc_data* result, ZRVi_buffer* iv) = 0;                 // slot 2
    virtual void decrypt(ZRVi_buffer* key, ZRVi_crypto_enc_data* data, ZRVi_buffer* plaintext,
                         ZRVi_buffer* iv) = 0;                                                // slot 3
    virtual int32_t get_key_length(int32_t algorithm_id) = 0;                                 // slot 4
    virtual int32_t get_key_length_by_name(const ZRV_wchar* algorithm) = 0;                   // slot 5
    virtual int32_t get_algorithm_id(const ZRV_wchar* algorithm) = 0;                         // slot 6
};
ZRV_INTERFACE_NAME(ZRVi_crypto_sym_encryptor);

class ZRV_TYPE_VISIBLE ZRVi_crypto_digest_gen : public ZRVi_instance {
public:
    virtual void generate_digest(ZRVi_buffer* input, ZRVi_buffer* output, const ZRV_wchar* algorithm) = 0;  // slot 2
};
ZRV_INTERFACE_NAME(ZRVi_crypto_digest_gen);

// Parameter record of ZRVi_crypto_pkcs5_hash_gen::derive_key (556 bytes, no padding).
struct ZRV_pkcs5_hash_params {
    uint8_t salt[32];          // in: always exactly 32 bytes are used
    int32_t iteration_count;   // in
    int32_t algorithm_id;      // out: 4140 on success
    uint8_t derived_key[512];  // out: zeroed, then the first key_length bytes
    int32_t key_length;        // in: at most 512
};
static_assert(sizeof(ZRV_pkcs5_hash_params) == 556, "parameter record layout");

class ZRV_TYPE_VISIBLE ZRVi_crypto_pkcs5_hash_gen : public ZRVi_instance {
public:
    virtual void derive_key(ZRVi_buffer* password, ZRV_pkcs5_hash_params* params) = 0;  // slot 2
};
ZRV_INTERFACE_NAME(ZRVi_crypto_pkcs5_hash_gen);

class ZRV_TYPE_VISIBLE ZRVi_crypto_pkcs5_hash_gen2 : public ZRVi_instance {
public:
    virtual void derive_key2(ZRVi_buffer* password, ZRVi_buffer* salt, int32_t iteration_count,
                             int32_t key_length, int32_t* algorithm_id, ZRVi_buffer* key) = 0;  // slot 2
};
ZRV_INTERFACE_NAME(ZRVi_crypto_pkcs5_hash_gen2);

class ZRV_TYPE_VISIBLE ZRVi_crypto_pkcs8_to_binary_converter : public ZRVi_instance {
public:
    virtual void convert(ZRVi_buffer* pkcs8_der, ZRVi_buffer* output) = 0;  // slot 2
};
ZRV_INTERFACE_NAME(ZRVi_crypto_pkcs8_to_binary_converter);

// Export formats of ZRVi_crypto_asym_key_gen2: 2 = SubjectPublicKeyInfo /
// PKCS#8 held by the key object; any other value = PKCS #1 DER.
enum : int32_t { ZRV_KEY_FORMAT_PKCS1 = 0, ZRV_KEY_FORMAT_X509_PKCS8 = 2 };

class ZRV_TYPE_VISIBLE ZRVi_crypto_asym_key_gen : public ZRVi_instance {
public:
    virtual void generate() = 0;               // slot 2
    virtual ZRVi_buffer* public_key() = 0;     // slot 3: PKCS #1 RSAPublicKey DER, no reference added
    virtual ZRVi_buffer* private_key() = 0;    // slot 4: PKCS #1 RSAPrivateKey DER, no reference added
    virtual void wipe_keys() = 0;              // slot 5
};
ZRV_INTERFACE_NAME(ZRVi_crypto_asym_key_gen);

class ZRV_TYPE_VISIBLE ZRVi_crypto_asym_key_gen2 : public ZRVi_crypto_asym_key_gen {
public:
    virtual void export_public_key(int32_t format, ZRVi_buffer* out) = 0;   // slot 6
    virtual void export_private_key(int32_t format, ZRVi_buffer* out) = 0;  // slot 7
};
ZRV_INTERFACE_NAME(ZRVi_crypto_asym_key_gen2);

class ZRV_TYPE_VISIBLE ZRVi_crypto_asym_encryptor : public ZRVi_instance {
public:
    virtual void encrypt(ZRVi_buffer* public_key, ZRVi_buffer* plaintext, ZRVi_crypto_enc_data* data,
                         const ZRV_wchar* algorithm) = 0;                                      // slot 2
    virtual void decrypt(ZRVi_buffer* private_key, ZRVi_crypto_enc_data* data, ZRVi_buffer* plaintext) = 0;  // slot 3
    virtual void block_sizes(ZRVi_buffer* public_key, int32_t* block_length, int32_t* piece_length,
                             const ZRV_wchar* algorithm) = 0;                                  // slot 4
};
ZRV_INTERFACE_NAME(ZRVi_crypto_asym_encryptor);

class ZRV_TYPE_VISIBLE ZRVi_crypto_asym_encryptor_var_pad : public ZRVi_crypto_asym_encryptor {
public:
    virtual int32_t algorithm_id(const ZRV_wchar* algorithm) = 0;  // slot 5
    virtual void encrypt_padded(ZRVi_buffer* public_key, ZRVi_buffer* plaintext, ZRVi_crypto_enc_data* data,
                                uint32_t overhead, const ZRV_wchar* algorithm) = 0;         // slot 6
    virtual void decrypt_padded(ZRVi_buffer* private_key, ZRVi_crypto_enc_data* data, uint32_t overhead,
                                ZRVi_buffer* plaintext) = 0;                                 // slot 7
};
ZRV_INTERFACE_NAME(ZRVi_crypto_asym_encryptor_var_pad);

class ZRV_TYPE_VISIBLE ZRVi_crypto_self_tests : public ZRVi_instance {
public:
    virtual bool run_tests() = 0;  // slot 2
};
ZRV_INTERFACE_NAME(ZRVi_crypto_self_tests);

#endif
