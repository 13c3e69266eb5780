#include "crypto/pkcs8_converter.h"

#include "base/secure_wipe.h"
#include "crypto/crypto_makers.h"
#include "crypto/ctk_handles.h"

void ZRV_crypto_pkcs8_to_binary_converter::convert(ZRVi_buffer* pkcs8_der, ZRVi_buffer* output) {
    ctk_handles h;
    h.open_key_io();
    const uint32_t length = pkcs8_der->length();
    zrv_require(ctk_bio_write(h.input.get(), pkcs8_der->data(), length) == static_cast<int>(length),
                zrv_init_failure{zrv_msg::bio_read_in});
    // A key the plain DER reader accepts is not a PrivateKeyInfo.
    zrv_require(ctk_private_key_read(h.input.get(), h.key_context.get(), h.key.out(), CTK_KEY_TYPE_RSA,
                                     CTK_FORMAT_DER) != CTK_OK,
                zrv_init_failure{zrv_msg::not_pkcs8});
    ctk_require(ctk_pkcs8_decode(h.key.get()), zrv_init_failure{zrv_msg::pkcs8_decode});
    ctk_require(ctk_private_key_write(h.output.get(), h.key.get(), CTK_FORMAT_DER, 0),
                zrv_init_failure{zrv_msg::output_private_key});
    output->zero();
    output->set_length(output_capacity, 0);
    int count = ctk_bio_read(h.output.get(), output->data(), output_capacity);
    zrv_require(count >= 0, zrv_init_failure{zrv_msg::copy_private_key});
    // A key longer than the output must fail, never come back cut short; the
    // output is then left as any failed copy leaves it: zeroed at full size.
    uint8_t beyond = 0;
    const bool cut = ctk_bio_read(h.output.get(), &beyond, 1) > 0;
    secure_wipe(&beyond, sizeof(beyond));
    if (cut) {
        output->zero();
        output->set_length(output_capacity, 0);
    }
    zrv_require(!cut, zrv_init_failure{zrv_msg::copy_private_key});
    output->set_length(static_cast<uint32_t>(count), 1);
}

ZRVi_instance* make_crypto_pkcs8_converter() { return new ZRV_crypto_pkcs8_to_binary_converter(); }
