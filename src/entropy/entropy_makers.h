// The entropy source's makers, called by ZRV_crypto_dynamic_factory (module/).
#ifndef ZRV_ENTROPY_ENTROPY_MAKERS_H
#define ZRV_ENTROPY_ENTROPY_MAKERS_H

#include "zrv/zrv.h"

// Chooses the RDRAND source when the processor offers it, else the network
// collector built from system_factory. Returns a new object carrying one
// reference, or throws what its constructor throws.
ZRVi_rand_entropy* make_entropy_source(ZRVi_factory* system_factory);
// Stops the network collector's capture thread when source is one; no-op for
// any other source. Never throws.
void stop_entropy_source(ZRVi_rand_entropy* source) noexcept;

#endif
