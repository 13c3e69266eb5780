#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "crypto/toolkit/ctk.h"
#include "crypto/toolkit/ctk_fault.h"
#include "crypto/toolkit/ctk_internal.h"

namespace {

struct name_case {
    const char* name;
    int result;
    int32_t id;
};

class ToolkitAlgorithmName : public ::testing::TestWithParam<name_case> {};

TEST_P(ToolkitAlgorithmName, ResolvesExactlyToFirstRow) {
    const name_case& c = GetParam();
    int32_t id = 12345;
    EXPECT_EQ(ctk_algorithm_id_from_name(c.name, &id), c.result);
    if (c.result == CTK_OK) EXPECT_EQ(id, c.id);
    else EXPECT_EQ(id, 12345);
}

INSTANTIATE_TEST_SUITE_P(Toolkit, ToolkitAlgorithmName,
                         ::testing::Values(name_case{"AES_256_CBC", CTK_OK, 150},
                                           name_case{"AES_256_CFB", CTK_OK, 152},
                                           name_case{"AES_256_ECB", CTK_OK, 149},
                                           name_case{"SHA1", CTK_OK, 64},
                                           name_case{"SHA256", CTK_OK, 162},
                                           name_case{"HMAC_SHA1", CTK_OK, 4098},
                                           name_case{"HMAC_SHA256", CTK_OK, 4131},
                                           name_case{"RSA_PKCS1", CTK_OK, 6},
                                           name_case{"RSA_PKCS1_RAW", CTK_OK, 4105},
                                           name_case{"RSA_KEY_GENERATION_VENDOR", CTK_OK, 4112},
                                           name_case{"RSA_KEY_GENERATION_FIPS186_3", CTK_OK, 4155},
                                           name_case{"PBKDF2_HMAC_SHA1", CTK_OK, 4140},
                                           name_case{"RANDOM_HMAC_SHA256", CTK_OK, 4158},
                                           name_case{"MD5", CTK_OK, 4},
                                           name_case{"AES_128_GCM", CTK_OK, 4147},
                                           name_case{"aes_256_cbc", CTK_E_NOT_FOUND, 0},
                                           name_case{"AES-256-CBC", CTK_E_NOT_FOUND, 0},
                                           name_case{"AES_256_CBC ", CTK_E_NOT_FOUND, 0},
                                           name_case{"UNKNOWN", CTK_E_NOT_FOUND, 0},
                                           name_case{"", CTK_E_NOT_FOUND, 0}));

TEST(ToolkitAlgorithmTable, EveryNameResolvesAndNearMissesDoNot) {
    const char* names[] = {
        "NULL", "RANDOM", "RANDOM_R_RAND", "RANDOM_FIPS186", "RANDOM_FIPS186_MODQ", "RANDOM_ENTROPY", "RANDOM_SYS",
        "RANDOM_GLOBAL", "RANDOM_OTP", "DIGEST_NULL", "SHA1", "SHA224", "SHA256", "SHA384", "SHA512", "MD2", "MD5",
        "HMAC_MD5", "HMAC_SHA1", "HMAC_SHA224", "HMAC_SHA256", "HMAC_SHA384", "HMAC_SHA512", "DES_CBC", "DES_EDE",
        "DES_ECB", "DES_CFB64", "DES_EDE3", "DES_EDE_CBC", "DES_EDE3_CBC", "DES_EDE_CFB64", "DES_EDE3_CFB64",
        "DES_EDE_OFB64", "DES_EDE3_OFB64", "DES_40_CBC", "DES_40_CFB", "DES_OFB", "RC2_CBC", "RC2_ECB", "RC2_CFB",
        "RC2_OFB", "RC2_40_CBC", "RC4", "RC4_40", "RC5_CBC_NO_PAD", "RC5_CBC", "RC5_ECB", "RC5_CFB", "RC5_OFB",
        "RC5_CTS", "RC6_CBC", "RC6_ECB", "RC6_CFB", "RC6_OFB", "AES_128_CBC", "AES_128_ECB", "AES_128_CFB",
        "AES_128_OFB", "AES_128_CTR", "AES_128_CCM", "AES_128_GCM", "AES_128_KW", "AES_128_CTS", "AES_192_CBC",
        "AES_192_ECB", "AES_192_CFB", "AES_192_OFB", "AES_192_CTR", "AES_192_CCM", "AES_192_KW", "AES_192_CTS",
        "AES_256_CBC", "AES_256_ECB", "AES_256_CFB", "AES_256_OFB", "AES_256_CTR", "AES_256_CCM", "AES_256_GCM",
        "AES_256_KW", "AES_256_CTS", "RSA", "RSA_PKCS1", "RSA_PKCS1_OAEP", "RSA_PKCS1_SSL", "RSA_X931",
        "RSA_PKCS1_RAW", "DSA", "SHA1_DSA", "SHA1_RSA", "SHA1_RSA_RAW", "SHA224_RSA", "SHA256_RSA", "SHA384_RSA",
        "SHA512_RSA", "SHA1_RSA_X931", "SHA256_RSA_X931", "SHA384_RSA_X931", "SHA512_RSA_X931", "MD2_RSA", "MD5_RSA",
        "SIGNATURE_TYPE_NONE", "SIGNATURE_TYPE_DER", "KE_DH", "RSA_KEY_GENERATION", "RSA_KEY_GENERATION_X931",
        "RSA_KEY_GENERATION_FIPS186_3", "RSA_KEY_GENERATION_VENDOR", "DSA_KEY_GENERATION", "DSA_PARAMETER_GENERATION",
        "DSA_FIPS186_2_PARAMETER_GENERATION", "DSA_FIPS186_3_PARAMETER_GENERATION", "DH_PARAMETER_GENERATION",
        "DH_KEY_GENERATION", "PBE-MD2-DES", "PBE-MD2-RC2-64", "PBE-MD5-DES", "PBE-MD5-RC2-64", "PBE-SHA1-DES",
        "PBE-SHA1-RC2-64", "PBE-SHA1-RC4-128", "PBE-SHA1-RC4-40", "PBE-SHA1-3DES", "PBE-SHA1-2DES",
        "PBE-SHA1-RC2-128", "PBE-SHA1-RC2-40", "EC_PARAMETER_GENERATION", "EC_KEY_GENERATION", "ECDSA", "SHA1_ECDSA",
        "SHA224_ECDSA", "SHA256_ECDSA", "SHA384_ECDSA", "SHA512_ECDSA", "ECAES", "KE_ECDH", "KE_ECDHC", "RANDOM_EC",
        "RANDOM_EC_MODQ", "RANDOM_MD5", "ECIES_AES_128_HMAC_SHA256", "ECIES_AES_192_HMAC_SHA384",
        "ECIES_AES_256_HMAC_SHA512", "ECIES_3DES_EDE_HMAC_SHA224", "ECIES_XOR_HMAC_SHA1", "RANDOM_HMAC_SHA1",
        "RANDOM_HMAC_SHA224", "RANDOM_HMAC_SHA256", "RANDOM_HMAC_SHA384", "RANDOM_HMAC_SHA512", "RSA_OAEP", "RSA_PSS",
        "SHA256_RSA_PSS", "RSA_PSS_SHA1", "SHA1_RSA_PSS", "RSA_PSS_SHA384", "SHA384_RSA_PSS", "RSA_PSS_SHA512",
        "SHA512_RSA_PSS", "RSA_PSS_SHA224", "SHA224_RSA_PSS", "RANDOM_HASH_DF", "PBKDF1_MD2", "PBKDF1_MD5",
        "PBKDF1_SHA1", "PBKDF2_HMAC_SHA1", "PBKDF2_HMAC_SHA224", "PBKDF2_HMAC_SHA256", "PBKDF2_HMAC_SHA384",
        "PBKDF2_HMAC_SHA512", "PBES2", "FIPS140_INTEGRITY", "KDF_X963_SHA1", "KDF_X963_SHA256", "KDF_X963_SHA384",
        "KDF_X963_SHA512", "KDF_X963_SHA224"};
    for (const char* name : names) {
        int32_t id = 0;
        EXPECT_EQ(ctk_algorithm_id_from_name(name, &id), CTK_OK) << name;
        // One character short, one too many, or the last one changed: no row.
        const std::string full(name);
        for (const std::string& miss : {full.substr(0, full.size() - 1), full + "_", full + "X",
                                        full.substr(0, full.size() - 1) + char(full.back() ^ 0x20)}) {
            if (std::find(std::begin(names), std::end(names), miss) != std::end(names)) continue;
            EXPECT_EQ(ctk_algorithm_id_from_name(miss.c_str(), &id), CTK_E_NOT_FOUND) << miss;
        }
    }
}

TEST(ToolkitAlgorithmTable, HyphenatedDuplicateRowsResolveToOneId) {
    int32_t first = 0, second = 0;
    ASSERT_EQ(ctk_algorithm_id_from_name("PBE-SHA1-RC4-128", &first), CTK_OK);
    ASSERT_EQ(ctk_algorithm_id_from_name("PBE-SHA1-RC4-40", &second), CTK_OK);
    EXPECT_NE(first, second);
}

TEST(ToolkitAlgorithmTable, NamesOutsideResourceSetsHaveDistinctIds) {
    const char* names[] = {"NULL", "RANDOM", "SHA224", "SHA384", "SHA512", "MD2", "MD5", "AES_128_CBC",
                           "AES_256_OFB", "AES_256_GCM", "RSA", "DSA", "KDF_X963_SHA224", "PBES2"};
    std::vector<int32_t> ids;
    for (const char* name : names) {
        int32_t id = 0;
        ASSERT_EQ(ctk_algorithm_id_from_name(name, &id), CTK_OK) << name;
        for (int32_t seen : ids) EXPECT_NE(seen, id) << name;
        ids.push_back(id);
    }
}

TEST(ToolkitResourceSets, ReducedSetLacksOnlyFipsKeyGeneration) {
    const int32_t rows[][2] = {{2, 150}, {2, 152}, {2, 149}, {3, 64},   {3, 162}, {7, 4098}, {7, 4131},
                               {8, 4112}, {10, 4140}, {1, 6},  {1, 4105}, {4, 4158}};
    for (const auto& row : rows) {
        EXPECT_TRUE(ctk_resource_set_has(CTK_RESOURCES_DEFAULT, row[0], row[1])) << row[0] << "/" << row[1];
        EXPECT_TRUE(ctk_resource_set_has(CTK_RESOURCES_REDUCED, row[0], row[1])) << row[0] << "/" << row[1];
    }
    EXPECT_TRUE(ctk_resource_set_has(CTK_RESOURCES_DEFAULT, 8, 4155));
    EXPECT_FALSE(ctk_resource_set_has(CTK_RESOURCES_REDUCED, 8, 4155));
    EXPECT_FALSE(ctk_resource_set_has(CTK_RESOURCES_DEFAULT, 3, 4));      // MD5 resolves but is not served
    EXPECT_FALSE(ctk_resource_set_has(CTK_RESOURCES_DEFAULT, 3, 150));    // right id, wrong kind
    EXPECT_FALSE(ctk_resource_set_has(2, 2, 150));                         // no such set
}

class ToolkitContexts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ctk_library_context_new(CTK_RESOURCES_DEFAULT, 0, &library), CTK_OK);
        ASSERT_EQ(ctk_crypto_context_new(library, 0, &crypto), CTK_OK);
    }
    void TearDown() override {
        EXPECT_EQ(ctk_crypto_context_free(crypto), CTK_OK);
        EXPECT_EQ(ctk_library_context_free(library), CTK_OK);
    }
    ctk_library_context* library = nullptr;
    ctk_crypto_context* crypto = nullptr;
};

