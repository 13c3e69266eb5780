// RC5-12 and RC5-18 sector algorithms through their descriptor slots,
// against a plain reference written from the algorithm definition (window
// offsets taken modulo 128 on a single key block) and, for the block cipher
// itself, Rivest's published RC5-32/12/16 vectors.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "diskalgs/disk_descriptors.h"
#include "diskalgs/sector_constants.h"
#include "zrv/exception.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes random_bytes(std::mt19937& rng, size_t n) {
    bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t rotl(uint32_t x, uint32_t n) { return n % 32 ? (x << n % 32) | (x >> (32 - n % 32)) : x; }
uint32_t rotr(uint32_t x, uint32_t n) { return n % 32 ? (x >> n % 32) | (x << (32 - n % 32)) : x; }

struct reference {
    int rounds;
    bytes k;  // the 128-byte key block

    uint32_t s(uint32_t w, int i) const { return le32(&k[(w + 4 * (i % 32)) % 128]); }
    void encrypt(uint32_t w, uint32_t& a, uint32_t& b) const {
        a += s(w, 0);
        b += s(w, 1);
        for (int i = 1; i <= rounds; ++i) {
            a = rotl(a ^ b, b) + s(w, 2 * i);
            b = rotl(b ^ a, a) + s(w, 2 * i + 1);
        }
    }
    void decrypt(uint32_t w, uint32_t& a, uint32_t& b) const {
        for (int i = rounds; i >= 1; --i) {
            b = rotr(b - s(w, 2 * i + 1), a) ^ a;
            a = rotr(a - s(w, 2 * i), b) ^ b;
        }
        b -= s(w, 1);
        a -= s(w, 0);
    }
    void unit_blocks(bool enc, uint32_t u, uint8_t* data, size_t length) const {
        uint32_t ca = u, cb = u ^ k_rc5_tweak, w = 0;
        for (size_t j = 0; j + 8 <= length; j += 8) {
            uint32_t a = le32(data + j), b = le32(data + j + 4);
            if (enc) {
                a ^= ca;
                b ^= cb;
                encrypt(w, a, b);
                ca = a;
                cb = b;
            } else {
                uint32_t na = a, nb = b;
                decrypt(w, a, b);
                a ^= ca;
                b ^= cb;
                ca = na;
                cb = nb;
            }
            put_le32(data + j, a);
            put_le32(data + j + 4, b);
            w = rounds == 18 ? (w + 24) % 128 : (w + 128 - 24) % 128;
        }
    }
    void transform_r(bool enc, uint32_t u, uint8_t* data, size_t length) const {
        unit_blocks(enc, u, data, length);
        uint8_t reg[8];
        std::memcpy(reg, k_rc5_tail_start, 8);
        for (size_t i = length / 8 * 8; i < length; ++i) {
            uint32_t a = le32(reg) ^ u, b = le32(reg + 4) ^ u ^ k_rc5_tweak;
            encrypt(0, a, b);
            put_le32(reg, a);
            put_le32(reg + 4, b);
            uint8_t in = data[i];
            data[i] ^= reg[7];
            std::memmove(reg + 1, reg, 7);
            reg[0] = enc ? data[i] : in;
        }
    }
    bytes multi_pass(bool enc, uint32_t u, bytes data) const {
        for (int pass = 0; pass < 5; ++pass) {
            if (pass > 0) std::reverse(data.begin(), data.end());
            transform_r(enc, u, data.data(), data.size());
        }
        return data;
    }
};

class DiskRc5 : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (GetParam() == 12)
            prepare_rc5_12_descriptor(&d);
        else
            prepare_rc5_18_descriptor(&d);
        key = random_bytes(rng, 40);
        std::memset(ctx, 0xA5, sizeof(ctx));
        ASSERT_EQ(d.set_key(40, key.data(), 256, ctx), 0u);
        ref.rounds = GetParam();
        ref.k = key;
        ref.k.resize(128, 0);
    }
    std::mt19937 rng{5};
    ZRV_disk_alg_descriptor d{};
    bytes key;
    uint8_t ctx[264];
    reference ref;
};

