#include "crypto/digest_gen.h"

#include <cstring>

#include "crypto/algorithm_name.h"
#include "crypto/toolkit_call.h"
#include "frame/module_state.h"
#include "frame/service_makers.h"

namespace {
// Room for the longest digest the toolkit serves (SHA-256).
constexpr uint32_t k_digest_area = 32;
}  // namespace

ZRV_crypto_digest_gen::ZRV_crypto_digest_gen(ZRVi_factory* root) : m_root(root) {
    zrv_check_error_state();
    if (m_root) m_root->add_ref();
}

ZRV_crypto_digest_gen::~ZRV_crypto_digest_gen() {
    if (m_root) m_root->release();
}

void ZRV_crypto_digest_gen::generate_digest(ZRVi_buffer* input, ZRVi_buffer* output, const ZRV_wchar* algorithm) {
    zrv_check_error_state();
    toolkit_call call;
    call.open_contexts();
    const int32_t id = zrv_algorithm_id_from_wide_name(algorithm);
    call.make_object(CTK_KIND_DIGEST, id, "Failed to create digest cryptographic object");
    if (ctk_digest_init(call.object) != CTK_OK) zrv_throw_initialization("Digest initialization failure");
    if (ctk_digest_update(call.object, input->data(), input->length()) != CTK_OK)
        zrv_throw_initialization("Digest update failure");
    output->set_length(k_digest_area, 0);
    std::memset(output->data(), 0, k_digest_area);
    uint32_t length = k_digest_area;
    if (ctk_digest_final(call.object, output->data(), &length) != CTK_OK)
        zrv_throw_initialization("Digest final failure");
    output->set_length(length, 1);
}

ZRVi_instance* make_crypto_digest_gen(ZRVi_factory* root) {
    return static_cast<ZRVi_crypto_digest_gen*>(new ZRV_crypto_digest_gen(root));
}
