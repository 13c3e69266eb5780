// Test doubles for the network collector: a mutex, a thread manager and a
// factory that answers them, a clock that never really waits, and a scripted
// capture backend. Test files only.
#ifndef ZRV_ENTROPY_COLLECTOR_TEST_DOUBLES_H
#define ZRV_ENTROPY_COLLECTOR_TEST_DOUBLES_H

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "entropy/network_collector.h"
#include "frame/instance_impl.h"
#include "frame/owned_ref.h"
#include "zrv/factory.h"
#include "zrv/platform.h"

namespace entropy_test {

// Recursive like the module's mutex, with its owner kept as a thread id,
// which a forked child's thread keeps: a lock held across fork() by the
// forking thread can be given back in the child. (A recursive pthread mutex
// records the kernel thread id, which the child does not have.)
class test_mutex final : public ZRVi_mutex {
public:
    ZRV_INSTANCE_METHODS
    int32_t lock(uint32_t) override {
        if (m_owner.load() == std::this_thread::get_id()) {
            ++m_depth;
            return 0;
        }
        m_lock.lock();
        m_owner.store(std::this_thread::get_id());
        m_depth = 1;
        return 0;
    }
    int32_t unlock() override {
        if (m_owner.load() != std::this_thread::get_id()) return 0;
        if (--m_depth == 0) {
            m_owner.store(std::thread::id());
            m_lock.unlock();
        }
        return 1;
    }
    virtual ~test_mutex() = default;

private:
    ZRV_instance_impl m_ref;
    std::mutex m_lock;
    std::atomic<std::thread::id> m_owner{};
    int m_depth = 0;  // the owner's
};

class test_thread final : public ZRVi_thread {
public:
    test_thread(ZRVi_thread_manager* manager, ZRVi_runnable* runnable)
        : m_manager(ZRV_ref<ZRVi_thread_manager>::share(manager)), m_runnable(ZRV_ref<ZRVi_runnable>::share(runnable)) {}
    ZRV_INSTANCE_METHODS
    void start() override {
        if (m_running.exchange(true)) return;
        m_thread = std::thread([this] {
            try {
                m_exit.store(static_cast<uint32_t>(m_runnable->run(m_manager.get())));
            } catch (...) {
                m_exit.store(0);
            }
            m_running.store(false);
        });
    }
    int32_t suspend() override { return 0; }
    int32_t resume() override { return 0; }
    bool is_running() override { return m_running.load(); }
    void wait(uint32_t) override {
        if (!m_thread.joinable()) throw ZRV_thread_exception("Handle is invalid", ZRV_E_THREAD);
        m_thread.join();
    }
    uint32_t exit_code() override { return m_exit.load(); }
    ZRVi_runnable* runnable() override {
        m_runnable->add_ref();
        return m_runnable.get();
    }
    virtual ~test_thread() {
        if (m_thread.joinable()) m_thread.join();
    }

private:
    ZRV_instance_impl m_ref;
    ZRV_ref<ZRVi_thread_manager> m_manager;
    ZRV_ref<ZRVi_runnable> m_runnable;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<uint32_t> m_exit{0x103};
};

class test_thread_manager final : public ZRVi_thread_manager {
public:
    ZRV_INSTANCE_METHODS
    ZRVi_thread* create_thread(ZRVi_runnable* runnable, uint32_t) override {
        created.fetch_add(1);
        if (fail_start.load()) return new failing_thread(this, runnable);
        return new test_thread(this, runnable);
    }
    void sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    int32_t wait_for_event(ZRVi_event*, uint32_t) override { return ZRV_WAIT_FAILED; }
    int32_t wait_for_events(int32_t, ZRVi_event**, uint32_t, uint8_t, ZRVi_event**) override { return ZRV_WAIT_FAILED; }
    virtual ~test_thread_manager() = default;

    std::atomic<int> created{0};
    std::atomic<bool> fail_start{false};

private:
    // A thread whose start fails, as when the system has no thread to give.
    class failing_thread final : public ZRVi_thread {
    public:
        failing_thread(ZRVi_thread_manager* manager, ZRVi_runnable* runnable)
            : m_manager(ZRV_ref<ZRVi_thread_manager>::share(manager)), m_runnable(ZRV_ref<ZRVi_runnable>::share(runnable)) {}
        ZRV_INSTANCE_METHODS
        void start() override { throw ZRV_thread_exception("Failed to create thread", ZRV_E_THREAD); }
        int32_t suspend() override { return 0; }
        int32_t resume() override { return 0; }
        bool is_running() override { return false; }
        void wait(uint32_t) override { throw ZRV_thread_exception("Handle is invalid", ZRV_E_THREAD); }
        uint32_t exit_code() override { return 0; }
        ZRVi_runnable* runnable() override { return nullptr; }
        virtual ~failing_thread() = default;

    private:
        ZRV_instance_impl m_ref;
        ZRV_ref<ZRVi_thread_manager> m_manager;
        ZRV_ref<ZRVi_runnable> m_runnable;
    };
    ZRV_instance_impl m_ref;
};

// Answers "class ZRVi_mutex" and "class ZRVi_thread_manager" with its own
// objects (one reference added per answer), or not, or with the wrong type.
class test_factory final : public ZRVi_factory {
public:
    enum class answer { object, nothing, wrong_type };

