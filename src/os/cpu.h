// OS seam: the processor. Its features are worked out once per process from
// CPUID (and XGETBV for the register state the operating system saves); the
// code that picks an implementation by processor asks os_cpu_has and nothing
// else. Elsewhere than on x86 CPUID reports nothing and RDRAND fails.
//
// Test builds can switch features off (and, to get past a vendor check,
// on) through two test-seam values holding feature bits: "os_cpu_off" and
// "os_cpu_on" (base/test_seam.h). Masking AES-NI, VAES and SHA-NI off runs
// the portable implementations on a processor that has the instructions;
// masking AVX-512 off runs the 256-bit ones.
#ifndef ZRV_OS_CPU_H
#define ZRV_OS_CPU_H

#include <cstdint>

enum os_cpu_feature : uint32_t {
    os_cpu_genuine_intel = 1u << 0,  // vendor "GenuineIntel"
    os_cpu_rdrand = 1u << 1,         // RDRAND
    os_cpu_aesni = 1u << 2,          // AES-NI (with SSE2)
    os_cpu_vaes = 1u << 3,           // VAES with AVX2 (also needs os_cpu_avx_state)
    os_cpu_sha = 1u << 4,            // SHA-NI (with SSSE3 and SSE4.1)
    os_cpu_avx_state = 1u << 5,      // XSAVE in use and the YMM state enabled
    os_cpu_avx512 = 1u << 6,         // AVX-512F with the opmask and ZMM state enabled (XCR0 bits 5-7)
};

// The features of this processor, test mask applied.
uint32_t os_cpu_features() noexcept;
// True when every feature of wanted is present.
inline bool os_cpu_has(uint32_t wanted) noexcept { return (os_cpu_features() & wanted) == wanted; }
// The 12-character vendor of CPUID leaf 0; empty where there is none.
const char* os_cpu_vendor() noexcept;

// The raw instructions beneath them (one reader for every backend).
struct os_cpuid_result {
    uint32_t eax, ebx, ecx, edx;
};

// Runs CPUID for leaf (sub-leaf 0). False when the processor has no such leaf
// (or no CPUID at all); the result is then all zero.
bool os_cpuid(uint32_t leaf, os_cpuid_result& out) noexcept;

// XCR0, the register state the operating system saves; 0 where XGETBV is
// not enabled (call it only when CPUID leaf 1 reports OSXSAVE).
uint64_t os_xcr0() noexcept;

// One RDRAND with a 32-bit destination. True and *word set when the processor
// signalled success (carry set); false and *word untouched otherwise. Only
// call it where os_cpu_has(os_cpu_rdrand).
bool os_rdrand32(uint32_t* word) noexcept;

#endif
