// The three presentations of an assessment: text for a person at a terminal,
// JSON for scripts, and one SVG page to take in at a glance.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "assessment.h"

namespace zrv_assess {

namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

std::string source_text(const report_context& c) {
    if (c.source == "network")
        return "network collector: low byte of the difference of consecutive per-packet cycle-counter readings";
    if (c.source == "rdrand") return "RDRAND source: the bytes of the kept words, least significant first";
    return "not stated";
}

std::string credit_text(const report_context& c) {
    if (c.configured_credit < 0) return "not known";
    return format("%d%s", c.configured_credit, c.credit_is_default ? " (the default; not set)" : "");
}

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (char ch : s) {
        const unsigned char u = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (u < 0x20) {
            out += format("\\u%04x", u);
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string json_number(double v) { return std::isfinite(v) ? format("%.10g", v) : "null"; }

std::string xml(const std::string& s) {
    std::string out;
    for (char ch : s) {
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += ch;
        }
    }
    return out;
}

void text_estimates(std::string& out, const std::vector<estimate>& v, const char* unit) {
    for (const estimate& e : v) {
        if (e.computed)
            out += format("  %-34s %8.5f %s%s%s\n", e.name.c_str(), e.min_entropy, unit, e.note.empty() ? "" : "  ",
                          e.note.c_str());
        else
            out += format("  %-34s %8s   (%s)\n", e.name.c_str(), "-", e.note.c_str());
    }
}

std::string json_estimates(const std::vector<estimate>& v) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) {
        const estimate& e = v[i];
        out += i ? ",\n      " : "\n      ";
        out += "{\"name\": " + json_string(e.name) + ", \"computed\": " + (e.computed ? "true" : "false");
        out += ", \"min_entropy\": " + (e.computed ? json_number(e.min_entropy) : std::string("null"));
        out += ", \"p_upper\": " + (e.computed ? json_number(e.p_upper) : std::string("null"));
        out += ", \"note\": " + json_string(e.note) + ", \"details\": {";
        for (size_t j = 0; j < e.details.size(); ++j)
            out += (j ? ", " : "") + json_string(e.details[j].first) + ": " + json_number(e.details[j].second);
        out += "}}";
    }
    return out + (v.empty() ? "]" : "\n    ]");
}

}  // namespace

std::string text_report(const assessment& a, const report_context& c, const restart_assessment* r) {
    std::string out;
    out += format("file:     %s (%llu samples, %u bit%s per symbol%s)\n", c.file.c_str(),
                  static_cast<unsigned long long>(a.samples), a.bits, a.bits == 1 ? "" : "s",
                  c.bits_inferred ? ", the fewest that hold its largest value" : "");
    out += "source:   " + source_text(c) + "\n\n";
    if (a.bits == 1) {
        out += "estimates (SP 800-90B 6.3, bits per sample):\n";
        text_estimates(out, a.original, "");
    } else {
        out += format("estimates on the %u-bit symbols (bits per symbol):\n", a.bits);
        text_estimates(out, a.original, "");
        out += format("\nestimates on the bitstring (bits per bit; x%u for a symbol):\n", a.bits);
        text_estimates(out, a.bitstring, "");
        out += format("\nH_original  = %.5f bits per symbol\n", a.h_original);
        out += format("H_bitstring = %.5f bits per bit (x%u = %.5f)\n", a.h_bitstring, a.bits, a.bits * a.h_bitstring);
    }
    out += format("min-entropy = %.5f bits per sample%s\n\n", a.h_initial,
                  a.bits == 1 ? "" : " (H_I = min(H_original, bits x H_bitstring))");
    if (r) {
        out += format("restart tests (%u restarts of %u samples):\n", r->rows, r->columns);
        out += format("  sanity check: most common value at most %u times in a row (cutoff %u), %u in a column "
                      "(cutoff %u): %s\n",
                      r->max_row_count, r->row_cutoff, r->max_column_count, r->column_cutoff,
                      r->sanity_passed ? "passed" : "FAILED");
        out += format("  H_r = %.5f, H_c = %.5f: %s\n", r->h_rows, r->h_columns,
                      r->validated ? "validated" : "NOT validated (the source needs another look)");
        out += format("min-entropy after the restart tests = %.5f bits per sample\n\n", r->h_final);
    }
    const double h = r ? r->h_final : a.h_initial;
    if (c.source != "rdrand") {
        const unsigned supported = supported_credit(h);
        out += format("EntropyPerPacket: this supports at most %u bit%s per packet; configured now: %s\n", supported,
                      supported == 1 ? "" : "s", credit_text(c).c_str());
        if (c.configured_credit > static_cast<int>(supported))
            out += "  the configured credit is above what was measured: set it with 'zrvtool config set BITS'\n";
        else if (c.configured_credit >= 0)
            out += "  the configured credit is within what was measured\n";
    }
    const health_cutoffs cutoffs = cutoffs_for(h, a.bits);
    if (cutoffs.repetition_count)
        out += format("health tests at %.5f bits (alpha = 2^-20): repetition count cutoff %u; adaptive proportion "
                      "cutoff %u in a window of %u\n",
                      h, cutoffs.repetition_count, cutoffs.adaptive_cutoff, cutoffs.adaptive_window);
    else
        out += "health tests: no cutoffs, the assessed entropy is 0\n";
    return out;
}

