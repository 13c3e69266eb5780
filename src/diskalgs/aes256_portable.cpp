// Portable, constant-time AES-256 and the key expansion.
//
// The S-box is computed, not looked up: the GF(2^8) inverse as x^254 with
// carry-less multiplication done eight bytes at a time in a 64-bit word
// (SWAR), followed by the affine map. Every step is the same sequence of
// shifts, masks and XORs whatever the key or data, so neither timing nor
// cache state depends on secrets. It is slow; it exists for processors
// without AES-NI and as the reference the AES-NI path is tested against.
#include <cstring>

#include "diskalgs/aes256.h"
#include "base/secure_wipe.h"

namespace {

constexpr uint64_t k_lo_bits = 0x0101010101010101ull;

// Multiplication by x in every byte lane.
inline uint64_t xtime64(uint64_t a) noexcept {
    return ((a & 0x7f7f7f7f7f7f7f7full) << 1) ^ (((a >> 7) & k_lo_bits) * 0x1b);
}

inline uint32_t xtime32(uint32_t a) noexcept { return ((a & 0x7f7f7f7fu) << 1) ^ (((a >> 7) & 0x01010101u) * 0x1b); }

// Product in GF(2^8) of each byte lane of a with the same lane of b.
inline uint64_t gf_mul64(uint64_t a, uint64_t b) noexcept {
    uint64_t r = 0;
    for (int i = 0; i < 8; ++i) {
        uint64_t mask = ((b >> i) & k_lo_bits) * 0xff;
        r ^= a & mask;
        a = xtime64(a);
    }
    return r;
}

// x^254 in every lane: the inverse, with 0 mapped to 0.
inline uint64_t gf_inv64(uint64_t x) noexcept {
    uint64_t x2 = gf_mul64(x, x);
    uint64_t x3 = gf_mul64(x2, x);
    uint64_t x6 = gf_mul64(x3, x3);
    uint64_t x12 = gf_mul64(x6, x6);
    uint64_t x15 = gf_mul64(x12, x3);
    uint64_t x30 = gf_mul64(x15, x15);
    uint64_t x60 = gf_mul64(x30, x30);
    uint64_t x120 = gf_mul64(x60, x60);
    uint64_t x240 = gf_mul64(x120, x120);
    uint64_t x252 = gf_mul64(x240, x12);
    return gf_mul64(x252, x2);
}

// Rotation left by k bits inside every byte lane.
inline uint64_t rotl8(uint64_t x, int k) noexcept {
    uint64_t hi = (0xffull << k) & 0xff;
    uint64_t lo = 0xffull >> (8 - k);
    return ((x << k) & (hi * k_lo_bits)) | ((x >> (8 - k)) & (lo * k_lo_bits));
}

inline uint64_t sub_bytes64(uint64_t x) noexcept {
    uint64_t b = gf_inv64(x);
    return b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4) ^ (0x63 * k_lo_bits);
}

inline uint64_t inv_sub_bytes64(uint64_t x) noexcept {
    uint64_t b = rotl8(x, 1) ^ rotl8(x, 3) ^ rotl8(x, 6) ^ (0x05 * k_lo_bits);
    return gf_inv64(b);
}

