/*
 * Computes MD4, MD5, SHA-1 and SHA-256 digests on one shared buffering scheme. HashData cuts the
 * input into 64-byte blocks and GetDigest pads the last one; each algorithm supplies its own
 * CompressBlock, and the SHA side its own padding and byte order. FDigest carries the running
 * state from block to block, and FCount the message length in bytes. A message needs Initialize,
 * then any number of HashData calls, then GetDigest, which uses up the state.
 */
#include "net/CRHash.h"

#include <cstring>

#include "net/CRDECUtil.h"

namespace dal {

void THash_MD4::Initialize() {
    FCount = 0;
    std::memset(FBuffer, 0, sizeof FBuffer);
    std::memset(FDigest, 0, sizeof FDigest);
    FDigest[0] = 0x67452301;
    FDigest[1] = 0xEFCDAB89;
    FDigest[2] = 0x98BADCFE;
    FDigest[3] = 0x10325476;
    // The fifth word matters to SHA-1 only; MD4 and MD5 work on the first four.
    FDigest[4] = 0xC3D2E1F0;
}

// Between calls the first FCount % 64 bytes of FBuffer are input still waiting for a full block,
// so a message may arrive in pieces of any size.
void THash_MD4::HashData(const uint8_t* buffer, size_t count) {
    if (buffer == nullptr || count == 0) return;
    size_t buffered = size_t(FCount % 64);
    FCount += count;
    if (buffered > 0) {
        // With 60 bytes waiting and 10 arriving, room is 4: four bytes complete the block and six
        // go on to the code below.
        size_t room = 64 - buffered;
        if (count < room) {
            std::memcpy(FBuffer + buffered, buffer, count);
            return;
        }
        std::memcpy(FBuffer + buffered, buffer, room);
        CompressBlock(FBuffer);
        buffer += room;
        count -= room;
    }
    // Whole blocks straight from the caller's memory.
    while (count >= 64) {
        CompressBlock(buffer);
        buffer += 64;
        count -= 64;
    }
    // Fewer than 64 bytes remain and none are waiting from before, so they go to the front of the
    // buffer.
    if (count > 0) std::memcpy(FBuffer, buffer, count);
}

TBytes THash_MD4::GetDigest() {
    // Padding changes both the buffer and the state, so a second call without Initialize would
    // give another result.
    PadFinal();
    TBytes result(static_cast<size_t>(GetHashSize()));
    // Copies the words as they lie in memory, so PadFinal must already have put them in the
    // digest's byte order.
    std::memcpy(result.data(), FDigest, result.size());
    return result;
}

// Adds the byte 0x80, zeros and the message length in bits, filling the last block. A 3-byte
// message gets 0x80 at index 3 and its length, 24, at index 56 in little-endian form or 63 in
// big-endian form.
void THash_MD4::PadWithLength(bool bigEndianLength) {
    size_t buffered = size_t(FCount % 64);
    FBuffer[buffered] = 0x80;
    std::memset(FBuffer + buffered + 1, 0, 63 - buffered);
    // The length needs the last eight bytes. With 56 or more bytes waiting, the 0x80 mark leaves
    // no room for it, so this block is compressed and the length goes into another one.
    if (buffered > 55) {
        CompressBlock(FBuffer);
        std::memset(FBuffer, 0, 64);
    }
    uint64_t bits = FCount << 3;
    for (int i = 0; i < 8; ++i) {
        uint8_t byte = uint8_t(bits >> (8 * i));
        FBuffer[bigEndianLength ? 63 - i : 56 + i] = byte;
    }
    CompressBlock(FBuffer);
}

void THash_MD4::PadFinal() {
    PadWithLength(false);
}

namespace {

inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) {
    return (x & y) | (~x & z);
}
// Majority: a result bit is set where at least two of the three inputs have it set.
inline uint32_t G4(uint32_t x, uint32_t y, uint32_t z) {
    return (x & y) | (x & z) | (y & z);
}
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) {
    return x ^ y ^ z;
}

}  // namespace

void THash_MD4::CompressBlock(const uint8_t* block) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = ReadUInt32LE(block + 4 * i);
    uint32_t a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3];
    static const int r1[4] = {3, 7, 11, 19};
    for (int i = 0; i < 16; ++i) {
        uint32_t t = RotateLeft32(a + F(b, c, d) + x[i], r1[i % 4]);
        // The four words change roles at each step, so every word is updated once in four steps
        // and is back in its place after sixteen.
        a = d, d = c, c = b, b = t;
    }
    static const int order2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    static const int r2[4] = {3, 5, 9, 13};
    for (int i = 0; i < 16; ++i) {
        uint32_t t = RotateLeft32(a + G4(b, c, d) + x[order2[i]] + 0x5A827999, r2[i % 4]);
        a = d, d = c, c = b, b = t;
    }
    static const int order3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    static const int r3[4] = {3, 9, 11, 15};
    for (int i = 0; i < 16; ++i) {
        uint32_t t = RotateLeft32(a + H(b, c, d) + x[order3[i]] + 0x6ED9EBA1, r3[i % 4]);
        a = d, d = c, c = b, b = t;
    }
    // Adding to the former state, rather than replacing it, makes the result depend on all blocks
    // so far.
    FDigest[0] += a;
    FDigest[1] += b;
    FDigest[2] += c;
    FDigest[3] += d;
}

