/*
 * Compares the four hash classes with published digests and with OpenSSL's own functions. HashTest
 * runs once for each row of kHashes, creates the object through the row's factory and checks
 * one-shot and piecewise hashing, the padding boundaries and copying to an output buffer. A
 * separate test presets the byte count to cover lengths beyond 32 bits. The define has to precede
 * the OpenSSL headers, because these low-level functions are deprecated since OpenSSL 3.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/md4.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <functional>

#include "CryptoTestUtil.h"
#include "net/CRHash.h"
#include "platform/Exceptions.h"

using namespace dal;
using namespace cryptotest;

namespace {

struct HashCase {
    const char* name;
    THashAlgorithmClass create;
    // Matches OpenSSL's one-shot functions: data, length and an output buffer that must hold at
    // least size bytes.
    unsigned char* (*reference)(const unsigned char*, size_t, unsigned char*);
    int size;
    const char* emptyDigest;
    const char* abcDigest;
};

// The name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
const HashCase kHashes[] = {
    {"MD4", &THash_MD4::Create, &MD4, 16, "31d6cfe0d16ae931b73c59d7e0c089c0",
     "a448017aaf21d8525fc10ae87aa6729d"},
    {"MD5", &THash_MD5::Create, &MD5, 16, "d41d8cd98f00b204e9800998ecf8427e",
     "900150983cd24fb0d6963f7d28e17f72"},
    {"SHA1", &THash_SHA1::Create, &SHA1, 20, "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"SHA256", &THash_SHA2_256::Create, &SHA256, 32,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
};

class HashTest : public ::testing::TestWithParam<HashCase> {
protected:
    TBytes Reference(const TBytes& data) const {
        TBytes digest(size_t(GetParam().size));
        GetParam().reference(data.data(), data.size(), digest.data());
        return digest;
    }
};

}  // namespace

TEST_P(HashTest, StandardVectors_EmptyAndAbc) {
    auto hash = GetParam().create();
    EXPECT_EQ(hash->HashSize(), GetParam().size);
    EXPECT_EQ(ToHex(hash->ComputeHash(TBytes())), GetParam().emptyDigest);
    // The same object, reused: the previous digest must not leak into the next.
    EXPECT_EQ(ToHex(hash->ComputeHash(Bytes("abc"))), GetParam().abcDigest);
    EXPECT_EQ(ToHex(hash->ComputeHash(TBytes())), GetParam().emptyDigest);
}

TEST_P(HashTest, PaddingBoundaries_MatchReference) {
    auto hash = GetParam().create();
    // 55 bytes pad within one block, 56 need a second; 64 fill a block exactly.
    for (size_t length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u}) {
        TBytes data(length, 'a');
        EXPECT_EQ(ToHex(hash->ComputeHash(data)), ToHex(Reference(data))) << length;
    }
}

TEST_P(HashTest, RandomLengths_OneShotAndPiecewiseMatchReference) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(1234);
    auto hash = GetParam().create();
    for (int round = 0; round < 150; ++round) {
        TBytes data = RandomBytes(rng, rng() % 3000);
        TBytes expected = Reference(data);
        ASSERT_EQ(ToHex(hash->ComputeHash(data)), ToHex(expected)) << data.size();

        // Random pieces through TransformBlock, the rest through TransformFinalBlock.
        hash->Initialize();
        size_t offset = 0;
        // Stops with a chance of one in four before each piece, so the final call may get
        // everything, a part or nothing. Pieces run from 0 to 149 bytes, and so can be empty or
        // span several 64-byte blocks.
        while (offset < data.size() && rng() % 4 != 0) {
            size_t piece = std::min<size_t>(rng() % 150, data.size() - offset);
            hash->TransformBlock(data, int(offset), int(piece));
            offset += piece;
        }
        hash->TransformFinalBlock(data, int(offset), int(data.size() - offset));
        ASSERT_EQ(ToHex(hash->Hash()), ToHex(expected)) << data.size();
        // ComputeHash carries on from the object's present state, which the length test below
        // relies on, so the finished piecewise hash is cleared before the next round.
        hash->Initialize();
    }
}

TEST_P(HashTest, TransformBlock_CopiesToOutputUnlessSameSpot) {
    auto hash = GetParam().create();
    TBytes input = Bytes("0123456789"), output(12, 0);
    // Copies 5 bytes from offset 2 to offset 7, which exactly fills the 12-byte output, and
    // returns the count. Hashing a buffer onto the same offset must leave it unchanged, and 8 + 5
    // = 13 exceeds the 10 input bytes and throws.
    EXPECT_EQ(hash->TransformBlock(input, 2, 5, output, 7), 5);
    EXPECT_EQ(TBytes(output.begin() + 7, output.end()), Bytes("23456"));
    EXPECT_EQ(hash->TransformBlock(input, 0, 3, input, 0), 3);
    EXPECT_EQ(input, Bytes("0123456789"));
    EXPECT_THROW(hash->TransformBlock(input, 8, 5), platform::Exception);
}

INSTANTIATE_TEST_SUITE_P(Algorithms, HashTest, ::testing::ValuesIn(kHashes),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// Lets a test start a hash as if 4 GiB had already gone through it, so the length in the
// padding can be checked beyond 32 bits without hashing that much.
template <class THash>
class SkippedHash : public THash {
public:
    // Sets the byte count but not the chaining state, so count must be whole blocks to agree with
    // an empty block buffer. The this-> is needed because the base class depends on the template
    // parameter.
    void PretendHashed(uint64_t count) { this->FCount = count; }
};

}  // namespace

TEST(HashLength, BeyondFourGiB_LengthIsCountedIn64Bits) {
    // Times 8 this is 2^35 + 1536 bits, so the low word is 1536 and the high word 8; a 32-bit
    // count would lose the 8.
    const uint64_t skipped = (uint64_t(1) << 32) + 64 * 3;  // a whole number of blocks
    const uint64_t bits = skipped * 8;
    TBytes tail = Bytes("the bytes after four gibibytes");

    SkippedHash<THash_SHA1> ours1;
    ours1.PretendHashed(skipped);
    SHA_CTX ref1;
    SHA1_Init(&ref1);
    // Nl and Nh are the low and high words of OpenSSL's bit count. Both sides keep their initial
    // chaining state, so the digests agree if the padded length does, though they belong to no
    // real 4 GiB message.
    ref1.Nl = uint32_t(bits);
    ref1.Nh = uint32_t(bits >> 32);
    SHA1_Update(&ref1, tail.data(), tail.size());
    TBytes expected1(20);
    SHA1_Final(expected1.data(), &ref1);
    EXPECT_EQ(ToHex(ours1.ComputeHash(tail)), ToHex(expected1));

    SkippedHash<THash_SHA2_256> ours256;
    ours256.PretendHashed(skipped);
    SHA256_CTX ref256;
    SHA256_Init(&ref256);
    ref256.Nl = uint32_t(bits);
    ref256.Nh = uint32_t(bits >> 32);
    SHA256_Update(&ref256, tail.data(), tail.size());
    TBytes expected256(32);
    SHA256_Final(expected256.data(), &ref256);
    EXPECT_EQ(ToHex(ours256.ComputeHash(tail)), ToHex(expected256));

    SkippedHash<THash_MD5> ours5;
    ours5.PretendHashed(skipped);
    MD5_CTX ref5;
    MD5_Init(&ref5);
    ref5.Nl = uint32_t(bits);
    ref5.Nh = uint32_t(bits >> 32);
    MD5_Update(&ref5, tail.data(), tail.size());
    TBytes expected5(16);
    MD5_Final(expected5.data(), &ref5);
    EXPECT_EQ(ToHex(ours5.ComputeHash(tail)), ToHex(expected5));
}
