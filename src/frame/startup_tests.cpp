#include "frame/startup_tests.h"

#include <string>

#include "frame/test_records.h"
#include "os/paths.h"
#include "zrv/zrv.h"

namespace {
// Verifies the module file; false when it cannot be checked. Exceptions of the
// check itself end up as a failed verification, still recorded below.
bool verify_module_file(ZRVi_integrity_check* check, const std::string& path) {
    try {
        return check->verify_file(path.c_str()) != 0;
    } catch (...) {
        return false;
    }
}

bool run_self_tests(ZRVi_factory* root) {
    ZRV_interface_ptr<ZRVi_crypto_self_tests> tests(find_interface<ZRVi_crypto_self_tests>(root));
    return tests && tests->run_tests();
}

bool check_disk_catalogue(ZRVi_factory* root) {
    ZRV_interface_ptr<ZRVi_crypto_disk_algs> catalogue(find_interface<ZRVi_crypto_disk_algs>(root));
    return catalogue && catalogue->check() != 0;
}
}  // namespace

bool run_integrity_tests(ZRVi_factory* root) noexcept {
    try {
        ZRV_interface_ptr<ZRVi_integrity_check> check(find_interface<ZRVi_integrity_check>(root));
        std::string module_path;
        // This platform reports the module path as a byte string, recorded at
        // load; there is no wide form and no drive-root special case.
        if (!check || !os_module_path(module_path)) return false;

        bool passed = verify_module_file(check.get(), module_path);
        if (passed) passed = run_self_tests(root);
        if (passed) passed = check_disk_catalogue(root);
        record_integrity_status(passed);
        return passed;
    } catch (...) {
        return false;
    }
}
