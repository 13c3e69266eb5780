// The toolkit's own objects, below the services: SP 800-38A through the
// cipher objects, the padding and IV rules, digests, PBKDF2 settings.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "crypto/toolkit/ctk.h"
#include "crypto/toolkit/ctk_fault.h"
#include "testing/vector_file.h"

namespace {

using bytes = std::vector<uint8_t>;

// Gives each test its own library and crypto context, and records what object(), cipher() and
// key() create so that TearDown can free it. A test must not free those handles itself, or they
// would be freed twice.
class ToolkitObjects : public ::testing::Test {
protected:
    // The assertions are fatal because the crypto context is built from the library context; going
    // on after the first failure would pass a null library.
    void SetUp() override {
        ASSERT_EQ(ctk_library_context_new(CTK_RESOURCES_DEFAULT, 0, &library), CTK_OK);
        ASSERT_EQ(ctk_crypto_context_new(library, 0, &crypto), CTK_OK);
    }
    // Frees in reverse order of dependence: objects and keys first, then the crypto context, then
    // the library context it came from. Each free must itself report CTK_OK.
    void TearDown() override {
        for (ctk_object* object : objects) EXPECT_EQ(ctk_object_free(object), CTK_OK);
        for (ctk_secret_key* key : keys) EXPECT_EQ(ctk_secret_key_free(key), CTK_OK);
        EXPECT_EQ(ctk_crypto_context_free(crypto), CTK_OK);
        EXPECT_EQ(ctk_library_context_free(library), CTK_OK);
    }
    // Uses EXPECT rather than ASSERT because a fatal assertion cannot be used in a function that
    // returns a value. On failure the caller gets the recorded failure and whatever pointer was
    // left, and only a non-null one is kept for TearDown.
    ctk_object* object(int32_t kind, int32_t id) {
        ctk_object* made = nullptr;
        EXPECT_EQ(ctk_object_new(crypto, kind, id, 0, &made), CTK_OK);
        if (made) objects.push_back(made);
        return made;
    }
    // The setting is passed by address as a uint32_t: 0 turns padding off, 1 turns it on. It is
    // set before any init, so tests start from a known padding state.
    ctk_object* cipher(int32_t id, uint32_t padding) {
        ctk_object* made = object(CTK_KIND_SYM_CIPHER, id);
        EXPECT_EQ(ctk_object_set_info(made, CTK_INFO_PADDING, &padding), CTK_OK);
        return made;
    }
    ctk_secret_key* key(const bytes& raw) {
        // The item points straight at the caller's bytes. The const_cast is needed only because
        // the item's data pointer is not const.
        ctk_item item{static_cast<uint32_t>(raw.size()), const_cast<uint8_t*>(raw.data())};
        ctk_secret_key* made = nullptr;
        EXPECT_EQ(ctk_secret_key_new(library, 1, &item, &made), CTK_OK);
        if (made) keys.push_back(made);
        return made;
    }
    // One whole message; returns the result code and fills out.
    static int whole(ctk_object* cipher, bool encrypt, const bytes& input, bytes& out, uint32_t capacity) {
        // Filling with 0xCC makes untouched bytes differ from zero, so a later comparison with
        // zeros proves that the toolkit wrote them.
        out.assign(capacity, 0xCC);
        // Goes in as the room available and comes back as the number of bytes produced.
        uint32_t length = capacity;
        int result = encrypt ? ctk_encrypt(cipher, input.data(), static_cast<uint32_t>(input.size()), out.data(), &length)
                             : ctk_decrypt(cipher, input.data(), static_cast<uint32_t>(input.size()), out.data(), &length);
        // Only success trims the buffer. After a failure it keeps its full capacity, which lets
        // tests inspect every byte for the wipe.
        if (result == CTK_OK) out.resize(length);
        return result;
    }

