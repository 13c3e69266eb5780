// Start-up as callers meet it: real copies of the sealed module, each loaded
// with its own registry store, and the records it leaves there.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "module_loader.h"
#include "module_sandbox.h"

namespace fs = std::filesystem;

namespace {
std::string with_nul(const char* text) { return std::string(text, strlen(text) + 1); }

void release_tree(ZRVi_factory* root) {
    root->clear();
    root->release();
}

}  // namespace

TEST(Startup, IntactModuleStartsAndRecordsPassed) {
    module_sandbox sandbox;
    loaded_module module(sandbox.module());
    ASSERT_TRUE(module.loaded()) << module.error();
    ZRVi_factory* root = module.create_root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(sandbox.record(record_hive::local_machine, "IntegrityStatus"), stored_utf16("Passed"));
    EXPECT_EQ(sandbox.byte_string_record(record_hive::local_machine, "FailureStateCause"), "");
    ZRVi_crypto_digest_gen* digest = ask<ZRVi_crypto_digest_gen>(root);
    EXPECT_NE(digest, nullptr) << "a started module serves";
    if (digest) digest->release();
    release_tree(root);
}

TEST(Startup, ModuleInAFolderWithANonAsciiNameStarts) {
    module_sandbox sandbox(ZRV_MODULE_PATH, u8"zrv-d\u00e9marrage-\u6a21\u5757");
    loaded_module module(sandbox.module());
    ASSERT_TRUE(module.loaded()) << module.error();
    ZRVi_factory* root = module.create_root();
    ASSERT_NE(root, nullptr) << "the file check reads the module by its UTF-16 path";
    EXPECT_EQ(sandbox.record(record_hive::local_machine, "IntegrityStatus"), stored_utf16("Passed"));
    release_tree(root);
}

TEST(Startup, CopyWithACoveredByteFlippedRefusesToStartWithoutEnteringTheErrorState) {
    module_sandbox sandbox;
    // A byte of a message text: covered by the record, while a flipped byte
    // in a fixed place may land in the symbol tables and stop the load.
    const std::streamoff offset = sandbox.offset_of("Cryptographic module is in an error state");
    ASSERT_GT(offset, 0);
    sandbox.flip_byte(offset + 3);
    loaded_module module(sandbox.module());
    ASSERT_TRUE(module.loaded()) << module.error();
    EXPECT_EQ(module.create_root(), nullptr);
    EXPECT_EQ(sandbox.record(record_hive::local_machine, "IntegrityStatus"), stored_utf16("Failed"));
    EXPECT_EQ(sandbox.byte_string_record(record_hive::local_machine, "FailureStateCause"), "")
        << "a failed file check does not put the module in its error state";
}

TEST(Startup, NoWritableHiveRefusesToStartEvenThoughEveryTestPassed) {
    module_sandbox sandbox;
    if (!sandbox.make_unwritable(record_hive::local_machine) || !sandbox.make_unwritable(record_hive::current_user))
        GTEST_SKIP() << "this registry store cannot be made unwritable";
    loaded_module module(sandbox.module());
    ASSERT_TRUE(module.loaded()) << module.error();
    EXPECT_EQ(module.create_root(), nullptr);
}

TEST(Startup, UserHiveTakesTheRecordWhenTheMachineHiveIsUnwritable) {
    module_sandbox sandbox;
    if (!sandbox.make_unwritable(record_hive::local_machine))
        GTEST_SKIP() << "this registry store cannot be made unwritable";
    loaded_module module(sandbox.module());
    ZRVi_factory* root = module.create_root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(sandbox.record(record_hive::current_user, "IntegrityStatus"), stored_utf16("Passed"));
    release_tree(root);
}

TEST(Startup, FailingKnownAnswerTestRecordsTheCauseAndLeavesTheErrorStateSet) {
    module_sandbox sandbox(ZRV_SEAMED_MODULE_PATH);
    // The first AES block of the self tests fails, once.
    scoped_env fault("ZRV_TEST_FAULT", "ctk_encrypt_update:10001:0:1");
    loaded_module module(sandbox.module());
    ASSERT_TRUE(module.loaded()) << module.error();
    EXPECT_EQ(module.create_root(), nullptr);
    EXPECT_EQ(sandbox.record(record_hive::local_machine, "IntegrityStatus"), stored_utf16("Failed"));
    EXPECT_EQ(sandbox.byte_string_record(record_hive::local_machine, "FailureStateCause"), with_nul("0xCC000009 : Kat self tests failed"));

    // The start-up tests run again and pass, but the error state stays: the
    // new root refuses the guarded services and still hands out buffers.
    ZRVi_factory* root = module.create_root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(sandbox.record(record_hive::local_machine, "IntegrityStatus"), stored_utf16("Passed"));
    const char* refusing[] = {ZRV_name_ZRVi_crypto_sym_encryptor, ZRV_name_ZRVi_crypto_digest_gen,
                              ZRV_name_ZRVi_crypto_pkcs5_hash_gen, ZRV_name_ZRVi_crypto_asym_key_gen,
                              ZRV_name_ZRVi_crypto_asym_encryptor, ZRV_name_ZRVi_rand_source};
    for (const char* name : refusing) {
        ZRVi_instance* object = root->create_interface(name, nullptr);
        EXPECT_EQ(object, nullptr) << name;
        if (object) object->release();
    }
    ZRVi_buffer* buffer = ask<ZRVi_buffer>(root);
    EXPECT_NE(buffer, nullptr);
    if (buffer) buffer->release();
    release_tree(root);
}

TEST(Startup, FailingSectorAesKnownAnswerTestRefusesToStart) {
    module_sandbox sandbox(ZRV_SEAMED_MODULE_PATH);
    scoped_env broken("ZRV_TEST_BREAK", "aes256_known_answer");
    loaded_module module(sandbox.module());
    ASSERT_TRUE(module.loaded()) << module.error();
    EXPECT_EQ(module.create_root(), nullptr);
    EXPECT_EQ(sandbox.record(record_hive::local_machine, "IntegrityStatus"), stored_utf16("Failed"));
}
