// What this process holds right now, for the caller tests that check that the
// module gives back the threads and sockets it started.
#ifndef ZRV_TESTS_PROCESS_CENSUS_POSIX_H
#define ZRV_TESTS_PROCESS_CENSUS_POSIX_H

// The threads of this process (entries of /proc/self/task).
int thread_count();

// The open descriptors of this process that are sockets.
int socket_count();

#endif
