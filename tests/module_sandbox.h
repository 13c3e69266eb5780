// A private directory holding a copy of a module, and the test records that
// the copy leaves in the platform's registry store (Linux: a store of its
// own under ZRV_REGISTRY_ROOT; Windows: the registry itself, whose record
// key the sandbox empties before and after). Records are read through the
// store's own interface, never as files.
#ifndef ZRV_TESTS_MODULE_SANDBOX_H
#define ZRV_TESTS_MODULE_SANDBOX_H

#include <filesystem>
#include <string>

enum class record_hive { local_machine, current_user };

class module_sandbox {
public:
    // folder_name: the directory's name (made unique); the copy keeps the
    // module's base name, from which the record key is built.
    explicit module_sandbox(const std::string& module = ZRV_MODULE_PATH,
                            const std::u8string& folder_name = u8"zrv-startup");
    ~module_sandbox();
    module_sandbox(const module_sandbox&) = delete;
    module_sandbox& operator=(const module_sandbox&) = delete;

    const std::filesystem::path& module() const { return m_module; }
    void flip_byte(std::streamoff offset);
    // Offset of the first occurrence of text in the copy (a constant the
    // module carries, so a byte there is covered and harmless to loading);
    // -1 when absent.
    std::streamoff offset_of(const std::string& text) const;

    // Raw bytes of a test-record value, or empty when absent.
    std::string record(record_hive hive, const char* value) const;
    // A byte-string value as a program reads it back, with its NUL (the
    // Windows registry keeps it as UTF-16 and converts it back).
    std::string byte_string_record(record_hive hive, const char* value) const;

    // Makes the record key impossible to create under the hive (both when
    // both is set). False where the store cannot be made so; callers skip.
    bool make_unwritable(record_hive hive);

private:
    std::filesystem::path m_dir, m_module;
    std::string m_saved_root;
};

// A UTF-16 record ("IntegrityStatus") as the store holds it: the ASCII text
// in UTF-16LE with its terminator.
std::string stored_utf16(const char* text);

// Sets (value non-null) or removes an environment variable of the process.
void set_process_env(const char* name, const char* value);

struct scoped_env {
    scoped_env(const char* name, const char* value) : m_name(name) { set_process_env(name, value); }
    ~scoped_env() { set_process_env(m_name, nullptr); }
    const char* m_name;
};

#endif
