// The platform services' makers, called by ZRV_platform_lib_factory
// (module/). Each returns a new object carrying one reference, or throws what
// its constructor throws.
#ifndef ZRV_PLATFORM_PLATFORM_MAKERS_H
#define ZRV_PLATFORM_PLATFORM_MAKERS_H

#include "zrv/zrv.h"

ZRVi_instance* make_event(ZRVi_factory* root);
ZRVi_instance* make_mutex();
ZRVi_instance* make_thread_manager();

#endif
