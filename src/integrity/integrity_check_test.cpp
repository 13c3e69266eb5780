// ZRV_integrity_check against files and data sources built byte by byte here,
// with the MAC from OpenSSL, so that the record layout, the search rule and
// the range reading are each checked against an independent reading.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/test_seam.h"
#include "frame/module_state.h"
#include "integrity/hmac_sha256.h"
#include "integrity/integrity_check.h"
#include "integrity/integrity_key.h"
#include "integrity/integrity_makers.h"
#include "testing/os_test_support.h"
#include "testing/scoped_registry_root.h"

namespace {

using bytes_t = std::vector<uint8_t>;

void put32(bytes_t& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void put16(bytes_t& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

struct range_t {
    uint32_t offset, length;
};

// The record's fields, written at their offsets by hand.
struct record_layout {
    std::vector<range_t> ranges{};
    uint32_t record_size = 252;
    uint16_t version = 1;
    uint16_t mac_length = 32;
    uint32_t range_count = UINT32_MAX;  // default: ranges.size()
    bool marker_nul = true;
    bool corrupt_mac = false;
    uint8_t mac_tail = 0;  // what fills the expected MAC after mac_length bytes
};

bytes_t openssl_mac(const bytes_t& file, const std::vector<range_t>& ranges) {
    bytes_t message;
    for (const range_t& r : ranges)
        if (r.length && uint64_t(r.offset) + r.length <= file.size())
            message.insert(message.end(), file.begin() + r.offset, file.begin() + r.offset + r.length);
    bytes_t mac(32);
    unsigned size = 0;
    HMAC(EVP_sha256(), integrity_key(), int(INTEGRITY_KEY_SIZE), message.data(), message.size(), mac.data(), &size);
    return mac;
}

// The record for `layout`, MAC over the ranges of `file` as it stands.
bytes_t make_record(const bytes_t& file, const record_layout& layout) {
    bytes_t r(252, 0);
    std::memcpy(r.data(), "XolIntegrityChk", 16);
    if (!layout.marker_nul) r[15] = 'X';
    put32(r, 16, layout.record_size);
    put16(r, 20, layout.version);
    put16(r, 22, layout.mac_length);
    const bytes_t mac = openssl_mac(file, layout.ranges);
    for (size_t i = 0; i < 64; ++i) r[24 + i] = i < layout.mac_length && i < 32 ? mac[i] : layout.mac_tail;
    if (layout.corrupt_mac) r[24] ^= 0x80;
    put32(r, 88, layout.range_count == UINT32_MAX ? uint32_t(layout.ranges.size()) : layout.range_count);
    for (size_t i = 0; i < layout.ranges.size() && i < 20; ++i) {
        put32(r, 92 + 8 * i, layout.ranges[i].offset);
        put32(r, 96 + 8 * i, layout.ranges[i].length);
    }
    return r;
}

bytes_t pattern(size_t size, uint8_t seed = 1) {
    bytes_t b(size);
    for (size_t i = 0; i < size; ++i) b[i] = uint8_t(seed + i * 7 + (i >> 8));
    return b;
}

// Data of `prefix` bytes, the record, then `trailer` bytes; by default the
// one range covers the prefix. The MAC is taken over the finished file.
bytes_t sealed(size_t prefix, size_t trailer = 0, record_layout layout = {}) {
    bytes_t file = pattern(prefix);
    if (layout.ranges.empty() && prefix) layout.ranges = {{0, uint32_t(prefix)}};
    file.resize(prefix + 252, 0);
    const bytes_t tail = pattern(trailer, 99);
    file.insert(file.end(), tail.begin(), tail.end());
    const bytes_t record = make_record(file, layout);
    std::copy(record.begin(), record.end(), file.begin() + ptrdiff_t(prefix));
    return file;
}

struct read_call {
    uint32_t offset, count;
};

class memory_source : public ZRVi_integrity_source {
public:
    explicit memory_source(bytes_t bytes) : data(std::move(bytes)) {}
    int32_t add_ref() override {
        ++refs_changed;
        return 1;
    }
    void release() override { ++refs_changed; }
    int read_at(uint32_t offset, uint32_t count, uint8_t* destination) override {
        calls.push_back({offset, count});
        if (throw_on_read) throw std::runtime_error("read failed");
        if (uint64_t(offset) + count > data.size()) return 0;
        std::memcpy(destination, data.data() + offset, count);
        return 1;
    }
    uint32_t size() override { return uint32_t(data.size()); }

    bytes_t data;
    std::vector<read_call> calls;
    bool throw_on_read = false;
    int refs_changed = 0;
};

class IntegrityCheck : public testing::Test {
protected:
    int verify(const bytes_t& file) {
        memory_source source(file);
        return check->verify_source(&source);
    }
    ZRV_interface_ptr<ZRV_integrity_check> check{new ZRV_integrity_check()};
};

TEST_F(IntegrityCheck, RecordSearchBoundaries) {
    struct {
        const char* what;
        bytes_t file;
        int expected;
    } cases[] = {
        {"251 bytes", bytes_t(251, 0), 0},
        {"252-byte record, no ranges, MAC of the empty message", sealed(0), 1},
        {"252-byte record with a wrong MAC", sealed(0, 0, {.corrupt_mac = true}), 0},
        {"record at 0 with one byte after it (only offset 1 is tried)", sealed(0, 1), 0},
        {"record at 100 as the first candidate", sealed(100), 1},
        {"record at 100 with one byte after it", sealed(100, 1), 0},
        {"record at 252 as the first candidate", sealed(252), 1},
        {"record at 252 behind the first candidate (lowest tried is 253)", sealed(252, 1), 0},
        {"record at 253 behind the first candidate", sealed(253, 1), 1},
        {"record at 4096 with 3000 bytes after it", sealed(4096, 3000), 1},
        {"marker without its NUL", sealed(300, 0, {.marker_nul = false}), 0},
        {"no marker at all", pattern(5000), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(verify(c.file), c.expected) << c.what;
}

// The search reads the marker-sized heads of many candidates at once (here
// all of 253 .. size-252 in one read) and then the whole record only where
// the marker is.
TEST_F(IntegrityCheck, SearchReadsCandidateHeadsTogetherThenTheRecord) {
    memory_source source(sealed(400, 3));
    ASSERT_EQ(check->verify_source(&source), 1);
    ASSERT_GE(source.calls.size(), 2u);
    const uint32_t size = uint32_t(source.data.size());
    EXPECT_EQ(source.calls[0].offset, 253u);
    EXPECT_EQ(source.calls[0].count, size - 252 - 253 + 16);
    EXPECT_EQ(source.calls[1].offset, size - 252 - 3);
    EXPECT_EQ(source.calls[1].count, 252u);
    EXPECT_EQ(source.refs_changed, 0) << "the source is the caller's: no references are taken";
}

TEST_F(IntegrityCheck, TheRecordNearestTheEndWins) {
    // A good record at 300 and, later in the file, one with a wrong MAC: the later one decides.
    bytes_t good_then_bad = sealed(300);
    bytes_t bad = make_record(good_then_bad, {.ranges = {{0, 300}}, .corrupt_mac = true});
    good_then_bad.insert(good_then_bad.end(), bad.begin(), bad.end());
    EXPECT_EQ(verify(good_then_bad), 0);

    bytes_t bad_then_good = sealed(300, 0, {.corrupt_mac = true});
    bytes_t good = make_record(bad_then_good, {.ranges = {{0, 300}}});
    bad_then_good.insert(bad_then_good.end(), good.begin(), good.end());
    EXPECT_EQ(verify(bad_then_good), 1);
}

TEST_F(IntegrityCheck, RecordFields) {
    std::vector<range_t> twenty;
    for (uint32_t i = 0; i < 20; ++i) twenty.push_back({i * 10, 10});
    struct {
        const char* what;
        record_layout layout;
        int expected;
    } cases[] = {
        {"as sealed", {}, 1},
        {"version 2", {.version = 2}, 0},
        {"version 0", {.version = 0}, 0},
        {"record size 256", {.record_size = 256}, 0},
        {"record size 251", {.record_size = 251}, 0},
        {"MAC length 0", {.mac_length = 0}, 0},
        {"MAC length 33", {.mac_length = 33}, 0},
        {"MAC length 1", {.mac_length = 1, .mac_tail = 0xee}, 1},
        {"MAC length 16, the rest of the expected MAC arbitrary", {.mac_length = 16, .mac_tail = 0x5a}, 1},
        {"MAC length 16 with a wrong first byte", {.mac_length = 16, .corrupt_mac = true}, 0},
        {"21 ranges", {.ranges = {{0, 200}}, .range_count = 21}, 0},
        {"20 ranges", {.ranges = twenty}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(verify(sealed(200, 0, c.layout)), c.expected) << c.what;
}

TEST_F(IntegrityCheck, Ranges) {
    // 300 bytes of data, the record at 300, 100 bytes after it (the file ends at 652).
    struct {
        const char* what;
        std::vector<range_t> ranges;
        int expected;
    } cases[] = {
        {"a range of length 0 among others", {{0, 100}, {50, 0}, {100, 200}}, 1},
        {"a range of length 0 far past the end", {{0, 300}, {0xFFFFFF00u, 0}}, 1},
        {"a range ending one byte past the end of the file", {{0, 300}, {552, 101}}, 0},
        {"a range ending at the end of the file", {{0, 300}, {552, 100}}, 1},
        {"a range starting at the end of the file", {{0, 300}, {652, 1}}, 0},
        {"a range wrapping past 4 GiB", {{0, 300}, {0xFFFFFF00u, 0x200}}, 0},
        {"overlapping ranges in any order", {{100, 200}, {0, 150}}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(verify(sealed(300, 100, {.ranges = c.ranges})), c.expected) << c.what;
}

TEST_F(IntegrityCheck, RangesAreReadInPiecesOfAtMost8192Bytes) {
    memory_source source(sealed(20000, 0, {.ranges = {{0, 8192}, {8192, 11808}}}));
    ASSERT_EQ(check->verify_source(&source), 1);
    std::vector<read_call> pieces(source.calls.begin() + 2, source.calls.end());  // after the two search reads
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{0, 8192}, {8192, 8192}, {16384, 3616}};
    ASSERT_EQ(pieces.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(pieces[i].offset, expected[i].first);
        EXPECT_EQ(pieces[i].count, expected[i].second);
    }
}

TEST_F(IntegrityCheck, EveryCoveredByteCounts) {
    const bytes_t file = sealed(3000, 10, {.ranges = {{0, 1000}, {1000, 2000}}});
    for (size_t at : {size_t(0), size_t(999), size_t(1000), size_t(2999)}) {
        bytes_t changed = file;
        changed[at] ^= 0x01;
        EXPECT_EQ(verify(changed), 0) << "byte " << at;
    }
    bytes_t trailer_changed = file;
    trailer_changed.back() ^= 0x01;
    EXPECT_EQ(verify(trailer_changed), 1) << "bytes after the record are not covered";
}

TEST_F(IntegrityCheck, ThrowingOrMissingSource) {
    memory_source throwing(sealed(500));
    throwing.throw_on_read = true;
    EXPECT_EQ(check->verify_source(&throwing), 0);
    EXPECT_EQ(check->verify_source(nullptr), 0);
}

TEST_F(IntegrityCheck, SelfTestResultIsKept) {
    EXPECT_EQ(check->self_test(), 1);
    zrv_test_set("hmac_sha256_known_answer");
    const int later = check->self_test();
    ZRV_interface_ptr<ZRV_integrity_check> fresh(new ZRV_integrity_check());
    const int fresh_result = fresh->self_test();
    memory_source source(sealed(100));
    const int fresh_verify = fresh->verify_source(&source);
    zrv_test_set("hmac_sha256_known_answer", 0);
    EXPECT_EQ(later, 1);
    EXPECT_EQ(fresh_result, 0);
    EXPECT_EQ(fresh_verify, 0) << "a failed self test fails every verification";
    EXPECT_TRUE(source.calls.empty()) << "nothing is read after a failed self test";
}

// ---- streams and files -----------------------------------------------------

TEST_F(IntegrityCheck, StreamIsClosedOnEveryPath) {
    struct {
        const char* what;
        bytes_t bytes;
        bool fail_seeks;
        bool break_self_test;
        int expected;
    } cases[] = {
        {"verifies", sealed(1000, 20), false, false, 1},
        {"does not verify", sealed(1000, 20, {.corrupt_mac = true}), false, false, 0},
        {"too short", bytes_t(100, 0), false, false, 0},
        {"seek fails", sealed(1000), true, false, 0},
        {"self test fails", sealed(1000), false, true, 0},
    };
    for (const auto& c : cases) {
        test_stream_state state;
        state.bytes = c.bytes;
        state.fail_seeks = c.fail_seeks;
        std::FILE* stream = open_test_stream(state);
        if (!stream) GTEST_SKIP() << "this run-time library has no stream over memory";
        ZRV_interface_ptr<ZRV_integrity_check> fresh(new ZRV_integrity_check());
        zrv_test_set("hmac_sha256_known_answer", c.break_self_test);
        const int result = fresh->verify_stream(stream);
        zrv_test_set("hmac_sha256_known_answer", 0);
        EXPECT_EQ(result, c.expected) << c.what;
        EXPECT_EQ(state.closes, 1) << c.what;
    }
    EXPECT_EQ(check->verify_stream(nullptr), 0);
}

class IntegrityFiles : public IntegrityCheck {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("zrv-integrity-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               std::to_string(reinterpret_cast<uintptr_t>(this)));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path write(const std::string& name, const bytes_t& bytes) {
        // The name is UTF-8 (u8path is deprecated in C++20).
        const std::filesystem::path path = dir / std::filesystem::path(std::u8string(name.begin(), name.end()));
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    std::filesystem::path dir;
};

TEST_F(IntegrityFiles, NarrowAndWidePaths) {
    const std::filesystem::path good = write("good.bin", sealed(5000, 7));
    const std::filesystem::path bad = write("bad.bin", sealed(5000, 7, {.corrupt_mac = true}));
    const std::filesystem::path umlaut = write("pr\xc3\xbc" "fung.bin", sealed(300));
    EXPECT_EQ(check->verify_file(good.string().c_str()), 1);
    EXPECT_EQ(check->verify_file(bad.string().c_str()), 0);
    EXPECT_EQ(check->verify_file((dir / "missing.bin").string().c_str()), 0);
    EXPECT_EQ(check->verify_file(dir.string().c_str()), 0) << "a directory";
    EXPECT_EQ(check->verify_file(nullptr), 0);

    const std::u16string wide_good = good.u16string();
    const std::u16string wide_umlaut = umlaut.u16string();
    EXPECT_EQ(check->verify_file_wide(wide_good.c_str()), 1);
    EXPECT_EQ(check->verify_file_wide(wide_umlaut.c_str()), 1) << "UTF-16 path with a non-ASCII letter";
    EXPECT_EQ(check->verify_file_wide(bad.u16string().c_str()), 0);
    const std::u16string broken = wide_good + u"\xD800";
    EXPECT_EQ(check->verify_file_wide(broken.c_str()), 0) << "unpaired surrogate";
    EXPECT_EQ(check->verify_file_wide(nullptr), 0);
}

// ---- the factory's objects -------------------------------------------------

TEST(IntegrityFipsMode, AnswersOneAlsoInTheErrorState) {
    scoped_registry_root store;  // entering the error state writes a record
    ZRV_interface_ptr<ZRVi_instance> made(make_fips_mode());
    auto* fips = dynamic_cast<ZRVi_fips_mode*>(made.get());
    ASSERT_NE(fips, nullptr);
    EXPECT_EQ(fips->is_fips_mode(), 1);
    zrv_enter_error_state("Kat self tests failed", 0xCC000009u);
    EXPECT_TRUE(zrv_in_error_state());
    EXPECT_EQ(fips->is_fips_mode(), 1);
}

TEST(IntegrityFactoryObjects, MakersBuildWorkingObjects) {
    ZRV_interface_ptr<ZRVi_integrity_check> check(make_integrity_check());
    ASSERT_NE(check.get(), nullptr);
    EXPECT_EQ(check->self_test(), 1);
    EXPECT_EQ(dynamic_cast<ZRV_integrity_check*>(check.get())->ref_count(), 1);
}

}  // namespace
