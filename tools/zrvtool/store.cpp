#include "store.h"

#include <cstdio>
#include <cstdlib>

#include "sys.h"
#include "util.h"

namespace zrvtool {

const char* hive_name(store_hive hive) {
    return hive == store_hive::local_machine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool valid_component(const std::string& c) {
    return !c.empty() && c != "." && c != ".." && c.find('/') == std::string::npos &&
           c.find('\0') == std::string::npos;
}

// Where each hive and kind of key lives. This is the one place that knows the
// store's locations; keep it in step with the module's registry backend.
std::string hive_directory(store_hive hive, bool volatile_key) {
    const std::string name = hive_name(hive);
    std::string root = env("ZRV_REGISTRY_ROOT");
    if (!root.empty()) return root + "/" + name + (volatile_key ? "-volatile" : "");
    if (hive == store_hive::local_machine)
        return (volatile_key ? "/run/xolkrt32/" : "/etc/xolkrt32/") + name;
    if (volatile_key) {
        std::string runtime = env("XDG_RUNTIME_DIR");
        return runtime.empty() ? std::string() : runtime + "/xolkrt32/" + name;
    }
    std::string home = env("HOME");
    return home.empty() ? std::string() : home + "/.config/xolkrt32/" + name;
}

}  // namespace

std::string store_key_directory(store_hive hive, bool volatile_key, const std::string& key_path) {
    std::string dir = hive_directory(hive, volatile_key);
    if (dir.empty()) return dir;
    size_t pos = 0;
    for (;;) {
        size_t next = key_path.find('\\', pos);
        std::string component = key_path.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        if (!valid_component(component)) return std::string();
        dir += "/" + component;
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    return dir;
}

std::string store_value_path(store_hive hive, bool volatile_key, const std::string& key_path,
                             const std::string& value_name) {
    std::string dir = store_key_directory(hive, volatile_key, key_path);
    if (dir.empty() || !valid_component(value_name)) return std::string();
    return dir + "/" + value_name;
}

bool store_read_value(store_hive hive, bool volatile_key, const std::string& key_path, const std::string& value_name,
                      std::vector<uint8_t>* bytes) {
    std::string path = store_value_path(hive, volatile_key, key_path, value_name);
    if (path.empty()) return false;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bytes->clear();
    uint8_t chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) bytes->insert(bytes->end(), chunk, chunk + n);
    bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

void store_write_value(store_hive hive, bool volatile_key, const std::string& key_path, const std::string& value_name,
                       const std::vector<uint8_t>& bytes) {
    std::string dir = store_key_directory(hive, volatile_key, key_path);
    std::string path = store_value_path(hive, volatile_key, key_path, value_name);
    if (path.empty()) throw tool_error(std::string("no store location for ") + hive_name(hive) + "\\" + key_path);
    // Volatile keys are owner-only; the persistent setting is readable by all.
    if (!sys_make_directories(dir, volatile_key ? 0700 : 0755)) throw tool_error("cannot create the key directory " + dir);
    std::string error;
    if (!sys_write_file_atomic(path, bytes.data(), bytes.size(), volatile_key ? 0600 : 0644, &error))
        throw tool_error(error);
}

void store_remove_value(store_hive hive, bool volatile_key, const std::string& key_path,
                        const std::string& value_name) {
    std::string path = store_value_path(hive, volatile_key, key_path, value_name);
    if (path.empty()) throw tool_error(std::string("no store location for ") + hive_name(hive) + "\\" + key_path);
    if (!sys_remove_file(path)) throw tool_error("cannot remove " + path);
}

}  // namespace zrvtool
