// zrvtool as its users run it: the built program as a subprocess against the
// real module, its outputs checked against the openssl command where the two
// must agree.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "file_bytes.h"
#include "live_entropy.h"
#include "testing/vector_file.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef ZRVTOOL_PATH

namespace {

namespace fs = std::filesystem;

struct run_result {
    int exit_code = -1;
    std::string out;
    std::string err;
};

std::string hex(const std::string& bytes) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

std::string first_word(const std::string& s) { return s.substr(0, s.find_first_of(" \t\n")); }

// A fresh directory per test, with its own registry store for the tool.
class ZrvtoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zrvtool-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        registry = dir / "registry";
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }

    // Runs program with args; stdin from stdin_path (or /dev/null). The child
    // has no controlling terminal, so nothing can block on a prompt.
    run_result run_program(const std::string& program, const std::vector<std::string>& args,
                           const std::string& stdin_path = "/dev/null",
                           const std::vector<std::string>& extra_env = {}) {
        run_result r;
        fs::path out_path = dir / "stdout.txt", err_path = dir / "stderr.txt";
        pid_t pid = fork();
        if (pid == 0) {
            setsid();
            int in = open(stdin_path.c_str(), O_RDONLY);
            int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || out < 0 || err < 0) _exit(126);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            setenv("ZRV_REGISTRY_ROOT", registry.c_str(), 1);
            for (const auto& e : extra_env) putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp(program.c_str(), argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = slurp(out_path);
        r.err = slurp(err_path);
        return r;
    }

    run_result tool(const std::vector<std::string>& args, const std::string& stdin_path = "/dev/null",
                    const std::vector<std::string>& extra_env = {}) {
        return run_program(ZRVTOOL_PATH, args, stdin_path, extra_env);
    }

    run_result openssl(const std::vector<std::string>& args, const std::string& stdin_path = "/dev/null") {
        return run_program("openssl", args, stdin_path);
    }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    fs::path dir;
    fs::path registry;
};

// ---------------------------------------------------------------------------
// Help and the command line

using ZrvtoolHelp = ZrvtoolTest;

TEST_F(ZrvtoolHelp, EveryCommandDescribesItself) {
    struct row {
        std::vector<std::string> args;
        std::string usage;
    };
    const row rows[] = {
        {{"status"}, "usage: zrvtool status"},
        {{"selftest"}, "usage: zrvtool selftest"},
        {{"digest"}, "usage: zrvtool digest"},
        {{"kdf"}, "usage: zrvtool kdf"},
        {{"encrypt"}, "usage: zrvtool encrypt"},
        {{"decrypt"}, "usage: zrvtool decrypt"},
        {{"rsa", "keygen"}, "usage: zrvtool rsa keygen"},
        {{"rsa", "encrypt"}, "usage: zrvtool rsa encrypt"},
        {{"rsa", "decrypt"}, "usage: zrvtool rsa decrypt"},
        {{"pkcs8"}, "usage: zrvtool pkcs8"},
        {{"random"}, "usage: zrvtool random"},
        {{"sector", "list"}, "usage: zrvtool sector list"},
        {{"sector", "encrypt"}, "usage: zrvtool sector encrypt|decrypt"},
        {{"sector", "decrypt"}, "usage: zrvtool sector encrypt|decrypt"},
        {{"images"}, "usage: zrvtool images"},
        {{"config"}, "usage: zrvtool config"},
    };
    run_result overview = tool({"--help"});
    EXPECT_EQ(overview.exit_code, 0);
    for (const auto& r : rows) {
        std::vector<std::string> args = r.args;
        args.push_back("--help");
        run_result h = tool(args);
        EXPECT_EQ(h.exit_code, 0) << args[0];
        EXPECT_EQ(h.out.rfind(r.usage, 0), 0u) << h.out;
        std::string joined = r.args.size() == 2 ? r.args[0] + " " + r.args[1] : r.args[0];
        EXPECT_NE(overview.out.find("  " + joined + " "), std::string::npos) << joined << " missing from the overview";
    }
}

TEST_F(ZrvtoolHelp, BadCommandLinesExitTwoWithAReason) {
    spit(dir / "key", std::string(32, 'k'));
    struct row {
        std::vector<std::string> args;
        std::string reason;
    };
    const row rows[] = {
        {{}, "usage: zrvtool"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"rsa", "frob"}, "unknown command 'rsa frob'"},
        {{"digest", "--bogus"}, "unknown option --bogus"},
        {{"encrypt", "--key"}, "--key needs a value"},
        {{"encrypt", "--in", "a", "--in", "b"}, "--in given twice"},
        {{"encrypt", "--no-iv=1"}, "--no-iv takes no value"},
        {{"encrypt", "--key", path("key"), "--iv", "0g"}, "--iv must be hexadecimal"},
        {{"encrypt", "--key", path("key"), "--iv", "abc"}, "odd number of hex digits"},
        {{"encrypt", "--key", path("key"), "--iv", "00", "--no-iv"}, "--iv or --no-iv"},
        {{"random"}, "exactly one argument"},
        {{"random", "12x"}, "N must be a number"},
        {{"random", "99999999999999999999999"}, "N must be a number"},
        {{"kdf", "--out", "-"}, "--salt is required"},
        {{"kdf", "--salt", "00", "--out", "-", "--password-env", "A", "--password-file", "B"}, "only one of"},
        {{"kdf", "--salt", "00", "--out", "-", "--iterations", "0", "--password-env", "HOME"}, "at least 1"},
        {{"kdf", "--salt", "00", "--out", "-"}, "no terminal"},
        {{"config", "set", "0"}, "BITS must be 1 to 64"},
        {{"config", "set", "65"}, "BITS must be at most 64"},
        {{"config", "set"}, "exactly one value"},
        {{"config", "frob"}, "unknown config action"},
        {{"sector", "encrypt", "--key", "k", "--in", "i", "--out", "o", "--index", "0", "--algorithm", "x"},
         "--algorithm or --index"},
        {{"sector", "encrypt", "--key", "k", "--in", "i", "--out", "o", "--unit-size", "0"}, "at least 1"},
        {{"--module"}, "--module needs a value"},
    };
    for (const auto& r : rows) {
        run_result res = tool(r.args);
        std::string shown = r.args.empty() ? "(none)" : r.args[0];
        EXPECT_EQ(res.exit_code, 2) << shown << ": " << res.err;
        EXPECT_NE(res.err.find(r.reason), std::string::npos) << shown << ": " << res.err;
        EXPECT_TRUE(res.out.empty()) << shown;
    }
}