TEST_P(DiskRc5, MultiPassUnitMatchesReferenceAndRoundTrips) {
    for (uint32_t length : {0u, 1u, 7u, 13u, 512u}) {
        for (uint32_t unit : {0u, 1u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(testing::Message() << "length " << length << " unit " << unit);
            const bytes plain = random_bytes(rng, length);
            bytes data = plain;
            EXPECT_EQ(d.transform_unit(1, ctx, unit, length, data.data()), 0u);
            EXPECT_EQ(data, ref.multi_pass(true, unit, plain));
            EXPECT_EQ(d.transform_unit_ex(0x300, ctx, unit, length, data.data(), 1), 0u);
            EXPECT_EQ(data, plain);
        }
    }
}

// Block counts above 16 move the window round the whole key block.
TEST_P(DiskRc5, ConsecutiveUnitsMatchReference) {
    const uint32_t first = 0xFFFFFFFEu;
    for (uint32_t unit_length : {8u, 24u, 136u, 512u}) {
        for (uint32_t count : {1u, 4u, 5u, 9u}) {
            SCOPED_TRACE(testing::Message() << unit_length << " x " << count);
            const bytes plain = random_bytes(rng, size_t(unit_length) * count);
            bytes expected = plain;
            for (uint32_t i = 0; i < count; ++i) ref.unit_blocks(true, first + i, &expected[i * unit_length], unit_length);
            bytes data = plain;
            EXPECT_EQ(d.transform_units(1, ctx, first, unit_length, count, data.data()), 0u);
            EXPECT_EQ(data, expected);
            EXPECT_EQ(d.transform_units(0, ctx, first, unit_length, count, data.data()), 0u);
            EXPECT_EQ(data, plain);
            bytes out(plain.size());
            EXPECT_EQ(d.transform_units_copy(1, ctx, first, unit_length, count, plain.data(), out.data(), 0), 0u);
            EXPECT_EQ(out, expected);
        }
    }
}

TEST_P(DiskRc5, ConsecutiveUnitsRelateToCallerIvAndToLaterUnits) {
    const bytes plain = random_bytes(rng, 1024);
    const uint32_t n = 0x01020304;
    bytes by_unit(plain.begin(), plain.begin() + 512), by_iv(512);
    const uint8_t iv[4] = {0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(d.transform_units(1, ctx, n, 512, 1, by_unit.data()), 0u);
    EXPECT_EQ(d.transform_with_iv(1, ctx, 4, iv, 512, 1, plain.data(), by_iv.data()), 0u);
    EXPECT_EQ(by_unit, by_iv);

    bytes two = plain, second(plain.begin() + 512, plain.end());
    EXPECT_EQ(d.transform_units(1, ctx, 7, 512, 2, two.data()), 0u);
    EXPECT_EQ(d.transform_units(1, ctx, 8, 512, 1, second.data()), 0u);
    EXPECT_EQ(bytes(two.begin() + 512, two.end()), second);
}

// Slots 4 and 9 never report success with bytes left untransformed.
TEST_P(DiskRc5, ConsecutiveUnitsRefusePartialBlocksUntouched) {
    const bytes plain = random_bytes(rng, 24);
    bytes data = plain, out(24, 0xEE);
    EXPECT_EQ(d.transform_units(1, ctx, 0, 12, 2, data.data()), ZRV_E_UNIT_LENGTH);
    EXPECT_EQ(d.transform_units(1, ctx, 0, 12, 1, data.data()), ZRV_E_UNIT_LENGTH);
    EXPECT_EQ(data, plain);
    EXPECT_EQ(d.transform_units_copy(1, ctx, 0, 12, 2, plain.data(), out.data(), 0), ZRV_E_UNIT_LENGTH);
    EXPECT_EQ(out, bytes(24, 0xEE));
    EXPECT_EQ(d.transform_units(1, ctx, 0, 12, 0, data.data()), 0u) << "no units, nothing left over";
    EXPECT_EQ(d.transform_units(1, ctx, 0, 0, 3, data.data()), 0u);
    EXPECT_EQ(data, plain);
}

TEST_P(DiskRc5, CallerIvValueAndUnitChecks) {
    const bytes iv = {0x34, 0x12, 0x99, 0x88, 0x77};
    struct {
        const uint8_t* iv;
        uint32_t iv_length, value;
    } cases[] = {{iv.data(), 2, 0x1234}, {iv.data(), 5, 0x88991234}, {iv.data(), 0, 0}, {nullptr, 4, 0}};
    const bytes plain = random_bytes(rng, 3 * 16);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iv_length);
        bytes expected = plain, out(plain.size());
        for (int i = 0; i < 3; ++i) ref.transform_r(true, c.value, &expected[16 * i], 16);
        EXPECT_EQ(d.transform_with_iv(1, ctx, c.iv_length, c.iv, 16, 3, plain.data(), out.data()), 0u);
        EXPECT_EQ(out, expected);
    }
    bytes out(24, 0);
    EXPECT_EQ(d.transform_with_iv(1, ctx, 4, iv.data(), 12, 2, plain.data(), out.data()), ZRV_E_UNIT_LENGTH);
    EXPECT_EQ(out, bytes(plain.begin(), plain.begin() + 24)) << "the output holds the plain copy";
    bytes one(plain.begin(), plain.begin() + 12), expected = one;
    ref.transform_r(true, 0x88991234, expected.data(), 12);
    EXPECT_EQ(d.transform_with_iv(1, ctx, 4, iv.data(), 12, 1, one.data(), one.data()), 0u);
    EXPECT_EQ(one, expected);
    EXPECT_NE(one, bytes(plain.begin(), plain.begin() + 12));
}

