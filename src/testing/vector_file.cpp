#include "testing/vector_file.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string test_vector::text(const std::string& key) const {
    auto it = m_values.find(key);
    if (it == m_values.end()) {
        ADD_FAILURE() << "missing key " << key << " at " << m_origin;
        return "";
    }
    m_used.insert(key);
    return it->second;
}

std::vector<uint8_t> test_vector::bytes(const std::string& key) const {
    const std::string value = text(key);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        return std::vector<uint8_t>(value.begin() + 1, value.end() - 1);
    std::vector<uint8_t> out;
    if (value.size() % 2 != 0) {
        ADD_FAILURE() << "odd hex length for " << key << " at " << m_origin;
        return out;
    }
    for (size_t i = 0; i < value.size(); i += 2) {
        int hi = hex_digit(value[i]), lo = hex_digit(value[i + 1]);
        if (hi < 0 || lo < 0) {
            ADD_FAILURE() << "bad hex for " << key << " at " << m_origin;
            return {};
        }
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return out;
}

uint64_t test_vector::number(const std::string& key) const { return std::stoull(text(key), nullptr, 0); }

std::vector<std::string> test_vector::unused_keys() const {
    std::vector<std::string> unused;
    for (const auto& kv : m_values)
        if (!m_used.count(kv.first)) unused.push_back(kv.first);
    return unused;
}

std::string source_path(const std::string& relative) { return std::string(ZRV_SOURCE_DIR) + "/" + relative; }

std::vector<test_vector> read_vector_file(const std::string& path) {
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
