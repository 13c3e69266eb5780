// AES-256 with the AES-NI instructions, compiled with function-level target
// attributes so the rest of the module needs no special flags; used only
// after the processor's features (os/cpu.h) report the instructions.
//
// A CBC encryption chain is bound by the round latency (14 dependent AESENC
// per block), so independent chains are run side by side, k_max_lanes at a
// time: the processor issues AESENC on two pipes with a latency of about four
// cycles, and eight chains keep both pipes busy. Where the processor also
// has VAES (AES rounds on 256-bit registers, two blocks per instruction),
// up to 24 chains run in twelve registers (twelve in six on 32-bit x86,
// which has eight vector registers), and where it has AVX-512 too, four
// chains per 512-bit register: 48 in twelve (24 in six on 32-bit). CBC
// decryption and ECB have no chain and run eight (sixteen with VAES, 32
// with 512-bit VAES) blocks at once.

#include "base/x86_intrinsics.h"

#include "diskalgs/aes256.h"
#include "diskalgs/aes_rounds_x86.h"
#include "base/secure_wipe.h"
#include "os/cpu.h"


namespace {

constexpr size_t k_max_lanes = 8;

struct round_keys {
    __m128i k[15];
};

ZRV_AESNI inline void load_keys(const uint8_t (*src)[16], round_keys& rk) noexcept {
    for (int i = 0; i < 15; ++i) rk.k[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src[i]));
}

