// The Linux registry store: layout on disk, name rules, atomic replacement,
// and hives that cannot be written.
#include "os/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "testing/os_test_support.h"
#include "testing/scoped_registry_root.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

size_t entries_below(const fs::path& root) {
    size_t n = 0;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) ++n;
    return n;
}

struct key_closer {
    void operator()(os_registry_key* key) const { os_registry_close_key(key); }
};
using key_ptr = std::unique_ptr<os_registry_key, key_closer>;

class RegistryStore : public testing::Test {
protected:
    scoped_registry_root store;
};

TEST_F(RegistryStore, ValuesAreRawBytesInOneFileUnderTheKeyDirectories) {
    const uint8_t dword[4] = {0x10, 0, 0, 0};
    {
        key_ptr key(os_registry_create_key(os_hive::local_machine, u"SOFTWARE\\Tarvel Quillon\\Fips", true));
        ASSERT_TRUE(key);
        ASSERT_TRUE(os_registry_set_value(key.get(), u"EntropyPerPacket", OS_REG_DWORD, dword, 4));
    }
    const fs::path dir = store.volatile_hive("HKEY_LOCAL_MACHINE") / "SOFTWARE" / "Tarvel Quillon" / "Fips";
    EXPECT_EQ(file_bytes(dir / "EntropyPerPacket"), std::vector<uint8_t>(dword, dword + 4));
    EXPECT_EQ(mode_of(dir), 0700u) << "volatile keys are owner-only";
    EXPECT_EQ(mode_of(dir / "EntropyPerPacket"), 0600u);

    key_ptr reader(os_registry_open_key(os_hive::local_machine, u"SOFTWARE\\Tarvel Quillon\\Fips"));
    ASSERT_TRUE(reader);
    uint8_t out[4] = {};
    uint32_t size = sizeof(out);
    ASSERT_TRUE(os_registry_query_value(reader.get(), u"EntropyPerPacket", out, &size));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(out[0], 0x10);
    EXPECT_FALSE(os_registry_set_value(reader.get(), u"EntropyPerPacket", OS_REG_DWORD, dword, 4))
        << "a key opened for reading takes no writes";

    key_ptr persistent(os_registry_create_key(os_hive::current_user, u"SOFTWARE\\Kept", false));
    ASSERT_TRUE(persistent);
    ASSERT_TRUE(os_registry_set_value(persistent.get(), u"Value", OS_REG_BINARY, "ab", 2));
    const fs::path kept = store.persistent_hive("HKEY_CURRENT_USER") / "SOFTWARE" / "Kept";
    EXPECT_EQ(file_bytes(kept / "Value"), (std::vector<uint8_t>{'a', 'b'}));
    EXPECT_EQ(mode_of(kept), 0755u);
    EXPECT_EQ(mode_of(kept / "Value"), 0644u);
}

TEST_F(RegistryStore, QuerySizes) {
    key_ptr key(os_registry_create_key(os_hive::current_user, u"K", true));
    ASSERT_TRUE(key);
    ASSERT_TRUE(os_registry_set_value(key.get(), u"Eight", OS_REG_BINARY, "12345678", 8));
    ASSERT_TRUE(os_registry_set_value(key.get(), u"Empty", OS_REG_BINARY, nullptr, 0));
    struct {
        const char16_t* name;
        uint32_t capacity;
        bool ok;
        uint32_t size;
    } cases[] = {
        {u"Eight", 8, true, 8}, {u"Eight", 64, true, 8}, {u"Eight", 4, false, 4},
        {u"Empty", 4, true, 0}, {u"Missing", 4, false, 4},
    };
    for (const auto& c : cases) {
        uint8_t buffer[64] = {};
        uint32_t size = c.capacity;
        EXPECT_EQ(os_registry_query_value(key.get(), c.name, buffer, &size), c.ok) << c.capacity;
        EXPECT_EQ(size, c.size);
    }
}

TEST_F(RegistryStore, BadNamesNeverReachTheFileSystem) {
    const std::u16string bad_keys[] = {
        u"",          u"\\A",        u"A\\",      u"A\\\\B",          u".",
        u"A\\.\\B",   u"..",         u"A\\..\\B", u"..\\..\\escaped", u"A/B",
        u"/etc",      std::u16string(u"A\0B", 3), u"A\\\xD800",
    };
    for (const auto& path : bad_keys) {
        for (bool volatile_key : {true, false})
            EXPECT_EQ(os_registry_create_key(os_hive::local_machine, path, volatile_key), nullptr);
        EXPECT_EQ(os_registry_open_key(os_hive::local_machine, path), nullptr);
    }
    EXPECT_EQ(entries_below(store.path()), 0u) << "nothing was created for a bad key";

    key_ptr key(os_registry_create_key(os_hive::local_machine, u"Good", true));
    ASSERT_TRUE(key);
    const fs::path dir = store.volatile_hive("HKEY_LOCAL_MACHINE") / "Good";
    const std::u16string bad_values[] = {u"", u".", u"..", u"a/b", u"../x", std::u16string(u"a\0b", 3)};
    for (const auto& name : bad_values) {
        EXPECT_FALSE(os_registry_set_value(key.get(), name, OS_REG_BINARY, "x", 1));
        uint8_t buffer[4];
        uint32_t size = sizeof(buffer);
        EXPECT_FALSE(os_registry_query_value(key.get(), name, buffer, &size));
    }
    EXPECT_EQ(entries_below(dir), 0u);
    EXPECT_FALSE(fs::exists(store.volatile_hive("HKEY_LOCAL_MACHINE") / "x"));
}

