#include "platform/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/test_seam.h"
#include "os/waits.h"
#include "platform/platform_test_support.h"

using zrv_testing::expect_zrv_throw;

namespace {

class PlatformMutex : public ::testing::Test {
protected:
    void TearDown() override { mutex->release(); }

    // lock(0) from a thread of its own; true when it acquired (it then unlocks).
    bool other_thread_acquires() {
        bool acquired = false;
        std::thread([&] {
            try {
                acquired = mutex->lock(0) == 0;
                EXPECT_NE(mutex->unlock(), 0);
            } catch (const ZRV_exception& e) {
                EXPECT_EQ(e.code(), ZRV_E_MUTEX_LOCK);
            }
        }).join();
        return acquired;
    }

    ZRV_win32_mutex* mutex = new ZRV_win32_mutex();
};

TEST_F(PlatformMutex, LockOnFreshMutexAcquiresAndUnlockReleasesOnce) {
    EXPECT_EQ(mutex->lock(ZRV_INFINITE), 0);
    EXPECT_FALSE(other_thread_acquires());
    EXPECT_NE(mutex->unlock(), 0);
    EXPECT_EQ(mutex->unlock(), 0);  // no longer the owner
    EXPECT_TRUE(other_thread_acquires());
}

TEST_F(PlatformMutex, UnlockOnFreshMutexReturnsZero) {
    EXPECT_EQ(mutex->unlock(), 0);
    EXPECT_TRUE(other_thread_acquires());
}

TEST_F(PlatformMutex, OtherThreadNeitherLocksNorUnlocksAnOwnedMutex) {
    ASSERT_EQ(mutex->lock(ZRV_INFINITE), 0);
    for (uint32_t timeout : {0u, 20u}) {
        std::thread([&] {
            expect_zrv_throw<ZRV_exception>([&] { mutex->lock(timeout); }, ZRV_E_MUTEX_LOCK, "can't lock mutex");
            EXPECT_EQ(mutex->unlock(), 0);
        }).join();
    }
    // The failed unlocks took nothing away from the owner.
    EXPECT_NE(mutex->unlock(), 0);
}

TEST_F(PlatformMutex, RecursiveLockNeedsOneUnlockPerLock) {
    ASSERT_EQ(mutex->lock(ZRV_INFINITE), 0);
    ASSERT_EQ(mutex->lock(0), 0);
    ASSERT_EQ(mutex->lock(ZRV_INFINITE), 0);
    EXPECT_NE(mutex->unlock(), 0);
    EXPECT_FALSE(other_thread_acquires());
    EXPECT_NE(mutex->unlock(), 0);
    EXPECT_FALSE(other_thread_acquires());
    EXPECT_NE(mutex->unlock(), 0);
    EXPECT_TRUE(other_thread_acquires());
    EXPECT_EQ(mutex->unlock(), 0);
}

TEST_F(PlatformMutex, TimedLockAcquiresWhenOwnerUnlocksInTime) {
    platform_test::test_latch owned(1);
    std::atomic<bool> unlocked{false};
    std::thread owner([&] {
        ASSERT_EQ(mutex->lock(ZRV_INFINITE), 0);
        owned.count_down();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        unlocked = true;
        EXPECT_NE(mutex->unlock(), 0);
    });
    owned.wait();
    EXPECT_EQ(mutex->lock(5000), 0);
    EXPECT_TRUE(unlocked.load());
    EXPECT_NE(mutex->unlock(), 0);
    owner.join();
}

// A thread that ends while owning the mutex must not leave it owned by the
// next locker, which is told that its lock failed.
TEST_F(PlatformMutex, AbandonedMutexFailsOnceAndIsNotKeptByTheFailedLocker) {
    for (uint32_t timeout : {0u, ZRV_INFINITE}) {
        std::thread([&] { ASSERT_EQ(mutex->lock(ZRV_INFINITE), 0); }).join();
        expect_zrv_throw<ZRV_exception>([&] { mutex->lock(timeout); }, ZRV_E_MUTEX_LOCK, "can't lock mutex");
        EXPECT_EQ(mutex->unlock(), 0) << "the failed locker owns it";
        EXPECT_TRUE(other_thread_acquires());
        EXPECT_EQ(mutex->lock(0), 0);  // abandonment is reported once
        EXPECT_NE(mutex->unlock(), 0);
    }
}

TEST_F(PlatformMutex, WaiterIsWokenWhenTheOwnerThreadEnds) {
    platform_test::test_latch owned(1);
    platform_test::test_latch waiting(1);
    std::thread owner([&] {
        ASSERT_EQ(mutex->lock(ZRV_INFINITE), 0);
        ASSERT_EQ(mutex->lock(ZRV_INFINITE), 0);  // ends owning it twice
        owned.count_down();
        waiting.wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // let the waiter block
    });
    owned.wait();
    std::thread waiter([&] {
        waiting.count_down();
        expect_zrv_throw<ZRV_exception>([&] { mutex->lock(ZRV_INFINITE); }, ZRV_E_MUTEX_LOCK, "can't lock mutex");
    });
    owner.join();
    waiter.join();
    EXPECT_TRUE(other_thread_acquires());
}

// Several threads using a fresh mutex at once must share one system mutex: a
// second one would let two of them into the section together.
TEST_F(PlatformMutex, FirstUseFromManyThreadsSharesOneMutex) {
    constexpr int threads = 6;
    constexpr int rounds = 2000;
    platform_test::test_latch go(threads);
    long counter = 0;  // guarded only by the mutex under test
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            go.arrive_and_wait();
            for (int i = 0; i < rounds; ++i) {
                ASSERT_EQ(mutex->lock(ZRV_INFINITE), 0);
                if (inside.fetch_add(1) != 0) overlap = true;
                ++counter;
                inside.fetch_sub(1);
                ASSERT_NE(mutex->unlock(), 0);
            }
        });
    }
    for (auto& t : pool) t.join();
    EXPECT_FALSE(overlap.load());
    EXPECT_EQ(counter, static_cast<long>(threads) * rounds);
}

