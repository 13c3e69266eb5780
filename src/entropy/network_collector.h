// ZRV_win32_crypto_entropy: the entropy source on processors without RDRAND.
// A capture thread times the arrival of network packets (the cycle counter
// read when any capture socket completes a receive) and feeds the times
// through the continuous test into the embedded pool; get_entropy adds a
// timing sample of its own, makes sure the thread runs and waits up to 60
// seconds, looking once a second, for the bytes it was asked for.
//
// Locking: one collector mutex (a ZRVi_mutex from the factory, always taken
// through a scoped lock, never nested, never held while sleeping or waiting
// for the thread) guards the pool, the continuous test and the thread
// bookkeeping. A second, leaf lock (m_handoff) guards only the hand-over of
// the thread pointer and of the stop event between the capture loop,
// ensure_collector_running and stop_collector: stop_collector signals the
// stop event under it, and the loop unpublishes the event under it before
// closing it, so the event is never signalled after it was closed. Nothing
// waits or sleeps while holding it, so stop_collector still cannot deadlock
// against a capture thread that is waiting for the collector mutex.
//
// While a stop_collector waits for its thread, ensure_collector_running
// starts no new one: clearing the stop flag then could keep the old thread,
// which may not have seen the flag yet, running for ever.
//
// Ownership: a thread object holds a reference on the collector (its
// runnable). The owner calls stop_collector before dropping its reference;
// and when a release leaves that thread reference as the only one (a
// consumer that restarted the thread after its owner stopped it), the
// release stops the thread, which frees the collector: no capture thread
// or socket outlives the last reference.
//
// Stopping wakes the consumers waiting for bytes: a wait that a stop
// overlaps ends at once with what the pool holds, instead of waiting out a
// deadline that no capture thread will help it meet. So do arrivals: while
// a consumer waits, each sample the capture thread adds wakes it to look
// again, so a request that finds the pool short (a forked child's first,
// whose pool starts empty) is served as soon as the packets are there, not
// at the next once-a-second look.
//
// Fork: a child inherits the thread object and the stop event of a thread
// that exists only in the parent (the event's eventfd is even shared with
// it). The collector compares the fork generation under m_handoff, forgets
// both in a child without touching them, and starts a thread of its own on
// the child's next get_entropy. Both locks are held across fork() by the
// forking thread (fork handlers), so a child never inherits them locked by
// a capture or consumer thread that does not exist there.
//
// A child also inherits the pool, which its parent and every sibling hold
// as well: serving from it would hand the same bytes to all of them. The
// child wipes it (in the fork handler, and at its first use where no
// handler ran) and serves only samples taken in the child: its requests'
// own timing samples and the packets its own capture thread times.
#ifndef ZRV_ENTROPY_NETWORK_COLLECTOR_H
#define ZRV_ENTROPY_NETWORK_COLLECTOR_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "entropy/entropy_buffer.h"
#include "entropy/sample_tap.h"
#include "frame/instance_impl.h"
#include "frame/owned_ref.h"
#include "os/capture.h"
#include "os/clock.h"
#include "zrv/entropy.h"
#include "zrv/factory.h"
#include "zrv/platform.h"

