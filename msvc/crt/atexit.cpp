// atexit for this image. The compiler registers the destructor of every
// static object with atexit as its constructor finishes. In the DLL they go
// to a table of the module's own, run when it unloads (a DLL's statics must
// die with the DLL, not at process exit, when it may be long gone); in a
// program, to the process's table that exit() runs.
#include "crt_sections.h"

#include <corecrt_startup.h>

namespace {
_onexit_table_t module_table;
bool module_table_active = false;
}  // namespace

namespace zrv_crt {

bool begin_module_exit_table() noexcept {
    module_table_active = _initialize_onexit_table(&module_table) == 0;
    return module_table_active;
}

void run_module_exit_table() noexcept {
    if (!module_table_active) return;
    module_table_active = false;
    _execute_onexit_table(&module_table);
}

}  // namespace zrv_crt

extern "C" _onexit_t __cdecl _onexit(_onexit_t function) {
    if (module_table_active) {
        return _register_onexit_function(&module_table, function) == 0 ? function : nullptr;
    }
    return _crt_atexit(reinterpret_cast<_PVFV>(function)) == 0 ? function : nullptr;
}

extern "C" int __cdecl atexit(void(__cdecl* function)(void)) {
    return _onexit(reinterpret_cast<_onexit_t>(function)) != nullptr ? 0 : -1;
}
