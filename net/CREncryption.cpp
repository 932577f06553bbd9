/*
 * Encrypts and decrypts field values and BLOBs with a symmetric cipher set to CBC mode, and turns
 * a password or an explicit key into that cipher's key. A tagged value is laid out as tag, stored
 * IV, encrypted part and, optionally, a digest of the plain bytes; text kinds carry the same bytes
 * as hexadecimal digits. Both directions go through PrepareCipher first, which builds and keys the
 * cipher when none is ready; changing the key, password or algorithm drops it. The cipher and hash
 * objects are shared by all calls and hold running state, so calls on one encryptor must not
 * overlap.
 */
#include "net/CREncryption.h"

#include <algorithm>
#include <cstring>

#include "foundation/MemData.h"
#include "foundation/MemDataBlob.h"
#include "foundation/MemUtils.h"
#include "net/CRCipher.h"
#include "net/CRHash.h"
#include "net/CRRNG.h"
#include "platform/Collections.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"

namespace dal {

using platform::Exception;
using platform::ScopeExit;
using platform::Variant;

namespace {

constexpr size_t TagSize = TCREncryptor::HeaderTag.size();
// Random bytes stored after the tag and used as the start of the cipher's IV.
constexpr size_t StoredIVSize = 8;
// 16 bytes of tag and 8 of IV make 24. Both stay unencrypted, since the reader needs them before
// it can decrypt.
constexpr size_t PrefixSize = TagSize + StoredIVSize;
// The encrypted part starts with the magic value and the plain length.
constexpr uint32_t MagicValue = 0xBAADF00D;
// Four bytes of magic value, then four of plain length, both little-endian.
constexpr size_t LengthFieldsSize = 8;
// A text form names the tag in its first 32 hexadecimal digits.
constexpr uint32_t TagDigits = 2 * TagSize;
// The most key material a password gives a cipher outside AES.
constexpr size_t MaxDerivedKeySize = 32;
constexpr size_t Aes128KeySize = 16, Aes192KeySize = 24, Aes256KeySize = 32;

// Process-wide, made on first use; it locks itself.
TScRandomLFSR& Random() {
    static TScRandomLFSR generator;
    return generator;
}

// These kinds carry the stored bytes as hexadecimal digits, two characters for each byte.
bool IsTextType(uint16_t dataType) {
    return dataType == dtAStr || dataType == dtWStr || dataType == dtMemo || dataType == dtWideMemo;
}

bool IsWideText(uint16_t dataType) {
    return dataType == dtWStr || dataType == dtWideMemo;
}

[[noreturn]] void RaiseInvalidSize() {
    throw Exception(SInvalidEncDataSize);
}

// Shifting fixes the byte order whatever the host's own: 0xBAADF00D is stored as 0D F0 AD BA.
void StoreLE32(uint8_t* dest, uint32_t value) {
    for (int i = 0; i < 4; ++i) dest[i] = uint8_t(value >> (8 * i));
}

uint32_t LoadLE32(const uint8_t* source) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | source[i];
    return value;
}

// Takes both letter cases; -1 lets callers tell a foreign character from the digit 0.
int DigitValue(char16_t ch) {
    if (ch >= u'0' && ch <= u'9') return ch - u'0';
    if (ch >= u'A' && ch <= u'F') return ch - u'A' + 10;
    if (ch >= u'a' && ch <= u'f') return ch - u'a' + 10;
    return -1;
}

// Character `index` of 8-bit or UTF-16 text; UTF-16 text in a BLOB's byte copy need not be
// aligned, so it is read bytewise.
char16_t CharAt(const uint8_t* text, size_t index, bool wide) {
    if (!wide) return char16_t(text[index]);
    char16_t ch;
    std::memcpy(&ch, text + 2 * index, sizeof ch);
    return ch;
}

// Whether the first 32 digits of the text name the tag.
bool StartsWithTagDigits(const uint8_t* text, uint32_t chars, bool wide) {
    if (chars < TagDigits) return false;
    for (size_t i = 0; i < TagSize; ++i) {
        const int high = DigitValue(CharAt(text, 2 * i, wide));
        const int low = DigitValue(CharAt(text, 2 * i + 1, wide));
        // The sign checks come first, so a non-digit ends the comparison before it is combined.
        // The first pair has to be C and 5: 12 * 16 + 5 = 0xC5.
        if (high < 0 || low < 0 || uint8_t(high * 16 + low) != TCREncryptor::HeaderTag[i])
            return false;
    }
    return true;
}

// Decodes every digit pair to the front of the buffer and answers the byte count; any other
// character or an odd digit count is an invalid size, found before anything changes.
uint32_t DecodeHexInPlace(uint8_t* text, uint32_t chars, bool wide) {
    if (chars % 2 != 0) RaiseInvalidSize();
    for (uint32_t i = 0; i < chars; ++i)
        if (DigitValue(CharAt(text, i, wide)) < 0) RaiseInvalidSize();
    // Byte i is written after characters 2i and 2i + 1 were read, and lies before them.
    for (uint32_t i = 0; i < chars / 2; ++i) {
        const int high = DigitValue(CharAt(text, 2 * i, wide));
        const int low = DigitValue(CharAt(text, 2 * i + 1, wide));
        text[i] = uint8_t(high * 16 + low);
    }
    return chars / 2;
}

// A dtWStr length counts bytes, while the lengths of the other text kinds already count
// characters: 256 for dtWStr means 128 characters, but 128 for dtWideMemo is taken as it is.
uint32_t CharCount(uint16_t dataType, uint32_t length) {
    return dataType == dtWStr ? length / 2 : length;
}

TBytes Utf16LEBytes(const String& text) {
    TBytes bytes;
    bytes.reserve(text.size() * 2);
    // The low byte goes first. This order enters the derived key, so changing it would give other
    // keys for the same passwords and leave stored values undecipherable.
    for (char16_t ch : text) {
        bytes.push_back(uint8_t(ch));
        bytes.push_back(uint8_t(ch >> 8));
    }
    return bytes;
}

}  // namespace

