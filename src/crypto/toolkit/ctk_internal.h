// Inside the toolkit: the handle structures shared by its units. Nothing
// outside src/crypto/toolkit includes this.
#ifndef ZRV_CRYPTO_TOOLKIT_CTK_INTERNAL_H
#define ZRV_CRYPTO_TOOLKIT_CTK_INTERNAL_H

#include <new>

#include "crypto/toolkit/ctk.h"
#include "crypto/toolkit/ctk_pool.h"

// Every handle structure comes from the per-thread block lists (ctk_pool.h).
struct ctk_library_context {
    CTK_POOLED_ALLOCATION
    int32_t resource_set;
};

struct ctk_crypto_context {
    CTK_POOLED_ALLOCATION
    ctk_library_context* library;
    // The random generator the context lends to the objects made from it
    // (key-pair generation draws from it); made on first request.
    ctk_object* random;
};

struct ctk_key_context {
    CTK_POOLED_ALLOCATION
    ctk_library_context* library;
    int32_t key_type;
};

// Base of every crypto object; each kind derives its own.
struct ctk_object {
    CTK_POOLED_ALLOCATION
    ctk_object(ctk_crypto_context* owner, int32_t object_kind, int32_t id)
        : context(owner), kind(object_kind), algorithm_id(id) {}
    virtual ~ctk_object() = default;
    virtual int set_info(int32_t /*selector*/, const void* /*value*/) { return CTK_E_UNSUPPORTED; }
    virtual int get_info(int32_t /*selector*/, uint32_t* /*out_value*/) { return CTK_E_UNSUPPORTED; }

    ctk_crypto_context* context;
    int32_t kind;
    int32_t algorithm_id;
};

// True when the resource set implements (kind, algorithm id).
bool ctk_resource_set_has(int32_t resource_set, int32_t kind, int32_t algorithm_id);

// Per-kind constructors behind ctk_object_new, called after the resource-set
// check. Each returns 0 and a new object, or a toolkit code.
int ctk_make_sym_cipher_object(ctk_crypto_context* context, int32_t algorithm_id, ctk_object** out);
int ctk_make_digest_object(ctk_crypto_context* context, int32_t algorithm_id, ctk_object** out);
int ctk_make_kdf_object(ctk_crypto_context* context, int32_t algorithm_id, ctk_object** out);
int ctk_make_mac_object(ctk_crypto_context* context, int32_t algorithm_id, ctk_object** out);
int ctk_make_random_object(ctk_crypto_context* context, int32_t algorithm_id, ctk_object** out);
int ctk_make_keygen_object(ctk_crypto_context* context, int32_t algorithm_id, ctk_object** out);
int ctk_make_asym_cipher_object(ctk_crypto_context* context, int32_t algorithm_id, uint32_t flags, ctk_object** out);

#endif
