// output_file.h: the one way zrvtool writes a file the user named, and the
// checks that keep it from destroying what it reads.
#ifndef ZRVTOOL_OUTPUT_FILE_H
#define ZRVTOOL_OUTPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sys.h"

namespace zrvtool {

// Called by every input zrvtool opens: a regular file read in this run can
// never be opened as an output afterwards.
void remember_input(const std::string& path, std::FILE* stream);

// An output ("-" = standard output). open() refuses (usage_error, exit 2) a
// file this run has read, whatever name or link leads to it; otherwise the
// file is written as atomic_file writes it (sys.h): under a temporary name
// made exclusively in its folder and renamed over it by commit(), or in
// place for a device or FIFO. No other name is ever touched.
class output_file {
public:
    output_file() = default;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    // Secrets get mode 0600, other files 0666 less the umask.
    void open(const std::string& path, bool secret);
    void write(const void* bytes, size_t n);
    void commit();

private:
    bool m_to_stdout = false;
    atomic_file m_file;
};

// Writes a whole output through output_file.
void write_file(const std::string& path, const uint8_t* bytes, size_t n, bool secret);

// One path given on the command line, with the option that named it.
struct named_path {
    std::string option;  // "--out", "--private", ...
    std::string path;
};
// Refuses, before any work, an output that is also an input or another
// output (standard input and output, "-", are exempt).
void check_distinct_paths(const std::vector<named_path>& inputs, const std::vector<named_path>& outputs);
// Refuses to replace an existing regular file (a key) unless force is set.
void refuse_to_replace(const named_path& output, bool force);

}  // namespace zrvtool

#endif