TEST_F(PlatformMutex, FailedCreationThrowsAndTheNextUseRetries) {
    zrv_test_arm_fault("os_mutex_create", 1, 0, 2);
    expect_zrv_throw<ZRV_initialization_exception>([&] { mutex->lock(0); }, ZRV_E_INITIALIZATION,
                                                   "Can't create mutex");
    expect_zrv_throw<ZRV_initialization_exception>([&] { mutex->unlock(); }, ZRV_E_INITIALIZATION,
                                                   "Can't create mutex");
    EXPECT_EQ(mutex->lock(0), 0);
    EXPECT_NE(mutex->unlock(), 0);
}

// The owner's thread must not touch a mutex that was destroyed while owned
// when it ends (a use after free that the sanitizer builds would report).
TEST(PlatformMutexLifetime, DestroyedWhileOwnedLeavesNothingBehind) {
    std::thread([] {
        auto* first = new ZRV_win32_mutex();
        auto* second = new ZRV_win32_mutex();
        ASSERT_EQ(first->lock(ZRV_INFINITE), 0);
        ASSERT_EQ(second->lock(ZRV_INFINITE), 0);
        first->release();
        EXPECT_NE(second->unlock(), 0);  // the owner's other mutexes are unaffected
        ASSERT_EQ(second->lock(0), 0);
        second->release();
    }).join();
    auto* fresh = new ZRV_win32_mutex();
    EXPECT_EQ(fresh->lock(0), 0);
    EXPECT_NE(fresh->unlock(), 0);
    fresh->release();
}

// ---- ZRV_mutex --------------------------------------------------------

// Counts what the scoped lock does to its mutex.
class counting_mutex : public ZRVi_mutex {
public:
    int32_t add_ref() override { return m_ref.add_ref(); }
    void release() override {
        if (m_ref.release()) delete this;
    }
    int32_t lock(uint32_t milliseconds) override {
        last_timeout = milliseconds;
        if (fail_lock) throw ZRV_exception("can't lock mutex", ZRV_E_MUTEX_LOCK);
        ++locks;
        return 0;
    }
    int32_t unlock() override {
        ++unlocks;
        return 1;
    }
    int32_t ref_count() const { return m_ref.ref_count(); }
    virtual ~counting_mutex() = default;

    bool fail_lock = false;
    int locks = 0;
    int unlocks = 0;
    uint32_t last_timeout = 0;

private:
    ZRV_instance_impl m_ref;
};

TEST(PlatformScopedLock, LocksForTheBlockAndHoldsOneReference) {
    auto* m = new counting_mutex();
    {
        ZRV_mutex scoped(m);
        EXPECT_EQ(m->locks, 1);
        EXPECT_EQ(m->last_timeout, ZRV_INFINITE);
        EXPECT_EQ(m->ref_count(), 2);
        scoped.lock(7);  // already locked: nothing
        EXPECT_EQ(m->locks, 1);
        scoped.unlock();
        scoped.unlock();  // not locked: nothing
        EXPECT_EQ(m->unlocks, 1);
        scoped.lock(7);
        EXPECT_EQ(m->locks, 2);
        EXPECT_EQ(m->last_timeout, 7u);
    }
    EXPECT_EQ(m->unlocks, 2);
    EXPECT_EQ(m->ref_count(), 1);
    m->release();
}

TEST(PlatformScopedLock, UnlockedAtDestructionDoesNotUnlockAgain) {
    auto* m = new counting_mutex();
    {
        ZRV_mutex scoped(m);
        scoped.unlock();
    }
    EXPECT_EQ(m->unlocks, 1);
    EXPECT_EQ(m->ref_count(), 1);
    m->release();
}

TEST(PlatformScopedLock, ConstructorWhoseLockThrowsKeepsNoReference) {
    auto* m = new counting_mutex();
    m->fail_lock = true;
    EXPECT_THROW(ZRV_mutex scoped(m), ZRV_exception);
    EXPECT_EQ(m->ref_count(), 1);
    EXPECT_EQ(m->unlocks, 0);
    m->release();
}

TEST(PlatformScopedLock, FailedLaterLockLeavesItUnlocked) {
    auto* m = new counting_mutex();
    {
        ZRV_mutex scoped(m);
        scoped.unlock();
        m->fail_lock = true;
        EXPECT_THROW(scoped.lock(0), ZRV_exception);
    }
    EXPECT_EQ(m->unlocks, 1);
    m->release();
}

TEST(PlatformScopedLock, NullMutexDoesNothing) {
    EXPECT_NO_THROW({
        ZRV_mutex scoped(nullptr);
        scoped.lock(0);
        scoped.unlock();
        scoped.lock(ZRV_INFINITE);
    });
}

TEST(PlatformScopedLock, ExceptionInTheBlockReleasesTheRealMutex) {
    auto* m = new ZRV_win32_mutex();
    try {
        ZRV_mutex scoped(m);
        throw std::runtime_error("leaving the block");
    } catch (const std::runtime_error&) {
    }
    bool acquired = false;
    std::thread([&] {
        acquired = m->lock(0) == 0;
        m->unlock();
    }).join();
    EXPECT_TRUE(acquired);
    EXPECT_EQ(m->ref_count(), 1);
    m->release();
}

}  // namespace
