#include "diskalgs/disk_common.h"

uint32_t ZRV_DISK_CALL disk_copy_out(uint32_t count, const uint8_t* source, uint32_t source_length,
                                     uint8_t* destination) noexcept {
    uint32_t n = count < source_length ? count : source_length;
    if (n != 0) std::memmove(destination, source, n);
    return 0;
}
