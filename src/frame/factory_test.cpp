#include "frame/factory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "frame/buffer.h"
#include "zrv/zrv.h"

namespace {
// Counts live instances so a test sees exactly when objects die.
std::atomic<int> g_live_probes{0};

class probe : public ZRVi_instance {
public:
    probe() { ++g_live_probes; }
    virtual ~probe() { --g_live_probes; }
    int32_t add_ref() override { return m_ref.add_ref(); }
    void release() override {
        if (m_ref.release()) delete this;
    }
    int32_t ref_count() const { return m_ref.ref_count(); }

private:
    ZRV_instance_impl m_ref;
};

// A factory answering one name with a new probe, or with a fixed object.
class answering_factory : public ZRV_factory {
public:
    explicit answering_factory(const char* name, ZRVi_instance* fixed = nullptr) : m_name(name), m_fixed(fixed) {}
    ZRVi_instance* create_interface(const char* name, ZRVi_factory* root) override {
        last_root = root;
        if (ZRVi_instance* found = ask_children(name, root)) return found;
        if (!zrv_interface_name_equals(name, m_name)) return nullptr;
        if (m_fixed) {
            m_fixed->add_ref();
            return m_fixed;
        }
        return new probe();
    }
    ZRVi_factory* last_root = nullptr;

private:
    const char* m_name;
    ZRVi_instance* m_fixed;
};
}  // namespace

TEST(InterfaceNames, CompareAsciiCaseInsensitivelyWithoutTrimming) {
    EXPECT_TRUE(zrv_interface_name_equals("CLASS ZRVI_BUFFER", "class ZRVi_buffer"));
    EXPECT_FALSE(zrv_interface_name_equals("ZRVi_buffer", "class ZRVi_buffer"));
    EXPECT_FALSE(zrv_interface_name_equals("class ZRVi_buffer ", "class ZRVi_buffer"));
    EXPECT_FALSE(zrv_interface_name_equals("class ZRVi_buffe", "class ZRVi_buffer"));
    EXPECT_FALSE(zrv_interface_name_equals(nullptr, "class ZRVi_buffer"));
    EXPECT_STREQ(ZRV_interface_name<ZRVi_crypto_pkcs5_hash_gen2>::value, "class ZRVi_crypto_pkcs5_hash_gen2");
    EXPECT_STREQ(ZRV_interface_name<ZRVi_instance>::value, "class ZRVi_instance");
}

TEST(Factory, ChildrenAreAskedInOrderAndTheFirstAnswerWins) {
    auto* parent = new ZRV_factory();
    auto* first = new answering_factory("class A");
    auto* second = new answering_factory("class A");
    ASSERT_EQ(parent->add_factory(first), 1);
    ASSERT_EQ(parent->add_factory(second), 1);
    ZRVi_instance* a = parent->create_interface("class A", nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(first->last_root, parent) << "a null root makes the asked factory the root";
    EXPECT_EQ(second->last_root, nullptr) << "the second child is never asked once the first answered";
    a->release();
    parent->clear();
    EXPECT_EQ(parent->child_count(), 0u);
    EXPECT_EQ(parent->create_interface("class A", nullptr), nullptr);
    parent->release();
    EXPECT_EQ(g_live_probes.load(), 0);
}

TEST(Factory, HundredAndFirstChildIsRefused) {
    ZRV_factory parent;
    std::vector<ZRV_factory*> kids;
    for (int i = 0; i < 100; ++i) ASSERT_EQ(parent.add_factory(new ZRV_factory()), 1);
    auto* extra = new ZRV_factory();
    EXPECT_EQ(parent.add_factory(extra), 0);
    EXPECT_EQ(parent.child_count(), 100u);
    extra->release();
}

TEST(SharedSlot, SimultaneousFirstRequestsShareOneObject) {
    ZRV_shared_slot<probe> slot;
    std::vector<probe*> got(8, nullptr);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            got[i] = slot.get_or_create([] { return new probe(); });
        });
    go = true;
    for (auto& t : threads) t.join();
    for (probe* p : got) EXPECT_EQ(p, got[0]);
    EXPECT_EQ(g_live_probes.load(), 1);
    EXPECT_EQ(got[0]->ref_count(), 9) << "one reference per request plus the slot's own";
    for (probe* p : got) p->release();
    slot.reset();
    EXPECT_EQ(g_live_probes.load(), 0);
}

TEST(InterfaceHelpers, GetAndFindInterface) {
    ZRV_factory empty;
    try {
        get_interface<ZRVi_mutex>(&empty, "Can't find ZRVi_mutex");
        FAIL();
    } catch (const ZRV_interface_not_found_exception& e) {
        EXPECT_STREQ(e.what(), "[0xCC00000A] Can't find ZRVi_mutex");
    }
    try {
        get_interface<ZRVi_mutex>(nullptr);
        FAIL();
    } catch (const ZRV_invalid_parameter_exception& e) {
        EXPECT_STREQ(e.what(), "[0xCC000003] factory is NULL");
    }
    try {
        get_interface<ZRVi_mutex>(&empty);
        FAIL();
    } catch (const ZRV_interface_not_found_exception& e) {
        EXPECT_STREQ(e.what(), "[0xCC00000A] Can't find interface");
    }
    // A factory that answers the mutex name with an object of another type.
    answering_factory liar(ZRV_name_ZRVi_mutex);
    try {
        get_interface<ZRVi_mutex>(&liar);
        FAIL();
    } catch (const ZRV_initialization_exception& e) {
        EXPECT_STREQ(e.what(), "[0xCC000007] Factory returned a class of the wrong type");
    }
    EXPECT_EQ(find_interface<ZRVi_mutex>(&liar), nullptr);
    EXPECT_EQ(find_interface<ZRVi_mutex>(nullptr), nullptr);
    EXPECT_EQ(g_live_probes.load(), 0) << "wrong-typed objects are released";
}

TEST(InterfacePtr, ResetAdoptsAndReleases) {
    auto* p = new probe();
    {
        ZRV_interface_ptr<probe> ptr(p);
        p->add_ref();
        ptr.reset(p);  // same pointer: nothing released
        EXPECT_EQ(p->ref_count(), 2);
        p->release();
        ptr.reset(new probe());
        EXPECT_EQ(g_live_probes.load(), 1);
    }
    EXPECT_EQ(g_live_probes.load(), 0);
}
