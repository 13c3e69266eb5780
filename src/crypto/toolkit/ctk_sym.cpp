// ctk symmetric ciphers: AES-256 in CBC, CFB-128 and ECB modes from
// OpenSSL's providers, and the secret keys they are keyed with.
//
// The cipher is fetched through EVP, but its provider's functions are called
// directly (the rule and its measured gain: ctk.h); every service call keys
// two ciphers.
//
// OpenSSL pads only block modes; CFB is a stream mode there, so the one-byte
// PKCS #7 padding of a one-byte "block" (always the byte 1) is added and
// checked here.
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>

#include <cstring>
#include <new>

#include "crypto/toolkit/ctk.h"
#include "crypto/toolkit/ctk_fault.h"
#include "crypto/toolkit/ctk_internal.h"
#include "crypto/toolkit/ctk_pool.h"
#include "base/secure_wipe.h"

// One allocation: the key bytes follow the header.
struct ctk_secret_key {
    uint32_t length;
    uint8_t* bytes;
};

namespace {

constexpr uint32_t k_iv_length = 16;
constexpr uint8_t k_cfb_pad = 1;

// One cipher as its provider implements it. The fetched EVP_CIPHER keeps the
// provider loaded, so its functions stay valid.
struct cipher_impl {
    EVP_CIPHER* evp = nullptr;
    void* provider_context = nullptr;
    OSSL_FUNC_cipher_newctx_fn* newctx = nullptr;
    OSSL_FUNC_cipher_freectx_fn* freectx = nullptr;
    OSSL_FUNC_cipher_encrypt_init_fn* encrypt_init = nullptr;
    OSSL_FUNC_cipher_decrypt_init_fn* decrypt_init = nullptr;
    OSSL_FUNC_cipher_update_fn* update = nullptr;
    OSSL_FUNC_cipher_final_fn* final = nullptr;
    OSSL_FUNC_cipher_set_ctx_params_fn* set_ctx_params = nullptr;
    uint32_t key_length = 0;

    bool complete() const {
        return provider_context != nullptr && newctx != nullptr && freectx != nullptr && encrypt_init != nullptr &&
               decrypt_init != nullptr && update != nullptr && final != nullptr && set_ctx_params != nullptr;
    }
};

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// True when the colon-separated list names holds name; names ignore case,
// as fetching does.
bool names_hold(const char* names, const char* name) {
    for (const char* at = names; at != nullptr && *at != '\0';) {
        const char* wanted = name;
        while (*wanted != '\0' && ascii_upper(*at) == ascii_upper(*wanted)) ++at, ++wanted;
        if (*wanted == '\0' && (*at == ':' || *at == '\0')) return true;
        at = std::strchr(at, ':');
        if (at != nullptr) ++at;
    }
    return false;
}

template <class Fn>
void take(const OSSL_DISPATCH& entry, Fn*& fn) {
    fn = reinterpret_cast<Fn*>(entry.function);
}

// The implementation EVP fetches for name, or one with null functions.
cipher_impl resolve(const char* name) {
    cipher_impl impl;
    impl.evp = EVP_CIPHER_fetch(nullptr, name, nullptr);
    if (impl.evp == nullptr) return impl;
    impl.key_length = static_cast<uint32_t>(EVP_CIPHER_get_key_length(impl.evp));
    const OSSL_PROVIDER* provider = EVP_CIPHER_get0_provider(impl.evp);
    if (provider == nullptr) return impl;
    int no_store = 0;
    const OSSL_ALGORITHM* algorithms = OSSL_PROVIDER_query_operation(provider, OSSL_OP_CIPHER, &no_store);
    for (const OSSL_ALGORITHM* a = algorithms; a != nullptr && a->algorithm_names != nullptr; ++a) {
        if (!names_hold(a->algorithm_names, name)) continue;
        for (const OSSL_DISPATCH* d = a->implementation; d->function_id != 0; ++d) {
            switch (d->function_id) {
                case OSSL_FUNC_CIPHER_NEWCTX: take(*d, impl.newctx); break;
                case OSSL_FUNC_CIPHER_FREECTX: take(*d, impl.freectx); break;
                case OSSL_FUNC_CIPHER_ENCRYPT_INIT: take(*d, impl.encrypt_init); break;
                case OSSL_FUNC_CIPHER_DECRYPT_INIT: take(*d, impl.decrypt_init); break;
                case OSSL_FUNC_CIPHER_UPDATE: take(*d, impl.update); break;
                case OSSL_FUNC_CIPHER_FINAL: take(*d, impl.final); break;
                case OSSL_FUNC_CIPHER_SET_CTX_PARAMS: take(*d, impl.set_ctx_params); break;
                default: break;
            }
        }
        break;
    }
    if (algorithms != nullptr) OSSL_PROVIDER_unquery_operation(provider, OSSL_OP_CIPHER, algorithms);
    impl.provider_context = OSSL_PROVIDER_get0_provider_ctx(provider);
    return impl;
}

// Resolved once per process and shared by every cipher object.
struct resolved_ciphers {
    cipher_impl cbc = resolve("AES-256-CBC");
    cipher_impl cfb = resolve("AES-256-CFB");
    cipher_impl ecb = resolve("AES-256-ECB");
};
// Never freed: the process keeps them to its end, and freeing them from a
// static destructor could race OpenSSL's own clean-up at exit.
const resolved_ciphers& ciphers() {
    static const resolved_ciphers* const resolved = new resolved_ciphers;
    return *resolved;
}

enum class direction { none, encrypt, decrypt };

struct sym_cipher_object : ctk_object {
    sym_cipher_object(ctk_crypto_context* owner, int32_t id, const cipher_impl* implementation, bool stream_mode,
                      bool has_iv)
        : ctk_object(owner, CTK_KIND_SYM_CIPHER, id), impl(implementation), stream(stream_mode), uses_iv(has_iv) {}
    ~sym_cipher_object() override {
        // The provider cleanses its state (key schedule, IV, buffered block) as it frees it.
        if (state != nullptr) impl->freectx(state);
        secure_wipe(iv, sizeof(iv));
    }

