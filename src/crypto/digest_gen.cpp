#include "crypto/digest_gen.h"

#include <cstring>

#include "crypto/algorithm_name.h"
#include "crypto/crypto_makers.h"
#include "crypto/ctk_handles.h"
#include "frame/module_state.h"

namespace {
// Room for the longest digest the toolkit serves (SHA-256).
constexpr uint32_t k_digest_area = 32;
}  // namespace

ZRV_crypto_digest_gen::ZRV_crypto_digest_gen(ZRVi_factory* root) {
    zrv_check_error_state();
    m_root = ZRV_ref<ZRVi_factory>::share(root);
}

void ZRV_crypto_digest_gen::generate_digest(ZRVi_buffer* input, ZRVi_buffer* output, const ZRV_wchar* algorithm) {
    zrv_check_error_state();
    ctk_handles h;
    h.open_contexts();
    const int32_t id = zrv_algorithm_id_from_wide_name(algorithm);
    h.make_object(CTK_KIND_DIGEST, id, 0, zrv_msg::digest_object);
    ctk_require(ctk_digest_init(h.object.get()), zrv_init_failure{zrv_msg::digest_init});
    ctk_require(ctk_digest_update(h.object.get(), input->data(), input->length()),
                zrv_init_failure{zrv_msg::digest_update});
    output->set_length(k_digest_area, 0);
    std::memset(output->data(), 0, k_digest_area);
    uint32_t length = k_digest_area;
    ctk_require(ctk_digest_final(h.object.get(), output->data(), &length), zrv_init_failure{zrv_msg::digest_final});
    output->set_length(length, 1);
}

ZRVi_instance* make_crypto_digest_gen(ZRVi_factory* root) {
    return static_cast<ZRVi_crypto_digest_gen*>(new ZRV_crypto_digest_gen(root));
}
