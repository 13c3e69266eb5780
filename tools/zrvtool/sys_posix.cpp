// Linux backend of sys.h.
#include "sys.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <limits.h>
#include <linux/fs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "os/posix/user_runtime_directory.h"

namespace zrvtool {

void* sys_load_library(const std::string& path, std::string* error) {
    // RTLD_LOCAL: the module is a plug-in, nothing else may bind to its symbols.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle && error) {
        const char* e = dlerror();
        *error = e ? e : "dlopen failed";
    }
    return handle;
}

void* sys_find_symbol(void* library, const char* name) { return dlsym(library, name); }

const char* sys_path_separators() { return "/"; }

const char* sys_module_beside_program() { return "/../lib/xolkrt32.so"; }

bool sys_stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

bool sys_stream_size(std::FILE* stream, uint64_t* size) {
    struct stat st {};
    int fd = fileno(stream);
    if (fd < 0 || fstat(fd, &st) != 0) return false;
    if (S_ISREG(st.st_mode)) {
        *size = static_cast<uint64_t>(st.st_size);
        return true;
    }
    uint64_t bytes = 0;
    if (!S_ISBLK(st.st_mode) || ioctl(fd, BLKGETSIZE64, &bytes) != 0) return false;
    *size = bytes;
    return true;
}

bool sys_read_password(const char* prompt, std::string* out) {
    int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    termios saved{};
    if (tcgetattr(fd, &saved) != 0) {
        close(fd);
        return false;
    }
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    if (write(fd, prompt, std::strlen(prompt)) < 0 || tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
        close(fd);
        return false;
    }
    out->clear();
    bool ok = true;
    for (;;) {
        char c = 0;
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = !out->empty();
            break;
        }
        if (c == '\n' || c == '\r') break;
        out->push_back(c);
        c = 0;
    }
    tcsetattr(fd, TCSAFLUSH, &saved);
    close(fd);
    return ok;
}

void sys_use_stream_buffer(std::FILE* stream, char* buffer, size_t size) {
    std::setvbuf(stream, buffer, isatty(fileno(stream)) ? _IOLBF : _IOFBF, size);
}

bool sys_make_directories(const std::string& dir, unsigned mode) {
    if (dir.empty()) return false;
    std::string partial;
    size_t pos = 0;
    while (pos <= dir.size()) {
        size_t next = dir.find('/', pos);
        if (next == std::string::npos) next = dir.size();
        partial = dir.substr(0, next);
        if (!partial.empty() && mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return false;
        pos = next + 1;
    }
    return sys_is_directory(dir);
}

bool sys_write_file_atomic(const std::string& path, const void* bytes, size_t size, unsigned mode,
                           std::string* error) {
    atomic_file file;
    return file.open(path, mode, error) && file.write(bytes, size, error) && file.commit(error);
}

bool sys_remove_file(const std::string& path) { return unlink(path.c_str()) == 0 || errno == ENOENT; }

bool sys_is_directory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}


}  // namespace zrvtool

namespace zrvtool {

std::string sys_real_path(const std::string& path) {
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) return path;
    return resolved;
}

bool sys_file_size(const std::string& path, uint64_t* size, bool* block) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    if (block) *block = S_ISBLK(st.st_mode);
    if (S_ISREG(st.st_mode)) {
        *size = static_cast<uint64_t>(st.st_size);
        return true;
    }
    if (!S_ISBLK(st.st_mode)) return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    uint64_t bytes = 0;
    bool ok = ioctl(fd, BLKGETSIZE64, &bytes) == 0;
    close(fd);
    if (ok) *size = bytes;
    return ok;
}

file_info sys_file_info(const std::string& path) {
    file_info info;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        info.exists = true;
        info.regular = S_ISREG(st.st_mode);
        info.size = static_cast<uint64_t>(st.st_size);
        info.device = static_cast<uint64_t>(st.st_dev);
        info.inode = static_cast<uint64_t>(st.st_ino);
        info.normalized = sys_real_path(path);
        return info;
    }
    // A new name: its directory resolved, its last component as given.
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash ? slash : 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    info.normalized = sys_real_path(dir) + "/" + name;
    return info;
}

