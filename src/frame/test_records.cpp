#include "frame/test_records.h"

#include <cstdio>

#include "base/utf16_text.h"
#include "os/paths.h"
#include "os/registry.h"
#include "os/store_keys.h"
#include "zrv/exception.h"

namespace {

constexpr size_t k_max_base_name = 63;
constexpr size_t k_max_cause = 254;

// File name without directory and without extension; both separators count
// so that a Windows-style path gives the same name.
std::u16string base_name(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    std::u16string wide = utf8_to_utf16(name);
    if (wide.size() > k_max_base_name) {
        size_t keep = k_max_base_name;
        // Never keep half of a surrogate pair.
        if (wide[keep - 1] >= 0xD800 && wide[keep - 1] <= 0xDBFF) --keep;
        wide.resize(keep);
    }
    return wide;
}

// The paths as UTF-8, taken from their UTF-16 form where the platform
// reports them so (Windows), else from the byte strings (Linux).
bool module_path_utf8(std::string& out) {
    std::u16string wide;
    if (os_module_path_wide(wide)) return utf16_to_utf8(wide, out);
    return os_module_path(out);
}

bool program_path_utf8(std::string& out) {
    std::u16string wide;
    if (os_program_path_wide(wide)) return utf16_to_utf8(wide, out);
    return os_program_path(out);
}

// Writes one value under the record key, HKEY_LOCAL_MACHINE first: set
// stores it in an open key. True when it landed.
template <class Set>
bool write_record(const std::u16string& key_path, Set set) {
    for (os_hive hive : {os_hive::local_machine, os_hive::current_user}) {
        os_registry_key* key = os_registry_create_key(hive, key_path, true);
        if (!key) continue;
        const bool written = set(key);
        os_registry_close_key(key);
        if (written) return true;
    }
    return false;
}

}  // namespace

std::u16string test_record_key_path(const std::string& module_path, const std::string& program_path) {
    return std::u16string(k_store_records_key_utf16) + u"\\" + base_name(module_path) + u"_" + base_name(program_path);
}

void record_integrity_status(bool passed) {
    std::string module_path;
    if (!module_path_utf8(module_path))
        throw ZRV_exception("Crypto module failed to record integrity test results: no module path", ZRV_E_INTEGRITY);
    std::string program_path;
    if (!program_path_utf8(program_path))
        throw ZRV_exception("Crypto module failed to record integrity test results: no exe path", ZRV_E_INTEGRITY);
    const std::u16string status = passed ? u"Passed" : u"Failed";
    const uint32_t size = uint32_t((status.size() + 1) * sizeof(char16_t));
    // REG_SZ in UTF-16LE with its NUL, whatever the host's byte order.
    uint8_t bytes[16] = {};
    for (size_t i = 0; i < status.size(); ++i) {
        bytes[2 * i] = uint8_t(status[i]);
        bytes[2 * i + 1] = uint8_t(status[i] >> 8);
    }
    if (!write_record(test_record_key_path(module_path, program_path), [&](os_registry_key* key) {
            return os_registry_set_value(key, k_store_status_value_utf16, OS_REG_SZ, bytes, size);
        }))
        throw ZRV_exception("Crypto module failed to record integrity test results", ZRV_E_INTEGRITY);
}

void record_failure_cause(const char* message, uint32_t code) noexcept {
    try {
        std::string module_path, program_path;
        if (!module_path_utf8(module_path) || !program_path_utf8(program_path)) return;
        char text[k_max_cause + 1];
        const int length = std::snprintf(text, sizeof(text), "0x%08lX : %s", static_cast<unsigned long>(code),
                                         message && *message ? message : "<empty>");
        if (length < 0) return;
        // The cause is a byte string, set as the platform's registry sets those.
        write_record(test_record_key_path(module_path, program_path), [&](os_registry_key* key) {
            return os_registry_set_byte_string(key, k_store_cause_value_utf16, text);
        });
    } catch (...) {
    }
}
