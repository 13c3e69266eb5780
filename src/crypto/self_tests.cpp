#include "crypto/self_tests.h"

#include <cstring>

#include "crypto/crypto_makers.h"
#include "crypto/ctk_handles.h"
#include "crypto/rsa_procedures.h"
#include "frame/module_state.h"

namespace {

// NIST SP 800-38A, Appendix F: the AES-256 key, the IV of F.2/F.3 and the
// four plaintext blocks.
const uint8_t k_aes_key[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                               0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                               0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
const uint8_t k_iv[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                          0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
const uint8_t k_zero_iv[16] = {};
const uint8_t k_plaintext[64] = {
    0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96, 0xe9, 0x3d, 0x7e, 0x11, 0x73, 0x93, 0x17, 0x2a,
    0xae, 0x2d, 0x8a, 0x57, 0x1e, 0x03, 0xac, 0x9c, 0x9e, 0xb7, 0x6f, 0xac, 0x45, 0xaf, 0x8e, 0x51,
    0x30, 0xc8, 0x1c, 0x46, 0xa3, 0x5c, 0xe4, 0x11, 0xe5, 0xfb, 0xc1, 0x19, 0x1a, 0x0a, 0x52, 0xef,
    0xf6, 0x9f, 0x24, 0x45, 0xdf, 0x4f, 0x9b, 0x17, 0xad, 0x2b, 0x41, 0x7b, 0xe6, 0x6c, 0x37, 0x10};
// F.1.5 ECB-AES256.Encrypt.
const uint8_t k_ecb_ciphertext[64] = {
    0xf3, 0xee, 0xd1, 0xbd, 0xb5, 0xd2, 0xa0, 0x3c, 0x06, 0x4b, 0x5a, 0x7e, 0x3d, 0xb1, 0x81, 0xf8,
    0x59, 0x1c, 0xcb, 0x10, 0xd4, 0x10, 0xed, 0x26, 0xdc, 0x5b, 0xa7, 0x4a, 0x31, 0x36, 0x28, 0x70,
    0xb6, 0xed, 0x21, 0xb9, 0x9c, 0xa6, 0xf4, 0xf9, 0xf1, 0x53, 0xe7, 0xb1, 0xbe, 0xaf, 0xed, 0x1d,
    0x23, 0x30, 0x4b, 0x7a, 0x39, 0xf9, 0xf3, 0xff, 0x06, 0x7d, 0x8d, 0x8f, 0x9e, 0x24, 0xec, 0xc7};
// F.2.5 CBC-AES256.Encrypt.
const uint8_t k_cbc_ciphertext[64] = {
    0xf5, 0x8c, 0x4c, 0x04, 0xd6, 0xe5, 0xf1, 0xba, 0x77, 0x9e, 0xab, 0xfb, 0x5f, 0x7b, 0xfb, 0xd6,
    0x9c, 0xfc, 0x4e, 0x96, 0x7e, 0xdb, 0x80, 0x8d, 0x67, 0x9f, 0x77, 0x7b, 0xc6, 0x70, 0x2c, 0x7d,
    0x39, 0xf2, 0x33, 0x69, 0xa9, 0xd9, 0xba, 0xcf, 0xa5, 0x30, 0xe2, 0x63, 0x04, 0x23, 0x14, 0x61,
    0xb2, 0xeb, 0x05, 0xe2, 0xc3, 0x9b, 0xe9, 0xfc, 0xda, 0x6c, 0x19, 0x07, 0x8c, 0x6a, 0x9d, 0x1b};
// F.3.17 CFB128-AES256.Encrypt.
const uint8_t k_cfb_ciphertext[64] = {
    0xdc, 0x7e, 0x84, 0xbf, 0xda, 0x79, 0x16, 0x4b, 0x7e, 0xcd, 0x84, 0x86, 0x98, 0x5d, 0x38, 0x60,
    0x39, 0xff, 0xed, 0x14, 0x3b, 0x28, 0xb1, 0xc8, 0x32, 0x11, 0x3c, 0x63, 0x31, 0xe5, 0x40, 0x7b,
    0xdf, 0x10, 0x13, 0x24, 0x15, 0xe5, 0x4b, 0x92, 0xa1, 0x3e, 0xd0, 0xa8, 0x26, 0x7a, 0xe2, 0xf9,
    0x75, 0xa3, 0x85, 0x74, 0x1a, 0xb9, 0xce, 0xf8, 0x20, 0x31, 0x62, 0x3d, 0x55, 0xb1, 0xe4, 0x71};

// FIPS 180 examples: the digests of "abc".
const uint8_t k_digest_message[3] = {'a', 'b', 'c'};
const uint8_t k_sha1_abc[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
const uint8_t k_sha256_abc[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                  0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                  0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};

constexpr uint32_t k_block = 16;
constexpr uint32_t k_blocks = 4;

ctk_item item_of(const uint8_t* bytes, uint32_t length) { return ctk_item{length, const_cast<uint8_t*>(bytes)}; }

// Encrypts the plaintext block by block and compares; then, only when that
// passed, decrypts the expected ciphertext block by block.
bool block_test(ctk_object* cipher, ctk_secret_key* key, const uint8_t* iv, const uint8_t* expected) {
    ctk_item iv_item = item_of(iv, 16);
    const zrv_init_failure no_init{zrv_msg::init_cipher};
    const zrv_init_failure no_update{zrv_msg::init_encryption};
    ctk_require(ctk_encrypt_init(cipher, key, &iv_item), no_init);
    uint8_t area[k_block];
    bool encrypted = true;
    for (uint32_t i = 0; i < k_blocks && encrypted; ++i) {
        uint32_t length = k_block;
        ctk_require(ctk_encrypt_update(cipher, k_plaintext + i * k_block, k_block, area, &length), no_update);
        encrypted = length == k_block && std::memcmp(area, expected + i * k_block, k_block) == 0;
    }
    ctk_require(ctk_decrypt_init(cipher, key, &iv_item), no_init);
    if (!encrypted) return false;
    for (uint32_t i = 0; i < k_blocks; ++i) {
        uint32_t length = k_block;
        ctk_require(ctk_decrypt_update(cipher, expected + i * k_block, k_block, area, &length), no_update);
        if (length != k_block || std::memcmp(area, k_plaintext + i * k_block, k_block) != 0) return false;
    }
    return true;
}

void open_library(ctk_handles& h) {
    ctk_require(ctk_library_context_new(CTK_RESOURCES_DEFAULT, 0, h.library.out()),
                zrv_init_failure{zrv_msg::library_context});
}

// A crypto context on another record's library context, which outlives it.
void open_crypto(const ctk_handles& shared, ctk_handles& h) {
    ctk_require(ctk_crypto_context_new(shared.library.get(), 0, h.crypto.out()),
                zrv_init_failure{zrv_msg::crypto_context});
}

bool digest_test(const ctk_handles& shared, int32_t id, const uint8_t* expected, uint32_t expected_length) {
    ctk_handles h;
    open_crypto(shared, h);
    h.make_object(CTK_KIND_DIGEST, id, 0, zrv_msg::crypto_object);
    ctk_require(ctk_digest_init(h.object.get()), zrv_init_failure{zrv_msg::digest_init});
    ctk_require(ctk_digest_update(h.object.get(), k_digest_message, sizeof(k_digest_message)),
                zrv_init_failure{zrv_msg::digest_update});
    uint8_t area[64] = {};
    uint32_t length = sizeof(area);
    ctk_require(ctk_digest_final(h.object.get(), area, &length), zrv_init_failure{zrv_msg::digest_final});
    return length != 0 && length <= expected_length && std::memcmp(area, expected, length) == 0;
}

template <class Group>
bool guarded(Group group) {
    try {
        return group();
    } catch (...) {
        return false;
    }
}

}  // namespace

bool ZRV_crypto_self_tests::run_aes_group() {
    return guarded([] {
        ctk_handles shared;
        open_library(shared);
        ctk_item key_item = item_of(k_aes_key, sizeof(k_aes_key));
        ctk_require(ctk_secret_key_new(shared.library.get(), 1, &key_item, shared.secret_key.out()),
                    zrv_init_failure{zrv_msg::create_key});
        struct mode {
            int32_t id;
            const uint8_t* iv;
            const uint8_t* expected;
        };
        const mode modes[] = {{CTK_ALG_AES_256_ECB, k_zero_iv, k_ecb_ciphertext},
                              {CTK_ALG_AES_256_CBC, k_iv, k_cbc_ciphertext},
                              {CTK_ALG_AES_256_CFB, k_iv, k_cfb_ciphertext}};
        for (const mode& m : modes) {
            ctk_handles h;
            open_crypto(shared, h);
            h.make_object(CTK_KIND_SYM_CIPHER, m.id, 0, zrv_msg::cypher_object);
            const uint32_t padding_off = 0;
            ctk_require(ctk_object_set_info(h.object.get(), CTK_INFO_PADDING, &padding_off),
                        zrv_init_failure{zrv_msg::padding_off});
            if (!block_test(h.object.get(), shared.secret_key.get(), m.iv, m.expected)) return false;
        }
        return true;
    });
}

bool ZRV_crypto_self_tests::run_rsa_group() {
    return guarded([] {
        ctk_handles h;
        h.open_contexts();
        // Generated without seeding the context's generator first.
        h.key.reset(zrv_generate_rsa_key_pair(h.library.get(), h.crypto.get(), 2048, 65537, 2,
                                              CTK_ALG_RSA_KEY_GENERATION_FIPS186_3));
        return zrv_pairwise_consistency_test(h.crypto.get(), h.key.get());
    });
}

bool ZRV_crypto_self_tests::run_random_group() {
    return guarded([] {
        ctk_handles h;
        h.open_contexts();
        h.make_object(CTK_KIND_RANDOM, CTK_ALG_RANDOM_HMAC_SHA256, 0, zrv_msg::crypto_object);
        const uint32_t run = 1;
        return ctk_object_set_info(h.object.get(), CTK_INFO_RANDOM_HEALTH_TEST, &run) == CTK_OK;
    });
}

bool ZRV_crypto_self_tests::run_digest_group() {
    return guarded([] {
        ctk_handles shared;
        open_library(shared);
        return digest_test(shared, CTK_ALG_SHA1, k_sha1_abc, sizeof(k_sha1_abc)) &&
               digest_test(shared, CTK_ALG_SHA256, k_sha256_abc, sizeof(k_sha256_abc));
    });
}

bool ZRV_crypto_self_tests::run_tests() {
    bool passed = run_aes_group() && run_rsa_group() && run_random_group() && run_digest_group();
    if (!passed) zrv_enter_error_state(zrv_msg::kat_failed, ZRV_E_ERROR_STATE);
    return passed;
}

ZRVi_instance* make_crypto_self_tests(ZRVi_factory* root) {
    return static_cast<ZRVi_crypto_self_tests*>(new ZRV_crypto_self_tests(root));
}
