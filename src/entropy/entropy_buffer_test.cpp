#include "entropy/entropy_buffer.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <thread>
#include <typeinfo>
#include <vector>

#include "entropy/failure_cause_test_support.h"
#include "frame/module_state.h"
#include "testing/scoped_registry_root.h"
#include "zrv/exception.h"

namespace {

std::vector<uint8_t> take(ZRV_crypto_entropy_buffer& pool, uint32_t n) {
    std::vector<uint8_t> out(n, 0xEE);
    out.resize(pool.take_bytes(out.data(), n));
    return out;
}

TEST(EntropyBuffer, NewPoolIsEmpty) {
    ZRV_crypto_entropy_buffer pool;
    uint8_t out[4] = {1, 2, 3, 4};
    EXPECT_EQ(pool.take_bytes(out, 4), 0u);
    EXPECT_EQ(out[0], 1);  // nothing written
    EXPECT_EQ(pool.available(), 0u);
}

TEST(EntropyBuffer, TakeContinuesWhereTheLastTakeEnded) {
    ZRV_crypto_entropy_buffer pool;
    const uint8_t data[10] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    pool.add_bytes(data, 10);
    EXPECT_EQ(take(pool, 4), (std::vector<uint8_t>{10, 11, 12, 13}));
    EXPECT_EQ(pool.available(), 6u);
    EXPECT_EQ(take(pool, 100), (std::vector<uint8_t>{14, 15, 16, 17, 18, 19}));
    EXPECT_EQ(pool.available(), 0u);
    // Bytes taken stay and are mixed into, not replaced.
    pool.add_bytes(data, 10);
    pool.add_bytes(data, 10);
    EXPECT_EQ(take(pool, 10), (std::vector<uint8_t>(data, data + 10)));  // positions 10..19 mixed once
}

TEST(EntropyBuffer, OverfillWrapsTheWriterAndKeepsTheReader) {
    ZRV_crypto_entropy_buffer pool;
    std::vector<uint8_t> data(70000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    pool.add_bytes(data.data(), static_cast<uint32_t>(data.size()));
    EXPECT_EQ(pool.available(), 65536u);
    EXPECT_EQ(pool.write_offset(), 4464u);
    EXPECT_EQ(pool.read_offset(), 0u);
    // Byte 0 was written twice (data[0] and data[65536]): XOR of both.
    const std::vector<uint8_t> first = take(pool, 1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], static_cast<uint8_t>(data[0] ^ data[65536]));
    // Still full after more mixing; the reader does not move on adds.
    pool.add_bytes(data.data(), 2);
    EXPECT_EQ(pool.available(), 65536u);
    EXPECT_EQ(pool.read_offset(), 1u);
}

TEST(EntropyBuffer, TakeWrapsAtTheEndOfTheRing) {
    ZRV_crypto_entropy_buffer pool;
    std::vector<uint8_t> fill(65530, 0);
    pool.add_bytes(fill.data(), 65530);
    EXPECT_EQ(take(pool, 65530).size(), 65530u);
    const uint8_t data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    pool.add_bytes(data, 12);
    EXPECT_EQ(pool.write_offset(), 6u);
    EXPECT_EQ(take(pool, 12), (std::vector<uint8_t>(data, data + 12)));
    EXPECT_EQ(pool.read_offset(), 6u);
}

TEST(EntropyBuffer, TakingTheWholeRingComesBackToTheSameReader) {
    ZRV_crypto_entropy_buffer pool;
    std::vector<uint8_t> data(65536 + 100);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 5);
    pool.add_bytes(data.data(), 100);
    EXPECT_EQ(take(pool, 100).size(), 100u);
    pool.add_bytes(data.data() + 100, 65536);  // full again; the writer wraps back to 100
    // From the reader to the end, then the ring's start, where both adds mixed.
    std::vector<uint8_t> expected(data.begin() + 100, data.end());
    for (size_t i = 0; i < 100; ++i) expected[65436 + i] ^= data[i];
    EXPECT_EQ(take(pool, 65536), expected);
    EXPECT_EQ(pool.read_offset(), 100u);
    EXPECT_EQ(pool.available(), 0u);
    EXPECT_EQ(take(pool, 1).size(), 0u);
}

struct bits_case {
    std::vector<std::pair<uint64_t, uint32_t>> feeds;
    std::vector<uint8_t> mixed;
    uint8_t pending;
};

