#include "frame/buffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/secure_wipe.h"
#include "base/test_seam.h"
#include "zrv/exception.h"

namespace {
[[noreturn]] void throw_null_pointer() {
    throw ZRV_invalid_parameter_exception("null pointer", ZRV_E_INVALID_PARAMETER);
}
[[noreturn]] void throw_out_of_memory() {
    throw ZRV_out_of_memory_exception("can't allocate memory", ZRV_E_OUT_OF_MEMORY);
}
}  // namespace

ZRV_buffer::ZRV_buffer(int wipe_on_free) : m_wipe_on_free(wipe_on_free) {}

ZRV_buffer::~ZRV_buffer() { free_storage(); }

void ZRV_buffer::free_storage() {
    if (!m_data) return;
    if (m_wipe_on_free) secure_wipe(m_data, m_capacity);
    // Test builds: the switch's value, when set, is a function that sees every
    // storage block just before it is freed.
    if (const uint64_t observer = zrv_test_value("buffer_free_observer"))
        reinterpret_cast<zrv_buffer_free_observer>(static_cast<uintptr_t>(observer))(m_data, m_capacity);
    std::free(m_data);
    m_data = nullptr;
}

void ZRV_buffer::set_length(uint32_t new_length, int keep_contents) {
    if (m_capacity < new_length) set_capacity(new_length, keep_contents);
    m_length = new_length;
}

void ZRV_buffer::set_capacity(uint32_t new_capacity, int keep_contents) {
    if (new_capacity == m_capacity) return;
    if (new_capacity == 0) {
        free_storage();
        m_length = 0;
        m_capacity = 0;
        return;
    }
    auto* storage = static_cast<uint8_t*>(std::calloc(new_capacity, 1));
    if (!storage) throw_out_of_memory();
    const uint32_t kept = m_length < new_capacity ? m_length : new_capacity;
    if (m_data) {
        if (keep_contents && kept) std::memcpy(storage, m_data, kept);
        free_storage();
    }
    m_data = storage;
    m_capacity = new_capacity;
    m_length = kept;
}

uint32_t ZRV_buffer::grown_length(uint32_t count) const {
    // A length beyond 32 bits cannot be represented; refusing it here keeps
    // the buffer unchanged instead of wrapping into a short allocation.
    if (count > UINT32_MAX - m_length) throw_out_of_memory();
    return m_length + count;
}

uint8_t* ZRV_buffer::extend(uint32_t count) {
    const uint32_t old_length = m_length;
    set_length(grown_length(count), 1);
    return m_data ? m_data + old_length : nullptr;
}

void ZRV_buffer::zero() {
    if (m_data) secure_wipe(m_data, m_capacity);
}

void ZRV_buffer::assign_buffer(ZRVi_buffer* other) {
    if (!other) throw_null_pointer();
    if (other == this) return;
    assign(other->data(), other->length());
}

void ZRV_buffer::assign(const uint8_t* bytes, uint32_t count) {
    if (count != 0 && !bytes) throw_null_pointer();
    set_length(count, 1);
    // memmove: the source may lie inside this buffer's own storage.
    if (bytes && count) std::memmove(m_data, bytes, count);
}

void ZRV_buffer::append_wide_string(const ZRV_wchar* text) {
    if (!text) throw_null_pointer();
    size_t units = 0;
    while (text[units]) ++units;
    if (units > UINT32_MAX / 2) throw_out_of_memory();
    append(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(units * 2));
}

void ZRV_buffer::append_string(const char* text) {
    if (!text) throw_null_pointer();
    const size_t n = std::strlen(text);
    if (n > UINT32_MAX) throw_out_of_memory();
    append(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(n));
}

void ZRV_buffer::append(const uint8_t* bytes, uint32_t count) {
    if (count != 0 && !bytes) throw_null_pointer();
    if (count == 0) return;
    const uint32_t old_length = m_length;
    const uint32_t new_length = grown_length(count);
    // The source may be this buffer's own storage, which growth replaces.
    const bool self_source = m_data && bytes >= m_data && bytes < m_data + m_capacity;
    const size_t self_offset = self_source ? static_cast<size_t>(bytes - m_data) : 0;
    set_length(new_length, 1);
    std::memmove(m_data + old_length, self_source ? m_data + self_offset : bytes, count);
}

uint8_t ZRV_buffer::byte_at(uint32_t position) {
    if (position >= m_length)
        throw ZRV_invalid_parameter_exception("invalid index into buffer", ZRV_E_INVALID_PARAMETER);
    return m_data[position];
}

int ZRV_buffer::compare(const uint8_t* bytes, uint32_t count) {
    if (m_length == 0 && count == 0) return 0;
    if (count != m_length) return count < m_length ? 1 : -1;
    if (!bytes) throw_null_pointer();
    return std::memcmp(m_data, bytes, m_length);
}

int ZRV_buffer::compare_buffer(ZRVi_buffer* other) {
    if (!other) throw_null_pointer();
    return compare(other->data(), other->length());
}
