// The processor's own instructions beneath os_cpu_features and the RDRAND
// source: the same on every operating system, so one reader serves both
// backends; only the instruction set decides (elsewhere than on x86 there is
// no CPUID and no RDRAND).
#include "os/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

bool os_cpuid(uint32_t leaf, os_cpuid_result& out) noexcept {
    out = os_cpuid_result{0, 0, 0, 0};
#if defined(__x86_64__) || defined(__i386__)
    const unsigned highest = __get_cpuid_max(leaf & 0x80000000u, nullptr);
    if (highest == 0 || leaf > highest) return false;
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(leaf, 0, a, b, c, d);
    out = os_cpuid_result{a, b, c, d};
    return true;
#else
    (void)leaf;
    return false;
#endif
}

uint64_t os_xcr0() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    uint32_t lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<uint64_t>(hi) << 32) | lo;
#else
    return 0;
#endif
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("rdrnd"))) bool os_rdrand32(uint32_t* word) noexcept {
    unsigned int value = 0;
    if (!_rdrand32_step(&value)) return false;
    *word = value;
    return true;
}
#else
bool os_rdrand32(uint32_t*) noexcept { return false; }
#endif
