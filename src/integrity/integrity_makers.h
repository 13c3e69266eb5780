// The integrity services' makers, called by ZRV_integrity_lib_factory
// (module/). Each returns a new object carrying one reference, or throws what
// its constructor throws.
#ifndef ZRV_INTEGRITY_INTEGRITY_MAKERS_H
#define ZRV_INTEGRITY_INTEGRITY_MAKERS_H

#include "zrv/zrv.h"

ZRVi_integrity_check* make_integrity_check();
ZRVi_instance* make_fips_mode();

#endif
