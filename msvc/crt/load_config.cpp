// The image's load configuration: where the loader finds the stack cookie
// and the table of safe exception handlers. With a SafeSEH table the system
// dispatches an exception only to handlers listed in it, so an overwritten
// exception registration on the stack cannot send control elsewhere. The
// linker builds the table (from every object's .sxdata) and defines the
// two symbols below.
#include <windows.h>

#include "crt_sections.h"

#include <stdint.h>

extern "C" {
extern uintptr_t __security_cookie;
extern PVOID __safe_se_handler_table[];
extern BYTE __safe_se_handler_count;

// Wine's header has the layout up to the SafeSEH fields (72 bytes), which
// every Windows since XP SP2 reads; the later fields (Control Flow Guard and
// on) are left out, and Size says so.
extern const IMAGE_LOAD_CONFIG_DIRECTORY32 _load_config_used = {
    sizeof(IMAGE_LOAD_CONFIG_DIRECTORY32),
    0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr,
    reinterpret_cast<DWORD>(&__security_cookie),
    reinterpret_cast<DWORD>(__safe_se_handler_table),
    reinterpret_cast<DWORD>(&__safe_se_handler_count),
};
}
