// zrvtool must never destroy what it was not asked to write: outputs that are
// devices or FIFOs, inputs named again as outputs, existing keys, modes of
// secrets, files left half-written by an interrupt, store values that are not
// files, and the integrity of its own encrypted files. Each case runs the
// built tool as a subprocess.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "file_bytes.h"
#include "live_entropy.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef ZRVTOOL_PATH

// Sanitizer builds reserve terabytes of shadow memory and double what a
// program uses: memory limits and peaks mean nothing there.
#if defined(__SANITIZE_ADDRESS__)
#define ZRV_SAFETY_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define ZRV_SAFETY_SANITIZED 1
#endif
#endif
#ifndef ZRV_SAFETY_SANITIZED
#define ZRV_SAFETY_SANITIZED 0
#endif

namespace {

namespace fs = std::filesystem;

struct run_result {
    int exit_code = -1;
    int signal = 0;
    std::string out;
    std::string err;
    long max_rss_kib = 0;
};

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// Names in dir that look like a temporary output ("<name>.tmpXXXXXX").
std::vector<std::string> temporaries_in(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".tmp") != std::string::npos) found.push_back(e.path().string());
    return found;
}

// The folder that holds the store, from status's "stored in:" line (the part
// before xolkrt32/registry); empty when there is none.
std::string store_folder(const std::string& status_out) {
    const std::string label = "stored in:         ";
    const size_t at = status_out.find(label);
    if (at == std::string::npos) return std::string();
    const std::string line = status_out.substr(at + label.size(), status_out.find('\n', at) - at - label.size());
    const size_t end = line.find("/xolkrt32/registry/");
    return end == std::string::npos ? std::string() : line.substr(0, end);
}

// How a child is started: its environment, limits and user.
struct child_setup {
    std::vector<std::string> env;     // NAME=VALUE added
    std::vector<std::string> unset;   // names removed
    bool use_registry_root = true;    // ZRV_REGISTRY_ROOT to the test's store
    uid_t uid = 0;                    // 0: the test's own user
    rlim_t file_size_limit = RLIM_INFINITY;
    rlim_t memory_limit = RLIM_INFINITY;  // address space
};

class ZrvtoolSafety : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zrvtool-safety-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        registry = dir / "registry";
        spit(dir / "key", random_bytes(32, 1));
        spit(dir / "plain", random_bytes(100000, 2));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    pid_t start(const std::vector<std::string>& args, const child_setup& setup = {},
                const std::string& stdin_path = "/dev/null") {
        const fs::path out_path = dir / ".stdout", err_path = dir / ".stderr";
        pid_t pid = fork();
        if (pid == 0) {
            setsid();
            int in = open(stdin_path.c_str(), O_RDONLY);
            int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (in < 0 || out < 0 || err < 0) _exit(126);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            if (setup.use_registry_root) setenv("ZRV_REGISTRY_ROOT", registry.c_str(), 1);
            for (const auto& name : setup.unset) unsetenv(name.c_str());
            for (const auto& e : setup.env) putenv(const_cast<char*>(e.c_str()));
            if (setup.file_size_limit != RLIM_INFINITY) {
                signal(SIGXFSZ, SIG_IGN);  // a failed write, not a killed process
                rlimit limit{setup.file_size_limit, setup.file_size_limit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            if (setup.memory_limit != RLIM_INFINITY) {
                rlimit limit{setup.memory_limit, setup.memory_limit};
                setrlimit(RLIMIT_AS, &limit);
            }
            if (setup.uid != 0 && (setresgid(setup.uid, setup.uid, setup.uid) != 0 ||
                                   setresuid(setup.uid, setup.uid, setup.uid) != 0))
                _exit(125);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(ZRVTOOL_PATH));
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(ZRVTOOL_PATH, argv.data());
            _exit(127);
        }
        return pid;
    }

    run_result finish(pid_t pid) {
        run_result r;
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        r.max_rss_kib = usage.ru_maxrss;
        r.out = slurp(dir / ".stdout");
        r.err = slurp(dir / ".stderr");
        return r;
    }

    run_result tool(const std::vector<std::string>& args, const child_setup& setup = {},
                    const std::string& stdin_path = "/dev/null") {
        return finish(start(args, setup, stdin_path));
    }

    // As tool(), with bytes arriving through a pipe on standard input, whose
    // size is not known in advance. A tool that stops reading early ends the
    // writing (EPIPE; SIGPIPE is blocked in the writing thread only).
    run_result tool_piped(const std::vector<std::string>& args, const std::string& bytes,
                          const child_setup& setup = {}) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2: " << std::strerror(errno);
            return {};
        }
        // The child opens its inherited read end by name; exec closes both ends.
        pid_t pid = start(args, setup, "/proc/self/fd/" + std::to_string(ends[0]));
        close(ends[0]);
        std::thread writer([&] {
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            size_t done = 0;
            while (done < bytes.size()) {
                ssize_t n = write(ends[1], bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            close(ends[1]);
        });
        run_result r = finish(pid);
        writer.join();
        return r;
    }

    // With a live entropy source only: commands that draw random bytes.
    bool entropy_here() { return live_entropy_here(tool({"status"}).out); }

    // Why a child under another uid could not run the built tool and the
    // modules; empty when it can. The test's folder is opened to it.
    std::string closed_to_other_users() {
        if (access(ZRVTOOL_PATH, R_OK | X_OK) != 0) return "cannot check the build tree's permissions";
        fs::permissions(dir, fs::perms::all, fs::perm_options::add);
        struct stat st {};
        for (const char* file : {ZRVTOOL_PATH, ZRV_MODULE_PATH, ZRV_SEAMED_MODULE_PATH})
            for (fs::path p = fs::path(file).parent_path(); p != p.root_path(); p = p.parent_path())
                if (stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
                    return p.string() + " is closed to other users";
        return std::string();
    }

    // Like tool(), but a run still going after `seconds` is killed and *hung set.
    run_result tool_within(const std::vector<std::string>& args, const child_setup& setup, int seconds, bool* hung) {
        const pid_t pid = start(args, setup);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int status = 0;
        *hung = false;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                *hung = true;
                kill(-pid, SIGKILL);  // the child leads a session of its own, with any runs it started
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (*hung) waitpid(pid, &status, 0);
        run_result r;
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(dir / ".stdout");
        r.err = slurp(dir / ".stderr");
        return r;
    }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    fs::path dir;
    fs::path registry;
};

// ---------------------------------------------------------------------------
// Outputs that are not regular files are written where they are.

TEST_F(ZrvtoolSafety, DevicesAndFifosAreWrittenInPlaceNeverReplaced) {
    ASSERT_EQ(tool({"encrypt", "--key", path("key"), "--no-iv", "--in", path("plain"), "--out", path("enc")}).exit_code,
              0);
    // /dev/null itself: as root a rename would replace it for the machine.
    struct stat before {};
    ASSERT_EQ(stat("/dev/null", &before), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"decrypt", "--key", path("key"), "--in", path("enc"), "--out", "/dev/null"},
          std::vector<std::string>{"encrypt", "--key", path("key"), "--no-iv", "--in", path("plain"), "--out",
                                   "/dev/null"},
          std::vector<std::string>{"kdf", "--salt", "00", "--iterations", "1", "--password", "p", "--out",
                                   "/dev/null"}}) {
        run_result r = tool(args);
        EXPECT_EQ(r.exit_code, 0) << args[0] << ": " << r.err;
        struct stat after {};
        ASSERT_EQ(stat("/dev/null", &after), 0);
        EXPECT_TRUE(S_ISCHR(after.st_mode)) << args[0] << " replaced /dev/null";
        EXPECT_EQ(after.st_ino, before.st_ino) << args[0];
    }

    // A FIFO gets the plaintext through it and stays a FIFO.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = slurp(dir / "fifo"); });
    run_result r = tool({"decrypt", "--key", path("key"), "--in", path("enc"), "--out", path("fifo")});
    reader.join();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(received, slurp(dir / "plain"));
    EXPECT_EQ(fs::status(dir / "fifo").type(), fs::file_type::fifo);
    EXPECT_TRUE(temporaries_in(dir).empty());

    // A write that fails in place is an error, not a success.
    run_result full = tool({"decrypt", "--key", path("key"), "--in", path("enc"), "--out", "/dev/full"});
    EXPECT_EQ(full.exit_code, 1);
    EXPECT_NE(full.err.find("cannot write /dev/full"), std::string::npos) << full.err;
}

