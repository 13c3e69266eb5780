#include <fstream>
#include <iterator>
#include <random>

#include "module_sandbox.h"

namespace fs = std::filesystem;

fs::path make_sandbox_directory(const std::u8string& folder_name) {
    std::u8string unique = folder_name + u8"-";
    for (char c : std::to_string(std::random_device{}())) unique.push_back(char8_t(c));
    const fs::path dir = fs::temp_directory_path() / fs::path(unique);
    fs::create_directories(dir);
    return dir;
}

void module_sandbox::flip_byte(std::streamoff offset) {
    std::fstream f(m_module, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(offset);
    char c = 0;
    f.get(c);
    f.seekp(offset);
    f.put(static_cast<char>(c ^ 0x01));
}

std::streamoff module_sandbox::offset_of(const std::string& text) const {
    std::ifstream in(m_module, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = bytes.find(text);
    return at == std::string::npos ? -1 : static_cast<std::streamoff>(at);
}

std::string stored_utf16(const char* text) {
    std::string bytes;
    for (const char* p = text;; ++p) {
        bytes.push_back(*p);
        bytes.push_back('\0');
        if (!*p) break;
    }
    return bytes;
}
