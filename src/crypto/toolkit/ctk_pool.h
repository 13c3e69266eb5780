// ctk_pool: per-thread reuse of the toolkit's small handle blocks and of
// OpenSSL's digest context structures. Services make and free
// several handles on every call; taking them from a short per-thread list
// instead of the heap keeps a call's cost close to the EVP work it does.
//
// Blocks are plain memory: whoever held secrets in one wipes them before
// giving it back. EVP contexts are reset (which cleanses and frees their
// provider state) before they are kept.
#ifndef ZRV_CRYPTO_TOOLKIT_CTK_POOL_H
#define ZRV_CRYPTO_TOOLKIT_CTK_POOL_H

#include <openssl/evp.h>

#include <cstddef>

// A block of at least size bytes, 16-byte aligned, or null.
void* ctk_block_alloc(size_t size) noexcept;
// Returns a block of ctk_block_alloc (null is ignored).
void ctk_block_free(void* block) noexcept;

// A fresh (reset) EVP context, or null.
EVP_MD_CTX* ctk_md_context_take() noexcept;
// Resets and keeps (or frees) a context (null is ignored).
void ctk_md_context_give(EVP_MD_CTX* context) noexcept;

// Allocation of toolkit handle types from the block lists.
#define CTK_POOLED_ALLOCATION                                                                         \
    static void* operator new(size_t size) {                                                         \
        void* block = ctk_block_alloc(size);                                                          \
        if (block == nullptr) throw std::bad_alloc();                                                 \
        return block;                                                                                 \
    }                                                                                                 \
    static void* operator new(size_t size, const std::nothrow_t&) noexcept { return ctk_block_alloc(size); } \
    static void operator delete(void* block) noexcept { ctk_block_free(block); }                     \
    static void operator delete(void* block, const std::nothrow_t&) noexcept { ctk_block_free(block); }

#endif