std::string json_report(const assessment& a, const report_context& c, const restart_assessment* r) {
    std::string out = "{\n";
    out += "  \"file\": " + json_string(c.file) + ",\n";
    out += "  \"source\": " + json_string(c.source) + ",\n";
    out += format("  \"samples\": %llu,\n  \"bits_per_symbol\": %u,\n  \"bits_per_symbol_inferred\": %s,\n",
                  static_cast<unsigned long long>(a.samples), a.bits, c.bits_inferred ? "true" : "false");
    out += "  \"estimates\": {\n    \"original\": " + json_estimates(a.original) + ",\n";
    out += "    \"bitstring\": " + json_estimates(a.bitstring) + "\n  },\n";
    out += "  \"h_original\": " + json_number(a.h_original) + ",\n";
    out += "  \"h_bitstring\": " + json_number(a.h_bitstring) + ",\n";
    out += "  \"h_initial\": " + json_number(a.h_initial) + ",\n";
    if (r) {
        out += format("  \"restart\": {\"rows\": %u, \"columns\": %u, \"row_cutoff\": %u, \"column_cutoff\": %u, "
                      "\"max_row_count\": %u, \"max_column_count\": %u, \"sanity_passed\": %s, ",
                      r->rows, r->columns, r->row_cutoff, r->column_cutoff, r->max_row_count, r->max_column_count,
                      r->sanity_passed ? "true" : "false");
        out += "\"h_rows\": " + json_number(r->h_rows) + ", \"h_columns\": " + json_number(r->h_columns) +
               ", \"validated\": " + (r->validated ? "true" : "false") + "},\n";
    }
    const double h = r ? r->h_final : a.h_initial;
    const health_cutoffs cutoffs = cutoffs_for(h, a.bits);
    out += "  \"min_entropy\": " + json_number(h) + ",\n";
    out += format("  \"entropy_per_packet\": {\"supported\": %u, \"configured\": %s, \"configured_is_default\": %s},\n",
                  supported_credit(h),
                  c.configured_credit < 0 ? "null" : format("%d", c.configured_credit).c_str(),
                  c.credit_is_default ? "true" : "false");
    out += format("  \"health_tests\": {\"alpha_log2\": -20, \"repetition_count_cutoff\": %u, "
                  "\"adaptive_proportion_window\": %u, \"adaptive_proportion_cutoff\": %u},\n",
                  cutoffs.repetition_count, cutoffs.adaptive_window, cutoffs.adaptive_cutoff);
    out += "  \"histogram\": [";
    for (size_t i = 0; i < a.histogram.size(); ++i)
        out += format("%s%llu", i ? ", " : "", static_cast<unsigned long long>(a.histogram[i]));
    out += "],\n  \"autocorrelation\": [";
    for (size_t i = 0; i < a.autocorrelation.size(); ++i) out += (i ? ", " : "") + json_number(a.autocorrelation[i]);
    out += "]\n}\n";
    return out;
}

