/*
 * Implements AES with lookup tables that merge byte substitution and column mixing, so that a
 * middle round is four lookups and XORs per column. The tables are computed from field arithmetic
 * and shared by all objects. ScheduleKey expands the key into encryption round keys and derives
 * the decryption keys from them. EncryptBlock and DecryptBlock load the 16 bytes as four
 * big-endian columns, run the rounds and write the result over the input.
 */
#include <cstring>

#include "net/CRCipher.h"

namespace dal {

namespace {

// Doubles in the AES field: when the top bit falls out, 0x1B is XORed in to reduce the result, so
// 0x80 becomes 0x1B.
constexpr uint8_t Times2(uint8_t x) {
    return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0));
}

// Shift-and-add with XOR as the addition. Multiply(3, 3) adds 3, then the doubled 6, and returns
// 5.
constexpr uint8_t Multiply(uint8_t a, uint8_t b) {
    uint8_t product = 0;
    while (b) {
        if (b & 1) product ^= a;
        a = Times2(a);
        b >>= 1;
    }
    return product;
}

constexpr uint32_t RotateRight8(uint32_t v) {
    return (v >> 8) | (v << 24);
}

// The S-box and the round tables, derived from the field arithmetic of the standard.
struct AesTables {
    uint8_t sbox[256];
    uint8_t inverse[256];
    // te[t] serves the byte in row t of a column and td is its counterpart for decryption. XORing
    // one entry from each of the four tables gives a whole mixed column.
    uint32_t te[4][256];
    uint32_t td[4][256];

    constexpr AesTables() : sbox(), inverse(), te(), td() {
        for (int x = 0; x < 256; ++x) {
            // Zero has no inverse and keeps 0, which makes sbox[0] equal to 0x63.
            uint8_t inv = 0;
            if (x != 0)
                for (int y = 1; y < 256; ++y)
                    if (Multiply(uint8_t(x), uint8_t(y)) == 1) {
                        inv = uint8_t(y);
                        break;
                    }
            uint8_t s = inv;
            uint8_t r = inv;
            // XORs the inverse with its four left rotations. For x = 1 the inverse is 1, the
            // rotations are 2, 4, 8 and 16, the sum is 0x1F, and 0x63 turns it into 0x7C.
            for (int i = 0; i < 4; ++i) {
                r = uint8_t((r << 1) | (r >> 7));
                s ^= r;
            }
            s ^= 0x63;
            sbox[x] = s;
            inverse[s] = uint8_t(x);
        }
        // Needs a loop of its own: the first one fills inverse in the order of s, so it is
        // complete only when that loop ends.
        for (int x = 0; x < 256; ++x) {
            uint8_t s = sbox[x];
            // The bytes are 2s, s, s and 3s, the share one input byte has in a mixed column; 3s is
            // formed as 2s XOR s.
            uint32_t e = (uint32_t(Times2(s)) << 24) | (uint32_t(s) << 16) | (uint32_t(s) << 8) |
                         uint32_t(Times2(s) ^ s);
            uint8_t v = inverse[x];
            uint32_t d = (uint32_t(Multiply(v, 14)) << 24) | (uint32_t(Multiply(v, 9)) << 16) |
                         (uint32_t(Multiply(v, 13)) << 8) | uint32_t(Multiply(v, 11));
            // The tables for the other rows hold the same bytes, rotated right by one byte per
            // row.
            for (int t = 0; t < 4; ++t) {
                te[t][x] = e;
                td[t][x] = d;
                e = RotateRight8(e);
                d = RotateRight8(d);
            }
        }
    }
};

const AesTables& Tables() {
    static const AesTables tables;
    return tables;
}

}  // namespace

TCipher_Rijndael::TCipher_Rijndael() : TSymmetricAlgorithm(16, {256, 128, 64}) {
    ClearKeySchedule();
}

TCipher_Rijndael::~TCipher_Rijndael() {
    ClearKeySchedule();
}

void TCipher_Rijndael::ClearKeySchedule() {
    SecureZero(fEncryptKey, sizeof fEncryptKey);
    SecureZero(fDecryptKey, sizeof fDecryptKey);
}

