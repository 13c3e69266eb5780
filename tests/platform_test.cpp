// The platform services as a caller sees them: obtained by name from the
// module's root factory, used only through include/zrv/.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "started_module.h"
#include "test_platform.h"
#include "testing/expect_zrv_throw.h"

namespace {

using zrv_testing::expect_zrv_throw;

class PlatformCaller : public started_module_test {
};

// A caller's own runnable: waits for an event, then takes the mutex.
class caller_runnable : public ZRVi_runnable {
public:
    caller_runnable(ZRVi_event* go, ZRVi_mutex* mutex) : m_go(go), m_mutex(mutex) {}
    int32_t add_ref() override { return ++m_count; }
    void release() override {
        if (--m_count == 0) delete this;
    }
    int32_t run(ZRVi_thread_manager* manager) override {
        if (manager->wait_for_event(m_go, 10000) != ZRV_WAIT_SIGNALLED) return -1;
        try {
            m_mutex->lock(0);
        } catch (const ZRV_exception& e) {
            lock_code = e.code();
        }
        return 77;
    }
    virtual ~caller_runnable() = default;
    std::atomic<uint32_t> lock_code{0};

private:
    std::atomic<int32_t> m_count{1};
    ZRVi_event* m_go;
    ZRVi_mutex* m_mutex;
};

TEST_F(PlatformCaller, EachNameGivesANewObject) {
    ZRVi_mutex* m1 = ask<ZRVi_mutex>(root);
    ZRVi_mutex* m2 = ask<ZRVi_mutex>(root);
    ZRVi_event* e1 = ask<ZRVi_event>(root);
    ZRVi_event* e2 = ask<ZRVi_event>(root);
    ZRVi_thread_manager* t1 = ask<ZRVi_thread_manager>(root);
    ZRVi_thread_manager* t2 = ask<ZRVi_thread_manager>(root);
    ASSERT_TRUE(m1 && m2 && e1 && e2 && t1 && t2);
    EXPECT_NE(m1, m2);
    EXPECT_NE(e1, e2);
    EXPECT_NE(t1, t2);
    EXPECT_EQ(m1->add_ref(), 2);
    m1->release();
    for (ZRVi_instance* o : std::initializer_list<ZRVi_instance*>{m1, m2, e1, e2, t1, t2}) o->release();
}

TEST_F(PlatformCaller, RunnableOnAModuleThreadMeetsEventAndMutex) {
    ZRVi_mutex* mutex = ask<ZRVi_mutex>(root);
    ZRVi_event* go = ask<ZRVi_event>(root);
    ZRVi_thread_manager* manager = ask<ZRVi_thread_manager>(root);
    ASSERT_TRUE(mutex && go && manager);
    ASSERT_NE(go->create(1, 0, nullptr), nullptr);
    ASSERT_EQ(mutex->lock(ZRV_INFINITE), 0);

    auto* runnable = new caller_runnable(go, mutex);
    ZRVi_thread* thread = manager->create_thread(runnable, 0);
    ASSERT_NE(thread, nullptr);
    thread->start();
    EXPECT_TRUE(thread->is_running());
    try {
        thread->wait(0);
        ADD_FAILURE() << "wait(0) returned while the runnable waits for its event";
    } catch (const ZRV_thread_exception& e) {
        EXPECT_STREQ(e.what(), "[0xCC000000] Failed to wait for thread");
    }
    EXPECT_EQ(go->set(), 1);
    thread->wait(ZRV_INFINITE);
    EXPECT_EQ(thread->exit_code(), 77u);
    EXPECT_EQ(runnable->lock_code.load(), 0xCC000005u) << "the caller's lock did not hold off the module thread";
    EXPECT_NE(mutex->unlock(), 0);
    EXPECT_EQ(thread->runnable(), runnable);
    runnable->release();  // the reference runnable() added
    thread->release();
    runnable->release();
    manager->release();
    go->release();
    mutex->release();
}

TEST_F(PlatformCaller, WaitsForSeveralEventsAndReportsErrorsAcrossTheBoundary) {
    ZRVi_thread_manager* manager = ask<ZRVi_thread_manager>(root);
    ZRVi_event* a = ask<ZRVi_event>(root);
    ZRVi_event* b = ask<ZRVi_event>(root);
    ASSERT_TRUE(manager && a && b);
    try {
        a->set();
        ADD_FAILURE() << "set before create";
    } catch (const ZRV_event_exception& e) {
        EXPECT_EQ(e.code(), 0xCC000002u);
        EXPECT_STREQ(e.what(), "[0xCC000002] Event is NULL try calling create first");
    }
    a->create(0, 0, "PlatformCaller.named");
    b->create(0, 0, "PlatformCaller.named");
    ZRVi_event* both[] = {a, b};
    ZRVi_event* out = nullptr;
    EXPECT_EQ(manager->wait_for_events(2, both, 0, 0, &out), ZRV_WAIT_TIMED_OUT);
    b->set();
    EXPECT_EQ(manager->wait_for_events(2, both, 0, 0, &out), ZRV_WAIT_SIGNALLED);
    EXPECT_EQ(out, a);  // one event under two objects: the lowest index wins
    // The same event twice; Wine's WaitForMultipleObjects does not refuse that.
    if (!running_under_wine()) {
        EXPECT_EQ(manager->wait_for_events(2, both, 0, 1, &out), ZRV_WAIT_FAILED);
    }
    try {
        manager->wait_for_events(0, both, 0, 0, &out);
        ADD_FAILURE() << "count 0 accepted";
    } catch (const ZRV_thread_exception& e) {
        EXPECT_EQ(e.code(), 0xCC000000u);
    }
    expect_zrv_throw<ZRV_invalid_parameter_exception>([&] { manager->create_thread(nullptr, 0); }, 0xCC000003u,
                                                      "thread_manager/runnable");
    a->release();
    b->release();
    manager->release();
}

}  // namespace
