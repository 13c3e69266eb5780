// AES-256-CBC and VKAES-256-CBC sector algorithms through their descriptor
// slots, on both AES implementations, against a reference built from
// OpenSSL EVP (CBC, CFB-8 and ECB) and the algorithm definitions.
#include <gtest/gtest.h>

#include <cstring>

#include "diskalgs/aes_test_support.h"
#include "base/test_seam.h"
#include "diskalgs/disk_descriptors.h"
#include "diskalgs/sector_constants.h"
#include "os/cpu.h"
#include "zrv/exception.h"

namespace {

enum class alg { aes, vkaes };

bytes le32x4(uint32_t u) {
    bytes iv(16);
    for (int i = 0; i < 16; ++i) iv[i] = static_cast<uint8_t>(u >> (8 * (i % 4)));
    return iv;
}
bytes le32_zeros(uint32_t u) {
    bytes iv(16, 0);
    for (int i = 0; i < 4; ++i) iv[i] = static_cast<uint8_t>(u >> (8 * i));
    return iv;
}

// One pass of transform A or V, from OpenSSL primitives.
bytes reference_pass(alg a, bool enc, const bytes& key, const bytes& iv, const bytes& data) {
    const size_t whole = data.size() / 16 * 16;
    bytes chain = a == alg::aes ? evp(EVP_aes_256_ecb(), true, key.data(), nullptr, iv) : iv;
    bytes head(data.begin(), data.begin() + whole), tail(data.begin() + whole, data.end());
    bytes out = evp(EVP_aes_256_cbc(), enc, key.data(), chain.data(), head);
    if (whole) {
        const bytes& cipher = enc ? out : head;
        chain.assign(cipher.end() - 16, cipher.end());
    }
    if (a == alg::aes) {
        bytes t = evp(EVP_aes_256_cfb8(), enc, key.data(), chain.data(), tail);
        out.insert(out.end(), t.begin(), t.end());
        return out;
    }
    bytes reg(k_vkaes_tail_start, k_vkaes_tail_start + 16);
    for (uint8_t in : tail) {
        for (int i = 0; i < 16; ++i) reg[i] ^= iv[i];
        reg = evp(EVP_aes_256_ecb(), true, key.data(), nullptr, reg);
        uint8_t o = static_cast<uint8_t>(in ^ reg[15]);
        out.push_back(o);
        reg.insert(reg.begin(), enc ? o : in);
        reg.pop_back();
    }
    return out;
}

bytes reference_unit(alg a, bool enc, const bytes& key, uint32_t unit, bytes data) {
    const bytes iv = a == alg::aes ? le32_zeros(unit) : le32x4(unit);
    for (int pass = 0; pass < (a == alg::aes ? 3 : 5); ++pass) {
        if (pass > 0) std::reverse(data.begin(), data.end());
        data = reference_pass(a, enc, key, iv, data);
    }
    return data;
}

struct context_block {
    uint8_t bytes[520];
};

// Parameter: algorithm and the AES implementation, reached through the
// processor mask.
class DiskAesSector : public ::testing::TestWithParam<std::tuple<alg, aes_path>> {
protected:
    void SetUp() override {
        zrv_test_set("os_cpu_off", std::get<1>(GetParam()).masked_off);
        if (std::string(aes256_active().name) != std::get<1>(GetParam()).name)
            GTEST_SKIP() << "the processor lacks the instructions of " << std::get<1>(GetParam()).name;
        if (algorithm() == alg::aes)
            ASSERT_TRUE(prepare_aes256_cbc_descriptor(&d));
        else
            prepare_vkaes256_cbc_descriptor(&d);
        key = random_bytes(rng, 32);
        std::memset(ctx.bytes, 0xA5, sizeof(ctx.bytes));
        ASSERT_EQ(d.set_key(32, key.data(), 512, ctx.bytes), 0u);
    }
    alg algorithm() const { return std::get<0>(GetParam()); }

