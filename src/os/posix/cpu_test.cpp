// The processor's features against what the Linux kernel reports of it in
// /proc/cpuinfo (flags it derives from the same CPUID bits, hiding those the
// operating system does not enable).
#include "os/cpu.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

bool cpuinfo(std::string& vendor, std::set<std::string>& flags) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    bool have_flags = false;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, line.find_first_of(" \t"));
        std::istringstream value(line.substr(colon + 1));
        if (key == "vendor_id" && vendor.empty()) value >> vendor;
        if (key == "flags" && !have_flags) {
            for (std::string flag; value >> flag;) flags.insert(flag);
            have_flags = true;
        }
    }
    return have_flags;
}

TEST(OsCpu, FeaturesAgreeWithTheKernel) {
#if !defined(__x86_64__) && !defined(__i386__)
    GTEST_SKIP() << "not an x86 processor";
#endif
    std::string vendor;
    std::set<std::string> flags;
    if (!cpuinfo(vendor, flags)) GTEST_SKIP() << "no /proc/cpuinfo flags";
    auto has = [&](const char* flag) { return flags.count(flag) != 0; };
    EXPECT_EQ(std::string(os_cpu_vendor()), vendor);
    EXPECT_EQ(os_cpu_has(os_cpu_genuine_intel), vendor == "GenuineIntel");
    EXPECT_EQ(os_cpu_has(os_cpu_rdrand), has("rdrand"));
    EXPECT_EQ(os_cpu_has(os_cpu_aesni), has("aes") && has("sse2"));
    EXPECT_EQ(os_cpu_has(os_cpu_sha), has("sha_ni") && has("ssse3") && has("sse4_1"));
    EXPECT_EQ(os_cpu_has(os_cpu_vaes), has("vaes") && has("avx2"));
    // The kernel lists AVX only where it enables the YMM state.
    EXPECT_EQ(os_cpu_has(os_cpu_avx_state), has("avx"));
    // Likewise AVX-512F only where it enables the opmask and ZMM state.
    EXPECT_EQ(os_cpu_has(os_cpu_avx512), has("avx512f"));
}

}  // namespace
