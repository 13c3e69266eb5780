#include "integrity/sha256.h"

#include <cstring>

#include "base/secure_wipe.h"
#include "base/sha256_constants.h"
#include "os/cpu.h"

namespace {

constexpr uint32_t k_initial_state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};


inline uint32_t rotr(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t load_be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void store_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

sha256_compress_fn choose(sha256_impl impl) {
#if defined(__x86_64__) || defined(__i386__)
    if (impl != sha256_impl::portable && sha256_has_sha_extensions()) return sha256_compress_sha_extensions;
#else
    (void)impl;
#endif
    return sha256_compress_portable;
}

}  // namespace

bool sha256_has_sha_extensions() noexcept { return os_cpu_has(os_cpu_sha); }

void sha256_compress_portable(uint32_t state[8], const uint8_t* data, size_t blocks) noexcept {
    uint32_t w[64];
    while (blocks--) {
        for (int i = 0; i < 16; ++i) w[i] = load_be32(data + 4 * i);
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + sha256_round_constants[i] + w[i];
            const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
        data += SHA256_BLOCK_SIZE;
    }
    secure_wipe(w, sizeof(w));
}

void sha256_init(sha256_ctx& ctx, sha256_impl impl) noexcept {
    std::memcpy(ctx.state, k_initial_state, sizeof(ctx.state));
    ctx.length = 0;
    ctx.used = 0;
    std::memset(ctx.block, 0, sizeof(ctx.block));
    ctx.compress = choose(impl);
}

void sha256_update(sha256_ctx& ctx, const void* data, size_t size) noexcept {
    if (size == 0) return;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    ctx.length += size;
    if (ctx.used) {
        const size_t take = SHA256_BLOCK_SIZE - ctx.used < size ? SHA256_BLOCK_SIZE - ctx.used : size;
        std::memcpy(ctx.block + ctx.used, p, take);
        ctx.used += uint32_t(take);
        p += take;
        size -= take;
        if (ctx.used < SHA256_BLOCK_SIZE) return;
        ctx.compress(ctx.state, ctx.block, 1);
        ctx.used = 0;
    }
    if (size >= SHA256_BLOCK_SIZE) {
        const size_t blocks = size / SHA256_BLOCK_SIZE;
        ctx.compress(ctx.state, p, blocks);
        p += blocks * SHA256_BLOCK_SIZE;
        size -= blocks * SHA256_BLOCK_SIZE;
    }
    if (size) {
        std::memcpy(ctx.block, p, size);
        ctx.used = uint32_t(size);
    }
}

void sha256_final(sha256_ctx& ctx, uint8_t digest[SHA256_DIGEST_SIZE]) noexcept {
    const uint64_t bit_length = ctx.length * 8;
    ctx.block[ctx.used++] = 0x80;
    if (ctx.used > SHA256_BLOCK_SIZE - 8) {
        std::memset(ctx.block + ctx.used, 0, SHA256_BLOCK_SIZE - ctx.used);
        ctx.compress(ctx.state, ctx.block, 1);
        ctx.used = 0;
    }
    std::memset(ctx.block + ctx.used, 0, SHA256_BLOCK_SIZE - 8 - ctx.used);
    store_be32(ctx.block + 56, uint32_t(bit_length >> 32));
    store_be32(ctx.block + 60, uint32_t(bit_length));
    ctx.compress(ctx.state, ctx.block, 1);
    for (int i = 0; i < 8; ++i) store_be32(digest + 4 * i, ctx.state[i]);
    secure_wipe(&ctx, sizeof(ctx));
}

void sha256(const void* data, size_t size, uint8_t digest[SHA256_DIGEST_SIZE], sha256_impl impl) noexcept {
    sha256_ctx ctx;
    sha256_init(ctx, impl);
    sha256_update(ctx, data, size);
    sha256_final(ctx, digest);
}
