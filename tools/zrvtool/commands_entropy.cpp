// entropy assess (and record): the min-entropy of the module's own noise
// sources, measured with the SP 800-90B non-IID estimators.
#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "entropy_assess/assessment.h"
#include "module.h"
#include "os/store_keys.h"
#include "store.h"
#include "sys.h"

namespace zrvtool {

namespace {

// The credit the collector applies when it starts: the stored value, 16 when
// unset, unreadable or 0.
int configured_credit(bool* is_default) {
    std::vector<uint8_t> bytes;
    *is_default = true;
    if (!store_read_value(store_hive::local_machine, k_store_setting_key, k_store_setting_value, &bytes) || bytes.size() != 4)
        return 16;
    const uint32_t v = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                       static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    if (v == 0) return 16;
    *is_default = false;
    return static_cast<int>(std::min<uint32_t>(v, 1u << 30));
}

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Samples captured and the rate, on standard error when it is a terminal.
class sample_progress {
public:
    sample_progress(const char* label, uint64_t total)
        : m_label(label), m_total(total), m_enabled(sys_stderr_is_terminal()), m_start(clock_type::now()) {}
    ~sample_progress() {
        if (m_drawn) std::fputc('\n', stderr);
    }
    void update(uint64_t done) {
        if (!m_enabled || m_total == 0) return;
        const double elapsed = seconds_since(m_start);
        const int filled = static_cast<int>(std::min<uint64_t>(done, m_total) * 30 / m_total);
        char bar[31];
        for (int i = 0; i < 30; ++i) bar[i] = i < filled ? '#' : '.';
        bar[30] = '\0';
        std::fprintf(stderr, "\r%s [%s] %llu/%llu samples, %.0f/s   ", m_label, bar,
                     static_cast<unsigned long long>(done), static_cast<unsigned long long>(m_total),
                     elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0);
        std::fflush(stderr);
        m_drawn = true;
    }

private:
    const char* m_label;
    uint64_t m_total;
    bool m_enabled;
    bool m_drawn = false;
    clock_type::time_point m_start;
};

// Detaches the tap before the buffer goes, whatever happens in between.
class attached_tap {
public:
    attached_tap(ZRVi_entropy_sample_tap* tap, std::vector<uint64_t>& buffer) : m_tap(tap) {
        if (!m_tap->attach_sample_tap(buffer.data(), static_cast<uint32_t>(buffer.size())))
            throw tool_error("the entropy source is being recorded already");
    }
    ~attached_tap() { detach(); }
    uint32_t count() { return m_tap->sample_tap_count(); }
    uint32_t detach() { return m_tap ? std::exchange(m_tap, nullptr)->detach_sample_tap() : 0; }

private:
    ZRVi_entropy_sample_tap* m_tap;
};

// The collector: n + 1 per-packet readings make n symbols, each the low byte
// of the difference of two consecutive readings.
void record_network(ZRVi_entropy_sample_tap* tap, uint32_t n, double timeout, byte_store* out) {
    std::vector<uint64_t> readings(static_cast<size_t>(n) + 1, 0);
    uint32_t got = 0;
    {
        attached_tap attached(tap, readings);
        sample_progress progress("recording", n);
        const auto start = clock_type::now();
        while ((got = attached.count()) < readings.size() && seconds_since(start) < timeout) {
            progress.update(got > 0 ? got - 1 : 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        got = attached.detach();
        progress.update(got > 0 ? got - 1 : 0);
    }
    if (got < readings.size()) {
        wipe(readings.data(), readings.size() * sizeof(uint64_t));
        throw tool_error("only " + std::to_string(got > 0 ? got - 1 : 0) + " of " + std::to_string(n) +
                         " samples within " + std::to_string(static_cast<int>(timeout)) +
                         " s: too little network traffic (try --send-loopback)");
    }
    out->resize(n);
    for (uint32_t i = 0; i < n; ++i) (*out)[i] = static_cast<uint8_t>(readings[i + 1] - readings[i]);
    wipe(readings.data(), readings.size() * sizeof(uint64_t));
}

// The RDRAND source keeps words only while asked for entropy: ask until
// enough were kept; each word gives four symbols, its bytes from the least
// significant.
void record_rdrand(ZRVi_rand_entropy* source, ZRVi_entropy_sample_tap* tap, uint32_t n, byte_store* out) {
    std::vector<uint64_t> words((static_cast<size_t>(n) + 3) / 4, 0);
    byte_store scratch(4096);
    uint32_t got = 0;
    {
        attached_tap attached(tap, words);
        sample_progress progress("recording", n);
        while ((got = attached.count()) < words.size()) {
            progress.update(std::min<uint64_t>(uint64_t{got} * 4, n));
            if (source->get_entropy(4096, scratch.data(), 4096, nullptr) == 0)
                throw tool_error("the RDRAND source gave no entropy");
        }
        got = attached.detach();
        progress.update(n);
    }
    out->resize(n);
    for (uint32_t i = 0; i < n; ++i) (*out)[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
    wipe(words.data(), words.size() * sizeof(uint64_t));
}

// Restart data: each run is this program recording afresh in a process of
// its own (a new load of the module, its start-up tests, a new source), the
// runs one after another in the output file. Each run writes to a name made
// exclusively for it next to the output, never to a name someone else may
// hold, and the output is replaced once, when every run is in.
int record_restarts(const command_context& context, const parsed_args& args, uint64_t runs, uint32_t n) {
    const std::string out = args.require("out");
    const file_info existing = sys_file_info(out);
    if (existing.exists && !existing.regular)
        throw tool_error(out + " is not a regular file: restart data is written to a file");
    output_file all;
    all.open(out, true);
    scratch_file scratch;
    std::string error;
    if (!scratch.create(out, &error)) throw tool_error(error);
    const std::string& part = scratch.path();
    for (uint64_t r = 0; r < runs; ++r) {
        std::vector<std::string> child = {"--module", context.module_path, "entropy", "record", "--source",
                                          args.require("source"), "--samples", std::to_string(n), "--out", part,
                                          "--timeout", args.get("timeout", "600"), "--quiet"};
        if (args.has("send-loopback")) child.push_back("--send-loopback");
        std::fprintf(stderr, "\rrestart %llu of %llu", static_cast<unsigned long long>(r + 1),
                     static_cast<unsigned long long>(runs));
        std::fflush(stderr);
        const int code = sys_run_self(child);
        if (code != 0)
            throw tool_error("restart " + std::to_string(r + 1) + " failed (exit code " + std::to_string(code) + ")");
        byte_store one;
        read_file(part, &one);
        if (one.size() != n) throw tool_error("restart " + std::to_string(r + 1) + " wrote a short recording");
        all.write(one.data(), one.size());
    }
    std::fputc('\n', stderr);
    all.commit();
    std::printf("recorded %llu restarts of %u samples (one run after the other) to %s\n",
                static_cast<unsigned long long>(runs), n, out.c_str());
    return 0;
}

}  // namespace

std::string capability_remedy() {
    return "run zrvtool as root, or give it the capability: sudo setcap cap_net_raw+ep " + sys_program_path();
}

int run_entropy_record(const command_context& context, const parsed_args& args) {
    if (!args.positional.empty()) throw usage_error("entropy record takes no arguments besides its options");
    const std::string source_name = args.require("source");
    if (source_name != "network" && source_name != "rdrand") throw usage_error("--source must be network or rdrand");
    const uint32_t n = static_cast<uint32_t>(parse_unsigned(args.require("samples"), 20000000, "--samples"));
    if (n == 0) throw usage_error("--samples must be at least 1");
    const double timeout = static_cast<double>(parse_unsigned(args.get("timeout", "600"), 86400, "--timeout"));
    const std::string out = args.require("out");
    if (args.has("restarts")) {
        const uint64_t runs = parse_unsigned(args.get("restarts"), 100000, "--restarts");
        if (runs == 0) throw usage_error("--restarts must be at least 1");
        return record_restarts(context, args, runs, n);
    }

    std::unique_ptr<sys_loopback_traffic> traffic;
    if (args.has("send-loopback")) traffic = std::make_unique<sys_loopback_traffic>(100);
    module_session session(context.module_path);
    ZRV_interface_ptr<ZRVi_rand_entropy> source = session.obtain<ZRVi_rand_entropy>();
    const bool rdrand = dynamic_cast<ZRVi_rand_entropy_fips*>(source.get()) != nullptr;
    if (rdrand != (source_name == "rdrand"))
        throw tool_error(rdrand ? "the module uses the RDRAND source on this processor, not the network collector"
                                : "the module uses the network collector on this processor (no RDRAND source)");
    // Without the capability the collector opens no capture socket, and the
    // wait below would only run out its --timeout.
    if (!rdrand && !sys_can_capture_packets())
        throw tool_error("the network-traffic collector cannot capture packets: this process lacks CAP_NET_RAW, "
                         "so no sample would ever arrive. Remedy: " + capability_remedy());
    auto* tap = dynamic_cast<ZRVi_entropy_sample_tap*>(source.get());
    if (!tap) throw tool_error("this module's entropy source offers no sample tap");

    byte_store symbols;
    const auto start = clock_type::now();
    if (rdrand)
        record_rdrand(source.get(), tap, n, &symbols);
    else
        record_network(tap, n, timeout, &symbols);
    const double elapsed = seconds_since(start);
    write_file(out, symbols.data(), symbols.size(), true);
    if (!args.has("quiet"))
        std::printf("recorded %u samples of the %s in %.1f s (%.0f a second) to %s\n", n,
                    rdrand ? "RDRAND source (kept words, 4 bytes each)"
                           : "network collector (low byte of consecutive reading differences)",
                    elapsed, elapsed > 0 ? n / elapsed : 0.0, out.c_str());
    return 0;
}

int run_entropy_assess(const command_context&, const parsed_args& args) {
    if (args.positional.size() != 1) throw usage_error("entropy assess needs exactly one FILE");
    const std::string path = args.positional[0];
    const bool bits_given = args.has("bits");
    unsigned bits = bits_given ? static_cast<unsigned>(parse_unsigned(args.get("bits"), 8, "--bits")) : 0;
    if (bits_given && bits == 0) throw usage_error("--bits must be 1 to 8");
    const std::string source = args.get("source", "network");
    if (source != "network" && source != "rdrand") throw usage_error("--source must be network or rdrand");

    std::vector<named_path> inputs = {{"FILE", path}};
    if (args.has("restart-file")) inputs.push_back({"--restart-file", args.get("restart-file")});
    if (args.has("plot")) check_distinct_paths(inputs, {{"--plot", args.get("plot")}});

    byte_store raw;
    read_file(path, &raw);
    if (raw.size() < 2) throw tool_error(path + " holds fewer than 2 samples");
    zrv_assess::symbols samples(raw.data(), raw.data() + raw.size());
    // As the reference tool does: 0/1 bytes are 1-bit symbols, not bytes.
    if (!bits_given) bits = zrv_assess::symbol_width(samples);
    for (uint8_t v : samples)
        if (bits < 8 && (v >> bits) != 0)
            throw tool_error(path + " holds a symbol of more than " + std::to_string(bits) + " bits");
    const zrv_assess::assessment a = zrv_assess::assess(samples, bits);
    wipe(samples.data(), samples.size());
    std::unique_ptr<zrv_assess::restart_assessment> restarts;
    if (args.has("restart-file") != args.has("restarts"))
        throw usage_error("--restart-file and --restarts go together");
    if (args.has("restart-file")) {
        const uint64_t rows = parse_unsigned(args.get("restarts"), 1000000, "--restarts");
        byte_store restart_raw;
        read_file(args.get("restart-file"), &restart_raw);
        zrv_assess::symbols restart_data(restart_raw.data(), restart_raw.data() + restart_raw.size());
        if (rows < 2 || restart_data.size() % rows != 0 || restart_data.size() / rows < 2)
            throw tool_error(args.get("restart-file") + " does not hold " + std::to_string(rows) +
                             " runs of the same length (at least 2 each)");
        for (uint8_t v : restart_data)
            if (bits < 8 && (v >> bits) != 0)
                throw tool_error(args.get("restart-file") + " holds a symbol of more than the " +
                                 std::to_string(bits) + " bits per symbol of " + path +
                                 (bits_given ? "" : " (give --bits for both)"));
        restarts = std::make_unique<zrv_assess::restart_assessment>(
            zrv_assess::assess_restarts(restart_data, static_cast<uint32_t>(rows), bits, a.h_initial));
        wipe(restart_data.data(), restart_data.size());
    }

    zrv_assess::report_context context;
    context.file = path;
    context.source = source;
    context.bits_inferred = !bits_given;
    if (args.has("credit")) {
        context.configured_credit = static_cast<int>(parse_unsigned(args.get("credit"), 64, "--credit"));
    } else if (source == "network") {
        context.configured_credit = configured_credit(&context.credit_is_default);
    }
    if (args.has("plot")) {
        const std::string svg = zrv_assess::svg_report(a, context);
        write_file(args.get("plot"), reinterpret_cast<const uint8_t*>(svg.data()), svg.size(), false);
    }
    const std::string out = args.has("json") ? zrv_assess::json_report(a, context, restarts.get())
                                             : zrv_assess::text_report(a, context, restarts.get());
    std::fputs(out.c_str(), stdout);
    if (args.has("plot") && !args.has("json")) std::printf("plot:     %s\n", args.get("plot").c_str());
    return 0;
}

}  // namespace zrvtool
