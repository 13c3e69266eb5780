// digest, kdf, encrypt/decrypt, rsa, pkcs8 and random: the crypto services.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"
#include "encrypted_file_reader.h"
#include "module.h"
#include "pem.h"
#include "sys.h"

namespace zrvtool {

namespace {

const uint32_t k_random_chunk = 65536;  // the generator refuses larger requests
const uint64_t k_max_plaintext = k_enc_max_plaintext;
// The input of the derivation of the authentication key from the file key.
const char k_mac_key_label[] = "zrvtool ZRVE v2 authentication key";
const size_t k_hmac_block = 64;

// The module's algorithm names are upper case; accept any case on the
// command line. Hyphens stay: the module maps them itself.
std::u16string algorithm_name(const std::string& text) {
    std::string upper = text;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return widen(upper);
}

bool source_is_collector(const module_session& session) {
    ZRVi_rand_entropy* source = find_interface<ZRVi_rand_entropy>(session.root());
    if (!source) return false;
    bool collector = dynamic_cast<ZRVi_rand_entropy_fips*>(source) == nullptr;
    source->release();
    return collector;
}

// The collector times packets on capture sockets; without CAP_NET_RAW it
// opens none and every request would wait 60 s for nothing, so refuse at once.
void prepare_entropy(const module_session& session, const char* what) {
    if (!source_is_collector(session)) return;
    if (!sys_can_capture_packets())
        throw tool_error(std::string(what) + " needs random bytes, and without RDRAND they come from the "
                         "network-traffic collector, which cannot capture packets: this process lacks "
                         "CAP_NET_RAW. Remedy: " + capability_remedy());
    std::fprintf(stderr,
                 "zrvtool: %s: waiting for entropy from the network-traffic collector "
                 "(up to 60 s without traffic)\n",
                 what);
}

// What the module's refusal to generate means when the collector is the source.
[[noreturn]] void explain_random_failure(const module_session& session, const ZRV_exception& e) {
    if (source_is_collector(session)) {
        std::string interfaces;
        for (const auto& i : sys_up_ipv4_interfaces(63)) interfaces += (interfaces.empty() ? "" : ", ") + i.name;
        std::fprintf(stderr,
                     "zrvtool: %s\nzrvtool: the network-traffic collector saw too few packets on %s within 60 s; "
                     "make traffic there, or use a machine with RDRAND. Without CAP_NET_RAW it captures nothing: %s\n",
                     e.what(), interfaces.empty() ? "(no interface that is up)" : interfaces.c_str(),
                     capability_remedy().c_str());
        throw tool_error("no random bytes");
    }
    throw e;
}

// Random bytes from the shared generator, in requests it accepts: at most
// 65536 bytes, and whole 4-byte words (the RDRAND source delivers words only).
void draw_random(const module_session& session, size_t n, byte_store* out) {
    auto random = session.obtain<ZRVi_rand_source>();
    out->resize(n);
    byte_store chunk(k_random_chunk);
    size_t done = 0;
    try {
        while (done < n) {
            size_t want = n - done < k_random_chunk ? n - done : k_random_chunk;
            uint32_t request = static_cast<uint32_t>((want + 3) & ~static_cast<size_t>(3));
            random->get_random_bytes(request, chunk.data());
            for (size_t i = 0; i < want; ++i) (*out)[done + i] = chunk[i];
            done += want;
        }
    } catch (const ZRV_exception& e) {
        if (e.code() == ZRV_E_ENTROPY || e.code() == ZRV_E_RANDOM) explain_random_failure(session, e);
        throw;
    }
}

// Reads n bytes of input into buffer at offset. Inputs of unknown size (a
// pipe) grow the buffer as bytes arrive, so a damaged length claims no memory.
void read_into(input_file& in, ZRVi_buffer* buffer, uint32_t offset, uint32_t n, const char* short_message) {
    if (uint64_t(offset) + n > UINT32_MAX) throw tool_error(in.path() + " is too large for a module buffer");
    if (in.size_known()) {
        buffer->set_length(offset + n, 1);
        if (in.read(buffer->data() + offset, n) != n) throw tool_error(in.path() + ": " + short_message);
        return;
    }
    uint32_t got = 0;
    uint64_t capacity = buffer->length();
    while (got < n) {
        uint32_t want = n - got < (1u << 20) ? n - got : (1u << 20);
        uint64_t needed = uint64_t(offset) + got + want;
        if (needed > capacity) {
            capacity = needed > capacity * 2 ? needed : capacity * 2;
            if (capacity > UINT32_MAX) capacity = UINT32_MAX;
            buffer->set_capacity(static_cast<uint32_t>(capacity), 1);
        }
        buffer->set_length(static_cast<uint32_t>(needed), 1);
        size_t read = in.read(buffer->data() + offset + got, want);
        got += static_cast<uint32_t>(read);
        if (read < want) throw tool_error(in.path() + ": " + short_message);
    }
}

// Reads a whole input of at most max bytes into a module buffer, refusing a
// larger one before reading it.
void read_all_into(input_file& in, ZRVi_buffer* buffer, uint64_t max) {
    const std::string too_large = in.path() + " is too large: the module takes at most " + std::to_string(max) +
                                  " bytes at once";
    if (in.size_known()) {
        if (in.size() > max) throw tool_error(too_large);
        read_into(in, buffer, 0, static_cast<uint32_t>(in.size()), "changed while it was read");
        in.expect_end("changed while it was read");
        return;
    }
    // Unknown size (a pipe): the capacity doubles, so that growing costs
    // linear time; the bytes land in the module buffer directly.
    buffer->set_length(0, 0);
    uint64_t capacity = 0;
    for (;;) {
        uint64_t length = buffer->length();
        if (length == max) {
            uint8_t extra = 0;
            if (in.read(&extra, 1) != 0) throw tool_error(too_large);
            break;
        }
        if (length == capacity) {
            capacity = capacity < (1u << 20) ? (1u << 20) : capacity * 2;
            if (capacity > max) capacity = max;
            buffer->set_capacity(static_cast<uint32_t>(capacity), 1);
        }
        buffer->set_length(static_cast<uint32_t>(capacity), 1);
        size_t got = in.read(buffer->data() + length, static_cast<size_t>(capacity - length));
        buffer->set_length(static_cast<uint32_t>(length + got), 1);
        if (length + got < capacity) break;
    }
}

// HMAC-SHA-256 built on the module's SHA-256. message holds the data from
// offset 64 on; its first 64 bytes are room for the inner pad, so that the
// data is hashed where it lies instead of being copied.
void hmac_sha256(const module_session& session, const uint8_t* key, size_t key_length, ZRVi_buffer* message,
                 uint8_t tag[32]) {
    auto digest = session.obtain<ZRVi_crypto_digest_gen>();
    uint8_t padded[k_hmac_block] = {};
    byte_store hashed_key;
    if (key_length > k_hmac_block) {
        auto in = session.buffer(key, key_length);
        auto out = session.buffer();
        digest->generate_digest(in.get(), out.get(), u"SHA256");
        copy_out(out.get(), &hashed_key);
        key = hashed_key.data();
        key_length = hashed_key.size();
    }
    for (size_t i = 0; i < key_length; ++i) padded[i] = key[i];
    uint8_t* slot = message->data();
    for (size_t i = 0; i < k_hmac_block; ++i) slot[i] = padded[i] ^ 0x36;
    auto inner = session.buffer();
    digest->generate_digest(message, inner.get(), u"SHA256");
    for (size_t i = 0; i < k_hmac_block; ++i) slot[i] = 0;
    auto outer_in = session.buffer();
    outer_in->set_length(static_cast<uint32_t>(k_hmac_block + inner->length()), 0);
    for (size_t i = 0; i < k_hmac_block; ++i) outer_in->data()[i] = padded[i] ^ 0x5C;
    for (uint32_t i = 0; i < inner->length(); ++i) outer_in->data()[k_hmac_block + i] = inner->data()[i];
    auto outer = session.buffer();
    digest->generate_digest(outer_in.get(), outer.get(), u"SHA256");
    wipe(padded, sizeof(padded));
    if (outer->length() != 32) throw tool_error("the module's SHA256 gave no 32-byte digest");
    for (size_t i = 0; i < 32; ++i) tag[i] = outer->data()[i];
}

// The authentication key: HMAC-SHA-256 of a fixed label under the file key,
// so that the encryption key itself never keys the MAC.
void derive_mac_key(const module_session& session, const byte_store& key, byte_store* mac_key) {
    auto label = session.buffer();
    const size_t n = sizeof(k_mac_key_label) - 1;
    label->set_length(static_cast<uint32_t>(k_hmac_block + n), 0);
    std::memcpy(label->data() + k_hmac_block, k_mac_key_label, n);
    mac_key->resize(32);
    hmac_sha256(session, key.data(), key.size(), label.get(), mac_key->data());
}

bool equal_in_constant_time(const uint8_t* a, const uint8_t* b, size_t n) {
    uint8_t difference = 0;
    for (size_t i = 0; i < n; ++i) difference = static_cast<uint8_t>(difference | (a[i] ^ b[i]));
    return difference == 0;
}

// Writes header, ciphertext and (with a MAC key) the tag over both.
void write_enc_file(const module_session& session, const std::string& path, ZRVi_crypto_enc_data* data,
                    const byte_store* iv, const byte_store* mac_key) {
    enc_header header;
    header.version = mac_key ? k_enc_version_authenticated : k_enc_version_plain;
    header.algorithm = data->get_algorithm();
    header.plaintext_length = data->get_data_length();
    header.has_iv = iv != nullptr;
    if (iv) header.iv.assign(iv->data(), iv->data() + iv->size());
    ZRVi_buffer* ciphertext = data->get_buffer();
    header.ciphertext_length = ciphertext->length();
    std::vector<uint8_t> head = encode_enc_header(header);

    output_file out;
    out.open(path, false);
    auto put = [&](const uint8_t* bytes, size_t n) { out.write(bytes, n); };
    if (!mac_key) {
        put(head.data(), head.size());
        put(ciphertext->data(), ciphertext->length());
    } else {
        // The tag covers the header and the ciphertext, laid out once behind
        // the room for the inner pad.
        uint64_t total = k_hmac_block + head.size() + uint64_t(ciphertext->length());
        if (total > UINT32_MAX) throw tool_error("the ciphertext is too large to authenticate");
        auto covered = session.buffer();
        covered->set_length(static_cast<uint32_t>(total), 0);
        std::memcpy(covered->data() + k_hmac_block, head.data(), head.size());
        if (ciphertext->length())
            std::memcpy(covered->data() + k_hmac_block + head.size(), ciphertext->data(), ciphertext->length());
        ciphertext->set_length(0, 0);
        uint8_t tag[32];
        hmac_sha256(session, mac_key->data(), mac_key->size(), covered.get(), tag);
        put(covered->data() + k_hmac_block, total - k_hmac_block);
        put(tag, sizeof(tag));
    }
    out.commit();
}

// Reads an encrypted file into data, refusing what the command cannot use
// before the body is read. With a key (decrypt): AES data; a version-2
// file's tag is checked before anything is decrypted, and a version-1 file,
// which has none, is taken only when the user allows unauthenticated files.
// Without (rsa decrypt): RSA data, always version 1.
enc_header read_enc_file(const module_session& session, const std::string& path, ZRVi_crypto_enc_data* data,
                         const byte_store* key, bool allow_unauthenticated = false) {
    input_file in(path);
    encrypted_file_reader reader(in);
    const enc_header& header = reader.header();
    if (key && reader.holds_rsa()) throw tool_error(path + " holds RSA data; use 'zrvtool rsa decrypt'");
    if (!key && (!reader.holds_rsa() || header.version >= k_enc_version_authenticated || header.has_iv))
        throw tool_error(path + " holds symmetric data; use 'zrvtool decrypt'");
    if (header.version >= k_enc_version_authenticated) {
        std::vector<uint8_t> head = encode_enc_header(header);
        auto covered = session.buffer();
        covered->set_length(static_cast<uint32_t>(k_hmac_block + head.size()), 0);
        std::memcpy(covered->data() + k_hmac_block, head.data(), head.size());
        uint8_t stored[k_enc_tag_length];
        reader.read_body(covered.get(), static_cast<uint32_t>(k_hmac_block + head.size()), stored);
        byte_store mac_key;
        derive_mac_key(session, *key, &mac_key);
        uint8_t tag[32];
        hmac_sha256(session, mac_key.data(), mac_key.size(), covered.get(), tag);
        if (!equal_in_constant_time(tag, stored, sizeof(tag)))
            throw tool_error(path + " does not authenticate: wrong key or damaged file (nothing was decrypted)");
        data->get_buffer()->assign(covered->data() + k_hmac_block + head.size(), header.ciphertext_length);
    } else {
        // Without a tag, anyone can alter the file undetected, even one cut
        // from a version-2 file: only the user can vouch for it.
        if (key && !allow_unauthenticated)
            throw tool_error(path + " is a version-1 file without an authentication tag: a damaged or altered file "
                             "would go unnoticed, so it is not decrypted. If you trust it, give "
                             "--allow-unauthenticated, then encrypt the plaintext again to protect it");
        if (key)
            std::fprintf(stderr,
                         "zrvtool: warning: %s is a version-1 file without an authentication tag: a damaged file "
                         "or a wrong key may go unnoticed; encrypt it again to protect it\n",
                         path.c_str());
        reader.read_body(data->get_buffer(), 0, nullptr);
    }
    data->set_algorithm(header.algorithm);
    data->set_data_length(header.plaintext_length);
    return header;
}

// The module does not consult the stored length when it decrypts; a mismatch
// means the file and the key do not belong together.
void check_plaintext_length(ZRVi_buffer* plaintext, int32_t stored) {
    if (plaintext->length() != static_cast<uint32_t>(stored))
        throw tool_error("decrypted " + std::to_string(plaintext->length()) + " bytes but the file records " +
                         std::to_string(stored) + ": wrong key or damaged file");
}

void write_buffer(const std::string& path, ZRVi_buffer* buffer, bool secret) {
    write_file(path, buffer->data(), buffer->length(), secret);
}

// A key written as DER or under its PEM label.
void write_key(const std::string& path, ZRVi_buffer* der, key_encoding encoding, const char* label, bool secret) {
    if (encoding == key_encoding::der) {
        write_buffer(path, der, secret);
        return;
    }
    byte_store pem;
    der_to_pem(der->data(), der->length(), label, &pem);
    write_file(path, pem.data(), pem.size(), secret);
}

// A key file's DER bytes, from PEM or DER.
void read_key(const std::string& path, const std::vector<std::string>& labels, byte_store* der, std::string* label) {
    byte_store content;
    read_file(path, &content, 1u << 20);
    key_file_to_der(path, content, labels, der, label);
}

void read_password(const parsed_args& args, byte_store* password) {
    int sources = args.has("password-file") + args.has("password-env") + args.has("password");
    if (sources > 1) throw usage_error("give only one of --password-file, --password-env and --password");
    if (args.has("password-file")) {
        read_file(args.get("password-file"), password, 1u << 20);  // a password, not a stream
        size_t n = 0;
        while (n < password->size() && (*password)[n] != '\n') ++n;
        if (n > 0 && (*password)[n - 1] == '\r') --n;
        password->resize(n);
        return;
    }
    if (args.has("password-env")) {
        const char* value = std::getenv(args.get("password-env").c_str());
        if (!value) throw usage_error("environment variable " + args.get("password-env") + " is not set");
        password->clear();
        password->append(value, std::string(value).size());
        return;
    }
    if (args.has("password")) {
        std::fprintf(stderr,
                     "zrvtool: warning: a password on the command line is visible to other users of this "
                     "machine; prefer --password-file, --password-env or the prompt\n");
        const std::string& text = args.values.at("password");
        password->clear();
        password->append(text.data(), text.size());
        return;
    }
    std::string typed;
    typed.reserve(1024);  // keeps the typed text in one allocation that is wiped below
    bool ok = sys_read_password("password: ", &typed);
    password->clear();
    password->append(typed.data(), typed.size());
    wipe(typed.data(), typed.capacity());
    if (!ok) throw usage_error("no terminal to ask for the password; use --password-file or --password-env");
}

int32_t parse_key_format(const std::string& text) {
    if (text == "pkcs1") return ZRV_KEY_FORMAT_PKCS1;
    if (text == "x509" || text == "spki" || text == "pkcs8") return ZRV_KEY_FORMAT_X509_PKCS8;
    return static_cast<int32_t>(parse_unsigned(text, INT32_MAX, "format"));
}

}  // namespace

int run_digest(const command_context& context, const parsed_args& args) {
    std::string upper;
    for (char c : args.get("algorithm", "SHA256"))
        if (c != '-') upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    if (upper != "SHA1" && upper != "SHA256")
        throw tool_error("the module does not offer " + args.get("algorithm") + "; its digests are SHA1 and SHA256");
    std::u16string name = widen(upper);
    std::vector<std::string> files = args.positional;
    if (files.empty()) files.push_back("-");
    module_session session(context.module_path);
    auto digest = session.obtain<ZRVi_crypto_digest_gen>();
    for (const auto& file : files) {
        input_file in(file);
        auto input = session.buffer();
        read_all_into(in, input.get(), UINT32_MAX);
        auto output = session.buffer();
        digest->generate_digest(input.get(), output.get(), name.c_str());
        std::printf("%s  %s\n", to_hex(output->data(), output->length()).c_str(), file.c_str());
    }
    return 0;
}

int run_kdf(const command_context& context, const parsed_args& args) {
    if (!args.positional.empty()) throw usage_error("kdf takes no positional arguments");
    byte_store salt;
    parse_hex(args.require("salt"), &salt, "--salt");
    int32_t iterations = static_cast<int32_t>(parse_unsigned(args.get("iterations", "100000"), INT32_MAX, "--iterations"));
    int32_t length = static_cast<int32_t>(parse_unsigned(args.get("length", "32"), 65536, "--length"));
    if (iterations < 1 || length < 1) throw usage_error("--iterations and --length must be at least 1");
    std::string out = args.require("out");
    std::vector<named_path> inputs;
    if (args.has("password-file")) inputs.push_back({"--password-file", args.get("password-file")});
    check_distinct_paths(inputs, {{"--out", out}});
    refuse_to_replace({"--out", out}, args.has("force"));
    byte_store password;
    read_password(args, &password);

    module_session session(context.module_path);
    auto kdf = session.obtain<ZRVi_crypto_pkcs5_hash_gen2>();
    auto password_buffer = session.buffer(password.data(), password.size());
    auto salt_buffer = session.buffer(salt.data(), salt.size());
    auto key = session.buffer();
    int32_t algorithm = 0;
    kdf->derive_key2(password_buffer.get(), salt_buffer.get(), iterations, length, &algorithm, key.get());
    byte_store derived;
    copy_out(key.get(), &derived);
    if (args.has("hex")) {
        byte_store text;
        to_hex_line(derived.data(), derived.size(), &text);
        write_file(out, text.data(), text.size(), true);
    } else {
        write_file(out, derived.data(), derived.size(), true);
    }
    return 0;
}

int run_encrypt(const command_context& context, const parsed_args& args) {
    if (!args.positional.empty()) throw usage_error("encrypt takes no positional arguments");
    if (args.has("iv") && args.has("no-iv")) throw usage_error("give --iv or --no-iv, not both");
    std::u16string name = algorithm_name(args.get("algorithm", "AES-256-CBC"));
    std::string key_path = args.require("key"), in_path = args.get("in", "-"), out_path = args.get("out", "-");
    check_distinct_paths({{"--key", key_path}, {"--in", in_path}}, {{"--out", out_path}});
    byte_store key;
    read_key_file(key_path, 32, 32, &key);
    byte_store iv;
    if (args.has("iv")) {
        parse_hex(args.get("iv"), &iv, "--iv");
        if (iv.size() < 16)
            throw usage_error("--iv must hold at least the 16 bytes (32 hex digits) of an AES block");
        if (iv.size() > 64) throw usage_error("--iv must be at most 64 bytes");
        if (iv.size() > 16)
            std::fprintf(stderr, "zrvtool: warning: only the first 16 bytes of --iv are used; all are stored\n");
    }
    input_file in(in_path);
    if (in.size_known() && in.size() > k_max_plaintext)
        throw tool_error(in_path + " is too large: the module encrypts at most " + std::to_string(k_max_plaintext) +
                         " bytes at once");

    module_session session(context.module_path);
    auto encryptor = session.obtain<ZRVi_crypto_sym_encryptor>();
    if (!args.has("iv") && !args.has("no-iv")) {
        prepare_entropy(session, "random IV");
        draw_random(session, 16, &iv);
    }
    bool with_iv = !args.has("no-iv");
    auto key_buffer = session.buffer(key.data(), key.size());
    auto plaintext = session.buffer();
    read_all_into(in, plaintext.get(), k_max_plaintext);
    auto data = session.obtain<ZRVi_crypto_enc_data>();
    ZRV_interface_ptr<ZRVi_buffer> iv_buffer;
    if (with_iv) iv_buffer.reset(session.buffer(iv.data(), iv.size()).detach());
    encryptor->encrypt(name.c_str(), key_buffer.get(), plaintext.get(), data.get(), iv_buffer.get());
    plaintext.reset();  // the module wipes it
    byte_store mac_key;
    derive_mac_key(session, key, &mac_key);
    write_enc_file(session, out_path, data.get(), with_iv ? &iv : nullptr, &mac_key);
    return 0;
}

int run_decrypt(const command_context& context, const parsed_args& args) {
    if (!args.positional.empty()) throw usage_error("decrypt takes no positional arguments");
    std::string key_path = args.require("key"), in_path = args.get("in", "-"), out_path = args.get("out", "-");
    check_distinct_paths({{"--key", key_path}, {"--in", in_path}}, {{"--out", out_path}});
    byte_store key;
    read_key_file(key_path, 32, 32, &key);

    module_session session(context.module_path);
    auto encryptor = session.obtain<ZRVi_crypto_sym_encryptor>();
    auto data = session.obtain<ZRVi_crypto_enc_data>();
    enc_header file = read_enc_file(session, in_path, data.get(), &key, args.has("allow-unauthenticated"));
    auto key_buffer = session.buffer(key.data(), key.size());
    ZRV_interface_ptr<ZRVi_buffer> iv_buffer;
    if (file.has_iv) iv_buffer.reset(session.buffer(file.iv.data(), file.iv.size()).detach());
    auto plaintext = session.buffer();
    encryptor->decrypt(key_buffer.get(), data.get(), plaintext.get(), iv_buffer.get());
    data.reset();
    check_plaintext_length(plaintext.get(), file.plaintext_length);
    write_buffer(out_path, plaintext.get(), true);
    return 0;
}

int run_rsa_keygen(const command_context& context, const parsed_args& args) {
    if (!args.positional.empty()) throw usage_error("rsa keygen takes no positional arguments");
    std::string public_path = args.require("public");
    std::string private_path = args.require("private");
    int32_t both = parse_key_format(args.get("format", "pkcs1"));
    int32_t public_format = args.has("public-format") ? parse_key_format(args.get("public-format")) : both;
    int32_t private_format = args.has("private-format") ? parse_key_format(args.get("private-format")) : both;
    key_encoding encoding = parse_key_encoding(args.get("outform", "der"), "--outform");
    const char* public_label = public_format == ZRV_KEY_FORMAT_PKCS1       ? "RSA PUBLIC KEY"
                               : public_format == ZRV_KEY_FORMAT_X509_PKCS8 ? "PUBLIC KEY"
                                                                            : nullptr;
    const char* private_label = private_format == ZRV_KEY_FORMAT_PKCS1 ? "RSA PRIVATE KEY" : nullptr;
    if (encoding == key_encoding::pem && (!public_label || !private_label) &&
        private_format != ZRV_KEY_FORMAT_X509_PKCS8)
        throw usage_error("PEM output needs the formats pkcs1 or x509");
    check_distinct_paths({}, {{"--public", public_path}, {"--private", private_path}});
    refuse_to_replace({"--private", private_path}, args.has("force"));
    refuse_to_replace({"--public", public_path}, args.has("force"));

    module_session session(context.module_path);
    auto generator = session.obtain<ZRVi_crypto_asym_key_gen2>();
    prepare_entropy(session, "key generation");
    try {
        generator->generate();
    } catch (const ZRV_exception& e) {
        if (e.code() == ZRV_E_ENTROPY || e.code() == ZRV_E_RANDOM) explain_random_failure(session, e);
        throw;
    }
    auto public_key = session.buffer();
    auto private_key = session.buffer();
    try {
        generator->export_public_key(public_format, public_key.get());
        generator->export_private_key(private_format, private_key.get());
    } catch (...) {
        generator->wipe_keys();
        throw;
    }
    generator->wipe_keys();
    write_key(private_path, private_key.get(), encoding, private_label ? private_label : "PRIVATE KEY", true);
    write_key(public_path, public_key.get(), encoding, public_label ? public_label : "PUBLIC KEY", false);
    std::fprintf(stderr, "zrvtool: wrote %s and %s (%s)\n", public_path.c_str(), private_path.c_str(),
                 encoding == key_encoding::pem ? "PEM" : "DER");
    return 0;
}

int run_rsa_encrypt(const command_context& context, const parsed_args& args) {
    if (!args.positional.empty()) throw usage_error("rsa encrypt takes no positional arguments");
    std::u16string name = algorithm_name(args.get("algorithm", "RSA_PKCS1"));
    std::string key_path = args.require("public"), in_path = args.get("in", "-"), out_path = args.get("out", "-");
    check_distinct_paths({{"--public", key_path}, {"--in", in_path}}, {{"--out", out_path}});
    byte_store public_key;
    std::string label;
    read_key(key_path, {"RSA PUBLIC KEY", "PUBLIC KEY"}, &public_key, &label);
    input_file in(in_path);
    if (in.size_known() && in.size() > k_max_plaintext)
        throw tool_error(in_path + " is too large: the module encrypts at most " + std::to_string(k_max_plaintext) +
                         " bytes at once");

    module_session session(context.module_path);
    auto key = session.buffer(public_key.data(), public_key.size());
    auto input = session.buffer();
    read_all_into(in, input.get(), k_max_plaintext);
    auto data = session.obtain<ZRVi_crypto_enc_data>();
    if (args.has("overhead")) {
        uint32_t overhead = static_cast<uint32_t>(parse_unsigned(args.get("overhead"), 4096, "--overhead"));
        auto encryptor = session.obtain<ZRVi_crypto_asym_encryptor_var_pad>();
        encryptor->encrypt_padded(key.get(), input.get(), data.get(), overhead, name.c_str());
    } else {
        auto encryptor = session.obtain<ZRVi_crypto_asym_encryptor>();
        encryptor->encrypt(key.get(), input.get(), data.get(), name.c_str());
    }
    input.reset();
    write_enc_file(session, out_path, data.get(), nullptr, nullptr);
    return 0;
}

// A private key for the module: PKCS#1 DER as it is; PKCS#8 ("PRIVATE KEY"
// in PEM) through the module's converter.
void read_private_key(const module_session& session, const std::string& path, byte_store* der) {
    std::string label;
    read_key(path, {"RSA PRIVATE KEY", "PRIVATE KEY"}, der, &label);
    if (label != "PRIVATE KEY") return;
    auto converter = session.obtain<ZRVi_crypto_pkcs8_to_binary_converter>();
    auto input = session.buffer(der->data(), der->size());
    auto output = session.buffer();
    converter->convert(input.get(), output.get());
    copy_out(output.get(), der);
}

int run_rsa_decrypt(const command_context& context, const parsed_args& args) {
    if (!args.positional.empty()) throw usage_error("rsa decrypt takes no positional arguments");
    std::string key_path = args.require("private"), in_path = args.get("in", "-"), out_path = args.get("out", "-");
    check_distinct_paths({{"--private", key_path}, {"--in", in_path}}, {{"--out", out_path}});

    module_session session(context.module_path);
    byte_store private_key;
    read_private_key(session, key_path, &private_key);
    auto data = session.obtain<ZRVi_crypto_enc_data>();
    enc_header file = read_enc_file(session, in_path, data.get(), nullptr);
    auto key = session.buffer(private_key.data(), private_key.size());
    auto plaintext = session.buffer();
    if (args.has("overhead")) {
        uint32_t overhead = static_cast<uint32_t>(parse_unsigned(args.get("overhead"), 4096, "--overhead"));
        auto encryptor = session.obtain<ZRVi_crypto_asym_encryptor_var_pad>();
        encryptor->decrypt_padded(key.get(), data.get(), overhead, plaintext.get());
    } else {
        auto encryptor = session.obtain<ZRVi_crypto_asym_encryptor>();
        encryptor->decrypt(key.get(), data.get(), plaintext.get());
    }
    data.reset();
    check_plaintext_length(plaintext.get(), file.plaintext_length);
    write_buffer(out_path, plaintext.get(), true);
    return 0;
}

int run_pkcs8(const command_context& context, const parsed_args& args) {
    if (!args.positional.empty()) throw usage_error("pkcs8 takes no positional arguments");
    std::string in_path = args.require("in"), out_path = args.require("out");
    key_encoding encoding = parse_key_encoding(args.get("outform", "der"), "--outform");
    check_distinct_paths({{"--in", in_path}}, {{"--out", out_path}});
    refuse_to_replace({"--out", out_path}, args.has("force"));
    byte_store der;
    std::string label;
    read_key(in_path, {"PRIVATE KEY"}, &der, &label);

    module_session session(context.module_path);
    auto converter = session.obtain<ZRVi_crypto_pkcs8_to_binary_converter>();
    auto input = session.buffer(der.data(), der.size());
    auto output = session.buffer();
    converter->convert(input.get(), output.get());
    write_key(out_path, output.get(), encoding, "RSA PRIVATE KEY", true);
    return 0;
}

int run_random(const command_context& context, const parsed_args& args) {
    if (args.positional.size() != 1) throw usage_error("random needs exactly one argument: the number of bytes");
    size_t n = static_cast<size_t>(parse_unsigned(args.positional[0], 1u << 30, "N"));
    module_session session(context.module_path);
    session.require_started();
    prepare_entropy(session, "random");
    byte_store bytes;
    draw_random(session, n, &bytes);
    // Random bytes are secrets in every form: keys are made of them.
    if (!args.has("out") || args.has("hex")) {
        byte_store text;
        to_hex_line(bytes.data(), bytes.size(), &text);
        write_file(args.get("out", "-"), text.data(), text.size(), true);
    } else {
        write_file(args.get("out"), bytes.data(), bytes.size(), true);
    }
    return 0;
}

}  // namespace zrvtool
