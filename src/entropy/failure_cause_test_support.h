// recorded_failure_cause: the "FailureStateCause" text that entering the error
// state left in a test's own registry store, without its NUL ("" when none).
// Test files only.
#ifndef ZRV_ENTROPY_FAILURE_CAUSE_TEST_SUPPORT_H
#define ZRV_ENTROPY_FAILURE_CAUSE_TEST_SUPPORT_H

#include <fstream>
#include <iterator>
#include <string>

#include "testing/scoped_registry_root.h"

// The unit-test program is both the module file and the program file.
inline std::string recorded_failure_cause(const scoped_registry_root& records) {
    std::ifstream in(records.volatile_hive("HKEY_LOCAL_MACHINE") /
                         "SOFTWARE/Tarvel/Ombrel/V1/FIPSTestRecords/zrv_unit_tests_zrv_unit_tests/FailureStateCause",
                     std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

#endif
