// A fixture for caller tests that need a started module: loads it, obtains
// the root, and at the end releases what the test made, then clears and
// releases the root, as a caller does.
#ifndef ZRV_TESTS_STARTED_MODULE_H
#define ZRV_TESTS_STARTED_MODULE_H

#include <gtest/gtest.h>

#include <vector>

#include "module_loader.h"

class started_module_test : public ::testing::Test {
protected:
    using bytes = std::vector<uint8_t>;

    void SetUp() override {
        ASSERT_TRUE(module.loaded()) << module.error();
        root = module.create_root();
        ASSERT_NE(root, nullptr);
    }
    void TearDown() override {
        for (ZRVi_instance* object : owned) object->release();
        if (root) {
            root->clear();
            root->release();
        }
    }
    // An object the fixture releases at the end of the test.
    template <class T>
    T* make() {
        T* object = ask<T>(root);
        EXPECT_NE(object, nullptr) << ZRV_interface_name<T>::value;
        if (object) owned.push_back(object);
        return object;
    }
    ZRVi_buffer* buffer(const bytes& content = {}) {
        ZRVi_buffer* b = make<ZRVi_buffer>();
        if (b && !content.empty()) b->assign(content.data(), static_cast<uint32_t>(content.size()));
        return b;
    }
    static bytes content(ZRVi_buffer* b) { return bytes(b->data(), b->data() + b->length()); }

    loaded_module module;
    ZRVi_factory* root = nullptr;
    std::vector<ZRVi_instance*> owned;
};

#endif
