// Fault seam of the toolkit, compiled only into test builds (ZRV_TEST_SEAMS):
// a test arms a named operation ("ctk_encrypt") to fail with a code, or to
// report an output length off by a delta, after a number of good calls. The
// shipped module has neither the seam nor its checks.
#ifndef ZRV_CRYPTO_TOOLKIT_CTK_FAULT_H
#define ZRV_CRYPTO_TOOLKIT_CTK_FAULT_H

#include <cstdint>

#ifdef ZRV_TEST_SEAMS

// Arms operation to return code on calls skip+1 .. skip+times.
void ctk_fault_arm(const char* operation, int code, uint32_t skip = 0, uint32_t times = 1);
// Arms operation to add delta to the output length it reports.
void ctk_fault_arm_length(const char* operation, int32_t delta, uint32_t skip = 0, uint32_t times = 1);
// Disarms everything and resets the call counts.
void ctk_fault_reset();
// Calls of operation seen since the last reset.
uint32_t ctk_fault_calls(const char* operation);

// Used by the toolkit itself.
int ctk_fault_hit(const char* operation);
int32_t ctk_fault_length_delta(const char* operation);

#define CTK_FAULT_POINT(op)                                  \
    do {                                                     \
        if (int ctk_fault_code_ = ctk_fault_hit(op)) return ctk_fault_code_; \
    } while (0)
#define CTK_FAULT_LENGTH(op, length_var)                                              \
    do {                                                                              \
        (length_var) = static_cast<uint32_t>(static_cast<int64_t>(length_var) + ctk_fault_length_delta(op)); \
    } while (0)

#else

#define CTK_FAULT_POINT(op) \
    do {                    \
    } while (0)
#define CTK_FAULT_LENGTH(op, length_var) \
    do {                                 \
    } while (0)

#endif

#endif
