#include "integrity/integrity_check.h"

#include <cstdint>
#include <new>

#include "integrity/hmac_sha256.h"
#include "integrity/integrity_key.h"
#include "integrity/integrity_makers.h"
#include "integrity/integrity_record.h"
#include "os/file.h"

namespace {

// Reads through the caller's data source; an exception counts as a failed read.
class source_reader final : public integrity_reader {
public:
    explicit source_reader(ZRVi_integrity_source* source) : m_source(source) {}
    bool read_at(uint32_t offset, uint32_t count, uint8_t* destination) noexcept override {
        try {
            return m_source->read_at(offset, count, destination) != 0;
        } catch (...) {
            return false;
        }
    }

private:
    ZRVi_integrity_source* m_source;
};

// Seeks from the start and reads exactly the requested count.
class stream_reader final : public integrity_reader {
public:
    explicit stream_reader(std::FILE* stream) : m_stream(stream) {}
    bool read_at(uint32_t offset, uint32_t count, uint8_t* destination) noexcept override {
        if (offset > uint32_t(INT32_MAX) && sizeof(long) < 8) return false;
        if (std::fseek(m_stream, long(offset), SEEK_SET) != 0) return false;
        return std::fread(destination, 1, count, m_stream) == count;
    }

private:
    std::FILE* m_stream;
};

// Closes the stream when the verification leaves, whichever way it leaves.
class stream_closer {
public:
    explicit stream_closer(std::FILE* stream) : m_stream(stream) {}
    ~stream_closer() { std::fclose(m_stream); }
    stream_closer(const stream_closer&) = delete;
    stream_closer& operator=(const stream_closer&) = delete;

private:
    std::FILE* m_stream;
};

bool verify_with(uint32_t size, integrity_reader& reader) noexcept {
    integrity_context* ctx = new (std::nothrow) integrity_context;
    if (!ctx) return false;
    const bool verified = integrity_verify(size, reader, integrity_key(), INTEGRITY_KEY_SIZE, *ctx);
    delete ctx;
    return verified;
}

}  // namespace

ZRV_integrity_check::~ZRV_integrity_check() = default;

int ZRV_integrity_check::self_test() {
    if (m_self_test_done.load(std::memory_order_acquire)) return m_self_test_result.load(std::memory_order_relaxed);
    // Racing first calls compute the same answer, so whichever store lands is right.
    const int32_t result = hmac_sha256_known_answer_test() ? 1 : 0;
    m_self_test_result.store(result, std::memory_order_relaxed);
    m_self_test_done.store(1, std::memory_order_release);
    return result;
}

int ZRV_integrity_check::verify_source(ZRVi_integrity_source* source) {
    if (!source) return 0;
    if (!self_test()) return 0;
    try {
        const uint32_t size = source->size();
        source_reader reader(source);
        return verify_with(size, reader) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int ZRV_integrity_check::verify_file(const char* path) {
    if (!path) return 0;
    std::FILE* stream = std::fopen(path, "rb");
    if (!stream) return 0;
    return verify_stream(stream);
}

int ZRV_integrity_check::verify_file_wide(const ZRV_wchar* path) {
    std::FILE* stream = nullptr;
    try {
        stream = os_open_file_for_reading_wide(path);
    } catch (...) {
        return 0;
    }
    if (!stream) return 0;
    return verify_stream(stream);
}

int ZRV_integrity_check::verify_stream(std::FILE* stream) {
    if (!stream) return 0;
    stream_closer closer(stream);
    if (!self_test()) return 0;
    if (std::fseek(stream, 0, SEEK_END) != 0) return 0;
    const long end = std::ftell(stream);
    // Record offsets are 32-bit: a larger file cannot be the module's.
    if (end < 0 || uint64_t(end) > UINT32_MAX) return 0;
    stream_reader reader(stream);
    return verify_with(uint32_t(end), reader) ? 1 : 0;
}

ZRVi_integrity_check* make_integrity_check() { return new ZRV_integrity_check(); }

ZRVi_instance* make_fips_mode() { return new ZRV_fips_mode(); }
