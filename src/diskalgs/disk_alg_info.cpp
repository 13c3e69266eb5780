#include "diskalgs/disk_alg_info.h"

namespace {

// id, name, key length, min, max, block, context size, reserved, attributes.
const ZRV_disk_alg_info k_records[] = {
    {ZRV_DISK_ALG_AES_256_CBC, u"AES-256-CBC", 32, 32, 32, 16, 512, 0, 24, {}},
    {ZRV_DISK_ALG_VKAES_256_CBC, u"VKAES-256-CBC", 32, 32, 32, 16, 512, 0, 24, {}},
    {ZRV_DISK_ALG_RC5_12, u"RC5-12", 8, 8, 128, 8, 256, 0, 4, {}},
    {ZRV_DISK_ALG_RC5_18, u"RC5-18", 8, 8, 128, 8, 256, 0, 4, {}},
};

}  // namespace

const ZRV_disk_alg_info* disk_alg_info_record(uint32_t algorithm_id) noexcept {
    for (const ZRV_disk_alg_info& record : k_records)
        if (record.algorithm_id == algorithm_id) return &record;
    return nullptr;
}
