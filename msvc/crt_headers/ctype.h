// Wine's ctype.h with the UCRT's locale-aware classifications that MSVC's
// header declares and libc++ uses.
#pragma once
#include_next <ctype.h>

#ifdef __cplusplus
extern "C" {
#endif
_ACRTIMP int __cdecl _isupper_l(int, _locale_t);
_ACRTIMP int __cdecl _islower_l(int, _locale_t);
_ACRTIMP int __cdecl _isxdigit_l(int, _locale_t);
_ACRTIMP int __cdecl _isdigit_l(int, _locale_t);
_ACRTIMP const unsigned short* __cdecl __pctype_func(void);
#ifdef __cplusplus
}
#endif