// FHash starts on the SHA-1 object so that it is never null; the class declares the two owners
// before it, so they are initialized first.
TCREncryptor::TCREncryptor(platform::TComponent* owner)
    : platform::TComponent(owner),
      FHashSHA1(THash_SHA1::Create()),
      FHashMD5(THash_MD5::Create()),
      FHash(FHashSHA1.get()) {}

TCREncryptor::~TCREncryptor() {
    SecureZero(FKeyFromPassword.data(), FKeyFromPassword.size());
    SecureZero(FKey.data(), FKey.size());
}

// The key or password is kept. The next PrepareCipher builds the new cipher and hands it the key,
// so an explicit key that the new cipher refuses shows only then.
void TCREncryptor::SetEncryptionAlgorithm(TCREncryptionAlgorithm value) {
    if (value == FEncryptionAlgorithm) return;
    FEncryptionAlgorithm = value;
    DropCipher();
}

void TCREncryptor::SetPassword(const String& value) {
    // SetKey empties FPassword, so setting an empty password after it returns here and the
    // explicit key stays in force.
    if (value == FPassword) return;
    FPassword = value;
    // PrepareCipher prefers FKey, so a key left here would win over the new password.
    SecureZero(FKey.data(), FKey.size());
    FKey.clear();
    DeriveKeyFromPassword();
    DropCipher();
    // A key the cipher refuses shows at once rather than at the first value.
    if (!FPassword.empty()) PrepareCipher();
}

void TCREncryptor::SetKey(const TBytes& key, int count) {
    SetKey(key, 0, count);
}

void TCREncryptor::SetKey(const TBytes& key, int offset, int count) {
    if (offset < 0 || count < 0 || size_t(offset) + size_t(count) > key.size())
        throw Exception(u"Invalid input arguments");
    SecureZero(FKey.data(), FKey.size());
    FKey.assign(key.begin() + offset, key.begin() + offset + count);
    // Key and password exclude each other. With a count of 0 neither is left, and PrepareCipher
    // raises SInvalidKey after the former key has been wiped.
    FPassword.clear();
    SecureZero(FKeyFromPassword.data(), FKeyFromPassword.size());
    FKeyFromPassword.clear();
    DropCipher();
    PrepareCipher();
}

// The key material is the SHA-1 digest of the password's bytes followed by their MD5 digest, 20 +
// 16 = 36 bytes. Both hashes are used whatever FHashAlgorithm says, so choosing another hash for
// the values does not change the key.
void TCREncryptor::DeriveKeyFromPassword() {
    SecureZero(FKeyFromPassword.data(), FKeyFromPassword.size());
    FKeyFromPassword.clear();
    if (FPassword.empty()) return;
    TBytes bytes = Utf16LEBytes(FPassword);
    FHashSHA1->Initialize();
    FKeyFromPassword = FHashSHA1->ComputeHash(bytes);
    FHashMD5->Initialize();
    TBytes md5 = FHashMD5->ComputeHash(bytes);
    FKeyFromPassword.insert(FKeyFromPassword.end(), md5.begin(), md5.end());
    SecureZero(bytes.data(), bytes.size());
}

