// disk_descriptors: preparation of the four algorithm descriptors the
// catalogue offers. Each clears all 23 slots and fills those its algorithm
// provides with plain functions of the module.
#ifndef ZRV_DISKALGS_DISK_DESCRIPTORS_H
#define ZRV_DISKALGS_DISK_DESCRIPTORS_H

#include "zrv/diskalgs.h"

// Runs the AES known-answer test on the active AES implementation; false
// (slots 0 and 2 set, the rest null) when it fails.
bool prepare_aes256_cbc_descriptor(ZRV_disk_alg_descriptor* descriptor) noexcept;
// These cannot fail and run no test.
void prepare_vkaes256_cbc_descriptor(ZRV_disk_alg_descriptor* descriptor) noexcept;
void prepare_rc5_12_descriptor(ZRV_disk_alg_descriptor* descriptor) noexcept;
void prepare_rc5_18_descriptor(ZRV_disk_alg_descriptor* descriptor) noexcept;

#endif