    test_factory() : mutex(new test_mutex), manager(new test_thread_manager) {}
    ZRV_INSTANCE_METHODS
    void clear() override {}
    ZRVi_instance* create_interface(const char* name, ZRVi_factory*) override {
        if (std::strcmp(name, ZRV_name_ZRVi_mutex) == 0) return give(mutex_answer, mutex.get(), manager.get());
        if (std::strcmp(name, ZRV_name_ZRVi_thread_manager) == 0)
            return give(manager_answer, manager.get(), mutex.get());
        return nullptr;
    }
    virtual ~test_factory() = default;

    answer mutex_answer = answer::object;
    answer manager_answer = answer::object;
    ZRV_interface_ptr<test_mutex> mutex;
    ZRV_interface_ptr<test_thread_manager> manager;

private:
    static ZRVi_instance* give(answer a, ZRVi_instance* right, ZRVi_instance* wrong) {
        if (a == answer::nothing) return nullptr;
        ZRVi_instance* object = a == answer::object ? right : wrong;
        object->add_ref();
        return object;
    }
    ZRV_instance_impl m_ref;
};

// Its sleep moves the tick count instead of waiting (and yields, so that the
// capture thread gets on); each counter read gives a fresh value unless a
// test fixes it.
class fake_clock final : public os_clock {
public:
    uint64_t cycle_counter() noexcept override {
        const uint64_t fixed = fixed_cycles.load();
        return fixed ? fixed : cycles.fetch_add(0x10001);
    }
    uint64_t performance_counter() noexcept override { return perf.fetch_add(0x1003); }
    uint32_t tick_count() noexcept override { return ticks.load(); }
    void sleep(uint32_t ms) noexcept override {
        sleeps.fetch_add(1);
        slept_ms.fetch_add(ms);
        ticks.fetch_add(ms);
        std::this_thread::yield();
    }
    std::atomic<uint64_t> cycles{0x40000};
    std::atomic<uint64_t> fixed_cycles{0};
    std::atomic<uint64_t> perf{0x7000};
    std::atomic<uint32_t> ticks{1000};
    std::atomic<uint32_t> sleeps{0};
    std::atomic<uint64_t> slept_ms{0};
};

// A capture backend with scripted addresses, failures and arrivals. Its wait
// blocks until an armed socket has an arrival queued or an event is set.
class scripted_capture final : public os_capture {
public:
    // Script (set before the collector starts).
    uint32_t address_count = 1;
    bool fail_startup = false, fail_lookup = false, fail_area = false;
    std::set<uint32_t> fail_open, fail_bind, fail_receive_all;  // by address index

