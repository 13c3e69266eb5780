// The random generator and the entropy source around the end of a factory
// tree's life, as a caller meets them: clear() while a generator is kept or
// in use, a new generator after clear(), the last release, fork(), and a
// hostile registry value. The network collector runs in a copy of the test
// build with RDRAND masked off; traffic stays on the loopback interface.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "live_entropy.h"
#include "module_copy_posix.h"
#include "module_loader.h"
#include "process_census_posix.h"
#include "testing/expect_zrv_throw.h"

namespace fs = std::filesystem;

namespace {

using zrv_testing::expect_zrv_throw;

using namespace entropy_tests;

using bytes = std::vector<uint8_t>;

// Polls until done() or about ten seconds have passed.
template <class F>
bool eventually(F done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// A root of the same module still serves: nothing put the module into its
// error state.
void expect_module_serves(const loaded_module& module) {
    ZRVi_factory* root = module.create_root();
    ASSERT_NE(root, nullptr);
    ZRVi_crypto_digest_gen* digest = ask<ZRVi_crypto_digest_gen>(root);
    EXPECT_NE(digest, nullptr) << "the module is in its error state";
    if (digest) digest->release();
    release_tree(root);
}

// A fresh tree of a loaded copy and a generator from it, its source the
// network collector or not, as the test needs.
struct generator_tree {
    ZRVi_factory* root = nullptr;
    ZRVi_rand_source* generator = nullptr;
};
void open_generator_tree(const module_copy& copy, bool collector, generator_tree& out) {
    ASSERT_TRUE(copy.module().loaded()) << copy.module().error();
    out.root = copy.module().create_root();
    ASSERT_NE(out.root, nullptr);
    ASSERT_EQ(is_collector(out.root), collector);
    out.generator = ask<ZRVi_rand_source>(out.root);
    ASSERT_NE(out.generator, nullptr);
}

// ---- generators around clear() ---------------------------------------------

bool rdrand_here() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
#if defined(__x86_64__) || defined(__i386__)
    __asm__("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(1), "c"(0));
#endif
    return (ecx >> 30) & 1;
}

class GeneratorAfterClear : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam() && !live_capture_possible()) GTEST_SKIP() << k_no_live_entropy;
        if (!GetParam() && !rdrand_here()) GTEST_SKIP() << "no RDRAND on this processor";
        copy = std::make_unique<module_copy>(GetParam() ? source_kind::collector : source_kind::hardware);
        ASSERT_TRUE(copy->module().loaded()) << copy->module().error();
        root = copy->module().create_root();
        ASSERT_NE(root, nullptr);
        ASSERT_EQ(is_collector(root), GetParam());
        if (GetParam()) traffic = std::make_unique<loopback_traffic>();
    }
    void TearDown() override {
        if (root) root->release();
        traffic.reset();
        copy.reset();
    }
    std::unique_ptr<module_copy> copy;
    std::unique_ptr<loopback_traffic> traffic;
    ZRVi_factory* root = nullptr;  // cleared by the tests; released here
};

// Kept from before clear(), and first used after it.
TEST_P(GeneratorAfterClear, AKeptGeneratorKeepsWorking) {
    ZRVi_rand_source* kept = ask<ZRVi_rand_source>(root);
    ASSERT_NE(kept, nullptr);
    uint8_t out[16] = {};
    root->clear();
    for (int i = 0; i < 3; ++i) {
        std::memset(out, 0, sizeof(out));
        EXPECT_NO_THROW(kept->get_random_bytes(sizeof(out), out));
        EXPECT_NE(bytes(out, out + 16), bytes(16, 0));
    }
    kept->release();
    expect_module_serves(copy->module());
}

TEST_P(GeneratorAfterClear, ANewGeneratorFailsAloneWithoutASource) {
    root->clear();
    ZRVi_rand_source* fresh = ask<ZRVi_rand_source>(root);
    ASSERT_NE(fresh, nullptr) << "a cleared factory still answers its own names";
    uint8_t out[16];
    for (int i = 0; i < 2; ++i) {
        expect_zrv_throw<ZRV_crypto_random_gen_exception>([&] { fresh->get_random_bytes(sizeof(out), out); },
                                                          0xCC060005u, "Not enough entropy available");
    }
    fresh->release();
    expect_module_serves(copy->module());
}

