// Forked processes never share random or entropy bytes, as a caller meets
// the module: siblings forked from an idle parent and from a busy one, and
// children of a raw clone system call (no fork handlers run), each report
// their first 32 random and first 32 entropy bytes through a pipe; every
// report must differ from every other and from the parent's next bytes. The
// network collector runs in a copy of the test build with RDRAND masked off;
// the children's fresh samples are the arrival times of the loopback
// datagrams that the parent keeps sending.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "live_entropy.h"
#include "module_copy_posix.h"
#include "module_loader.h"

namespace {

using namespace entropy_tests;
using bytes = std::vector<uint8_t>;

// ThreadSanitizer does not follow a child that starts threads after fork.
#if defined(__SANITIZE_THREAD__)
#define FORK_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define FORK_TEST_TSAN 1
#endif
#endif

constexpr uint32_t k_draw = 32;

// One child's first bytes; small enough that a pipe write of it is atomic.
struct child_report {
    uint32_t index = 0;
    uint32_t failure = 0;  // 0, or the step that failed
    uint8_t random[k_draw] = {};
    uint8_t entropy[k_draw] = {};
};
static_assert(sizeof(child_report) <= PIPE_BUF, "one atomic write per report");

enum failure_step : uint32_t { none = 0, random_threw = 1, entropy_threw = 2, entropy_short = 3 };

// A process that starts where its parent is: fork(), or the raw system
// call, which runs none of the C library's or the module's fork handlers.
enum class birth { fork, raw_clone };

pid_t spawn(birth how) {
    if (how == birth::fork) return fork();
    return static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr));
}

// The child's side: half of the children ask for entropy first, half for
// random bytes first, so both are a child's first request somewhere.
[[noreturn]] void report_and_exit(ZRVi_rand_source* generator, ZRVi_rand_entropy* entropy, uint32_t index,
                                  int channel) {
    alarm(100);  // a hung child ends; its missing report fails the test
    child_report report;
    report.index = index;
    auto draw_random = [&] {
        try {
            generator->get_random_bytes(k_draw, report.random);
        } catch (const ZRV_exception&) {
            report.failure = random_threw;
        }
    };
    auto draw_entropy = [&] {
        try {
            uint32_t delivered = 0;
            if (entropy->get_entropy(k_draw, report.entropy, k_draw, &delivered) != k_draw || delivered != k_draw)
                report.failure = entropy_short;
        } catch (const ZRV_exception&) {
            report.failure = entropy_threw;
        }
    };
    if (index % 2 == 0) {
        draw_random();
        draw_entropy();
    } else {
        draw_entropy();
        draw_random();
    }
    const bool sent = write(channel, &report, sizeof(report)) == static_cast<ssize_t>(sizeof(report));
    _exit(sent ? 0 : 1);
}

class ForkedChildren : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef FORK_TEST_TSAN
        GTEST_SKIP() << "ThreadSanitizer does not follow a child that starts threads after fork";
#endif
        if (!live_capture_possible()) GTEST_SKIP() << k_no_live_entropy;
        copy = std::make_unique<module_copy>(source_kind::collector);
        ASSERT_TRUE(copy->module().loaded()) << copy->module().error();
        root = copy->module().create_root();
        ASSERT_NE(root, nullptr);
        ASSERT_TRUE(is_collector(root));
        generator = ask<ZRVi_rand_source>(root);
        entropy = ask<ZRVi_rand_entropy>(root);
        ASSERT_NE(generator, nullptr);
        ASSERT_NE(entropy, nullptr);
        traffic = std::make_unique<loopback_traffic>();
        // The generator is seeded and the pool holds plenty when the first
        // child is made: what a child inherits is what it must not serve.
        uint8_t warm[k_draw];
        generator->get_random_bytes(sizeof(warm), warm);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    void TearDown() override {
        if (entropy) entropy->release();
        if (generator) generator->release();
        if (root) release_tree(root);
        traffic.reset();
        copy.reset();
    }

    // Makes count children in waves of at most wave (so that not too many
    // capture threads run at once) and collects their reports.
    void make_children(birth how, uint32_t count, uint32_t wave) {
        for (uint32_t first = 0; first < count; first += wave) {
            const uint32_t n = std::min(wave, count - first);
            int channel[2];
            ASSERT_EQ(pipe(channel), 0);
            std::vector<pid_t> children;
            for (uint32_t i = 0; i < n; ++i) {
                const pid_t child = spawn(how);
                ASSERT_GE(child, 0) << "fork";
                if (child == 0) {
                    close(channel[0]);
                    report_and_exit(generator, entropy, first + i, channel[1]);
                }
                children.push_back(child);
                between_children();
            }
            close(channel[1]);
            collect(channel[0], n);
            close(channel[0]);
            for (pid_t child : children) {
                int status = 0;
                if (waitpid(child, &status, WNOHANG) == 0) kill(child, SIGKILL);
                waitpid(child, &status, 0);
            }
        }
    }

    virtual void between_children() {}

    void collect(int channel, uint32_t expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(110);
        uint32_t got = 0;
        while (got < expected && std::chrono::steady_clock::now() < deadline) {
            pollfd p{channel, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) continue;
            child_report report;
            const ssize_t n = read(channel, &report, sizeof(report));
            if (n == 0) break;  // every child has ended
            if (n != static_cast<ssize_t>(sizeof(report))) continue;
            reports.push_back(report);
            ++got;
        }
    }

    // The parent's next bytes, after its children were made.
    void parent_draws_next() {
        parent_next.index = 0xFFFFFFFFu;
        generator->get_random_bytes(k_draw, parent_next.random);
        uint32_t delivered = 0;
        ASSERT_EQ(entropy->get_entropy(k_draw, parent_next.entropy, k_draw, &delivered), k_draw);
    }

    // Every child reported without failing, and no 32 bytes, random or
    // entropy, appear twice among the children and the parent's next.
    void expect_no_bytes_shared(uint32_t children) {
        EXPECT_EQ(reports.size(), children) << "children that did not report (hung or died)";
        uint32_t failed = 0;
        for (const child_report& r : reports) failed += r.failure != none ? 1 : 0;
        EXPECT_EQ(failed, 0u) << "children whose draws failed";
        std::vector<child_report> all = reports;
        all.push_back(parent_next);
        expect_distinct(all, &child_report::random, "random");
        expect_distinct(all, &child_report::entropy, "entropy");
    }

    static void expect_distinct(const std::vector<child_report>& all, uint8_t (child_report::*field)[k_draw],
                                const char* what) {
        std::map<bytes, uint32_t> seen;
        uint32_t repeats = 0;
        std::string first;
        for (const child_report& r : all) {
            const bytes drawn(r.*field, r.*field + k_draw);
            auto [at, fresh] = seen.emplace(drawn, r.index);
            if (fresh) continue;
            if (repeats++ == 0)
                first = "reports " + std::to_string(at->second) + " and " + std::to_string(r.index) +
                        " (4294967295 is the parent)";
        }
        EXPECT_EQ(repeats, 0u) << what << " bytes repeated among " << all.size()
                               << " processes; the first: " << first;
    }

    std::unique_ptr<module_copy> copy;
    std::unique_ptr<loopback_traffic> traffic;
    ZRVi_factory* root = nullptr;
    ZRVi_rand_source* generator = nullptr;
    ZRVi_rand_entropy* entropy = nullptr;
    std::vector<child_report> reports;
    child_report parent_next;
};

