// Windows backend of sys.h. Paths are byte strings in the system's code page,
// as the program's arguments arrive.
#include "sys.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <cstring>
#include <ctime>

namespace zrvtool {

namespace {

// Data goes through the standard streams unchanged: no CR/LF translation.
struct binary_standard_streams {
    binary_standard_streams() {
        _setmode(_fileno(stdin), _O_BINARY);
        _setmode(_fileno(stdout), _O_BINARY);
    }
} g_binary_standard_streams;

std::string system_message(DWORD code) {
    char text[256] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                   text, sizeof(text), nullptr);
    std::string message(text, n);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : message;
}

}  // namespace

void* sys_load_library(const std::string& path, std::string* error) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module && error) *error = system_message(GetLastError());
    return module;
}

void* sys_find_symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

const char* sys_path_separators() { return "\\/"; }

const char* sys_module_beside_program() { return "\\xolkrt32.dll"; }

bool sys_stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

bool sys_read_password(const char* prompt, std::string* out) {
    HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) return false;
    DWORD saved = 0;
    if (!GetConsoleMode(in, &saved)) {
        CloseHandle(in);
        return false;
    }
    std::fputs(prompt, stderr);
    SetConsoleMode(in, (saved | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    out->clear();
    bool ok = true;
    for (;;) {
        char c = 0;
        DWORD n = 0;
        if (!ReadFile(in, &c, 1, &n, nullptr) || n == 0) {
            ok = !out->empty();
            break;
        }
        if (c == '\n') break;
        if (c != '\r') out->push_back(c);
        c = 0;
    }
    SetConsoleMode(in, saved);
    CloseHandle(in);
    std::fputs("\n", stderr);
    return ok;
}

void sys_use_stream_buffer(std::FILE* stream, char* buffer, size_t size) {
    // The console would get whole buffers only: it keeps its own stream.
    if (!_isatty(_fileno(stream))) std::setvbuf(stream, buffer, _IOFBF, size);
}

bool sys_make_directories(const std::string& dir, unsigned) {
    if (dir.empty()) return false;
    size_t pos = 0;
    while (pos <= dir.size()) {
        size_t next = dir.find_first_of("\\/", pos);
        if (next == std::string::npos) next = dir.size();
        const std::string partial = dir.substr(0, next);
        // "C:" and "" name no directory to create.
        if (!partial.empty() && partial.back() != ':' && !CreateDirectoryA(partial.c_str(), nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
        pos = next + 1;
    }
    return sys_is_directory(dir);
}

bool sys_write_file_atomic(const std::string& path, const void* bytes, size_t size, unsigned mode,
                           std::string* error) {
    atomic_file file;
    return file.open(path, mode, error) && file.write(bytes, size, error) && file.commit(error);
}

bool sys_remove_file(const std::string& path) {
    if (DeleteFileA(path.c_str())) return true;
    const DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
}

bool sys_is_directory(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string sys_real_path(const std::string& path) {
    char resolved[MAX_PATH];
    const DWORD n = GetFullPathNameA(path.c_str(), MAX_PATH, resolved, nullptr);
    if (n == 0 || n >= MAX_PATH) return path;
    return std::string(resolved, n);
}

bool sys_file_size(const std::string& path, uint64_t* size, bool* block) {
    if (block) *block = false;  // disks are not opened as files here
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    *size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

namespace {

// Temporary files an interrupt (Ctrl+C, Ctrl+Break, closing the console)
// must not leave behind: plain slots that the console handler reads.
constexpr int k_temporary_slots = 16;
char g_temporaries[k_temporary_slots][MAX_PATH];
std::atomic<bool> g_temporary_used[k_temporary_slots];

int remember_temporary(const std::string& path) {
    if (path.size() >= MAX_PATH) return -1;
    for (int i = 0; i < k_temporary_slots; ++i) {
        bool expected = false;
        if (g_temporary_used[i].compare_exchange_strong(expected, true)) {
            std::memcpy(g_temporaries[i], path.c_str(), path.size() + 1);
            return i;
        }
    }
    return -1;
}

void forget_temporary(int slot) {
    if (slot >= 0) g_temporary_used[slot] = false;
}

BOOL WINAPI remove_temporaries(DWORD) {
    for (int i = 0; i < k_temporary_slots; ++i)
        if (g_temporary_used[i]) DeleteFileA(g_temporaries[i]);
    return FALSE;  // and let the program end as it would have
}

int64_t unix_seconds(const FILETIME& time) {
    const uint64_t ticks = (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return int64_t(ticks / 10000000u) - 11644473600LL;
}

}  // namespace

void sys_install_interrupt_cleanup() { SetConsoleCtrlHandler(remove_temporaries, TRUE); }

bool sys_stream_size(std::FILE* stream, uint64_t* size) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    LARGE_INTEGER length{};
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &length))
        return false;
    *size = uint64_t(length.QuadPart);
    return true;
}

file_info sys_file_info(const std::string& path) {
    file_info info;
    info.normalized = sys_real_path(path);
    const HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return info;
    BY_HANDLE_FILE_INFORMATION data{};
    if (GetFileInformationByHandle(file, &data)) {
        info.exists = true;
        info.regular = !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && GetFileType(file) == FILE_TYPE_DISK;
        info.size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        info.device = data.dwVolumeSerialNumber;
        info.inode = (uint64_t(data.nFileIndexHigh) << 32) | data.nFileIndexLow;
    }
    CloseHandle(file);
    return info;
}

file_info sys_stream_file_info(std::FILE* stream) {
    file_info info;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    BY_HANDLE_FILE_INFORMATION data{};
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &data)) return info;
    info.exists = true;
    info.regular = !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && GetFileType(handle) == FILE_TYPE_DISK;
    info.size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    info.device = data.dwVolumeSerialNumber;
    info.inode = (uint64_t(data.nFileIndexHigh) << 32) | data.nFileIndexLow;
    return info;
}

bool sys_same_file(const file_info& a, const file_info& b) {
    if (a.exists && b.exists) return a.device == b.device && a.inode == b.inode;
    return !a.normalized.empty() && _stricmp(a.normalized.c_str(), b.normalized.c_str()) == 0;
}

unsigned sys_default_file_mode() { return 0666; }

bool sys_read_small_regular_file(const std::string& path, size_t max_size, std::string* bytes,
                                 int64_t* modified_seconds) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER length{};
    FILETIME written{};
    bool ok = GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &length) && uint64_t(length.QuadPart) <= max_size &&
              GetFileTime(file, nullptr, nullptr, &written);
    if (ok) {
        bytes->assign(size_t(length.QuadPart), '\0');
        DWORD got = 0;
        ok = bytes->empty() || (ReadFile(file, bytes->data(), DWORD(bytes->size()), &got, nullptr) && got == bytes->size());
    }
    CloseHandle(file);
    if (ok && modified_seconds) *modified_seconds = unix_seconds(written);
    return ok;
}

