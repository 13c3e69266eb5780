// ZRV_crypto_pkcs8_to_binary_converter: an unencrypted PKCS#8 PrivateKeyInfo
// (DER) of an RSA key in, its PKCS #1 RSAPrivateKey DER out. Holds no state
// and, unlike the other services, works in the module error state.
#ifndef ZRV_CRYPTO_PKCS8_CONVERTER_H
#define ZRV_CRYPTO_PKCS8_CONVERTER_H

#include "frame/instance_impl.h"
#include "zrv/zrv.h"

class ZRV_crypto_pkcs8_to_binary_converter final : public ZRVi_crypto_pkcs8_to_binary_converter {
public:
    // Largest output read back from the toolkit.
    static constexpr uint32_t output_capacity = 4352;

    int32_t add_ref() override { return m_ref.add_ref(); }
    void release() override {
        if (m_ref.release()) delete this;
    }
    // Throws ZRV_initialization_exception 0xCC000007 with the step's message.
    void convert(ZRVi_buffer* pkcs8_der, ZRVi_buffer* output) override;
    virtual int32_t ref_count() const { return m_ref.ref_count(); }

private:
    ZRV_instance_impl m_ref;
};

#endif
