// zrv_key_io_handles: the toolkit handles of one key conversion (the PKCS#8
// converter and the key generator's export): reduced resource set, crypto
// context, RSA key context, an input and an output memory BIO, and the key
// object the conversion fills. All are freed on every path, in the order key
// object, key context, crypto context, library context, input BIO, output BIO.
#ifndef ZRV_CRYPTO_KEY_IO_HANDLES_H
#define ZRV_CRYPTO_KEY_IO_HANDLES_H

#include "crypto/toolkit/ctk.h"

struct zrv_key_io_handles {
    zrv_key_io_handles() = default;
    zrv_key_io_handles(const zrv_key_io_handles&) = delete;
    zrv_key_io_handles& operator=(const zrv_key_io_handles&) = delete;
    ~zrv_key_io_handles();

    // Throws ZRV_initialization_exception 0xCC000007 "Unable to create library
    // context", "... cryptographic context", "... key context" or "Unable to
    // create memory for BIO".
    void set_up();

    ctk_key* key = nullptr;
    ctk_key_context* key_context = nullptr;
    ctk_crypto_context* crypto = nullptr;
    ctk_library_context* library = nullptr;
    ctk_bio* input = nullptr;
    ctk_bio* output = nullptr;
};

#endif
