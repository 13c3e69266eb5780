// PBKDF2-HMAC-SHA1 through the toolkit's key-derivation object on both of its
// paths (the SHA extensions, and OpenSSL's KDF with them masked off): the
// RFC 6070 vectors, and OpenSSL's PKCS5_PBKDF2_HMAC on the shapes where the
// own implementation has edges (hashed long passwords, salts that push the
// block number across a block boundary, odd and even numbers of output
// blocks, one iteration).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "base/test_seam.h"
#include "crypto/toolkit/ctk.h"
#include "crypto/toolkit/ctk_pbkdf2.h"
#include "os/cpu.h"
#include "testing/vector_file.h"

namespace {

using bytes = std::vector<uint8_t>;

// One way to run the suite: the value written to the os_cpu_off seam and whether
// pbkdf2_hmac_sha1_fast_available must then return true.
struct kdf_path {
    const char* name;
    uint32_t masked_off;
    bool fast;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// kdf_path; without it a failure would dump the struct's raw bytes.
void PrintTo(const kdf_path& path, std::ostream* os) { *os << path.name; }

const kdf_path k_paths[] = {{"OpenSsl", os_cpu_sha, false}, {"ShaExtensions", 0, true}};

class ToolkitPbkdf2 : public ::testing::TestWithParam<kdf_path> {
protected:
    // The mask is set first, so that the availability check and everything the toolkit creates
    // afterwards see it. A skip or failed assertion here still leads to TearDown, possibly with
    // one or both contexts null.
    void SetUp() override {
        zrv_test_set("os_cpu_off", GetParam().masked_off);
        if (GetParam().fast && !pbkdf2_hmac_sha1_fast_available()) GTEST_SKIP() << "no SHA extensions";
        ASSERT_EQ(ctk_library_context_new(CTK_RESOURCES_DEFAULT, 0, &library), CTK_OK);
        ASSERT_EQ(ctk_crypto_context_new(library, 0, &crypto), CTK_OK);
    }
    void TearDown() override {
        // The crypto context was made from the library context, so it goes first.
        if (crypto) {
            EXPECT_EQ(ctk_crypto_context_free(crypto), CTK_OK);
        }
        if (library) {
            EXPECT_EQ(ctk_library_context_free(library), CTK_OK);
        }
        // The seam outlives the fixture; clearing it keeps the mask from reaching later tests in
        // the same process.
        zrv_test_set("os_cpu_off", 0);
    }
    bytes derive(const bytes& password, const bytes& salt, uint32_t iterations, uint32_t length) {
        ctk_object* kdf = nullptr;
        EXPECT_EQ(ctk_object_new(crypto, CTK_KIND_KDF, CTK_ALG_PBKDF2_HMAC_SHA1, 0, &kdf), CTK_OK);
        // EXPECT_EQ does not stop the function, and ASSERT_EQ cannot be used where a value is
        // returned, so a missing object ends here with an empty result.
        if (kdf == nullptr) return {};
        ctk_item p{static_cast<uint32_t>(password.size()), const_cast<uint8_t*>(password.data())};
        ctk_item s{static_cast<uint32_t>(salt.size()), const_cast<uint8_t*>(salt.data())};
        EXPECT_EQ(ctk_object_set_info(kdf, CTK_INFO_KDF_PASSWORD, &p), CTK_OK);
        EXPECT_EQ(ctk_object_set_info(kdf, CTK_INFO_KDF_SALT, &s), CTK_OK);
        EXPECT_EQ(ctk_object_set_info(kdf, CTK_INFO_KDF_ITERATIONS, &iterations), CTK_OK);
        EXPECT_EQ(ctk_object_set_info(kdf, CTK_INFO_KDF_KEY_LENGTH, &length), CTK_OK);
        // Eight guard bytes follow the key: for length 21 the buffer has 29 bytes, and bytes 21 to
        // 28 must still be 0xEE after the derivation.
        bytes out(length + 8, 0xEE);
        EXPECT_EQ(ctk_derive_key(kdf, out.data()), CTK_OK);
        EXPECT_EQ(bytes(out.end() - 8, out.end()), bytes(8, 0xEE)) << "nothing written past the key";
        out.resize(length);
        EXPECT_EQ(ctk_object_free(kdf), CTK_OK);
        return out;
    }
    ctk_library_context* library = nullptr;
    ctk_crypto_context* crypto = nullptr;
};

// Guards the suite itself: if the mask had no effect, both parameters would test the same path and
// still pass.
TEST_P(ToolkitPbkdf2, TheMaskChoosesThePath) { EXPECT_EQ(pbkdf2_hmac_sha1_fast_available(), GetParam().fast); }

TEST_P(ToolkitPbkdf2, Rfc6070Vectors) {
    for_each_vector(source_path("src/crypto/testdata/pbkdf2_rfc6070.txt"), [&](const test_vector& v) {
        const bytes expected = v.bytes("Key");
        EXPECT_EQ(derive(v.bytes("Password"), v.bytes("Salt"), static_cast<uint32_t>(v.number("Iterations")),
                         static_cast<uint32_t>(expected.size())),
                  expected);
    });
}

TEST_P(ToolkitPbkdf2, MatchesOpenSslAtTheEdges) {
    struct shape {
        // HMAC-SHA1 hashes passwords over 64 bytes, hence 64 and 65. A 51-byte salt, 4-byte block
        // number and 9 bytes of minimum padding fill 64 bytes exactly; 52 needs another block.
        // Length 21 takes two 20-byte outputs, the second cut to one byte.
        size_t password, salt;
        uint32_t iterations, length;
    } const shapes[] = {
        {0, 0, 1, 20},      {8, 4, 1, 1},       {64, 51, 2, 21},  {65, 52, 3, 40},   {200, 56, 5, 41},
        {63, 60, 1000, 60}, {1000, 119, 7, 100}, {16, 300, 2, 512}, {20, 16, 10000, 32},
    };
    for (const shape& s : shapes) {
        SCOPED_TRACE(testing::Message() << "password " << s.password << ", salt " << s.salt << ", " << s.iterations
                                        << " iterations, " << s.length << " bytes");
        bytes password(s.password), salt(s.salt);
        // Fixed patterns that differ between password and salt, so a mix-up of the two changes the
        // key; the cast wraps values past 255.
        for (size_t i = 0; i < password.size(); ++i) password[i] = static_cast<uint8_t>(i * 7 + 1);
        for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<uint8_t>(i * 13 + 5);
        bytes expected(s.length);
        ASSERT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()),
                                    salt.data(), static_cast<int>(salt.size()), static_cast<int>(s.iterations),
                                    EVP_sha1(), static_cast<int>(s.length), expected.data()),
                  1);
        EXPECT_EQ(derive(password, salt, s.iterations, s.length), expected);
    }
}

// The name becomes the test's suffix, as in Ctk/ToolkitPbkdf2.Rfc6070Vectors/OpenSsl, so it must
// be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Ctk, ToolkitPbkdf2, ::testing::ValuesIn(k_paths),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
