// SHA-256 and SHA-1 with the x86 SHA extensions (sha256rnds2, sha256msg1,
// sha256msg2; sha1rnds4, sha1nexte, sha1msg1, sha1msg2). Compiled for those
// instructions only inside this file; callers reach it after os/cpu.h said
// the processor has them.
#include "base/sha_extensions.h"

#if defined(ZRV_HAVE_SHA_EXTENSIONS)

#include <immintrin.h>

#include "base/sha256_constants.h"

#define ZRV_SHA_NI __attribute__((target("sha,sse4.1,ssse3")))

namespace {

// The instructions want the state as ABEF and CDGH; words are A..H in order.
ZRV_SHA_NI inline void sha256_to_lanes(const uint32_t state[8], __m128i& abef, __m128i& cdgh) noexcept {
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));  // A B C D
    cdgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));          // E F G H
    tmp = _mm_shuffle_epi32(tmp, 0xB1);
    cdgh = _mm_shuffle_epi32(cdgh, 0x1B);
    abef = _mm_alignr_epi8(tmp, cdgh, 8);
    cdgh = _mm_blend_epi16(cdgh, tmp, 0xF0);
}

// Back to words: A B C D and E F G H, the first word in the lowest lane.
ZRV_SHA_NI inline void sha256_to_words(__m128i abef, __m128i cdgh, __m128i& abcd, __m128i& efgh) noexcept {
    const __m128i tmp = _mm_shuffle_epi32(abef, 0x1B);
    cdgh = _mm_shuffle_epi32(cdgh, 0xB1);
    abcd = _mm_blend_epi16(tmp, cdgh, 0xF0);
    efgh = _mm_alignr_epi8(cdgh, tmp, 8);
}

// The 64 rounds of one block of the HMAC chain on the state, msg[] holding
// message words 0 to 15 (the first word of each four in the lowest lane);
// msg is used up as the schedule. Each group's rounds follow the schedule two
// groups ahead: the message hangs on the hash before, and scheduling each
// group's words only at its own rounds held the rounds up (32.3 ns a block,
// 31.1 with the lead).
ZRV_SHA_NI __attribute__((always_inline)) inline void sha256_chain_block(__m128i& abef, __m128i& cdgh,
                                                                        __m128i (&msg)[4]) noexcept {
    constexpr int lead = 2;  // at most 3: the schedule takes the slot of a group four back
    const __m128i abef_saved = abef;
    const __m128i cdgh_saved = cdgh;
#pragma GCC unroll 16
    for (int group = 0; group < 16; ++group) {
        const int ahead = group + lead;
        if (ahead >= 4 && ahead < 16) {
            // W[t..t+3] of group ahead from the sixteen words before them:
            // the slot of group ahead - 4, whose rounds are done, takes them.
            __m128i& oldest = msg[ahead & 3];
            const __m128i& w4 = msg[(ahead + 1) & 3];
            const __m128i& w8 = msg[(ahead + 2) & 3];
            const __m128i& w12 = msg[(ahead + 3) & 3];
            __m128i next = _mm_sha256msg1_epu32(oldest, w4);
            next = _mm_add_epi32(next, _mm_alignr_epi8(w12, w8, 4));
            oldest = _mm_sha256msg2_epu32(next, w12);
        }
        __m128i k = _mm_add_epi32(
            msg[group & 3], _mm_load_si128(reinterpret_cast<const __m128i*>(&sha256_round_constants[4 * group])));
        cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
        k = _mm_shuffle_epi32(k, 0x0E);
        abef = _mm_sha256rnds2_epu32(abef, cdgh, k);
    }
    abef = _mm_add_epi32(abef, abef_saved);
    cdgh = _mm_add_epi32(cdgh, cdgh_saved);
}

}  // namespace

// Its own loop, loads among the rounds: the chain's block form, all four
// loads first, made a 64-byte digest 4% slower.
ZRV_SHA_NI void sha256_compress_sha_extensions(uint32_t state[8], const uint8_t* data, size_t blocks) noexcept {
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
        data += 64;
    }

    tmp = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);
    state1 = _mm_alignr_epi8(state1, tmp, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}

