// Wine's wchar.h with the UCRT declarations that MSVC's header has and
// libc++ uses.
#pragma once
#include_next <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif
_ACRTIMP long double __cdecl wcstold(const wchar_t*, wchar_t**);
_ACRTIMP int __cdecl _iswxdigit_l(wint_t, _locale_t);
_ACRTIMP int __cdecl _iswcntrl_l(wint_t, _locale_t);
_ACRTIMP errno_t __cdecl wcrtomb_s(size_t*, char*, size_t, wchar_t, mbstate_t*);
#ifdef __cplusplus
}
#endif