    int set_info(int32_t selector, const void* value) override {
        if (selector != CTK_INFO_PADDING) return CTK_E_UNSUPPORTED;
        if (value == nullptr) return CTK_E_BAD_ARGUMENT;
        uint32_t setting;
        std::memcpy(&setting, value, sizeof(setting));
        if (setting > 1) return CTK_E_BAD_ARGUMENT;
        padding = setting == 1;
        return CTK_OK;
    }
    int get_info(int32_t selector, uint32_t* out_value) override {
        if (selector != CTK_INFO_BLOCK_LENGTH) return CTK_E_UNSUPPORTED;
        *out_value = block_length();
        return CTK_OK;
    }
    uint32_t block_length() const { return stream ? 1 : k_iv_length; }

    const cipher_impl* impl;
    void* state = nullptr;  // the provider's context, made at the first init
    bool stream;
    bool uses_iv;
    bool padding = true;
    // Padding the provider context is known to apply: -1 unknown, else 0 / 1.
    // Setting it costs a parameter round trip, so it is set only on change.
    int state_padding = -1;
    direction keyed = direction::none;
    // The context has run a message (or pieces of one) since it was set to
    // the IV, so the next whole message starts by resetting it; after a
    // whole message (finished) the next piece starts a new message too.
    bool dirty = false;
    bool finished = false;
    uint8_t iv[k_iv_length] = {};
};

sym_cipher_object* as_cipher(ctk_object* object) {
    if (object == nullptr || object->kind != CTK_KIND_SYM_CIPHER) return nullptr;
    return static_cast<sym_cipher_object*>(object);
}

int cipher_init(ctk_object* object, ctk_secret_key* key, const ctk_item* iv, direction wanted) {
    sym_cipher_object* cipher = as_cipher(object);
    if (cipher == nullptr) return CTK_E_BAD_ARGUMENT;
    // A refused init leaves the object unkeyed, never keyed the old way.
    cipher->keyed = direction::none;
    if (key == nullptr) return CTK_E_BAD_ARGUMENT;
    if (key->length != cipher->impl->key_length) return CTK_E_BAD_ARGUMENT;
    if (cipher->uses_iv) {
        // A longer IV item supplies its first 16 bytes.
        if (iv == nullptr || iv->data == nullptr || iv->length < k_iv_length) return CTK_E_BAD_ARGUMENT;
        std::memcpy(cipher->iv, iv->data, k_iv_length);
    }
    // A new provider context pads by default; a reused one is taken as unknown.
    const cipher_impl* impl = cipher->impl;
    if (cipher->state == nullptr) {
        cipher->state = impl->newctx(impl->provider_context);
        if (cipher->state == nullptr) return CTK_E_NO_MEMORY;
        cipher->state_padding = 1;
    } else {
        cipher->state_padding = -1;
    }
    const uint8_t* iv_bytes = cipher->uses_iv ? cipher->iv : nullptr;
    const size_t iv_length = cipher->uses_iv ? k_iv_length : 0;
    int ok = wanted == direction::encrypt
                 ? impl->encrypt_init(cipher->state, key->bytes, key->length, iv_bytes, iv_length, nullptr)
                 : impl->decrypt_init(cipher->state, key->bytes, key->length, iv_bytes, iv_length, nullptr);
    if (ok != 1) return CTK_E_FAILED;
    cipher->keyed = wanted;
    cipher->dirty = false;
    cipher->finished = false;
    return CTK_OK;
}

// Returns the context to the start of a message under the same key and IV.
bool restart(sym_cipher_object* cipher) {
    if (!cipher->dirty) return true;
    const uint8_t* iv_bytes = cipher->uses_iv ? cipher->iv : nullptr;
    const size_t iv_length = cipher->uses_iv ? k_iv_length : 0;
    // Without a key the provider keeps its key schedule and takes the IV anew.
    int ok = cipher->keyed == direction::encrypt
                 ? cipher->impl->encrypt_init(cipher->state, nullptr, 0, iv_bytes, iv_length, nullptr)
                 : cipher->impl->decrypt_init(cipher->state, nullptr, 0, iv_bytes, iv_length, nullptr);
    if (ok != 1) return false;
    cipher->dirty = false;
    cipher->finished = false;
    cipher->state_padding = -1;
    return true;
}

// One provider update into at most room bytes; a zero-length input is no
// call at all (its pointer may be null).
bool state_update(sym_cipher_object* cipher, uint8_t* output, uint32_t room, uint32_t& written,
                  const uint8_t* input, uint32_t length) {
    written = 0;
    if (length == 0) return true;
    size_t out_length = 0;
    if (cipher->impl->update(cipher->state, output, &out_length, room, input, length) != 1 || out_length > room)
        return false;
    written = static_cast<uint32_t>(out_length);
    return true;
}

// Block modes only; stream modes have no provider padding. Encryption
// consults the setting only in its final step, which runs only with padding
// on, so turning it off for encryption is left undone.
bool apply_padding(sym_cipher_object* cipher, bool on) {
    if (cipher->stream || cipher->state_padding == (on ? 1 : 0)) return true;
    if (!on && cipher->keyed == direction::encrypt) return true;
    unsigned int setting = on ? 1 : 0;
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_CIPHER_PARAM_PADDING, &setting),
                                 OSSL_PARAM_construct_end()};
    if (cipher->impl->set_ctx_params(cipher->state, params) != 1) return false;
    cipher->state_padding = on ? 1 : 0;
    return true;
}