// A link to a regular file: the file is replaced, the link stays a link.
TEST_F(ZrvtoolSafety, ALinkedOutputKeepsItsLink) {
    spit(dir / "target", "old");
    fs::create_symlink(dir / "target", dir / "link");
    ASSERT_EQ(tool({"encrypt", "--key", path("key"), "--no-iv", "--in", path("plain"), "--out", path("link")}).exit_code,
              0);
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(slurp(dir / "target").substr(0, 4), "ZRVE");
}

// ---------------------------------------------------------------------------
// An output that is an input or another output is refused before anything
// is written; what was there stays as it was.

TEST_F(ZrvtoolSafety, OutputsThatAreInputsOrEachOtherAreRefused) {
    ASSERT_EQ(tool({"encrypt", "--key", path("key"), "--no-iv", "--in", path("plain"), "--out", path("enc")}).exit_code,
              0);
    fs::create_hard_link(dir / "key", dir / "key-hardlink");
    fs::create_symlink(dir / "plain", dir / "plain-link");
    spit(dir / "pkcs8.der", "not really a key");
    struct row {
        const char* name;
        std::vector<std::string> args;
        const char* reason;
    };
    const row rows[] = {
        {"encrypt over its key",
         {"encrypt", "--key", path("key"), "--no-iv", "--in", path("plain"), "--out", path("key")},
         "is also the input --key"},
        {"encrypt over its input",
         {"encrypt", "--key", path("key"), "--no-iv", "--in", path("plain"), "--out", path("plain")},
         "is also the input --in"},
        {"encrypt over its input through a link",
         {"encrypt", "--key", path("key"), "--no-iv", "--in", path("plain"), "--out", path("plain-link")},
         "is also the input --in"},
        {"encrypt over a hard link of its key",
         {"encrypt", "--key", path("key"), "--no-iv", "--in", path("plain"), "--out", path("key-hardlink")},
         "is also the input --key"},
        {"decrypt over its input",
         {"decrypt", "--key", path("key"), "--in", path("enc"), "--out", path("./enc")},
         "is also the input --in"},
        {"keygen with one file for both halves",
         {"rsa", "keygen", "--public", path("k"), "--private", path("../" + dir.filename().string() + "/k")},
         "name the same file"},
        {"pkcs8 over its input",
         {"pkcs8", "--in", path("pkcs8.der"), "--out", path("pkcs8.der"), "--force"},
         "is also the input --in"},
        {"kdf over its password file",
         {"kdf", "--salt", "00", "--password-file", path("plain"), "--out", path("plain"), "--force"},
         "is also the input --password-file"},
    };
    const std::string key = slurp(dir / "key"), plain = slurp(dir / "plain"), enc = slurp(dir / "enc");
    for (const auto& r : rows) {
        run_result res = tool(r.args);
        EXPECT_EQ(res.exit_code, 2) << r.name << ": " << res.err;
        EXPECT_NE(res.err.find(r.reason), std::string::npos) << r.name << ": " << res.err;
        EXPECT_EQ(slurp(dir / "key"), key) << r.name;
        EXPECT_EQ(slurp(dir / "plain"), plain) << r.name;
        EXPECT_EQ(slurp(dir / "enc"), enc) << r.name;
        EXPECT_FALSE(fs::exists(dir / "k")) << r.name;
    }
}

// Every output is checked against every file the run reads, whichever name
// leads to it (standard input included), and no name the user did not give
// is ever touched.
TEST_F(ZrvtoolSafety, NoOutputReplacesWhatTheRunReads) {
    spit(dir / "samples", random_bytes(4000, 7));
    spit(dir / "restarts", random_bytes(4000, 8));
    fs::create_symlink(dir / "samples", dir / "samples-link");
    fs::create_hard_link(dir / "samples", dir / "samples-hardlink");
    struct row {
        const char* name;
        std::vector<std::string> args;
        std::string stdin_path;
        std::string reason;
    };
    const row rows[] = {
        {"assess plotting over its recording",
         {"entropy", "assess", path("samples"), "--plot", path("samples")}, "/dev/null",
         "--plot " + path("samples") + " is also the input FILE"},
        {"assess plotting over its recording through a link",
         {"entropy", "assess", path("samples"), "--plot", path("samples-link")}, "/dev/null",
         "is also the input FILE"},
        {"assess plotting over a hard link of its recording",
         {"entropy", "assess", path("samples-hardlink"), "--plot", path("samples")}, "/dev/null",
         "is also the input FILE"},
        {"assess plotting over its restart file",
         {"entropy", "assess", path("samples"), "--restart-file", path("restarts"), "--restarts", "10", "--plot",
          path("restarts")},
         "/dev/null", "is also the input --restart-file"},
        {"encrypt over the file on its standard input",
         {"encrypt", "--key", path("key"), "--no-iv", "--out", path("plain")}, path("plain"),
         path("plain") + " is also an input of this command (standard input)"},
    };
    const std::string samples = slurp(dir / "samples"), restarts = slurp(dir / "restarts"),
                      plain = slurp(dir / "plain");
    for (const auto& r : rows) {
        spit(dir / "samples", samples);  // in place: the links stay links
        spit(dir / "restarts", restarts);
        spit(dir / "plain", plain);
        run_result res = tool(r.args, {}, r.stdin_path);
        EXPECT_EQ(res.exit_code, 2) << r.name << ": " << res.err;
        EXPECT_NE(res.err.find(r.reason), std::string::npos) << r.name << ": " << res.err;
        // Compared whole, not printed: a replaced input would flood the log.
        EXPECT_TRUE(slurp(dir / "samples") == samples) << r.name << " replaced its recording";
        EXPECT_TRUE(slurp(dir / "restarts") == restarts) << r.name << " replaced its restart file";
        EXPECT_TRUE(slurp(dir / "plain") == plain) << r.name << " replaced its standard input";
        EXPECT_TRUE(temporaries_in(dir).empty()) << r.name;
    }

    // Restart runs are collected under names made for them, not under
    // "<out>.run", which may be anybody's file.
    if (!entropy_here()) GTEST_SKIP() << "restart recording not checked: " << k_no_live_entropy;
    loopback_traffic traffic;
    const bool rdrand = tool({"status"}).out.find("entropy source:    RDRAND") != std::string::npos;
    spit(dir / "rec.run", "somebody else's file");
    run_result rec = tool({"entropy", "record", "--source", rdrand ? "rdrand" : "network", "--samples", "100",
                           "--restarts", "2", "--out", path("rec"), "--timeout", "120"});
    ASSERT_EQ(rec.exit_code, 0) << rec.err;
    EXPECT_EQ(slurp(dir / "rec").size(), 200u);
    EXPECT_EQ(slurp(dir / "rec.run"), "somebody else's file");
    EXPECT_TRUE(temporaries_in(dir).empty());
}

