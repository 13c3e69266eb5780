// The entropy source as a caller sees it through the exported entry point.
// Traffic goes to 127.0.0.1 only.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "live_entropy.h"
#include "module_loader.h"
#include "process_census_posix.h"

namespace {

class EntropyCaller : public ::testing::Test {
protected:
    // The start-up tests write their records: into a store of our own.
    static void SetUpTestSuite() {
        if (const char* old = std::getenv("ZRV_REGISTRY_ROOT")) saved_root = old;
        char pattern[] = "/tmp/zrv-entropy-caller-XXXXXX";
        if (mkdtemp(pattern)) {
            own_root = pattern;
            setenv("ZRV_REGISTRY_ROOT", pattern, 1);
        }
    }
    static void TearDownTestSuite() {
        if (saved_root.empty())
            unsetenv("ZRV_REGISTRY_ROOT");
        else
            setenv("ZRV_REGISTRY_ROOT", saved_root.c_str(), 1);
        std::error_code ignored;
        if (!own_root.empty()) std::filesystem::remove_all(own_root, ignored);
    }
    static inline std::string saved_root, own_root;

    void SetUp() override {
        ASSERT_TRUE(module.loaded()) << module.error();
        threads_before = thread_count();
        root = module.create_root();
        ASSERT_NE(root, nullptr);
    }
    void TearDown() override {
        if (root) {
            root->clear();
            root->release();
        }
    }
    ZRVi_rand_entropy* source() {
        ZRVi_instance* object = root->create_interface("class ZRVi_rand_entropy", nullptr);
        return object ? dynamic_cast<ZRVi_rand_entropy*>(object) : nullptr;
    }
    loaded_module module;
    ZRVi_factory* root = nullptr;
    int threads_before = 0;
};

TEST_F(EntropyCaller, BothNamesGiveTheOneSource) {
    ZRVi_rand_entropy* plain = source();
    ZRVi_instance* approved = root->create_interface("class ZRVi_rand_entropy_fips", nullptr);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(approved, nullptr);
    EXPECT_EQ(dynamic_cast<ZRVi_rand_entropy*>(approved), plain);
    // Only the RDRAND source is an approved one; the collector is not.
    const bool hardware = dynamic_cast<ZRVi_rand_entropy_fips*>(approved) != nullptr;
    EXPECT_EQ(dynamic_cast<ZRVi_rand_entropy_fips*>(plain) != nullptr, hardware);
    approved->release();
    plain->release();
}

TEST_F(EntropyCaller, LoopbackTrafficYieldsTheBytesAskedFor) {
    if (!packet_capture_possible()) GTEST_SKIP() << "cannot open an AF_PACKET socket here (needs CAP_NET_RAW)";
    if (!live_capture_possible()) GTEST_SKIP() << "the loopback interface is not up";
    ZRVi_rand_entropy* entropy = source();
    ASSERT_NE(entropy, nullptr);
    std::atomic<bool> done{false};
    std::thread sender([&] {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const char payload[64] = "entropy test";
        while (!done.load() && fd >= 0) {
            sendto(fd, payload, sizeof(payload), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (fd >= 0) close(fd);
    });
    uint8_t out[40];
    std::memset(out, 0xEE, sizeof(out));
    uint32_t count = 0;
    const uint32_t got = entropy->get_entropy(32, out, 32, &count);
    done = true;
    sender.join();
    EXPECT_EQ(got, 32u);
    EXPECT_EQ(count, 32u);
    for (int i = 32; i < 40; ++i) EXPECT_EQ(out[i], 0xEE) << i;
    entropy->release();
}

TEST_F(EntropyCaller, ClearingTheRootStopsTheCaptureThread) {
    ZRVi_instance* approved = root->create_interface("class ZRVi_rand_entropy_fips", nullptr);
    ASSERT_NE(approved, nullptr);
    const bool collector = dynamic_cast<ZRVi_rand_entropy_fips*>(approved) == nullptr;
    approved->release();
    if (!collector) GTEST_SKIP() << "RDRAND source in use: there is no capture thread";
    // The capture thread runs whether or not it could open sockets: with
    // none it waits on its stop event alone.
    EXPECT_EQ(thread_count(), threads_before + 1);
    root->clear();
    EXPECT_EQ(thread_count(), threads_before);
    root->release();
    root = nullptr;
}

}  // namespace
