// Test records: the outcome of the start-up tests ("IntegrityStatus") and the
// cause of entering the error state ("FailureStateCause"), written under
// "SOFTWARE\Tarvel\Ombrel\V1\FIPSTestRecords\<module>_<program>" in the
// registry store, HKEY_LOCAL_MACHINE first, HKEY_CURRENT_USER on failure.
#ifndef ZRV_FRAME_TEST_RECORDS_H
#define ZRV_FRAME_TEST_RECORDS_H

#include <cstdint>

// Writes "IntegrityStatus" as "Passed" or "Failed". Throws ZRV_exception
// 0xCC000008 when a path or the key cannot be had.
void record_integrity_status(bool passed);

// Writes "FailureStateCause" from "0x%08lX : %s" ("<empty>" for a null or
// empty message). Never throws.
void record_failure_cause(const char* message, uint32_t code) noexcept;

#endif