TEST(EntropyBuffer, AddBitsFeedsLowestBitsFirst) {
    const bits_case cases[] = {
        {{{0x1234, 16}}, {0x34, 0x12}, 0},
        {{{0x5, 4}}, {}, 4},
        {{{0x5, 4}, {0xA, 4}}, {0xA5}, 0},
        {{{0xFFFF5, 4}, {0xFFFFA, 4}}, {0xA5}, 0},  // bits above the count are ignored
        {{{0x7, 3}, {0x1F, 5}, {0x3, 2}}, {0xFF}, 2},
        {{{0x1234, 0}}, {}, 0},
        {{{0x0123456789ABCDEFull, 64}}, {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}, 0},
        // Whole bytes bypass the accumulator: the two pending bits wait on.
        {{{0x3, 2}, {0x1234, 16}}, {0x34, 0x12}, 2},
        {{{0x3, 2}, {0x3F, 6}}, {0xFF}, 0},
    };
    for (const bits_case& c : cases) {
        ZRV_crypto_entropy_buffer pool;
        for (const auto& [value, count] : c.feeds) pool.add_bits(value, count);
        EXPECT_EQ(pool.available(), c.mixed.size());
        EXPECT_EQ(pool.pending_bit_count(), c.pending);
        EXPECT_EQ(take(pool, 100), c.mixed);
    }
}

TEST(EntropyBuffer, AddBitStringPassesWholeBytesThenKeepsTheRest) {
    ZRV_crypto_entropy_buffer pool;
    const uint8_t bits[3] = {0xAB, 0xCD, 0xF6};  // 20 bits: AB CD and low nibble 6
    pool.add_bit_string(bits, 20);
    EXPECT_EQ(pool.available(), 2u);
    EXPECT_EQ(pool.pending_bit_count(), 4);
    const uint8_t more = 0x09;
    pool.add_bit_string(&more, 4);
    EXPECT_EQ(take(pool, 3), (std::vector<uint8_t>{0xAB, 0xCD, 0x96}));
}

TEST(EntropyBuffer, WipeForgetsEverythingMixedIn) {
    ZRV_crypto_entropy_buffer pool;
    const std::vector<uint8_t> ten{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    pool.add_bytes(ten.data(), 10);
    take(pool, 3);
    pool.add_bits(0x5, 4);
    pool.wipe();
    EXPECT_EQ(pool.available(), 0u);
    EXPECT_EQ(pool.read_offset(), 0u);
    EXPECT_EQ(pool.write_offset(), 0u);
    EXPECT_EQ(pool.pending_bit_count(), 0);
    // Mixed into zeros, a byte comes out as itself; the pending bits are gone.
    pool.add_bits(0xA, 4);
    pool.add_bits(0xB, 4);
    EXPECT_EQ(take(pool, 4), (std::vector<uint8_t>{0xBA}));
}

// ---- continuous test -------------------------------------------------------

class EntropyContinuousTest : public ::testing::Test {
protected:
    scoped_registry_root records;  // where the failure cause goes
    ZRV_crypto_entropy_buffer pool;
};

TEST_F(EntropyContinuousTest, FirstSampleReachesThePoolUnchanged) {
    add_tested_sample(0xABCD1234, 16, pool);
    EXPECT_EQ(take(pool, 10), (std::vector<uint8_t>{0x34, 0x12}));
}

TEST_F(EntropyContinuousTest, RepeatIsDroppedAndTheTenthRepeatFailsTheModule) {
    add_tested_sample(0x1111, 16, pool);
    add_tested_sample(0x2222, 16, pool);  // reference is now 0x2222
    for (int i = 0; i < 9; ++i) add_tested_sample(0xFFFF2222, 16, pool);  // same low 16 bits
    EXPECT_EQ(pool.available(), 4u);
    EXPECT_FALSE(zrv_in_error_state());
    try {
        add_tested_sample(0x2222, 16, pool);
        FAIL() << "tenth repeat accepted";
    } catch (const ZRV_exception& e) {
        EXPECT_EQ(typeid(e), typeid(ZRV_exception));  // the base class itself
        EXPECT_EQ(e.code(), 0xCC000009u);
        EXPECT_STREQ(e.what(), "[0xCC000009] Entropy failed continuous test (add)");
    }
    EXPECT_TRUE(zrv_in_error_state());
    EXPECT_EQ(recorded_failure_cause(records), "0xCC000009 : Entropy failed continuous test (add)");
    EXPECT_EQ(pool.available(), 4u);
}

TEST_F(EntropyContinuousTest, ABlockThatReachesThePoolResetsTheRepeatCount) {
    add_tested_sample(0x1111, 16, pool);
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 9; ++i) add_tested_sample(0x1111, 16, pool);
        add_tested_sample(0x2222, 16, pool);
        for (int i = 0; i < 9; ++i) add_tested_sample(0x2222, 16, pool);
        add_tested_sample(0x1111, 16, pool);
    }
    EXPECT_FALSE(zrv_in_error_state());
    EXPECT_EQ(pool.available(), 2u * 7);
}

