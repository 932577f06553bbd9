/*
 * Turns an RSA public key in PEM or DER form into a modulus and exponent, then encrypts short
 * messages with them. Both imports end in LoadPublicKeyInfo, which walks the DER front to back
 * through a TDataReader and raises an exception on the first mismatch. Encrypt needs an earlier
 * successful import; it pads the data to the modulus length, by PKCS #1 v1.5 or OAEP, and passes
 * the block to RawEncrypt for the modular power.
 */
#include "net/MyRSAKey.h"

#include <algorithm>
#include <cstring>

#include "net/CRBase64.h"
#include "net/CRHash.h"
#include "platform/Exceptions.h"
#include "platform/StringUtils.h"

namespace dal {

using platform::Exception;

namespace {

[[noreturn]] void KeyIsBroken() {
    throw Exception(u"Key is broken");
}

[[noreturn]] void MessageTooLong() {
    throw Exception(u"An error occurred when encrypting data: Message too long");
}

const uint8_t kRsaAlgorithmId[15] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                     0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};

// A SEQUENCE header with a long-form length; short forms belong to keys too small to use.
void ReadSequenceHeader(TDataReader& reader) {
    if (reader.ReadByte() != 0x30) KeyIsBroken();
    uint8_t lengthForm = reader.ReadByte();
    if (lengthForm == 0x81)
        reader.ReadByte();
    else if (lengthForm == 0x82)
        reader.ReadInt16();
    else
        KeyIsBroken();
}

// Accepts short and long length forms: the exponent 65537 is stored as 02 03 01 00 01, so the
// length is 3, while a 2048-bit modulus needs the 0x82 form.
TBigInteger ReadDerInteger(TDataReader& reader) {
    if (reader.ReadByte() != 0x02) KeyIsBroken();
    uint8_t first = reader.ReadByte();
    int length;
    if (first == 0x81)
        length = reader.ReadByte();
    else if (first == 0x82)
        length = reader.ReadInt16();
    else if (first < 0x80)
        length = first;
    else
        KeyIsBroken();
    // DER puts a zero byte before a positive number whose top bit is set, so a 2048-bit modulus
    // arrives as 257 bytes and leaves as 256. Testing length first keeps the loop from eating
    // bytes of the next element.
    while (length > 0 && reader.PeekByte() == 0) {
        reader.ReadByte();
        --length;
    }
    TBytes value = reader.Read(length);
    return TBigInteger(value);
}

// MGF1 with SHA-1.
TBytes MaskGeneration(const TBytes& seed, size_t length) {
    THash_SHA1 sha;
    TBytes mask;
    TBytes input(seed);
    input.resize(seed.size() + 4);
    // Each round hashes the seed followed by a big-endian counter and yields 20 bytes. For a
    // length of 235, twelve rounds give 240 bytes and the last 5 are cut off.
    for (uint32_t counter = 0; mask.size() < length; ++counter) {
        WriteUInt32BE(input.data(), seed.size(), counter);
        TBytes digest = sha.ComputeHash(input);
        mask.insert(mask.end(), digest.begin(), digest.end());
    }
    mask.resize(length);
    return mask;
}

}  // namespace

void TDataReader::EndOfData() {
    throw Exception(u"Unexpected end of data packet");
}

uint8_t TDataReader::ReadByte() {
    if (FOffset >= FCount) EndOfData();
    return FData[FOffset++];
}

uint8_t TDataReader::PeekByte() const {
    if (FOffset >= FCount) EndOfData();
    return FData[FOffset];
}

uint16_t TDataReader::ReadInt16() {
    // FOffset never passes FCount, because each read checks before it advances, so this unsigned
    // subtraction cannot wrap.
    if (FCount - FOffset < 2) EndOfData();
    uint16_t value = uint16_t((FData[FOffset] << 8) | FData[FOffset + 1]);
    FOffset += 2;
    return value;
}

TBytes TDataReader::Read(int count) {
    // The negative test must come first: cast to size_t, a negative count would become a huge
    // number.
    if (count < 0 || size_t(count) > FCount - FOffset) EndOfData();
    TBytes result(FData.begin() + long(FOffset), FData.begin() + long(FOffset) + count);
    FOffset += size_t(count);
    return result;
}

void TRSAKey::ImportFrom(const platform::TStrings* keyStrings) {
    if (keyStrings == nullptr) KeyIsBroken();
    int count = keyStrings->Count();
    // The marker lines are compared exactly; only the body lines are trimmed.
    if (count < 2 || keyStrings->Strings(0) != u"-----BEGIN PUBLIC KEY-----" ||
        keyStrings->Strings(count - 1) != u"-----END PUBLIC KEY-----")
        KeyIsBroken();
    TBytes body;
    for (int i = 1; i < count - 1; ++i) {
        platform::String line = platform::Trim(platform::StringView(keyStrings->Strings(i)));
        for (char16_t c : line) body.push_back(c < 128 ? uint8_t(c) : uint8_t('?'));
    }
    LoadPublicKeyInfo(TBase64::Decode(body));
}

void TRSAKey::ImportFromDER(const TBytes& der) {
    LoadPublicKeyInfo(der);
}

