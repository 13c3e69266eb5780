// The test seam itself: switches, counted faults, the reset and the
// environment reader the seamed module variant uses.
#include "base/test_seam.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "os/cpu.h"
#include "testing/os_test_support.h"

namespace {

int64_t pass_point() { return ZRV_TEST_FAULT("seam_test_point"); }

TEST(TestSeam, SwitchesHoldTheirValueUntilUnset) {
    EXPECT_FALSE(zrv_test_break("seam_test_switch"));
    zrv_test_set("seam_test_switch");
    zrv_test_set("seam_test_value", 0x30);
    EXPECT_TRUE(zrv_test_break("seam_test_switch"));
    EXPECT_EQ(zrv_test_value("seam_test_value"), 0x30u);
    EXPECT_FALSE(zrv_test_break("seam_test_other"));
    zrv_test_set("seam_test_switch", 0);
    EXPECT_FALSE(zrv_test_break("seam_test_switch"));
    EXPECT_EQ(zrv_test_value("seam_test_value"), 0x30u);
}

TEST(TestSeam, FaultHitsTheCallsAfterTheSkippedOnes) {
    zrv_test_arm_fault("seam_test_point", 7, 2, 2);
    int64_t seen[6];
    for (int64_t& value : seen) value = pass_point();
    const int64_t expected[6] = {0, 0, 7, 7, 0, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(seen[i], expected[i]) << "call " << i + 1;
    EXPECT_EQ(zrv_test_fault_calls("seam_test_point"), 6u);
    zrv_test_reset_faults();
    EXPECT_EQ(zrv_test_fault_calls("seam_test_point"), 0u);
    EXPECT_EQ(pass_point(), 0);
}

bool g_hook_ran = false;
const zrv_test_reset_hook g_hook([]() noexcept { g_hook_ran = true; });

TEST(TestSeam, ResetClearsEverythingAndRunsTheHooks) {
    zrv_test_set("seam_test_switch");
    zrv_test_arm_fault("seam_test_point", 1, 0, 5);
    pass_point();
    g_hook_ran = false;
    zrv_test_reset();
    EXPECT_TRUE(g_hook_ran);
    EXPECT_FALSE(zrv_test_break("seam_test_switch"));
    EXPECT_EQ(zrv_test_fault_calls("seam_test_point"), 0u);
    EXPECT_EQ(pass_point(), 0);
}

// The listener resets between tests: these two run in this order.
TEST(TestSeamListener, ASwitchSetHere) {
    zrv_test_set("seam_test_leak");
    zrv_test_arm_fault("seam_test_point", 3);
    EXPECT_TRUE(zrv_test_break("seam_test_leak"));
}
TEST(TestSeamListener, IsGoneInTheNextTest) {
    EXPECT_FALSE(zrv_test_break("seam_test_leak"));
    EXPECT_EQ(pass_point(), 0);
}

TEST(TestSeamEnvironment, SettingsBecomeSwitchesAndFaults) {
    os_test_set_env("ZRV_TEST_BREAK", "seam_a,seam_b=0x5,,aes256_known_answer");
    os_test_set_env("ZRV_TEST_FAULT", "seam_test_point:-4:1:1;seam_x:9;seam_ctk:10001:0");
    zrv_test_read_environment();
    for (const char* name : {"ZRV_TEST_BREAK", "ZRV_TEST_FAULT"}) os_test_set_env(name, nullptr);
    EXPECT_EQ(zrv_test_value("seam_a"), 1u);
    EXPECT_EQ(zrv_test_value("seam_b"), 5u);
    EXPECT_TRUE(zrv_test_break("aes256_known_answer"));
    EXPECT_EQ(pass_point(), 0);
    EXPECT_EQ(pass_point(), -4);
    EXPECT_EQ(pass_point(), 0);
    // Without a count, a fault from outside lasts.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(zrv_test_take_fault("seam_ctk"), 10001);
    EXPECT_EQ(zrv_test_take_fault("seam_x"), 9);
}

TEST(TestSeamEnvironment, MalformedSettingsAreIgnored) {
    os_test_set_env("ZRV_TEST_FAULT", "seam_ctk;:5");
    zrv_test_read_environment();
    os_test_set_env("ZRV_TEST_FAULT", nullptr);
    EXPECT_EQ(zrv_test_take_fault("seam_ctk"), 0);
    EXPECT_EQ(zrv_test_take_fault(""), 0);
}

// The processor's test mask: features go off, and on, only while set.
TEST(TestSeamCpuMask, SwitchesFeaturesOffAndOn) {
    const uint32_t found = os_cpu_features();
    zrv_test_set("os_cpu_off", found);
    EXPECT_EQ(os_cpu_features(), 0u);
    zrv_test_set("os_cpu_on", os_cpu_genuine_intel);
    EXPECT_EQ(os_cpu_features(), uint32_t(os_cpu_genuine_intel));
    EXPECT_TRUE(os_cpu_has(os_cpu_genuine_intel));
    zrv_test_reset();
    EXPECT_EQ(os_cpu_features(), found);
}

}  // namespace
