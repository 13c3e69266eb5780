// The catalogue: its order in both modes, the restricted guards, a failed
// known-answer test, the info records byte for byte and the module images.
#include "diskalgs/disk_catalogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/test_seam.h"
#include "diskalgs/aes256.h"
#include "diskalgs/disk_alg_info.h"
#include "diskalgs/disk_descriptors.h"
#include "diskalgs/diskalgs_makers.h"
#include "diskalgs/preboot_images.h"
#include "frame/module_state.h"
#include "os/cpu.h"

namespace {

using bytes = std::vector<uint8_t>;

struct catalogue_ptr {
    explicit catalogue_ptr(int32_t restricted) : p(new ZRV_crypto_disk_algs(restricted)) {}
    ~catalogue_ptr() {
        if (p) p->release();
    }
    ZRV_crypto_disk_algs* operator->() const { return p; }
    ZRV_crypto_disk_algs* p;
};

uint32_t id_of(const ZRV_disk_alg_descriptor& d) {
    ZRV_disk_alg_info info;
    d.get_info(&info);
    return info.algorithm_id;
}

class DiskCatalogue : public ::testing::Test {};

TEST_F(DiskCatalogue, RestrictedOffersAesAlone) {
    catalogue_ptr c(1);
    EXPECT_EQ(c->check(), 1);
    ZRV_disk_alg_descriptor d;
    ASSERT_EQ(c->get_descriptor(0, &d), 1);
    ZRV_disk_alg_info info;
    d.get_info(&info);
    EXPECT_EQ(info.algorithm_id, 18u);
    EXPECT_EQ(std::u16string(info.name), u"AES-256-CBC");
    ZRV_disk_alg_descriptor untouched;
    std::memset(&untouched, 0x3C, sizeof(untouched));
    bytes before(reinterpret_cast<uint8_t*>(&untouched), reinterpret_cast<uint8_t*>(&untouched) + sizeof(untouched));
    EXPECT_EQ(c->get_descriptor(1, &untouched), 0);
    EXPECT_EQ(c->get_descriptor(0xFFFFFFFFu, &untouched), 0);
    EXPECT_EQ(0, std::memcmp(&untouched, before.data(), before.size())) << "nothing written";
}

TEST_F(DiskCatalogue, UnrestrictedOrder) {
    catalogue_ptr c(0);
    const uint32_t expected[] = {18, 0, 1, 17};
    for (uint32_t i = 0; i < 4; ++i) {
        ZRV_disk_alg_descriptor d;
        ASSERT_EQ(c->get_descriptor(i, &d), 1) << i;
        EXPECT_EQ(id_of(d), expected[i]) << i;
    }
    ZRV_disk_alg_descriptor d;
    EXPECT_EQ(c->get_descriptor(4, &d), 0);
    EXPECT_EQ(c->check(), 1);
}

// Restricted slots 1 to 5 are guards; the others are the plain operations,
// and the guards pass calls through to the same results.
TEST_F(DiskCatalogue, RestrictedGuardsPassThroughOutsideTheErrorState) {
    catalogue_ptr r(1), u(0);
    ZRV_disk_alg_descriptor g, plain;
    ASSERT_EQ(r->get_descriptor(0, &g), 1);
    ASSERT_EQ(u->get_descriptor(0, &plain), 1);
    EXPECT_NE(reinterpret_cast<void*>(g.set_key), reinterpret_cast<void*>(plain.set_key));
    EXPECT_NE(reinterpret_cast<void*>(g.transform_units), reinterpret_cast<void*>(plain.transform_units));
    EXPECT_NE(reinterpret_cast<void*>(g.copy_out), reinterpret_cast<void*>(plain.copy_out));
    EXPECT_EQ(g.get_info, plain.get_info);
    EXPECT_EQ(g.transform_with_iv, plain.transform_with_iv);
    EXPECT_EQ(g.transform_unit_ex, plain.transform_unit_ex);
    EXPECT_EQ(g.transform_units_copy, plain.transform_units_copy);
    EXPECT_EQ(g.unsupported_operation, plain.unsupported_operation);

    const bytes key(32, 7);
    uint8_t ctx_g[512], ctx_p[512];
    EXPECT_EQ(g.set_key(31, key.data(), 512, ctx_g), ZRV_E_KEY_TOO_SHORT);
    ASSERT_EQ(g.set_key(32, key.data(), 512, ctx_g), 0u);
    ASSERT_EQ(plain.set_key(32, key.data(), 512, ctx_p), 0u);
    EXPECT_EQ(0, std::memcmp(ctx_g, ctx_p, 512));
    bytes a(100, 1), b(100, 1);
    EXPECT_EQ(g.transform_unit(1, ctx_g, 3, 100, a.data()), 0u);
    EXPECT_EQ(plain.transform_unit(1, ctx_p, 3, 100, b.data()), 0u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(g.transform_units(1, ctx_g, 3, 50, 2, a.data()), 0u);
    EXPECT_EQ(plain.transform_units(1, ctx_p, 3, 50, 2, b.data()), 0u);
    EXPECT_EQ(a, b);
    uint8_t out[4] = {};
    EXPECT_EQ(g.copy_out(4, a.data(), 2, out), 0u);
    EXPECT_EQ(out[1], a[1]);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(g.clear_context(ctx_g), 0u);
    EXPECT_EQ(bytes(ctx_g, ctx_g + 512), bytes(512, 0));
}

TEST_F(DiskCatalogue, RestrictedGuardsRefuseInTheErrorState) {
    catalogue_ptr r(1);
    ZRV_disk_alg_descriptor g;
    ASSERT_EQ(r->get_descriptor(0, &g), 1);
    const bytes key(32, 9);
    uint8_t ctx[512];
    ASSERT_EQ(g.set_key(32, key.data(), 512, ctx), 0u);
    const bytes ctx_before(ctx, ctx + 512);
    const bytes plain(64, 0x55);

    zrv_enter_error_state("disk catalogue test", 0xCC000009u);
    bytes data = plain;
    uint8_t fresh[512];
    std::memset(fresh, 0x77, sizeof(fresh));
    EXPECT_EQ(g.set_key(32, key.data(), 512, fresh), ZRV_E_ERROR_STATE);
    EXPECT_EQ(bytes(fresh, fresh + 512), bytes(512, 0x77)) << "context untouched";
    EXPECT_EQ(g.clear_context(ctx), ZRV_E_ERROR_STATE);
    EXPECT_EQ(bytes(ctx, ctx + 512), ctx_before);
    EXPECT_EQ(g.transform_unit(1, ctx, 0, 64, data.data()), ZRV_E_ERROR_STATE);
    EXPECT_EQ(g.transform_units(1, ctx, 0, 32, 2, data.data()), ZRV_E_ERROR_STATE);
    uint8_t out[8] = {};
    EXPECT_EQ(g.copy_out(8, data.data(), 8, out), ZRV_E_ERROR_STATE);
    EXPECT_EQ(bytes(out, out + 8), bytes(8, 0));
    EXPECT_EQ(data, plain);

    // The unguarded slots still transform.
    EXPECT_EQ(g.transform_unit_ex(1, ctx, 0, 64, data.data(), 0), 0u);
    EXPECT_NE(data, plain);
    bytes copy(64);
    EXPECT_EQ(g.transform_units_copy(1, ctx, 0, 32, 2, plain.data(), copy.data(), 0), 0u);
    EXPECT_NE(copy, plain);
}

TEST_F(DiskCatalogue, GuardsWithoutKeptOperationsReportInitialization) {
    ZRV_disk_alg_descriptor g;
    zrv_test_set("disk_guarded_operations_absent");
    {
        catalogue_ptr r(1);
        ASSERT_EQ(r->get_descriptor(0, &g), 1);
    }
    uint8_t ctx[512] = {};
    const bytes key(32, 1);
    bytes data(32, 2);
    EXPECT_EQ(g.set_key(32, key.data(), 512, ctx), ZRV_E_INITIALIZATION);
    EXPECT_EQ(g.clear_context(ctx), ZRV_E_INITIALIZATION);
    EXPECT_EQ(g.transform_unit(1, ctx, 0, 32, data.data()), ZRV_E_INITIALIZATION);
    EXPECT_EQ(g.transform_units(1, ctx, 0, 32, 1, data.data()), ZRV_E_INITIALIZATION);
    EXPECT_EQ(g.copy_out(1, data.data(), 1, ctx), ZRV_E_INITIALIZATION);
    // The error state still comes first.
    zrv_enter_error_state("disk catalogue test", 0xCC000009u);
    EXPECT_EQ(g.set_key(32, key.data(), 512, ctx), ZRV_E_ERROR_STATE);
    zrv_test_reset();
    // Another restricted catalogue fills the shared table again, and the
    // descriptor copied from the first (long released) works once more.
    catalogue_ptr again(1);
    ASSERT_EQ(again->check(), 1);
    EXPECT_EQ(g.set_key(32, key.data(), 512, ctx), 0u);
}

TEST_F(DiskCatalogue, FailedKnownAnswerTestEmptiesTheCatalogueForGood) {
    for (int32_t restricted : {1, 0}) {
        catalogue_ptr c(restricted);
        zrv_test_set("aes256_known_answer");
        EXPECT_EQ(c->check(), 0);
        zrv_test_set("aes256_known_answer", 0);
        ZRV_disk_alg_descriptor d;
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(c->get_descriptor(i, &d), 0) << i;
        EXPECT_EQ(c->check(), 0) << "Failed is final";
        EXPECT_EQ(c->get_module_image(18, nullptr, 0), 21165u) << "images do not depend on the catalogue";
    }
}

TEST_F(DiskCatalogue, PortableAesPassesTheKnownAnswerTest) {
    zrv_test_set("os_cpu_off", os_cpu_aesni | os_cpu_vaes);
    catalogue_ptr c(0);
    EXPECT_EQ(c->check(), 1);
}

TEST_F(DiskCatalogue, MakerCreatesARestrictedCatalogueWithOneReference) {
    ZRVi_crypto_disk_algs* c = make_crypto_disk_algs(1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->add_ref(), 2);
    c->release();
    EXPECT_EQ(c->get_module_image(0, nullptr, 0), 0u);
    ZRV_disk_alg_descriptor d;
    EXPECT_EQ(c->get_descriptor(1, &d), 0);
    c->release();
}

TEST_F(DiskCatalogue, ModuleImages) {
    struct {
        int32_t restricted, id;
        uint32_t size;
        const uint8_t* image;
    } cases[] = {
        {1, 18, 21165, zrv_preboot_aes_256_cbc},  {0, 18, 21165, zrv_preboot_aes_256_cbc},
        {1, 0, 0, nullptr},                       {0, 0, 3160, zrv_preboot_rc5_12},
        {1, 1, 0, nullptr},                       {0, 1, 3450, zrv_preboot_rc5_18},
        {1, 17, 0, nullptr},                      {0, 17, 18047, zrv_preboot_vkaes_256_cbc},
        {0, 5, 0, nullptr},                       {0, -1, 0, nullptr},
        {1, 5, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "restricted " << c.restricted << " id " << c.id);
        catalogue_ptr cat(c.restricted);
        EXPECT_EQ(cat->get_module_image(c.id, nullptr, 0), c.size);
        EXPECT_EQ(cat->get_module_image(c.id, nullptr, 100000), c.size);
        bytes small(100, 0xEE);
        EXPECT_EQ(cat->get_module_image(c.id, small.data(), 10), c.size);
        if (c.size) {
            EXPECT_EQ(bytes(small.begin(), small.begin() + 10), bytes(c.image, c.image + 10));
            EXPECT_EQ(small[0], 'M');
            EXPECT_EQ(small[1], 'Z');
        }
        EXPECT_EQ(bytes(small.begin() + (c.size ? 10 : 0), small.end()),
                  bytes(small.size() - (c.size ? 10 : 0), 0xEE));
        bytes full(c.size + 8, 0xEE);
        EXPECT_EQ(cat->get_module_image(c.id, full.data(), static_cast<uint32_t>(full.size())), c.size);
        if (c.size) {
            EXPECT_EQ(0, std::memcmp(full.data(), c.image, c.size));
        }
        EXPECT_EQ(full.back(), 0xEE);
    }
}

// The info records byte for byte, at the offsets callers read.
TEST(DiskInfoRecords, LayoutOfTheFourRecords) {
    struct {
        uint32_t id;
        const char* name;
        uint32_t key_length;
        uint16_t min_key, max_key, block, context, attributes;
    } cases[] = {{18, "AES-256-CBC", 32, 32, 32, 16, 512, 24},
                 {17, "VKAES-256-CBC", 32, 32, 32, 16, 512, 24},
                 {0, "RC5-12", 8, 8, 128, 8, 256, 4},
                 {1, "RC5-18", 8, 8, 128, 8, 256, 4}};
    auto u32 = [](const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; };
    auto u16 = [](const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ZRV_disk_alg_info* record = disk_alg_info_record(c.id);
        ASSERT_NE(record, nullptr);
        const auto* b = reinterpret_cast<const uint8_t*>(record);
        EXPECT_EQ(u32(b + 0), c.id);
        bytes name(256, 0);
        for (size_t i = 0; c.name[i]; ++i) name[2 * i] = static_cast<uint8_t>(c.name[i]);
        EXPECT_EQ(bytes(b + 4, b + 260), name);
        EXPECT_EQ(u32(b + 260), c.key_length);
        EXPECT_EQ(u16(b + 264), c.min_key);
        EXPECT_EQ(u16(b + 266), c.max_key);
        EXPECT_EQ(u16(b + 268), c.block);
        EXPECT_EQ(u16(b + 270), c.context);
        EXPECT_EQ(u16(b + 272), 0);
        EXPECT_EQ(u16(b + 274), c.attributes);
        EXPECT_EQ(bytes(b + 276, b + 340), bytes(64, 0));
    }
    EXPECT_EQ(disk_alg_info_record(2), nullptr);
}

// The generated stand-ins follow the layout the loaders expect.
TEST(DiskPrebootImages, StandInsAreWellFormedModules) {
    if (!zrv_preboot_images_are_stand_ins) GTEST_SKIP() << "this build embeds real images";
    struct {
        const uint8_t* image;
        uint32_t size, id, data_segment;
    } cases[] = {{zrv_preboot_aes_256_cbc, 21165, 18, 932},
                 {zrv_preboot_rc5_12, 3160, 0, 105},
                 {zrv_preboot_rc5_18, 3450, 1, 123},
                 {zrv_preboot_vkaes_256_cbc, 18047, 17, 772}};
    auto u16 = [](const uint8_t* p) { return uint32_t(p[0] | p[1] << 8); };
    auto u32 = [&](const uint8_t* p) { return u16(p) | u16(p + 2) << 16; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const uint8_t* img = c.image;
        ASSERT_EQ(img[0], 'M');
        ASSERT_EQ(img[1], 'Z');
        const uint32_t last = u16(img + 2), pages = u16(img + 4);
        EXPECT_EQ((pages - 1) * 512 + (last ? last : 512), c.size);
        EXPECT_EQ(u16(img + 24), 32u) << "relocation table";
        const uint32_t relocations = u16(img + 6), header = 16 * u16(img + 8);
        ASSERT_GE(header, 32 + 4 * relocations);
        const uint8_t* m = img + header;
        EXPECT_EQ(0, std::memcmp(m, "DLM", 4));
        EXPECT_EQ(u32(m + 4), 1u);
        EXPECT_EQ(u32(m + 8), c.data_segment);
        EXPECT_EQ(u32(m + 12), 18u);
        EXPECT_EQ(u16(m + 16), 0u);
        char name[34] = {};
        std::memcpy(name, "QLN_asm_crypt", 13);
        EXPECT_EQ(0, std::memcmp(m + 18, name, 34));
        EXPECT_EQ(u32(m + 52), 126u);
        EXPECT_EQ(bytes(m + 56, m + 126), bytes(70, 0));
        // Every relocation patches a word inside the load module.
        for (uint32_t r = 0; r < relocations; ++r) {
            const uint32_t at = 16 * u16(img + 32 + 4 * r + 2) + u16(img + 32 + 4 * r);
            EXPECT_LE(header + at + 2, c.size);
        }
        // DOS entry point inside the load module.
        EXPECT_LT(header + 16 * u16(img + 22) + u16(img + 20), c.size);
        const uint8_t* data = m + 16 * c.data_segment;
        ASSERT_LE(header + 16 * c.data_segment + 16 + 340, c.size);
        EXPECT_EQ(u32(data), 0xCC030003u) << "the entry code's status";
        EXPECT_EQ(0, std::memcmp(data + 16, disk_alg_info_record(c.id), 340));
    }
}

}  // namespace
