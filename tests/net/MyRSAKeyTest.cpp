/*
 * Checks RSA public-key import and encryption against OpenSSL: a key pair made there is exported
 * as PEM or DER, imported into a fresh TRSAKey, and what that encrypts is decrypted again with the
 * private half. FillLines turns PEM text into the string list that ImportFrom takes, and ErrorOf
 * turns an exception into text, so that success and failure are compared in the same way. Broken
 * input comes from damaging a good export or from building the key structure piece by piece with
 * SpkiDer. The last test covers the bounds checks of TDataReader by itself.
 */
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "CryptoTestUtil.h"
#include "net/MyRSAKey.h"
#include "platform/Exceptions.h"
#include "platform/Lists.h"

using namespace dal;
using namespace cryptotest;

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Key generation is slow, so each size is made once for the whole run.
EVP_PKEY* SharedKey(unsigned bits) {
    // The map owns the keys until the program ends, so callers get a borrowed pointer that they
    // must not free.
    static std::map<unsigned, KeyPtr> keys;
    auto found = keys.find(bits);
    if (found == keys.end())
        found = keys.emplace(bits, KeyPtr(EVP_RSA_gen(bits), &EVP_PKEY_free)).first;
    return found->second.get();
}

std::string PublicPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    // The text has to be copied before BIO_free, because data points into the BIO's own buffer.
    std::string pem(data, size_t(length));
    BIO_free(bio);
    return pem;
}

TBytes PublicDer(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    // With der null, i2d_PUBKEY allocates the buffer itself, which is why OPENSSL_free has to
    // release it.
    int length = i2d_PUBKEY(key, &der);
    TBytes result(der, der + length);
    OPENSSL_free(der);
    return result;
}

void FillLines(platform::TStringList& lines, const std::string& text) {
    // getline drops each '\n', so a final newline adds no empty line and empty text leaves the
    // list empty.
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.Add(platform::String(line.begin(), line.end()));
}

TBytes OpenSslDecrypt(EVP_PKEY* key, const TBytes& cipherText, int padding) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_decrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, padding);
    size_t length = 0;
    // Without an output buffer the call only reports an upper bound for the plaintext. The second
    // call writes the bytes and sets length to the real size, to which the vector is then cut.
    EVP_PKEY_decrypt(ctx, nullptr, &length, cipherText.data(), cipherText.size());
    TBytes plain(length);
    int ok = EVP_PKEY_decrypt(ctx, plain.data(), &length, cipherText.data(), cipherText.size());
    EVP_PKEY_CTX_free(ctx);
    // The marker makes a failed decryption show up as a plain mismatch in the caller's comparison.
    if (ok <= 0) return Bytes("<decryption failed>");
    plain.resize(length);
    return plain;
}

std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const platform::Exception& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

TEST(RSAKey, PemAndDerImports_OpenSslDecryptsBothPaddings) {
    EVP_PKEY* key = SharedKey(2048);
    TRSAKey fromPem, fromDer;
    platform::TStringList lines;
    FillLines(lines, PublicPem(key));
    fromPem.ImportFrom(&lines);
    fromDer.ImportFromDER(PublicDer(key));
    ASSERT_TRUE(fromPem.PublicModulus()->Equal(*fromDer.PublicModulus()));
    EXPECT_EQ(fromPem.PublicExponent()->LongValue(), 65537);

    std::mt19937 rng(31);
    for (TRSAKey* rsa : {&fromPem, &fromDer}) {
        // 214 is the OAEP limit for this key with SHA-1: 256 - 2 * 20 - 2. It also fits PKCS#1
        // v1.5, so both paddings can share the lengths.
        for (size_t length : {size_t(0), size_t(1), size_t(20), size_t(214)}) {
            TBytes message = RandomBytes(rng, length);
            TBytes oaep = rsa->Encrypt(message, MyRSAKey::pmOAEP);
            // A ciphertext is as long as the modulus, 2048 / 8 = 256 bytes, even for an empty
            // message; dropping a leading zero byte would fail here.
            ASSERT_EQ(oaep.size(), 256u);
            EXPECT_EQ(OpenSslDecrypt(key, oaep, RSA_PKCS1_OAEP_PADDING), message) << length;
            TBytes pkcs = rsa->Encrypt(message, MyRSAKey::pmPKCS2);
            ASSERT_EQ(pkcs.size(), 256u);
            EXPECT_EQ(OpenSslDecrypt(key, pkcs, RSA_PKCS1_PADDING), message) << length;
        }
    }
}

