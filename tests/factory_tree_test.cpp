// The factory tree as a caller sees it through the exported entry point.
#include <gtest/gtest.h>

#include "started_module.h"

using FactoryTree = started_module_test;

TEST_F(FactoryTree, BufferNameIsCaseInsensitiveButExact) {
    struct {
        const char* name;
        bool answers;
    } cases[] = {
        {"class ZRVi_buffer", true},   {"CLASS ZRVI_BUFFER", true},  {"class zrvi_buffer", true},
        {"ZRVi_buffer", false},        {"class ZRVi_buffer ", false}, {" class ZRVi_buffer", false},
        {"class ZRVi_buffe", false},   {"", false},
    };
    for (const auto& c : cases) {
        ZRVi_instance* object = root->create_interface(c.name, nullptr);
        EXPECT_EQ(object != nullptr, c.answers) << '"' << c.name << '"';
        if (object) {
            EXPECT_NE(dynamic_cast<ZRVi_buffer*>(object), nullptr);
            object->release();
        }
    }
    EXPECT_EQ(root->create_interface(nullptr, nullptr), nullptr);
}

TEST_F(FactoryTree, BuffersAreNewPerRequestAndCountReferences) {
    ZRVi_buffer* a = ask<ZRVi_buffer>(root);
    ZRVi_buffer* b = ask<ZRVi_buffer>(root);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->add_ref(), 2);
    EXPECT_EQ(a->add_ref(), 3);
    a->release();
    a->release();
    a->release();
    b->release();
}

TEST_F(FactoryTree, ModuleExceptionsCrossTheBoundary) {
    ZRVi_buffer* buffer = ask<ZRVi_buffer>(root);
    ASSERT_NE(buffer, nullptr);
    try {
        buffer->byte_at(0);
        FAIL() << "byte_at on an empty buffer must throw";
    } catch (const ZRV_initialization_exception&) {
        FAIL() << "caught by the wrong class";
    } catch (const ZRV_invalid_parameter_exception& e) {
        EXPECT_EQ(e.code(), 0xCC000003u);
        EXPECT_STREQ(e.what(), "[0xCC000003] invalid index into buffer");
    }
    try {
        buffer->assign(nullptr, 4);
        FAIL() << "assign(null, 4) must throw";
    } catch (const ZRV_exception& e) {
        EXPECT_STREQ(e.what(), "[0xCC000003] null pointer");
    }
    buffer->release();
}

TEST_F(FactoryTree, UnknownNamesAnswerNull) {
    EXPECT_EQ(root->create_interface("class ZRVi_nothing", nullptr), nullptr);
    EXPECT_EQ(root->create_interface("class ZRVi_factory", nullptr), nullptr);
    EXPECT_EQ(root->create_interface("class ZRVi_thread", nullptr), nullptr);
}

TEST_F(FactoryTree, SecondInterfaceNameAnswersWithItsOwnSubObject) {
    ZRVi_instance* second = root->create_interface(ZRV_name_ZRVi_crypto_pkcs5_hash_gen2, nullptr);
    ZRVi_instance* first = root->create_interface(ZRV_name_ZRVi_crypto_pkcs5_hash_gen, nullptr);
    ASSERT_TRUE(second && first);
    auto* as_second = dynamic_cast<ZRVi_crypto_pkcs5_hash_gen2*>(second);
    ASSERT_NE(as_second, nullptr);
    // A caller that converts without type information relies on these addresses.
    EXPECT_EQ(static_cast<ZRVi_instance*>(as_second), second);
    EXPECT_NE(dynamic_cast<void*>(second), static_cast<void*>(second)) << "not the object's first interface";
    EXPECT_EQ(dynamic_cast<void*>(first), static_cast<void*>(first)) << "the first name answers with the first interface";
    second->release();
    first->release();
}
