// Test builds only: a run-time library stream over bytes in memory that
// counts its closes and can be told to fail its seeks, so that tests see
// exactly how a stream consumer treats the stream.
#ifndef ZRV_OS_TEST_STREAM_H
#define ZRV_OS_TEST_STREAM_H

#include <cstdint>
#include <cstdio>
#include <vector>

struct test_stream_state {
    std::vector<uint8_t> bytes;
    bool fail_seeks = false;
    int closes = 0;
};

// The stream reads state.bytes; state must outlive it. Null when unsupported.
std::FILE* open_test_stream(test_stream_state& state);

#endif
