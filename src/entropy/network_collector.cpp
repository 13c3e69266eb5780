#include "entropy/network_collector.h"

#include <chrono>
#include <new>
#include <utility>
#include <vector>

#include "entropy/bull_mountain.h"
#include "entropy/entropy_makers.h"
#include "os/clock.h"
#include "os/process.h"
#include "os/registry.h"
#include "os/store_keys.h"
#include "platform/mutex.h"

// ---- the live collectors, for fork ---------------------------------------------

namespace {

// Every collector between construction and destruction, so that the fork
// guard can hold their locks across fork().
struct live_collectors {
    std::mutex lock;
    ZRV_win32_crypto_entropy* head = nullptr;
};

live_collectors& g_collectors() {
    static live_collectors list;
    return list;
}

std::once_flag g_fork_guard_added;
os_fork_guard g_fork_guard{&ZRV_win32_crypto_entropy::lock_all_for_fork,
                           &ZRV_win32_crypto_entropy::unlock_all_after_fork, os_fork_rank_entropy_source, nullptr};

}  // namespace

void ZRV_win32_crypto_entropy::lock_all_for_fork() noexcept {
    live_collectors& live = g_collectors();
    live.lock.lock();
    for (ZRV_win32_crypto_entropy* c = live.head; c != nullptr; c = c->m_next_live) {
        // The order every other path takes them in: collector mutex, wake
        // lock, hand-over lock.
        try {
            c->m_locked_for_fork = c->m_mutex && c->m_mutex->lock(ZRV_INFINITE) == 0;
        } catch (...) {
            c->m_locked_for_fork = false;
        }
        c->m_wake_lock.lock();
        c->m_handoff.lock();
    }
}

void ZRV_win32_crypto_entropy::unlock_all_after_fork() noexcept {
    live_collectors& live = g_collectors();
    for (ZRV_win32_crypto_entropy* c = live.head; c != nullptr; c = c->m_next_live) {
        c->m_handoff.unlock();
        c->m_wake_lock.unlock();
        if (c->m_locked_for_fork) {
            // In the child, at once: the inherited bytes should not even
            // linger until the child's first request.
            c->forget_inherited_pool_locked();
            try {
                c->m_mutex->unlock();
            } catch (...) {
            }
            c->m_locked_for_fork = false;
        }
    }
    live.lock.unlock();
}

// ---- construction ----------------------------------------------------------

template <class T>
T* ZRV_win32_crypto_entropy::get_interface(ZRVi_factory* factory, const char* message) {
    return ::get_interface<T>(factory, message);
}

ZRV_win32_crypto_entropy::ZRV_win32_crypto_entropy(ZRVi_factory* factory)
    : ZRV_win32_crypto_entropy(factory, os_system_capture(), os_system_clock()) {}

ZRV_win32_crypto_entropy::ZRV_win32_crypto_entropy(ZRVi_factory* factory, os_capture& capture, os_clock& clock)
    : m_pool_generation(os_fork_generation()), m_capture(&capture), m_clock(&clock),
      m_thread_generation(m_pool_generation) {
    if (!factory) throw ZRV_initialization_exception("No factory provided to entropy", ZRV_E_INITIALIZATION);
    m_mutex = ZRV_ref<ZRVi_mutex>::adopt(get_interface<ZRVi_mutex>(factory, "Can't find ZRVi_mutex"));
    m_thread_manager = ZRV_ref<ZRVi_thread_manager>::adopt(
        get_interface<ZRVi_thread_manager>(factory, "Can't find ZRVi_thread_manager"));
    std::call_once(g_fork_guard_added, [] { os_add_fork_guard(&g_fork_guard); });
    {
        std::lock_guard<std::mutex> hold(g_collectors().lock);
        m_next_live = g_collectors().head;
        if (m_next_live) m_next_live->m_prev_live = this;
        g_collectors().head = this;
    }
    try {
        m_bits_per_sample = read_entropy_per_packet();
        ensure_collector_running();
    } catch (...) {
        // A thread object made but not started holds a reference on us;
        // dropping it first brings the count back to the one the failing
        // constructor owns. The fields give back the manager and the mutex.
        m_thread_holds_us.store(false);
        m_thread.reset();
        unlink_live();
        throw;
    }
}

