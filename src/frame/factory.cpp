#include "frame/factory.h"

namespace {
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool zrv_interface_name_equals(const char* requested, const char* candidate) noexcept {
    if (!requested || !candidate) return false;
    while (*requested && *candidate) {
        if (ascii_lower(*requested) != ascii_lower(*candidate)) return false;
        ++requested;
        ++candidate;
    }
    return *requested == '\0' && *candidate == '\0';
}

zrv_requested_name::zrv_requested_name(const char* text) noexcept : m_text(text) {
    if (m_text)
        while (m_text[m_length]) ++m_length;
}

ZRV_factory::~ZRV_factory() { ZRV_factory::clear(); }

void ZRV_factory::clear() {
    for (uint32_t i = 0; i < m_child_count; ++i) {
        ZRV_factory* child = m_children[i];
        if (!child) continue;
        child->clear();
        child->release();
        m_children[i] = nullptr;
    }
    m_child_count = 0;
}

int ZRV_factory::add_factory(ZRV_factory* child) {
    if (m_child_count >= max_children) return 0;
    m_children[m_child_count++] = child;
    return 1;
}

ZRVi_instance* ZRV_factory::ask_children(const char* interface_name, ZRVi_factory* root) {
    if (!root) root = this;
    for (uint32_t i = 0; i < m_child_count; ++i) {
        if (!m_children[i]) continue;
        if (ZRVi_instance* found = m_children[i]->create_interface(interface_name, root)) return found;
    }
    return nullptr;
}

ZRVi_instance* ZRV_factory::create_interface(const char* interface_name, ZRVi_factory* root) {
    if (!interface_name) return nullptr;
    return ask_children(interface_name, root);
}
