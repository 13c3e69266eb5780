// Test builds only: the few platform facilities that tests need, behind the
// same seam as the module's own (a Windows backend implements them likewise).
#ifndef ZRV_OS_TEST_SUPPORT_H
#define ZRV_OS_TEST_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <vector>

// A run-time library stream over bytes in memory that counts its closes and
// can be told to fail its seeks, so tests see how a consumer treats a stream.
struct test_stream_state {
    std::vector<uint8_t> bytes;
    bool fail_seeks = false;
    int closes = 0;
};

// The stream reads state.bytes; state must outlive it. Null when unsupported.
std::FILE* open_test_stream(test_stream_state& state);

// Sets (value non-null) or removes an environment variable of the process.
void os_test_set_env(const char* name, const char* value);

// True when the process may write into directories whatever their mode says
// (root, or a process with CAP_DAC_OVERRIDE): mode-based tests cannot hold then.
bool os_test_ignores_file_modes();

#endif
