// The bounds of the initializer tables. The linker orders the pieces of a
// .CRT$X?? group by the letters after the $, so an "A" and a "Z" piece
// bracket whatever the compiler put between them (.CRT$XCU, .CRT$XDU...).
// Null entries (padding, or these bounds) are skipped by _initterm.
#include "crt_sections.h"

#include <time.h>

// MSVC's time_t, which the module, libcrypto and the tests are compiled with
// (msvc/crt_headers/corecrt.h): 64-bit, so times after 2038 are kept.
static_assert(sizeof(time_t) == 8, "time_t must be 64-bit, as MSVC's default");

#pragma section(".CRT$XIA", long, read)
#pragma section(".CRT$XIZ", long, read)
#pragma section(".CRT$XCA", long, read)
#pragma section(".CRT$XCZ", long, read)
#pragma section(".CRT$XPA", long, read)
#pragma section(".CRT$XPZ", long, read)
#pragma section(".CRT$XTA", long, read)
#pragma section(".CRT$XTZ", long, read)
#pragma section(".CRT$XDA", long, read)
#pragma section(".CRT$XDZ", long, read)

extern "C" {
__declspec(allocate(".CRT$XIA")) zrv_crt_ifv __xi_a[] = {nullptr};
__declspec(allocate(".CRT$XIZ")) zrv_crt_ifv __xi_z[] = {nullptr};
__declspec(allocate(".CRT$XCA")) zrv_crt_vfv __xc_a[] = {nullptr};
__declspec(allocate(".CRT$XCZ")) zrv_crt_vfv __xc_z[] = {nullptr};
__declspec(allocate(".CRT$XPA")) zrv_crt_vfv __xp_a[] = {nullptr};
__declspec(allocate(".CRT$XPZ")) zrv_crt_vfv __xp_z[] = {nullptr};
__declspec(allocate(".CRT$XTA")) zrv_crt_vfv __xt_a[] = {nullptr};
__declspec(allocate(".CRT$XTZ")) zrv_crt_vfv __xt_z[] = {nullptr};
__declspec(allocate(".CRT$XDA")) zrv_crt_vfv __xd_a[] = {nullptr};
__declspec(allocate(".CRT$XDZ")) zrv_crt_vfv __xd_z[] = {nullptr};

// Any floating-point use makes the compiler reference this; MSVC's linker
// uses it to pull in the floating-point support, which the UCRT always has.
int _fltused = 0x9875;
}
