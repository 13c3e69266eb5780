#include "crypto/enc_data.h"

#include <new>

#include "crypto/crypto_makers.h"
#include "crypto/service_failures.h"

ZRV_crypto_enc_data::ZRV_crypto_enc_data(ZRVi_factory* root) {
    zrv_require(root != nullptr, zrv_init_failure{zrv_msg::invalid_factory_stop});
    // Made directly, not through the factory; ciphertext is wiped on free too.
    m_buffer = ZRV_ref<ZRV_buffer>::adopt(new (std::nothrow) ZRV_buffer(1));
    zrv_require(static_cast<bool>(m_buffer), zrv_init_failure{zrv_msg::xol_buffer_instance});
    m_root = ZRV_ref<ZRVi_factory>::share(root);
}

ZRVi_instance* make_crypto_enc_data(ZRVi_factory* root) {
    return static_cast<ZRVi_crypto_enc_data*>(new ZRV_crypto_enc_data(root));
}
