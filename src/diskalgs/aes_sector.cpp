// AES-256-CBC (transform A) and VKAES-256-CBC (transform V) sector
// algorithms on the module's own AES-256.
//
// Transform A: CBC from E(IV), then a CFB-8 tail. Transform V: CBC from the
// IV itself, then a tail whose register is refreshed as E(register ^ IV).
// Every transform works in place with fixed local storage and wipes the
// chaining and keystream bytes it held.
#include <bit>
#include <cstring>

#include "diskalgs/aes256.h"
#include "diskalgs/disk_alg_info.h"
#include "diskalgs/disk_common.h"
#include "diskalgs/disk_descriptors.h"
#include "diskalgs/sector_constants.h"
#include "base/secure_wipe.h"
#include "zrv/exception.h"

namespace {

constexpr uint32_t k_context_size = 512;
constexpr uint32_t k_key_length = 32;
constexpr size_t k_block = 16;
// Units transformed side by side: a multiple of the chains the AES
// implementations keep in flight (24 or 16 with VAES, 8 with AES-NI);
// bounds the local chaining storage.
constexpr size_t k_group = 48;

enum class variant { a, v };

constexpr int passes(variant v) { return v == variant::a ? 3 : 5; }

const aes256_schedule* schedule_of(const void* context) noexcept {
    return static_cast<const aes256_schedule*>(context);
}

// Tail of transform V over the last length % 16 bytes.
void tail_v(const aes256_impl& impl, const aes256_schedule* ks, bool encrypt, const uint8_t iv[16], uint8_t* data,
            size_t length) noexcept {
    uint8_t reg[16];
    std::memcpy(reg, k_vkaes_tail_start, 16);
    for (size_t i = 0; i < length; ++i) {
        for (int b = 0; b < 16; ++b) reg[b] ^= iv[b];
        impl.encrypt_blocks(ks, reg, 1);
        uint8_t in = data[i];
        data[i] = static_cast<uint8_t>(in ^ reg[15]);
        std::memmove(reg + 1, reg, 15);
        reg[0] = encrypt ? data[i] : in;
    }
    secure_wipe(reg, sizeof(reg));
}

// The tail of one unit; chain is the chaining value the CBC part left.
void tail(variant v, const aes256_impl& impl, const aes256_schedule* ks, bool encrypt, uint8_t chain[16],
          const uint8_t iv[16], uint8_t* data, size_t length) noexcept {
    if (length == 0) return;
    if (v == variant::a)
        aes256_cfb8(impl, ks, encrypt, chain, data, length);
    else
        tail_v(impl, ks, encrypt, iv, data, length);
}

// One pass of the algorithm's transform over one unit. start is the first
// chaining value: E(IV) for transform A, the IV itself for transform V.
void one_pass_from(variant v, const aes256_impl& impl, const aes256_schedule* ks, bool encrypt,
                   const uint8_t start[16], const uint8_t iv[16], uint8_t* data, size_t length) noexcept {
    uint8_t chain[16];
    std::memcpy(chain, start, 16);
    size_t blocks = length / k_block;
    if (encrypt)
        impl.cbc_encrypt(ks, chain, data, blocks);
    else
        impl.cbc_decrypt(ks, chain, data, blocks);
    tail(v, impl, ks, encrypt, chain, iv, data + blocks * k_block, length % k_block);
    secure_wipe(chain, sizeof(chain));
}

void first_chain(variant v, const aes256_impl& impl, const aes256_schedule* ks, const uint8_t iv[16],
                 uint8_t start[16]) noexcept {
    std::memcpy(start, iv, 16);
    if (v == variant::a) impl.encrypt_blocks(ks, start, 1);
}

// One pass over count consecutive units of unit_length bytes; make_iv(i, iv)
// gives the IV of unit i. Units go in groups of k_group: their first
// chaining values are made together and their independent chains run side
// by side, while the next group is prefetched. The tails (the bytes after
// the last whole block) follow per unit. Only the chaining values are
// secret-dependent state of ours here; they are wiped once at the end.
template <class MakeIv>
void units_pass(variant v, bool encrypt, const aes256_schedule* ks, uint8_t* data, size_t unit_length,
                uint32_t count, MakeIv make_iv) noexcept {
    const aes256_impl& impl = aes256_active();
    const size_t blocks = unit_length / k_block, rest = unit_length % k_block;
    uint8_t ivs[k_group][16];
    uint8_t chains[k_group][16];
    for (uint32_t g = 0; g < count;) {
        // A last group too short for the encryption kernel's rate shares
        // the last two groups' units evenly with the one before it: 64
        // units of 4096 bytes on the 512-bit path as 32 and 32 instead of
        // 48 and 16 took 0.88 of the time.
        const size_t left = count - g;
        size_t n = left < k_group ? left : k_group;
        if (encrypt && left > k_group && left - k_group < impl.balance_below) n = (left / 2 + 3) / 4 * 4;
        uint8_t* base = data + size_t(g) * unit_length;
        const size_t after = count - g - n;
        const size_t ahead_bytes = (after < k_group ? after : k_group) * unit_length;
        // Each IV is written where it is used, never copied: a 16-byte read
        // of bytes just stored piecewise stalls until the stores complete.
        for (size_t i = 0; i < n; ++i) make_iv(g + static_cast<uint32_t>(i), chains[i]);
        if (rest != 0)
            for (size_t i = 0; i < n; ++i) make_iv(g + static_cast<uint32_t>(i), ivs[i]);
        if (v == variant::a) impl.encrypt_blocks(ks, chains[0], n);
        if (blocks != 0) {
            if (encrypt)
                impl.cbc_encrypt_lanes(ks, n, chains, base, unit_length, blocks, base + n * unit_length, ahead_bytes);
            else
                impl.cbc_decrypt_lanes(ks, n, chains, base, unit_length, blocks, base + n * unit_length, ahead_bytes);
        }
        if (rest != 0)
            for (size_t i = 0; i < n; ++i)
                tail(v, impl, ks, encrypt, chains[i], ivs[i], base + i * unit_length + blocks * k_block, rest);
        g += static_cast<uint32_t>(n);
    }
    secure_wipe(chains, sizeof(chains));
}

// Little-endian words built in registers and stored at once: byte-wise
// stores read back as one block stall the next step.
void unit_iv(variant v, uint32_t unit, uint8_t iv[16]) noexcept {
    uint32_t word = unit;
    if constexpr (std::endian::native == std::endian::big)
        word = (unit >> 24) | ((unit >> 8) & 0xff00u) | ((unit << 8) & 0xff0000u) | (unit << 24);
    const uint32_t rest = v == variant::v ? word : 0;
    const uint32_t words[4] = {word, rest, rest, rest};
    std::memcpy(iv, words, 16);
}

// ---- descriptor functions ---------------------------------------------------

template <variant V>
void ZRV_DISK_CALL get_info(ZRV_disk_alg_info* destination) noexcept {
    const ZRV_disk_alg_info* record =
        disk_alg_info_record(V == variant::a ? ZRV_DISK_ALG_AES_256_CBC : ZRV_DISK_ALG_VKAES_256_CBC);
    std::memcpy(destination, record, sizeof(ZRV_disk_alg_info));
}

uint32_t ZRV_DISK_CALL set_key(uint32_t key_length, const uint8_t* key, uint32_t context_size, void* context) noexcept {
    if (context_size < k_context_size) return ZRV_E_CONTEXT_TOO_SMALL;
    if (key_length < k_key_length) return ZRV_E_KEY_TOO_SHORT;
    auto* bytes = static_cast<uint8_t*>(context);
    std::memset(bytes + sizeof(aes256_schedule), 0, k_context_size - sizeof(aes256_schedule));
    aes256_expand_key(key, static_cast<aes256_schedule*>(context));
    return 0;
}

uint32_t ZRV_DISK_CALL clear_context(void* context) noexcept {
    secure_wipe(context, k_context_size);
    return 0;
}

template <variant V>
uint32_t ZRV_DISK_CALL transform_unit(uint32_t direction, void* context, uint32_t unit, uint32_t length,
                                      uint8_t* data) noexcept {
    const aes256_impl& impl = aes256_active();
    bool encrypt = disk_encrypting(direction);
    uint8_t iv[16], start[16];
    unit_iv(V, unit, iv);
    // Every pass uses the same IV, so its first chaining value is made once.
    first_chain(V, impl, schedule_of(context), iv, start);
    for (int pass = 0; pass < passes(V); ++pass) {
        if (pass > 0) disk_reverse(data, length);
        one_pass_from(V, impl, schedule_of(context), encrypt, start, iv, data, length);
    }
    secure_wipe(start, sizeof(start));
    return 0;
}

template <variant V>
uint32_t ZRV_DISK_CALL transform_unit_ex(uint32_t direction, void* context, uint32_t unit, uint32_t length,
                                         uint8_t* data, uint32_t) noexcept {
    return transform_unit<V>(direction, context, unit, length, data);
}

template <variant V>
uint32_t ZRV_DISK_CALL transform_units(uint32_t direction, void* context, uint32_t first_unit, uint32_t unit_length,
                                       uint32_t unit_count, uint8_t* data) noexcept {
    size_t total;
    if (!disk_total_length(unit_length, unit_count, &total)) return ZRV_E_UNIT_LENGTH;
    if (total == 0) return 0;
    units_pass(V, disk_encrypting(direction), schedule_of(context), data, unit_length, unit_count,
               [first_unit](uint32_t i, uint8_t iv[16]) { unit_iv(variant::v, first_unit + i, iv); });
    return 0;
}

template <variant V>
uint32_t ZRV_DISK_CALL transform_units_copy(uint32_t direction, void* context, uint32_t first_unit,
                                            uint32_t unit_length, uint32_t unit_count, const uint8_t* input,
                                            uint8_t* output, uint32_t) noexcept {
    size_t total;
    if (!disk_total_length(unit_length, unit_count, &total)) return ZRV_E_UNIT_LENGTH;
    if (total == 0) return 0;
    disk_copy_if_distinct(input, output, total);
    return transform_units<V>(direction, context, first_unit, unit_length, unit_count, output);
}

template <variant V>
uint32_t ZRV_DISK_CALL transform_with_iv(uint32_t direction, void* context, uint32_t iv_length, const uint8_t* iv,
                                         uint32_t unit_length, uint32_t unit_count, const uint8_t* input,
                                         uint8_t* output) noexcept {
    size_t total;
    if (!disk_total_length(unit_length, unit_count, &total)) return ZRV_E_UNIT_LENGTH;
    disk_copy_if_distinct(input, output, total);
    if (!iv) iv_length = 0;
    uint8_t unit_iv_bytes[16] = {};
    if (V == variant::a) {
        if (iv_length != 0) std::memcpy(unit_iv_bytes, iv, iv_length < 16 ? iv_length : 16);
    } else if (iv_length >= 4) {
        for (int i = 0; i < 4; ++i) std::memcpy(unit_iv_bytes + 4 * i, iv, 4);
    }
    if (unit_count != 1 && unit_length % k_block != 0) return ZRV_E_UNIT_LENGTH;
    if (total != 0)
        units_pass(V, disk_encrypting(direction), schedule_of(context), output, unit_length, unit_count,
                   [&unit_iv_bytes](uint32_t, uint8_t out[16]) { std::memcpy(out, unit_iv_bytes, 16); });
    return 0;
}

uint32_t ZRV_DISK_CALL unsupported_operation(...) noexcept { return ZRV_E_NOT_PROVIDED; }

template <variant V>
void fill_common(ZRV_disk_alg_descriptor* d) noexcept {
    d->set_key = set_key;
    d->transform_unit = transform_unit<V>;
    d->transform_units = transform_units<V>;
    d->copy_out = disk_copy_out;
    d->transform_with_iv = transform_with_iv<V>;
    d->transform_unit_ex = transform_unit_ex<V>;
    d->transform_units_copy = transform_units_copy<V>;
}

}  // namespace

bool prepare_aes256_cbc_descriptor(ZRV_disk_alg_descriptor* d) noexcept {
    std::memset(d, 0, sizeof(*d));
    d->get_info = get_info<variant::a>;
    d->clear_context = clear_context;
    if (!aes256_known_answer_test(aes256_active())) return false;
    fill_common<variant::a>(d);
    d->unsupported_operation = unsupported_operation;
    return true;
}

void prepare_vkaes256_cbc_descriptor(ZRV_disk_alg_descriptor* d) noexcept {
    std::memset(d, 0, sizeof(*d));
    d->get_info = get_info<variant::v>;
    d->clear_context = clear_context;
    fill_common<variant::v>(d);
}