void ZRV_win32_crypto_entropy::unlink_live() noexcept {
    std::lock_guard<std::mutex> hold(g_collectors().lock);
    if (m_prev_live) m_prev_live->m_next_live = m_next_live;
    else g_collectors().head = m_next_live;
    if (m_next_live) m_next_live->m_prev_live = m_prev_live;
    m_prev_live = m_next_live = nullptr;
}

void ZRV_win32_crypto_entropy::release() {
    const int32_t left = m_ref.release_count();
    if (left == 0) {
        delete this;
        return;
    }
    // One reference left: if the thread object we keep holds it, no owner is
    // left to stop the thread. Stopping it drops that reference and frees
    // us. (The flag is read without a lock: this release may come from a
    // thread object being dropped under m_handoff, and then the flag is
    // already clear.)
    if (left == 1 && m_thread_holds_us.load()) stop_collector();
}

ZRV_win32_crypto_entropy::~ZRV_win32_crypto_entropy() {
    unlink_live();
    stop_collector();
    // The mutex before the manager, not the reverse the fields would take.
    m_mutex.reset();
    m_thread_manager.reset();
}

uint32_t ZRV_win32_crypto_entropy::read_entropy_per_packet() {
    os_registry_key* key = os_registry_open_key(os_hive::local_machine, k_store_setting_key_utf16);
    if (!key) return k_default_bits_per_sample;
    uint8_t raw[4] = {0, 0, 0, 0};
    uint32_t size = sizeof(raw);
    const bool read = os_registry_query_value(key, k_store_setting_value_utf16, raw, &size);
    os_registry_close_key(key);
    if (!read) return k_default_bits_per_sample;
    const uint32_t value = uint32_t{raw[0]} | uint32_t{raw[1]} << 8 | uint32_t{raw[2]} << 16 | uint32_t{raw[3]} << 24;
    if (value == 0) return k_default_bits_per_sample;
    // A sample has 64 bits; crediting more would shift past its width.
    return value > 64 ? 64 : value;
}

// ---- thread bookkeeping ----------------------------------------------------

bool ZRV_win32_crypto_entropy::forget_forked_state_locked() noexcept {
    const uint32_t generation = os_fork_generation();
    if (generation == m_thread_generation) return false;
    // We are a forked child: the thread object describes a thread of the
    // parent, and the stop event is shared with the parent's capture loop.
    // Neither may be touched; both are left behind (the thread object keeps a
    // reference on us, so this collector is never freed in the child).
    m_thread_holds_us.store(false);
    m_thread.detach();
    m_stop_event = nullptr;
    m_stopping = 0;
    m_thread_generation = generation;
    return true;
}

void ZRV_win32_crypto_entropy::forget_inherited_pool_locked() noexcept {
    const uint32_t generation = os_fork_generation();
    if (generation == m_pool_generation) return;
    m_pool.wipe();
    m_pool_generation = generation;
}

bool ZRV_win32_crypto_entropy::has_collector_thread() {
    std::lock_guard<std::mutex> hold(m_handoff);
    forget_forked_state_locked();
    return m_thread && m_thread->is_running();
}

uint32_t ZRV_win32_crypto_entropy::pool_available() {
    ZRV_mutex lock(m_mutex.get());
    forget_inherited_pool_locked();
    return m_pool.available();
}

void ZRV_win32_crypto_entropy::ensure_collector_running() {
    ZRV_mutex lock(m_mutex.get());
    ensure_collector_running_locked();
}

void ZRV_win32_crypto_entropy::ensure_collector_running_locked() {
    std::lock_guard<std::mutex> hold(m_handoff);
    forget_forked_state_locked();
    if (m_thread && m_thread->is_running()) return;
    m_thread_holds_us.store(false);
    m_thread.reset();
    // A stop_collector is still waiting for an old thread that may not have
    // looked at the stop flag yet: clearing the flag now could keep that
    // thread (and the waiter) alive for ever. The next request starts one.
    if (m_stopping != 0) return;
    m_stop.store(0);
    m_thread = ZRV_ref<ZRVi_thread>::adopt(m_thread_manager->create_thread(static_cast<ZRVi_runnable*>(this), 0));
    m_thread_holds_us.store(static_cast<bool>(m_thread));
    if (m_thread) m_thread->start();
}

