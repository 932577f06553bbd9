#pragma once

// Field-value encryption: the encryptor component that keeps chosen columns as ciphertext on
// the server, and the methods through which the driver layer encrypts a value on its way to
// the server and decrypts it on its way back. A stored value starts with a fixed 16-byte tag,
// so encrypted and plain values can share a column.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "net/CRCryptoTransformIntf.h"
#include "platform/Exceptions.h"
#include "platform/Objects.h"
#include "platform/Text.h"
#include "platform/Variants.h"

namespace dal {

class TBlob;
class THashAlgorithm;
class TSymmetricAlgorithm;

using platform::String;

inline constexpr const char16_t* SDataTypeCannotBeEncrypted = u"Data type cannot be encrypted: %s";
inline constexpr const char16_t* SInvalidKey = u"Key is invalid. Set Key or Password first";
inline constexpr const char16_t* SInvalidEncDataSize = u"Invalid encrypted data size";
inline constexpr const char16_t* SEncDataCorrupt = u"Encrypted data is corrupt";
inline constexpr const char16_t* SInvalidHash = u"Encrypted data is corrupt - Invalid hash";
inline constexpr const char16_t* SInvalidStoredPassword = u"Invalid stored password";

// Raises SDataTypeCannotBeEncrypted with the internal data type's id in decimal.
[[noreturn]] void RaiseCannotEncrypt(uint16_t dataType);

class EInvalidEncData : public platform::Exception {
public:
    using Exception::Exception;
    const char* ClassName() const override { return "EInvalidEncData"; }
};

class EInvalidHash : public platform::Exception {
public:
    using Exception::Exception;
    const char* ClassName() const override { return "EInvalidHash"; }
};

enum TCRDecryptedDataType { ddtDecrypted, ddtNonEncrypted, ddtError };
enum TCREncDataHeader { ehTagAndHash, ehTag, ehNone };
enum TCREncryptionAlgorithm {
    eaTripleDES,
    eaBlowfish,
    eaAES128,
    eaAES192,
    eaAES256,
    eaCast128,
    eaRC4
};
enum TCRHashAlgorithm { haSHA1, haMD5 };
enum TCRInvalidHashAction { ihFail, ihSkipData, ihIgnoreError };

// Encrypts the value's bytes of the given internal data type. Length carries the byte count in
// and the encrypted count out; 0 out means the value was left unencrypted.
using TEncryptionMethod =
    std::function<platform::Variant(const uint8_t* data, uint16_t dataType, uint32_t& length)>;
// Decrypts in place and tells whether the value was encrypted at all. Lengths are in bytes,
// except for dtWideMemo, whose length is in characters both ways.
using TDecryptionMethod = std::function<void(void* data, uint16_t dataType, uint32_t& length,
                                             TCRDecryptedDataType& decryptedDataType)>;
// The stored bytes of `length` plain bytes; length becomes their count.
using TBytesEncryptionMethod =
    std::function<void(const uint8_t* data, uint32_t& length, TBytes& encrypted)>;

class TCREncryptorUtils;

class TCREncryptor : public platform::TComponent {
    PLATFORM_CLASS(TCREncryptor, platform::TComponent)

    // The tag every tagged stored value starts with.
    static constexpr std::array<uint8_t, 16> HeaderTag = {0xC5, 0x44, 0xE5, 0x29, 0x2C, 0x9C,
                                                          0x42, 0xA5, 0xB9, 0x4F, 0xE2, 0x79,
                                                          0x12, 0x70, 0x29, 0x01};

    explicit TCREncryptor(platform::TComponent* owner);
    ~TCREncryptor() override;

    TCREncDataHeader GetDataHeader() const { return FDataHeader; }
    void SetDataHeader(TCREncDataHeader value) { FDataHeader = value; }
    TCREncryptionAlgorithm GetEncryptionAlgorithm() const { return FEncryptionAlgorithm; }
    void SetEncryptionAlgorithm(TCREncryptionAlgorithm value);
    TCRHashAlgorithm GetHashAlgorithm() const { return FHashAlgorithm; }
    void SetHashAlgorithm(TCRHashAlgorithm value) { FHashAlgorithm = value; }
    TCRInvalidHashAction GetInvalidHashAction() const { return FInvalidHashAction; }
    void SetInvalidHashAction(TCRInvalidHashAction value) { FInvalidHashAction = value; }
    const String& GetPassword() const { return FPassword; }
    void SetPassword(const String& value);