TEST_F(RegistryStore, KeyDirectoriesAreNotFollowedThroughLinks) {
    const fs::path elsewhere = store.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(store.volatile_hive("HKEY_LOCAL_MACHINE"));
    fs::create_directory_symlink(elsewhere, store.volatile_hive("HKEY_LOCAL_MACHINE") / "SOFTWARE");
    EXPECT_EQ(os_registry_create_key(os_hive::local_machine, u"SOFTWARE\\X", true), nullptr);
    EXPECT_EQ(os_registry_open_key(os_hive::local_machine, u"SOFTWARE"), nullptr);
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(RegistryStore, AnExistingKeyIsOpenedInTheStoreThatHoldsIt) {
    key_ptr(os_registry_create_key(os_hive::local_machine, u"SOFTWARE\\Both", false));
    key_ptr key(os_registry_create_key(os_hive::local_machine, u"SOFTWARE\\Both", true));
    ASSERT_TRUE(key);
    ASSERT_TRUE(os_registry_set_value(key.get(), u"V", OS_REG_BINARY, "1", 1));
    EXPECT_TRUE(fs::exists(store.persistent_hive("HKEY_LOCAL_MACHINE") / "SOFTWARE" / "Both" / "V"));
    EXPECT_FALSE(fs::exists(store.volatile_hive("HKEY_LOCAL_MACHINE") / "SOFTWARE" / "Both"));
}

TEST_F(RegistryStore, ReplacementIsAtomicForReaders) {
    key_ptr key(os_registry_create_key(os_hive::current_user, u"Atomic", true));
    ASSERT_TRUE(key);
    const std::vector<uint8_t> a(300, 'a'), b(5000, 'b');
    ASSERT_TRUE(os_registry_set_value(key.get(), u"V", OS_REG_BINARY, a.data(), uint32_t(a.size())));
    std::atomic<bool> stop{false};
    std::atomic<int> writes_failed{0};
    std::thread writer([&] {
        for (int i = 0; i < 500 && !stop; ++i) {
            const auto& v = (i & 1) ? a : b;
            if (!os_registry_set_value(key.get(), u"V", OS_REG_BINARY, v.data(), uint32_t(v.size()))) ++writes_failed;
        }
        stop = true;
    });
    int torn = 0, reads = 0;
    std::vector<uint8_t> buffer(8192);
    while (!stop) {
        uint32_t size = uint32_t(buffer.size());
        if (!os_registry_query_value(key.get(), u"V", buffer.data(), &size)) {
            ++torn;  // the value never goes missing while it is replaced
            continue;
        }
        ++reads;
        const bool whole_a = size == a.size() && std::equal(a.begin(), a.end(), buffer.begin());
        const bool whole_b = size == b.size() && std::equal(b.begin(), b.end(), buffer.begin());
        if (!whole_a && !whole_b) ++torn;
    }
    writer.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(writes_failed, 0);
    EXPECT_GT(reads, 0);
    size_t leftovers = 0;
    for (const auto& entry : fs::directory_iterator(store.volatile_hive("HKEY_CURRENT_USER") / "Atomic"))
        leftovers += entry.path().filename() != "V";
    EXPECT_EQ(leftovers, 0u) << "no temporary file stays behind";
}

// Two real ways a hive cannot be written: its place taken by a regular file,
// and a read-only directory (for root, which ignores modes, a read-only bind
// mount; see os_test_make_directory_read_only).
enum class unwritable { regular_file, read_only_directory };
void PrintTo(unwritable kind, std::ostream* out) {
    *out << (kind == unwritable::regular_file ? "regular file" : "read-only directory");
}

class RegistryUnwritableHive : public testing::TestWithParam<unwritable> {
protected:
    // False when this kind cannot be had here (the test then skips).
    bool make_unwritable(const fs::path& hive) {
        fs::create_directories(hive.parent_path());
        if (GetParam() == unwritable::regular_file) {
            std::ofstream(hive) << "not a directory";
            return true;
        } else {
            fs::create_directories(hive);
            return os_test_make_directory_read_only(hive.c_str());
        }
    }
    scoped_registry_root store;
};

TEST_P(RegistryUnwritableHive, CreateFailsThereAndOnlyThere) {
    if (!make_unwritable(store.volatile_hive("HKEY_LOCAL_MACHINE"))) GTEST_SKIP() << "no read-only directory to be had here";
    EXPECT_EQ(os_registry_create_key(os_hive::local_machine, u"SOFTWARE\\X", true), nullptr);
    key_ptr other(os_registry_create_key(os_hive::current_user, u"SOFTWARE\\X", true));
    EXPECT_TRUE(other) << "the other hive is unaffected";
}

INSTANTIATE_TEST_SUITE_P(Registry, RegistryUnwritableHive,
                         testing::Values(unwritable::regular_file, unwritable::read_only_directory),
                         [](const auto& info) {
                             return info.param == unwritable::regular_file ? "RegularFile" : "ReadOnlyDirectory";
                         });

// Default locations (no ZRV_REGISTRY_ROOT), for the per-user hive only: the
// machine hive's defaults are /run and /etc, which a test must not write.
class RegistryDefaultLocations : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"ZRV_REGISTRY_ROOT", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "HOME"}) {
            const char* value = std::getenv(name);
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        os_test_set_env("ZRV_REGISTRY_ROOT", nullptr);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) os_test_set_env(name.c_str(), value ? value->c_str() : nullptr);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    scoped_registry_root scratch;  // only used as a private directory here
};

