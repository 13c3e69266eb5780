#include "module/startup_tests.h"

#include <string>

#include "frame/test_records.h"
#include "os/paths.h"
#include "zrv/zrv.h"

namespace {
// The byte-string path that names the drive root stands for the module's
// installed location.
constexpr char k_installed_module[] = "C:\\QlnExtensions\\xolkrt32de.dlm";

bool is_drive_root(const std::string& path) {
    return path.size() == 3 && (path[0] == 'C' || path[0] == 'c') && path[1] == ':' && path[2] == '\\';
}

// Verifies the module file by its UTF-16 path where the platform has one,
// else by its byte-string path. Exceptions of the check itself end up as a
// failed verification, still recorded. False in *located when there is no
// path at all (nothing is recorded then).
bool verify_module_file(ZRVi_integrity_check* check, bool* located) {
    *located = true;
    std::u16string wide;
    std::string narrow;
    if (!os_module_path_wide(wide)) {
        if (!os_module_path(narrow)) {
            *located = false;
            return false;
        }
        if (is_drive_root(narrow)) narrow = k_installed_module;
    }
    try {
        if (!wide.empty()) return check->verify_file_wide(wide.c_str()) != 0;
        return check->verify_file(narrow.c_str()) != 0;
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
        if (!check) return false;
        bool located = false;
        bool passed = verify_module_file(check.get(), &located);
        if (!located) return false;
        if (passed) passed = run_self_tests(root);
        if (passed) passed = check_disk_catalogue(root);
        record_integrity_status(passed);
        return passed;
    } catch (...) {
        return false;
    }
}