// zrvtool resolves its outputs' links itself, so it applies the kernel's
// protected-symlinks rule itself: in a sticky folder that everybody may
// write, a link is followed only when it belongs to this user or to the
// folder's owner. Otherwise root writing to /tmp/x would replace whatever
// another user's link there names.
TEST_F(ZrvtoolSafety, LinksInStickySharedFoldersAreFollowedOnlyWhenTrusted) {
    if (geteuid() != 0) GTEST_SKIP() << "links of another user are made by root";
    const uid_t other = 65534;
    struct row {
        const char* name;
        mode_t folder_mode;
        uid_t folder_owner;
        uid_t link_owner;
        bool link_names_a_folder;  // shared/out -> victim/ instead of shared/out -> victim/target
        bool followed;
    };
    const row rows[] = {
        {"another user's link in a sticky shared folder", 01777, 0, other, false, false},
        {"another user's link to a folder in a sticky shared folder", 01777, 0, other, true, false},
        {"this user's own link there", 01777, 0, 0, false, true},
        {"the folder owner's link there", 01777, other, other, false, true},
        {"another user's link in a shared folder without the sticky bit", 0777, 0, other, false, true},
        {"another user's link in a sticky folder nobody else writes", 01755, 0, other, false, true},
    };
    const bool entropy = entropy_here();
    std::unique_ptr<loopback_traffic> traffic;
    if (entropy) traffic = std::make_unique<loopback_traffic>();
    const fs::path shared = dir / "shared", victim = dir / "victim";
    for (const auto& r : rows) {
        for (const char* command : {"encrypt", "random"}) {
            if (std::string(command) == "random" && !entropy) continue;
            SCOPED_TRACE(std::string(r.name) + " (" + command + ")");
            fs::remove_all(shared);
            fs::remove_all(victim);
            ASSERT_TRUE(fs::create_directory(shared));
            ASSERT_TRUE(fs::create_directory(victim));
            ASSERT_EQ(chmod(shared.c_str(), r.folder_mode), 0);
            ASSERT_EQ(chown(shared.c_str(), r.folder_owner, r.folder_owner), 0);
            spit(victim / "target", "precious");
            const fs::path link = shared / "out";
            fs::create_symlink(r.link_names_a_folder ? victim : victim / "target", link);
            ASSERT_EQ(lchown(link.c_str(), r.link_owner, r.link_owner), 0);
            const std::string out = r.link_names_a_folder ? (link / "target").string() : link.string();
            std::vector<std::string> args = {"random", "16", "--out", out};
            if (std::string(command) == "encrypt")
                args = {"encrypt", "--key", path("key"), "--no-iv", "--in", path("plain"), "--out", out};
            run_result res = tool(args);
            EXPECT_TRUE(fs::is_symlink(link));
            EXPECT_TRUE(temporaries_in(shared).empty());
            EXPECT_TRUE(temporaries_in(victim).empty());
            if (r.followed) {
                EXPECT_EQ(res.exit_code, 0) << res.err;
                EXPECT_NE(slurp(victim / "target"), "precious");
            } else {
                EXPECT_EQ(res.exit_code, 1) << res.err;
                EXPECT_NE(res.err.find("refusing to follow the symbolic link " + link.string() +
                                       ": it belongs to user 65534, neither this user nor the owner of the sticky "
                                       "world-writable folder " + shared.string()),
                          std::string::npos)
                    << res.err;
                EXPECT_TRUE(slurp(victim / "target") == "precious") << "the link's target was replaced";
            }
        }
    }
    if (!entropy) GTEST_SKIP() << "random not checked: " << k_no_live_entropy;
}

// Keys are not replaced without --force (as ssh-keygen asks first).
TEST_F(ZrvtoolSafety, ExistingKeysAreKeptUnlessForced) {
    const std::string derived_before = "an older key";
    spit(dir / "derived", derived_before);
    std::vector<std::string> kdf = {"kdf", "--salt", "0011", "--iterations", "1", "--password", "pw", "--out",
                                    path("derived")};
    run_result kept = tool(kdf);
    EXPECT_EQ(kept.exit_code, 1);
    EXPECT_NE(kept.err.find("already exists; give --force to replace it"), std::string::npos) << kept.err;
    EXPECT_EQ(slurp(dir / "derived"), derived_before);
    kdf.push_back("--force");
    ASSERT_EQ(tool(kdf).exit_code, 0);
    EXPECT_EQ(slurp(dir / "derived").size(), 32u);

    if (!entropy_here()) GTEST_SKIP() << k_no_live_entropy;
    loopback_traffic traffic;
    spit(dir / "priv", "precious");
    run_result gen = tool({"rsa", "keygen", "--public", path("pub"), "--private", path("priv")});
    EXPECT_EQ(gen.exit_code, 1);
    EXPECT_NE(gen.err.find(path("priv") + " already exists"), std::string::npos) << gen.err;
    EXPECT_EQ(slurp(dir / "priv"), "precious");
    EXPECT_FALSE(fs::exists(dir / "pub"));
    run_result forced = tool({"rsa", "keygen", "--public", path("pub"), "--private", path("priv"), "--force"});
    ASSERT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_NE(slurp(dir / "priv"), "precious");
}

// ---------------------------------------------------------------------------
// Secrets are 0600 in every form; everything else follows the umask.

TEST_F(ZrvtoolSafety, SecretsAre0600AndOtherOutputsFollowTheUmask) {
    ASSERT_EQ(tool({"encrypt", "--key", path("key"), "--no-iv", "--in", path("plain"), "--out", path("enc")}).exit_code,
              0);
    struct row {
        const char* name;
        std::vector<std::string> args;
        bool secret;
        bool needs_entropy;
    };
    const row rows[] = {
        {"ciphertext", {"encrypt", "--key", path("key"), "--no-iv", "--in", path("plain"), "--out", path("out")}, false,
         false},
        {"plaintext", {"decrypt", "--key", path("key"), "--in", path("enc"), "--out", path("out")}, true, false},
        {"derived key", {"kdf", "--salt", "00", "--iterations", "1", "--password", "p", "--out", path("out"),
                         "--force"}, true, false},
        {"derived key as hex", {"kdf", "--salt", "00", "--iterations", "1", "--password", "p", "--hex", "--out",
                                path("out"), "--force"}, true, false},
        {"random bytes", {"random", "16", "--out", path("out")}, true, true},
        {"random bytes as hex", {"random", "16", "--hex", "--out", path("out")}, true, true},
    };
    const bool entropy = entropy_here();
    std::unique_ptr<loopback_traffic> traffic;
    if (entropy) traffic = std::make_unique<loopback_traffic>();
    for (mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
        const mode_t saved = umask(mask);
        for (const auto& r : rows) {
            if (r.needs_entropy && !entropy) continue;
            SCOPED_TRACE(std::string(r.name) + " umask " + std::to_string(mask));
            fs::remove(dir / "out");
            run_result res = tool(r.args);
            ASSERT_EQ(res.exit_code, 0) << res.err;
            EXPECT_EQ(mode_of(dir / "out"), r.secret ? 0600u : (0666u & ~unsigned(mask)));
        }
        umask(saved);
    }
    if (!entropy) GTEST_SKIP() << "random outputs not checked: " << k_no_live_entropy;
}

