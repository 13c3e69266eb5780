// The DLL after Authenticode signing: the signature goes after the integrity
// record and the headers change, neither of which the record covers, so a
// signed copy still starts; a changed byte of any section still stops it.
// The signed copy (build-win32/signed/xolkrt32.dll) is made by the ctest
// fixture win32_sign_module with a throwaway self-signed certificate.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "module_loader.h"
#include "module_sandbox.h"
#include "pe_image.h"

namespace {

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Starts a copy of the signed module with one byte flipped (none when
// offset is negative) and tells whether a root came back; the record it left
// goes to *status.
bool starts(std::streamoff offset, std::string* status) {
    module_sandbox sandbox(ZRV_SIGNED_MODULE_PATH, u8"zrv-signed");
    if (offset >= 0) sandbox.flip_byte(offset);
    loaded_module module(sandbox.module());
    EXPECT_TRUE(module.loaded()) << module.error();
    ZRVi_factory* root = module.loaded() ? module.create_root() : nullptr;
    *status = sandbox.record(record_hive::local_machine, "IntegrityStatus");
    if (!root) return false;
    root->clear();
    root->release();
    return true;
}

class SignedModule : public testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(ZRV_SIGNED_MODULE_PATH))
            GTEST_SKIP() << "no signed copy: the ctest fixture win32_sign_module makes it";
        image = read_file(ZRV_SIGNED_MODULE_PATH);
        ASSERT_TRUE(read_pe_layout(image, layout));
        ASSERT_NE(layout.certificate_offset, 0u) << "the copy carries a signature";
    }
    std::vector<uint8_t> image;
    pe_layout layout;
};

TEST_F(SignedModule, TheSignatureFollowsTheRecordAndTheCopyStarts) {
    const std::vector<uint8_t> sealed = read_file(ZRV_MODULE_PATH);
    ASSERT_GE(sealed.size(), 252u);
    const size_t record = sealed.size() - 252;
    EXPECT_GE(layout.certificate_offset, sealed.size()) << "the signature lies after the record";
    EXPECT_EQ(std::memcmp(image.data() + record, sealed.data() + record, 252), 0) << "the record is unchanged";
    std::string status;
    EXPECT_TRUE(starts(-1, &status));
    EXPECT_EQ(status, stored_utf16("Passed"));
}

TEST_F(SignedModule, AFlippedByteInTheSignatureOrTheDosStubIsNotCovered) {
    std::string status;
    EXPECT_TRUE(starts(std::streamoff(layout.certificate_offset) + layout.certificate_size / 2, &status));
    EXPECT_EQ(status, stored_utf16("Passed"));
    // The DOS stub's message, inside the headers and read by no loader.
    EXPECT_TRUE(starts(0x50, &status));
    EXPECT_EQ(status, stored_utf16("Passed"));
}

TEST_F(SignedModule, AFlippedByteInAnySectionRefusesToStart) {
    int sections = 0;
    for (const pe_section& section : layout.sections) {
        if (section.raw_size == 0) continue;
        ++sections;
        std::string status;
        EXPECT_FALSE(starts(std::streamoff(section.raw_offset) + section.raw_size / 2, &status)) << section.name;
        EXPECT_EQ(status, stored_utf16("Failed")) << section.name;
    }
    EXPECT_GE(sections, 5);
}

}  // namespace