std::string svg_report(const assessment& a, const report_context& c) {
    const int width = 1000, height = 820;
    std::string o;
    o += format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
                "font-family=\"sans-serif\" font-size=\"12\">\n",
                width, height, width, height);
    o += format("<rect width=\"%d\" height=\"%d\" fill=\"white\"/>\n", width, height);
    o += format("<text x=\"20\" y=\"28\" font-size=\"18\" font-weight=\"bold\">Min-entropy assessment: %s</text>\n",
                xml(c.file).c_str());
    o += format("<text x=\"20\" y=\"48\">%llu samples of %u bits; %s</text>\n",
                static_cast<unsigned long long>(a.samples), a.bits, xml(source_text(c)).c_str());

    // Histogram, top left.
    {
        const double x0 = 60, y0 = 80, w = 400, h = 220;
        o += format("<text x=\"%g\" y=\"%g\" font-weight=\"bold\">Symbol histogram</text>\n", x0, y0 - 8);
        o += format("<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"none\" stroke=\"#888\"/>\n", x0, y0, w, h);
        const uint64_t top = std::max<uint64_t>(1, *std::max_element(a.histogram.begin(), a.histogram.end()));
        const double bw = w / static_cast<double>(a.histogram.size());
        o += "<g fill=\"#4a7ab5\">\n";
        for (size_t v = 0; v < a.histogram.size(); ++v) {
            const double bh = h * static_cast<double>(a.histogram[v]) / static_cast<double>(top);
            if (bh > 0)
                o += format("<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\"/>\n", x0 + v * bw, y0 + h - bh,
                            std::max(bw - 0.2, 0.5), bh);
        }
        o += "</g>\n";
        o += format("<text x=\"%g\" y=\"%g\">0</text><text x=\"%g\" y=\"%g\" text-anchor=\"end\">%llu</text>\n", x0,
                    y0 + h + 15, x0 + w, y0 + h + 15, static_cast<unsigned long long>(a.histogram.size() - 1));
        o += format("<text x=\"%g\" y=\"%g\" text-anchor=\"end\">%llu</text>\n", x0 - 4, y0 + 10,
                    static_cast<unsigned long long>(top));
        o += format("<text x=\"%g\" y=\"%g\" text-anchor=\"middle\">symbol value</text>\n", x0 + w / 2, y0 + h + 15);
    }
    // Autocorrelation, top right.
    {
        const double x0 = 540, y0 = 80, w = 420, h = 220, mid = y0 + h / 2;
        o += format("<text x=\"%g\" y=\"%g\" font-weight=\"bold\">Autocorrelation, lags 1 to %u</text>\n", x0, y0 - 8,
                    k_plot_lags);
        o += format("<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"none\" stroke=\"#888\"/>\n", x0, y0, w, h);
        o += format("<line x1=\"%g\" y1=\"%g\" x2=\"%g\" y2=\"%g\" stroke=\"#444\"/>\n", x0, mid, x0 + w, mid);
        double scale = 0.1;
        for (double r : a.autocorrelation) scale = std::max(scale, std::fabs(r));
        const double band = a.samples > 0 ? 2.0 / std::sqrt(static_cast<double>(a.samples)) : 0;
        if (band < scale)
            o += format("<rect x=\"%g\" y=\"%.2f\" width=\"%g\" height=\"%.2f\" fill=\"#e8e8e8\"/>\n", x0,
                        mid - h / 2 * band / scale, w, h * band / scale);
        const double bw = w / static_cast<double>(a.autocorrelation.size() + 1);
        o += "<g fill=\"#b55a4a\">\n";
        for (size_t i = 0; i < a.autocorrelation.size(); ++i) {
            const double r = a.autocorrelation[i];
            const double bh = h / 2 * std::fabs(r) / scale;
            o += format("<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\"/>\n", x0 + (i + 0.6) * bw,
                        r >= 0 ? mid - bh : mid, bw * 0.8, std::max(bh, 0.5));
        }
        o += "</g>\n";
        o += format("<text x=\"%g\" y=\"%g\" text-anchor=\"end\">%+.2f</text>\n", x0 - 4, y0 + 10, scale);
        o += format("<text x=\"%g\" y=\"%g\" text-anchor=\"end\">%+.2f</text>\n", x0 - 4, y0 + h, -scale);
        o += format("<text x=\"%g\" y=\"%g\" text-anchor=\"middle\">lag (grey: +/-2/sqrt(n))</text>\n", x0 + w / 2,
                    y0 + h + 15);
    }
    // Estimator bars, bottom: every estimate in bits per sample.
    {
        struct bar {
            std::string label;
            bool computed;
            double bits;
        };
        std::vector<bar> bars;
        for (const estimate& e : a.original) bars.push_back({e.name, e.computed, e.min_entropy});
        for (const estimate& e : a.bitstring)
            bars.push_back({e.name + format(" (bits x%u)", a.bits), e.computed, e.min_entropy * a.bits});
        const double x0 = 300, y0 = 350, w = 580, row = 22;
        const double axis = a.bits;
        const double h = row * static_cast<double>(bars.size());
        o += format("<text x=\"20\" y=\"%g\" font-weight=\"bold\">Estimates, bits per sample "
                    "(red: minimum %.3f; blue: EntropyPerPacket %s)</text>\n",
                    y0 - 12, a.h_initial, xml(credit_text(c)).c_str());
        for (int tick = 0; tick <= static_cast<int>(axis); ++tick) {
            const double x = x0 + w * tick / axis;
            o += format("<line x1=\"%.2f\" y1=\"%g\" x2=\"%.2f\" y2=\"%g\" stroke=\"#ddd\"/>"
                        "<text x=\"%.2f\" y=\"%g\" text-anchor=\"middle\">%d</text>\n",
                        x, y0, x, y0 + h, x, y0 + h + 15, tick);
        }
        for (size_t i = 0; i < bars.size(); ++i) {
            const double y = y0 + row * i;
            o += format("<text x=\"%g\" y=\"%.2f\" text-anchor=\"end\">%s</text>\n", x0 - 6, y + row * 0.7,
                        xml(bars[i].label).c_str());
            if (!bars[i].computed) {
                o += format("<text x=\"%g\" y=\"%.2f\" fill=\"#888\">not computed</text>\n", x0 + 4, y + row * 0.7);
                continue;
            }
            const double bw = w * std::min(bars[i].bits, axis) / axis;
            o += format("<rect x=\"%g\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\"/>"
                        "<text x=\"%.2f\" y=\"%.2f\">%.3f</text>\n",
                        x0, y + 3, std::max(bw, 0.5), row - 6, i < a.original.size() ? "#7aa35a" : "#a3925a",
                        x0 + w + 8, y + row * 0.7, bars[i].bits);
        }
        const double xmin = x0 + w * std::min(a.h_initial, axis) / axis;
        o += format("<line x1=\"%.2f\" y1=\"%g\" x2=\"%.2f\" y2=\"%g\" stroke=\"red\" stroke-width=\"2\"/>\n", xmin,
                    y0 - 4, xmin, y0 + h + 4);
        if (c.configured_credit >= 0) {
            const bool off = c.configured_credit > axis;
            const double xc = x0 + w * std::min<double>(c.configured_credit, axis) / axis;
            o += format("<line x1=\"%.2f\" y1=\"%g\" x2=\"%.2f\" y2=\"%g\" stroke=\"blue\" stroke-width=\"2\" "
                        "stroke-dasharray=\"6,4\"/>\n",
                        xc, y0 - 4, xc, y0 + h + 4);
            if (off)
                o += format("<text x=\"%.2f\" y=\"%g\" text-anchor=\"end\" fill=\"blue\">credit %d: off the scale "
                            "&#8594;</text>\n",
                            xc - 4, y0 + h + 30, c.configured_credit);
        }
    }
    o += "</svg>\n";
    return o;
}

}  // namespace zrv_assess