void TCREncryptor::DropCipher() {
    FEncryptor.reset();
}

void TCREncryptor::PrepareCipher() {
    // Chosen on every call, because SetHashAlgorithm only stores its value and does not drop the
    // cipher.
    FHash = FHashAlgorithm == haSHA1 ? FHashSHA1.get() : FHashMD5.get();
    if (!FEncryptor) {
        switch (FEncryptionAlgorithm) {
            case eaTripleDES:
                FEncryptor = std::make_unique<TCipher_3DES>();
                break;
            case eaBlowfish:
                FEncryptor = std::make_unique<TCipher_Blowfish>();
                break;
            case eaAES128:
            case eaAES192:
            case eaAES256:
                FEncryptor = std::make_unique<TCipher_Rijndael>();
                break;
            case eaCast128:
                FEncryptor = std::make_unique<TCipher_Cast128>();
                break;
            case eaRC4:
                FEncryptor = std::make_unique<TCipher_RC4>();
                break;
        }
        // A value outside the enumeration matches no case and would leave the pointer null.
        platform::Assert(FEncryptor != nullptr);
        FEncryptor->SetMode(cmCBC);
    }
    // RC4's key stream restarts for every value.
    if (FEncryptor->GetInitialized() && FEncryptionAlgorithm != eaRC4) return;
    // An explicit key goes to the cipher whole, so its length must be one the cipher accepts.
    if (!FKey.empty()) {
        FEncryptor->SetKey(FKey);
        return;
    }
    if (FPassword.empty() || FKeyFromPassword.empty()) throw Exception(SInvalidKey);
    size_t keySize;
    switch (FEncryptionAlgorithm) {
        case eaAES128:
            keySize = Aes128KeySize;
            break;
        case eaAES192:
            keySize = Aes192KeySize;
            break;
        case eaAES256:
            keySize = Aes256KeySize;
            break;
        default:
            // Legal sizes are in bits: a maximum of 192 gives 24 bytes, one of 448 gives 56, cut
            // to 32.
            keySize =
                std::min(size_t(FEncryptor->GetLegalKeySizes().MaxSize / 8), MaxDerivedKeySize);
    }
    // AES-128 takes the first 16 SHA-1 bytes; AES-256 takes all 20 and 12 more from the MD5
    // digest. No slice is longer than 32 bytes, so the 36 derived ones suffice.
    TBytes key(FKeyFromPassword.begin(), FKeyFromPassword.begin() + keySize);
    FEncryptor->SetKey(key);
    SecureZero(key.data(), key.size());
}

void TCREncryptor::EncryptBytes(const uint8_t* data, uint32_t& length, TBytes& encrypted) {
    PrepareCipher();
    // Without a header the result is as long as the plain data, so length stays as it is. ClearIV
    // restarts the chaining, so that each value can be decoded on its own.
    if (FDataHeader == ehNone) {
        encrypted.assign(data, data + length);
        if (length == 0) return;
        FEncryptor->ClearIV();
        FEncryptor->EncodeBuffer(encrypted.data(), encrypted.data(), encrypted.size());
        return;
    }

    const uint64_t blockSize = uint64_t(FEncryptor->GetBlockSize());
    const uint64_t hashSize = FDataHeader == ehTagAndHash ? uint64_t(FHash->HashSize()) : 0;
    // 64-bit arithmetic lets a length near 4 GB reach the range check below instead of wrapping.
    const uint64_t plainLength = length;
    // One block is added even to an exact multiple, so the fill is 1 to blockSize bytes. Five
    // plain bytes with a 20-byte digest and 8-byte blocks give 33 / 8 + 1 = 5 blocks, which is 40
    // bytes, or 64 with the prefix.
    const uint64_t paddedSize =
        blockSize * ((plainLength + hashSize + LengthFieldsSize) / blockSize + 1);
    if (paddedSize + PrefixSize > UINT32_MAX) throw Exception(SInvalidEncDataSize);

    encrypted.assign(size_t(paddedSize + PrefixSize), 0);
    uint8_t* out = encrypted.data();
    std::memcpy(out, HeaderTag.data(), TagSize);
    Random().Random(out + TagSize, int(StoredIVSize));
    // The IV is a whole block. With 16-byte blocks the last eight bytes stay zero, and
    // DecryptStored must rebuild it the same way.
    TBytes iv(size_t(blockSize), 0);
    std::memcpy(iv.data(), out + TagSize, std::min<size_t>(StoredIVSize, iv.size()));
    FEncryptor->SetIV(iv);

    uint8_t* body = out + PrefixSize;
    StoreLE32(body, MagicValue);
    StoreLE32(body + 4, length);
    if (length > 0) std::memcpy(body + LengthFieldsSize, data, length);
    // The fill lies between the plain bytes and the digest; for the 40-byte example it is 40 - 5 -
    // 20 - 8 = 7 bytes.
    const size_t fillSize = size_t(paddedSize - plainLength - hashSize - LengthFieldsSize);
    Random().Random(body + LengthFieldsSize + length, int(fillSize));
    if (hashSize > 0) {
        FHash->Initialize();
        // The digest covers the plain bytes alone, without length fields or fill, because
        // DecryptStored hashes just those.
        TBytes digest = FHash->ComputeHash(data, length);
        std::memcpy(body + paddedSize - hashSize, digest.data(), size_t(hashSize));
    }
    // The digest stays outside the encoded range, here 40 - 20 = 20 bytes. Encoding is in place,
    // so fields, data and fill must all be written before.
    FEncryptor->EncodeBuffer(body, body, size_t(paddedSize - hashSize));
    length = uint32_t(encrypted.size());
}

