// Inside the toolkit: the HMAC_DRBG (SHA-256) core behind the random objects,
// visible to the toolkit's own tests.
#ifndef ZRV_CRYPTO_TOOLKIT_CTK_RANDOM_INTERNAL_H
#define ZRV_CRYPTO_TOOLKIT_CTK_RANDOM_INTERNAL_H

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>

// hmac_drbg: the SP 800-90A mechanism without its entropy plumbing; callers
// hand in entropy, nonce and additional input. State is wiped on
// uninstantiate and destruction.
struct hmac_drbg {
    static constexpr uint32_t max_request = 65536;        // bytes per generate
    static constexpr uint64_t reseed_interval = 65536;    // generates per seeding

    hmac_drbg();
    ~hmac_drbg();
    hmac_drbg(const hmac_drbg&) = delete;
    hmac_drbg& operator=(const hmac_drbg&) = delete;

    bool instantiate(const uint8_t* entropy, size_t entropy_len, const uint8_t* nonce, size_t nonce_len,
                     const uint8_t* personal, size_t personal_len);
    bool reseed(const uint8_t* entropy, size_t entropy_len, const uint8_t* additional, size_t additional_len);
    // 0, CTK_E_BAD_ARGUMENT over max_request, CTK_E_ENTROPY when a reseed is
    // due, CTK_E_FAILED otherwise.
    int generate(uint8_t* output, size_t length, const uint8_t* additional, size_t additional_len);
    bool update(const uint8_t* a, size_t a_len, const uint8_t* b, size_t b_len, const uint8_t* c, size_t c_len);
    void uninstantiate();

    // HMAC-SHA256 under key: the SHA-256 states after the inner and the
    // outer padded key, and a working context each MAC copies them into.
    EVP_MD_CTX* inner = nullptr;
    EVP_MD_CTX* outer = nullptr;
    EVP_MD_CTX* work = nullptr;
    // Where the processor has the SHA extensions, the same two states as
    // words instead (pads_in_words), hashed on by the toolkit's own SHA-256.
    uint32_t inner_words[8] = {};
    uint32_t outer_words[8] = {};
    bool pads_in_words = false;
    // inner and outer hold key as it is now (false after K changes).
    bool pads_hold_key = false;
    bool ready() const { return inner != nullptr && outer != nullptr && work != nullptr; }
    uint8_t key[32] = {};
    uint8_t value[32] = {};
    uint64_t reseed_counter = 0;
    bool instantiated = false;
};

// The known-answer and state checks behind selector 77: 0 or CTK_E_FAILED.
int ctk_hmac_drbg_health_test();

#endif
