#include "crypto/toolkit/ctk_fault.h"

#ifdef ZRV_TEST_SEAMS

#include <map>
#include <mutex>
#include <string>

namespace {
struct armed_fault {
    int code = 0;
    int32_t length_delta = 0;
    uint32_t skip = 0;
    uint32_t times = 0;
};
struct fault_table {
    std::mutex lock;
    std::map<std::string, armed_fault> faults;
    std::map<std::string, uint32_t> calls;
};
fault_table& table() {
    static fault_table t;
    return t;
}
// Consumes one call of operation; true when the armed fault applies to it.
bool take(const char* operation, armed_fault& applied, bool count_call) {
    fault_table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (count_call) ++t.calls[operation];
    auto it = t.faults.find(operation);
    if (it == t.faults.end() || it->second.times == 0) return false;
    if (it->second.skip > 0) {
        --it->second.skip;
        return false;
    }
    --it->second.times;
    applied = it->second;
    return true;
}
}  // namespace

void ctk_fault_arm(const char* operation, int code, uint32_t skip, uint32_t times) {
    fault_table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.faults[std::string(operation) + "#code"] = armed_fault{code, 0, skip, times};
}

void ctk_fault_arm_length(const char* operation, int32_t delta, uint32_t skip, uint32_t times) {
    fault_table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.faults[std::string(operation) + "#length"] = armed_fault{0, delta, skip, times};
}

void ctk_fault_reset() {
    fault_table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.faults.clear();
    t.calls.clear();
}

uint32_t ctk_fault_calls(const char* operation) {
    fault_table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.calls.find(operation);
    return it == t.calls.end() ? 0 : it->second;
}

int ctk_fault_hit(const char* operation) {
    {
        fault_table& t = table();
        std::lock_guard<std::mutex> guard(t.lock);
        ++t.calls[operation];
    }
    armed_fault applied;
    return take((std::string(operation) + "#code").c_str(), applied, false) ? applied.code : 0;
}

int32_t ctk_fault_length_delta(const char* operation) {
    armed_fault applied;
    return take((std::string(operation) + "#length").c_str(), applied, false) ? applied.length_delta : 0;
}

#endif
