// Thread-safe initialization of function-local statics, in MSVC's epoch
// scheme, which the compiler's inline code expects:
//
//   if (guard > _Init_thread_epoch) {      // not yet seen done by this thread
//       _Init_thread_header(&guard);
//       if (guard == -1) {                 // this thread is to initialize
//           ...construct...                // throws: _Init_thread_abort(&guard)
//           _Init_thread_footer(&guard);
//       }
//   }
//
// A guard is 0 before initialization, -1 while a thread runs it, and the
// global epoch of its completion after. One lock and one condition
// variable serve every static of the image: other threads wait until the
// initializing thread finishes or gives up, then either see it done or take
// it over.
#include <windows.h>

#include "crt_sections.h"

#include <limits.h>

namespace {
constexpr int uninitialized = 0;
constexpr int being_initialized = -1;
SRWLOCK lock = SRWLOCK_INIT;
CONDITION_VARIABLE finished = CONDITION_VARIABLE_INIT;
}  // namespace

extern "C" {
int _Init_global_epoch = INT_MIN;
__declspec(thread) int _Init_thread_epoch = INT_MIN;

void __cdecl _Init_thread_header(int* guard) noexcept {
    AcquireSRWLockExclusive(&lock);
    if (*guard == uninitialized) {
        *guard = being_initialized;
    } else {
        while (*guard == being_initialized) {
            SleepConditionVariableSRW(&finished, &lock, INFINITE, 0);
            if (*guard == uninitialized) {
                *guard = being_initialized;
                ReleaseSRWLockExclusive(&lock);
                return;
            }
        }
        _Init_thread_epoch = _Init_global_epoch;
    }
    ReleaseSRWLockExclusive(&lock);
}

void __cdecl _Init_thread_abort(int* guard) noexcept {
    AcquireSRWLockExclusive(&lock);
    *guard = uninitialized;
    ReleaseSRWLockExclusive(&lock);
    WakeAllConditionVariable(&finished);
}

void __cdecl _Init_thread_footer(int* guard) noexcept {
    AcquireSRWLockExclusive(&lock);
    ++_Init_global_epoch;
    *guard = _Init_global_epoch;
    _Init_thread_epoch = _Init_global_epoch;
    ReleaseSRWLockExclusive(&lock);
    WakeAllConditionVariable(&finished);
}
}