namespace {

const uint32_t kMD5Sine[64] = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391};

// The row is the round, i / 16, and the column i % 4: step 21 uses row 1, column 1, a shift of 9.
const int kMD5Shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

}  // namespace

void THash_MD5::CompressBlock(const uint8_t* block) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = ReadUInt32LE(block + 4 * i);
    uint32_t a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        switch (i / 16) {
            case 0:
                f = (b & c) | (~b & d);
                g = i;
                break;
            case 1:
                f = (d & b) | (~d & c);
                // Each round reads all 16 words in its own order; here steps 16, 17 and 18 read
                // words 1, 6 and 11.
                g = (5 * i + 1) % 16;
                break;
            case 2:
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
                break;
            default:
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
                break;
        }
        // The old d is saved and c takes the old b before b changes, because the sum still needs
        // the old a and b.
        uint32_t t = d;
        d = c;
        c = b;
        b = b + RotateLeft32(a + f + kMD5Sine[i] + x[g], kMD5Shift[i / 16][i % 4]);
        a = t;
    }
    FDigest[0] += a;
    FDigest[1] += b;
    FDigest[2] += c;
    FDigest[3] += d;
}

// SHA puts the high byte of the length first. Eight words are swapped, which covers SHA-256; a
// SHA-1 digest uses the first five.
void THash_SHA::PadFinal() {
    PadWithLength(true);
    // The state is kept as numbers; the digest is their big-endian bytes.
    ByteSwap32Buffer(FDigest, FDigest, 8);
}

void THash_SHA1::Initialize() {
    // Turns on the one-bit rotation in the message schedule of CompressBlock, which is what sets
    // SHA-1 apart from SHA-0.
    FRotate = true;
    THash_MD4::Initialize();
}

void THash_SHA1::CompressBlock(const uint8_t* block) {
    const bool rotate = FRotate;
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = ReadUInt32BE(block + 4 * i);
    for (int i = 16; i < 80; ++i) {
        uint32_t v = w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16];
        w[i] = rotate ? RotateLeft32(v, 1) : v;
    }
    uint32_t a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3], e = FDigest[4];
    // The round function's result arrives by value, so it is worked out from b, c and d before the
    // step moves them.
    auto step = [&](uint32_t f, uint32_t k, uint32_t word) {
        uint32_t t = RotateLeft32(a, 5) + f + e + k + word;
        e = d;
        d = c;
        c = RotateLeft32(b, 30);
        b = a;
        a = t;
    };
    // Four separate loops keep the round function out of the inner branch.
    for (int i = 0; i < 20; ++i) step((b & c) | (~b & d), 0x5A827999, w[i]);
    for (int i = 20; i < 40; ++i) step(b ^ c ^ d, 0x6ED9EBA1, w[i]);
    for (int i = 40; i < 60; ++i) step((b & c) | (b & d) | (c & d), 0x8F1BBCDC, w[i]);
    for (int i = 60; i < 80; ++i) step(b ^ c ^ d, 0xCA62C1D6, w[i]);
    FDigest[0] += a;
    FDigest[1] += b;
    FDigest[2] += c;
    FDigest[3] += d;
    FDigest[4] += e;
}

namespace {

const uint32_t kSHA256K[64] = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2};

// n must be 1 to 31, since shifting a 32-bit value by 32 is undefined; the calls below use 2 to
// 25.
inline uint32_t RotateRight32(uint32_t v, unsigned n) {
    return (v >> n) | (v << (32 - n));
}

}  // namespace

void THash_SHA2_256::Initialize() {
    // Has to come first: it resets the count and buffer but also loads the MD4 starting words,
    // which the copy below replaces with all eight of SHA-256.
    THash_MD4::Initialize();
    static const uint32_t initial[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                        0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
    std::memcpy(FDigest, initial, sizeof initial);
}

void THash_SHA2_256::CompressBlock(const uint8_t* block) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = ReadUInt32BE(block + 4 * i);
    // Each new word depends on those 2, 7, 15 and 16 places back, so the schedule must be filled
    // in rising order.
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = RotateRight32(w[i - 15], 7) ^ RotateRight32(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = RotateRight32(w[i - 2], 17) ^ RotateRight32(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3];
    uint32_t e = FDigest[4], f = FDigest[5], g = FDigest[6], h = FDigest[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t s1 = RotateRight32(e, 6) ^ RotateRight32(e, 11) ^ RotateRight32(e, 25);
        uint32_t ch = (e & f) ^ (~e & g);
        uint32_t t1 = h + s1 + ch + kSHA256K[i] + w[i];
        uint32_t s0 = RotateRight32(a, 2) ^ RotateRight32(a, 13) ^ RotateRight32(a, 22);
        uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        uint32_t t2 = s0 + maj;
        // The words move from h upwards, so that each is read before it is overwritten; d in
        // particular must feed e before it takes c.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    FDigest[0] += a;
    FDigest[1] += b;
    FDigest[2] += c;
    FDigest[3] += d;
    FDigest[4] += e;
    FDigest[5] += f;
    FDigest[6] += g;
    FDigest[7] += h;
}

}  // namespace dal