INSTANTIATE_TEST_SUITE_P(EntropyLifecycle, GeneratorAfterClear, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "NetworkCollector" : "HardwareSource";
                         });

// The toolkit reseeds after 65536 requests through its entropy callback,
// which must reach the source the generator holds, not the cleared tree.
// Only where the source is the hardware one: the collector could not serve
// so many requests from loopback timings in a test's time.
TEST(EntropyLifecycle, AGeneratorKeptAcrossClearReseeds) {
    if (!rdrand_here()) GTEST_SKIP() << "no RDRAND on this processor";
    module_copy copy(source_kind::hardware);
    generator_tree tree;
    ASSERT_NO_FATAL_FAILURE(open_generator_tree(copy, false, tree));
    ZRVi_factory* root = tree.root;
    ZRVi_rand_source* kept = tree.generator;
    uint8_t out[4];
    kept->get_random_bytes(sizeof(out), out);
    release_tree(root);
    int failures = 0;
    for (int i = 0; i < 65536 + 8 && failures == 0; ++i) {
        try {
            kept->get_random_bytes(sizeof(out), out);
        } catch (const ZRV_exception& e) {
            ADD_FAILURE() << "request " << i << ": " << e.what();
            ++failures;
        }
    }
    kept->release();
    expect_module_serves(copy.module());
}

// ---- the collector's thread and socket ------------------------------------

// After every reference is gone, whoever restarted the capture thread last,
// no capture thread runs and no capture socket is open.
TEST(EntropyLifecycle, TheLastReleaseEndsTheCaptureThread) {
    module_copy copy(source_kind::collector);
    const int sockets_before = socket_count();
    generator_tree tree;
    ASSERT_NO_FATAL_FAILURE(open_generator_tree(copy, true, tree));
    ZRVi_factory* root = tree.root;
    ZRVi_rand_source* kept = tree.generator;
    release_tree(root);  // stops the capture thread
    // Counted now rather than before the tree: a sanitizer's runtime may
    // have started a thread of its own meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int threads_before = thread_count();
    // A use after clear() starts a capture thread again.
    kept->add_seed(reinterpret_cast<const uint8_t*>("x"), 1);
    EXPECT_TRUE(eventually([&] { return thread_count() == threads_before + 1; }));
    kept->release();
    EXPECT_TRUE(eventually([&] { return thread_count() == threads_before; }))
        << thread_count() - threads_before << " thread(s) left after the last release";
    EXPECT_TRUE(eventually([&] { return socket_count() == sockets_before; }))
        << socket_count() - sockets_before << " socket(s) left after the last release";
}

