/*
 * Checks Base64 encoding and decoding of byte arrays and streams against fixed text pairs and
 * against OpenSSL's EVP_EncodeBlock. Text turns results back into strings so that failures print
 * readably. The random tests use fixed mt19937 seeds, so a failing round can be repeated. The
 * stream test builds its input with the array encoder and then checks both stream directions
 * against the same data.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "CryptoTestUtil.h"
#include "net/CRBase64.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

using namespace dal;
using namespace cryptotest;

namespace {

std::string Text(const TBytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(Base64, Rfc4648Vectors_EncodeAndDecode) {
    const std::pair<const char*, const char*> cases[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"},
                                                         {"abc", "YWJj"},
                                                         {"ab", "YWI="},
                                                         {"a", "YQ=="}};
    for (auto [plain, encoded] : cases) {
        EXPECT_EQ(Text(TBase64::Encode(Bytes(plain))), encoded) << plain;
        EXPECT_EQ(Text(TBase64::Decode(Bytes(encoded))), plain) << encoded;
    }
}

// Blanks, tabs and line breaks don't count towards a group of four, and a last group of two
// characters decodes without its padding: Yg gives the single byte b. In the last case the first =
// ends the decoding, so the Zm9v after it adds nothing.
TEST(Base64, Decode_SkipsLineBreaksAndStopsAtPad) {
    EXPECT_EQ(Text(TBase64::Decode(Bytes("Zm9v\r\nYmFy\r\n"))), "foobar");
    EXPECT_EQ(Text(TBase64::Decode(Bytes(" Zm 9v\tYg"))), "foob");
    EXPECT_EQ(Text(TBase64::Decode(Bytes("YQ==Zm9v"))), "a");
}

TEST(Base64, OffsetAndCount_UseOnlyThatRange) {
    // The arguments are offset, then count: 2, 3 picks abc out of xxabcxx. Two bytes from offset 2
    // would run past a three-byte input and must throw.
    EXPECT_EQ(Text(TBase64::Encode(Bytes("xxabcxx"), 2, 3)), "YWJj");
    EXPECT_EQ(Text(TBase64::Decode(Bytes("..YWJj.."), 2, 4)), "abc");
    EXPECT_THROW(TBase64::Encode(Bytes("abc"), 2, 2), platform::Exception);
}

TEST(Base64, RandomData_MatchesReferenceAndRoundTrips) {
    std::mt19937 rng(7);
    for (int round = 0; round < 100; ++round) {
        TBytes data = RandomBytes(rng, rng() % 500);
        // EVP_EncodeBlock also writes a terminating zero, hence the extra byte. Four input bytes
        // need 4 * 2 + 1 = 9 bytes of room, and resize then cuts the buffer to the 8 characters
        // written.
        TBytes expected(4 * ((data.size() + 2) / 3) + 1);
        int written = EVP_EncodeBlock(expected.data(), data.data(), int(data.size()));
        expected.resize(size_t(written));
        TBytes encoded = TBase64::Encode(data);
        ASSERT_EQ(encoded, expected);
        ASSERT_EQ(TBase64::Decode(encoded), data);
    }
}

TEST(Base64, Streams_GroupSplitAcrossChunks) {
    std::mt19937 rng(11);
    TBytes data = RandomBytes(rng, 150000);
    // Line breaks every 64 characters shift the groups so that chunk borders fall inside one.
    TBytes plain = TBase64::Encode(data), text;
    for (size_t i = 0; i < plain.size(); ++i) {
        if (i > 0 && i % 64 == 0) text.insert(text.end(), {'\r', '\n'});
        text.push_back(plain[i]);
    }
    ASSERT_NE((TBase64::kStreamChunk - 1) % 66, 0u);

    platform::TMemoryStream in, out;
    in.WriteBuffer(text.data(), int64_t(text.size()));
    in.SetPosition(0);
    // The output stream already holds 35 bytes and is rewound, so decoding has to overwrite from
    // position 0. The comparison below covers the stream's full Size.
    out.WriteBuffer("stale content that must be cut away", 35);
    out.SetPosition(0);
    TBase64::Decode(&in, &out);
    EXPECT_EQ(TBytes(out.Memory(), out.Memory() + out.Size()), data);

    platform::TMemoryStream source, encoded;
    source.WriteBuffer(data.data(), int64_t(data.size()));
    source.SetPosition(0);
    TBase64::Encode(&source, &encoded);
    EXPECT_EQ(TBytes(encoded.Memory(), encoded.Memory() + encoded.Size()), plain);
}

TEST(Base64, Streams_RejectMissingOrSameStream) {
    platform::TMemoryStream stream;
    EXPECT_THROW(TBase64::Encode(&stream, &stream), platform::Exception);
    EXPECT_THROW(TBase64::Decode(nullptr, &stream), platform::Exception);
}
