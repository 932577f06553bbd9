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
    fI = fJ = fSavedI = fSavedJ = 0;
    SecureZero(fState, sizeof fState);
    SecureZero(fSavedState, sizeof fSavedState);
}

void TCipher_RC4::ScheduleKey(const uint8_t* key, size_t length) {
    for (int i = 0; i < 256; ++i) fState[i] = uint8_t(i);
    uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        j = uint8_t(j + fState[i] + key[size_t(i) % length]);
        std::swap(fState[i], fState[j]);
    }
    fI = fJ = 0;
    std::memcpy(fSavedState, fState, sizeof fState);
    fSavedI = fSavedJ = 0;
}

void TCipher_RC4::EncryptBlock(uint8_t* data, size_t count) {
    if (count == 0) count = 32;
    for (size_t n = 0; n < count; ++n) {
        fI = uint8_t(fI + 1);
        fJ = uint8_t(fJ + fState[fI]);
        std::swap(fState[fI], fState[fJ]);
        data[n] ^= fState[uint8_t(fState[fI] + fState[fJ])];
    }
}

void TCipher_RC4::DecryptBlock(uint8_t* data, size_t count) {
    EncryptBlock(data, count);
}

// A stream cipher: the chaining modes do not apply.
void TCipher_RC4::EncodeInPlace(uint8_t* data, size_t size) {
    if (size > 0) EncryptBlock(data, size);
}

void TCipher_RC4::DecodeInPlace(uint8_t* data, size_t size) {
    if (size > 0) EncryptBlock(data, size);
}

void TCipher_RC4::RestartChain() {
    TSymmetricAlgorithm::RestartChain();
    std::memcpy(fState, fSavedState, sizeof fState);
    fI = fSavedI;
    fJ = fSavedJ;
}

}  // namespace dal