inline uint64_t load64(const uint8_t* p) noexcept {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
inline void store64(uint8_t* p, uint64_t v) noexcept {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t load32(const uint8_t* p) noexcept {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void store32(uint8_t* p, uint32_t v) noexcept {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t rotr32(uint32_t v, int k) noexcept { return (v >> k) | (v << (32 - k)); }

// The state is the 16 input bytes in order: byte r + 4c is row r, column c.
void sub_bytes(uint8_t s[16], bool inverse) noexcept {
    for (int half = 0; half < 2; ++half) {
        uint64_t v = load64(s + 8 * half);
        store64(s + 8 * half, inverse ? inv_sub_bytes64(v) : sub_bytes64(v));
    }
}

void shift_rows(uint8_t s[16], bool inverse) noexcept {
    uint8_t t[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            int from = inverse ? (c - r + 4) % 4 : (c + r) % 4;
            t[r + 4 * c] = s[r + 4 * from];
        }
    std::memcpy(s, t, 16);
}

// One column as a little-endian word (row 0 in the low byte):
// b_k = 2a_k ^ 3a_{k+1} ^ a_{k+2} ^ a_{k+3}.
inline uint32_t mix_column(uint32_t w) noexcept {
    uint32_t r1 = rotr32(w, 8);
    return xtime32(w ^ r1) ^ r1 ^ rotr32(w, 16) ^ rotr32(w, 24);
}
// InvMixColumns = MixColumns after adding 4(a_k ^ a_{k+2}) to each byte.
inline uint32_t inv_mix_column(uint32_t w) noexcept {
    uint32_t p = xtime32(xtime32(w ^ rotr32(w, 16)));
    return mix_column(w ^ p);
}

void mix_columns(uint8_t s[16], bool inverse) noexcept {
    for (int c = 0; c < 4; ++c) {
        uint32_t w = load32(s + 4 * c);
        store32(s + 4 * c, inverse ? inv_mix_column(w) : mix_column(w));
    }
}

inline void add_round_key(uint8_t s[16], const uint8_t k[16]) noexcept {
    for (int i = 0; i < 16; ++i) s[i] ^= k[i];
}

void encrypt_block(const aes256_schedule* ks, uint8_t s[16]) noexcept {
    add_round_key(s, ks->enc[0]);
    for (int r = 1; r < 14; ++r) {
        sub_bytes(s, false);
        shift_rows(s, false);
        mix_columns(s, false);
        add_round_key(s, ks->enc[r]);
    }
    sub_bytes(s, false);
    shift_rows(s, false);
    add_round_key(s, ks->enc[14]);
}

// Equivalent inverse cipher: the same round structure as encryption, with
// the decryption keys prepared by the key expansion.
void decrypt_block(const aes256_schedule* ks, uint8_t s[16]) noexcept {
    add_round_key(s, ks->dec[0]);
    for (int r = 1; r < 14; ++r) {
        sub_bytes(s, true);
        shift_rows(s, true);
        mix_columns(s, true);
        add_round_key(s, ks->dec[r]);
    }
    sub_bytes(s, true);
    shift_rows(s, true);
    add_round_key(s, ks->dec[14]);
}

void p_encrypt_blocks(const aes256_schedule* ks, uint8_t* data, size_t blocks) noexcept {
    for (size_t i = 0; i < blocks; ++i) encrypt_block(ks, data + 16 * i);
}

void p_decrypt_blocks(const aes256_schedule* ks, uint8_t* data, size_t blocks) noexcept {
    for (size_t i = 0; i < blocks; ++i) decrypt_block(ks, data + 16 * i);
}

void p_cbc_encrypt(const aes256_schedule* ks, uint8_t chain[16], uint8_t* data, size_t blocks) noexcept {
    for (size_t i = 0; i < blocks; ++i) {
        uint8_t* b = data + 16 * i;
        add_round_key(b, chain);
        encrypt_block(ks, b);
        std::memcpy(chain, b, 16);
    }
}

void p_cbc_decrypt(const aes256_schedule* ks, uint8_t chain[16], uint8_t* data, size_t blocks) noexcept {
    uint8_t cipher[16];
    for (size_t i = 0; i < blocks; ++i) {
        uint8_t* b = data + 16 * i;
        std::memcpy(cipher, b, 16);
        decrypt_block(ks, b);
        add_round_key(b, chain);
        std::memcpy(chain, cipher, 16);
    }
}

void p_cbc_encrypt_lanes(const aes256_schedule* ks, size_t lanes, uint8_t (*chains)[16], uint8_t* data,
                         size_t stride, size_t blocks, const uint8_t*, size_t) noexcept {
    for (size_t i = 0; i < lanes; ++i) p_cbc_encrypt(ks, chains[i], data + i * stride, blocks);
}

void p_cbc_decrypt_lanes(const aes256_schedule* ks, size_t lanes, uint8_t (*chains)[16], uint8_t* data,
                         size_t stride, size_t blocks, const uint8_t*, size_t) noexcept {
    for (size_t i = 0; i < lanes; ++i) p_cbc_decrypt(ks, chains[i], data + i * stride, blocks);
}

const aes256_impl k_portable = {"portable",    p_encrypt_blocks,    p_decrypt_blocks,   p_cbc_encrypt,
                                p_cbc_decrypt, p_cbc_encrypt_lanes, p_cbc_decrypt_lanes, 0};

}  // namespace

const aes256_impl& aes256_portable() noexcept { return k_portable; }

void aes256_expand_key(const uint8_t key[32], aes256_schedule* schedule) noexcept {
    uint8_t w[60][4];
    std::memcpy(w, key, 32);
    uint8_t rcon = 1;
    for (int i = 8; i < 60; ++i) {
        uint8_t t[8] = {w[i - 1][0], w[i - 1][1], w[i - 1][2], w[i - 1][3], 0, 0, 0, 0};
        if (i % 8 == 0) {
            uint8_t first = t[0];
            t[0] = t[1];
            t[1] = t[2];
            t[2] = t[3];
            t[3] = first;
        }
        if (i % 4 == 0) store64(t, sub_bytes64(load64(t)));
        if (i % 8 == 0) {
            t[0] ^= rcon;
            rcon = static_cast<uint8_t>((rcon << 1) ^ ((rcon >> 7) * 0x1b));
        }
        for (int b = 0; b < 4; ++b) w[i][b] = w[i - 8][b] ^ t[b];
        secure_wipe(t, sizeof(t));
    }
    std::memcpy(schedule->enc, w, sizeof(schedule->enc));
    std::memcpy(schedule->dec[0], schedule->enc[14], 16);
    std::memcpy(schedule->dec[14], schedule->enc[0], 16);
    for (int r = 1; r < 14; ++r) {
        std::memcpy(schedule->dec[r], schedule->enc[14 - r], 16);
        mix_columns(schedule->dec[r], true);
    }
    secure_wipe(w, sizeof(w));
}
