#include "util.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "output_file.h"
#include "sys.h"

namespace zrvtool {

void wipe(void* p, size_t n) {
    volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) v[i] = 0;
}

namespace {
const size_t k_stream_buffer = 65536;
char g_stdin_buffer[k_stream_buffer];
char g_stdout_buffer[k_stream_buffer];
}  // namespace

standard_stream_buffers::standard_stream_buffers() {
    sys_use_stream_buffer(stdin, g_stdin_buffer, sizeof(g_stdin_buffer));
    sys_use_stream_buffer(stdout, g_stdout_buffer, sizeof(g_stdout_buffer));
}

standard_stream_buffers::~standard_stream_buffers() {
    std::fflush(stdout);
    wipe(g_stdin_buffer, sizeof(g_stdin_buffer));
    wipe(g_stdout_buffer, sizeof(g_stdout_buffer));
}

byte_store::byte_store(byte_store&& other) noexcept
    : m_data(other.m_data), m_size(other.m_size), m_capacity(other.m_capacity) {
    other.m_data = nullptr;
    other.m_size = other.m_capacity = 0;
}

byte_store& byte_store::operator=(byte_store&& other) noexcept {
    if (this != &other) {
        release();
        m_data = other.m_data;
        m_size = other.m_size;
        m_capacity = other.m_capacity;
        other.m_data = nullptr;
        other.m_size = other.m_capacity = 0;
    }
    return *this;
}

void byte_store::release() {
    if (m_data) {
        wipe(m_data, m_capacity);
        std::free(m_data);
    }
    m_data = nullptr;
    m_size = m_capacity = 0;
}

void byte_store::resize(size_t n) {
    if (n <= m_capacity) {
        if (n < m_size) wipe(m_data + n, m_size - n);
        else if (n > m_size) std::memset(m_data + m_size, 0, n - m_size);
        m_size = n;
        return;
    }
    size_t capacity = m_capacity ? m_capacity : 64;
    while (capacity < n) capacity = capacity > SIZE_MAX / 2 ? n : capacity * 2;
    auto* fresh = static_cast<uint8_t*>(std::calloc(capacity, 1));
    if (!fresh) throw tool_error("out of memory");
    if (m_size) std::memcpy(fresh, m_data, m_size);
    release();
    m_data = fresh;
    m_size = n;
    m_capacity = capacity;
}

void byte_store::append(const void* bytes, size_t n) {
    if (n == 0) return;
    size_t old = m_size;
    resize(old + n);
    std::memcpy(m_data + old, bytes, n);
}

std::string to_hex(const uint8_t* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

void to_hex_line(const uint8_t* bytes, size_t n, byte_store* out) {
    static const char digits[] = "0123456789abcdef";
    out->resize(n * 2 + 1);
    for (size_t i = 0; i < n; ++i) {
        (*out)[2 * i] = static_cast<uint8_t>(digits[bytes[i] >> 4]);
        (*out)[2 * i + 1] = static_cast<uint8_t>(digits[bytes[i] & 15]);
    }
    (*out)[n * 2] = '\n';
}

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

void parse_hex(const std::string& text, byte_store* out, const char* what) {
    out->clear();
    int high = -1;
    for (char c : text) {
        if (is_blank(c)) continue;
        int v = hex_value(c);
        if (v < 0) throw usage_error(std::string(what) + " must be hexadecimal");
        if (high < 0) {
            high = v;
        } else {
            uint8_t b = static_cast<uint8_t>(high << 4 | v);
            out->append(&b, 1);
            high = -1;
        }
    }
    if (high >= 0) throw usage_error(std::string(what) + " has an odd number of hex digits");
}

bool is_hex_text(const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        char c = static_cast<char>(bytes[i]);
        if (!is_blank(c) && hex_value(c) < 0) return false;
    }
    return true;
}

input_file::input_file(const std::string& path) : m_path(path) {
    FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (!f) throw tool_error("cannot open " + path + ": " + std::strerror(errno));
    m_file = f;
    if (f != stdin) {
        m_buffer.resize(k_stream_buffer);
        std::setvbuf(f, reinterpret_cast<char*>(m_buffer.data()), _IOFBF, m_buffer.size());
    }
    remember_input(path, f);
    m_size_known = sys_stream_size(f, &m_size);
}

input_file::~input_file() {
    FILE* f = static_cast<FILE*>(m_file);
    if (f && f != stdin) std::fclose(f);
}

size_t input_file::read(void* bytes, size_t n) {
    FILE* f = static_cast<FILE*>(m_file);
    size_t got = std::fread(bytes, 1, n, f);
    if (got < n && std::ferror(f)) throw tool_error("cannot read " + m_path + ": " + std::strerror(errno));
    return got;
}

void input_file::expect_end(const char* what) {
    uint8_t extra = 0;
    if (read(&extra, 1) != 0) throw tool_error(m_path + ": " + what);
}