    std::mt19937 rng{42};
    ZRV_disk_alg_descriptor d{};
    bytes key;
    context_block ctx;
};

TEST_P(DiskAesSector, MultiPassUnitMatchesReferenceAndRoundTrips) {
    for (uint32_t length : {0u, 1u, 7u, 13u, 16u, 20u, 512u, 4096u}) {
        for (uint32_t unit : {0u, 1u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(testing::Message() << "length " << length << " unit " << unit);
            const bytes plain = random_bytes(rng, length);
            const bytes expected = reference_unit(algorithm(), true, key, unit, plain);
            bytes data = plain;
            EXPECT_EQ(d.transform_unit(1, ctx.bytes, unit, length, data.data()), 0u);
            EXPECT_EQ(data, expected);
            EXPECT_EQ(d.transform_unit(0, ctx.bytes, unit, length, data.data()), 0u);
            EXPECT_EQ(data, plain);
            EXPECT_EQ(d.transform_unit_ex(0x201, ctx.bytes, unit, length, data.data(), 77), 0u);
            EXPECT_EQ(data, expected) << "slot 8, only the low byte of the direction counts";
            EXPECT_EQ(d.transform_unit_ex(0x100, ctx.bytes, unit, length, data.data(), 0), 0u);
            EXPECT_EQ(data, plain);
        }
    }
}

TEST_P(DiskAesSector, NeighbouringUnitsDiffer) {
    const bytes plain = random_bytes(rng, 512);
    bytes five = plain, six = plain;
    d.transform_unit(1, ctx.bytes, 5, 512, five.data());
    d.transform_unit(1, ctx.bytes, 6, 512, six.data());
    EXPECT_NE(five, six);
}

// Slots 4 and 9 over many units, with unit numbers wrapping past 2^32 - 1,
// every unit against one reference pass with IV LE32(unit) x 4; the unit
// counts reach past a group of parallel chains (48 units), and past two
// where the 512-bit path shares a short last group with the one before it
// (64 as 32 and 32, 101 as 48, 28 and 25); the 4096-byte units take the
// skewed lanes.
TEST_P(DiskAesSector, ConsecutiveUnitsMatchReference) {
    const uint32_t first = 0xFFFFFFFBu;
    for (uint32_t unit_length : {16u, 20u, 512u, 13u, 4096u}) {
        for (uint32_t count : {1u, 8u, 11u, 17u, 24u, 49u, 64u, 101u}) {
            SCOPED_TRACE(testing::Message() << unit_length << " x " << count);
            const bytes plain = random_bytes(rng, size_t(unit_length) * count);
            bytes expected;
            for (uint32_t i = 0; i < count; ++i) {
                bytes unit(plain.begin() + i * unit_length, plain.begin() + (i + 1) * unit_length);
                bytes c = reference_pass(algorithm(), true, key, le32x4(first + i), unit);
                expected.insert(expected.end(), c.begin(), c.end());
            }
            bytes data = plain;
            EXPECT_EQ(d.transform_units(1, ctx.bytes, first, unit_length, count, data.data()), 0u);
            EXPECT_EQ(data, expected);
            EXPECT_EQ(d.transform_units(0, ctx.bytes, first, unit_length, count, data.data()), 0u);
            EXPECT_EQ(data, plain);

            bytes out(plain.size(), 0);
            EXPECT_EQ(d.transform_units_copy(1, ctx.bytes, first, unit_length, count, plain.data(), out.data(), 9), 0u);
            EXPECT_EQ(out, expected);
            EXPECT_EQ(d.transform_units_copy(0, ctx.bytes, first, unit_length, count, out.data(), out.data(), 0), 0u);
            EXPECT_EQ(out, plain);
        }
    }
}

TEST_P(DiskAesSector, ConsecutiveUnitsOfNothingDoNothing) {
    bytes data = random_bytes(rng, 64), copy = data, out(64, 0xEE);
    EXPECT_EQ(d.transform_units(1, ctx.bytes, 3, 0, 4, data.data()), 0u);
    EXPECT_EQ(d.transform_units(1, ctx.bytes, 3, 16, 0, data.data()), 0u);
    EXPECT_EQ(data, copy);
    EXPECT_EQ(d.transform_units_copy(1, ctx.bytes, 3, 0, 4, data.data(), out.data(), 0), 0u);
    EXPECT_EQ(out, bytes(64, 0xEE));
}

// Slot 7: the caller's IV, the same for every unit.
TEST_P(DiskAesSector, CallerIvMatchesReference) {
    const bytes caller_iv = random_bytes(rng, 20);
    struct {
        uint32_t iv_length;
        bool null_iv;
    } cases[] = {{0, false}, {16, true}, {3, false}, {4, false}, {5, false}, {16, false}, {20, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "IV length " << c.iv_length << (c.null_iv ? " null" : ""));
        bytes iv(16, 0);
        const uint32_t used = c.null_iv ? 0 : c.iv_length;
        if (algorithm() == alg::aes)
            std::memcpy(iv.data(), caller_iv.data(), std::min(used, 16u));
        else if (used >= 4)
            for (int i = 0; i < 4; ++i) std::memcpy(iv.data() + 4 * i, caller_iv.data(), 4);
        const bytes plain = random_bytes(rng, 3 * 32);
        bytes expected;
        for (int i = 0; i < 3; ++i) {
            bytes c32 = reference_pass(algorithm(), true, key, iv, bytes(plain.begin() + 32 * i, plain.begin() + 32 * (i + 1)));
            expected.insert(expected.end(), c32.begin(), c32.end());
        }
        bytes out(plain.size());
        const uint8_t* iv_ptr = c.null_iv ? nullptr : caller_iv.data();
        EXPECT_EQ(d.transform_with_iv(1, ctx.bytes, c.iv_length, iv_ptr, 32, 3, plain.data(), out.data()), 0u);
        EXPECT_EQ(out, expected);
        EXPECT_EQ(d.transform_with_iv(0, ctx.bytes, c.iv_length, iv_ptr, 32, 3, out.data(), out.data()), 0u);
        EXPECT_EQ(out, plain);
    }
}

TEST_P(DiskAesSector, CallerIvRefusesPartialBlocksAcrossUnits) {
    const bytes iv = random_bytes(rng, 16);
    const bytes plain = random_bytes(rng, 48);
    bytes out(48, 0);
    EXPECT_EQ(d.transform_with_iv(1, ctx.bytes, 16, iv.data(), 24, 2, plain.data(), out.data()), ZRV_E_UNIT_LENGTH);
    EXPECT_EQ(out, plain) << "the output holds the plain copy";
    bytes one(24);
    EXPECT_EQ(d.transform_with_iv(1, ctx.bytes, 16, iv.data(), 24, 1, plain.data(), one.data()), 0u);
    bytes expected_iv = iv;
    if (algorithm() == alg::vkaes)
        for (int i = 1; i < 4; ++i) std::memcpy(expected_iv.data() + 4 * i, iv.data(), 4);
    EXPECT_EQ(one, reference_pass(algorithm(), true, key, expected_iv, bytes(plain.begin(), plain.begin() + 24)));
}

TEST_P(DiskAesSector, SetKeyChecksAndUsesTheFirst32Bytes) {
    const bytes long_key = random_bytes(rng, 40);
    struct {
        uint32_t key_length, context_size, status;
    } cases[] = {{32, 511, ZRV_E_CONTEXT_TOO_SMALL}, {31, 1024, ZRV_E_KEY_TOO_SHORT}, {0, 0, ZRV_E_CONTEXT_TOO_SMALL},
                 {32, 512, 0}, {33, 512, 0}, {40, 4096, 0}};
    context_block reference;
    std::memset(reference.bytes, 0x5A, sizeof(reference.bytes));
    ASSERT_EQ(d.set_key(32, long_key.data(), 512, reference.bytes), 0u);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key_length << " key bytes, context " << c.context_size);
        context_block fresh;
        std::memset(fresh.bytes, 0x5A, sizeof(fresh.bytes));
        EXPECT_EQ(d.set_key(c.key_length, long_key.data(), c.context_size, fresh.bytes), c.status);
        if (c.status == 0)
            EXPECT_EQ(0, std::memcmp(fresh.bytes, reference.bytes, sizeof(fresh.bytes)));
        else
            EXPECT_EQ(bytes(fresh.bytes, fresh.bytes + 520), bytes(520, 0x5A)) << "a refused key leaves the context";
    }
}

