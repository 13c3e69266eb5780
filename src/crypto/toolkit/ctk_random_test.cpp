#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/test_seam.h"
#include "crypto/ctk_handles.h"
#include "crypto/toolkit/ctk.h"
#include "crypto/toolkit/ctk_fault.h"
#include "crypto/toolkit/ctk_random_internal.h"
#include "os/cpu.h"
#include "testing/vector_file.h"

namespace {

// The CAVP vectors on both HMAC paths: the SHA extensions, and EVP with
// them masked off.
struct drbg_path {
    const char* name;
    uint32_t masked_off;
};
void PrintTo(const drbg_path& path, std::ostream* os) { *os << path.name; }

class ToolkitHmacDrbg : public ::testing::TestWithParam<drbg_path> {
protected:
    void SetUp() override {
        zrv_test_set("os_cpu_off", GetParam().masked_off);
        if (GetParam().masked_off == 0 && !os_cpu_has(os_cpu_sha)) GTEST_SKIP() << "no SHA extensions";
    }
    void TearDown() override { zrv_test_set("os_cpu_off", 0); }
};

TEST_P(ToolkitHmacDrbg, CavpVectors) {
    for_each_vector(source_path("src/crypto/testdata/hmac_drbg_sha256.txt"), [](const test_vector& v) {
        auto entropy = v.bytes("EntropyInput"), nonce = v.bytes("Nonce"), personal = v.bytes("PersonalizationString");
        auto expected = v.bytes("ReturnedBits");
        hmac_drbg drbg;
        ASSERT_TRUE(drbg.instantiate(entropy.data(), entropy.size(), nonce.data(), nonce.size(), personal.data(),
                                     personal.size()))
            << v.origin();
        EXPECT_EQ(drbg.pads_in_words, os_cpu_has(os_cpu_sha)) << "the path the mask chose";
        if (v.has("EntropyInputReseed")) {
            auto reseed = v.bytes("EntropyInputReseed");
            ASSERT_TRUE(drbg.reseed(reseed.data(), reseed.size(), nullptr, 0));
        }
        std::vector<uint8_t> got(expected.size());
        ASSERT_EQ(drbg.generate(got.data(), got.size(), nullptr, 0), CTK_OK);
        ASSERT_EQ(drbg.generate(got.data(), got.size(), nullptr, 0), CTK_OK);
        EXPECT_EQ(got, expected) << v.origin();
    });
}

INSTANTIATE_TEST_SUITE_P(Ctk, ToolkitHmacDrbg,
                         ::testing::Values(drbg_path{"Evp", os_cpu_sha}, drbg_path{"ShaExtensions", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every request shape the module makes, on both paths from the same state:
// a seed of the request's own length mixed in first (the module's fresh
// entropy), then the request. Lengths around the 32-byte block and the
// largest request, where the SHA-extension path writes whole blocks
// straight into the output and the last part through a block of its own.
TEST(ToolkitHmacDrbgPaths, BothPathsGiveTheSameBytesForEveryRequestShape) {
    if (!os_cpu_has(os_cpu_sha)) GTEST_SKIP() << "no SHA extensions";
    const uint32_t lengths[] = {0, 1, 31, 32, 33, 63, 95, 4096, 65535, 65536};
    std::vector<uint8_t> seed(65536 + 97);
    for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(i * 31 + 7);
    auto run = [&](uint32_t masked_off) {
        zrv_test_set("os_cpu_off", masked_off);
        std::vector<uint8_t> all;
        hmac_drbg drbg;
        EXPECT_TRUE(drbg.instantiate(seed.data(), 32, seed.data() + 32, 16, nullptr, 0));
        EXPECT_EQ(drbg.pads_in_words, masked_off == 0);
        for (uint32_t length : lengths) {
            EXPECT_TRUE(drbg.update(seed.data() + length % 97, length, nullptr, 0, nullptr, 0));
            std::vector<uint8_t> out(length + 1, 0xee);
            EXPECT_EQ(drbg.generate(out.data(), length, nullptr, 0), CTK_OK) << length;
            EXPECT_EQ(out[length], 0xee) << "written past the request of " << length;
            all.insert(all.end(), out.begin(), out.end() - 1);
            all.insert(all.end(), drbg.value, drbg.value + sizeof(drbg.value));
        }
        zrv_test_set("os_cpu_off", 0);
        return all;
    };
    const std::vector<uint8_t> evp = run(os_cpu_sha), sha = run(0);
    ASSERT_EQ(evp.size(), sha.size());
    size_t at = 0;
    while (at < evp.size() && evp[at] == sha[at]) ++at;
    EXPECT_EQ(at, evp.size()) << "the two paths part";
}

// A deterministic entropy callback that counts its calls.
struct entropy_script {
    uint32_t calls = 0;
    std::vector<uint32_t> wanted;
    uint8_t next = 1;
    uint32_t fail_from_call = 0;  // 0 = never
    uint32_t short_by = 0;

    static uint32_t callback(void* argument, uint8_t* buffer, uint32_t size, uint32_t wanted_bytes,
                             uint32_t* written, uint32_t* delivered) {
        auto* self = static_cast<entropy_script*>(argument);
        ++self->calls;
        self->wanted.push_back(wanted_bytes);
        EXPECT_EQ(size, wanted_bytes);
        if (self->fail_from_call != 0 && self->calls >= self->fail_from_call) return 7;
        uint32_t n = wanted_bytes - self->short_by;
        for (uint32_t i = 0; i < n; ++i) buffer[i] = self->next++;
        *written = *delivered = n;
        return 0;
    }
    ctk_entropy_callback_record record() { return {&entropy_script::callback, this}; }
};

class ToolkitRandom : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ctk_library_context_new(CTK_RESOURCES_DEFAULT, 0, library.out()), CTK_OK);
        ASSERT_EQ(ctk_crypto_context_new(library.get(), 0, crypto.out()), CTK_OK);
    }

    ctk_object* make(entropy_script* script) {
        ctk_object* object = nullptr;
        EXPECT_EQ(ctk_object_new(crypto.get(), CTK_KIND_RANDOM, CTK_ALG_RANDOM_HMAC_SHA256, 0, &object), CTK_OK);
        owned.push_back(std::make_unique<ctk_object_handle>());
        owned.back()->reset(object);
        if (script != nullptr) {
            auto record = script->record();
            EXPECT_EQ(ctk_object_set_info(object, CTK_INFO_ENTROPY_CALLBACK, &record), CTK_OK);
        }
        return object;
    }
    static std::vector<uint8_t> draw(ctk_object* object, uint32_t n, int expected = CTK_OK) {
        std::vector<uint8_t> out(n);
        uint32_t got = 12345;
        EXPECT_EQ(ctk_random_bytes(object, n, out.data(), &got), expected);
        if (expected == CTK_OK) {
            EXPECT_EQ(got, n);
        }
        return out;
    }

    ctk_library_handle library;
    ctk_crypto_handle crypto;
    std::vector<std::unique_ptr<ctk_object_handle>> owned;
};

TEST_F(ToolkitRandom, EntropyOnlyFromTheCallbackAtInstantiation) {
    entropy_script a, b;
    ctk_object* first = make(&a);
    ctk_object* second = make(&b);
    EXPECT_EQ(a.calls, 0u);  // instantiated lazily
    auto x = draw(first, 64);
    auto y = draw(second, 64);
    EXPECT_EQ(x, y);  // same entropy, same output: nothing else feeds it
    EXPECT_EQ(a.wanted, std::vector<uint32_t>{48});  // 256-bit entropy and a 128-bit nonce
    draw(first, 64);
    EXPECT_EQ(a.calls, 1u);
    ASSERT_EQ(ctk_random_seed(second, reinterpret_cast<const uint8_t*>("seed"), 4), CTK_OK);
    EXPECT_NE(draw(first, 32), draw(second, 32));
}

TEST_F(ToolkitRandom, ReseedsAfter65536Requests) {
    entropy_script script;
    ctk_object* object = make(&script);
    uint8_t byte;
    uint32_t got;
    for (uint32_t i = 0; i < 65536; ++i) ASSERT_EQ(ctk_random_bytes(object, 1, &byte, &got), CTK_OK);
    EXPECT_EQ(script.calls, 1u);
    ASSERT_EQ(ctk_random_bytes(object, 1, &byte, &got), CTK_OK);
    EXPECT_EQ(script.calls, 2u);
    EXPECT_EQ(script.wanted.back(), 32u);
}

TEST_F(ToolkitRandom, RequestLimitIs65536Bytes) {
    entropy_script script;
    ctk_object* object = make(&script);
    draw(object, 65536);
    draw(object, 65537, CTK_E_BAD_ARGUMENT);
    draw(object, 0);
}

TEST_F(ToolkitRandom, FailingOrShortEntropyFailsTheRequest) {
    entropy_script failing, short_source;
    failing.fail_from_call = 1;
    short_source.short_by = 1;
    draw(make(&failing), 16, CTK_E_ENTROPY);
    draw(make(&short_source), 16, CTK_E_ENTROPY);
    // A reseed that cannot get entropy fails too.
    entropy_script later;
    later.fail_from_call = 2;
    ctk_object* object = make(&later);
    uint8_t byte;
    uint32_t got;
    for (uint32_t i = 0; i < 65536; ++i) ASSERT_EQ(ctk_random_bytes(object, 1, &byte, &got), CTK_OK);
    EXPECT_EQ(ctk_random_bytes(object, 1, &byte, &got), CTK_E_ENTROPY);
}

TEST_F(ToolkitRandom, OnlyTheLentGeneratorRunsWithoutCallback) {
    draw(make(nullptr), 16, CTK_E_ENTROPY);
    ctk_object* lent = nullptr;
    ASSERT_EQ(ctk_crypto_context_get_info(crypto.get(), 0, &lent), CTK_OK);
    ctk_object* again = nullptr;
    ASSERT_EQ(ctk_crypto_context_get_info(crypto.get(), 0, &again), CTK_OK);
    EXPECT_EQ(lent, again);
    auto a = draw(lent, 32);
    EXPECT_NE(a, draw(lent, 32));
    EXPECT_EQ(ctk_crypto_context_get_info(crypto.get(), 1, &again), CTK_E_UNSUPPORTED);
}

TEST_F(ToolkitRandom, HealthTestPassesAndCatchesAWrongGenerator) {
    ctk_object* object = make(nullptr);
    const uint32_t run = 1, other = 2;
    EXPECT_EQ(ctk_object_set_info(object, CTK_INFO_RANDOM_HEALTH_TEST, &run), CTK_OK);
    EXPECT_NE(ctk_object_set_info(object, CTK_INFO_RANDOM_HEALTH_TEST, &other), CTK_OK);
    // One wrong state update anywhere in the run must fail it.
    for (uint32_t skip : {0u, 4u, 8u}) {
        zrv_test_reset_faults();
        zrv_test_arm_fault("ctk_hmac_drbg_update", 1, skip);
        EXPECT_NE(ctk_object_set_info(object, CTK_INFO_RANDOM_HEALTH_TEST, &run), CTK_OK) << skip;
    }
}

}  // namespace
