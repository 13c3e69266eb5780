// The start-up code's shared declarations: the initializer tables that the
// compiler fills (.CRT$X?? sections, which the linker sorts by name and
// merges) and the steps the DLL and program entries share.
#pragma once

// No Windows header here: atexit.cpp must see no dllimport declaration of
// the atexit functions it defines.

extern "C" {
typedef void(__cdecl* zrv_crt_vfv)(void);
typedef int(__cdecl* zrv_crt_ifv)(void);

// C initializers (may fail), C++ constructors, C pre-terminators and
// terminators, each between its two bounds; thread_local initializers
// likewise (.CRT$XD?).
extern zrv_crt_ifv __xi_a[], __xi_z[];
extern zrv_crt_vfv __xc_a[], __xc_z[];
extern zrv_crt_vfv __xp_a[], __xp_z[];
extern zrv_crt_vfv __xt_a[], __xt_z[];
extern zrv_crt_vfv __xd_a[], __xd_z[];

__declspec(dllimport) void __cdecl _initterm(zrv_crt_vfv*, zrv_crt_vfv*);
__declspec(dllimport) int __cdecl _initterm_e(zrv_crt_ifv*, zrv_crt_ifv*);

void __cdecl __security_init_cookie(void);
}

namespace zrv_crt {

// The module-local atexit table: begun before the constructors run, run
// (in reverse order of registration) when the DLL unloads. A program keeps
// none and registers with the process's table, which exit() runs.
bool begin_module_exit_table() noexcept;
void run_module_exit_table() noexcept;

// Runs the thread_local initializers of this image for the calling thread,
// once per thread.
void init_thread_locals() noexcept;
// Runs and forgets the thread_local destructors the calling thread
// registered.
void run_thread_local_destructors() noexcept;

// Frees the type names the run-time cached for this image's type_info.
void release_type_names() noexcept;

}  // namespace zrv_crt
