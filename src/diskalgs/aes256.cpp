// Choice of the AES-256 implementation, the CFB-8 tail procedure and the
// known-answer test the catalogue runs before it offers AES-256-CBC.
#include <cstring>

#include "base/aes256_known_answers.h"
#include "base/secure_wipe.h"
#include "base/test_seam.h"
#include "diskalgs/aes256.h"

namespace {

// NIST SP 800-38A, Appendix F (base/aes256_known_answers.h), and F.3.11
// CFB8-AES256.Encrypt, 18 bytes, under the same key and IV.
const uint8_t k_kat_cfb8[18] = {0xdc, 0x1f, 0x1a, 0x85, 0x20, 0xa6, 0x4d, 0xb5, 0x5f,
                                0xcc, 0x8a, 0xc5, 0x54, 0x84, 0x4e, 0x88, 0x97, 0x00};

// Compares without an early exit so every check of the test runs fully.
bool same(const uint8_t* a, const uint8_t* b, size_t n) noexcept {
    uint8_t diff = 0;
    for (size_t i = 0; i < n; ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

const aes256_impl& aes256_active() noexcept {
    if (const aes256_impl* wide = aes256_vaes512()) return *wide;
    if (const aes256_impl* vaes = aes256_vaes()) return *vaes;
    if (const aes256_impl* ni = aes256_aesni()) return *ni;
    return aes256_portable();
}

void aes256_cfb8(const aes256_impl& impl, const aes256_schedule* ks, bool encrypt, uint8_t reg[16], uint8_t* data,
                 size_t length) noexcept {
    uint8_t out[16];
    for (size_t i = 0; i < length; ++i) {
        std::memcpy(out, reg, 16);
        impl.encrypt_blocks(ks, out, 1);
        uint8_t in = data[i];
        data[i] = static_cast<uint8_t>(in ^ out[0]);
        std::memmove(reg, reg + 1, 15);
        reg[15] = encrypt ? data[i] : in;
    }
    secure_wipe(out, sizeof(out));
}

bool aes256_known_answer_test(const aes256_impl& impl) noexcept {
    aes256_schedule ks;
    aes256_expand_key(aes256_kat_key, &ks);
    bool pass = true;
    uint8_t block[16], chain[16];

    for (int i = 0; i < 4; ++i) {
        std::memcpy(block, aes256_kat_plaintext + 16 * i, 16);
        impl.encrypt_blocks(&ks, block, 1);
        // Test builds: corrupts a computed block to show the start-up failing.
        if (zrv_test_break("aes256_known_answer")) block[0] ^= 1;
        pass &= same(block, aes256_kat_ecb + 16 * i, 16);
        impl.decrypt_blocks(&ks, block, 1);
        pass &= same(block, aes256_kat_plaintext + 16 * i, 16);
    }

    std::memcpy(chain, aes256_kat_iv, 16);
    for (int i = 0; i < 4; ++i) {
        std::memcpy(block, aes256_kat_plaintext + 16 * i, 16);
        impl.cbc_encrypt(&ks, chain, block, 1);
        pass &= same(block, aes256_kat_cbc + 16 * i, 16);
    }
    std::memcpy(chain, aes256_kat_iv, 16);
    for (int i = 0; i < 4; ++i) {
        std::memcpy(block, aes256_kat_cbc + 16 * i, 16);
        impl.cbc_decrypt(&ks, chain, block, 1);
        pass &= same(block, aes256_kat_plaintext + 16 * i, 16);
    }

    uint8_t stream[18];
    std::memcpy(stream, aes256_kat_plaintext, 18);
    std::memcpy(chain, aes256_kat_iv, 16);
    aes256_cfb8(impl, &ks, true, chain, stream, 18);
    pass &= same(stream, k_kat_cfb8, 18);
    std::memcpy(chain, aes256_kat_iv, 16);
    aes256_cfb8(impl, &ks, false, chain, stream, 18);
    pass &= same(stream, aes256_kat_plaintext, 18);

    secure_wipe(&ks, sizeof(ks));
    return pass;
}
