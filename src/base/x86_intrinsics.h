// <immintrin.h> for code that selects its instructions at run time with
// function-level target attributes.
#ifndef ZRV_BASE_X86_INTRINSICS_H
#define ZRV_BASE_X86_INTRINSICS_H

// GCC 12's AVX-512 intrinsics pass a deliberately undefined value to the
// builtins they wrap and then warn about it wherever they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif
