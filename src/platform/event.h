// ZRV_win32_event: the event behind "class ZRVi_event". Manual- or
// auto-reset, initially signalled or not, optionally named: events created
// with the same name anywhere in the process are one event while any of them
// is open.
#ifndef ZRV_PLATFORM_EVENT_H
#define ZRV_PLATFORM_EVENT_H

#include "frame/instance_impl.h"
#include "zrv/factory.h"
#include "zrv/platform.h"

struct os_event;

// create closes the handle of an earlier create first, then makes or opens
// the event and returns its handle (also what native_handle returns until the
// next create); on failure the handle stays null and it throws
// ZRV_event_exception 0xCC000002 "An event with this name already exists"
// (the name belongs to another kind of object) or "Failed to create event".
// set and reset return non-zero on success and throw ZRV_event_exception
// "Event is NULL try calling create first" while there is no handle. The
// handle is an os_event pointer, meaningful only to the thread manager's waits.
class ZRV_win32_event : public ZRVi_event {
public:
    explicit ZRV_win32_event(ZRVi_factory* factory);
    ZRV_win32_event(const ZRV_win32_event&) = delete;
    ZRV_win32_event& operator=(const ZRV_win32_event&) = delete;

    int32_t add_ref() override { return m_ref.add_ref(); }
    void release() override {
        if (m_ref.release()) delete this;
    }
    ZRV_handle create(uint8_t manual_reset, uint8_t initially_signalled, const char* name) override;
    int32_t set() override;
    int32_t reset() override;
    ZRV_handle native_handle() override;
    virtual ~ZRV_win32_event();
    virtual int32_t ref_count() const { return m_ref.ref_count(); }

private:
    ZRV_instance_impl m_ref;
    os_event* m_handle = nullptr;
};

#endif
