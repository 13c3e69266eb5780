#include "crypto/asym_key_gen.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "base/test_seam.h"
#include "crypto/asym_test_support.h"
#include "crypto/crypto_makers.h"

namespace {

using asym_test::bytes;
using crypto_test::buffer_holder;
using zrv_testing::expect_zrv_throw;

class CryptoAsymKeyGen : public asym_test::entropy_fixture {
protected:
    void SetUp() override {
        entropy_fixture::SetUp();
        gen.reset(ask<ZRVi_crypto_asym_key_gen2>());
        ASSERT_TRUE(gen);
        // The shared random source is made and instantiated before any
        // fault is armed, so the counts below are the generator's own.
        ZRV_interface_ptr<ZRVi_rand_source> random(ask<ZRVi_rand_source>());
        uint8_t warm[4];
        random->get_random_bytes(4, warm);
        source->requests.clear();
        zrv_test_reset_faults();
    }
    ZRV_interface_ptr<ZRVi_crypto_asym_key_gen2> gen{nullptr};
};

// OpenSSL's reading of a PKCS #1 half.
EVP_PKEY* openssl_read(const bytes& der, bool private_half) {
    const unsigned char* p = der.data();
    return private_half ? d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()))
                        : d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
}

TEST_F(CryptoAsymKeyGen, GeneratesA2048BitPairThatOpenSslReads) {
    EXPECT_EQ(gen->public_key()->length(), 0u);
    EXPECT_EQ(gen->private_key()->length(), 0u);
    gen->generate();
    // The toolkit generator was seeded with 256 bytes from the random source.
    EXPECT_EQ(source->requests, std::vector<uint32_t>{256});
    bytes pub = crypto_test::bytes_of(gen->public_key()), priv = crypto_test::bytes_of(gen->private_key());
    EVP_PKEY* public_key = openssl_read(pub, false);
    EVP_PKEY* private_key = openssl_read(priv, true);
    ASSERT_NE(public_key, nullptr);
    ASSERT_NE(private_key, nullptr);
    EXPECT_EQ(EVP_PKEY_get_bits(public_key), 2048);
    EXPECT_EQ(EVP_PKEY_eq(public_key, private_key), 1);
    BIGNUM* e = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(public_key, OSSL_PKEY_PARAM_RSA_E, &e), 1);
    EXPECT_EQ(BN_get_word(e), 65537u);
    BN_free(e);
    EVP_PKEY_free(public_key);
    EVP_PKEY_free(private_key);
    EXPECT_EQ(priv[4], 0x02);  // version INTEGER 0 after the SEQUENCE header
    EXPECT_EQ(priv[5], 0x01);
    EXPECT_EQ(priv[6], 0x00);

    // Exports: format 2 is SubjectPublicKeyInfo, any other the PKCS #1 bytes.
    buffer_holder out;
    for (int32_t format : {0, 1, 7}) {
        gen->export_public_key(format, out);
        EXPECT_EQ(out.bytes(), pub) << format;
    }
    gen->export_private_key(0, out);
    EXPECT_EQ(out.bytes(), priv);
    gen->export_public_key(2, out);
    EXPECT_EQ(asym_test::public_key_of_spki(out.bytes()), pub);

    buffer_holder untouched(bytes{4, 5, 6});
    expect_zrv_throw<ZRV_crypto_key_gen_exception>([&] { gen->export_private_key(2, untouched); }, ZRV_E_KEY_EXPORT,
                                                   "Failed to output private key");
    EXPECT_EQ(untouched.bytes(), (bytes{4, 5, 6}));

    gen->wipe_keys();
    EXPECT_EQ(crypto_test::bytes_of(gen->public_key()), bytes(pub.size(), 0));
    EXPECT_EQ(crypto_test::bytes_of(gen->private_key()), bytes(priv.size(), 0));
    expect_zrv_throw<ZRV_crypto_invalid_key_exception>([&] { gen->export_public_key(0, untouched); }, ZRV_E_INVALID_KEY,
                                                       "Key data is invalid failed to create key");
    expect_zrv_throw<ZRV_crypto_invalid_key_exception>([&] { gen->export_private_key(0, untouched); },
                                                       ZRV_E_INVALID_KEY, "Key data is invalid failed to create key");
    EXPECT_EQ(untouched.bytes(), (bytes{4, 5, 6}));
    asym_test::expect_all_handles_freed();
}

