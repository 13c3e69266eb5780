// Entropy sources.
//   EntropyCaptureAbsorb: the real collector on loopback while a sender
//     floods 127.0.0.1 with small datagrams; reports the arrivals the capture
//     thread absorbed per second, against the datagrams sent per second (each
//     datagram passes lo twice, out and in), and the capture thread's CPU
//     time per arrival. Needs CAP_NET_RAW.
//   EntropyGetEntropyPooled: get_entropy(32) while the pool already holds
//     the bytes, against OpenSSL RAND_bytes(32) in the same run.
//   EntropyRdrandSource: bytes per second of the RDRAND source, against the
//     raw RDRAND word rate (the source keeps one word in 2048 by design).
#include <benchmark/benchmark.h>
#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <ctime>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <thread>

#include "base/test_seam.h"
#include "entropy/bull_mountain.h"
#include "entropy/collector_test_doubles.h"
#include "entropy/network_collector.h"
#include "frame/module_state.h"
#include "module/concrete_factories.h"
#include "os/cpu.h"

namespace {

uint64_t thread_cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

// The real backend, counting arrivals and the capture thread's CPU time.
class metered_capture final : public os_capture {
public:
    std::atomic<uint64_t> arrivals{0};
    std::atomic<uint64_t> cpu_ns{0};
    std::atomic<int> sockets{0};

    bool startup() noexcept override { return real().startup(); }
    void cleanup() noexcept override { real().cleanup(); }
    bool host_addresses(std::vector<os_ipv4_address>& out) noexcept override { return real().host_addresses(out); }
    os_capture_socket* open_socket() noexcept override { return real().open_socket(); }
    bool bind_socket(os_capture_socket* s, const os_ipv4_address& a) noexcept override {
        const bool ok = real().bind_socket(s, a);
        sockets += ok;
        return ok;
    }
    void close_socket(os_capture_socket* s) noexcept override { real().close_socket(s); }
    bool receive_all(os_capture_socket* s) noexcept override { return real().receive_all(s); }
    void* allocate_area(uint32_t n) noexcept override { return real().allocate_area(n); }
    void free_area(void* a) noexcept override { real().free_area(a); }
    os_capture_event* create_event() noexcept override { return real().create_event(); }
    bool set_event(os_capture_event* e) noexcept override { return real().set_event(e); }
    bool reset_event(os_capture_event* e) noexcept override { return real().reset_event(e); }
    void close_event(os_capture_event* e) noexcept override { real().close_event(e); }
    bool arm_receive(os_capture_socket* s, os_capture_event* e, void* a, uint32_t n) noexcept override {
        return real().arm_receive(s, e, a, n);
    }
    int32_t wait_any(os_capture_event* const* events, uint32_t count) noexcept override {
        const int32_t index = real().wait_any(events, count);
        if (index >= 0 && uint32_t(index) + 1 < count) ++arrivals;
        cpu_ns.store(thread_cpu_ns());  // the capture thread's own clock
        return index;
    }

private:
    static os_capture& real() { return os_system_capture(); }
};

void BM_EntropyCaptureAbsorb(benchmark::State& state) {
    metered_capture capture;
    ZRV_interface_ptr<ZRV_crypto_lib_factory> factory(new ZRV_crypto_lib_factory());
    ZRV_interface_ptr<ZRV_win32_crypto_entropy> collector(
        new ZRV_win32_crypto_entropy(factory.get(), capture, os_system_clock()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (capture.sockets.load() == 0) {
        collector->stop_collector();
        state.SkipWithError("no capture socket (needs CAP_NET_RAW and a host name on a local address)");
        return;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char payload[32] = {};
    uint64_t sent = 0;
    const uint64_t arrivals0 = capture.arrivals.load(), cpu0 = capture.cpu_ns.load();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i)
            sent += sendto(fd, payload, sizeof(payload), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) > 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the queue drain
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const uint64_t arrivals = capture.arrivals.load() - arrivals0;
    const uint64_t cpu = capture.cpu_ns.load() - cpu0;
    close(fd);
    collector->stop_collector();
    state.counters["absorbed_per_s"] = double(arrivals) / seconds;
    state.counters["sent_per_s"] = double(sent) / seconds;
    state.counters["absorbed_per_sent"] = sent ? double(arrivals) / double(sent) : 0;
    state.counters["capture_cpu_ns_per_arrival"] = arrivals ? double(cpu) / double(arrivals) : 0;
    collector.reset();
    factory->clear();
}
BENCHMARK(BM_EntropyCaptureAbsorb)->MinTime(1.0)->UseRealTime();

void BM_EntropyGetEntropyPooled(benchmark::State& state) {
    entropy_test::scripted_capture capture;
    entropy_test::fake_clock clock;
    ZRV_interface_ptr<entropy_test::test_factory> factory(new entropy_test::test_factory);
    ZRV_interface_ptr<ZRV_win32_crypto_entropy> collector(new ZRV_win32_crypto_entropy(factory.get(), capture, clock));
    capture.wait_until_waiting();
    capture.deliver(0, 40000);  // fills the pool (65536 bytes)
    capture.wait_until_drained(std::chrono::milliseconds(60000));
    uint8_t out[32];
    for (auto _ : state) {
        if (collector->get_entropy(32, out, 32, nullptr) != 32) state.SkipWithError("pool ran dry");
        benchmark::DoNotOptimize(out);
    }
    collector->stop_collector();
    state.SetBytesProcessed(int64_t(state.iterations()) * 32);
}
// Each call drains 30 bytes net: 2000 calls stay within one full pool.
BENCHMARK(BM_EntropyGetEntropyPooled)->Iterations(2000);

void BM_EntropyAnchorOpenSslRandBytes(benchmark::State& state) {
    uint8_t out[32];
    for (auto _ : state) {
        RAND_bytes(out, 32);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 32);
}
BENCHMARK(BM_EntropyAnchorOpenSslRandBytes)->Iterations(2000);

bool has_rdrand() { return os_cpu_has(os_cpu_rdrand); }

void BM_EntropyRdrandSource(benchmark::State& state) {
    if (!has_rdrand()) {
        state.SkipWithError("processor has no RDRAND");
        return;
    }
    zrv_test_set("os_cpu_on", os_cpu_genuine_intel);  // the vendor check aside
    ZRV_interface_ptr<ZRV_entropy_bull_mountain_fips<ZRV_rdrand32>> source(
        new ZRV_entropy_bull_mountain_fips<ZRV_rdrand32>());
    uint8_t out[32];
    for (auto _ : state) {
        source->get_entropy(32, out, 32, nullptr);
        benchmark::DoNotOptimize(out);
    }
    zrv_test_set("os_cpu_on", 0);
    state.SetBytesProcessed(int64_t(state.iterations()) * 32);
}
BENCHMARK(BM_EntropyRdrandSource);

void BM_EntropyAnchorRawRdrand(benchmark::State& state) {
    if (!has_rdrand()) {
        state.SkipWithError("processor has no RDRAND");
        return;
    }
    uint32_t words[8];
    for (auto _ : state) {
        for (uint32_t& w : words)
            while (!os_rdrand32(&w)) {
            }
        benchmark::DoNotOptimize(words);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 32);
}
BENCHMARK(BM_EntropyAnchorRawRdrand);

}  // namespace
