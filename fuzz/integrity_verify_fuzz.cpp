// Arbitrary bytes as a module file through ZRV_integrity_check::verify_source:
// the record search, the field checks and the range reads must never crash,
// read out of bounds or throw, whatever the record claims.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "integrity/integrity_check.h"

namespace {

class fuzz_source final : public ZRVi_integrity_source {
public:
    fuzz_source(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    int32_t add_ref() override { return 1; }
    void release() override {}
    int read_at(uint32_t offset, uint32_t count, uint8_t* destination) override {
        if (uint64_t(offset) + count > m_size) return 0;
        std::memcpy(destination, m_data + offset, count);
        return 1;
    }
    uint32_t size() override { return uint32_t(m_size); }

private:
    const uint8_t* m_data;
    size_t m_size;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ZRV_integrity_check* check = new ZRV_integrity_check();
    if (size > UINT32_MAX) return 0;
    fuzz_source source(data, size);
    const int result = check->verify_source(&source);
    if (result != 0 && result != 1) __builtin_trap();
    return 0;
}
