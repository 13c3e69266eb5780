// Wine's signal.h with sig_atomic_t, which MSVC's header defines (as int).
#pragma once
#include_next <signal.h>
typedef int sig_atomic_t;
