// The DLL's entry point, as the loader calls it: it sets up what MSVC's
// static run-time would (stack cookie, atexit table, constructors) and then
// calls the module's own DllMain; at unload it runs them down in reverse.
//
// A failure on attach returns FALSE, which makes LoadLibrary fail and
// unload the DLL: a C initializer that fails stops everything before
// DllMain runs; a DllMain that refuses the attach gets its detach call and
// the constructors' work is undone, as MSVC does, so nothing is left half
// made. The loader then calls the entry once more, to detach, which finds
// nothing attached and does nothing (DllMain gets one detach, not two).
#include <windows.h>

#include "crt_sections.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace {

// Set once an attach has fully succeeded, cleared by the detach that undoes it.
bool attached = false;

bool process_attach() noexcept {
    if (!zrv_crt::begin_module_exit_table()) return false;
    if (_initterm_e(__xi_a, __xi_z) != 0) {
        zrv_crt::run_module_exit_table();
        return false;
    }
    _initterm(__xc_a, __xc_z);
    zrv_crt::init_thread_locals();
    return true;
}

void process_detach() noexcept {
    zrv_crt::run_thread_local_destructors();
    zrv_crt::run_module_exit_table();
    _initterm(__xp_a, __xp_z);
    _initterm(__xt_a, __xt_z);
    zrv_crt::release_type_names();
}

}  // namespace

extern "C" BOOL WINAPI _DllMainCRTStartup(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        __security_init_cookie();
        if (!process_attach()) return FALSE;
        if (!DllMain(instance, reason, reserved)) {
            DllMain(instance, DLL_PROCESS_DETACH, reserved);
            process_detach();
            return FALSE;
        }
        attached = true;
        return TRUE;
    }
    if (!attached) return FALSE;
    BOOL result = DllMain(instance, reason, reserved);
    if (reason == DLL_PROCESS_DETACH) {
        process_detach();
        attached = false;
    }
    return result;
}
