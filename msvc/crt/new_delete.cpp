// operator new and delete in every form, on the UCRT heap (malloc/free; the
// over-aligned forms on _aligned_malloc/_aligned_free, as MSVC's). A failed
// allocation calls the new handler while there is one and tries again, and
// then throws std::bad_alloc (the nothrow forms return null instead).
#include <malloc.h>
#include <new>
#include <stdlib.h>

namespace {
std::new_handler current_handler = nullptr;

std::new_handler load_handler() noexcept {
    return __atomic_load_n(&current_handler, __ATOMIC_ACQUIRE);
}

void* allocate(size_t size) {
    if (size == 0) size = 1;
    for (;;) {
        if (void* block = malloc(size)) return block;
        std::new_handler handler = load_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void* allocate_aligned(size_t size, std::align_val_t alignment) {
    if (size == 0) size = 1;
    for (;;) {
        if (void* block = _aligned_malloc(size, static_cast<size_t>(alignment))) return block;
        std::new_handler handler = load_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

template <typename Allocate>
void* allocate_or_null(Allocate allocate_block) noexcept {
    try {
        return allocate_block();
    } catch (...) {
        return nullptr;
    }
}
}  // namespace

namespace std {
new_handler __cdecl set_new_handler(new_handler handler) noexcept {
    return __atomic_exchange_n(&current_handler, handler, __ATOMIC_ACQ_REL);
}
new_handler __cdecl get_new_handler() noexcept { return load_handler(); }
}  // namespace std

void* __cdecl operator new(size_t size) { return allocate(size); }
void* __cdecl operator new[](size_t size) { return allocate(size); }
void* __cdecl operator new(size_t size, const std::nothrow_t&) noexcept {
    return allocate_or_null([size] { return allocate(size); });
}
void* __cdecl operator new[](size_t size, const std::nothrow_t&) noexcept {
    return allocate_or_null([size] { return allocate(size); });
}
void __cdecl operator delete(void* block) noexcept { free(block); }
void __cdecl operator delete[](void* block) noexcept { free(block); }
void __cdecl operator delete(void* block, const std::nothrow_t&) noexcept { free(block); }
void __cdecl operator delete[](void* block, const std::nothrow_t&) noexcept { free(block); }
void __cdecl operator delete(void* block, size_t) noexcept { free(block); }
void __cdecl operator delete[](void* block, size_t) noexcept { free(block); }

void* __cdecl operator new(size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void* __cdecl operator new[](size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void* __cdecl operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate_or_null([=] { return allocate_aligned(size, alignment); });
}
void* __cdecl operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate_or_null([=] { return allocate_aligned(size, alignment); });
}
void __cdecl operator delete(void* block, std::align_val_t) noexcept { _aligned_free(block); }
void __cdecl operator delete[](void* block, std::align_val_t) noexcept { _aligned_free(block); }
void __cdecl operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { _aligned_free(block); }
void __cdecl operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { _aligned_free(block); }
void __cdecl operator delete(void* block, size_t, std::align_val_t) noexcept { _aligned_free(block); }
void __cdecl operator delete[](void* block, size_t, std::align_val_t) noexcept { _aligned_free(block); }
