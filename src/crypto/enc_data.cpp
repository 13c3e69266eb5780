#include "crypto/enc_data.h"

#include <new>

#include "frame/buffer.h"
#include "frame/service_makers.h"

ZRV_crypto_enc_data::ZRV_crypto_enc_data(ZRVi_factory* root) : m_root(root) {
    if (m_root == nullptr) throw ZRV_initialization_exception("Invalid factory parameter.", ZRV_E_INITIALIZATION);
    // Made directly, not through the factory; ciphertext is wiped on free too.
    m_buffer = new (std::nothrow) ZRV_buffer(1);
    if (m_buffer == nullptr)
        throw ZRV_initialization_exception("Failed to create xol buffer instance", ZRV_E_INITIALIZATION);
    m_root->add_ref();
}

ZRV_crypto_enc_data::~ZRV_crypto_enc_data() {
    if (m_buffer) m_buffer->release();
    if (m_root) m_root->release();
}

ZRVi_instance* make_crypto_enc_data(ZRVi_factory* root) {
    return static_cast<ZRVi_crypto_enc_data*>(new ZRV_crypto_enc_data(root));
}
