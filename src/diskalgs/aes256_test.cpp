// The native AES-256: every implementation present against the published
// vectors, against each other and against OpenSSL on random data.
#include "diskalgs/aes256.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/test_seam.h"
#include "diskalgs/aes_test_support.h"
#include "os/cpu.h"
#include "testing/vector_file.h"

namespace {

class DiskAes256 : public ::testing::TestWithParam<aes_path> {
protected:
    void SetUp() override {
        zrv_test_set("os_cpu_off", GetParam().masked_off);
        chosen = &aes256_active();
        if (std::string(chosen->name) != GetParam().name)
            GTEST_SKIP() << "the processor lacks the instructions of " << GetParam().name;
    }
    const aes256_impl& impl() const { return *chosen; }
    const aes256_impl* chosen = nullptr;
};

TEST_P(DiskAes256, PublishedVectors) {
    for_each_vector(source_path("src/diskalgs/testdata/aes256_vectors.txt"), [&](const test_vector& v) {
        const bytes mode_text = v.bytes("Mode");
        const std::string mode(mode_text.begin(), mode_text.end());
        const bytes key = v.bytes("Key"), iv = v.bytes("IV"), plain = v.bytes("Plaintext"),
                    cipher = v.bytes("Ciphertext");
        aes256_schedule ks;
        aes256_expand_key(key.data(), &ks);
        bytes data = plain;
        uint8_t chain[16] = {};
        if (mode == "ECB") {
            impl().encrypt_blocks(&ks, data.data(), data.size() / 16);
            EXPECT_EQ(data, cipher);
            impl().decrypt_blocks(&ks, data.data(), data.size() / 16);
        } else if (mode == "CBC") {
            std::memcpy(chain, iv.data(), 16);
            impl().cbc_encrypt(&ks, chain, data.data(), data.size() / 16);
            EXPECT_EQ(data, cipher);
            EXPECT_EQ(0, std::memcmp(chain, cipher.data() + cipher.size() - 16, 16)) << "chain after encryption";
            std::memcpy(chain, iv.data(), 16);
            impl().cbc_decrypt(&ks, chain, data.data(), data.size() / 16);
            EXPECT_EQ(0, std::memcmp(chain, cipher.data() + cipher.size() - 16, 16)) << "chain after decryption";
        } else {
            ASSERT_EQ(mode, "CFB8");
            std::memcpy(chain, iv.data(), 16);
            aes256_cfb8(impl(), &ks, true, chain, data.data(), data.size());
            EXPECT_EQ(data, cipher);
            std::memcpy(chain, iv.data(), 16);
            aes256_cfb8(impl(), &ks, false, chain, data.data(), data.size());
        }
        EXPECT_EQ(data, plain) << mode << " decryption";
    });
}

TEST_P(DiskAes256, KnownAnswerTestPassesAndCanBeBroken) {
    EXPECT_TRUE(aes256_known_answer_test(impl()));
    zrv_test_set("aes256_known_answer");
    EXPECT_FALSE(aes256_known_answer_test(impl()));
    zrv_test_set("aes256_known_answer", 0);
    EXPECT_TRUE(aes256_known_answer_test(impl()));
}

// Random keys and data of many lengths: ECB, CBC both ways and several
// parallel chains, each against OpenSSL.
TEST_P(DiskAes256, MatchesOpenSslOnRandomData) {
    std::mt19937 rng(1234);
    for (size_t blocks : {1u, 2u, 7u, 8u, 9u, 16u, 17u, 33u}) {
        SCOPED_TRACE(blocks);
        const bytes key = random_bytes(rng, 32), iv = random_bytes(rng, 16), plain = random_bytes(rng, 16 * blocks);
        aes256_schedule ks;
        aes256_expand_key(key.data(), &ks);

        bytes data = plain;
        impl().encrypt_blocks(&ks, data.data(), blocks);
        EXPECT_EQ(data, evp(EVP_aes_256_ecb(), true, key.data(), nullptr, plain));
        impl().decrypt_blocks(&ks, data.data(), blocks);
        EXPECT_EQ(data, plain);

        const bytes cbc = evp(EVP_aes_256_cbc(), true, key.data(), iv.data(), plain);
        uint8_t chain[16];
        std::memcpy(chain, iv.data(), 16);
        impl().cbc_encrypt(&ks, chain, data.data(), blocks);
        EXPECT_EQ(data, cbc);
        std::memcpy(chain, iv.data(), 16);
        impl().cbc_decrypt(&ks, chain, data.data(), blocks);
        EXPECT_EQ(data, plain);
    }
}

// Lanes side by side, each against OpenSSL CBC on its own, both ways. The
// strides cover packed lanes with a gap that must stay untouched and lanes
// 4 KiB apart (where the VAES paths start their lanes skewed, and beyond 48
// lanes the 512-bit path runs later lanes after earlier ones in the same
// registers); the prefetch area lies beyond the lanes and must not change
// either.
TEST_P(DiskAes256, ParallelChainsEqualSeparateChains) {
    struct shape {
        size_t stride_extra;  // bytes after each lane's blocks; 0: 4096-byte stride
        std::vector<size_t> lanes, blocks;
    };
    const shape shapes[] = {
        {16, {1, 3, 8, 9, 16, 17, 24, 25, 35, 49, 52, 100}, {0, 1, 5, 32, 33}},
        {0, {8, 16, 24, 40, 48, 52, 100}, {1, 2, 13, 255, 256}},
    };
    std::mt19937 rng(99);
    const bytes key = random_bytes(rng, 32);
    aes256_schedule ks;
    aes256_expand_key(key.data(), &ks);
    for (const shape& sh : shapes) {
        for (size_t lanes : sh.lanes) {
            for (size_t blocks : sh.blocks) {
                const size_t stride = sh.stride_extra != 0 ? 16 * blocks + sh.stride_extra : 4096;
                SCOPED_TRACE(testing::Message() << lanes << " lanes of " << blocks << " blocks, stride " << stride);
                const size_t ahead = 1024;
                bytes data = random_bytes(rng, lanes * stride + ahead);
                const bytes plain = data;
                const bytes ivs = random_bytes(rng, 16 * lanes);
                bytes expected = data;
                for (size_t i = 0; i < lanes; ++i) {
                    bytes lane(expected.begin() + i * stride, expected.begin() + i * stride + 16 * blocks);
                    bytes enc = evp(EVP_aes_256_cbc(), true, key.data(), ivs.data() + 16 * i, lane);
                    std::copy(enc.begin(), enc.end(), expected.begin() + i * stride);
                }
                // An array of arrays (not a vector of them, which libc++ cannot value-initialise).
                std::unique_ptr<uint8_t[][16]> chains(new uint8_t[lanes][16]());
                for (size_t i = 0; i < lanes; ++i) std::memcpy(chains[i], ivs.data() + 16 * i, 16);
                impl().cbc_encrypt_lanes(&ks, lanes, chains.get(), data.data(), stride, blocks,
                                         data.data() + lanes * stride, ahead);
                EXPECT_EQ(data, expected);
                for (size_t i = 0; i < lanes; ++i)
                    EXPECT_EQ(0, std::memcmp(chains[i], blocks > 0 ? data.data() + i * stride + 16 * (blocks - 1)
                                                                   : ivs.data() + 16 * i,
                                             16));
                for (size_t i = 0; i < lanes; ++i) std::memcpy(chains[i], ivs.data() + 16 * i, 16);
                impl().cbc_decrypt_lanes(&ks, lanes, chains.get(), data.data(), stride, blocks,
                                         data.data() + lanes * stride, ahead);
                EXPECT_EQ(data, plain);
                for (size_t i = 0; i < lanes; ++i)
                    EXPECT_EQ(0, std::memcmp(chains[i], blocks > 0 ? expected.data() + i * stride + 16 * (blocks - 1)
                                                                   : ivs.data() + 16 * i,
                                             16));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Disk, DiskAes256, ::testing::ValuesIn(k_aes_paths),
                         [](const auto& info) { return std::string(info.param.name); });

// The two implementations on the same schedule and data: every operation
// gives the same bytes.
TEST(DiskAes256Paths, AesNiAndPortableAgree) {
    if (!aes256_aesni()) GTEST_SKIP() << "no AES-NI on this processor";
    const aes256_impl& ni = *aes256_aesni();
    const aes256_impl& portable = aes256_portable();
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        const bytes key = random_bytes(rng, 32);
        const size_t blocks = 1 + rng() % 40;
        const bytes data = random_bytes(rng, 16 * blocks);
        uint8_t iv[16];
        std::memcpy(iv, random_bytes(rng, 16).data(), 16);
        aes256_schedule ks;
        aes256_expand_key(key.data(), &ks);
        bytes a = data, b = data;
        ni.encrypt_blocks(&ks, a.data(), blocks);
        portable.encrypt_blocks(&ks, b.data(), blocks);
        EXPECT_EQ(a, b);
        ni.decrypt_blocks(&ks, a.data(), blocks);
        portable.decrypt_blocks(&ks, b.data(), blocks);
        EXPECT_EQ(a, b);
        uint8_t ca[16], cb[16];
        std::memcpy(ca, iv, 16);
        std::memcpy(cb, iv, 16);
        ni.cbc_decrypt(&ks, ca, a.data(), blocks);
        portable.cbc_decrypt(&ks, cb, b.data(), blocks);
        EXPECT_EQ(a, b);
        EXPECT_EQ(0, std::memcmp(ca, cb, 16));
    }
}

TEST(DiskAes256Paths, ActiveIsTheWidestPresentAndEachNarrowerOneCanBeForced) {
    const aes256_impl* expected = aes256_vaes512()  ? aes256_vaes512()
                                  : aes256_vaes()   ? aes256_vaes()
                                  : aes256_aesni()  ? aes256_aesni()
                                                    : &aes256_portable();
    EXPECT_EQ(&aes256_active(), expected);
    zrv_test_set("os_cpu_off", os_cpu_avx512);
    EXPECT_EQ(aes256_vaes512(), nullptr);
    EXPECT_EQ(&aes256_active(), aes256_vaes() ? aes256_vaes() : aes256_aesni() ? aes256_aesni() : &aes256_portable());
    zrv_test_set("os_cpu_off", os_cpu_aesni | os_cpu_vaes);
    EXPECT_EQ(aes256_vaes512(), nullptr) << "512-bit VAES needs VAES";
    EXPECT_EQ(&aes256_active(), &aes256_portable());
    zrv_test_set("os_cpu_off", 0);
}

}  // namespace
