#include "integrity/integrity_key.h"

#ifndef ZRV_INTEGRITY_KEY_HEX
#error "ZRV_INTEGRITY_KEY_HEX (64 hex digits) must be defined by the build"
#endif

namespace {

constexpr char k_key_hex[] = ZRV_INTEGRITY_KEY_HEX;
static_assert(sizeof(k_key_hex) - 1 == 2 * INTEGRITY_KEY_SIZE, "ZRV_INTEGRITY_KEY_HEX must hold 64 hex digits");

constexpr int hex_value(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

constexpr bool all_hex() {
    for (size_t i = 0; i < 2 * INTEGRITY_KEY_SIZE; ++i)
        if (hex_value(k_key_hex[i]) < 0) return false;
    return true;
}
static_assert(all_hex(), "ZRV_INTEGRITY_KEY_HEX must hold only hex digits");

struct key_bytes {
    uint8_t bytes[INTEGRITY_KEY_SIZE];
};

constexpr key_bytes parse() {
    key_bytes key{};
    for (size_t i = 0; i < INTEGRITY_KEY_SIZE; ++i)
        key.bytes[i] = uint8_t(hex_value(k_key_hex[2 * i]) * 16 + hex_value(k_key_hex[2 * i + 1]));
    return key;
}

constexpr key_bytes k_key = parse();

}  // namespace

const uint8_t* integrity_key() noexcept { return k_key.bytes; }
