// encrypted_file_reader.h: reads the stored form of encrypted data (see
// FORMAT.md). Every length the header claims is checked, in 64 bits, against
// what the module can have written and against the input's size before
// anything is allocated or read, so a hostile header costs nothing.
#ifndef ZRVTOOL_ENCRYPTED_FILE_READER_H
#define ZRVTOOL_ENCRYPTED_FILE_READER_H

#include <cstdint>

#include "util.h"
#include "zrv/buffer.h"

namespace zrvtool {

// The module encrypts at most this many plaintext bytes at once: the stored
// length is a signed 32-bit number, and the padding must still fit a 32-bit
// module buffer.
const uint64_t k_enc_max_plaintext = (uint64_t(1) << 31) - 32;

// The algorithm ids the module's encryptors store, the only ones it decrypts.
const int32_t k_enc_aes_256_ecb = 149;
const int32_t k_enc_aes_256_cbc = 150;
const int32_t k_enc_aes_256_cfb = 152;
const int32_t k_enc_rsa_pkcs1 = 6;
const int32_t k_enc_rsa_pkcs1_raw = 4105;

class encrypted_file_reader {
public:
    // Reads the header from the start of in and checks it. Throws tool_error
    // ("damaged encrypted file: ...", "not a zrvtool encrypted file", an
    // unsupported version) without reading further.
    explicit encrypted_file_reader(input_file& in);
    encrypted_file_reader(const encrypted_file_reader&) = delete;
    encrypted_file_reader& operator=(const encrypted_file_reader&) = delete;

    const enc_header& header() const { return m_header; }
    // RSA data (a piece per block) rather than AES data.
    bool holds_rsa() const;

    // Reads the ciphertext into buffer from offset on (the bytes before it
    // are kept), then a version-2 file's tag into tag (k_enc_tag_length
    // bytes; unused for version 1), and checks that the input ends there.
    // Input of unknown size (a pipe) grows the buffer only as bytes arrive.
    // Throws tool_error when the input is short or long.
    void read_body(ZRVi_buffer* buffer, uint32_t offset, uint8_t* tag);

private:
    input_file& m_in;
    enc_header m_header;
};

}  // namespace zrvtool

#endif
