// A new process is noticed at its first check whether or not any fork
// handler ran in it: by the page the kernel wipes in a child, and by the
// process id where the kernel offers no such page.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/posix/process_witness.h"
#include "os/process.h"

namespace {

enum class birth { fork, raw_clone };

// fork() runs the fork handlers; the raw system call runs none.
pid_t spawn(birth how) {
    if (how == birth::fork) return fork();
    return static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr));
}

int exit_code_of(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

struct witness_case {
    const char* name;
    bool kernel_marker;
    birth how;
};

class OsProcessWitness : public ::testing::TestWithParam<witness_case> {};

TEST_P(OsProcessWitness, AChildCountsOneForkAndItsParentNone) {
    process_witness witness(GetParam().kernel_marker);
    if (GetParam().kernel_marker && witness.marker == nullptr) GTEST_SKIP() << "the kernel wipes no page in a child";
    const uint32_t before = witness.check();
    EXPECT_EQ(witness.check(), before);
    const pid_t child = spawn(GetParam().how);
    ASSERT_GE(child, 0);
    if (child == 0) {
        const uint32_t first = witness.check();
        _exit(first == before + 1 && witness.check() == first ? 0 : 1);
    }
    EXPECT_EQ(exit_code_of(child), 0);
    EXPECT_EQ(witness.check(), before);
}

INSTANTIATE_TEST_SUITE_P(OsProcess, OsProcessWitness,
                         ::testing::Values(witness_case{"MarkerFork", true, birth::fork},
                                           witness_case{"MarkerRawClone", true, birth::raw_clone},
                                           witness_case{"PidFork", false, birth::fork},
                                           witness_case{"PidRawClone", false, birth::raw_clone}),
                         [](const ::testing::TestParamInfo<witness_case>& info) { return info.param.name; });

// The process-wide answer, through a grandchild too.
TEST(OsProcess, TheForkGenerationCountsEveryForkOnTheWay) {
    const uint32_t before = os_fork_generation();
    const pid_t child = spawn(birth::raw_clone);
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (os_fork_generation() != before + 1) _exit(1);
        const pid_t grandchild = fork();
        if (grandchild == 0) _exit(os_fork_generation() == before + 2 ? 0 : 1);
        _exit(grandchild > 0 && exit_code_of(grandchild) == 0 && os_fork_generation() == before + 1 ? 0 : 2);
    }
    EXPECT_EQ(exit_code_of(child), 0);
    EXPECT_EQ(os_fork_generation(), before);
}

}  // namespace
