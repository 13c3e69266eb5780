// PENDING: removed when the disk algorithm catalogue lands.
#include "frame/service_makers.h"

ZRVi_crypto_disk_algs* make_crypto_disk_algs(int32_t) { return nullptr; }