TEST_F(ZrvtoolHelp, UnloadableModuleIsReported) {
    run_result r = tool({"--module", path("nothing.so"), "status"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("cannot load the module"), std::string::npos) << r.err;
    run_result e = tool({"status"}, "/dev/null", {"ZRV_MODULE=" + path("nothing-either.so")});
    EXPECT_EQ(e.exit_code, 1);
    EXPECT_NE(e.err.find("nothing-either.so"), std::string::npos) << e.err;
}

// ---------------------------------------------------------------------------
// Files the tool refuses before it asks the module

using ZrvtoolFiles = ZrvtoolTest;

TEST_F(ZrvtoolFiles, KeyFilesMustHoldAWholeKey) {
    spit(dir / "plain", "hello");
    const std::pair<std::string, std::string> keys[] = {
        {"short-raw", std::string(31, 'x')},
        {"long-raw", std::string(33, 'x')},
        {"short-hex", std::string(62, 'a')},
        {"empty", ""},
    };
    for (const auto& [name, content] : keys) {
        spit(dir / name, content);
        run_result r = tool({"encrypt", "--key", path(name), "--in", path("plain"), "--out", path("c"), "--no-iv"});
        EXPECT_EQ(r.exit_code, 1) << name;
        EXPECT_NE(r.err.find("must hold 32 raw bytes or the same as hex digits"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "c")) << name;
    }
}

TEST_F(ZrvtoolFiles, DamagedEncryptedFilesAreRefused) {
    spit(dir / "key", std::string(64, 'a'));
    // A well-formed file: magic, version 1, algorithm 150, length 5, no IV,
    // 16 ciphertext bytes.
    std::string good = std::string("ZRVE") + std::string("\x01\x00\x00\x00", 4) + std::string("\x96\x00\x00\x00", 4) +
                       std::string("\x05\x00\x00\x00", 4) + std::string(4, '\0') + std::string("\x10\x00\x00\x00", 4) +
                       std::string(16, 'c');
    struct row {
        std::string name, content, reason;
    };
    const row rows[] = {
        {"empty", "", "not a zrvtool encrypted file"},
        {"magic", "XRVE" + good.substr(4), "not a zrvtool encrypted file"},
        {"version", good.substr(0, 4) + std::string("\x03\x00\x00\x00", 4) + good.substr(8), "unsupported version"},
        {"negative", good.substr(0, 12) + std::string("\xff\xff\xff\xff", 4) + good.substr(16), "negative plaintext"},
        {"iv", good.substr(0, 16) + std::string("\xff\x00\x00\x00", 4) + good.substr(20), "IV too long"},
        {"truncated", good.substr(0, good.size() - 1), "truncated"},
        {"trailing", good + "x", "trailing bytes"},
    };
    for (const auto& r : rows) {
        spit(dir / r.name, r.content);
        run_result res = tool({"decrypt", "--key", path("key"), "--in", path(r.name), "--out", path("p")});
        EXPECT_EQ(res.exit_code, 1) << r.name;
        EXPECT_NE(res.err.find(r.reason), std::string::npos) << r.name << ": " << res.err;
        EXPECT_FALSE(fs::exists(dir / "p")) << r.name;
    }
}

// ---------------------------------------------------------------------------
// digest

using ZrvtoolDigest = ZrvtoolTest;

TEST_F(ZrvtoolDigest, AgreesWithOpensslDgst) {
    const std::pair<std::string, std::string> files[] = {
        {"empty", ""}, {"abc", "abc"}, {"block", std::string(64, 'q')}, {"big", random_bytes(300000, 1)}};
    for (const auto& [name, content] : files) spit(dir / name, content);
    for (const char* algorithm : {"SHA256", "SHA1"}) {
        std::string flag = std::string("-") + (std::strcmp(algorithm, "SHA1") == 0 ? "sha1" : "sha256");
        std::vector<std::string> args = {"digest", "--algorithm", algorithm};
        for (const auto& f : files) args.push_back(path(f.first));
        run_result mine = tool(args);
        ASSERT_EQ(mine.exit_code, 0) << mine.err;
        std::istringstream lines(mine.out);
        for (const auto& f : files) {
            std::string line;
            ASSERT_TRUE(std::getline(lines, line)) << algorithm;
            run_result theirs = openssl({"dgst", flag, "-r", path(f.first)});
            ASSERT_EQ(theirs.exit_code, 0);
            EXPECT_EQ(line, first_word(theirs.out) + "  " + path(f.first)) << algorithm << " " << f.first;
        }
    }
    // Standard input, and the algorithm name in any case.
    const test_vector abc = vector_matching(source_path("src/crypto/testdata/sha_fips180.txt"),
                                            {{"Algorithm", "\"SHA1\""}, {"Msg", "\"abc\""}});
    run_result piped = tool({"digest", "--algorithm", "sha1"}, path("abc"));
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(piped.out, abc.text("Digest") + "  -\n");
}

TEST_F(ZrvtoolDigest, AlgorithmsTheModuleDoesNotOfferAreNamed) {
    spit(dir / "abc", "abc");
    for (const char* algorithm : {"MD5", "sha512", "SHA3-256"}) {
        run_result res = tool({"digest", "--algorithm", algorithm, path("abc")});
        EXPECT_EQ(res.exit_code, 1) << algorithm;
        EXPECT_NE(res.err.find(std::string("the module does not offer ") + algorithm + "; its digests are SHA1 and SHA256"),
                  std::string::npos)
            << algorithm << ": " << res.err;
        EXPECT_TRUE(res.out.empty());
    }
    // The hyphenated spellings name the same two digests.
    run_result hyphen = tool({"digest", "--algorithm", "SHA-256", path("abc")});
    ASSERT_EQ(hyphen.exit_code, 0) << hyphen.err;
    EXPECT_EQ(hyphen.out, tool({"digest", path("abc")}).out);
}

// ---------------------------------------------------------------------------
// encrypt / decrypt

using ZrvtoolEncrypt = ZrvtoolTest;

TEST_F(ZrvtoolEncrypt, RoundTripsAndOpensslDecryptsWithTheWorkingIv) {
    const std::string key = random_bytes(32, 7);
    spit(dir / "key.hex", hex(key) + "\n");
    spit(dir / "key.raw", key);
    const std::string iv = random_bytes(16, 8);
    struct row {
        const char* algorithm;
        const char* openssl_cipher;
        size_t length;
        size_t ciphertext_length;
    };
    const row rows[] = {
        {"AES-256-CBC", "-aes-256-cbc", 0, 16},   {"AES-256-CBC", "-aes-256-cbc", 5, 16},
        {"AES-256-CBC", "-aes-256-cbc", 16, 32},  {"AES-256-CBC", "-aes-256-cbc", 1000, 1008},
        {"AES-256-CFB", "-aes-256-cfb", 0, 1},    {"AES-256-CFB", "-aes-256-cfb", 5, 6},
        {"aes-256-cfb", "-aes-256-cfb", 1000, 1001},
    };
    // The working IV: AES-256-ECB of the caller's IV under the key.
    spit(dir / "iv.bin", iv);
    run_result ecb = openssl({"enc", "-aes-256-ecb", "-nopad", "-K", hex(key), "-in", path("iv.bin")});
    ASSERT_EQ(ecb.exit_code, 0) << ecb.err;
    const std::string working_iv = hex(ecb.out);
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.algorithm) + " " + std::to_string(r.length));
        std::string plain = random_bytes(r.length, 100 + n++);
        spit(dir / "plain", plain);
        run_result enc = tool({"encrypt", "--algorithm", r.algorithm, "--key", path(n % 2 ? "key.hex" : "key.raw"),
                               "--iv", hex(iv), "--in", path("plain"), "--out", path("enc")});
        ASSERT_EQ(enc.exit_code, 0) << enc.err;
        EXPECT_EQ(enc.out.find(hex(key)), std::string::npos);
        EXPECT_EQ(enc.err.find(hex(key)), std::string::npos);
        std::string stored = slurp(dir / "enc");
        ASSERT_GE(stored.size(), 40u + 32u);
        EXPECT_EQ(stored.substr(0, 8), std::string("ZRVE\x02\x00\x00\x00", 8));
        uint32_t algorithm_id = static_cast<uint8_t>(stored[8]) | static_cast<uint8_t>(stored[9]) << 8;
        EXPECT_EQ(algorithm_id, std::string(r.openssl_cipher) == "-aes-256-cbc" ? 150u : 152u);
        EXPECT_EQ(static_cast<uint8_t>(stored[12]) | static_cast<uint8_t>(stored[13]) << 8, static_cast<int>(r.length));
        EXPECT_EQ(stored.substr(16, 4), std::string("\x10\x00\x00\x00", 4));
        EXPECT_EQ(stored.substr(20, 16), iv);
        std::string ciphertext = stored.substr(40, stored.size() - 40 - 32);
        EXPECT_EQ(ciphertext.size(), r.ciphertext_length);
        // The tag, as FORMAT.md gives it: HMAC-SHA-256 under a key that is
        // itself HMAC-SHA-256 of a fixed label under the file key.
        spit(dir / "label", "zrvtool ZRVE v2 authentication key");
        run_result mac_key = openssl({"dgst", "-sha256", "-mac", "HMAC", "-macopt", "hexkey:" + hex(key), "-binary",
                                      path("label")});
        ASSERT_EQ(mac_key.exit_code, 0) << mac_key.err;
        spit(dir / "covered", stored.substr(0, stored.size() - 32));
        run_result tag = openssl({"dgst", "-sha256", "-mac", "HMAC", "-macopt", "hexkey:" + hex(mac_key.out),
                                  "-binary", path("covered")});
        ASSERT_EQ(tag.exit_code, 0) << tag.err;
        EXPECT_EQ(tag.out, stored.substr(stored.size() - 32));

        run_result dec = tool({"decrypt", "--key", path("key.hex"), "--in", path("enc"), "--out", path("back")});
        ASSERT_EQ(dec.exit_code, 0) << dec.err;
        EXPECT_EQ(slurp(dir / "back"), plain);

        // openssl reads the same ciphertext with the working IV; in CFB mode
        // it keeps the module's one padding byte (value 1) at the end.
        spit(dir / "ct.bin", ciphertext);
        bool cbc = std::string(r.openssl_cipher) == "-aes-256-cbc";
        std::vector<std::string> args = {"enc", "-d", r.openssl_cipher, "-K", hex(key), "-iv", working_iv,
                                         "-in", path("ct.bin")};
        if (!cbc) args.push_back("-nopad");
        run_result theirs = openssl(args);
        ASSERT_EQ(theirs.exit_code, 0) << theirs.err;
        EXPECT_EQ(theirs.out, cbc ? plain : plain + "\x01");
    }
}

TEST_F(ZrvtoolEncrypt, WrongKeyOrTamperingFails) {
    spit(dir / "key", std::string(32, 'a'));
    spit(dir / "other", std::string(32, 'b'));
    spit(dir / "plain", random_bytes(100, 3));
    ASSERT_EQ(tool({"encrypt", "--key", path("key"), "--iv", "00112233445566778899aabbccddeeff", "--in",
                    path("plain"), "--out", path("enc")})
                  .exit_code,
              0);
    run_result wrong = tool({"decrypt", "--key", path("other"), "--in", path("enc"), "--out", path("back")});
    EXPECT_EQ(wrong.exit_code, 1);
    EXPECT_NE(wrong.err.find("does not authenticate: wrong key or damaged file"), std::string::npos) << wrong.err;
    EXPECT_FALSE(fs::exists(dir / "back"));
    // A changed plaintext length no longer matches what the ciphertext holds.
    std::string stored = slurp(dir / "enc");
    stored[12] = static_cast<char>(stored[12] + 1);
    spit(dir / "enc2", stored);
    run_result length = tool({"decrypt", "--key", path("key"), "--in", path("enc2"), "--out", path("back")});
    EXPECT_EQ(length.exit_code, 1);
    EXPECT_NE(length.err.find("wrong key or damaged file"), std::string::npos) << length.err;
    EXPECT_FALSE(fs::exists(dir / "back"));
}

TEST_F(ZrvtoolEncrypt, NoIvAndStandardStreams) {
    spit(dir / "key", std::string(64, 'c'));
    spit(dir / "plain", "through the pipes");
    run_result enc = tool({"encrypt", "--key", path("key"), "--no-iv"}, path("plain"));
    ASSERT_EQ(enc.exit_code, 0) << enc.err;
    // No IV stored: the IV length field is 0 and the ciphertext follows at once.
    ASSERT_GE(enc.out.size(), 24u);
    EXPECT_EQ(enc.out.substr(16, 4), std::string(4, '\0'));
    EXPECT_EQ(enc.out.size(), 24u + 32u + 32u);  // header, two blocks, tag
    spit(dir / "enc", enc.out);
    run_result dec = tool({"decrypt", "--key", path("key")}, path("enc"));
    ASSERT_EQ(dec.exit_code, 0) << dec.err;
    EXPECT_EQ(dec.out, "through the pipes");
}

