#include "crypto/toolkit/ctk_fault.h"

#ifdef ZRV_TEST_SEAMS

#include <cstring>
#include <map>
#include <mutex>
#include <string>

std::atomic<bool> ctk_fault_armed{false};

namespace {
struct armed_fault {
    int code = 0;
    int32_t length_delta = 0;
    uint32_t skip = 0;
    uint32_t times = 0;
};
struct fault_table {
    std::mutex lock;
    std::map<std::string, armed_fault> faults;  // "<operation>#code" / "<operation>#length"
    ctk_fault_site* sites = nullptr;
};
fault_table& table() {
    static fault_table t;
    return t;
}
// Consumes one call of key; true when the armed fault applies to it.
bool take(const std::string& key, armed_fault& applied) {
    fault_table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.faults.find(key);
    if (it == t.faults.end() || it->second.times == 0) return false;
    if (it->second.skip > 0) {
        --it->second.skip;
        return false;
    }
    --it->second.times;
    applied = it->second;
    return true;
}
void arm(const std::string& key, const armed_fault& fault) {
    fault_table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.faults[key] = fault;
    ctk_fault_armed.store(true, std::memory_order_release);
}
}  // namespace

ctk_fault_site::ctk_fault_site(const char* operation_name) : operation(operation_name) {
    fault_table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    next = t.sites;
    t.sites = this;
}

void ctk_fault_arm(const char* operation, int code, uint32_t skip, uint32_t times) {
    arm(std::string(operation) + "#code", armed_fault{code, 0, skip, times});
}

void ctk_fault_arm_length(const char* operation, int32_t delta, uint32_t skip, uint32_t times) {
    arm(std::string(operation) + "#length", armed_fault{0, delta, skip, times});
}

void ctk_fault_reset() {
    fault_table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.faults.clear();
    ctk_fault_armed.store(false, std::memory_order_release);
    for (ctk_fault_site* site = t.sites; site != nullptr; site = site->next)
        site->calls.store(0, std::memory_order_relaxed);
}

uint32_t ctk_fault_calls(const char* operation) {
    fault_table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    uint32_t calls = 0;
    for (ctk_fault_site* site = t.sites; site != nullptr; site = site->next)
        if (std::strcmp(site->operation, operation) == 0) calls += site->calls.load(std::memory_order_relaxed);
    return calls;
}

int ctk_fault_hit_slow(const char* operation) {
    armed_fault applied;
    return take(std::string(operation) + "#code", applied) ? applied.code : 0;
}

int32_t ctk_fault_length_delta_slow(const char* operation) {
    armed_fault applied;
    return take(std::string(operation) + "#length", applied) ? applied.length_delta : 0;
}

#endif
