/*
 * Creates objects by interface name through a tree of factories. A request goes to the children
 * first, together with the root it started from, and a factory tries its own names only when no
 * child answered; null means nobody did. Shared objects stay in a slot or an atomic pointer until
 * clear(), while the rest are made per request. Children hold references on their parents, so an
 * owner calls clear() before its last release().
 */
#include "module/concrete_factories.h"

#include "crypto/crypto_makers.h"
#include "diskalgs/diskalgs_makers.h"
#include "entropy/entropy_makers.h"
#include "frame/buffer.h"
#include "integrity/integrity_makers.h"
#include "platform/platform_makers.h"

// ---- ZRV_crypto_lib_factory ------------------------------------------------

ZRV_crypto_lib_factory::ZRV_crypto_lib_factory() { add_factory(new ZRV_platform_lib_factory(this)); }

// Clearing here, not in the base destructor, matters: the platform child drops its reference on
// this factory as it goes, and that release() needs m_own_ref, which is gone once the base
// destructor runs.
ZRV_crypto_lib_factory::~ZRV_crypto_lib_factory() { ZRV_crypto_lib_factory::clear(); }

// The platform child is not added back, so a cleared factory answers from create_own alone.
void ZRV_crypto_lib_factory::clear() {
    ZRV_factory::clear();
    m_random_gen.reset();
}

ZRVi_instance* ZRV_crypto_lib_factory::create_interface(const char* interface_name, ZRVi_factory* root) {
    if (!interface_name) return nullptr;
    // A null root means the request starts here, so this factory becomes the root that the makers
    // further down receive.
    if (!root) root = this;
    // Children's exceptions are not caught here; only our own constructors'.
    if (ZRVi_instance* found = ask_children(interface_name, root)) return found;
    // A ZRV_exception looks to the caller like an unknown name; other types, such as
    // std::bad_alloc, still propagate.
    try {
        return create_own(zrv_requested_name(interface_name), root);
    } catch (const ZRV_exception&) {
        return nullptr;
    }
}

// In the full tree the crypto factory below the dynamic factory is asked for these names before
// the root's own create_own, which therefore matters when that one returns null or after clear().
ZRVi_instance* ZRV_crypto_lib_factory::create_own(const zrv_requested_name& name, ZRVi_factory* root) {
    if (name.is(ZRV_name_ZRVi_buffer)) return static_cast<ZRVi_buffer*>(new ZRV_buffer(1));
    if (name.is(ZRV_name_ZRVi_crypto_self_tests)) return make_crypto_self_tests(root);
    if (name.is(ZRV_name_ZRVi_crypto_asym_encryptor)) return make_crypto_asym_encryptor(root);
    if (name.is(ZRV_name_ZRVi_crypto_asym_encryptor_var_pad)) return make_crypto_asym_encryptor_var_pad(root);
    // is_fips_mode() is virtual, so a derived factory can change the flag passed to both key
    // generators.
    if (name.is(ZRV_name_ZRVi_crypto_asym_key_gen)) return make_crypto_asym_key_gen(root, is_fips_mode());
    if (name.is(ZRV_name_ZRVi_crypto_asym_key_gen2)) return make_crypto_asym_key_gen2(root, is_fips_mode());
    if (name.is(ZRV_name_ZRVi_crypto_digest_gen)) return make_crypto_digest_gen(root);
    if (name.is(ZRV_name_ZRVi_crypto_enc_data)) return make_crypto_enc_data(root);
    if (name.is(ZRV_name_ZRVi_crypto_pkcs5_hash_gen)) return make_crypto_pkcs5_hash_gen(root);
    if (name.is(ZRV_name_ZRVi_crypto_pkcs5_hash_gen2)) return make_crypto_pkcs5_hash_gen2(root);
    if (name.is(ZRV_name_ZRVi_crypto_sym_encryptor)) return make_crypto_sym_encryptor(root);
    // The first request's root is built into the shared source; later requests get that same
    // object, even with a different root, until clear().
    if (name.is(ZRV_name_ZRVi_rand_source))
        return m_random_gen.get_or_create([root] { return make_crypto_random_gen(root); });
    if (name.is(ZRV_name_ZRVi_crypto_pkcs8_to_binary_converter)) return make_crypto_pkcs8_converter();
    return nullptr;
}

// ---- ZRV_platform_lib_factory ----------------------------------------------

ZRV_platform_lib_factory::ZRV_platform_lib_factory(ZRVi_factory* root)
    : m_root(ZRV_ref<ZRVi_factory>::share(root)) {}

// The root's reference goes after the children, with the field.
ZRV_platform_lib_factory::~ZRV_platform_lib_factory() { ZRV_factory::clear(); }

