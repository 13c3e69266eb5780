// A forked child must not repeat its parent's random bytes: the toolkit
// generator notices the fork and reseeds from its entropy callback, also
// in a child of a raw clone, where no fork handler ran.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "crypto/ctk_handles.h"
#include "crypto/toolkit/ctk.h"
#include "os/process.h"

namespace {

// Entropy that differs between processes (the process id is mixed in).
uint32_t process_entropy(void*, uint8_t* buffer, uint32_t, uint32_t wanted, uint32_t* written, uint32_t* delivered) {
    static uint32_t counter = 0;
    const uint32_t pid = static_cast<uint32_t>(getpid());
    for (uint32_t i = 0; i < wanted; ++i) buffer[i] = static_cast<uint8_t>((pid >> (8 * (i % 4))) + counter++);
    *written = *delivered = wanted;
    return 0;
}

class ToolkitRandomFork : public ::testing::TestWithParam<bool> {};

TEST_P(ToolkitRandomFork, ChildReseedsBeforeItsFirstRequest) {
    ctk_library_handle library;
    ctk_crypto_handle crypto;
    ctk_object_handle random;
    ASSERT_EQ(ctk_library_context_new(CTK_RESOURCES_DEFAULT, 0, library.out()), CTK_OK);
    ASSERT_EQ(ctk_crypto_context_new(library.get(), 0, crypto.out()), CTK_OK);
    ASSERT_EQ(ctk_object_new(crypto.get(), CTK_KIND_RANDOM, CTK_ALG_RANDOM_HMAC_SHA256, 0, random.out()), CTK_OK);
    ctk_entropy_callback_record record{&process_entropy, nullptr};
    ASSERT_EQ(ctk_object_set_info(random.get(), CTK_INFO_ENTROPY_CALLBACK, &record), CTK_OK);
    uint8_t warm[16];
    uint32_t got = 0;
    ASSERT_EQ(ctk_random_bytes(random.get(), sizeof(warm), warm, &got), CTK_OK);

    const uint32_t generation = os_fork_generation();
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    pid_t child = GetParam() ? static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr))
                             : fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct {
            uint8_t bytes[32];
            uint32_t generation;
        } report{};
        uint32_t n = 0;
        ctk_random_bytes(random.get(), sizeof(report.bytes), report.bytes, &n);
        report.generation = os_fork_generation();
        ssize_t w = write(channel[1], &report, sizeof(report));
        _exit(w == static_cast<ssize_t>(sizeof(report)) ? 0 : 1);
    }
    close(channel[1]);
    uint8_t parent_bytes[32];
    ASSERT_EQ(ctk_random_bytes(random.get(), sizeof(parent_bytes), parent_bytes, &got), CTK_OK);
    struct {
        uint8_t bytes[32];
        uint32_t generation;
    } report{};
    ASSERT_EQ(read(channel[0], &report, sizeof(report)), static_cast<ssize_t>(sizeof(report)));
    close(channel[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(report.generation, generation + 1);
    EXPECT_EQ(os_fork_generation(), generation);
    EXPECT_NE(std::memcmp(report.bytes, parent_bytes, sizeof(parent_bytes)), 0);
}

INSTANTIATE_TEST_SUITE_P(ToolkitRandom, ToolkitRandomFork, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "RawClone" : "Fork"; });

}  // namespace