ZRV_SHA_NI void sha256_hmac_chain_sha_extensions(const uint32_t inner[8], const uint32_t outer[8],
                                                 uint8_t value[32], uint8_t* out, size_t count) noexcept {
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i inner_abef, inner_cdgh, outer_abef, outer_cdgh;
    sha256_to_lanes(inner, inner_abef, inner_cdgh);
    sha256_to_lanes(outer, outer_abef, outer_cdgh);
    // Both hashes end the same way: a 32-byte message after the 64-byte key
    // block, so words 8 to 15 are the padding bit and the bit length.
    const __m128i pad_bit = _mm_set_epi32(0, 0, 0, static_cast<int>(0x80000000u));
    const __m128i bit_length = _mm_set_epi32((64 + 32) * 8, 0, 0, 0);
    __m128i v_low = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(value)), byte_swap);
    __m128i v_high = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(value + 16)), byte_swap);
    // V moves from one hash to the next as words in registers: no byte
    // order round trip through memory, which would stall each load on the
    // stores before it.
    for (; count > 0; --count, out += 32) {
        __m128i abef = inner_abef, cdgh = inner_cdgh;
        __m128i msg[4] = {v_low, v_high, pad_bit, bit_length};
        sha256_chain_block(abef, cdgh, msg);
        sha256_to_words(abef, cdgh, msg[0], msg[1]);
        msg[2] = pad_bit;
        msg[3] = bit_length;
        abef = outer_abef;
        cdgh = outer_cdgh;
        sha256_chain_block(abef, cdgh, msg);
        sha256_to_words(abef, cdgh, v_low, v_high);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(v_low, byte_swap));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_shuffle_epi8(v_high, byte_swap));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(value), _mm_shuffle_epi8(v_low, byte_swap));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(value + 16), _mm_shuffle_epi8(v_high, byte_swap));
}

// ---- SHA-1 -----------------------------------------------------------------
//
// The instructions keep A B C D in one register (A in the top word) and E in
// the top word of another; message words go four to a register, the first in
// the top word. Rounds go four at a time (sha1rnds4, its immediate the round
// function of each twenty), E of the next four coming from sha1nexte.

namespace {

// The state as the instructions hold it.
struct sha1_lanes {
    __m128i abcd;
    __m128i e;
};

ZRV_SHA_NI inline sha1_lanes load_state(const uint32_t state[5]) noexcept {
    return {_mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B),
            _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0)};
}

ZRV_SHA_NI inline void store_state(const sha1_lanes& s, uint32_t state[5]) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(s.abcd, 0x1B));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(s.e, 3));
}

// Four rounds with round function f (0 to 3); the immediate must be a constant.
ZRV_SHA_NI inline __m128i rounds4(__m128i abcd, __m128i e, int f) noexcept {
    switch (f) {
        case 0: return _mm_sha1rnds4_epu32(abcd, e, 0);
        case 1: return _mm_sha1rnds4_epu32(abcd, e, 1);
        case 2: return _mm_sha1rnds4_epu32(abcd, e, 2);
        default: return _mm_sha1rnds4_epu32(abcd, e, 3);
    }
}

// One block, message words m[0..3] (sixteen words, as the instructions want
// them), into N states side by side. m is used up as the message schedule.
template <size_t N>
ZRV_SHA_NI __attribute__((always_inline)) inline void sha1_block(sha1_lanes (&s)[N], __m128i (&m)[N][4]) noexcept {
    __m128i abcd_saved[N], e_saved[N], e_in[N], previous[N];
#pragma GCC unroll 2
    for (size_t c = 0; c < N; ++c) {
        abcd_saved[c] = s[c].abcd;
        e_saved[c] = s[c].e;
        e_in[c] = _mm_add_epi32(s[c].e, m[c][0]);
    }
    // Group g runs rounds 4g to 4g + 3 on words 4g to 4g + 3, which sit in
    // m[g % 4]; meanwhile the three later groups' words are worked towards:
    // W[t] = rol1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]), four at a time.
#pragma GCC unroll 20
    for (int g = 0; g < 20; ++g) {
#pragma GCC unroll 2
        for (size_t c = 0; c < N; ++c) {
            __m128i(&w)[4] = m[c];
            if (g > 0) e_in[c] = _mm_sha1nexte_epu32(previous[c], w[g % 4]);
            previous[c] = s[c].abcd;
            s[c].abcd = rounds4(s[c].abcd, e_in[c], g / 5);
            if (g >= 3 && g <= 18) w[(g + 1) % 4] = _mm_sha1msg2_epu32(w[(g + 1) % 4], w[g % 4]);
            if (g >= 2 && g <= 17) w[(g + 2) % 4] = _mm_xor_si128(w[(g + 2) % 4], w[g % 4]);
            if (g >= 1 && g <= 16) w[(g + 3) % 4] = _mm_sha1msg1_epu32(w[(g + 3) % 4], w[g % 4]);
        }
    }
#pragma GCC unroll 2
    for (size_t c = 0; c < N; ++c) {
        s[c].e = _mm_sha1nexte_epu32(previous[c], e_saved[c]);
        s[c].abcd = _mm_add_epi32(s[c].abcd, abcd_saved[c]);
    }
}

