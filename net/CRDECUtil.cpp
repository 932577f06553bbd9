/*
 * Provides the out-of-line byte helpers for the crypto code: swapping, XORing, scrambling,
 * comparing, random filling and wiping. They keep no state between calls and rely on the caller
 * for buffers of sufficient length.
 */
#include "net/CRDECUtil.h"

#include <cstring>

#include "platform/Exceptions.h"
#include "platform/Guid.h"

namespace dal {

void ByteSwap32Buffer(const uint32_t* source, uint32_t* dest, size_t count) {
    while (count > 0) {
        --count;
        dest[count] = ByteSwap32(source[count]);
    }
}

void XorBuffer(uint32_t* buffer, size_t index, const uint8_t* data, size_t count) {
    // index counts 32-bit words but count counts bytes: index 2 starts at byte 8.
    auto* bytes = reinterpret_cast<uint8_t*>(buffer + index);
    for (size_t i = 0; i < count; ++i) bytes[i] ^= data[i];
}

uint32_t SeededScramble(uint8_t* buffer, size_t count, uint32_t seed) {
    if (buffer == nullptr) return seed;
    for (size_t i = 0; i < count; ++i) {
        // Unsigned arithmetic wraps at 32 bits, and each output byte feeds on all the bytes before
        // it.
        seed = ((seed ^ buffer[i]) * 134775813u) + 1u;
        buffer[i] = uint8_t(seed >> 24);
    }
    return seed;
}

int CompareBuffers(const uint8_t* a, const uint8_t* b, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (a[i] != b[i]) return int(a[i]) - int(b[i]);
    return 0;
}

bool EqualBuffersConstantTime(const uint8_t* a, const uint8_t* b, size_t count) {
    // There is no early exit, and volatile keeps the compiler from adding one.
    volatile uint8_t difference = 0;
    for (size_t i = 0; i < count; ++i) difference = difference | uint8_t(a[i] ^ b[i]);
    return difference == 0;
}

void FillSecureRandom(uint8_t* buffer, size_t count) {
    if (!platform::TryFillSystemRandom(buffer, count))
        throw platform::Exception(u"Cannot read the system's random generator");
}

void SecureZero(void* buffer, size_t count) {
    // With a zero count the pointer is not used at all.
    if (count == 0) return;
    std::memset(buffer, 0, count);
    // Keeps the compiler from treating the store as dead.
    __asm__ __volatile__("" : : "r"(buffer) : "memory");
}

platform::String AsciiToString(const std::string& text) {
    return platform::String(text.begin(), text.end());
}

}  // namespace dal
