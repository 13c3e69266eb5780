// OS seam: processor identification and the RDRAND instruction. Both are
// plain instructions on x86; elsewhere CPUID reports nothing and RDRAND fails.
#ifndef ZRV_OS_CPU_H
#define ZRV_OS_CPU_H

#include <cstdint>

struct os_cpuid_result {
    uint32_t eax, ebx, ecx, edx;
};

// Runs CPUID for leaf (sub-leaf 0). False when the processor has no such leaf
// (or no CPUID at all); the result is then all zero.
bool os_cpuid(uint32_t leaf, os_cpuid_result& out) noexcept;

// One RDRAND with a 32-bit destination. True and *word set when the processor
// signalled success (carry set); false and *word untouched otherwise. Only
// call it where CPUID leaf 1 reports RDRAND (ECX bit 30).
bool os_rdrand32(uint32_t* word) noexcept;

#endif
