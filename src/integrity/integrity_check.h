// ZRV_integrity_check: proves the module file unchanged against the HMAC-SHA-256
// integrity record it carries, after proving its own HMAC with the RFC 4231
// known answers. ZRV_fips_mode: reports that the module runs in FIPS mode.
// Nothing here throws or records anything; every failure is the result 0.
#ifndef ZRV_INTEGRITY_INTEGRITY_CHECK_H
#define ZRV_INTEGRITY_INTEGRITY_CHECK_H

#include <atomic>
#include <cstdio>

#include "frame/instance_impl.h"
#include "zrv/integrity.h"

class ZRV_integrity_check final : public ZRVi_integrity_check {
public:
    ZRV_integrity_check() = default;

    int self_test() override;                                   // slot 2
    int verify_source(ZRVi_integrity_source* source) override;  // slot 3
    int verify_file(const char* path) override;                 // slot 4
    int verify_file_wide(const ZRV_wchar* path) override;       // slot 5
    virtual ~ZRV_integrity_check();                             // slot 6
    // Checks an open stream (opened for binary reading) and closes it on
    // every path, including a null result from the self test.
    virtual int verify_stream(std::FILE* stream);  // slot 7
    ZRV_INSTANCE_METHODS                           // slot 8: ref_count

private:
    ZRV_instance_impl m_ref;
    std::atomic<int32_t> m_self_test_done{0};
    std::atomic<int32_t> m_self_test_result{0};
};

class ZRV_fips_mode final : public ZRVi_fips_mode {
public:
    int32_t is_fips_mode() override { return 1; }  // slot 2
    ZRV_INSTANCE_METHODS                           // slot 3: ref_count
    virtual ~ZRV_fips_mode() = default;            // slot 4

private:
    ZRV_instance_impl m_ref;
};

#endif
