// Linux backend: where the registry store keeps each hive and kind of key
// (the table in os/registry.h), and which names may become a directory or a
// file of it. The registry backend opens keys from here, and zrvtool finds
// the same keys from here, so a change to a location is made once.
#ifndef ZRV_OS_POSIX_REGISTRY_LOCATION_H
#define ZRV_OS_POSIX_REGISTRY_LOCATION_H

#include <string>
#include <string_view>
#include <vector>

#include "os/registry.h"

const char* posix_hive_name(os_hive hive);

// Where one hive of one kind begins: a base directory that may hold symbolic
// links (an administrator's layout), followed by components of our own.
struct posix_hive_location {
    std::string base;
    std::vector<std::string> components;
    // The base is ours to make when missing (a moved store, the user's
    // configuration directory), never a system directory.
    bool may_create_base = false;
    // No base path: the per-user runtime directory
    // (posix/user_runtime_directory.h) is found, or made, by its own rules.
    bool user_runtime_fallback = false;
};

// From $ZRV_REGISTRY_ROOT, $XDG_RUNTIME_DIR, $XDG_CONFIG_HOME and $HOME as
// they are now. False when the hive has no location: a relative
// $ZRV_REGISTRY_ROOT or $XDG_RUNTIME_DIR (a mistake, not a default), or a
// persistent HKEY_CURRENT_USER without an absolute $XDG_CONFIG_HOME or $HOME.
bool posix_locate_hive(os_hive hive, bool volatile_keys, posix_hive_location& out);

// A key component or value name (UTF-8) that may reach the file system:
// never empty, ".", "..", nor holding '/' or NUL.
bool posix_store_name_valid(std::string_view name);

#endif
