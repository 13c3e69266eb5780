// The disk algorithm catalogue as a caller meets it: obtained from the root
// factory of the loaded module, descriptors copied out and called directly.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "module_loader.h"
#include "testing/vector_file.h"

namespace {

using bytes = std::vector<uint8_t>;

class DiskCallerCatalogue : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(module.loaded()) << module.error();
        root = module.create_root();
        ASSERT_NE(root, nullptr);
        catalogue = ask<ZRVi_crypto_disk_algs>(root);
        ASSERT_NE(catalogue, nullptr);
    }
    void TearDown() override {
        if (catalogue) catalogue->release();
        if (root) {
            root->clear();
            root->release();
        }
    }
    loaded_module module;
    ZRVi_factory* root = nullptr;
    ZRVi_crypto_disk_algs* catalogue = nullptr;
};

TEST_F(DiskCallerCatalogue, IsSharedAndRestricted) {
    ZRVi_crypto_disk_algs* again = ask<ZRVi_crypto_disk_algs>(root);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again, catalogue);
    again->release();

    EXPECT_EQ(catalogue->check(), 1);
    ZRV_disk_alg_descriptor d;
    ASSERT_EQ(catalogue->get_descriptor(0, &d), 1);
    ZRV_disk_alg_info info;
    d.get_info(&info);
    EXPECT_EQ(info.algorithm_id, 18u);
    EXPECT_EQ(std::u16string(info.name), u"AES-256-CBC");
    EXPECT_EQ(info.context_size, 512);
    EXPECT_EQ(catalogue->get_descriptor(1, &d), 0);
}

// A copied descriptor keeps working after the catalogue and the factory tree
// are gone, as long as the module is loaded.
TEST_F(DiskCallerCatalogue, CopiedDescriptorOutlivesTheCatalogue) {
    ZRV_disk_alg_descriptor d;
    ASSERT_EQ(catalogue->get_descriptor(0, &d), 1);
    catalogue->release();
    catalogue = nullptr;
    root->clear();
    root->release();
    root = nullptr;

    // The FIPS 197 C.3 key and plaintext.
    const test_vector fips197 = vector_matching(source_path("src/diskalgs/testdata/aes256_vectors.txt"),
                                                {{"Ciphertext", "8ea2b7ca516745bfeafc49904b496089"}});
    const bytes key = fips197.bytes("Key");
    ASSERT_EQ(key.size(), 32u);
    uint8_t ctx[512];
    EXPECT_EQ(d.set_key(32, key.data(), 511, ctx), 0xCC030001u);
    EXPECT_EQ(d.set_key(31, key.data(), 512, ctx), 0xCC030002u);
    ASSERT_EQ(d.set_key(32, key.data(), 512, ctx), 0u);
    // One block, unit 0: AES-256-CBC with IV = E(0^16) (worked out with
    // OpenSSL; no vector file holds it).
    bytes block = fips197.bytes("Plaintext");
    const bytes expected = {0xcb, 0x2e, 0x07, 0xae, 0x18, 0xe2, 0x64, 0xe0,
                            0x2e, 0x71, 0xfb, 0xdd, 0x64, 0xaa, 0xa5, 0x24};
    EXPECT_EQ(d.transform_units(1, ctx, 0, 16, 1, block.data()), 0u);
    EXPECT_EQ(block, expected);

    bytes sector(512);
    for (size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<uint8_t>(i * 7);
    const bytes plain = sector;
    EXPECT_EQ(d.transform_unit(1, ctx, 1234, 512, sector.data()), 0u);
    EXPECT_NE(sector, plain);
    EXPECT_EQ(d.transform_unit(0, ctx, 1234, 512, sector.data()), 0u);
    EXPECT_EQ(sector, plain);
    EXPECT_EQ(d.unsupported_operation(), 0xCC030003u);
    EXPECT_EQ(d.clear_context(ctx), 0u);
    EXPECT_EQ(bytes(ctx, ctx + 512), bytes(512, 0));
}

TEST_F(DiskCallerCatalogue, ModuleImages) {
    EXPECT_EQ(catalogue->get_module_image(18, nullptr, 0), 21165u);
    for (int32_t other : {0, 1, 17, 5})
        EXPECT_EQ(catalogue->get_module_image(other, nullptr, 0), 0u) << other;
    bytes head(10);
    EXPECT_EQ(catalogue->get_module_image(18, head.data(), 10), 21165u);
    EXPECT_EQ(head[0], 'M');
    EXPECT_EQ(head[1], 'Z');
    bytes image(21165);
    ASSERT_EQ(catalogue->get_module_image(18, image.data(), 21165), 21165u);
    EXPECT_EQ(bytes(image.begin(), image.begin() + 10), head);
    const uint32_t last = image[2] | image[3] << 8, pages = image[4] | image[5] << 8;
    EXPECT_EQ((pages - 1) * 512 + (last ? last : 512), 21165u) << "the MZ header gives the exact size";
    EXPECT_EQ(image[24] | image[25] << 8, 32) << "relocation table at offset 32";
    const size_t module_start = 16 * size_t(image[8] | image[9] << 8);
    EXPECT_EQ(0, std::memcmp(&image[module_start], "DLM", 4));
}

}  // namespace