    ctk_library_context* library = nullptr;
    ctk_crypto_context* crypto = nullptr;
    // Filled by the helpers and emptied by nobody during a test, so handles stay valid until
    // TearDown.
    std::vector<ctk_object*> objects;
    std::vector<ctk_secret_key*> keys;
};

// 32 bytes, the key length AES-256 requires.
const bytes k_key(32, 0x42);
// 16 bytes, one AES block. Tests reach it through a const_cast for ctk_item, and some pass a
// shorter length over the same bytes.
const bytes k_iv = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Any name other than ECB or CBC selects CFB, so a vector file with a further mode needs a new
// branch here.
int32_t mode_id(const bytes& mode) {
    const std::string name(mode.begin(), mode.end());
    return name == "ECB" ? CTK_ALG_AES_256_ECB : name == "CBC" ? CTK_ALG_AES_256_CBC : CTK_ALG_AES_256_CFB;
}

TEST_F(ToolkitObjects, Sp800_38aWholeAndInPieces) {
    for_each_vector(source_path("src/crypto/testdata/aes256_sp800_38a.txt"), [&](const test_vector& v) {
        const int32_t id = mode_id(v.bytes("Mode"));
        const bytes raw_key = v.bytes("Key"), plaintext = v.bytes("Plaintext"), ciphertext = v.bytes("Ciphertext");
        bytes iv_bytes;
        if (v.has("IV")) iv_bytes = v.bytes("IV");
        const ctk_item iv{static_cast<uint32_t>(iv_bytes.size()), iv_bytes.data()};
        // A vector without an IV passes a null item pointer, not an item of length 0.
        const ctk_item* iv_item = iv_bytes.empty() ? nullptr : &iv;
        ctk_secret_key* secret = key(raw_key);

        // Padding is off, so the output is as long as the input and a buffer of exactly that size
        // must be enough.
        ctk_object* enc = cipher(id, 0);
        ASSERT_EQ(ctk_encrypt_init(enc, secret, iv_item), CTK_OK);
        bytes out;
        ASSERT_EQ(whole(enc, true, plaintext, out, static_cast<uint32_t>(plaintext.size())), CTK_OK);
        EXPECT_EQ(out, ciphertext);
        // Each whole message starts again from the IV.
        ASSERT_EQ(whole(enc, true, plaintext, out, static_cast<uint32_t>(plaintext.size())), CTK_OK);
        EXPECT_EQ(out, ciphertext);

        // Block by block: the chain carries on between pieces.
        ctk_object* pieces = cipher(id, 1);
        ASSERT_EQ(ctk_encrypt_init(pieces, secret, iv_item), CTK_OK);
        bytes chained;
        // Every step reads a full 16 bytes, so the plaintext length must be a multiple of 16. A
        // 64-byte message gives offsets 0, 16, 32 and 48.
        for (size_t at = 0; at < plaintext.size(); at += 16) {
            uint8_t block[16];
            uint32_t length = 16;
            ASSERT_EQ(ctk_encrypt_update(pieces, plaintext.data() + at, 16, block, &length), CTK_OK);
            ASSERT_EQ(length, 16u);
            chained.insert(chained.end(), block, block + 16);
        }
        EXPECT_EQ(chained, ciphertext);

        ctk_object* dec = cipher(id, 0);
        ASSERT_EQ(ctk_decrypt_init(dec, secret, iv_item), CTK_OK);
        ASSERT_EQ(whole(dec, false, ciphertext, out, static_cast<uint32_t>(ciphertext.size())), CTK_OK);
        EXPECT_EQ(out, plaintext);
        // The same variable supplies the input length by value and the output room by address.
        // This update follows a finished whole message, so it also shows that decryption restarts
        // from the IV.
        uint32_t length = static_cast<uint32_t>(ciphertext.size());
        // Clears the plaintext left by the previous decryption, which would otherwise let the
        // comparison pass without any output.
        out.assign(length, 0);
        ASSERT_EQ(ctk_decrypt_update(dec, ciphertext.data(), length, out.data(), &length), CTK_OK);
        EXPECT_EQ(out, plaintext);
    });
}

TEST_F(ToolkitObjects, BlockLengthsAndPaddingSelector) {
    // CFB reports a block length of 1 because it works as a stream and needs no filling up to 16
    // bytes. The padding tests below depend on this.
    struct {
        int32_t id;
        uint32_t block;
    } cases[] = {{CTK_ALG_AES_256_CBC, 16}, {CTK_ALG_AES_256_ECB, 16}, {CTK_ALG_AES_256_CFB, 1}};
    for (const auto& c : cases) {
        ctk_object* made = object(CTK_KIND_SYM_CIPHER, c.id);
        uint32_t block = 0;
        EXPECT_EQ(ctk_object_get_info(made, CTK_INFO_BLOCK_LENGTH, &block), CTK_OK);
        EXPECT_EQ(block, c.block);
        // The selector takes 0 or 1; the next value up and a null pointer must both be refused.
        const uint32_t bad = 2;
        EXPECT_NE(ctk_object_set_info(made, CTK_INFO_PADDING, &bad), CTK_OK);
        EXPECT_NE(ctk_object_set_info(made, CTK_INFO_PADDING, nullptr), CTK_OK);
        // A symmetric cipher object must refuse the asymmetric selector instead of answering with
        // its own block length.
        EXPECT_NE(ctk_object_get_info(made, CTK_INFO_ASYM_BLOCK_LENGTH, &block), CTK_OK);
    }
}

// Padding fills up to the next multiple of the block length, and with a block length of 1 that is
// always one byte of value 1. The 5-byte message therefore becomes 6 bytes.
TEST_F(ToolkitObjects, CfbPaddingIsOneByteOfOne) {
    ctk_secret_key* secret = key(k_key);
    const ctk_item iv{16, const_cast<uint8_t*>(k_iv.data())};
    const bytes message = {'h', 'e', 'l', 'l', 'o'};
    ctk_object* padded = cipher(CTK_ALG_AES_256_CFB, 1);
    ctk_object* raw = cipher(CTK_ALG_AES_256_CFB, 0);
    ASSERT_EQ(ctk_encrypt_init(padded, secret, &iv), CTK_OK);
    ASSERT_EQ(ctk_encrypt_init(raw, secret, &iv), CTK_OK);
    bytes with_padding, without;
    ASSERT_EQ(whole(padded, true, message, with_padding, 32), CTK_OK);
    // Appending the 1 by hand and encrypting without padding must give the same six bytes, which
    // fixes both the value and the position of the padding.
    bytes message_and_one = message;
    message_and_one.push_back(1);
    ASSERT_EQ(whole(raw, true, message_and_one, without, 32), CTK_OK);
    EXPECT_EQ(with_padding.size(), 6u);
    EXPECT_EQ(with_padding, without);
    // Output room is checked before anything is written.
    bytes small;
    // The message alone would fit in 5 bytes, but the padded result needs 6.
    EXPECT_EQ(whole(padded, true, message, small, 5), CTK_E_BUFFER_TOO_SMALL);

    ctk_object* dec = cipher(CTK_ALG_AES_256_CFB, 1);
    ASSERT_EQ(ctk_decrypt_init(dec, secret, &iv), CTK_OK);
    bytes back;
    ASSERT_EQ(whole(dec, false, with_padding, back, 6), CTK_OK);
    EXPECT_EQ(back, message);
    // A last byte other than 1 is bad padding, and the output is wiped.
    for (uint8_t wrong : {0, 2, 0xFF}) {
        bytes tampered = with_padding;
        // CFB decryption XORs the ciphertext with a key stream, so a flipped ciphertext bit flips
        // the same plaintext bit. For wrong = 2 the mask is 1 ^ 2 = 3, and the decrypted last byte
        // turns from 1 into 1 ^ 3 = 2.
        tampered.back() ^= static_cast<uint8_t>(1 ^ wrong);
        ASSERT_NE(whole(dec, false, tampered, back, 6), CTK_OK);
        EXPECT_EQ(back, bytes(6, 0));
    }
    // Empty input has no last byte to hold the padding, so padded decryption must refuse it.
    EXPECT_NE(whole(dec, false, bytes(), back, 6), CTK_OK);
}

TEST_F(ToolkitObjects, CbcPaddingIsChecked) {
    ctk_secret_key* secret = key(k_key);
    const ctk_item iv{16, const_cast<uint8_t*>(k_iv.data())};
    ctk_object* enc = cipher(CTK_ALG_AES_256_CBC, 1);
    ASSERT_EQ(ctk_encrypt_init(enc, secret, &iv), CTK_OK);
    bytes ciphertext;
    // A message that already fills its block gets a whole extra block of padding, so 16 bytes
    // become 32. Without it the decryptor could not tell padding from data.
    ASSERT_EQ(whole(enc, true, bytes(16, 7), ciphertext, 32), CTK_OK);
    ASSERT_EQ(ciphertext.size(), 32u);
    bytes cramped;
    EXPECT_EQ(whole(enc, true, bytes(16, 7), cramped, 31), CTK_E_BUFFER_TOO_SMALL);
    ctk_object* dec = cipher(CTK_ALG_AES_256_CBC, 1);
    ASSERT_EQ(ctk_decrypt_init(dec, secret, &iv), CTK_OK);
    bytes out;
    ASSERT_EQ(whole(dec, false, ciphertext, out, 32), CTK_OK);
    EXPECT_EQ(out, bytes(16, 7));
    bytes tampered = ciphertext;
    // Byte 31 lies in the last block, so the change scrambles that block when it is decrypted and
    // its padding no longer checks out. The first block is still intact, but the whole 32-byte
    // output must be zero.
    tampered[31] ^= 0x80;
    EXPECT_NE(whole(dec, false, tampered, out, 32), CTK_OK);
    EXPECT_EQ(out, bytes(32, 0));
    // 31 bytes are not a whole number of blocks.
    EXPECT_NE(whole(dec, false, bytes(ciphertext.begin(), ciphertext.begin() + 31), out, 32), CTK_OK);
    // Decryption needs room for the full 32 bytes of ciphertext even though only 16 bytes of
    // message come back.
    EXPECT_EQ(whole(dec, false, ciphertext, out, 31), CTK_E_BUFFER_TOO_SMALL);
    // Without padding, block modes take whole blocks only.
    ctk_object* raw = cipher(CTK_ALG_AES_256_CBC, 0);
    ASSERT_EQ(ctk_encrypt_init(raw, secret, &iv), CTK_OK);
    EXPECT_NE(whole(raw, true, bytes(15, 1), out, 32), CTK_OK);
}

// One object switched between padding settings and directions behaves each
// time as a fresh object with that setting would.
TEST_F(ToolkitObjects, PaddingFollowsEverySwitchOnOneObject) {
    ctk_secret_key* secret = key(k_key);
    const ctk_item iv{16, const_cast<uint8_t*>(k_iv.data())};
    const uint32_t off = 0, on = 1;
    const bytes message(32, 0x5a);
    for (int32_t id : {CTK_ALG_AES_256_CBC, CTK_ALG_AES_256_ECB}) {
        // ECB takes no IV, so it is initialised with a null item.
        const ctk_item* iv_item = id == CTK_ALG_AES_256_ECB ? nullptr : &iv;
        ctk_object* c = cipher(id, 0);
        ASSERT_EQ(ctk_encrypt_init(c, secret, iv_item), CTK_OK);
        bytes raw, padded, back;
        // 48 bytes is the 32-byte message plus one padding block, so one capacity serves both
        // padding settings.
        ASSERT_EQ(whole(c, true, message, raw, 48), CTK_OK);
        EXPECT_EQ(raw.size(), 32u) << id;
        // The padding setting changes without a new init, and the next whole message must already
        // follow it.
        ASSERT_EQ(ctk_object_set_info(c, CTK_INFO_PADDING, &on), CTK_OK);
        ASSERT_EQ(whole(c, true, message, padded, 48), CTK_OK);
        ASSERT_EQ(padded.size(), 48u) << id;
        // Padding may only add a third block; the first two must match the unpadded result.
        EXPECT_EQ(bytes(padded.begin(), padded.begin() + 32), raw) << id;

        // Unpadded decryption hands back the padding block as data.
        ASSERT_EQ(ctk_object_set_info(c, CTK_INFO_PADDING, &off), CTK_OK);
        // A change of direction, unlike a change of padding, needs a new init.
        ASSERT_EQ(ctk_decrypt_init(c, secret, iv_item), CTK_OK);
        ASSERT_EQ(whole(c, false, padded, back, 48), CTK_OK);
        bytes expected = message;
        // Inserts sixteen bytes of value 16: the count comes first, then the value.
        expected.insert(expected.end(), 16, 16);
        EXPECT_EQ(back, expected) << id;
        ASSERT_EQ(ctk_object_set_info(c, CTK_INFO_PADDING, &on), CTK_OK);
        ASSERT_EQ(whole(c, false, padded, back, 48), CTK_OK);
        EXPECT_EQ(back, message) << id;

        // Back to unpadded encryption after a padded decryption.
        ASSERT_EQ(ctk_object_set_info(c, CTK_INFO_PADDING, &off), CTK_OK);
        ASSERT_EQ(ctk_encrypt_init(c, secret, iv_item), CTK_OK);
        ASSERT_EQ(whole(c, true, message, back, 48), CTK_OK);
        EXPECT_EQ(back, raw) << id;
    }
}

TEST_F(ToolkitObjects, IvRules) {
    ctk_secret_key* secret = key(k_key);
    bytes long_iv = k_iv;
    // Four extra bytes that would change the result if they reached the cipher, so equal
    // ciphertexts show that they are ignored.
    long_iv.insert(long_iv.end(), {0xde, 0xad, 0xbe, 0xef});
    const ctk_item iv16{16, const_cast<uint8_t*>(k_iv.data())};
    const ctk_item iv20{20, long_iv.data()};
    const ctk_item iv15{15, const_cast<uint8_t*>(k_iv.data())};
    for (int32_t id : {CTK_ALG_AES_256_CBC, CTK_ALG_AES_256_CFB}) {
        ctk_object* a = cipher(id, 1);
        ctk_object* b = cipher(id, 1);
        ASSERT_EQ(ctk_encrypt_init(a, secret, &iv16), CTK_OK);
        ASSERT_EQ(ctk_encrypt_init(b, secret, &iv20), CTK_OK);  // the first 16 bytes serve
        bytes x, y;
        // 40 bytes pad to 48 in CBC and to 41 in CFB, so room for 56 suits both modes.
        ASSERT_EQ(whole(a, true, bytes(40, 3), x, 56), CTK_OK);
        ASSERT_EQ(whole(b, true, bytes(40, 3), y, 56), CTK_OK);
        EXPECT_EQ(x, y);
        // Object a has just encrypted successfully, so these refusals also test that the earlier
        // key and IV do not stay in use.
        EXPECT_NE(ctk_encrypt_init(a, secret, &iv15), CTK_OK);
        EXPECT_NE(ctk_encrypt_init(a, secret, nullptr), CTK_OK);
        // A refused init leaves the object unusable, not half keyed.
        EXPECT_NE(whole(a, true, bytes(16, 3), x, 32), CTK_OK);
    }
    // ECB has no IV: none needed, any given is ignored.
    ctk_object* ecb = cipher(CTK_ALG_AES_256_ECB, 0);
    bytes none, given;
    ASSERT_EQ(ctk_encrypt_init(ecb, secret, nullptr), CTK_OK);
    ASSERT_EQ(whole(ecb, true, bytes(32, 9), none, 32), CTK_OK);
    ASSERT_EQ(ctk_encrypt_init(ecb, secret, &iv16), CTK_OK);
    ASSERT_EQ(whole(ecb, true, bytes(32, 9), given, 32), CTK_OK);
    EXPECT_EQ(none, given);
    // ECB encrypts equal blocks to equal blocks, and 32 bytes of value 9 are two such blocks.
    EXPECT_EQ(bytes(none.begin(), none.begin() + 16), bytes(none.begin() + 16, none.end()));
}

// A key object does not know which algorithm will use it, so creation refuses an empty item but
// takes other lengths. The length is checked at init, where the cipher is known.
TEST_F(ToolkitObjects, KeysOfWrongLengthFailAtInit) {
    ctk_item empty{0, nullptr};
    ctk_secret_key* none = nullptr;
    EXPECT_NE(ctk_secret_key_new(library, 1, &empty, &none), CTK_OK);
    EXPECT_EQ(none, nullptr);
    const ctk_item iv{16, const_cast<uint8_t*>(k_iv.data())};
    // 16 and 24 are valid for other AES variants but not for AES-256; 31 and 33 lie on either side
    // of the required 32.
    for (size_t length : {1, 16, 24, 31, 33}) {
        ctk_secret_key* secret = key(bytes(length, 5));  // accepted as bytes
        ctk_object* c = cipher(CTK_ALG_AES_256_CBC, 1);
        EXPECT_NE(ctk_encrypt_init(c, secret, &iv), CTK_OK) << length;
        EXPECT_NE(ctk_decrypt_init(c, secret, &iv), CTK_OK) << length;
    }
}

TEST_F(ToolkitObjects, DirectionMustMatchInit) {
    ctk_secret_key* secret = key(k_key);
    const ctk_item iv{16, const_cast<uint8_t*>(k_iv.data())};
    ctk_object* c = cipher(CTK_ALG_AES_256_CBC, 1);
    bytes out;
    EXPECT_NE(whole(c, true, bytes(3, 1), out, 32), CTK_OK);  // never keyed
    ASSERT_EQ(ctk_encrypt_init(c, secret, &iv), CTK_OK);
    // The object is keyed, but for encryption only.
    EXPECT_NE(whole(c, false, bytes(16, 1), out, 32), CTK_OK);
    ctk_object* digest = object(CTK_KIND_DIGEST, CTK_ALG_SHA1);
    // An init for ciphers must check the kind of object it is given and refuse a digest.
    EXPECT_NE(ctk_encrypt_init(digest, secret, &iv), CTK_OK);
}

TEST_F(ToolkitObjects, DigestNeedsInitAndRoom) {
    ctk_object* digest = object(CTK_KIND_DIGEST, CTK_ALG_SHA256);
    uint8_t out[32];
    uint32_t length = sizeof(out);
    EXPECT_NE(ctk_digest_update(digest, out, 1), CTK_OK);
    EXPECT_NE(ctk_digest_final(digest, out, &length), CTK_OK);
    ASSERT_EQ(ctk_digest_init(digest), CTK_OK);
    // One byte short of a SHA-256 result. The refusal must leave the digest running, as the
    // updates below continue without a new init.
    length = 31;
    EXPECT_EQ(ctk_digest_final(digest, out, &length), CTK_E_BUFFER_TOO_SMALL);
    // Two updates must hash like the single message "abc", whose SHA-256 begins with 0xba and ends
    // with 0xad.
    ASSERT_EQ(ctk_digest_update(digest, reinterpret_cast<const uint8_t*>("ab"), 2), CTK_OK);
    ASSERT_EQ(ctk_digest_update(digest, reinterpret_cast<const uint8_t*>("c"), 1), CTK_OK);
    length = sizeof(out);
    ASSERT_EQ(ctk_digest_final(digest, out, &length), CTK_OK);
    ASSERT_EQ(length, 32u);
    EXPECT_EQ(out[0], 0xba);
    EXPECT_EQ(out[31], 0xad);
    // The fault seam can misreport the length, as a broken toolkit would.
    ASSERT_EQ(ctk_digest_init(digest), CTK_OK);
    // The armed value is added to the real length: 32 - 12 = 20. The call still returns CTK_OK, so
    // a caller that looks only at the result would miss it.
    zrv_test_arm_fault(ctk_length_fault("ctk_digest_final").c_str(), -12);
    length = sizeof(out);
    ASSERT_EQ(ctk_digest_final(digest, out, &length), CTK_OK);
    EXPECT_EQ(length, 20u);
}

TEST_F(ToolkitObjects, KdfRefusesEmptyCountsAndNeedsEverySetting) {
    ctk_object* kdf = object(CTK_KIND_KDF, CTK_ALG_PBKDF2_HMAC_SHA1);
    uint8_t out[20];
    // Zero and values with the top bit set are refused. 0x80000000 is the first value above the
    // signed 32-bit maximum.
    for (uint32_t bad : {0u, 0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_NE(ctk_object_set_info(kdf, CTK_INFO_KDF_ITERATIONS, &bad), CTK_OK) << bad;
        EXPECT_NE(ctk_object_set_info(kdf, CTK_INFO_KDF_KEY_LENGTH, &bad), CTK_OK) << bad;
    }
    const uint32_t one = 1, twenty = 20;
    // The lengths 8 and 4 leave out the terminating null of each literal.
    ctk_item password{8, const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>("password"))};
    ctk_item salt{4, const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>("salt"))};
    ASSERT_EQ(ctk_object_set_info(kdf, CTK_INFO_KDF_ITERATIONS, &one), CTK_OK);
    ASSERT_EQ(ctk_object_set_info(kdf, CTK_INFO_KDF_KEY_LENGTH, &twenty), CTK_OK);
    ASSERT_EQ(ctk_object_set_info(kdf, CTK_INFO_KDF_PASSWORD, &password), CTK_OK);
    EXPECT_NE(ctk_derive_key(kdf, out), CTK_OK);  // no salt yet
    ASSERT_EQ(ctk_object_set_info(kdf, CTK_INFO_KDF_SALT, &salt), CTK_OK);
    // The call takes no output length, so the buffer must hold the key length set earlier, here 20
    // bytes.
    ASSERT_EQ(ctk_derive_key(kdf, out), CTK_OK);
    EXPECT_EQ(out[0], 0x0c);  // RFC 6070, first vector
    EXPECT_EQ(out[19], 0xa6);
    ctk_item broken{4, nullptr};
    // A null pointer with a non-zero length is refused when it is set, before any derivation could
    // read it.
    EXPECT_NE(ctk_object_set_info(kdf, CTK_INFO_KDF_SALT, &broken), CTK_OK);
    EXPECT_NE(ctk_object_set_info(kdf, CTK_INFO_PADDING, &one), CTK_OK);
}