TEST_F(EntropyContinuousTest, PrimingIsWholeProcessNotPerPool) {
    add_tested_sample(0x1234, 16, pool);
    ZRV_crypto_entropy_buffer other;
    add_tested_sample(0x1234, 16, other);  // compared with the first pool's sample
    EXPECT_EQ(other.available(), 0u);
    add_tested_sample(0x4321, 16, other);
    EXPECT_EQ(take(other, 4), (std::vector<uint8_t>{0x21, 0x43}));
}

#ifndef _WIN32
// A child starts the test as a new process does: its first sample is not
// compared with the parent's last block, and a partial block the parent had
// gathered never reaches the child's pool.
TEST_F(EntropyContinuousTest, AForkedChildStartsTheTestAfresh) {
    add_tested_sample(0x1234, 16, pool);
    add_tested_sample(0x1234, 16, pool);  // a repeat: dropped
    ASSERT_EQ(pool.available(), 2u);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ZRV_crypto_entropy_buffer own;
        add_tested_sample(0x1234, 16, own);
        _exit(take(own, 4) == std::vector<uint8_t>{0x34, 0x12} ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child compared with its parent's block";
    add_tested_sample(0x1234, 16, pool);  // the parent's test goes on
    EXPECT_EQ(pool.available(), 2u);
}

TEST_F(EntropyContinuousTest, AForkedChildDropsThePartialBlockItInherited) {
    for (uint64_t s : {0x01u, 0x02u, 0x03u, 0x04u}) add_tested_sample(s, 5, pool);  // priming
    add_tested_sample(0x1F, 5, pool);  // pending: 5 of a block's 20 bits
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ZRV_crypto_entropy_buffer own;
        for (uint64_t s : {0x11u, 0x12u, 0x13u, 0x14u}) add_tested_sample(s, 5, own);
        // Priming again: the four samples as they came, nothing of 0x1F.
        ZRV_crypto_entropy_buffer expected;
        for (uint64_t s : {0x11u, 0x12u, 0x13u, 0x14u}) expected.add_bits(s, 5);
        _exit(take(own, 8) == take(expected, 8) && own.pending_bit_count() == expected.pending_bit_count() ? 0
                                                                                                         : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child used its parent's partial block";
}
#endif

TEST_F(EntropyContinuousTest, SmallSamplesArePackedIntoBlocksOfAtLeastSixteenBits) {
    // Priming: four 5-bit samples (20 bits) go to the pool as they come.
    for (uint64_t s : {0x01u, 0x02u, 0x03u, 0x04u}) add_tested_sample(s | 0xE0, 5, pool);
    EXPECT_EQ(pool.available(), 2u);
    EXPECT_EQ(pool.pending_bit_count(), 4);
    // The next block needs four samples; until then nothing moves.
    for (uint64_t s : {0x01u, 0x02u, 0x03u}) add_tested_sample(s, 5, pool);
    EXPECT_EQ(pool.available(), 2u);
    EXPECT_EQ(pool.pending_bit_count(), 4);
    add_tested_sample(0x05, 5, pool);  // block 1,2,3,5 differs from 1,2,3,4
    EXPECT_EQ(pool.available(), 5u);  // 4 pending + 20 bits = 24 bits = 3 more bytes
    EXPECT_EQ(pool.pending_bit_count(), 0);
    // The same four samples again form an equal block and are dropped.
    for (uint64_t s : {0x01u, 0x02u, 0x03u, 0x05u}) add_tested_sample(s, 5, pool);
    EXPECT_EQ(pool.available(), 5u);
}

TEST_F(EntropyContinuousTest, BitCountsAboveSixtyFourCountAsSixtyFour) {
    add_tested_sample(0x0807060504030201ull, 200, pool);
    EXPECT_EQ(take(pool, 16), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    add_tested_sample(0x0807060504030201ull, 64, pool);  // a full-width repeat is seen as one
    EXPECT_EQ(pool.available(), 0u);
    add_tested_sample(0x0807060504030202ull, 65, pool);
    EXPECT_EQ(pool.available(), 8u);
}

// Collectors of different factories feed the one test state from their own
// threads under their own locks; the state's own lock keeps it whole.
TEST_F(EntropyContinuousTest, SamplesFromSeveralPoolsAtOnceAreAllCounted) {
    constexpr int k_per_thread = 2000;
    ZRV_crypto_entropy_buffer pools[2];
    add_tested_sample(0xFFFF, 16, pool);  // priming done
    std::vector<std::thread> feeders;
    for (int t = 0; t < 2; ++t)
        feeders.emplace_back([&, t] {
            // Thread 0 feeds even, thread 1 odd samples: no block ever repeats.
            for (int i = 0; i < k_per_thread; ++i) add_tested_sample(uint64_t(2 * i + t) & 0x7FFF, 16, pools[t]);
        });
    for (auto& f : feeders) f.join();
    EXPECT_EQ(pools[0].available() + pools[1].available(), 2u * 2 * k_per_thread);
    EXPECT_FALSE(zrv_in_error_state());
}

}  // namespace
