#include <gtest/gtest.h>

#include <string>

#include "zrv/exception.h"

TEST(Exception, FormatsCodeAndMessage) {
    ZRV_out_of_memory_exception e("can't allocate memory", 0xCC000004);
    EXPECT_STREQ(e.what(), "[0xCC000004] can't allocate memory");
    EXPECT_EQ(e.code(), 0xCC000004u);
    ZRV_exception zero("x", 0);
    EXPECT_STREQ(zero.what(), "[0x00000000] x");
}

TEST(Exception, LongMessagesTruncateTo510Characters) {
    const std::string message(600, 'm');
    ZRV_exception e(message.c_str(), 0xCC000009);
    const std::string text = e.what();
    EXPECT_EQ(text.size(), 510u);
    EXPECT_EQ(text.substr(0, 13), "[0xCC000009] ");
}

TEST(Exception, CopyKeepsCodeAndText) {
    try {
        throw ZRV_thread_exception("Failed to create thread", 0xCC000000);
    } catch (const ZRV_exception& thrown) {
        const ZRV_exception e(thrown);
        EXPECT_EQ(e.code(), 0xCC000000u);
        EXPECT_STREQ(e.what(), "[0xCC000000] Failed to create thread");
    }
}

TEST(Exception, HandlersSelectOnTheClass) {
    bool caught_base = false;
    try {
        throw ZRV_crypto_decryption_exception("Decrypt failure", 0xCC060004);
    } catch (const ZRV_exception&) {
        caught_base = true;
    }
    EXPECT_TRUE(caught_base);

    bool wrong_handler = false;
    try {
        try {
            throw ZRV_exception("Cryptographic module is in an error state and cannot be accessed", 0xCC000009);
        } catch (const ZRV_initialization_exception&) {
            wrong_handler = true;
        }
    } catch (const ZRV_exception& e) {
        EXPECT_STREQ(e.what(), "[0xCC000009] Cryptographic module is in an error state and cannot be accessed");
    }
    EXPECT_FALSE(wrong_handler);
}
