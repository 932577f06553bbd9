#pragma once

// Byte helpers shared by the hash, cipher and random-generator code.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Text.h"

namespace dal {

// Byte arrays of the crypto code.
using TBytes = std::vector<uint8_t>;

inline uint32_t RotateLeft32(uint32_t value, unsigned count) {
    count &= 31;
    return count == 0 ? value : (value << count) | (value >> (32 - count));
}

// Reverses the order of the low four bits (index into the GCM tables).
inline uint8_t ReverseBits4(uint8_t value) {
    return uint8_t(((value & 1) << 3) | ((value & 2) << 1) | ((value & 4) >> 1) |
                   ((value & 8) >> 3));
}

inline uint32_t ByteSwap32(uint32_t value) {
    return __builtin_bswap32(value);
}

// Byte-swaps count words of source into dest; source and dest may be the same buffer.
void ByteSwap32Buffer(const uint32_t* source, uint32_t* dest, size_t count);

// XORs count bytes of data into buffer, starting at word index index of buffer.
void XorBuffer(uint32_t* buffer, size_t index, const uint8_t* data, size_t count);

// Steps a linear congruential scramble over every byte of buffer and returns the last seed;
// a null buffer leaves the seed as it is.
uint32_t SeededScramble(uint8_t* buffer, size_t count, uint32_t seed);

// 0 when the buffers are equal, else the difference of the first unequal bytes.
int CompareBuffers(const uint8_t* a, const uint8_t* b, size_t count);

// True when the buffers are equal; the time taken does not depend on where they differ, so a
// tag check tells an attacker nothing about how many leading bytes were right.
bool EqualBuffersConstantTime(const uint8_t* a, const uint8_t* b, size_t count);

inline void WriteUInt32BE(uint8_t* buffer, size_t index, uint32_t value) {
    buffer[index] = uint8_t(value >> 24);
    buffer[index + 1] = uint8_t(value >> 16);
    buffer[index + 2] = uint8_t(value >> 8);
    buffer[index + 3] = uint8_t(value);
}

inline uint32_t ReadUInt32BE(const uint8_t* buffer) {
    return (uint32_t(buffer[0]) << 24) | (uint32_t(buffer[1]) << 16) | (uint32_t(buffer[2]) << 8) |
           uint32_t(buffer[3]);
}

inline uint32_t ReadUInt32LE(const uint8_t* buffer) {
    return uint32_t(buffer[0]) | (uint32_t(buffer[1]) << 8) | (uint32_t(buffer[2]) << 16) |
           (uint32_t(buffer[3]) << 24);
}

inline void WriteUInt32LE(uint8_t* buffer, uint32_t value) {
    buffer[0] = uint8_t(value);
    buffer[1] = uint8_t(value >> 8);
    buffer[2] = uint8_t(value >> 16);
    buffer[3] = uint8_t(value >> 24);
}

// Fills buffer from the kernel's cryptographic generator; keys, IVs, padding and generator
// seeds come from here, never from a clock. Raises platform::Exception when the kernel refuses.
void FillSecureRandom(uint8_t* buffer, size_t count);

// Zero-fills memory in a way the optimiser may not drop (key material being released).
void SecureZero(void* buffer, size_t count);

// ASCII text to String, for messages built from class names and numbers.
platform::String AsciiToString(const std::string& text);

}  // namespace dal
