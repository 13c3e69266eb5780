// toolkit_call: the toolkit handles one service call creates, freed when the
// call ends (on success and on every failure) in the order crypto object,
// secret key, crypto context, library context.
#ifndef ZRV_CRYPTO_TOOLKIT_CALL_H
#define ZRV_CRYPTO_TOOLKIT_CALL_H

#include "crypto/toolkit/ctk.h"
#include "zrv/exception.h"

// Throws ZRV_initialization_exception 0xCC000007 with message.
[[noreturn]] void zrv_throw_initialization(const char* message);

class toolkit_call {
public:
    toolkit_call() = default;
    toolkit_call(const toolkit_call&) = delete;
    toolkit_call& operator=(const toolkit_call&) = delete;
    ~toolkit_call();

    // Creates the library context (default resource set) and its crypto
    // context; throws 0xCC000007 "Unable to create library context" /
    // "Unable to create cryptographic context".
    void open_contexts();
    // Creates the secret key from bytes; throws ZRV_crypto_invalid_key_exception
    // 0xCC060002 "Failed to create key object, invalid data".
    void make_secret_key(const uint8_t* bytes, uint32_t length);
    // Creates the crypto object; throws 0xCC000007 with message.
    void make_object(int32_t kind, int32_t algorithm_id, const char* message);

    ctk_library_context* library = nullptr;
    ctk_crypto_context* crypto = nullptr;
    ctk_secret_key* key = nullptr;
    ctk_object* object = nullptr;
};

#endif