TEST_F(CryptoAsymKeyGen, ExportBeforeGenerateIsInvalidKey) {
    buffer_holder out(bytes{1});
    expect_zrv_throw<ZRV_crypto_invalid_key_exception>([&] { gen->export_public_key(2, out); }, ZRV_E_INVALID_KEY,
                                                       "Key data is invalid failed to create key");
    EXPECT_EQ(out.bytes(), bytes{1});
}

struct generate_fault {
    const char* operation;
    uint32_t skip;
    uint32_t code;       // thrown code
    const char* message;
    bool key_made;       // a key pair was generated before the failure
};

class CryptoAsymKeyGenFaults : public CryptoAsymKeyGen, public ::testing::WithParamInterface<generate_fault> {};

TEST_P(CryptoAsymKeyGenFaults, EachFailureHasItsMessageAndLeavesNoHandle) {
    const generate_fault& c = GetParam();
    zrv_test_arm_fault(c.operation, CTK_E_FAULT_INJECTED, c.skip);
    auto call = [&] { gen->generate(); };
    if (c.code == ZRV_E_KEY_EXPORT)
        expect_zrv_throw<ZRV_crypto_key_gen_exception>(call, c.code, c.message);
    else
        expect_zrv_throw<ZRV_initialization_exception>(call, c.code, c.message);
    EXPECT_EQ(zrv_test_fault_calls("ctk_keygen_generate") != 0, c.key_made);
    EXPECT_FALSE(zrv_in_error_state());
    EXPECT_EQ(asym_test::failure_cause_record(), "");
    asym_test::expect_all_handles_freed(c.operation);
    // Only a failure of the private conversion leaves a new public half.
    EXPECT_EQ(gen->public_key()->length() != 0, std::string(c.operation) == "ctk_private_key_to_binary");
    EXPECT_EQ(gen->private_key()->length(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Crypto, CryptoAsymKeyGenFaults,
    ::testing::Values(
        generate_fault{"ctk_library_context_new", 0, ZRV_E_INITIALIZATION, "Unable to create library context", false},
        generate_fault{"ctk_crypto_context_new", 0, ZRV_E_INITIALIZATION, "Unable to create cryptographic context",
                       false},
        generate_fault{"ctk_crypto_context_get_info", 0, ZRV_E_INITIALIZATION, "Failed to get random number generator",
                       false},
        // The random source seeds its own generator first.
        generate_fault{"ctk_random_seed", 1, ZRV_E_INITIALIZATION, "Unable to seed cryptographic object", false},
        generate_fault{"ctk_key_context_new", 0, ZRV_E_INITIALIZATION, "Failed to create key", false},
        generate_fault{"ctk_key_new", 0, ZRV_E_INITIALIZATION, "Failed to create key", false},
        generate_fault{"ctk_object_new", 0, ZRV_E_INITIALIZATION, "Failed to create key", false},
        generate_fault{"ctk_object_set_info", 0, ZRV_E_INITIALIZATION, "Failed to create key", false},
        generate_fault{"ctk_keygen_init", 0, ZRV_E_INITIALIZATION, "Failed to create key", false},
        generate_fault{"ctk_keygen_generate", 0, ZRV_E_INITIALIZATION, "Failed to create key", true},
        generate_fault{"ctk_object_new", 1, ZRV_E_INITIALIZATION, "Failed to create the cypher object", true},
        generate_fault{"ctk_asym_encrypt_init", 0, ZRV_E_INITIALIZATION, "Failed to initialise cipher", true},
        generate_fault{"ctk_asym_encrypt", 0, ZRV_E_INITIALIZATION, "Unable to initialize encryption object", true},
        generate_fault{"ctk_asym_decrypt_init", 0, ZRV_E_INITIALIZATION, "Failed to initialise cipher", true},
        generate_fault{"ctk_asym_decrypt", 0, ZRV_E_INITIALIZATION, "Unable to initialize encryption object", true},
        generate_fault{"ctk_public_key_to_binary", 0, ZRV_E_KEY_EXPORT, "Failed to get public key", true},
        generate_fault{"ctk_private_key_to_binary", 0, ZRV_E_KEY_EXPORT, "Failed to get private key", true}));

TEST_F(CryptoAsymKeyGen, PairwiseFailureEntersTheErrorState) {
    zrv_test_arm_fault(ctk_length_fault("ctk_asym_decrypt").c_str(), -1);  // the text comes back one byte short
    expect_zrv_throw<ZRV_initialization_exception>([&] { gen->generate(); }, ZRV_E_INITIALIZATION,
                                                   "Pair-wise consistency failure");
    EXPECT_TRUE(zrv_in_error_state());
    EXPECT_EQ(asym_test::failure_cause_record(), "0xCC000007 : Pair-wise consistency failure");
    EXPECT_EQ(ask<ZRVi_crypto_asym_key_gen>(), nullptr);
    buffer_holder out;
    asym_test::expect_error_state_refusal([&] { gen->generate(); });
    asym_test::expect_error_state_refusal([&] { gen->public_key(); });
    asym_test::expect_error_state_refusal([&] { gen->private_key(); });
    asym_test::expect_error_state_refusal([&] { gen->wipe_keys(); });
    asym_test::expect_error_state_refusal([&] { gen->export_public_key(0, out); });
    asym_test::expect_error_state_refusal([&] { gen->export_private_key(0, out); });
}

TEST_F(CryptoAsymKeyGen, VendorModeSkipsThePairwiseTest) {
    ZRV_interface_ptr<ZRVi_crypto_asym_key_gen> vendor(
        dynamic_cast<ZRVi_crypto_asym_key_gen*>(make_crypto_asym_key_gen(root, false)));
    ASSERT_TRUE(vendor);
    zrv_test_arm_fault(ctk_length_fault("ctk_asym_decrypt").c_str(), -1);
    vendor->generate();
    EXPECT_EQ(zrv_test_fault_calls("ctk_asym_encrypt"), 0u);
    EVP_PKEY* key = openssl_read(crypto_test::bytes_of(vendor->private_key()), true);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
    EVP_PKEY_free(key);
}

TEST_F(CryptoAsymKeyGen, RandomSourceFailurePassesUnchanged) {
    source->behaviour = asym_test::fake_entropy::mode::short_by_one;
    expect_zrv_throw<ZRV_crypto_random_gen_exception>([&] { gen->generate(); }, ZRV_E_ENTROPY,
                                                      "Not enough entropy available");
    asym_test::expect_all_handles_freed();
}

TEST_F(CryptoAsymKeyGen, ConstructionFailures) {
    expect_zrv_throw<ZRV_initialization_exception>([] { ZRV_crypto_asym_key_gen probe(nullptr, true); },
                                                   ZRV_E_INITIALIZATION, "Invalid factory parameter");
    // A root that answers nothing has no random source.
    ZRV_factory* empty = new ZRV_factory();
    expect_zrv_throw<ZRV_initialization_exception>([&] { ZRV_crypto_asym_key_gen probe(empty, true); },
                                                   ZRV_E_INITIALIZATION, "Failed to create random source");
    EXPECT_EQ(empty->ref_count(), 1);
    empty->release();
    zrv_enter_error_state("test-induced failure", 0xCC000008u);
    asym_test::expect_error_state_refusal([&] { ZRV_crypto_asym_key_gen probe(root, true); });
    EXPECT_EQ(ask<ZRVi_crypto_asym_key_gen2>(), nullptr);
}

}  // namespace
