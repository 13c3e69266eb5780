// run_integrity_tests against a root whose three test objects are fakes: which
// tests run in which order, when the outcome is recorded, and that every
// object obtained is released again.
#include "module/startup_tests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/utf16_text.h"
#include "frame/factory.h"
#include "os/paths.h"
#include "testing/scoped_registry_root.h"
#include "zrv/zrv.h"

namespace fs = std::filesystem;

namespace {

// How one fake test object behaves.
enum class outcome { absent, passes, fails, throws };

std::vector<std::string> g_calls;
int g_live = 0;

void act(const std::string& call, outcome how) {
    g_calls.push_back(call);
    if (how == outcome::throws) throw ZRV_exception("fake failure", 0xCC000007u);
}

#define FAKE_INSTANCE_METHODS                               \
    int32_t add_ref() override { return m_ref.add_ref(); }  \
    void release() override {                               \
        if (m_ref.release()) delete this;                   \
    }                                                       \
    ZRV_instance_impl m_ref

class fake_check : public ZRVi_integrity_check {
public:
    explicit fake_check(outcome how) : m_how(how) { ++g_live; }
    virtual ~fake_check() { --g_live; }
    FAKE_INSTANCE_METHODS;
    int self_test() override { return 1; }
    int verify_source(ZRVi_integrity_source*) override { return 0; }
    int verify_file(const char* path) override {
        act(std::string("verify_file ") + (path ? path : "(null)"), m_how);
        return m_how == outcome::passes;
    }
    int verify_file_wide(const ZRV_wchar* path) override {
        std::string utf8 = "(null)";
        if (path) utf16_to_utf8(std::u16string_view(path), utf8);
        act("verify_file_wide " + utf8, m_how);
        return m_how == outcome::passes;
    }

private:
    outcome m_how;
};

class fake_self_tests : public ZRVi_crypto_self_tests {
public:
    explicit fake_self_tests(outcome how) : m_how(how) { ++g_live; }
    virtual ~fake_self_tests() { --g_live; }
    FAKE_INSTANCE_METHODS;
    bool run_tests() override {
        act("run_tests", m_how);
        return m_how == outcome::passes;
    }

private:
    outcome m_how;
};

class fake_disk_algs : public ZRVi_crypto_disk_algs {
public:
    explicit fake_disk_algs(outcome how) : m_how(how) { ++g_live; }
    virtual ~fake_disk_algs() { --g_live; }
    FAKE_INSTANCE_METHODS;
    int32_t check() override {
        act("check", m_how);
        return m_how == outcome::passes;
    }
    int32_t get_descriptor(uint32_t, ZRV_disk_alg_descriptor*) override { return 0; }
    uint32_t get_module_image(int32_t, uint8_t*, uint32_t) override { return 0; }

private:
    outcome m_how;
};

#undef FAKE_INSTANCE_METHODS

class fake_root : public ZRV_factory {
public:
    fake_root(outcome check, outcome self_tests, outcome disk_algs)
        : m_check(check), m_self_tests(self_tests), m_disk_algs(disk_algs) {}
    ZRVi_instance* create_interface(const char* name, ZRVi_factory*) override {
        if (zrv_interface_name_equals(name, ZRV_name_ZRVi_integrity_check) && m_check != outcome::absent)
            return new fake_check(m_check);
        if (zrv_interface_name_equals(name, ZRV_name_ZRVi_crypto_self_tests) && m_self_tests != outcome::absent)
            return new fake_self_tests(m_self_tests);
        if (zrv_interface_name_equals(name, ZRV_name_ZRVi_crypto_disk_algs) && m_disk_algs != outcome::absent)
            return new fake_disk_algs(m_disk_algs);
        return nullptr;
    }

private:
    outcome m_check, m_self_tests, m_disk_algs;
};

std::string recorded_status() {
    const std::string raw = scoped_registry_root::record(os_hive::local_machine, u"IntegrityStatus");
    std::string ascii;  // UTF-16LE with its NUL, narrowed
    for (size_t i = 0; i + 1 < raw.size(); i += 2)
        if (raw[i]) ascii.push_back(raw[i]);
    return ascii;
}

TEST(StartupTests, OrderOfTheTestsAndWhenTheOutcomeIsRecorded) {
    // The file is checked by its UTF-16 path where the platform has one.
    std::string verify;
    std::u16string wide_path;
    std::string module_path;
    if (os_module_path_wide(wide_path)) {
        ASSERT_TRUE(utf16_to_utf8(wide_path, module_path));
        verify = "verify_file_wide " + module_path;
    } else {
        ASSERT_TRUE(os_module_path(module_path));
        verify = "verify_file " + module_path;
    }
    using o = outcome;
    struct {
        const char* what;
        outcome check, self_tests, disk_algs;
        bool passed;
        std::vector<std::string> calls;
        const char* record;  // "" when nothing may be recorded
    } cases[] = {
        {"all pass", o::passes, o::passes, o::passes, true, {verify, "run_tests", "check"}, "Passed"},
        {"no integrity check", o::absent, o::passes, o::passes, false, {}, ""},
        {"file does not verify", o::fails, o::passes, o::passes, false, {verify}, "Failed"},
        {"verification throws", o::throws, o::passes, o::passes, false, {verify}, "Failed"},
        {"self tests fail", o::passes, o::fails, o::passes, false, {verify, "run_tests"}, "Failed"},
        {"no self tests", o::passes, o::absent, o::passes, false, {verify}, "Failed"},
        {"self tests throw", o::passes, o::throws, o::passes, false, {verify, "run_tests"}, ""},
        {"disk check fails", o::passes, o::passes, o::fails, false, {verify, "run_tests", "check"}, "Failed"},
        {"no disk catalogue", o::passes, o::passes, o::absent, false, {verify, "run_tests"}, "Failed"},
        {"disk check throws", o::passes, o::passes, o::throws, false, {verify, "run_tests", "check"}, ""},
    };
    for (const auto& c : cases) {
        scoped_registry_root store;
        g_calls.clear();
        ZRV_interface_ptr<fake_root> root(new fake_root(c.check, c.self_tests, c.disk_algs));
        EXPECT_EQ(run_integrity_tests(root.get()), c.passed) << c.what;
        EXPECT_EQ(g_calls, c.calls) << c.what;
        EXPECT_EQ(recorded_status(), c.record) << c.what;
        EXPECT_EQ(g_live, 0) << c.what << ": every test object is released";
    }
}

TEST(StartupTests, NoWritableHiveFailsAfterEveryTestPassed) {
    scoped_registry_root store;
    if (!store.make_unwritable(os_hive::local_machine) || !store.make_unwritable(os_hive::current_user))
        GTEST_SKIP() << "no unwritable hive to be had here";
    g_calls.clear();
    ZRV_interface_ptr<fake_root> root(new fake_root(outcome::passes, outcome::passes, outcome::passes));
    EXPECT_FALSE(run_integrity_tests(root.get()));
    EXPECT_EQ(g_calls.size(), 3u) << "every test ran";
    EXPECT_EQ(g_live, 0);
}

}  // namespace
