// zrvseal <module file>: seals a freshly linked ELF module. Pads the file with
// zeros to a 4096-byte boundary and appends the 252-byte integrity record,
// whose one range covers every byte before it and whose MAC is HMAC-SHA-256
// under the build's integrity key. The file is replaced atomically (written
// beside it, then renamed), keeping its permissions. A file that already ends
// in a record is refused: sealing twice would cover the old record.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "integrity/hmac_sha256.h"
#include "integrity/integrity_key.h"
#include "integrity/integrity_record.h"

namespace {

constexpr uint32_t k_alignment = 4096;

class memory_reader final : public integrity_reader {
public:
    explicit memory_reader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    bool read_at(uint32_t offset, uint32_t count, uint8_t* destination) noexcept override {
        if (uint64_t(offset) + count > m_bytes.size()) return false;
        std::memcpy(destination, m_bytes.data() + offset, count);
        return true;
    }

private:
    const std::vector<uint8_t>& m_bytes;
};

int fail(const std::string& path, const std::string& why) {
    std::fprintf(stderr, "zrvseal: %s: %s\n", path.c_str(), why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zrvseal <module file>\n");
        return 2;
    }
    const std::string path = argv[1];
    std::vector<uint8_t> bytes;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) return fail(path, "cannot open");
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) return fail(path, "cannot read");
    }
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "\x7f" "ELF", 4) != 0) return fail(path, "not an ELF file");
    if (bytes.size() >= INTEGRITY_RECORD_SIZE &&
        std::memcmp(bytes.data() + bytes.size() - INTEGRITY_RECORD_SIZE, INTEGRITY_MARKER, sizeof(INTEGRITY_MARKER)) == 0)
        return fail(path, "already sealed");

    const uint64_t padded = (uint64_t(bytes.size()) + k_alignment - 1) / k_alignment * k_alignment;
    if (padded + INTEGRITY_RECORD_SIZE > UINT32_MAX) return fail(path, "too large for 32-bit record offsets");
    bytes.resize(size_t(padded), 0);

    integrity_record record{};
    record.record_size = INTEGRITY_RECORD_SIZE;
    record.version = INTEGRITY_RECORD_VERSION;
    record.mac_length = INTEGRITY_MAX_MAC;
    record.range_count = 1;
    record.ranges[0] = {0, uint32_t(padded)};
    hmac_sha256(integrity_key(), INTEGRITY_KEY_SIZE, bytes.data(), bytes.size(), record.mac);

    uint8_t raw[INTEGRITY_RECORD_SIZE];
    integrity_record_encode(record, raw);
    bytes.insert(bytes.end(), raw, raw + sizeof(raw));

    // Prove the result with the module's own verification before it replaces the file.
    {
        memory_reader reader(bytes);
        auto* ctx = new integrity_context;
        const bool verified = integrity_verify(uint32_t(bytes.size()), reader, integrity_key(), INTEGRITY_KEY_SIZE, *ctx);
        delete ctx;
        if (!verified) return fail(path, "sealed image does not verify");
    }

    const std::string temporary = path + ".zrvseal-tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return fail(temporary, "cannot create");
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return fail(temporary, "cannot write");
        }
    }
    std::error_code error;
    const auto permissions = std::filesystem::status(path, error).permissions();
    if (!error) std::filesystem::permissions(temporary, permissions, error);
    if (!error) std::filesystem::rename(temporary, path, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return fail(path, error.message());
    }
    return 0;
}