ZRV_AESNI inline __m128i load(const uint8_t* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
ZRV_AESNI inline void store(uint8_t* p, __m128i v) noexcept { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// N blocks through the cipher, round by round, so N AESENC are in flight.
template <size_t N>
ZRV_AESNI inline void encrypt_n(const round_keys& rk, __m128i (&b)[N]) noexcept {
#pragma GCC unroll 8
    for (size_t i = 0; i < N; ++i) b[i] = _mm_xor_si128(b[i], rk.k[0]);
    for (int r = 1; r < 14; ++r) {
#pragma GCC unroll 8
        for (size_t i = 0; i < N; ++i) b[i] = aes_enc(b[i], rk.k[r]);
    }
#pragma GCC unroll 8
    for (size_t i = 0; i < N; ++i) b[i] = _mm_aesenclast_si128(b[i], rk.k[14]);
}

template <size_t N>
ZRV_AESNI inline void decrypt_n(const round_keys& rk, __m128i (&b)[N]) noexcept {
#pragma GCC unroll 8
    for (size_t i = 0; i < N; ++i) b[i] = _mm_xor_si128(b[i], rk.k[0]);
    for (int r = 1; r < 14; ++r) {
#pragma GCC unroll 8
        for (size_t i = 0; i < N; ++i) b[i] = aes_dec(b[i], rk.k[r]);
    }
#pragma GCC unroll 8
    for (size_t i = 0; i < N; ++i) b[i] = _mm_aesdeclast_si128(b[i], rk.k[14]);
}

template <bool Decrypt>
ZRV_AESNI void ecb(const aes256_schedule* ks, uint8_t* data, size_t blocks) noexcept {
    round_keys rk;
    load_keys(Decrypt ? ks->dec : ks->enc, rk);
    for (; blocks >= 8; blocks -= 8, data += 128) {
        __m128i b[8];
        for (size_t i = 0; i < 8; ++i) b[i] = load(data + 16 * i);
        if (Decrypt)
            decrypt_n(rk, b);
        else
            encrypt_n(rk, b);
        for (size_t i = 0; i < 8; ++i) store(data + 16 * i, b[i]);
    }
    for (; blocks > 0; --blocks, data += 16) {
        __m128i b[1] = {load(data)};
        if (Decrypt)
            decrypt_n(rk, b);
        else
            encrypt_n(rk, b);
        store(data, b[0]);
    }
    secure_wipe(&rk, sizeof(rk));
}

ZRV_AESNI void ni_encrypt_blocks(const aes256_schedule* ks, uint8_t* data, size_t blocks) noexcept {
    ecb<false>(ks, data, blocks);
}
ZRV_AESNI void ni_decrypt_blocks(const aes256_schedule* ks, uint8_t* data, size_t blocks) noexcept {
    ecb<true>(ks, data, blocks);
}

// Spreads software prefetches of [ahead, ahead + bytes) evenly over a
// number of steps, so the next lanes arrive while these are computed
// (short lanes are too short for the hardware prefetcher to learn).
struct prefetcher {
    const uint8_t* next;
    const uint8_t* end;
    size_t per_step;

    prefetcher(const uint8_t* ahead, size_t bytes, size_t steps) noexcept
        : next(ahead), end(ahead + bytes), per_step(steps == 0 ? 0 : (bytes / 64 + steps) / steps) {}
    ZRV_AESNI inline void step() noexcept {
        for (size_t k = 0; k < per_step && next < end; ++k, next += 64)
            _mm_prefetch(reinterpret_cast<const char*>(next), _MM_HINT_T0);
    }
};

// N chains of equal length, lane i at data + i * stride.
template <size_t N>
ZRV_AESNI void cbc_lanes(const round_keys& rk, uint8_t (*chains)[16], uint8_t* data, size_t stride, size_t blocks,
                         prefetcher& pf) noexcept {
    __m128i c[N];
#pragma GCC unroll 8
    for (size_t i = 0; i < N; ++i) c[i] = load(chains[i]);
    for (size_t j = 0; j < blocks; ++j) {
        uint8_t* p = data + 16 * j;
#pragma GCC unroll 8
        for (size_t i = 0; i < N; ++i) c[i] = _mm_xor_si128(c[i], load(p + i * stride));
        encrypt_n(rk, c);
#pragma GCC unroll 8
        for (size_t i = 0; i < N; ++i) store(p + i * stride, c[i]);
        pf.step();
    }
#pragma GCC unroll 8
    for (size_t i = 0; i < N; ++i) store(chains[i], c[i]);
}

ZRV_AESNI void cbc_lanes_any(const round_keys& rk, size_t lanes, uint8_t (*chains)[16], uint8_t* data, size_t stride,
                             size_t blocks, prefetcher& pf) noexcept {
    for (; lanes >= k_max_lanes; lanes -= k_max_lanes, chains += k_max_lanes, data += k_max_lanes * stride)
        cbc_lanes<k_max_lanes>(rk, chains, data, stride, blocks, pf);
    switch (lanes) {
        case 7: cbc_lanes<7>(rk, chains, data, stride, blocks, pf); break;
        case 6: cbc_lanes<6>(rk, chains, data, stride, blocks, pf); break;
        case 5: cbc_lanes<5>(rk, chains, data, stride, blocks, pf); break;
        case 4: cbc_lanes<4>(rk, chains, data, stride, blocks, pf); break;
        case 3: cbc_lanes<3>(rk, chains, data, stride, blocks, pf); break;
        case 2: cbc_lanes<2>(rk, chains, data, stride, blocks, pf); break;
        case 1: cbc_lanes<1>(rk, chains, data, stride, blocks, pf); break;
        default: break;
    }
}

ZRV_AESNI void ni_cbc_encrypt_lanes(const aes256_schedule* ks, size_t lanes, uint8_t (*chains)[16], uint8_t* data,
                                    size_t stride, size_t blocks, const uint8_t* ahead, size_t ahead_bytes) noexcept {
    round_keys rk;
    load_keys(ks->enc, rk);
    prefetcher pf(ahead, ahead_bytes, blocks * ((lanes + k_max_lanes - 1) / k_max_lanes));
    cbc_lanes_any(rk, lanes, chains, data, stride, blocks, pf);
    secure_wipe(&rk, sizeof(rk));
}

ZRV_AESNI void ni_cbc_encrypt(const aes256_schedule* ks, uint8_t chain[16], uint8_t* data, size_t blocks) noexcept {
    round_keys rk;
    load_keys(ks->enc, rk);
    uint8_t (*chains)[16] = reinterpret_cast<uint8_t (*)[16]>(chain);
    prefetcher none(nullptr, 0, 0);
    cbc_lanes<1>(rk, chains, data, 0, blocks, none);
    secure_wipe(&rk, sizeof(rk));
}

// CBC decryption of one chain, eight blocks at a time, on loaded keys.
ZRV_AESNI void cbc_decrypt_run(const round_keys& rk, uint8_t chain[16], uint8_t* data, size_t blocks) noexcept {
    __m128i prev = load(chain);
    for (; blocks >= 8; blocks -= 8, data += 128) {
        // Stored from the last block to the first, so that each block's
        // predecessor is still ciphertext when it is read back.
        __m128i b[8];
#pragma GCC unroll 8
        for (size_t i = 0; i < 8; ++i) b[i] = load(data + 16 * i);
        decrypt_n(rk, b);
        const __m128i next = load(data + 112);
#pragma GCC unroll 8
        for (size_t i = 8; i-- > 1;) store(data + 16 * i, _mm_xor_si128(b[i], load(data + 16 * (i - 1))));
        store(data, _mm_xor_si128(b[0], prev));
        prev = next;
    }
    for (; blocks > 0; --blocks, data += 16) {
        __m128i c = load(data);
        __m128i b[1] = {c};
        decrypt_n(rk, b);
        store(data, _mm_xor_si128(b[0], prev));
        prev = c;
    }
    store(chain, prev);
}

ZRV_AESNI void ni_cbc_decrypt(const aes256_schedule* ks, uint8_t chain[16], uint8_t* data, size_t blocks) noexcept {
    round_keys rk;
    load_keys(ks->dec, rk);
    cbc_decrypt_run(rk, chain, data, blocks);
    secure_wipe(&rk, sizeof(rk));
}

ZRV_AESNI void ni_cbc_decrypt_lanes(const aes256_schedule* ks, size_t lanes, uint8_t (*chains)[16], uint8_t* data,
                                    size_t stride, size_t blocks, const uint8_t* ahead, size_t ahead_bytes) noexcept {
    round_keys rk;
    load_keys(ks->dec, rk);
    prefetcher pf(ahead, ahead_bytes, lanes);
    for (size_t i = 0; i < lanes; ++i) {
        cbc_decrypt_run(rk, chains[i], data + i * stride, blocks);
        pf.step();
    }
    secure_wipe(&rk, sizeof(rk));
}

// ---- VAES: two chains per 256-bit register -------------------------------
//
// Register i of R holds lane i in its low half and lane R + i in its high
// half. A CBC step is fourteen dependent rounds of about four cycles each,
// and the processor issues two VAES rounds per cycle, so eight registers
// only just cover the latency; twelve (24 lanes) leave slack for the loads,
// stores and lane shuffles of each step.
//
// Units a multiple of 2 KiB apart put block j of every lane into the same
// L1 cache set, more streams than the set has ways. Lanes then start in
// classes of k_class_lanes, one cache line (k_line_blocks) apart, so no set
// holds more than one class's lines. The run is cut into segments at every
// start and end of a class; in a segment each lane either runs or, before
// its start and after its end, computes on a scratch block and a scratch
// chain, so one kernel without conditions runs every segment. Where every
// lane runs (all of it when nothing is skewed), the same kernel takes one
// pointer per register instead of two.

constexpr size_t k_line_blocks = 4;
#if defined(__i386__)
// Eight registers: six chains leave room for a loaded block. The classes
// are then of two lanes, which divides both six and the last group's four.
constexpr size_t k_group_registers = 6;
constexpr size_t k_class_lanes = 2;
#else
constexpr size_t k_group_registers = 12;
constexpr size_t k_class_lanes = 4;
#endif
constexpr size_t k_vaes_lanes = 2 * k_group_registers;

// Where the Q * R lanes of a segment read and write, Q chains to a
// register (two in 256 bits, four in 512): the blocks of a step of register
// i at at(i, q) + off for q < Q, lane l's chaining value at chain(l). Lane
// q * R + i sits in part q of register i.
//
// any_lanes: any lane may idle, each with a pointer of its own.
template <size_t Q, size_t R>
struct any_lanes {
    uint8_t* chains[Q * R];
    uint8_t* data[Q * R];  // block 0 of the segment; later blocks follow at 16 bytes
    uint8_t* chain(size_t l) const { return chains[l]; }
    uint8_t* at(size_t i, size_t q) const { return data[q * R + i]; }
};

// running_lanes: every lane runs, lane l at base + l * stride less its
// class's delay. Lane q * R + i is then always q times the same distance
// beyond lane i, so one pointer serves every part of a register.
template <size_t Q, size_t R>
struct running_lanes {
    static_assert(R % k_class_lanes == 0, "register parts a whole number of classes apart");
    running_lanes(uint8_t (*all_chains)[16], uint8_t* base, size_t stride, size_t skew) noexcept
        : chains(all_chains), part(R * stride - 16 * skew * (R / k_class_lanes)) {
        for (size_t i = 0; i < R; ++i) lo[i] = base + i * stride - 16 * skew * (i / k_class_lanes);
    }
    uint8_t (*chains)[16];
    uint8_t* lo[R];
    size_t part;
    uint8_t* chain(size_t l) const { return chains[l]; }
    uint8_t* at(size_t i, size_t q) const { return lo[i] + q * part; }
};

// steps CBC steps of 2R lanes, two to a 256-bit register. The lanes are copied in, where the stores
// cannot change them, so their pointers need no reload after each store.
// Kept out of line: inlined into its caller, the compiler kept most chains
// on the stack between steps, which put a store and a reload on every
// chain's path.
template <size_t R, class Lanes>
ZRV_VAES __attribute__((noinline)) void cbc_segment(const __m256i (&rk)[15], const Lanes& lanes, size_t steps,
                                                    prefetcher& pf) noexcept {
    if (steps == 0) return;
    const Lanes at = lanes;
    __m256i c[R];
#pragma GCC unroll 12
    for (size_t i = 0; i < R; ++i)
        c[i] = _mm256_inserti128_si256(_mm256_castsi128_si256(load(at.chain(i))), load(at.chain(R + i)), 1);
    for (size_t t = 0, off = 0; t < steps; ++t, off += 16) {
        // The first round goes with each register's load: with the loads
        // in a pass of their own, GCC brought in every block first and
        // spilled chains to make room.
#pragma GCC unroll 12
        for (size_t i = 0; i < R; ++i) {
            const __m256i x =
                _mm256_inserti128_si256(_mm256_castsi128_si256(load(at.at(i, 0) + off)), load(at.at(i, 1) + off), 1);
            c[i] = vaes_enc(_mm256_xor_si256(c[i], _mm256_xor_si256(x, rk[0])), rk[1]);
        }
#pragma GCC unroll 13
        for (int r = 2; r < 14; ++r) {
#pragma GCC unroll 12
            for (size_t i = 0; i < R; ++i) c[i] = vaes_enc(c[i], rk[r]);
        }
#pragma GCC unroll 12
        for (size_t i = 0; i < R; ++i) {
            c[i] = _mm256_aesenclast_epi128(c[i], rk[14]);
            store(at.at(i, 0) + off, _mm256_castsi256_si128(c[i]));
            store(at.at(i, 1) + off, _mm256_extracti128_si256(c[i], 1));
        }
        pf.step();
    }
    // Each lane's chaining value is its last block, just stored: read back
    // from there, the chains need not outlive the loop, and GCC then stops
    // saving all of them to the stack on every step.
    const size_t last = 16 * (steps - 1);
#pragma GCC unroll 12
    for (size_t i = 0; i < R; ++i) {
        store(at.chain(i), load(at.at(i, 0) + last));
        store(at.chain(R + i), load(at.at(i, 1) + last));
    }
}

// Four blocks from four places into the quarters of one register, and
// back; two 256-bit halves first, so no insert waits on more than one other.
ZRV_VAES512 inline __m512i load4(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d) noexcept {
    const __m256i lo = _mm256_inserti128_si256(_mm256_castsi128_si256(load(a)), load(b), 1);
    const __m256i hi = _mm256_inserti128_si256(_mm256_castsi128_si256(load(c)), load(d), 1);
    return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
}
#if defined(__i386__)
// With eight registers the 32-bit build stores each step's four pieces, in
// the shape of the 256-bit kernel; x86-64 has a kernel of its own below.
ZRV_VAES512 inline void store4(uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d, __m512i x) noexcept {
    store(a, _mm512_castsi512_si128(x));
    store(b, _mm512_extracti32x4_epi32(x, 1));
    store(c, _mm512_extracti32x4_epi32(x, 2));
    store(d, _mm512_extracti32x4_epi32(x, 3));
}

// The same step with four lanes to a 512-bit register (lanes i, R + i,
// 2R + i and 3R + i in register i): the 256-bit kernel's shape, so the
// same reasons hold for its first round, its chain read-back and its being
// out of line.
template <size_t R, class Lanes>
ZRV_VAES512 __attribute__((noinline)) void cbc_segment(const __m512i (&rk)[15], const Lanes& lanes, size_t steps,
                                                       prefetcher& pf) noexcept {
    if (steps == 0) return;
    const Lanes at = lanes;
    __m512i c[R];
#pragma GCC unroll 12
    for (size_t i = 0; i < R; ++i) c[i] = load4(at.chain(i), at.chain(R + i), at.chain(2 * R + i), at.chain(3 * R + i));
    for (size_t t = 0, off = 0; t < steps; ++t, off += 16) {
#pragma GCC unroll 12
        for (size_t i = 0; i < R; ++i) {
            const __m512i x = load4(at.at(i, 0) + off, at.at(i, 1) + off, at.at(i, 2) + off, at.at(i, 3) + off);
            // chain ^ block ^ first round key in one instruction.
            c[i] = vaes512_enc(_mm512_ternarylogic_epi64(c[i], x, rk[0], 0x96), rk[1]);
        }
#pragma GCC unroll 13
        for (int r = 2; r < 14; ++r) {
#pragma GCC unroll 12
            for (size_t i = 0; i < R; ++i) c[i] = vaes512_enc(c[i], rk[r]);
        }
#pragma GCC unroll 12
        for (size_t i = 0; i < R; ++i) {
            c[i] = _mm512_aesenclast_epi128(c[i], rk[14]);
            store4(at.at(i, 0) + off, at.at(i, 1) + off, at.at(i, 2) + off, at.at(i, 3) + off, c[i]);
        }
        pf.step();
    }
    const size_t last = 16 * (steps - 1);
#pragma GCC unroll 12
    for (size_t i = 0; i < R; ++i)
        for (size_t q = 0; q < 4; ++q) store(at.chain(q * R + i), load(at.at(i, q) + last));
}
#else
// On x86-64 the 512-bit kernel takes each class of four lanes (4k to
// 4k + 3) into one register, and a register runs its classes one after
// another: with 12 registers (or as many as there are classes), class k
// on register k % 12 from step skew * (k % 12) + blocks * (k / 12). So
// only the first classes of a call start skewed and only its last ones end
// so, and while they do, just the registers of running classes compute (no
// lane encrypts scratch, as 44 of every 300 steps did with one group of
// 4096-byte units per call). Register i of a segment: its lanes' chaining
// values at chain(i, q), their blocks at at(i, q) + 16 * t for q < 4.
template <size_t R>
struct class_lanes {
    uint8_t (*chains[R])[16];
    uint8_t* lo[R];
    size_t stride;
    uint8_t* chain(size_t i, size_t q) const { return chains[i][q]; }
    uint8_t* at(size_t i, size_t q) const { return lo[i] + q * stride; }
};

// The 32 registers also allow stores of whole 256-bit pairs of blocks
// instead of four 16-byte pieces per register and step, which cost more
// than the loads and shuffles together. The two lanes of each 256-bit half
// change places after every step, so a lane's blocks t and t + 1 sit in
// the low and high quarter of the half in turn: one blend of step t's
// output with step t + 1's gives whole pairs for half of the lanes, at the
// next step for the other half. Lanes a, b, c, d of a register (q = 0 to
// 3) run as [a b c d] at even steps and [b a d c] at odd ones; a and c
// store pairs that start at odd blocks, b and d at even ones, and each
// lane's first or last block alone. The loads take pairs the same way,
// wherever the pair lies inside the segment.
ZRV_VAES512 __attribute__((always_inline)) inline __m512i load_pairs(const uint8_t* lo, const uint8_t* hi) noexcept {
    return _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lo))),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hi)), 1);
}
ZRV_VAES512 __attribute__((always_inline)) inline void store_pairs(uint8_t* lo, uint8_t* hi, __m512i x) noexcept {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lo), _mm512_castsi512_si256(x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(hi), _mm512_extracti64x4_epi64(x, 1));
}
constexpr __mmask8 k_odd_quarters = 0xcc;  // quarters 1 and 3, as 64-bit elements