    // Arrivals for socket i (in creation order of the current loop).
    void deliver(uint32_t socket_index, uint32_t count = 1) {
        std::lock_guard<std::mutex> hold(m_lock);
        if (socket_index < m_sockets.size()) m_sockets[socket_index]->queued += count;
        m_changed.notify_all();
    }
    // Waits until the loop has consumed every queued arrival that it can
    // (or the loop ended); true when nothing is left queued on armed sockets.
    bool wait_until_drained(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, limit, [&] {
            if (m_loops_active == 0) return true;
            for (socket* s : m_sockets)
                if (s->queued && s->armed) return false;
            return m_waiting;
        });
    }
    // Waits until a loop is waiting in wait_any.
    bool wait_until_waiting(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, limit, [&] { return m_waiting; });
    }

    // Observations.
    int startups() { return locked(m_startups); }
    int cleanups() { return locked(m_cleanups); }
    int opened() { return locked(m_opened); }
    int closed() { return locked(m_closed); }
    int bound() { return locked(m_bound); }
    int receive_all_calls() { return locked(m_receive_all); }
    int events_created() { return locked(m_events_created); }
    int events_closed() { return locked(m_events_closed); }
    int areas_allocated() { return locked(m_areas); }
    int areas_freed() { return locked(m_areas_freed); }
    uint32_t largest_wait() { return locked(m_largest_wait); }
    int arrivals_taken() { return locked(m_arrivals_taken); }
    int rearms() { return locked(m_rearms); }
    bool stop_event_was_last() { return locked(m_stop_last); }
    std::vector<uint32_t> bound_addresses() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_bound_addresses;
    }

    bool startup() noexcept override {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_startups;
        if (fail_startup) return false;
        ++m_loops_active;
        m_sockets.clear();
        m_address_index = 0;
        return true;
    }
    void cleanup() noexcept override {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_cleanups;
        --m_loops_active;
        m_waiting = false;
        m_changed.notify_all();
    }
    bool host_addresses(std::vector<os_ipv4_address>& out) noexcept override {
        if (fail_lookup) return false;
        for (uint32_t i = 0; i < address_count; ++i)
            out.push_back(os_ipv4_address{{10, uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)}});
        return true;
    }
    os_capture_socket* open_socket() noexcept override {
        std::lock_guard<std::mutex> hold(m_lock);
        const uint32_t index = m_address_index++;  // open is tried once per address
        if (fail_open.count(index)) return nullptr;
        ++m_opened;
        auto* s = new socket;
        s->address_index = index;
        return reinterpret_cast<os_capture_socket*>(s);
    }
    bool bind_socket(os_capture_socket* sock, const os_ipv4_address& a) noexcept override {
        std::lock_guard<std::mutex> hold(m_lock);
        socket* s = as(sock);
        const uint32_t index = uint32_t(a.bytes[1]) << 16 | uint32_t(a.bytes[2]) << 8 | a.bytes[3];
        if (fail_bind.count(index)) return false;
        ++m_bound;
        s->bound = true;
        m_bound_addresses.push_back(index);
        m_sockets.push_back(s);
        return true;
    }
    void close_socket(os_capture_socket* sock) noexcept override {
        std::lock_guard<std::mutex> hold(m_lock);
        socket* s = as(sock);
        m_sockets.erase(std::remove(m_sockets.begin(), m_sockets.end(), s), m_sockets.end());
        ++m_closed;
        delete s;
    }
    bool receive_all(os_capture_socket* sock) noexcept override {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_receive_all;
        return !fail_receive_all.count(as(sock)->address_index);
    }
    void* allocate_area(uint32_t size) noexcept override {
        std::lock_guard<std::mutex> hold(m_lock);
        if (fail_area || size != 65536) return nullptr;
        ++m_areas;
        return ::operator new(size, std::nothrow);
    }
    void free_area(void* area) noexcept override {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_areas_freed;
        ::operator delete(area);
    }
    os_capture_event* create_event() noexcept override {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_events_created;
        return reinterpret_cast<os_capture_event*>(new event);
    }
    bool set_event(os_capture_event* e) noexcept override {
        std::lock_guard<std::mutex> hold(m_lock);
        as(e)->signalled = true;
        m_changed.notify_all();
        return true;
    }
    bool reset_event(os_capture_event* e) noexcept override {
        std::lock_guard<std::mutex> hold(m_lock);
        as(e)->signalled = false;
        return true;
    }
    void close_event(os_capture_event* e) noexcept override {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_events_closed;
        for (socket* s : m_sockets)
            if (s->ev == as(e)) s->ev = nullptr;
        delete as(e);
    }
    bool arm_receive(os_capture_socket* sock, os_capture_event* e, void* area, uint32_t size) noexcept override {
        std::lock_guard<std::mutex> hold(m_lock);
        socket* s = as(sock);
        if (!area || size != 65536) return false;
        if (s->armed_once) ++m_rearms;
        s->armed_once = true;
        s->armed = true;
        s->ev = as(e);
        return true;
    }
    int32_t wait_any(os_capture_event* const* events, uint32_t count) noexcept override {
        std::unique_lock<std::mutex> hold(m_lock);
        m_largest_wait = std::max(m_largest_wait, count);
        m_stop_last = true;
        for (uint32_t i = 0; i + 1 < count; ++i)
            if (i >= m_sockets.size() || m_sockets[i]->ev != as(events[i])) m_stop_last = false;
        for (;;) {
            for (uint32_t i = 0; i < count; ++i)
                if (as(events[i])->signalled) {
                    m_waiting = false;
                    return int32_t(i);
                }
            for (uint32_t i = 0; i + 1 < count && i < m_sockets.size(); ++i) {
                socket* s = m_sockets[i];
                if (s->armed && s->queued) {
                    --s->queued;
                    s->armed = false;
                    s->ev->signalled = true;
                    ++m_arrivals_taken;
                }
            }
            bool any = false;
            for (uint32_t i = 0; i < count; ++i) any = any || as(events[i])->signalled;
            if (any) continue;
            m_waiting = true;
            m_changed.notify_all();
            m_changed.wait(hold);
        }
    }

private:
    struct event {
        bool signalled = false;
    };
    struct socket {
        uint32_t address_index = 0;
        bool bound = false, armed = false, armed_once = false;
        uint32_t queued = 0;
        event* ev = nullptr;
    };
    static socket* as(os_capture_socket* s) { return reinterpret_cast<socket*>(s); }
    static event* as(os_capture_event* e) { return reinterpret_cast<event*>(e); }
    template <class T>
    T locked(const T& value) {
        std::lock_guard<std::mutex> hold(m_lock);
        return value;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<socket*> m_sockets;
    std::vector<uint32_t> m_bound_addresses;
    uint32_t m_address_index = 0;
    int m_loops_active = 0;
    bool m_waiting = false;
    int m_startups = 0, m_cleanups = 0, m_opened = 0, m_closed = 0, m_bound = 0, m_receive_all = 0;
    int m_events_created = 0, m_events_closed = 0, m_areas = 0, m_areas_freed = 0;
    int m_arrivals_taken = 0, m_rearms = 0;
    uint32_t m_largest_wait = 0;
    bool m_stop_last = false;
};

}  // namespace entropy_test

#endif
