// ZRV_win32_mutex: the module's lock behind "class ZRVi_mutex", a recursive
// mutex owned by a thread, made on first use. ZRV_mutex: a scoped lock over a
// ZRVi_mutex pointer for the lifetime of a block.
#ifndef ZRV_PLATFORM_MUTEX_H
#define ZRV_PLATFORM_MUTEX_H

#include <atomic>

#include "frame/instance_impl.h"
#include "zrv/platform.h"

struct os_mutex;

// lock(ms) waits up to ms milliseconds (ZRV_INFINITE: no limit) and returns 0
// once the calling thread owns the mutex; anything else throws ZRV_exception
// 0xCC000005 "can't lock mutex". If the previous owner thread ended without
// unlocking, lock throws the same exception after handing the mutex back, so
// a caller told that the lock failed never owns it (and the next lock gets
// it normally). unlock() returns non-zero when it released one level of the
// caller's ownership, 0 when the caller is not the owner. The first lock or
// unlock makes the system mutex; if that fails they throw
// ZRV_initialization_exception 0xCC000007 "Can't create mutex" and the next
// call tries again. Two threads using a fresh mutex at once share one system
// mutex.
class ZRV_win32_mutex : public ZRVi_mutex {
public:
    ZRV_win32_mutex() = default;
    ZRV_win32_mutex(const ZRV_win32_mutex&) = delete;
    ZRV_win32_mutex& operator=(const ZRV_win32_mutex&) = delete;

    int32_t add_ref() override { return m_ref.add_ref(); }
    void release() override {
        if (m_ref.release()) delete this;
    }
    int32_t lock(uint32_t milliseconds) override;
    int32_t unlock() override;
    virtual ~ZRV_win32_mutex();
    virtual int32_t ref_count() const { return m_ref.ref_count(); }

protected:
    virtual os_mutex* ensure_created();

private:
    ZRV_instance_impl m_ref;
    std::atomic<os_mutex*> m_handle{nullptr};
};

// Holds one reference on the mutex (if any) from construction to destruction.
// The constructor locks without time limit; the destructor unlocks if locked.
// With a null pointer every operation does nothing. If the constructor's lock
// throws, the reference it took is dropped before the exception leaves.
class ZRV_mutex {
public:
    explicit ZRV_mutex(ZRVi_mutex* mutex);
    ZRV_mutex(const ZRV_mutex&) = delete;
    ZRV_mutex& operator=(const ZRV_mutex&) = delete;
    virtual ~ZRV_mutex();
    // Locks with that time-out unless already locked; throws what ZRVi_mutex::lock throws.
    virtual void lock(uint32_t milliseconds);
    // Unlocks if locked; ignores the result.
    virtual void unlock();

private:
    ZRVi_mutex* m_mutex;
    int32_t m_locked = 0;
};

#endif