bool state_final(sym_cipher_object* cipher, uint8_t* output, uint32_t room, uint32_t& written) {
    size_t out_length = 0;
    const bool ok = cipher->impl->final(cipher->state, output, &out_length, room) == 1 && out_length <= room;
    written = ok ? static_cast<uint32_t>(out_length) : 0;
    return ok;
}

// Only padded block modes leave the provider anything to finish: a stream
// mode has no partial block and unpadded input is whole blocks (checked before).
bool state_pads(const sym_cipher_object* cipher) { return !cipher->stream && cipher->padding; }

// Lengths stay in int range, as OpenSSL's EVP layer would need; larger messages
// are refused rather than truncated.
constexpr uint32_t k_max_message = 0x7FFFFF00u;

int whole_encrypt(sym_cipher_object* cipher, const uint8_t* input, uint32_t input_length, uint8_t* output,
                  uint32_t* inout_length) {
    if (input_length > k_max_message) return CTK_E_BAD_ARGUMENT;
    uint64_t needed;
    if (cipher->stream) needed = uint64_t{input_length} + (cipher->padding ? 1 : 0);
    else if (cipher->padding) needed = (uint64_t{input_length} / k_iv_length + 1) * k_iv_length;
    else if (input_length % k_iv_length != 0) return CTK_E_BAD_ARGUMENT;
    else needed = input_length;
    if (needed > *inout_length) return CTK_E_BUFFER_TOO_SMALL;
    if (needed > 0 && output == nullptr) return CTK_E_BAD_ARGUMENT;
    if (!restart(cipher)) return CTK_E_FAILED;
    cipher->dirty = true;
    cipher->finished = true;
    if (!apply_padding(cipher, cipher->padding)) return CTK_E_FAILED;
    const uint32_t room = *inout_length;
    uint32_t total = 0, written = 0;
    if (!state_update(cipher, output, room, written, input, input_length)) return CTK_E_FAILED;
    total += written;
    if (cipher->stream && cipher->padding) {
        if (!state_update(cipher, output + total, room - total, written, &k_cfb_pad, 1)) return CTK_E_FAILED;
        total += written;
    }
    if (state_pads(cipher)) {
        if (!state_final(cipher, output + total, room - total, written)) return CTK_E_FAILED;
        total += written;
    }
    *inout_length = total;
    return CTK_OK;
}

