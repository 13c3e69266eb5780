// Digest, PBKDF2 and symmetric encryption as a caller sees them: through the
// loaded module, its interface names and its exceptions only.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "started_module.h"
#include "testing/expect_zrv_throw.h"
#include "testing/vector_file.h"

namespace {

using zrv_testing::expect_zrv_throw;

using bytes = std::vector<uint8_t>;

class CryptoSymmetricCaller : public started_module_test {
protected:
    static bytes text(const char* s) { return bytes(s, s + std::strlen(s)); }
};

TEST_F(CryptoSymmetricCaller, Sha256OfAbc) {
    auto* digest = make<ZRVi_crypto_digest_gen>();
    ASSERT_NE(digest, nullptr);
    ZRVi_buffer* out = buffer();
    const test_vector abc = vector_matching(source_path("src/crypto/testdata/sha_fips180.txt"),
                                            {{"Algorithm", "\"SHA256\""}, {"Msg", "\"abc\""}});
    digest->generate_digest(buffer(abc.bytes("Msg")), out, u"SHA256");
    EXPECT_EQ(content(out), abc.bytes("Digest"));
    expect_zrv_throw<ZRV_initialization_exception>(
        [&] { digest->generate_digest(buffer(text("abc")), out, u"SHA-256"); }, 0xCC000007u,
        "Invalid algorithm passed");
}

TEST_F(CryptoSymmetricCaller, Pbkdf2BothInterfaces) {
    auto* gen = make<ZRVi_crypto_pkcs5_hash_gen>();
    auto* gen2 = make<ZRVi_crypto_pkcs5_hash_gen2>();
    ASSERT_TRUE(gen && gen2);
    const test_vector rfc6070 =
        vector_matching(source_path("src/crypto/testdata/pbkdf2_rfc6070.txt"),
                        {{"Password", "\"password\""}, {"Salt", "\"salt\""}, {"Iterations", "4096"}});
    ZRVi_buffer* key = buffer();
    int32_t id = 0;
    gen2->derive_key2(buffer(rfc6070.bytes("Password")), buffer(rfc6070.bytes("Salt")), 4096, 20, &id, key);
    EXPECT_EQ(content(key), rfc6070.bytes("Key"));
    EXPECT_EQ(id, 4140);

    ZRV_pkcs5_hash_params params{};
    std::memset(params.salt, 0x5c, sizeof(params.salt));
    params.iteration_count = 10;
    params.key_length = 32;
    gen->derive_key(buffer(text("pw")), &params);
    EXPECT_EQ(params.algorithm_id, 4140);
    ZRVi_buffer* same = buffer();
    gen2->derive_key2(buffer(text("pw")), buffer(bytes(32, 0x5c)), 10, 32, &id, same);
    EXPECT_EQ(content(same), bytes(params.derived_key, params.derived_key + 32));
}

TEST_F(CryptoSymmetricCaller, EncryptDecryptRoundTrip) {
    auto* encryptor = make<ZRVi_crypto_sym_encryptor>();
    auto* data = make<ZRVi_crypto_enc_data>();
    ASSERT_TRUE(encryptor && data);
    const bytes key(32, 0x11), iv = {9, 8, 7, 6};
    const bytes message = text("attack at dawn, bring the good biscuits");
    for (const char16_t* algorithm : {u"AES-256-CBC", u"AES-256-CFB"}) {
        encryptor->encrypt(algorithm, buffer(key), buffer(message), data, buffer(iv));
        EXPECT_EQ(data->get_data_length(), static_cast<int32_t>(message.size()));
        EXPECT_NE(content(data->get_buffer()), message);
        ZRVi_buffer* out = buffer();
        encryptor->decrypt(buffer(key), data, out, buffer(iv));
        EXPECT_EQ(content(out), message);
    }
    EXPECT_EQ(data->get_algorithm(), 152);
    EXPECT_EQ(data->get_buffer()->length(), message.size() + 1);
    // A caller keeps the three values and rebuilds the object elsewhere.
    auto* rebuilt = make<ZRVi_crypto_enc_data>();
    rebuilt->get_buffer()->assign_buffer(data->get_buffer());
    rebuilt->set_algorithm(data->get_algorithm());
    rebuilt->set_data_length(data->get_data_length());
    ZRVi_buffer* out = buffer();
    encryptor->decrypt(buffer(key), rebuilt, out, buffer(iv));
    EXPECT_EQ(content(out), message);

    rebuilt->get_buffer()->data()[0] ^= 1;
    rebuilt->get_buffer()->data()[rebuilt->get_buffer()->length() - 1] ^= 1;
    try {
        encryptor->decrypt(buffer(key), rebuilt, out, buffer(iv));
        FAIL() << "tampered CFB ciphertext must not decrypt";
    } catch (const ZRV_crypto_decryption_exception& e) {
        EXPECT_EQ(e.code(), 0xCC060004u);
    }
    expect_zrv_throw<ZRV_initialization_exception>(
        [&] { encryptor->encrypt(u"AES-256-CBC", buffer(bytes(16, 1)), buffer(message), data, nullptr); }, 0xCC000007u,
        "Unable to initialize encryption object");
}

// One buffer as both the plaintext and the encrypted data's buffer, either
// way round: the text is read before the buffer is overwritten.
TEST_F(CryptoSymmetricCaller, PlaintextMayBeTheEncryptedDataBuffer) {
    auto* encryptor = make<ZRVi_crypto_sym_encryptor>();
    ASSERT_NE(encryptor, nullptr);
    const bytes key(32, 0x22), iv = {1, 2, 3};
    const bytes message = text("the buffer that is both input and output");
    for (const char16_t* algorithm : {u"AES-256-CBC", u"AES-256-CFB"}) {
        auto* data = make<ZRVi_crypto_enc_data>();
        data->get_buffer()->assign(message.data(), uint32_t(message.size()));
        encryptor->encrypt(algorithm, buffer(key), data->get_buffer(), data, buffer(iv));
        ZRVi_buffer* out = buffer();
        encryptor->decrypt(buffer(key), data, out, buffer(iv));
        EXPECT_EQ(content(out), message) << "encrypting the data object's own buffer";
        encryptor->decrypt(buffer(key), data, data->get_buffer(), buffer(iv));
        EXPECT_EQ(content(data->get_buffer()), message) << "decrypting into the data object's own buffer";
    }
}

}  // namespace