// Step t of every register: Odd gives t's parity, Paired loads pairs
// (blocks t - 1 to t + 1 must then lie in the segment), First is step 0
// (no swap, nothing before it to pair with).
template <size_t R, bool Odd, bool Paired, bool First>
ZRV_VAES512 __attribute__((always_inline)) inline void paired_step(const __m512i (&rk)[15], const class_lanes<R>& at,
                                                                   size_t t, __m512i (&c)[R],
                                                                   __m512i (&prev)[R]) noexcept {
    // In quarters 0 and 2 this step: a, c when even, b, d when odd; the others in 1 and 3.
    constexpr size_t p0 = Odd ? 1 : 0, p1 = Odd ? 0 : 1;
    const size_t off = 16 * t;
#pragma GCC unroll 12
    for (size_t i = 0; i < R; ++i) {
        const __m512i x =
            Paired ? _mm512_mask_blend_epi64(k_odd_quarters, load_pairs(at.at(i, p0) + off, at.at(i, p0 + 2) + off),
                                             load_pairs(at.at(i, p1) + off - 16, at.at(i, p1 + 2) + off - 16))
                   : load4(at.at(i, p0) + off, at.at(i, p1) + off, at.at(i, p0 + 2) + off, at.at(i, p1 + 2) + off);
        const __m512i chain = First ? c[i] : _mm512_permutex_epi64(c[i], 0x4e);
        // chain ^ block ^ first round key in one instruction.
        c[i] = vaes512_enc(_mm512_ternarylogic_epi64(chain, x, rk[0], 0x96), rk[1]);
    }
#pragma GCC unroll 13
    for (int r = 2; r < 14; ++r) {
#pragma GCC unroll 12
        for (size_t i = 0; i < R; ++i) c[i] = vaes512_enc(c[i], rk[r]);
    }
#pragma GCC unroll 12
    for (size_t i = 0; i < R; ++i) {
        c[i] = _mm512_aesenclast_epi128(c[i], rk[14]);
        if (First) {
            store(at.at(i, p1) + off, _mm512_extracti32x4_epi32(c[i], 1));
            store(at.at(i, p1 + 2) + off, _mm512_extracti32x4_epi32(c[i], 3));
        } else {
            store_pairs(at.at(i, p1) + off - 16, at.at(i, p1 + 2) + off - 16,
                        _mm512_mask_blend_epi64(k_odd_quarters, prev[i], c[i]));
        }
        prev[i] = c[i];
    }
}

