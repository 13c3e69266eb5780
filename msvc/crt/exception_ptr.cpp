// The ten functions behind libc++'s std::exception_ptr in its vcruntime
// mode. MSVC's STL has them in msvcp140.dll; the module ships without that
// DLL, so they are its own. An exception_ptr (two pointer slots) refers to a
// shared, counted copy of the exception object, made with the copy
// constructor that the throw's ThrowInfo names; the second slot is unused.
// Only the module's own code holds these: no exception_ptr crosses the
// module's interface.
#include <windows.h>

#include <stdlib.h>
#include <string.h>

namespace {

// MSVC's x86 throw records, as the compiler emits them for each thrown type.
struct pmd {
    int member_displacement;
    int vbtable_displacement;
    int vbase_displacement;
};
struct catchable_type {
    unsigned int properties;
    void* type_descriptor;
    pmd this_displacement;
    int size;
    void* copy_function;
};
struct catchable_type_array {
    int count;
    catchable_type* types[1];
};
struct throw_info {
    unsigned int attributes;
    void* unwind_function;
    void* forward_compat;
    catchable_type_array* catchable_types;
};

constexpr DWORD msvc_cpp_exception = 0xE06D7363;
constexpr unsigned int simple_type = 0x1;
constexpr unsigned int has_virtual_base = 0x4;

using copy_fn = void(__thiscall*)(void*, const void*);
using copy_vbase_fn = void(__thiscall*)(void*, const void*, int);
using destroy_fn = void(__thiscall*)(void*);

struct held_exception {
    volatile LONG references;
    const throw_info* info;
    void* object;
};

struct pointer_slots {
    held_exception* held;
    void* unused;
};

pointer_slots* slots(void* p) { return static_cast<pointer_slots*>(p); }
const pointer_slots* slots(const void* p) { return static_cast<const pointer_slots*>(p); }

// The exact type of the object: the first of its catchable types.
const catchable_type* exact_type(const throw_info* info) { return info->catchable_types->types[0]; }

bool copy_object(void* destination, const void* source, const throw_info* info) {
    const catchable_type* type = exact_type(info);
    if ((type->properties & simple_type) || !type->copy_function) {
        memcpy(destination, source, type->size);
        return true;
    }
    try {
        if (type->properties & has_virtual_base) {
            reinterpret_cast<copy_vbase_fn>(type->copy_function)(destination, source, 1);
        } else {
            reinterpret_cast<copy_fn>(type->copy_function)(destination, source);
        }
        return true;
    } catch (...) {
        return false;
    }
}

void destroy_object(void* object, const throw_info* info) {
    if (info->unwind_function) reinterpret_cast<destroy_fn>(info->unwind_function)(object);
}

held_exception* hold(const void* object, const throw_info* info) {
    if (!object || !info) return nullptr;
    auto* held = static_cast<held_exception*>(malloc(sizeof(held_exception)));
    void* copy = malloc(exact_type(info)->size);
    if (!held || !copy || !copy_object(copy, object, info)) {
        free(held);
        free(copy);
        return nullptr;
    }
    held->references = 1;
    held->info = info;
    held->object = copy;
    return held;
}

void add_reference(held_exception* held) {
    if (held) InterlockedIncrement(&held->references);
}

void drop_reference(held_exception* held) {
    if (!held || InterlockedDecrement(&held->references) != 0) return;
    destroy_object(held->object, held->info);
    free(held->object);
    free(held);
}

}  // namespace

extern "C" void** __cdecl __current_exception();
extern "C" __declspec(noreturn) void __stdcall _CxxThrowException(void* object, const void* info);

void __cdecl __ExceptionPtrCreate(void* p) {
    slots(p)->held = nullptr;
    slots(p)->unused = nullptr;
}

void __cdecl __ExceptionPtrDestroy(void* p) { drop_reference(slots(p)->held); }

void __cdecl __ExceptionPtrCopy(void* p, const void* other) {
    slots(p)->held = slots(other)->held;
    slots(p)->unused = nullptr;
    add_reference(slots(p)->held);
}

void __cdecl __ExceptionPtrAssign(void* p, const void* other) {
    held_exception* previous = slots(p)->held;
    slots(p)->held = slots(other)->held;
    add_reference(slots(p)->held);
    drop_reference(previous);
}

bool __cdecl __ExceptionPtrCompare(const void* a, const void* b) { return slots(a)->held == slots(b)->held; }

bool __cdecl __ExceptionPtrToBool(const void* p) { return slots(p)->held != nullptr; }

void __cdecl __ExceptionPtrSwap(void* a, void* b) {
    held_exception* held = slots(a)->held;
    slots(a)->held = slots(b)->held;
    slots(b)->held = held;
}

// The exception being handled on this thread, if it is a C++ one; null for
// none, for a structured exception, or when the copy cannot be made.
void __cdecl __ExceptionPtrCurrentException(void* p) {
    __ExceptionPtrCreate(p);
    auto* record = static_cast<EXCEPTION_RECORD*>(*__current_exception());
    if (!record || record->ExceptionCode != msvc_cpp_exception || record->NumberParameters < 3) return;
    slots(p)->held = hold(reinterpret_cast<void*>(record->ExceptionInformation[1]),
                          reinterpret_cast<const throw_info*>(record->ExceptionInformation[2]));
}

void __cdecl __ExceptionPtrCopyException(void* p, const void* object, const void* info) {
    held_exception* previous = slots(p)->held;
    slots(p)->held = hold(object, static_cast<const throw_info*>(info));
    drop_reference(previous);
}

// Throws a copy: the handler that catches it destroys that copy, while the
// held object stays for other rethrows. The copy lives in this frame, which
// stays on the stack until the catching handler has finished.
[[noreturn]] void __cdecl __ExceptionPtrRethrow(const void* p) {
    held_exception* held = slots(p)->held;
    if (!held) abort();
    void* copy = __builtin_alloca(exact_type(held->info)->size);
    if (!copy_object(copy, held->object, held->info)) abort();
    _CxxThrowException(copy, held->info);
}