TEST_F(RegistryDefaultLocations, CurrentUserHive) {
    os_test_set_env("ZRV_REGISTRY_ROOT", nullptr);
    const fs::path runtime = scratch.path() / "runtime", config = scratch.path() / "config", home = scratch.path() / "home";
    fs::create_directories(runtime);
    fs::create_directories(config);
    fs::create_directories(home);
    os_test_set_env("XDG_RUNTIME_DIR", runtime.c_str());
    os_test_set_env("XDG_CONFIG_HOME", config.c_str());
    os_test_set_env("HOME", home.c_str());

    key_ptr(os_registry_create_key(os_hive::current_user, u"Volatile", true));
    key_ptr(os_registry_create_key(os_hive::current_user, u"Kept", false));
    EXPECT_TRUE(fs::is_directory(runtime / "xolkrt32" / "registry" / "HKEY_CURRENT_USER" / "Volatile"));
    EXPECT_TRUE(fs::is_directory(config / "xolkrt32" / "registry" / "HKEY_CURRENT_USER" / "Kept"));

    os_test_set_env("XDG_CONFIG_HOME", nullptr);
    key_ptr(os_registry_create_key(os_hive::current_user, u"KeptAtHome", false));
    EXPECT_TRUE(fs::is_directory(home / ".config" / "xolkrt32" / "registry" / "HKEY_CURRENT_USER" / "KeptAtHome"));

    os_test_set_env("XDG_RUNTIME_DIR", "relative/dir");
    EXPECT_EQ(os_registry_create_key(os_hive::current_user, u"RelativeRuntimeDir", true), nullptr);
}

// Without $XDG_RUNTIME_DIR the per-user volatile hive lives in a private
// /tmp/zrv-<uid>-XXXXXX of the user's own. Another user may have planted
// anything under the names a user might use: each is skipped, never used,
// followed or a reason to fail. Each case runs in a child under a uid of its
// own, so that /tmp holds nothing of it yet; that needs root.
struct fallback_case {
    const char* name;
    // Plants entries under /tmp/zrv-<uid>... (as root) before the child runs.
    void (*prepare)(const std::string& place, uid_t uid, const fs::path& scratch);
    const char* kept;  // the planted directory that must be used; null: a new one
};

constexpr uid_t k_nobody = 65534;

void plant_directory(const std::string& path, uid_t owner, mode_t mode) {
    ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
}

void plant_file(const std::string& path, uid_t owner) {
    std::ofstream(path).put('x');
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
}

// A directory of the user's own, elsewhere, for links to point at.
fs::path users_directory(const fs::path& scratch, uid_t uid) {
    const fs::path target = scratch / ("target-" + std::to_string(uid));
    fs::create_directories(target);
    EXPECT_EQ(chown(target.c_str(), uid, uid), 0);
    EXPECT_EQ(chmod(target.c_str(), 0700), 0);
    return target;
}

