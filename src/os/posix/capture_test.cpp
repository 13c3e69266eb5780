// The Linux capture backend on real sockets, and the collector on top of it.
// Traffic goes to 127.0.0.1 only. Opening AF_PACKET sockets needs
// CAP_NET_RAW; without it these tests skip.
#include "os/capture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "entropy/network_collector.h"
#include "frame/module_state.h"
#include "module/concrete_factories.h"
#include "platform/mutex.h"
#include "testing/scoped_registry_root.h"

namespace {

const os_ipv4_address k_loopback{{127, 0, 0, 1}};

// Sends small UDP datagrams to 127.0.0.1 until stopped (or for at most
// `limit`), then sets `on_timeout` so that a wait that saw nothing ends.
class loopback_sender {
public:
    loopback_sender(os_capture& capture, os_capture_event* on_timeout,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(3000))
        : m_thread([this, &capture, on_timeout, limit] {
              const int fd = socket(AF_INET, SOCK_DGRAM, 0);
              sockaddr_in to{};
              to.sin_family = AF_INET;
              to.sin_port = htons(9);  // discard
              to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
              char payload[200];
              std::memset(payload, 'Z', sizeof(payload));
              const auto end = std::chrono::steady_clock::now() + limit;
              while (!m_stop.load() && std::chrono::steady_clock::now() < end) {
                  if (fd >= 0) sendto(fd, payload, sizeof(payload), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
              if (fd >= 0) close(fd);
              if (!m_stop.load() && on_timeout) capture.set_event(on_timeout);
          }) {}
    ~loopback_sender() { stop(); }
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class EntropyLiveCapture : public ::testing::Test {
protected:
    void SetUp() override {
        socket_ = capture.open_socket();
        if (!socket_) GTEST_SKIP() << "cannot open an AF_PACKET socket here (needs CAP_NET_RAW)";
    }
    void TearDown() override {
        if (socket_) capture.close_socket(socket_);
    }
    scoped_registry_root records;
    os_capture& capture = os_system_capture();
    os_capture_socket* socket_ = nullptr;
};

TEST_F(EntropyLiveCapture, LoopbackArrivalsSignalTheEventAndContentsStayOut) {
    ASSERT_TRUE(capture.bind_socket(socket_, k_loopback));
    EXPECT_TRUE(capture.receive_all(socket_));  // the collector ignores it; here it should work
    auto* area = static_cast<uint8_t*>(capture.allocate_area(65536));
    ASSERT_NE(area, nullptr);
    std::memset(area, 0xAA, 65536);
    os_capture_event* events[2] = {capture.create_event(), capture.create_event()};
    ASSERT_TRUE(events[0] && events[1]);

    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(capture.arm_receive(socket_, events[0], area, 65536));
        loopback_sender sender(capture, events[1]);
        EXPECT_EQ(capture.wait_any(events, 2), 0) << "no arrival seen in round " << round;
        sender.stop();
        capture.reset_event(events[0]);
    }
    // The socket filter cut every packet to one byte: the 200-byte payloads
    // never reached the area.
    size_t touched = 0;
    for (size_t i = 1; i < 65536; ++i) touched += area[i] != 0xAA;
    EXPECT_EQ(touched, 0u);

    // Not re-armed: only the other event can end the wait now.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        capture.set_event(events[1]);
    });
    loopback_sender traffic(capture, nullptr, std::chrono::milliseconds(100));
    EXPECT_EQ(capture.wait_any(events, 2), 1);
    setter.join();
    for (os_capture_event* e : events) capture.close_event(e);
    capture.free_area(area);
}

TEST_F(EntropyLiveCapture, BindFailsForAnAddressThatNoInterfaceHolds) {
    EXPECT_FALSE(capture.bind_socket(socket_, os_ipv4_address{{192, 0, 2, 1}}));  // TEST-NET-1
}

// Debian maps the host name to 127.0.1.1, which no interface has assigned
// but the loopback interface holds as part of its network.
TEST_F(EntropyLiveCapture, UnassignedLoopbackAddressBindsToTheLoopbackInterface) {
    EXPECT_TRUE(capture.bind_socket(socket_, os_ipv4_address{{127, 0, 1, 1}}));
}

// The host's addresses are those of the interfaces that are up, one per
// interface. Checked in a network namespace of the test's own, whose only
// interface is its loopback: down at first, then up with a second, labelled
// address.
bool set_interface(const char* name, const char* address, bool up) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    bool ok = true;
    if (address) {
        auto* in = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
        in->sin_family = AF_INET;
        ok = inet_pton(AF_INET, address, &in->sin_addr) == 1 && ioctl(fd, SIOCSIFADDR, &request) == 0;
    }
    if (ok && up) {
        ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
        request.ifr_flags = short(request.ifr_flags | IFF_UP);
        ok = ok && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    close(fd);
    return ok;
}

TEST(EntropyCaptureAddresses, OneAddressForEachInterfaceThatIsUp) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNET) != 0) _exit(77);
        std::vector<os_ipv4_address> addresses;
        if (!os_system_capture().host_addresses(addresses)) _exit(1);
        if (!addresses.empty()) _exit(2);  // lo is down in a new namespace
        if (!set_interface("lo", nullptr, true) || !set_interface("lo:1", "127.0.0.2", false)) _exit(78);
        if (!os_system_capture().host_addresses(addresses)) _exit(3);
        if (addresses.size() != 1) _exit(4);
        if (std::memcmp(addresses[0].bytes, k_loopback.bytes, 4) != 0) _exit(5);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace can be made here (needs CAP_SYS_ADMIN)";
    if (WEXITSTATUS(status) == 78) GTEST_SKIP() << "the namespace's loopback interface cannot be configured";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1/3 lookup failed, 2 a down interface counted, "
                                          "4 not one address per interface, 5 not 127.0.0.1";
}

