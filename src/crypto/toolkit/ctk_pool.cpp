#include "crypto/toolkit/ctk_pool.h"

#include <cstdint>
#include <new>

#include "os/threads.h"

namespace {

// Each block carries a 16-byte header with its size class, so that freeing
// needs no size and alignment stays 16.
constexpr size_t k_header = 16;
constexpr size_t k_granule = 32;
constexpr size_t k_classes = 8;          // blocks up to 256 bytes are kept
constexpr size_t k_kept_per_class = 8;   // more than one call's worth
constexpr uint32_t k_unpooled = 0xFFFFFFFFu;
constexpr size_t k_kept_contexts = 4;

// The heap's own alignment is 8 on 32-bit Windows; ask for 16 outright.
constexpr std::align_val_t k_alignment{16};
void* heap_alloc(size_t size) noexcept { return ::operator new(size, k_alignment, std::nothrow); }
void heap_free(void* raw) noexcept { ::operator delete(raw, k_alignment); }

struct thread_lists {
    void* blocks[k_classes][k_kept_per_class] = {};
    size_t block_count[k_classes] = {};
    EVP_MD_CTX* digests[k_kept_contexts] = {};
    size_t digest_count = 0;

    ~thread_lists() {
        for (size_t c = 0; c < k_classes; ++c)
            for (size_t i = 0; i < block_count[c]; ++i) heap_free(blocks[c][i]);
        for (size_t i = 0; i < digest_count; ++i) EVP_MD_CTX_free(digests[i]);
    }
};

// A thread's lists live in a per-thread slot of the OS seam and end with the
// thread. Once they are gone (the thread is ending; for the main thread at
// exit) the slot holds k_closed, and handles go straight to the heap.
thread_lists* const k_closed = reinterpret_cast<thread_lists*>(uintptr_t(1));

void end_lists(void* value) noexcept;

// The slot's value for this thread, kept where a lookup is one load: every
// handle a service makes or frees asks for it. Null until first looked up.
thread_local thread_lists* t_lists = nullptr;

os_thread_slot* lists_slot() noexcept {
    static os_thread_slot* const slot = os_thread_slot_create(end_lists);
    return slot;
}

void end_lists(void* value) noexcept {
    auto* lists = static_cast<thread_lists*>(value);
    os_thread_slot_set(lists_slot(), k_closed);
    t_lists = k_closed;
    if (lists != k_closed) delete lists;
}

thread_lists* open_lists() noexcept {
    os_thread_slot* slot = lists_slot();
    if (!slot) return nullptr;
    auto* lists = static_cast<thread_lists*>(os_thread_slot_get(slot));
    if (lists == k_closed) {
        t_lists = k_closed;
        return nullptr;
    }
    if (!lists) {
        lists = new (std::nothrow) thread_lists;
        if (lists && !os_thread_slot_set(slot, lists)) {
            delete lists;
            return nullptr;
        }
    }
    t_lists = lists;
    return lists;
}

// The calling thread's lists, made on first use; null once they are gone
// or when none can be had.
inline thread_lists* this_thread_lists() noexcept {
    thread_lists* lists = t_lists;
    if (lists == nullptr) return open_lists();
    return lists == k_closed ? nullptr : lists;
}

uint32_t& class_of(void* block) { return *static_cast<uint32_t*>(block); }

}  // namespace

void* ctk_block_alloc(size_t size) noexcept {
    const size_t cls = (size + k_granule - 1) / k_granule;  // 1.. ; 0 only for size 0
    const size_t index = cls == 0 ? 0 : cls - 1;
    void* raw = nullptr;
    thread_lists* lists = index < k_classes ? this_thread_lists() : nullptr;
    if (lists) {
        if (lists->block_count[index] > 0) {
            raw = lists->blocks[index][--lists->block_count[index]];
        } else {
            raw = heap_alloc(k_header + (index + 1) * k_granule);
            if (raw == nullptr) return nullptr;
        }
        class_of(raw) = static_cast<uint32_t>(index);
    } else {
        raw = heap_alloc(k_header + size);
        if (raw == nullptr) return nullptr;
        class_of(raw) = k_unpooled;
    }
    return static_cast<uint8_t*>(raw) + k_header;
}

void ctk_block_free(void* block) noexcept {
    if (block == nullptr) return;
    void* raw = static_cast<uint8_t*>(block) - k_header;
    const uint32_t index = class_of(raw);
    thread_lists* lists = index != k_unpooled ? this_thread_lists() : nullptr;
    if (lists && lists->block_count[index] < k_kept_per_class) {
        lists->blocks[index][lists->block_count[index]++] = raw;
        return;
    }
    heap_free(raw);
}

EVP_MD_CTX* ctk_md_context_take() noexcept {
    thread_lists* lists = this_thread_lists();
    if (lists && lists->digest_count > 0) return lists->digests[--lists->digest_count];
    return EVP_MD_CTX_new();
}

void ctk_md_context_give(EVP_MD_CTX* context) noexcept {
    if (context == nullptr) return;
    thread_lists* lists = this_thread_lists();
    if (lists && lists->digest_count < k_kept_contexts && EVP_MD_CTX_reset(context) == 1) {
        lists->digests[lists->digest_count++] = context;
        return;
    }
    EVP_MD_CTX_free(context);
}
