// The module's binary surface: exactly one exported function, no OpenSSL or
// C++ runtime symbols for a caller to bind to.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {
struct dynamic_symbol {
    char type;
    std::string name;
};

std::vector<dynamic_symbol> defined_dynamic_symbols(const std::string& path) {
    std::vector<dynamic_symbol> symbols;
    std::string command = "nm -D --defined-only '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return symbols;
    char line[4096];
    while (fgets(line, sizeof(line), pipe)) {
        // "<address> <type> <name>"
        char type = 0;
        char name[4000] = {};
        if (sscanf(line, "%*s %c %3999s", &type, name) == 2) symbols.push_back({type, name});
    }
    pclose(pipe);
    return symbols;
}
}  // namespace

TEST(ModuleExports, ExactlyOneFunctionIsExported) {
    auto symbols = defined_dynamic_symbols(ZRV_MODULE_PATH);
    ASSERT_FALSE(symbols.empty()) << "nm found no dynamic symbols in " << ZRV_MODULE_PATH;
    std::set<std::string> functions;
    for (const auto& s : symbols)
        if (s.type == 'T' || s.type == 't' || s.type == 'W' || s.type == 'i') functions.insert(s.name);
    EXPECT_EQ(functions, std::set<std::string>{"ZRV_create_interface_factory"});
}

TEST(ModuleExports, OnlyInterfaceAndExceptionTypeInformationBesidesTheEntryPoint) {
    for (const auto& s : defined_dynamic_symbols(ZRV_MODULE_PATH)) {
        if (s.name == "ZRV_create_interface_factory") continue;
        const bool type_info = s.name.rfind("_ZTI", 0) == 0 || s.name.rfind("_ZTS", 0) == 0;
        const bool ours = s.name.find("ZRVi_") != std::string::npos ||
                          (s.name.find("ZRV_") != std::string::npos && s.name.find("exception") != std::string::npos);
        EXPECT_TRUE(type_info && ours) << "unexpected export: " << s.name;
    }
}