int whole_decrypt(sym_cipher_object* cipher, const uint8_t* input, uint32_t input_length, uint8_t* output,
                  uint32_t* inout_length) {
    if (input_length > k_max_message) return CTK_E_BAD_ARGUMENT;
    // A padded message is never empty and a block-mode one is whole blocks.
    if (cipher->padding && input_length == 0) return CTK_E_FAILED;
    if (!cipher->stream && input_length % k_iv_length != 0) return CTK_E_FAILED;
    if (input_length > *inout_length) return CTK_E_BUFFER_TOO_SMALL;
    if (input_length > 0 && output == nullptr) return CTK_E_BAD_ARGUMENT;
    if (!restart(cipher)) return CTK_E_FAILED;
    cipher->dirty = true;
    cipher->finished = true;
    if (!apply_padding(cipher, cipher->padding)) return CTK_E_FAILED;
    const uint32_t room = *inout_length;
    uint32_t total = 0, written = 0;
    bool ok = state_update(cipher, output, room, written, input, input_length);
    total += written;
    if (ok && state_pads(cipher)) {
        ok = state_final(cipher, output + total, room - total, written);  // checks block-mode padding
        total += written;
    }
    if (ok && cipher->stream && cipher->padding) {
        ok = total > 0 && output[total - 1] == k_cfb_pad;
        if (ok) output[--total] = 0;
    }
    if (!ok) {
        // Nothing of a rejected message is left behind.
        if (input_length > 0) secure_wipe(output, input_length);
        return CTK_E_FAILED;
    }
    *inout_length = total;
    return CTK_OK;
}

// A piece of a message: no padding, output as long as the input.
int piece(ctk_object* object, direction wanted, const uint8_t* input, uint32_t input_length, uint8_t* output,
          uint32_t* inout_length) {
    sym_cipher_object* cipher = as_cipher(object);
    if (cipher == nullptr || inout_length == nullptr) return CTK_E_BAD_ARGUMENT;
    if (cipher->keyed != wanted) return CTK_E_FAILED;
    if (input_length > k_max_message) return CTK_E_BAD_ARGUMENT;
    if (!cipher->stream && input_length % k_iv_length != 0) return CTK_E_BAD_ARGUMENT;
    if (input_length > *inout_length) return CTK_E_BUFFER_TOO_SMALL;
    if (input_length > 0 && (input == nullptr || output == nullptr)) return CTK_E_BAD_ARGUMENT;
    if (cipher->finished && !restart(cipher)) return CTK_E_FAILED;
    if (!apply_padding(cipher, false)) return CTK_E_FAILED;
    uint32_t written = 0;
    if (!state_update(cipher, output, *inout_length, written, input, input_length) || written != input_length)
        return CTK_E_FAILED;
    cipher->dirty = true;
    *inout_length = written;
    return CTK_OK;
}

}  // namespace

int ctk_make_sym_cipher_object(ctk_crypto_context* context, int32_t algorithm_id, ctk_object** out) {
    const resolved_ciphers& resolved = ciphers();
    const cipher_impl* cipher = nullptr;
    bool stream = false, has_iv = true;
    switch (algorithm_id) {
        case CTK_ALG_AES_256_CBC:
            cipher = &resolved.cbc;
            break;
        case CTK_ALG_AES_256_CFB:
            cipher = &resolved.cfb;
            stream = true;
            break;
        case CTK_ALG_AES_256_ECB:
            cipher = &resolved.ecb;
            has_iv = false;
            break;
        default:
            return CTK_E_UNSUPPORTED;
    }
    if (cipher == nullptr || !cipher->complete()) return CTK_E_UNSUPPORTED;
    ctk_object* object = new (std::nothrow) sym_cipher_object(context, algorithm_id, cipher, stream, has_iv);
    if (object == nullptr) return CTK_E_NO_MEMORY;
    *out = object;
    return CTK_OK;
}

