// Self tests, PKCS#8 conversion, RSA encryption and key generation as a
// caller sees them: through the loaded module and its interfaces only, with
// keys made and checked by the openssl command line.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "live_entropy.h"
#include "started_module.h"

namespace {

using bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

bool run(const std::string& command) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return false;
    std::string output;
    char chunk[256];
    while (size_t n = fread(chunk, 1, sizeof(chunk), pipe)) output.append(chunk, n);
    int status = pclose(pipe);
    EXPECT_EQ(status, 0) << command << "\n" << output;
    return status == 0;
}

bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const bytes& content) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

const fs::path& scratch() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("zrv-asym-caller-" + std::to_string(std::random_device{}()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// One RSA-2048 key from `openssl`, in the encodings the module takes.
struct cli_key {
    bytes pkcs8, pkcs1_private, pkcs1_public;
};

const cli_key& key_2048() {
    static const cli_key key = [] {
        const std::string d = scratch().string();
        run("openssl genrsa -out " + d + "/key.pem 2048");
        run("openssl rsa -in " + d + "/key.pem -traditional -outform DER -out " + d + "/pkcs1.der");
        run("openssl pkcs8 -topk8 -nocrypt -inform DER -in " + d + "/pkcs1.der -outform DER -out " + d + "/pkcs8.der");
        run("openssl rsa -in " + d + "/key.pem -RSAPublicKey_out -outform DER -out " + d + "/public.der");
        return cli_key{read_file(scratch() / "pkcs8.der"), read_file(scratch() / "pkcs1.der"),
                       read_file(scratch() / "public.der")};
    }();
    return key;
}

class CryptoAsymCaller : public started_module_test {};

TEST_F(CryptoAsymCaller, SelfTestsPass) {
    auto* tests = make<ZRVi_crypto_self_tests>();
    ASSERT_NE(tests, nullptr);
    EXPECT_TRUE(tests->run_tests());
}

TEST_F(CryptoAsymCaller, Pkcs8ConvertsToTheOpenSslPkcs1Key) {
    auto* converter = make<ZRVi_crypto_pkcs8_to_binary_converter>();
    ASSERT_NE(converter, nullptr);
    ZRVi_buffer* out = buffer();
    converter->convert(buffer(key_2048().pkcs8), out);
    EXPECT_EQ(content(out), key_2048().pkcs1_private);
    try {
        converter->convert(out, buffer());
        FAIL() << "a plain key is no PKCS#8";
    } catch (const ZRV_initialization_exception& e) {
        EXPECT_STREQ(e.what(), "[0xCC000007] not PKCS#8 format");
    }
}

TEST_F(CryptoAsymCaller, RsaRoundTripsWithOpenSslKeys) {
    auto* encryptor = make<ZRVi_crypto_asym_encryptor>();
    ASSERT_NE(encryptor, nullptr);
    for (uint32_t length : {0u, 1u, 245u, 246u, 490u, 1000u}) {
        bytes text(length);
        for (uint32_t i = 0; i < length; ++i) text[i] = static_cast<uint8_t>(i ^ 0x5a);
        auto* data = make<ZRVi_crypto_enc_data>();
        ZRVi_buffer* back = buffer();
        encryptor->encrypt(buffer(key_2048().pkcs1_public), buffer(text), data, u"RSA-PKCS1");
        EXPECT_EQ(data->get_buffer()->length(), (length + 244) / 245 * 256) << length;
        EXPECT_EQ(data->get_algorithm(), 6);
        encryptor->decrypt(buffer(key_2048().pkcs1_private), data, back);
        EXPECT_EQ(content(back), text) << length;
    }
    // The first block decrypts with openssl as well.
    auto* data = make<ZRVi_crypto_enc_data>();
    const bytes text = {'h', 'e', 'l', 'l', 'o'};
    encryptor->encrypt(buffer(key_2048().pkcs1_public), buffer(text), data, u"RSA_PKCS1");
    write_file(scratch() / "block.bin", content(data->get_buffer()));
    const std::string d = scratch().string();
    ASSERT_TRUE(run("openssl pkeyutl -decrypt -inkey " + d + "/key.pem -in " + d + "/block.bin -out " + d +
                    "/plain.bin"));
    EXPECT_EQ(read_file(scratch() / "plain.bin"), text);
    try {
        data->get_buffer()->set_length(255, 1);
        encryptor->decrypt(buffer(key_2048().pkcs1_private), data, buffer());
        FAIL() << "a partial block must not decrypt";
    } catch (const ZRV_crypto_decryption_exception& e) {
        EXPECT_STREQ(e.what(), "[0xCC060004] Decrypt failure");
    }
}

TEST_F(CryptoAsymCaller, GeneratesKeysWithTheLiveEntropySource) {
    ZRVi_instance* source = root->create_interface("class ZRVi_rand_entropy_fips", nullptr);
    if (source == nullptr) GTEST_SKIP() << "this build has no entropy source";
    const bool hardware_source = dynamic_cast<ZRVi_rand_entropy_fips*>(source) != nullptr;
    source->release();
    if (!hardware_source && !live_capture_possible()) GTEST_SKIP() << k_no_live_entropy;
    loopback_traffic traffic;
    auto* generator = make<ZRVi_crypto_asym_key_gen2>();
    ASSERT_NE(generator, nullptr);
    generator->generate();
    write_file(scratch() / "generated.der", content(generator->private_key()));
    ZRVi_buffer* spki = buffer();
    generator->export_public_key(2, spki);
    write_file(scratch() / "generated_spki.der", content(spki));
    const std::string d = scratch().string();
    EXPECT_TRUE(run("openssl rsa -inform DER -in " + d + "/generated.der -check -noout"));
    ASSERT_TRUE(run("openssl rsa -pubin -inform DER -in " + d + "/generated_spki.der -RSAPublicKey_out -outform DER "
                    "-out " + d + "/generated_public.der"));
    EXPECT_EQ(read_file(scratch() / "generated_public.der"), content(generator->public_key()));
}

}  // namespace
