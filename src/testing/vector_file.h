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
#ifndef ZRV_TESTING_VECTOR_FILE_H
#define ZRV_TESTING_VECTOR_FILE_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class test_vector {
public:
    test_vector(std::string origin, std::map<std::string, std::string> values)
        : m_origin(std::move(origin)), m_values(std::move(values)) {}

    bool has(const std::string& key) const { return m_values.count(key) != 0; }
    // Raw text of a key; fails the test when missing.
    std::string text(const std::string& key) const;
    // Bytes of a hex or quoted value.
    std::vector<uint8_t> bytes(const std::string& key) const;
    uint64_t number(const std::string& key) const;
    // "file:line" of the block, for failure messages.
    const std::string& origin() const { return m_origin; }
    std::vector<std::string> unused_keys() const;

private:
    std::string m_origin;
    std::map<std::string, std::string> m_values;
    mutable std::set<std::string> m_used;
};

// Path of a file under the source tree (testdata lives next to its code).
std::string source_path(const std::string& relative);

// Reads every block of a file; fails the current test if it cannot be read.
std::vector<test_vector> read_vector_file(const std::string& path);

// Runs body on every block and fails blocks with unused keys.
template <class Body>
void for_each_vector(const std::string& path, Body body);

#include "testing/vector_file_impl.h"

#endif
