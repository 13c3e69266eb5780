#include "entropy/sample_tap.h"

#include <gtest/gtest.h>

#include "testing/fork_hang_check.h"

#include <atomic>
#include <thread>
#include <vector>

TEST(EntropySampleTap, CopiesUpToTheCapacityAndNothingOnceDetached) {
    ZRV_sample_tap tap;
    uint64_t buffer[3] = {0, 0, 0};
    tap.offer(1);  // nobody listens
    EXPECT_FALSE(tap.attach(nullptr, 3));
    EXPECT_FALSE(tap.attach(buffer, 0));
    ASSERT_TRUE(tap.attach(buffer, 3));
    EXPECT_FALSE(tap.attach(buffer, 3));  // one at a time
    for (uint64_t v = 10; v < 15; ++v) tap.offer(v);
    EXPECT_EQ(tap.count(), 3u);
    EXPECT_EQ(buffer[0], 10u);
    EXPECT_EQ(buffer[2], 12u);
    EXPECT_EQ(tap.detach(), 3u);
    buffer[0] = 0;
    tap.offer(99);
    EXPECT_EQ(buffer[0], 0u);
    uint64_t again[2] = {0, 0};
    ASSERT_TRUE(tap.attach(again, 2));
    EXPECT_EQ(tap.count(), 0u);
    tap.offer(7);
    EXPECT_EQ(tap.detach(), 1u);
    EXPECT_EQ(again[0], 7u);
}

TEST(EntropySampleTap, DetachWhileSamplesArriveNeverWritesAfterwards) {
    ZRV_sample_tap tap;
    std::vector<uint64_t> buffer(1u << 20, 0);
    std::atomic<bool> done{false};
    ASSERT_TRUE(tap.attach(buffer.data(), static_cast<uint32_t>(buffer.size())));
    std::thread source([&] {
        for (uint64_t v = 1; !done.load(); ++v) tap.offer(v);
    });
    while (tap.count() < 1000) std::this_thread::yield();
    const uint32_t n = tap.detach();
    std::vector<uint64_t> after(buffer.begin(), buffer.end());
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    done.store(true);
    source.join();
    EXPECT_EQ(buffer, after);
    EXPECT_NE(buffer[n - 1], 0u);
    EXPECT_EQ(buffer[n], 0u);
}

#ifndef _WIN32
// Children forked while another thread attaches and detaches never inherit
// the tap's lock held by it: a child's own attach and detach return.
TEST(EntropySampleTap, AChildNeverInheritsTheLockHeld) {
    ZRV_sample_tap busy, own;
    std::atomic<bool> stop{false};
    std::thread user([&] {
        uint64_t buffer[4];
        while (!stop.load()) {
            busy.attach(buffer, 4);
            busy.offer(1);
            busy.detach();
        }
    });
    const int hung = count_children_that_hang(200, [&] {
        uint64_t buffer[4];
        const bool attached = own.attach(buffer, 4);
        own.offer(2);
        return attached && own.detach() == 1;
    });
    stop = true;
    user.join();
    EXPECT_EQ(hung, 0) << "a child hung";
}
#endif
