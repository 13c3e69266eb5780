#include "crypto/algorithm_name.h"

#include "crypto/ctk_handles.h"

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
    const zrv_init_failure invalid{zrv_msg::invalid_algorithm};
    zrv_require(name != nullptr, invalid);
    // Names are short: narrow on the stack, fall back to a string otherwise.
    char small[64];
    std::string large;
    const char* narrowed = small;
    size_t length = 0;
    for (; name[length] != 0 && length < sizeof(small) - 1; ++length) {
        const ZRV_wchar c = name[length] == u'-' ? u'_' : name[length];
        small[length] = c < 256 ? static_cast<char>(c) : ' ';
    }
    if (name[length] == 0) {
        small[length] = '\0';
    } else {
        large = zrv_toolkit_algorithm_name(name);
        narrowed = large.c_str();
    }
    int32_t id = 0;
    ctk_require(ctk_algorithm_id_from_name(narrowed, &id), invalid);
    return id;
}
