/*
 * Checks the contract shared by two random generator classes: reseeding one object with the same
 * bytes repeats its output, while two objects differ even on equal seeds. Each test builds its own
 * generator through the factory in its GeneratorCase, so no generator state passes between tests.
 * The stream comparisons go through Draw, which asks for the same sequence of sizes each time, so
 * a difference comes from the generator and not from the calls.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "CryptoTestUtil.h"
#include "net/CRRNG.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

using namespace dal;
using namespace cryptotest;

namespace {

struct GeneratorCase {
    const char* name;
    std::function<std::unique_ptr<TScRandom>()> create;
};

const GeneratorCase kGenerators[] = {
    {"Base", [] { return std::make_unique<TScRandom>(); }},
    {"LFSR", [] { return std::make_unique<TScRandomLFSR>(); }},
};

class GeneratorTest : public ::testing::TestWithParam<GeneratorCase> {};

// The stream of a few calls of different sizes.
TBytes Draw(TScRandom& generator) {
    // The sizes add up to 157 bytes, long enough that two unrelated streams will not match by
    // chance.
    TBytes out;
    for (int count : {1, 7, 16, 33, 100}) {
        TBytes part(static_cast<size_t>(count));
        generator.Random(part.data(), count);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

}  // namespace

TEST_P(GeneratorTest, SameSeedTwice_GivesSameStream) {
    auto generator = GetParam().create();
    TBytes seed = Bytes("a seed of some length");
    generator->Randomize(seed);
    TBytes first = Draw(*generator);
    generator->Randomize(seed);
    EXPECT_EQ(Draw(*generator), first);
    generator->Randomize(Bytes("another seed"));
    EXPECT_NE(Draw(*generator), first);

    // The stream is not rewound after the write, so a match requires Randomize to take in the
    // whole content by itself.
    platform::TMemoryStream stream;
    stream.WriteBuffer(seed.data(), int64_t(seed.size()));
    generator->Randomize(&stream);
    EXPECT_EQ(Draw(*generator), first);
}

TEST_P(GeneratorTest, SeparateGenerators_DifferEvenWithSameSeed) {
    auto a = GetParam().create(), b = GetParam().create();
    EXPECT_NE(Draw(*a), Draw(*b));
    TBytes seed = Bytes("shared seed");
    a->Randomize(seed);
    b->Randomize(seed);
    // Each whitens with its own random key.
    EXPECT_NE(Draw(*a), Draw(*b));
}

TEST_P(GeneratorTest, FreshEntropy_ChangesTheStream) {
    auto generator = GetParam().create();
    TBytes seed = Bytes("seed");
    generator->Randomize(seed);
    TBytes seeded = Draw(*generator);
    // Both calls without a seed have identical arguments, so only newly gathered entropy can make
    // their streams differ.
    generator->Randomize(nullptr, 0, -1);
    TBytes fresh1 = Draw(*generator);
    generator->Randomize(nullptr, 0, -1);
    EXPECT_NE(fresh1, seeded);
    EXPECT_NE(Draw(*generator), fresh1);
}

TEST_P(GeneratorTest, CountZeroOrLess_LeavesBufferAlone) {
    auto generator = GetParam().create();
    TBytes buffer(8, 0xAB);
    generator->Random(buffer.data(), 0);
    generator->Random(buffer.data(), -5);
    generator->Random(buffer, 2, 0);
    EXPECT_EQ(buffer, TBytes(8, 0xAB));
    // Offset 4 plus count 5 is 9, past the 8 bytes of the buffer.
    EXPECT_THROW(generator->Random(buffer, 4, 5), platform::Exception);
}

TEST_P(GeneratorTest, Output_IsNotVisiblyBiased) {
    auto generator = GetParam().create();
    TBytes data(65536);
    generator->Random(data.data(), int(data.size()));
    int counts[256] = {};
    for (uint8_t b : data) ++counts[b];
    // 256 expected per value; a stuck or short-cycled generator lands far outside.
    for (int count : counts) {
        // The counts spread by about 16 around 256, so both limits lie more than six standard
        // deviations away.
        EXPECT_GT(count, 150);
        EXPECT_LT(count, 380);
    }
}

INSTANTIATE_TEST_SUITE_P(Generators, GeneratorTest, ::testing::ValuesIn(kGenerators),
                         [](const auto& info) { return std::string(info.param.name); });
