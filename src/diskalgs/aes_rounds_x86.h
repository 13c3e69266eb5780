// One AES round on each register width, for the AES-NI and VAES sector
// kernels and for the benchmarks' limit loops, which must run the rounds in
// the same form. Compiled with function-level target attributes; callers
// use them only after the processor's features (os/cpu.h) report the
// instructions.
#ifndef ZRV_DISKALGS_AES_ROUNDS_X86_H
#define ZRV_DISKALGS_AES_ROUNDS_X86_H

#include "base/x86_intrinsics.h"

#define ZRV_AESNI __attribute__((target("aes,sse2")))
#define ZRV_VAES __attribute__((target("aes,avx2,vaes")))
#define ZRV_VAES512 __attribute__((target("aes,avx2,vaes,avx512f")))

// 32-bit x86 has eight vector registers. There the rounds take the key
// from memory, so that all eight can hold blocks: left to themselves, GCC and
// clang keep keys in registers and spill a block on every round.
ZRV_AESNI inline __m128i aes_enc(__m128i x, const __m128i& k) noexcept {
#if defined(__i386__)
    asm("aesenc %1, %0" : "+x"(x) : "m"(k));
    return x;
#else
    return _mm_aesenc_si128(x, k);
#endif
}
ZRV_AESNI inline __m128i aes_dec(__m128i x, const __m128i& k) noexcept {
#if defined(__i386__)
    asm("aesdec %1, %0" : "+x"(x) : "m"(k));
    return x;
#else
    return _mm_aesdec_si128(x, k);
#endif
}

// The same for the 256-bit rounds.
ZRV_VAES inline __m256i vaes_enc(__m256i x, const __m256i& k) noexcept {
#if defined(__i386__)
    asm("vaesenc %1, %0, %0" : "+x"(x) : "m"(k));
    return x;
#else
    return _mm256_aesenc_epi128(x, k);
#endif
}
ZRV_VAES inline __m256i vaes_dec(__m256i x, const __m256i& k) noexcept {
#if defined(__i386__)
    asm("vaesdec %1, %0, %0" : "+x"(x) : "m"(k));
    return x;
#else
    return _mm256_aesdec_epi128(x, k);
#endif
}

// And for the 512-bit rounds.
ZRV_VAES512 inline __m512i vaes512_enc(__m512i x, const __m512i& k) noexcept {
#if defined(__i386__)
    asm("vaesenc %1, %0, %0" : "+v"(x) : "m"(k));
    return x;
#else
    return _mm512_aesenc_epi128(x, k);
#endif
}
ZRV_VAES512 inline __m512i vaes512_dec(__m512i x, const __m512i& k) noexcept {
#if defined(__i386__)
    asm("vaesdec %1, %0, %0" : "+v"(x) : "m"(k));
    return x;
#else
    return _mm512_aesdec_epi128(x, k);
#endif
}

#endif
