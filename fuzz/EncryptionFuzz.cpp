// libFuzzer target: decryption of stored field values, which come from the server and may
// have been written by anyone. The first byte picks the cipher, the second the header, hash,
// invalid-hash action and data type; the rest is the stored value, optionally behind the tag.
// A damaged value must give an error or come back as not encrypted, never read beyond itself.

#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/MemData.h"
#include "net/CREncryption.h"

namespace {

using namespace dal;

constexpr uint8_t AddTag = 0x80;
constexpr uint8_t UseMD5 = 0x40;
const TCREncryptionAlgorithm Algorithms[] = {eaTripleDES, eaBlowfish, eaAES128, eaAES192,
                                             eaAES256,    eaCast128,  eaRC4};
const TCREncDataHeader Headers[] = {ehTagAndHash, ehTag, ehNone};
const TCRInvalidHashAction Actions[] = {ihFail, ihSkipData, ihIgnoreError};
const uint16_t DataTypes[] = {dtAStr, dtWStr, dtBytes, dtMemo, dtWideMemo, dtBlob};

// The tag as the value's own form: bytes, or hexadecimal digits of its width.
void PutTag(std::vector<uint8_t>& value, uint16_t dataType) {
    static const char* digits = "0123456789ABCDEF";
    for (uint8_t b : TCREncryptor::HeaderTag) {
        if (dataType == dtBytes || dataType == dtBlob) {
            value.push_back(b);
            continue;
        }
        for (char digit : {digits[b >> 4], digits[b & 15]}) {
            value.push_back(uint8_t(digit));
            if (dataType == dtWStr || dataType == dtWideMemo) value.push_back(0);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::TInput input(data, size);
    const uint8_t cipherByte = input.Byte();
    const uint8_t mode = input.Byte();
    const uint16_t dataType = DataTypes[(mode & 7) % 6];

    static TCREncryptor encryptor(nullptr);
    static const bool keyed = [] {
        encryptor.SetPassword(u"fuzz");
        return true;
    }();
    (void)keyed;
    encryptor.SetEncryptionAlgorithm(Algorithms[(cipherByte & 7) % 7]);
    encryptor.SetDataHeader(Headers[((mode >> 3) & 3) % 3]);
    encryptor.SetHashAlgorithm(mode & UseMD5 ? haMD5 : haSHA1);
    encryptor.SetInvalidHashAction(Actions[((cipherByte >> 3) & 3) % 3]);

    std::vector<uint8_t> value;
    if (cipherByte & AddTag) PutTag(value, dataType);
    value.insert(value.end(), input.RestData(), input.RestData() + input.RestSize());
    // Sized exactly: a read beyond the value is an overflow.
    value.shrink_to_fit();
    const std::vector<uint8_t> before = value;
    uint32_t length = uint32_t(dataType == dtWideMemo ? value.size() / 2 : value.size());
    const uint32_t given = length;
    TCRDecryptedDataType status = ddtDecrypted;
    TDecryptionMethod decrypt = TCREncryptorUtils::Decryptor(&encryptor);
    if (!fuzz::LibraryErrorsOnly([&] { decrypt(value.data(), dataType, length, status); }))
        return 0;
    if (status == ddtNonEncrypted && (length != given || value != before))
        fuzz::Fail("a value taken as not encrypted was changed");
    const size_t bytes = dataType == dtWideMemo ? size_t(length) * 2 : length;
    if (bytes > value.size()) fuzz::Fail("the plain value is longer than the stored one");
    return 0;
}
