// Where the Linux store keeps each hive and kind of key, from the
// environment: the one table the registry backend and zrvtool both follow.
#include "os/posix/registry_location.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "testing/os_test_support.h"

namespace {

const char* const k_variables[] = {"ZRV_REGISTRY_ROOT", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "HOME"};

// Sets the four variables the store reads for one case and restores them.
class store_environment {
public:
    store_environment(std::initializer_list<std::optional<const char*>> values) {
        size_t i = 0;
        for (const std::optional<const char*>& value : values) {
            const char* old = std::getenv(k_variables[i]);
            m_saved.push_back(old ? std::optional<std::string>(old) : std::nullopt);
            os_test_set_env(k_variables[i], value ? *value : nullptr);
            ++i;
        }
    }
    ~store_environment() {
        for (size_t i = 0; i < m_saved.size(); ++i)
            os_test_set_env(k_variables[i], m_saved[i] ? m_saved[i]->c_str() : nullptr);
    }

private:
    std::vector<std::optional<std::string>> m_saved;
};

// The four variables as one case sets them (nullopt: unset).
struct environment_values {
    std::optional<const char*> root, runtime, config, home;
};

struct location_case {
    const char* name;
    environment_values environment;
    os_hive hive;
    bool volatile_keys;
    const char* base;  // nullptr: no location; "": the per-user runtime fallback
    std::vector<std::string> components;
    bool may_create_base;
};

const std::vector<std::string> k_lm = {"xolkrt32", "registry", "HKEY_LOCAL_MACHINE"};
const std::vector<std::string> k_cu = {"xolkrt32", "registry", "HKEY_CURRENT_USER"};
constexpr os_hive lm = os_hive::local_machine, cu = os_hive::current_user;
constexpr bool volatile_keys = true, persistent_keys = false;

TEST(RegistryLocation, EachHiveAndKindFromTheEnvironment) {
    const std::nullopt_t unset = std::nullopt;
    const location_case cases[] = {
        {"moved store, volatile", {"/srv/s", "/run/user/7", unset, "/home/u"}, cu, volatile_keys, "/srv/s",
         {"volatile", "HKEY_CURRENT_USER"}, true},
        {"moved store, persistent", {"/srv/s", unset, unset, unset}, lm, persistent_keys, "/srv/s",
         {"persistent", "HKEY_LOCAL_MACHINE"}, true},
        {"relative moved store", {"srv", unset, unset, "/home/u"}, lm, volatile_keys, nullptr, {}, false},
        {"empty moved store is no move", {"", unset, unset, unset}, lm, volatile_keys, "/run", k_lm, false},
        {"machine, volatile", {unset, unset, unset, unset}, lm, volatile_keys, "/run", k_lm, false},
        {"machine, persistent", {unset, unset, "/c", "/home/u"}, lm, persistent_keys, "/etc", k_lm, false},
        {"user, volatile", {unset, "/run/user/7", unset, unset}, cu, volatile_keys, "/run/user/7", k_cu, false},
        {"user, volatile, runtime directory unset", {unset, unset, unset, "/home/u"}, cu, volatile_keys, "", k_cu,
         false},
        {"user, volatile, runtime directory empty", {unset, "", unset, unset}, cu, volatile_keys, "", k_cu, false},
        {"user, volatile, runtime directory relative", {unset, "run", unset, "/home/u"}, cu, volatile_keys, nullptr,
         {}, false},
        {"user, persistent", {unset, unset, "/c", "/home/u"}, cu, persistent_keys, "/c", k_cu, true},
        {"user, persistent, config relative", {unset, unset, "c", "/home/u"}, cu, persistent_keys, "/home/u/.config",
         k_cu, true},
        {"user, persistent, no home", {unset, unset, unset, unset}, cu, persistent_keys, nullptr, {}, false},
        {"user, persistent, home relative", {unset, unset, unset, "home"}, cu, persistent_keys, nullptr, {}, false},
    };
    for (const location_case& c : cases) {
        SCOPED_TRACE(c.name);
        const environment_values& e = c.environment;
        store_environment environment({e.root, e.runtime, e.config, e.home});
        posix_hive_location where;
        where.base = "left over";
        ASSERT_EQ(posix_locate_hive(c.hive, c.volatile_keys, where), c.base != nullptr);
        if (!c.base) continue;
        EXPECT_EQ(where.base, c.base);
        EXPECT_EQ(where.user_runtime_fallback, std::string(c.base).empty());
        EXPECT_EQ(where.components, c.components);
        EXPECT_EQ(where.may_create_base, c.may_create_base);
    }
}

TEST(RegistryLocation, NamesThatNeverReachTheFileSystem) {
    using namespace std::string_view_literals;
    for (std::string_view bad : {""sv, "."sv, ".."sv, "a/b"sv, "/"sv, "a\0b"sv})
        EXPECT_FALSE(posix_store_name_valid(bad));
    for (std::string_view good : {"Fips"sv, "..."sv, "Tarvel Quillon"sv, ".hidden"sv, "a\\b"sv})
        EXPECT_TRUE(posix_store_name_valid(good)) << good;
}

}  // namespace
