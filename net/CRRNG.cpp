/*
 * Produces random bytes from a small internal state and passes them through a Blowfish cipher in
 * CBC mode before they reach the caller. The base generator keeps a 32-bit register that a
 * scramble function advances, while the derived one steps a 16-byte shift register through a
 * lookup table. Construction sets up the cipher first, then the register size, then the seed,
 * because seeding already runs the cipher. Seeding and generation change the register under one
 * lock, and the running count of bytes produced feeds into later clock-based seeds.
 */
#include "net/CRRNG.h"

#include <chrono>
#include <cstring>

#include "net/CRDECUtil.h"
#include "platform/Exceptions.h"

namespace dal {

namespace {

// Any constant serves: the output is whitened with a random key.
constexpr uint32_t kBasicSeed = 0x5A3C96E1;

// Narrowing to 32 bits makes the value wrap about every 49.7 days, which is harmless as it is just
// mixed into a seed.
uint32_t TickCount() {
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

uint32_t SystemRandomWord() {
    uint8_t bytes[4];
    FillSecureRandom(bytes, sizeof bytes);
    return ReadUInt32LE(bytes);
}

struct RegisterSize {
    int bits;
    uint8_t polynomial;
};

// Must stay in ascending order of bits, since the size search walks down from the last row.
const RegisterSize kRegisterSizes[34] = {
    {32, 0xF5},  {40, 0x9C},  {48, 0xED},  {56, 0xA9},   {64, 0xD8},   {72, 0xFA},  {80, 0xF5},
    {96, 0xBB},  {120, 0xE7}, {128, 0xE1}, {144, 0xA9},  {152, 0xB2},  {160, 0xB4}, {176, 0xBD},
    {200, 0xB4}, {216, 0xD1}, {304, 0xFC}, {320, 0xD8},  {336, 0xC9},  {352, 0xBD}, {400, 0xB4},
    {408, 0xFA}, {440, 0xD8}, {480, 0xBB}, {488, 0xD8},  {504, 0xFA},  {536, 0x95}, {672, 0xF6},
    {712, 0x9C}, {728, 0xB8}, {824, 0xFC}, {1128, 0xD1}, {1232, 0xF3}, {2032, 0xA3}};

}  // namespace

// Lets a derived class get the cipher without the base seeding, so that it can run its own size
// and seed steps.
TScRandom::TScRandom(TDeferSetup) : FBasicSeed(kBasicSeed) {
    CreateProtection();
}

TScRandom::TScRandom() : TScRandom(TDeferSetup{}) {
    TScRandom::SetRegisterSize(32);
    TScRandom::Randomize(nullptr, 0, -1);
}

TScRandom::~TScRandom() {
    FRegister = 0;
    FCount = 0;
}

void TScRandom::CreateProtection() {
    auto cipher = std::make_unique<TCipher_Blowfish>();
    cipher->SetMode(cmCBC);
    cipher->GenerateKey();
    cipher->GenerateIV();
    FProtection = std::move(cipher);
}

void TScRandom::SetRegisterSize(int size) {
    FSize = size;
}

// A positive count uses the caller's seed, a negative one the clock and system entropy, and zero
// or a null seed the fixed basic seed.
void TScRandom::Randomize(const uint8_t* seed, int offset, int count) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (count > 0 && seed != nullptr) {
        uint32_t value = 0;
        // Bytes are summed as little-endian words: 01 02 03 04 05 gives 0x04030201 + 5 =
        // 0x04030206.
        for (int i = 0; i < count; ++i) value += uint32_t(seed[offset + i]) << ((i % 4) * 8);
        FRegister = value;
    } else if (count < 0) {
        // The clock alone is guessable; the kernel's generator makes the seed unpredictable.
        FRegister = (TickCount() + uint32_t(FCount) + 1) ^ SystemRandomWord();
    } else {
        FRegister = FBasicSeed;
    }
    uint8_t bytes[4];
    WriteUInt32LE(bytes, FRegister);
    FProtection->CodeBuffer(bytes, sizeof bytes);
    FRegister = ReadUInt32LE(bytes);
}

void TScRandom::Randomize(platform::TStream* stream) {
    if (stream == nullptr) throw platform::Exception(u"Invalid input arguments");
    // Rewinding makes the whole stream the seed, wherever the caller left the position.
    stream->SetPosition(0);
    TBytes seed = stream->ReadRemaining();
    Randomize(seed);
    SecureZero(seed.data(), seed.size());
}

void TScRandom::Random(uint8_t* buffer, int count) {
    if (count <= 0) return;
    std::lock_guard<std::recursive_mutex> guard(FLock);
    // Starting from zeros keeps the caller's old bytes out of the result.
    std::memset(buffer, 0, size_t(count));
    FRegister = SeededScramble(buffer, size_t(count), FRegister);
    FCount += count;
    FProtection->CodeBuffer(buffer, size_t(count));
}

void TScRandom::Random(TBytes& buffer, int offset, int count) {
    if (count <= 0) return;
    // Adding as size_t avoids int overflow; a count of zero or less has already returned, whatever
    // the offset.
    if (offset < 0 || size_t(offset) + size_t(count) > buffer.size())
        throw platform::Exception(u"Invalid input arguments");
    Random(buffer.data() + offset, count);
}

TScRandomLFSR::TScRandomLFSR() : TScRandom(TDeferSetup{}) {
    SetRegisterSize(128);
    Randomize(nullptr, 0, -1);
}

TScRandomLFSR::~TScRandomLFSR() {
    SecureZero(fLfsrRegister, sizeof fLfsrRegister);
}

// Entry i is the carry-less product of i and the bit-reversed polynomial. For 0xE1 the reversal is
// 0x87, so entry 2 is 0x010E and entry 3 is 0x0189.
void TScRandomLFSR::BuildTable(uint8_t polynomial) {
    uint16_t reversed = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (polynomial & (1 << bit)) reversed |= uint16_t(1 << (7 - bit));
    for (int i = 0; i < 256; ++i) {
        uint16_t entry = 0;
        for (int bit = 7; bit >= 0; --bit) {
            entry = uint16_t(entry << 1);
            if (i & (1 << bit)) entry ^= reversed;
        }
        FTable[i] = entry;
    }
}

void TScRandomLFSR::SetRegisterSize(int size) {
    if (size == 128 && FSize == 128) return;
    // The 16-byte register is the one the step routine is built for.
    int row = 33;
    while (row > 0 && kRegisterSizes[row].bits > 128) --row;
    // The walk stops at the 128-bit row whatever size was asked for, so FLast becomes 15.
    FSize = kRegisterSizes[row].bits;
    FLast = FSize / 8 - 1;
    BuildTable(kRegisterSizes[row].polynomial);
    Randomize(nullptr, 0, 0);
}

void TScRandomLFSR::Randomize(const uint8_t* seed, int offset, int count) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FPtr = 0;
    if (count > 0 && seed != nullptr) {
        std::memset(fLfsrRegister, 0, sizeof fLfsrRegister);
        int width = FSize / 8;
        // Seeds longer than the register wrap round and add modulo 256: byte 16 lands on byte 0
        // again.
        for (int i = 0; i < count; ++i)
            fLfsrRegister[i % width] = uint8_t(fLfsrRegister[i % width] + seed[offset + i]);
    } else if (count < 0) {
        std::memset(fLfsrRegister, 0, sizeof fLfsrRegister);
        SeededScramble(fLfsrRegister, sizeof fLfsrRegister, TickCount() + uint32_t(FCount) + 1);
        uint8_t entropy[sizeof fLfsrRegister];
        FillSecureRandom(entropy, sizeof entropy);
        for (size_t i = 0; i < sizeof entropy; ++i) fLfsrRegister[i] ^= entropy[i];
        SecureZero(entropy, sizeof entropy);
    } else {
        std::memset(fLfsrRegister, 0, sizeof fLfsrRegister);
    }
    SeededScramble(fLfsrRegister, sizeof fLfsrRegister, FBasicSeed);
    FProtection->CodeBuffer(fLfsrRegister, sizeof fLfsrRegister);
}

void TScRandomLFSR::Random(uint8_t* buffer, int count) {
    if (count <= 0) return;
    std::lock_guard<std::recursive_mutex> guard(FLock);
    // The buffer fills from its end. With a table entry of 0x010E, 0x0E replaces the current
    // register byte and 0x01 is XORed into the one before it, which for index 0 is FLast.
    for (int i = count - 1; i >= 0; --i) {
        uint8_t value = fLfsrRegister[FPtr];
        buffer[i] = value;
        uint16_t step = FTable[value];
        fLfsrRegister[FPtr] = uint8_t(step);
        int previous = FPtr == 0 ? FLast : FPtr - 1;
        fLfsrRegister[previous] ^= uint8_t(step >> 8);
        FPtr = FPtr == FLast ? 0 : FPtr + 1;
    }
    FProtection->CodeBuffer(buffer, size_t(count));
    FCount += count;
}

}  // namespace dal
