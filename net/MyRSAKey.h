#pragma once

// RSA public keys: import from PEM (SubjectPublicKeyInfo) and encryption with PKCS #1 v1.5
// or OAEP padding, as the server's password exchange needs.

#include <cstdint>
#include <memory>

#include "net/CRBigInteger.h"
#include "net/CRDECUtil.h"
#include "platform/Lists.h"

namespace dal {

namespace MyRSAKey {

enum THashAlgorithmType {
    haNone,
    haSHA1,
    haSHA2_256,
    haSHA2_512,
    haSHA2_224,
    haSHA2_384,
    haMD5,
    haMD4,
    haMD2
};

// Unrelated to the cipher padding setting of the same name.
enum TPaddingMode { pmPKCS2 = 0, pmOAEP = 1 };

}  // namespace MyRSAKey

// A bounds-checked reader over a byte array: running past the end raises
// "Unexpected end of data packet".
class TDataReader {
public:
    explicit TDataReader(const TBytes& data) : fData(data), fCount(data.size()) {}
    uint8_t ReadByte();
    uint8_t PeekByte() const;
    // Two bytes, big-endian.
    uint16_t ReadInt16();
    TBytes Read(int count);
    size_t Offset() const { return fOffset; }
    size_t Rest() const { return fCount - fOffset; }

private:
    [[noreturn]] static void EndOfData();
    const TBytes& fData;
    size_t fOffset = 0;
    size_t fCount;
};

class TRSAKey {
public:
    TRSAKey() = default;
    TRSAKey(const TRSAKey&) = delete;
    TRSAKey& operator=(const TRSAKey&) = delete;

    // PEM lines, "-----BEGIN PUBLIC KEY-----" first and "-----END PUBLIC KEY-----" last.
    void ImportFrom(const platform::TStrings* keyStrings);
    // The DER SubjectPublicKeyInfo itself.
    void ImportFromDER(const TBytes& der);

    // Exactly modulus-length bytes.
    TBytes Encrypt(const TBytes& data, MyRSAKey::TPaddingMode padding);

    MyRSAKey::THashAlgorithmType GetHashAlgorithm() const { return fHashAlgorithm; }
    void SetHashAlgorithm(MyRSAKey::THashAlgorithmType value) { fHashAlgorithm = value; }
    MyRSAKey::THashAlgorithmType GetMaskGenHashAlgorithm() const { return fMaskGenHashAlgorithm; }
    void SetMaskGenHashAlgorithm(MyRSAKey::THashAlgorithmType value) {
        fMaskGenHashAlgorithm = value;
    }
    const TBigInteger* PublicExponent() const { return fRSAPublicExponent.get(); }
    const TBigInteger* PublicModulus() const { return fRSAPublicModulus.get(); }

private:
    void LoadPublicKeyInfo(const TBytes& der);
    TBytes RawEncrypt(const TBytes& block, int length) const;
    TBytes PadPKCS1(const TBytes& data, int length) const;
    TBytes PadOAEP(const TBytes& data, int length);

    // Label and mask generation always use SHA-1, whatever these say.
    MyRSAKey::THashAlgorithmType fHashAlgorithm = MyRSAKey::haSHA1;
    MyRSAKey::THashAlgorithmType fMaskGenHashAlgorithm = MyRSAKey::haSHA1;
    TBytes fEmptyStrHash;
    std::unique_ptr<TBigInteger> fRSAPublicExponent;
    std::unique_ptr<TBigInteger> fRSAPublicModulus;
};

}  // namespace dal
