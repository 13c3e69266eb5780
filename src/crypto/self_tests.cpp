#include "crypto/self_tests.h"

#include <cstring>

#include "base/aes256_known_answers.h"
#include "crypto/crypto_makers.h"
#include "crypto/ctk_handles.h"
#include "crypto/rsa_procedures.h"
#include "frame/module_state.h"

namespace {

// NIST SP 800-38A, Appendix F: the key, IV, plaintext and ECB and CBC
// ciphertexts are base/aes256_known_answers.h; here F.3.17
// CFB128-AES256.Encrypt under the same key and IV. ECB takes no IV.
const uint8_t k_zero_iv[16] = {};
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
        ctk_require(ctk_encrypt_update(cipher, aes256_kat_plaintext + i * k_block, k_block, area, &length), no_update);
        encrypted = length == k_block && std::memcmp(area, expected + i * k_block, k_block) == 0;
    }
    ctk_require(ctk_decrypt_init(cipher, key, &iv_item), no_init);
    if (!encrypted) return false;
    for (uint32_t i = 0; i < k_blocks; ++i) {
        uint32_t length = k_block;
        ctk_require(ctk_decrypt_update(cipher, expected + i * k_block, k_block, area, &length), no_update);
        if (length != k_block || std::memcmp(area, aes256_kat_plaintext + i * k_block, k_block) != 0) return false;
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
        ctk_item key_item = item_of(aes256_kat_key, sizeof(aes256_kat_key));
        ctk_require(ctk_secret_key_new(shared.library.get(), 1, &key_item, shared.secret_key.out()),
                    zrv_init_failure{zrv_msg::create_key});
        struct mode {
            int32_t id;
            const uint8_t* iv;
            const uint8_t* expected;
        };
        const mode modes[] = {{CTK_ALG_AES_256_ECB, k_zero_iv, aes256_kat_ecb},
                              {CTK_ALG_AES_256_CBC, aes256_kat_iv, aes256_kat_cbc},
                              {CTK_ALG_AES_256_CFB, aes256_kat_iv, k_cfb_ciphertext}};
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