ZRVi_instance* ZRV_platform_lib_factory::create_interface(const char* interface_name, ZRVi_factory* root) {
    if (!interface_name) return nullptr;
    if (!root) root = this;
    if (ZRVi_instance* found = ask_children(interface_name, root)) return found;
    const zrv_requested_name name(interface_name);
    // A ZRV_exception from a maker falls through to the null return, the same result as for an
    // unknown name.
    try {
        if (name.is(ZRV_name_ZRVi_event)) return make_event(root);
        if (name.is(ZRV_name_ZRVi_mutex)) return make_mutex();
        if (name.is(ZRV_name_ZRVi_thread_manager)) return make_thread_manager();
    } catch (const ZRV_exception&) {
    }
    return nullptr;
}

// ---- ZRV_integrity_lib_factory ---------------------------------------------

ZRV_integrity_lib_factory::ZRV_integrity_lib_factory(ZRVi_factory* parent)
    : m_parent(ZRV_ref<ZRVi_factory>::share(parent)) {}

// The parent's reference goes after the children, with the field.
ZRV_integrity_lib_factory::~ZRV_integrity_lib_factory() { ZRV_integrity_lib_factory::clear(); }

// m_parent is kept: the reference on the parent ends with this object, which normally happens when
// the parent clears its children.
void ZRV_integrity_lib_factory::clear() {
    ZRV_factory::clear();
    m_integrity_check.reset();
}

ZRVi_instance* ZRV_integrity_lib_factory::create_interface(const char* interface_name, ZRVi_factory* root) {
    if (!interface_name) return nullptr;
    if (!root) root = this;
    if (ZRVi_instance* found = ask_children(interface_name, root)) return found;
    const zrv_requested_name name(interface_name);
    // Exceptions of our own constructors pass on to the caller here.
    if (name.is(ZRV_name_ZRVi_integrity_check))
        return m_integrity_check.get_or_create([] { return make_integrity_check(); });
    if (name.is(ZRV_name_ZRVi_fips_mode)) return make_fips_mode();
    return nullptr;
}

// ---- ZRV_crypto_dynamic_factory --------------------------------------------

ZRV_crypto_dynamic_factory::ZRV_crypto_dynamic_factory(ZRVi_factory* system_factory) {
    if (!system_factory)
        throw ZRV_initialization_exception("ZRV_crypto_dynamic_factory: null system_factory", ZRV_E_INITIALIZATION);
    // The release store pairs with the acquire load in create_interface, so a thread that sees the
    // pointer also sees the constructed source.
    m_entropy.store(make_entropy_source(system_factory), std::memory_order_release);
    try {
        add_factory(new ZRV_crypto_lib_factory());
        add_factory(new ZRV_integrity_lib_factory(this));
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the entropy source and any
        // child already added are taken down by hand.
        ZRV_crypto_dynamic_factory::clear();
        throw;
    }
}

ZRV_crypto_dynamic_factory::~ZRV_crypto_dynamic_factory() { ZRV_crypto_dynamic_factory::clear(); }

void ZRV_crypto_dynamic_factory::clear() {
    // The exchange lets one caller take the pointer, so a clear() followed by the destructor stops
    // the source once. Stopping comes before the release because other holders may keep the object
    // alive afterwards.
    if (ZRVi_rand_entropy* source = m_entropy.exchange(nullptr, std::memory_order_acq_rel)) {
        stop_entropy_source(source);
        source->release();
    }
    ZRV_factory::clear();
    m_disk_algs.reset();
}

ZRVi_instance* ZRV_crypto_dynamic_factory::create_interface(const char* interface_name, ZRVi_factory* root) {
    if (!interface_name) return nullptr;
    if (!root) root = this;
    if (ZRVi_instance* found = ask_children(interface_name, root)) return found;
    const zrv_requested_name name(interface_name);
    // Both names give the same source, with a new reference for the caller. After clear() the
    // answer is null, since the source is made in the constructor and not on demand.
    if (name.is(ZRV_name_ZRVi_rand_entropy) || name.is(ZRV_name_ZRVi_rand_entropy_fips)) {
        ZRVi_rand_entropy* source = m_entropy.load(std::memory_order_acquire);
        if (!source) return nullptr;
        source->add_ref();
        return source;
    }
    // Unlike the entropy source, the catalogue is made on demand, so a request after clear() fills
    // the slot again.
    if (name.is(ZRV_name_ZRVi_crypto_disk_algs))
        return m_disk_algs.get_or_create([] { return make_crypto_disk_algs(1); });
    return nullptr;
}

// ---- the tree --------------------------------------------------------------

ZRV_crypto_lib_factory* zrv_build_factory_tree() {
    auto* root = new ZRV_crypto_lib_factory();
    try {
        root->add_factory(new ZRV_integrity_lib_factory(root));
        root->add_factory(new ZRV_crypto_dynamic_factory(root));
    } catch (...) {
        // A release() would not be enough: the platform child already holds a reference on root,
        // so the count would stay above zero. The destructor clears the children instead.
        delete root;
        throw;
    }
    return root;
}
