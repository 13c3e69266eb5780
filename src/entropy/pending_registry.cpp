// PENDING: removed when the registry store lands; until then no key exists.
#include "os/registry.h"

__attribute__((weak)) os_registry_key* os_registry_open_key(os_hive, const std::u16string&) { return nullptr; }
__attribute__((weak)) bool os_registry_query_value(os_registry_key*, const std::u16string&, void*, uint32_t*) {
    return false;
}
__attribute__((weak)) void os_registry_close_key(os_registry_key*) {}