class ZRV_win32_crypto_entropy : public ZRVi_rand_entropy,
                                 public virtual ZRVi_runnable,
                                 public ZRVi_entropy_sample_tap {
public:
    static constexpr uint32_t k_default_bits_per_sample = 16;
    static constexpr uint32_t k_max_sockets = 63;
    static constexpr uint32_t k_receive_size = 65536;
    static constexpr uint32_t k_deadline_ms = 60000;
    static constexpr uint32_t k_poll_interval_ms = 1000;

    // Obtains a mutex and a thread manager from factory, reads the bits per
    // sample and starts the capture thread. The capture backend and clocks
    // are the system's unless a test passes its own; both must outlive the
    // collector's threads.
    explicit ZRV_win32_crypto_entropy(ZRVi_factory* factory);
    ZRV_win32_crypto_entropy(ZRVi_factory* factory, os_capture& capture, os_clock& clock);

    int32_t add_ref() override { return m_ref.add_ref(); }
    void release() override;
    uint32_t get_entropy(uint32_t count_wanted, uint8_t* output, uint32_t output_size,
                         uint32_t* out_count) override;
    virtual int32_t ref_count() const { return m_ref.ref_count(); }
    virtual ~ZRV_win32_crypto_entropy();
    // Ends the capture thread and waits for it. Never throws.
    virtual void stop_collector() noexcept;

    // The capture loop (ZRVi_runnable): 1 when set-up failed, else 0.
    int32_t run(ZRVi_thread_manager* manager) override;

    uint32_t read_entropy_per_packet();
    void ensure_collector_running();

    // ZRVi_entropy_sample_tap: the per-packet cycle-counter readings.
    bool attach_sample_tap(uint64_t* buffer, uint32_t capacity) override { return m_tap.attach(buffer, capacity); }
    uint32_t sample_tap_count() override { return m_tap.count(); }
    uint32_t detach_sample_tap() override { return m_tap.detach(); }

    template <class T>
    static T* get_interface(ZRVi_factory* factory, const char* message);

    // Observers for tests.
    uint32_t bits_per_sample() const { return m_bits_per_sample; }
    bool has_collector_thread();
    uint32_t pool_available();
    ZRVi_mutex* mutex() const { return m_mutex.get(); }

    // Fork handlers: every live collector's two locks, taken before fork()
    // and given back after it, in the parent and in the child.
    static void lock_all_for_fork() noexcept;
    static void unlock_all_after_fork() noexcept;

private:
    bool forget_forked_state_locked() noexcept;  // m_handoff held
    void forget_inherited_pool_locked() noexcept;  // m_mutex held
    // True once a stop began after the wait that saw epoch began (or one is running).
    uint32_t current_stop_epoch();
    bool stopped_since(uint32_t epoch);
    void unlink_live() noexcept;
    // One poll interval, cut short when a stop begins.
    // cut short too when arrivals moves past seen_arrivals.
    void wait_poll_interval(uint32_t epoch, uint32_t seen_arrivals);
    void wake_waiting_consumers() noexcept;
    void ensure_collector_running_locked();      // m_mutex held

    ZRV_instance_impl m_ref;
    ZRV_ref<ZRVi_mutex> m_mutex;
    ZRV_ref<ZRVi_thread_manager> m_thread_manager;
    ZRV_ref<ZRVi_thread> m_thread;  // m_handoff
    std::atomic<bool> m_thread_holds_us{false};  // m_thread is set; written under m_handoff
    ZRV_crypto_entropy_buffer m_pool;
    uint32_t m_pool_generation = 0;  // fork generation whose samples the pool holds; m_mutex
    std::atomic<int32_t> m_stop{0};
    os_capture_event* m_stop_event = nullptr;  // m_handoff
    uint32_t m_bits_per_sample = k_default_bits_per_sample;

    os_capture* m_capture;
    os_clock* m_clock;
    std::mutex m_handoff;
    uint32_t m_thread_generation = 0;  // fork generation that made m_thread; m_handoff
    uint32_t m_stopping = 0;           // stop_collector calls still waiting; m_handoff
    uint32_t m_stop_epoch = 0;         // stops begun so far; m_handoff

    // Consumers sleeping between polls; woken when a stop begins.
    std::mutex m_wake_lock;
    std::condition_variable m_wake;
    std::atomic<uint32_t> m_arrivals{0};  // samples the capture thread added; changed under m_mutex
    std::atomic<uint32_t> m_waiting{0};   // consumers in wait_poll_interval; changed under m_wake_lock

    // The list of live collectors the fork handlers walk; g_collectors' lock.
    ZRV_win32_crypto_entropy* m_prev_live = nullptr;
    ZRV_win32_crypto_entropy* m_next_live = nullptr;
    bool m_locked_for_fork = false;
    ZRV_sample_tap m_tap;              // raw readings for an assessment; off unless attached
};

#endif
