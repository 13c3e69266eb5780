// Included first in every translation unit of the MSVC-ABI build.
//
// clang in MSVC mode declares an instruction set's intrinsics only when the
// whole file is compiled for it, while the module picks AES-NI, VAES,
// AVX-512, SHA and RDRAND per function at run time (target attributes). So
// the declarations are made visible here, once: the feature macros are set
// only around the include and restored after it, so code generation and
// every #if on them stay as they were.
#pragma once

// The start-up code (msvc/crt) does without: it must see no declaration of
// the C run-time functions it defines itself, which <immintrin.h> brings.
#if defined(__cplusplus) && defined(_MSC_VER) && defined(__clang__) && !defined(ZRV_MSVC_CRT)
#pragma push_macro("__MMX__")
#pragma push_macro("__SSE__")
#pragma push_macro("__SSE2__")
#pragma push_macro("__SSE3__")
#pragma push_macro("__SSSE3__")
#pragma push_macro("__SSE4_1__")
#pragma push_macro("__SSE4_2__")
#pragma push_macro("__POPCNT__")
#pragma push_macro("__AES__")
#pragma push_macro("__PCLMUL__")
#pragma push_macro("__AVX__")
#pragma push_macro("__AVX2__")
#pragma push_macro("__F16C__")
#pragma push_macro("__FMA__")
#pragma push_macro("__BMI__")
#pragma push_macro("__BMI2__")
#pragma push_macro("__LZCNT__")
#pragma push_macro("__SHA__")
#pragma push_macro("__RDRND__")
#pragma push_macro("__RDSEED__")
#pragma push_macro("__VAES__")
#pragma push_macro("__VPCLMULQDQ__")
#pragma push_macro("__GFNI__")
#pragma push_macro("__AVX512F__")
#pragma push_macro("__AVX512VL__")
#pragma push_macro("__AVX512BW__")
#pragma push_macro("__AVX512DQ__")
#pragma push_macro("__AVX512CD__")
#pragma push_macro("__AVX512VBMI__")
#pragma push_macro("__AVX512VBMI2__")
#pragma push_macro("__AVX512VNNI__")
#pragma push_macro("__AVX512BITALG__")
#pragma push_macro("__AVX512VPOPCNTDQ__")
#pragma push_macro("__ADX__")
#pragma push_macro("__XSAVE__")
#undef __MMX__
#define __MMX__ 1
#undef __SSE__
#define __SSE__ 1
#undef __SSE2__
#define __SSE2__ 1
#undef __SSE3__
#define __SSE3__ 1
#undef __SSSE3__
#define __SSSE3__ 1
#undef __SSE4_1__
#define __SSE4_1__ 1
#undef __SSE4_2__
#define __SSE4_2__ 1
#undef __POPCNT__
#define __POPCNT__ 1
#undef __AES__
#define __AES__ 1
#undef __PCLMUL__
#define __PCLMUL__ 1
#undef __AVX__
#define __AVX__ 1
#undef __AVX2__
#define __AVX2__ 1
#undef __F16C__
#define __F16C__ 1
#undef __FMA__
#define __FMA__ 1
#undef __BMI__
#define __BMI__ 1
#undef __BMI2__
#define __BMI2__ 1
#undef __LZCNT__
#define __LZCNT__ 1
#undef __SHA__
#define __SHA__ 1
#undef __RDRND__
#define __RDRND__ 1
#undef __RDSEED__
#define __RDSEED__ 1
#undef __VAES__
#define __VAES__ 1
#undef __VPCLMULQDQ__
#define __VPCLMULQDQ__ 1
#undef __GFNI__
#define __GFNI__ 1
#undef __AVX512F__
#define __AVX512F__ 1
#undef __AVX512VL__
#define __AVX512VL__ 1
#undef __AVX512BW__
#define __AVX512BW__ 1
#undef __AVX512DQ__
#define __AVX512DQ__ 1
#undef __AVX512CD__
#define __AVX512CD__ 1
#undef __AVX512VBMI__
#define __AVX512VBMI__ 1
#undef __AVX512VBMI2__
#define __AVX512VBMI2__ 1
#undef __AVX512VNNI__
#define __AVX512VNNI__ 1
#undef __AVX512BITALG__
#define __AVX512BITALG__ 1
#undef __AVX512VPOPCNTDQ__
#define __AVX512VPOPCNTDQ__ 1
#undef __ADX__
#define __ADX__ 1
#undef __XSAVE__
#define __XSAVE__ 1
#include <immintrin.h>
#undef __MMX__
#pragma pop_macro("__MMX__")
#undef __SSE__
#pragma pop_macro("__SSE__")
#undef __SSE2__
#pragma pop_macro("__SSE2__")
#undef __SSE3__
#pragma pop_macro("__SSE3__")
#undef __SSSE3__
#pragma pop_macro("__SSSE3__")
#undef __SSE4_1__
#pragma pop_macro("__SSE4_1__")
#undef __SSE4_2__
#pragma pop_macro("__SSE4_2__")
#undef __POPCNT__
#pragma pop_macro("__POPCNT__")
#undef __AES__
#pragma pop_macro("__AES__")
#undef __PCLMUL__
#pragma pop_macro("__PCLMUL__")
#undef __AVX__
#pragma pop_macro("__AVX__")
#undef __AVX2__
#pragma pop_macro("__AVX2__")
#undef __F16C__
#pragma pop_macro("__F16C__")
#undef __FMA__
#pragma pop_macro("__FMA__")
#undef __BMI__
#pragma pop_macro("__BMI__")
#undef __BMI2__
#pragma pop_macro("__BMI2__")
#undef __LZCNT__
#pragma pop_macro("__LZCNT__")
#undef __SHA__
#pragma pop_macro("__SHA__")
#undef __RDRND__
#pragma pop_macro("__RDRND__")
#undef __RDSEED__
#pragma pop_macro("__RDSEED__")
#undef __VAES__
#pragma pop_macro("__VAES__")
#undef __VPCLMULQDQ__
#pragma pop_macro("__VPCLMULQDQ__")
#undef __GFNI__
#pragma pop_macro("__GFNI__")
#undef __AVX512F__
#pragma pop_macro("__AVX512F__")
#undef __AVX512VL__
#pragma pop_macro("__AVX512VL__")
#undef __AVX512BW__
#pragma pop_macro("__AVX512BW__")
#undef __AVX512DQ__
#pragma pop_macro("__AVX512DQ__")
#undef __AVX512CD__
#pragma pop_macro("__AVX512CD__")
#undef __AVX512VBMI__
#pragma pop_macro("__AVX512VBMI__")
#undef __AVX512VBMI2__
#pragma pop_macro("__AVX512VBMI2__")
#undef __AVX512VNNI__
#pragma pop_macro("__AVX512VNNI__")
#undef __AVX512BITALG__
#pragma pop_macro("__AVX512BITALG__")
#undef __AVX512VPOPCNTDQ__
#pragma pop_macro("__AVX512VPOPCNTDQ__")
#undef __ADX__
#pragma pop_macro("__ADX__")
#undef __XSAVE__
#pragma pop_macro("__XSAVE__")
#endif

// On x86 clang provides the 64-bit and pointer interlocked functions as
// builtins, while Wine's winnt.h defines them inline for x86 under the same
// names. Its definitions are kept, under names of their own.
#define _InterlockedAnd64 zrv_wine_InterlockedAnd64
#define _InterlockedCompareExchangePointer zrv_wine_InterlockedCompareExchangePointer
#define _InterlockedDecrement64 zrv_wine_InterlockedDecrement64
#define _InterlockedExchangeAdd64 zrv_wine_InterlockedExchangeAdd64
#define _InterlockedExchangePointer zrv_wine_InterlockedExchangePointer
#define _InterlockedIncrement64 zrv_wine_InterlockedIncrement64
#define _InterlockedOr64 zrv_wine_InterlockedOr64
#define _InterlockedXor64 zrv_wine_InterlockedXor64
