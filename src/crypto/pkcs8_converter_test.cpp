#include "crypto/pkcs8_converter.h"

#include <gtest/gtest.h>

#include "base/test_seam.h"
#include "crypto/asym_test_support.h"
#include "crypto/crypto_makers.h"

namespace {

using asym_test::bytes;
using crypto_test::buffer_holder;

class CryptoPkcs8Converter : public ::testing::Test {
protected:
    void expect_refused(const bytes& input, const char* message) {
        buffer_holder in(input), out(bytes{9, 9, 9});
        zrv_testing::expect_zrv_throw<ZRV_initialization_exception>([&] { converter->convert(in, out); },
                                                                    ZRV_E_INITIALIZATION, message);
        asym_test::expect_all_handles_freed();
    }
    ZRV_interface_ptr<ZRVi_crypto_pkcs8_to_binary_converter> converter{
        dynamic_cast<ZRVi_crypto_pkcs8_to_binary_converter*>(make_crypto_pkcs8_converter())};
};

TEST_F(CryptoPkcs8Converter, GivesTheEmbeddedRsaPrivateKeyAndRefusesItAfterwards) {
    const auto& key = asym_test::rsa_2048();
    buffer_holder in(key.pkcs8), out(bytes(5000, 0x77));
    converter->convert(in, out);
    EXPECT_EQ(out.bytes(), key.pkcs1_private);
    asym_test::expect_all_handles_freed();
    expect_refused(out.bytes(), "not PKCS#8 format");
}

TEST_F(CryptoPkcs8Converter, RefusesWhatIsNotPlainPkcs8) {
    const auto& key = asym_test::rsa_2048();
    bytes damaged = key.pkcs8;
    damaged[damaged.size() / 2] ^= 0x10;
    const struct {
        const char* name;
        bytes input;
    } cases[] = {{"empty", {}},
                 {"pem", key.pkcs8_pem},
                 {"encrypted", key.encrypted_pkcs8},
                 {"damaged", damaged},
                 {"public key", key.spki}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_refused(c.input, "Failed to decode PKCS8 key");
    }
}

TEST_F(CryptoPkcs8Converter, FourKilobitKeyFitsAndWorksInErrorState) {
    auto key = asym_test::make_openssl_rsa_key(4096);
    zrv_enter_error_state("test-induced failure", 0xCC000008u);
    buffer_holder in(key.pkcs8), out;
    converter->convert(in, out);
    EXPECT_EQ(out.bytes(), key.pkcs1_private);
    EXPECT_GT(out.bytes().size(), 2300u);
}

struct fault_case {
    const char* operation;
    int code;
    uint32_t skip;
    const char* message;
};

class CryptoPkcs8ConverterFaults : public CryptoPkcs8Converter, public ::testing::WithParamInterface<fault_case> {};

TEST_P(CryptoPkcs8ConverterFaults, EachStepHasItsMessageAndFreesEverything) {
    const fault_case& c = GetParam();
    zrv_test_arm_fault(c.operation, c.code, c.skip);
    buffer_holder in(asym_test::rsa_2048().pkcs8), out(bytes{1, 2, 3});
    zrv_testing::expect_zrv_throw<ZRV_initialization_exception>([&] { converter->convert(in, out); },
                                                                ZRV_E_INITIALIZATION, c.message);
    std::string failed = c.operation;
    for (const char* pair : {"ctk_library_context", "ctk_crypto_context", "ctk_key_context"}) {
        uint32_t made = zrv_test_fault_calls((std::string(pair) + "_new").c_str());
        if (failed == std::string(pair) + "_new") made -= 1;
        EXPECT_EQ(zrv_test_fault_calls((std::string(pair) + "_free").c_str()), made) << pair;
    }
    if (failed == "ctk_bio_read") {
        EXPECT_EQ(out.bytes(), bytes(4352, 0));  // zeroed at the full capacity
    }
}

INSTANTIATE_TEST_SUITE_P(
    Crypto, CryptoPkcs8ConverterFaults,
    ::testing::Values(fault_case{"ctk_library_context_new", CTK_E_FAULT_INJECTED, 0, "Unable to create library context"},
                      fault_case{"ctk_crypto_context_new", CTK_E_FAULT_INJECTED, 0,
                                 "Unable to create cryptographic context"},
                      fault_case{"ctk_key_context_new", CTK_E_FAULT_INJECTED, 0, "Unable to create key context"},
                      fault_case{"ctk_bio_new_memory", 1, 0, "Unable to create memory for BIO"},
                      fault_case{"ctk_bio_new_memory", 1, 1, "Unable to create memory for BIO"},
                      fault_case{"ctk_bio_write", 1, 0, "Error reading data into BIO"},
                      fault_case{"ctk_pkcs8_decode", CTK_E_FAULT_INJECTED, 0, "Failed to decode PKCS8 key"},
                      fault_case{"ctk_private_key_write", CTK_E_FAULT_INJECTED, 0, "Failed to output private key"},
                      fault_case{"ctk_bio_read", -1, 0, "Failed to copy private key from BIO to buffer"}));

}  // namespace