// No block zrvtool gives back to the allocator still holds the key text, the
// plaintext, the password or the private key: stdio's stream buffers and
// every other copy are zrvtool's own and wiped. A preloaded shim checks each
// free and realloc for known secrets.
TEST_F(ZrvtoolSafety, NoFreedBlockHoldsASecret) {
#ifndef ZRV_FREED_SECRET_SHIM
    GTEST_SKIP() << "a sanitizer build: its allocator cannot be interposed";
#else
    auto openssl = [&](const std::string& line) {
        return std::system(("openssl " + line + " >/dev/null 2>&1").c_str());
    };
    const std::string d = dir.string() + "/";
    ASSERT_EQ(openssl("genrsa -out " + d + "p8.pem 2048"), 0);
    ASSERT_EQ(openssl("rsa -in " + d + "p8.pem -traditional -out " + d + "pkcs1.pem"), 0);
    ASSERT_EQ(openssl("rsa -in " + d + "p8.pem -traditional -outform DER -out " + d + "pkcs1.der"), 0);
    ASSERT_EQ(openssl("pkcs8 -topk8 -nocrypt -in " + d + "p8.pem -outform DER -out " + d + "p8.der"), 0);
    ASSERT_EQ(openssl("rsa -in " + d + "p8.pem -pubout -out " + d + "pub.pem"), 0);
    const std::string key_text = "00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210";
    spit(dir / "key.hex", key_text + "\n");
    spit(dir / "msg", random_bytes(3000, 11));  // within one stdio buffer
    spit(dir / "pw", "a password nobody guesses\n");
    ASSERT_EQ(tool({"encrypt", "--key", path("key.hex"), "--no-iv", "--in", path("msg"), "--out", path("msg.zrv")})
                  .exit_code,
              0);
    ASSERT_EQ(tool({"rsa", "encrypt", "--public", path("pub.pem"), "--in", path("msg"), "--out", path("msg.rsa")})
                  .exit_code,
              0);
    const std::vector<std::string> kdf = {"kdf", "--salt", "0011", "--iterations", "10", "--password-file",
                                          path("pw"), "--force", "--out", path("dk")};
    ASSERT_EQ(tool(kdf).exit_code, 0);
    const std::string derived = slurp(dir / "dk");
    ASSERT_EQ(derived.size(), 32u);

    auto line_of = [](const std::string& text, int n) {
        std::istringstream lines(text);
        std::string line;
        for (int i = 0; i <= n; ++i) std::getline(lines, line);
        return line;
    };
    const std::string plain_part = slurp(dir / "msg").substr(100, 48);
    const std::string p8_line = line_of(slurp(dir / "p8.pem"), 10), pkcs1_line = line_of(slurp(dir / "pkcs1.pem"), 10);
    const std::string exponent_part = slurp(dir / "pkcs1.der").substr(300, 32);  // inside the private exponent
    std::string derived_hex;
    for (unsigned char c : derived) derived_hex += "0123456789abcdef"[c >> 4], derived_hex += "0123456789abcdef"[c & 15];

    struct row {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> secrets;
    };
    std::vector<std::string> kdf_hex = kdf;
    kdf_hex.push_back("--hex");
    const row rows[] = {
        {"encrypt", {"encrypt", "--key", path("key.hex"), "--no-iv", "--in", path("msg"), "--out", path("c")},
         {key_text, plain_part}},
        {"decrypt", {"decrypt", "--key", path("key.hex"), "--in", path("msg.zrv"), "--out", path("back")},
         {key_text, plain_part}},
        {"decrypt to standard output", {"decrypt", "--key", path("key.hex"), "--in", path("msg.zrv")},
         {key_text, plain_part}},
        {"kdf --password-file", kdf, {"a password nobody guesses", derived}},
        {"kdf --password-file --hex", kdf_hex, {"a password nobody guesses", derived_hex}},
        {"pkcs8 from PEM", {"pkcs8", "--in", path("p8.pem"), "--out", path("k.der"), "--force"},
         {p8_line, exponent_part}},
        {"pkcs8 from DER to PEM",
         {"pkcs8", "--in", path("p8.der"), "--out", path("k.pem"), "--outform", "PEM", "--force"},
         {exponent_part, pkcs1_line}},
        {"rsa encrypt", {"rsa", "encrypt", "--public", path("pub.pem"), "--in", path("msg"), "--out", path("c")},
         {plain_part}},
        {"rsa decrypt", {"rsa", "decrypt", "--private", path("pkcs1.pem"), "--in", path("msg.rsa"), "--out", path("back")},
         {pkcs1_line, exponent_part, plain_part}},
        {"rsa decrypt with a DER key to standard output",
         {"rsa", "decrypt", "--private", path("pkcs1.der"), "--in", path("msg.rsa")}, {exponent_part, plain_part}},
    };
    auto hex_list = [](const std::vector<std::string>& secrets) {
        std::string list;
        for (const auto& s : secrets) {
            if (!list.empty()) list += ',';
            for (unsigned char c : s) list += "0123456789abcdef"[c >> 4], list += "0123456789abcdef"[c & 15];
        }
        return list;
    };
    auto run_watched = [&](const std::vector<std::string>& args, const std::vector<std::string>& secrets) {
        fs::remove(dir / "freed-report");
        child_setup watched;
        watched.env = {"LD_PRELOAD=" + std::string(ZRV_FREED_SECRET_SHIM), "ZRV_FREED_SECRETS=" + hex_list(secrets),
                       "ZRV_FREED_REPORT=" + path("freed-report")};
        run_result res = tool(args, watched);
        EXPECT_EQ(res.exit_code, 0) << res.err;
        return slurp(dir / "freed-report");
    };
    // The shim sees what zrvtool frees: the name of an output, which is no
    // secret, lies in a freed string.
    const std::string control = path("an-output-name-long-enough-for-the-heap");
    EXPECT_NE(run_watched({"encrypt", "--key", path("key.hex"), "--no-iv", "--in", path("msg"), "--out", control},
                          {control}),
              "")
        << "the shim reported nothing: it did not watch zrvtool";
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(run_watched(r.args, r.secrets), "");
    }
#endif
}

// ---------------------------------------------------------------------------
// An interrupted or failed run leaves neither a temporary file nor a partial
// output that looks complete.