    // An explicit key in place of the password; a key the cipher refuses raises at once.
    void SetKey(const TBytes& key, int count);
    void SetKey(const TBytes& key, int offset, int count);

    // "EncryptedPassword" (written when a password is set) and the plain "Password" of older
    // stored forms (read only).
    void DefineProperties(platform::TFiler* filer) override;

    // Decrypts a BLOB whose stored bytes may lie across any number of pieces, then cuts it
    // to the plain value.
    void DecryptBlob(TBlob* blob, TCRDecryptedDataType& decryptedDataType);

protected:
    friend class TCREncryptorUtils;

    // Complements every byte: stored forms written before keep reading.
    virtual void EncodePasswordBytes(TBytes& bytes);
    virtual void DecodePasswordBytes(TBytes& bytes);

    // Text and memo kinds come back as upper-case hexadecimal text of their own width (a
    // memo's bytes are its digits), byte and BLOB kinds as a byte array of the stored bytes;
    // other kinds raise SDataTypeCannotBeEncrypted with the type id in decimal.
    virtual platform::Variant EncryptValue(const uint8_t* data, uint16_t dataType,
                                           uint32_t& length);
    // A value without the tag is left as it is, with ddtNonEncrypted.
    virtual void DecryptValue(void* data, uint16_t dataType, uint32_t& length,
                              TCRDecryptedDataType& decryptedDataType);
    void EncryptBytes(const uint8_t* data, uint32_t& length, TBytes& encrypted);

private:
    // The password's UTF-16LE bytes through EncodePasswordBytes, as upper-case hexadecimal
    // text; reading it back sets Password.
    String GetEncryptedPassword();
    void SetEncryptedPassword(const String& text);
    void DeriveKeyFromPassword();
    void PrepareCipher();
    void DropCipher();
    // Decrypts `size` stored bytes in place (tag, IV, encrypted part, digest); the plain bytes
    // end at the start of the buffer and their count is returned.
    uint32_t DecryptStored(uint8_t* data, uint32_t size, bool trimZeroPadding,
                           TCRDecryptedDataType& decryptedDataType);

    TCREncDataHeader FDataHeader = ehTagAndHash;
    TCREncryptionAlgorithm FEncryptionAlgorithm = eaBlowfish;
    TCRHashAlgorithm FHashAlgorithm = haSHA1;
    TCRInvalidHashAction FInvalidHashAction = ihFail;
    std::unique_ptr<TSymmetricAlgorithm> FEncryptor;
    std::unique_ptr<THashAlgorithm> FHashSHA1, FHashMD5;
    THashAlgorithm* FHash = nullptr;  // one of the two above
    String FPassword;
    TBytes FKeyFromPassword;
    TBytes FKey;
};

class TCREncryptorUtils {
public:
    // The encryptor must outlive the method.
    static TEncryptionMethod Encryptor(TCREncryptor* obj) {
        return [obj](const uint8_t* data, uint16_t dataType, uint32_t& length) {
            return obj->EncryptValue(data, dataType, length);
        };
    }
    static TDecryptionMethod Decryptor(TCREncryptor* obj) {
        return [obj](void* data, uint16_t dataType, uint32_t& length,
                     TCRDecryptedDataType& decryptedDataType) {
            obj->DecryptValue(data, dataType, length, decryptedDataType);
        };
    }
    static TBytesEncryptionMethod BytesEncryptor(TCREncryptor* obj) {
        return [obj](const uint8_t* data, uint32_t& length, TBytes& encrypted) {
            obj->EncryptBytes(data, length, encrypted);
        };
    }
};

// The stored entries of a password: "EncryptedPassword" (written when hasPassword) and the
// plain "Password" of older stored forms (read only).
void DefinePasswordEntries(platform::TFiler* filer,
                           const std::function<void(const String& plain)>& setPassword,
                           const std::function<void(const String& entry)>& readEncrypted,
                           const std::function<String()>& writeEncrypted, bool hasPassword);

}  // namespace dal
