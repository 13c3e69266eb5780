// digest, kdf, encrypt/decrypt, rsa, pkcs8 and random: the crypto services.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands.h"
#include "module.h"
#include "sys.h"

namespace zrvtool {

namespace {

const uint32_t k_random_chunk = 65536;  // the generator refuses larger requests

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

void announce_entropy_wait(const module_session& session, const char* what) {
    if (source_is_collector(session))
        std::fprintf(stderr,
                     "zrvtool: %s: waiting for entropy from the network-traffic collector "
                     "(up to 60 s without traffic)\n",
                     what);
}

// Random bytes from the shared generator, in requests it accepts: at most
// 65536 bytes, and whole 4-byte words (the RDRAND source delivers words only).
void draw_random(const module_session& session, size_t n, byte_store* out) {
    auto random = session.obtain<ZRVi_rand_source>();
    out->resize(n);
    byte_store chunk(k_random_chunk);
    size_t done = 0;
    while (done < n) {
        size_t want = n - done < k_random_chunk ? n - done : k_random_chunk;
        uint32_t request = static_cast<uint32_t>((want + 3) & ~static_cast<size_t>(3));
        random->get_random_bytes(request, chunk.data());
        for (size_t i = 0; i < want; ++i) (*out)[done + i] = chunk[i];
        done += want;
    }
}

enc_file read_enc_file(const std::string& path) {
    byte_store bytes;
    read_file(path, &bytes);
    return decode_enc_file(bytes.data(), bytes.size());
}

void write_enc_file(const std::string& path, ZRVi_crypto_enc_data* data, const byte_store* iv) {
    enc_file file;
    file.algorithm = data->get_algorithm();
    file.plaintext_length = data->get_data_length();
    file.has_iv = iv != nullptr;
    if (iv) file.iv.assign(iv->data(), iv->data() + iv->size());
    ZRVi_buffer* ciphertext = data->get_buffer();
    if (ciphertext->length()) file.ciphertext.assign(ciphertext->data(), ciphertext->data() + ciphertext->length());
    std::vector<uint8_t> encoded = encode_enc_file(file);
    write_file(path, encoded.data(), encoded.size(), false);
}

// Rebuilds an encrypted-data object from the three stored values.
void fill_enc_data(ZRVi_crypto_enc_data* data, const enc_file& file) {
    data->set_algorithm(file.algorithm);
    data->set_data_length(file.plaintext_length);
    if (!file.ciphertext.empty())
        data->get_buffer()->assign(file.ciphertext.data(), static_cast<uint32_t>(file.ciphertext.size()));
    else
        data->get_buffer()->set_length(0, 0);
}

// The module does not consult the stored length when it decrypts; a mismatch
// means the file and the key do not belong together.
void check_plaintext_length(ZRVi_buffer* plaintext, int32_t stored) {
    if (plaintext->length() != static_cast<uint32_t>(stored))
        throw tool_error("decrypted " + std::to_string(plaintext->length()) + " bytes but the file records " +
                         std::to_string(stored) + ": wrong key or damaged file");
}

void write_buffer(const std::string& path, ZRVi_buffer* buffer, bool secret) {
    byte_store copy;
    copy_out(buffer, &copy);
    write_file(path, copy.data(), copy.size(), secret);
}

void read_password(const parsed_args& args, byte_store* password) {
    int sources = args.has("password-file") + args.has("password-env") + args.has("password");
    if (sources > 1) throw usage_error("give only one of --password-file, --password-env and --password");
    if (args.has("password-file")) {
        read_file(args.get("password-file"), password);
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
    std::u16string name = algorithm_name(args.get("algorithm", "SHA256"));
    std::vector<std::string> files = args.positional;
    if (files.empty()) files.push_back("-");
    module_session session(context.module_path);
    auto digest = session.obtain<ZRVi_crypto_digest_gen>();
    for (const auto& file : files) {
        byte_store content;
        read_file(file, &content);
        auto input = session.buffer(content.data(), content.size());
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
        std::string text = to_hex(derived.data(), derived.size()) + "\n";
        write_file(out, reinterpret_cast<const uint8_t*>(text.data()), text.size(), true);
        wipe(text.data(), text.size());
    } else {
        write_file(out, derived.data(), derived.size(), true);
    }
    return 0;
}

int run_encrypt(const command_context& context, const parsed_args& args) {
    if (!args.positional.empty()) throw usage_error("encrypt takes no positional arguments");
    if (args.has("iv") && args.has("no-iv")) throw usage_error("give --iv or --no-iv, not both");
    std::u16string name = algorithm_name(args.get("algorithm", "AES-256-CBC"));
    byte_store key;
    read_key_file(args.require("key"), 32, 32, &key);
    byte_store iv;
    if (args.has("iv")) {
        parse_hex(args.get("iv"), &iv, "--iv");
        if (iv.empty() || iv.size() > 64) throw usage_error("--iv must be 1 to 64 bytes (16 are used)");
    }
    byte_store plaintext;
    read_file(args.get("in", "-"), &plaintext);
    if (plaintext.size() > INT32_MAX) throw tool_error("the plaintext must be smaller than 2 GiB");

    module_session session(context.module_path);
    auto encryptor = session.obtain<ZRVi_crypto_sym_encryptor>();
    if (!args.has("iv") && !args.has("no-iv")) {
        announce_entropy_wait(session, "random IV");
        draw_random(session, 16, &iv);
    }
    bool with_iv = !args.has("no-iv");
    auto key_buffer = session.buffer(key.data(), key.size());
    auto plaintext_buffer = session.buffer(plaintext.data(), plaintext.size());
    auto data = session.obtain<ZRVi_crypto_enc_data>();
    ZRV_interface_ptr<ZRVi_buffer> iv_buffer;
    if (with_iv) iv_buffer.reset(session.buffer(iv.data(), iv.size()).detach());
    encryptor->encrypt(name.c_str(), key_buffer.get(), plaintext_buffer.get(), data.get(), iv_buffer.get());
    write_enc_file(args.get("out", "-"), data.get(), with_iv ? &iv : nullptr);
    return 0;
}

int run_decrypt(const command_context& context, const parsed_args& args) {
    if (!args.positional.empty()) throw usage_error("decrypt takes no positional arguments");
    byte_store key;
    read_key_file(args.require("key"), 32, 32, &key);
    enc_file file = read_enc_file(args.get("in", "-"));

    module_session session(context.module_path);
    auto encryptor = session.obtain<ZRVi_crypto_sym_encryptor>();
    auto data = session.obtain<ZRVi_crypto_enc_data>();
    fill_enc_data(data.get(), file);
    auto key_buffer = session.buffer(key.data(), key.size());
    ZRV_interface_ptr<ZRVi_buffer> iv_buffer;
    if (file.has_iv) iv_buffer.reset(session.buffer(file.iv.data(), file.iv.size()).detach());
    auto plaintext = session.buffer();
    encryptor->decrypt(key_buffer.get(), data.get(), plaintext.get(), iv_buffer.get());
    check_plaintext_length(plaintext.get(), file.plaintext_length);
    write_buffer(args.get("out", "-"), plaintext.get(), true);
    return 0;
}

int run_rsa_keygen(const command_context& context, const parsed_args& args) {
    if (!args.positional.empty()) throw usage_error("rsa keygen takes no positional arguments");
    std::string public_path = args.require("public");
    std::string private_path = args.require("private");
    int32_t both = parse_key_format(args.get("format", "pkcs1"));
    int32_t public_format = args.has("public-format") ? parse_key_format(args.get("public-format")) : both;
    int32_t private_format = args.has("private-format") ? parse_key_format(args.get("private-format")) : both;

    module_session session(context.module_path);
    auto generator = session.obtain<ZRVi_crypto_asym_key_gen2>();
    announce_entropy_wait(session, "key generation");
    generator->generate();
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
    write_buffer(private_path, private_key.get(), true);
    write_buffer(public_path, public_key.get(), false);
    std::fprintf(stderr, "zrvtool: wrote %s (%u bytes) and %s (%u bytes)\n", public_path.c_str(),
                 public_key->length(), private_path.c_str(), private_key->length());
    return 0;
}

int run_rsa_encrypt(const command_context& context, const parsed_args& args) {
    if (!args.positional.empty()) throw usage_error("rsa encrypt takes no positional arguments");
    std::u16string name = algorithm_name(args.get("algorithm", "RSA_PKCS1"));
    byte_store public_key;
    read_file(args.require("public"), &public_key);
    byte_store plaintext;
    read_file(args.get("in", "-"), &plaintext);
    if (plaintext.size() > INT32_MAX) throw tool_error("the plaintext must be smaller than 2 GiB");

    module_session session(context.module_path);
    auto key = session.buffer(public_key.data(), public_key.size());
    auto input = session.buffer(plaintext.data(), plaintext.size());
    auto data = session.obtain<ZRVi_crypto_enc_data>();
    if (args.has("overhead")) {
        uint32_t overhead = static_cast<uint32_t>(parse_unsigned(args.get("overhead"), 4096, "--overhead"));
        auto encryptor = session.obtain<ZRVi_crypto_asym_encryptor_var_pad>();
        encryptor->encrypt_padded(key.get(), input.get(), data.get(), overhead, name.c_str());
    } else {
        auto encryptor = session.obtain<ZRVi_crypto_asym_encryptor>();
        encryptor->encrypt(key.get(), input.get(), data.get(), name.c_str());
    }
    write_enc_file(args.get("out", "-"), data.get(), nullptr);
    return 0;
}

int run_rsa_decrypt(const command_context& context, const parsed_args& args) {
    if (!args.positional.empty()) throw usage_error("rsa decrypt takes no positional arguments");
    byte_store private_key;
    read_file(args.require("private"), &private_key);
    enc_file file = read_enc_file(args.get("in", "-"));
    if (file.has_iv) throw tool_error("this file holds symmetric data; use 'zrvtool decrypt'");

    module_session session(context.module_path);
    auto key = session.buffer(private_key.data(), private_key.size());
    auto data = session.obtain<ZRVi_crypto_enc_data>();
    fill_enc_data(data.get(), file);
    auto plaintext = session.buffer();
    if (args.has("overhead")) {
        uint32_t overhead = static_cast<uint32_t>(parse_unsigned(args.get("overhead"), 4096, "--overhead"));
        auto encryptor = session.obtain<ZRVi_crypto_asym_encryptor_var_pad>();
        encryptor->decrypt_padded(key.get(), data.get(), overhead, plaintext.get());
    } else {
        auto encryptor = session.obtain<ZRVi_crypto_asym_encryptor>();
        encryptor->decrypt(key.get(), data.get(), plaintext.get());
    }
    check_plaintext_length(plaintext.get(), file.plaintext_length);
    write_buffer(args.get("out", "-"), plaintext.get(), true);
    return 0;
}

int run_pkcs8(const command_context& context, const parsed_args& args) {
    if (!args.positional.empty()) throw usage_error("pkcs8 takes no positional arguments");
    byte_store der;
    read_file(args.require("in"), &der);
    std::string out = args.require("out");

    module_session session(context.module_path);
    auto converter = session.obtain<ZRVi_crypto_pkcs8_to_binary_converter>();
    auto input = session.buffer(der.data(), der.size());
    auto output = session.buffer();
    converter->convert(input.get(), output.get());
    write_buffer(out, output.get(), true);
    return 0;
}

int run_random(const command_context& context, const parsed_args& args) {
    if (args.positional.size() != 1) throw usage_error("random needs exactly one argument: the number of bytes");
    size_t n = static_cast<size_t>(parse_unsigned(args.positional[0], 1u << 30, "N"));
    module_session session(context.module_path);
    session.require_started();
    announce_entropy_wait(session, "random");
    byte_store bytes;
    draw_random(session, n, &bytes);
    if (!args.has("out") || args.has("hex")) {
        std::string text = to_hex(bytes.data(), bytes.size()) + "\n";
        write_file(args.get("out", "-"), reinterpret_cast<const uint8_t*>(text.data()), text.size(), false);
    } else {
        write_file(args.get("out"), bytes.data(), bytes.size(), true);
    }
    return 0;
}

}  // namespace zrvtool
