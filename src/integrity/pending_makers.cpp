// PENDING: removed when the integrity check lands.
#include "frame/service_makers.h"

ZRVi_integrity_check* make_integrity_check() { return nullptr; }
ZRVi_instance* make_fips_mode() { return nullptr; }
