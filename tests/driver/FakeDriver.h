#pragma once

// A driver made of fakes for the tests of the driver interface: subclasses of the abstract
// driver classes that log their calls and fail where a test tells them to.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/MemData.h"
#include "net/CREncryption.h"
#include "platform/Text.h"
#include "platform/Variants.h"

namespace fakedriver {

using Bytes = std::vector<uint8_t>;

// Encrypts by putting a tag in front and XOR-ing every byte, so that a test can read what the
// encryptor was given and see that a value went through it. Text kinds come back as text of
// their own width, the others as byte arrays; every call is logged.
class FakeEncryptor : public dal::TCREncryptor {
public:
    struct Call {
        uint16_t DataType;
        Bytes Plain;
    };

    static constexpr uint8_t Mask = 0x5A;
    static inline const std::string Tag = "ENC:";

    FakeEncryptor() : dal::TCREncryptor(nullptr) {}

    std::vector<Call> Calls;
    bool Decline = false;  // answer length 0: the value is not encrypted

    static Bytes Seal(const Bytes& plain) {
        Bytes sealed(Tag.begin(), Tag.end());
        for (uint8_t b : plain) sealed.push_back(uint8_t(b ^ Mask));
        return sealed;
    }
    static Bytes Seal(const std::string& plain) { return Seal(Bytes(plain.begin(), plain.end())); }
    static Bytes Seal(platform::StringView plain) {
        auto* p = reinterpret_cast<const uint8_t*>(plain.data());
        return Seal(Bytes(p, p + plain.size() * sizeof(char16_t)));
    }
    static bool IsWide(uint16_t dataType) {
        return dataType == dal::dtWStr || dataType == dal::dtWideMemo;
    }

protected:
    platform::Variant EncryptValue(const uint8_t* data, uint16_t dataType,
                                   uint32_t& length) override {
        Bytes plain(data, data + length);
        Calls.push_back({dataType, plain});
        if (Decline) {
            length = 0;
            return platform::Variant();
        }
        Bytes sealed = Seal(plain);
        length = uint32_t(sealed.size());
        switch (dataType) {
            case dal::dtAStr:
            case dal::dtMemo:
                return platform::Variant(platform::AnsiString(sealed.begin(), sealed.end()));
            case dal::dtWStr:
            case dal::dtWideMemo: {
                if (sealed.size() % 2 != 0) sealed.push_back(0);
                platform::String text(sealed.size() / 2, u'\0');
                std::memcpy(text.data(), sealed.data(), sealed.size());
                return platform::Variant(text);
            }
            case dal::dtBytes:
            case dal::dtBlob:
                return platform::VarArrayOfBytes(sealed.data(), sealed.size());
            default:
                throw platform::Exception(u"Data type cannot be encrypted");
        }
    }

    // Undoes Seal in a byte buffer of `length` bytes; anything without the tag is left alone.
    void DecryptValue(void* data, uint16_t, uint32_t& length,
                      dal::TCRDecryptedDataType& decryptedDataType) override {
        auto* bytes = static_cast<uint8_t*>(data);
        if (length < Tag.size() || std::memcmp(bytes, Tag.data(), Tag.size()) != 0) {
            decryptedDataType = dal::ddtNonEncrypted;
            return;
        }
        length -= uint32_t(Tag.size());
        for (uint32_t i = 0; i < length; ++i) bytes[i] = uint8_t(bytes[i + Tag.size()] ^ Mask);
        decryptedDataType = dal::ddtDecrypted;
    }
};

}  // namespace fakedriver
