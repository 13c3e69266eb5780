// sector_constants: the fixed constants of the sector algorithms that are
// part of their definition. Changing any of them changes ciphertexts, so
// each is defined here once and used wherever units are transformed.
#ifndef ZRV_DISKALGS_SECTOR_CONSTANTS_H
#define ZRV_DISKALGS_SECTOR_CONSTANTS_H

#include <cstdint>

// Starting value of the VKAES-256-CBC tail register: the first 16 bytes of
// the fractional part of pi (0x243F6A88...), a constant with nothing hidden
// in it. It affects every unit whose length is not a multiple of 16.
inline constexpr uint8_t k_vkaes_tail_start[16] = {0x24, 0x3f, 0x6a, 0x88, 0x85, 0xa3, 0x08, 0xd3,
                                                   0x13, 0x19, 0x8a, 0x2e, 0x03, 0x70, 0x73, 0x44};

// RC5 tweak constant C: the second chaining word of unit u starts as u ^ C.
// RC5's own magic constant Q32 (0x9E3779B9, from the golden ratio).
inline constexpr uint32_t k_rc5_tweak = 0x9E3779B9u;

// RC5 tail constant T: the start of the 8-byte tail register, RC5's magic
// constants P32 (0xB7E15163, from e) and Q32, each stored little-endian.
inline constexpr uint8_t k_rc5_tail_start[8] = {0x63, 0x51, 0xE1, 0xB7, 0xB9, 0x79, 0x37, 0x9E};

#endif