file_info sys_stream_file_info(std::FILE* stream) {
    file_info info;
    struct stat st {};
    if (fstat(fileno(stream), &st) != 0) return info;
    info.exists = true;
    info.regular = S_ISREG(st.st_mode);
    info.size = static_cast<uint64_t>(st.st_size);
    info.device = static_cast<uint64_t>(st.st_dev);
    info.inode = static_cast<uint64_t>(st.st_ino);
    return info;
}

bool sys_same_file(const file_info& a, const file_info& b) {
    if (a.exists && b.exists) return a.device == b.device && a.inode == b.inode;
    return !a.exists && !b.exists && a.normalized == b.normalized;
}

unsigned sys_default_file_mode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666u & ~static_cast<unsigned>(mask);
}

namespace {

// Temporary files an interrupt must not leave behind. Plain arrays and a
// flag per slot: the handler may only read them and call unlink.
const int k_temp_slots = 4;
char g_temp_paths[k_temp_slots][PATH_MAX];
volatile sig_atomic_t g_temp_used[k_temp_slots];

int register_temporary(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < k_temp_slots; ++i) {
        if (g_temp_used[i]) continue;
        std::memcpy(g_temp_paths[i], path.c_str(), path.size() + 1);
        g_temp_used[i] = 1;
        return i;
    }
    return -1;
}

void forget_temporary(int slot) {
    if (slot >= 0) g_temp_used[slot] = 0;
}

extern "C" void remove_temporaries_and_die(int sig) {
    for (int i = 0; i < k_temp_slots; ++i)
        if (g_temp_used[i]) unlink(g_temp_paths[i]);
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

void sys_install_interrupt_cleanup() {
    struct sigaction action {};
    action.sa_handler = remove_temporaries_and_die;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&action.sa_mask, sig);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction previous {};
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(sig, &action, nullptr);
    }
}

atomic_file::~atomic_file() {
    if (m_fd >= 0) close(m_fd);
    drop_temporary();
}

void atomic_file::drop_temporary() {
    if (m_slot >= 0 || !m_temp.empty()) {
        if (!m_temp.empty()) unlink(m_temp.c_str());
        forget_temporary(m_slot);
        m_slot = -1;
        m_temp.clear();
    }
}

namespace {

std::vector<std::string> path_components(const std::string& path) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        if (next > pos) parts.push_back(path.substr(pos, next - pos));
        pos = next + 1;
    }
    return parts;
}

// The kernel's protected-symlinks rule: in a sticky folder that everybody
// may write, a link is followed only when it belongs to the follower or to
// the folder's owner. zrvtool resolves its outputs' links itself, so the
// kernel never gets to apply the rule; without it, root writing to
// /tmp/out would replace whatever another user's link there names.
bool may_follow(const std::string& folder, const struct stat& link, std::string* why) {
    struct stat dir {};
    if (stat(folder.c_str(), &dir) != 0) return true;  // the walk fails on its own
    const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
    if (!shared || link.st_uid == geteuid() || link.st_uid == dir.st_uid) return true;
    if (why)
        *why = "it belongs to user " + std::to_string(static_cast<unsigned long>(link.st_uid)) +
               ", neither this user nor the owner of the sticky world-writable folder " + folder;
    return false;
}

