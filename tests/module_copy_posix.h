// A private copy of the test build for caller tests of the entropy sources
// (Linux): a registry store of its own, and the processor features set for
// the source wanted.
#ifndef ZRV_TESTS_MODULE_COPY_POSIX_H
#define ZRV_TESTS_MODULE_COPY_POSIX_H

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "module_loader.h"

namespace entropy_tests {

class scoped_env {
public:
    scoped_env(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_saved = old, m_had = true;
        setenv(name, value.c_str(), 1);
    }
    ~scoped_env() {
        if (m_had)
            setenv(m_name, m_saved.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::string m_saved;
    bool m_had = false;
};

enum class source_kind { collector, hardware };

// A private copy of the test build with a registry store of its own and the
// processor features set for the entropy source wanted: RDRAND masked off
// for the network collector; RDRAND (and the vendor it is trusted from)
// for the hardware source, which then needs a processor that has it.
class module_copy {
public:
    explicit module_copy(source_kind kind) {
        char pattern[] = "/tmp/zrv-lifecycle-XXXXXX";
        m_dir = mkdtemp(pattern);
        std::filesystem::copy_file(ZRV_SEAMED_MODULE_PATH, m_dir / "xolkrt32.so");
        m_store = std::make_unique<scoped_env>("ZRV_REGISTRY_ROOT", (m_dir / "store").string());
        // Read once, when the module is loaded.
        scoped_env mask("ZRV_TEST_BREAK", kind == source_kind::collector ? "os_cpu_off=2" : "os_cpu_on=3");
        m_module = std::make_unique<loaded_module>((m_dir / "xolkrt32.so").string());
    }
    ~module_copy() {
        m_module.reset();
        m_store.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    const loaded_module& module() const { return *m_module; }
    std::filesystem::path registry_value(const char* name) const {
        return m_dir / "store/persistent/HKEY_LOCAL_MACHINE/SOFTWARE/Tarvel Quillon/Fips" / name;
    }

private:
    std::filesystem::path m_dir;
    std::unique_ptr<scoped_env> m_store;
    std::unique_ptr<loaded_module> m_module;
};

inline void release_tree(ZRVi_factory* root) {
    root->clear();
    root->release();
}

// True when the root's entropy source is the network collector.
inline bool is_collector(ZRVi_factory* root) {
    ZRVi_instance* source = root->create_interface("class ZRVi_rand_entropy", nullptr);
    const bool collector = source && !dynamic_cast<ZRVi_rand_entropy_fips*>(source);
    if (source) source->release();
    return collector;
}

// Why a sanitizer runtime of this build cannot follow children that start
// threads after a fork from a parent whose other threads keep working
// (allocating) meanwhile, or null where it can. AddressSanitizer (clang 14)
// does not hold its allocator across fork(): such a child can hang in it
// when it starts its capture thread, inside the runtime, where the module
// has no say (glibc's own allocator is held across fork, so plain builds
// never do).
inline const char* sanitizer_cannot_follow_busy_fork() {
#if defined(__SANITIZE_ADDRESS__)
    return "AddressSanitizer's allocator is not held across fork(): a child of a busy parent can hang in it";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return "AddressSanitizer's allocator is not held across fork(): a child of a busy parent can hang in it";
#endif
#endif
    return nullptr;
}

}  // namespace entropy_tests

#endif
