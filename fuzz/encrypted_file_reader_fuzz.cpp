// Arbitrary bytes as an encrypted file through zrvtool's reader, once as a
// regular file (size known: lengths checked against it up front) and once
// through a pipe (size unknown: the buffer grows as bytes arrive). Both must
// accept exactly the same inputs, never crash or read out of bounds, and an
// accepted input must be exactly its header, ciphertext and tag again.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame/buffer.h"
#include "zrvtool/encrypted_file_reader.h"

namespace {

// Bytes in front of the ciphertext, as zrvtool leaves room for the MAC's pad.
const uint32_t k_room = 64;
const uint8_t k_room_byte = 0xA5;
// A pipe holds this much without a reader (the kernel's default is 64 KiB).
const size_t k_max_input = 60000;

struct outcome {
    bool accepted = false;
    zrvtool::enc_header header;
    std::vector<uint8_t> ciphertext;
    std::vector<uint8_t> tag;
};

outcome read_through(const std::string& path) {
    outcome result;
    ZRV_buffer* buffer = new ZRV_buffer(1);
    try {
        zrvtool::input_file in(path);
        zrvtool::encrypted_file_reader reader(in);
        buffer->set_length(k_room, 0);
        std::memset(buffer->data(), k_room_byte, k_room);
        uint8_t tag[zrvtool::k_enc_tag_length];
        reader.read_body(buffer, k_room, tag);
        if (buffer->length() != k_room + uint64_t(reader.header().ciphertext_length)) __builtin_trap();
        for (uint32_t i = 0; i < k_room; ++i)
            if (buffer->data()[i] != k_room_byte) __builtin_trap();
        result.accepted = true;
        result.header = reader.header();
        result.ciphertext.assign(buffer->data() + k_room, buffer->data() + buffer->length());
        result.tag.assign(tag, tag + reader.header().tag_length());
    } catch (const zrvtool::tool_error&) {
    }
    buffer->release();
    return result;
}

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

outcome read_as_file(const uint8_t* data, size_t size) {
    static const int file = memfd_create("encrypted_file_reader_fuzz", MFD_CLOEXEC);
    if (file < 0 || ftruncate(file, 0) != 0) __builtin_trap();
    if (size && pwrite(file, data, size, 0) != static_cast<ssize_t>(size)) __builtin_trap();
    return read_through(fd_path(file));
}

outcome read_as_pipe(const uint8_t* data, size_t size) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) __builtin_trap();
    if (size && write(ends[1], data, size) != static_cast<ssize_t>(size)) __builtin_trap();
    close(ends[1]);
    outcome result = read_through(fd_path(ends[0]));
    close(ends[0]);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > k_max_input) return 0;
    const outcome file = read_as_file(data, size);
    const outcome piped = read_as_pipe(data, size);
    if (file.accepted != piped.accepted) __builtin_trap();
    if (!file.accepted) return 0;
    std::vector<uint8_t> again = zrvtool::encode_enc_header(file.header);
    again.insert(again.end(), file.ciphertext.begin(), file.ciphertext.end());
    again.insert(again.end(), file.tag.begin(), file.tag.end());
    if (again.size() != size || std::memcmp(again.data(), data, size) != 0) __builtin_trap();
    if (piped.ciphertext != file.ciphertext || piped.tag != file.tag ||
        zrvtool::encode_enc_header(piped.header) != zrvtool::encode_enc_header(file.header))
        __builtin_trap();
    return 0;
}
