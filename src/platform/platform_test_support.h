// Helpers shared by the platform unit tests.
#ifndef ZRV_PLATFORM_TEST_SUPPORT_H
#define ZRV_PLATFORM_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>

#include "frame/instance_impl.h"
#include "zrv/platform.h"

namespace platform_test {

// Runs `body` and expects a ZRV_exception of exactly type E (not a subclass:
// callers tell failures apart by class) with that code and the formatted text
// "[0x%08lX] message".
template <class E, class F>
void expect_zrv_throw(F&& body, uint32_t code, const std::string& message) {
    try {
        body();
        ADD_FAILURE() << "no exception; expected: " << message;
    } catch (const E& e) {
        EXPECT_EQ(typeid(e), typeid(E)) << "thrown as " << typeid(e).name();
        EXPECT_EQ(e.code(), code);
        char expected[600];
        std::snprintf(expected, sizeof(expected), "[0x%08lX] %s", static_cast<unsigned long>(code), message.c_str());
        EXPECT_STREQ(e.what(), expected);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "wrong exception type: " << e.what();
    }
}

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
