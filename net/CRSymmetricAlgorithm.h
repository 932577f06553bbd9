#pragma once

// The frame of the block and stream ciphers: key and IV handling, legal key sizes, the
// chaining modes (ECB, CBC, CTR, GCM) and the buffer operations. A cipher supplies its sizes,
// its key schedule and the encryption and decryption of one block.

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/CRCryptoTransformIntf.h"

namespace dal {

enum TCipherMode { cmECB, cmCBC, cmCTR, cmGCM };

// A setting for callers; the buffer operations never pad.
enum TPaddingMode { pmNone, pmPKCS7, pmZeros };

// In bits.
struct TKeySizes {
    int MaxSize;
    int MinSize;
    int SkipSize;
};

class TSymmetricAlgorithm : public ICryptoTransform {
public:
    virtual ~TSymmetricAlgorithm();
    TSymmetricAlgorithm(const TSymmetricAlgorithm&) = delete;
    TSymmetricAlgorithm& operator=(const TSymmetricAlgorithm&) = delete;

    virtual const char* ClassName() const = 0;

    bool GetInitialized() const { return FInitialized; }
    TCipherMode GetMode() const { return FMode; }
    void SetMode(TCipherMode value);
    TPaddingMode GetPadding() const { return FPadding; }
    void SetPadding(TPaddingMode value) { FPadding = value; }
    int GetKeySize() const { return FKeySize; }
    const TKeySizes& GetLegalKeySizes() const { return FLegalKeySizes; }
    int GetBlockSize() const { return int(FBlockSize); }
    const TBytes& GetAAD() const { return FAAD; }
    void SetAAD(const TBytes& value) { FAAD = value; }

    void SetKey(const TBytes& key);
    void SetIV(const TBytes& value);
    void SetIV(const TBytes& value, int offset, int count) override;
    int GetIVSize() const override { return int(FBlockSize); }
    // Zero vector, feedback, tag and GHASH.
    void ClearIV();

    // Random key or IV of the current sizes from the system's cryptographic generator.
    virtual void GenerateIV();
    virtual void GenerateKey();
    bool ValidKeySize(int bits) const;

    // Copy source to dest when they differ, then encrypt or decrypt there in place. In GCM
    // mode each call is one whole message: the tag covers exactly these bytes.
    void EncodeBuffer(const uint8_t* source, uint8_t* dest, size_t size);
    void EncodeBuffer(const TBytes& source, int srcOffset, int dstOffset, TBytes& dest, int size);
    void DecodeBuffer(const uint8_t* source, uint8_t* dest, size_t size);
    void DecodeBuffer(const TBytes& source, int srcOffset, int dstOffset, TBytes& dest, int size);
    // Encrypts in place and restarts the chain, so every call starts from the IV.
    void CodeBuffer(uint8_t* buffer, size_t size);

    ICryptoTransform* CreateEncryptor();
    ICryptoTransform* CreateDecryptor();

    // GCM only.
    TBytes GetTag() const;
    void SetReceivedTag(const TBytes& value, int offset, int count);

    virtual void RestartChain();

    // ICryptoTransform: the direction chosen by CreateEncryptor / CreateDecryptor.
    void TransformBlock(TBytes& data, int offset, int count) override;
    int TransformBlock(const TBytes& inputBuffer, int inputOffset, int inputCount,
                       TBytes& outputBuffer, int outputOffset) override;
    TBytes TransformFinalBlock(const TBytes& inputBuffer, int inputOffset, int inputCount) override;

protected:
    TSymmetricAlgorithm(size_t blockSize, TKeySizes legalKeySizes);

    // One block in place (count bytes; stream ciphers use any count).
    virtual void EncryptBlock(uint8_t* data, size_t count) = 0;
    virtual void DecryptBlock(uint8_t* data, size_t count) = 0;
    // The cipher's key schedule; the length was checked against the legal sizes.
    virtual void ScheduleKey(const uint8_t* key, size_t length) = 0;
    // Zero-fills the key schedule.
    virtual void ClearKeySchedule() = 0;
    virtual void ClearState();

    // The whole-buffer transforms; a stream cipher overrides them.
    virtual void EncodeInPlace(uint8_t* data, size_t size);
    virtual void DecodeInPlace(uint8_t* data, size_t size);

    void CheckInitialized() const;
    void SetupKey(const uint8_t* key, size_t length, const uint8_t* iv);

    TCipherMode FMode = cmCBC;
    TPaddingMode FPadding = pmNone;
    TKeySizes FLegalKeySizes;
    size_t FBlockSize;
    int FKeySize;
    TBytes FBuffer, FFeedback, FVector, FTag, FGHASH;
    TBytes FAAD;
    TBytes FReceivedTag;
    bool FInitialized = false;

private:
    void EncodeECB(uint8_t* data, size_t size, bool encrypt);
    void EncodeCBC(uint8_t* data, size_t size, bool encrypt);
    void EncodeCTR(uint8_t* data, size_t size);
    void EncodeGCM(uint8_t* data, size_t size, bool encrypt);
    void BuildGcmTable();
    void GcmMultiply(uint8_t* x) const;
    void GcmFold(uint8_t* hash, const uint8_t* data, size_t size) const;
    void SetGcmIV(const uint8_t* iv, size_t count);
    void IncrementCounter(uint8_t* counter) const;
    void CheckBufferRange(const TBytes& buffer, int offset, int count) const;

    bool fDecrypting = false;
    uint64_t fGcmHigh[16] = {};
    uint64_t fGcmLow[16] = {};
};

}  // namespace dal