// steps >= 1 CBC steps of R running classes; out of line for the reasons
// given at the 256-bit kernel.
template <size_t R>
ZRV_VAES512 __attribute__((noinline)) void class_segment(const __m512i (&rk)[15], const class_lanes<R>& lanes,
                                                         size_t steps, prefetcher& pf) noexcept {
    const class_lanes<R> at = lanes;
    __m512i c[R], prev[R];
#pragma GCC unroll 12
    for (size_t i = 0; i < R; ++i) c[i] = load4(at.chain(i, 0), at.chain(i, 1), at.chain(i, 2), at.chain(i, 3));
    paired_step<R, false, false, true>(rk, at, 0, c, prev);
    pf.step();
    size_t t = 1;
    for (; t + 2 < steps; t += 2) {
        paired_step<R, true, true, false>(rk, at, t, c, prev);
        pf.step();
        paired_step<R, false, true, false>(rk, at, t + 1, c, prev);
        pf.step();
    }
    if (t + 1 < steps) {
        paired_step<R, true, true, false>(rk, at, t, c, prev);
        pf.step();
        ++t;
    } else if (t < steps) {
        paired_step<R, true, false, false>(rk, at, t, c, prev);
        pf.step();
        ++t;
    }
    if (t < steps) {
        paired_step<R, false, false, false>(rk, at, t, c, prev);
        pf.step();
    }
    // The last step's quarters 0 and 2 hold their lanes' last blocks, still
    // unstored; each lane's chaining value is its last block.
    const size_t last = 16 * (steps - 1);
    const size_t p0 = (steps - 1) % 2;
#pragma GCC unroll 12
    for (size_t i = 0; i < R; ++i) {
        store(at.at(i, p0) + last, _mm512_castsi512_si128(c[i]));
        store(at.at(i, p0 + 2) + last, _mm512_extracti32x4_epi32(c[i], 2));
    }
#pragma GCC unroll 12
    for (size_t i = 0; i < R; ++i)
        for (size_t q = 0; q < 4; ++q) store(at.chain(i, q), load(at.at(i, q) + last));
}

