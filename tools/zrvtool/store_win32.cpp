// Windows backend of store.h: the registry itself, through advapi32. Keys
// are created non-volatile or volatile (REG_OPTION_VOLATILE) as asked; an
// existing key is used as it is, as the module does.
#include <windows.h>

#include "os/store_keys.h"
#include "store.h"
#include "util.h"

namespace zrvtool {

const char* hive_name(store_hive hive) {
    return hive == store_hive::local_machine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

namespace {

HKEY root_of(store_hive hive) { return hive == store_hive::local_machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

std::string key_name(store_hive hive, const std::string& key_path) {
    return std::string(hive_name(hive)) + "\\" + key_path;
}

// The registry refuses empty components itself; these names never reach it.
bool valid_key(const std::string& key_path) {
    return !key_path.empty() && key_path.front() != '\\' && key_path.back() != '\\' &&
           key_path.find("\\\\") == std::string::npos;
}

class open_key {
public:
    open_key(store_hive hive, const std::string& key_path, REGSAM access) {
        if (valid_key(key_path)) RegOpenKeyExA(root_of(hive), key_path.c_str(), 0, access, &m_key);
    }
    ~open_key() {
        if (m_key) RegCloseKey(m_key);
    }
    HKEY get() const { return m_key; }
    // When the key was last written, in seconds since 1970 (a key's values
    // share its one time).
    int64_t written() const {
        FILETIME time{};
        if (RegQueryInfoKeyA(m_key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, &time) != ERROR_SUCCESS)
            return 0;
        const uint64_t ticks = (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
        return int64_t(ticks / 10000000u) - 11644473600LL;
    }

private:
    HKEY m_key = nullptr;
};

}  // namespace

std::string store_key_directory(store_hive hive, bool, const std::string& key_path) {
    return valid_key(key_path) ? key_name(hive, key_path) : std::string();
}

std::string store_volatile_hive_directory(store_hive hive) {
    return key_name(hive, k_store_records_key);
}

bool store_read_value(store_hive hive, const std::string& key_path, const std::string& value_name,
                      std::vector<uint8_t>* bytes, int64_t* modified_seconds) {
    open_key key(hive, key_path, KEY_READ);
    if (!key.get()) return false;
    if (modified_seconds) *modified_seconds = key.written();
    const std::wstring name(value_name.begin(), value_name.end());
    DWORD size = 0;
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) return false;
    // Exactly the stored size: with room to spare a REG_SZ may gain a NUL.
    bytes->assign(size, 0);
    if (size == 0) return true;
    return RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, bytes->data(), &size) == ERROR_SUCCESS;
}

bool store_read_byte_string(store_hive hive, const std::string& key_path, const std::string& value_name,
                            std::string* text, int64_t* modified_seconds) {
    open_key key(hive, key_path, KEY_READ);
    if (!key.get()) return false;
    if (modified_seconds) *modified_seconds = key.written();
    DWORD size = 0;
    if (RegQueryValueExA(key.get(), value_name.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return false;
    std::string bytes(size, '\0');
    if (size > 0 && RegQueryValueExA(key.get(), value_name.c_str(), nullptr, nullptr,
                                     reinterpret_cast<BYTE*>(bytes.data()), &size) != ERROR_SUCCESS)
        return false;
    const size_t end = bytes.find('\0');
    *text = end == std::string::npos ? bytes : bytes.substr(0, end);
    return true;
}

std::string store_read_location(store_hive hive, const std::string& key_path) { return key_name(hive, key_path); }

void store_write_value(store_hive hive, bool volatile_key, const std::string& key_path, const std::string& value_name,
                       const std::vector<uint8_t>& bytes) {
    if (!valid_key(key_path)) throw tool_error("no registry key " + key_name(hive, key_path));
    HKEY key = nullptr;
    const DWORD options = volatile_key ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE;
    if (RegCreateKeyExA(root_of(hive), key_path.c_str(), 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        throw tool_error("cannot create the key " + key_name(hive, key_path));
    // The setting is a DWORD; anything else is stored as the bytes it is.
    const DWORD type = bytes.size() == 4 ? REG_DWORD : REG_BINARY;
    const LONG status = RegSetValueExA(key, value_name.c_str(), 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) throw tool_error("cannot set " + key_name(hive, key_path) + "\\" + value_name);
}

void store_remove_value(store_hive hive, const std::string& key_path, const std::string& value_name) {
    open_key key(hive, key_path, KEY_SET_VALUE);
    if (!key.get()) return;
    const LONG status = RegDeleteValueA(key.get(), value_name.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        throw tool_error("cannot remove " + key_name(hive, key_path) + "\\" + value_name);
}

std::string store_value_path(store_hive hive, bool, const std::string& key_path, const std::string& value_name) {
    return valid_key(key_path) ? key_name(hive, key_path) + "\\" + value_name : std::string();
}

}  // namespace zrvtool
