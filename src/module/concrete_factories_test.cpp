/*
 * Exercises the factories through real trees and checks sharing, reference counts and teardown.
 * Counts are read either from ref_count() or from the return value of add_ref(), which includes
 * the reference just added and is therefore followed by a release(). The tests finish with clear()
 * and then release(), because the children's references would otherwise keep a factory alive.
 */
#include "module/concrete_factories.h"

#include <gtest/gtest.h>

#include "base/test_seam.h"
#include "os/cpu.h"

TEST(FactoryTree, RootOwnsNamesOfItsPlatformChildAndClearThenReleaseDestroys) {
    ZRV_crypto_lib_factory* root = zrv_build_factory_tree();
    EXPECT_GT(root->ref_count(), 1) << "children hold references on root";
    // The name is spelled out here, so the form with the "class " prefix is itself under test.
    ZRVi_instance* buffer = root->create_interface("class ZRVi_buffer", nullptr);
    ASSERT_NE(buffer, nullptr);
    EXPECT_NE(dynamic_cast<ZRVi_buffer*>(buffer), nullptr);
    buffer->release();
    // The three are the platform child from the constructor and the integrity and dynamic
    // factories from zrv_build_factory_tree.
    EXPECT_EQ(root->child_count(), 3u);
    root->add_ref();
    root->release();  // without clear the tree stays alive
    EXPECT_GT(root->ref_count(), 1);
    root->clear();
    EXPECT_EQ(root->ref_count(), 1);
    EXPECT_EQ(root->child_count(), 0u);
    root->release();
}

TEST(FactoryTree, ServicesMadeDeepInTheTreeReceiveTheCallersRoot) {
    ZRV_crypto_lib_factory* root = zrv_build_factory_tree();
    // The children's references are already in this count, so the test compares differences and
    // not absolute values.
    const int32_t before = root->ref_count();
    // Answered by the crypto factory under the dynamic factory; the object
    // keeps a reference on the root it was given.
    ZRVi_instance* encryptor = root->create_interface(ZRV_name_ZRVi_crypto_sym_encryptor, nullptr);
    ASSERT_NE(encryptor, nullptr);
    EXPECT_EQ(root->ref_count(), before + 1) << "the object holds the root that was asked, not its own factory";
    encryptor->release();
    EXPECT_EQ(root->ref_count(), before);
    root->clear();
    root->release();
}

TEST(FactoryTree, RandomSourceIsSharedUntilTheRootIsCleared) {
    ZRV_crypto_lib_factory* root = zrv_build_factory_tree();
    ZRVi_instance* first = root->create_interface(ZRV_name_ZRVi_rand_source, nullptr);
    ZRVi_instance* second = root->create_interface(ZRV_name_ZRVi_rand_source, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    // The factory's own reference and one per request: add_ref reports 4.
    EXPECT_EQ(first->add_ref(), 4);
    first->release();
    root->clear();
    // first and second still keep the old source alive, so its address cannot be reused and the
    // pointer comparison below is meaningful.
    ZRVi_instance* after_clear = root->create_interface(ZRV_name_ZRVi_rand_source, nullptr);
    ASSERT_NE(after_clear, nullptr);
    EXPECT_NE(after_clear, first) << "a cleared factory makes its shared objects anew";
    after_clear->release();
    first->release();
    second->release();
    // The request after the first clear() filled the slot again, so the factory's reference on the
    // new source is dropped here.
    root->clear();
    root->release();
}

TEST(FactoryTree, DynamicFactoryHandsOutOneEntropySourceUntilCleared) {
    auto* system = new ZRV_crypto_lib_factory();
    // The processor flags are overridden just around the constructor, because that is where the
    // entropy source is made.
    zrv_test_set("os_cpu_on", os_cpu_genuine_intel | os_cpu_rdrand);
    auto* dynamic = new ZRV_crypto_dynamic_factory(system);
    zrv_test_set("os_cpu_on", 0);
    EXPECT_EQ(dynamic->child_count(), 2u);
    EXPECT_EQ(system->ref_count(), 2) << "its own and its platform child's: the dynamic factory keeps none";

    ZRVi_instance* plain = dynamic->create_interface(ZRV_name_ZRVi_rand_entropy, nullptr);
    ZRVi_instance* fips = dynamic->create_interface(ZRV_name_ZRVi_rand_entropy_fips, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain, fips);
    EXPECT_EQ(plain->add_ref(), 4) << "the factory's reference and one per request";
    plain->release();
    ZRVi_instance* catalogue = dynamic->create_interface(ZRV_name_ZRVi_crypto_disk_algs, nullptr);
    ZRVi_instance* catalogue_again = dynamic->create_interface(ZRV_name_ZRVi_crypto_disk_algs, nullptr);
    ASSERT_NE(catalogue, nullptr);
    EXPECT_EQ(catalogue, catalogue_again);

    dynamic->clear();
    EXPECT_EQ(dynamic->child_count(), 0u);
    EXPECT_EQ(dynamic->create_interface(ZRV_name_ZRVi_rand_entropy, nullptr), nullptr);
    EXPECT_EQ(dynamic->create_interface(ZRV_name_ZRVi_rand_entropy_fips, nullptr), nullptr);
    // The three are plain, fips and the reference this add_ref() has just taken.
    EXPECT_EQ(plain->add_ref(), 3) << "clearing dropped the factory's reference only";
    plain->release();
    ZRVi_instance* new_catalogue = dynamic->create_interface(ZRV_name_ZRVi_crypto_disk_algs, nullptr);
    ASSERT_NE(new_catalogue, nullptr);
    EXPECT_NE(new_catalogue, catalogue) << "the catalogue is made anew at the next request";
    EXPECT_EQ(dynamic->ref_count(), 1) << "its integrity child's reference on it is gone";

    // One release per request: plain and fips are the same object, as are catalogue and
    // catalogue_again, so those two objects are released twice.
    for (ZRVi_instance* object : {plain, fips, catalogue, catalogue_again, new_catalogue}) object->release();
    dynamic->clear();
    dynamic->release();
    // system goes last because the dynamic factory was given its pointer but holds no reference
    // that would keep it alive.
    system->clear();
    system->release();
}

TEST(FactoryTree, DynamicFactoryRefusesANullSystemFactory) {
    try {
        // The constructor throws before it makes a source or a child, so there is nothing to
        // clear.
        ZRV_crypto_dynamic_factory f(nullptr);
        FAIL();
    } catch (const ZRV_initialization_exception& e) {
        // The exception puts its code in brackets before the message, so this checks both
        // ZRV_E_INITIALIZATION and the text.
        EXPECT_STREQ(e.what(), "[0xCC000007] ZRV_crypto_dynamic_factory: null system_factory");
    }
}
