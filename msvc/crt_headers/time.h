// Wine's time.h with the C11 timespec and the secure gmtime_s that MSVC's
// header has (inline there, over the 64-bit forms).
#pragma once
#include_next <time.h>

#ifdef __cplusplus
extern "C" {
#endif
#ifndef _CRT_NO_TIME_T
struct timespec {
    time_t tv_sec;
    long tv_nsec;
};
#endif
#ifndef TIME_UTC
#define TIME_UTC 1
#endif
_ACRTIMP int __cdecl _timespec64_get(struct timespec*, int);
_ACRTIMP size_t __cdecl _strftime_l(char*, size_t, const char*, const struct tm*, _locale_t);
_ACRTIMP errno_t __cdecl _gmtime64_s(struct tm*, const __time64_t*);
static __inline int timespec_get(struct timespec* ts, int base) { return _timespec64_get(ts, base); }
static __inline errno_t gmtime_s(struct tm* out, const time_t* t) { return _gmtime64_s(out, t); }
static __inline errno_t localtime_s(struct tm* out, const time_t* t) { return _localtime64_s(out, t); }
#ifdef __cplusplus
}
#endif