// One 64 KiB request from a fresh module copy, with clear() half a second
// after it starts: its outcome ("served" or the exception's text) and how
// long it took to end after clear().
void request_across_clear(std::string& outcome, double& seconds) {
    module_copy copy(source_kind::collector);
    generator_tree tree;
    ASSERT_NO_FATAL_FAILURE(open_generator_tree(copy, true, tree));
    ZRVi_factory* root = tree.root;
    ZRVi_rand_source* generator = tree.generator;
    auto request = std::async(std::launch::async, [generator]() -> std::string {
        std::vector<uint8_t> out(65536);
        try {
            generator->get_random_bytes(uint32_t(out.size()), out.data());
            return "served";
        } catch (const ZRV_exception& e) {
            return e.what();
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto cleared = std::chrono::steady_clock::now();
    root->clear();
    ASSERT_EQ(request.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the request still waits after clear()";
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - cleared).count();
    outcome = request.get();
    generator->release();
    root->release();
    expect_module_serves(copy.module());
}

// A request waiting for entropy when clear() stops the collector fails at
// once with the generator's shortfall, not after its 60-second deadline.
// 64 KiB is more entropy than quiet test traffic brings in half a second;
// where heavy traffic serves the request before clear(), the run shows
// nothing, and a fresh copy tries again.
TEST(EntropyLifecycle, ARequestOverlappingClearFailsAtOnce) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::string outcome;
        double seconds = 0;
        ASSERT_NO_FATAL_FAILURE(request_across_clear(outcome, seconds));
        if (outcome == "served") continue;
        EXPECT_EQ(outcome, "[0xCC060005] Not enough entropy available");
        EXPECT_LT(seconds, 30.0);
        return;
    }
    GTEST_SKIP() << "network traffic filled every request before clear() (4 attempts)";
}

// ---- fork -------------------------------------------------------------------

// ThreadSanitizer does not follow a child that starts threads after fork.
#if defined(__SANITIZE_THREAD__)
#define LIFECYCLE_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LIFECYCLE_TEST_TSAN 1
#endif
#endif

// Children forked while the capture thread takes packets and other threads
// draw: every child draws random bytes of its own and exits, none hangs on
// a lock that a thread of the parent held at the fork.
TEST(EntropyLifecycle, ForkedChildrenDrawWhileTheParentCaptures) {
#ifdef LIFECYCLE_TEST_TSAN
    GTEST_SKIP() << "ThreadSanitizer does not follow a child that starts threads after fork";
#endif
    // A child's first draw waits for its own capture thread's samples.
    if (const char* reason = sanitizer_cannot_follow_busy_fork()) GTEST_SKIP() << reason;
    if (!live_capture_possible()) GTEST_SKIP() << k_no_live_entropy;
    module_copy copy(source_kind::collector);
    generator_tree tree;
    ASSERT_NO_FATAL_FAILURE(open_generator_tree(copy, true, tree));
    ZRVi_factory* root = tree.root;
    ZRVi_rand_source* generator = tree.generator;
    loopback_traffic traffic;
    uint8_t warm[8];
    generator->get_random_bytes(sizeof(warm), warm);

    std::atomic<bool> stop{false};
    std::vector<std::thread> drawers;
    for (int t = 0; t < 4; ++t)
        drawers.emplace_back([&] {
            uint8_t out[8];
            while (!stop.load()) {
                try {
                    generator->get_random_bytes(sizeof(out), out);
                } catch (const ZRV_exception&) {
                }
            }
        });

    constexpr int k_children = 300;
    int hung = 0, failed = 0;
    std::string first_failure;
    for (int i = 0; i < k_children; ++i) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(60);  // a hung child ends; the parent counts it
            uint8_t out[16] = {};
            try {
                generator->get_random_bytes(sizeof(out), out);
            } catch (...) {
                _exit(2);
            }
            _exit(bytes(out, out + 16) == bytes(16, 0) ? 3 : 0);
        }
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        pid_t done = 0;
        while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (done == 0) {
            ++hung;
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            if (failed++ == 0)
                first_failure = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                                  : "signal " + std::to_string(WTERMSIG(status));
        }
    }
    stop = true;
    for (std::thread& t : drawers) t.join();
    EXPECT_EQ(hung, 0) << "of " << k_children << " children";
    EXPECT_EQ(failed, 0) << "of " << k_children << " children; the first: " << first_failure;
    generator->release();
    release_tree(root);
}

// ---- the registry ------------------------------------------------------------

// "EntropyPerPacket" as a FIFO: the entry point neither blocks on it nor
// takes it for a value; the default of 16 bits applies.
TEST(EntropyLifecycle, AFifoAsTheRegistryValueDoesNotBlockStartUp) {
    module_copy copy(source_kind::collector);
    ASSERT_TRUE(copy.module().loaded()) << copy.module().error();
    const fs::path value = copy.registry_value("EntropyPerPacket");
    fs::create_directories(value.parent_path());
    ASSERT_EQ(mkfifo(value.c_str(), 0644), 0);
    // The entry point runs here; a watchdog opens the FIFO's other end if it
    // blocks, so that the blocked open returns and the test can end.
    std::atomic<bool> returned{false}, blocked{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 2000 && !returned.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (returned.load()) return;
        blocked = true;
        const int writer = open(value.c_str(), O_WRONLY);
        if (writer >= 0) close(writer);
    });
    ZRVi_factory* root = copy.module().create_root();
    returned = true;
    watchdog.join();
    EXPECT_FALSE(blocked.load()) << "the entry point blocked on the FIFO";
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(is_collector(root));
    release_tree(root);
}

}  // namespace
