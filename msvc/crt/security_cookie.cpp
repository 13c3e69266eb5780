// The /GS stack cookie. Functions with arrays on the stack store
// __security_cookie (mixed with their frame) on entry and check it on
// return; a mismatch means the stack was overwritten, and the process ends
// at once without unwinding through the damaged frames.
//
// The cookie is randomised at load, before any protected function runs: from
// the system's random-number generator, falling back on a mix of time,
// counters and identities (as MSVC's is) only where that is unavailable. This file and
// the rest of the start-up code are built without the protection.
#include <windows.h>

#include "crt_sections.h"

#include <stdint.h>

namespace {
// MSVC's value before initialization; a cookie still equal to it was never set.
constexpr uintptr_t default_cookie = 0xBB40E64E;

// RtlGenRandom, exported by advapi32 as SystemFunction036. The entry runs
// under the loader lock, where no library may be loaded: advapi32 is used
// only when the image (as the module does) already imports it.
using gen_random_fn = BOOLEAN(WINAPI*)(PVOID, ULONG);

uintptr_t system_random() noexcept {
    uintptr_t value = 0;
    HMODULE advapi = GetModuleHandleW(L"advapi32.dll");
    if (!advapi) return 0;
    auto gen_random = reinterpret_cast<gen_random_fn>(GetProcAddress(advapi, "SystemFunction036"));
    if (!gen_random || !gen_random(&value, sizeof value)) value = 0;
    return value;
}

uintptr_t time_and_identity() noexcept {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    uintptr_t value = now.dwLowDateTime ^ now.dwHighDateTime;
    value ^= GetCurrentThreadId();
    value ^= GetCurrentProcessId();
    value ^= counter.LowPart ^ counter.HighPart;
    value ^= reinterpret_cast<uintptr_t>(&value);
    return value;
}
}  // namespace

extern "C" {
uintptr_t __security_cookie = default_cookie;
uintptr_t __security_cookie_complement = ~default_cookie;

void __cdecl __security_init_cookie(void) {
    if (__security_cookie != default_cookie) return;
    uintptr_t cookie = system_random();
    if (cookie == 0) cookie = time_and_identity();
    // Never the default, and never with the top 16 bits clear (a string
    // overrun of a few bytes must not be able to write a matching value).
    if (cookie == default_cookie) cookie = default_cookie + 1;
    if ((cookie & 0xFFFF0000) == 0) cookie |= (cookie | 0x4711) << 16;
    __security_cookie = cookie;
    __security_cookie_complement = ~cookie;
}

// Called with the frame's cookie value in ECX.
__declspec(noreturn) void __cdecl zrv_crt_report_stack_overrun(void) {
    if (IsProcessorFeaturePresent(PF_FASTFAIL_AVAILABLE)) __fastfail(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE);
    TerminateProcess(GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
    __builtin_unreachable();
}

void __fastcall __security_check_cookie(uintptr_t cookie) {
    if (cookie != __security_cookie) zrv_crt_report_stack_overrun();
}
}