int64_t sys_now_seconds() { return int64_t(std::time(nullptr)); }

bool sys_can_capture_packets() {
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    const SOCKET probe = WSASocketW(AF_INET, SOCK_RAW, IPPROTO_IP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    const bool can = probe != INVALID_SOCKET;
    if (can) closesocket(probe);
    WSACleanup();
    return can;
}

std::vector<interface_address> sys_up_ipv4_interfaces(size_t max) {
    std::vector<interface_address> found;
    ULONG size = 16 * 1024;
    std::vector<uint8_t> area(size);
    auto* list = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(area.data());
    if (GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr, list, &size) !=
        NO_ERROR)
        return found;
    for (auto* adapter = list; adapter && found.size() < max; adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp || !adapter->FirstUnicastAddress) continue;
        char text[64] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(adapter->FirstUnicastAddress->Address.lpSockaddr);
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&in->sin_addr);
        std::snprintf(text, sizeof(text), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
        found.push_back({adapter->AdapterName ? adapter->AdapterName : "", text});
    }
    return found;
}

// The per-user store is the registry's HKEY_CURRENT_USER: no directory.
std::string sys_user_runtime_directory(bool, std::string* why) {
    if (why) why->clear();
    return std::string();
}

// dir is a registry key name here ("HKEY_LOCAL_MACHINE\\..."): whether a
// subkey can be made under it now.
std::string sys_unwritable_reason(const std::string& dir) {
    const size_t slash = dir.find('\\');
    const std::string hive = dir.substr(0, slash);
    const std::string path = slash == std::string::npos ? std::string() : dir.substr(slash + 1);
    const HKEY root = hive == "HKEY_LOCAL_MACHINE" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    HKEY key = nullptr;
    const LONG status = RegOpenKeyExA(root, path.c_str(), 0, KEY_CREATE_SUB_KEY, &key);
    if (status == ERROR_SUCCESS) {
        RegCloseKey(key);
        return std::string();
    }
    if (status == ERROR_FILE_NOT_FOUND) return std::string();  // made when first written
    return system_message(DWORD(status));
}

