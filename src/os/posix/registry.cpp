#include "os/registry.h"

#include <cstring>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "base/utf16_text.h"
#include "os/posix/registry_location.h"
#include "os/posix/user_runtime_directory.h"

struct os_registry_key {
    int directory;  // open descriptor of the key's directory
    bool writable;
    bool volatile_store;
};

namespace {

enum class store_kind { volatile_keys, persistent_keys };

constexpr mode_t mode_for_directories(store_kind kind) { return kind == store_kind::volatile_keys ? 0700 : 0755; }
constexpr mode_t mode_for_values(store_kind kind) { return kind == store_kind::volatile_keys ? 0600 : 0644; }

void close_quietly(int fd) {
    if (fd >= 0) ::close(fd);
}

// One key or value name.
bool to_name(std::u16string_view name, std::string& out) {
    return utf16_to_utf8(name, out) && posix_store_name_valid(out);
}

bool split_key_path(const std::u16string& key_path, std::vector<std::string>& components) {
    size_t start = 0;
    for (;;) {
        const size_t end = key_path.find(u'\\', start);
        const std::u16string_view part =
            std::u16string_view(key_path).substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
        std::string name;
        if (!to_name(part, name)) return false;
        components.push_back(std::move(name));
        if (end == std::u16string::npos) return true;
        start = end + 1;
    }
}

// Walks (and with create, makes) the directories of one key. Our own
// components are never followed through symbolic links.
int open_key_directory(os_hive hive, store_kind kind, const std::vector<std::string>& key_components, bool create) {
    posix_hive_location where;
    if (!posix_locate_hive(hive, kind == store_kind::volatile_keys, where)) return -1;
    const std::string& base = where.base;
    std::vector<std::string>& components = where.components;
    components.insert(components.end(), key_components.begin(), key_components.end());

    int fd = -1;
    if (where.user_runtime_fallback) {
        // Only a directory that passed its checks is used, through the very
        // descriptor that was checked.
        fd = posix_open_user_runtime_directory(create, nullptr, nullptr);
    } else {
        fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0 && create && errno == ENOENT && where.may_create_base) {
        // Only the last level is made; its parent must exist.
        if (::mkdir(base.c_str(), 0700) == 0 || errno == EEXIST) fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) return -1;
    for (const std::string& name : components) {
        if (create && ::mkdirat(fd, name.c_str(), mode_for_directories(kind)) != 0 && errno != EEXIST) {
            close_quietly(fd);
            return -1;
        }
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close_quietly(fd);
        if (next < 0) return -1;
        fd = next;
    }
    return fd;
}

os_registry_key* make_key(int fd, bool writable, store_kind kind) {
    os_registry_key* key = new (std::nothrow) os_registry_key{fd, writable, kind == store_kind::volatile_keys};
    if (!key) close_quietly(fd);
    return key;
}

bool write_all(int fd, const uint8_t* bytes, size_t size) {
    while (size) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

std::atomic<uint32_t> g_temporary_counter{0};

}  // namespace

os_registry_key* os_registry_create_key(os_hive hive, const std::u16string& key_path, bool volatile_key) {
    try {
        std::vector<std::string> components;
        if (!split_key_path(key_path, components)) return nullptr;
        const store_kind kind = volatile_key ? store_kind::volatile_keys : store_kind::persistent_keys;
        const store_kind other = volatile_key ? store_kind::persistent_keys : store_kind::volatile_keys;
        // Like the registry, an existing key is opened as it is, whatever kind was asked for.
        int fd = open_key_directory(hive, other, components, false);
        if (fd >= 0) return make_key(fd, true, other);
        fd = open_key_directory(hive, kind, components, true);
        if (fd < 0) return nullptr;
        return make_key(fd, true, kind);
    } catch (...) {
        return nullptr;
    }
}

os_registry_key* os_registry_open_key(os_hive hive, const std::u16string& key_path) {
    try {
        std::vector<std::string> components;
        if (!split_key_path(key_path, components)) return nullptr;
        for (store_kind kind : {store_kind::persistent_keys, store_kind::volatile_keys}) {
            const int fd = open_key_directory(hive, kind, components, false);
            if (fd >= 0) return make_key(fd, false, kind);
        }
        return nullptr;
    } catch (...) {
        return nullptr;
    }
}

bool os_registry_set_value(os_registry_key* key, const std::u16string& value_name, uint32_t /*type*/,
                           const void* bytes, uint32_t size) {
    if (!key || !key->writable || (!bytes && size)) return false;
    try {
        std::string name;
        if (!to_name(value_name, name)) return false;
        const store_kind kind = key->volatile_store ? store_kind::volatile_keys : store_kind::persistent_keys;
        const std::string temporary = ".zrv-tmp-" + std::to_string(::getpid()) + "-" +
                                      std::to_string(g_temporary_counter.fetch_add(1, std::memory_order_relaxed));
        const int fd = ::openat(key->directory, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                mode_for_values(kind));
        if (fd < 0) return false;
        bool ok = write_all(fd, static_cast<const uint8_t*>(bytes), size);
        // Non-volatile values must survive a crash right after the rename.
        if (ok && kind == store_kind::persistent_keys) ok = ::fsync(fd) == 0;
        ok = ::close(fd) == 0 && ok;
        if (ok) ok = ::renameat(key->directory, temporary.c_str(), key->directory, name.c_str()) == 0;
        if (!ok) ::unlinkat(key->directory, temporary.c_str(), 0);
        return ok;
    } catch (...) {
        return false;
    }
}

bool os_registry_set_byte_string(os_registry_key* key, const std::u16string& value_name, const char* text) {
    if (!text) return false;
    return os_registry_set_value(key, value_name, OS_REG_SZ, text, static_cast<uint32_t>(std::strlen(text) + 1));
}

bool os_registry_query_value(os_registry_key* key, const std::u16string& value_name, void* buffer,
                             uint32_t* inout_size) {
    if (!key || !inout_size || (!buffer && *inout_size)) return false;
    try {
        std::string name;
        if (!to_name(value_name, name)) return false;
        // A value is a regular file of ours: a FIFO or device planted in its
        // place must neither block the open nor feed an endless read, and a
        // link is not followed.
        const int fd = ::openat(key->directory, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat info {};
        bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && uint64_t(info.st_size) <= *inout_size;
        // At most the size fstat saw, and never past the caller's capacity.
        size_t done = 0;
        const size_t total = ok ? size_t(info.st_size) : 0;
        while (ok && done < total) {
            const ssize_t n = ::read(fd, static_cast<uint8_t*>(buffer) + done, total - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            done += size_t(n);
        }
        ::close(fd);
        if (ok) *inout_size = uint32_t(total);
        return ok;
    } catch (...) {
        return false;
    }
}

void os_registry_close_key(os_registry_key* key) {
    if (!key) return;
    close_quietly(key->directory);
    delete key;
}
