// Helpers shared by the sector algorithms: argument conventions of the
// descriptor functions and the bounded copy of slot 5.
#ifndef ZRV_DISKALGS_DISK_COMMON_H
#define ZRV_DISKALGS_DISK_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zrv/diskalgs.h"

// Only the low byte of a direction argument counts; non-zero encrypts.
inline bool disk_encrypting(uint32_t direction) noexcept { return (direction & 0xff) != 0; }

// unit_length * unit_count in bytes, computed without 32-bit overflow; false
// when the product does not fit the address space (possible on 32-bit).
inline bool disk_total_length(uint32_t unit_length, uint32_t unit_count, size_t* total) noexcept {
    uint64_t product = uint64_t(unit_length) * unit_count;
    if (product > SIZE_MAX) return false;
    *total = static_cast<size_t>(product);
    return true;
}

// Copies input to output when they are different buffers (they may overlap).
inline void disk_copy_if_distinct(const uint8_t* input, uint8_t* output, size_t length) noexcept {
    if (input != output && length != 0) std::memmove(output, input, length);
}

// Reverses the order of all bytes, eight at a time from both ends.
inline void disk_reverse(uint8_t* data, size_t length) noexcept {
    size_t i = 0, j = length;
    for (; j - i >= 16; i += 8, j -= 8) {
        uint64_t front, back;
        std::memcpy(&front, data + i, 8);
        std::memcpy(&back, data + j - 8, 8);
        front = __builtin_bswap64(front);
        back = __builtin_bswap64(back);
        std::memcpy(data + i, &back, 8);
        std::memcpy(data + j - 8, &front, 8);
    }
    for (; i + 1 < j; ++i, --j) {
        uint8_t t = data[i];
        data[i] = data[j - 1];
        data[j - 1] = t;
    }
}

// Written out so the compiler merges the four bytes into one store.
inline void disk_store_le32(uint8_t* p, uint32_t v) noexcept {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint32_t disk_load_le32(const uint8_t* p) noexcept {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Slot 5 of every descriptor: copies min(count, source_length) bytes; 0.
uint32_t ZRV_DISK_CALL disk_copy_out(uint32_t count, const uint8_t* source, uint32_t source_length,
                                     uint8_t* destination) noexcept;

#endif