void read_file(const std::string& path, byte_store* out, uint64_t max) {
    out->clear();
    input_file in(path);
    const std::string too_large =
        path + " is too large (at most " + std::to_string(max) + " bytes can be taken at once)";
    if (in.size_known()) {
        if (in.size() > max) throw tool_error(too_large);
        out->resize(static_cast<size_t>(in.size()));
        size_t got = in.read(out->data(), out->size());
        if (got != out->size()) throw tool_error(path + " changed while it was read");
        in.expect_end("changed while it was read");
        return;
    }
    uint8_t chunk[65536];
    size_t n;
    while ((n = in.read(chunk, sizeof(chunk))) > 0) {
        if (out->size() + n > max) {
            wipe(chunk, sizeof(chunk));
            throw tool_error(too_large);
        }
        out->append(chunk, n);
    }
    wipe(chunk, sizeof(chunk));
}

void read_key_file(const std::string& path, size_t min_length, size_t max_length, byte_store* key) {
    byte_store content;
    // Key files are small: a device or a huge file is refused, not read to the end.
    read_file(path, &content, 1u << 20);
    // Hex wins when it gives a usable length: a raw key made only of hex
    // digits and of a fitting length is too unlikely to matter.
    if (is_hex_text(content.data(), content.size())) {
        byte_store decoded;
        std::string text(reinterpret_cast<const char*>(content.data()), content.size());
        bool ok = true;
        try {
            parse_hex(text, &decoded, "key file");
        } catch (const usage_error&) {
            ok = false;
        }
        wipe(text.data(), text.size());
        if (ok && decoded.size() >= min_length && decoded.size() <= max_length) {
            *key = std::move(decoded);
            return;
        }
    }
    if (content.size() < min_length || content.size() > max_length) {
        std::string range = min_length == max_length ? std::to_string(min_length)
                                                     : std::to_string(min_length) + " to " + std::to_string(max_length);
        throw tool_error("key file " + path + " must hold " + range + " raw bytes or the same as hex digits");
    }
    *key = std::move(content);
}

uint64_t parse_unsigned(const std::string& text, uint64_t max, const char* what) {
    if (text.empty() || text.size() > 20) throw usage_error(std::string(what) + " must be a number");
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') throw usage_error(std::string(what) + " must be a number");
        uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) throw usage_error(std::string(what) + " is too large");
        value = value * 10 + digit;
    }
    if (value > max) throw usage_error(std::string(what) + " must be at most " + std::to_string(max));
    return value;
}

std::u16string widen(const std::string& ascii) {
    std::u16string out;
    for (unsigned char c : ascii) out.push_back(static_cast<char16_t>(c));
    return out;
}

std::string narrow(const char16_t* text, size_t max_units) {
    std::string out;
    for (size_t i = 0; i < max_units && text[i]; ++i) out.push_back(text[i] < 128 ? static_cast<char>(text[i]) : '?');
    return out;
}

std::string parsed_args::get(const std::string& name, const std::string& fallback) const {
    auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
}

std::string parsed_args::require(const std::string& name) const {
    auto it = values.find(name);
    if (it == values.end()) throw usage_error("--" + name + " is required");
    return it->second;
}

parsed_args parse_args(int argc, char** argv, int first, const std::vector<option_def>& defs) {
    parsed_args result;
    bool options_done = false;
    for (int i = first; i < argc; ++i) {
        std::string arg = argv[i];
        if (options_done || arg.size() < 2 || arg[0] != '-' || arg == "-") {
            result.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            result.help = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0) throw usage_error("unknown option " + arg);
        std::string name = arg.substr(2);
        std::string value;
        bool inline_value = false;
        size_t eq = name.find('=');
        if (eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inline_value = true;
        }
        const option_def* def = nullptr;
        for (const auto& s : defs)
            if (name == s.name) def = &s;
        if (!def) throw usage_error("unknown option --" + name);
        if (def->takes_value) {
            if (!inline_value) {
                if (i + 1 >= argc) throw usage_error("--" + name + " needs a value");
                value = argv[++i];
            }
        } else if (inline_value) {
            throw usage_error("--" + name + " takes no value");
        }
        if (result.values.count(name)) throw usage_error("--" + name + " given twice");
        result.values[name] = value;
    }
    return result;
}

namespace {
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
}  // namespace

std::vector<uint8_t> encode_enc_header(const enc_header& header) {
    std::vector<uint8_t> out(k_enc_magic, k_enc_magic + 4);
    put32(out, header.version);
    put32(out, static_cast<uint32_t>(header.algorithm));
    put32(out, static_cast<uint32_t>(header.plaintext_length));
    put32(out, header.has_iv ? static_cast<uint32_t>(header.iv.size()) : 0);
    if (header.has_iv) out.insert(out.end(), header.iv.begin(), header.iv.end());
    put32(out, header.ciphertext_length);
    return out;
}

progress_bar::progress_bar(const char* label, uint64_t total)
    : m_label(label), m_total(total), m_enabled(sys_stderr_is_terminal() && total >= (16u << 20)) {}

progress_bar::~progress_bar() {
    if (m_enabled && m_last_percent >= 0) std::fputc('\n', stderr);
}

void progress_bar::update(uint64_t done) {
    if (!m_enabled || m_total == 0) return;
    int percent = static_cast<int>(done * 100 / m_total);
    if (percent == m_last_percent) return;
    m_last_percent = percent;
    char bar[41];
    int filled = percent * 40 / 100;
    for (int i = 0; i < 40; ++i) bar[i] = i < filled ? '#' : '.';
    bar[40] = '\0';
    std::fprintf(stderr, "\r%s [%s] %3d%%", m_label, bar, percent);
    std::fflush(stderr);
}

}  // namespace zrvtool
