// Tests of the start-up code (msvc/crt) through a DLL built on it alone
// (crt_probe_dll.cpp): the order of constructors, atexit functions and
// destructors at load and unload, thread_local objects as threads start and
// end, a local static under contention, the refusals of a load, and the
// helpers the compiler calls (64-bit division, stack probe).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using lines = std::vector<std::string>;

class CrtStartup : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[MAX_PATH];
        ASSERT_NE(GetTempPathA(MAX_PATH, folder), 0u);
        log_path = std::string(folder) + "zrv-crt-probe-" + std::to_string(GetCurrentProcessId()) + ".log";
        DeleteFileA(log_path.c_str());
        ASSERT_EQ(_putenv_s("ZRV_CRT_PROBE_LOG", log_path.c_str()), 0);
        ASSERT_EQ(_putenv_s("ZRV_CRT_PROBE_FAIL", ""), 0);
    }
    void TearDown() override {
        if (probe) FreeLibrary(probe);
        DeleteFileA(log_path.c_str());
    }
    HMODULE load() { return probe = LoadLibraryA(ZRV_CRT_PROBE_PATH); }
    void unload() {
        ASSERT_TRUE(FreeLibrary(probe));
        probe = nullptr;
    }
    template <class F>
    F* function(const char* name) {
        return reinterpret_cast<F*>(GetProcAddress(probe, name));
    }
    lines log() const {
        lines out;
        std::ifstream in(log_path);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    size_t count(const std::string& event) const {
        size_t n = 0;
        for (const std::string& line : log()) n += line == event;
        return n;
    }

    std::string log_path;
    HMODULE probe = nullptr;
};

// What an attach builds and a detach undoes, in reverse: the loading
// thread's thread_local first, then the module's atexit table (destructors
// and atexit functions in reverse order of registration).
const lines attached = {"construct first", "construct second", "construct thread_local", "DllMain attach"};
const lines undone = {"DllMain detach", "destroy thread_local", "destroy second", "atexit", "destroy first"};

lines concat(lines a, const lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(CrtStartup, ConstructorsRunInOrderAndUnloadRunsTheExitTableInReverse) {
    ASSERT_NE(load(), nullptr);
    EXPECT_EQ(log(), attached);
    ASSERT_NE(function<int()>("probe_registered"), nullptr);
    EXPECT_EQ(function<int()>("probe_registered")(), 1);
    unload();
    EXPECT_EQ(log(), concat(attached, undone));
}

TEST_F(CrtStartup, RefusedAttachUndoesTheConstructorsAndFailsTheLoad) {
    ASSERT_EQ(_putenv_s("ZRV_CRT_PROBE_FAIL", "dllmain"), 0);
    EXPECT_EQ(load(), nullptr);
    EXPECT_EQ(log(), concat(attached, undone));
}

TEST_F(CrtStartup, FailingInitializerStopsTheLoadBeforeAnyConstructor) {
    ASSERT_EQ(_putenv_s("ZRV_CRT_PROBE_FAIL", "initializer"), 0);
    EXPECT_EQ(load(), nullptr);
    EXPECT_EQ(log(), lines{"initializer refused"});
}

// Each thread gets its own thread_local object when it starts (the TLS
// callback), uses that one, and destroys it when it ends.
TEST_F(CrtStartup, ThreadLocalsAreBuiltPerThreadAndDestroyedWhenItEnds) {
    ASSERT_NE(load(), nullptr);
    auto* name = function<const char*()>("probe_thread_local_name");
    ASSERT_NE(name, nullptr);
    std::string seen;
    std::thread worker([&] { seen = name(); });
    worker.join();
    EXPECT_EQ(seen, "thread_local");
    EXPECT_EQ(count("construct thread_local"), 2u);
    EXPECT_EQ(count("destroy thread_local"), 1u) << "the worker's object outlived its thread";
    std::thread idle([] {});
    idle.join();
    EXPECT_EQ(count("construct thread_local"), 3u);
    EXPECT_EQ(count("destroy thread_local"), 2u);
    unload();
    EXPECT_EQ(count("destroy thread_local"), 3u);
}

TEST_F(CrtStartup, LocalStaticIsBuiltOnceUnderContention) {
    ASSERT_NE(load(), nullptr);
    auto* local = function<const int*()>("probe_local_static");
    auto* constructions = function<int()>("probe_local_static_constructions");
    ASSERT_TRUE(local && constructions);
    constexpr int threads = 16;
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(go, nullptr);
    std::vector<const int*> addresses(threads);
    std::vector<int> values(threads);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&, i] {
            WaitForSingleObject(go, INFINITE);
            addresses[i] = local();
            values[i] = *addresses[i];
        });
    }
    SetEvent(go);
    for (std::thread& w : workers) w.join();
    CloseHandle(go);
    EXPECT_EQ(constructions(), 1);
    for (int i = 0; i < threads; ++i) {
        EXPECT_EQ(addresses[i], addresses[0]);
        EXPECT_EQ(values[i], 42) << "thread " << i << " saw the static before it was built";
    }
}

TEST_F(CrtStartup, SixtyFourBitDivisionAndTheStackProbe) {
    ASSERT_NE(load(), nullptr);
    auto* divide = function<void(long long, long long, long long*, long long*)>("probe_divide");
    auto* divide_unsigned =
        function<void(unsigned long long, unsigned long long, unsigned long long*, unsigned long long*)>(
            "probe_divide_unsigned");
    ASSERT_TRUE(divide && divide_unsigned);
    const struct {
        long long a, b, quotient, remainder;
    } signed_cases[] = {
        {-1000000000000LL, 7, -142857142857LL, -1},
        {-7, 2, -3, -1},
        {7, -2, -3, 1},
        {INT64_MIN, 2, INT64_MIN / 2, 0},
        {0x123456789ABCDEF0LL, -0x100000001LL, -305419896LL, 2290649208LL},
        {-0x7FFFFFFFFFFFFFFFLL, 0x7FFFFFFF00000000LL, -1, -4294967295LL},
    };
    for (const auto& c : signed_cases) {
        long long q = 0, r = 0;
        divide(c.a, c.b, &q, &r);
        EXPECT_EQ(q, c.quotient) << c.a << " / " << c.b;
        EXPECT_EQ(r, c.remainder) << c.a << " % " << c.b;
    }
    const struct {
        unsigned long long a, b, quotient, remainder;
    } unsigned_cases[] = {
        {~0ULL, 0x100000000ULL, 0xFFFFFFFFULL, 0xFFFFFFFFULL},
        {~0ULL, ~0ULL, 1, 0},
        {5, ~0ULL, 0, 5},
        {0x8000000000000000ULL, 3, 3074457345618258602ULL, 2},
        {0x123456789ABCDEF0ULL, 0x100000001ULL, 305419896ULL, 2290649208ULL},
        {0xFFFFFFFF00000000ULL, 0xFFFFFFFFULL, 0x100000000ULL, 0},
    };
    for (const auto& c : unsigned_cases) {
        unsigned long long q = 0, r = 0;
        divide_unsigned(c.a, c.b, &q, &r);
        EXPECT_EQ(q, c.quotient) << c.a << " / " << c.b;
        EXPECT_EQ(r, c.remainder) << c.a << " % " << c.b;
    }
    auto* large_frame = function<int(int)>("probe_large_frame");
    ASSERT_NE(large_frame, nullptr);
    int sum = 0;
    std::thread fresh_stack([&] { sum = large_frame(1); });
    fresh_stack.join();
    EXPECT_EQ(sum, 25);
}

}  // namespace