TEST_F(ToolkitContexts, ObjectOfUnservedAlgorithmIsRefused) {
    ctk_object* object = reinterpret_cast<ctk_object*>(1);
    EXPECT_NE(ctk_object_new(crypto, CTK_KIND_DIGEST, 4, 0, &object), CTK_OK);
    EXPECT_EQ(object, nullptr);
    EXPECT_NE(ctk_object_new(crypto, CTK_KIND_DIGEST, CTK_ALG_AES_256_CBC, 0, &object), CTK_OK);
    EXPECT_EQ(object, nullptr);
}

TEST_F(ToolkitContexts, InvalidResourceSetIsRefused) {
    ctk_library_context* other = nullptr;
    EXPECT_NE(ctk_library_context_new(7, 0, &other), CTK_OK);
    EXPECT_EQ(other, nullptr);
}

TEST_F(ToolkitContexts, FaultPointFailsContextCreation) {
    zrv_test_arm_fault("ctk_crypto_context_new", CTK_E_FAULT_INJECTED);
    ctk_crypto_context* other = nullptr;
    EXPECT_EQ(ctk_crypto_context_new(library, 0, &other), CTK_E_FAULT_INJECTED);
    EXPECT_EQ(ctk_crypto_context_new(library, 0, &other), CTK_OK);
    EXPECT_EQ(ctk_crypto_context_free(other), CTK_OK);
}

}  // namespace

