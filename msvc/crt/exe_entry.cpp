// A console program's entry point: stack cookie, the UCRT's view of the
// command line and environment, the C and C++ initializers, then main; its
// result goes to exit(), which runs the atexit functions and the UCRT's own
// clean-up.
#include <windows.h>

#include "crt_sections.h"

#include <corecrt_startup.h>
#include <stdlib.h>

extern "C" int __cdecl main(int argc, char** argv);

extern "C" {
_ACRTIMP int* __cdecl __p___argc(void);
_ACRTIMP char*** __cdecl __p___argv(void);
}

extern "C" int mainCRTStartup(void) {
    __security_init_cookie();
    _set_app_type(_crt_console_app);
    if (_configure_narrow_argv(_crt_argv_unexpanded_arguments) != 0 || _initialize_narrow_environment() != 0) {
        exit(255);
    }
    if (_initterm_e(__xi_a, __xi_z) != 0) exit(255);
    _initterm(__xc_a, __xc_z);
    zrv_crt::init_thread_locals();
    exit(main(*__p___argc(), *__p___argv()));
}
