/*
 * Implements RC4, where encryption and decryption are the same XOR with a key stream. ScheduleKey
 * shuffles the state and saves a copy, EncryptBlock advances the live state, and RestartChain
 * copies the saved one back.
 */
#include <algorithm>
#include <cstring>

#include "net/CRCipher.h"

namespace dal {

TCipher_RC4::TCipher_RC4() : TSymmetricAlgorithm(32, {2048, 40, 8}) {
    ClearKeySchedule();
}

TCipher_RC4::~TCipher_RC4() {
    ClearKeySchedule();
}

void TCipher_RC4::ClearKeySchedule() {
    FI = FJ = fSavedI = fSavedJ = 0;
    SecureZero(FState, sizeof FState);
    SecureZero(fSavedState, sizeof fSavedState);
}

void TCipher_RC4::ScheduleKey(const uint8_t* key, size_t length) {
    for (int i = 0; i < 256; ++i) FState[i] = uint8_t(i);
    uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        // The key repeats over the 256 steps; length is the divisor, so it must not be zero.
        j = uint8_t(j + FState[i] + key[size_t(i) % length]);
        std::swap(FState[i], FState[j]);
    }
    FI = FJ = 0;
    std::memcpy(fSavedState, FState, sizeof FState);
    fSavedI = fSavedJ = 0;
}

void TCipher_RC4::EncryptBlock(uint8_t* data, size_t count) {
    // A zero count stands for one full 32-byte block.
    if (count == 0) count = 32;
    for (size_t n = 0; n < count; ++n) {
        FI = uint8_t(FI + 1);
        FJ = uint8_t(FJ + FState[FI]);
        std::swap(FState[FI], FState[FJ]);
        data[n] ^= FState[uint8_t(FState[FI] + FState[FJ])];
    }
}

void TCipher_RC4::DecryptBlock(uint8_t* data, size_t count) {
    EncryptBlock(data, count);
}

// A stream cipher: the chaining modes do not apply.
void TCipher_RC4::EncodeInPlace(uint8_t* data, size_t size) {
    // Empty input has to stop here, because EncryptBlock would take a zero size as 32 bytes.
    if (size > 0) EncryptBlock(data, size);
}

void TCipher_RC4::DecodeInPlace(uint8_t* data, size_t size) {
    if (size > 0) EncryptBlock(data, size);
}

// Without the rewind, decoding would continue further along the key stream than encoding began.
void TCipher_RC4::RestartChain() {
    TSymmetricAlgorithm::RestartChain();
    std::memcpy(FState, fSavedState, sizeof FState);
    FI = fSavedI;
    FJ = fSavedJ;
}

}  // namespace dal
