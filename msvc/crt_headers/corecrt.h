// Wine's corecrt.h with MSVC's default time_t: 64-bit on x86 too (Wine's own
// header makes it 32-bit there). Every C header reaches corecrt.h through
// this one, so time(), gmtime() and the rest map to their 64-bit forms.
#pragma once
#define _TIME_T_DEFINED
#include_next <corecrt.h>
#undef _USE_32BIT_TIME_T
typedef __time64_t time_t;
