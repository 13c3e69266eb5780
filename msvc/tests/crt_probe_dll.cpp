// A DLL built on the start-up code alone, for its tests: it writes what its
// static objects, atexit functions, thread_local objects and DllMain see to
// the file named by ZRV_CRT_PROBE_LOG, one event a line, and fails its
// attach where ZRV_CRT_PROBE_FAIL says ("dllmain" or "initializer").
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void log_event(const char* event) {
    const char* path = std::getenv("ZRV_CRT_PROBE_LOG");
    if (!path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", event);
        std::fclose(f);
    }
}

bool fail_at(const char* where) {
    const char* fail = std::getenv("ZRV_CRT_PROBE_FAIL");
    return fail && std::strcmp(fail, where) == 0;
}

struct announced {
    const char* name;
    explicit announced(const char* n) : name(n) {
        char line[64];
        std::snprintf(line, sizeof line, "construct %s", name);
        log_event(line);
    }
    ~announced() {
        char line[64];
        std::snprintf(line, sizeof line, "destroy %s", name);
        log_event(line);
    }
};

// Constructed in this order, destroyed in the reverse; the atexit function
// is registered between them, so it runs between their destructors.
announced first("first");
const int registered = [] {
    std::atexit([] { log_event("atexit"); });
    return 1;
}();
announced second("second");

// A C initializer that can refuse the load before any constructor runs.
int __cdecl refusing_initializer() {
    if (fail_at("initializer")) {
        log_event("initializer refused");
        return 1;
    }
    return 0;
}

thread_local announced per_thread("thread_local");

// Slow to build, so that threads arriving together meet inside it.
struct slow_static {
    int value;
    slow_static() : value(0) {
        ++constructions;
        Sleep(50);
        value = 42;
    }
    static std::atomic<int> constructions;
};
std::atomic<int> slow_static::constructions{0};

}  // namespace

#pragma section(".CRT$XIU", long, read)
extern "C" __declspec(allocate(".CRT$XIU")) int(__cdecl* const zrv_probe_initializer)() = refusing_initializer;

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        log_event("DllMain attach");
        if (fail_at("dllmain")) return FALSE;
        break;
    case DLL_PROCESS_DETACH:
        log_event("DllMain detach");
        break;
    default:
        break;
    }
    return TRUE;
}

// The thread's thread_local object, built on first use.
extern "C" __declspec(dllexport) const char* probe_thread_local_name() { return per_thread.name; }

// The local static's address and value, and how often it was built.
extern "C" __declspec(dllexport) const int* probe_local_static() {
    static slow_static instance;
    return &instance.value;
}
extern "C" __declspec(dllexport) int probe_local_static_constructions() { return slow_static::constructions; }

// 64-bit division by the module's own helpers, with operands the compiler
// cannot fold.
extern "C" __declspec(dllexport) void probe_divide(long long a, long long b, long long* quotient,
                                                   long long* remainder) {
    *quotient = a / b;
    *remainder = a % b;
}
extern "C" __declspec(dllexport) void probe_divide_unsigned(unsigned long long a, unsigned long long b,
                                                            unsigned long long* quotient,
                                                            unsigned long long* remainder) {
    *quotient = a / b;
    *remainder = a % b;
}

// A frame larger than a page, so the stack probe runs, and a catch of what
// the frame's callee throws.
extern "C" __declspec(dllexport) int probe_large_frame(int seed) {
    volatile char block[3 * 4096 + 100];
    for (size_t i = 0; i < sizeof block; i += 512) block[i] = static_cast<char>(seed + i);
    int sum = 0;
    for (size_t i = 0; i < sizeof block; i += 512) sum += block[i];
    return sum;
}

extern "C" __declspec(dllexport) int probe_registered() { return registered; }