TEST_F(ForkedChildren, SiblingsOfAnIdleParentShareNoBytes) {
    make_children(birth::fork, 100, 25);
    parent_draws_next();
    expect_no_bytes_shared(100);
}

// A thread of the parent draws random bytes all the while; the children are
// made a few milliseconds apart, so the parent's pool and generator move
// between them.
class BusyParent : public ForkedChildren {
protected:
    void between_children() override { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }
};

TEST_F(BusyParent, SiblingsOfABusyParentShareNoBytes) {
    if (const char* reason = sanitizer_cannot_follow_busy_fork()) GTEST_SKIP() << reason;
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> draws{0};
    std::thread drawer([&] {
        uint8_t out[k_draw];
        while (!stop.load()) {
            try {
                generator->get_random_bytes(sizeof(out), out);
                draws.fetch_add(1);
            } catch (const ZRV_exception&) {
            }
        }
    });
    make_children(birth::fork, 40, 20);
    stop = true;
    drawer.join();
    EXPECT_GT(draws.load(), 0u) << "the parent was not busy";
    parent_draws_next();
    expect_no_bytes_shared(40);
}

// A raw clone runs no fork handler, so only the module's own check of the
// process on each request can notice it. The parent's capture thread is
// stopped first (clear()), so that no thread of the module holds a lock
// that the clone would inherit held; the generator keeps its source.
TEST_F(ForkedChildren, ChildrenOfARawCloneShareNoBytes) {
    root->clear();
    make_children(birth::raw_clone, 10, 10);
    parent_draws_next();
    expect_no_bytes_shared(10);
}

// Key pairs made in two children of one parent differ.
TEST_F(ForkedChildren, KeyPairsMadeInTwoChildrenDiffer) {
    std::vector<bytes> keys;
    for (int i = 0; i < 2; ++i) {
        int channel[2];
        ASSERT_EQ(pipe(channel), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(100);
            close(channel[0]);
            uint8_t message[1024] = {};
            uint32_t length = 0;
            try {
                auto* keygen = ask<ZRVi_crypto_asym_key_gen2>(root);
                if (keygen) {
                    keygen->generate();
                    ZRVi_buffer* key = keygen->public_key();
                    length = std::min<uint32_t>(key->length(), sizeof(message) - 4);
                    std::memcpy(message + 4, key->data(), length);
                }
            } catch (const ZRV_exception&) {
                length = 0;
            }
            std::memcpy(message, &length, 4);
            _exit(write(channel[1], message, 4 + length) == static_cast<ssize_t>(4 + length) ? 0 : 1);
        }
        close(channel[1]);
        // Read before waiting: the child may block on a full pipe otherwise.
        bytes message;
        uint8_t chunk[1024];
        ssize_t n = 0;
        while ((n = read(channel[0], chunk, sizeof(chunk))) > 0) message.insert(message.end(), chunk, chunk + n);
        close(channel[0]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_GE(message.size(), 4u);
        uint32_t length = 0;
        std::memcpy(&length, message.data(), 4);
        ASSERT_GT(length, 0u) << "child " << i << " made no key pair";
        ASSERT_EQ(message.size(), 4u + length);
        keys.emplace_back(message.begin() + 4, message.end());
    }
    EXPECT_NE(keys[0], keys[1]) << "two children made the same key pair";
}

}  // namespace