void TCipher_Rijndael::ScheduleKey(const uint8_t* key, size_t length) {
    const AesTables& t = Tables();
    // Key lengths of 16, 24 and 32 bytes give nk = 4, 6 and 8, hence 10, 12 and 14 rounds and 44,
    // 52 and 60 words. A longer key would overrun the arrays.
    int nk = int(length / 4);
    FRounds = nk + 6;
    int total = 4 * (FRounds + 1);
    uint32_t* w = fEncryptKey;
    for (int i = 0; i < nk; ++i) w[i] = ReadUInt32BE(key + 4 * i);
    uint8_t rcon = 1;
    for (int i = nk; i < total; ++i) {
        uint32_t temp = w[i - 1];
        if (i % nk == 0) {
            // Rotates the word left by one byte and substitutes each byte in the same step: the
            // second byte supplies the top one and the top byte the lowest.
            temp = (uint32_t(t.sbox[(temp >> 16) & 0xFF]) << 24) |
                   (uint32_t(t.sbox[(temp >> 8) & 0xFF]) << 16) |
                   (uint32_t(t.sbox[temp & 0xFF]) << 8) | uint32_t(t.sbox[temp >> 24]);
            temp ^= uint32_t(rcon) << 24;
            // Doubling in the field keeps the constant within a byte: after 0x80 come 0x1B and
            // 0x36, the last being the tenth, which a 128-bit key reaches.
            rcon = Times2(rcon);
        } else if (nk > 6 && i % nk == 4) {
            // Only 256-bit keys get here: an extra substitution halfway through each group of
            // eight words, without rotation or round constant.
            temp = (uint32_t(t.sbox[temp >> 24]) << 24) |
                   (uint32_t(t.sbox[(temp >> 16) & 0xFF]) << 16) |
                   (uint32_t(t.sbox[(temp >> 8) & 0xFF]) << 8) | uint32_t(t.sbox[temp & 0xFF]);
        }
        w[i] = w[i - nk] ^ temp;
    }
    // Decryption runs the rounds backwards with InvMixColumns folded into the middle keys.
    for (int round = 0; round <= FRounds; ++round)
        for (int j = 0; j < 4; ++j) fDecryptKey[4 * round + j] = w[4 * (FRounds - round) + j];
    // The first and last round keys stay as they are, since DecryptBlock applies them outside the
    // column mixing.
    for (int i = 4; i < 4 * FRounds; ++i) {
        uint32_t v = fDecryptKey[i];
        // td includes the inverse S-box, so passing each byte through sbox first cancels that part
        // and leaves just the inverse column mixing.
        fDecryptKey[i] = t.td[0][t.sbox[v >> 24]] ^ t.td[1][t.sbox[(v >> 16) & 0xFF]] ^
                         t.td[2][t.sbox[(v >> 8) & 0xFF]] ^ t.td[3][t.sbox[v & 0xFF]];
    }
}