// Resolves every link of path, component by component, as the kernel would,
// refusing a link the protected-symlinks rule forbids. What does not exist
// (a new output's name) is kept as given.
bool resolve_output_path(const std::string& path, std::string* resolved, std::string* why) {
    std::string done;  // absolute, free of links; "" is the root
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof(cwd))) {
            if (why) *why = std::string("cannot find the current directory: ") + std::strerror(errno);
            return false;
        }
        done = std::strcmp(cwd, "/") == 0 ? std::string() : std::string(cwd);
    }
    std::vector<std::string> todo = path_components(path);
    std::reverse(todo.begin(), todo.end());  // the next component last
    int links = 0;
    while (!todo.empty()) {
        const std::string part = todo.back();
        todo.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            done.resize(done.empty() ? 0 : done.rfind('/'));
            continue;
        }
        const std::string candidate = done + "/" + part;
        struct stat st {};
        if (lstat(candidate.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            done = candidate;
            continue;
        }
        const std::string folder = done.empty() ? std::string("/") : done;
        if (!may_follow(folder, st, why)) {
            if (why) *why = "refusing to follow the symbolic link " + candidate + ": " + *why;
            return false;
        }
        if (++links > 40) {
            if (why) *why = path + ": too many levels of symbolic links";
            return false;
        }
        char target[PATH_MAX];
        const ssize_t n = readlink(candidate.c_str(), target, sizeof(target) - 1);
        if (n < 0) {
            if (why) *why = "cannot read the link " + candidate + ": " + std::strerror(errno);
            return false;
        }
        target[n] = '\0';
        if (target[0] == '/') done.clear();
        std::vector<std::string> more = path_components(target);
        for (auto it = more.rbegin(); it != more.rend(); ++it) todo.push_back(*it);
    }
    *resolved = done.empty() ? std::string("/") : done;
    return true;
}

}  // namespace

bool atomic_file::open(const std::string& given, unsigned mode, std::string* error) {
    // The links are followed here, once: the checks and the writing below
    // see the same file. A link to a regular file keeps its link; the file
    // it names is replaced.
    std::string path;
    if (!resolve_output_path(given, &path, error)) return false;
    m_path = path;
    m_name = given;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode) || S_ISSOCK(st.st_mode)) {
            if (error) *error = "cannot write " + given + ": it is a " + (S_ISDIR(st.st_mode) ? "directory" : "socket");
            return false;
        }
        // Devices and FIFOs are written where they are.
        m_fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (m_fd < 0) {
            if (error) *error = std::string("cannot open ") + given + ": " + std::strerror(errno);
            return false;
        }
        m_in_place = true;
        return true;
    }
    std::string temp = path + ".tmpXXXXXX";
    // Signals wait while the name is created and registered, so that no
    // interrupt falls between the two and leaves the file behind.
    sigset_t interrupts, previous;
    sigemptyset(&interrupts);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&interrupts, sig);
    sigprocmask(SIG_BLOCK, &interrupts, &previous);
    m_fd = mkstemp(temp.data());
    int saved = errno;
    if (m_fd >= 0) m_slot = register_temporary(temp);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (m_fd < 0) {
        if (error) *error = std::string("cannot create a file next to ") + given + ": " + std::strerror(saved);
        return false;
    }
    m_temp = temp;
    if (fchmod(m_fd, static_cast<mode_t>(mode)) != 0) {
        if (error) *error = std::string("cannot set the mode of ") + temp + ": " + std::strerror(errno);
        close(m_fd);
        m_fd = -1;
        drop_temporary();
        return false;
    }
    return true;
}

bool atomic_file::write(const void* bytes, size_t size, std::string* error) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(m_fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (error) *error = std::string("cannot write ") + m_name + ": " + std::strerror(n < 0 ? errno : ENOSPC);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool atomic_file::commit(std::string* error) {
    if (m_in_place) {
        // A device's data must reach it; FIFOs and character devices cannot sync.
        bool ok = fsync(m_fd) == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP;
        ok = close(m_fd) == 0 && ok;
        m_fd = -1;
        if (!ok && error) *error = std::string("cannot write ") + m_name + ": " + std::strerror(errno);
        return ok;
    }
    bool ok = fsync(m_fd) == 0;
    ok = close(m_fd) == 0 && ok;
    m_fd = -1;
    if (ok) ok = rename(m_temp.c_str(), m_path.c_str()) == 0;
    if (!ok) {
        if (error) *error = std::string("cannot write ") + m_name + ": " + std::strerror(errno);
        drop_temporary();
        return false;
    }
    forget_temporary(m_slot);
    m_slot = -1;
    m_temp.clear();
    return true;
}

scratch_file::~scratch_file() {
    if (!m_path.empty()) unlink(m_path.c_str());
    forget_temporary(m_slot);
}

bool scratch_file::create(const std::string& next_to, std::string* error) {
    std::string target;
    if (!resolve_output_path(next_to, &target, error)) return false;
    std::string temp = target + ".tmpXXXXXX";
    sigset_t interrupts, previous;
    sigemptyset(&interrupts);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&interrupts, sig);
    sigprocmask(SIG_BLOCK, &interrupts, &previous);
    const int fd = mkstemp(temp.data());
    const int saved = errno;
    if (fd >= 0) {
        m_slot = register_temporary(temp);
        m_path = temp;
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0) {
        if (error) *error = std::string("cannot create a file next to ") + next_to + ": " + std::strerror(saved);
        return false;
    }
    close(fd);
    return true;
}

