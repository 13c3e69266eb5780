// thread_local support: the image's TLS directory, its callbacks, and the
// initializers and destructors of thread_local objects.
//
// The loader gives every thread a copy of the .tls data and calls the
// callbacks listed in .CRT$XL? when a thread starts and ends. Objects with a
// dynamic initializer are built on a thread's first use of one of them (the
// compiler checks __tls_guard and calls __dyn_tls_on_demand_init), also on
// threads that existed before the DLL was loaded; their destructors, which
// the compiler registers with __tlregdtor, run when the thread ends.
#include <windows.h>

#include "crt_sections.h"

#include <stdlib.h>

#pragma section(".tls", long, read, write)
#pragma section(".tls$ZZZ", long, read, write)
#pragma section(".CRT$XLA", long, read)
#pragma section(".CRT$XLC", long, read)
#pragma section(".CRT$XLZ", long, read)

extern "C" {
unsigned long _tls_index = 0;
__declspec(allocate(".tls")) char _tls_start = 0;
__declspec(allocate(".tls$ZZZ")) char _tls_end = 0;
__declspec(allocate(".CRT$XLA")) PIMAGE_TLS_CALLBACK __xl_a = nullptr;
__declspec(allocate(".CRT$XLZ")) PIMAGE_TLS_CALLBACK __xl_z = nullptr;

extern const IMAGE_TLS_DIRECTORY32 _tls_used = {
    reinterpret_cast<DWORD>(&_tls_start),
    reinterpret_cast<DWORD>(&_tls_end),
    reinterpret_cast<DWORD>(&_tls_index),
    reinterpret_cast<DWORD>(&__xl_a + 1),
    0,
    0,
};

__declspec(thread) bool __tls_guard = false;
}

// The thread's environment block holds the array of TLS blocks at fs:[0x2C];
// the compiler reaches it through this absolute symbol.
asm(".globl __tls_array\n.set __tls_array, 44\n");

namespace {

struct thread_destructor {
    void(__cdecl* function)(void);
    thread_destructor* next;
};
__declspec(thread) thread_destructor* thread_destructors = nullptr;

}  // namespace

// The image's TLS callback (the linker asks for it by this name when the
// compiler's on-demand initialization is in use).
extern "C" void NTAPI __dyn_tls_init(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_THREAD_ATTACH) zrv_crt::init_thread_locals();
    if (reason == DLL_THREAD_DETACH) zrv_crt::run_thread_local_destructors();
}

extern "C" __declspec(allocate(".CRT$XLC")) const PIMAGE_TLS_CALLBACK zrv_crt_thread_callback = __dyn_tls_init;

namespace zrv_crt {

void init_thread_locals() noexcept {
    if (__tls_guard) return;
    __tls_guard = true;
    _initterm(__xd_a, __xd_z);
}

// Destructors run in reverse order of construction; one that registers
// another (a thread_local built during destruction) is run too.
void run_thread_local_destructors() noexcept {
    while (thread_destructor* entry = thread_destructors) {
        thread_destructors = entry->next;
        entry->function();
        free(entry);
    }
}

}  // namespace zrv_crt

extern "C" void __cdecl __dyn_tls_on_demand_init() noexcept { zrv_crt::init_thread_locals(); }

extern "C" int __cdecl __tlregdtor(void(__cdecl* function)(void)) {
    auto* entry = static_cast<thread_destructor*>(malloc(sizeof(thread_destructor)));
    if (!entry) return -1;
    entry->function = function;
    entry->next = thread_destructors;
    thread_destructors = entry;
    return 0;
}
