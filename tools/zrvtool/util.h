// util.h: zrvtool's helpers: errors, wiped byte storage, hex, files, options.
#ifndef ZRVTOOL_UTIL_H
#define ZRVTOOL_UTIL_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace zrvtool {

// A failure the tool itself detects (bad file, missing service). Exit code 1.
struct tool_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A wrong command line. Exit code 2 and a pointer to --help.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Overwrites memory in a way the compiler cannot drop.
void wipe(void* p, size_t n);

// While it lives, standard input and output use buffers of zrvtool's own,
// wiped when it ends: what passed through them (plaintext, keys) is not
// left behind in memory the C library frees.
class standard_stream_buffers {
public:
    standard_stream_buffers();
    ~standard_stream_buffers();
    standard_stream_buffers(const standard_stream_buffers&) = delete;
    standard_stream_buffers& operator=(const standard_stream_buffers&) = delete;
};

// Growable bytes that are wiped whenever their storage is released or
// replaced, for keys, passwords and plaintext. Not copyable.
class byte_store {
public:
    byte_store() = default;
    explicit byte_store(size_t n) { resize(n); }
    ~byte_store() { release(); }
    byte_store(const byte_store&) = delete;
    byte_store& operator=(const byte_store&) = delete;
    byte_store(byte_store&& other) noexcept;
    byte_store& operator=(byte_store&& other) noexcept;

    // New bytes are zero.
    void resize(size_t n);
    void append(const void* bytes, size_t n);
    void clear() { resize(0); }
    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    uint8_t& operator[](size_t i) { return m_data[i]; }
    const uint8_t& operator[](size_t i) const { return m_data[i]; }

private:
    void release();
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

std::string to_hex(const uint8_t* bytes, size_t n);
// The hex digits of a secret and a line end, in wiped storage.
void to_hex_line(const uint8_t* bytes, size_t n, byte_store* out);
// Accepts upper and lower case, ignores blanks and line ends. Throws
// usage_error naming what on odd counts or non-hex characters.
void parse_hex(const std::string& text, byte_store* out, const char* what);
bool is_hex_text(const uint8_t* bytes, size_t n);  // only hex digits and blanks

// An input opened for reading ("-" = standard input). size() is known for
// regular files and block devices, so that what cannot be taken is refused
// before anything is read. Every input is remembered, so that no output of
// the run can replace it (output_file.h).
class input_file {
public:
    explicit input_file(const std::string& path);  // throws tool_error
    ~input_file();
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;
    const std::string& path() const { return m_path; }
    bool size_known() const { return m_size_known; }
    uint64_t size() const { return m_size; }
    // Reads up to n bytes, fewer only at the end. Throws tool_error on errors.
    size_t read(void* bytes, size_t n);
    // Throws tool_error unless the input is exhausted.
    void expect_end(const char* what);

private:
    std::string m_path;
    byte_store m_buffer;  // the stream's buffer: wiped, never left to stdio to free
    void* m_file = nullptr;
    bool m_size_known = false;
    uint64_t m_size = 0;
};

// Reads a whole file ("-" = standard input), refusing more than max bytes
// (before reading, when the size is known).
void read_file(const std::string& path, byte_store* out, uint64_t max = UINT32_MAX);
// Reads a key file holding min_length..max_length raw bytes or the same as hex.
void read_key_file(const std::string& path, size_t min_length, size_t max_length, byte_store* key);

uint64_t parse_unsigned(const std::string& text, uint64_t max, const char* what);

std::u16string widen(const std::string& ascii);
std::string narrow(const char16_t* text, size_t max_units);

// Command-line options of one subcommand: "--name value" or "--name" flags.
struct option_def {
    const char* name;  // without the leading dashes
    bool takes_value;
};

struct parsed_args {
    std::map<std::string, std::string> values;  // flags map to ""
    std::vector<std::string> positional;
    bool help = false;

    bool has(const std::string& name) const { return values.count(name) != 0; }
    std::string get(const std::string& name, const std::string& fallback = std::string()) const;
    // Throws usage_error when missing.
    std::string require(const std::string& name) const;
};

// Parses argv[first..argc); "-h" and "--help" set help. Throws usage_error on
// unknown options or a missing value.
parsed_args parse_args(int argc, char** argv, int first, const std::vector<option_def>& defs);

// The stored form of encrypted data (see FORMAT.md): a header, the
// ciphertext and, from version 2 on, an authentication tag.
const uint8_t k_enc_magic[4] = {'Z', 'R', 'V', 'E'};
const uint32_t k_enc_version_plain = 1;          // no tag (and every RSA file)
const uint32_t k_enc_version_authenticated = 2;  // HMAC-SHA-256 tag after the ciphertext
const size_t k_enc_tag_length = 32;
const size_t k_enc_fixed_header = 20;            // magic .. IV length
struct enc_header {
    uint32_t version = k_enc_version_plain;
    int32_t algorithm = 0;
    int32_t plaintext_length = 0;
    bool has_iv = false;
    std::vector<uint8_t> iv;  // public: the caller's IV, not the working IV
    uint32_t ciphertext_length = 0;
    size_t header_length() const { return k_enc_fixed_header + iv.size() + 4; }
    size_t tag_length() const { return version >= k_enc_version_authenticated ? k_enc_tag_length : 0; }
};
std::vector<uint8_t> encode_enc_header(const enc_header& header);  // encrypted_file_reader.h reads it

// Progress on standard error, drawn only when it is a terminal and the work
// is large enough to notice.
class progress_bar {
public:
    progress_bar(const char* label, uint64_t total);
    ~progress_bar();
    void update(uint64_t done);

private:
    const char* m_label;
    uint64_t m_total;
    bool m_enabled;
    int m_last_percent = -1;
};

}  // namespace zrvtool

#endif