TEST(RSAKey, MessageLengthLimits_For2048BitKey) {
    TRSAKey rsa;
    rsa.ImportFromDER(PublicDer(SharedKey(2048)));
    const char* tooLong = "An error occurred when encrypting data: Message too long";
    // PKCS#1 v1.5 padding needs at least 11 bytes, so 256 - 11 = 245 is the longest message. Both
    // paddings are tried at their limit and one byte above it.
    EXPECT_EQ(ErrorOf([&] { rsa.Encrypt(TBytes(245, 1), MyRSAKey::pmPKCS2); }), "no error");
    EXPECT_EQ(ErrorOf([&] { rsa.Encrypt(TBytes(246, 1), MyRSAKey::pmPKCS2); }), tooLong);
    EXPECT_EQ(ErrorOf([&] { rsa.Encrypt(TBytes(214, 1), MyRSAKey::pmOAEP); }), "no error");
    EXPECT_EQ(ErrorOf([&] { rsa.Encrypt(TBytes(215, 1), MyRSAKey::pmOAEP); }), tooLong);
    // The one-byte message fits either padding, so only the unknown mode can be the cause of the
    // refusal.
    EXPECT_EQ(ErrorOf([&] { rsa.Encrypt(TBytes(1, 1), MyRSAKey::TPaddingMode(7)); }),
              "Invalid input arguments");
    // Random padding: the same message never encrypts the same way twice.
    EXPECT_NE(rsa.Encrypt(Bytes("same"), MyRSAKey::pmPKCS2),
              rsa.Encrypt(Bytes("same"), MyRSAKey::pmPKCS2));
}

TEST(RSAKey, BrokenKeys) {
    std::string pem = PublicPem(SharedKey(2048));
    TBytes der = PublicDer(SharedKey(2048));
    // The returned closure keeps its own copy of the text and builds a new TRSAKey when run, so no
    // case sees the state of another.
    auto importLines = [](const std::string& text) {
        return [text] {
            TRSAKey rsa;
            platform::TStringList lines;
            FillLines(lines, text);
            rsa.ImportFrom(&lines);
        };
    };
    auto importDer = [](const TBytes& bytes) {
        return [bytes] {
            TRSAKey rsa;
            rsa.ImportFromDER(bytes);
        };
    };
    // The space goes before the first line break and so ends the header line, which is refused.
    // The three spaces below start the first body line instead, which is accepted.
    std::string trailingBlank = pem;
    trailingBlank.insert(trailingBlank.find('\n'), " ");
    std::string indentedBody = pem;
    indentedBody.insert(indentedBody.find('\n') + 1, "   ");
    TBytes wrongAlgorithm = der;
    wrongAlgorithm[10] ^= 1;
    // Half of the bytes end inside the modulus, so the lengths read earlier promise more data than
    // is left.
    TBytes truncated(der.begin(), der.begin() + long(der.size() / 2));
    TBytes notAnInteger = der;
    // 02 82 01 01 00 <256 bytes> then 02 03 01 00 01: the modulus tag.
    size_t modulusTag = der.size() - 5 - 256 - 5;
    // For a 294-byte key the offset is 294 - 5 - 256 - 5 = 28. The check proves this arithmetic
    // before the tag is overwritten.
    ASSERT_EQ(der[modulusTag], 0x02);
    notAnInteger[modulusTag] = 0x04;

    const std::pair<std::function<void()>, const char*> cases[] = {
        {importLines(pem), "no error"},
        {importLines(indentedBody), "no error"},
        {importLines(trailingBlank), "Key is broken"},
        {importLines("-----BEGIN RSA PUBLIC KEY-----\nAAAA\n-----END RSA PUBLIC KEY-----\n"),
         "Key is broken"},
        {importLines(""), "Key is broken"},
        // Short-form DER lengths, as a 512-bit key has them.
        {importDer(PublicDer(SharedKey(512))), "Key is broken"},
        {importDer(wrongAlgorithm), "Key is broken"},
        {importDer(truncated), "Unexpected end of data packet"},
        {importDer(TBytes{0x30, 0x82}), "Unexpected end of data packet"},
        {importDer(notAnInteger), "Key is broken"},
        {[] { TRSAKey().Encrypt(TBytes(1, 1), MyRSAKey::pmPKCS2); }, "Key is broken"},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ErrorOf(cases[i].first), cases[i].second) << "case " << i;
}