void ZRV_win32_crypto_entropy::stop_collector() noexcept {
    try {
        ZRV_ref<ZRVi_thread> thread;
        {
            std::lock_guard<std::mutex> hold(m_handoff);
            forget_forked_state_locked();
            if (!m_thread) return;
            m_thread_holds_us.store(false);
            thread = std::move(m_thread);
            m_stop.store(1);
            if (m_stop_event) m_capture->set_event(m_stop_event);
            ++m_stopping;
            ++m_stop_epoch;
        }
        {
            // Consumers waiting for bytes give up now, not at their deadline.
            std::lock_guard<std::mutex> wake(m_wake_lock);
            m_wake.notify_all();
        }
        try {
            thread->wait(ZRV_INFINITE);
        } catch (const ZRV_exception&) {
        }
        {
            std::lock_guard<std::mutex> hold(m_handoff);
            if (m_stopping != 0) --m_stopping;
        }
        thread.reset();
    } catch (...) {
    }
}

// ---- consumers -------------------------------------------------------------

uint32_t ZRV_win32_crypto_entropy::current_stop_epoch() {
    std::lock_guard<std::mutex> hold(m_handoff);
    return m_stop_epoch;
}

bool ZRV_win32_crypto_entropy::stopped_since(uint32_t epoch) {
    std::lock_guard<std::mutex> hold(m_handoff);
    return m_stop_epoch != epoch || m_stopping != 0;
}

void ZRV_win32_crypto_entropy::wait_poll_interval(uint32_t epoch, uint32_t seen_arrivals) {
    // A test clock's sleep only moves its tick count; it is called as it is.
    if (m_clock != &os_system_clock()) {
        m_clock->sleep(k_poll_interval_ms);
        return;
    }
    std::unique_lock<std::mutex> wake(m_wake_lock);
    // Counted before the arrivals are looked at, and the capture thread
    // counts an arrival before it looks at the waiters: one of the two
    // always sees the other, so no arrival is slept through.
    m_waiting.fetch_add(1);
    m_wake.wait_for(wake, std::chrono::milliseconds(k_poll_interval_ms),
                    [&] { return m_arrivals.load() != seen_arrivals || stopped_since(epoch); });
    m_waiting.fetch_sub(1);
}

void ZRV_win32_crypto_entropy::wake_waiting_consumers() noexcept {
    if (m_waiting.load() == 0) return;
    std::lock_guard<std::mutex> wake(m_wake_lock);
    m_wake.notify_all();
}

uint32_t ZRV_win32_crypto_entropy::get_entropy(uint32_t count_wanted, uint8_t* output, uint32_t output_size,
                                               uint32_t* out_count) {
    uint32_t got = 0;
    // Never past the caller's buffer, whatever was asked for.
    const uint32_t limit = output == nullptr ? 0 : count_wanted < output_size ? count_wanted : output_size;
    // Elapsed time, so that a tick count wrapping mid-wait does not end the
    // wait early or stretch it.
    uint32_t start = 0;
    bool waiting = false;
    uint32_t arrivals = 0;  // as of the last take
    const uint32_t epoch = current_stop_epoch();
    {
        // The sample, the thread check and the first take under one hold of
        // the mutex: a request served from the pool takes it once.
        ZRV_mutex lock(m_mutex.get());
        forget_inherited_pool_locked();
        add_tested_sample(m_clock->performance_counter(), m_bits_per_sample, m_pool);
        ensure_collector_running_locked();
        if (output) {
            start = m_clock->tick_count();
            waiting = got < limit && m_clock->tick_count() - start < k_deadline_ms;
            arrivals = m_arrivals.load();
            if (waiting) got += m_pool.take_bytes(output + got, limit - got);
        }
    }
    // A stop ends the wait: what the pool held is all there will be.
    while (waiting && got < limit && !stopped_since(epoch)) {
        wait_poll_interval(epoch, arrivals);
        if (!(m_clock->tick_count() - start < k_deadline_ms)) break;
        ZRV_mutex lock(m_mutex.get());
        arrivals = m_arrivals.load();
        got += m_pool.take_bytes(output + got, limit - got);
    }
    if (out_count) *out_count = got;
    return got;
}

// ---- capture loop ----------------------------------------------------------