// The n running classes of a segment, their chains and blocks as given.
template <size_t N>
ZRV_VAES512 void run_classes(const __m512i (&rk)[15], size_t n, uint8_t (*const* chains)[16], uint8_t* const* data,
                             size_t stride, size_t steps, prefetcher& pf) noexcept {
    if constexpr (N > 1) {
        if (n < N) return run_classes<N - 1>(rk, n, chains, data, stride, steps, pf);
    }
    class_lanes<N> at;
    for (size_t i = 0; i < N; ++i) at.chains[i] = chains[i], at.lo[i] = data[i];
    at.stride = stride;
    class_segment<N>(rk, at, steps, pf);
}
#endif

// Q * R lanes of blocks >= 1 blocks each, on round keys of Q blocks (Key
// __m256i or __m512i); lane l starts at step skew * (l / k_class_lanes).
template <size_t R, class Key>
ZRV_VAES void chained_lanes(const Key (&rk)[15], uint8_t (*chains)[16], uint8_t* data, size_t stride, size_t blocks,
                            size_t skew, prefetcher& pf) noexcept {
    constexpr size_t Q = sizeof(Key) / 16;
    constexpr size_t lanes = Q * R;
    // A lane is idle for at most one class's delay at a time (the next
    // class start or end is never further), so this much scratch suffices;
    // segments with idle lanes are also cut to it, to be sure.
    alignas(64) uint8_t idle_blocks[16 * k_line_blocks];
    alignas(16) uint8_t idle_chain[16];
    const auto start = [skew](size_t l) { return skew * (l / k_class_lanes); };
    const size_t end = blocks + start(lanes - 1);
    any_lanes<Q, R> seg;
    for (size_t t = 0; t < end;) {
        size_t next = end, running = 0;
        for (size_t l = 0; l < lanes; ++l) {
            const size_t from = start(l), to = from + blocks;
            if (from > t && from < next) next = from;
            if (to > t && to < next) next = to;
            if (from <= t && t < to) {
                seg.chains[l] = chains[l];
                seg.data[l] = data + l * stride + 16 * (t - from);
                ++running;
            } else {
                seg.chains[l] = idle_chain;
                seg.data[l] = idle_blocks;
            }
        }
        if (running == lanes) {
            cbc_segment<R>(rk, running_lanes<Q, R>(chains, data + 16 * t, stride, skew), next - t, pf);
        } else {
            if (next - t > k_line_blocks) next = t + k_line_blocks;
            if (running != 0) cbc_segment<R>(rk, seg, next - t, pf);
        }
        t = next;
    }
    secure_wipe(idle_blocks, sizeof(idle_blocks));
    secure_wipe(idle_chain, sizeof(idle_chain));
}

// The lanes of one call on the 256-bit kernels: groups of 2 * k_group_registers,
// then 16 and 8, the rest on AES-NI.
ZRV_VAES void vaes_lanes_from(const aes256_schedule* ks, size_t lanes, uint8_t (*chains)[16], uint8_t* data,
                              size_t stride, size_t blocks, size_t skew, prefetcher& pf) noexcept {
    if (lanes >= 8) {
        __m256i rk[15];
        for (int i = 0; i < 15; ++i) rk[i] = _mm256_broadcastsi128_si256(load(ks->enc[i]));
        for (; lanes >= k_vaes_lanes; lanes -= k_vaes_lanes, chains += k_vaes_lanes, data += k_vaes_lanes * stride)
            chained_lanes<k_group_registers>(rk, chains, data, stride, blocks, skew, pf);
        if (lanes >= 16) {
            chained_lanes<8>(rk, chains, data, stride, blocks, skew, pf);
            lanes -= 16, chains += 16, data += 16 * stride;
        }
        if (lanes >= 8) {
            chained_lanes<4>(rk, chains, data, stride, blocks, skew, pf);
            lanes -= 8, chains += 8, data += 8 * stride;
        }
        secure_wipe(rk, sizeof(rk));
    }
    if (lanes) {
        round_keys rk;
        load_keys(ks->enc, rk);
        cbc_lanes_any(rk, lanes, chains, data, stride, blocks, pf);
        secure_wipe(&rk, sizeof(rk));
    }
}

// Units a multiple of 2 KiB apart start skewed (see above).
inline size_t lane_skew(size_t stride) noexcept { return stride % 2048 == 0 ? k_line_blocks : 0; }

ZRV_VAES void vaes_cbc_encrypt_lanes(const aes256_schedule* ks, size_t lanes, uint8_t (*chains)[16], uint8_t* data,
                                     size_t stride, size_t blocks, const uint8_t* ahead, size_t ahead_bytes) noexcept {
    if (blocks == 0) return;
    prefetcher pf(ahead, ahead_bytes, blocks * ((lanes + k_vaes_lanes - 1) / k_vaes_lanes));
    vaes_lanes_from(ks, lanes, chains, data, stride, blocks, lane_skew(stride), pf);
}
// CBC decryption of one chain sixteen blocks at a time, two adjacent blocks
// per register, then eight and one at a time on the 128-bit keys. Stores go
// from the last register to the first, so every ciphertext block a later
// XOR needs is still in place when it is read.
ZRV_VAES void vaes_decrypt_run(const __m256i (&rk)[15], const round_keys& rk128, uint8_t chain[16], uint8_t* data,
                               size_t blocks, prefetcher& pf) noexcept {
    for (; blocks >= 16; blocks -= 16, data += 256) {
        pf.step();
        __m256i x[8];
#pragma GCC unroll 8
        for (size_t i = 0; i < 8; ++i)
            x[i] = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32 * i)), rk[0]);
        // Unrolled, as a loop over the rounds ran at half speed or full
        // speed depending on where the linker happened to place it.
#pragma GCC unroll 13
        for (int r = 1; r < 14; ++r) {
#pragma GCC unroll 8
            for (size_t i = 0; i < 8; ++i) x[i] = vaes_dec(x[i], rk[r]);
        }
        const __m128i next = load(data + 240);
