// platform.h: runnables, threads, the thread manager, mutexes and events.
#ifndef ZRV_PLATFORM_H
#define ZRV_PLATFORM_H

#include "zrv/instance.h"

class ZRVi_thread_manager;
class ZRVi_event;

class ZRV_TYPE_VISIBLE ZRVi_runnable : public ZRVi_instance {
public:
    // Called once on the new thread; the result becomes the thread's exit code.
    virtual int32_t run(ZRVi_thread_manager* manager) = 0;  // slot 2
};
ZRV_INTERFACE_NAME(ZRVi_runnable);

class ZRV_TYPE_VISIBLE ZRVi_thread : public ZRVi_instance {
public:
    virtual void start() = 0;                       // slot 2
    virtual int32_t suspend() = 0;                  // slot 3: previous suspend count
    virtual int32_t resume() = 0;                   // slot 4: previous suspend count
    virtual bool is_running() = 0;                  // slot 5
    virtual void wait(uint32_t milliseconds) = 0;   // slot 6: throws unless the thread ended in time
    virtual uint32_t exit_code() = 0;               // slot 7
    virtual ZRVi_runnable* runnable() = 0;          // slot 8: one reference added
};
ZRV_INTERFACE_NAME(ZRVi_thread);

// Wait results of the thread manager.
enum : int32_t { ZRV_WAIT_SIGNALLED = 0, ZRV_WAIT_TIMED_OUT = 1, ZRV_WAIT_FAILED = 2 };

// Time-outs are milliseconds; this one means no limit.
inline constexpr uint32_t ZRV_INFINITE = 0xFFFFFFFFu;

class ZRV_TYPE_VISIBLE ZRVi_thread_manager : public ZRVi_instance {
public:
    virtual ZRVi_thread* create_thread(ZRVi_runnable* runnable, uint32_t stack_size) = 0;  // slot 2
    virtual void sleep(uint32_t milliseconds) = 0;                                        // slot 3
    virtual int32_t wait_for_event(ZRVi_event* event, uint32_t milliseconds) = 0;         // slot 4
    virtual int32_t wait_for_events(int32_t count, ZRVi_event** events, uint32_t milliseconds,
                                    uint8_t wait_all, ZRVi_event** signalled) = 0;         // slot 5
};
ZRV_INTERFACE_NAME(ZRVi_thread_manager);

class ZRV_TYPE_VISIBLE ZRVi_mutex : public ZRVi_instance {
public:
    virtual int32_t lock(uint32_t milliseconds) = 0;  // slot 2: 0 once owned, else throws
    virtual int32_t unlock() = 0;                     // slot 3: non-zero on success
};
ZRV_INTERFACE_NAME(ZRVi_mutex);

class ZRV_TYPE_VISIBLE ZRVi_event : public ZRVi_instance {
public:
    virtual ZRV_handle create(uint8_t manual_reset, uint8_t initially_signalled, const char* name) = 0;  // slot 2
    virtual int32_t set() = 0;               // slot 3
    virtual int32_t reset() = 0;             // slot 4
    virtual ZRV_handle native_handle() = 0;  // slot 5
};
ZRV_INTERFACE_NAME(ZRVi_event);

#endif
