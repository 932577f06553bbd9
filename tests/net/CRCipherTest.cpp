/*
 * Compares the symmetric ciphers with OpenSSL's single-block functions, its EVP interface and
 * fixed known answers. The parameterized tests take a cipher and its reference block function from
 * one table and rebuild ECB, CBC and CTR by hand around that function, so chaining and counter
 * rules are checked apart from the block cipher. Separate tests cover GCM with its tags, RC4 and
 * the errors for bad settings. The macro has to stand before the OpenSSL headers, which otherwise
 * mark the low-level cipher functions as deprecated.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/aes.h>
#include <openssl/blowfish.h>
#include <openssl/cast.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/rc4.h>

#include <cstring>
#include <functional>
#include <memory>

#include "CryptoTestUtil.h"
#include "net/CRCipher.h"
#include "platform/Exceptions.h"

using namespace dal;
using namespace cryptotest;

namespace {

// One block of the reference implementation, encrypting in place.
using BlockFunction = std::function<void(const TBytes& key, uint8_t* block)>;

// One row of the parameterized tests. create makes a new cipher object, so no key or chain state
// passes from test to test; keySize is in bytes; reference encrypts one block with the same key.
struct CipherCase {
    const char* name;
    std::function<std::unique_ptr<TSymmetricAlgorithm>()> create;
    size_t keySize;
    BlockFunction reference;
};

// AES_set_encrypt_key wants the key length in bits, hence the factor 8, while the Blowfish and
// CAST calls below take bytes.
void AesBlock(const TBytes& key, uint8_t* block) {
    AES_KEY k;
    AES_set_encrypt_key(key.data(), int(key.size() * 8), &k);
    AES_encrypt(block, block, &k);
}

void BlowfishBlock(const TBytes& key, uint8_t* block) {
    BF_KEY k;
    BF_set_key(&k, int(key.size()), key.data());
    BF_ecb_encrypt(block, block, &k, BF_ENCRYPT);
}

void CastBlock(const TBytes& key, uint8_t* block) {
    CAST_KEY k;
    CAST_set_key(&k, int(key.size()), key.data());
    CAST_ecb_encrypt(block, block, &k, CAST_ENCRYPT);
}

// The key schedule API wants a mutable block type.
void DesSchedule(const uint8_t* key, DES_key_schedule* schedule) {
    DES_cblock block;
    std::memcpy(block, key, 8);
    // The unchecked variant accepts keys with wrong parity bits or weak values. Random keys rarely
    // have correct parity in all eight bytes, so a checking call would reject most of them.
    DES_set_key_unchecked(&block, schedule);
}

void DesBlock(const TBytes& key, uint8_t* block) {
    DES_key_schedule k;
    DesSchedule(key.data(), &k);
    // DES_ecb_encrypt takes pointers to DES_cblock, not to plain bytes, so the block is copied in
    // and out.
    DES_cblock in, out;
    std::memcpy(in, block, 8);
    DES_ecb_encrypt(&in, &out, &k, DES_ENCRYPT);
    std::memcpy(block, out, 8);
}

void TripleDesBlock(const TBytes& key, uint8_t* block) {
    DES_key_schedule k1, k2, k3;
    DesSchedule(key.data(), &k1);
    DesSchedule(key.data() + 8, &k2);
    // A 16-byte key holds only two DES keys, and the first is used again as the third. A 24-byte
    // key supplies the third from offset 16.
    DesSchedule(key.data() + (key.size() == 24 ? 16 : 0), &k3);
    DES_cblock in, out;
    std::memcpy(in, block, 8);
    DES_ecb3_encrypt(&in, &out, &k1, &k2, &k3, DES_ENCRYPT);
    std::memcpy(block, out, 8);
}

// Returns a factory instead of an object because the static table is shared by several tests, each
// of which needs its own instance.
template <class T>
std::function<std::unique_ptr<TSymmetricAlgorithm>()> Make() {
    return [] { return std::make_unique<T>(); };
}

// Key lengths are in bytes. The CAST-128 rows matter separately: keys of up to 80 bits, here 5 and
// 10 bytes, use 12 rounds, and the 16-byte key uses 16. The 3DES rows cover both ways of obtaining
// the third key.
const CipherCase kBlockCiphers[] = {
    {"AES128", Make<TCipher_Rijndael>(), 16, AesBlock},
    {"AES192", Make<TCipher_Rijndael>(), 24, AesBlock},
    {"AES256", Make<TCipher_Rijndael>(), 32, AesBlock},
    {"Blowfish56", Make<TCipher_Blowfish>(), 56, BlowfishBlock},
    {"Blowfish5", Make<TCipher_Blowfish>(), 5, BlowfishBlock},
    {"Cast128_16", Make<TCipher_Cast128>(), 16, CastBlock},
    {"Cast128_10", Make<TCipher_Cast128>(), 10, CastBlock},
    {"Cast128_5", Make<TCipher_Cast128>(), 5, CastBlock},
    {"DES", Make<TCipher_1DES>(), 8, DesBlock},
    {"TripleDES24", Make<TCipher_3DES>(), 24, TripleDesBlock},
    {"TripleDES16", Make<TCipher_3DES>(), 16, TripleDesBlock},
};

// Gives each test a cipher with a random key already set and leaves mode and IV to the test. key
// must stay the one passed to SetKey, because Reference encrypts with it.
class BlockCipherTest : public ::testing::TestWithParam<CipherCase> {
protected:
    void SetUp() override {
        // Seeding from the row's name gives each cipher its own data, independent of the order in
        // which tests run.
        rng.seed(uint32_t(std::hash<std::string>()(GetParam().name)));
        cipher = GetParam().create();
        key = RandomBytes(rng, GetParam().keySize);
        cipher->SetKey(key);
        blockSize = size_t(cipher->GetBlockSize());
    }
    void Reference(uint8_t* block) { GetParam().reference(key, block); }

    std::mt19937 rng;
    std::unique_ptr<TSymmetricAlgorithm> cipher;
    TBytes key;
    size_t blockSize = 0;
};

}  // namespace

TEST_P(BlockCipherTest, ECB_MatchesReferenceAndDecryptsBack) {
    cipher->SetMode(cmECB);
    TBytes plain = RandomBytes(rng, blockSize * 7), expected = plain;
    // In ECB each block stands alone, so the expected text is simply the reference applied block
    // by block. Passing the same pointer twice also checks that encoding and decoding work in
    // place.
    for (size_t i = 0; i < expected.size(); i += blockSize) Reference(expected.data() + i);
    TBytes data = plain;
    cipher->EncodeBuffer(data.data(), data.data(), data.size());
    EXPECT_EQ(ToHex(data), ToHex(expected));
    cipher->DecodeBuffer(data.data(), data.data(), data.size());
    EXPECT_EQ(data, plain);
}

TEST_P(BlockCipherTest, ECB_RefusesPartialBlockAndLeavesDataAlone) {
    cipher->SetMode(cmECB);
    // The first block is complete and could be encrypted, but the three bytes after it cannot.
    // Comparing with the copy shows that the length is checked before anything is written.
    TBytes data = RandomBytes(rng, blockSize + 3), before = data;
    EXPECT_THROW(cipher->EncodeBuffer(data.data(), data.data(), data.size()), platform::Exception);
    EXPECT_THROW(cipher->DecodeBuffer(data.data(), data.data(), data.size()), platform::Exception);
    EXPECT_EQ(data, before);
}

// No mode is set here, so the test also relies on CBC being the default.
TEST_P(BlockCipherTest, CBC_ChainsAcrossCallsUntilRestart) {
    TBytes iv = RandomBytes(rng, blockSize);
    cipher->SetIV(iv);
    TBytes plain = RandomBytes(rng, blockSize * 6);
    TBytes expected = plain, feedback = iv;
    for (size_t i = 0; i < expected.size(); i += blockSize) {
        // Each plaintext block is XORed with the ciphertext block before it, and the first one
        // with the IV.
        for (size_t j = 0; j < blockSize; ++j) expected[i + j] ^= feedback[j];
        Reference(expected.data() + i);
        std::memcpy(feedback.data(), expected.data() + i, blockSize);
    }
    // Two calls continue one chain.
    TBytes data = plain;
    cipher->EncodeBuffer(data.data(), data.data(), blockSize * 2);
    cipher->EncodeBuffer(data.data() + blockSize * 2, data.data() + blockSize * 2, blockSize * 4);
    EXPECT_EQ(ToHex(data), ToHex(expected));

    // The two EncodeBuffer calls have moved the chain on to the last ciphertext block. Decryption
    // must start from the IV again, or the first block would come out wrong.
    cipher->RestartChain();
    cipher->DecodeBuffer(data.data(), data.data(), data.size());
    EXPECT_EQ(data, plain);
}

TEST_P(BlockCipherTest, CTR_CounterStreamMatchesReference) {
    cipher->SetMode(cmCTR);
    TBytes iv = RandomBytes(rng, blockSize);
    // The last counter byte runs FE, FF, 00, 01, 02 over the five blocks, so the third block needs
    // the carry.
    iv[blockSize - 1] = 0xFE;  // the counter carries into the next byte within the message
    cipher->SetIV(iv);
    TBytes plain = RandomBytes(rng, blockSize * 4 + 5), expected = plain, counter = iv;
    for (size_t i = 0; i < plain.size(); i += blockSize) {
        TBytes stream = counter;
        Reference(stream.data());
        // The last block has only 5 bytes of data. The remaining key stream bytes are dropped, and
        // the output is as long as the input.
        for (size_t j = 0; j < blockSize && i + j < plain.size(); ++j) expected[i + j] ^= stream[j];
        // Counts up from the last byte and stops at the first one that doesn't wrap to zero. Byte
        // 0 is left out, so a carry never reaches it.
        for (size_t k = blockSize - 1; k >= 1; --k)
            if (++counter[k] != 0) break;
    }
    TBytes data = plain;
    cipher->CodeBuffer(data.data(), data.size());
    EXPECT_EQ(ToHex(data), ToHex(expected));
    cipher->CodeBuffer(data.data(), data.size());
    EXPECT_EQ(data, plain);
}

TEST_P(BlockCipherTest, TransformInterface_EncryptsAndDecrypts) {
    // One byte more than three blocks makes the transform handle an incomplete last block too.
    TBytes iv = RandomBytes(rng, blockSize), plain = RandomBytes(rng, blockSize * 3 + 1);
    cipher->SetIV(iv);
    TBytes encrypted = cipher->CreateEncryptor()->TransformFinalBlock(plain, 0, int(plain.size()));
    // Puts the chain back to the IV, since encryptor and decryptor come from the same cipher
    // object.
    cipher->RestartChain();
    TBytes decrypted =
        cipher->CreateDecryptor()->TransformFinalBlock(encrypted, 0, int(encrypted.size()));
    EXPECT_EQ(decrypted, plain);
    EXPECT_NE(encrypted, plain);
}

// Test names may contain only letters, digits and underscores, which is why the table names look
// as they do.
INSTANTIATE_TEST_SUITE_P(Ciphers, BlockCipherTest, ::testing::ValuesIn(kBlockCiphers),
                         [](const auto& info) { return std::string(info.param.name); });

// Fixed answers check the ciphers without relying on OpenSSL. Each input is exactly one block in
// ECB mode, so no IV or chaining can affect the outcome. The keys cover three AES lengths and
// three CAST lengths.
TEST(CipherKnownAnswers, PublishedVectors) {
    struct Case {
        std::function<std::unique_ptr<TSymmetricAlgorithm>()> create;
        const char* key;
        const char* plain;
        const char* cipherText;
    };
    const Case cases[] = {
        {Make<TCipher_Rijndael>(), "000102030405060708090a0b0c0d0e0f",
         "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {Make<TCipher_Rijndael>(), "000102030405060708090a0b0c0d0e0f1011121314151617",
         "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {Make<TCipher_Rijndael>(),
         "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
        {Make<TCipher_1DES>(), "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        {Make<TCipher_Blowfish>(), "0000000000000000", "0000000000000000", "4ef997456198dd78"},
        {Make<TCipher_Cast128>(), "0123456712345678234567893456789a", "0123456789abcdef",
         "238b4fe5847e44b2"},
        {Make<TCipher_Cast128>(), "01234567123456782345", "0123456789abcdef", "eb6a711a2c02271b"},
        {Make<TCipher_Cast128>(), "0123456712", "0123456789abcdef", "7ac816d16e9b302e"},
    };
    for (const Case& c : cases) {
        auto cipher = c.create();
        cipher->SetMode(cmECB);
        cipher->SetKey(FromHex(c.key));
        TBytes data = FromHex(c.plain);
        cipher->EncodeBuffer(data.data(), data.data(), data.size());
        EXPECT_EQ(ToHex(data), c.cipherText) << cipher->ClassName() << " " << c.key;
    }
}

// Twenty bytes are one full block and a tail of 4. The full block is ordinary CBC. For the tail,
// the last ciphertext block is encrypted once more and its first 4 bytes are XORed with the
// plaintext, so no padding is added and the length stays 20.
TEST(CipherCBC, TwentyBytes_TailUsesEncryptedFeedback) {
    TCipher_Rijndael aes;
    TBytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
    TBytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
    aes.SetKey(key);
    aes.SetIV(iv);
    TBytes plain = Bytes("twenty bytes of text");
    ASSERT_EQ(plain.size(), 20u);
    TBytes data = plain;
    aes.CodeBuffer(data.data(), data.size());

    TBytes first(plain.begin(), plain.begin() + 16);
    for (size_t i = 0; i < 16; ++i) first[i] ^= iv[i];
    AesBlock(key, first.data());
    TBytes stream = first;
    AesBlock(key, stream.data());
    EXPECT_EQ(ToHex(TBytes(data.begin(), data.begin() + 16)), ToHex(first));
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(data[16 + i], plain[16 + i] ^ stream[i]);

    // There is no RestartChain here, so this only works if decryption starts from the IV after
    // CodeBuffer. After EncodeBuffer, the chain test above has to restart it explicitly.
    aes.DecodeBuffer(data.data(), data.data(), data.size());
    EXPECT_EQ(data, plain);
}

TEST(CipherCBC, AesMatchesEvpOverRandomKeysAndLengths) {
    std::mt19937 rng(99);
    for (int round = 0; round < 30; ++round) {
        // Picks 16, 24 or 32 bytes, and the EVP cipher type must be chosen to match.
        size_t keySize = 16 + 8 * (rng() % 3);
        TBytes key = RandomBytes(rng, keySize), iv = RandomBytes(rng, 16);
        TBytes plain = RandomBytes(rng, 16 * (1 + rng() % 40));
        const EVP_CIPHER* type = keySize == 16   ? EVP_aes_128_cbc()
                                 : keySize == 24 ? EVP_aes_192_cbc()
                                                 : EVP_aes_256_cbc();
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, type, nullptr, key.data(), iv.data());
        // The input is a whole number of blocks, 16 to 640 bytes, and padding is off, so
        // EVP_EncryptUpdate delivers the full ciphertext and no final call is needed.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        TBytes expected(plain.size());
        int len = 0;
        EVP_EncryptUpdate(ctx, expected.data(), &len, plain.data(), int(plain.size()));
        EVP_CIPHER_CTX_free(ctx);

        TCipher_Rijndael aes;
        aes.SetKey(key);
        aes.SetIV(iv);
        TBytes data(plain.size());
        // Source and destination are separate buffers here, unlike in the in-place tests.
        aes.EncodeBuffer(plain.data(), data.data(), plain.size());
        ASSERT_EQ(ToHex(data), ToHex(expected)) << round;
    }
}

namespace {

struct GcmResult {
    TBytes cipherText;
    TBytes tag;
};

// Produces the reference ciphertext and its 16-byte tag. The order of calls matters: first the
// cipher type alone, then the IV length, and only then key and IV, because OpenSSL otherwise
// assumes a 12-byte IV and would read the wrong number of bytes.
GcmResult EvpGcm(const TBytes& key, const TBytes& iv, const TBytes& aad, const TBytes& plain) {
    const EVP_CIPHER* type = key.size() == 16   ? EVP_aes_128_gcm()
                             : key.size() == 24 ? EVP_aes_192_gcm()
                                                : EVP_aes_256_gcm();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, type, nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.data());
    int len = 0;
    // A null output pointer tells OpenSSL that these bytes are additional authenticated data: they
    // enter the tag but produce no ciphertext.
    if (!aad.empty()) EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), int(aad.size()));
    // The 16 spare bytes are only working room. GCM output is as long as the plaintext, so the
    // buffer is cut back before returning.
    GcmResult result{TBytes(plain.size() + 16), TBytes(16)};
    EVP_EncryptUpdate(ctx, result.cipherText.data(), &len, plain.data(), int(plain.size()));
    EVP_EncryptFinal_ex(ctx, result.cipherText.data() + len, &len);
    // The tag covers the whole message, so it can be fetched only after EVP_EncryptFinal_ex.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, result.tag.data());
    EVP_CIPHER_CTX_free(ctx);
    result.cipherText.resize(plain.size());
    return result;
}

}  // namespace

TEST(CipherGCM, NistVectors) {
    struct Case {
        const char *key, *iv, *aad, *plain, *cipherText, *tag;
    };
    // The third case adds 20 bytes of AAD and shortens the plaintext to 60 bytes, so its last
    // block has just 12. Its ciphertext is the start of the second case's, as key and IV are the
    // same, but the tag differs.
    const Case cases[] = {
        {"00000000000000000000000000000000", "000000000000000000000000", "",
         "00000000000000000000000000000000", "0388dace60b6a392f328c2b971b2fe78",
         "ab6e47d42cec13bdf53a67b21257bddf"},
        {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", "",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fc"
         "f0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
         "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8"
         "f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
         "4d5c2af327cd64a62cf35abd2ba6fab4"},
        {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
         "feedfacedeadbeeffeedfacedeadbeefabaddad2",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fc"
         "f0e2449a6b525b16aedf5aa0de657ba637b39",
         "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8"
         "f6a5aac84aa051ba30b396a0aac973d58e091",
         "5bc94fbc3221a5db94fae95ae7121a47"},
    };
    for (const Case& c : cases) {
        TCipher_Rijndael aes;
        aes.SetMode(cmGCM);
        aes.SetKey(FromHex(c.key));
        aes.SetIV(FromHex(c.iv));
        aes.SetAAD(FromHex(c.aad));
        TBytes data = FromHex(c.plain);
        aes.EncodeBuffer(data.data(), data.data(), data.size());
        EXPECT_EQ(ToHex(data), c.cipherText);
        EXPECT_EQ(ToHex(aes.GetTag()), c.tag);

        TBytes tag = FromHex(c.tag);
        // The expected tag must be known before DecodeBuffer, which raises an exception if it
        // doesn't match. IV and AAD aren't set again, so the cipher has to keep both after
        // encrypting.
        aes.SetReceivedTag(tag, 0, 16);
        aes.DecodeBuffer(data.data(), data.data(), data.size());
        EXPECT_EQ(ToHex(data), c.plain);
    }
}

TEST(CipherGCM, RandomLengthsAndIVs_MatchEvp) {
    std::mt19937 rng(5);
    for (int round = 0; round < 40; ++round) {
        TBytes key = RandomBytes(rng, 16 + 8 * (rng() % 3));
        // 12-byte IVs take the direct path, other lengths are hashed.
        TBytes iv = RandomBytes(rng, round % 2 ? 12 : 1 + rng() % 16);
        // Lengths can be zero, so messages without AAD or without plaintext may occur as well as
        // incomplete blocks.
        TBytes aad = RandomBytes(rng, rng() % 40), plain = RandomBytes(rng, rng() % 200);
        GcmResult expected = EvpGcm(key, iv, aad, plain);

        TCipher_Rijndael aes;
        aes.SetMode(cmGCM);
        aes.SetKey(key);
        aes.SetIV(iv);
        aes.SetAAD(aad);
        TBytes data = plain;
        aes.EncodeBuffer(data.data(), data.data(), data.size());
        ASSERT_EQ(ToHex(data), ToHex(expected.cipherText)) << round;
        ASSERT_EQ(ToHex(aes.GetTag()), ToHex(expected.tag)) << round;
    }
}

TEST(CipherGCM, WrongOrMissingTag_RaisesAndHidesPlaintext) {
    TBytes key(16, 7), iv(12, 9), plain = Bytes("attack at dawn, bring snacks");
    GcmResult sealed = EvpGcm(key, iv, {}, plain);
    TBytes badTag = sealed.tag;
    // Flipping one bit in the last byte shows that the comparison covers the tag to its end.
    badTag[15] ^= 1;
    // The null entry stands for a receiver that never calls SetReceivedTag. It must fail just like
    // a wrong tag, not skip the check.
    for (const TBytes* tag : std::vector<const TBytes*>{&badTag, nullptr}) {
        TCipher_Rijndael aes;
        aes.SetMode(cmGCM);
        aes.SetKey(key);
        aes.SetIV(iv);
        if (tag) aes.SetReceivedTag(*tag, 0, 16);
        TBytes data = sealed.cipherText;
        try {
            aes.DecodeBuffer(data.data(), data.data(), data.size());
            ADD_FAILURE() << "a bad tag was accepted";
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.Message(), u"Encrypted data is corrupt");
        }
        // Decryption runs in place, so the buffer could hold plaintext by the time the tag is
        // rejected. It must be all zeros, with its size unchanged, so that a caller who catches
        // the exception finds no unauthenticated text.
        EXPECT_EQ(data, TBytes(data.size(), 0));
    }
}

TEST(CipherRC4, KnownAnswerAndRestartOnEveryCodeBuffer) {
    TCipher_RC4 rc4;
    rc4.SetKey(Bytes("Secret"));
    TBytes data = Bytes("Attack at dawn");
    rc4.CodeBuffer(data.data(), data.size());
    EXPECT_EQ(ToHex(data), "45a01f645fc35b383552544b9bf5");
    // CodeBuffer restarts the key stream, so a second call decrypts.
    rc4.CodeBuffer(data.data(), data.size());
    EXPECT_EQ(data, Bytes("Attack at dawn"));

    // EncodeBuffer keeps the stream running; compare with the reference stream.
    std::mt19937 rng(3);
    TBytes key = RandomBytes(rng, 16), plain = RandomBytes(rng, 300), expected(300);
    RC4_KEY ref;
    RC4_set_key(&ref, 16, key.data());
    // The reference encrypts all 300 bytes in one run. Our two calls of 100 and 200 bytes match it
    // only if the second continues at key stream byte 100.
    RC4(&ref, plain.size(), plain.data(), expected.data());
    TCipher_RC4 ours;
    ours.SetKey(key);
    TBytes out(300);
    ours.EncodeBuffer(plain.data(), out.data(), 100);
    ours.EncodeBuffer(plain.data() + 100, out.data() + 100, 200);
    EXPECT_EQ(out, expected);
}

TEST(CipherSettings, Errors) {
    // Runs an action and returns the exception text, or "no error" if nothing is thrown, so that
    // one comparison can also express that a call must succeed.
    auto message = [](const std::function<void()>& action) {
        try {
            action();
        } catch (const platform::Exception& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    TCipher_Blowfish blowfish;
    EXPECT_EQ(message([&] { blowfish.SetKey(TBytes(3, 1)); }),
              "Length from Encryption key is invalid.\r\nKeysize for TCipher_Blowfish must be "
              "32-448 bytes");
    // GCM needs 16-byte blocks, and Blowfish works on 8.
    EXPECT_EQ(message([&] { blowfish.SetMode(cmGCM); }),
              "GCM supports only symmetric block ciphers whose block size is 128 bits");
    TBytes buffer(8);
    // The refused SetKey above must not leave the cipher usable, so encoding still reports the
    // missing key.
    EXPECT_EQ(message([&] { blowfish.EncodeBuffer(buffer.data(), buffer.data(), 8); }),
              "TCipher_Blowfish is not initialized. Set Key first");
    TCipher_Rijndael aes;
    // Twenty bytes lie between the smallest and largest AES key but match none of the permitted
    // 16, 24 and 32, so checking the limits alone wouldn't be enough.
    EXPECT_EQ(message([&] { aes.SetKey(TBytes(20, 1)); }),
              "Length from Encryption key is invalid.\r\nKeysize for TCipher_Rijndael must be "
              "128-256 bytes");
    // An IV may be shorter than the block but not empty, and 17 bytes exceed the 16-byte block.
    // RC4 has no use for an IV and accepts even an empty one.
    EXPECT_EQ(message([&] { aes.SetIV(TBytes()); }), "Invalid Initialization Vector");
    EXPECT_EQ(message([&] { aes.SetIV(TBytes(17, 0)); }), "Invalid Initialization Vector");
    EXPECT_EQ(message([&] { aes.GetTag(); }), "GCM mode must be used");
    TCipher_RC4 rc4;
    EXPECT_EQ(message([&] { rc4.SetIV(TBytes()); }), "no error");
    TCipher_1DES des;
    EXPECT_EQ(message([&] { des.SetKey(TBytes(16, 1)); }),
              "Length from Encryption key is invalid.\r\nKeysize for TCipher_1DES must be 64-64 "
              "bytes");
}

TEST(CipherSettings, ShortIV_FillsStartOfZeroVector) {
    TBytes key(16, 0x42), iv8 = Bytes("12345678");
    TCipher_Rijndael shortIV, fullIV;
    shortIV.SetKey(key);
    shortIV.SetIV(iv8);
    fullIV.SetKey(key);
    TBytes padded = iv8;
    // An 8-byte IV is expected to act as those 8 bytes followed by 8 zeros. Equal output over two
    // blocks confirms it, since in CBC a different IV would change the ciphertext.
    padded.resize(16, 0);
    fullIV.SetIV(padded);
    TBytes a(32, 1), b(32, 1);
    shortIV.CodeBuffer(a.data(), a.size());
    fullIV.CodeBuffer(b.data(), b.size());
    EXPECT_EQ(a, b);
}

TEST(CipherSettings, GeneratedKeysAndIVsDiffer) {
    TCipher_Rijndael first, second;
    first.GenerateKey();
    second.GenerateKey();
    first.GenerateIV();
    second.GenerateIV();
    // Both ciphers get identical input, so a difference in the output can come only from the
    // generated keys and IVs.
    TBytes a(32, 0), b(32, 0);
    first.CodeBuffer(a.data(), a.size());
    second.CodeBuffer(b.data(), b.size());
    EXPECT_NE(a, b);
    // The size is reported in bytes, so a generated AES key has 256 bits.
    EXPECT_EQ(first.GetKeySize(), 32);
}
