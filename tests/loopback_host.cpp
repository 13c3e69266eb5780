// The network entropy collector captures on the interfaces that hold the
// addresses of the host name, and the tests feed it with datagrams to
// 127.0.0.1 only. Where the host name does not resolve to a loopback address,
// the test process (and the programs it starts) get a host name of their own
// in a private UTS namespace, so that capture happens on the loopback
// interface and no traffic is needed anywhere else.
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace {
bool host_name_has_loopback_address() {
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) != 0) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0) return false;
    bool loopback = false;
    for (addrinfo* a = found; a; a = a->ai_next) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) loopback = true;
    }
    freeaddrinfo(found);
    return loopback;
}

class loopback_host_environment : public ::testing::Environment {
public:
    void SetUp() override {
        if (host_name_has_loopback_address() || geteuid() != 0) return;
        static const char name[] = "localhost";
        if (unshare(CLONE_NEWUTS) != 0 || sethostname(name, sizeof(name) - 1) != 0)
            std::fprintf(stderr, "note: could not give the tests a loopback host name\n");
    }
};

[[maybe_unused]] ::testing::Environment* const g_loopback_host =
    ::testing::AddGlobalTestEnvironment(new loopback_host_environment);
}  // namespace
