#include "crypto/algorithm_name.h"

#include "crypto/toolkit/ctk.h"
#include "zrv/exception.h"

std::string zrv_toolkit_algorithm_name(const ZRV_wchar* name) {
    std::string narrowed;
    if (name == nullptr) return narrowed;
    for (const ZRV_wchar* unit = name; *unit != 0; ++unit) {
        // Replacing every "-" at once ends where repeated searching would.
        ZRV_wchar c = *unit == u'-' ? u'_' : *unit;
        narrowed.push_back(c < 256 ? static_cast<char>(c) : ' ');
    }
    return narrowed;
}

int32_t zrv_algorithm_id_from_wide_name(const ZRV_wchar* name) {
    const std::string narrowed = zrv_toolkit_algorithm_name(name);
    int32_t id = 0;
    if (name == nullptr || ctk_algorithm_id_from_name(narrowed.c_str(), &id) != CTK_OK)
        throw ZRV_initialization_exception("Invalid algorithm passed", ZRV_E_INITIALIZATION);
    return id;
}