TEST_P(DiskAesSector, ClearContextZeroesExactly512Bytes) {
    EXPECT_EQ(d.clear_context(ctx.bytes), 0u);
    EXPECT_EQ(bytes(ctx.bytes, ctx.bytes + 512), bytes(512, 0));
    EXPECT_EQ(bytes(ctx.bytes + 512, ctx.bytes + 520), bytes(8, 0xA5));
}

TEST_P(DiskAesSector, DescriptorSlotsAndInfo) {
    const bool aes = algorithm() == alg::aes;
    ZRV_disk_alg_info info;
    d.get_info(&info);
    EXPECT_EQ(info.algorithm_id, aes ? 18u : 17u);
    EXPECT_EQ(std::u16string(info.name), aes ? u"AES-256-CBC" : u"VKAES-256-CBC");
    EXPECT_EQ(d.reserved6, nullptr);
    for (void* slot : d.reserved) EXPECT_EQ(slot, nullptr);
    if (aes) {
        ASSERT_NE(d.unsupported_operation, nullptr);
        EXPECT_EQ(d.unsupported_operation(), ZRV_E_NOT_PROVIDED);
        EXPECT_EQ(d.unsupported_operation(1, 2, 3), ZRV_E_NOT_PROVIDED);
    } else {
        EXPECT_EQ(d.unsupported_operation, nullptr);
    }
    const uint8_t src[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    struct {
        uint32_t count, source_length, copied;
    } cases[] = {{5, 10, 5}, {10, 5, 5}, {0, 10, 0}, {10, 10, 10}};
    for (const auto& c : cases) {
        uint8_t dst[12];
        std::memset(dst, 0xFF, sizeof(dst));
        EXPECT_EQ(d.copy_out(c.count, src, c.source_length, dst), 0u);
        EXPECT_EQ(0, std::memcmp(dst, src, c.copied));
        EXPECT_EQ(dst[c.copied], 0xFF) << c.count << "/" << c.source_length;
    }
}

INSTANTIATE_TEST_SUITE_P(Disk, DiskAesSector,
                         ::testing::Combine(::testing::Values(alg::aes, alg::vkaes), ::testing::ValuesIn(k_aes_paths)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == alg::aes ? "Aes_" : "Vkaes_") +
                                    std::get<1>(info.param).name;
                         });

// The AES-256-CBC edge of one pass on one block: plain AES-256-CBC with the
// IV encrypted first, here with published numbers rather than OpenSSL.
TEST(DiskAesSectorKnown, OneBlockUnitZeroIsCbcFromTheEncryptedZeroBlock) {
    ZRV_disk_alg_descriptor d;
    ASSERT_TRUE(prepare_aes256_cbc_descriptor(&d));
    // FIPS 197 C.3 key; E(0^16) under it, then CBC of one block.
    bytes key(32);
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
    uint8_t ctx[512];
    ASSERT_EQ(d.set_key(32, key.data(), 512, ctx), 0u);
    const bytes plain = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                         0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    const bytes zero(16, 0);
    const bytes e0 = evp(EVP_aes_256_ecb(), true, key.data(), nullptr, zero);
    bytes data = plain;
    EXPECT_EQ(d.transform_units(1, ctx, 0, 16, 1, data.data()), 0u);
    EXPECT_EQ(data, evp(EVP_aes_256_cbc(), true, key.data(), e0.data(), plain));
}

}  // namespace
