// Test seams: the one way tests reach inside the module. Test builds
// (ZRV_TEST_SEAMS) carry named switches, counted fault points and a reset of
// every piece of process-wide test state; the shipped module carries none of
// it: there the predicate is a constant false and its branches fold away.
//
//   switch  zrv_test_break("aes256_known_answer")   set by zrv_test_set(name)
//   value   zrv_test_value("os_cpu_off")            a number a seam reads
//   fault   ZRV_TEST_FAULT("ctk_encrypt")           armed by zrv_test_arm_fault
//
// While nothing is set or armed, each of them costs one atomic load, so
// benchmarks of the test build still measure the code rather than the seam.
#ifndef ZRV_BASE_TEST_SEAM_H
#define ZRV_BASE_TEST_SEAM_H

#include <cstdint>

#ifdef ZRV_TEST_SEAMS

#include <atomic>

namespace zrv_test_detail {
// True once anything has been set or armed since the last reset.
extern std::atomic<bool> g_active;
uint64_t value_slow(const char* name) noexcept;
}  // namespace zrv_test_detail

// The value of switch name; 0 while it is unset.
inline uint64_t zrv_test_value(const char* name) noexcept {
    return zrv_test_detail::g_active.load(std::memory_order_acquire) ? zrv_test_detail::value_slow(name) : 0;
}
// True while switch name is set (to anything but 0).
inline bool zrv_test_break(const char* name) noexcept { return zrv_test_value(name) != 0; }
// Sets switch name to value; 0 unsets it.
void zrv_test_set(const char* name, uint64_t value = 1) noexcept;

// A fault point: counts the calls that pass it, and hands out the value of a
// fault armed under its name. One static site per point (ZRV_TEST_FAULT).
struct zrv_test_fault_site {
    explicit zrv_test_fault_site(const char* site_name) noexcept;
    const char* name;
    std::atomic<uint32_t> calls{0};
    zrv_test_fault_site* next = nullptr;
};
// Arms name to hand out value on its calls skip+1 .. skip+times.
void zrv_test_arm_fault(const char* name, int64_t value, uint32_t skip = 0, uint32_t times = 1) noexcept;
// Calls counted by every site of that name since the last reset.
uint32_t zrv_test_fault_calls(const char* name) noexcept;
// Disarms every fault and zeroes the counts, for a test that runs several
// cases of faults in turn (switches and other state stay).
void zrv_test_reset_faults() noexcept;
// Consumes one call of name: the armed value, or 0 (not counted at a site).
int64_t zrv_test_take_fault(const char* name) noexcept;

inline int64_t zrv_test_fault(zrv_test_fault_site& site) noexcept {
    // A plain load and store, not a locked add: counts are read by
    // single-threaded tests, and concurrent callers may only lose counts.
    site.calls.store(site.calls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return zrv_test_detail::g_active.load(std::memory_order_acquire) ? zrv_test_take_fault(site.name) : 0;
}

// Process-wide state a subsystem keeps for tests registers its reset here;
// zrv_test_reset() unsets every switch, disarms every fault, zeroes the
// counts and runs those resets. The unit tests run it around every test.
class zrv_test_reset_hook {
public:
    explicit zrv_test_reset_hook(void (*reset)() noexcept) noexcept;
    void (*const run)() noexcept;
    zrv_test_reset_hook* next = nullptr;
};
void zrv_test_reset() noexcept;

// Reads the environment's settings into the switches and faults:
//   ZRV_TEST_BREAK="name[=value],..."            sets switches;
//   ZRV_TEST_FAULT="name:value[:skip[:times]];..." arms faults (times
//                                                  unbounded when left out).
void zrv_test_read_environment() noexcept;

#define ZRV_TEST_FAULT(name)                                   \
    zrv_test_fault([]() noexcept -> zrv_test_fault_site& {     \
        static zrv_test_fault_site zrv_test_fault_site_(name); \
        return zrv_test_fault_site_;                           \
    }())

#else

constexpr uint64_t zrv_test_value(const char*) noexcept { return 0; }
constexpr bool zrv_test_break(const char*) noexcept { return false; }
#define ZRV_TEST_FAULT(name) (static_cast<int64_t>(0))

#endif

#endif
