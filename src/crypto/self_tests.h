// ZRV_crypto_self_tests: the known-answer tests of the toolkit algorithms the
// module offers, run at start-up and on request ("class
// ZRVi_crypto_self_tests"). Four groups in order: AES-256 ECB/CBC/CFB
// (SP 800-38A), RSA-2048 FIPS 186-3 generation with the pair-wise test, the
// HMAC_DRBG health test, SHA-1 and SHA-256 (FIPS 180). The first failing
// group ends the run, puts the module into its error state and records "Kat
// self tests failed". Holds no state; ignores the error state.
#ifndef ZRV_CRYPTO_SELF_TESTS_H
#define ZRV_CRYPTO_SELF_TESTS_H

#include "frame/instance_impl.h"
#include "zrv/zrv.h"

class ZRV_crypto_self_tests : public ZRVi_crypto_self_tests {
public:
    explicit ZRV_crypto_self_tests(ZRVi_factory* /*root, not kept*/) {}

    int32_t add_ref() override { return m_ref.add_ref(); }
    void release() override {
        if (m_ref.release()) delete this;
    }
    bool run_tests() override;
    virtual int32_t ref_count() const { return m_ref.ref_count(); }
    virtual ~ZRV_crypto_self_tests() = default;

    // The groups one by one (true = passed); exceptions count as failure.
    static bool run_aes_group();
    static bool run_rsa_group();
    static bool run_random_group();
    static bool run_digest_group();

private:
    ZRV_instance_impl m_ref;
};

#endif
