#include "crypto/asym_key_gen.h"

#include <new>

#include "base/secure_wipe.h"
#include "crypto/crypto_makers.h"
#include "crypto/ctk_handles.h"
#include "crypto/rsa_procedures.h"
#include "frame/module_state.h"

namespace {

// A stack area that holds key material for one call.
struct wiped_area {
    uint8_t bytes[ZRV_crypto_asym_key_gen::key_area_size];
    ~wiped_area() { secure_wipe(bytes, sizeof(bytes)); }
    void zero() { secure_wipe(bytes, sizeof(bytes)); }
};

}  // namespace

ZRV_crypto_asym_key_gen::ZRV_crypto_asym_key_gen(ZRVi_factory* root, bool fips_mode) {
    zrv_check_error_state();
    zrv_require(root != nullptr, zrv_init_failure{zrv_msg::invalid_factory});
    // A failure below gives back what the fields already hold.
    m_root = ZRV_ref<ZRVi_factory>::share(root);
    m_fips = fips_mode;
    m_random = ZRV_ref<ZRVi_rand_source>::adopt(find_interface<ZRVi_rand_source>(root));
    zrv_require(static_cast<bool>(m_random), zrv_init_failure{zrv_msg::random_source});
    m_public = ZRV_ref<ZRV_buffer>::adopt(new (std::nothrow) ZRV_buffer(1));
    if (m_public) m_private = ZRV_ref<ZRV_buffer>::adopt(new (std::nothrow) ZRV_buffer(1));
    zrv_require(static_cast<bool>(m_private), zrv_init_failure{zrv_msg::xol_buffer_instance});
}

ZRV_crypto_asym_key_gen::~ZRV_crypto_asym_key_gen() {
    // In field order, not the reverse the fields would take on their own.
    m_public.reset();
    m_private.reset();
    m_random.reset();
    m_root.reset();
}

void ZRV_crypto_asym_key_gen::generate() {
    zrv_check_error_state();
    ctk_handles h;
    h.open_contexts();
    ctk_object* random = nullptr;  // lent by the crypto context
    ctk_require(ctk_crypto_context_get_info(h.crypto.get(), 0, &random), zrv_init_failure{zrv_msg::random_generator});
    zrv_require(random != nullptr, zrv_init_failure{zrv_msg::random_generator});
    {
        struct seed_area {
            uint8_t bytes[256];
            ~seed_area() { secure_wipe(bytes, sizeof(bytes)); }
        } seed;
        m_random->get_random_bytes(sizeof(seed.bytes), seed.bytes);
        ctk_require(ctk_random_seed(random, seed.bytes, sizeof(seed.bytes)), zrv_init_failure{zrv_msg::seed_object});
    }
    h.key.reset(zrv_generate_rsa_key_pair(h.library.get(), h.crypto.get(), 2048, 65537, 2,
                                          m_fips ? CTK_ALG_RSA_KEY_GENERATION_FIPS186_3
                                                 : CTK_ALG_RSA_KEY_GENERATION_VENDOR));
    if (m_fips && !zrv_pairwise_consistency_test(h.crypto.get(), h.key.get())) {
        zrv_enter_error_state(zrv_msg::pairwise, ZRV_E_INITIALIZATION);
        zrv_init_failure{zrv_msg::pairwise}.raise();
    }
    wiped_area area;
    area.zero();
    uint32_t length = 0;
    const zrv_key_export_failure no_public{zrv_msg::get_public_key};
    ctk_require(ctk_public_key_to_binary(h.key.get(), sizeof(area.bytes), area.bytes, &length), no_public);
    // A length beyond the area would copy bytes that are not the key.
    zrv_require(length <= sizeof(area.bytes), no_public);
    m_public->assign(area.bytes, length);
    area.zero();
    length = 0;
    const zrv_key_export_failure no_private{zrv_msg::get_private_key};
    ctk_require(ctk_private_key_to_binary(h.key.get(), sizeof(area.bytes), area.bytes, &length), no_private);
    zrv_require(length <= sizeof(area.bytes), no_private);
    m_private->assign(area.bytes, length);
}

ZRVi_buffer* ZRV_crypto_asym_key_gen::public_key() {
    zrv_check_error_state();
    return m_public.get();
}

ZRVi_buffer* ZRV_crypto_asym_key_gen::private_key() {
    zrv_check_error_state();
    return m_private.get();
}

void ZRV_crypto_asym_key_gen::wipe_keys() {
    zrv_check_error_state();
    m_public->zero();
    m_private->zero();
}

void ZRV_crypto_asym_key_gen::export_public_key(int32_t format, ZRVi_buffer* out) {
    zrv_check_error_state();
    export_key(true, format, out);
}

void ZRV_crypto_asym_key_gen::export_private_key(int32_t format, ZRVi_buffer* out) {
    zrv_check_error_state();
    export_key(false, format, out);
}

void ZRV_crypto_asym_key_gen::export_key(bool public_half, int32_t format, ZRVi_buffer* out) {
    ctk_handles h;
    h.open_key_io();
    ZRV_buffer* stored = public_half ? m_public.get() : m_private.get();
    int read = public_half ? ctk_public_key_from_binary(h.key_context.get(), 1, CTK_KEY_TYPE_RSA, stored->length(),
                                                        stored->data(), nullptr, h.key.out())
                           : ctk_private_key_from_binary(h.key_context.get(), 1, CTK_KEY_TYPE_RSA, stored->length(),
                                                         stored->data(), nullptr, h.key.out());
    ctk_require(read, zrv_invalid_key_failure{zrv_msg::invalid_key_data});
    int32_t write_format = CTK_FORMAT_DER;
    if (format == ZRV_KEY_FORMAT_X509_PKCS8) write_format = public_half ? CTK_FORMAT_SPKI : CTK_FORMAT_PKCS8;
    // The key goes through the first of the record's two BIOs.
    if (public_half)
        ctk_require(ctk_public_key_write(h.input.get(), h.key.get(), write_format, 0),
                    zrv_key_export_failure{zrv_msg::output_public_key});
    else
        ctk_require(ctk_private_key_write(h.input.get(), h.key.get(), write_format, 0),
                    zrv_key_export_failure{zrv_msg::output_private_key});
    out->set_length(key_area_size, 1);
    int count = ctk_bio_read(h.input.get(), out->data(), key_area_size);
    zrv_require(count >= 0,
                zrv_key_export_failure{public_half ? zrv_msg::copy_public_key : zrv_msg::copy_private_key});
    out->set_length(static_cast<uint32_t>(count), 1);
}

ZRVi_instance* make_crypto_asym_key_gen(ZRVi_factory* root, bool fips_mode) {
    return static_cast<ZRVi_crypto_asym_key_gen*>(new ZRV_crypto_asym_key_gen(root, fips_mode));
}

ZRVi_instance* make_crypto_asym_key_gen2(ZRVi_factory* root, bool fips_mode) {
    return static_cast<ZRVi_crypto_asym_key_gen2*>(new ZRV_crypto_asym_key_gen(root, fips_mode));
}