bool sys_read_small_regular_file(const std::string& path, size_t max_size, std::string* bytes,
                                 int64_t* modified_seconds) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= max_size;
    if (ok) {
        if (modified_seconds) *modified_seconds = static_cast<int64_t>(st.st_mtime);
        bytes->assign(static_cast<size_t>(st.st_size), '\0');
        size_t done = 0;
        while (ok && done < bytes->size()) {
            ssize_t n = read(fd, &(*bytes)[done], bytes->size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ok = false;
            else done += static_cast<size_t>(n);
        }
    }
    close(fd);
    return ok;
}

int sys_run_self(const std::vector<std::string>& args) {
    const std::string program = sys_program_path();
    if (program.empty()) return -1;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct sys_loopback_traffic::state {
    int receiver = -1;
    int sender = -1;
    std::atomic<bool> stop{false};
    std::thread thread;
};

sys_loopback_traffic::sys_loopback_traffic(unsigned pause_us) : m_state(new state) {
    state& st = *m_state;
    st.receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    st.sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (st.receiver < 0 || st.sender < 0 ||
        bind(st.receiver, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(st.receiver, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    st.thread = std::thread([&st, address, pause_us] {
        const char byte = 0;
        char sink[16];
        while (!st.stop.load()) {
            sendto(st.sender, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
            while (recv(st.receiver, sink, sizeof(sink), MSG_DONTWAIT) > 0) {
            }
            if (pause_us) std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
        }
    });
    m_running = true;
}

sys_loopback_traffic::~sys_loopback_traffic() {
    m_state->stop.store(true);
    if (m_state->thread.joinable()) m_state->thread.join();
    if (m_state->sender >= 0) close(m_state->sender);
    if (m_state->receiver >= 0) close(m_state->receiver);
    delete m_state;
}

int64_t sys_now_seconds() { return static_cast<int64_t>(time(nullptr)); }

bool sys_can_capture_packets() {
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    close(fd);
    return true;
}

std::vector<interface_address> sys_up_ipv4_interfaces(size_t max) {
    std::vector<interface_address> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* it = list; it && out.size() < max; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !it->ifa_name || !(it->ifa_flags & IFF_UP)) continue;
        // An address label ("eth0:1") names its interface before the colon.
        std::string name = it->ifa_name;
        name = name.substr(0, name.find(':'));
        bool seen = false;
        for (const auto& known : out) seen = seen || known.name == name;
        if (seen) continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr, text, sizeof(text));
        out.push_back({name, text});
    }
    freeifaddrs(list);
    return out;
}

std::string sys_user_runtime_directory(bool create, std::string* why) {
    std::string path;
    const int fd = posix_open_user_runtime_directory(create, &path, why);
    if (fd < 0) return std::string();
    close(fd);
    return path;
}

std::string sys_unwritable_reason(const std::string& dir) {
    std::string probe = dir;
    for (;;) {
        struct stat st {};
        if (stat(probe.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return probe + " is not a directory";
            if (access(probe.c_str(), W_OK | X_OK) != 0)
                return probe + " is not writable for this user (" + std::strerror(errno) + ")";
            return std::string();
        }
        size_t slash = probe.rfind('/');
        if (slash == std::string::npos || slash == 0) return probe + " does not exist";
        probe.resize(slash);
    }
}

}  // namespace zrvtool
