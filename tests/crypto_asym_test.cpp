// Self tests, PKCS#8 conversion, RSA encryption and key generation as a
// caller sees them: through the loaded module and its interfaces only, with
// keys made and checked by libcrypto in this process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "live_entropy.h"
#include "openssl_keys.h"
#include "started_module.h"
#include "testing/expect_zrv_throw.h"

namespace {

using zrv_testing::expect_zrv_throw;

using bytes = std::vector<uint8_t>;

const rsa_fixture_key& key_2048() { return rsa_key_2048(); }

class CryptoAsymCaller : public started_module_test {};

TEST_F(CryptoAsymCaller, SelfTestsPass) {
    auto* tests = make<ZRVi_crypto_self_tests>();
    ASSERT_NE(tests, nullptr);
    EXPECT_TRUE(tests->run_tests());
}

TEST_F(CryptoAsymCaller, Pkcs8ConvertsToTheOpenSslPkcs1Key) {
    auto* converter = make<ZRVi_crypto_pkcs8_to_binary_converter>();
    ASSERT_NE(converter, nullptr);
    ZRVi_buffer* out = buffer();
    converter->convert(buffer(key_2048().pkcs8), out);
    EXPECT_EQ(content(out), key_2048().pkcs1_private);
    expect_zrv_throw<ZRV_initialization_exception>([&] { converter->convert(out, buffer()); }, 0xCC000007u,
                                                   "not PKCS#8 format");
}

TEST_F(CryptoAsymCaller, RsaRoundTripsWithOpenSslKeys) {
    auto* encryptor = make<ZRVi_crypto_asym_encryptor>();
    ASSERT_NE(encryptor, nullptr);
    for (uint32_t length : {0u, 1u, 245u, 246u, 490u, 1000u}) {
        bytes text(length);
        for (uint32_t i = 0; i < length; ++i) text[i] = static_cast<uint8_t>(i ^ 0x5a);
        auto* data = make<ZRVi_crypto_enc_data>();
        ZRVi_buffer* back = buffer();
        encryptor->encrypt(buffer(key_2048().pkcs1_public), buffer(text), data, u"RSA-PKCS1");
        EXPECT_EQ(data->get_buffer()->length(), (length + 244) / 245 * 256) << length;
        EXPECT_EQ(data->get_algorithm(), 6);
        encryptor->decrypt(buffer(key_2048().pkcs1_private), data, back);
        EXPECT_EQ(content(back), text) << length;
    }
    // The first block decrypts with libcrypto as well.
    auto* data = make<ZRVi_crypto_enc_data>();
    const bytes text = {'h', 'e', 'l', 'l', 'o'};
    encryptor->encrypt(buffer(key_2048().pkcs1_public), buffer(text), data, u"RSA_PKCS1");
    EXPECT_EQ(rsa_fixture_decrypt(content(data->get_buffer())), text);
    try {
        data->get_buffer()->set_length(255, 1);
        encryptor->decrypt(buffer(key_2048().pkcs1_private), data, buffer());
        FAIL() << "a partial block must not decrypt";
    } catch (const ZRV_crypto_decryption_exception& e) {
        EXPECT_STREQ(e.what(), "[0xCC060004] Decrypt failure");
    }
}

TEST_F(CryptoAsymCaller, GeneratesKeysWithTheLiveEntropySource) {
    ZRVi_instance* source = root->create_interface("class ZRVi_rand_entropy_fips", nullptr);
    if (source == nullptr) GTEST_SKIP() << "this build has no entropy source";
    const bool hardware_source = dynamic_cast<ZRVi_rand_entropy_fips*>(source) != nullptr;
    source->release();
    if (!hardware_source && !live_capture_possible()) GTEST_SKIP() << k_no_live_entropy;
    loopback_traffic traffic;
    auto* generator = make<ZRVi_crypto_asym_key_gen2>();
    ASSERT_NE(generator, nullptr);
    generator->generate();
    EXPECT_TRUE(rsa_private_key_checks(content(generator->private_key())));
    ZRVi_buffer* spki = buffer();
    generator->export_public_key(2, spki);
    EXPECT_EQ(rsa_public_key_of_spki(content(spki)), content(generator->public_key()));
}

// Keys outside what the one-piece 4352-byte output and the two-prime form
// cover: a long key must fail rather than come back cut, and a three-prime key
// converts to the bytes openssl writes for it.
TEST_F(CryptoAsymCaller, Pkcs8ConversionNeverCutsAKeyAndTakesMultiPrimeKeys) {
    const rsa_fixture_key long_key = rsa_generate_fixture(8192, 2);
    const rsa_fixture_key three = rsa_generate_fixture(2048, 3);
    ASSERT_FALSE(long_key.pkcs8.empty());
    ASSERT_FALSE(three.pkcs8.empty());

    auto* converter = make<ZRVi_crypto_pkcs8_to_binary_converter>();
    ZRVi_buffer* out = buffer(bytes(16, 0xAA));
    try {
        converter->convert(buffer(long_key.pkcs8), out);
        ADD_FAILURE() << "an 8192-bit key came back as " << out->length() << " bytes";
    } catch (const ZRV_initialization_exception& e) {
        EXPECT_STREQ(e.what(), "[0xCC000007] Failed to copy private key from BIO to buffer");
        EXPECT_EQ(content(out), bytes(4352, 0));
    }

    ZRVi_buffer* plain = buffer();
    converter->convert(buffer(three.pkcs8), plain);
    EXPECT_EQ(content(plain), three.pkcs1_private);
    // And the converted key works: openssl's public half encrypts, it decrypts.
    auto* encryptor = make<ZRVi_crypto_asym_encryptor>();
    auto* data = make<ZRVi_crypto_enc_data>();
    const bytes text(300, 0x3c);
    encryptor->encrypt(buffer(three.pkcs1_public), buffer(text), data, u"RSA-PKCS1");
    ZRVi_buffer* back = buffer();
    encryptor->decrypt(plain, data, back);
    EXPECT_EQ(content(back), text);
}

// DER of an RSAPublicKey {n, e} for test keys built from raw numbers.
bytes der_length(size_t n) {
    if (n < 0x80) return {uint8_t(n)};
    if (n < 0x100) return {0x81, uint8_t(n)};
    return {0x82, uint8_t(n >> 8), uint8_t(n)};
}
bytes der_integer(bytes magnitude) {
    while (magnitude.size() > 1 && magnitude[0] == 0 && magnitude[1] < 0x80) magnitude.erase(magnitude.begin());
    if (magnitude.empty() || magnitude[0] >= 0x80) magnitude.insert(magnitude.begin(), 0);
    bytes out = {0x02};
    const bytes length = der_length(magnitude.size());
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), magnitude.begin(), magnitude.end());
    return out;
}
bytes der_rsa_public(const bytes& modulus, const bytes& exponent) {
    bytes body = der_integer(modulus);
    const bytes e = der_integer(exponent);
    body.insert(body.end(), e.begin(), e.end());
    bytes out = {0x30};
    const bytes length = der_length(body.size());
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Public keys whose encryption cannot be safe are refused like unreadable
// ones, before anything is written; so are such private keys at decryption.
TEST_F(CryptoAsymCaller, UnsafeRsaKeysAreRefused) {
    // The modulus of the test key: the first INTEGER of its RSAPublicKey.
    const bytes& pub = key_2048().pkcs1_public;
    ASSERT_GE(pub.size(), 270u);
    ASSERT_EQ(pub[4], 0x02);
    ASSERT_EQ(pub[5], 0x82);
    const size_t modulus_length = size_t(pub[6]) << 8 | pub[7];
    const bytes modulus(pub.begin() + 8, pub.begin() + 8 + long(modulus_length));
    bytes small_modulus(64, 0xC5);  // 512 bits, odd
    small_modulus[0] = 0xF1;

    const rsa_fixture_key small = rsa_generate_fixture(512, 2);
    ASSERT_FALSE(small.pkcs1_private.empty());

    struct key_case {
        const char* name;
        bytes key;
    };
    const key_case public_cases[] = {
        {"exponent 1", der_rsa_public(modulus, {0x01})},
        {"exponent 2", der_rsa_public(modulus, {0x02})},
        {"even exponent 65536", der_rsa_public(modulus, {0x01, 0x00, 0x00})},
        {"512-bit modulus", der_rsa_public(small_modulus, {0x01, 0x00, 0x01})},
    };
    auto* encryptor = make<ZRVi_crypto_asym_encryptor>();
    for (const key_case& c : public_cases) {
        auto* data = make<ZRVi_crypto_enc_data>();
        {
            SCOPED_TRACE(c.name);
            expect_zrv_throw<ZRV_crypto_invalid_key_exception>(
                [&] { encryptor->encrypt(buffer(c.key), buffer(bytes(32, 0x41)), data, u"RSA-PKCS1"); }, 0xCC060002u,
                "Key data is invalid failed to create key");
        }
        EXPECT_EQ(data->get_buffer()->length(), 0u) << c.name;
    }
    // The same checks hold for a well-formed exponent and a sound modulus.
    auto* data = make<ZRVi_crypto_enc_data>();
    encryptor->encrypt(buffer(der_rsa_public(modulus, {0x01, 0x00, 0x01})), buffer(bytes(32, 0x41)), data,
                       u"RSA-PKCS1");
    EXPECT_EQ(data->get_buffer()->length(), 256u);

    expect_zrv_throw<ZRV_crypto_invalid_key_exception>(
        [&] { encryptor->decrypt(buffer(small.pkcs1_private), data, buffer()); }, 0xCC060002u,
        "Key data is invalid failed to create key");
}

// A decryption that fails after good blocks, or whose blocks are sound but
// do not add up to the stored length, leaves the same zeros as a padding
// failure in the first block: no plaintext, and no way to tell them apart.
TEST_F(CryptoAsymCaller, EveryFailedDecryptionLeavesZeros) {
    auto* encryptor = make<ZRVi_crypto_asym_encryptor>();
    ASSERT_NE(encryptor, nullptr);
    bytes text(600);
    for (size_t i = 0; i < text.size(); ++i) text[i] = uint8_t(0x80 | i);
    struct failure_case {
        const char* name;
        size_t damaged_byte;  // in the ciphertext; past its end for none
        int32_t stored_length;
    };
    const failure_case cases[] = {
        {"first block damaged", 100, 600},
        {"second block damaged", 256 + 100, 600},
        {"last block damaged", 512 + 255, 600},
        {"stored length beyond the blocks' text", SIZE_MAX, 700},
        {"stored length short of the blocks' text", SIZE_MAX, 500},
    };
    for (const failure_case& c : cases) {
        auto* data = make<ZRVi_crypto_enc_data>();
        encryptor->encrypt(buffer(key_2048().pkcs1_public), buffer(text), data, u"RSA-PKCS1");
        ASSERT_EQ(data->get_buffer()->length(), 768u);
        if (c.damaged_byte < 768) data->get_buffer()->data()[c.damaged_byte] ^= 0x40;
        data->set_data_length(c.stored_length);
        ZRVi_buffer* out = buffer();
        {
            SCOPED_TRACE(c.name);
            expect_zrv_throw<ZRV_crypto_decryption_exception>(
                [&] { encryptor->decrypt(buffer(key_2048().pkcs1_private), data, out); }, 0xCC060004u,
                "Decrypt failure");
        }
        EXPECT_EQ(content(out), bytes(out->length(), 0)) << c.name;
    }
}

// One buffer as both the plaintext and the encrypted data's buffer.
TEST_F(CryptoAsymCaller, PlaintextMayBeTheEncryptedDataBuffer) {
    auto* encryptor = make<ZRVi_crypto_asym_encryptor>();
    ASSERT_NE(encryptor, nullptr);
    const bytes text(300, 0x5e);
    auto* data = make<ZRVi_crypto_enc_data>();
    data->get_buffer()->assign(text.data(), uint32_t(text.size()));
    encryptor->encrypt(buffer(key_2048().pkcs1_public), data->get_buffer(), data, u"RSA-PKCS1");
    ASSERT_EQ(data->get_buffer()->length(), 512u);
    ZRVi_buffer* out = buffer();
    encryptor->decrypt(buffer(key_2048().pkcs1_private), data, out);
    EXPECT_EQ(content(out), text) << "encrypting the data object's own buffer";
    encryptor->decrypt(buffer(key_2048().pkcs1_private), data, data->get_buffer());
    EXPECT_EQ(content(data->get_buffer()), text) << "decrypting into the data object's own buffer";
}

}  // namespace
