#include "crypto/self_tests.h"

#include <gtest/gtest.h>

#include "base/test_seam.h"
#include "crypto/asym_test_support.h"
#include "crypto/crypto_makers.h"

namespace {

class CryptoSelfTests : public ::testing::Test {
protected:
    scoped_registry_root records;  // a fresh store for the failure cause
    ZRV_interface_ptr<ZRVi_crypto_self_tests> tests{
        dynamic_cast<ZRVi_crypto_self_tests*>(make_crypto_self_tests(nullptr))};
};

TEST_F(CryptoSelfTests, PassOnACorrectToolkitAndChangeNothing) {
    EXPECT_TRUE(tests->run_tests());
    EXPECT_FALSE(zrv_in_error_state());
    EXPECT_EQ(asym_test::failure_cause_record(), "");
    EXPECT_EQ(zrv_test_fault_calls("ctk_keygen_generate"), 1u);
    EXPECT_EQ(zrv_test_fault_calls("ctk_digest_final"), 2u);
    asym_test::expect_all_handles_freed();
    zrv_test_reset_faults();
    // The generator's health test ran: a wrong generator fails the group.
    zrv_test_arm_fault("ctk_hmac_drbg_update", 1);
    EXPECT_FALSE(ZRV_crypto_self_tests::run_random_group());
}

struct kat_fault {
    const char* name;
    const char* operation;
    int32_t length_delta;  // 0: the operation fails instead
    uint32_t skip;
    const char* first_not_run;  // an operation of the first group that must not run
    const char* must_not_run_later;
};

class CryptoSelfTestsFaults : public CryptoSelfTests, public ::testing::WithParamInterface<kat_fault> {};

TEST_P(CryptoSelfTestsFaults, AFailingGroupStopsTheRunAndEntersTheErrorState) {
    const kat_fault& c = GetParam();
    if (c.length_delta != 0) {
        zrv_test_arm_fault(ctk_length_fault(c.operation).c_str(), c.length_delta, c.skip);
    } else {
        zrv_test_arm_fault(c.operation, CTK_E_FAULT_INJECTED, c.skip);
    }
    EXPECT_FALSE(tests->run_tests());
    EXPECT_TRUE(zrv_in_error_state());
    EXPECT_EQ(asym_test::failure_cause_record(), "0xCC000009 : Kat self tests failed");
    if (c.first_not_run != nullptr) {
        EXPECT_EQ(zrv_test_fault_calls(c.first_not_run), 0u) << c.first_not_run;
    }
    if (c.must_not_run_later != nullptr) {
        EXPECT_EQ(zrv_test_fault_calls(c.must_not_run_later), 0u) << c.must_not_run_later;
    }
    asym_test::expect_all_handles_freed(c.length_delta == 0 ? c.operation : "");
}

INSTANTIATE_TEST_SUITE_P(
    Crypto, CryptoSelfTestsFaults,
    ::testing::Values(
        // A wrong AES-ECB block: neither CBC nor CFB, RSA, DRBG or digests run.
        kat_fault{"ecb_wrong_length", "ctk_encrypt_update", -1, 0, "ctk_decrypt_update", "ctk_keygen_init"},
        kat_fault{"ecb_third_block", "ctk_encrypt_update", 1, 2, "ctk_decrypt_update", "ctk_keygen_init"},
        // Correct encryption, wrong decryption: fails in the decryption phase.
        kat_fault{"ecb_decryption", "ctk_decrypt_update", 1, 0, nullptr, "ctk_keygen_init"},
        kat_fault{"cfb_decryption", "ctk_decrypt_update", -16, 8, nullptr, "ctk_keygen_init"},
        kat_fault{"secret_key", "ctk_secret_key_new", 0, 0, "ctk_encrypt_update", "ctk_keygen_init"},
        kat_fault{"padding_switch", "ctk_object_set_info", 0, 0, "ctk_encrypt_update", "ctk_keygen_init"},
        kat_fault{"cbc_init", "ctk_encrypt_init", 0, 1, nullptr, "ctk_keygen_init"},
        // RSA: a failed generation or pair-wise test; digests never run.
        kat_fault{"keygen", "ctk_keygen_generate", 0, 0, "ctk_asym_encrypt", "ctk_digest_init"},
        kat_fault{"pairwise", "ctk_asym_decrypt", -1, 0, nullptr, "ctk_digest_init"},
        // Digests: a length of 0 or one too long; SHA-256 does not run after SHA-1.
        kat_fault{"sha1_empty", "ctk_digest_final", -20, 0, nullptr, nullptr},
        kat_fault{"sha1_too_long", "ctk_digest_final", 1, 0, nullptr, nullptr},
        kat_fault{"sha256_too_long", "ctk_digest_final", 1, 1, nullptr, nullptr},
        kat_fault{"digest_update", "ctk_digest_update", 0, 0, nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CryptoSelfTests, Sha1FailureSkipsSha256) {
    zrv_test_arm_fault(ctk_length_fault("ctk_digest_final").c_str(), -20);
    EXPECT_FALSE(ZRV_crypto_self_tests::run_digest_group());
    EXPECT_EQ(zrv_test_fault_calls("ctk_digest_init"), 1u);
}

TEST_F(CryptoSelfTests, RunAndCreationIgnoreTheErrorState) {
    zrv_enter_error_state("test-induced failure", 0xCC000008u);
    ZRV_crypto_lib_factory* root = new ZRV_crypto_lib_factory();
    ZRV_interface_ptr<ZRVi_crypto_self_tests> made(find_interface<ZRVi_crypto_self_tests>(root));
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->run_tests());
    EXPECT_EQ(asym_test::failure_cause_record(), "0xCC000008 : test-induced failure");
    // A failing run in the error state still records its own cause.
    zrv_test_arm_fault("ctk_digest_update", CTK_E_FAULT_INJECTED);
    EXPECT_FALSE(made->run_tests());
    EXPECT_EQ(asym_test::failure_cause_record(), "0xCC000009 : Kat self tests failed");
    made.reset();
    root->clear();
    root->release();
}

}  // namespace
