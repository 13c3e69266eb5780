// Inside the posix backend: how os_fork_generation tells a new process from
// the one it last saw. Visible to the backend's own tests.
#ifndef ZRV_OS_POSIX_PROCESS_WITNESS_H
#define ZRV_OS_POSIX_PROCESS_WITNESS_H

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <new>

// Which process the module last saw itself in. The primary witness is a word
// on a page the kernel zeroes in the child of every fork or clone that copies
// memory (MADV_WIPEONFORK): checking it is one load, and no path to a child
// (fork(), a raw clone system call, anything that skips the fork handlers)
// can leave it set. Where the kernel refuses that advice, the witness is the
// process id, asked of the kernel on every check: the C library keeps no
// copy of it that a raw clone could leave stale.
struct process_witness {
    static constexpr uint32_t k_unseen = 0;  // a child that has not noticed yet
    static constexpr uint32_t k_noting = 1;  // one thread is counting the fork
    static constexpr uint32_t k_seen = 2;

    std::atomic<uint32_t>* marker = nullptr;  // on the wiped page; null without one
    std::atomic<pid_t> pid{0};                // without the page: the process counted; 0 while noting
    std::atomic<uint32_t> generation{0};

    // kernel_marker false: the process id alone, as where the kernel
    // refuses the advice (tests use it to reach that path).
    explicit process_witness(bool kernel_marker = true) {
        pid.store(getpid(), std::memory_order_relaxed);
        if (!kernel_marker) return;
        void* page = mmap(nullptr, static_cast<size_t>(sysconf(_SC_PAGESIZE)), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) return;
        if (madvise(page, static_cast<size_t>(sysconf(_SC_PAGESIZE)), MADV_WIPEONFORK) != 0) {
            munmap(page, static_cast<size_t>(sysconf(_SC_PAGESIZE)));
            return;
        }
        marker = new (page) std::atomic<uint32_t>(k_seen);
    }
    ~process_witness() {
        if (marker != nullptr) munmap(marker, static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    }
    process_witness(const process_witness&) = delete;
    process_witness& operator=(const process_witness&) = delete;

    // The first thread of a new process to notice counts the fork; any other
    // that notices meanwhile waits for the count, so that no caller gets the
    // old generation after the witness already says "counted".
    void note_by_marker() noexcept {
        uint32_t expected = k_unseen;
        if (marker->compare_exchange_strong(expected, k_noting, std::memory_order_acq_rel)) {
            generation.fetch_add(1, std::memory_order_acq_rel);
            marker->store(k_seen, std::memory_order_release);
            return;
        }
        while (marker->load(std::memory_order_acquire) != k_seen) sched_yield();
    }

    void note_by_pid(pid_t now) noexcept {
        pid_t seen = pid.load(std::memory_order_acquire);
        while (seen != now) {
            if (seen != 0 && pid.compare_exchange_weak(seen, 0, std::memory_order_acq_rel)) {
                generation.fetch_add(1, std::memory_order_acq_rel);
                pid.store(now, std::memory_order_release);
                return;
            }
            if (seen == 0) sched_yield();
            seen = pid.load(std::memory_order_acquire);
        }
    }

    uint32_t check() noexcept {
        if (marker != nullptr) {
            if (marker->load(std::memory_order_acquire) != k_seen) note_by_marker();
        } else {
            const pid_t now = getpid();
            if (pid.load(std::memory_order_acquire) != now) note_by_pid(now);
        }
        return generation.load(std::memory_order_acquire);
    }
};


#endif