// The inner loop for N chains at once (see the header).
template <size_t N>
ZRV_SHA_NI void hmac_iterate(const uint32_t inner[5], const uint32_t outer[5], uint32_t (*u)[5], uint32_t (*t)[5],
                             uint32_t iterations) noexcept {
    const sha1_lanes inner_state = load_state(inner), outer_state = load_state(outer);
    // A digest as the first five message words of the next block: A..D as
    // they lie in abcd, then E, the padding bit and, last, the bit length of
    // a 20-byte message after the 64-byte key block.
    const __m128i top_word = _mm_set_epi32(-1, 0, 0, 0);
    const __m128i pad_bit = _mm_set_epi32(0, static_cast<int>(0x80000000u), 0, 0);
    const __m128i length = _mm_set_epi32(0, 0, 0, (64 + 20) * 8);
    sha1_lanes digest[N], sum[N];
#pragma GCC unroll 2
    for (size_t c = 0; c < N; ++c) {
        digest[c] = load_state(u[c]);
        sum[c] = load_state(t[c]);
    }
    for (uint32_t i = 0; i < iterations; ++i) {
        sha1_lanes s[N];
        __m128i m[N][4];
#pragma GCC unroll 2
        for (size_t c = 0; c < N; ++c) {
            s[c] = inner_state;
            m[c][0] = digest[c].abcd;
            m[c][1] = _mm_or_si128(_mm_and_si128(digest[c].e, top_word), pad_bit);
            m[c][2] = _mm_setzero_si128();
            m[c][3] = length;
        }
        sha1_block(s, m);
#pragma GCC unroll 2
        for (size_t c = 0; c < N; ++c) {
            m[c][0] = s[c].abcd;
            m[c][1] = _mm_or_si128(_mm_and_si128(s[c].e, top_word), pad_bit);
            m[c][2] = _mm_setzero_si128();
            m[c][3] = length;
            s[c] = outer_state;
        }
        sha1_block(s, m);
#pragma GCC unroll 2
        for (size_t c = 0; c < N; ++c) {
            digest[c] = s[c];
            sum[c].abcd = _mm_xor_si128(sum[c].abcd, s[c].abcd);
            sum[c].e = _mm_xor_si128(sum[c].e, s[c].e);
        }
    }
#pragma GCC unroll 2
    for (size_t c = 0; c < N; ++c) {
        store_state(digest[c], u[c]);
        store_state(sum[c], t[c]);
    }
}

}  // namespace

ZRV_SHA_NI void sha1_compress_sha_extensions(uint32_t state[5], const uint8_t* data, size_t blocks) noexcept {
    // Reverses all sixteen bytes: big-endian words, the first in the top word.
    const __m128i byte_swap = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
    sha1_lanes s[1] = {load_state(state)};
    for (; blocks > 0; --blocks, data += 64) {
        __m128i m[1][4];
        for (int i = 0; i < 4; ++i)
            m[0][i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byte_swap);
        sha1_block(s, m);
    }
    store_state(s[0], state);
}

ZRV_SHA_NI void sha1_hmac_iterate_sha_extensions(const uint32_t inner[5], const uint32_t outer[5], uint32_t (*u)[5],
                                                 uint32_t (*t)[5], size_t chains, uint32_t iterations) noexcept {
    if (chains == 2)
        hmac_iterate<2>(inner, outer, u, t, iterations);
    else
        hmac_iterate<1>(inner, outer, u, t, iterations);
}

#endif
