// diskalgs.h: the disk algorithm catalogue, its descriptors and info records.
//
// Descriptors are records of plain C function pointers that callers copy out
// and call directly; they return status codes and never throw.
#ifndef ZRV_DISKALGS_H
#define ZRV_DISKALGS_H

#include "zrv/instance.h"

extern "C" {

// Algorithm info record: 340 bytes, little-endian.
struct ZRV_disk_alg_info {
    uint32_t algorithm_id;   // 18 AES-256-CBC, 17 VKAES-256-CBC, 0 RC5-12, 1 RC5-18
    ZRV_wchar name[128];     // UTF-16, NUL-terminated, zero-filled
    uint32_t key_length;
    uint16_t min_key_length;
    uint16_t max_key_length;
    uint16_t block_length;
    uint16_t context_size;
    uint16_t reserved1;
    uint16_t attributes;
    uint8_t reserved2[64];
};
static_assert(sizeof(ZRV_disk_alg_info) == 340, "info record layout");

// Direction arguments: only the low byte counts; non-zero encrypts.
typedef void(ZRV_DISK_CALL* ZRV_disk_get_info_fn)(ZRV_disk_alg_info* destination);
typedef uint32_t(ZRV_DISK_CALL* ZRV_disk_set_key_fn)(uint32_t key_length, const uint8_t* key, uint32_t context_size,
                                                     void* context);
typedef uint32_t(ZRV_DISK_CALL* ZRV_disk_clear_context_fn)(void* context);
typedef uint32_t(ZRV_DISK_CALL* ZRV_disk_transform_unit_fn)(uint32_t direction, void* context, uint32_t unit,
                                                            uint32_t length, uint8_t* data);
typedef uint32_t(ZRV_DISK_CALL* ZRV_disk_transform_units_fn)(uint32_t direction, void* context, uint32_t first_unit,
                                                             uint32_t unit_length, uint32_t unit_count, uint8_t* data);
typedef uint32_t(ZRV_DISK_CALL* ZRV_disk_copy_out_fn)(uint32_t count, const uint8_t* source, uint32_t source_length,
                                                      uint8_t* destination);
typedef uint32_t(ZRV_DISK_CALL* ZRV_disk_transform_with_iv_fn)(uint32_t direction, void* context, uint32_t iv_length,
                                                               const uint8_t* iv, uint32_t unit_length,
                                                               uint32_t unit_count, const uint8_t* input,
                                                               uint8_t* output);
typedef uint32_t(ZRV_DISK_CALL* ZRV_disk_transform_unit_ex_fn)(uint32_t direction, void* context, uint32_t unit,
                                                               uint32_t length, uint8_t* data, uint32_t ignored);
typedef uint32_t(ZRV_DISK_CALL* ZRV_disk_transform_units_copy_fn)(uint32_t direction, void* context,
                                                                  uint32_t first_unit, uint32_t unit_length,
                                                                  uint32_t unit_count, const uint8_t* input,
                                                                  uint8_t* output, uint32_t ignored);
typedef uint32_t(ZRV_DISK_CALL* ZRV_disk_unsupported_fn)(...);

// Algorithm descriptor: 23 pointer slots.
struct ZRV_disk_alg_descriptor {
    ZRV_disk_get_info_fn get_info;                          // slot 0
    ZRV_disk_set_key_fn set_key;                            // slot 1
    ZRV_disk_clear_context_fn clear_context;                // slot 2
    ZRV_disk_transform_unit_fn transform_unit;              // slot 3
    ZRV_disk_transform_units_fn transform_units;            // slot 4
    ZRV_disk_copy_out_fn copy_out;                          // slot 5
    void* reserved6;                                        // slot 6: always null
    ZRV_disk_transform_with_iv_fn transform_with_iv;        // slot 7
    ZRV_disk_transform_unit_ex_fn transform_unit_ex;        // slot 8
    ZRV_disk_transform_units_copy_fn transform_units_copy;  // slot 9
    ZRV_disk_unsupported_fn unsupported_operation;          // slot 10: AES-256-CBC only
    void* reserved[12];                                     // slots 11 to 22: always null
};
static_assert(sizeof(ZRV_disk_alg_descriptor) == 23 * sizeof(void*), "descriptor layout");

}  // extern "C"

class ZRV_TYPE_VISIBLE ZRVi_crypto_disk_algs : public ZRVi_instance {
public:
    virtual int32_t check() = 0;                                                         // slot 2: 1 or 0
    virtual int32_t get_descriptor(uint32_t index, ZRV_disk_alg_descriptor* destination) = 0;  // slot 3: 1 or 0
    virtual uint32_t get_module_image(int32_t algorithm_id, uint8_t* destination, uint32_t capacity) = 0;  // slot 4
};
ZRV_INTERFACE_NAME(ZRVi_crypto_disk_algs);

#endif
