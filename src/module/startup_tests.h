// Start-up tests run by the entry point before it hands out the root.
#ifndef ZRV_MODULE_STARTUP_TESTS_H
#define ZRV_MODULE_STARTUP_TESTS_H

#include "zrv/factory.h"

// True when every start-up test passed and the outcome was recorded. Lets no
// exception out.
bool run_integrity_tests(ZRVi_factory* root) noexcept;

#endif