TEST_P(DiskRc5, SetKeyLayoutAndChecks) {
    uint8_t fresh[264];
    std::memset(fresh, 0xA5, sizeof(fresh));
    EXPECT_EQ(d.set_key(8, key.data(), 256, fresh), 0u);
    bytes expected(256, 0);
    std::copy(key.begin(), key.begin() + 8, expected.begin());
    std::copy(key.begin(), key.begin() + 8, expected.begin() + 128);
    EXPECT_EQ(bytes(fresh, fresh + 256), expected);
    EXPECT_EQ(fresh[256], 0xA5);

    // A key longer than the key block contributes its first 128 bytes.
    const bytes long_key = random_bytes(rng, 300);
    EXPECT_EQ(d.set_key(300, long_key.data(), 4096, fresh), 0u);
    EXPECT_EQ(bytes(fresh, fresh + 128), bytes(long_key.begin(), long_key.begin() + 128));
    EXPECT_EQ(bytes(fresh + 128, fresh + 256), bytes(long_key.begin(), long_key.begin() + 128));
    EXPECT_EQ(bytes(fresh + 256, fresh + 264), bytes(8, 0xA5));

    std::memset(fresh, 0x11, sizeof(fresh));
    EXPECT_EQ(d.set_key(8, key.data(), 255, fresh), ZRV_E_CONTEXT_TOO_SMALL);
    EXPECT_EQ(d.set_key(7, key.data(), 256, fresh), ZRV_E_KEY_TOO_SHORT);
    EXPECT_EQ(bytes(fresh, fresh + 264), bytes(264, 0x11));

    EXPECT_EQ(d.clear_context(ctx), 0u);
    EXPECT_EQ(bytes(ctx, ctx + 256), bytes(256, 0));
    EXPECT_EQ(ctx[256], 0xA5);
}

TEST_P(DiskRc5, DescriptorSlotsAndInfo) {
    ZRV_disk_alg_info info;
    d.get_info(&info);
    EXPECT_EQ(info.algorithm_id, GetParam() == 12 ? 0u : 1u);
    EXPECT_EQ(std::u16string(info.name), GetParam() == 12 ? u"RC5-12" : u"RC5-18");
    EXPECT_EQ(d.reserved6, nullptr);
    EXPECT_EQ(d.unsupported_operation, nullptr);
    for (void* slot : d.reserved) EXPECT_EQ(slot, nullptr);
    uint8_t dst[4] = {9, 9, 9, 9};
    const uint8_t src[3] = {1, 2, 3};
    EXPECT_EQ(d.copy_out(4, src, 3, dst), 0u);
    EXPECT_EQ(bytes(dst, dst + 4), (bytes{1, 2, 3, 9}));
}

