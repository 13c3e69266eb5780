// instance.h: the base interface, interface names, the owning pointer and the
// helpers that obtain an interface from a factory.
//
// Slot order of every interface is the binary contract: never add, remove or
// reorder a virtual function, and never overload one.
#ifndef ZRV_INSTANCE_H
#define ZRV_INSTANCE_H

#include "zrv/api.h"
#include "zrv/exception.h"

// ZRVi_instance: slot 0 add_ref (returns the new count), slot 1 release.
class ZRV_TYPE_VISIBLE ZRVi_instance {
public:
    virtual int32_t add_ref() = 0;
    virtual void release() = 0;
};

// ZRV_interface_name<T>::value is the name a factory answers for T: "class "
// followed by the interface class name. One constant per interface, spelled
// out here, because callers build the same text.
template <class T>
struct ZRV_interface_name;

#define ZRV_INTERFACE_NAME(T)                                   \
    inline constexpr char ZRV_name_##T[] = "class " #T;         \
    template <>                                                 \
    struct ZRV_interface_name<T> {                              \
        static constexpr const char* value = ZRV_name_##T;      \
    }

// No factory answers it; the constant exists like every interface's.
ZRV_INTERFACE_NAME(ZRVi_instance);

// ZRV_interface_ptr<T> owns exactly one reference. reset(p) adopts the
// reference that p carries; it never adds one.
template <class T>
class ZRV_interface_ptr {
public:
    ZRV_interface_ptr() = default;
    explicit ZRV_interface_ptr(T* p) : m_ptr(p) {}
    ZRV_interface_ptr(const ZRV_interface_ptr&) = delete;
    ZRV_interface_ptr& operator=(const ZRV_interface_ptr&) = delete;
    virtual ~ZRV_interface_ptr() {
        if (m_ptr) m_ptr->release();
    }
    void reset(T* p = nullptr) {
        if (p != m_ptr && m_ptr) m_ptr->release();
        m_ptr = p;
    }
    // Gives up ownership without releasing.
    T* detach() {
        T* p = m_ptr;
        m_ptr = nullptr;
        return p;
    }
    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

private:
    T* m_ptr = nullptr;
};

#endif
