// integrity.h: the module integrity check, its caller-implemented data source,
// and the FIPS mode object.
#ifndef ZRV_INTEGRITY_H
#define ZRV_INTEGRITY_H

#include "zrv/instance.h"

// Implemented by a caller of verify_source. The module calls only read_at and
// size and never adds or releases references.
class ZRV_TYPE_VISIBLE ZRVi_integrity_source : public ZRVi_instance {
public:
    // Non-zero when exactly count bytes from offset were copied to destination.
    virtual int read_at(uint32_t offset, uint32_t count, uint8_t* destination) = 0;  // slot 2
    virtual uint32_t size() = 0;                                                     // slot 3
};
ZRV_INTERFACE_NAME(ZRVi_integrity_source);

class ZRV_TYPE_VISIBLE ZRVi_integrity_check : public ZRVi_instance {
public:
    virtual int self_test() = 0;                                   // slot 2
    virtual int verify_source(ZRVi_integrity_source* source) = 0;  // slot 3
    virtual int verify_file(const char* path) = 0;                 // slot 4
    virtual int verify_file_wide(const ZRV_wchar* path) = 0;       // slot 5
};
ZRV_INTERFACE_NAME(ZRVi_integrity_check);

class ZRV_TYPE_VISIBLE ZRVi_fips_mode : public ZRVi_instance {
public:
    virtual int32_t is_fips_mode() = 0;  // slot 2: always 1
};
ZRV_INTERFACE_NAME(ZRVi_fips_mode);

#endif
