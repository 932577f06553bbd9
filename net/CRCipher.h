/*
 * Declares one class per cipher, each holding the expanded form of its key in member arrays.
 * ScheduleKey has to run before any block is transformed, because the transforms work from those
 * arrays and not from the key bytes. For DES, AES and RC4, ClearKeySchedule zeroes the arrays
 * again. Triple DES derives from single DES to reuse its round code and key storage. RC4 also
 * overrides the in-place coding and the chain restart, since its state moves on with each byte it
 * processes.
 */
#pragma once

// The ciphers: Blowfish, AES, DES, Triple DES, CAST-128 and RC4. Each supplies its sizes, key
// schedule and one-block transforms to TSymmetricAlgorithm.

#include <cstdint>

#include "net/CRSymmetricAlgorithm.h"

namespace dal {

class TCipher_Blowfish : public TSymmetricAlgorithm {
public:
    TCipher_Blowfish();
    ~TCipher_Blowfish() override;
    const char* ClassName() const override { return "TCipher_Blowfish"; }

protected:
    void EncryptBlock(uint8_t* data, size_t count) override;
    void DecryptBlock(uint8_t* data, size_t count) override;
    void ScheduleKey(const uint8_t* key, size_t length) override;
    void ClearKeySchedule() override;

private:
    void EncryptWords(uint32_t& left, uint32_t& right) const;
    // Blowfish has sixteen rounds with a subkey each, plus two subkeys for the final whitening.
    uint32_t fP[18];
    // Blowfish S-boxes depend on the key, so they belong to the object and cannot be shared
    // constants.
    uint32_t fS[4][256];
};

class TCipher_Rijndael : public TSymmetricAlgorithm {
public:
    TCipher_Rijndael();
    ~TCipher_Rijndael() override;
    const char* ClassName() const override { return "TCipher_Rijndael"; }

protected:
    void EncryptBlock(uint8_t* data, size_t count) override;
    void DecryptBlock(uint8_t* data, size_t count) override;
    void ScheduleKey(const uint8_t* key, size_t length) override;
    void ClearKeySchedule() override;

private:
    int FRounds = 14;
    // Sized for the longest key: 256 bits give 14 rounds and 4 * (14 + 1) = 60 words. A 128-bit
    // key fills only the first 44.
    uint32_t fEncryptKey[60];
    // Round keys in reverse order, the middle ones transformed so that DecryptBlock can use the
    // same loop shape as EncryptBlock.
    uint32_t fDecryptKey[60];
};

class TCipher_1DES : public TSymmetricAlgorithm {
public:
    TCipher_1DES();
    ~TCipher_1DES() override;
    const char* ClassName() const override { return "TCipher_1DES"; }

protected:
    TCipher_1DES(TKeySizes legalKeySizes);
    void EncryptBlock(uint8_t* data, size_t count) override;
    void DecryptBlock(uint8_t* data, size_t count) override;
    void ScheduleKey(const uint8_t* key, size_t length) override;
    void ClearKeySchedule() override;

    // Sixteen rounds of 8 six-bit subkey chunks each.
    using TDesKeys = uint8_t[16][8];
    static void MakeKeys(const uint8_t* key, TDesKeys& keys);
    static uint64_t InitialPermutation(const uint8_t* data);
    static void FinalPermutation(uint64_t block, uint8_t* data);
    static uint64_t Rounds(uint64_t block, const TDesKeys& keys, bool decrypt);

    // Single DES fills only the first schedule, Triple DES all three; one ClearKeySchedule covers
    // both.
    TDesKeys fKeys[3];
};

class TCipher_3DES : public TCipher_1DES {
public:
    TCipher_3DES();
    const char* ClassName() const override { return "TCipher_3DES"; }

protected:
    void EncryptBlock(uint8_t* data, size_t count) override;
    void DecryptBlock(uint8_t* data, size_t count) override;
    void ScheduleKey(const uint8_t* key, size_t length) override;
};

class TCipher_Cast128 : public TSymmetricAlgorithm {
public:
    TCipher_Cast128();
    ~TCipher_Cast128() override;
    const char* ClassName() const override { return "TCipher_Cast128"; }

protected:
    void EncryptBlock(uint8_t* data, size_t count) override;
    void DecryptBlock(uint8_t* data, size_t count) override;
    void ScheduleKey(const uint8_t* key, size_t length) override;
    void ClearKeySchedule() override;

private:
    int FRounds = 16;
    // Each CAST-128 round takes a pair of subkeys, a 32-bit mask and a rotation amount.
    uint32_t fMask[16];
    uint8_t FRotate[16];
};

class TCipher_RC4 : public TSymmetricAlgorithm {
public:
    TCipher_RC4();
    ~TCipher_RC4() override;
    const char* ClassName() const override { return "TCipher_RC4"; }
    int GetIVSize() const override { return 1; }
    // Every CodeBuffer starts the key stream afresh from the state after key setup.
    void RestartChain() override;

protected:
    void EncryptBlock(uint8_t* data, size_t count) override;
    void DecryptBlock(uint8_t* data, size_t count) override;
    void ScheduleKey(const uint8_t* key, size_t length) override;
    void ClearKeySchedule() override;
    void EncodeInPlace(uint8_t* data, size_t size) override;
    void DecodeInPlace(uint8_t* data, size_t size) override;

private:
    uint8_t FI = 0, FJ = 0;
    uint8_t FState[256];
    // Snapshot made at the end of ScheduleKey. EncryptBlock leaves it alone, so RestartChain can
    // rewind repeatedly.
    uint8_t fSavedI = 0, fSavedJ = 0;
    uint8_t fSavedState[256];
};

}  // namespace dal
