#include "diskalgs/disk_catalogue.h"

#include <atomic>
#include <cstring>
#include <iterator>
#include <new>

#include "base/test_seam.h"
#include "diskalgs/disk_algorithm_table.h"
#include "diskalgs/disk_descriptors.h"
#include "diskalgs/diskalgs_makers.h"
#include "diskalgs/preboot_images.h"
#include "frame/module_state.h"

namespace {

// The operations that the guards of a restricted descriptor stand in front
// of. One table for the process, alive as long as the module: every
// restricted catalogue fills it with the same values, and copied
// descriptors keep calling through it after their catalogue is gone.
struct guarded_operations {
    std::atomic<ZRV_disk_set_key_fn> set_key{nullptr};
    std::atomic<ZRV_disk_clear_context_fn> clear_context{nullptr};
    std::atomic<ZRV_disk_transform_unit_fn> transform_unit{nullptr};
    std::atomic<ZRV_disk_transform_units_fn> transform_units{nullptr};
    std::atomic<ZRV_disk_copy_out_fn> copy_out{nullptr};
};
guarded_operations g_kept;

// Each guard: error state first, then an absent operation, then the call.
template <auto guarded_operations::*Slot, class... Args>
uint32_t guarded_call(Args... args) noexcept {
    if (zrv_in_error_state()) return ZRV_E_ERROR_STATE;
    auto op = (g_kept.*Slot).load(std::memory_order_acquire);
    if (!op) return ZRV_E_INITIALIZATION;
    return op(args...);
}

uint32_t ZRV_DISK_CALL guard_set_key(uint32_t key_length, const uint8_t* key, uint32_t context_size,
                                     void* context) noexcept {
    return guarded_call<&guarded_operations::set_key>(key_length, key, context_size, context);
}
uint32_t ZRV_DISK_CALL guard_clear_context(void* context) noexcept {
    return guarded_call<&guarded_operations::clear_context>(context);
}
uint32_t ZRV_DISK_CALL guard_transform_unit(uint32_t direction, void* context, uint32_t unit, uint32_t length,
                                            uint8_t* data) noexcept {
    return guarded_call<&guarded_operations::transform_unit>(direction, context, unit, length, data);
}
uint32_t ZRV_DISK_CALL guard_transform_units(uint32_t direction, void* context, uint32_t first_unit,
                                             uint32_t unit_length, uint32_t unit_count, uint8_t* data) noexcept {
    return guarded_call<&guarded_operations::transform_units>(direction, context, first_unit, unit_length,
                                                               unit_count, data);
}
uint32_t ZRV_DISK_CALL guard_copy_out(uint32_t count, const uint8_t* source, uint32_t source_length,
                                      uint8_t* destination) noexcept {
    return guarded_call<&guarded_operations::copy_out>(count, source, source_length, destination);
}

// Keeps slots 1 to 5 of d in the process-wide table and puts the guards in
// their place. Test builds can have the table emptied instead
// ("disk_guarded_operations_absent"), so that a guard meets no operation.
void guard(ZRV_disk_alg_descriptor* d) noexcept {
    const bool keep = !zrv_test_break("disk_guarded_operations_absent");
    g_kept.set_key.store(keep ? d->set_key : nullptr, std::memory_order_release);
    g_kept.clear_context.store(keep ? d->clear_context : nullptr, std::memory_order_release);
    g_kept.transform_unit.store(keep ? d->transform_unit : nullptr, std::memory_order_release);
    g_kept.transform_units.store(keep ? d->transform_units : nullptr, std::memory_order_release);
    g_kept.copy_out.store(keep ? d->copy_out : nullptr, std::memory_order_release);
    d->set_key = guard_set_key;
    d->clear_context = guard_clear_context;
    d->transform_unit = guard_transform_unit;
    d->transform_units = guard_transform_units;
    d->copy_out = guard_copy_out;
}

// What the table cannot hold: each row's preparation and embedded image, in
// the table's order.
template <void (*Prepare)(ZRV_disk_alg_descriptor*) noexcept>
bool prepare_always(ZRV_disk_alg_descriptor* d) noexcept {
    Prepare(d);
    return true;
}

struct algorithm_code {
    uint32_t id;
    bool (*prepare)(ZRV_disk_alg_descriptor*) noexcept;
    const uint8_t* image;
};

constexpr algorithm_code k_code[] = {
    {ZRV_DISK_ALG_AES_256_CBC, prepare_aes256_cbc_descriptor, zrv_preboot_aes_256_cbc},
    {ZRV_DISK_ALG_RC5_12, prepare_always<prepare_rc5_12_descriptor>, zrv_preboot_rc5_12},
    {ZRV_DISK_ALG_RC5_18, prepare_always<prepare_rc5_18_descriptor>, zrv_preboot_rc5_18},
    {ZRV_DISK_ALG_VKAES_256_CBC, prepare_always<prepare_vkaes256_cbc_descriptor>, zrv_preboot_vkaes_256_cbc},
};
static_assert(std::size(k_code) == k_disk_algorithm_count, "one entry for each row of the algorithm table");
constexpr bool code_in_table_order() {
    for (size_t i = 0; i < k_disk_algorithm_count; ++i)
        if (k_code[i].id != k_disk_algorithms[i].id) return false;
    return true;
}
static_assert(code_in_table_order(), "the code entries follow the algorithm table");

}  // namespace

ZRV_crypto_disk_algs::ZRV_crypto_disk_algs(int32_t restricted) noexcept
    : m_restricted(restricted != 0 ? 1u : 0u) {
    std::memset(m_table, 0, sizeof(m_table));
}

ZRV_crypto_disk_algs::~ZRV_crypto_disk_algs() = default;

// Any failing preparation (only the AES known-answer test can fail) leaves
// the catalogue empty.
int32_t ZRV_crypto_disk_algs::build_catalogue() {
    if (m_built) return m_count != 0;
    m_built = 1;
    for (size_t i = 0; i < k_disk_algorithm_count; ++i) {
        if (m_restricted && !k_disk_algorithms[i].restricted) continue;
        if (!k_code[i].prepare(&m_table[m_count])) {
            m_count = 0;
            return 0;
        }
        if (m_restricted) guard(&m_table[m_count]);
        ++m_count;
    }
    return 1;
}

int32_t ZRV_crypto_disk_algs::check() { return build_catalogue() ? 1 : 0; }

int32_t ZRV_crypto_disk_algs::get_descriptor(uint32_t index, ZRV_disk_alg_descriptor* destination) {
    if (!build_catalogue() || index >= m_count) return 0;
    std::memcpy(destination, &m_table[index], sizeof(ZRV_disk_alg_descriptor));
    return 1;
}

uint32_t ZRV_crypto_disk_algs::get_module_image(int32_t algorithm_id, uint8_t* destination, uint32_t capacity) {
    for (size_t i = 0; i < k_disk_algorithm_count; ++i) {
        const disk_algorithm& a = k_disk_algorithms[i];
        if (int32_t(a.id) != algorithm_id) continue;
        if (m_restricted && !a.restricted) return 0;
        if (destination) std::memcpy(destination, k_code[i].image, capacity < a.image_size ? capacity : a.image_size);
        return a.image_size;
    }
    return 0;
}

ZRVi_crypto_disk_algs* make_crypto_disk_algs(int32_t restricted) {
    return new (std::nothrow) ZRV_crypto_disk_algs(restricted);
}
