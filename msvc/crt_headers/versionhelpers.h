// The Windows SDK's version helpers, which Wine's headers lack, over
// VerifyVersionInfoW as the SDK's inline functions are.
#pragma once
#include <windows.h>

// Asks the system whether its version is at least the given one; the named helpers only supply the
// numbers. Major, minor and service pack are compared in that order, a later one counting only
// when the earlier are equal, so 10.0 passes a test for 6.1 although its minor number is lower.
static __inline BOOL IsWindowsVersionOrGreater(WORD major, WORD minor, WORD service_pack) {
    OSVERSIONINFOEXW info = {sizeof(info), major, minor, 0, 0, {0}, service_pack, 0, 0, 0, 0};
    DWORDLONG mask = VerSetConditionMask(
        VerSetConditionMask(VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL), VER_MINORVERSION,
                            VER_GREATER_EQUAL),
        VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask);
}
static __inline BOOL IsWindowsXPOrGreater(void) { return IsWindowsVersionOrGreater(5, 1, 0); }
static __inline BOOL IsWindowsVistaOrGreater(void) { return IsWindowsVersionOrGreater(6, 0, 0); }
static __inline BOOL IsWindows7OrGreater(void) { return IsWindowsVersionOrGreater(6, 1, 0); }
static __inline BOOL IsWindows8OrGreater(void) { return IsWindowsVersionOrGreater(6, 2, 0); }
// Windows answers this by the executable's manifest as well: a program that does not declare
// support for Windows 10 gets false even there.
static __inline BOOL IsWindows10OrGreater(void) { return IsWindowsVersionOrGreater(10, 0, 0); }
