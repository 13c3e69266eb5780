// zrv.h: everything a caller of xolkrt32 needs. Load the module, look up
// ZRV_create_interface_factory, and ask the root factory for interfaces by name.
#ifndef ZRV_ZRV_H
#define ZRV_ZRV_H

#include "zrv/api.h"
#include "zrv/buffer.h"
#include "zrv/crypto.h"
#include "zrv/diskalgs.h"
#include "zrv/entropy.h"
#include "zrv/exception.h"
#include "zrv/factory.h"
#include "zrv/instance.h"
#include "zrv/integrity.h"
#include "zrv/platform.h"

// The one exported function: builds the factory tree, runs the start-up tests
// and returns the root with one reference for the caller, or null. Never throws.
extern "C" ZRV_EXPORT ZRVi_factory* ZRV_create_interface_factory();

// Its type, for callers that look it up with dlsym / GetProcAddress.
typedef ZRVi_factory* (*ZRV_create_interface_factory_fn)();

#endif
