// What MSVC's <new.h> (with <vcruntime_new.h>) declares, for libc++'s
// vcruntime mode: nothrow_t, align_val_t, the new handler and every form of
// operator new and delete. The module defines the operators itself
// (msvc/crt/new_delete.cpp) on the UCRT heap.
#pragma once

#include <vcruntime_exception.h>

#pragma pack(push, 8)

namespace std {
// Declares the types that select among the allocation operators, the new-handler functions and the
// operators themselves; only the placement forms at the end have bodies here. The extra argument
// picks the overload: nothrow_t asks for null instead of an exception, align_val_t for a given
// alignment. Memory must go back through the delete form that matches its new, aligned with
// aligned and array with array.
struct nothrow_t {
    // Being explicit, it keeps a bare {} argument from turning into a nothrow_t and silently
    // choosing the nothrow overload.
    explicit nothrow_t() = default;
};
extern const nothrow_t nothrow;
// A scoped enum does not convert from integers, which keeps delete(void*, size) and delete(void*,
// alignment) apart as overloads.
enum class align_val_t : __SIZE_TYPE__ {};

typedef void(__cdecl* new_handler)();
// Returns the handler that was installed before, so a caller can restore it.
new_handler __cdecl set_new_handler(new_handler _NewHandler) noexcept;
new_handler __cdecl get_new_handler() noexcept;
}  // namespace std

[[nodiscard]] void* __cdecl operator new(__SIZE_TYPE__ _Size);
// Because this form is noexcept, a new-expression tests its result and skips the constructor when
// it is null.
[[nodiscard]] void* __cdecl operator new(__SIZE_TYPE__ _Size, const std::nothrow_t&) noexcept;
[[nodiscard]] void* __cdecl operator new[](__SIZE_TYPE__ _Size);
[[nodiscard]] void* __cdecl operator new[](__SIZE_TYPE__ _Size, const std::nothrow_t&) noexcept;
void __cdecl operator delete(void* _Block) noexcept;
void __cdecl operator delete(void* _Block, const std::nothrow_t&) noexcept;
void __cdecl operator delete[](void* _Block) noexcept;
void __cdecl operator delete[](void* _Block, const std::nothrow_t&) noexcept;
void __cdecl operator delete(void* _Block, __SIZE_TYPE__ _Size) noexcept;
void __cdecl operator delete[](void* _Block, __SIZE_TYPE__ _Size) noexcept;

// The compiler chooses the aligned forms by itself for types whose alignment exceeds the default
// that plain new guarantees.
[[nodiscard]] void* __cdecl operator new(__SIZE_TYPE__ _Size, std::align_val_t _Al);
[[nodiscard]] void* __cdecl operator new(__SIZE_TYPE__ _Size, std::align_val_t _Al, const std::nothrow_t&) noexcept;
[[nodiscard]] void* __cdecl operator new[](__SIZE_TYPE__ _Size, std::align_val_t _Al);
[[nodiscard]] void* __cdecl operator new[](__SIZE_TYPE__ _Size, std::align_val_t _Al, const std::nothrow_t&) noexcept;
void __cdecl operator delete(void* _Block, std::align_val_t _Al) noexcept;
void __cdecl operator delete(void* _Block, std::align_val_t _Al, const std::nothrow_t&) noexcept;
void __cdecl operator delete[](void* _Block, std::align_val_t _Al) noexcept;
void __cdecl operator delete[](void* _Block, std::align_val_t _Al, const std::nothrow_t&) noexcept;
void __cdecl operator delete(void* _Block, __SIZE_TYPE__ _Size, std::align_val_t _Al) noexcept;
void __cdecl operator delete[](void* _Block, __SIZE_TYPE__ _Size, std::align_val_t _Al) noexcept;

#ifndef __PLACEMENT_NEW_INLINE
#define __PLACEMENT_NEW_INLINE
[[nodiscard]] inline void* __cdecl operator new(__SIZE_TYPE__, void* _Where) noexcept { return _Where; }
// Called only if a constructor throws during placement new; it does nothing since the storage
// belongs to the caller.
inline void __cdecl operator delete(void*, void*) noexcept {}
#endif
#ifndef __PLACEMENT_VEC_NEW_INLINE
#define __PLACEMENT_VEC_NEW_INLINE
[[nodiscard]] inline void* __cdecl operator new[](__SIZE_TYPE__, void* _Where) noexcept { return _Where; }
inline void __cdecl operator delete[](void*, void*) noexcept {}
#endif

#pragma pack(pop)
