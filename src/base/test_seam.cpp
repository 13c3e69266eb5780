#include "base/test_seam.h"

#ifdef ZRV_TEST_SEAMS

#ifndef _WIN32
#include <pthread.h>
#endif

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace zrv_test_detail {
std::atomic<bool> g_active{false};
}

namespace {

struct armed_fault {
    int64_t value = 0;
    uint32_t skip = 0;
    uint32_t times = 0;
};

struct seam_table {
    std::mutex lock;
    std::map<std::string, uint64_t, std::less<>> switches;
    std::map<std::string, armed_fault, std::less<>> faults;
    zrv_test_fault_site* sites = nullptr;
    zrv_test_reset_hook* resets = nullptr;
};

// Built on first use: sites and hooks register from static constructors.
seam_table& table() noexcept {
    static seam_table t;
    return t;
}

void activate() noexcept { zrv_test_detail::g_active.store(true, std::memory_order_release); }

// Seams are passed by every thread, the module's own included: held across
// fork() by the forking thread, the table's lock is never inherited locked
// by a thread the child does not have. It is a leaf (nothing is taken under
// it), so the order against the other fork handlers does not matter.
// Windows has no fork.
#ifndef _WIN32
[[maybe_unused]] void lock_table_for_fork() { table().lock.lock(); }
[[maybe_unused]] void unlock_table_after_fork() { table().lock.unlock(); }
[[maybe_unused]] const int g_fork_handlers = pthread_atfork(lock_table_for_fork, unlock_table_after_fork,
                                                            unlock_table_after_fork);
#endif

}  // namespace

uint64_t zrv_test_detail::value_slow(const char* name) noexcept {
    seam_table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.switches.find(std::string_view(name));
    return it == t.switches.end() ? 0 : it->second;
}

void zrv_test_set(const char* name, uint64_t value) noexcept {
    seam_table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (value == 0) {
        t.switches.erase(std::string(name));
        return;
    }
    t.switches[name] = value;
    activate();
}

zrv_test_fault_site::zrv_test_fault_site(const char* site_name) noexcept : name(site_name) {
    seam_table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    next = t.sites;
    t.sites = this;
}

void zrv_test_arm_fault(const char* name, int64_t value, uint32_t skip, uint32_t times) noexcept {
    seam_table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.faults[name] = armed_fault{value, skip, times};
    activate();
}

uint32_t zrv_test_fault_calls(const char* name) noexcept {
    seam_table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    uint32_t calls = 0;
    for (zrv_test_fault_site* site = t.sites; site != nullptr; site = site->next)
        if (std::strcmp(site->name, name) == 0) calls += site->calls.load(std::memory_order_relaxed);
    return calls;
}

int64_t zrv_test_take_fault(const char* name) noexcept {
    seam_table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.faults.find(std::string_view(name));
    if (it == t.faults.end() || it->second.times == 0) return 0;
    if (it->second.skip > 0) {
        --it->second.skip;
        return 0;
    }
    --it->second.times;
    return it->second.value;
}

void zrv_test_reset_faults() noexcept {
    seam_table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.faults.clear();
    for (zrv_test_fault_site* site = t.sites; site != nullptr; site = site->next)
        site->calls.store(0, std::memory_order_relaxed);
}

zrv_test_reset_hook::zrv_test_reset_hook(void (*reset)() noexcept) noexcept : run(reset) {
    seam_table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    next = t.resets;
    t.resets = this;
}

void zrv_test_reset() noexcept {
    seam_table& t = table();
    zrv_test_reset_hook* resets = nullptr;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        t.switches.clear();
        zrv_test_detail::g_active.store(false, std::memory_order_release);
        resets = t.resets;
    }
    zrv_test_reset_faults();
    // Outside the lock: a reset may itself pass a seam.
    for (zrv_test_reset_hook* hook = resets; hook != nullptr; hook = hook->next) hook->run();
}

namespace {

// Splits text at sep into at most max fields; the count of fields.
size_t split(const std::string& text, char sep, std::string* fields, size_t max) {
    size_t n = 0, start = 0;
    while (n < max) {
        const size_t at = text.find(sep, start);
        fields[n++] = text.substr(start, at == std::string::npos ? std::string::npos : at - start);
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return n;
}

// "name:value[:skip[:times]]"; a fault armed from outside lasts unless limited.
void arm_from_text(const std::string& text) {
    std::string fields[4];
    const size_t n = split(text, ':', fields, 4);
    if (n < 2 || fields[0].empty()) return;
    const int64_t value = std::strtoll(fields[1].c_str(), nullptr, 10);
    const uint32_t skip = n > 2 ? static_cast<uint32_t>(std::strtoul(fields[2].c_str(), nullptr, 10)) : 0;
    const uint32_t times = n > 3 ? static_cast<uint32_t>(std::strtoul(fields[3].c_str(), nullptr, 10)) : UINT32_MAX;
    zrv_test_arm_fault(fields[0].c_str(), value, skip, times);
}

// Calls each(item) for every non-empty item of a sep-separated list.
template <class F>
void each_item(const char* list, char sep, F each) {
    if (!list) return;
    std::string text(list);
    size_t start = 0;
    while (start <= text.size()) {
        size_t at = text.find(sep, start);
        if (at == std::string::npos) at = text.size();
        if (at > start) each(text.substr(start, at - start));
        start = at + 1;
    }
}

}  // namespace

void zrv_test_read_environment() noexcept {
    try {
        each_item(std::getenv("ZRV_TEST_BREAK"), ',', [](const std::string& item) {
            const size_t eq = item.find('=');
            const uint64_t value = eq == std::string::npos ? 1 : std::strtoull(item.c_str() + eq + 1, nullptr, 0);
            zrv_test_set(item.substr(0, eq).c_str(), value);
        });
        each_item(std::getenv("ZRV_TEST_FAULT"), ';', arm_from_text);
    } catch (...) {
        // Only allocation can fail here; a test then sees its setting ignored.
    }
}

#endif
