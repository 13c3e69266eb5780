// factory.h: ZRVi_factory and the two ways of obtaining an interface from one.
#ifndef ZRV_FACTORY_H
#define ZRV_FACTORY_H

#include "zrv/instance.h"

// ZRVi_factory: slot 2 clear, slot 3 create_interface. create_interface
// returns a pointer to the sub-object of the requested interface carrying one
// reference for the caller, or null; callers outside the module pass a null
// root.
class ZRV_TYPE_VISIBLE ZRVi_factory : public ZRVi_instance {
public:
    virtual void clear() = 0;
    virtual ZRVi_instance* create_interface(const char* interface_name, ZRVi_factory* root) = 0;
};
ZRV_INTERFACE_NAME(ZRVi_factory);

// get_interface<T>: asks factory for T with a null root. Throws 0xCC000003
// "factory is NULL", 0xCC00000A with message (or "Can't find interface") when
// nothing answers, and 0xCC000007 "Factory returned a class of the wrong type"
// after releasing an object that is not a T. The result carries the reference.
template <class T>
T* get_interface(ZRVi_factory* factory, const char* message = nullptr) {
    if (!factory) throw ZRV_invalid_parameter_exception("factory is NULL", ZRV_E_INVALID_PARAMETER);
    ZRVi_instance* object = factory->create_interface(ZRV_interface_name<T>::value, nullptr);
    if (!object)
        throw ZRV_interface_not_found_exception(message ? message : "Can't find interface", ZRV_E_NOT_FOUND);
    T* typed = dynamic_cast<T*>(object);
    if (!typed) {
        object->release();
        throw ZRV_initialization_exception("Factory returned a class of the wrong type", ZRV_E_INITIALIZATION);
    }
    return typed;
}

// find_interface<T>: like get_interface but answers null instead of throwing.
template <class T>
T* find_interface(ZRVi_factory* factory) noexcept {
    if (!factory) return nullptr;
    try {
        ZRVi_instance* object = factory->create_interface(ZRV_interface_name<T>::value, nullptr);
        if (!object) return nullptr;
        T* typed = dynamic_cast<T*>(object);
        if (!typed) object->release();
        return typed;
    } catch (...) {
        return nullptr;
    }
}

#endif
