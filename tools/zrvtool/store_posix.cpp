#include "store.h"

#include "os/posix/registry_location.h"
#include "sys.h"
#include "util.h"

namespace zrvtool {

namespace {

const size_t k_max_value_size = 65536;

os_hive os_hive_of(store_hive hive) {
    return hive == store_hive::local_machine ? os_hive::local_machine : os_hive::current_user;
}

}  // namespace

const char* hive_name(store_hive hive) { return posix_hive_name(os_hive_of(hive)); }

namespace {

// Where each hive and kind of key lives, as the module's registry backend
// finds it (os/posix/registry_location.h); the per-user runtime directory is
// looked for, never made.
std::string hive_directory(store_hive hive, bool volatile_key) {
    posix_hive_location where;
    if (!posix_locate_hive(os_hive_of(hive), volatile_key, where)) return std::string();
    std::string dir = where.user_runtime_fallback ? sys_user_runtime_directory(false, nullptr) : where.base;
    if (dir.empty() || dir[0] != '/') return std::string();
    for (const std::string& component : where.components) dir += "/" + component;
    return dir;
}

}  // namespace

std::string store_volatile_hive_directory(store_hive hive) { return hive_directory(hive, true); }

std::string store_key_directory(store_hive hive, bool volatile_key, const std::string& key_path) {
    std::string dir = hive_directory(hive, volatile_key);
    if (dir.empty()) return dir;
    size_t pos = 0;
    for (;;) {
        size_t next = key_path.find('\\', pos);
        std::string component = key_path.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        if (!posix_store_name_valid(component)) return std::string();
        dir += "/" + component;
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    return dir;
}

namespace {

// An existing key is used as it is, whatever kind was asked for, as the
// registry does. Reading looks at the persistent key first; creating looks
// for an existing key of the other kind first and otherwise makes the kind
// asked for. Empty when the key path is invalid.
std::string existing_or(store_hive hive, bool first_kind_volatile, const std::string& key_path, bool fallback_volatile) {
    std::string first = store_key_directory(hive, first_kind_volatile, key_path);
    if (!first.empty() && sys_is_directory(first)) return first;
    return store_key_directory(hive, fallback_volatile, key_path);
}

std::string key_for_reading(store_hive hive, const std::string& key_path) {
    return existing_or(hive, false, key_path, true);
}

std::string key_for_writing(store_hive hive, bool volatile_key, const std::string& key_path) {
    return existing_or(hive, !volatile_key, key_path, volatile_key);
}

std::string value_in(const std::string& dir, const std::string& value_name) {
    if (dir.empty() || !posix_store_name_valid(value_name)) return std::string();
    return dir + "/" + value_name;
}

}  // namespace

std::string store_value_path(store_hive hive, bool volatile_key, const std::string& key_path,
                             const std::string& value_name) {
    return value_in(key_for_writing(hive, volatile_key, key_path), value_name);
}

bool store_read_value(store_hive hive, const std::string& key_path, const std::string& value_name,
                      std::vector<uint8_t>* bytes, int64_t* modified_seconds) {
    std::string path = value_in(key_for_reading(hive, key_path), value_name);
    if (path.empty()) return false;
    // A value is a small regular file; anything else (a FIFO, a link to a
    // device) is not read, so that no store content can hang or exhaust us.
    std::string content;
    if (!sys_read_small_regular_file(path, k_max_value_size, &content, modified_seconds)) return false;
    bytes->assign(content.begin(), content.end());
    return true;
}

bool store_read_byte_string(store_hive hive, const std::string& key_path, const std::string& value_name,
                            std::string* text, int64_t* modified_seconds) {
    std::vector<uint8_t> bytes;
    if (!store_read_value(hive, key_path, value_name, &bytes, modified_seconds)) return false;
    text->clear();
    for (uint8_t b : bytes) {
        if (b == 0) break;
        text->push_back(static_cast<char>(b));
    }
    return true;
}

std::string store_read_location(store_hive hive, const std::string& key_path) {
    return key_for_reading(hive, key_path);
}

void store_write_value(store_hive hive, bool volatile_key, const std::string& key_path, const std::string& value_name,
                       const std::vector<uint8_t>& bytes) {
    std::string dir = key_for_writing(hive, volatile_key, key_path);
    std::string path = value_in(dir, value_name);
    if (path.empty()) throw tool_error(std::string("no store location for ") + hive_name(hive) + "\\" + key_path);
    // Volatile keys are owner-only; persistent ones readable by all.
    bool is_volatile = dir == store_key_directory(hive, true, key_path);
    if (!sys_make_directories(dir, is_volatile ? 0700 : 0755)) throw tool_error("cannot create the key directory " + dir);
    std::string error;
    if (!sys_write_file_atomic(path, bytes.data(), bytes.size(), is_volatile ? 0600 : 0644, &error))
        throw tool_error(error);
}

void store_remove_value(store_hive hive, const std::string& key_path, const std::string& value_name) {
    std::string path = value_in(key_for_reading(hive, key_path), value_name);
    if (path.empty()) throw tool_error(std::string("no store location for ") + hive_name(hive) + "\\" + key_path);
    if (!sys_remove_file(path)) throw tool_error("cannot remove " + path);
}

}  // namespace zrvtool
