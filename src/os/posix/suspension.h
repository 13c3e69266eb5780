// Linux backend internals shared by threads.cpp and waits.cpp: the signal
// that suspends a thread, and a way to hold it off around short sections
// that must never be frozen half-way (the lock of all waitable objects: a
// thread suspended while holding it would stop every other thread's waits).
#ifndef ZRV_OS_POSIX_SUSPENSION_H
#define ZRV_OS_POSIX_SUSPENSION_H

#include <signal.h>

// Blocks the suspend signal for the calling thread; *saved receives the old mask.
void posix_hold_suspension(sigset_t* saved) noexcept;
// Puts back the mask posix_hold_suspension saved; a pending suspension then takes effect.
void posix_allow_suspension(const sigset_t* saved) noexcept;

#endif