// Expects PrepareCipher to have run, as it uses FEncryptor and FHash directly. The value does not
// record whether it has a digest or which hash made it, so the settings must match those used for
// encryption.
uint32_t TCREncryptor::DecryptStored(uint8_t* data, uint32_t size, bool trimZeroPadding,
                                     TCRDecryptedDataType& decryptedDataType) {
    const uint32_t blockSize = uint32_t(FEncryptor->GetBlockSize());
    const uint32_t hashSize = FDataHeader == ehTagAndHash ? uint32_t(FHash->HashSize()) : 0;
    // With a 20-byte digest the least is 20 + 24 + 8 = 52 bytes. The check also keeps the
    // subtraction below from wrapping.
    if (size < hashSize + PrefixSize + LengthFieldsSize) RaiseInvalidSize();
    uint32_t paddedSize = size - uint32_t(PrefixSize);
    if (trimZeroPadding) {
        // Fixed-length binary columns pad the value with zero bytes.
        while (paddedSize > blockSize && data[PrefixSize + paddedSize - 1] == 0) --paddedSize;
        // The value's own last byte may be zero and get trimmed too; rounding up restores it. For
        // 64 stored bytes in a 100-byte column, 76 shrinks to 40, or to 39 if the final byte is
        // zero, and ends at 40 either way.
        paddedSize = (paddedSize + blockSize - 1) / blockSize * blockSize;
        // Rounding up must not reach past the stored bytes.
        if (paddedSize > size - PrefixSize) RaiseInvalidSize();
    }
    if (paddedSize % blockSize != 0 || paddedSize < hashSize + LengthFieldsSize) RaiseInvalidSize();

    TBytes iv(blockSize, 0);
    std::memcpy(iv.data(), data + TagSize, std::min<size_t>(StoredIVSize, iv.size()));
    FEncryptor->SetIV(iv);

    uint8_t* body = data + PrefixSize;
    const uint32_t encryptedSize = paddedSize - hashSize;
    // With blocks of 8 bytes or more, the first one holds both length fields, so the length can be
    // checked before the rest is decoded.
    const uint32_t firstSize = std::min(blockSize, encryptedSize);
    FEncryptor->DecodeBuffer(body, body, firstSize);
    const uint32_t plainLength = LoadLE32(body + 4);
    // Bounds the length before it drives the copy and the hash: a 20-byte encrypted part can hold
    // at most 12 plain bytes.
    if (plainLength > encryptedSize - LengthFieldsSize)
        throw EInvalidEncData(String(SEncDataCorrupt));
    // If the plain bytes end within the first block, the rest is only fill and is not decoded;
    // with 16-byte blocks that is so for up to 8 bytes. Otherwise the second call carries on the
    // chaining of the first.
    if (plainLength > firstSize - LengthFieldsSize)
        FEncryptor->DecodeBuffer(body + firstSize, body + firstSize, encryptedSize - firstSize);
    // The source starts 32 bytes into the buffer, so the ranges overlap for longer values. The
    // moved bytes end before the digest, which is still needed below.
    if (plainLength > 0) std::memmove(data, body + LengthFieldsSize, plainLength);

    decryptedDataType = ddtDecrypted;
    if (hashSize == 0) return plainLength;
    FHash->Initialize();
    TBytes digest = FHash->ComputeHash(data, plainLength);
    if (std::memcmp(digest.data(), body + encryptedSize, hashSize) == 0) return plainLength;
    // ihSkipData gives an empty value marked ddtError; ihIgnoreError gives the decrypted bytes,
    // still marked ddtDecrypted.
    switch (FInvalidHashAction) {
        case ihFail:
            throw EInvalidHash(String(SInvalidHash));
        case ihSkipData:
            decryptedDataType = ddtError;
            return 0;
        case ihIgnoreError:
            break;
    }
    return plainLength;
}

