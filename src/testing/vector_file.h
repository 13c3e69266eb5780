// vector_file: reads test-vector files of "Key = Value" blocks.
//
//   # source note
//   Count = 0
//   Key = 000102...
//   Msg = "abc"
//
// Blocks are separated by blank lines; '#' starts a comment line. A value in
// double quotes is text, anything else hex (an empty value is zero bytes).
// Every key of a block must be read by the test: the runner fails a block
// whose keys were not all used, so a typo in a file cannot pass silently.
//
// Header-only on GoogleTest and the standard library, so that the caller
// tests read the same files with the same reader without linking any of the
// module's code. Files are found under ZRV_SOURCE_DIR, which the including
// target defines.
#ifndef ZRV_TESTING_VECTOR_FILE_H
#define ZRV_TESTING_VECTOR_FILE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class test_vector {
public:
    test_vector() = default;
    test_vector(std::string origin, std::map<std::string, std::string> values)
        : m_origin(std::move(origin)), m_values(std::move(values)) {}

    bool has(const std::string& key) const { return m_values.count(key) != 0; }

    // Raw text of a key (quotes kept, hex as it stands); fails the test when
    // missing.
    std::string text(const std::string& key) const {
        auto it = m_values.find(key);
        if (it == m_values.end()) {
            ADD_FAILURE() << "missing key " << key << " at " << m_origin;
            return "";
        }
        m_used.insert(key);
        return it->second;
    }

    // Bytes of a hex or quoted value.
    std::vector<uint8_t> bytes(const std::string& key) const {
        const std::string value = text(key);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            return std::vector<uint8_t>(value.begin() + 1, value.end() - 1);
        std::vector<uint8_t> out;
        if (value.size() % 2 != 0) {
            ADD_FAILURE() << "odd hex length for " << key << " at " << m_origin;
            return out;
        }
        for (size_t i = 0; i < value.size(); i += 2) {
            const int hi = hex_digit(value[i]), lo = hex_digit(value[i + 1]);
            if (hi < 0 || lo < 0) {
                ADD_FAILURE() << "bad hex for " << key << " at " << m_origin;
                return {};
            }
            out.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
        return out;
    }

    uint64_t number(const std::string& key) const { return std::stoull(text(key), nullptr, 0); }

    // "file:line" of the block, for failure messages.
    const std::string& origin() const { return m_origin; }

    std::vector<std::string> unused_keys() const {
        std::vector<std::string> unused;
        for (const auto& kv : m_values)
            if (!m_used.count(kv.first)) unused.push_back(kv.first);
        return unused;
    }

private:
    static int hex_digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    std::string m_origin;
    std::map<std::string, std::string> m_values;
    mutable std::set<std::string> m_used;
};

// Path of a file under the source tree (testdata lives next to its code).
inline std::string source_path(const std::string& relative) { return std::string(ZRV_SOURCE_DIR) + "/" + relative; }

namespace vector_file_detail {
inline std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    const size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}
}  // namespace vector_file_detail

// Reads every block of a file; fails the current test if it cannot be read.
inline std::vector<test_vector> read_vector_file(const std::string& path) {
    using vector_file_detail::trim;
    std::vector<test_vector> vectors;
    std::ifstream in(path);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return vectors;
    }
    std::map<std::string, std::string> block;
    std::string origin;
    std::string line;
    int number = 0;
    auto flush = [&] {
        if (!block.empty()) vectors.emplace_back(origin, std::move(block));
        block.clear();
    };
    while (std::getline(in, line)) {
        ++number;
        const std::string t = trim(line);
        if (t.empty()) {
            flush();
            continue;
        }
        if (t[0] == '#') continue;
        const size_t eq = t.find('=');
        if (eq == std::string::npos) {
            ADD_FAILURE() << path << ":" << number << ": expected Key = Value";
            continue;
        }
        if (block.empty()) origin = path + ":" + std::to_string(number);
        const std::string key = trim(t.substr(0, eq));
        if (block.count(key)) ADD_FAILURE() << path << ":" << number << ": duplicate key " << key;
        block[key] = trim(t.substr(eq + 1));
    }
    flush();
    return vectors;
}

// Runs body on every block and fails blocks with unused keys.
template <class Body>
void for_each_vector(const std::string& path, Body body) {
    std::vector<test_vector> vectors = read_vector_file(path);
    ASSERT_FALSE(vectors.empty()) << "no vectors in " << path;
    for (test_vector& v : vectors) {
        SCOPED_TRACE(v.origin());
        body(v);
        for (const std::string& key : v.unused_keys()) ADD_FAILURE() << "unused key " << key << " at " << v.origin();
    }
}

// The one block of a file whose keys hold exactly the given raw values
// (quotes included), for a test that takes one known answer from a file; a
// test failure when none or several match.
inline test_vector vector_matching(const std::string& path,
                                   std::initializer_list<std::pair<const char*, const char*>> match) {
    std::vector<test_vector> found;
    for (test_vector& block : read_vector_file(path)) {
        bool all = true;
        for (const auto& [key, value] : match) all = all && block.has(key) && block.text(key) == value;
        if (all) found.push_back(std::move(block));
    }
    EXPECT_EQ(found.size(), 1u) << "blocks of " << path << " that match";
    return found.empty() ? test_vector() : found.front();
}

#endif
