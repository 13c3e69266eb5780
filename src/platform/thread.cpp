#include "platform/thread.h"

#include <cstdio>
#include <exception>

#include "os/threads.h"
#include "os/waits.h"
#include "platform/platform_makers.h"

static_assert(ZRV_THREAD_STILL_ACTIVE == OS_THREAD_STILL_ACTIVE);
static_assert(ZRV_INFINITE == OS_WAIT_INFINITE);

namespace {
[[noreturn]] void throw_thread(const char* message) { throw ZRV_thread_exception(message, ZRV_E_THREAD); }
}  // namespace

// ---- ZRV_win32_thread ------------------------------------------------------

ZRV_win32_thread::ZRV_win32_thread(ZRVi_thread_manager* manager, uint32_t stack_size, ZRVi_runnable* runnable)
    : m_stack_size(stack_size) {
    if (!manager || !runnable)
        throw ZRV_invalid_parameter_exception("thread_manager/runnable", ZRV_E_INVALID_PARAMETER);
    m_manager = ZRV_ref<ZRVi_thread_manager>::share(manager);
    m_runnable = ZRV_ref<ZRVi_runnable>::share(runnable);
}

ZRV_win32_thread::~ZRV_win32_thread() {
    // The runnable goes first, then the manager, and the system thread's
    // handle last.
    m_runnable.reset();
    m_manager.reset();
    os_thread_close(m_handle);
}

uint32_t ZRV_win32_thread::thread_proc(void* argument) {
    if (!argument) return 0;
    auto* self = static_cast<ZRV_win32_thread*>(argument);
    uint32_t code = 0;
    try {
        if (self->m_runnable) code = static_cast<uint32_t>(self->m_runnable->run(self->m_manager.get()));
        self->m_running.store(0);
    } catch (const std::exception& e) {
        self->m_running.store(0);
        std::fprintf(stderr, "Thread died unexpectedly with exception: %s\n", e.what());
        code = 0;
    } catch (...) {
        self->m_running.store(0);
        std::fprintf(stderr, "Thread died unexpectedly\n");
        code = 0;
    }
    self->release();  // the reference start took for this run
    return code;
}

void ZRV_win32_thread::start() {
    if (m_running.exchange(1) != 0) return;
    if (m_handle) {
        // The run has ended (the flag was clear), and a system thread runs
        // its procedure only once: nothing can be resumed.
        m_running.store(0);
        throw_thread("Failed to resume thread");
    }
    add_ref();  // kept by the running thread, dropped by thread_proc
    // The handle is set before the thread runs: run may suspend its own thread.
    if (!os_thread_create(&m_handle, &ZRV_win32_thread::thread_proc, this, m_stack_size)) {
        m_running.store(0);
        m_ref.release();  // cannot reach zero: the caller holds a reference
        throw_thread("Failed to create thread");
    }
}

int32_t ZRV_win32_thread::suspend() {
    if (!m_handle) throw_thread("Handle is invalid");
    uint32_t previous = 0;
    if (!os_thread_suspend(m_handle, &previous)) throw_thread("Failed to suspend thread");
    return static_cast<int32_t>(previous);
}

int32_t ZRV_win32_thread::resume() {
    if (!m_handle) throw_thread("Handle is invalid");
    uint32_t previous = 0;
    if (!os_thread_resume(m_handle, &previous)) throw_thread("Failed to resume thread");
    return static_cast<int32_t>(previous);
}

bool ZRV_win32_thread::is_running() { return m_running.load() != 0; }

void ZRV_win32_thread::wait(uint32_t milliseconds) {
    if (!m_handle) throw_thread("Handle is invalid");
    if (os_thread_wait(m_handle, milliseconds) != os_wait_status::signalled) throw_thread("Failed to wait for thread");
}

uint32_t ZRV_win32_thread::exit_code() {
    if (!m_handle) throw_thread("Invalid thread handle");
    uint32_t code = 0;
    if (!os_thread_exit_code(m_handle, &code)) throw_thread("Failed to get exit code");
    return code;
}

ZRVi_runnable* ZRV_win32_thread::runnable() {
    // A reference for the caller, beside the one the thread keeps.
    if (m_runnable) m_runnable->add_ref();
    return m_runnable.get();
}

// ---- ZRV_win32_thread_manager ----------------------------------------------

ZRVi_thread* ZRV_win32_thread_manager::create_thread(ZRVi_runnable* runnable, uint32_t stack_size) {
    return new ZRV_win32_thread(this, stack_size, runnable);
}

void ZRV_win32_thread_manager::sleep(uint32_t milliseconds) { os_thread_sleep(milliseconds); }

namespace {
int32_t wait_result(os_wait_status status) {
    switch (status) {
        case os_wait_status::signalled:
            return ZRV_WAIT_SIGNALLED;
        case os_wait_status::timed_out:
            return ZRV_WAIT_TIMED_OUT;
        case os_wait_status::abandoned:
        case os_wait_status::failed:
            break;
    }
    return ZRV_WAIT_FAILED;
}
}  // namespace

int32_t ZRV_win32_thread_manager::wait_for_event(ZRVi_event* event, uint32_t milliseconds) {
    if (!event) return ZRV_WAIT_FAILED;
    os_event* handle = static_cast<os_event*>(event->native_handle());
    return wait_result(os_wait_events(1, &handle, false, milliseconds, nullptr));
}

int32_t ZRV_win32_thread_manager::wait_for_events(int32_t count, ZRVi_event** events, uint32_t milliseconds,
                                                  uint8_t wait_all, ZRVi_event** signalled) {
    if (count < 1) throw_thread("Failed to wait for multiple events, number of events passed is < 1");
    if (count > OS_WAIT_MAX_HANDLES || !events) return ZRV_WAIT_FAILED;
    os_event* handles[OS_WAIT_MAX_HANDLES];
    for (int32_t i = 0; i < count; ++i)
        handles[i] = events[i] ? static_cast<os_event*>(events[i]->native_handle()) : nullptr;
    int index = 0;
    const int32_t result = wait_result(os_wait_events(count, handles, wait_all != 0, milliseconds, &index));
    if (result == ZRV_WAIT_SIGNALLED && signalled) *signalled = wait_all ? nullptr : events[index];
    return result;
}

ZRVi_instance* make_thread_manager() { return new ZRV_win32_thread_manager(); }
