/*
 * Creates toolkit handles step by step for one service call and turns each failure into an
 * exception. open_contexts must come first, because keys are made from the library context and
 * objects from the crypto context. A throw part way leaves the later handles null, and the
 * destructor frees just those that were made. Each make function overwrites its handle, so it
 * should be called once per instance.
 */
#include "crypto/toolkit_call.h"

void zrv_throw_initialization(const char* message) { throw ZRV_initialization_exception(message, ZRV_E_INITIALIZATION); }

toolkit_call::~toolkit_call() {
    // Results are not consulted: nothing can be done about a failed free.
    if (object != nullptr) ctk_object_free(object);
    if (key != nullptr) ctk_secret_key_free(key);
    if (crypto != nullptr) ctk_crypto_context_free(crypto);
    if (library != nullptr) ctk_library_context_free(library);
}

void toolkit_call::open_contexts() {
    if (ctk_library_context_new(CTK_RESOURCES_DEFAULT, 0, &library) != CTK_OK) {
        // Resets the handle in case the failed call wrote to it; the destructor frees whatever is
        // not null.
        library = nullptr;
        zrv_throw_initialization("Unable to create library context");
    }
    if (ctk_crypto_context_new(library, 0, &crypto) != CTK_OK) {
        crypto = nullptr;
        zrv_throw_initialization("Unable to create cryptographic context");
    }
}

void toolkit_call::make_secret_key(const uint8_t* bytes, uint32_t length) {
    // The const_cast only satisfies the item's non-const pointer.
    ctk_item item{length, const_cast<uint8_t*>(bytes)};
    if (ctk_secret_key_new(library, 1, &item, &key) != CTK_OK) {
        key = nullptr;
        throw ZRV_crypto_invalid_key_exception("Failed to create key object, invalid data", ZRV_E_INVALID_KEY);
    }
}

void toolkit_call::make_object(int32_t kind, int32_t algorithm_id, const char* message) {
    if (ctk_object_new(crypto, kind, algorithm_id, 0, &object) != CTK_OK) {
        object = nullptr;
        zrv_throw_initialization(message);
    }
}
