#include "encrypted_file_reader.h"

#include <cstring>
#include <string>

namespace zrvtool {

namespace {

const uint32_t k_max_iv = 64;
// A pipe's bytes land in the module buffer in steps of at least this much.
const uint64_t k_pipe_step = 1u << 20;

uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

[[noreturn]] void damaged(const std::string& why) { throw tool_error("damaged encrypted file: " + why); }

// What the module's padding makes of a plaintext: PKCS #7 to whole 16-byte
// blocks (1 to 16 bytes more), and in CFB mode exactly one byte more.
uint64_t aes_ciphertext_length(int32_t algorithm, uint64_t plaintext) {
    if (algorithm == k_enc_aes_256_cfb) return plaintext + 1;
    return (plaintext / 16 + 1) * 16;
}

}  // namespace

encrypted_file_reader::encrypted_file_reader(input_file& in) : m_in(in) {
    uint8_t fixed[k_enc_fixed_header];
    if (in.read(fixed, sizeof(fixed)) != sizeof(fixed) || std::memcmp(fixed, k_enc_magic, 4) != 0)
        throw tool_error(in.path() + " is not a zrvtool encrypted file");
    m_header.version = get32(fixed + 4);
    if (m_header.version != k_enc_version_plain && m_header.version != k_enc_version_authenticated)
        throw tool_error("unsupported version " + std::to_string(m_header.version) + " of the encrypted file format");
    m_header.algorithm = static_cast<int32_t>(get32(fixed + 8));
    m_header.plaintext_length = static_cast<int32_t>(get32(fixed + 12));
    if (m_header.plaintext_length < 0) damaged("negative plaintext length");
    const uint64_t plaintext = static_cast<uint64_t>(m_header.plaintext_length);
    if (plaintext > k_enc_max_plaintext)
        damaged("it records " + std::to_string(plaintext) + " plaintext bytes, more than the module encrypts at once (" +
                std::to_string(k_enc_max_plaintext) + ")");
    uint32_t iv_length = get32(fixed + 16);
    if (iv_length > k_max_iv) damaged("IV too long");
    uint8_t rest[k_max_iv + 4];
    if (in.read(rest, iv_length + 4) != iv_length + 4) damaged("truncated");
    m_header.has_iv = iv_length != 0;
    m_header.iv.assign(rest, rest + iv_length);
    m_header.ciphertext_length = get32(rest + iv_length);

    // The lengths must be ones the module's encryptors produce: that bounds
    // the ciphertext by the plaintext limit, whatever the input's size.
    const uint64_t ciphertext = m_header.ciphertext_length;
    const std::string mismatch = "a ciphertext of " + std::to_string(ciphertext) + " bytes cannot hold the " +
                                 std::to_string(plaintext) + " plaintext bytes it records";
    switch (m_header.algorithm) {
    case k_enc_aes_256_ecb:
    case k_enc_aes_256_cbc:
    case k_enc_aes_256_cfb:
        if (ciphertext != aes_ciphertext_length(m_header.algorithm, plaintext)) damaged(mismatch);
        break;
    case k_enc_rsa_pkcs1:
    case k_enc_rsa_pkcs1_raw:
        // No RSA block carries more plaintext than its own length.
        if (plaintext > ciphertext) damaged(mismatch);
        break;
    default:
        damaged("unknown algorithm id " + std::to_string(m_header.algorithm));
    }
    if (in.size_known()) {
        const uint64_t expected = uint64_t(m_header.header_length()) + ciphertext + m_header.tag_length();
        if (in.size() != expected) damaged(in.size() < expected ? "truncated" : "trailing bytes");
    }
}

bool encrypted_file_reader::holds_rsa() const {
    return m_header.algorithm == k_enc_rsa_pkcs1 || m_header.algorithm == k_enc_rsa_pkcs1_raw;
}

void encrypted_file_reader::read_body(ZRVi_buffer* buffer, uint32_t offset, uint8_t* tag) {
    const uint64_t n = m_header.ciphertext_length;
    const uint64_t end = uint64_t(offset) + n;
    if (end > UINT32_MAX) damaged("the ciphertext does not fit a module buffer");
    if (m_in.size_known()) {
        // The header matched the size, so the whole claim is really there.
        buffer->set_length(static_cast<uint32_t>(end), 1);
        if (n && m_in.read(buffer->data() + offset, static_cast<size_t>(n)) != n) damaged("truncated");
    } else {
        // The length doubles as bytes arrive (from 1 MiB on), so that a
        // header that lies claims little more than twice what was sent, and
        // growing costs linear time.
        uint64_t done = offset;
        buffer->set_length(offset, 1);
        while (done < end) {
            uint64_t step = done < k_pipe_step ? k_pipe_step : done;
            uint64_t length = end - done < step ? end : done + step;
            buffer->set_length(static_cast<uint32_t>(length), 1);
            size_t got = m_in.read(buffer->data() + done, static_cast<size_t>(length - done));
            done += got;
            if (done < length) damaged("truncated");
        }
    }
    if (m_header.tag_length() && m_in.read(tag, m_header.tag_length()) != m_header.tag_length()) damaged("truncated");
    m_in.expect_end("damaged encrypted file: trailing bytes");
}

}  // namespace zrvtool
