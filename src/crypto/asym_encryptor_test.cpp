#include "crypto/asym_encryptor.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "base/test_seam.h"
#include "crypto/asym_test_support.h"
#include "crypto/crypto_makers.h"

namespace {

using asym_test::bytes;
using crypto_test::buffer_holder;
using zrv_testing::expect_zrv_throw;

class CryptoAsymEncryptor : public asym_test::entropy_fixture {
protected:
    void SetUp() override {
        entropy_fixture::SetUp();
        enc.reset(ask<ZRVi_crypto_asym_encryptor_var_pad>());
        data.reset(ask<ZRVi_crypto_enc_data>());
        ASSERT_TRUE(enc);
        ASSERT_TRUE(data);
        pub.set(asym_test::rsa_2048().pkcs1_public);
        priv.set(asym_test::rsa_2048().pkcs1_private);
    }
    static bytes text(size_t n) {
        bytes t(n);
        for (size_t i = 0; i < n; ++i) t[i] = static_cast<uint8_t>(i * 31 + 7);
        return t;
    }
    bytes ciphertext() { return crypto_test::bytes_of(data->get_buffer()); }

    ZRV_interface_ptr<ZRVi_crypto_asym_encryptor_var_pad> enc{nullptr};
    ZRV_interface_ptr<ZRVi_crypto_enc_data> data{nullptr};
    buffer_holder pub, priv;
};

// OpenSSL's own PKCS #1 v1.5 decryption of one block.
bytes openssl_decrypt(const bytes& block) {
    const auto& der = asym_test::rsa_2048().pkcs1_private;
    const unsigned char* p = der.data();
    EVP_PKEY* key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    bytes out(256);
    size_t length = out.size();
    bool ok = EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_decrypt(ctx, out.data(), &length, block.data(), block.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    out.resize(ok ? length : 0);
    return out;
}

TEST_F(CryptoAsymEncryptor, NamesFollowTheRule) {
    EXPECT_EQ(enc->algorithm_id(u"RSA-PKCS1"), 6);
    EXPECT_EQ(enc->algorithm_id(u"RSA_PKCS1"), 6);
    EXPECT_EQ(enc->algorithm_id(u"RSA-PKCS1-RAW"), 4105);
    expect_zrv_throw<ZRV_initialization_exception>([&] { enc->algorithm_id(u"rsa_pkcs1"); }, ZRV_E_INITIALIZATION,
                                                   "Invalid algorithm passed");
    buffer_holder plain(text(10));
    expect_zrv_throw<ZRV_initialization_exception>([&] { enc->encrypt(pub, plain, data.get(), u"RSA_PKCS1_OAEP"); },
                                                   ZRV_E_INITIALIZATION, "Failed to create cryptographic object");
    int32_t block = 0, piece = 0;
    enc->block_sizes(pub, &block, &piece, u"RSA_PKCS1");
    EXPECT_EQ(block, 256);
    EXPECT_EQ(piece, 245);
    enc->block_sizes(pub, &block, &piece, u"RSA_PKCS1_RAW");
    EXPECT_EQ(piece, 245);
    asym_test::expect_all_handles_freed("ctk_object_new");
}

class CryptoAsymEncryptorLengths : public CryptoAsymEncryptor, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(CryptoAsymEncryptorLengths, RoundTripInWholeBlocks) {
    const uint32_t length = GetParam();
    buffer_holder plain(text(length)), back(bytes{1, 2, 3});
    enc->encrypt(pub, plain, data.get(), u"RSA-PKCS1");
    const uint32_t pieces = (length + 244) / 245;
    EXPECT_EQ(ciphertext().size(), pieces * 256u);
    EXPECT_EQ(data->get_data_length(), static_cast<int32_t>(length));
    EXPECT_EQ(data->get_algorithm(), 6);
    // Block i is the encryption of piece i.
    const bytes all = ciphertext(), expected = text(length);
    for (uint32_t i = 0; i < pieces; ++i) {
        bytes block(all.begin() + i * 256, all.begin() + (i + 1) * 256);
        uint32_t start = i * 245, end = std::min(length, start + 245);
        EXPECT_EQ(openssl_decrypt(block), bytes(expected.begin() + start, expected.begin() + end)) << i;
    }
    enc->decrypt(priv, data.get(), back);
    EXPECT_EQ(back.bytes(), text(length));
    asym_test::expect_all_handles_freed();
}

INSTANTIATE_TEST_SUITE_P(Crypto, CryptoAsymEncryptorLengths, ::testing::Values(0u, 1u, 245u, 246u, 490u, 1000u));

TEST_F(CryptoAsymEncryptor, OverheadSetsThePieceLength) {
    buffer_holder plain(text(500)), back;
    enc->encrypt_padded(pub, plain, data.get(), 11, u"RSA_PKCS1");
    bytes with_padded = ciphertext();
    enc->encrypt(pub, plain, data.get(), u"RSA_PKCS1");
    EXPECT_EQ(with_padded.size(), ciphertext().size());
    enc->decrypt_padded(priv, data.get(), 11, back);
    EXPECT_EQ(back.bytes(), text(500));
    enc->encrypt_padded(pub, plain, data.get(), 56, u"RSA_PKCS1");  // pieces of 200 bytes
    EXPECT_EQ(ciphertext().size(), 3u * 256u);
    enc->decrypt_padded(priv, data.get(), 56, back);
    EXPECT_EQ(back.bytes(), text(500));
    // The raw algorithm with the same overhead round-trips too.
    enc->encrypt_padded(pub, plain, data.get(), 11, u"RSA_PKCS1_RAW");
    EXPECT_EQ(data->get_algorithm(), 4105);
    enc->decrypt_padded(priv, data.get(), 11, back);
    EXPECT_EQ(back.bytes(), text(500));
}

TEST_F(CryptoAsymEncryptor, OverheadWithoutRoomIsAnInvalidParameter) {
    buffer_holder plain(text(10)), back;
    enc->encrypt(pub, plain, data.get(), u"RSA_PKCS1");
    for (uint32_t overhead : {256u, 300u}) {
        expect_zrv_throw<ZRV_invalid_parameter_exception>(
            [&] { enc->encrypt_padded(pub, plain, data.get(), overhead, u"RSA_PKCS1"); }, ZRV_E_INVALID_PARAMETER,
            "Overhead leaves no room in the block");
        expect_zrv_throw<ZRV_invalid_parameter_exception>(
            [&] { enc->decrypt_padded(priv, data.get(), overhead, back); }, ZRV_E_INVALID_PARAMETER,
            "Overhead leaves no room in the block");
    }
    asym_test::expect_all_handles_freed();
}

TEST_F(CryptoAsymEncryptor, KeysThatDoNotReadLeaveTheOutputsAlone) {
    buffer_holder plain(text(10)), back(bytes{7});
    enc->encrypt(pub, plain, data.get(), u"RSA_PKCS1");
    const bytes before = ciphertext();
    for (const bytes& bad : {bytes{}, bytes{0x30, 0x03, 0x02, 0x01, 0x05}, asym_test::rsa_2048().pkcs8}) {
        buffer_holder key(bad);
        expect_zrv_throw<ZRV_crypto_invalid_key_exception>([&] { enc->encrypt(key, plain, data.get(), u"RSA_PKCS1"); },
                                                           ZRV_E_INVALID_KEY,
                                                           "Key data is invalid failed to create key");
        expect_zrv_throw<ZRV_crypto_invalid_key_exception>([&] { enc->decrypt(key, data.get(), back); },
                                                           ZRV_E_INVALID_KEY,
                                                           "Key data is invalid failed to create key");
    }
    EXPECT_EQ(ciphertext(), before);
    EXPECT_EQ(data->get_data_length(), 10);
    EXPECT_EQ(back.bytes(), bytes{7});
    // A SubjectPublicKeyInfo serves as the public key.
    buffer_holder spki(asym_test::rsa_2048().spki);
    enc->encrypt(spki, plain, data.get(), u"RSA_PKCS1");
    enc->decrypt(priv, data.get(), back);
    EXPECT_EQ(back.bytes(), text(10));
}

struct enc_fault {
    const char* operation;
    uint32_t skip;
    uint32_t code;
    const char* message;
};

class CryptoAsymEncryptorFaults : public CryptoAsymEncryptor, public ::testing::WithParamInterface<enc_fault> {};

TEST_P(CryptoAsymEncryptorFaults, EncryptionFailuresHaveTheirMessages) {
    const enc_fault& c = GetParam();
    buffer_holder plain(text(300));
    data->set_algorithm(99);
    data->set_data_length(1234);
    zrv_test_arm_fault(c.operation, CTK_E_FAULT_INJECTED, c.skip);
    auto call = [&] { enc->encrypt(pub, plain, data.get(), u"RSA_PKCS1"); };
    if (c.code == ZRV_E_ENCRYPTION) {
        expect_zrv_throw<ZRV_crypto_encryption_exception>(call, c.code, c.message);
        EXPECT_EQ(ciphertext().size(), 512u);  // already sized for both blocks
    } else {
        expect_zrv_throw<ZRV_initialization_exception>(call, c.code, c.message);
    }
    EXPECT_EQ(data->get_algorithm(), 99);
    EXPECT_EQ(data->get_data_length(), 1234);
    asym_test::expect_all_handles_freed(c.operation);
}

INSTANTIATE_TEST_SUITE_P(
    Crypto, CryptoAsymEncryptorFaults,
    ::testing::Values(enc_fault{"ctk_library_context_new", 0, ZRV_E_INITIALIZATION, "Unable to create library context"},
                      enc_fault{"ctk_crypto_context_new", 0, ZRV_E_INITIALIZATION,
                                "Unable to create cryptographic context"},
                      enc_fault{"ctk_key_context_new", 0, ZRV_E_INITIALIZATION, "Unable to create key context"},
                      enc_fault{"ctk_object_new", 0, ZRV_E_INITIALIZATION, "Failed to create cryptographic object"},
                      enc_fault{"ctk_asym_encrypt_init", 0, ZRV_E_INITIALIZATION,
                                "Failed to initialize cryptographic object"},
                      enc_fault{"ctk_object_get_info", 0, ZRV_E_INITIALIZATION, "Failed to get block size"},
                      enc_fault{"ctk_asym_encrypt", 1, ZRV_E_ENCRYPTION, "Failed to encrypt data"}));

class CryptoAsymDecryption : public CryptoAsymEncryptor {
protected:
    void SetUp() override {
        CryptoAsymEncryptor::SetUp();
        buffer_holder plain(text(300));
        enc->encrypt(pub, plain, data.get(), u"RSA_PKCS1");
        zrv_test_reset_faults();
    }
    void expect_decrypt_failure() {
        buffer_holder back;
        expect_zrv_throw<ZRV_crypto_decryption_exception>([&] { enc->decrypt(priv, data.get(), back); },
                                                          ZRV_E_DECRYPTION, "Decrypt failure");
        asym_test::expect_all_handles_freed();
    }
};

TEST_F(CryptoAsymDecryption, RetriesOnlyOnTheTwoRetryCodes) {
    const struct {
        int code;
        uint32_t calls;
    } cases[] = {{CTK_E_ASYM_RETRY_A, 2}, {CTK_E_ASYM_RETRY_B, 2}, {CTK_E_FAILED, 1}};
    for (const auto& c : cases) {
        zrv_test_reset_faults();
        zrv_test_arm_fault("ctk_asym_decrypt", c.code);
        // The retry reads the first 255 bytes of a good block, which do not
        // decrypt either.
        expect_decrypt_failure();
        EXPECT_EQ(zrv_test_fault_calls("ctk_asym_decrypt"), c.calls) << c.code;
    }
    // A block above the modulus gets the real first code and its retry.
    zrv_test_reset_faults();
    std::fill(data->get_buffer()->data(), data->get_buffer()->data() + 256, 0xff);
    expect_decrypt_failure();
    EXPECT_EQ(zrv_test_fault_calls("ctk_asym_decrypt"), 2u);
}

TEST_F(CryptoAsymDecryption, CiphertextThatDoesNotMatchItsLengthIsRefused) {
    ZRVi_buffer* stored = data->get_buffer();
    const bytes good = crypto_test::bytes_of(stored);
    stored->set_length(511, 1);  // a partial last block
    expect_decrypt_failure();
    stored->assign(good.data(), 512);
    stored->append(good.data(), 256);  // one block more than the length needs
    expect_decrypt_failure();
    stored->assign(good.data(), 512);
    for (int32_t wrong : {299, 301, 600, -1, INT32_MAX}) {
        data->set_data_length(wrong);
        expect_decrypt_failure();
    }
    // A length the blocks cannot hold never sizes the output for it.
    data->set_data_length(-1);
    buffer_holder untouched;
    EXPECT_THROW(enc->decrypt(priv, data.get(), untouched), ZRV_crypto_decryption_exception);
    EXPECT_EQ(untouched.buffer->length(), 0u);
    data->set_data_length(300);
    buffer_holder back;
    enc->decrypt(priv, data.get(), back);
    EXPECT_EQ(back.bytes(), text(300));
}

TEST_F(CryptoAsymDecryption, InitialisationFailuresAndToolkitOverreach) {
    buffer_holder back;
    zrv_test_arm_fault("ctk_asym_decrypt_init", CTK_E_FAULT_INJECTED);
    expect_zrv_throw<ZRV_initialization_exception>([&] { enc->decrypt(priv, data.get(), back); }, ZRV_E_INITIALIZATION,
                                                   "Failed to initialize cryptographic object");
    // A toolkit that claims more bytes than it was allowed to write.
    zrv_test_arm_fault(ctk_length_fault("ctk_asym_decrypt").c_str(), 1);
    expect_decrypt_failure();
}

TEST_F(CryptoAsymEncryptor, ErrorStateRefusesEverything) {
    buffer_holder plain(text(3)), back;
    zrv_enter_error_state("test-induced failure", 0xCC000008u);
    int32_t a = 0, b = 0;
    asym_test::expect_error_state_refusal([&] { enc->encrypt(pub, plain, data.get(), u"RSA_PKCS1"); });
    asym_test::expect_error_state_refusal([&] { enc->decrypt(priv, data.get(), back); });
    asym_test::expect_error_state_refusal([&] { enc->block_sizes(pub, &a, &b, u"RSA_PKCS1"); });
    asym_test::expect_error_state_refusal([&] { enc->algorithm_id(u"RSA_PKCS1"); });
    asym_test::expect_error_state_refusal([&] { enc->encrypt_padded(pub, plain, data.get(), 11, u"RSA_PKCS1"); });
    asym_test::expect_error_state_refusal([&] { enc->decrypt_padded(priv, data.get(), 11, back); });
    EXPECT_EQ(ask<ZRVi_crypto_asym_encryptor>(), nullptr);
    EXPECT_EQ(zrv_test_fault_calls("ctk_library_context_new"), 0u);
}

}  // namespace
