// The AES sector paths of the shipped code (512-bit VAES, or 256-bit, where
// the processor has it) against OpenSSL CBC and against the limit of this
// core, all three in every iteration on the same number of bytes.
//
//   taskset -c 3 build/bin/zrvbench --benchmark_filter=DiskAes
//     --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//   ZRV_BENCH_CPU_OFF=64 build/bin/zrvbench_seamed --benchmark_filter=DiskAes
//     (the same rows with AVX-512 masked off, see below)
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/x86_intrinsics.h"
#include "bench_support.h"
#include "diskalgs/aes256.h"
#include "diskalgs/aes_rounds_x86.h"
#include "diskalgs/disk_descriptors.h"
#ifdef ZRV_TEST_SEAMS
#include "base/test_seam.h"
#endif

namespace {

#ifdef ZRV_TEST_SEAMS
// build/bin/zrvbench_seamed runs these rows too, as a processor without some
// features would: ZRV_BENCH_CPU_OFF holds the feature bits of os/cpu.h to
// mask off (64 AVX-512, 72 AVX-512 and VAES), so the narrower paths' rows
// can be compared on a processor that has the wider ones.
[[maybe_unused]] const bool g_cpu_masked = [] {
    const char* off = std::getenv("ZRV_BENCH_CPU_OFF");
    if (off != nullptr) zrv_test_set("os_cpu_off", std::strtoull(off, nullptr, 0));
    return off != nullptr;
}();
#endif

using bench::clock_type;
using bench::evp_cbc;
using bench::k_key;

std::vector<uint8_t>& buffer(size_t size) { return bench::data_buffer(size); }

template <class Module, class Anchor>
void measure(benchmark::State& state, size_t bytes, Module module, Anchor anchor) {
    const bench::pair_seconds s = bench::run_alternating(state, module, anchor);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["anchor_MB/s"] = double(bytes) * double(state.iterations()) / s.anchor / 1e6;
    state.counters["ratio"] = s.anchor / s.module;
}

struct aes_fixture {
    aes_fixture() {
        prepare_aes256_cbc_descriptor(&d);
        d.set_key(32, k_key, 512, ctx);
    }
    ZRV_disk_alg_descriptor d;
    uint8_t ctx[512];
};

// The limit of the sector paths on this core: AES-256 rounds on independent
// blocks with nothing else to do, eight registers in flight, over a buffer
// that stays in L1. The widest the processor has: 512-bit VAES (four blocks
// per register), else 256-bit VAES (two), else AES-NI.
// Each round takes the form the kernels' rounds take (diskalgs/aes_rounds_x86.h):
// on 32-bit x86, where clang left to itself ran the blocks two at a time and
// spilled the others on every round, that ran 2.5 times faster.
ZRV_VAES512 void vaes512_limit(const uint8_t* key_bytes, uint8_t* data, size_t bytes) {
    __m512i rk[15];
    for (int i = 0; i < 15; ++i)
        rk[i] = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(key_bytes + 16 * i)));
    for (size_t off = 0; off + 512 <= bytes; off += 512) {
        __m512i x[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) x[i] = _mm512_xor_si512(_mm512_loadu_si512(data + off + 64 * i), rk[0]);
#pragma GCC unroll 13
        for (int r = 1; r < 14; ++r)
#pragma GCC unroll 8
            for (int i = 0; i < 8; ++i) x[i] = vaes512_enc(x[i], rk[r]);
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) _mm512_storeu_si512(data + off + 64 * i, _mm512_aesenclast_epi128(x[i], rk[14]));
    }
}

ZRV_VAES void vaes_limit(const uint8_t* key_bytes, uint8_t* data, size_t bytes) {
    __m256i rk[15];
    for (int i = 0; i < 15; ++i)
        rk[i] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(key_bytes + 16 * i)));
    for (size_t off = 0; off + 256 <= bytes; off += 256) {
        __m256i x[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            x[i] = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + off + 32 * i)), rk[0]);
#pragma GCC unroll 13
        for (int r = 1; r < 14; ++r)
#pragma GCC unroll 8
            for (int i = 0; i < 8; ++i) x[i] = vaes_enc(x[i], rk[r]);
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + off + 32 * i), _mm256_aesenclast_epi128(x[i], rk[14]));
    }
}