TEST_F(ZrvtoolEncrypt, DefaultIvIsFreshFromTheModule) {
    if (!live_entropy_here(tool({"status"}).out)) GTEST_SKIP() << k_no_live_entropy;
    loopback_traffic traffic;
    spit(dir / "key", std::string(32, 'r'));
    spit(dir / "plain", "same message");
    std::string ivs[2];
    for (int i = 0; i < 2; ++i) {
        std::string out = path("enc" + std::to_string(i));
        run_result enc = tool({"encrypt", "--key", path("key"), "--in", path("plain"), "--out", out});
        ASSERT_EQ(enc.exit_code, 0) << enc.err;
        std::string stored = slurp(out);
        ASSERT_EQ(stored.substr(16, 4), std::string("\x10\x00\x00\x00", 4));
        ivs[i] = stored.substr(20, 16);
        run_result dec = tool({"decrypt", "--key", path("key"), "--in", out});
        ASSERT_EQ(dec.exit_code, 0) << dec.err;
        EXPECT_EQ(dec.out, "same message");
    }
    EXPECT_NE(ivs[0], ivs[1]);
    EXPECT_NE(slurp(dir / "enc0").substr(40), slurp(dir / "enc1").substr(40));
}

// ---------------------------------------------------------------------------
// kdf

using ZrvtoolKdf = ZrvtoolTest;

