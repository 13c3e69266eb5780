// ZRV_win32_thread_manager (behind "class ZRVi_thread_manager") makes
// ZRV_win32_thread objects, sleeps, and waits on ZRV_win32_event handles.
// Every failure here is ZRV_thread_exception 0xCC000000 unless said otherwise.
#ifndef ZRV_PLATFORM_THREAD_H
#define ZRV_PLATFORM_THREAD_H

#include <atomic>

#include "frame/instance_impl.h"
#include "frame/owned_ref.h"
#include "zrv/platform.h"

struct os_thread;

// One system thread running one runnable once. The object holds a reference
// on its runnable and its manager for its whole life, and one on itself from
// start until the run has ended, so dropping the last outside reference while
// the thread runs is safe. Destruction neither stops nor waits for the thread.
//
// start: does nothing while running; otherwise makes the system thread
// ("Failed to create thread", object left reusable). The system thread of a
// run that has ended cannot run again: start then throws "Failed to resume
// thread" and leaves is_running false.
// suspend/resume return the previous suspend count; suspend returns once the
// thread has stopped. suspend, resume and wait before start throw "Handle is
// invalid"; exit_code before start throws "Invalid thread handle".
// wait throws "Failed to wait for thread" unless the run ends within the time.
// exit_code is run's result, 0 after run threw, and ZRV_THREAD_STILL_ACTIVE
// while it runs.
class ZRV_win32_thread : public ZRVi_thread {
public:
    // Throws ZRV_invalid_parameter_exception 0xCC000003
    // "thread_manager/runnable" for a null manager or runnable.
    ZRV_win32_thread(ZRVi_thread_manager* manager, uint32_t stack_size, ZRVi_runnable* runnable);
    ZRV_win32_thread(const ZRV_win32_thread&) = delete;
    ZRV_win32_thread& operator=(const ZRV_win32_thread&) = delete;

    int32_t add_ref() override { return m_ref.add_ref(); }
    void release() override {
        if (m_ref.release()) delete this;
    }
    void start() override;
    int32_t suspend() override;
    int32_t resume() override;
    bool is_running() override;
    void wait(uint32_t milliseconds) override;
    uint32_t exit_code() override;
    ZRVi_runnable* runnable() override;
    virtual int32_t ref_count() const { return m_ref.ref_count(); }
    virtual ~ZRV_win32_thread();

private:
    static uint32_t thread_proc(void* argument);

    ZRV_instance_impl m_ref;
    os_thread* m_handle = nullptr;
    ZRV_ref<ZRVi_runnable> m_runnable;
    ZRV_ref<ZRVi_thread_manager> m_manager;
    std::atomic<int32_t> m_running{0};
    uint32_t m_stack_size;
};

// The exit code of a thread whose run has not ended (Windows' STILL_ACTIVE).
inline constexpr uint32_t ZRV_THREAD_STILL_ACTIVE = 259;

// Stateless. Wait results: ZRV_WAIT_SIGNALLED, ZRV_WAIT_TIMED_OUT,
// ZRV_WAIT_FAILED (also for a null event, an event without a handle, a null
// array or entry, more than 64 events, or an event given twice to a wait for
// all). create_thread throws "thread_manager/runnable" for a null runnable;
// wait_for_events throws for a count below 1; nothing else throws.
class ZRV_win32_thread_manager : public ZRVi_thread_manager {
public:
    ZRV_win32_thread_manager() = default;
    ZRV_win32_thread_manager(const ZRV_win32_thread_manager&) = delete;
    ZRV_win32_thread_manager& operator=(const ZRV_win32_thread_manager&) = delete;

    int32_t add_ref() override { return m_ref.add_ref(); }
    void release() override {
        if (m_ref.release()) delete this;
    }
    ZRVi_thread* create_thread(ZRVi_runnable* runnable, uint32_t stack_size) override;
    void sleep(uint32_t milliseconds) override;
    int32_t wait_for_event(ZRVi_event* event, uint32_t milliseconds) override;
    int32_t wait_for_events(int32_t count, ZRVi_event** events, uint32_t milliseconds, uint8_t wait_all,
                            ZRVi_event** signalled) override;
    virtual int32_t ref_count() const { return m_ref.ref_count(); }
    virtual ~ZRV_win32_thread_manager() = default;

private:
    ZRV_instance_impl m_ref;
};

#endif
