#include "platform/event.h"

#include "os/waits.h"
#include "platform/platform_makers.h"

ZRV_win32_event::ZRV_win32_event(ZRVi_factory*) {}

ZRV_win32_event::~ZRV_win32_event() { os_event_close(m_handle); }

ZRV_handle ZRV_win32_event::create(uint8_t manual_reset, uint8_t initially_signalled, const char* name) {
    if (m_handle) {
        os_event_close(m_handle);
        m_handle = nullptr;
    }
    bool opened_existing = false;
    os_event_error error = os_event_error::none;
    m_handle = os_event_create(manual_reset != 0, initially_signalled != 0, name, &opened_existing, &error);
    if (!m_handle) {
        if (error == os_event_error::already_exists)
            throw ZRV_event_exception("An event with this name already exists", ZRV_E_EVENT);
        throw ZRV_event_exception("Failed to create event", ZRV_E_EVENT);
    }
    return m_handle;
}

int32_t ZRV_win32_event::set() {
    if (!m_handle) throw ZRV_event_exception("Event is NULL try calling create first", ZRV_E_EVENT);
    return os_event_set(m_handle) ? 1 : 0;
}

int32_t ZRV_win32_event::reset() {
    if (!m_handle) throw ZRV_event_exception("Event is NULL try calling create first", ZRV_E_EVENT);
    return os_event_reset(m_handle) ? 1 : 0;
}

ZRV_handle ZRV_win32_event::native_handle() { return m_handle; }

ZRVi_instance* make_event(ZRVi_factory* root) { return new ZRV_win32_event(root); }