void TRSAKey::LoadPublicKeyInfo(const TBytes& der) {
    TDataReader reader(der);
    ReadSequenceHeader(reader);
    TBytes algorithm = reader.Read(sizeof kRsaAlgorithmId);
    if (!std::equal(algorithm.begin(), algorithm.end(), kRsaAlgorithmId)) KeyIsBroken();
    reader.ReadByte();  // BIT STRING tag
    uint8_t lengthForm = reader.ReadByte();
    if (lengthForm == 0x81)
        reader.ReadByte();
    else if (lengthForm == 0x82)
        reader.ReadInt16();
    else
        KeyIsBroken();
    while (reader.PeekByte() == 0) reader.ReadByte();  // unused-bits count
    ReadSequenceHeader(reader);
    auto modulus = std::make_unique<TBigInteger>(ReadDerInteger(reader));
    auto exponent = std::make_unique<TBigInteger>(ReadDerInteger(reader));
    // A zero modulus or exponent cannot encrypt anything.
    if (modulus->BitCount() < 2 || exponent->IsZero()) KeyIsBroken();
    if (modulus->BitCount() > MaxRSAModulusBits)
        throw Exception(platform::Format(u"Key is broken: the modulus has more than %d bits",
                                         {MaxRSAModulusBits}));
    if (exponent->BitCount() > MaxRSAExponentBits)
        throw Exception(platform::Format(u"Key is broken: the exponent has more than %d bits",
                                         {MaxRSAExponentBits}));
    // The members change only after every check has passed, so a failed import leaves the
    // previously loaded key in place.
    FRSAPublicModulus = std::move(modulus);
    FRSAPublicExponent = std::move(exponent);
}

TBytes TRSAKey::Encrypt(const TBytes& data, MyRSAKey::TPaddingMode padding) {
    if (!FRSAPublicModulus || !FRSAPublicExponent) KeyIsBroken();
    // Rounds up to whole bytes: 2048 bits give 256, 1025 bits give 129.
    int length = (FRSAPublicModulus->BitCount() + 7) / 8;
    TBytes block;
    switch (padding) {
        case MyRSAKey::pmPKCS2:
            block = PadPKCS1(data, length);
            break;
        case MyRSAKey::pmOAEP:
            block = PadOAEP(data, length);
            break;
        default:
            throw Exception(u"Invalid input arguments");
    }
    TBytes result = RawEncrypt(block, length);
    // The block still holds the message in padded form, so it is wiped before its memory is
    // released.
    SecureZero(block.data(), block.size());
    return result;
}

TBytes TRSAKey::PadPKCS1(const TBytes& data, int length) const {
    // Three fixed bytes plus at least 8 of padding make 11, so a 256-byte modulus takes up to 245
    // bytes of data. Signed 64-bit arithmetic keeps oversized data from wrapping.
    if (int64_t(length) - int64_t(data.size()) < 11) MessageTooLong();
    TBytes block(size_t(length), 0);
    block[1] = 0x02;
    size_t fill = size_t(length) - data.size() - 3;
    // Padding bytes are nonzero and come from the system's cryptographic generator.
    uint8_t* ps = block.data() + 2;
    size_t filled = 0;
    uint8_t pool[64];
    // The receiver takes the first zero after the 0x02 byte as the end of the padding, so random
    // zeros are dropped and the pool is refilled until enough nonzero bytes are found.
    while (filled < fill) {
        FillSecureRandom(pool, sizeof pool);
        for (size_t i = 0; i < sizeof pool && filled < fill; ++i)
            if (pool[i] != 0) ps[filled++] = pool[i];
    }
    SecureZero(pool, sizeof pool);
    block[2 + fill] = 0x00;
    std::copy(data.begin(), data.end(), block.begin() + long(3 + fill));
    return block;
}

TBytes TRSAKey::PadOAEP(const TBytes& data, int length) {
    // Overhead is one leading zero, a 20-byte seed, a 20-byte label hash and the 0x01 separator:
    // 42 in all, which leaves 214 bytes for a 256-byte modulus.
    if (int64_t(length) - int64_t(data.size()) < 42) MessageTooLong();
    if (FEmptyStrHash.empty()) FEmptyStrHash = THash_SHA1().ComputeHash(TBytes());
    size_t dbLength = size_t(length) - 21;
    TBytes db(dbLength, 0);
    std::copy(FEmptyStrHash.begin(), FEmptyStrHash.end(), db.begin());
    // Zeros between the hash and this separator fill any spare room. With 214 bytes of data and
    // dbLength 235 the index is 20, right behind the hash.
    db[dbLength - data.size() - 1] = 0x01;
    std::copy(data.begin(), data.end(), db.end() - long(data.size()));
    TBytes seed(20);
    FillSecureRandom(seed.data(), seed.size());
    TBytes dbMask = MaskGeneration(seed, dbLength);
    for (size_t i = 0; i < dbLength; ++i) db[i] ^= dbMask[i];
    // The seed mask is derived from the already masked db, so this order matters: the receiver
    // first recovers the seed from the masked db, then unmasks db with it.
    TBytes seedMask = MaskGeneration(db, 20);
    for (size_t i = 0; i < 20; ++i) seed[i] ^= seedMask[i];
    // Byte 0 stays zero, which keeps the block, read as a number, below the modulus.
    TBytes block(size_t(length), 0);
    std::copy(seed.begin(), seed.end(), block.begin() + 1);
    std::copy(db.begin(), db.end(), block.begin() + 21);
    SecureZero(seed.data(), seed.size());
    SecureZero(db.data(), db.size());
    return block;
}

TBytes TRSAKey::RawEncrypt(const TBytes& block, int length) const {
    TBigInteger message(block);
    return message.ModPow(*FRSAPublicExponent, *FRSAPublicModulus).GetBytes(length);
}

}  // namespace dal