// Needs a schedule from ScheduleKey, and transforms exactly 16 bytes whatever count is passed.
void TCipher_Rijndael::EncryptBlock(uint8_t* data, size_t) {
    const AesTables& t = Tables();
    const uint32_t* rk = fEncryptKey;
    uint32_t s0 = ReadUInt32BE(data) ^ rk[0], s1 = ReadUInt32BE(data + 4) ^ rk[1];
    uint32_t s2 = ReadUInt32BE(data + 8) ^ rk[2], s3 = ReadUInt32BE(data + 12) ^ rk[3];
    for (int round = 1; round < FRounds; ++round) {
        rk += 4;
        // Taking the bytes of column 0 from s0, s1, s2 and s3 performs the row shift: row n comes
        // from n columns further on.
        uint32_t t0 = t.te[0][s0 >> 24] ^ t.te[1][(s1 >> 16) & 0xFF] ^ t.te[2][(s2 >> 8) & 0xFF] ^
                      t.te[3][s3 & 0xFF] ^ rk[0];
        uint32_t t1 = t.te[0][s1 >> 24] ^ t.te[1][(s2 >> 16) & 0xFF] ^ t.te[2][(s3 >> 8) & 0xFF] ^
                      t.te[3][s0 & 0xFF] ^ rk[1];
        uint32_t t2 = t.te[0][s2 >> 24] ^ t.te[1][(s3 >> 16) & 0xFF] ^ t.te[2][(s0 >> 8) & 0xFF] ^
                      t.te[3][s1 & 0xFF] ^ rk[2];
        uint32_t t3 = t.te[0][s3 >> 24] ^ t.te[1][(s0 >> 16) & 0xFF] ^ t.te[2][(s1 >> 8) & 0xFF] ^
                      t.te[3][s2 & 0xFF] ^ rk[3];
        // Every new column depends on all four old ones, so they are replaced together only after
        // t3 is computed.
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    // The last AES round has no column mixing, so it uses the plain S-box instead of te.
    auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
        return ((uint32_t(t.sbox[a >> 24]) << 24) | (uint32_t(t.sbox[(b >> 16) & 0xFF]) << 16) |
                (uint32_t(t.sbox[(c >> 8) & 0xFF]) << 8) | uint32_t(t.sbox[d & 0xFF])) ^
               k;
    };
    WriteUInt32BE(data, 0, last(s0, s1, s2, s3, rk[0]));
    WriteUInt32BE(data, 4, last(s1, s2, s3, s0, rk[1]));
    WriteUInt32BE(data, 8, last(s2, s3, s0, s1, rk[2]));
    WriteUInt32BE(data, 12, last(s3, s0, s1, s2, rk[3]));
}

void TCipher_Rijndael::DecryptBlock(uint8_t* data, size_t) {
    const AesTables& t = Tables();
    const uint32_t* rk = fDecryptKey;
    uint32_t s0 = ReadUInt32BE(data) ^ rk[0], s1 = ReadUInt32BE(data + 4) ^ rk[1];
    uint32_t s2 = ReadUInt32BE(data + 8) ^ rk[2], s3 = ReadUInt32BE(data + 12) ^ rk[3];
    for (int round = 1; round < FRounds; ++round) {
        rk += 4;
        // The columns are taken as s0, s3, s2, s1, the opposite direction to EncryptBlock, which
        // undoes the row shift.
        uint32_t t0 = t.td[0][s0 >> 24] ^ t.td[1][(s3 >> 16) & 0xFF] ^ t.td[2][(s2 >> 8) & 0xFF] ^
                      t.td[3][s1 & 0xFF] ^ rk[0];
        uint32_t t1 = t.td[0][s1 >> 24] ^ t.td[1][(s0 >> 16) & 0xFF] ^ t.td[2][(s3 >> 8) & 0xFF] ^
                      t.td[3][s2 & 0xFF] ^ rk[1];
        uint32_t t2 = t.td[0][s2 >> 24] ^ t.td[1][(s1 >> 16) & 0xFF] ^ t.td[2][(s0 >> 8) & 0xFF] ^
                      t.td[3][s3 & 0xFF] ^ rk[2];
        uint32_t t3 = t.td[0][s3 >> 24] ^ t.td[1][(s2 >> 16) & 0xFF] ^ t.td[2][(s1 >> 8) & 0xFF] ^
                      t.td[3][s0 & 0xFF] ^ rk[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    // Final round without column mixing: only the inverse S-box and the last key, which
    // ScheduleKey left untransformed.
    auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
        return ((uint32_t(t.inverse[a >> 24]) << 24) |
                (uint32_t(t.inverse[(b >> 16) & 0xFF]) << 16) |
                (uint32_t(t.inverse[(c >> 8) & 0xFF]) << 8) | uint32_t(t.inverse[d & 0xFF])) ^
               k;
    };
    WriteUInt32BE(data, 0, last(s0, s3, s2, s1, rk[0]));
    WriteUInt32BE(data, 4, last(s1, s0, s3, s2, rk[1]));
    WriteUInt32BE(data, 8, last(s2, s1, s0, s3, rk[2]));
    WriteUInt32BE(data, 12, last(s3, s2, s1, s0, rk[3]));
}

}  // namespace dal
