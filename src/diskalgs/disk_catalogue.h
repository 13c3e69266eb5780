// ZRV_crypto_disk_algs: the catalogue of disk algorithm descriptors and the
// pre-boot module images.
//
// Built lazily by the first check or get_descriptor and then fixed: Built
// with 1 (restricted) or 4 descriptors, or Failed with none when the AES
// known-answer test did not pass. Takes no lock: the start-up tests make the
// first call before the object is shared. Neither throws nor looks at the
// error state; in restricted mode slots 1 to 5 of the descriptor handed out
// are guards that refuse in the error state.
#ifndef ZRV_DISKALGS_DISK_CATALOGUE_H
#define ZRV_DISKALGS_DISK_CATALOGUE_H

#include "frame/instance_impl.h"
#include "zrv/diskalgs.h"

class ZRV_crypto_disk_algs : public ZRVi_crypto_disk_algs {
public:
    explicit ZRV_crypto_disk_algs(int32_t restricted) noexcept;
    virtual ~ZRV_crypto_disk_algs();  // slot 5
    ZRV_INSTANCE_METHODS              // ref_count: slot 6

    int32_t check() override;
    int32_t get_descriptor(uint32_t index, ZRV_disk_alg_descriptor* destination) override;
    uint32_t get_module_image(int32_t algorithm_id, uint8_t* destination, uint32_t capacity) override;
    virtual int32_t build_catalogue();  // slot 7

private:
    ZRV_instance_impl m_ref;
    ZRV_disk_alg_descriptor m_table[256];
    uint32_t m_count = 0;
    uint32_t m_built = 0;
    uint32_t m_restricted;
};

#endif
