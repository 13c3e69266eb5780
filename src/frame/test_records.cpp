// PENDING: replaced by the registry-backed records (state/integrity work).
#include "frame/test_records.h"

void record_integrity_status(bool) {}
void record_failure_cause(const char*, uint32_t) noexcept {}
