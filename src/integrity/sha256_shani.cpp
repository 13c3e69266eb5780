// SHA-256 compression with the x86 SHA extensions (sha256rnds2, sha256msg1,
// sha256msg2). Compiled for those instructions only inside this file; callers
// reach it after sha256_has_sha_extensions() said yes.
#include "integrity/sha256.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "integrity/sha256_constants.h"

__attribute__((target("sha,sse4.1,ssse3"))) void sha256_compress_sha_extensions(uint32_t state[8],
                                                                                  const uint8_t* data,
                                                                                  size_t blocks) noexcept {
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);

    // The instructions want the state as ABEF and CDGH.
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));   // A B C D
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));  // E F G H
    tmp = _mm_shuffle_epi32(tmp, 0xB1);
    state1 = _mm_shuffle_epi32(state1, 0x1B);
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);

    while (blocks--) {
        const __m128i abef_saved = state0;
        const __m128i cdgh_saved = state1;
        __m128i msg[4];

#pragma GCC unroll 16
        for (int group = 0; group < 16; ++group) {
            __m128i& current = msg[group & 3];
            if (group < 4) {
                current = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * group)),
                                           byte_swap);
            } else {
                // W[t..t+3] from the previous sixteen words held in msg[].
                const __m128i& w4 = msg[(group + 1) & 3];
                const __m128i& w8 = msg[(group + 2) & 3];
                const __m128i& w12 = msg[(group + 3) & 3];
                __m128i next = _mm_sha256msg1_epu32(current, w4);
                next = _mm_add_epi32(next, _mm_alignr_epi8(w12, w8, 4));
                current = _mm_sha256msg2_epu32(next, w12);
            }
            __m128i k = _mm_add_epi32(
                current, _mm_load_si128(reinterpret_cast<const __m128i*>(&sha256_round_constants[4 * group])));
            state1 = _mm_sha256rnds2_epu32(state1, state0, k);
            k = _mm_shuffle_epi32(k, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, k);
        }

        state0 = _mm_add_epi32(state0, abef_saved);
        state1 = _mm_add_epi32(state1, cdgh_saved);
        data += SHA256_BLOCK_SIZE;
    }

    tmp = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);
    state1 = _mm_alignr_epi8(state1, tmp, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}

#endif
