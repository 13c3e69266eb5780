// The processor's features, decoded once from the backend's CPUID.
#include <cstring>

#include "base/test_seam.h"
#include "os/cpu.h"

namespace {

struct cpu_identity {
    char vendor[13] = {};
    uint32_t features = 0;
};

constexpr uint32_t bit(unsigned n) { return 1u << n; }

cpu_identity probe() noexcept {
    cpu_identity id;
    os_cpuid_result leaf0{}, leaf1{}, leaf7{};
    if (!os_cpuid(0, leaf0)) return id;
    std::memcpy(id.vendor, &leaf0.ebx, 4);
    std::memcpy(id.vendor + 4, &leaf0.edx, 4);
    std::memcpy(id.vendor + 8, &leaf0.ecx, 4);
    if (std::strcmp(id.vendor, "GenuineIntel") == 0) id.features |= os_cpu_genuine_intel;
    if (!os_cpuid(1, leaf1)) return id;
    os_cpuid(7, leaf7);  // all zero when absent

    const bool sse2 = leaf1.edx & bit(26);
    const bool ssse3 = leaf1.ecx & bit(9);
    const bool sse41 = leaf1.ecx & bit(19);
    const bool aes = leaf1.ecx & bit(25);
    const bool osxsave = leaf1.ecx & bit(27);
    const bool avx = leaf1.ecx & bit(28);
    const bool rdrand = leaf1.ecx & bit(30);
    const bool avx2 = leaf7.ebx & bit(5);
    const bool avx512f = leaf7.ebx & bit(16);
    const bool sha = leaf7.ebx & bit(29);
    const bool vaes = leaf7.ecx & bit(9);

    if (rdrand) id.features |= os_cpu_rdrand;
    if (aes && sse2) id.features |= os_cpu_aesni;
    if (sha && ssse3 && sse41) id.features |= os_cpu_sha;
    // XMM and YMM state (XCR0 bits 1 and 2) saved by the operating system.
    if (osxsave && avx && (os_xcr0() & 0x6) == 0x6) id.features |= os_cpu_avx_state;
    if (vaes && avx2) id.features |= os_cpu_vaes;
    // Besides XMM and YMM, the opmask registers and both halves of the ZMM
    // state (XCR0 bits 5, 6 and 7).
    if (osxsave && avx512f && (os_xcr0() & 0xe6) == 0xe6) id.features |= os_cpu_avx512;
    return id;
}

const cpu_identity& identity() noexcept {
    static const cpu_identity id = probe();
    return id;
}

}  // namespace

uint32_t os_cpu_features() noexcept {
    const uint32_t found = identity().features;
#ifdef ZRV_TEST_SEAMS
    return (found & ~static_cast<uint32_t>(zrv_test_value("os_cpu_off"))) |
           static_cast<uint32_t>(zrv_test_value("os_cpu_on"));
#else
    return found;
#endif
}

const char* os_cpu_vendor() noexcept { return identity().vendor; }
