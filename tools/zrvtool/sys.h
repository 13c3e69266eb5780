// sys.h: the few operating-system facilities zrvtool needs, behind one small
// header: sys_posix.cpp on Linux, sys_win32.cpp on Windows.
#ifndef ZRVTOOL_SYS_H
#define ZRVTOOL_SYS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "os/paths.h"

namespace zrvtool {

// Loads a shared library and looks up one symbol. Null and *error set on failure.
void* sys_load_library(const std::string& path, std::string* error);
void* sys_find_symbol(void* library, const char* name);

// Absolute path of the running program, as the module's OS seam finds it;
// empty when unknown.
inline std::string sys_program_path() {
    std::string path;
    return os_program_path(path) ? path : std::string();
}

// The characters that end a directory name in a path ("/"; "\\/" on Windows).
const char* sys_path_separators();

// Where the module lies relative to the program's directory, with a leading
// separator ("/../lib/xolkrt32.so"; "\\xolkrt32.dll" on Windows).
const char* sys_module_beside_program();

bool sys_stderr_is_terminal();

// Gives a standard stream a buffer the caller owns (and wipes), buffered as
// the system would buffer that stream (by line on a terminal). Call before
// the stream's first use.
void sys_use_stream_buffer(std::FILE* stream, char* buffer, size_t size);

// Size of an open stream that is a regular file or a block device.
bool sys_stream_size(std::FILE* stream, uint64_t* size);

// Reads one line from the controlling terminal with echo off. False when
// there is no terminal. The caller wipes *out.
bool sys_read_password(const char* prompt, std::string* out);

// Creates dir and its missing parents with the given mode bits.
bool sys_make_directories(const std::string& dir, unsigned mode);

// Writes bytes to a temporary file in the directory of path, flushes it and
// renames it over path, so a reader sees the old or the new content, never
// half of one. mode is applied to the new file.
bool sys_write_file_atomic(const std::string& path, const void* bytes, size_t size, unsigned mode,
                           std::string* error);

// Removes a file; true also when it did not exist.
bool sys_remove_file(const std::string& path);

bool sys_is_directory(const std::string& path);

// Runs this program again with args (standard streams shared) and waits for
// it: its exit code, or -1 when it could not be started or did not exit.
int sys_run_self(const std::vector<std::string>& args);

// While it lives, a thread of its own sends one-byte datagrams to a socket of
// its own on 127.0.0.1, pausing pause_us microseconds between them: traffic
// for the network collector that never leaves the machine.
class sys_loopback_traffic {
public:
    explicit sys_loopback_traffic(unsigned pause_us);
    ~sys_loopback_traffic();
    sys_loopback_traffic(const sys_loopback_traffic&) = delete;
    sys_loopback_traffic& operator=(const sys_loopback_traffic&) = delete;
    bool running() const { return m_running; }

private:
    struct state;
    state* m_state = nullptr;
    bool m_running = false;
};

}  // namespace zrvtool


namespace zrvtool {

// Canonical absolute path; the input unchanged when it cannot be resolved.
std::string sys_real_path(const std::string& path);

// Size of a regular file or a block device; false when it is neither or
// cannot be examined. block tells which it is.
bool sys_file_size(const std::string& path, uint64_t* size, bool* block = nullptr);

// What a path names, following links, as the output checks need it.
struct file_info {
    bool exists = false;
    bool regular = false;
    uint64_t size = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    std::string normalized;  // absolute, links of existing parts resolved
};
file_info sys_file_info(const std::string& path);
// The same of an open stream (normalized stays empty).
file_info sys_stream_file_info(std::FILE* stream);
bool sys_same_file(const file_info& a, const file_info& b);

// The mode new non-secret files get: 0666 less the umask.
unsigned sys_default_file_mode();

// Removes registered temporary files when SIGINT, SIGTERM, SIGHUP or SIGQUIT
// ends the program, then lets the signal end it as it would have.
void sys_install_interrupt_cleanup();

// An output file. A regular file (or a new name) is written under a
// temporary name in its directory and renamed over its final name by
// commit(), so an interrupted or failed run leaves the old file, never a
// partial one; the temporary name is removed on every exit path, signals
// included. Anything else that exists (a device, a FIFO, /dev/null) is
// opened and written in place: it is never replaced. A link in a sticky
// world-writable folder is followed only when it belongs to this user or
// to the folder's owner (on Linux; Windows has no such folders).
// Every output of zrvtool is opened through output_file (output_file.h).
class atomic_file {
public:
    atomic_file() = default;
    ~atomic_file();
    atomic_file(const atomic_file&) = delete;
    atomic_file& operator=(const atomic_file&) = delete;
    bool open(const std::string& path, unsigned mode, std::string* error);
    bool write(const void* bytes, size_t size, std::string* error);
    bool commit(std::string* error);
    bool in_place() const { return m_in_place; }

private:
    void drop_temporary();
    int m_fd = -1;
    int m_slot = -1;
    bool m_in_place = false;
    std::string m_path;  // where the file lands: links resolved
    std::string m_name;  // as the user gave it, for messages
    std::string m_temp;
};

// A name made exclusively next to a path (as atomic_file makes its
// temporary name, links followed by the same rule), left empty and closed for
// another process to write. Removed when this goes and by the interrupt
// cleanup.
class scratch_file {
public:
    scratch_file() = default;
    ~scratch_file();
    scratch_file(const scratch_file&) = delete;
    scratch_file& operator=(const scratch_file&) = delete;
    bool create(const std::string& next_to, std::string* error);
    const std::string& path() const { return m_path; }

private:
    int m_slot = -1;
    std::string m_path;
};

// Reads a store value: only a regular file, never through a symbolic link,
// never blocking on a FIFO, at most max_size bytes. False otherwise.
bool sys_read_small_regular_file(const std::string& path, size_t max_size, std::string* bytes,
                                 int64_t* modified_seconds = nullptr);

// The seconds of the real-time clock (for comparing with file times).
int64_t sys_now_seconds();

// True when this process can open a packet-capture socket (CAP_NET_RAW).
bool sys_can_capture_packets();

// Names and first IPv4 address of the interfaces that are up, in the
// system's order, at most max entries.
struct interface_address {
    std::string name;
    std::string address;
};
std::vector<interface_address> sys_up_ipv4_interfaces(size_t max);

// The owner-checked directory that holds the per-user volatile store when
// $XDG_RUNTIME_DIR is unset: /run/user/<uid> when it is the user's own,
// else the private /tmp/zrv-<uid>-XXXXXX the module made, found as the
// module finds it (the same code). create makes the latter when it is
// missing. Empty when neither is usable; *why says why.
std::string sys_user_runtime_directory(bool create, std::string* why);

// Why a directory could not take a new file, or empty when it can:
// walks up to the nearest existing ancestor and checks write access there.
std::string sys_unwritable_reason(const std::string& dir);

}  // namespace zrvtool

#endif
