// ZRV_factory: the common factory base. A factory asks its children in the
// order they were attached and stops at the first non-null answer; concrete
// factories then try their own names. It owns one reference per child.
#ifndef ZRV_FRAME_FACTORY_H
#define ZRV_FRAME_FACTORY_H

#include <atomic>
#include <cstring>

#include "frame/instance_impl.h"
#include "zrv/factory.h"

// ASCII case-insensitive equality of two interface names; nothing trimmed.
bool zrv_interface_name_equals(const char* requested, const char* candidate) noexcept;

// A requested interface name, measured once, so that a factory testing its
// own names rejects most of them by length alone: services ask the root for
// a scratch buffer on every call, through several factories.
class zrv_requested_name {
public:
    explicit zrv_requested_name(const char* text) noexcept;
    // Callers nearly always spell a name as the module does, so an exact
    // match is tried before the case-insensitive comparison.
    template <size_t N>
    bool is(const char (&candidate)[N]) const noexcept {
        return m_length == N - 1 &&
               (std::memcmp(m_text, candidate, N - 1) == 0 || zrv_interface_name_equals(m_text, candidate));
    }

private:
    const char* m_text;
    size_t m_length = 0;
};

class ZRV_factory : public ZRVi_factory {
public:
    static constexpr uint32_t max_children = 100;

    ZRV_factory() = default;
    ZRV_factory(const ZRV_factory&) = delete;
    ZRV_factory& operator=(const ZRV_factory&) = delete;

    int32_t add_ref() override { return m_ref.add_ref(); }
    void release() override {
        if (m_ref.release()) delete this;
    }
    void clear() override;
    ZRVi_instance* create_interface(const char* interface_name, ZRVi_factory* root) override;

    virtual ~ZRV_factory();
    virtual int32_t ref_count() const { return m_ref.ref_count(); }
    // Takes over the reference child carries. 0 when 100 children are held.
    virtual int add_factory(ZRV_factory* child);

    uint32_t child_count() const { return m_child_count; }

protected:
    // Answers from the children only; concrete factories call it first.
    ZRVi_instance* ask_children(const char* interface_name, ZRVi_factory* root);

private:
    ZRV_instance_impl m_ref;
    ZRV_factory* m_children[max_children] = {};
    uint32_t m_child_count = 0;
};

// A factory's lazily made shared object. First creation is race-free without
// a lock: a losing candidate is released, so two simultaneous first requests
// never leave two objects or lose a reference.
template <class T>
class ZRV_shared_slot {
public:
    template <class Make>
    T* get_or_create(Make make) {
        T* current = m_object.load(std::memory_order_acquire);
        if (!current) {
            T* candidate = make();
            if (!candidate) return nullptr;
            if (m_object.compare_exchange_strong(current, candidate, std::memory_order_acq_rel))
                current = candidate;
            else
                candidate->release();
        }
        current->add_ref();
        return current;
    }
    void reset() {
        if (T* old = m_object.exchange(nullptr, std::memory_order_acq_rel)) old->release();
    }
    T* peek() const { return m_object.load(std::memory_order_acquire); }

private:
    std::atomic<T*> m_object{nullptr};
};

#endif
