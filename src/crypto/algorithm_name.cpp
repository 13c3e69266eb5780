#include "crypto/algorithm_name.h"

#include "crypto/ctk_handles.h"

namespace {

// Narrows the units of name into out by the rule, up to capacity of them or
// the name's end; the count written.
size_t narrow(const ZRV_wchar* name, char* out, size_t capacity) {
    size_t length = 0;
    for (; name[length] != 0 && length < capacity; ++length) {
        // Replacing every "-" at once ends where repeated searching would.
        const ZRV_wchar c = name[length] == u'-' ? u'_' : name[length];
        out[length] = c < 256 ? static_cast<char>(c) : ' ';
    }
    return length;
}

}  // namespace

std::string zrv_toolkit_algorithm_name(const ZRV_wchar* name) {
    std::string narrowed;
    if (name == nullptr) return narrowed;
    size_t length = 0;
    while (name[length] != 0) ++length;
    narrowed.resize(length);
    narrow(name, narrowed.data(), length);
    return narrowed;
}

int32_t zrv_algorithm_id_from_wide_name(const ZRV_wchar* name) {
    const zrv_init_failure invalid{zrv_msg::invalid_algorithm};
    zrv_require(name != nullptr, invalid);
    // Names are short: narrow on the stack, fall back to a string otherwise.
    char small[64];
    std::string large;
    const char* narrowed = small;
    const size_t length = narrow(name, small, sizeof(small) - 1);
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
