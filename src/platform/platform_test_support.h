// Helpers shared by the platform unit tests.
#ifndef ZRV_PLATFORM_TEST_SUPPORT_H
#define ZRV_PLATFORM_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "frame/instance_impl.h"
#include "testing/expect_zrv_throw.h"
#include "zrv/platform.h"

namespace platform_test {

// Polls pred until it holds or `limit` passes; returns its last value.
inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return pred();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// std::latch's interface on a mutex and condition variable. A standard
// library without a futex may build std::latch with a lost wake-up: GCC 12's
// libstdc++ for mingw-w64 checks the count outside the lock its sleep uses,
// and its count_down notifies without that lock, which once left a mutex
// test asleep for its whole time-out. This one checks and sleeps under one
// lock, whatever library it is built with.
class test_latch {
public:
    explicit test_latch(int count) : m_count(count) {}
    void count_down() {
        std::lock_guard<std::mutex> hold(m_lock);
        if (--m_count <= 0) m_reached.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> hold(m_lock);
        m_reached.wait(hold, [&] { return m_count <= 0; });
    }
    void arrive_and_wait() {
        std::unique_lock<std::mutex> hold(m_lock);
        if (--m_count <= 0) m_reached.notify_all();
        m_reached.wait(hold, [&] { return m_count <= 0; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_reached;
    int m_count;
};

// A runnable whose run is a function; counts its runs and reports its death.
class test_runnable : public ZRVi_runnable {
public:
    explicit test_runnable(std::function<int32_t(ZRVi_thread_manager*)> body, std::atomic<bool>* destroyed = nullptr)
        : m_body(std::move(body)), m_destroyed(destroyed) {}
    int32_t add_ref() override { return m_ref.add_ref(); }
    void release() override {
        if (m_ref.release()) delete this;
    }
    int32_t run(ZRVi_thread_manager* manager) override {
        runs.fetch_add(1);
        return m_body(manager);
    }
    int32_t ref_count() const { return m_ref.ref_count(); }
    virtual ~test_runnable() {
        if (m_destroyed) m_destroyed->store(true);
    }

    std::atomic<int> runs{0};

private:
    ZRV_instance_impl m_ref;
    std::function<int32_t(ZRVi_thread_manager*)> m_body;
    std::atomic<bool>* m_destroyed;
};

}  // namespace platform_test

#endif
