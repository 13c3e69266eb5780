#include "os/posix/registry_location.h"

#include <cstdlib>

namespace {
bool absolute(const char* path) { return path && path[0] == '/'; }
}  // namespace

const char* posix_hive_name(os_hive hive) {
    return hive == os_hive::local_machine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

bool posix_locate_hive(os_hive hive, bool volatile_keys, posix_hive_location& out) {
    out = posix_hive_location{};
    const char* root = std::getenv("ZRV_REGISTRY_ROOT");
    if (root && *root) {
        if (!absolute(root)) return false;
        out.base = root;
        out.may_create_base = true;
        out.components = {volatile_keys ? "volatile" : "persistent", posix_hive_name(hive)};
        return true;
    }
    if (volatile_keys) {
        if (hive == os_hive::local_machine) {
            out.base = "/run";
        } else {
            const char* runtime = std::getenv("XDG_RUNTIME_DIR");
            if (absolute(runtime))
                out.base = runtime;
            else if (runtime && *runtime)
                return false;  // set but relative: a mistake, not a default
            else
                out.user_runtime_fallback = true;
        }
    } else {
        if (hive == os_hive::local_machine) {
            out.base = "/etc";
        } else {
            const char* config = std::getenv("XDG_CONFIG_HOME");
            out.may_create_base = true;
            if (absolute(config)) {
                out.base = config;
            } else {
                const char* home = std::getenv("HOME");
                if (!absolute(home)) return false;
                out.base = std::string(home) + "/.config";
            }
        }
    }
    out.components = {"xolkrt32", "registry", posix_hive_name(hive)};
    return true;
}

bool posix_store_name_valid(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}
