// integrity_record: the 252-byte integrity record at the end of the module
// file, its backwards search, and the verification of the ranges it lists.
// Shared by the module's integrity check and by the sealing tool, so it uses
// nothing of the module beyond its own SHA-256 and HMAC.
//
// Record layout (little-endian):
//   0   16  marker "XolIntegrityChk" and one NUL
//   16   4  record size (252)
//   20   2  format version (1)
//   22   2  MAC length (1..32)
//   24  64  expected MAC (first MAC-length bytes count, rest zero)
//   88   4  number of ranges (0..20)
//   92 160  ranges: 32-bit offset, 32-bit length; unused entries zero
#ifndef ZRV_INTEGRITY_INTEGRITY_RECORD_H
#define ZRV_INTEGRITY_INTEGRITY_RECORD_H

#include <cstddef>
#include <cstdint>

#include "integrity/hmac_sha256.h"

constexpr uint32_t INTEGRITY_RECORD_SIZE = 252;
constexpr uint16_t INTEGRITY_RECORD_VERSION = 1;
constexpr uint32_t INTEGRITY_MAX_RANGES = 20;
constexpr uint32_t INTEGRITY_MAX_MAC = 32;
constexpr uint32_t INTEGRITY_READ_PIECE = 8192;
inline constexpr char INTEGRITY_MARKER[16] = "XolIntegrityChk";  // 15 letters and the NUL

struct integrity_range {
    uint32_t offset;
    uint32_t length;
};

struct integrity_record {
    uint32_t record_size;
    uint16_t version;
    uint16_t mac_length;
    uint8_t mac[64];
    uint32_t range_count;
    integrity_range ranges[INTEGRITY_MAX_RANGES];
};

// Writes the record's bytes (the marker first).
void integrity_record_encode(const integrity_record& record, uint8_t out[INTEGRITY_RECORD_SIZE]) noexcept;
// Reads the fields of raw record bytes (the marker is not checked here).
void integrity_record_decode(const uint8_t raw[INTEGRITY_RECORD_SIZE], integrity_record& record) noexcept;

// Source of the bytes being checked. read_at is true when exactly count bytes
// from offset were copied; it must not throw (adapters catch for it).
class integrity_reader {
public:
    virtual bool read_at(uint32_t offset, uint32_t count, uint8_t* destination) noexcept = 0;

protected:
    ~integrity_reader() = default;
};

// The working state of one verification; large, so callers put it on the heap.
struct integrity_context {
    hmac_sha256_ctx hmac;
    uint8_t record[INTEGRITY_RECORD_SIZE];
    uint8_t mac[64];
    uint8_t buffer[INTEGRITY_READ_PIECE];
};

// Searches backwards from size - 252 for the marker (the first candidate is
// always tried, later ones only while above 252). On success the raw record
// is in ctx.record and its offset in *found_offset (when not null).
bool integrity_find_record(uint32_t size, integrity_reader& reader, integrity_context& ctx,
                           uint32_t* found_offset = nullptr) noexcept;

// The whole check: find the record, validate its fields, HMAC the listed
// ranges (read in pieces of at most 8192 bytes through ctx.buffer) under key,
// and compare the first MAC-length bytes. ctx is wiped before returning.
bool integrity_verify(uint32_t size, integrity_reader& reader, const uint8_t* key, size_t key_size,
                      integrity_context& ctx) noexcept;

#endif
