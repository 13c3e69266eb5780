// The disk-algorithm catalogue's maker, called by ZRV_crypto_dynamic_factory
// (module/).
#ifndef ZRV_DISKALGS_DISKALGS_MAKERS_H
#define ZRV_DISKALGS_DISKALGS_MAKERS_H

#include <cstdint>

#include "zrv/zrv.h"

// Returns a new catalogue carrying one reference, or throws what its
// constructor throws.
ZRVi_crypto_disk_algs* make_crypto_disk_algs(int32_t restricted);

#endif
