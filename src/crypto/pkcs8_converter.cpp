#include "crypto/pkcs8_converter.h"

#include "crypto/key_io_handles.h"
#include "frame/service_makers.h"

namespace {
[[noreturn]] void fail(const char* message) { throw ZRV_initialization_exception(message, ZRV_E_INITIALIZATION); }
}  // namespace

void ZRV_crypto_pkcs8_to_binary_converter::convert(ZRVi_buffer* pkcs8_der, ZRVi_buffer* output) {
    zrv_key_io_handles h;
    h.set_up();
    const uint32_t length = pkcs8_der->length();
    if (ctk_bio_write(h.input, pkcs8_der->data(), length) != static_cast<int>(length))
        fail("Error reading data into BIO");
    if (ctk_private_key_read(h.input, h.key_context, &h.key, CTK_KEY_TYPE_RSA, CTK_FORMAT_DER) == CTK_OK)
        fail("not PKCS#8 format");
    if (ctk_pkcs8_decode(h.key) != CTK_OK) fail("Failed to decode PKCS8 key");
    if (ctk_private_key_write(h.output, h.key, CTK_FORMAT_DER, 0) != CTK_OK) fail("Failed to output private key");
    output->zero();
    output->set_length(output_capacity, 0);
    int count = ctk_bio_read(h.output, output->data(), output_capacity);
    if (count < 0) fail("Failed to copy private key from BIO to buffer");
    output->set_length(static_cast<uint32_t>(count), 1);
}

ZRVi_instance* make_crypto_pkcs8_converter() { return new ZRV_crypto_pkcs8_to_binary_converter(); }
