// The module's one exported function.
#include "module/concrete_factories.h"
#include "module/startup_tests.h"

extern "C" ZRV_EXPORT ZRVi_factory* ZRV_create_interface_factory() {
    try {
        ZRV_crypto_lib_factory* root = zrv_build_factory_tree();
        if (!run_integrity_tests(root)) {
            // Destroyed at once through the destructor: the children's
            // references on root are dropped as the tree comes down.
            delete root;
            throw ZRV_exception("Crypto module failed integrity tests", ZRV_E_INTEGRITY);
        }
        return root;
    } catch (...) {
        return nullptr;
    }
}