TEST(EntropyLiveCaptureEvents, SetFromAnotherThreadWakesTheWait) {
    os_capture& capture = os_system_capture();
    os_capture_event* events[2] = {capture.create_event(), capture.create_event()};
    ASSERT_TRUE(events[0] && events[1]);
    std::thread setter([&] { capture.set_event(events[1]); });
    EXPECT_EQ(capture.wait_any(events, 2), 1);
    setter.join();
    // Manual reset: still signalled until reset.
    EXPECT_EQ(capture.wait_any(events, 2), 1);
    capture.reset_event(events[1]);
    capture.set_event(events[0]);
    EXPECT_EQ(capture.wait_any(events, 2), 0);
    EXPECT_EQ(capture.wait_any(events, 0), OS_CAPTURE_WAIT_FAILED);
    for (os_capture_event* e : events) capture.close_event(e);
}

// Passes everything to the real backend and counts the arrivals it reports.
class counting_capture final : public os_capture {
public:
    explicit counting_capture(os_capture& real) : m_real(real) {}
    std::atomic<int> arrivals{0};
    std::atomic<int> sockets{0};

    bool startup() noexcept override { return m_real.startup(); }
    void cleanup() noexcept override { m_real.cleanup(); }
    bool host_addresses(std::vector<os_ipv4_address>& out) noexcept override { return m_real.host_addresses(out); }
    os_capture_socket* open_socket() noexcept override { return m_real.open_socket(); }
    bool bind_socket(os_capture_socket* s, const os_ipv4_address& a) noexcept override {
        const bool ok = m_real.bind_socket(s, a);
        sockets += ok;
        return ok;
    }
    void close_socket(os_capture_socket* s) noexcept override { m_real.close_socket(s); }
    bool receive_all(os_capture_socket* s) noexcept override { return m_real.receive_all(s); }
    void* allocate_area(uint32_t size) noexcept override { return m_real.allocate_area(size); }
    void free_area(void* area) noexcept override { m_real.free_area(area); }
    os_capture_event* create_event() noexcept override { return m_real.create_event(); }
    bool set_event(os_capture_event* e) noexcept override { return m_real.set_event(e); }
    bool reset_event(os_capture_event* e) noexcept override { return m_real.reset_event(e); }
    void close_event(os_capture_event* e) noexcept override { m_real.close_event(e); }
    bool arm_receive(os_capture_socket* s, os_capture_event* e, void* a, uint32_t n) noexcept override {
        return m_real.arm_receive(s, e, a, n);
    }
    int32_t wait_any(os_capture_event* const* events, uint32_t count) noexcept override {
        const int32_t index = m_real.wait_any(events, count);
        if (index >= 0 && uint32_t(index) + 1 < count) ++arrivals;
        return index;
    }

private:
    os_capture& m_real;
};

