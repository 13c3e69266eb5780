// The PKCS#8 converter on arbitrary input: it either converts or throws one
// of its ZRV_initialization_exception failures; nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "crypto/pkcs8_converter.h"
#include "frame/buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    ZRV_crypto_pkcs8_to_binary_converter* converter = new ZRV_crypto_pkcs8_to_binary_converter();
    ZRV_buffer* input = new ZRV_buffer(1);
    ZRV_buffer* output = new ZRV_buffer(1);
    input->assign(data, static_cast<uint32_t>(size));
    try {
        converter->convert(input, output);
        if (output->length() == 0 || output->length() > ZRV_crypto_pkcs8_to_binary_converter::output_capacity)
            std::abort();
    } catch (const ZRV_initialization_exception&) {
    }
    output->release();
    input->release();
    converter->release();
    return 0;
}
