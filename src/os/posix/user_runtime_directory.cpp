#include "os/posix/user_runtime_directory.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

enum class closed_to_others { writing, entering };

void close_quietly(int fd) {
    if (fd >= 0) ::close(fd);
}

bool is_trusted(int fd, closed_to_others rule) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
    return (info.st_mode & (rule == closed_to_others::entering ? 077 : 022)) == 0;
}

// O_NOFOLLOW refuses a link; O_DIRECTORY refuses a FIFO before it could block.
int open_trusted_at(int parent, const char* name, closed_to_others rule) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && !is_trusted(fd, rule)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The qualifying entry of tmp with the smallest name that starts with
// prefix, opened; -1 when there is none.
int find_private(int tmp, const std::string& prefix, std::string& name) {
    // A listing of its own: a descriptor made by dup would share the offset
    // an earlier listing left at the end.
    const int listing = ::openat(tmp, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return -1;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return -1;
    }
    int best = -1;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
        if (best >= 0 && name.compare(entry->d_name) <= 0) continue;
        const int fd = open_trusted_at(tmp, entry->d_name, closed_to_others::entering);
        if (fd < 0) continue;
        close_quietly(best);
        best = fd;
        name = entry->d_name;
    }
    ::closedir(dir);
    return best;
}

int make_private(int tmp, const std::string& prefix, std::string& name, std::string* why) {
    std::string pattern = "/tmp/" + prefix + "XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        if (why) *why = "cannot create " + pattern + ": " + std::strerror(errno);
        return -1;
    }
    const std::string made = pattern.substr(std::strlen("/tmp/"));
    // mkdtemp's 0700 passes through the umask, which may take the owner's bits.
    const int own = ::openat(tmp, made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (own >= 0) (void)::fchmod(own, 0700);
    close_quietly(own);
    // Two first starts at once each make one; looking again lets both settle
    // on the smaller, and the other (still empty) goes.
    const int fd = find_private(tmp, prefix, name);
    if (fd < 0 || name != made) (void)::unlinkat(tmp, made.c_str(), AT_REMOVEDIR);
    if (fd < 0 && why) *why = "/tmp/" + made + " was made but cannot be used";
    return fd;
}

}  // namespace

int posix_open_user_runtime_directory(bool create, std::string* path, std::string* why) {
    const std::string uid = std::to_string(static_cast<unsigned long>(::geteuid()));
    const std::string run_user = "/run/user/" + uid;
    int fd = open_trusted_at(AT_FDCWD, run_user.c_str(), closed_to_others::writing);
    if (fd >= 0) {
        if (path) *path = run_user;
        return fd;
    }
    const int tmp = ::open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tmp < 0) {
        if (why) *why = std::string("cannot open /tmp: ") + std::strerror(errno);
        return -1;
    }
    const std::string prefix = "zrv-" + uid + "-";
    std::string name;
    fd = find_private(tmp, prefix, name);
    if (fd < 0 && create) {
        fd = make_private(tmp, prefix, name, why);
    } else if (fd < 0 && why) {
        *why = "no directory /tmp/" + prefix + "* of this user's own that nobody else can enter exists yet";
    }
    ::close(tmp);
    if (fd >= 0 && path) *path = "/tmp/" + name;
    return fd;
}