#pragma GCC unroll 8
        for (size_t k = 8; k-- > 1;) {
            __m256i prev = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32 * k - 16));
            x[k] = _mm256_aesdeclast_epi128(x[k], rk[14]);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + 32 * k), _mm256_xor_si256(x[k], prev));
        }
        __m256i prev0 = _mm256_inserti128_si256(_mm256_castsi128_si256(load(chain)), load(data), 1);
        x[0] = _mm256_aesdeclast_epi128(x[0], rk[14]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(data), _mm256_xor_si256(x[0], prev0));
        store(chain, next);
    }
    if (blocks) cbc_decrypt_run(rk128, chain, data, blocks);
}

// ECB encryption sixteen blocks at a time in eight registers (the sector
// algorithms' first chaining values, a group of units at once), the rest
// on the 128-bit path.
ZRV_VAES void vaes_encrypt_blocks(const aes256_schedule* ks, uint8_t* data, size_t blocks) noexcept {
    if (blocks >= 16) {
        __m256i rk[15];
        for (int i = 0; i < 15; ++i) rk[i] = _mm256_broadcastsi128_si256(load(ks->enc[i]));
        for (; blocks >= 16; blocks -= 16, data += 256) {
            __m256i x[8];
#pragma GCC unroll 8
            for (size_t i = 0; i < 8; ++i)
                x[i] = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32 * i)), rk[0]);
            for (int r = 1; r < 14; ++r) {
#pragma GCC unroll 8
                for (size_t i = 0; i < 8; ++i) x[i] = vaes_enc(x[i], rk[r]);
            }
#pragma GCC unroll 8
            for (size_t i = 0; i < 8; ++i)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + 32 * i), _mm256_aesenclast_epi128(x[i], rk[14]));
        }
        secure_wipe(rk, sizeof(rk));
    }
    if (blocks) ecb<false>(ks, data, blocks);
}

struct vaes_decrypt_keys {
    __m256i wide[15];
    round_keys narrow;
};

ZRV_VAES void load_decrypt_keys(const aes256_schedule* ks, vaes_decrypt_keys& keys) noexcept {
    load_keys(ks->dec, keys.narrow);
    for (int i = 0; i < 15; ++i) keys.wide[i] = _mm256_broadcastsi128_si256(keys.narrow.k[i]);
}

ZRV_VAES void vaes_cbc_decrypt(const aes256_schedule* ks, uint8_t chain[16], uint8_t* data, size_t blocks) noexcept {
    vaes_decrypt_keys keys;
    load_decrypt_keys(ks, keys);
    prefetcher none(nullptr, 0, 0);
    vaes_decrypt_run(keys.wide, keys.narrow, chain, data, blocks, none);
    secure_wipe(&keys, sizeof(keys));
}

ZRV_VAES void vaes_cbc_decrypt_lanes(const aes256_schedule* ks, size_t lanes, uint8_t (*chains)[16], uint8_t* data,
                                     size_t stride, size_t blocks, const uint8_t* ahead, size_t ahead_bytes) noexcept {
    vaes_decrypt_keys keys;
    load_decrypt_keys(ks, keys);
    // One prefetch step per sixteen blocks: spread out, so the next lanes
    // come in while these are decrypted without crowding out their loads.
    prefetcher pf(ahead, ahead_bytes, lanes * (blocks / 16));
    for (size_t i = 0; i < lanes; ++i) vaes_decrypt_run(keys.wide, keys.narrow, chains[i], data + i * stride, blocks, pf);
    secure_wipe(&keys, sizeof(keys));
}

// ---- 512-bit VAES ---------------------------------------------------------

#if defined(__i386__)
constexpr size_t k_group_registers_512 = 6;
#else
constexpr size_t k_group_registers_512 = 12;
#endif
constexpr size_t k_vaes512_lanes = 4 * k_group_registers_512;

ZRV_VAES512 void broadcast_keys(const uint8_t (*src)[16], __m512i (&rk)[15]) noexcept {
    for (int i = 0; i < 15; ++i) rk[i] = _mm512_broadcast_i32x4(load(src[i]));
}

#if defined(__i386__)
// Groups of k_vaes512_lanes lanes, then 32 and 16, the rest (fewer than
// sixteen) on the 256-bit kernels.
ZRV_VAES512 void vaes512_cbc_encrypt_lanes(const aes256_schedule* ks, size_t lanes, uint8_t (*chains)[16],
                                           uint8_t* data, size_t stride, size_t blocks, const uint8_t* ahead,
                                           size_t ahead_bytes) noexcept {
    if (blocks == 0) return;
    const size_t skew = lane_skew(stride);
    prefetcher pf(ahead, ahead_bytes, blocks * ((lanes + k_vaes512_lanes - 1) / k_vaes512_lanes));
    if (lanes >= 16) {
        __m512i rk[15];
        broadcast_keys(ks->enc, rk);
        for (; lanes >= k_vaes512_lanes;
             lanes -= k_vaes512_lanes, chains += k_vaes512_lanes, data += k_vaes512_lanes * stride)
            chained_lanes<k_group_registers_512>(rk, chains, data, stride, blocks, skew, pf);
        if (k_vaes512_lanes > 32 && lanes >= 32) {
            chained_lanes<8>(rk, chains, data, stride, blocks, skew, pf);
            lanes -= 32, chains += 32, data += 32 * stride;
        }
        if (lanes >= 16) {
            chained_lanes<4>(rk, chains, data, stride, blocks, skew, pf);
            lanes -= 16, chains += 16, data += 16 * stride;
        }
        secure_wipe(rk, sizeof(rk));
    }
    if (lanes) vaes_lanes_from(ks, lanes, chains, data, stride, blocks, skew, pf);
}
#else
// 4 * classes lanes of blocks >= 1 blocks each, on up to
// k_group_registers_512 registers as above.
ZRV_VAES512 void class_chained_lanes(const __m512i (&rk)[15], size_t classes, uint8_t (*chains)[16], uint8_t* data,
                                     size_t stride, size_t blocks, size_t skew, prefetcher& pf) noexcept {
    const size_t registers = classes < k_group_registers_512 ? classes : k_group_registers_512;
    const auto start = [=](size_t k) { return skew * (k % registers) + blocks * (k / registers); };
    size_t end = 0;
    for (size_t k = 0; k < classes; ++k)
        if (start(k) + blocks > end) end = start(k) + blocks;
    uint8_t (*running_chains[k_group_registers_512])[16];
    uint8_t* running_data[k_group_registers_512];
    for (size_t t = 0; t < end;) {
        // A register's classes follow each other, so at most one per
        // register runs; with a skew beyond the lanes' length there may be none.
        size_t next = end, running = 0;
        for (size_t k = 0; k < classes; ++k) {
            const size_t from = start(k), to = from + blocks;
            if (from > t && from < next) next = from;
            if (to > t && to < next) next = to;
            if (from <= t && t < to) {
                running_chains[running] = chains + 4 * k;
                running_data[running] = data + 4 * k * stride + 16 * (t - from);
                ++running;
            }
        }
        if (running != 0)
            run_classes<k_group_registers_512>(rk, running, running_chains, running_data, stride, next - t, pf);
        t = next;
    }
}

