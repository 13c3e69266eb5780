#include "entropy/network_collector.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <thread>
#include <typeinfo>
#include <vector>

#include "base/test_seam.h"
#include "entropy/bull_mountain.h"
#include "entropy/collector_test_doubles.h"
#include "entropy/entropy_makers.h"
#include "frame/module_state.h"
#include "os/cpu.h"
#include "os/registry.h"
#include "testing/scoped_registry_root.h"

using namespace entropy_test;

namespace {

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class EntropyCollector : public ::testing::Test {
protected:
    void TearDown() override {
        if (collector) collector->stop_collector();
        collector.reset();
    }
    ZRV_win32_crypto_entropy* start() {
        collector.reset(new ZRV_win32_crypto_entropy(factory.get(), capture, clock));
        return collector.get();
    }
    // Starts the collector and waits until its loop sits in its wait.
    ZRV_win32_crypto_entropy* start_waiting() {
        start();
        EXPECT_TRUE(capture.wait_until_waiting());
        return collector.get();
    }

    scoped_registry_root records;  // where a failure cause goes
    scripted_capture capture;
    fake_clock clock;
    ZRV_interface_ptr<test_factory> factory{new test_factory};
    ZRV_interface_ptr<ZRV_win32_crypto_entropy> collector;
};

// ---- construction ----------------------------------------------------------

struct construction_case {
    const char* name;
    bool null_factory;
    test_factory::answer mutex, manager;
    bool fail_start;
    const std::type_info& type;
    uint32_t code;
    const char* what;
};

TEST_F(EntropyCollector, ConstructionFailuresReleaseWhatWasTaken) {
    using A = test_factory::answer;
    const construction_case cases[] = {
        {"null factory", true, A::object, A::object, false, typeid(ZRV_initialization_exception), 0xCC000007,
         "[0xCC000007] No factory provided to entropy"},
        {"no mutex", false, A::nothing, A::object, false, typeid(ZRV_interface_not_found_exception), 0xCC00000A,
         "[0xCC00000A] Can't find ZRVi_mutex"},
        {"no manager", false, A::object, A::nothing, false, typeid(ZRV_interface_not_found_exception), 0xCC00000A,
         "[0xCC00000A] Can't find ZRVi_thread_manager"},
        {"mutex of wrong type", false, A::wrong_type, A::object, false, typeid(ZRV_initialization_exception), 0xCC000007,
         "[0xCC000007] Factory returned a class of the wrong type"},
        {"manager of wrong type", false, A::object, A::wrong_type, false, typeid(ZRV_initialization_exception), 0xCC000007,
         "[0xCC000007] Factory returned a class of the wrong type"},
        {"thread cannot start", false, A::object, A::object, true, typeid(ZRV_thread_exception), 0xCC000000,
         "[0xCC000000] Failed to create thread"},
    };
    for (const construction_case& c : cases) {
        ZRV_interface_ptr<test_factory> f(new test_factory);
        f->mutex_answer = c.mutex;
        f->manager_answer = c.manager;
        f->manager->fail_start = c.fail_start;
        try {
            new ZRV_win32_crypto_entropy(c.null_factory ? nullptr : f.get(), capture, clock);
            ADD_FAILURE() << c.name << ": constructed";
        } catch (const ZRV_exception& e) {
            EXPECT_EQ(typeid(e), c.type) << c.name;
            EXPECT_EQ(e.code(), c.code) << c.name;
            EXPECT_STREQ(e.what(), c.what) << c.name;
        }
        EXPECT_EQ(f->mutex->ref_count(), 1) << c.name;
        EXPECT_EQ(f->manager->ref_count(), 1) << c.name;
    }
}

TEST_F(EntropyCollector, HoldsOneReferenceEachAndStartsItsThread) {
    start_waiting();
    EXPECT_EQ(factory->mutex->ref_count(), 2);
    EXPECT_EQ(factory->manager->ref_count(), 3);  // ours and the thread's
    EXPECT_EQ(collector->ref_count(), 2);         // ours and the thread's
    EXPECT_TRUE(collector->has_collector_thread());
    EXPECT_EQ(collector->bits_per_sample(), 16u);
    collector->stop_collector();
    EXPECT_EQ(collector->ref_count(), 1);
    collector.reset();
    EXPECT_EQ(factory->mutex->ref_count(), 1);
    EXPECT_EQ(factory->manager->ref_count(), 1);
}

// ---- consumers -------------------------------------------------------------

TEST_F(EntropyCollector, WithoutSocketsConsumersGetOnlyTheirOwnSamplesAfterTheDeadline) {
    capture.address_count = 0;
    start_waiting();
    EXPECT_EQ(capture.largest_wait(), 1u);  // the stop event alone
    EXPECT_EQ(capture.areas_allocated(), 0);
    uint8_t out[32];
    uint32_t count = 0;
    EXPECT_EQ(collector->get_entropy(32, out, 32, &count), 2u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(clock.sleeps.load(), 60u);  // looked once a second for 60 s
    EXPECT_EQ(clock.slept_ms.load(), 60000u);
    EXPECT_EQ(collector->get_entropy(32, out, 32, nullptr), 2u);
    EXPECT_EQ(clock.sleeps.load(), 120u);
}

TEST_F(EntropyCollector, DeadlineSurvivesTheTickCountWrapping) {
    capture.address_count = 0;
    clock.ticks = 0xFFFFFFFFu - 30000;
    start_waiting();
    uint8_t out[32];
    EXPECT_EQ(collector->get_entropy(32, out, 32, nullptr), 2u);
    EXPECT_EQ(clock.sleeps.load(), 60u);
}

TEST_F(EntropyCollector, EachArrivalIsCreditedAndTheReceiveRearmed) {
    capture.address_count = 3;
    start_waiting();
    EXPECT_EQ(capture.largest_wait(), 4u);
    EXPECT_TRUE(capture.stop_event_was_last());
    capture.deliver(0, 10);
    capture.deliver(2, 10);
    ASSERT_TRUE(capture.wait_until_drained());
    EXPECT_EQ(capture.arrivals_taken(), 20);
    EXPECT_EQ(capture.rearms(), 20);
    EXPECT_EQ(collector->pool_available(), 40u);
    // Enough in the pool: the bytes come at once, no sleep.
    uint8_t out[16];
    EXPECT_EQ(collector->get_entropy(16, out, 16, nullptr), 16u);
    EXPECT_EQ(clock.sleeps.load(), 0u);
    EXPECT_EQ(collector->pool_available(), 40u + 2 - 16);
}

TEST_F(EntropyCollector, NeverWritesPastTheOutputSize) {
    start_waiting();
    capture.deliver(0, 20);
    ASSERT_TRUE(capture.wait_until_drained());
    uint8_t out[16];
    std::fill(std::begin(out), std::end(out), 0xEE);
    uint32_t count = 0;
    EXPECT_EQ(collector->get_entropy(32, out, 8, &count), 8u);
    EXPECT_EQ(count, 8u);
    for (int i = 8; i < 16; ++i) EXPECT_EQ(out[i], 0xEE) << i;
    EXPECT_EQ(collector->get_entropy(32, out, 0, &count), 0u);
    std::fill(std::begin(out), std::end(out), 0xEE);
    EXPECT_EQ(collector->get_entropy(0, out, 16, &count), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(clock.sleeps.load(), 0u);
}

TEST_F(EntropyCollector, NullOutputStillSamplesAndRestartsTheThread) {
    start_waiting();
    collector->stop_collector();
    EXPECT_FALSE(collector->has_collector_thread());
    uint32_t count = 55;
    EXPECT_EQ(collector->get_entropy(32, nullptr, 32, &count), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(clock.sleeps.load(), 0u);
    EXPECT_EQ(collector->pool_available(), 2u);
    EXPECT_TRUE(collector->has_collector_thread());
    EXPECT_TRUE(eventually([&] { return capture.startups() == 2; }));
}

TEST_F(EntropyCollector, ConsumerSampleThatRepeatsFailsTheModule) {
    capture.address_count = 0;
    start_waiting();
    clock.perf = 0;
    // A performance counter stuck on one value: the first sample primes, the
    // next nine repeats are dropped, the tenth throws.
    struct stuck_clock final : os_clock {
        uint64_t performance_counter() noexcept override { return 0x4242; }
        uint32_t tick_count() noexcept override { return 0; }
        void sleep(uint32_t) noexcept override {}
    } stuck;
    ZRV_interface_ptr<ZRV_win32_crypto_entropy> c(new ZRV_win32_crypto_entropy(factory.get(), capture, stuck));
    for (int i = 0; i < 10; ++i) c->get_entropy(0, nullptr, 0, nullptr);
    try {
        c->get_entropy(0, nullptr, 0, nullptr);
        ADD_FAILURE() << "tenth repeat accepted";
    } catch (const ZRV_exception& e) {
        EXPECT_EQ(typeid(e), typeid(ZRV_exception));
        EXPECT_STREQ(e.what(), "[0xCC000009] Entropy failed continuous test (add)");
    }
    EXPECT_TRUE(zrv_in_error_state());
    c->stop_collector();
}

// ---- the capture thread ----------------------------------------------------

TEST_F(EntropyCollector, StopTwiceThenRestartRepeatsTheWholeSetUp) {
    capture.address_count = 2;
    start_waiting();
    collector->stop_collector();
    EXPECT_FALSE(collector->has_collector_thread());
    EXPECT_EQ(capture.cleanups(), 1);
    EXPECT_EQ(capture.events_closed(), capture.events_created());
    EXPECT_EQ(capture.closed(), capture.opened());
    EXPECT_EQ(capture.areas_freed(), capture.areas_allocated());
    collector->stop_collector();  // nothing left to stop
    EXPECT_EQ(capture.cleanups(), 1);

    uint8_t out[2];
    EXPECT_EQ(collector->get_entropy(2, out, 2, nullptr), 2u);
    ASSERT_TRUE(capture.wait_until_waiting());
    EXPECT_EQ(capture.startups(), 2);
    EXPECT_EQ(capture.opened(), 4);
    EXPECT_EQ(capture.events_created(), 6);
    capture.deliver(1, 3);
    ASSERT_TRUE(capture.wait_until_drained());
    EXPECT_EQ(collector->pool_available(), 6u);
}

TEST_F(EntropyCollector, ContinuousTestFailureOnTheCaptureThreadEndsIt) {
    clock.fixed_cycles = 0x12345678;
    start_waiting();
    capture.deliver(0, 11);  // one primes, ten repeat
    ASSERT_TRUE(eventually([&] { return !collector->has_collector_thread(); }));
    EXPECT_TRUE(zrv_in_error_state());
    EXPECT_EQ(capture.arrivals_taken(), 11);
    EXPECT_EQ(capture.rearms(), 10);  // the failing arrival is not re-armed
    EXPECT_EQ(capture.cleanups(), 1);
    EXPECT_EQ(collector->pool_available(), 2u);
    // The next consumer starts a new thread.
    EXPECT_EQ(collector->get_entropy(0, nullptr, 0, nullptr), 0u);
    EXPECT_TRUE(collector->has_collector_thread());
    EXPECT_TRUE(eventually([&] { return capture.startups() == 2; }));
}

TEST_F(EntropyCollector, AtMostSixtyThreeSocketsOfThoseThatOpenAndBind) {
    capture.address_count = 70;
    capture.fail_open = {1};
    capture.fail_bind = {4};
    capture.fail_receive_all = {6};
    start_waiting();
    std::vector<uint32_t> expected{0, 2, 3};
    for (uint32_t i = 5; expected.size() < 63; ++i) expected.push_back(i);
    EXPECT_EQ(capture.bound_addresses(), expected);
    EXPECT_EQ(capture.opened(), 64);
    EXPECT_EQ(capture.closed(), 1);  // the one that would not bind
    EXPECT_EQ(capture.receive_all_calls(), 63);
    EXPECT_EQ(capture.largest_wait(), 64u);
    EXPECT_TRUE(capture.stop_event_was_last());
    capture.deliver(4, 2);  // address 6: receive-all failed, yet it stays
    capture.deliver(62, 1);
    ASSERT_TRUE(capture.wait_until_drained());
    EXPECT_EQ(collector->pool_available(), 6u);
}

struct setup_case {
    const char* name;
    bool fail_startup, fail_lookup, fail_area;
    int32_t result;
    int cleanups;
};

TEST_F(EntropyCollector, SetUpFailuresEndTheLoopQuietly) {
    const setup_case cases[] = {
        {"socket library", true, false, false, 1, 0},
        {"host lookup", false, true, false, 1, 1},
        {"receive area", false, false, true, 0, 1},
    };
    for (const setup_case& c : cases) {
        scripted_capture cap;
        cap.address_count = 2;
        cap.fail_startup = c.fail_startup;
        cap.fail_lookup = c.fail_lookup;
        cap.fail_area = c.fail_area;
        ZRV_interface_ptr<ZRV_win32_crypto_entropy> col(new ZRV_win32_crypto_entropy(factory.get(), cap, clock));
        ASSERT_TRUE(eventually([&] { return !col->has_collector_thread(); })) << c.name;
        // The loop run once more by hand, for its result.
        EXPECT_EQ(col->run(nullptr), c.result) << c.name;
        EXPECT_EQ(cap.cleanups(), 2 * c.cleanups) << c.name;
        EXPECT_EQ(cap.closed(), cap.opened()) << c.name;
        EXPECT_EQ(cap.events_created(), 0) << c.name;
        // A consumer tries again.
        col->get_entropy(0, nullptr, 0, nullptr);
        EXPECT_TRUE(eventually([&] { return cap.startups() == 3; })) << c.name;
        col->stop_collector();
    }
}

TEST_F(EntropyCollector, StopRightAfterStartNeverHangs) {
    capture.address_count = 2;
    for (int i = 0; i < 40; ++i) {
        ZRV_interface_ptr<ZRV_win32_crypto_entropy> c(new ZRV_win32_crypto_entropy(factory.get(), capture, clock));
        c->stop_collector();
        EXPECT_FALSE(c->has_collector_thread());
    }
    EXPECT_EQ(capture.cleanups(), capture.startups());
    EXPECT_EQ(capture.closed(), capture.opened());
    EXPECT_EQ(capture.events_closed(), capture.events_created());
}

TEST_F(EntropyCollector, StopWhileConsumersRestartNeverHangs) {
    capture.address_count = 1;
    start_waiting();
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        while (!done.load()) collector->get_entropy(0, nullptr, 0, nullptr);
    });
    for (int i = 0; i < 200; ++i) collector->stop_collector();
    done = true;
    consumer.join();
    collector->stop_collector();
    EXPECT_FALSE(collector->has_collector_thread());
    EXPECT_EQ(capture.cleanups(), capture.startups());
}

TEST_F(EntropyCollector, ConsumersAndCaptureShareThePool) {
    capture.address_count = 2;
    start_waiting();
    std::atomic<int> finished{0};
    std::vector<std::thread> consumers;
    std::vector<uint32_t> got(4, 0);
    struct real_sleep_clock final : os_clock {
        uint32_t tick_count() noexcept override { return 0; }  // no deadline: wait for the bytes
        void sleep(uint32_t) noexcept override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
    } patient;
    ZRV_interface_ptr<ZRV_win32_crypto_entropy> shared(new ZRV_win32_crypto_entropy(factory.get(), capture, patient));
    collector->stop_collector();  // only the shared collector captures now
    ASSERT_TRUE(capture.wait_until_waiting());
    for (int t = 0; t < 4; ++t)
        consumers.emplace_back([&, t] {
            uint8_t out[64];
            got[t] = shared->get_entropy(64, out, 64, nullptr);
            finished.fetch_add(1);
        });
    while (finished.load() < 4) {
        capture.deliver(0);
        capture.deliver(1);
        std::this_thread::yield();
    }
    for (auto& c : consumers) c.join();
    shared->stop_collector();
    for (uint32_t g : got) EXPECT_EQ(g, 64u);
    EXPECT_FALSE(zrv_in_error_state());
}

// ThreadSanitizer does not follow a child that starts threads after fork.
#if defined(__SANITIZE_THREAD__)
#define ENTROPY_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ENTROPY_TEST_TSAN 1
#endif
#endif
#if defined(_WIN32)
TEST_F(EntropyCollector, ForkedChildStartsACaptureThreadOfItsOwn) { GTEST_SKIP() << "Windows has no fork"; }
#elif !defined(ENTROPY_TEST_TSAN)
TEST_F(EntropyCollector, ForkedChildStartsACaptureThreadOfItsOwn) {
    capture.address_count = 0;
    start_waiting();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The parent's thread object came along; its thread did not.
        int code = collector->has_collector_thread() ? 10 : 0;
        collector->get_entropy(0, nullptr, 0, nullptr);
        if (!collector->has_collector_thread()) code += 20;
        collector->stop_collector();
        if (collector->has_collector_thread()) code += 40;
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(collector->has_collector_thread());  // the parent's still runs
}

// The pool a child inherits is its parent's and every sibling's: the child
// serves none of it, only what it samples itself.
TEST_F(EntropyCollector, AForkedChildServesNothingItInherited) {
    start_waiting();
    capture.deliver(0, 20);
    ASSERT_TRUE(capture.wait_until_drained());
    ASSERT_EQ(collector->pool_available(), 40u);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = collector->pool_available() == 0 ? 0 : 10;
        // The child's own timing sample is all there is (the fake clock's
        // wait passes at once).
        const uint64_t sample = clock.perf.load();
        uint8_t out[8] = {};
        if (collector->get_entropy(8, out, 8, nullptr) != 2) code += 20;
        if (out[0] != uint8_t(sample) || out[1] != uint8_t(sample >> 8)) code += 40;
        collector->stop_collector();
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(collector->pool_available(), 40u) << "the parent keeps its pool";
}
#endif

// ---- the dynamic factory's choice ------------------------------------------

TEST_F(EntropyCollector, FactoryChoosesTheSourceByTheProcessor) {
    zrv_test_set("os_cpu_off", os_cpu_rdrand);
    ZRV_interface_ptr<ZRVi_rand_entropy> network(make_entropy_source(factory.get()));
    auto* as_collector = dynamic_cast<ZRV_win32_crypto_entropy*>(network.get());
    ASSERT_NE(as_collector, nullptr);
    EXPECT_EQ(dynamic_cast<ZRVi_rand_entropy_fips*>(network.get()), nullptr);
    EXPECT_TRUE(as_collector->has_collector_thread());
    stop_entropy_source(network.get());
    EXPECT_FALSE(as_collector->has_collector_thread());

    zrv_test_set("os_cpu_on", os_cpu_genuine_intel | os_cpu_rdrand);
    ZRV_interface_ptr<ZRVi_rand_entropy> hardware(make_entropy_source(nullptr));
    zrv_test_set("os_cpu_on", 0);
    EXPECT_NE(dynamic_cast<ZRV_entropy_bull_mountain_fips<ZRV_rdrand32>*>(hardware.get()), nullptr);
    stop_entropy_source(hardware.get());  // nothing to stop
    EXPECT_EQ(factory->manager->created.load(), 1);
}

}  // namespace

// ---- configuration ---------------------------------------------------------

namespace {

struct setting_case {
    const char* name;
    bool make_key;
    std::vector<uint8_t> value;  // empty: no value
    uint32_t bits;
};

class EntropyCollectorSetting : public EntropyCollector {
protected:
    void write_setting(const setting_case& c) {
        if (!c.make_key) return;
        os_registry_key* key = os_registry_create_key(os_hive::local_machine, u"SOFTWARE\\Tarvel Quillon\\Fips", false);
        ASSERT_NE(key, nullptr);
        if (!c.value.empty()) {
            ASSERT_TRUE(os_registry_set_value(key, u"EntropyPerPacket", OS_REG_DWORD, c.value.data(),
                                              static_cast<uint32_t>(c.value.size())));
        }
        os_registry_close_key(key);
    }
};

TEST_F(EntropyCollectorSetting, EntropyPerPacketSetsTheBitsPerSample) {
    const setting_case cases[] = {
        {"no key", false, {}, 16},
        {"no value", true, {}, 16},
        {"zero", true, {0, 0, 0, 0}, 16},
        {"eight", true, {8, 0, 0, 0}, 8},
        {"sixty-four", true, {64, 0, 0, 0}, 64},
        {"above the sample width", true, {200, 0, 0, 0}, 64},
        {"largest", true, {0xFF, 0xFF, 0xFF, 0xFF}, 64},
        {"too long for a number", true, {8, 0, 0, 0, 0, 0, 0, 0}, 16},
        {"two bytes", true, {12, 0}, 12},
    };
    capture.address_count = 0;
    for (const setting_case& c : cases) {
        scoped_registry_root fresh;
        write_setting(c);
        ZRV_interface_ptr<ZRV_win32_crypto_entropy> col(new ZRV_win32_crypto_entropy(factory.get(), capture, clock));
        EXPECT_EQ(col->bits_per_sample(), c.bits) << c.name;
        col->stop_collector();
    }
}

TEST_F(EntropyCollectorSetting, EightBitsCreditOneByteAPacket) {
    write_setting({"eight", true, {8, 0, 0, 0}, 8});
    start_waiting();
    capture.deliver(0, 10);
    ASSERT_TRUE(capture.wait_until_drained());
    EXPECT_EQ(collector->pool_available(), 10u);
    uint8_t out[4];
    EXPECT_EQ(collector->get_entropy(4, out, 4, nullptr), 4u);
    // The consumer's 8-bit sample is half a block: it waits for the next one.
    EXPECT_EQ(collector->pool_available(), 10u - 4);
    capture.deliver(0, 1);
    ASSERT_TRUE(capture.wait_until_drained());
    EXPECT_EQ(collector->pool_available(), 10u - 4 + 2);
}

}  // namespace

// ---- sample tap -------------------------------------------------------------

TEST_F(EntropyCollector, SampleTapGetsThePerPacketReadingsAndChangesNothing) {
    start_waiting();
    ZRVi_rand_entropy* source = collector.get();
    auto* tap = dynamic_cast<ZRVi_entropy_sample_tap*>(source);
    ASSERT_NE(tap, nullptr);
    std::vector<uint64_t> buffer(4, 0);
    capture.deliver(0, 2);
    ASSERT_TRUE(capture.wait_until_drained());
    ASSERT_TRUE(tap->attach_sample_tap(buffer.data(), 4));
    const uint64_t first = clock.cycles.load();
    uint8_t out[2];
    EXPECT_EQ(collector->get_entropy(2, out, 2, nullptr), 2u);  // a consumer's sample is not a packet's
    capture.deliver(0, 6);
    ASSERT_TRUE(capture.wait_until_drained());
    EXPECT_EQ(tap->sample_tap_count(), 4u);
    for (uint64_t i = 0; i < 4; ++i) EXPECT_EQ(buffer[i], first + i * 0x10001) << i;
    EXPECT_EQ(tap->detach_sample_tap(), 4u);
    // The pool was fed as ever: 2 bytes for each of the 8 packets and of the
    // consumer's sample, less the 2 taken.
    EXPECT_EQ(collector->pool_available(), 2u * 9 - 2);
}
