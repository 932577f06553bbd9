#pragma once

// Field-value encryption as the driver layer reaches it: the encryptor component and the
// methods that encrypt a value on its way to the server and decrypt it on its way back.
// The ciphers behind a concrete encryptor live with the encryptor that implements them.

#include <cstdint>
#include <functional>

#include "platform/Objects.h"
#include "platform/Text.h"
#include "platform/Variants.h"

namespace dal {

using platform::String;

inline constexpr const char16_t* SDataTypeCannotBeEncrypted = u"Data type cannot be encrypted: %s";

enum TCRDecryptedDataType { ddtDecrypted, ddtNonEncrypted, ddtError };

// Encrypts the value's bytes of the given internal data type. Length carries the byte count in
// and the encrypted count out; 0 out means the value was left unencrypted.
using TEncryptionMethod =
    std::function<platform::Variant(const uint8_t* data, uint16_t dataType, uint32_t& length)>;
// Decrypts in place (a BLOB kind passes its BLOB object or byte array) and tells whether the
// value was encrypted at all.
using TDecryptionMethod = std::function<void(void* data, uint16_t dataType, uint32_t& length,
                                             TCRDecryptedDataType& decryptedDataType)>;

class TCREncryptorUtils;

class TCREncryptor : public platform::TComponent {
    PLATFORM_CLASS(TCREncryptor, platform::TComponent)

    explicit TCREncryptor(platform::TComponent* owner) : platform::TComponent(owner) {}

protected:
    friend class TCREncryptorUtils;

    // Text kinds come back as text, byte and BLOB kinds as a byte array; other kinds raise
    // SDataTypeCannotBeEncrypted with the type id in decimal.
    virtual platform::Variant EncryptValue(const uint8_t* data, uint16_t dataType,
                                           uint32_t& length) = 0;
    virtual void DecryptValue(void* data, uint16_t dataType, uint32_t& length,
                              TCRDecryptedDataType& decryptedDataType) = 0;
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
};

}  // namespace dal
