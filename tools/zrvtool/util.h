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
// Accepts upper and lower case, ignores blanks and line ends. Throws
// usage_error naming what on odd counts or non-hex characters.
void parse_hex(const std::string& text, byte_store* out, const char* what);
bool is_hex_text(const uint8_t* bytes, size_t n);  // only hex digits and blanks

// Reads a whole file ("-" = standard input). Files the module cannot take in
// one buffer (4 GiB and more) are refused.
void read_file(const std::string& path, byte_store* out);
// Writes a whole file ("-" = standard output), replacing it atomically.
void write_file(const std::string& path, const uint8_t* bytes, size_t n, bool secret);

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

// The stored form of encrypted data (see FORMAT.md).
struct enc_file {
    int32_t algorithm = 0;
    int32_t plaintext_length = 0;
    bool has_iv = false;
    std::vector<uint8_t> iv;          // public: the caller's IV, not the working IV
    std::vector<uint8_t> ciphertext;  // public: safe to keep unwiped
};
std::vector<uint8_t> encode_enc_file(const enc_file& file);
// Throws tool_error for anything that is not a well-formed file of this format.
enc_file decode_enc_file(const uint8_t* bytes, size_t n);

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