TEST_F(ZrvtoolSafety, InterruptsAndFullDisksLeaveNoOutputAndNoTemporary) {
    // Large enough that the interrupt lands while the output is written.
    spit(dir / "key.hex", std::string(64, '7'));
    const fs::path image = dir / "image";
    {
        std::ofstream f(image, std::ios::binary);
        f.seekp((1ll << 30) - 1);
        f.put('\0');
    }
    for (const char* command : {"encrypt", "decrypt"}) {
        SCOPED_TRACE(command);
        pid_t pid = start({"sector", command, "--key", path("key.hex"), "--in", image.string(), "--out", path("out")});
        // Wait for the temporary output to appear, then interrupt.
        bool seen = false;
        for (int i = 0; i < 20000 && !seen; ++i) {
            seen = !temporaries_in(dir).empty();
            if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        kill(pid, SIGINT);
        run_result r = finish(pid);
        ASSERT_TRUE(seen) << "the run ended before its output was begun: " << r.err;
        EXPECT_EQ(r.signal, SIGINT) << "exit " << r.exit_code << ": " << r.err;
        EXPECT_TRUE(temporaries_in(dir).empty()) << temporaries_in(dir).front();
        EXPECT_FALSE(fs::exists(dir / "out"));
    }

    // A full disk (a file-size limit): the old output stays, nothing is left.
    spit(dir / "out", "the old content");
    child_setup small;
    small.file_size_limit = 4096;
    run_result full =
        tool({"encrypt", "--key", path("key"), "--no-iv", "--in", path("plain"), "--out", path("out")}, small);
    EXPECT_EQ(full.exit_code, 1);
    EXPECT_NE(full.err.find("cannot write"), std::string::npos) << full.err;
    EXPECT_EQ(slurp(dir / "out"), "the old content");
    EXPECT_TRUE(temporaries_in(dir).empty());
}

// ---------------------------------------------------------------------------
// Store values are read only from small regular files, never through links.

TEST_F(ZrvtoolSafety, StatusReadsNoFifoAndNoLinkedDevice) {
    const fs::path key = registry / "volatile" / "HKEY_LOCAL_MACHINE" / "SOFTWARE" / "Tarvel" / "Ombrel" / "V1" /
                         "FIPSTestRecords" / "xolkrt32_zrvtool";
    fs::create_directories(key);
    struct plant {
        const char* name;
        std::function<void()> make;
    };
    const plant plants[] = {
        {"a FIFO", [&] { ASSERT_EQ(mkfifo((key / "FailureStateCause").c_str(), 0600), 0); }},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", key / "FailureStateCause"); }},
        {"a 1 MiB file", [&] { spit(key / "FailureStateCause", std::string(1 << 20, 'x')); }},
    };
    for (const auto& p : plants) {
        SCOPED_TRACE(p.name);
        fs::remove(key / "FailureStateCause");
        p.make();
        pid_t pid = start({"status"});
        // A hang would be the fault: give it ten seconds, then stop it.
        int status = 0;
        pid_t done = 0;
        for (int i = 0; i < 1000 && (done = waitpid(pid, &status, WNOHANG)) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "status hung";
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        std::string out = slurp(dir / ".stdout");
        EXPECT_NE(out.find("FailureStateCause: (none recorded)"), std::string::npos) << out;
    }
}

// ---------------------------------------------------------------------------
// The encrypted format authenticates: damage and wrong keys are errors.

TEST_F(ZrvtoolSafety, DamagedFilesAndWrongKeysAreErrors) {
    ASSERT_EQ(tool({"encrypt", "--key", path("key"), "--iv", std::string(32, 'a'), "--in", path("plain"), "--out",
                    path("enc")})
                  .exit_code,
              0);
    const std::string enc = slurp(dir / "enc");
    spit(dir / "other-key", random_bytes(32, 99));
    struct row {
        const char* name;
        std::string file;
        const char* key;
        const char* reason;
    };
    std::string flipped = enc, header = enc, tag = enc;
    flipped[30000] = static_cast<char>(flipped[30000] ^ 1);
    header[20] = static_cast<char>(header[20] ^ 2);  // the stored IV
    tag[tag.size() - 1] = static_cast<char>(tag[tag.size() - 1] ^ 0x80);
    const row rows[] = {
        {"a flipped ciphertext byte", flipped, "key", "does not authenticate: wrong key or damaged file"},
        {"a changed header", header, "key", "does not authenticate"},
        {"a changed tag", tag, "key", "does not authenticate"},
        {"a missing tag", enc.substr(0, enc.size() - 32), "key", "truncated"},
        {"a wrong key", enc, "other-key", "does not authenticate"},
    };
    for (const auto& r : rows) {
        spit(dir / "bad", r.file);
        run_result res = tool({"decrypt", "--key", path(r.key), "--in", path("bad"), "--out", path("back")});
        EXPECT_EQ(res.exit_code, 1) << r.name;
        EXPECT_NE(res.err.find(r.reason), std::string::npos) << r.name << ": " << res.err;
        EXPECT_FALSE(fs::exists(dir / "back")) << r.name;
        // Through a pipe too, where the size is not known in advance.
        run_result piped = tool_piped({"decrypt", "--key", path(r.key)}, r.file);
        EXPECT_EQ(piped.exit_code, 1) << r.name;
        EXPECT_NE(piped.err.find(r.reason), std::string::npos) << r.name << ": " << piped.err;
        EXPECT_TRUE(piped.out.empty()) << r.name << ": plaintext reached standard output";
    }
}

// A version-1 file has no tag, so anyone can alter it undetected; one made
// from a version-2 file by cutting the tag and changing the version byte
// must not slip past the tag that way. Only the user can vouch for such a
// file, by asking for it.
TEST_F(ZrvtoolSafety, Version1FilesDecryptOnlyWhenAskedFor) {
    ASSERT_EQ(tool({"encrypt", "--key", path("key"), "--iv", std::string(32, 'a'), "--in", path("plain"), "--out",
                    path("enc")})
                  .exit_code,
              0);
    const std::string enc = slurp(dir / "enc");
    std::string v1 = enc.substr(0, enc.size() - 32);
    v1[4] = 1;
    std::string forged = v1;
    forged[40 + 5000] = static_cast<char>(forged[40 + 5000] ^ 0x10);  // a ciphertext byte, far from the padding
    const std::pair<const char*, std::string> refused[] = {{"a downgraded and altered file", forged},
                                                           {"an intact version-1 file", v1}};
    for (const auto& [name, content] : refused) {
        spit(dir / "v1", content);
        run_result res = tool({"decrypt", "--key", path("key"), "--in", path("v1"), "--out", path("back")});
        EXPECT_EQ(res.exit_code, 1) << name;
        EXPECT_NE(res.err.find("is a version-1 file without an authentication tag"), std::string::npos)
            << name << ": " << res.err;
        EXPECT_NE(res.err.find("give --allow-unauthenticated"), std::string::npos) << name << ": " << res.err;
        EXPECT_FALSE(fs::exists(dir / "back")) << name;
        run_result piped = tool_piped({"decrypt", "--key", path("key")}, content);
        EXPECT_EQ(piped.exit_code, 1) << name;
        EXPECT_NE(piped.err.find("give --allow-unauthenticated"), std::string::npos) << name << ": " << piped.err;
        EXPECT_TRUE(piped.out.empty()) << name << ": plaintext reached standard output";
    }

    // Asked for, it decrypts, with a warning; from a pipe as well.
    spit(dir / "v1", v1);
    run_result old =
        tool({"decrypt", "--key", path("key"), "--allow-unauthenticated", "--in", path("v1"), "--out", path("back")});
    ASSERT_EQ(old.exit_code, 0) << old.err;
    EXPECT_NE(old.err.find("version-1 file without an authentication tag"), std::string::npos) << old.err;
    EXPECT_EQ(slurp(dir / "back"), slurp(dir / "plain"));
    run_result piped = tool_piped({"decrypt", "--key", path("key"), "--allow-unauthenticated"}, v1);
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(piped.out, slurp(dir / "plain"));
    // The option does not weaken the tag of a version-2 file.
    std::string flipped = enc;
    flipped[40 + 5000] = static_cast<char>(flipped[40 + 5000] ^ 0x10);
    spit(dir / "flipped", flipped);
    run_result v2 = tool(
        {"decrypt", "--key", path("key"), "--allow-unauthenticated", "--in", path("flipped"), "--out", path("back2")});
    EXPECT_EQ(v2.exit_code, 1);
    EXPECT_NE(v2.err.find("does not authenticate"), std::string::npos) << v2.err;
    EXPECT_FALSE(fs::exists(dir / "back2"));
}

// A header's lengths are checked against what the module can have written
// and against the file's size before anything is allocated or read: lengths
// near 2^32 once wrapped a 32-bit sum into a heap overflow, and a claim of
// 4 GiB was read whole before it failed. The files are sparse, and the
// memory limit is far below what reading them would take.
TEST_F(ZrvtoolSafety, HostileLengthsAreRefusedBeforeAnythingIsRead) {
    auto le32 = [](uint32_t v) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
        return s;
    };
    // Magic, version, algorithm id, plaintext length, IV length and IV, ciphertext length.
    auto head = [&](uint32_t version, uint32_t algorithm, uint32_t plaintext, uint32_t iv, uint32_t ciphertext) {
        return "ZRVE" + le32(version) + le32(algorithm) + le32(plaintext) + le32(iv) + std::string(iv, 'v') +
               le32(ciphertext);
    };
    struct row {
        const char* name;
        std::string head;
        uint64_t rest;  // bytes after the header: the ciphertext and any tag
        const char* reason;
    };
    // Version 1 with --allow-unauthenticated: the lengths are refused, not
    // the missing tag.
    const row rows[] = {
        {"version 2, ciphertext 2^32 - 1", head(2, 150, 100000, 16, 0xFFFFFFFFu), 0xFFFFFFFFull + 32,
         "damaged encrypted file: a ciphertext of 4294967295 bytes cannot hold the 100000 plaintext bytes"},
        {"version 2, ciphertext 2^32 - 96", head(2, 150, 100000, 16, 0xFFFFFFA0u), 0xFFFFFFA0ull + 32,
         "damaged encrypted file: a ciphertext of 4294967200 bytes cannot hold the 100000 plaintext bytes"},
        {"version 1, ciphertext 4 GiB - 16", head(1, 150, 100000, 16, 0xFFFFFFF0u), 0xFFFFFFF0ull,
         "damaged encrypted file: a ciphertext of 4294967280 bytes cannot hold the 100000 plaintext bytes"},
        {"version 1, CFB, ciphertext 3 GiB", head(1, 152, 0x7FFFFFE0u, 16, 0xC0000000u), 0xC0000000ull,
         "cannot hold the 2147483616 plaintext bytes"},
        {"version 1, plaintext past the module's limit", head(1, 150, 0x7FFFFFF0u, 16, 0x80000000u), 0x80000000ull,
         "damaged encrypted file: it records 2147483632 plaintext bytes, more than the module encrypts at once "
         "(2147483616)"},
        {"version 1, an unknown algorithm", head(1, 151, 100000, 16, 0xFFFFFFF0u), 0xFFFFFFF0ull,
         "damaged encrypted file: unknown algorithm id 151"},
        {"version 1, RSA data", head(1, 6, 100000, 0, 0xFFFFFF00u), 0xFFFFFF00ull,
         "holds RSA data; use 'zrvtool rsa decrypt'"},
    };
    child_setup limited;
    if (!ZRV_SAFETY_SANITIZED) limited.memory_limit = rlim_t(512) << 20;
    for (const auto& r : rows) {
        const fs::path file = dir / "hostile";
        spit(file, r.head);
        fs::resize_file(file, r.head.size() + r.rest);
        std::vector<std::string> args = {"decrypt", "--key", path("key")};
        if (r.head[4] == 1) args.push_back("--allow-unauthenticated");
        std::vector<std::string> from_file = args;
        from_file.insert(from_file.end(), {"--in", file.string(), "--out", path("back")});
        run_result res = tool(from_file, limited);
        EXPECT_EQ(res.signal, 0) << r.name;
        EXPECT_EQ(res.exit_code, 1) << r.name;
        EXPECT_NE(res.err.find(r.reason), std::string::npos) << r.name << ": " << res.err;
        EXPECT_FALSE(fs::exists(dir / "back")) << r.name;
        // From a pipe the header alone decides: the bytes that follow are
        // not waited for.
        run_result piped = tool_piped(args, r.head + std::string(4u << 20, '\0'), limited);
        EXPECT_EQ(piped.signal, 0) << r.name;
        EXPECT_EQ(piped.exit_code, 1) << r.name;
        EXPECT_NE(piped.err.find(r.reason), std::string::npos) << r.name << ": " << piped.err;
        EXPECT_TRUE(piped.out.empty()) << r.name;
        fs::remove(file);
    }
}

// Each decrypt command names the other for the other's files, before it
// reads their body: AES data, even without a tag or an IV, is decrypt's, and
// RSA data is rsa decrypt's.
TEST_F(ZrvtoolSafety, EachDecryptCommandPointsToTheOther) {
    ASSERT_EQ(tool({"encrypt", "--key", path("key"), "--no-iv", "--in", path("plain"), "--out", path("v2")}).exit_code,
              0);
    std::string v1 = slurp(dir / "v2");
    v1 = v1.substr(0, v1.size() - 32);
    v1[4] = 1;
    spit(dir / "v1", v1);
    // Version 1, RSA_PKCS1, 10 plaintext bytes, no IV, one 256-byte block.
    spit(dir / "rsa", std::string("ZRVE\x01\0\0\0\x06\0\0\0\x0a\0\0\0\0\0\0\0\0\x01\0\0", 24) +
                          random_bytes(256, 7));
    struct row {
        std::vector<std::string> args;
        const char* reason;
    };
    const row rows[] = {
        {{"decrypt", "--key", path("key"), "--allow-unauthenticated", "--in", path("rsa")},
         "holds RSA data; use 'zrvtool rsa decrypt'"},
        {{"rsa", "decrypt", "--private", path("key"), "--in", path("v2")}, "holds symmetric data; use 'zrvtool decrypt'"},
        {{"rsa", "decrypt", "--private", path("key"), "--in", path("v1")}, "holds symmetric data; use 'zrvtool decrypt'"},
    };
    for (const auto& r : rows) {
        run_result res = tool(r.args);
        EXPECT_EQ(res.exit_code, 1) << r.args[0] << " " << r.args.back();
        EXPECT_NE(res.err.find(r.reason), std::string::npos) << r.args.back() << ": " << res.err;
        EXPECT_TRUE(res.out.empty());
    }
}

TEST_F(ZrvtoolSafety, CommandLineRefusals) {
    struct row {
        std::vector<std::string> args;
        int exit_code;
        const char* reason;
    };
    const row rows[] = {
        {{"encrypt", "--key", path("key"), "--iv", "00112233", "--in", path("plain"), "--out", path("o")}, 2,
         "--iv must hold at least the 16 bytes"},
        {{"encrypt", "--key", path("key"), "--iv", std::string(30, '0'), "--in", path("plain"), "--out", path("o")}, 2,
         "--iv must hold at least the 16 bytes"},
        {{"digest", "--algorithm", "MD5", path("plain")}, 1, "the module does not offer MD5"},
        // A key from an endless device is refused, not read until memory runs out.
        {{"encrypt", "--key", "/dev/zero", "--no-iv", "--in", path("plain"), "--out", path("o")}, 1,
         "/dev/zero is too large"},
        {{"rsa", "keygen", "--public", path("a"), "--private", path("b"), "--outform", "txt"}, 2,
         "--outform must be PEM or DER"},
    };
    for (const auto& r : rows) {
        run_result res = tool(r.args);
        EXPECT_EQ(res.exit_code, r.exit_code) << r.args[0] << ": " << res.err;
        EXPECT_NE(res.err.find(r.reason), std::string::npos) << res.err;
        EXPECT_FALSE(fs::exists(dir / "o"));
    }
    child_setup relative;
    relative.env = {"ZRV_REGISTRY_ROOT=relative/store"};
    relative.use_registry_root = false;
    run_result res = tool({"status"}, relative);
    EXPECT_EQ(res.exit_code, 1);
    EXPECT_NE(res.err.find("ZRV_REGISTRY_ROOT must be an absolute path, not 'relative/store'"), std::string::npos)
        << res.err;
}

// ---------------------------------------------------------------------------
// Large files: what the module cannot take is refused before it is read,
// and what it can take costs about twice its size in memory, not more.

TEST_F(ZrvtoolSafety, LargeFilesAreRefusedUnreadAndOthersCostTwiceTheirSize) {
    const fs::path huge = dir / "huge";
    {
        std::ofstream f(huge, std::ios::binary);
        f.seekp((2200ll << 20) - 1);
        f.put('\0');
    }
    // Under a memory limit far below the file's size: reading it first would
    // run out of memory instead of giving the reason.
    for (const char* command : {"encrypt", "rsa encrypt"}) {
        std::vector<std::string> args;
        if (std::string(command) == "encrypt")
            args = {"encrypt", "--key", path("key"), "--no-iv", "--in", huge.string(), "--out", path("o")};
        else
            args = {"rsa", "encrypt", "--public", path("key"), "--in", huge.string(), "--out", path("o")};
        child_setup limited;
        if (!ZRV_SAFETY_SANITIZED) limited.memory_limit = rlim_t(512) << 20;
        run_result r = tool(args, limited);
        EXPECT_EQ(r.exit_code, 1) << command;
        EXPECT_NE(r.err.find("is too large: the module encrypts at most 2147483616 bytes"), std::string::npos)
            << command << ": " << r.err;
        EXPECT_FALSE(fs::exists(dir / "o"));
    }

    // 64 MiB each way: the peak stays near two copies.
    const size_t size = 64u << 20;
    spit(dir / "big", random_bytes(size, 5));
    run_result enc = tool({"encrypt", "--key", path("key"), "--no-iv", "--in", path("big"), "--out", path("big.enc")});
    ASSERT_EQ(enc.exit_code, 0) << enc.err;
    run_result base = tool({"digest", path("key")});
    run_result dec = tool({"decrypt", "--key", path("key"), "--in", path("big.enc"), "--out", path("big.back")});
    ASSERT_EQ(dec.exit_code, 0) << dec.err;
    EXPECT_EQ(fs::file_size(dir / "big.back"), size);
    if (ZRV_SAFETY_SANITIZED) GTEST_SKIP() << "memory peaks are not measured in a sanitizer build";
    const long two_copies = long(2 * size / 1024) + base.max_rss_kib + 8192;
    EXPECT_LT(enc.max_rss_kib, two_copies) << "encrypt peak KiB";
    EXPECT_LT(dec.max_rss_kib, two_copies) << "decrypt peak KiB";
}

// ---------------------------------------------------------------------------
// Keys in PEM as well as DER, as openssl writes them by default.

TEST_F(ZrvtoolSafety, PemKeysInAndOut) {
    auto openssl = [&](const std::string& line) {
        return std::system(("openssl " + line + " >/dev/null 2>&1").c_str());
    };
    const std::string d = dir.string() + "/";
    ASSERT_EQ(openssl("genrsa -out " + d + "pkcs8.pem 2048"), 0);  // "PRIVATE KEY"
    ASSERT_EQ(openssl("rsa -in " + d + "pkcs8.pem -traditional -out " + d + "pkcs1.pem"), 0);
    ASSERT_EQ(openssl("rsa -in " + d + "pkcs8.pem -pubout -out " + d + "spki.pem"), 0);
    ASSERT_EQ(openssl("rsa -in " + d + "pkcs8.pem -RSAPublicKey_out -out " + d + "rsapub.pem"), 0);
    ASSERT_EQ(openssl("rsa -in " + d + "pkcs8.pem -traditional -outform DER -out " + d + "pkcs1.der"), 0);
    ASSERT_EQ(openssl("pkey -in " + d + "pkcs8.pem -aes256 -passout pass:x -out " + d + "encrypted.pem"), 0);
    spit(dir / "msg", "a message for RSA");
    for (const char* pub : {"spki.pem", "rsapub.pem"}) {
        for (const char* priv : {"pkcs1.pem", "pkcs8.pem"}) {
            SCOPED_TRACE(std::string(pub) + " / " + priv);
            fs::remove(dir / "c");
            fs::remove(dir / "m");
            run_result enc = tool({"rsa", "encrypt", "--public", path(pub), "--in", path("msg"), "--out", path("c")});
            ASSERT_EQ(enc.exit_code, 0) << enc.err;
            run_result dec = tool({"rsa", "decrypt", "--private", path(priv), "--in", path("c"), "--out", path("m")});
            ASSERT_EQ(dec.exit_code, 0) << dec.err;
            EXPECT_EQ(slurp(dir / "m"), "a message for RSA");
        }
    }
    // pkcs8: PEM in, PEM or DER out, the same key openssl writes.
    run_result pem = tool({"pkcs8", "--in", path("pkcs8.pem"), "--out", path("out.pem"), "--outform", "PEM"});
    ASSERT_EQ(pem.exit_code, 0) << pem.err;
    EXPECT_EQ(slurp(dir / "out.pem"), slurp(dir / "pkcs1.pem"));
    EXPECT_EQ(mode_of(dir / "out.pem"), 0600u);
    run_result der = tool({"pkcs8", "--in", path("pkcs8.pem"), "--out", path("out.der")});
    ASSERT_EQ(der.exit_code, 0) << der.err;
    EXPECT_EQ(slurp(dir / "out.der"), slurp(dir / "pkcs1.der"));
    // Encrypted PEM and the wrong kind of PEM are named, not misread.
    run_result encrypted = tool({"pkcs8", "--in", path("encrypted.pem"), "--out", path("x")});
    EXPECT_EQ(encrypted.exit_code, 1);
    EXPECT_NE(encrypted.err.find("is an encrypted PEM key"), std::string::npos) << encrypted.err;
    run_result wrong = tool({"rsa", "encrypt", "--public", path("pkcs1.pem"), "--in", path("msg"), "--out", path("x")});
    EXPECT_EQ(wrong.exit_code, 1);
    EXPECT_NE(wrong.err.find("is a PEM \"RSA PRIVATE KEY\""), std::string::npos) << wrong.err;
    EXPECT_FALSE(fs::exists(dir / "x"));

    if (!entropy_here()) GTEST_SKIP() << "keygen not checked: " << k_no_live_entropy;
    loopback_traffic traffic;
    run_result gen = tool({"rsa", "keygen", "--outform", "PEM", "--public", path("g.pub"), "--private", path("g.key")});
    ASSERT_EQ(gen.exit_code, 0) << gen.err;
    EXPECT_EQ(slurp(dir / "g.key").rfind("-----BEGIN RSA PRIVATE KEY-----", 0), 0u);
    EXPECT_EQ(openssl("rsa -in " + d + "g.key -check -noout"), 0);
    EXPECT_EQ(openssl("rsa -RSAPublicKey_in -in " + d + "g.pub -noout"), 0);
}

// ---------------------------------------------------------------------------
// Sector encryption reads and writes block devices: loop devices here.

class loop_device {
public:
    explicit loop_device(const fs::path& backing) {
        std::string command = "losetup -f --show " + backing.string() + " 2>/dev/null";
        FILE* p = popen(command.c_str(), "r");
        if (!p) return;
        char line[128] = {};
        if (fgets(line, sizeof(line), p)) m_path = std::string(line, std::strcspn(line, "\n"));
        if (pclose(p) != 0) m_path.clear();
    }
    ~loop_device() {
        if (!m_path.empty()) (void)std::system(("losetup -d " + m_path).c_str());
    }
    loop_device(const loop_device&) = delete;
    loop_device& operator=(const loop_device&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

TEST_F(ZrvtoolSafety, SectorEncryptionOfBlockDevices) {
    if (geteuid() != 0) GTEST_SKIP() << "setting up loop devices needs root";
    const size_t size = 3u << 20;
    const std::string image = random_bytes(size, 41);
    spit(dir / "image", image);
    spit(dir / "a.img", image);
    spit(dir / "b.img", std::string(size, '\0'));
    spit(dir / "small.img", std::string(size / 2, '\0'));
    loop_device a(dir / "a.img"), b(dir / "b.img"), small(dir / "small.img");
    if (a.path().empty() || b.path().empty() || small.path().empty())
        GTEST_SKIP() << "no loop device can be set up here (losetup -f failed)";
    spit(dir / "key", std::string(64, 'e'));
    const std::vector<std::string> common = {"--key", path("key"), "--algorithm", "AES-256-CBC"};
    auto sector = [&](const char* what, const std::string& in, const std::string& out) {
        std::vector<std::string> args = {"sector", what, "--in", in, "--out", out};
        args.insert(args.end(), common.begin(), common.end());
        return tool(args);
    };
    // Device to device gives what file to file gives, size taken from the device.
    ASSERT_EQ(sector("encrypt", path("image"), path("expected")).exit_code, 0);
    run_result enc = sector("encrypt", a.path(), b.path());
    ASSERT_EQ(enc.exit_code, 0) << enc.err;
    EXPECT_EQ(slurp(b.path()), slurp(dir / "expected"));
    EXPECT_EQ(fs::status(b.path()).type(), fs::file_type::block);
    // Device to file and back.
    run_result dec = sector("decrypt", b.path(), path("back"));
    ASSERT_EQ(dec.exit_code, 0) << dec.err;
    EXPECT_EQ(slurp(dir / "back"), image);

    run_result in_place = sector("encrypt", a.path(), a.path());
    EXPECT_EQ(in_place.exit_code, 2);
    EXPECT_NE(in_place.err.find("a device is not transformed in place"), std::string::npos) << in_place.err;
    run_result too_small = sector("encrypt", a.path(), small.path());
    EXPECT_EQ(too_small.exit_code, 1);
    EXPECT_NE(too_small.err.find("less than the image's"), std::string::npos) << too_small.err;
    EXPECT_EQ(slurp(a.path()), image) << "a refused run changed the device";
}

// ---------------------------------------------------------------------------
// A user without root and without $XDG_RUNTIME_DIR: the module starts, its
// records go to the per-user volatile store, and random bytes without
// CAP_NET_RAW fail at once with the cause and the remedy.

TEST_F(ZrvtoolSafety, AUserWithoutRootOrRuntimeDirectory) {
    child_setup user;
    user.use_registry_root = false;
    user.unset = {"ZRV_REGISTRY_ROOT", "XDG_RUNTIME_DIR"};
    if (geteuid() == 0) {
        // A uid of its own, so that its store is fresh.
        user.uid = 1600000000u + uid_t(getpid() % 100000);
        const std::string closed = closed_to_other_users();
        if (!closed.empty()) GTEST_SKIP() << closed;
    }
    run_result status = tool({"status"}, user);
    if (status.exit_code == 125) GTEST_SKIP() << "cannot change to uid " << user.uid;
    EXPECT_EQ(status.exit_code, 0) << status.out << status.err;
    EXPECT_NE(status.out.find("start-up:          passed"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("HKEY_CURRENT_USER\\SOFTWARE\\Tarvel"), std::string::npos) << status.out;
    const std::string store = store_folder(status.out);
    if (user.uid) {
        EXPECT_EQ(store.rfind("/tmp/zrv-" + std::to_string(user.uid) + "-", 0), 0u) << status.out;
        EXPECT_EQ(mode_of(store), 0700u);
    }
    if (status.out.find("network-traffic collector") != std::string::npos && user.uid) {
        EXPECT_NE(status.out.find("capture sockets:   0: this process lacks CAP_NET_RAW"), std::string::npos)
            << status.out;
        run_result random = tool({"random", "8"}, user);
        EXPECT_EQ(random.exit_code, 1);
        EXPECT_NE(random.err.find("lacks CAP_NET_RAW"), std::string::npos) << random.err;
        EXPECT_NE(random.err.find("setcap cap_net_raw+ep"), std::string::npos) << random.err;
    }
    if (user.uid) {
        std::error_code ec;
        fs::remove_all(store, ec);
    }
}

// entropy record from the network-traffic collector without CAP_NET_RAW: the
// collector could capture nothing, so the command fails at once with the
// cause and the remedy instead of waiting out --timeout (600 s by default).
TEST_F(ZrvtoolSafety, RecordWithoutCaptureCapabilityFailsAtOnce) {
    child_setup user;
    // The test module, told to count the processor as having no RDRAND, so
    // that the collector is the source on any machine.
    user.env = {"ZRV_TEST_BREAK=os_cpu_off=2"};
    if (geteuid() == 0) {
        user.uid = 1620000000u + uid_t(getpid() % 100000);
        const std::string closed = closed_to_other_users();
        if (!closed.empty()) GTEST_SKIP() << closed;
    } else {
        const int probe = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
        if (probe >= 0) {
            close(probe);
            GTEST_SKIP() << "this user can capture packets";
        }
    }
    const std::vector<std::string> common = {"--module", ZRV_SEAMED_MODULE_PATH, "entropy", "record", "--source",
                                             "network", "--samples", "100", "--out", path("noise.bin")};
    struct row {
        const char* name;
        std::vector<std::string> extra;
    };
    const row rows[] = {{"one run", {}}, {"restart runs", {"--restarts", "2"}}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> args = common;
        args.insert(args.end(), r.extra.begin(), r.extra.end());
        bool hung = false;
        run_result rec = tool_within(args, user, 60, &hung);
        if (rec.exit_code == 125) GTEST_SKIP() << "cannot change to uid " << user.uid;
        EXPECT_FALSE(hung) << "entropy record waited for samples that could never come";
        EXPECT_EQ(rec.exit_code, 1) << rec.err;
        EXPECT_NE(rec.err.find("this process lacks CAP_NET_RAW"), std::string::npos) << rec.err;
        EXPECT_NE(rec.err.find("setcap cap_net_raw+ep"), std::string::npos) << rec.err;
        EXPECT_EQ(rec.err.find("too little network traffic"), std::string::npos) << rec.err;
        EXPECT_FALSE(fs::exists(dir / "noise.bin"));
    }
}

// Without $XDG_RUNTIME_DIR, whatever another user planted in /tmp under the
// names the victim might use does not stop the victim's module: it starts,
// records in a private folder of its own, and the next run (and zrvtool's
// reading of the records) finds that same folder again.
TEST_F(ZrvtoolSafety, AnotherUserCannotBlockThePerUserStore) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's files and to run as the victim";
    const std::string closed = closed_to_other_users();
    if (!closed.empty()) GTEST_SKIP() << closed;
    const uid_t nobody = 65534;
    // A folder of the attacker's and one of the victim's (a link target the
    // victim's own checks must still refuse to reach through a link).
    auto folder_of = [&](const std::string& name, uid_t owner) {
        const fs::path p = dir / name;
        fs::create_directory(p);
        EXPECT_EQ(chown(p.c_str(), owner, owner), 0);
        EXPECT_EQ(chmod(p.c_str(), 0700), 0);
        return p;
    };
    struct row {
        const char* name;
        const char* suffix;  // appended to /tmp/zrv-<uid>
        std::function<void(const fs::path& place, uid_t victim)> plant;
    };
    const row rows[] = {
        {"the old name, another user's folder", "",
         [&](const fs::path& place, uid_t) {
             ASSERT_EQ(mkdir(place.c_str(), 0755), 0);
             ASSERT_EQ(chown(place.c_str(), nobody, nobody), 0);
         }},
        {"the old name, a link to another user's folder", "",
         [&](const fs::path& place, uid_t) { fs::create_directory_symlink(folder_of("attacker", nobody), place); }},
        {"the old name, a file", "", [&](const fs::path& place, uid_t) { spit(place, "x"); }},
        {"the folders' prefix, another user's private folder", "-aaaaaa",
         [&](const fs::path& place, uid_t) {
             ASSERT_EQ(mkdir(place.c_str(), 0700), 0);
             ASSERT_EQ(chown(place.c_str(), nobody, nobody), 0);
         }},
        {"the folders' prefix, a link to a private folder of the victim's", "-aaaaaa",
         [&](const fs::path& place, uid_t victim) {
             fs::create_directory_symlink(folder_of("victims-" + std::to_string(victim), victim), place);
         }},
    };
    uid_t victim = 1610000000u + uid_t(getpid() % 100000) * 8u;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ++victim;
        const std::string names = "zrv-" + std::to_string(victim);
        bool taken = fs::exists("/run/user/" + std::to_string(victim));
        for (const auto& e : fs::directory_iterator("/tmp")) taken = taken || e.path().filename().string().rfind(names, 0) == 0;
        if (taken) GTEST_SKIP() << "/tmp/" << names << "* or /run/user/" << victim << " exists already";
        struct cleanup {
            std::string names;
            ~cleanup() {
                std::error_code ec;
                for (const auto& e : fs::directory_iterator("/tmp", ec))
                    if (e.path().filename().string().rfind(names, 0) == 0) fs::remove_all(e.path(), ec);
            }
        } remove_afterwards{names};
        const fs::path place = "/tmp/" + names + r.suffix;
        r.plant(place, victim);
        const fs::file_status planted = fs::symlink_status(place);

        child_setup user;
        user.use_registry_root = false;
        user.unset = {"ZRV_REGISTRY_ROOT", "XDG_RUNTIME_DIR"};
        user.uid = victim;
        run_result first = tool({"status"}, user);
        if (first.exit_code == 125) GTEST_SKIP() << "cannot change to uid " << victim;
        EXPECT_EQ(first.exit_code, 0) << first.out << first.err;
        EXPECT_NE(first.out.find("start-up:          passed"), std::string::npos) << first.out;
        EXPECT_NE(first.out.find("IntegrityStatus:   Passed\n"), std::string::npos) << first.out;
        const std::string store = store_folder(first.out);
        ASSERT_EQ(store.rfind("/tmp/" + names + "-", 0), 0u) << first.out;
        EXPECT_NE(fs::path(store), place) << "the planted entry was used";
        struct stat st {};
        ASSERT_EQ(lstat(store.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, victim);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // The planted entry is as it was, and nothing was written through it.
        EXPECT_EQ(fs::symlink_status(place).type(), planted.type());
        if (fs::is_directory(place)) {
            EXPECT_TRUE(fs::is_empty(place)) << place;
        }

        run_result second = tool({"status"}, user);
        EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
        EXPECT_EQ(store_folder(second.out), store) << second.out;
        EXPECT_NE(second.out.find("IntegrityStatus:   Passed\n"), std::string::npos) << second.out;
    }
}

// Start-up failures are explained: here neither hive can be written.
TEST_F(ZrvtoolSafety, StatusSaysWhichStoreCouldNotBeWritten) {
    spit(dir / "not-a-directory", "");
    child_setup blocked;
    blocked.use_registry_root = false;
    blocked.env = {"ZRV_REGISTRY_ROOT=" + path("not-a-directory")};
    run_result r = tool({"status"}, blocked);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("why:               the start-up could not record its outcome in either hive"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("HKEY_LOCAL_MACHINE: " + path("not-a-directory") + "/volatile/HKEY_LOCAL_MACHINE: " +
                         path("not-a-directory") + " is not a directory"),
              std::string::npos)
        << r.out;
}

}  // namespace

#endif  // ZRVTOOL_PATH
