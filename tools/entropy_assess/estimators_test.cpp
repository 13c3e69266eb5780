// The estimators against small examples worked by hand from the steps of
// SP 800-90B section 6.3, and against generated sources whose min-entropy is
// known.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "assessment.h"
#include "estimators.h"

namespace zrv_assess {
namespace {

symbols repeat(const symbols& block, size_t times) {
    symbols out;
    for (size_t i = 0; i < times; ++i) out.insert(out.end(), block.begin(), block.end());
    return out;
}

double upper(double p, double n) { return std::min(1.0, p + k_z99 * std::sqrt(p * (1 - p) / (n - 1))); }

// ---- Hand-worked examples -------------------------------------------------

TEST(EntropyEstimatorExamples, MostCommonValue) {
    // Value 1 occurs 8 times in 20: p_u = 0.4 + 2.576 sqrt(0.4 * 0.6 / 19).
    const symbols s = {0, 1, 1, 2, 0, 1, 2, 2, 0, 1, 0, 1, 1, 0, 2, 2, 1, 0, 2, 1};
    const estimate e = most_common_value(s);
    ASSERT_TRUE(e.computed);
    EXPECT_DOUBLE_EQ(e.detail("p_hat"), 0.4);
    EXPECT_NEAR(e.p_upper, 0.6895, 1e-4);
    EXPECT_NEAR(e.min_entropy, 0.5363, 1e-4);
}

TEST(EntropyEstimatorExamples, CollisionExpectationIsThatOfABinarySource) {
    // The first repeat of a binary source comes after 2 samples with
    // probability p^2 + q^2 and after 3 otherwise: 2 + 2pq.
    for (double p : {0.5, 0.6, 0.75, 0.9, 0.99}) EXPECT_NEAR(collision_expectation(p), 2 + 2 * p * (1 - p), 1e-12) << p;
}

TEST(EntropyEstimatorExamples, Collision) {
    // Blocks 010 (a repeat after 3) and three times 00 (after 2), 25 times:
    // 100 collisions, mean 2.25, sigma^2 = 25 * 0.75 / 99.
    const symbols s = repeat({0, 1, 0, 0, 0, 0, 0, 0, 0}, 25);
    const estimate e = collision(s);
    ASSERT_TRUE(e.computed);
    EXPECT_EQ(e.detail("v"), 100);
    EXPECT_DOUBLE_EQ(e.detail("mean"), 2.25);
    const double sigma = std::sqrt(25 * 0.75 / 99);
    EXPECT_NEAR(e.detail("sigma"), sigma, 1e-12);
    const double lower = 2.25 - k_z99 * sigma / 10;
    // 2 + 2p(1 - p) = lower, the root in [0.5, 1].
    const double p = (1 + std::sqrt(1 - 2 * (lower - 2))) / 2;
    EXPECT_NEAR(e.p_upper, p, 1e-9);
    EXPECT_NEAR(e.min_entropy, -std::log2(p), 1e-9);

    // All repeats after 3 (alternating bits): more than 2.5, no solution, 1 bit.
    const estimate alternating = collision(repeat({0, 1}, 100));
    EXPECT_EQ(alternating.min_entropy, 1.0);
    EXPECT_FALSE(collision({0, 1, 2, 0}).computed);  // binary only
}

TEST(EntropyEstimatorExamples, Markov) {
    // 0 0 1 1 1 0: P0 = P1 = 1/2; transitions 00, 01, 11, 11, 10, so
    // P00 = P01 = 1/2, P10 = 1/3, P11 = 2/3. The all-ones sequence is the
    // most likely: P1 * P11^127.
    const estimate e = markov({0, 0, 1, 1, 1, 0});
    ASSERT_TRUE(e.computed);
    EXPECT_DOUBLE_EQ(e.detail("P0"), 0.5);
    EXPECT_DOUBLE_EQ(e.detail("P10"), 1.0 / 3);
    EXPECT_DOUBLE_EQ(e.detail("P11"), 2.0 / 3);
    const double log_max = std::log2(0.5) + 127 * std::log2(2.0 / 3);
    EXPECT_NEAR(e.detail("log2_p_max"), log_max, 1e-9);
    EXPECT_NEAR(e.min_entropy, -log_max / 128, 1e-12);
    EXPECT_EQ(markov(symbols(50, 1)).min_entropy, 0.0);
}

TEST(EntropyEstimatorExamples, CompressionExpectationMatchesTheDoubleSum) {
    // G(z) = 1/v sum_{t=d+1..n} sum_{u=1..t} log2(u) F(z, t, u), written out
    // term by term, against the rearranged sum the estimator uses.
    const uint64_t n = 1300, d = 1000;
    auto g = [&](double z) {
        double total = 0;
        for (uint64_t t = d + 1; t <= n; ++t)
            for (uint64_t u = 1; u <= t; ++u) {
                const double f = u < t ? z * z * std::pow(1 - z, u - 1.0) : z * std::pow(1 - z, t - 1.0);
                total += std::log2(static_cast<double>(u)) * f;
            }
        return total / static_cast<double>(n - d);
    };
    for (double p : {1.0 / 64, 0.05, 0.3, 0.9}) {
        const double expected = g(p) + 63 * g((1 - p) / 63);
        EXPECT_NEAR(compression_expectation(p, n), expected, 1e-9 * expected) << p;
    }
}

TEST(EntropyEstimatorExamples, TupleAndLongestRepeatOnAlternatingSymbols) {
    // 0 1 repeated 50 times. The more common phase of an i-tuple occurs
    // ceil((101 - i) / 2) times, at least 35 up to i = 32, so t = 32; the
    // longest repeat is 98.
    const symbols s = repeat({0, 1}, 50);
    const tuple_estimates e = t_tuple_and_lrs(s);
    ASSERT_TRUE(e.t_tuple.computed);
    EXPECT_EQ(e.t_tuple.detail("t"), 32);
    double p_max = 0;
    for (int i = 1; i <= 32; ++i) p_max = std::max(p_max, std::pow(std::ceil((101.0 - i) / 2) / (101 - i), 1.0 / i));
    EXPECT_NEAR(e.t_tuple.detail("P_max"), p_max, 1e-12);
    EXPECT_NEAR(e.t_tuple.p_upper, upper(p_max, 100), 1e-12);

    // For W = 33..98 the m = 101 - W tuples take two values, ceil(m/2) and
    // floor(m/2) times: P_W = (C(a,2) + C(b,2)) / C(m,2).
    ASSERT_TRUE(e.lrs.computed);
    EXPECT_EQ(e.lrs.detail("u"), 33);
    EXPECT_EQ(e.lrs.detail("v"), 98);
    double lrs_max = 0;
    for (int w = 33; w <= 98; ++w) {
        const double m = 101 - w, a = std::ceil(m / 2), b = std::floor(m / 2);
        const double pw = (a * (a - 1) / 2 + b * (b - 1) / 2) / (m * (m - 1) / 2);
        lrs_max = std::max(lrs_max, std::pow(pw, 1.0 / w));
    }
    EXPECT_NEAR(e.lrs.detail("P_max"), lrs_max, 1e-12);
    EXPECT_NEAR(e.lrs.min_entropy, -std::log2(upper(lrs_max, 100)), 1e-12);
}

// t-tuple and LRS from counts made the slow way (every W-tuple in a map),
// on data with short repeats (the packed-key path) and with a long one
// (the suffix-array path).
TEST(EntropyEstimatorExamples, TupleCountsAgreeWithCountingEveryTuple) {
    std::mt19937_64 rng(11);
    symbols short_repeats(3000);
    for (auto& v : short_repeats) v = static_cast<uint8_t>(rng() % 3);
    symbols long_repeat(1500);
    for (auto& v : long_repeat) v = static_cast<uint8_t>(rng() % 3);
    const symbols copied(long_repeat.begin() + 100, long_repeat.begin() + 400);
    long_repeat.insert(long_repeat.end(), copied.begin(), copied.end());
    for (const symbols* s : {&short_repeats, &long_repeat}) {
        const double n = static_cast<double>(s->size());
        double tuple_max = 0, lrs_max = 0;
        uint32_t t = 0, v = 0;
        std::vector<std::pair<uint64_t, uint64_t>> per_w(1);  // most common, pairs
        for (size_t w = 1; w < s->size(); ++w) {
            std::map<std::vector<uint8_t>, uint64_t> counts;
            for (size_t i = 0; i + w <= s->size(); ++i) ++counts[std::vector<uint8_t>(s->begin() + i, s->begin() + i + w)];
            uint64_t most = 0, pairs = 0;
            for (const auto& c : counts) {
                most = std::max(most, c.second);
                pairs += c.second * (c.second - 1) / 2;
            }
            if (most < 2) break;
            per_w.push_back({most, pairs});
            v = static_cast<uint32_t>(w);
            if (most >= 35) t = static_cast<uint32_t>(w);
        }
        for (uint32_t i = 1; i <= t; ++i) tuple_max = std::max(tuple_max, std::pow(per_w[i].first / (n - i + 1), 1.0 / i));
        for (uint32_t w = t + 1; w <= v; ++w) {
            const double m = n - w + 1;
            lrs_max = std::max(lrs_max, std::pow(per_w[w].second / (m * (m - 1) / 2), 1.0 / w));
        }
        const tuple_estimates e = t_tuple_and_lrs(*s);
        EXPECT_EQ(e.t_tuple.detail("t"), t);
        EXPECT_NEAR(e.t_tuple.detail("P_max"), tuple_max, 1e-12);
        EXPECT_EQ(e.lrs.detail("v"), v);
        EXPECT_NEAR(e.lrs.detail("P_max"), lrs_max, 1e-12);
    }
}

TEST(EntropyEstimatorExamples, TupleNeeds35Occurrences) {
    const tuple_estimates e = t_tuple_and_lrs({0, 1, 2, 3, 4, 5, 0, 1, 2});
    EXPECT_FALSE(e.t_tuple.computed);
    // u = 1, v = 3 (0 1 2 repeats): LRS still runs.
    ASSERT_TRUE(e.lrs.computed);
    EXPECT_EQ(e.lrs.detail("v"), 3);
}

TEST(EntropyEstimatorExamples, PredictorBounds) {
    // P_global = C/N with its upper bound; no correct guess: 1 - 0.01^(1/N).
    predictor_bounds b = predictor_entropy(1000, 300, 5, 256);
    EXPECT_DOUBLE_EQ(b.p_global, 0.3);
    EXPECT_NEAR(b.p_global_upper, upper(0.3, 1000), 1e-12);
    // P_local solves 0.99 = (1 - px) / ((r + 1 - rx) q) / x^(N+1).
    EXPECT_NEAR(no_run_probability(b.p_local, 5, 1000), 0.99, 1e-9);
    EXPECT_NEAR(b.min_entropy, -std::log2(std::max(b.p_global_upper, b.p_local)), 1e-12);
    b = predictor_entropy(1000, 0, 1, 2);
    EXPECT_NEAR(b.p_global_upper, 1 - std::pow(0.01, 1.0 / 1000), 1e-15);
    EXPECT_EQ(b.min_entropy, 1.0);  // never above log2(k)
    // A longer run means a more predictable source.
    EXPECT_GT(predictor_entropy(1000, 300, 20, 256).p_local, predictor_entropy(1000, 300, 5, 256).p_local);
    // The probability of no run falls as p rises.
    EXPECT_GT(no_run_probability(0.2, 4, 500), no_run_probability(0.3, 4, 500));
}

TEST(EntropyEstimatorExamples, MultiMcwTieGoesToTheMostRecentValue) {
    // Window 63 of 31 zeros, 31 ones and a 2: zeros and ones tie, the ones
    // came last, so 1 is predicted for s[63]; then the ones lead.
    symbols s(31, 0);
    s.insert(s.end(), 31, 1);
    s.push_back(2);
    s.push_back(1);
    s.push_back(1);
    const estimate e = multi_mcw(s, 3);
    ASSERT_TRUE(e.computed);
    EXPECT_EQ(e.detail("N"), 2);
    EXPECT_EQ(e.detail("C"), 2);
    s[63] = 0;  // wrong, and for s[64] zeros and ones tie again: 0 came last
    EXPECT_EQ(multi_mcw(s, 3).detail("C"), 0);
}

TEST(EntropyEstimatorExamples, LagFindsThePeriod) {
    // Period 3: lag 3 scores first at i = 3 and predicts every later sample.
    const symbols s = repeat({0, 1, 2}, 7);
    const estimate e = lag(s, 3);
    EXPECT_EQ(e.detail("N"), 20);
    EXPECT_EQ(e.detail("C"), 17);
    EXPECT_EQ(e.detail("r"), 18);
}

TEST(EntropyEstimatorExamples, MultiMmc) {
    // Period 3: order 1 has seen the context of s[t] from t = 4 on.
    const estimate e = multi_mmc(repeat({0, 1, 2}, 7), 3);
    EXPECT_EQ(e.detail("N"), 19);
    EXPECT_EQ(e.detail("C"), 17);
    // 0 1 0 2 0 2: at t = 5 the context 0 has been followed by 1 and by 2
    // once each; the tie goes to the larger value, 2, which is right.
    EXPECT_EQ(multi_mmc({0, 1, 0, 2, 0, 2}, 3).detail("C"), 1);
    EXPECT_EQ(multi_mmc({0, 2, 0, 1, 0, 1}, 3).detail("C"), 0);
}

TEST(EntropyEstimatorExamples, Lz78y) {
    // Period 3, 30 samples: the dictionary first holds contexts ending at
    // 15; a context ending at i - 1 of the same phase first comes at i = 19,
    // and from there every prediction is right.
    const estimate e = lz78y(repeat({0, 1, 2}, 10), 3);
    EXPECT_EQ(e.detail("N"), 13);
    EXPECT_EQ(e.detail("C"), 11);
    EXPECT_EQ(e.detail("r"), 12);
}

// Small alphabets take array tables, large ones hash tables: the same data
// must give the same predictions either way.
TEST(EntropyEstimatorExamples, TableLayoutsAgree) {
    std::mt19937_64 rng(3);
    symbols s(20000);
    uint8_t state = 0;
    for (auto& v : s) {
        if (rng() % 4 == 0) state ^= 1;
        v = state;
    }
    EXPECT_EQ(lz78y(s, 2).detail("C"), lz78y(s, 64).detail("C"));
    EXPECT_EQ(multi_mmc(s, 2).detail("C"), multi_mmc(s, 3).detail("C"));
    EXPECT_EQ(multi_mmc(s, 2).detail("r"), multi_mmc(s, 3).detail("r"));
}

// The lag predictor's scoreboard written exactly as the standard's steps,
// against the optimised one, on data with many ties.
TEST(EntropyEstimatorExamples, LagScoreboardAgreesWithTheStepByStepRule) {
    std::mt19937_64 rng(7);
    for (unsigned k : {2u, 3u, 16u}) {
        symbols s(3000);
        for (auto& v : s) v = static_cast<uint8_t>(rng() % k);
        const size_t D = 128;
        std::vector<uint64_t> score(D + 1, 0);
        size_t winner = 1;
        uint64_t correct = 0, run = 0, longest = 0;
        for (size_t i = 1; i < s.size(); ++i) {
            const bool right = winner <= i && s[i - winner] == s[i];
            correct += right;
            run = right ? run + 1 : 0;
            longest = std::max(longest, run);
            for (size_t d = 1; d <= D; ++d)
                if (d <= i && s[i - d] == s[i] && ++score[d] >= score[winner]) winner = d;
        }
        const estimate e = lag(s, k);
        EXPECT_EQ(e.detail("C"), static_cast<double>(correct)) << k;
        EXPECT_EQ(e.detail("r"), static_cast<double>(longest + 1)) << k;
    }
}

TEST(EntropyEstimatorExamples, BinaryOnlyEstimatorsRefuseOtherData) {
    const symbols s = {0, 1, 2, 1, 0, 2, 1, 0};
    EXPECT_FALSE(markov(s).computed);
    EXPECT_FALSE(compression(s).computed);
    EXPECT_FALSE(lag(s, 2).computed);  // symbols outside the alphabet
}

TEST(EntropyEstimatorExamples, Bitstring) {
    EXPECT_EQ(to_bitstring({0xA5, 0x01}, 8), (symbols{1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(to_bitstring({5, 2}, 3), (symbols{1, 0, 1, 0, 1, 0}));
}

// The width the reference tool infers: the fewest bits that hold the largest
// symbol, never fewer than one.
TEST(EntropyEstimatorExamples, SymbolWidthHoldsTheLargestValue) {
    const struct {
        symbols s;
        unsigned bits;
    } cases[] = {{{0, 0, 0}, 1}, {{0, 1, 1, 0}, 1}, {{2, 0}, 2}, {{3, 1}, 2}, {{4, 0}, 3},
                 {{0, 127}, 7}, {{128, 0}, 8}, {{255, 3}, 8}};
    for (const auto& c : cases) EXPECT_EQ(symbol_width(c.s), c.bits) << testing::PrintToString(c.s);
}

// ---- Sources of known min-entropy ----------------------------------------

constexpr size_t k_samples = 200000;

class KnownSource : public ::testing::Test {
protected:
    std::mt19937_64 rng{20260101};
};

TEST_F(KnownSource, UniformBytesGiveCloseToEightBits) {
    symbols s(k_samples);
    for (auto& v : s) v = static_cast<uint8_t>(rng());
    const assessment a = assess(s, 8);
    ASSERT_EQ(a.original.size(), 7u);
    ASSERT_EQ(a.bitstring.size(), 10u);
    // With 200000 samples the 99% bound on p = 2^-8 adds about 2.6 sqrt(p/L)
    // and the largest of 256 counts a little more: every estimate on the
    // bytes is above 7.5 bits.
    for (const estimate& e : a.original) {
        ASSERT_TRUE(e.computed) << e.name;
        EXPECT_GT(e.min_entropy, 7.5) << e.name;
        EXPECT_LE(e.min_entropy, 8.0) << e.name;
    }
    // On the bits, compression is the most cautious (about 0.9 per bit).
    for (const estimate& e : a.bitstring) {
        ASSERT_TRUE(e.computed) << e.name;
        EXPECT_GT(e.min_entropy, 0.85) << e.name;
        EXPECT_LE(e.min_entropy, 1.0) << e.name;
    }
    EXPECT_GT(a.h_original, 7.5);
    EXPECT_GT(a.h_initial, 6.8);
}

TEST_F(KnownSource, MostLikelySymbolOfProbabilityOneHalfGivesOneBit) {
    symbols s(k_samples);
    for (auto& v : s) v = (rng() & 1) ? 0 : static_cast<uint8_t>(1 + rng() % 255);
    const assessment a = assess(s, 8);
    EXPECT_NEAR(a.original[0].min_entropy, 1.0, 0.03);  // most common value
    for (const estimate& e : a.original) EXPECT_GT(e.min_entropy, 0.95) << e.name;
    // On the bits the eight zero bits of each 0 look like long runs; the
    // t-tuple estimate there is the most cautious, about 0.92 bits a byte.
    for (const estimate& e : a.bitstring) EXPECT_GT(8 * e.min_entropy, 0.85) << e.name;
    EXPECT_GT(a.h_initial, 0.85);
    EXPECT_LE(a.h_initial, 1.0);
}

TEST_F(KnownSource, FirstOrderMarkovChain) {
    // Binary chain that keeps its value with probability 0.9: the most
    // likely sequences are the constant ones, 0.9 per step, so the
    // min-entropy is -log2(0.9) = 0.152 bits per sample.
    symbols s(k_samples);
    uint8_t state = 0;
    for (auto& v : s) {
        if (rng() % 10 == 0) state ^= 1;
        v = state;
    }
    const assessment a = assess(s, 1);
    ASSERT_EQ(a.original.size(), 10u);
    const double h = -std::log2(0.9);
    // Markov: (1 - 127 log2 P00) / 128 with P00 near 0.9.
    EXPECT_NEAR(a.original[2].min_entropy, (1 + 127 * h) / 128, 0.01);
    // The estimators that model the dependence find it: the 99% bound on a
    // prediction rate of 0.9 over 200000 samples adds less than 0.002.
    for (size_t i : {4, 7, 8, 9}) EXPECT_NEAR(a.original[i].min_entropy, h, 0.01) << a.original[i].name;
    // Collision and compression take the runs for bias and go lower; none
    // claims more than the chain holds.
    EXPECT_LT(a.original[1].min_entropy, h);
    EXPECT_LE(a.h_initial, h + 0.01);
}

TEST_F(KnownSource, PeriodicSequenceGivesCloseToZero) {
    symbols s;
    while (s.size() < k_samples) s.insert(s.end(), {17, 200, 3, 99, 3, 41, 250});
    const assessment a = assess(s, 8);
    EXPECT_LT(a.h_initial, 0.05);
    EXPECT_LT(a.original[1].min_entropy, 0.05);  // t-tuple
    EXPECT_LT(a.original[4].min_entropy, 0.05);  // lag
}

}  // namespace
}  // namespace zrv_assess
