// integrity_key: the 32-byte HMAC key of the module's integrity record. It is
// the build setting ZRV_INTEGRITY_KEY (64 hex digits), compiled into the
// module and into the sealing tool, which writes the record with it.
#ifndef ZRV_INTEGRITY_INTEGRITY_KEY_H
#define ZRV_INTEGRITY_INTEGRITY_KEY_H

#include <cstddef>
#include <cstdint>

constexpr size_t INTEGRITY_KEY_SIZE = 32;

// The key bytes (static storage, never null).
const uint8_t* integrity_key() noexcept;

#endif