ZRV_AESNI void aesni_limit(const uint8_t* key_bytes, uint8_t* data, size_t bytes) {
    __m128i rk[15];
    for (int i = 0; i < 15; ++i) rk[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key_bytes + 16 * i));
    for (size_t off = 0; off + 128 <= bytes; off += 128) {
        __m128i x[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            x[i] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + off + 16 * i)), rk[0]);
#pragma GCC unroll 13
        for (int r = 1; r < 14; ++r)
#pragma GCC unroll 8
            for (int i = 0; i < 8; ++i) x[i] = aes_enc(x[i], rk[r]);
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(data + off + 16 * i), _mm_aesenclast_si128(x[i], rk[14]));
    }
}

// The memory's limit for an in-place pass: every 32 bytes of the buffer
// read, changed and written back, with no AES at all.
ZRV_VAES void memory_pass(uint8_t* data, size_t bytes) {
    const __m256i flip = _mm256_set1_epi8(0x5a);
    for (size_t off = 0; off + 32 <= bytes; off += 32) {
        __m256i* p = reinterpret_cast<__m256i*>(data + off);
        _mm256_storeu_si256(p, _mm256_xor_si256(_mm256_loadu_si256(p), flip));
    }
}

// Which limit loop: the widest the processor has, or a narrower one for
// the kernels of a narrower path.
enum class limit_width { widest, vaes, aesni };

// The same number of bytes as the module's run, 16 KiB at a time in L1.
void limit_loop(size_t bytes, limit_width width = limit_width::widest) {
    alignas(64) static uint8_t area[16384];
    const bool vaes512 = width == limit_width::widest && aes256_vaes512() != nullptr;
    const bool vaes = width != limit_width::aesni && aes256_vaes() != nullptr;
    static const aes256_schedule schedule = [] {
        aes256_schedule made;
        aes256_expand_key(k_key, &made);
        return made;
    }();
    for (size_t done = 0; done < bytes; done += sizeof(area)) {
        if (vaes512)
            vaes512_limit(schedule.enc[0], area, sizeof(area));
        else if (vaes)
            vaes_limit(schedule.enc[0], area, sizeof(area));
        else
            aesni_limit(schedule.enc[0], area, sizeof(area));
    }
    benchmark::DoNotOptimize(area);
}

