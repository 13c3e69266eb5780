#include "platform/mutex.h"

#include "os/waits.h"
#include "platform/platform_makers.h"

ZRV_win32_mutex::~ZRV_win32_mutex() { os_mutex_destroy(m_handle.load()); }

os_mutex* ZRV_win32_mutex::ensure_created() {
    os_mutex* handle = m_handle.load(std::memory_order_acquire);
    if (handle) return handle;
    os_mutex* made = os_mutex_create();
    if (!made) throw ZRV_initialization_exception("Can't create mutex", ZRV_E_INITIALIZATION);
    // Two first users may both get here; the one that loses uses the winner's.
    if (m_handle.compare_exchange_strong(handle, made, std::memory_order_acq_rel, std::memory_order_acquire))
        return made;
    os_mutex_destroy(made);
    return handle;
}

int32_t ZRV_win32_mutex::lock(uint32_t milliseconds) {
    os_mutex* handle = ensure_created();
    switch (os_mutex_lock(handle, milliseconds)) {
        case os_wait_status::signalled:
            return 0;
        case os_wait_status::abandoned:
            // The caller is about to hear that the lock failed, so it must not keep it.
            os_mutex_unlock(handle);
            break;
        case os_wait_status::timed_out:
        case os_wait_status::failed:
            break;
    }
    throw ZRV_exception("can't lock mutex", ZRV_E_MUTEX_LOCK);
}

int32_t ZRV_win32_mutex::unlock() { return os_mutex_unlock(ensure_created()) ? 1 : 0; }

ZRVi_instance* make_mutex() { return new ZRV_win32_mutex(); }

ZRV_mutex::ZRV_mutex(ZRVi_mutex* mutex) : m_mutex(mutex) {
    if (!m_mutex) return;
    m_mutex->add_ref();
    try {
        m_mutex->lock(ZRV_INFINITE);
    } catch (...) {
        m_mutex->release();
        throw;
    }
    m_locked = 1;
}

ZRV_mutex::~ZRV_mutex() {
    if (m_locked) unlock();
    if (m_mutex) m_mutex->release();
}

void ZRV_mutex::lock(uint32_t milliseconds) {
    if (!m_mutex || m_locked) return;
    m_mutex->lock(milliseconds);
    m_locked = 1;
}

void ZRV_mutex::unlock() {
    if (!m_mutex || !m_locked) return;
    m_mutex->unlock();
    m_locked = 0;
}
