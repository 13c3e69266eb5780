// The toolkit's digests and PBKDF2-HMAC-SHA1 on both of their paths (the SHA
// extensions, and OpenSSL with them masked off): SHA-1 and SHA-256 against
// OpenSSL's one-shot digest at the padding edges, fed in pieces; PBKDF2 with
// the RFC 6070 vectors, and against OpenSSL's PKCS5_PBKDF2_HMAC on the shapes
// where the own implementation has edges (hashed long passwords, salts that
// push the block number across a block boundary, odd and even numbers of
// output blocks, one iteration).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/test_seam.h"
#include "crypto/toolkit/ctk.h"
#include "crypto/toolkit/ctk_pbkdf2.h"
#include "os/cpu.h"
#include "testing/vector_file.h"

namespace {

using bytes = std::vector<uint8_t>;

struct kdf_path {
    const char* name;
    uint32_t masked_off;
    // The answer pbkdf2_hmac_sha1_fast_available() must give under this mask; SetUp skips the case
    // when the processor cannot provide it.
    bool fast;
};
void PrintTo(const kdf_path& path, std::ostream* os) { *os << path.name; }

const kdf_path k_paths[] = {{"OpenSsl", os_cpu_sha, false}, {"ShaExtensions", 0, true}};

class ToolkitShaPaths : public ::testing::TestWithParam<kdf_path> {
protected:
    // A skip returns before the contexts exist, which is why TearDown checks both pointers for
    // null.
    void SetUp() override {
        zrv_test_set("os_cpu_off", GetParam().masked_off);
        if (GetParam().fast && !pbkdf2_hmac_sha1_fast_available()) GTEST_SKIP() << "no SHA extensions";
        ASSERT_EQ(ctk_library_context_new(CTK_RESOURCES_DEFAULT, 0, &library), CTK_OK);
        ASSERT_EQ(ctk_crypto_context_new(library, 0, &crypto), CTK_OK);
    }
    // Frees the crypto context before the library context it was made from, and lifts the mask
    // last.
    void TearDown() override {
        if (crypto) {
            EXPECT_EQ(ctk_crypto_context_free(crypto), CTK_OK);
        }
        if (library) {
            EXPECT_EQ(ctk_library_context_free(library), CTK_OK);
        }
        zrv_test_set("os_cpu_off", 0);
    }
    // Derives one key through a fresh KDF object. It reports with EXPECT because ASSERT needs a
    // function returning void; if no object could be made, it returns an empty key.
    bytes derive(const bytes& password, const bytes& salt, uint32_t iterations, uint32_t length) {
        ctk_object* kdf = nullptr;
        EXPECT_EQ(ctk_object_new(crypto, CTK_KIND_KDF, CTK_ALG_PBKDF2_HMAC_SHA1, 0, &kdf), CTK_OK);
        if (kdf == nullptr) return {};
        ctk_item p{static_cast<uint32_t>(password.size()), const_cast<uint8_t*>(password.data())};
        ctk_item s{static_cast<uint32_t>(salt.size()), const_cast<uint8_t*>(salt.data())};
        EXPECT_EQ(ctk_object_set_info(kdf, CTK_INFO_KDF_PASSWORD, &p), CTK_OK);
        EXPECT_EQ(ctk_object_set_info(kdf, CTK_INFO_KDF_SALT, &s), CTK_OK);
        EXPECT_EQ(ctk_object_set_info(kdf, CTK_INFO_KDF_ITERATIONS, &iterations), CTK_OK);
        EXPECT_EQ(ctk_object_set_info(kdf, CTK_INFO_KDF_KEY_LENGTH, &length), CTK_OK);
        // Eight marker bytes follow the key: a 20-byte key gets a 28-byte buffer, whose last 8
        // bytes must still be 0xEE before it is cut back to 20.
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

// Guards the rest of the suite: if the mask had no effect, both parameters would run the same code
// and agree trivially.
TEST_P(ToolkitShaPaths, TheMaskChoosesThePath) { EXPECT_EQ(pbkdf2_hmac_sha1_fast_available(), GetParam().fast); }

TEST_P(ToolkitShaPaths, DigestsMatchOpenSslAtThePaddingEdges) {
    struct algorithm {
        int32_t id;
        const EVP_MD* md;
    } const algorithms[] = {{CTK_ALG_SHA1, EVP_sha1()}, {CTK_ALG_SHA256, EVP_sha256()}};
    for (const algorithm& a : algorithms) {
        ctk_object* digest = nullptr;
        ASSERT_EQ(ctk_object_new(crypto, CTK_KIND_DIGEST, a.id, 0, &digest), CTK_OK);
        // Padding takes at least 9 bytes, the 0x80 and an 8-byte length. So 55 bytes still fit one
        // 64-byte block and 56 need a second; likewise 119 fit two blocks and 120 need a third.
        for (size_t length : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
            // Pieces of 7 straddle blocks: nine of them make 63 bytes, so the tenth puts 1 byte in
            // the first block and 6 in the next. Pieces of length + 1 hand over a non-empty
            // message in one call. An empty message gets no update at all.
            for (size_t piece : {size_t(1), size_t(7), size_t(64), length + 1}) {
                SCOPED_TRACE(testing::Message() << "algorithm " << a.id << ", " << length << " bytes in pieces of "
                                                << piece);
                bytes message(length);
                // Adding the length makes the messages of different lengths differ from their
                // first byte, so a result left from an earlier round cannot match.
                for (size_t i = 0; i < length; ++i) message[i] = static_cast<uint8_t>(i * 31 + length);
                bytes expected(EVP_MD_get_size(a.md));
                ASSERT_EQ(EVP_Digest(message.data(), message.size(), expected.data(), nullptr, a.md, nullptr), 1);
                // One object serves every length and piece size, so init must discard all that the
                // previous message left.
                ASSERT_EQ(ctk_digest_init(digest), CTK_OK);
                for (size_t at = 0; at < length; at += piece)
                    ASSERT_EQ(ctk_digest_update(digest, message.data() + at,
                                                static_cast<uint32_t>(std::min(piece, length - at))),
                              CTK_OK);
                bytes out(40, 0xEE);
                // Goes in as the room in the buffer and comes back as the digest size, 20 or 32;
                // 40 is more than either needs.
                uint32_t out_length = 40;
                ASSERT_EQ(ctk_digest_final(digest, out.data(), &out_length), CTK_OK);
                ASSERT_EQ(out_length, expected.size());
                out.resize(out_length);
                EXPECT_EQ(out, expected);
            }
        }
        EXPECT_EQ(ctk_object_free(digest), CTK_OK);
    }
}

TEST_P(ToolkitShaPaths, Rfc6070Vectors) {
    for_each_vector(source_path("src/crypto/testdata/pbkdf2_rfc6070.txt"), [&](const test_vector& v) {
        const bytes expected = v.bytes("Key");
        // The key length requested is the size of the expected key in the vector.
        EXPECT_EQ(derive(v.bytes("Password"), v.bytes("Salt"), static_cast<uint32_t>(v.number("Iterations")),
                         static_cast<uint32_t>(expected.size())),
                  expected);
    });
}

TEST_P(ToolkitShaPaths, MatchesOpenSslAtTheEdges) {
    struct shape {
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
        // Password and salt follow different patterns, so mixing up the two inputs would change
        // the key.
        for (size_t i = 0; i < password.size(); ++i) password[i] = static_cast<uint8_t>(i * 7 + 1);
        for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<uint8_t>(i * 13 + 5);
        bytes expected(s.length);
        // The reference stays independent of the mask, because OpenSSL detects processor features
        // by itself.
        ASSERT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()),
                                    salt.data(), static_cast<int>(salt.size()), static_cast<int>(s.iterations),
                                    EVP_sha1(), static_cast<int>(s.length), expected.data()),
                  1);
        EXPECT_EQ(derive(password, salt, s.iterations, s.length), expected);
    }
}