INSTANTIATE_TEST_SUITE_P(Disk, DiskRc5, ::testing::Values(12, 18),
                         [](const auto& info) { return "Rc5_" + std::to_string(info.param); });

TEST(DiskRc5Algorithms, TwelveAndEighteenRoundsDiffer) {
    ZRV_disk_alg_descriptor d12, d18;
    prepare_rc5_12_descriptor(&d12);
    prepare_rc5_18_descriptor(&d18);
    bytes key(16, 0x42);
    uint8_t ctx[256];
    d12.set_key(16, key.data(), 256, ctx);
    bytes a(512, 0x17), b = a;
    d12.transform_unit(1, ctx, 9, 512, a.data());
    d18.transform_unit(1, ctx, 9, 512, b.data());
    EXPECT_NE(a, b);
}

// RC5-32/12/16 from Rivest's paper. The block cipher of RC5-12 with window 0
// reads S[0..25] as the first 104 key-block bytes, so a key block holding a
// standard expanded key table reproduces plain RC5 (the chaining words of
// unit 0 are (0, C) and are removed from the input first).
TEST(DiskRc5Algorithms, BlockCipherIsRivestRc5) {
    struct {
        const char* key;
        uint8_t plain[8], cipher[8];
    } cases[] = {
        {"00000000000000000000000000000000", {0, 0, 0, 0, 0, 0, 0, 0},
         {0x21, 0xA5, 0xDB, 0xEE, 0x15, 0x4B, 0x8F, 0x6D}},
        {"915F4619BE41B2516355A50110A9CE91", {0x21, 0xA5, 0xDB, 0xEE, 0x15, 0x4B, 0x8F, 0x6D},
         {0xF7, 0xC0, 0x13, 0xAC, 0x5B, 0x2B, 0x89, 0x52}},
        {"783348E75AEB0F2FD7B169BB8DC16787", {0xF7, 0xC0, 0x13, 0xAC, 0x5B, 0x2B, 0x89, 0x52},
         {0x2F, 0x42, 0xB3, 0xB7, 0x03, 0x69, 0xFC, 0x92}},
    };
    ZRV_disk_alg_descriptor d;
    prepare_rc5_12_descriptor(&d);
    for (const auto& c : cases) {
        uint32_t l[4];
        for (int i = 0; i < 4; ++i) {
            uint8_t kb[4];
            for (int j = 0; j < 4; ++j) kb[j] = static_cast<uint8_t>(std::stoul(std::string(c.key + 8 * i + 2 * j, 2), nullptr, 16));
            l[i] = le32(kb);
        }
        uint32_t s[26];
        s[0] = 0xB7E15163u;
        for (int i = 1; i < 26; ++i) s[i] = s[i - 1] + 0x9E3779B9u;
        uint32_t a = 0, b = 0;
        for (int k = 0, i = 0, j = 0; k < 78; ++k, i = (i + 1) % 26, j = (j + 1) % 4) {
            a = s[i] = rotl(s[i] + a + b, 3);
            b = l[j] = rotl(l[j] + a + b, a + b);
        }
        uint8_t block[128] = {};
        for (int i = 0; i < 26; ++i) put_le32(block + 4 * i, s[i]);
        uint8_t ctx[256];
        ASSERT_EQ(d.set_key(128, block, 256, ctx), 0u);
        uint8_t data[8];
        std::memcpy(data, c.plain, 8);
        put_le32(data + 4, le32(c.plain + 4) ^ k_rc5_tweak);
        EXPECT_EQ(d.transform_units(1, ctx, 0, 8, 1, data), 0u);
        EXPECT_EQ(bytes(data, data + 8), bytes(c.cipher, c.cipher + 8)) << c.key;
    }
}

}  // namespace