void TCREncryptor::DecryptValue(void* data, uint16_t dataType, uint32_t& length,
                                TCRDecryptedDataType& decryptedDataType) {
    const bool text = IsTextType(dataType);
    if (!text && dataType != dtBytes && dataType != dtBlob) RaiseCannotEncrypt(dataType);
    PrepareCipher();
    auto* bytes = static_cast<uint8_t*>(data);
    const bool wide = IsWideText(dataType);
    // The plain bytes as the caller counts them.
    auto resultLength = [&](uint32_t plainBytes) {
        // Ten plain bytes are reported as 5 for dtWideMemo and as 10 for the other kinds.
        return dataType == dtWideMemo ? plainBytes / 2 : plainBytes;
    };

    // With no tag to look for, every value is taken as encrypted and decoded directly in the
    // caller's buffer.
    if (FDataHeader == ehNone) {
        // The digits are all checked before the first byte changes.
        const uint32_t size =
            text ? DecodeHexInPlace(bytes, CharCount(dataType, length), wide) : length;
        FEncryptor->ClearIV();
        FEncryptor->DecodeBuffer(bytes, bytes, size);
        decryptedDataType = ddtDecrypted;
        length = resultLength(size);
        return;
    }

    // Set before the tag tests, so that both early returns report a plain value with its bytes and
    // length unchanged.
    decryptedDataType = ddtNonEncrypted;
    uint32_t storedBytes;
    if (text) {
        const uint32_t chars = CharCount(dataType, length);
        if (!StartsWithTagDigits(bytes, chars, wide)) return;
        storedBytes = wide ? 2 * chars : chars;
    } else {
        if (length < TagSize || std::memcmp(bytes, HeaderTag.data(), TagSize) != 0) return;
        storedBytes = length;
    }
    // Decrypted apart, so that a value found damaged stays in the record as it came.
    TBytes work(bytes, bytes + storedBytes);
    // Runs when an exception leaves the method too, so the decrypted copy does not linger.
    const ScopeExit wipe([&] { SecureZero(work.data(), work.size()); });
    const uint32_t size =
        text ? DecodeHexInPlace(work.data(), CharCount(dataType, length), wide) : storedBytes;
    TCRDecryptedDataType status = ddtNonEncrypted;
    const uint32_t plainLength = DecryptStored(work.data(), size, dataType == dtBytes, status);
    // Reached only if DecryptStored did not raise. The plain bytes are fewer than the stored ones,
    // so they fit the caller's buffer.
    if (plainLength > 0) std::memcpy(bytes, work.data(), plainLength);
    decryptedDataType = status;
    length = resultLength(plainLength);
}

void TCREncryptor::DecryptBlob(TBlob* blob, TCRDecryptedDataType& decryptedDataType) {
    platform::Assert(blob != nullptr);
    // DecryptValue needs the value in one piece. Working on a copy also leaves the BLOB untouched
    // if decryption raises.
    TBytes stored(blob->GetSize());
    const uint32_t read =
        stored.empty() ? 0 : blob->Read(0, uint32_t(stored.size()), stored.data());
    stored.resize(read);
    uint32_t length = read;
    DecryptValue(stored.data(), dtBlob, length, decryptedDataType);
    if (decryptedDataType == ddtNonEncrypted) return;
    // With ddtError the length is 0, so nothing is written and Truncate empties the BLOB.
    if (length > 0) blob->Write(0, length, stored.data());
    blob->Truncate(length);
    SecureZero(stored.data(), stored.size());
}

