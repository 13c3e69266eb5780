// Test builds only, POSIX: whether children forked while another thread of
// the parent holds a lock inherit it held. Each child arms a 2-second alarm
// and runs the body; a child that inherited the lock waits for ever, and the
// alarm ends it. Children are forked one after another, up to `forks` times,
// until the first one hangs.
#ifndef ZRV_TESTING_FORK_HANG_CHECK_H
#define ZRV_TESTING_FORK_HANG_CHECK_H

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// Returns how many children hung (0 or 1), or -1 when fork failed. A child
// whose body returns false exits 1, which counts as returning, not hanging:
// what it proves is that the call returned.
template <class ChildBody>
int count_children_that_hang(int forks, ChildBody child_body) {
    int hung = 0;
    for (int i = 0; i < forks && hung == 0; ++i) {
        const pid_t child = fork();
        if (child < 0) return -1;
        if (child == 0) {
            alarm(2);
            _exit(child_body() ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) ++hung;
    }
    return hung;
}
#endif

#endif