// Whole classes on the 512-bit kernel, the rest (fewer than four lanes)
// on AES-NI.
ZRV_VAES512 void vaes512_cbc_encrypt_lanes(const aes256_schedule* ks, size_t lanes, uint8_t (*chains)[16],
                                           uint8_t* data, size_t stride, size_t blocks, const uint8_t* ahead,
                                           size_t ahead_bytes) noexcept {
    if (blocks == 0) return;
    const size_t skew = lane_skew(stride);
    prefetcher pf(ahead, ahead_bytes, blocks * ((lanes + k_vaes512_lanes - 1) / k_vaes512_lanes));
    if (lanes >= 4) {
        __m512i rk[15];
        broadcast_keys(ks->enc, rk);
        const size_t classes = lanes / 4;
        class_chained_lanes(rk, classes, chains, data, stride, blocks, skew, pf);
        lanes -= 4 * classes, chains += 4 * classes, data += 4 * classes * stride;
        secure_wipe(rk, sizeof(rk));
    }
    if (lanes) vaes_lanes_from(ks, lanes, chains, data, stride, blocks, skew, pf);
}
#endif

#if defined(__i386__)
// Brings [ahead, ahead + bytes) into the caches with plain loads, one per
// line, in bursts of k_burst bytes spread evenly over a number of steps.
// With only eight vector registers the rounds take their keys from memory,
// and those loads fill the load queue while a block waits for memory: the
// 32-bit decryption streamed at 11-12 GB/s with or without prefetches,
// and bursts of plain loads ahead of the work raised it to 15. The bytes
// are the next units' ciphertext; only public counts decide the addresses.
struct line_toucher {
    static constexpr size_t k_burst = 65536;
    const uint8_t* begin;
    size_t bytes, steps, done = 0, touched = 0;

    line_toucher(const uint8_t* ahead, size_t ahead_bytes, size_t steps_) noexcept
        : begin(ahead), bytes(ahead_bytes), steps(steps_) {}
    void step() noexcept {
        ++done;
        const size_t due = done >= steps ? bytes : bytes / steps * done;
        if (due < bytes && due < touched + k_burst) return;
        uint32_t sink = 0;
        for (; touched < due; touched += 64) sink += *reinterpret_cast<const volatile uint32_t*>(begin + touched);
        asm volatile("" : : "r"(sink));
    }
};
#endif

struct vaes512_decrypt_keys {
    __m512i wide[15];
    vaes_decrypt_keys narrower;
};

// CBC decryption of one chain 32 blocks at a time, four adjacent blocks per
// register, the rest on the 256-bit run. As there, stores go from the last
// register to the first.
ZRV_VAES512 void vaes512_decrypt_run(const vaes512_decrypt_keys& keys, uint8_t chain[16], uint8_t* data,
                                     size_t blocks, prefetcher& pf) noexcept {
    const __m512i (&rk)[15] = keys.wide;
    for (; blocks >= 32; blocks -= 32, data += 512) {
        pf.step();
        __m512i x[8];
#pragma GCC unroll 8
        for (size_t i = 0; i < 8; ++i)
            x[i] = _mm512_xor_si512(_mm512_loadu_si512(data + 64 * i), rk[0]);
#pragma GCC unroll 13
        for (int r = 1; r < 14; ++r) {
#pragma GCC unroll 8
            for (size_t i = 0; i < 8; ++i) x[i] = vaes512_dec(x[i], rk[r]);
        }
        const __m128i next = load(data + 496);
#pragma GCC unroll 8
        for (size_t k = 8; k-- > 1;) {
            const __m512i prev = _mm512_loadu_si512(data + 64 * k - 16);
            x[k] = _mm512_aesdeclast_epi128(x[k], rk[14]);
            _mm512_storeu_si512(data + 64 * k, _mm512_xor_si512(x[k], prev));
        }
        // The chaining value, then ciphertext blocks 0 to 2 (still in place).
        const __m512i prev0 =
            _mm512_alignr_epi64(_mm512_loadu_si512(data), _mm512_broadcast_i32x4(load(chain)), 6);
        x[0] = _mm512_aesdeclast_epi128(x[0], rk[14]);
        _mm512_storeu_si512(data, _mm512_xor_si512(x[0], prev0));
        store(chain, next);
    }
    if (blocks) vaes_decrypt_run(keys.narrower.wide, keys.narrower.narrow, chain, data, blocks, pf);
}

