// Test support for the random, key and RSA services: a deterministic entropy
// source behind a root factory, exception checks for every code these
// services throw, handle accounting for key contexts and keys, and RSA keys
// made in-process by libcrypto.
#ifndef ZRV_CRYPTO_ASYM_TEST_SUPPORT_H
#define ZRV_CRYPTO_ASYM_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "crypto/service_test_support.h"
#include "crypto/toolkit/ctk_fault.h"
#include "frame/factory.h"
#include "frame/module_state.h"
#include "module/concrete_factories.h"
#include "testing/expect_zrv_throw.h"
#include "testing/scoped_registry_root.h"

namespace asym_test {

using bytes = std::vector<uint8_t>;

// A deterministic stand-in for the module's entropy sources.
class fake_entropy : public ZRVi_rand_entropy_fips {
public:
    enum class mode { full, words_only, short_by_one, zero_count, throws };

    int32_t add_ref() override { return m_ref.add_ref(); }
    void release() override {
        if (m_ref.release()) delete this;
    }
    uint32_t get_entropy(uint32_t count_wanted, uint8_t* output, uint32_t output_size, uint32_t* out_count) override {
        requests.push_back(count_wanted);
        if (behaviour == mode::throws) throw ZRV_exception("Entropy failed continuous test", ZRV_E_ERROR_STATE);
        uint32_t n = count_wanted < output_size ? count_wanted : output_size;
        if (behaviour == mode::words_only) n -= n % 4;
        if (behaviour == mode::short_by_one && n > 0) n -= 1;
        for (uint32_t i = 0; i < n; ++i) output[i] = next++;
        if (out_count != nullptr) *out_count = behaviour == mode::zero_count ? 0 : n;
        return n;
    }
    virtual ~fake_entropy() = default;

    mode behaviour = mode::full;
    uint8_t next = 1;
    std::vector<uint32_t> requests;

private:
    ZRV_instance_impl m_ref;
};

// A root whose child is a library factory; it answers the entropy names with
// its fake source (or nothing, when source is null).
class entropy_root : public ZRV_factory {
public:
    explicit entropy_root(fake_entropy* source) : m_source(source) {
        add_factory(new ZRV_crypto_lib_factory());
        if (m_source != nullptr) m_source->add_ref();
    }
    ~entropy_root() override {
        ZRV_factory::clear();
        if (m_source != nullptr) m_source->release();
    }
    ZRVi_instance* create_interface(const char* name, ZRVi_factory* root) override {
        if (root == nullptr) root = this;
        if (ZRVi_instance* found = ask_children(name, root)) return found;
        if (m_source != nullptr && (zrv_interface_name_equals(name, ZRV_name_ZRVi_rand_entropy_fips) ||
                                    zrv_interface_name_equals(name, ZRV_name_ZRVi_rand_entropy))) {
            m_source->add_ref();
            return m_source;
        }
        return nullptr;
    }

private:
    fake_entropy* m_source;
};

// Fixture: error state and fault seam reset, a root with a fresh fake source.
class entropy_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        source = new fake_entropy();
        root = new entropy_root(source);
    }
    void TearDown() override {
        root->clear();
        root->release();
        source->release();
    }
    template <class T>
    T* ask() {
        return find_interface<T>(root);
    }

    scoped_registry_root records;  // a fresh store for the failure cause
    fake_entropy* source = nullptr;
    entropy_root* root = nullptr;
};

