// Wine's stdlib.h with the UCRT declarations that MSVC's header has and
// libc++ uses (locale-aware conversions, MB_CUR_MAX, the error table size).
#pragma once
#include_next <stdlib.h>

#ifdef __cplusplus
extern "C" {
#endif
_ACRTIMP float __cdecl _strtof_l(const char*, char**, _locale_t);
_ACRTIMP double __cdecl _strtod_l(const char*, char**, _locale_t);
_ACRTIMP int __cdecl ___mb_cur_max_l_func(_locale_t);
_ACRTIMP int* __cdecl __sys_nerr(void);
_ACRTIMP unsigned int __cdecl _set_abort_behavior(unsigned int flags, unsigned int mask);
#ifdef __cplusplus
}
#endif
#ifndef MB_CUR_MAX
#define MB_CUR_MAX ___mb_cur_max_func()
#endif
#ifndef _sys_nerr
#define _sys_nerr (*__sys_nerr())
#endif