namespace {

// DER of a SubjectPublicKeyInfo with the given modulus and exponent (big-endian magnitudes).
TBytes SpkiDer(const TBytes& modulus, const TBytes& exponent) {
    // DER lengths: below 128 one byte, below 256 a 0x81 prefix and one byte, otherwise 0x82 and
    // two bytes, so 257 becomes 82 01 01. Two bytes end at 65535, well above the sizes built here.
    auto length = [](size_t n) {
        if (n < 128) return TBytes{uint8_t(n)};
        if (n < 256) return TBytes{0x81, uint8_t(n)};
        return TBytes{0x82, uint8_t(n >> 8), uint8_t(n)};
    };
    // longForm writes even a small length with the 0x81 prefix, 40 as 81 28, since the import
    // refuses the short form that a 512-bit key has.
    auto wrap = [&](uint8_t tag, TBytes content, bool longForm = false) {
        TBytes out{tag};
        TBytes len = length(content.size());
        if (longForm && len.size() == 1) len = {0x81, uint8_t(content.size())};
        out.insert(out.end(), len.begin(), len.end());
        out.insert(out.end(), content.begin(), content.end());
        return out;
    };
    auto integer = [&](TBytes value) {
        // DER integers are signed: without the extra zero a magnitude whose top bit is set would
        // read as negative. A 256-byte modulus starting with 0xC1 thus takes 257 bytes. The value
        // must not be empty.
        if (value[0] & 0x80) value.insert(value.begin(), 0);
        return wrap(0x02, value);
    };
    TBytes numbers = integer(modulus);
    TBytes e = integer(exponent);
    numbers.insert(numbers.end(), e.begin(), e.end());
    // A bit string starts with the number of unused bits in its last byte, here none.
    TBytes bits{0};
    TBytes inner = wrap(0x30, numbers, true);
    bits.insert(bits.end(), inner.begin(), inner.end());
    TBytes info = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                   0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
    TBytes bitString = wrap(0x03, bits, true);
    info.insert(info.end(), bitString.begin(), bitString.end());
    return wrap(0x30, info, true);
}

}  // namespace

// A server's key of absurd size would make one login cost minutes of CPU: such keys are
// refused at import, right at the limits.
TEST(RSAKey, OversizedModulusOrExponentRefused) {
    // The top byte decides the exact bit length: 2048 bytes starting with 0xFF have 16384 bits,
    // while 2049 bytes starting with 0x01 have 16385.
    auto withTop = [](size_t bytes, uint8_t top, uint8_t fill) {
        TBytes v(bytes, fill);
        v[0] = top;
        return v;
    };
    const TBytes f4 = {0x01, 0x00, 0x01};
    struct Case {
        const char* what;
        TBytes modulus;
        TBytes exponent;
        const char* error;
    } cases[] = {
        {"16384-bit modulus", withTop(2048, 0xFF, 0xA5), f4, "no error"},
        {"16385-bit modulus", withTop(2049, 0x01, 0xA5), f4,
         "Key is broken: the modulus has more than 16384 bits"},
        {"64-bit exponent", withTop(256, 0xC1, 0x33), TBytes(8, 0xFF), "no error"},
        {"65-bit exponent", withTop(256, 0xC1, 0x33), withTop(9, 0x01, 0x01),
         "Key is broken: the exponent has more than 64 bits"},
        {"65000-bit exponent", withTop(2048, 0xFF, 0xA5), withTop(8125, 0xFF, 0x01),
         "Key is broken: the exponent has more than 64 bits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TBytes der = SpkiDer(c.modulus, c.exponent);
        EXPECT_EQ(ErrorOf([&] {
                      TRSAKey rsa;
                      rsa.ImportFromDER(der);
                  }),
                  c.error);
    }
}

TEST(DataReader, RefusesToReadPastTheEnd) {
    TBytes data = FromHex("0102");
    TDataReader reader(data);
    // Peeking must not advance: the 16-bit read that follows still starts at the first byte, high
    // byte first.
    EXPECT_EQ(reader.PeekByte(), 1);
    EXPECT_EQ(reader.ReadInt16(), 0x0102);
    EXPECT_EQ(ErrorOf([&] { reader.ReadByte(); }), "Unexpected end of data packet");
    // A refused read must leave the position alone, so after a negative and a too large count both
    // bytes can still be read.
    TDataReader again(data);
    EXPECT_EQ(ErrorOf([&] { again.Read(-1); }), "Unexpected end of data packet");
    EXPECT_EQ(ErrorOf([&] { again.Read(3); }), "Unexpected end of data packet");
    EXPECT_EQ(again.Read(2), data);
}