TEST_F(ToolkitObjects, MacObjectsExistForTheirRowsOnly) {
    EXPECT_NE(object(CTK_KIND_MAC, CTK_ALG_HMAC_SHA1), nullptr);
    EXPECT_NE(object(CTK_KIND_MAC, CTK_ALG_HMAC_SHA256), nullptr);
    ctk_object* none = nullptr;
    // A plain digest id names no MAC. The call bypasses object(), which would record the expected
    // refusal as a test failure.
    EXPECT_NE(ctk_object_new(crypto, CTK_KIND_MAC, CTK_ALG_SHA1, 0, &none), CTK_OK);
    EXPECT_EQ(none, nullptr);
}

// The fetched algorithms are shared by every object; objects made and used
// on several threads at once give the same answers.
TEST(ToolkitSharedHandles, ConcurrentObjectsAgree) {
    // Each step runs only if the one before it succeeded, while the frees run in either case; that
    // is why the handles start as null. The result is returned as a bool so that worker threads
    // make no test assertions.
    auto digest_abc = [](uint8_t* out) {
        ctk_library_context* library = nullptr;
        ctk_crypto_context* crypto = nullptr;
        ctk_object* digest = nullptr;
        uint32_t length = 32;
        bool ok = ctk_library_context_new(CTK_RESOURCES_DEFAULT, 0, &library) == CTK_OK &&
                  ctk_crypto_context_new(library, 0, &crypto) == CTK_OK &&
                  ctk_object_new(crypto, CTK_KIND_DIGEST, CTK_ALG_SHA256, 0, &digest) == CTK_OK &&
                  ctk_digest_init(digest) == CTK_OK &&
                  ctk_digest_update(digest, reinterpret_cast<const uint8_t*>("abc"), 3) == CTK_OK &&
                  ctk_digest_final(digest, out, &length) == CTK_OK && length == 32;
        ctk_object_free(digest);
        ctk_crypto_context_free(crypto);
        ctk_library_context_free(library);
        return ok;
    };
    uint8_t expected[32];
    // The reference digest is made on one thread before the others start, and afterwards they only
    // read it.
    ASSERT_TRUE(digest_abc(expected));
    std::vector<std::thread> threads;
    // One int per thread, each written by its own thread alone, so no lock is needed. A vector of
    // bool could pack neighbours into one byte and make the writes collide.
    std::vector<int> good(4, 0);
    // t is captured by value because the loop changes it while the threads run; the other
    // variables are captured by reference and outlive the joins.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                uint8_t out[32];
                if (digest_abc(out) && std::equal(out, out + 32, expected)) ++good[t];
            }
        });
    // All threads must be joined before the counters are read and before the vector is destroyed,
    // since destroying a joinable thread ends the program.
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(good[t], 200);
}

}  // namespace
