/*
 * Exercises value encryption through TCREncryptor: stored layout, text and binary forms, round
 * trips, refusal of damaged input, BLOBs in pieces, agreement with OpenSSL and the saved password.
 * With a tag header, stored bytes are a 16-byte tag, 8 IV bytes and a payload with a 4-byte magic,
 * a 4-byte length and the value; an optional digest ends it unencrypted. Encryptor ties a
 * configured component to its encrypt and decrypt callbacks, FormOf turns an encrypted variant
 * into the buffer and length decryption takes, and Decrypt or ExpectRefused judges the outcome.
 * Decryption works in place, so these helpers pass it copies.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "CryptoTestUtil.h"
#include "foundation/MemData.h"
#include "foundation/MemDataBlob.h"
#include "net/CRCipher.h"
#include "net/CREncryption.h"
#include "platform/Collections.h"
#include "platform/Exceptions.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

using namespace dal;
using cryptotest::FromHex;
using cryptotest::ToHex;
using Bytes = std::vector<uint8_t>;

namespace {

// Holds one character outside ASCII but below U+0100, so the expected key bytes can still be built
// in Utf16Bytes by adding a zero high byte.
const String TestPassword = u"Sch\u00fcssel-42";

// These three lists feed the round-trip suite: 7 algorithms, 3 headers and 6 data types give 126
// parameter sets. A value added to a list is tested there too.
const TCREncryptionAlgorithm AllAlgorithms[] = {eaTripleDES, eaBlowfish, eaAES128, eaAES192,
                                                eaAES256,    eaCast128,  eaRC4};
const TCREncDataHeader AllHeaders[] = {ehTagAndHash, ehTag, ehNone};
const uint16_t AllDataTypes[] = {dtAStr, dtWStr, dtBytes, dtMemo, dtWideMemo, dtBlob};

// Gives a repeatable pattern that starts 11, 48, 85. Because 37 is odd, 256 successive bytes all
// differ, so a block moved or dropped within that span shows up in a comparison.
Bytes PlainValue(size_t length) {
    Bytes plain(length);
    for (size_t i = 0; i < length; ++i) plain[i] = uint8_t(i * 37 + 11);
    return plain;
}

std::string UpperHex(const Bytes& bytes) {
    std::string hex = ToHex(bytes);
    // std::toupper is undefined for negative values other than EOF, which a plain char can hold,
    // hence the cast to unsigned char first.
    for (char& ch : hex) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    return hex;
}

// Works for code units up to 0xFF: 'A' becomes 41 00 and the byte FC becomes FC 00. A multi-byte
// UTF-8 character would come out as several wrong units.
Bytes Utf16Bytes(const std::string& ascii) {
    Bytes bytes;
    for (char ch : ascii) {
        bytes.push_back(uint8_t(ch));
        bytes.push_back(0);
    }
    return bytes;
}

// The 36 bytes of key material the test password gives, worked out with OpenSSL: SHA-1 then
// MD5 of its UTF-16LE bytes.
Bytes TestPasswordKeyMaterial() {
    unsigned char sha1[20], md5[16];
    unsigned int size = 0;
    const Bytes password = Utf16Bytes(
        "Sch\xfc"
        "ssel-42");
    EVP_Digest(password.data(), password.size(), sha1, &size, EVP_sha1(), nullptr);
    EVP_Digest(password.data(), password.size(), md5, &size, EVP_md5(), nullptr);
    // SHA-1 has to come first, because the ciphers take their keys from the front: AES-128 uses
    // bytes 0 to 15, while a 32-byte key uses the 20 SHA-1 bytes and 12 of MD5.
    Bytes material(sha1, sha1 + 20);
    material.insert(material.end(), md5, md5 + 16);
    return material;
}

// An encryptor with the test password and the given settings.
struct Encryptor {
    // Declared before the three callbacks because members are initialised in declaration order and
    // the callbacks are made from its address.
    TCREncryptor component{nullptr};
    TEncryptionMethod encrypt = TCREncryptorUtils::Encryptor(&component);
    TDecryptionMethod decrypt = TCREncryptorUtils::Decryptor(&component);
    TBytesEncryptionMethod encryptBytes = TCREncryptorUtils::BytesEncryptor(&component);

    // Tests that name no settings get Blowfish with tag and SHA-1 digest. The password need not be
    // set last: ChangingAlgorithmOrPasswordChangesTheKey switches the algorithm afterwards and
    // expects the key to follow.
    explicit Encryptor(TCREncryptionAlgorithm algorithm = eaBlowfish,
                       TCREncDataHeader header = ehTagAndHash, TCRHashAlgorithm hash = haSHA1) {
        component.SetEncryptionAlgorithm(algorithm);
        component.SetDataHeader(header);
        component.SetHashAlgorithm(hash);
        component.SetPassword(TestPassword);
    }

    // The length is an in-out argument: it goes in as the plain size and must come back equal to
    // the size of the stored vector.
    Bytes Stored(const Bytes& plain) {
        uint32_t length = uint32_t(plain.size());
        Bytes stored;
        encryptBytes(plain.data(), length, stored);
        EXPECT_EQ(length, stored.size());
        return stored;
    }
};

// The stored form of a value of the given type as the record set hands it to the decryptor,
// and the length it passes: bytes, except characters for a wide memo.
struct StoredForm {
    Bytes buffer;
    uint32_t length;
};

// 8-bit text is copied as it is, UTF-16 text is split into low byte then high byte, and other
// types are read from a byte array. For 112 hex digits, dtWStr gives 224 buffer bytes and length
// 224, while dtWideMemo gives the same buffer with length 112.
StoredForm FormOf(const platform::Variant& value, uint16_t dataType) {
    StoredForm form;
    switch (dataType) {
        case dtAStr:
        case dtMemo: {
            platform::AnsiString text = value.AsAnsiString();
            form.buffer.assign(text.begin(), text.end());
            break;
        }
        case dtWStr:
        case dtWideMemo: {
            String text = value.AsString();
            for (char16_t ch : text) {
                form.buffer.push_back(uint8_t(ch));
                form.buffer.push_back(uint8_t(ch >> 8));
            }
            break;
        }
        default: {
            auto* data = static_cast<const uint8_t*>(platform::VarArrayLock(value));
            form.buffer.assign(data, data + platform::VarArrayDataSize(value));
        }
    }
    form.length = uint32_t(dataType == dtWideMemo ? form.buffer.size() / 2 : form.buffer.size());
    return form;
}

// Decrypts a copy of the bytes, sized exactly; the plain bytes as the caller sees them.
Bytes Decrypt(Encryptor& enc, Bytes buffer, uint16_t dataType, TCRDecryptedDataType& status,
              uint32_t length) {
    // The length goes in as the stored size and comes back as the plain size. A wide memo counts
    // it in characters, so it is doubled before it is compared with the buffer.
    enc.decrypt(buffer.data(), dataType, length, status);
    const size_t bytes = dataType == dtWideMemo ? size_t(length) * 2 : length;
    EXPECT_LE(bytes, buffer.size());
    // EXPECT_LE records a failure but carries on, so the min keeps resize from growing the buffer
    // with zeros after a wrong length.
    buffer.resize(std::min(bytes, buffer.size()));
    return buffer;
}

// Passes the byte count as the length, so it suits types other than dtWideMemo, whose length is in
// characters.
Bytes Decrypt(Encryptor& enc, const Bytes& stored, uint16_t dataType,
              TCRDecryptedDataType& status) {
    return Decrypt(enc, stored, dataType, status, uint32_t(stored.size()));
}

// Accepts E and classes derived from it; another exception type escapes and fails the test. Since
// the whole message is compared, tests can name a base class and still tell one error from
// another.
template <class E>
void ExpectError(const std::function<void()>& action, const char16_t* message) {
    try {
        action();
        ADD_FAILURE() << "no error";
    } catch (const E& e) {
        EXPECT_EQ(e.Message(), String(message));
    }
}

// Decryption refuses the value with the error and leaves the caller's buffer as it came.
template <class E>
void ExpectRefused(Encryptor& enc, const Bytes& value, uint16_t dataType, const char16_t* message) {
    Bytes buffer = value;
    uint32_t length = uint32_t(dataType == dtWideMemo ? buffer.size() / 2 : buffer.size());
    // Starting from ddtError, the last check fails only if decryption reports success before it
    // throws.
    TCRDecryptedDataType status = ddtError;
    ExpectError<E>([&] { enc.decrypt(buffer.data(), dataType, length, status); }, message);
    EXPECT_EQ(buffer, value);
    EXPECT_NE(status, ddtDecrypted);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Stored sizes

TEST(CREncryptorTest, StoredLengthFollowsBlockHashAndHeader) {
    struct Case {
        TCREncryptionAlgorithm algorithm;
        TCRHashAlgorithm hash;
        TCREncDataHeader header;
        size_t plainLength;
        size_t storedLength;
    };
    // The total is 16 tag bytes, 8 IV bytes and P = B * ((8 + length + H) / B + 1), with block
    // size B and digest size H. For 3 bytes with Blowfish and SHA-1, 8 + 3 + 20 = 31 gives P = 32
    // and a total of 56. A sum that is already a multiple of B still gains a block. With ehNone
    // the length stays as it was.
    const Case cases[] = {
        {eaBlowfish, haSHA1, ehTagAndHash, 3, 56},    // P = 8 * (31 / 8 + 1) = 32
        {eaAES128, haMD5, ehTagAndHash, 0, 56},       // P = 16 * (24 / 16 + 1) = 32
        {eaTripleDES, haSHA1, ehTagAndHash, 12, 72},  // P = 8 * (40 / 8 + 1) = 48
        {eaAES256, haSHA1, ehTagAndHash, 4, 72},      // 32 fills two blocks: one more anyway
        {eaRC4, haSHA1, ehTagAndHash, 3, 56},         // B = 32
        {eaCast128, haMD5, ehTag, 0, 40},             // H = 0: P = 16
        {eaBlowfish, haSHA1, ehTag, 8, 48},           // P = 24
        {eaBlowfish, haSHA1, ehNone, 5, 5},
        {eaAES192, haSHA1, ehNone, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.algorithm << "/" << c.header << "/" << c.plainLength);
        Encryptor enc(c.algorithm, c.header, c.hash);
        const Bytes stored = enc.Stored(PlainValue(c.plainLength));
        EXPECT_EQ(stored.size(), c.storedLength);
        // ehNone writes no tag, and the size check keeps std::equal from reading past a value that
        // came out too short, since EXPECT_EQ above does not stop the test.
        if (c.header != ehNone && stored.size() >= 16) {
            EXPECT_TRUE(std::equal(TCREncryptor::HeaderTag.begin(), TCREncryptor::HeaderTag.end(),
                                   stored.begin()));
        }
    }
}

TEST(CREncryptorTest, TextFormsAreUpperCaseHexOfTheStoredBytes) {
    struct Case {
        uint16_t dataType;
        bool wide;
        uint32_t length;  // 56 stored bytes
    };
    // Three plain bytes are stored in 56, hence 112 hex digits. Encryption reports dtWStr in
    // characters but dtWideMemo in bytes, 112 * 2 = 224, whereas decryption takes a wide memo's
    // length in characters.
    const Case cases[] = {
        {dtAStr, false, 112},
        {dtMemo, false, 112},
        {dtWStr, true, 112},
        {dtWideMemo, true, 4 * 56},
    };
    Encryptor enc;
    const Bytes plain = {'a', 'b', 'c'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataType);
        uint32_t length = 3;
        const platform::Variant value = enc.encrypt(plain.data(), c.dataType, length);
        EXPECT_EQ(length, c.length);
        const std::string text =
            c.wide ? platform::Utf16ToUtf8(value.AsString()) : std::string(value.AsAnsiString());
        EXPECT_EQ(text.size(), 112u);
        // The 16 tag bytes make the first 32 digits. They lie outside the encrypted part, so they
        // can be compared with fixed text although the IV changes.
        EXPECT_EQ(text.substr(0, 32), "C544E5292C9C42A5B94FE27912702901");
        EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    }
}

TEST(CREncryptorTest, SameValueEncryptsDifferentlyEachTime) {
    Encryptor enc;
    const Bytes plain = PlainValue(20);
    const Bytes first = enc.Stored(plain);
    const Bytes second = enc.Stored(plain);
    EXPECT_EQ(first.size(), second.size());
    // Bytes 16 to 23 hold the IV. If it were repeated under the same key, equal values would give
    // equal stored bytes and so reveal that they match.
    EXPECT_NE(Bytes(first.begin() + 16, first.begin() + 24),
              Bytes(second.begin() + 16, second.begin() + 24));
    EXPECT_NE(first, second);
}

// ---------------------------------------------------------------------------------------
// Round trips: every algorithm, header and data type

class CREncryptorRoundTrip : public testing::TestWithParam<
                                 std::tuple<TCREncryptionAlgorithm, TCREncDataHeader, uint16_t>> {};

TEST_P(CREncryptorRoundTrip, DecryptsWhatItEncrypted) {
    const auto [algorithm, header, dataType] = GetParam();
    for (TCRHashAlgorithm hash : {haSHA1, haMD5}) {
        Encryptor enc(algorithm, header, hash);
        // Even lengths only: a wide memo holds whole UTF-16 characters.
        for (size_t plainLength : {0, 2, 8, 16, 38, 100, 1000}) {
            SCOPED_TRACE(testing::Message() << "hash " << hash << ", " << plainLength << " bytes");
            const Bytes plain = PlainValue(plainLength);
            uint32_t length = uint32_t(plain.size());
            platform::Variant value = enc.encrypt(plain.data(), dataType, length);
            const StoredForm form = FormOf(value, dataType);
            // Without a header an empty value stays empty, which leaves nothing to decrypt. With a
            // tag, an empty value still has a payload of at least one block and takes the normal
            // path.
            if (header == ehNone && plainLength == 0) {
                EXPECT_TRUE(form.buffer.empty());
                continue;
            }
            // Starts at a value other than the expected one, so a decryptor that leaves the status
            // untouched fails the check.
            TCRDecryptedDataType status = ddtNonEncrypted;
            EXPECT_EQ(Decrypt(enc, form.buffer, dataType, status, form.length), plain);
            EXPECT_EQ(status, ddtDecrypted);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllSettings, CREncryptorRoundTrip,
                         testing::Combine(testing::ValuesIn(AllAlgorithms),
                                          testing::ValuesIn(AllHeaders),
                                          testing::ValuesIn(AllDataTypes)));

TEST(CREncryptorTest, FixedLengthBinaryPaddingIsIgnored) {
    for (TCREncryptionAlgorithm algorithm : AllAlgorithms) {
        SCOPED_TRACE(algorithm);
        Encryptor enc(algorithm, ehTag);
        // 8 + 21 = 29 rounds up to a 32-byte payload for block sizes 8, 16 and 32 alike, so the
        // stored value is 56 bytes for every algorithm.
        const Bytes plain = PlainValue(21);
        Bytes padded = enc.Stored(plain);
        // With 45 zeros the bytes after the IV number 32 + 45 = 77, which is not whole blocks for
        // any of the ciphers, so decryption has to tell the padding from the payload. This holds
        // for dtBytes; a dtBlob with one extra byte is refused in
        // MalformedStoredValuesAreInvalidSize.
        padded.resize(padded.size() + 45, 0);
        TCRDecryptedDataType status = ddtNonEncrypted;
        EXPECT_EQ(Decrypt(enc, padded, dtBytes, status), plain);
        EXPECT_EQ(status, ddtDecrypted);
    }
}

TEST(CREncryptorTest, ExplicitKeyMatchesTheKeyThePasswordGives) {
    Encryptor byPassword(eaBlowfish);
    const Bytes plain = PlainValue(30);
    const Bytes stored = byPassword.Stored(plain);

    // SHA-1 then MD5 of the password's UTF-16LE bytes; Blowfish takes the first 32.
    const Bytes key = TestPasswordKeyMaterial();

    Encryptor byKey(eaBlowfish);
    // Takes 32 bytes from offset 0 and leaves out the last 4 of the 36. An explicit key replaces
    // the password the constructor set, so the password must read as empty afterwards.
    byKey.component.SetKey(key, 0, 32);
    EXPECT_TRUE(byKey.component.GetPassword().empty());
    TCRDecryptedDataType status = ddtNonEncrypted;
    EXPECT_EQ(Decrypt(byKey, stored, dtBytes, status), plain);
    EXPECT_EQ(status, ddtDecrypted);
}

// ---------------------------------------------------------------------------------------
// Values that are not encrypted, or not ours to decrypt

TEST(CREncryptorTest, UntaggedValuesComeBackUnchanged) {
    const std::string tagHex = "C544E5292C9C42A5B94FE27912702901";
    struct Case {
        const char* name;
        uint16_t dataType;
        Bytes value;
    };
    // The values miss the tag by being too short, by a different or non-hex digit, or by character
    // width. In the wide memo case, 64 single-byte digits are read as 32 UTF-16 characters, as
    // many as the tag has digits, but 'C' and '5' merge into one character that is no hex digit.
    const Case cases[] = {
        {"short text", dtAStr, cryptotest::Bytes("hello")},
        {"text of 31 tag digits", dtAStr, cryptotest::Bytes(tagHex.substr(0, 31))},
        {"other hex text", dtMemo, cryptotest::Bytes(std::string(64, 'A'))},
        {"tag one digit off", dtAStr, cryptotest::Bytes("D" + tagHex.substr(1) + "00")},
        {"non-hex in the tag", dtAStr, cryptotest::Bytes("X" + tagHex.substr(1) + "00")},
        {"wide plain text", dtWStr, Utf16Bytes("a plain value that is long enough")},
        {"wide memo, 8-bit tag digits", dtWideMemo, cryptotest::Bytes(tagHex + tagHex)},
        {"bytes shorter than the tag", dtBytes, FromHex("c544e529")},
        {"bytes, other start", dtBlob, PlainValue(64)},
    };
    // ehNone is left out because it has no tag to look for: bytes are then decrypted whatever they
    // hold, as NoHeaderDecryptsAnyBytesButRejectsBadHexText shows.
    for (TCREncDataHeader header : {ehTagAndHash, ehTag}) {
        Encryptor enc(eaAES128, header);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Starts as ddtDecrypted so that the decryptor has to set ddtNonEncrypted itself.
            TCRDecryptedDataType status = ddtDecrypted;
            Bytes buffer = c.value;
            uint32_t length =
                uint32_t(c.dataType == dtWideMemo ? buffer.size() / 2 : buffer.size());
            const uint32_t before = length;
            enc.decrypt(buffer.data(), c.dataType, length, status);
            EXPECT_EQ(status, ddtNonEncrypted);
            EXPECT_EQ(length, before);
            EXPECT_EQ(buffer, c.value);
        }
    }
}

TEST(CREncryptorTest, OnlyTextBytesAndBlobsCanBeEncrypted) {
    Encryptor enc;
    const Bytes plain = PlainValue(4);
    // dtVarBytes is refused even though dtBytes is accepted.
    for (uint16_t dataType : {dtInt32, dtFloat, dtDateTime, dtVarBytes, dtUnknown}) {
        uint32_t length = 4;
        // The error text ends in the numeric data type, so it is built on each pass. The temporary
        // string lives until ExpectError returns, which keeps its c_str() pointer valid.
        ExpectError<platform::Exception>(
            [&] { enc.encrypt(plain.data(), dataType, length); },
            (u"Data type cannot be encrypted: " + platform::IntToStr(dataType)).c_str());
    }
}

TEST(CREncryptorTest, NoKeyOrBadKeyFailsClearly) {
    TCREncryptor encryptor(nullptr);
    TEncryptionMethod encrypt = TCREncryptorUtils::Encryptor(&encryptor);
    const Bytes plain = PlainValue(4);
    uint32_t length = 4;
    // Neither a password nor a key has been set at this point, so there is nothing to encrypt
    // with.
    ExpectError<platform::Exception>([&] { encrypt(plain.data(), dtBytes, length); }, SInvalidKey);

    encryptor.SetEncryptionAlgorithm(eaAES128);
    // AES-128 needs 16 key bytes, so 5 are refused. In the next call, offset 8 plus count 16 ends
    // at 24, beyond the 16 bytes given. The valid key set after these failures must still take
    // effect.
    EXPECT_THROW(encryptor.SetKey(PlainValue(5), 5), platform::Exception);
    EXPECT_THROW(encryptor.SetKey(PlainValue(16), 8, 16), platform::Exception);
    encryptor.SetKey(PlainValue(16), 16);
    length = 4;
    encrypt(plain.data(), dtBytes, length);
    // This also pins the default settings: with tag and SHA-1 digest, 8 + 4 + 20 = 32 grows to 48,
    // and 24 more make 72. An MD5 digest would give 56.
    EXPECT_EQ(length, 72u);
}

// ---------------------------------------------------------------------------------------
// The digest

TEST(CREncryptorTest, TamperedDigestFollowsTheInvalidHashAction) {
    struct Case {
        TCRInvalidHashAction action;
        bool raises;
        TCRDecryptedDataType status;
        bool keepsValue;
    };
    // ihFail throws, ihSkipData reports ddtError with an empty value, and ihIgnoreError returns
    // the value as if the digest had matched.
    const Case cases[] = {
        {ihFail, true, ddtDecrypted, false},
        {ihSkipData, false, ddtError, false},
        {ihIgnoreError, false, ddtDecrypted, true},
    };
    const Bytes plain = PlainValue(27);
    for (TCRHashAlgorithm hash : {haSHA1, haMD5}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "hash " << hash << ", action " << c.action);
            Encryptor enc(eaAES192, ehTagAndHash, hash);
            enc.component.SetInvalidHashAction(c.action);
            Bytes stored = enc.Stored(plain);
            // The last stored byte belongs to the unencrypted digest, so flipping a bit leaves the
            // encrypted value intact. That is why ihIgnoreError can still return the exact plain
            // bytes.
            stored.back() ^= 0x01;
            TCRDecryptedDataType status = ddtNonEncrypted;
            // With ihFail the exception is the whole outcome, so the comparison of status and
            // value below does not apply.
            if (c.raises) {
                ExpectRefused<EInvalidHash>(enc, stored, dtBytes, SInvalidHash);
                continue;
            }
            const Bytes result = Decrypt(enc, stored, dtBytes, status);
            EXPECT_EQ(status, c.status);
            EXPECT_EQ(result, c.keepsValue ? plain : Bytes());
        }
    }
}

TEST(CREncryptorTest, WithoutHashHeaderTheDigestIsNotChecked) {
    Encryptor enc(eaBlowfish, ehTag);
    const Bytes plain = PlainValue(10);
    // 8 + 10 = 18 gives a 24-byte payload and 48 stored bytes, with no room taken by a digest. The
    // tag alone has to mark the value as encrypted.
    const Bytes stored = enc.Stored(plain);
    TCRDecryptedDataType status = ddtNonEncrypted;
    EXPECT_EQ(Decrypt(enc, stored, dtBlob, status), plain);
    EXPECT_EQ(status, ddtDecrypted);
}

// ---------------------------------------------------------------------------------------
// Damaged stored values: a clear error, nothing read beyond the value

namespace {

// A tagged Blowfish value of the test password whose length field says `declared`, built
// with the cipher directly. Without a digest, so the payload is whole blocks.
Bytes CraftStored(uint32_t declared, size_t paddedSize) {
    Encryptor enc(eaBlowfish, ehTag);
    // The key the password gives, taken from the explicit-key equivalence above.
    Bytes stored(TCREncryptor::HeaderTag.begin(), TCREncryptor::HeaderTag.end());
    const Bytes iv = FromHex("0102030405060708");
    stored.insert(stored.end(), iv.begin(), iv.end());
    // The first 8 bytes are overwritten below and the rest stays 0x20, which is the value a
    // successful decryption must return.
    Bytes body(paddedSize, 0x20);
    const uint32_t magic = 0xBAADF00D;
    // Writes both fields low byte first: the magic becomes 0D F0 AD BA, and a declared length of
    // 24 becomes 18 00 00 00.
    for (int i = 0; i < 4; ++i) {
        body[size_t(i)] = uint8_t(magic >> (8 * i));
        body[size_t(4 + i)] = uint8_t(declared >> (8 * i));
    }
    Bytes key = TestPasswordKeyMaterial();
    // Blowfish uses the first 32 of the 36 bytes; with another key length the component could not
    // decrypt the crafted value.
    key.resize(32);
    TCipher_Blowfish cipher;
    cipher.SetMode(cmCBC);
    cipher.SetKey(key);
    cipher.SetIV(iv);
    // Encrypts in place with the same IV that was stored unencrypted after the tag, so decryption
    // can start from it.
    cipher.EncodeBuffer(body.data(), body.data(), body.size());
    stored.insert(stored.end(), body.begin(), body.end());
    return stored;
}

}  // namespace

TEST(CREncryptorTest, LengthFieldBeyondTheValueIsCorrupt) {
    constexpr size_t Padded = 32;
    struct Case {
        uint32_t declared;
        bool valid;
    };
    // A 32-byte payload leaves 24 bytes after the two 4-byte fields, so 24 is accepted and 25
    // refused. Encryption itself would use 40 payload bytes for a 24-byte value, so the first case
    // also shows that decryption does not insist on the extra block.
    const Case cases[] = {
        {Padded - 8, true},  // the largest that fits
        {Padded - 7, false}, {0x7FFFFFFF, false},
        {0x80000000, false},  // negative if read as a signed length
        {0xFFFFFFFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.declared);
        Encryptor enc(eaBlowfish, ehTag);
        const Bytes stored = CraftStored(c.declared, Padded);
        TCRDecryptedDataType status = ddtNonEncrypted;
        if (c.valid) {
            EXPECT_EQ(Decrypt(enc, stored, dtBytes, status), Bytes(Padded - 8, 0x20));
            EXPECT_EQ(status, ddtDecrypted);
        } else {
            // The size and block count are right here and the fault shows up after decryption,
            // hence EInvalidEncData instead of the size error. The caller's buffer must be
            // unchanged even so.
            ExpectRefused<EInvalidEncData>(enc, stored, dtBlob, SEncDataCorrupt);
        }
    }
}

TEST(CREncryptorTest, MalformedStoredValuesAreInvalidSize) {
    Encryptor enc(eaBlowfish, ehTagAndHash);
    // 8 + 12 + 20 = 40 gives a 48-byte payload, so the intact value is 72 bytes or 144 hex digits;
    // the cases below are cut from it.
    const Bytes stored = enc.Stored(PlainValue(12));
    const std::string hex = UpperHex(stored);
    const std::string tagHex = hex.substr(0, 32);
    auto wide = [](const std::string& text) { return Utf16Bytes(text); };
    struct Case {
        const char* name;
        uint16_t dataType;
        Bytes value;
    };
    std::string badDigit = hex;
    // Digit 40 lies past the 32 digits of the tag, so the value already counts as encrypted and a
    // bad digit is an error. Within the tag, the same letter would make it plain text, as in
    // UntaggedValuesComeBackUnchanged.
    badDigit[40] = 'G';
    std::string space = hex;
    space[hex.size() - 1] = ' ';
    // These values all begin with an intact tag, so returning them unchanged would be wrong. The
    // 51-byte case leaves 27 bytes after tag and IV, one fewer than the 28 that magic, length and
    // SHA-1 digest take. A lost last byte is refused for dtBytes as well as dtBlob.
    const Case cases[] = {
        {"non-hex digit after the tag", dtAStr, cryptotest::Bytes(badDigit)},
        {"space at the end", dtMemo, cryptotest::Bytes(space)},
        {"odd digit count", dtAStr, cryptotest::Bytes(hex + "0")},
        {"wide, non-hex digit", dtWStr, wide(badDigit)},
        {"wide, odd digit count", dtWStr, wide(hex.substr(0, hex.size() - 1))},
        {"tag alone as text", dtAStr, cryptotest::Bytes(tagHex)},
        {"shorter than tag, IV and digest", dtBytes, Bytes(stored.begin(), stored.begin() + 51)},
        {"not whole blocks", dtBlob, Bytes(stored.begin(), stored.end() - 1)},
        {"fixed-length bytes, last block cut short", dtBytes,
         Bytes(stored.begin(), stored.end() - 1)},
        {"a byte too many", dtBlob,
         [&] {
             Bytes longer = stored;
             longer.push_back(7);
             return longer;
         }()},
        {"zeros after the tag", dtBytes,
         [&] {
             // dtBytes may end in zero padding, so this value looks like a tag followed by nothing
             // but padding. It must give the size error, although its total length of 72 is right.
             Bytes zeros(stored.begin(), stored.begin() + 16);
             zeros.resize(stored.size(), 0);
             return zeros;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRefused<platform::Exception>(enc, c.value, c.dataType, SInvalidEncDataSize);
    }
}

TEST(CREncryptorTest, NoHeaderDecryptsAnyBytesButRejectsBadHexText) {
    Encryptor enc(eaAES128, ehNone);
    const Bytes anything = PlainValue(13);
    TCRDecryptedDataType status = ddtNonEncrypted;
    // Arbitrary bytes have no known plain text, so the test compares sizes alone. 13 bytes are not
    // whole AES blocks, yet they come back as 13.
    EXPECT_EQ(Decrypt(enc, anything, dtBytes, status).size(), anything.size());
    EXPECT_EQ(status, ddtDecrypted);
    // An odd digit count, a letter beyond F and a space inside the text: hex input is checked even
    // when no tag marks the value.
    for (const char* text : {"ABC", "ABCG", "12 4"}) {
        SCOPED_TRACE(text);
        ExpectRefused<platform::Exception>(enc, cryptotest::Bytes(text), dtAStr,
                                           SInvalidEncDataSize);
    }
    EXPECT_EQ(Decrypt(enc, cryptotest::Bytes("ABCD"), dtAStr, status).size(), 2u);
}

// ---------------------------------------------------------------------------------------
// BLOBs in pieces

namespace {

// Owns one reference to the blob and releases it on every way out of the scope, including a failed
// assertion. It must not be copied, since both copies would release the same reference.
struct HeldBlob {
    TBlob* blob = new TBlob();
    ~HeldBlob() { TSharedObject::Release(blob); }
};

// Replaces the blob's contents with one piece per cut plus one for the rest. The cuts must rise
// and stay within the value, because end - start is unsigned and would wrap. Cuts {5, 100} on 300
// bytes give pieces of 5, 95 and 200.
void SetPieces(TBlob* blob, const Bytes& bytes, const std::vector<size_t>& cuts) {
    blob->Clear();
    size_t start = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(bytes.size());
    for (size_t end : ends) {
        PPieceHeader piece;
        // Asks for at least one byte even when a piece is to be empty; Used below then records the
        // real size, which may be 0.
        blob->AllocPiece(piece, int32_t(std::max<size_t>(end - start, 1)));
        std::memcpy(PieceData(piece), bytes.data() + start, end - start);
        piece->Used = int32_t(end - start);
        blob->AppendPiece(piece);
        start = end;
    }
}

}  // namespace

TEST(CREncryptorTest, BlobDecryptsWhereverItsPiecesAreSplit) {
    for (TCRInvalidHashAction action : {ihIgnoreError, ihSkipData}) {
        Encryptor enc(eaAES128, ehTagAndHash);
        enc.component.SetInvalidHashAction(action);
        const Bytes plain = PlainValue(45);
        Bytes stored = enc.Stored(plain);
        // The SHA-1 digest fills the last 20 bytes, so this damages the digest and not the value.
        // With ihSkipData the blob must then end up empty.
        if (action == ihSkipData) stored[stored.size() - 10] ^= 0x80;  // in the digest
        // 45 plain bytes are stored in 104, so the cut moves from 1 to 103 and falls inside the
        // tag, the IV, the encrypted blocks and the digest in turn.
        for (size_t cut = 1; cut < stored.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << "action " << action << ", cut at " << cut);
            HeldBlob held;
            SetPieces(held.blob, stored, {cut});
            TCRDecryptedDataType status = ddtNonEncrypted;
            enc.component.DecryptBlob(held.blob, status);
            EXPECT_EQ(held.blob->GetAsBytes(), action == ihSkipData ? Bytes() : plain);
            EXPECT_EQ(status, action == ihSkipData ? ddtError : ddtDecrypted);
        }
    }
}

TEST(CREncryptorTest, BlobInManySmallPiecesAndPlainBlob) {
    Encryptor enc(eaTripleDES, ehTagAndHash, haMD5);
    const Bytes plain = PlainValue(300);
    const Bytes stored = enc.Stored(plain);
    std::vector<size_t> cuts;
    // The 352 stored bytes are split at 3, 10, 17 and so on into 51 pieces. As 7 and 8 share no
    // factor, the borders fall at every position within an 8-byte block.
    for (size_t at = 3; at < stored.size(); at += 7) cuts.push_back(at);
    HeldBlob held;
    SetPieces(held.blob, stored, cuts);
    TCRDecryptedDataType status = ddtNonEncrypted;
    enc.component.DecryptBlob(held.blob, status);
    EXPECT_EQ(held.blob->GetAsBytes(), plain);
    EXPECT_EQ(status, ddtDecrypted);

    HeldBlob plainBlob;
    // The first piece is shorter than the 16-byte tag, so looking for the tag has to go on into
    // the second piece. The untagged blob must keep its contents.
    SetPieces(plainBlob.blob, plain, {5, 100});
    enc.component.DecryptBlob(plainBlob.blob, status);
    EXPECT_EQ(status, ddtNonEncrypted);
    EXPECT_EQ(plainBlob.blob->GetAsBytes(), plain);
}

// ---------------------------------------------------------------------------------------
// Against OpenSSL: the same key and IV decrypt our whole CBC blocks

namespace {

// Blowfish, CAST-128 and RC4 live in OpenSSL 3's legacy provider; the default one must stay
// beside it. Unloaded at exit, so that the leak checker sees nothing of them.
struct LegacyProviders {
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
    ~LegacyProviders() {
        if (legacy != nullptr) OSSL_PROVIDER_unload(legacy);
        if (base != nullptr) OSSL_PROVIDER_unload(base);
    }
};

// The static object loads the providers on the first call and keeps them for later ones. The
// function returns void because ASSERT_TRUE leaves it with a plain return.
void LoadLegacyProvider() {
    static const LegacyProviders providers;
    ASSERT_TRUE(providers.legacy != nullptr && providers.base != nullptr)
        << "OpenSSL's legacy provider did not load";
}

// keySize is how many bytes are taken from the front of the key material, and blockSize is the
// unit the stored payload is rounded up to.
struct Reference {
    TCREncryptionAlgorithm algorithm;
    const char* cipherName;
    size_t keySize;
    size_t blockSize;
};

}  // namespace

TEST(CREncryptorTest, CbcBlocksMatchOpenSsl) {
    LoadLegacyProvider();
    // RC4 is a stream cipher, but its stored values are padded to 32 bytes, so it goes through the
    // same arithmetic as the block ciphers.
    const Reference references[] = {
        {eaTripleDES, "DES-EDE3-CBC", 24, 8},
        {eaBlowfish, "BF-CBC", 32, 8},
        {eaAES128, "AES-128-CBC", 16, 16},
        {eaAES192, "AES-192-CBC", 24, 16},
        {eaAES256, "AES-256-CBC", 32, 16},
        {eaCast128, "CAST5-CBC", 16, 8},
        {eaRC4, "RC4", 32, 32},
    };
    const Bytes material = TestPasswordKeyMaterial();

    for (const Reference& r : references) {
        for (TCRHashAlgorithm hash : {haSHA1, haMD5}) {
            SCOPED_TRACE(testing::Message() << r.cipherName << ", hash " << hash);
            Encryptor enc(r.algorithm, ehTagAndHash, hash);
            const Bytes plain = PlainValue(57);
            const Bytes stored = enc.Stored(plain);
            const size_t hashSize = hash == haSHA1 ? 20 : 16;
            const size_t padded = stored.size() - 24;
            ASSERT_EQ(padded % r.blockSize, 0u);
            // Leaves out the digest and a partial block before it. For Blowfish with SHA-1, 8 + 57
            // + 20 = 85 gives 88 padded bytes, and (88 - 20) / 8 * 8 = 64 can be checked with
            // plain CBC.
            const size_t whole = (padded - hashSize) / r.blockSize * r.blockSize;

            EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, r.cipherName, nullptr);
            ASSERT_NE(cipher, nullptr);
            // Only 8 IV bytes are stored. AES needs 16, and the other 8 are zero.
            Bytes iv(16, 0);
            std::copy(stored.begin() + 16, stored.begin() + 24, iv.begin());
            EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
            ASSERT_EQ(EVP_DecryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr), 1);
            // The key length has to be set between the two init calls: the cipher must be known
            // first, and the key is read with the length in force when it is given.
            ASSERT_EQ(EVP_CIPHER_CTX_set_key_length(ctx, int(r.keySize)), 1);
            ASSERT_EQ(EVP_DecryptInit_ex(ctx, nullptr, nullptr, material.data(), iv.data()), 1);
            // The format has its own padding. With OpenSSL's left on, DecryptUpdate would hold
            // back the last block and written would fall short of whole.
            EVP_CIPHER_CTX_set_padding(ctx, 0);
            Bytes decrypted(whole + r.blockSize);
            int written = 0;
            ASSERT_EQ(
                EVP_DecryptUpdate(ctx, decrypted.data(), &written, stored.data() + 24, int(whole)),
                1);
            EVP_CIPHER_CTX_free(ctx);
            EVP_CIPHER_free(cipher);
            ASSERT_EQ(size_t(written), whole);

            // The payload opens with the magic and then the length, both low byte first: 0x39 is
            // 57.
            EXPECT_EQ(ToHex(Bytes(decrypted.begin(), decrypted.begin() + 8)), "0df0adba39000000");
            // With 64 whole bytes, 56 remain after the two fields, so the last of the 57 plain
            // bytes is not compared; with 72 whole bytes all 57 are.
            const size_t plainInBlocks = std::min(plain.size(), whole - 8);
            EXPECT_EQ(Bytes(decrypted.begin() + 8, decrypted.begin() + 8 + long(plainInBlocks)),
                      Bytes(plain.begin(), plain.begin() + long(plainInBlocks)));

            unsigned char digest[20];
            unsigned int size = 0;
            EVP_Digest(plain.data(), plain.size(), digest, &size,
                       hash == haSHA1 ? EVP_sha1() : EVP_md5(), nullptr);
            // The digest is taken over the plain bytes alone, without magic or length, and is
            // stored unencrypted at the very end.
            EXPECT_EQ(Bytes(stored.end() - long(hashSize), stored.end()),
                      Bytes(digest, digest + hashSize));
        }
    }
}

// ---------------------------------------------------------------------------------------
// Settings and the stored password

TEST(CREncryptorTest, ChangingAlgorithmOrPasswordChangesTheKey) {
    Encryptor writer(eaAES256);
    const Bytes plain = PlainValue(40);
    const Bytes stored = writer.Stored(plain);

    Encryptor reader(eaAES128);
    // Switching the algorithm after the password was set must derive a new key, because AES-256
    // takes 32 bytes where AES-128 took 16.
    reader.component.SetEncryptionAlgorithm(eaAES256);
    TCRDecryptedDataType status = ddtNonEncrypted;
    EXPECT_EQ(Decrypt(reader, stored, dtBytes, status), plain);

    reader.component.SetPassword(u"other");
    // ihSkipData turns a digest mismatch into a status, so the exception expected next has to come
    // from another check on the wrongly decrypted bytes.
    reader.component.SetInvalidHashAction(ihSkipData);
    EXPECT_THROW(Decrypt(reader, stored, dtBytes, status), platform::Exception);
    reader.component.SetPassword(TestPassword);
    // Setting the same password twice must leave a working key, also after the failed attempt
    // above.
    reader.component.SetPassword(TestPassword);
    EXPECT_EQ(Decrypt(reader, stored, dtBytes, status), plain);
}

static platform::TStoredNode StoredEntry(const char16_t* name, const platform::Variant& value) {
    platform::TStoredNode node;
    node.Put(name, platform::TStoredEntry::ekValue).Value = value;
    return node;
}

TEST(CREncryptorTest, StoredPasswordIsComplementedUtf16Hex) {
    struct Case {
        String password;
        const char16_t* stored;  // null: no entry
    };
    // The UTF-16LE bytes are inverted and written as hex: 'A' is 41 00 and becomes BE FF, and
    // U+20AC is AC 20 and becomes 53 DF. An empty password writes no entry.
    const Case cases[] = {
        {u"", nullptr},
        {u"A", u"BEFF"},
        {u"Pa\u00df", u"AFFF9EFF20FF"},
        {u"\u20ac", u"53DF"},
    };
    for (const Case& c : cases) {
        TCREncryptor writer(nullptr);
        writer.SetPassword(c.password);
        platform::TStoredNode node;
        platform::WriteStoredProperties(writer, node);
        EXPECT_EQ(node.Find(u"Password"), nullptr);
        const platform::TStoredEntry* entry = node.Find(u"EncryptedPassword");
        if (c.stored == nullptr) {
            EXPECT_EQ(entry, nullptr);
            continue;
        }
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->Value.AsString(), String(c.stored));
        TCREncryptor reader(nullptr);
        // A different password beforehand shows that reading really replaces it.
        reader.SetPassword(u"before");
        platform::ReadStoredProperties(reader, node);
        EXPECT_EQ(reader.GetPassword(), c.password);
    }
    TCREncryptor plain(nullptr);
    // An entry named Password with the text unchanged is still read, although writing does not
    // produce one.
    platform::ReadStoredProperties(plain, StoredEntry(u"Password", String(u"old form")));
    EXPECT_EQ(plain.GetPassword(), u"old form");
}

TEST(CREncryptorTest, MalformedStoredPasswordIsRejectedAndKeepsThePassword) {
    // A valid entry needs four hex digits per character. These have 3 or 5 digits, a single byte,
    // a non-hex letter, or a minus sign that a number parser might accept.
    for (const char16_t* stored : {u"BEF", u"BE", u"BEFG", u"BEFFB", u"-EFF"}) {
        SCOPED_TRACE(platform::String(stored).size());
        TCREncryptor reader(nullptr);
        reader.SetPassword(u"kept");
        ExpectError<platform::Exception>(
            [&] {
                platform::ReadStoredProperties(reader,
                                               StoredEntry(u"EncryptedPassword", String(stored)));
            },
            SInvalidStoredPassword);
        EXPECT_EQ(reader.GetPassword(), String(u"kept"));
    }
    TCREncryptor reader(nullptr);
    reader.SetPassword(u"kept");
    // A number instead of text raises a different error class, and the password must survive that
    // as well.
    EXPECT_THROW(platform::ReadStoredProperties(reader, StoredEntry(u"EncryptedPassword", 7)),
                 platform::EReadError);
    EXPECT_EQ(reader.GetPassword(), String(u"kept"));
}
