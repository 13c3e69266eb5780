// PENDING: removed when the entropy sources land.
#include "frame/service_makers.h"

ZRVi_rand_entropy* make_entropy_source(ZRVi_factory*) { return nullptr; }
void stop_entropy_source(ZRVi_rand_entropy*) noexcept {}
