// Fault points of the toolkit, on the test seam (base/test_seam.h). Each
// operation passes ZRV_TEST_FAULT under its own name ("ctk_encrypt") on
// entry, and returns the value of a fault armed there as its code; an
// operation that reports an output length passes a second point after it
// succeeded, "ctk_encrypt/length", whose value is added to the length. In test
// builds a test arms either after a number of good calls; the shipped module
// has neither the points nor their checks.
#ifndef ZRV_CRYPTO_TOOLKIT_CTK_FAULT_H
#define ZRV_CRYPTO_TOOLKIT_CTK_FAULT_H

#include <cstdint>
#include <string>

#include "base/test_seam.h"

// The name of the length fault of operation.
inline std::string ctk_length_fault(const char* operation) { return std::string(operation) + "/length"; }

#endif