// The length reported back counts digits for dtAStr, dtWStr and dtMemo, and bytes for the rest: 64
// stored bytes give 128 for dtWStr but 256 for dtWideMemo.
Variant TCREncryptor::EncryptValue(const uint8_t* data, uint16_t dataType, uint32_t& length) {
    if (!IsTextType(dataType) && dataType != dtBytes && dataType != dtBlob)
        RaiseCannotEncrypt(dataType);
    TBytes stored;
    EncryptBytes(data, length, stored);
    const int count = int(stored.size());
    switch (dataType) {
        case dtAStr: {
            platform::AnsiString hex(stored.size() * 2, '\0');
            BinToHexA(stored.data(), hex.data(), count);
            length = uint32_t(hex.size());
            return Variant(hex);
        }
        case dtWStr: {
            String hex(stored.size() * 2, u'\0');
            BinToHexW(stored.data(), hex.data(), count);
            length = uint32_t(hex.size());
            return Variant(hex);
        }
        case dtMemo: {
            platform::AnsiString hex(stored.size() * 2, '\0');
            BinToHexA(stored.data(), hex.data(), count);
            length = uint32_t(hex.size());
            return Variant(hex);
        }
        case dtWideMemo: {
            String hex(stored.size() * 2, u'\0');
            BinToHexW(stored.data(), hex.data(), count);
            length = uint32_t(hex.size() * sizeof(char16_t));
            return Variant(hex);
        }
        default:
            length = uint32_t(stored.size());
            return platform::VarArrayOfBytes(stored.data(), stored.size());
    }
}

// Complementing is its own inverse, hence the same loop in DecodePasswordBytes. An override of one
// needs a matching override of the other, or stored passwords will not read back.
void TCREncryptor::EncodePasswordBytes(TBytes& bytes) {
    for (auto& b : bytes) b = uint8_t(~b);
}

void TCREncryptor::DecodePasswordBytes(TBytes& bytes) {
    for (auto& b : bytes) b = uint8_t(~b);
}

String TCREncryptor::GetEncryptedPassword() {
    // The letter A has the bytes 41 00, which become BE FF and are stored as BEFF: four digits for
    // each UTF-16 unit, as SetEncryptedPassword expects.
    TBytes bytes = Utf16LEBytes(FPassword);
    EncodePasswordBytes(bytes);
    String hex(bytes.size() * 2, u'\0');
    BinToHexW(bytes.data(), hex.data(), int(bytes.size()));
    return hex;
}

void TCREncryptor::SetEncryptedPassword(const String& text) {
    // Whole UTF-16 characters, two digits per byte.
    if (text.size() % 4 != 0) throw Exception(SInvalidStoredPassword);
    TBytes bytes(text.size() / 2);
    // A count other than the expected one is refused before the current password changes.
    if (HexToBinW(text.data(), bytes.data(), int(bytes.size())) != int(bytes.size()))
        throw Exception(SInvalidStoredPassword);
    DecodePasswordBytes(bytes);
    String password(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < password.size(); ++i)
        password[i] = char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    SecureZero(bytes.data(), bytes.size());
    SetPassword(password);
}

void TCREncryptor::DefineProperties(platform::TFiler* filer) {
    platform::TComponent::DefineProperties(filer);
    DefinePasswordEntries(
        filer, [this](const String& plain) { SetPassword(plain); },
        [this](const String& entry) { SetEncryptedPassword(entry); },
        [this] { return GetEncryptedPassword(); }, !FPassword.empty());
}

// The inner lambdas hold the function parameters by reference, and DefineProperties passes
// temporaries, so the filer must call them before this function returns.
void DefinePasswordEntries(platform::TFiler* filer,
                           const std::function<void(const String& plain)>& setPassword,
                           const std::function<void(const String& entry)>& readEncrypted,
                           const std::function<String()>& writeEncrypted, bool hasPassword) {
    filer->DefineProperty(
        u"Password",
        [&setPassword](const Variant& value) {
            setPassword(platform::StoredText(value, u"Password"));
        },
        nullptr, false);
    filer->DefineProperty(
        u"EncryptedPassword",
        [&readEncrypted](const Variant& value) {
            readEncrypted(platform::StoredText(value, u"EncryptedPassword"));
        },
        [&writeEncrypted] { return Variant(writeEncrypted()); }, hasPassword);
}

void RaiseCannotEncrypt(uint16_t dataType) {
    throw Exception(platform::Format(SDataTypeCannotBeEncrypted, {platform::IntToStr(dataType)}));
}

}  // namespace dal
