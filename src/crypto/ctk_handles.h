// Owning holders for toolkit handles inside one service call. Declare them in
// the order the handles are made: they are freed in reverse, which is the
// order the services free them in (crypto object, key, key context, crypto
// context, library context).
#ifndef ZRV_CRYPTO_CTK_HANDLES_H
#define ZRV_CRYPTO_CTK_HANDLES_H

#include "crypto/toolkit/ctk.h"

template <class T, int (*Free)(T*)>
class ctk_handle {
public:
    ctk_handle() = default;
    ctk_handle(const ctk_handle&) = delete;
    ctk_handle& operator=(const ctk_handle&) = delete;
    ~ctk_handle() { reset(); }
    T* get() const { return m_handle; }
    // Frees any held handle first, so that an out-parameter never overwrites one.
    T** out() {
        reset();
        return &m_handle;
    }
    T* release() {
        T* handle = m_handle;
        m_handle = nullptr;
        return handle;
    }
    void reset(T* handle = nullptr) {
        if (m_handle != nullptr) Free(m_handle);
        m_handle = handle;
    }

private:
    T* m_handle = nullptr;
};

using ctk_library_handle = ctk_handle<ctk_library_context, ctk_library_context_free>;
using ctk_crypto_handle = ctk_handle<ctk_crypto_context, ctk_crypto_context_free>;
using ctk_key_context_handle = ctk_handle<ctk_key_context, ctk_key_context_free>;
using ctk_key_handle = ctk_handle<ctk_key, ctk_key_free>;
using ctk_object_handle = ctk_handle<ctk_object, ctk_object_free>;
using ctk_secret_key_handle = ctk_handle<ctk_secret_key, ctk_secret_key_free>;

inline int ctk_bio_free_result(ctk_bio* bio) {
    ctk_bio_free(bio);
    return 0;
}
using ctk_bio_handle = ctk_handle<ctk_bio, ctk_bio_free_result>;

#endif
