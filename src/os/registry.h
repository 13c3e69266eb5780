// OS seam: the registry store. On Windows a thin wrapper over advapi32; on
// Linux keys are directories and each value a file of its raw bytes.
//
// Linux locations (the README repeats them):
//   volatile keys, gone at restart (tmpfs), owner-only (0700/0600):
//     HKEY_LOCAL_MACHINE  /run/xolkrt32/registry/HKEY_LOCAL_MACHINE/<key path>
//     HKEY_CURRENT_USER   $XDG_RUNTIME_DIR/xolkrt32/registry/HKEY_CURRENT_USER/<key path>
//                         (without it: posix/user_runtime_directory.h)
//   non-volatile keys (0755/0644):
//     HKEY_LOCAL_MACHINE  /etc/xolkrt32/registry/HKEY_LOCAL_MACHINE/<key path>
//     HKEY_CURRENT_USER   ${XDG_CONFIG_HOME:-$HOME/.config}/xolkrt32/registry/HKEY_CURRENT_USER/<key path>
//   ZRV_REGISTRY_ROOT=<absolute dir> moves all four to
//     <dir>/volatile/<hive name>/... and <dir>/persistent/<hive name>/...
// Each '\'-separated key component is one directory, each value one file
// named after the value. Names are UTF-8 and compared case-sensitively.
// The value type is not kept: a file holds only the bytes, exactly as the
// registry stores them (REG_SZ in UTF-16LE keeps its NUL; a DWORD is 4
// little-endian bytes). A key that exists in either store is opened where it
// is; only a missing key is created in the store of its kind.
#ifndef ZRV_OS_REGISTRY_H
#define ZRV_OS_REGISTRY_H

#include <cstdint>
#include <string>

enum class os_hive { local_machine, current_user };

// Value types, numbered as the registry numbers them.
enum : uint32_t { OS_REG_SZ = 1, OS_REG_BINARY = 3, OS_REG_DWORD = 4 };

struct os_registry_key;

// Opens or creates key_path ("A\B\C", '\' separated) under hive with all
// access; a volatile key lasts only until the system restarts. Null on
// failure, including a path component that is empty, ".", "..", or holds '/'
// or NUL (such a component never reaches the file system).
os_registry_key* os_registry_create_key(os_hive hive, const std::u16string& key_path, bool volatile_key);

// Opens an existing key for reading. Null when it does not exist or cannot be read.
os_registry_key* os_registry_open_key(os_hive hive, const std::u16string& key_path);

// Replaces value_name atomically with the raw bytes (a reader never sees half
// a value). False for a key opened for reading only, or a bad value name.
bool os_registry_set_value(os_registry_key* key, const std::u16string& value_name, uint32_t type,
                           const void* bytes, uint32_t size);

// Sets value_name to a REG_SZ made from a NUL-terminated byte string. The
// Windows registry keeps strings as UTF-16 and converts it (RegSetValueExA),
// so a reader gets the text back with either string API; Linux keeps the
// bytes and their NUL as they are.
bool os_registry_set_byte_string(os_registry_key* key, const std::u16string& value_name, const char* text);

// Reads value_name into buffer; *inout_size holds the capacity on entry and
// the value's size on success. False when missing or larger than the buffer.
bool os_registry_query_value(os_registry_key* key, const std::u16string& value_name, void* buffer,
                             uint32_t* inout_size);

// Accepts null.
void os_registry_close_key(os_registry_key* key);

#endif
