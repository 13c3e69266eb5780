#include "entropy/bull_mountain.h"

#include <atomic>

#include "os/cpu.h"

namespace {

// The process-wide answer: a done flag and the answer, written once (every
// writer writes the same value).
std::atomic<bool> g_support_known{false};
std::atomic<bool> g_supported{false};

#ifdef ZRV_TEST_SEAMS
std::atomic<int> g_support_override{-1};
#endif

bool processor_offers_rdrand() {
    os_cpuid_result leaf0{}, leaf1{};
    if (!os_cpuid(0, leaf0)) return false;
    // "GenuineIntel" in EBX, EDX, ECX.
    if (leaf0.ebx != 0x756E6547u || leaf0.edx != 0x49656E69u || leaf0.ecx != 0x6C65746Eu) return false;
    if (!os_cpuid(1, leaf1)) return false;
    return (leaf1.ecx & (1u << 30)) != 0;
}

}  // namespace

bool ZRV_rdrand32::is_supported() {
#ifdef ZRV_TEST_SEAMS
    const int forced = g_support_override.load(std::memory_order_relaxed);
    if (forced >= 0) return forced != 0;
#endif
    if (g_support_known.load(std::memory_order_acquire)) return g_supported.load(std::memory_order_relaxed);
    const bool answer = processor_offers_rdrand();
    g_supported.store(answer, std::memory_order_relaxed);
    g_support_known.store(true, std::memory_order_release);
    return answer;
}

bool ZRV_rdrand32::read_word(uint32_t& word) { return os_rdrand32(&word); }

#ifdef ZRV_TEST_SEAMS
void zrv_test_override_rdrand_support(bool active, bool supported) noexcept {
    g_support_override.store(active ? (supported ? 1 : 0) : -1, std::memory_order_relaxed);
}
#endif
