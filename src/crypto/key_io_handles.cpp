#include "crypto/key_io_handles.h"

#include "zrv/exception.h"

zrv_key_io_handles::~zrv_key_io_handles() {
    if (key != nullptr) ctk_key_free(key);
    if (key_context != nullptr) ctk_key_context_free(key_context);
    if (crypto != nullptr) ctk_crypto_context_free(crypto);
    if (library != nullptr) ctk_library_context_free(library);
    if (input != nullptr) ctk_bio_free(input);
    if (output != nullptr) ctk_bio_free(output);
}

void zrv_key_io_handles::set_up() {
    if (ctk_library_context_new(CTK_RESOURCES_REDUCED, 0, &library) != CTK_OK) {
        library = nullptr;
        throw ZRV_initialization_exception("Unable to create library context", ZRV_E_INITIALIZATION);
    }
    if (ctk_crypto_context_new(library, 0, &crypto) != CTK_OK) {
        crypto = nullptr;
        throw ZRV_initialization_exception("Unable to create cryptographic context", ZRV_E_INITIALIZATION);
    }
    if (ctk_key_context_new(library, 0, CTK_KEY_TYPE_RSA, &key_context) != CTK_OK) {
        key_context = nullptr;
        throw ZRV_initialization_exception("Unable to create key context", ZRV_E_INITIALIZATION);
    }
    input = ctk_bio_new_memory();
    if (input != nullptr) output = ctk_bio_new_memory();
    if (input == nullptr || output == nullptr)
        throw ZRV_initialization_exception("Unable to create memory for BIO", ZRV_E_INITIALIZATION);
}
