// assessment.h: a whole SP 800-90B non-IID assessment of one recording, and
// its presentation as text, JSON and an SVG page.
#ifndef ZRV_ENTROPY_ASSESS_ASSESSMENT_H
#define ZRV_ENTROPY_ASSESS_ASSESSMENT_H

#include <cstdint>
#include <string>
#include <vector>

#include "estimators.h"

namespace zrv_assess {

struct health_cutoffs {
    uint32_t repetition_count = 0;  // C of the repetition count test (alpha = 2^-20); 0 when H is 0
    uint32_t adaptive_window = 0;   // W of the adaptive proportion test
    uint32_t adaptive_cutoff = 0;   // C of the adaptive proportion test
};

struct assessment {
    uint64_t samples = 0;
    unsigned bits = 8;               // bits per symbol
    std::vector<estimate> original;  // on the symbols as recorded
    std::vector<estimate> bitstring;  // on their bits, when bits > 1
    double h_original = 0;           // min over `original`
    double h_bitstring = 0;          // min over `bitstring` (per bit)
    double h_initial = 0;            // min(h_original, bits * h_bitstring)
    health_cutoffs cutoffs;
    std::vector<uint64_t> histogram;     // 2^bits counts
    std::vector<double> autocorrelation;  // lags 1..k_plot_lags
};

constexpr unsigned k_plot_lags = 32;

// The fewest bits per symbol, 1 to 8, that hold the largest symbol of s: the
// width the reference assessment tool infers when it is not told one.
unsigned symbol_width(const symbols& s);

// Runs every estimator that the standard applies to data of `bits` bits per
// symbol (1 to 8): all ten on binary data; otherwise the seven that take any
// alphabet on the symbols and all ten on their bitstring. Throws
// std::invalid_argument when a symbol does not fit in `bits`.
assessment assess(const symbols& s, unsigned bits);

// The restart tests of SP 800-90B 3.1.4 on restart data: `rows` runs from a
// fresh start, one after the other, each of data.size() / rows samples.
struct restart_assessment {
    uint32_t rows = 0, columns = 0;
    double h_initial = 0;             // the estimate from the sequential data
    uint32_t row_cutoff = 0;          // most a row's most common value may occur
    uint32_t column_cutoff = 0;       // the same for a column
    uint32_t max_row_count = 0, max_column_count = 0;
    bool sanity_passed = false;
    double h_rows = 0, h_columns = 0;  // min over the estimators on the row and the column dataset
    bool validated = false;           // sanity passed and min(h_rows, h_columns) >= h_initial / 2
    double h_final = 0;               // min(h_initial, h_rows, h_columns) when validated, else 0
};
restart_assessment assess_restarts(const symbols& data, uint32_t rows, unsigned bits, double h_initial);

// The health-test cutoffs that follow from h bits of min-entropy per sample.
health_cutoffs cutoffs_for(double h, unsigned bits);

// Smallest c with P(X <= c) >= a for X ~ Binomial(n, p).
uint32_t critical_binomial(uint32_t n, double p, double a);

// What the report says about the source beside the estimates.
struct report_context {
    std::string file;
    std::string source;       // "network" (the collector), "rdrand" or "" (unknown)
    int configured_credit = -1;  // "EntropyPerPacket" in force now; -1 when not known
    bool credit_is_default = false;
    bool bits_inferred = false;  // the width is symbol_width's, not one the user gave
};

// The largest whole number of bits per packet that h bits per sample supports.
unsigned supported_credit(double h_initial);

std::string text_report(const assessment& a, const report_context& c, const restart_assessment* r = nullptr);
std::string json_report(const assessment& a, const report_context& c, const restart_assessment* r = nullptr);
std::string svg_report(const assessment& a, const report_context& c);

}  // namespace zrv_assess

#endif
