// OS seam: fork detection. os_fork_generation() starts at 0 and grows by one
// in a child process after each fork, so state copied into the child (a
// random generator) can tell it must renew itself. Platforms without fork
// always answer 0.
#ifndef ZRV_OS_PROCESS_FORK_H
#define ZRV_OS_PROCESS_FORK_H

#include <cstdint>

uint64_t os_fork_generation() noexcept;

#endif
