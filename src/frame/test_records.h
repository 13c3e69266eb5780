// Test records: the outcome of the start-up tests ("IntegrityStatus") and the
// cause of entering the error state ("FailureStateCause"), written under
// "SOFTWARE\Tarvel\Ombrel\V1\FIPSTestRecords\<module>_<program>" in the
// registry store as a volatile key, HKEY_LOCAL_MACHINE first,
// HKEY_CURRENT_USER when the key cannot be opened or written there.
#ifndef ZRV_FRAME_TEST_RECORDS_H
#define ZRV_FRAME_TEST_RECORDS_H

#include <cstdint>
#include <string>

// Writes "IntegrityStatus" as UTF-16 "Passed" or "Failed" with its NUL.
// Throws ZRV_exception 0xCC000008 when a path is missing ("...: no module
// path", "...: no exe path") or the value lands under neither hive.
void record_integrity_status(bool passed);

// Writes "FailureStateCause" as the byte string "0x%08lX : %s" ("<empty>" for
// a null or empty message), at most 254 characters and its NUL. Never throws.
void record_failure_cause(const char* message, uint32_t code) noexcept;

// The key path for a module file and a program file: the prefix, the base
// name (no directory, no extension, at most 63 UTF-16 units) of each, joined by "_".
std::u16string test_record_key_path(const std::string& module_path, const std::string& program_path);

#endif
