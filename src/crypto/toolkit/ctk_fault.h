// Fault seam of the toolkit, compiled only into test builds (ZRV_TEST_SEAMS):
// a test arms a named operation ("ctk_encrypt") to fail with a code, or to
// report an output length off by a delta, after a number of good calls. The
// shipped module has neither the seam nor its checks.
//
// Each fault point is a static site of its own, so a call costs one atomic
// count and one load while nothing is armed; benchmarks of the test build
// then still measure the toolkit rather than the seam.
#ifndef ZRV_CRYPTO_TOOLKIT_CTK_FAULT_H
#define ZRV_CRYPTO_TOOLKIT_CTK_FAULT_H

#include <cstdint>

#ifdef ZRV_TEST_SEAMS

#include <atomic>

// Arms operation to return code on calls skip+1 .. skip+times.
void ctk_fault_arm(const char* operation, int code, uint32_t skip = 0, uint32_t times = 1);
// Arms operation to add delta to the output length it reports.
void ctk_fault_arm_length(const char* operation, int32_t delta, uint32_t skip = 0, uint32_t times = 1);
// Disarms everything and resets the call counts.
void ctk_fault_reset();
// Calls of operation seen since the last reset.
uint32_t ctk_fault_calls(const char* operation);

// Used by the toolkit itself: one site per fault point, registered on first use.
struct ctk_fault_site {
    explicit ctk_fault_site(const char* operation_name);
    const char* operation;
    std::atomic<uint32_t> calls{0};
    ctk_fault_site* next = nullptr;
};
// True while any fault is armed.
extern std::atomic<bool> ctk_fault_armed;
int ctk_fault_hit_slow(const char* operation);
int32_t ctk_fault_length_delta_slow(const char* operation);

inline int ctk_fault_hit(ctk_fault_site& site) {
    // A plain load and store, not a locked add: counts are read by
    // single-threaded tests, and concurrent callers may only lose counts.
    site.calls.store(site.calls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return ctk_fault_armed.load(std::memory_order_acquire) ? ctk_fault_hit_slow(site.operation) : 0;
}
inline int32_t ctk_fault_length_delta(const char* operation) {
    return ctk_fault_armed.load(std::memory_order_acquire) ? ctk_fault_length_delta_slow(operation) : 0;
}

#define CTK_FAULT_POINT(op)                                                         \
    do {                                                                            \
        static ctk_fault_site ctk_fault_site_(op);                                  \
        if (int ctk_fault_code_ = ctk_fault_hit(ctk_fault_site_)) return ctk_fault_code_; \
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
