// The four concrete factories and the tree the entry point builds:
//
//   root ZRV_crypto_lib_factory
//     ZRV_platform_lib_factory            (holds root)
//     ZRV_integrity_lib_factory           (holds root)
//     ZRV_crypto_dynamic_factory          (entropy source made with root)
//       ZRV_crypto_lib_factory
//         ZRV_platform_lib_factory        (holds that factory)
//       ZRV_integrity_lib_factory         (holds the dynamic factory)
//
// Children hold references to their parents; clear() breaks the cycles.
#ifndef ZRV_MODULE_CONCRETE_FACTORIES_H
#define ZRV_MODULE_CONCRETE_FACTORIES_H

#include "frame/factory.h"
#include "frame/owned_ref.h"
#include "zrv/zrv.h"

class ZRV_crypto_lib_factory : public ZRV_factory {
public:
    ZRV_crypto_lib_factory();
    ~ZRV_crypto_lib_factory() override;

    // Its own count record, used instead of the base's.
    int32_t add_ref() override { return m_own_ref.add_ref(); }
    void release() override {
        if (m_own_ref.release()) delete this;
    }
    int32_t ref_count() const override { return m_own_ref.ref_count(); }
    void clear() override;
    ZRVi_instance* create_interface(const char* interface_name, ZRVi_factory* root) override;
    virtual bool is_fips_mode() { return true; }

private:
    ZRVi_instance* create_own(const zrv_requested_name& name, ZRVi_factory* root);

    ZRV_instance_impl m_own_ref;
    ZRV_shared_slot<ZRVi_rand_source> m_random_gen;
};

class ZRV_platform_lib_factory : public ZRV_factory {
public:
    explicit ZRV_platform_lib_factory(ZRVi_factory* root);
    ~ZRV_platform_lib_factory() override;

    int32_t add_ref() override { return m_own_ref.add_ref(); }
    void release() override {
        if (m_own_ref.release()) delete this;
    }
    int32_t ref_count() const override { return m_own_ref.ref_count(); }
    ZRVi_instance* create_interface(const char* interface_name, ZRVi_factory* root) override;

private:
    ZRV_instance_impl m_own_ref;
    ZRV_ref<ZRVi_factory> m_root;
};

class ZRV_integrity_lib_factory : public ZRV_factory {
public:
    explicit ZRV_integrity_lib_factory(ZRVi_factory* parent);
    ~ZRV_integrity_lib_factory() override;

    void clear() override;
    ZRVi_instance* create_interface(const char* interface_name, ZRVi_factory* root) override;

private:
    ZRV_ref<ZRVi_factory> m_parent;
    ZRV_shared_slot<ZRVi_integrity_check> m_integrity_check;
};

class ZRV_crypto_dynamic_factory : public ZRV_factory {
public:
    // Throws ZRV_initialization_exception 0xCC000007 for a null system factory.
    explicit ZRV_crypto_dynamic_factory(ZRVi_factory* system_factory);
    ~ZRV_crypto_dynamic_factory() override;

    void clear() override;
    ZRVi_instance* create_interface(const char* interface_name, ZRVi_factory* root) override;

private:
    ZRV_shared_slot<ZRVi_crypto_disk_algs> m_disk_algs;
    std::atomic<ZRVi_rand_entropy*> m_entropy{nullptr};
};

// Builds the whole tree of the entry point (steps 1 to 3). Throws on failure.
ZRV_crypto_lib_factory* zrv_build_factory_tree();

#endif