// The "FailureStateCause" record of this program as text; empty when none
// has been written.
inline std::string failure_cause_record() {
    std::string text = scoped_registry_root::byte_string_record(os_hive::local_machine, u"FailureStateCause");
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

inline void expect_error_state_refusal(const std::function<void()>& call) {
    zrv_testing::expect_zrv_throw<ZRV_exception>(call, ZRV_E_ERROR_STATE,
                                                 "Cryptographic module is in an error state and cannot be accessed");
}

// Every toolkit handle of the kinds these services use has been freed;
// failed names a creating operation whose one failed call made nothing.
inline void expect_all_handles_freed(const std::string& failed = "") {
    const char* pairs[][2] = {{"ctk_library_context_new", "ctk_library_context_free"},
                              {"ctk_crypto_context_new", "ctk_crypto_context_free"},
                              {"ctk_key_context_new", "ctk_key_context_free"},
                              {"ctk_object_new", "ctk_object_free"}};
    for (const auto& pair : pairs) {
        uint32_t made = zrv_test_fault_calls(pair[0]) - (failed == pair[0] ? 1 : 0);
        EXPECT_EQ(zrv_test_fault_calls(pair[1]), made) << pair[0];
    }
}

// ---- keys made by libcrypto ------------------------------------------------------------

// Runs one i2d_* encoder into bytes.
template <class T, class F>
bytes der_of(T* object, F i2d) {
    const int length = object ? i2d(object, nullptr) : 0;
    if (length <= 0) return {};
    bytes out(static_cast<size_t>(length));
    unsigned char* p = out.data();
    i2d(object, &p);
    return out;
}

// What a memory BIO holds.
inline bytes bio_bytes(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? bytes(data, data + length) : bytes();
}

// One RSA key in the encodings the tests need, made by libcrypto.
struct openssl_rsa_key {
    bytes pkcs8;           // PrivateKeyInfo DER
    bytes pkcs1_private;   // RSAPrivateKey DER
    bytes pkcs1_public;    // RSAPublicKey DER
    bytes spki;            // SubjectPublicKeyInfo DER
    bytes pkcs8_pem;       // PrivateKeyInfo as PEM text
    bytes encrypted_pkcs8; // EncryptedPrivateKeyInfo DER (PBES2, AES-256-CBC, password "secret")
};

inline openssl_rsa_key make_openssl_rsa_key(int bits) {
    openssl_rsa_key key;
    EVP_PKEY* pkey = EVP_RSA_gen(static_cast<unsigned>(bits));
    EXPECT_NE(pkey, nullptr) << "RSA key generation";
    if (!pkey) return key;
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(pkey);
    key.pkcs8 = der_of(info, i2d_PKCS8_PRIV_KEY_INFO);
    key.pkcs1_private = der_of(pkey, i2d_PrivateKey);
    key.pkcs1_public = der_of(pkey, i2d_PublicKey);
    key.spki = der_of(pkey, i2d_PUBKEY);
    BIO* pem = BIO_new(BIO_s_mem());
    if (pem && info && PEM_write_bio_PKCS8_PRIV_KEY_INFO(pem, info)) key.pkcs8_pem = bio_bytes(pem);
    BIO_free(pem);
    BIO* encrypted = BIO_new(BIO_s_mem());
    char password[] = "secret";
    if (encrypted && i2d_PKCS8PrivateKey_bio(encrypted, pkey, EVP_aes_256_cbc(), password, 6, nullptr, nullptr))
        key.encrypted_pkcs8 = bio_bytes(encrypted);
    BIO_free(encrypted);
    PKCS8_PRIV_KEY_INFO_free(info);
    EVP_PKEY_free(pkey);
    EXPECT_FALSE(key.pkcs8.empty() || key.pkcs1_private.empty() || key.pkcs1_public.empty() || key.spki.empty() ||
                 key.pkcs8_pem.empty() || key.encrypted_pkcs8.empty())
        << "every encoding of the test key";
    return key;
}

// The PKCS #1 RSAPublicKey inside a SubjectPublicKeyInfo; empty on failure.
inline bytes public_key_of_spki(const bytes& spki) {
    const unsigned char* p = spki.data();
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
    bytes out = p == spki.data() + spki.size() ? der_of(key, i2d_PublicKey) : bytes();
    EVP_PKEY_free(key);
    return out;
}

// The shared 2048-bit test key (made once per test program).
inline const openssl_rsa_key& rsa_2048() {
    static const openssl_rsa_key key = make_openssl_rsa_key(2048);
    return key;
}

}  // namespace asym_test

#endif