TEST_F(ZrvtoolKdf, Rfc6070VectorsFromEachPasswordSource) {
    spit(dir / "pw", "passwordPASSWORDpassword\nsecond line ignored\n");
    spit(dir / "pw-short", "password\r\n");
    // RFC 6070: "password"/"salt" at 1, 2 and 4096 iterations; and the 25-byte key.
    struct row {
        std::vector<std::string> source;
        std::string password, salt, iterations;
        bool warns;
    };
    const row rows[] = {
        {{"--password-file", path("pw-short")}, "password", "salt", "2", false},
        {{"--password-env", "ZRVTOOL_TEST_PW"}, "password", "salt", "4096", false},
        {{"--password-file", path("pw")}, "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", "4096",
         false},
        {{"--password", "password"}, "password", "salt", "1", true},
    };
    auto rfc6070 = [](const row& r) {
        const std::string password = '"' + r.password + '"', salt = '"' + r.salt + '"';
        return vector_matching(
            source_path("src/crypto/testdata/pbkdf2_rfc6070.txt"),
            {{"Password", password.c_str()}, {"Salt", salt.c_str()}, {"Iterations", r.iterations.c_str()}});
    };
    for (const auto& r : rows) {
        const test_vector v = rfc6070(r);
        std::vector<std::string> args = {"kdf", "--salt", hex(r.salt), "--iterations", r.iterations, "--length",
                                         std::to_string(v.bytes("Key").size()), "--out", "-", "--hex"};
        args.insert(args.end(), r.source.begin(), r.source.end());
        run_result res = tool(args, "/dev/null", {"ZRVTOOL_TEST_PW=password"});
        ASSERT_EQ(res.exit_code, 0) << res.err;
        EXPECT_EQ(res.out, v.text("Key") + "\n") << r.source[0];
        EXPECT_EQ(res.err.find("visible to other users") != std::string::npos, r.warns) << res.err;
        EXPECT_EQ(res.err.find("password\n"), std::string::npos);
    }
    // Raw output to a private file.
    run_result raw = tool({"kdf", "--salt", hex("salt"), "--iterations", "2", "--length", "20", "--out", path("k"),
                           "--password-file", path("pw-short")});
    ASSERT_EQ(raw.exit_code, 0) << raw.err;
    EXPECT_EQ(hex(slurp(dir / "k")), rfc6070(rows[0]).text("Key"));
    EXPECT_EQ(fs::status(dir / "k").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// ---------------------------------------------------------------------------
// images

using ZrvtoolImages = ZrvtoolTest;

TEST_F(ZrvtoolImages, WritesTheImagesTheModuleHandsOut) {
    run_result r = tool({"images", "--dir", path("images/nested")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The module's catalogue is restricted: only the AES-256-CBC image.
    std::string image = slurp(dir / "images/nested/AES-256-CBC.dlm");
    ASSERT_EQ(image.size(), 21165u);
    EXPECT_EQ(image.substr(0, 2), "MZ");
    EXPECT_NE(r.out.find("AES-256-CBC.dlm (21165 bytes)"), std::string::npos) << r.out;
    for (const char* absent : {"RC5-12.dlm", "RC5-18.dlm", "VKAES-256-CBC.dlm"})
        EXPECT_FALSE(fs::exists(dir / "images/nested" / absent)) << absent;

    run_result one = tool({"images", "--dir", path("one"), "--id", "0"});
    EXPECT_EQ(one.exit_code, 1);
    EXPECT_NE(one.err.find("no image for algorithm id 0"), std::string::npos) << one.err;
}

// ---------------------------------------------------------------------------
// config

using ZrvtoolConfig = ZrvtoolTest;

TEST_F(ZrvtoolConfig, SetShowUnsetRoundTrip) {
    const fs::path value = registry / "persistent" / "HKEY_LOCAL_MACHINE" / "SOFTWARE" / "Tarvel Quillon" / "Fips" / "EntropyPerPacket";
    run_result before = tool({"config"});
    ASSERT_EQ(before.exit_code, 0) << before.err;
    EXPECT_NE(before.out.find("EntropyPerPacket: not set"), std::string::npos) << before.out;

    run_result set = tool({"config", "set", "8"});
    ASSERT_EQ(set.exit_code, 0) << set.err;
    EXPECT_EQ(slurp(value), std::string("\x08\x00\x00\x00", 4));
    run_result shown = tool({"config", "show"});
    EXPECT_NE(shown.out.find("EntropyPerPacket: 8\n"), std::string::npos) << shown.out;

    ASSERT_EQ(tool({"config", "set", "64"}).exit_code, 0);
    EXPECT_EQ(slurp(value), std::string("\x40\x00\x00\x00", 4));
    // Replaced by rename: no temporary file stays behind.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(value.parent_path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);

    ASSERT_EQ(tool({"config", "unset"}).exit_code, 0);
    EXPECT_FALSE(fs::exists(value));
    EXPECT_NE(tool({"config"}).out.find("not set"), std::string::npos);
    EXPECT_EQ(tool({"config", "unset"}).exit_code, 0);
}

TEST_F(ZrvtoolConfig, ValuesThatAreNotADwordAreShownAsSuch) {
    const fs::path key = registry / "persistent" / "HKEY_LOCAL_MACHINE" / "SOFTWARE" / "Tarvel Quillon" / "Fips";
    fs::create_directories(key);
    spit(key / "EntropyPerPacket", std::string("\x08\x00", 2));
    EXPECT_NE(tool({"config"}).out.find("holds 2 bytes, not a 32-bit value"), std::string::npos);
    spit(key / "EntropyPerPacket", std::string(4, '\0'));
    EXPECT_NE(tool({"config"}).out.find("EntropyPerPacket: 0 (the collector credits 16"), std::string::npos);
}

TEST_F(ZrvtoolConfig, FailedWritesKeepTheOldValueAndLeaveNoTemporaryFile) {
    const fs::path key = registry / "persistent" / "HKEY_LOCAL_MACHINE" / "SOFTWARE" / "Tarvel Quillon" / "Fips";
    // A directory where the value should be: the rename fails, even for root.
    fs::create_directories(key / "EntropyPerPacket");
    run_result blocked = tool({"config", "set", "8"});
    EXPECT_EQ(blocked.exit_code, 1);
    EXPECT_NE(blocked.err.find("cannot write"), std::string::npos) << blocked.err;
    auto entries = std::distance(fs::directory_iterator(key), fs::directory_iterator());
    EXPECT_EQ(entries, 1) << "a temporary file was left behind";
    fs::remove(key / "EntropyPerPacket");

    // The module refuses a relative store root; the tool says so.
    run_result relative = tool({"config", "set", "8"}, "/dev/null", {"ZRV_REGISTRY_ROOT=relative/store"});
    EXPECT_EQ(relative.exit_code, 1);
    EXPECT_NE(relative.err.find("ZRV_REGISTRY_ROOT must be an absolute path"), std::string::npos) << relative.err;

    if (geteuid() == 0) return;  // root writes into read-only directories
    ASSERT_EQ(tool({"config", "set", "8"}).exit_code, 0);
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_exec);
    run_result r = tool({"config", "set", "9"});
    fs::permissions(key, fs::perms::owner_all);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(slurp(key / "EntropyPerPacket"), std::string("\x08\x00\x00\x00", 4));
}

// ---------------------------------------------------------------------------
// status and selftest

using ZrvtoolStatus = ZrvtoolTest;

TEST_F(ZrvtoolStatus, ShowsTheStartUpRecordsAndTheEntropySource) {
    run_result r = tool({"status"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("start-up:          passed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FIPSTestRecords\\xolkrt32_zrvtool"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("IntegrityStatus:   Passed"), std::string::npos) << r.out;
#ifdef ZRV_SEALED_WITH_PUBLIC_KEY
    EXPECT_NE(r.out.find("integrity key:     the PUBLIC default key"), std::string::npos) << r.out;
#else
    EXPECT_NE(r.out.find("integrity key:     a key of this build's own"), std::string::npos) << r.out;
#endif
    bool rdrand = r.out.find("entropy source:    RDRAND") != std::string::npos;
    bool collector = r.out.find("entropy source:    network-traffic collector") != std::string::npos;
    EXPECT_TRUE(rdrand != collector) << r.out;
}

TEST_F(ZrvtoolStatus, ReadsBothRecordEncodings) {
    // A failure cause left by an earlier process: the start-up of a passing
    // module rewrites "IntegrityStatus" only, so both stay readable.
    const fs::path key = registry / "volatile" / "HKEY_LOCAL_MACHINE" / "SOFTWARE" / "Tarvel" / "Ombrel" / "V1" /
                         "FIPSTestRecords" / "xolkrt32_zrvtool";
    fs::create_directories(key);
    spit(key / "IntegrityStatus", std::string("P\0a\0s\0s\0e\0d\0\0\0", 14));
    spit(key / "FailureStateCause", std::string("0xCC000009 : Kat self tests failed\0", 35));
    fs::last_write_time(key / "FailureStateCause", fs::file_time_type::clock::now() - std::chrono::hours(1));
    run_result r = tool({"status"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("records:           HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvel\\Ombrel\\V1\\FIPSTestRecords\\xolkrt32_zrvtool\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("IntegrityStatus:   Passed\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FailureStateCause: 0xCC000009 : Kat self tests failed (from an earlier run)\n"),
              std::string::npos)
        << r.out;
}

TEST_F(ZrvtoolStatus, ShowsAFailedStartUpOfADamagedCopy) {
    // One byte of a message text flipped: covered by the integrity record,
    // harmless to load.
    std::string module = slurp(ZRV_MODULE_PATH);
    size_t at = module.find("Crypto module failed integrity tests");
    ASSERT_NE(at, std::string::npos);
    module[at] ^= 0x20;
    fs::create_directories(dir / "copy");
    spit(dir / "copy" / "xolkrt32.so", module);
    run_result r = tool({"--module", path("copy/xolkrt32.so"), "status"});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("start-up:          FAILED"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("IntegrityStatus:   Failed\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("why:               the check of the module file against its integrity record"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("entropy source"), std::string::npos) << r.out;
    run_result digest = tool({"--module", path("copy/xolkrt32.so"), "digest", path("copy/xolkrt32.so")});
    EXPECT_EQ(digest.exit_code, 1);
    EXPECT_NE(digest.err.find("the module refused to start"), std::string::npos) << digest.err;
}

TEST_F(ZrvtoolStatus, SelftestPassesOnTheIntactModule) {
    run_result r = tool({"selftest"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const char* line : {"integrity HMAC known-answer test", "integrity of the module file",
                             "cryptographic known-answer tests", "disk-algorithm check"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
    EXPECT_EQ(r.out.find("FAILED"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------------------
// sector

using ZrvtoolSector = ZrvtoolTest;

TEST_F(ZrvtoolSector, RoundTripNumbersUnitsAcrossChunksAndMatchesOpenssl) {
    const std::string key = random_bytes(32, 21);
    spit(dir / "key", hex(key));
    // 2.5 MiB of 512-byte units: more than one of the tool's chunks.
    const size_t unit = 512, units = 5120;
    const std::string image = random_bytes(unit * units, 22);
    spit(dir / "disk.img", image);
    run_result enc = tool({"sector", "encrypt", "--algorithm", "aes-256-cbc", "--key", path("key"), "--in",
                           path("disk.img"), "--out", path("disk.enc")});
    ASSERT_EQ(enc.exit_code, 0) << enc.err;
    EXPECT_TRUE(enc.err.empty()) << "no progress bar without a terminal: " << enc.err;
    std::string encrypted = slurp(dir / "disk.enc");
    ASSERT_EQ(encrypted.size(), image.size());
    EXPECT_NE(encrypted.substr(0, unit), image.substr(0, unit));

    // Unit u is AES-256-CBC with the IV AES-256-ECB(LE32(u) four times).
    for (uint32_t u : {0u, 3u, 2049u, 5119u}) {
        std::string iv0;
        for (int i = 0; i < 4; ++i)
            for (int b = 0; b < 4; ++b) iv0.push_back(static_cast<char>((u >> (8 * b)) & 0xFF));
        spit(dir / "iv0", iv0);
        run_result ecb = openssl({"enc", "-aes-256-ecb", "-nopad", "-K", hex(key), "-in", path("iv0")});
        ASSERT_EQ(ecb.exit_code, 0);
        spit(dir / "unit", image.substr(u * unit, unit));
        run_result cbc = openssl({"enc", "-aes-256-cbc", "-nopad", "-K", hex(key), "-iv", hex(ecb.out), "-in",
                                  path("unit")});
        ASSERT_EQ(cbc.exit_code, 0);
        EXPECT_EQ(cbc.out, encrypted.substr(u * unit, unit)) << "unit " << u;
    }

    // The image without its first 1000 units, numbered from 1000, gives the
    // same ciphertext as those units had in the whole image.
    spit(dir / "tail.img", image.substr(1000 * unit));
    ASSERT_EQ(tool({"sector", "encrypt", "--index", "0", "--key", path("key"), "--in", path("tail.img"), "--out",
                    path("tail.enc"), "--first-unit", "1000"})
                  .exit_code,
              0);
    EXPECT_EQ(slurp(dir / "tail.enc"), encrypted.substr(1000 * unit));

    // Decrypting in place restores the image.
    run_result dec = tool({"sector", "decrypt", "--key", path("key"), "--in", path("disk.enc"), "--out",
                           path("disk.enc")});
    ASSERT_EQ(dec.exit_code, 0) << dec.err;
    EXPECT_EQ(slurp(dir / "disk.enc"), image);
}

TEST_F(ZrvtoolSector, UnitSizesWithATailRoundTrip) {
    spit(dir / "key", random_bytes(32, 31));
    const std::string image = random_bytes(20 * 7, 32);
    spit(dir / "img", image);
    ASSERT_EQ(tool({"sector", "encrypt", "--key", path("key"), "--unit-size", "20", "--in", path("img"), "--out",
                    path("enc")})
                  .exit_code,
              0);
    EXPECT_NE(slurp(dir / "enc"), image);
    ASSERT_EQ(tool({"sector", "decrypt", "--key", path("key"), "--unit-size", "20", "--in", path("enc"), "--out",
                    path("dec")})
                  .exit_code,
              0);
    EXPECT_EQ(slurp(dir / "dec"), image);
}

TEST_F(ZrvtoolSector, RefusesWhatItCannotDoWhole) {
    spit(dir / "key", random_bytes(32, 41));
    spit(dir / "short-key", random_bytes(16, 42));
    spit(dir / "img", random_bytes(1000, 43));
    spit(dir / "out", "old");
    struct row {
        std::vector<std::string> extra;
        std::string reason;
    };
    const row rows[] = {
        {{"--key", path("key"), "--unit-size", "512"}, "not a whole number of 512-byte units"},
        {{"--key", path("key"), "--unit-size", "100", "--first-unit", "4294967295"}, "32-bit unit numbers"},
        {{"--key", path("short-key"), "--unit-size", "100"}, "must hold 32 raw bytes"},
        {{"--key", path("key"), "--unit-size", "100", "--index", "7"}, "no index 7"},
        {{"--key", path("key"), "--unit-size", "100", "--algorithm", "RC4"}, "no algorithm named RC4"},
    };
    for (const auto& r : rows) {
        std::vector<std::string> args = {"sector", "encrypt", "--in", path("img"), "--out", path("out")};
        args.insert(args.end(), r.extra.begin(), r.extra.end());
        run_result res = tool(args);
        EXPECT_EQ(res.exit_code, 1) << r.reason;
        EXPECT_NE(res.err.find(r.reason), std::string::npos) << res.err;
        EXPECT_EQ(slurp(dir / "out"), "old") << r.reason;
    }
}

TEST_F(ZrvtoolSector, ListShowsTheCatalogue) {
    run_result r = tool({"sector", "list"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("0      18   AES-256-CBC      32-32      16     512"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------------------
// RSA and PKCS#8, with keys that openssl makes and checks

using ZrvtoolRsa = ZrvtoolTest;

TEST_F(ZrvtoolRsa, EncryptDecryptAndPkcs8WithOpensslKeys) {
    ASSERT_EQ(openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-outform", "DER", "-out",
                       path("gen.der")})
                  .exit_code,
              0);
    ASSERT_EQ(openssl({"rsa", "-inform", "DER", "-in", path("gen.der"), "-outform", "DER", "-traditional", "-out",
                       path("pkcs1.der")})
                  .exit_code,
              0);
    ASSERT_EQ(openssl({"pkcs8", "-topk8", "-nocrypt", "-inform", "DER", "-in", path("pkcs1.der"), "-outform", "DER",
                       "-out", path("p8.der")})
                  .exit_code,
              0);
    ASSERT_EQ(openssl({"rsa", "-inform", "DER", "-in", path("pkcs1.der"), "-RSAPublicKey_out", "-outform", "DER",
                       "-out", path("pub.der")})
                  .exit_code,
              0);
    ASSERT_EQ(openssl({"rsa", "-inform", "DER", "-in", path("pkcs1.der"), "-pubout", "-outform", "DER", "-out",
                       path("spki.der")})
                  .exit_code,
              0);
    ASSERT_NE(slurp(dir / "p8.der"), slurp(dir / "pkcs1.der"));

    // pkcs8 gives exactly openssl's PKCS#1 form; the result is no PKCS#8.
    run_result conv = tool({"pkcs8", "--in", path("p8.der"), "--out", path("conv.der")});
    ASSERT_EQ(conv.exit_code, 0) << conv.err;
    EXPECT_EQ(slurp(dir / "conv.der"), slurp(dir / "pkcs1.der"));
    run_result again = tool({"pkcs8", "--in", path("conv.der"), "--out", path("again.der")});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_NE(again.err.find("[0xCC000007] not PKCS#8 format"), std::string::npos) << again.err;

    for (size_t length : {size_t{0}, size_t{245}, size_t{246}, size_t{1000}}) {
        SCOPED_TRACE(length);
        std::string plain = random_bytes(length, 50 + static_cast<unsigned>(length));
        spit(dir / "plain", plain);
        const char* pub = length % 2 ? "spki.der" : "pub.der";
        run_result enc = tool({"rsa", "encrypt", "--public", path(pub), "--in", path("plain"), "--out", path("enc")});
        ASSERT_EQ(enc.exit_code, 0) << enc.err;
        size_t blocks = (length + 244) / 245;
        EXPECT_EQ(slurp(dir / "enc").size(), 24 + blocks * 256);
        run_result dec = tool({"rsa", "decrypt", "--private", path("pkcs1.der"), "--in", path("enc"), "--out",
                               path("back")});
        ASSERT_EQ(dec.exit_code, 0) << dec.err;
        EXPECT_EQ(slurp(dir / "back"), plain);
    }
    // The var_pad interface with an explicit overhead.
    spit(dir / "plain", random_bytes(600, 60));
    ASSERT_EQ(tool({"rsa", "encrypt", "--public", path("pub.der"), "--overhead", "11", "--algorithm", "RSA-PKCS1",
                    "--in", path("plain"), "--out", path("enc")})
                  .exit_code,
              0);
    run_result dec = tool({"rsa", "decrypt", "--private", path("pkcs1.der"), "--overhead", "11", "--in", path("enc"),
                           "--out", path("back")});
    ASSERT_EQ(dec.exit_code, 0) << dec.err;
    EXPECT_EQ(slurp(dir / "back"), slurp(dir / "plain"));

    spit(dir / "junk", "not a key");
    run_result bad = tool({"rsa", "encrypt", "--public", path("junk"), "--in", path("plain"), "--out", path("x")});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.err.find("[0xCC060002] Key data is invalid failed to create key"), std::string::npos) << bad.err;
}

// Key generation and random bytes draw on the module's entropy source; on a
// machine without RDRAND whose host name is not a loopback address, and
// without network traffic, these wait about a minute and fail.
TEST_F(ZrvtoolRsa, KeygenWritesKeysOpensslAccepts) {
    if (!live_entropy_here(tool({"status"}).out)) GTEST_SKIP() << k_no_live_entropy;
    loopback_traffic traffic;
    run_result gen = tool({"rsa", "keygen", "--public", path("pub.der"), "--private", path("priv.der")});
    ASSERT_EQ(gen.exit_code, 0) << gen.err;
    run_result check = openssl({"rsa", "-inform", "DER", "-in", path("priv.der"), "-check", "-noout"});
    EXPECT_EQ(check.exit_code, 0) << check.err;
    EXPECT_NE(check.out.find("RSA key ok"), std::string::npos) << check.out;
    run_result pub = openssl({"rsa", "-RSAPublicKey_in", "-inform", "DER", "-in", path("pub.der"), "-noout", "-text"});
    EXPECT_EQ(pub.exit_code, 0) << pub.err;
    EXPECT_NE(pub.out.find("Public-Key: (2048 bit)"), std::string::npos) << pub.out;
    EXPECT_EQ(fs::status(dir / "priv.der").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Format 2: the module exports no PKCS#8 private key, so nothing is written.
    run_result x509 = tool({"rsa", "keygen", "--format", "x509", "--public", path("pub2.der"), "--private",
                            path("priv2.der")});
    EXPECT_EQ(x509.exit_code, 1);
    EXPECT_NE(x509.err.find("[0xCC060001] Failed to output private key"), std::string::npos) << x509.err;
    EXPECT_FALSE(fs::exists(dir / "pub2.der"));
    EXPECT_FALSE(fs::exists(dir / "priv2.der"));
    run_result spki = tool({"rsa", "keygen", "--public-format", "x509", "--public", path("pub3.der"), "--private",
                            path("priv3.der")});
    ASSERT_EQ(spki.exit_code, 0) << spki.err;
    EXPECT_EQ(openssl({"pkey", "-pubin", "-inform", "DER", "-in", path("pub3.der"), "-noout"}).exit_code, 0);
}

using ZrvtoolRandom = ZrvtoolTest;

TEST_F(ZrvtoolRandom, HexAndRawOutputOfAnyLength) {
    if (!live_entropy_here(tool({"status"}).out)) GTEST_SKIP() << k_no_live_entropy;
    loopback_traffic traffic;
    run_result hex5 = tool({"random", "5"});
    ASSERT_EQ(hex5.exit_code, 0) << hex5.err;
    ASSERT_EQ(hex5.out.size(), 11u);
    EXPECT_EQ(hex5.out.find_first_not_of("0123456789abcdef"), 10u);
    run_result raw = tool({"random", "7", "--out", path("r7.bin")});
    ASSERT_EQ(raw.exit_code, 0) << raw.err;
    EXPECT_EQ(slurp(dir / "r7.bin").size(), 7u);

    // Every request also draws as much entropy: more than 64 KiB is only
    // quick with the RDRAND source.
    if (tool({"status"}).out.find("entropy source:    RDRAND") == std::string::npos)
        GTEST_SKIP() << "the network collector cannot deliver 70 kB of entropy in reasonable time";
    run_result big = tool({"random", "70001", "--out", path("r.bin")});
    ASSERT_EQ(big.exit_code, 0) << big.err;
    std::string bytes = slurp(dir / "r.bin");
    ASSERT_EQ(bytes.size(), 70001u);
    // Crossing the generator's 65536-byte limit must not repeat a chunk.
    EXPECT_NE(bytes.substr(0, 4000), bytes.substr(65536, 4000));
}

// ---- entropy record / assess ------------------------------------------------

class ZrvtoolEntropy : public ZrvtoolTest {
protected:
    // "network" or "rdrand": the source the module uses here; empty (and the
    // test skipped) when it cannot deliver.
    std::string live_source() {
        const std::string status = tool({"status"}).out;
        if (!live_entropy_here(status)) return "";
        return status.find("entropy source:    RDRAND") != std::string::npos ? "rdrand" : "network";
    }
};

TEST_F(ZrvtoolEntropy, RecordThenAssessGivesAReportAndAPlot) {
    const std::string source = live_source();
    if (source.empty()) GTEST_SKIP() << k_no_live_entropy;
    loopback_traffic traffic;
    run_result rec = tool({"entropy", "record", "--source", source, "--samples", "3000", "--out", path("noise.bin"),
                           "--timeout", "120"});
    ASSERT_EQ(rec.exit_code, 0) << rec.err;
    EXPECT_NE(rec.out.find("recorded 3000 samples"), std::string::npos) << rec.out;
    EXPECT_EQ(slurp(dir / "noise.bin").size(), 3000u);
    EXPECT_EQ(fs::status(dir / "noise.bin").permissions() & fs::perms::others_read, fs::perms::none);

    run_result text = tool({"entropy", "assess", path("noise.bin"), "--source", source, "--plot", path("noise.svg")});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    EXPECT_NE(text.out.find("min-entropy = "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("repetition count cutoff"), std::string::npos) << text.out;
    if (source == "network") {
        EXPECT_NE(text.out.find("EntropyPerPacket: this supports at most"), std::string::npos);
    }
    EXPECT_EQ(slurp(dir / "noise.svg").rfind("<svg", 0), 0u);

    run_result json = tool({"entropy", "assess", path("noise.bin"), "--source", source, "--json"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(json.out.rfind("{", 0), 0u);
    EXPECT_NE(json.out.find("\"min_entropy\": "), std::string::npos);
    EXPECT_NE(json.out.find("\"samples\": 3000"), std::string::npos);
}

TEST_F(ZrvtoolEntropy, RestartDataIsOneFreshRunAfterAnother) {
    const std::string source = live_source();
    if (source.empty()) GTEST_SKIP() << k_no_live_entropy;
    loopback_traffic traffic;
    run_result rec = tool({"entropy", "record", "--source", source, "--samples", "200", "--restarts", "3", "--out",
                           path("restarts.bin"), "--timeout", "120"});
    ASSERT_EQ(rec.exit_code, 0) << rec.err;
    EXPECT_NE(rec.out.find("recorded 3 restarts of 200 samples"), std::string::npos) << rec.out;
    EXPECT_EQ(slurp(dir / "restarts.bin").size(), 600u);
    EXPECT_FALSE(fs::exists(dir / "restarts.bin.run"));

    // The restart tests read it as 3 rows of 200 beside a sequential recording.
    ASSERT_EQ(tool({"entropy", "record", "--source", source, "--samples", "2000", "--out", path("seq.bin"),
                    "--timeout", "120"})
                  .exit_code,
              0);
    run_result assess = tool({"entropy", "assess", path("seq.bin"), "--source", source, "--restart-file",
                              path("restarts.bin"), "--restarts", "3"});
    ASSERT_EQ(assess.exit_code, 0) << assess.err;
    EXPECT_NE(assess.out.find("restart tests (3 restarts of 200 samples)"), std::string::npos) << assess.out;
    EXPECT_NE(assess.out.find("min-entropy after the restart tests = "), std::string::npos) << assess.out;
    EXPECT_EQ(tool({"entropy", "assess", path("seq.bin"), "--restart-file", path("restarts.bin"), "--restarts", "7"})
                  .exit_code,
              1);  // 600 samples are not 7 equal runs
}

TEST_F(ZrvtoolEntropy, RecordRefusesTheSourceTheModuleDoesNotUse) {
    const bool rdrand = tool({"status"}).out.find("entropy source:    RDRAND") != std::string::npos;
    run_result r = tool({"entropy", "record", "--source", rdrand ? "network" : "rdrand", "--samples", "10", "--out",
                         path("x.bin")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(rdrand ? "uses the RDRAND source" : "uses the network collector"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "x.bin"));
}

// Without --bits the width is the fewest bits that hold the file's largest
// value, as the reference SP 800-90B tool infers it: a file of 0/1 bytes is
// assessed as 1-bit symbols, not as bytes, and the report says so.
TEST_F(ZrvtoolEntropy, AssessInfersTheSymbolWidthFromTheLargestValue) {
    auto min_entropy = [](const std::string& report) {
        const size_t at = report.find("min-entropy = ");
        return at == std::string::npos ? std::string() : report.substr(at, report.find(' ', at + 14) - at);
    };
    const struct {
        unsigned largest;
        unsigned bits;
        const char* width_text;
    } cases[] = {
        {1, 1, "1 bit per symbol, the fewest that hold its largest value"},
        {3, 2, "2 bits per symbol, the fewest that hold its largest value"},
        {255, 8, "8 bits per symbol, the fewest that hold its largest value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.largest);
        // Skewed towards 0, so the estimate is well below the width, and the
        // largest value is certain to occur.
        std::mt19937 gen(c.largest);
        std::string samples(4000, '\0');
        for (char& v : samples) v = static_cast<char>(gen() % 4 == 0 ? gen() % (c.largest + 1) : 0);
        samples[1234] = static_cast<char>(c.largest);
        const std::string file = path("width-" + std::to_string(c.largest) + ".bin");
        spit(file, samples);

        run_result inferred = tool({"entropy", "assess", file});
        ASSERT_EQ(inferred.exit_code, 0) << inferred.err;
        EXPECT_NE(inferred.out.find(c.width_text), std::string::npos) << inferred.out;
        run_result told = tool({"entropy", "assess", file, "--bits", std::to_string(c.bits)});
        ASSERT_EQ(told.exit_code, 0) << told.err;
        EXPECT_EQ(told.out.find("the fewest that hold"), std::string::npos) << told.out;
        ASSERT_FALSE(min_entropy(told.out).empty()) << told.out;
        EXPECT_EQ(min_entropy(inferred.out), min_entropy(told.out));
        if (c.bits < 8) {
            run_result as_bytes = tool({"entropy", "assess", file, "--bits", "8"});
            EXPECT_NE(min_entropy(as_bytes.out), min_entropy(inferred.out)) << "bytes and narrow symbols agree";
        }
        run_result json = tool({"entropy", "assess", file, "--json"});
        EXPECT_NE(json.out.find("\"bits_per_symbol\": " + std::to_string(c.bits) + ",\n  \"bits_per_symbol_inferred\": true"),
                  std::string::npos)
            << json.out;
    }
}

TEST_F(ZrvtoolEntropy, AssessChecksItsInput) {
    spit(dir / "one.bin", "x");
    EXPECT_EQ(tool({"entropy", "assess", path("one.bin")}).exit_code, 1);
    spit(dir / "wide.bin", std::string(100, '\x10'));
    run_result wide = tool({"entropy", "assess", path("wide.bin"), "--bits", "4"});
    EXPECT_EQ(wide.exit_code, 1);
    EXPECT_NE(wide.err.find("more than 4 bits"), std::string::npos) << wide.err;
    EXPECT_EQ(tool({"entropy", "assess"}).exit_code, 2);
    run_result help = tool({"entropy", "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("entropy record"), std::string::npos);
    EXPECT_NE(help.out.find("entropy assess"), std::string::npos);
}

}  // namespace

#endif  // ZRVTOOL_PATH
