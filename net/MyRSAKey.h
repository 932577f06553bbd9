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

// Bounds of an importable public key: a larger modulus or exponent would cost seconds of CPU
// per encryption, and no server sends one.
inline constexpr int MaxRSAModulusBits = 16384;
inline constexpr int MaxRSAExponentBits = 64;

// A bounds-checked reader over a byte array: running past the end raises
// "Unexpected end of data packet".
class TDataReader {
public:
    explicit TDataReader(const TBytes& data) : FData(data), FCount(data.size()) {}
    uint8_t ReadByte();
    uint8_t PeekByte() const;
    // Two bytes, big-endian.
    uint16_t ReadInt16();
    TBytes Read(int count);
    size_t Offset() const { return FOffset; }
    size_t Rest() const { return FCount - FOffset; }

private:
    [[noreturn]] static void EndOfData();
    const TBytes& FData;
    size_t FOffset = 0;
    size_t FCount;
};

class TRSAKey {
public:
    TRSAKey() = default;
    TRSAKey(const TRSAKey&) = delete;
    TRSAKey& operator=(const TRSAKey&) = delete;

    // PEM lines, "-----BEGIN PUBLIC KEY-----" first and "-----END PUBLIC KEY-----" last. Both
    // imports refuse a key beyond MaxRSAModulusBits / MaxRSAExponentBits.
    void ImportFrom(const platform::TStrings* keyStrings);
    // The DER SubjectPublicKeyInfo itself.
    void ImportFromDER(const TBytes& der);

    // Exactly modulus-length bytes.
    TBytes Encrypt(const TBytes& data, MyRSAKey::TPaddingMode padding);

    MyRSAKey::THashAlgorithmType GetHashAlgorithm() const { return FHashAlgorithm; }
    void SetHashAlgorithm(MyRSAKey::THashAlgorithmType value) { FHashAlgorithm = value; }
    MyRSAKey::THashAlgorithmType GetMaskGenHashAlgorithm() const { return FMaskGenHashAlgorithm; }
    void SetMaskGenHashAlgorithm(MyRSAKey::THashAlgorithmType value) {
        FMaskGenHashAlgorithm = value;
    }
    const TBigInteger* PublicExponent() const { return FRSAPublicExponent.get(); }
    const TBigInteger* PublicModulus() const { return FRSAPublicModulus.get(); }

private:
    void LoadPublicKeyInfo(const TBytes& der);
    TBytes RawEncrypt(const TBytes& block, int length) const;
    TBytes PadPKCS1(const TBytes& data, int length) const;
    TBytes PadOAEP(const TBytes& data, int length);

    // Label and mask generation always use SHA-1, whatever these say.
    MyRSAKey::THashAlgorithmType FHashAlgorithm = MyRSAKey::haSHA1;
    MyRSAKey::THashAlgorithmType FMaskGenHashAlgorithm = MyRSAKey::haSHA1;
    TBytes FEmptyStrHash;
    std::unique_ptr<TBigInteger> FRSAPublicExponent;
    std::unique_ptr<TBigInteger> FRSAPublicModulus;
};

}  // namespace dal
