#include "crypto/random_gen.h"

#include "frame/module_state.h"
#include "base/secure_wipe.h"
#include "crypto/crypto_makers.h"

ZRV_crypto_random_gen::ZRV_crypto_random_gen(ZRVi_factory* root) {
    zrv_check_error_state();
    m_root = ZRV_ref<ZRVi_factory>::share(root);
    m_callback.callback = &ZRV_crypto_random_gen::entropy_callback;
    m_callback.argument = this;
    // The source is looked up here, inside the factory call that makes the
    // generator, and never again: a later lookup through the root's children
    // could meet a clear() of the tree on another thread, and after clear()
    // the root has no source to give. The generator keeps working from the
    // source it holds for as long as it lives.
    if (m_root)
        m_entropy.store(static_cast<ZRVi_rand_entropy_fips*>(
                            m_root->create_interface(ZRV_name_ZRVi_rand_entropy_fips, nullptr)),
                        std::memory_order_release);
}

ZRV_crypto_random_gen::~ZRV_crypto_random_gen() {
    // The fields then free the random object, the crypto context and the
    // library context, and release the root last.
    if (ZRVi_rand_entropy_fips* entropy = m_entropy.load()) entropy->release();
}

void ZRV_crypto_random_gen::ensure_initialized() {
    // Made once and kept: later requests pass without the lock, so that no
    // drawing thread holds it at a fork() for the child to inherit.
    if (m_initialized.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> guard(m_init_lock);
    if (m_library.get() == nullptr)
        ctk_require(ctk_library_context_new(CTK_RESOURCES_DEFAULT, 0, m_library.out()),
                    zrv_init_failure{zrv_msg::library_context});
    if (m_crypto.get() == nullptr)
        ctk_require(ctk_crypto_context_new(m_library.get(), 0, m_crypto.out()),
                    zrv_init_failure{zrv_msg::crypto_context});
    if (m_random.get() == nullptr) {
        ctk_object_handle random;
        ctk_require(ctk_object_new(m_crypto.get(), CTK_KIND_RANDOM, CTK_ALG_RANDOM_HMAC_SHA256, 0, random.out()),
                    zrv_init_failure{zrv_msg::crypto_object});
        // A generator without its entropy callback must never be kept: the
        // next call would skip this step and use it unseeded.
        ctk_require(ctk_object_set_info(random.get(), CTK_INFO_ENTROPY_CALLBACK, &m_callback),
                    zrv_init_failure{zrv_msg::entropy_callback});
        m_random.reset(random.release());
    }
    m_initialized.store(true, std::memory_order_release);
}

uint32_t ZRV_crypto_random_gen::entropy_callback(void* argument, uint8_t* buffer, uint32_t buffer_size,
                                                 uint32_t bytes_wanted, uint32_t* bytes_written,
                                                 uint32_t* bytes_delivered) noexcept {
    if (bytes_written != nullptr) *bytes_written = 0;
    if (bytes_delivered != nullptr) *bytes_delivered = 0;
    auto* generator = static_cast<ZRV_crypto_random_gen*>(argument);
    ZRVi_rand_entropy* source = generator != nullptr ? generator->m_entropy.load(std::memory_order_acquire) : nullptr;
    if (source == nullptr) return ZRV_E_NOT_FOUND;
    // The toolkit calls this from C-style code: no exception may leave it.
    // A source's own failure (a continuous test) fails the request by its code.
    try {
        uint32_t delivered = 0;
        uint32_t written = source->get_entropy(bytes_wanted, buffer, buffer_size, &delivered);
        if (bytes_written != nullptr) *bytes_written = written;
        if (bytes_delivered != nullptr) *bytes_delivered = delivered;
        return 0;
    } catch (const ZRV_exception& failure) {
        return failure.code() != 0 ? failure.code() : ZRV_E_NOT_FOUND;
    } catch (...) {
        return ZRV_E_NOT_FOUND;
    }
}

int32_t ZRV_crypto_random_gen::generate_bytes(uint8_t* output, uint32_t length) {
    zrv_check_error_state();
    zrv_require(length <= max_request, zrv_parameter_failure{zrv_msg::random_request_size});
    ensure_initialized();
    ZRVi_rand_entropy_fips* entropy = m_entropy.load(std::memory_order_acquire);
    // Without a source the toolkit could never be seeded, and its ten failed
    // attempts would disable the whole module for a caller's mistake.
    if (entropy == nullptr && length > 0) {
        secure_wipe(output, length);
        zrv_entropy_failure{zrv_msg::not_enough_entropy}.raise();
    }
    if (entropy != nullptr) {
        uint32_t remaining = length;
        while (remaining > 0) {
            uint32_t count = 0;
            uint32_t got = entropy->get_entropy(length, output, length, &count);
            if (got != length) {
                secure_wipe(output, length);
                zrv_entropy_failure{zrv_msg::not_enough_entropy}.raise();
            }
            if (count == 0) {
                secure_wipe(output, length);
                zrv_entropy_failure{zrv_msg::zero_entropy}.raise();
            }
            ctk_random_seed(m_random.get(), output, length);
            remaining = count > remaining ? 0 : remaining - count;
        }
    }
    for (int attempt = 0; attempt < 10; ++attempt) {
        uint32_t produced = 0;
        if (ctk_random_bytes(m_random.get(), length, output, &produced) == CTK_OK) return 0;
    }
    secure_wipe(output, length);
    zrv_enter_error_state(zrv_msg::random_data, ZRV_E_RANDOM);
    zrv_random_failure{zrv_msg::random_data}.raise();
}

void ZRV_crypto_random_gen::generate_word(uint32_t* word) {
    zrv_check_error_state();
    generate_bytes(reinterpret_cast<uint8_t*>(word), sizeof(uint32_t));
}

int32_t ZRV_crypto_random_gen::get_random_bytes(uint32_t length, uint8_t* output) {
    return generate_bytes(output, length);
}

void ZRV_crypto_random_gen::add_seed(const uint8_t* bytes, uint32_t length) {
    zrv_check_error_state();
    try {
        ensure_initialized();
        if (ZRVi_rand_entropy_fips* entropy = m_entropy.load(std::memory_order_acquire))
            entropy->get_entropy(0, nullptr, 0, nullptr);
        else
            ctk_random_seed(m_random.get(), bytes, length);
    } catch (const ZRV_exception&) {
        // Seeding is best effort; only the error state is reported.
    }
}

ZRVi_rand_source* make_crypto_random_gen(ZRVi_factory* root) { return new ZRV_crypto_random_gen(root); }
