// PENDING: replaced by the platform's ZRV_mutex when it lands.
#ifndef ZRV_ENTROPY_PENDING_SCOPED_LOCK_H
#define ZRV_ENTROPY_PENDING_SCOPED_LOCK_H

#include "zrv/platform.h"

class entropy_pending_scoped_lock {
public:
    explicit entropy_pending_scoped_lock(ZRVi_mutex* mutex) : m_mutex(mutex) {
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
    ~entropy_pending_scoped_lock() {
        if (m_mutex && m_locked) m_mutex->unlock();
        if (m_mutex) m_mutex->release();
    }
    entropy_pending_scoped_lock(const entropy_pending_scoped_lock&) = delete;
    entropy_pending_scoped_lock& operator=(const entropy_pending_scoped_lock&) = delete;

private:
    ZRVi_mutex* m_mutex;
    int32_t m_locked = 0;
};
using ZRV_mutex = entropy_pending_scoped_lock;

#endif
