// Test builds only: lets an end-to-end test break the seamed module variant
// before its start-up tests run, through the environment:
//   ZRV_TEST_CTK_FAULT="operation:code[:skip[:times]]"  arms a toolkit fault;
//   ZRV_TEST_BREAK_DISK_AES=1                            breaks the sector AES
//                                                        known-answer test.
#ifdef ZRV_TEST_SEAMS

#include <cstdlib>
#include <string>

#include "crypto/toolkit/ctk_fault.h"
#include "diskalgs/aes256.h"

namespace {
__attribute__((constructor)) void arm_fault_from_environment() {
    const char* disk = std::getenv("ZRV_TEST_BREAK_DISK_AES");
    if (disk && *disk == '1') aes256_test_break_known_answer(true);
    const char* setting = std::getenv("ZRV_TEST_CTK_FAULT");
    if (!setting || !*setting) return;
    std::string text(setting);
    std::string fields[4];
    size_t n = 0, start = 0;
    while (n < 4) {
        size_t colon = text.find(':', start);
        fields[n++] = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (n < 2) return;
    const int code = std::atoi(fields[1].c_str());
    const uint32_t skip = n > 2 ? static_cast<uint32_t>(std::strtoul(fields[2].c_str(), nullptr, 10)) : 0;
    const uint32_t times = n > 3 ? static_cast<uint32_t>(std::strtoul(fields[3].c_str(), nullptr, 10)) : UINT32_MAX;
    ctk_fault_arm(fields[0].c_str(), code, skip, times);
}
}  // namespace

#endif