namespace {

TEST(ToolkitPool, BlocksComeBackAndOtherThreadsMayFreeThem) {
    void* a = ctk_block_alloc(40);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    ctk_block_free(a);
    void* b = ctk_block_alloc(50);  // same 64-byte class
    EXPECT_EQ(a, b);
    std::thread([b] { ctk_block_free(b); }).join();  // ends up in (and with) that thread's list
    void* big = ctk_block_alloc(5000);  // beyond the classes: straight heap
    ASSERT_NE(big, nullptr);
    ctk_block_free(big);
}

TEST(ToolkitPool, SecretKeyBytesAreWipedBeforeTheBlockIsReused) {
    ctk_library_context* library = nullptr;
    ASSERT_EQ(ctk_library_context_new(CTK_RESOURCES_DEFAULT, 0, &library), CTK_OK);
    uint8_t raw[32];
    for (int i = 0; i < 32; ++i) raw[i] = static_cast<uint8_t>(0xA5 ^ i);
    ctk_item item{32, raw};
    ctk_secret_key* key = nullptr;
    ASSERT_EQ(ctk_secret_key_new(library, 1, &item, &key), CTK_OK);
    ASSERT_EQ(ctk_secret_key_free(key), CTK_OK);
    // The next block of that class is the key's: its bytes must be gone.
    auto* reused = static_cast<uint8_t*>(ctk_block_alloc(2 * sizeof(void*) + 32));
    ASSERT_EQ(static_cast<void*>(reused), static_cast<void*>(key));
    // The key bytes follow the key's length and pointer (8 bytes on 32-bit
    // targets, 16 on 64-bit ones).
    const size_t key_at = 2 * sizeof(void*);
    for (size_t i = key_at; i < key_at + 32; ++i) EXPECT_EQ(reused[i], 0) << i;
    ctk_block_free(reused);
    EXPECT_EQ(ctk_library_context_free(library), CTK_OK);
}

}  // namespace