bool host_resolves_to_loopback() {
    std::vector<os_ipv4_address> addresses;
    if (!os_system_capture().host_addresses(addresses)) return false;
    for (const os_ipv4_address& a : addresses)
        if (a.bytes[0] == 127) return true;
    return false;
}

TEST_F(EntropyLiveCapture, CollectorGathersLoopbackArrivalsAtTheCreditedRate) {
    if (!host_resolves_to_loopback()) GTEST_SKIP() << "the host name does not resolve to a loopback address";
    counting_capture counting(capture);
    // The real mutex and thread manager, from a crypto factory's platform child.
    ZRV_interface_ptr<ZRV_crypto_lib_factory> factory(new ZRV_crypto_lib_factory());
    ZRV_interface_ptr<ZRV_win32_crypto_entropy> collector(
        new ZRV_win32_crypto_entropy(factory.get(), counting, os_system_clock()));
    uint8_t out[32] = {};
    uint32_t got = 0;
    {
        loopback_sender sender(capture, nullptr, std::chrono::milliseconds(20000));
        got = collector->get_entropy(32, out, 32, nullptr);
    }
    collector->stop_collector();
    EXPECT_FALSE(collector->has_collector_thread());
    EXPECT_GE(counting.sockets.load(), 1);
    EXPECT_EQ(got, 32u);
    // 16 bits a sample: two bytes for each arrival and for the consumer's own
    // sample, less two for any (rare) repeat that the test dropped.
    const uint32_t credited = 2u * uint32_t(counting.arrivals.load() + 1);
    const uint32_t mixed = got + collector->pool_available();
    EXPECT_LE(mixed, credited);
    EXPECT_GE(mixed + 4, credited);
    EXPECT_FALSE(zrv_in_error_state());
    collector.reset();
    factory->clear();
}

// ThreadSanitizer does not follow a child that starts threads after fork.
#if defined(__SANITIZE_THREAD__)
#define CAPTURE_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CAPTURE_TEST_TSAN 1
#endif
#endif
#ifndef CAPTURE_TEST_TSAN
// The child inherits the parent's stop event (an eventfd shared across
// fork): if it took the parent's thread for its own, stopping it would end
// the parent's capture.
TEST_F(EntropyLiveCapture, ForkedChildLeavesTheParentsCaptureAlone) {
    if (!host_resolves_to_loopback()) GTEST_SKIP() << "the host name does not resolve to a loopback address";
    ZRV_interface_ptr<ZRV_crypto_lib_factory> factory(new ZRV_crypto_lib_factory());
    ZRV_interface_ptr<ZRV_win32_crypto_entropy> collector(new ZRV_win32_crypto_entropy(factory.get()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the loop is waiting
    // Forking while the capture thread is inside its locked section would
    // leave the lock held by a thread the child does not have; hold it across
    // the fork, as a program that forks must, so that the child owns it.
    ZRV_mutex quiet(collector->mutex());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    quiet.unlock();
    if (child == 0) {
        int code = collector->has_collector_thread() ? 1 : 0;
        collector->get_entropy(0, nullptr, 0, nullptr);
        if (!collector->has_collector_thread()) code |= 2;
        collector->stop_collector();
        if (collector->has_collector_thread()) code |= 4;
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(collector->has_collector_thread());
    const uint32_t before = collector->pool_available();
    {
        loopback_sender sender(capture, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_GT(collector->pool_available(), before) << "the parent's capture stopped";
    collector->stop_collector();
    collector.reset();
    factory->clear();
}
#endif

}  // namespace
