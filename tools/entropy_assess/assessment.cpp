#include "assessment.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zrv_assess {

namespace {

double min_over(const std::vector<estimate>& v) {
    double h = INFINITY;
    for (const estimate& e : v)
        if (e.computed) h = std::min(h, e.min_entropy);
    return std::isinf(h) ? 0.0 : h;
}

// The estimators that take any alphabet, in the standard's order.
void any_alphabet(const symbols& s, unsigned k, std::vector<estimate>& out) {
    out.push_back(most_common_value(s));
    tuple_estimates t = t_tuple_and_lrs(s);
    out.push_back(std::move(t.t_tuple));
    out.push_back(std::move(t.lrs));
    out.push_back(multi_mcw(s, k));
    out.push_back(lag(s, k));
    out.push_back(multi_mmc(s, k));
    out.push_back(lz78y(s, k));
}

void all_ten_binary(const symbols& s, std::vector<estimate>& out) {
    out.push_back(most_common_value(s));
    out.push_back(collision(s));
    out.push_back(markov(s));
    out.push_back(compression(s));
    tuple_estimates t = t_tuple_and_lrs(s);
    out.push_back(std::move(t.t_tuple));
    out.push_back(std::move(t.lrs));
    out.push_back(multi_mcw(s, 2));
    out.push_back(lag(s, 2));
    out.push_back(multi_mmc(s, 2));
    out.push_back(lz78y(s, 2));
}

// The estimators for the symbols' own alphabet: all ten on bits, else seven.
std::vector<estimate> on_symbols(const symbols& s, unsigned bits) {
    std::vector<estimate> out;
    if (bits == 1)
        all_ten_binary(s, out);
    else
        any_alphabet(s, 1u << bits, out);
    return out;
}

uint32_t most_common_count(const uint8_t* first, size_t n, size_t stride) {
    uint32_t counts[256] = {};
    uint32_t most = 0;
    for (size_t i = 0; i < n; ++i) most = std::max(most, ++counts[first[i * stride]]);
    return most;
}

}  // namespace

restart_assessment assess_restarts(const symbols& data, uint32_t rows, unsigned bits, double h_initial) {
    if (rows == 0 || data.size() % rows != 0 || data.size() / rows < 2 || rows < 2)
        throw std::invalid_argument("restart data must be at least 2 rows of the same length, at least 2 each");
    restart_assessment r;
    r.rows = rows;
    r.columns = static_cast<uint32_t>(data.size() / rows);
    r.h_initial = h_initial;
    // Sanity check: no row or column may hold its most common value more
    // often than a source of h_initial bits would, at alpha = 0.01 / (r + c).
    const double alpha = 0.01 / (r.rows + r.columns);
    const double p = std::exp2(-h_initial);
    r.row_cutoff = critical_binomial(r.columns, p, 1.0 - alpha);
    r.column_cutoff = critical_binomial(r.rows, p, 1.0 - alpha);
    for (uint32_t i = 0; i < r.rows; ++i)
        r.max_row_count = std::max(r.max_row_count, most_common_count(&data[size_t{i} * r.columns], r.columns, 1));
    for (uint32_t j = 0; j < r.columns; ++j)
        r.max_column_count = std::max(r.max_column_count, most_common_count(&data[j], r.rows, r.columns));
    r.sanity_passed = r.max_row_count <= r.row_cutoff && r.max_column_count <= r.column_cutoff;
    // Validation: the estimators on the rows one after the other (the data as
    // recorded) and on the columns one after the other.
    symbols columns(data.size());
    for (uint32_t i = 0; i < r.rows; ++i)
        for (uint32_t j = 0; j < r.columns; ++j) columns[size_t{j} * r.rows + i] = data[size_t{i} * r.columns + j];
    r.h_rows = min_over(on_symbols(data, bits));
    r.h_columns = min_over(on_symbols(columns, bits));
    r.validated = r.sanity_passed && std::min(r.h_rows, r.h_columns) >= h_initial / 2;
    r.h_final = r.validated ? std::min({h_initial, r.h_rows, r.h_columns}) : 0.0;
    return r;
}

uint32_t critical_binomial(uint32_t n, double p, double a) {
    if (p >= 1.0) return n;
    if (p <= 0.0) return 0;
    const double lp = std::log(p), lq = std::log1p(-p);
    double cdf = 0;
    for (uint32_t c = 0; c <= n; ++c) {
        cdf += std::exp(std::lgamma(n + 1.0) - std::lgamma(c + 1.0) - std::lgamma(n - c + 1.0) + c * lp + (n - c) * lq);
        if (cdf >= a) return c;
    }
    return n;
}

health_cutoffs cutoffs_for(double h, unsigned bits) {
    health_cutoffs c;
    constexpr double alpha_log2 = -20.0;
    c.adaptive_window = bits == 1 ? 512 : 1024;
    if (h <= 0.0) {
        c.adaptive_cutoff = c.adaptive_window;
        return c;
    }
    c.repetition_count = 1 + static_cast<uint32_t>(std::ceil(-alpha_log2 / h));
    c.adaptive_cutoff = 1 + critical_binomial(c.adaptive_window, std::exp2(-h), 1.0 - std::exp2(alpha_log2));
    c.adaptive_cutoff = std::min(c.adaptive_cutoff, c.adaptive_window);
    return c;
}

unsigned supported_credit(double h_initial) { return h_initial <= 0 ? 0 : static_cast<unsigned>(std::floor(h_initial + 1e-12)); }

unsigned symbol_width(const symbols& s) {
    uint8_t all = 0;
    for (uint8_t v : s) all |= v;
    unsigned bits = 1;
    while (bits < 8 && (all >> bits) != 0) ++bits;
    return bits;
}

assessment assess(const symbols& s, unsigned bits) {
    if (bits < 1 || bits > 8) throw std::invalid_argument("bits per symbol must be 1 to 8");
    const unsigned k = 1u << bits;
    for (uint8_t v : s)
        if (v >= k) throw std::invalid_argument("a symbol does not fit in the bits per symbol");
    assessment a;
    a.samples = s.size();
    a.bits = bits;
    if (bits == 1) {
        all_ten_binary(s, a.original);
        a.h_original = min_over(a.original);
        a.h_bitstring = a.h_original;
        a.h_initial = a.h_original;
    } else {
        any_alphabet(s, k, a.original);
        a.h_original = min_over(a.original);
        all_ten_binary(to_bitstring(s, bits), a.bitstring);
        a.h_bitstring = min_over(a.bitstring);
        a.h_initial = std::min(a.h_original, bits * a.h_bitstring);
    }
    a.cutoffs = cutoffs_for(a.h_initial, bits);

    a.histogram.assign(k, 0);
    double mean = 0;
    for (uint8_t v : s) {
        ++a.histogram[v];
        mean += v;
    }
    const size_t n = s.size();
    if (n) mean /= static_cast<double>(n);
    double var = 0;
    for (uint8_t v : s) var += (v - mean) * (v - mean);
    for (unsigned lag = 1; lag <= k_plot_lags; ++lag) {
        double cov = 0;
        for (size_t i = lag; i < n; ++i) cov += (s[i] - mean) * (s[i - lag] - mean);
        a.autocorrelation.push_back(var > 0 ? cov / var : 0.0);
    }
    return a;
}

}  // namespace zrv_assess