#if !defined(__i386__)
// Two lanes of 32 blocks (512-byte units) at once in sixteen registers: one
// such lane at a time ran at 0.87 of the limit in L2, against 0.96 for
// 4096-byte units, whose eight passes share one lane's set-up; two at a
// time ran at 0.91. Stores go from the last register to the first, as above.
ZRV_VAES512 void decrypt_lane_pair(const __m512i (&rk)[15], uint8_t (*chains)[16], uint8_t* data, size_t stride,
                                   prefetcher& pf) noexcept {
    pf.step();
    pf.step();
    __m512i x[16];
#pragma GCC unroll 16
    for (size_t i = 0; i < 16; ++i)
        x[i] = _mm512_xor_si512(_mm512_loadu_si512(data + (i / 8) * stride + 64 * (i % 8)), rk[0]);
#pragma GCC unroll 13
    for (int r = 1; r < 14; ++r) {
#pragma GCC unroll 16
        for (size_t i = 0; i < 16; ++i) x[i] = vaes512_dec(x[i], rk[r]);
    }
#pragma GCC unroll 2
    for (size_t u = 0; u < 2; ++u) {
        uint8_t* d = data + u * stride;
        const __m128i next = load(d + 496);
#pragma GCC unroll 8
        for (size_t k = 8; k-- > 1;) {
            const __m512i prev = _mm512_loadu_si512(d + 64 * k - 16);
            const __m512i y = _mm512_aesdeclast_epi128(x[8 * u + k], rk[14]);
            _mm512_storeu_si512(d + 64 * k, _mm512_xor_si512(y, prev));
        }
        const __m512i prev0 =
            _mm512_alignr_epi64(_mm512_loadu_si512(d), _mm512_broadcast_i32x4(load(chains[u])), 6);
        _mm512_storeu_si512(d, _mm512_xor_si512(_mm512_aesdeclast_epi128(x[8 * u], rk[14]), prev0));
        store(chains[u], next);
    }
}
#endif

ZRV_VAES512 void load_decrypt_keys(const aes256_schedule* ks, vaes512_decrypt_keys& keys) noexcept {
    load_decrypt_keys(ks, keys.narrower);
    broadcast_keys(ks->dec, keys.wide);
}

ZRV_VAES512 void vaes512_cbc_decrypt(const aes256_schedule* ks, uint8_t chain[16], uint8_t* data,
                                     size_t blocks) noexcept {
    vaes512_decrypt_keys keys;
    load_decrypt_keys(ks, keys);
    prefetcher none(nullptr, 0, 0);
    vaes512_decrypt_run(keys, chain, data, blocks, none);
    secure_wipe(&keys, sizeof(keys));
}

ZRV_VAES512 void vaes512_cbc_decrypt_lanes(const aes256_schedule* ks, size_t lanes, uint8_t (*chains)[16],
                                           uint8_t* data, size_t stride, size_t blocks, const uint8_t* ahead,
                                           size_t ahead_bytes) noexcept {
    vaes512_decrypt_keys keys;
    load_decrypt_keys(ks, keys);
#if defined(__i386__)
    prefetcher none(nullptr, 0, 0);
    line_toucher touch(ahead, ahead_bytes, lanes);
    for (size_t i = 0; i < lanes; ++i) {
        touch.step();
        vaes512_decrypt_run(keys, chains[i], data + i * stride, blocks, none);
    }
#else
    // One prefetch step per 32 blocks, spread out as on the 256-bit path;
    // lanes shorter than that take theirs there, per sixteen.
    prefetcher pf(ahead, ahead_bytes, lanes * (blocks >= 32 ? blocks / 32 : blocks / 16));
    size_t i = 0;
    if (blocks == 32)
        for (; i + 2 <= lanes; i += 2) decrypt_lane_pair(keys.wide, chains + i, data + i * stride, stride, pf);
    for (; i < lanes; ++i) vaes512_decrypt_run(keys, chains[i], data + i * stride, blocks, pf);
#endif
    secure_wipe(&keys, sizeof(keys));
}

// ECB encryption 32 blocks at a time in eight registers (a group's first
// chaining values), the rest on the 256-bit path.
ZRV_VAES512 void vaes512_encrypt_blocks(const aes256_schedule* ks, uint8_t* data, size_t blocks) noexcept {
    if (blocks >= 32) {
        __m512i rk[15];
        broadcast_keys(ks->enc, rk);
        for (; blocks >= 32; blocks -= 32, data += 512) {
            __m512i x[8];
#pragma GCC unroll 8
            for (size_t i = 0; i < 8; ++i) x[i] = _mm512_xor_si512(_mm512_loadu_si512(data + 64 * i), rk[0]);
            for (int r = 1; r < 14; ++r) {
#pragma GCC unroll 8
                for (size_t i = 0; i < 8; ++i) x[i] = vaes512_enc(x[i], rk[r]);
            }
#pragma GCC unroll 8
            for (size_t i = 0; i < 8; ++i) _mm512_storeu_si512(data + 64 * i, _mm512_aesenclast_epi128(x[i], rk[14]));
        }
        secure_wipe(rk, sizeof(rk));
    }
    if (blocks) vaes_encrypt_blocks(ks, data, blocks);
}

const aes256_impl k_aesni = {"aesni",        ni_encrypt_blocks,    ni_decrypt_blocks,    ni_cbc_encrypt,
                             ni_cbc_decrypt, ni_cbc_encrypt_lanes, ni_cbc_decrypt_lanes, 0};
const aes256_impl k_vaes = {"vaes",           vaes_encrypt_blocks,    ni_decrypt_blocks,      ni_cbc_encrypt,
                            vaes_cbc_decrypt, vaes_cbc_encrypt_lanes, vaes_cbc_decrypt_lanes, 0};
// On x86-64, 32 lanes fill eight registers, enough to cover the latency,
// where 16 fill four. The 32-bit build's six registers never cover it.
#if defined(__i386__)
constexpr size_t k_vaes512_balance_below = 0;
#else
constexpr size_t k_vaes512_balance_below = 32;
#endif
const aes256_impl k_vaes512 = {"vaes512",
                               vaes512_encrypt_blocks,
                               ni_decrypt_blocks,
                               ni_cbc_encrypt,
                               vaes512_cbc_decrypt,
                               vaes512_cbc_encrypt_lanes,
                               vaes512_cbc_decrypt_lanes,
                               k_vaes512_balance_below};

}  // namespace

const aes256_impl* aes256_aesni() noexcept { return os_cpu_has(os_cpu_aesni) ? &k_aesni : nullptr; }

// VAES needs AVX2 and an operating system that saves the YMM registers.
const aes256_impl* aes256_vaes() noexcept {
    return os_cpu_has(os_cpu_aesni | os_cpu_vaes | os_cpu_avx_state) ? &k_vaes : nullptr;
}

// 512-bit VAES needs AVX-512F and an operating system that saves the ZMM
// registers as well.
const aes256_impl* aes256_vaes512() noexcept {
    return os_cpu_has(os_cpu_aesni | os_cpu_vaes | os_cpu_avx_state | os_cpu_avx512) ? &k_vaes512 : nullptr;
}
