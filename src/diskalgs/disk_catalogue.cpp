#include "diskalgs/disk_catalogue.h"

#include <atomic>
#include <cstring>
#include <new>

#include "diskalgs/disk_alg_info.h"
#include "diskalgs/disk_descriptors.h"
#include "diskalgs/preboot_images.h"
#include "frame/module_state.h"
#include "frame/service_makers.h"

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
// their place.
void guard(ZRV_disk_alg_descriptor* d) noexcept {
    g_kept.set_key.store(d->set_key, std::memory_order_release);
    g_kept.clear_context.store(d->clear_context, std::memory_order_release);
    g_kept.transform_unit.store(d->transform_unit, std::memory_order_release);
    g_kept.transform_units.store(d->transform_units, std::memory_order_release);
    g_kept.copy_out.store(d->copy_out, std::memory_order_release);
    d->set_key = guard_set_key;
    d->clear_context = guard_clear_context;
    d->transform_unit = guard_transform_unit;
    d->transform_units = guard_transform_units;
    d->copy_out = guard_copy_out;
}

}  // namespace

ZRV_crypto_disk_algs::ZRV_crypto_disk_algs(int32_t restricted) noexcept
    : m_restricted(restricted != 0 ? 1u : 0u) {
    std::memset(m_table, 0, sizeof(m_table));
}

ZRV_crypto_disk_algs::~ZRV_crypto_disk_algs() = default;

int32_t ZRV_crypto_disk_algs::build_catalogue() {
    if (m_built) return m_count != 0;
    m_built = 1;
    if (!prepare_aes256_cbc_descriptor(&m_table[m_count])) {
        m_count = 0;
        return 0;
    }
    if (m_restricted) {
        guard(&m_table[m_count]);
        ++m_count;
        return 1;
    }
    ++m_count;
    prepare_rc5_12_descriptor(&m_table[m_count++]);
    prepare_rc5_18_descriptor(&m_table[m_count++]);
    prepare_vkaes256_cbc_descriptor(&m_table[m_count++]);
    return 1;
}

int32_t ZRV_crypto_disk_algs::check() { return build_catalogue() ? 1 : 0; }

int32_t ZRV_crypto_disk_algs::get_descriptor(uint32_t index, ZRV_disk_alg_descriptor* destination) {
    if (!build_catalogue() || index >= m_count) return 0;
    std::memcpy(destination, &m_table[index], sizeof(ZRV_disk_alg_descriptor));
    return 1;
}

uint32_t ZRV_crypto_disk_algs::get_module_image(int32_t algorithm_id, uint8_t* destination, uint32_t capacity) {
    const uint8_t* image = nullptr;
    uint32_t size = 0;
    if (algorithm_id == int32_t(ZRV_DISK_ALG_AES_256_CBC)) {
        image = zrv_preboot_aes_256_cbc;
        size = ZRV_PREBOOT_AES_256_CBC_SIZE;
    } else if (!m_restricted) {
        switch (algorithm_id) {
            case int32_t(ZRV_DISK_ALG_RC5_12):
                image = zrv_preboot_rc5_12;
                size = ZRV_PREBOOT_RC5_12_SIZE;
                break;
            case int32_t(ZRV_DISK_ALG_RC5_18):
                image = zrv_preboot_rc5_18;
                size = ZRV_PREBOOT_RC5_18_SIZE;
                break;
            case int32_t(ZRV_DISK_ALG_VKAES_256_CBC):
                image = zrv_preboot_vkaes_256_cbc;
                size = ZRV_PREBOOT_VKAES_256_CBC_SIZE;
                break;
            default: break;
        }
    }
    if (destination && size != 0) std::memcpy(destination, image, capacity < size ? capacity : size);
    return size;
}

ZRVi_crypto_disk_algs* make_crypto_disk_algs(int32_t restricted) {
    return new (std::nothrow) ZRV_crypto_disk_algs(restricted);
}

#ifdef ZRV_TEST_SEAMS
void disk_test_clear_guarded_operations() noexcept {
    g_kept.set_key.store(nullptr);
    g_kept.clear_context.store(nullptr);
    g_kept.transform_unit.store(nullptr);
    g_kept.transform_units.store(nullptr);
    g_kept.copy_out.store(nullptr);
}
#endif
