// entropy.h: entropy sources and the random source.
#ifndef ZRV_ENTROPY_H
#define ZRV_ENTROPY_H

#include "zrv/instance.h"

class ZRV_TYPE_VISIBLE ZRVi_rand_entropy : public ZRVi_instance {
public:
    // Writes at most count_wanted bytes (the hardware source: whole 4-byte
    // words within output_size) and returns how many; *out_count, when given,
    // receives the same number.
    virtual uint32_t get_entropy(uint32_t count_wanted, uint8_t* output, uint32_t output_size,
                                 uint32_t* out_count) = 0;  // slot 2
};
ZRV_INTERFACE_NAME(ZRVi_rand_entropy);

// Marks an approved source; adds no operation.
class ZRV_TYPE_VISIBLE ZRVi_rand_entropy_fips : public ZRVi_rand_entropy {};
ZRV_INTERFACE_NAME(ZRVi_rand_entropy_fips);

class ZRV_TYPE_VISIBLE ZRVi_rand_source : public ZRVi_instance {
public:
    virtual int32_t get_random_bytes(uint32_t length, uint8_t* output) = 0;  // slot 2: returns 0
    virtual void add_seed(const uint8_t* bytes, uint32_t length) = 0;        // slot 3
};
ZRV_INTERFACE_NAME(ZRVi_rand_source);

#endif