// Slot 4 of AES-256-CBC over 64 MiB (or, argument KiB, fewer) of units, the
// limit loop over the same number of bytes, OpenSSL CBC in one call per
// unit and an in-place pass over the same bytes without AES (memory_GB/s,
// the memory's limit for this run), each iteration running all four. The
// benchmark time is the module's. of_limit = module throughput / limit
// throughput, per repetition, so --benchmark_repetitions gives its spread.
// The roof is the slower of the two limits (the module must both compute
// and move its bytes): roof_GB/s, and of_roof = module / roof. Arguments:
// unit length, direction (1 encrypt), units per slot-4 call (0: all in one
// call).
void DiskAesCbcSlot4(benchmark::State& state) {
    const size_t unit = size_t(state.range(0));
    const uint32_t direction = uint32_t(state.range(1));
    const size_t size = size_t(state.range(3)) << 10;
    const size_t per_call = state.range(2) == 0 ? size / unit : size_t(state.range(2));
    aes_fixture f;
    uint8_t* data = buffer(size).data();
    evp_cbc anchor(direction == 1);
    double module_s = 0, limit_s = 0, anchor_s = 0, memory_s = 0;
    for (auto _ : state) {
        auto t0 = clock_type::now();
        for (size_t off = 0, u = 0; off < size; off += per_call * unit, u += per_call)
            f.d.transform_units(direction, f.ctx, uint32_t(u), uint32_t(unit), uint32_t(per_call), data + off);
        auto t1 = clock_type::now();
        limit_loop(size);
        auto t2 = clock_type::now();
        anchor.run(data, size, unit);
        auto t3 = clock_type::now();
        memory_pass(data, size);
        auto t4 = clock_type::now();
        module_s += std::chrono::duration<double>(t1 - t0).count();
        limit_s += std::chrono::duration<double>(t2 - t1).count();
        anchor_s += std::chrono::duration<double>(t3 - t2).count();
        memory_s += std::chrono::duration<double>(t4 - t3).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const double total = double(size) * double(state.iterations());
    state.SetBytesProcessed(int64_t(total));
    state.counters["module_GB/s"] = total / module_s / 1e9;
    state.counters["limit_GB/s"] = total / limit_s / 1e9;
    state.counters["openssl_GB/s"] = total / anchor_s / 1e9;
    state.counters["of_limit"] = limit_s / module_s;
    state.counters["memory_GB/s"] = total / memory_s / 1e9;
    const double roof_s = limit_s > memory_s ? limit_s : memory_s;
    state.counters["roof_GB/s"] = total / roof_s / 1e9;
    state.counters["of_roof"] = roof_s / module_s;
    state.counters["vs_openssl"] = anchor_s / module_s;
}
BENCHMARK(DiskAesCbcSlot4)
    ->ArgNames({"unit", "encrypt", "units_per_call", "KiB"})
    ->Args({4096, 1, 0, 65536})
    ->Args({512, 1, 0, 65536})
    ->Args({4096, 0, 0, 65536})
    ->Args({512, 0, 0, 65536})
    ->Args({4096, 1, 1, 65536})
    // The same in L2 (256 KiB): the AES paths without the memory's limit.
    ->Args({4096, 1, 0, 256})
    ->Args({512, 1, 0, 256})
    ->Args({4096, 0, 0, 256})
    ->Args({512, 0, 0, 256})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The lane kernels of each processor path, on 256 KiB of units in groups of
// 48 as slot 4 passes them, against that path's own limit loop: on a
// processor with the wider instructions the only way to see the kernels
// that processors without them run. Arguments: path (0 AES-NI, 1 256-bit
// VAES, 2 512-bit VAES), unit length, direction (1 encrypt).
void AesLanes(benchmark::State& state) {
    const aes256_impl* paths[] = {aes256_aesni(), aes256_vaes(), aes256_vaes512()};
    const limit_width widths[] = {limit_width::aesni, limit_width::vaes, limit_width::widest};
    const aes256_impl* impl = paths[state.range(0)];
    if (impl == nullptr) {
        state.SkipWithError("the processor lacks the instructions of this path");
        return;
    }
    const size_t unit = size_t(state.range(1)), size = size_t(256) << 10, group = 48;
    const bool encrypt = state.range(2) == 1;
    aes256_schedule schedule;
    aes256_expand_key(k_key, &schedule);
    static uint8_t chains[48][16];
    uint8_t* data = buffer(size).data();
    const bench::pair_seconds s = bench::run_alternating(
        state,
        [&] {
            for (size_t off = 0; off < size; off += group * unit) {
                const size_t lanes = (size - off) / unit < group ? (size - off) / unit : group;
                (encrypt ? impl->cbc_encrypt_lanes : impl->cbc_decrypt_lanes)(&schedule, lanes, chains, data + off,
                                                                              unit, unit / 16, nullptr, 0);
            }
        },
        [&] { limit_loop(size, widths[state.range(0)]); });
    const double total = double(size) * double(state.iterations());
    state.SetBytesProcessed(int64_t(total));
    state.counters["module_GB/s"] = total / s.module / 1e9;
    state.counters["limit_GB/s"] = total / s.anchor / 1e9;
    state.counters["of_limit"] = s.anchor / s.module;
}
BENCHMARK(AesLanes)
    ->ArgNames({"path", "unit", "encrypt"})
    ->ArgsProduct({{0, 1, 2}, {4096, 512}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Why multi-unit CBC encryption stays below the limit loop, measured once
// with twelve chains in 256-bit VAES registers, fourteen rounds a step, in L1
// (AMD EPYC, one core, 5 runs, against the 256-bit limit loop): the chains
// alone ran at 0.98 of the limit; one 256-bit load and store per register
// (two blocks side by side) at 0.89; each register's halves loaded, inserted,
// extracted and stored apart, as lanes of two different units need, at 0.86.
// So the chaining costs almost nothing, moving the data costs about a tenth
// and splitting the lanes a little more: the gap is the data movement, not
// the CBC dependency.

// Slot 3 on one 512-byte unit (three chained passes) against OpenSSL
// CBC-encrypting 3 x 512 bytes in three calls: both bound by one chain.
void DiskAesCbcSlot3Unit512(benchmark::State& state) {
    aes_fixture f;
    uint8_t* data = buffer(512).data();
    evp_cbc anchor(true);
    constexpr int k_reps = 2000;
    measure(
        state, 512 * k_reps,
        [&] {
            for (int i = 0; i < k_reps; ++i) f.d.transform_unit(1, f.ctx, uint32_t(i), 512, data);
        },
        [&] {
            for (int i = 0; i < k_reps; ++i)
                for (int pass = 0; pass < 3; ++pass) anchor.run(data, 512, 512);
        });
}
BENCHMARK(DiskAesCbcSlot3Unit512)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