namespace {

// Everything the loop set up, torn down on every way out (a lock failure
// included, which then ends the thread through its handler).
struct capture_resources {
    os_capture& capture;
    std::mutex& handoff;
    os_capture_event*& published_stop_event;
    std::vector<os_capture_socket*> sockets;
    std::vector<os_capture_event*> events;
    void* area = nullptr;

    ~capture_resources() {
        {
            // Unpublish before closing, so stop_collector never signals a
            // closed event.
            std::lock_guard<std::mutex> hold(handoff);
            if (!events.empty() && published_stop_event == events.back()) published_stop_event = nullptr;
        }
        for (os_capture_event* e : events) capture.close_event(e);
        for (os_capture_socket* s : sockets) capture.close_socket(s);
        capture.cleanup();
        if (area) capture.free_area(area);
    }
};

}  // namespace

int32_t ZRV_win32_crypto_entropy::run(ZRVi_thread_manager*) {
    os_capture& capture = *m_capture;
    if (!capture.startup()) return 1;
    std::vector<os_ipv4_address> addresses;
    if (!capture.host_addresses(addresses)) {
        capture.cleanup();
        return 1;
    }
    std::vector<os_capture_socket*> sockets;
    std::vector<os_capture_event*> events;
    try {
        sockets.reserve(k_max_sockets + 1);
        events.reserve(k_max_sockets + 1);
    } catch (const std::bad_alloc&) {
        capture.cleanup();
        return 1;
    }

    capture_resources held{capture, m_handoff, m_stop_event, std::move(sockets), std::move(events)};
    for (const os_ipv4_address& address : addresses) {
        if (held.sockets.size() >= k_max_sockets) break;
        os_capture_socket* socket = capture.open_socket();
        if (!socket) continue;
        if (!capture.bind_socket(socket, address)) {
            capture.close_socket(socket);
            continue;
        }
        held.sockets.push_back(socket);  // within the reserved room
        (void)capture.receive_all(socket);
    }
    if (!held.sockets.empty()) {
        held.area = capture.allocate_area(k_receive_size);
        if (!held.area) return 0;
    }
    for (size_t i = 0; i < held.sockets.size(); ++i) {
        os_capture_event* event = capture.create_event();
        if (!event) return 0;
        held.events.push_back(event);
    }
    os_capture_event* stop_event = capture.create_event();
    if (!stop_event) return 0;
    held.events.push_back(stop_event);
    {
        std::lock_guard<std::mutex> hold(m_handoff);
        m_stop_event = stop_event;
    }
    for (size_t i = 0; i < held.sockets.size(); ++i)
        (void)capture.arm_receive(held.sockets[i], held.events[i], held.area, k_receive_size);

    const uint32_t count = static_cast<uint32_t>(held.events.size());
    while (m_stop.load() == 0) {
        const int32_t index = capture.wait_any(held.events.data(), count);
        if (index >= 0 && static_cast<uint32_t>(index) < count - 1) {
            bool failed = false;
            {
                ZRV_mutex lock(m_mutex.get());
                capture.reset_event(held.events[index]);
                forget_inherited_pool_locked();
                try {
                    const uint64_t reading = m_clock->cycle_counter();
                    add_tested_sample(reading, m_bits_per_sample, m_pool);
                    m_arrivals.fetch_add(1);
                    m_tap.offer(reading);
                } catch (const ZRV_exception&) {
                    failed = true;  // the module is in its error state now
                }
                if (!failed) (void)capture.arm_receive(held.sockets[index], held.events[index], held.area, k_receive_size);
            }
            if (failed) m_stop.store(1);
            else wake_waiting_consumers();
        } else if (index >= 0 && static_cast<uint32_t>(index) == count - 1) {
            m_stop.store(1);
        }
    }
    return 0;
}

// ---- makers ----------------------------------------------------------------

ZRVi_rand_entropy* make_entropy_source(ZRVi_factory* system_factory) {
    if (ZRV_rdrand32().is_supported()) return new ZRV_entropy_bull_mountain_fips<ZRV_rdrand32>();
    return new ZRV_win32_crypto_entropy(system_factory);
}

void stop_entropy_source(ZRVi_rand_entropy* source) noexcept {
    if (auto* collector = dynamic_cast<ZRV_win32_crypto_entropy*>(source)) collector->stop_collector();
}
