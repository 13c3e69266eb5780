// Test support for the crypto services: a root factory, buffers, the module
// error state and the toolkit fault seam reset around each test, and checks
// of the exception a call throws and of the toolkit handles it leaves behind.
#ifndef ZRV_CRYPTO_SERVICE_TEST_SUPPORT_H
#define ZRV_CRYPTO_SERVICE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "crypto/toolkit/ctk.h"
#include "crypto/toolkit/ctk_fault.h"
#include "frame/buffer.h"
#include "frame/module_state.h"
#include "module/concrete_factories.h"
#include "testing/expect_zrv_throw.h"

namespace crypto_test {

inline std::vector<uint8_t> bytes_of(ZRVi_buffer* buffer) {
    return std::vector<uint8_t>(buffer->data(), buffer->data() + buffer->length());
}

// Owns a buffer made by the module's own buffer class.
struct buffer_holder {
    buffer_holder() : buffer(new ZRV_buffer(1)) {}
    explicit buffer_holder(const std::vector<uint8_t>& content) : buffer_holder() { set(content); }
    explicit buffer_holder(const std::string& text) : buffer_holder() {
        buffer->assign(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
    }
    buffer_holder(const buffer_holder&) = delete;
    buffer_holder& operator=(const buffer_holder&) = delete;
    ~buffer_holder() { buffer->release(); }
    void set(const std::vector<uint8_t>& content) {
        buffer->assign(content.data(), static_cast<uint32_t>(content.size()));
    }
    std::vector<uint8_t> bytes() const { return bytes_of(buffer); }
    ZRVi_buffer* get() const { return buffer; }
    operator ZRVi_buffer*() const { return buffer; }
    ZRVi_buffer* buffer;
};

class service_fixture : public ::testing::Test {
protected:
    void SetUp() override { root = new ZRV_crypto_lib_factory(); }
    void TearDown() override {
        root->clear();
        root->release();
    }
    // Puts the module into its error state for this test.
    static void enter_error_state() { zrv_enter_error_state("test-induced failure", 0xCC000008u); }

    ZRV_crypto_lib_factory* root = nullptr;
};

// The one check of a thrown exception, for the tests that use this namespace.
using zrv_testing::expect_zrv_throw;
using zrv_testing::expected_failure;

// Every toolkit handle made since the last fault reset has been freed; failed
// is a creating operation that failed (failures times; no handle came of it).
inline void expect_handles_freed(const std::string& failed = "", uint32_t failures = 1) {
    const char* pairs[][2] = {{"ctk_library_context_new", "ctk_library_context_free"},
                              {"ctk_crypto_context_new", "ctk_crypto_context_free"},
                              {"ctk_secret_key_new", "ctk_secret_key_free"},
                              {"ctk_object_new", "ctk_object_free"}};
    for (const auto& pair : pairs) {
        uint32_t made = zrv_test_fault_calls(pair[0]);
        if (failed == pair[0]) made -= failures;
        EXPECT_EQ(zrv_test_fault_calls(pair[1]), made) << pair[0];
    }
}

}  // namespace crypto_test

#endif
