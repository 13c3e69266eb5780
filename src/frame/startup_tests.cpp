// PENDING: the start-up tests are wired in once integrity, self tests and the
// disk catalogue exist; until then the entry point only builds the tree.
#include "frame/startup_tests.h"

bool run_integrity_tests(ZRVi_factory*) noexcept { return true; }
