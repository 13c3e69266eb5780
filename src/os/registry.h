// OS seam: the registry store. On Windows a thin wrapper over advapi32; on
// Linux keys are directories and each value a file of its raw bytes (see the
// README for locations and ZRV_REGISTRY_ROOT).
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
// or NUL.
os_registry_key* os_registry_create_key(os_hive hive, const std::u16string& key_path, bool volatile_key);

// Opens an existing key for reading. Null when it does not exist or cannot be read.
os_registry_key* os_registry_open_key(os_hive hive, const std::u16string& key_path);

// Replaces value_name atomically with the raw bytes (a reader never sees half a value).
bool os_registry_set_value(os_registry_key* key, const std::u16string& value_name, uint32_t type,
                           const void* bytes, uint32_t size);

// Reads value_name into buffer; *inout_size holds the capacity on entry and
// the value's size on success. False when missing or larger than the buffer.
bool os_registry_query_value(os_registry_key* key, const std::u16string& value_name, void* buffer,
                             uint32_t* inout_size);

void os_registry_close_key(os_registry_key* key);

#endif