int ctk_secret_key_new(ctk_library_context* library, int32_t value, const ctk_item* key, ctk_secret_key** out) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_secret_key_new")) return static_cast<int>(fault);
    if (out == nullptr) return CTK_E_BAD_ARGUMENT;
    *out = nullptr;
    if (library == nullptr || value != 1 || key == nullptr) return CTK_E_BAD_ARGUMENT;
    // No bytes cannot form a key; a length the cipher does not take is
    // refused when the cipher is keyed.
    if (key->length == 0 || key->data == nullptr) return CTK_E_BAD_ARGUMENT;
    auto* storage = static_cast<uint8_t*>(ctk_block_alloc(sizeof(ctk_secret_key) + key->length));
    if (storage == nullptr) return CTK_E_NO_MEMORY;
    ctk_secret_key* made = new (storage) ctk_secret_key{key->length, storage + sizeof(ctk_secret_key)};
    uint8_t* bytes = made->bytes;
    std::memcpy(bytes, key->data, key->length);
    *out = made;
    return CTK_OK;
}

int ctk_secret_key_free(ctk_secret_key* key) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_secret_key_free")) return static_cast<int>(fault);
    if (key == nullptr) return CTK_OK;
    secure_wipe(key->bytes, key->length);
    ctk_block_free(key);
    return CTK_OK;
}

int ctk_encrypt_init(ctk_object* cipher, ctk_secret_key* key, const ctk_item* iv) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_encrypt_init")) return static_cast<int>(fault);
    return cipher_init(cipher, key, iv, direction::encrypt);
}

int ctk_decrypt_init(ctk_object* cipher, ctk_secret_key* key, const ctk_item* iv) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_decrypt_init")) return static_cast<int>(fault);
    return cipher_init(cipher, key, iv, direction::decrypt);
}

int ctk_encrypt(ctk_object* object, const uint8_t* input, uint32_t input_length, uint8_t* output,
                uint32_t* inout_length) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_encrypt")) return static_cast<int>(fault);
    sym_cipher_object* cipher = as_cipher(object);
    if (cipher == nullptr || inout_length == nullptr) return CTK_E_BAD_ARGUMENT;
    if (cipher->keyed != direction::encrypt) return CTK_E_FAILED;
    if (input_length > 0 && input == nullptr) return CTK_E_BAD_ARGUMENT;
    int result = whole_encrypt(cipher, input, input_length, output, inout_length);
    if (result == CTK_OK)
        if (const int64_t delta = ZRV_TEST_FAULT("ctk_encrypt/length")) *inout_length += static_cast<uint32_t>(delta);
    return result;
}

int ctk_decrypt(ctk_object* object, const uint8_t* input, uint32_t input_length, uint8_t* output,
                uint32_t* inout_length) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_decrypt")) return static_cast<int>(fault);
    sym_cipher_object* cipher = as_cipher(object);
    if (cipher == nullptr || inout_length == nullptr) return CTK_E_BAD_ARGUMENT;
    if (cipher->keyed != direction::decrypt) return CTK_E_FAILED;
    if (input_length > 0 && input == nullptr) return CTK_E_BAD_ARGUMENT;
    int result = whole_decrypt(cipher, input, input_length, output, inout_length);
    if (result == CTK_OK)
        if (const int64_t delta = ZRV_TEST_FAULT("ctk_decrypt/length")) *inout_length += static_cast<uint32_t>(delta);
    return result;
}

int ctk_encrypt_update(ctk_object* cipher, const uint8_t* input, uint32_t input_length, uint8_t* output,
                       uint32_t* inout_length) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_encrypt_update")) return static_cast<int>(fault);
    int result = piece(cipher, direction::encrypt, input, input_length, output, inout_length);
    if (result == CTK_OK)
        if (const int64_t delta = ZRV_TEST_FAULT("ctk_encrypt_update/length"))
            *inout_length += static_cast<uint32_t>(delta);
    return result;
}

int ctk_decrypt_update(ctk_object* cipher, const uint8_t* input, uint32_t input_length, uint8_t* output,
                       uint32_t* inout_length) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_decrypt_update")) return static_cast<int>(fault);
    int result = piece(cipher, direction::decrypt, input, input_length, output, inout_length);
    if (result == CTK_OK)
        if (const int64_t delta = ZRV_TEST_FAULT("ctk_decrypt_update/length"))
            *inout_length += static_cast<uint32_t>(delta);
    return result;
}