// A digest object made on the SHA-extension path has no EVP context yet; an
// init with the extensions masked off takes one then.
TEST(ToolkitShaPathSwitch, DigestMadeOnTheFastPathStillRunsOnEvp) {
    // The object has to be created with the extensions visible, or it would not start on the fast
    // path.
    zrv_test_set("os_cpu_off", 0);
    if (!os_cpu_has(os_cpu_sha)) GTEST_SKIP() << "no SHA extensions";
    ctk_library_context* library = nullptr;
    ctk_crypto_context* crypto = nullptr;
    ASSERT_EQ(ctk_library_context_new(CTK_RESOURCES_DEFAULT, 0, &library), CTK_OK);
    ASSERT_EQ(ctk_crypto_context_new(library, 0, &crypto), CTK_OK);
    ctk_object* digest = nullptr;
    ASSERT_EQ(ctk_object_new(crypto, CTK_KIND_DIGEST, CTK_ALG_SHA256, 0, &digest), CTK_OK);
    const uint8_t abc[3] = {'a', 'b', 'c'};
    // The same object first runs with the extensions masked off, then with them visible again, so
    // the switch is tested in both directions.
    for (uint32_t masked : {uint32_t(os_cpu_sha), 0u}) {
        zrv_test_set("os_cpu_off", masked);
        uint8_t out[32];
        // Set anew in each round, since final overwrites it with the digest size.
        uint32_t length = sizeof(out);
        ASSERT_EQ(ctk_digest_init(digest), CTK_OK);
        ASSERT_EQ(ctk_digest_update(digest, abc, 3), CTK_OK);
        ASSERT_EQ(ctk_digest_final(digest, out, &length), CTK_OK);
        ASSERT_EQ(length, 32u);
        // The first and last bytes of the known digest of "abc" are enough to tell a right result
        // from a wrong path.
        EXPECT_EQ(out[0], 0xba) << "SHA-256(abc), mask " << masked;
        EXPECT_EQ(out[31], 0xad);
    }
    // No fixture restores the mask here, so the test does it itself.
    zrv_test_set("os_cpu_off", 0);
    EXPECT_EQ(ctk_object_free(digest), CTK_OK);
    EXPECT_EQ(ctk_crypto_context_free(crypto), CTK_OK);
    EXPECT_EQ(ctk_library_context_free(library), CTK_OK);
}

// The last argument names the cases after their path, so a failure reads as OpenSsl or
// ShaExtensions instead of an index.
INSTANTIATE_TEST_SUITE_P(Ctk, ToolkitShaPaths, ::testing::ValuesIn(k_paths),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