bool create_as(uid_t uid) {
    const pid_t child = fork();
    if (child == 0) {
        if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(2);
        os_registry_key* key = os_registry_create_key(os_hive::current_user, u"Fallback", true);
        const bool ok = key != nullptr;
        os_registry_close_key(key);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not become uid " << uid;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every entry of /tmp that starts with prefix, sorted.
std::vector<fs::path> entries_named(const std::string& prefix) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator("/tmp"))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

// The directories that hold the key.
std::vector<fs::path> holders_of_the_key(const std::string& prefix) {
    std::vector<fs::path> found;
    for (const fs::path& p : entries_named(prefix))
        if (fs::is_directory(p / "xolkrt32" / "registry" / "HKEY_CURRENT_USER" / "Fallback")) found.push_back(p);
    return found;
}

TEST_F(RegistryDefaultLocations, CurrentUserVolatileHiveFallsBackToAPrivateDirectoryNobodyCanBlock) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the store under other uids";
    os_test_set_env("XDG_RUNTIME_DIR", nullptr);
    const fallback_case cases[] = {
        {"nothing there: a new one", [](const std::string&, uid_t, const fs::path&) {}, nullptr},
        {"the old name, another user's directory",
         [](const std::string& place, uid_t, const fs::path&) { plant_directory(place, k_nobody, 0755); }, nullptr},
        {"the old name, a link to the user's own directory",
         [](const std::string& place, uid_t uid, const fs::path& scratch) {
             fs::create_directory_symlink(users_directory(scratch, uid), place);
         }, nullptr},
        {"the old name, a file", [](const std::string& place, uid_t, const fs::path&) { plant_file(place, k_nobody); },
         nullptr},
        {"the prefix, another user's private directory",
         [](const std::string& place, uid_t, const fs::path&) { plant_directory(place + "-aaaaaa", k_nobody, 0700); },
         nullptr},
        {"the prefix, a link to the user's own directory",
         [](const std::string& place, uid_t uid, const fs::path& scratch) {
             fs::create_directory_symlink(users_directory(scratch, uid), place + "-aaaaaa");
         }, nullptr},
        {"the prefix, a file", [](const std::string& place, uid_t uid, const fs::path&) {
             plant_file(place + "-aaaaaa", uid);
         }, nullptr},
        {"the prefix, the user's own but open to others",
         [](const std::string& place, uid_t uid, const fs::path&) { plant_directory(place + "-aaaaaa", uid, 0755); },
         nullptr},
        {"the user's own private ones: the smallest name is found again",
         [](const std::string& place, uid_t uid, const fs::path&) {
             plant_directory(place + "-zzzzzz", uid, 0700);
             plant_directory(place + "-kkkkkk", uid, 0700);
         }, "-kkkkkk"},
    };
    uid_t uid = 1500000000u + uid_t(getpid() % 100000) * 16u;
    for (const fallback_case& c : cases) {
        ++uid;
        SCOPED_TRACE(c.name);
        const std::string place = "/tmp/zrv-" + std::to_string(uid);
        if (fs::exists("/run/user/" + std::to_string(uid)) || !entries_named("zrv-" + std::to_string(uid)).empty())
            GTEST_SKIP() << place << "* or /run/user/" << uid << " already exists";
        // Whatever the case leaves under the uid's names goes, also when it fails.
        struct cleanup {
            std::string prefix;
            ~cleanup() {
                std::error_code ec;
                for (const fs::path& p : entries_named(prefix)) fs::remove_all(p, ec);
            }
        } planted_names{"zrv-" + std::to_string(uid)};
        c.prepare(place, uid, scratch.path());
        const std::vector<fs::path> planted = entries_named("zrv-" + std::to_string(uid));

        ASSERT_TRUE(create_as(uid));
        const std::string prefix = "zrv-" + std::to_string(uid) + "-";
        const std::vector<fs::path> holders = holders_of_the_key(prefix);
        ASSERT_EQ(holders.size(), 1u);
        const fs::path& used = holders.front();
        if (c.kept) {
            EXPECT_EQ(used, place + c.kept);
        } else {
            EXPECT_EQ(std::count(planted.begin(), planted.end(), used), 0) << used << " was planted";
            EXPECT_EQ(used.filename().string().size(), prefix.size() + 6) << used;
        }
        struct stat info {};
        ASSERT_EQ(lstat(used.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, uid);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_FALSE(fs::exists(scratch.path() / ("target-" + std::to_string(uid)) / "xolkrt32"))
            << "a planted link was followed";

        // A second start finds the same directory and makes no other.
        const std::vector<fs::path> after_first = entries_named(prefix);
        ASSERT_TRUE(create_as(uid));
        EXPECT_EQ(holders_of_the_key(prefix), holders);
        EXPECT_EQ(entries_named(prefix), after_first);
    }
}

TEST_F(RegistryDefaultLocations, RelativeRootIsRefused) {
    os_test_set_env("ZRV_REGISTRY_ROOT", "relative/store");
    EXPECT_EQ(os_registry_create_key(os_hive::current_user, u"K", true), nullptr);
    EXPECT_FALSE(fs::exists("relative"));
}

}  // namespace
