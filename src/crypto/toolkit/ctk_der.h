// Inside the toolkit: a strict DER reader and a small DER writer for the key
// structures (definite minimal lengths only; INTEGERs minimal and, for key
// numbers, non-negative).
#ifndef ZRV_CRYPTO_TOOLKIT_CTK_DER_H
#define ZRV_CRYPTO_TOOLKIT_CTK_DER_H

#include <openssl/bn.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/toolkit/ctk_asym_internal.h"

enum : uint8_t {
    DER_INTEGER = 0x02,
    DER_BIT_STRING = 0x03,
    DER_OCTET_STRING = 0x04,
    DER_NULL = 0x05,
    DER_OID = 0x06,
    DER_SEQUENCE = 0x30,
    DER_CONTEXT = 0x80,
    DER_CONTEXT_CONSTRUCTED = 0xa0,
};

struct der_span {
    const uint8_t* data = nullptr;
    size_t length = 0;
};

inline bool der_equals(const der_span& s, const uint8_t* bytes, size_t length) {
    return s.length == length && std::memcmp(s.data, bytes, length) == 0;
}

class der_reader {
public:
    explicit der_reader(der_span all) : m_data(all.data), m_length(all.length) {}
    bool at_end() const { return m_position >= m_length; }
    size_t position() const { return m_position; }
    uint8_t peek_tag() const { return at_end() ? 0 : m_data[m_position]; }

    // Reads one element of tag; content receives its value bytes.
    bool next(uint8_t tag, der_span& content) {
        size_t start = m_position;
        uint8_t found = 0;
        if (!element(found, content) || found != tag) {
            m_position = start;
            return false;
        }
        return true;
    }
    // Reads one element of any single-byte tag; whole receives tag, length and value.
    bool any(der_span& whole) {
        size_t start = m_position;
        uint8_t found = 0;
        der_span content;
        if (!element(found, content)) return false;
        whole = der_span{m_data + start, m_position - start};
        return true;
    }
    // A minimal, non-negative INTEGER.
    bool integer(der_span& value) {
        size_t start = m_position;
        if (!next(DER_INTEGER, value)) return false;
        bool ok = value.length > 0 && (value.data[0] & 0x80) == 0 &&
                  !(value.length > 1 && value.data[0] == 0 && (value.data[1] & 0x80) == 0);
        if (!ok) m_position = start;
        return ok;
    }

private:
    bool element(uint8_t& tag, der_span& content) {
        if (m_length - m_position < 2) return false;
        tag = m_data[m_position];
        if ((tag & 0x1f) == 0x1f) return false;  // multi-byte tags never occur here
        size_t p = m_position + 1;
        size_t length = m_data[p++];
        if (length & 0x80) {
            size_t count = length & 0x7f;
            if (count == 0 || count > 4 || m_length - p < count) return false;
            length = 0;
            for (size_t i = 0; i < count; ++i) length = length << 8 | m_data[p++];
            if (length < 0x80 || (count > 1 && (length >> ((count - 1) * 8)) == 0)) return false;
        }
        if (m_length - p < length) return false;
        content = der_span{m_data + p, length};
        m_position = p + length;
        return true;
    }

    const uint8_t* m_data;
    size_t m_length;
    size_t m_position = 0;
};

inline void der_put_length(ctk_secure_bytes& out, size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<uint8_t>(length));
        return;
    }
    uint8_t bytes[4];
    size_t count = 0;
    for (size_t v = length; v != 0; v >>= 8) bytes[count++] = static_cast<uint8_t>(v);
    out.push_back(static_cast<uint8_t>(0x80 | count));
    while (count > 0) out.push_back(bytes[--count]);
}

inline void der_put(ctk_secure_bytes& out, uint8_t tag, const uint8_t* content, size_t length) {
    out.push_back(tag);
    der_put_length(out, length);
    if (length != 0) out.insert(out.end(), content, content + length);
}

// A non-negative BIGNUM as a minimal INTEGER.
inline void der_put_integer(ctk_secure_bytes& out, const BIGNUM* bn) {
    int n = BN_num_bytes(bn);
    ctk_secure_bytes value(static_cast<size_t>(n) + 1, 0);
    BN_bn2bin(bn, value.data() + 1);
    size_t skip = (n > 0 && (value[1] & 0x80) == 0) ? 1 : 0;  // keep the 0 only before a high bit
    der_put(out, DER_INTEGER, value.data() + skip, value.size() - skip);
}

#endif
