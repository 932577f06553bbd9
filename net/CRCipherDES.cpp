/*
 * Implements single and Triple DES on 8-byte blocks held as big-endian 64-bit values. MakeKeys
 * turns 8 key bytes into sixteen round keys; a block then passes through InitialPermutation, one
 * or three runs of Rounds, and FinalPermutation, which writes it back over the input. Decryption
 * is the same path with the round keys taken in reverse. The S-boxes and the P permutation are
 * merged into lookup tables that are built on first use and shared by all objects.
 */
#include <cstring>

#include "net/CRCipher.h"

namespace dal {

namespace {

// Entry i names the input bit, counted from 1 at the most significant end, that becomes output bit
// i + 1. FinalPermutation reads the same table the other way round, so there is no second table to
// keep in step.
const uint8_t kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
    14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
    27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};

const uint8_t kPermutation[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                  2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// The first 28 entries fill c and the last 28 fill d. Bits 8, 16, 24 and so on up to 64, the
// parity bits, do not occur, so they have no effect on the schedule and are not checked.
const uint8_t kPermutedChoice1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                      10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                      63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                      14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

const uint8_t kPermutedChoice2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The shifts add up to 28, a full turn of each 28-bit half.
const uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Each box is stored as four rows of sixteen, hence the index row * 16 + column.
const uint8_t kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Bit n (1-based from the most significant) of a width-bit value.
inline uint64_t Bit(uint64_t value, int n, int width) {
    // n must lie in 1..width: n = 1 with width 64 shifts by 63 and yields the top bit, n = 64
    // yields the lowest.
    return (value >> (width - n)) & 1;
}

// The S-boxes followed by the P permutation, for each box and 6-bit input.
struct SpTables {
    uint32_t sp[8][64];
    SpTables() {
        for (int box = 0; box < 8; ++box)
            for (int v = 0; v < 64; ++v) {
                // The outer two bits of the input choose the row and the inner four the column.
                // For v = 33 (binary 100001) the row is 3 and the column 0, so box 0 gives entry
                // 48, which is 15.
                int row = ((v >> 4) & 2) | (v & 1);
                int column = (v >> 1) & 15;
                // Box 0 lands in the top nibble and box 7 in the lowest. As no two boxes share a
                // bit, permuting each output alone and XORing the results equals permuting the
                // joined word.
                uint32_t out = uint32_t(kSBoxes[box][row * 16 + column]) << (28 - 4 * box);
                uint32_t permuted = 0;
                for (int j = 0; j < 32; ++j)
                    permuted = (permuted << 1) | uint32_t(Bit(out, kPermutation[j], 32));
                sp[box][v] = permuted;
            }
    }
};

const SpTables& Sp() {
    // A function-local static is built on the first call, and the language guarantees that
    // concurrent first calls build it once.
    static const SpTables tables;
    return tables;
}

uint32_t RoundFunction(uint32_t r, const uint8_t* key) {
    const SpTables& t = Sp();
    // Rotating right by one puts bit 32 ahead of bit 1, so the expansion to 48 bits becomes eight
    // six-bit windows, each four bits further on and overlapping its neighbour by two. Window 0 is
    // bits 32, 1, 2, 3, 4, 5.
    uint32_t rotated = (r >> 1) | (r << 31);
    uint32_t result = 0;
    for (int i = 0; i < 7; ++i) result ^= t.sp[i][((rotated >> (26 - 4 * i)) & 0x3F) ^ key[i]];
    // The last window wraps round the end of the word; the loop's formula would need a shift by
    // -2, so it is taken after rotating left by two instead.
    result ^= t.sp[7][(((rotated << 2) | (rotated >> 30)) & 0x3F) ^ key[7]];
    return result;
}

}  // namespace

TCipher_1DES::TCipher_1DES() : TCipher_1DES(TKeySizes{64, 64, 0}) {}

TCipher_1DES::TCipher_1DES(TKeySizes legalKeySizes) : TSymmetricAlgorithm(8, legalKeySizes) {
    ClearKeySchedule();
}

TCipher_1DES::~TCipher_1DES() {
    ClearKeySchedule();
}

// Wipes all three schedules, so Triple DES needs no override or destructor of its own.
void TCipher_1DES::ClearKeySchedule() {
    SecureZero(fKeys, sizeof fKeys);
}

// Reads exactly 8 bytes of key. The halves c and d carry over from round to round, so the rounds
// have to be generated in order.
void TCipher_1DES::MakeKeys(const uint8_t* key, TDesKeys& keys) {
    uint64_t k = 0;
    for (int i = 0; i < 8; ++i) k = (k << 8) | key[i];
    uint32_t c = 0, d = 0;
    for (int i = 0; i < 28; ++i) c = (c << 1) | uint32_t(Bit(k, kPermutedChoice1[i], 64));
    for (int i = 28; i < 56; ++i) d = (d << 1) | uint32_t(Bit(k, kPermutedChoice1[i], 64));
    for (int round = 0; round < 16; ++round) {
        for (int s = 0; s < kShifts[round]; ++s) {
            // Rotation within 28 bits: bit 27 returns as bit 0 and the mask drops what moved past
            // the top. 0x8000000 becomes 1.
            c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
        }
        // c becomes bits 1 to 28 and d bits 29 to 56, the numbering kPermutedChoice2 expects.
        uint64_t cd = (uint64_t(c) << 28) | d;
        for (int chunk = 0; chunk < 8; ++chunk) {
            uint8_t v = 0;
            for (int j = 0; j < 6; ++j)
                v = uint8_t((v << 1) | Bit(cd, kPermutedChoice2[chunk * 6 + j], 56));
            keys[round][chunk] = v;
        }
    }
}

uint64_t TCipher_1DES::InitialPermutation(const uint8_t* data) {
    uint64_t in = 0;
    for (int i = 0; i < 8; ++i) in = (in << 8) | data[i];
    uint64_t out = 0;
    for (int i = 0; i < 64; ++i) out = (out << 1) | Bit(in, kInitialPermutation[i], 64);
    return out;
}

// Inverse of InitialPermutation: for i = 0 the top bit of block moves to bit 58, shift 64 - 58 =
// 6, the bit InitialPermutation took it from.
void TCipher_1DES::FinalPermutation(uint64_t block, uint8_t* data) {
    uint64_t out = 0;
    for (int i = 0; i < 64; ++i)
        if ((block >> (63 - i)) & 1) out |= uint64_t(1) << (64 - kInitialPermutation[i]);
    // The lowest byte goes out first, into data[7], which restores the big-endian order used when
    // reading.
    for (int i = 7; i >= 0; --i) {
        data[i] = uint8_t(out);
        out >>= 8;
    }
}

uint64_t TCipher_1DES::Rounds(uint64_t block, const TDesKeys& keys, bool decrypt) {
    uint32_t l = uint32_t(block >> 32), r = uint32_t(block);
    for (int round = 0; round < 16; ++round) {
        // The same round undoes itself when the keys come in reverse, so decryption needs no
        // separate round function.
        uint32_t next = l ^ RoundFunction(r, keys[decrypt ? 15 - round : round]);
        l = r;
        r = next;
    }
    // The halves are returned swapped, cancelling the exchange made by the last round. Without
    // this a run with reversed keys would not invert a run with forward keys, and the Triple DES
    // passes could not be chained.
    return (uint64_t(r) << 32) | l;
}

void TCipher_1DES::ScheduleKey(const uint8_t* key, size_t) {
    MakeKeys(key, fKeys[0]);
}

void TCipher_1DES::EncryptBlock(uint8_t* data, size_t) {
    FinalPermutation(Rounds(InitialPermutation(data), fKeys[0], false), data);
}

void TCipher_1DES::DecryptBlock(uint8_t* data, size_t) {
    FinalPermutation(Rounds(InitialPermutation(data), fKeys[0], true), data);
}

TCipher_3DES::TCipher_3DES() : TCipher_1DES(TKeySizes{192, 128, 64}) {}

// Needs at least 16 bytes of key; the third schedule depends on whether 24 are there.
void TCipher_3DES::ScheduleKey(const uint8_t* key, size_t length) {
    MakeKeys(key, fKeys[0]);
    MakeKeys(key + 8, fKeys[1]);
    // A two-key key uses K1 again as K3.
    MakeKeys(length >= 24 ? key + 16 : key, fKeys[2]);
}

// Encrypt, decrypt, encrypt. The final and initial permutations between the passes would cancel,
// so each is done just once. With three equal keys the first two passes undo each other and the
// result is that of single DES.
void TCipher_3DES::EncryptBlock(uint8_t* data, size_t) {
    uint64_t block = InitialPermutation(data);
    block = Rounds(block, fKeys[0], false);
    block = Rounds(block, fKeys[1], true);
    block = Rounds(block, fKeys[2], false);
    FinalPermutation(block, data);
}

// Undoes EncryptBlock from the outside in: the third key comes first and each direction is
// flipped.
void TCipher_3DES::DecryptBlock(uint8_t* data, size_t) {
    uint64_t block = InitialPermutation(data);
    block = Rounds(block, fKeys[2], true);
    block = Rounds(block, fKeys[1], false);
    block = Rounds(block, fKeys[0], true);
    FinalPermutation(block, data);
}

}  // namespace dal