int sys_run_self(const std::vector<std::string>& args) {
    // The command line as the C run-time parses it back: quoted, with
    // backslashes before a quote doubled.
    auto quote = [](const std::string& a) {
        std::string q = "\"";
        size_t backslashes = 0;
        for (char c : a) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            q.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
            backslashes = 0;
            q.push_back(c);
        }
        q.append(backslashes * 2, '\\');
        return q + "\"";
    };
    std::string command = quote(sys_program_path());
    for (const std::string& a : args) command += " " + quote(a);
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    const bool exited = GetExitCodeProcess(process.hProcess, &code) && code != STILL_ACTIVE;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return exited ? int(code) : -1;
}

struct sys_loopback_traffic::state {
    SOCKET receiver = INVALID_SOCKET;
    SOCKET sender = INVALID_SOCKET;
    std::atomic<bool> stop{false};
    std::thread thread;
};

sys_loopback_traffic::sys_loopback_traffic(unsigned pause_us) {
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
    m_state = new state;
    m_state->receiver = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    m_state->sender = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    if (m_state->receiver == INVALID_SOCKET || m_state->sender == INVALID_SOCKET ||
        bind(m_state->receiver, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(m_state->receiver, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    u_long non_blocking = 1;
    ioctlsocket(m_state->receiver, FIONBIO, &non_blocking);
    state* s = m_state;
    s->thread = std::thread([s, address, pause_us] {
        char byte = 0;
        char sink[16];
        while (!s->stop.load()) {
            sendto(s->sender, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
            while (recv(s->receiver, sink, sizeof(sink), 0) > 0) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
        }
    });
    m_running = true;
}

sys_loopback_traffic::~sys_loopback_traffic() {
    if (!m_state) return;
    m_state->stop = true;
    if (m_state->thread.joinable()) m_state->thread.join();
    if (m_state->sender != INVALID_SOCKET) closesocket(m_state->sender);
    if (m_state->receiver != INVALID_SOCKET) closesocket(m_state->receiver);
    delete m_state;
    WSACleanup();
}

atomic_file::~atomic_file() {
    if (m_fd >= 0) {
        _close(m_fd);
        DeleteFileA(m_temp.c_str());
    }
    forget_temporary(m_slot);
}

// Windows keeps no mode bits of this kind: access follows the folder's.
bool atomic_file::open(const std::string& path, unsigned, std::string* error) {
    m_path = path;
    m_name = path;
    for (unsigned attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        m_temp = path + ".tmp" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount() + attempt);
        _sopen_s(&m_fd, m_temp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYRW,
                 _S_IREAD | _S_IWRITE);
    }
    if (m_fd < 0) {
        if (error) *error = std::string("cannot create a file next to ") + path + ": " + std::strerror(errno);
        return false;
    }
    m_slot = remember_temporary(m_temp);
    return true;
}

scratch_file::~scratch_file() {
    if (!m_path.empty()) DeleteFileA(m_path.c_str());
    forget_temporary(m_slot);
}

bool scratch_file::create(const std::string& next_to, std::string* error) {
    int fd = -1;
    std::string name;
    for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        name = next_to + ".tmp" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount() + attempt);
        _sopen_s(&fd, name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE);
    }
    if (fd < 0) {
        if (error) *error = std::string("cannot create a file next to ") + next_to + ": " + std::strerror(errno);
        return false;
    }
    _close(fd);
    m_path = name;
    m_slot = remember_temporary(m_path);
    return true;
}

bool atomic_file::write(const void* bytes, size_t size, std::string* error) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    size_t done = 0;
    while (done < size) {
        const size_t piece = size - done > (1u << 30) ? (1u << 30) : size - done;
        const int n = _write(m_fd, p + done, static_cast<unsigned>(piece));
        if (n <= 0) {
            if (error) *error = std::string("cannot write ") + m_path + ": " + std::strerror(errno);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool atomic_file::commit(std::string* error) {
    bool ok = _commit(m_fd) == 0;
    ok = _close(m_fd) == 0 && ok;
    m_fd = -1;
    if (ok) ok = MoveFileExA(m_temp.c_str(), m_path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) {
        if (error) *error = std::string("cannot write ") + m_path + ": " + system_message(GetLastError());
        DeleteFileA(m_temp.c_str());
    }
    forget_temporary(m_slot);
    m_slot = -1;
    return ok;
}

}  // namespace zrvtool
