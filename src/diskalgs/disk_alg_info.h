// disk_alg_info: the 340-byte info records of the four disk algorithms, kept
// in one place: the module hands them out through get_info, and the
// stand-in image generator (tools/mkimages) embeds the same records.
#ifndef ZRV_DISKALGS_DISK_ALG_INFO_H
#define ZRV_DISKALGS_DISK_ALG_INFO_H

#include <cstdint>

#include "zrv/diskalgs.h"

// Algorithm ids of the catalogue.
enum : uint32_t {
    ZRV_DISK_ALG_RC5_12 = 0,
    ZRV_DISK_ALG_RC5_18 = 1,
    ZRV_DISK_ALG_VKAES_256_CBC = 17,
    ZRV_DISK_ALG_AES_256_CBC = 18,
};

// The record of algorithm_id, or null for an id the module does not know.
const ZRV_disk_alg_info* disk_alg_info_record(uint32_t algorithm_id) noexcept;

#endif
