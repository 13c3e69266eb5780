#include "entropy/bull_mountain.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "base/test_seam.h"
#include "entropy/failure_cause_test_support.h"
#include "os/cpu.h"
#include "testing/fork_hang_check.h"
#include "testing/scoped_registry_root.h"

namespace {

// A processor whose RDRAND answers from a script: word(i) for the i-th call,
// or failure where the script says so.
struct cpu_script {
    bool supported = true;
    std::function<bool(uint64_t call, uint32_t& word)> answer;
    uint64_t calls = 0;
};

class scripted_cpu {
public:
    scripted_cpu() = default;
    explicit scripted_cpu(cpu_script* script) : m_script(script) {}
    bool is_supported() { return m_script->supported; }
    bool read_word(uint32_t& word) { return m_script->answer(m_script->calls++, word); }

private:
    cpu_script* m_script = nullptr;
};

using scripted_source = ZRV_entropy_bull_mountain_fips<scripted_cpu>;

constexpr uint32_t k_reads = 2048;

class EntropyRdrandSource : public ::testing::Test {
protected:
    // Kept word k (every 2048th read) is words[k]; reads in between differ.
    void keep_words(std::vector<uint32_t> words) {
        script.answer = [words](uint64_t call, uint32_t& word) {
            const uint64_t k = call / k_reads;
            word = (call % k_reads == k_reads - 1 && k < words.size()) ? words[k] : uint32_t(call * 2654435761u);
            return true;
        };
    }
    scoped_registry_root records;  // where the failure cause goes
    cpu_script script;
    scripted_source* make() { return new scripted_source(scripted_cpu(&script)); }
};

struct size_case {
    uint32_t wanted, size, result;
};

TEST_F(EntropyRdrandSource, WritesWholeWordsWithinTheOutputSize) {
    const size_case cases[] = {{0, 8, 0}, {5, 8, 8}, {5, 6, 4}, {4, 3, 0}, {8, 8, 8}, {1, 4, 4}, {12, 0, 0}};
    for (const size_case& c : cases) {
        keep_words({0x11111111, 0x22222222, 0x33333333});
        script.calls = 0;
        ZRV_interface_ptr<scripted_source> source(make());
        uint8_t out[16];
        std::fill(std::begin(out), std::end(out), 0xEE);
        uint32_t count = 0xDEAD;
        EXPECT_EQ(source->get_entropy(c.wanted, out, c.size, &count), c.result) << c.wanted << "/" << c.size;
        EXPECT_EQ(count, c.result);
        EXPECT_EQ(script.calls, uint64_t(c.result / 4) * k_reads);
        for (uint32_t i = c.result; i < 16; ++i) EXPECT_EQ(out[i], 0xEE) << "byte " << i << " written";
    }
}

TEST_F(EntropyRdrandSource, KeepsEveryTwoThousandFortyEighthWordInLittleEndianOrder) {
    keep_words({0x04030201, 0x08070605, 0x0C0B0A09});
    ZRV_interface_ptr<scripted_source> source(make());
    uint8_t out[12] = {};
    ASSERT_EQ(source->get_entropy(12, out, sizeof(out), nullptr), 12u);
    for (uint8_t i = 0; i < 12; ++i) EXPECT_EQ(out[i], i + 1);
}

TEST_F(EntropyRdrandSource, NullOutputOrNoRdrandReturnsZeroAndLeavesTheCount) {
    keep_words({1});
    ZRV_interface_ptr<scripted_source> source(make());
    uint32_t count = 77;
    EXPECT_EQ(source->get_entropy(4, nullptr, 4, &count), 0u);
    EXPECT_EQ(count, 77u);
    script.supported = false;
    uint8_t out[4] = {};
    EXPECT_EQ(source->get_entropy(4, out, 4, &count), 0u);
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(script.calls, 0u);
}

TEST_F(EntropyRdrandSource, RefusesInTheErrorStateBeforeLookingAtArguments) {
    keep_words({1});
    ZRV_interface_ptr<scripted_source> source(make());
    zrv_enter_error_state("test", ZRV_E_ERROR_STATE);
    try {
        source->get_entropy(4, nullptr, 0, nullptr);
        FAIL();
    } catch (const ZRV_exception& e) {
        EXPECT_EQ(typeid(e), typeid(ZRV_exception));
        EXPECT_STREQ(e.what(), "[0xCC000009] Cryptographic module is in an error state and cannot be accessed");
    }
    EXPECT_EQ(script.calls, 0u);
}

TEST_F(EntropyRdrandSource, TenFailedTriesFailTheModule) {
    script.answer = [](uint64_t, uint32_t&) { return false; };
    ZRV_interface_ptr<scripted_source> source(make());
    uint8_t out[4];
    try {
        source->get_entropy(4, out, 4, nullptr);
        FAIL();
    } catch (const ZRV_exception& e) {
        EXPECT_EQ(typeid(e), typeid(ZRV_exception));  // the base class itself
        EXPECT_EQ(e.code(), 0xCC000009u);
        EXPECT_STREQ(e.what(), "[0xCC000009] Entropy failed continuous test");
    }
    EXPECT_EQ(script.calls, 10u);
    EXPECT_TRUE(zrv_in_error_state());
    EXPECT_EQ(recorded_failure_cause(records), "0xCC000009 : Entropy failed continuous test");
}

TEST_F(EntropyRdrandSource, NineFailedTriesAreRetried) {
    // Every read fails nine times, then succeeds.
    script.answer = [](uint64_t call, uint32_t& word) {
        word = uint32_t(call);
        return call % 10 == 9;
    };
    ZRV_interface_ptr<scripted_source> source(make());
    uint8_t out[4];
    EXPECT_EQ(source->get_entropy(4, out, 4, nullptr), 4u);
    EXPECT_EQ(script.calls, 10u * k_reads);
    EXPECT_FALSE(zrv_in_error_state());
}

TEST_F(EntropyRdrandSource, ARepeatedWordIsDroppedAndTheTenthAppearanceFails) {
    script.answer = [](uint64_t, uint32_t& word) {
        word = 0x5A5A5A5A;
        return true;
    };
    ZRV_interface_ptr<scripted_source> source(make());
    uint8_t out[8] = {};
    uint32_t count = 99;
    try {
        source->get_entropy(8, out, 8, &count);
        FAIL();
    } catch (const ZRV_exception& e) {
        EXPECT_EQ(typeid(e), typeid(ZRV_exception));
        EXPECT_STREQ(e.what(), "[0xCC000009] Entropy failed continuous test (2)");
    }
    EXPECT_EQ(script.calls, 10u * k_reads);  // written once, eight dropped, the ninth equal throws
    EXPECT_EQ(out[0], 0x5A);                 // the first was written
    EXPECT_EQ(out[4], 0);
    EXPECT_EQ(count, 99u);
    EXPECT_TRUE(zrv_in_error_state());
    EXPECT_EQ(recorded_failure_cause(records), "0xCC000009 : Entropy failed continuous test (2)");
}

TEST_F(EntropyRdrandSource, ADifferentWordResetsTheRepeatCountAcrossCalls) {
    // A, then 8 repeats of A, then B, then 8 repeats of B, then A: never fails.
    std::vector<uint32_t> kept(1, 0xA);
    for (int i = 0; i < 8; ++i) kept.push_back(0xA);
    kept.push_back(0xB);
    for (int i = 0; i < 8; ++i) kept.push_back(0xB);
    kept.push_back(0xA);
    keep_words(kept);
    ZRV_interface_ptr<scripted_source> source(make());
    uint8_t out[12] = {};
    EXPECT_EQ(source->get_entropy(4, out, 4, nullptr), 4u);  // A
    EXPECT_EQ(source->get_entropy(8, out + 4, 8, nullptr), 8u);  // B, A
    EXPECT_EQ(out[0], 0xA);
    EXPECT_EQ(out[4], 0xB);
    EXPECT_EQ(out[8], 0xA);
    EXPECT_FALSE(zrv_in_error_state());
}

TEST_F(EntropyRdrandSource, FirstWordIsWrittenEvenWhenZero) {
    keep_words({0});
    ZRV_interface_ptr<scripted_source> source(make());
    uint8_t out[4] = {9, 9, 9, 9};
    EXPECT_EQ(source->get_entropy(4, out, 4, nullptr), 4u);
    EXPECT_EQ(out[0], 0);
}

#ifndef _WIN32
// The last word a child inherits was handed out by its parent: the child
// does not compare with it, and its first kept word is written.
TEST_F(EntropyRdrandSource, AForkedChildForgetsTheLastWordItInherited) {
    keep_words(std::vector<uint32_t>(12, 0x5A5A5A5A));
    ZRV_interface_ptr<scripted_source> source(make());
    uint8_t out[4];
    ASSERT_EQ(source->get_entropy(4, out, 4, nullptr), 4u);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        uint8_t first[4] = {};
        try {
            _exit(source->get_entropy(4, first, 4, nullptr) == 4 && first[0] == 0x5A ? 0 : 1);
        } catch (const ZRV_exception&) {
            _exit(2);  // compared with the parent's word until the test failed
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(zrv_in_error_state());
}

// Children forked while another thread draws never inherit the test
// state's lock held by that thread: each child's first request returns.
TEST_F(EntropyRdrandSource, AChildNeverInheritsTheTestLockHeld) {
    script.answer = [](uint64_t call, uint32_t& word) {
        word = uint32_t(call * 2654435761u);
        return true;
    };
    ZRV_interface_ptr<scripted_source> source(make());
    std::atomic<bool> stop{false};
    std::thread drawer([&] {
        uint8_t out[64];
        while (!stop.load()) source->get_entropy(64, out, 64, nullptr);
    });
    const int hung = count_children_that_hang(300, [&] {
        uint8_t out[4];
        return source->get_entropy(4, out, 4, nullptr) == 4;
    });
    stop = true;
    drawer.join();
    EXPECT_EQ(hung, 0) << "a child hung";
}
#endif

// ---- the real processor ----------------------------------------------------

bool cpuid_reports_rdrand() {
    os_cpuid_result leaf1{};
    return os_cpuid(1, leaf1) && (leaf1.ecx & (1u << 30));
}

TEST(EntropyRdrandCpu, SupportMeansGenuineIntelWithRdrand) {
    os_cpuid_result leaf0{};
    ASSERT_TRUE(os_cpuid(0, leaf0));
    char vendor[13] = {};
    std::memcpy(vendor, &leaf0.ebx, 4);
    std::memcpy(vendor + 4, &leaf0.edx, 4);
    std::memcpy(vendor + 8, &leaf0.ecx, 4);
    const bool expected = std::string(vendor) == "GenuineIntel" && cpuid_reports_rdrand();
    EXPECT_EQ(ZRV_rdrand32().is_supported(), expected) << vendor;
    EXPECT_EQ(ZRV_rdrand32().is_supported(), expected);  // the cached answer
}

TEST(EntropyRdrandCpu, ReadWordDeliversVaryingWords) {
    if (!cpuid_reports_rdrand()) GTEST_SKIP() << "processor has no RDRAND";
    ZRV_rdrand32 cpu;
    std::vector<uint32_t> words;
    for (int i = 0; i < 64; ++i) {
        uint32_t w = 0;
        for (int tries = 0; tries < 10 && !cpu.read_word(w); ++tries) {
        }
        words.push_back(w);
    }
    std::sort(words.begin(), words.end());
    EXPECT_GT(std::unique(words.begin(), words.end()) - words.begin(), 60);
}

TEST(EntropyRdrandCpu, SourceOnTheRealInstruction) {
    if (!cpuid_reports_rdrand()) GTEST_SKIP() << "processor has no RDRAND";
    // The vendor check is the only thing standing in the way on other makers.
    zrv_test_set("os_cpu_on", os_cpu_genuine_intel);
    ZRV_interface_ptr<ZRV_entropy_bull_mountain_fips<ZRV_rdrand32>> source(
        new ZRV_entropy_bull_mountain_fips<ZRV_rdrand32>());
    uint8_t a[32] = {}, b[32] = {};
    uint32_t count = 0;
    EXPECT_EQ(source->get_entropy(32, a, 32, &count), 32u);
    EXPECT_EQ(count, 32u);
    EXPECT_EQ(source->get_entropy(30, b, 32, nullptr), 32u);
    zrv_test_set("os_cpu_on", 0);
    EXPECT_NE(std::memcmp(a, b, 32), 0);
    EXPECT_FALSE(zrv_in_error_state());
}

TEST_F(EntropyRdrandSource, SampleTapGetsEveryKeptWordDroppedRepeatsToo) {
    keep_words({0x11111111, 0x22222222, 0x22222222, 0x33333333});
    ZRV_interface_ptr<scripted_source> source(make());
    auto* tap = dynamic_cast<ZRVi_entropy_sample_tap*>(static_cast<ZRVi_rand_entropy*>(source.get()));
    ASSERT_NE(tap, nullptr);
    uint64_t buffer[8] = {};
    ASSERT_TRUE(tap->attach_sample_tap(buffer, 8));
    uint8_t out[12];
    EXPECT_EQ(source->get_entropy(12, out, 12, nullptr), 12u);
    EXPECT_EQ(tap->detach_sample_tap(), 4u);
    EXPECT_EQ(buffer[1], 0x22222222u);
    EXPECT_EQ(buffer[2], 0x22222222u);
    EXPECT_EQ(buffer[3], 0x33333333u);
    // The output is what it is without a tap: the repeat was dropped.
    EXPECT_EQ(out[8], 0x33);
}

}  // namespace
