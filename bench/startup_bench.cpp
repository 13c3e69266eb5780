// Start-up cost: ZRV_create_interface_factory of the real module, then its
// parts measured one by one in the same run: the integrity check of the
// module file, the known-answer self tests (its groups are in
// selftests_bench.cpp) and the disk catalogue check with its AES test.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "crypto/crypto_makers.h"
#include "crypto/ctk_handles.h"
#include "crypto/rsa_procedures.h"
#include "diskalgs/diskalgs_makers.h"
#include "zrv/zrv.h"

namespace {
// Records go to a private store, not the machine's.
void use_private_store() {
    static std::string root = [] {
        char pattern[] = "/tmp/zrvbench-store-XXXXXX";
        const char* dir = mkdtemp(pattern);
        return std::string(dir ? dir : "/tmp");
    }();
    setenv("ZRV_REGISTRY_ROOT", root.c_str(), 1);
}

ZRV_create_interface_factory_fn module_entry() {
    static ZRV_create_interface_factory_fn entry = [] {
        void* module = dlopen(ZRV_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        return module ? reinterpret_cast<ZRV_create_interface_factory_fn>(
                            dlsym(module, "ZRV_create_interface_factory"))
                      : nullptr;
    }();
    return entry;
}

template <class T>
T* ask(ZRVi_factory* factory) {
    ZRVi_instance* object = factory->create_interface(ZRV_interface_name<T>::value, nullptr);
    return object ? dynamic_cast<T*>(object) : nullptr;
}

double spread_max(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }
double spread_min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void with_spread(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(21)
        ->ComputeStatistics("min", spread_min)
        ->ComputeStatistics("max", spread_max)
        ->ReportAggregatesOnly(true);
}

// The whole start-up, as a caller sees it: root returned, then torn down.
void BM_Startup_CreateInterfaceFactory(benchmark::State& state) {
    use_private_store();
    ZRV_create_interface_factory_fn entry = module_entry();
    if (!entry) {
        state.SkipWithError("cannot load the module");
        return;
    }
    for (auto _ : state) {
        ZRVi_factory* root = entry();
        if (!root) {
            state.SkipWithError("the module refused to start");
            return;
        }
        state.PauseTiming();
        root->clear();
        root->release();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Startup_CreateInterfaceFactory)->Apply(with_spread);

// The parts, each through a started module's own objects.
void BM_Startup_IntegrityCheckOfModuleFile(benchmark::State& state) {
    use_private_store();
    ZRV_create_interface_factory_fn entry = module_entry();
    ZRVi_factory* root = entry ? entry() : nullptr;
    if (!root) {
        state.SkipWithError("the module refused to start");
        return;
    }
    ZRVi_integrity_check* check = ask<ZRVi_integrity_check>(root);
    for (auto _ : state)
        if (!check->verify_file(ZRV_MODULE_PATH)) state.SkipWithError("module file does not verify");
    check->release();
    root->clear();
    root->release();
}
BENCHMARK(BM_Startup_IntegrityCheckOfModuleFile)->Apply(with_spread);

void BM_Startup_KnownAnswerSelfTests(benchmark::State& state) {
    ZRVi_instance* object = make_crypto_self_tests(nullptr);
    auto* tests = dynamic_cast<ZRVi_crypto_self_tests*>(object);
    for (auto _ : state)
        if (!tests->run_tests()) state.SkipWithError("self tests failed");
    object->release();
}
BENCHMARK(BM_Startup_KnownAnswerSelfTests)->Apply(with_spread);

void BM_Startup_DiskCatalogueCheck(benchmark::State& state) {
    for (auto _ : state) {
        // A fresh catalogue: its first check runs the sector AES test.
        ZRVi_crypto_disk_algs* catalogue = make_crypto_disk_algs(1);
        if (!catalogue->check()) state.SkipWithError("catalogue check failed");
        catalogue->release();
    }
}
BENCHMARK(BM_Startup_DiskCatalogueCheck)->Unit(benchmark::kMicrosecond);
// Start-up split: in each repetition the whole ZRV_create_interface_factory
// and, beside it, the RSA-2048 key generation its known-answer tests run
// (FIPS 186-3, through the toolkit as they call it). rest_ms = whole - key
// generation: everything else start-up does. Key generation time varies
// with the primes found, so the split is read from the medians of many
// repetitions.
//   taskset -c 3 build/bin/zrvbench --benchmark_filter=BM_Startup_Split
void BM_Startup_Split(benchmark::State& state) {
    use_private_store();
    ZRV_create_interface_factory_fn entry = module_entry();
    if (!entry) {
        state.SkipWithError("cannot load the module");
        return;
    }
    double whole_s = 0, keygen_s = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        ZRVi_factory* root = entry();
        auto t1 = std::chrono::steady_clock::now();
        if (!root) {
            state.SkipWithError("the module refused to start");
            return;
        }
        root->clear();
        root->release();
        auto t2 = std::chrono::steady_clock::now();
        {
            ctk_handles h;
            h.open_contexts();
            h.key.reset(zrv_generate_rsa_key_pair(h.library.get(), h.crypto.get(), 2048, 65537, 2,
                                                  CTK_ALG_RSA_KEY_GENERATION_FIPS186_3));
        }
        auto t3 = std::chrono::steady_clock::now();
        whole_s += std::chrono::duration<double>(t1 - t0).count();
        keygen_s += std::chrono::duration<double>(t3 - t2).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const double n = double(state.iterations());
    state.counters["whole_ms"] = whole_s * 1e3 / n;
    state.counters["keygen_ms"] = keygen_s * 1e3 / n;
    state.counters["rest_ms"] = (whole_s - keygen_s) * 1e3 / n;
}
BENCHMARK(BM_Startup_Split)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(21)
    ->UseManualTime()
    ->ReportAggregatesOnly(true);
}  // namespace
