/*
 * Checks the foundation classes for encodings, stream decoders, string builders, memory streams
 * and raw memory access against literal bytes and texts. Encodings are compared by pointer, since
 * one object stands for each code page, and the parameterized suites send one list of texts
 * through both directions of a conversion. The builder and stream tests follow three separate
 * quantities, the content length, the array capacity and, for streams, the position, and check
 * which of them a call may change. Expected values assume that the ANSI code page is 1252, except
 * where a test switches it for a scope.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "foundation/CLRClasses.h"
#include "platform/TestSwitches.h"
#include "platform/TextConvert.h"

namespace dal {
namespace {

using platform::String;

// Takes ints so that character literals, values above 0x7F and run-time results such as that of
// Marshal::ReadByte fit in one list without a narrowing error.
TBytes Bytes(std::initializer_list<int> values) {
    return TBytes(values.begin(), values.end());
}

// ---- Encoding objects

TEST(EncodingTest, GetEncoding_GivesTheSingletonsAndCachesOthers) {
    // These comparisons are of addresses: ASCII, ANSI and Default have to be the very same object,
    // not merely equal in behaviour.
    EXPECT_EQ(Encoding::ASCII(), Encoding::Default());
    EXPECT_EQ(Encoding::ANSI(), Encoding::Default());
    EXPECT_EQ(Encoding::GetEncoding(1200), Encoding::Unicode());
    EXPECT_EQ(Encoding::GetEncoding(1201), Encoding::BigEndianUnicode());
    EXPECT_EQ(Encoding::GetEncoding(65001), Encoding::UTF8());
    EXPECT_EQ(Encoding::GetEncoding(platform::GetACP()), Encoding::Default());

    // 1251 is not the ANSI code page here, so it gets an object of its own, and the second request
    // must return that same object.
    Encoding* cyrillic = Encoding::GetEncoding(1251);
    EXPECT_EQ(Encoding::GetEncoding(1251), cyrillic);
    EXPECT_NE(cyrillic, Encoding::Default());
    EXPECT_STREQ(cyrillic->ClassNameA(), "CodePageEncoding");
    {
        // The ANSI code page is asked for on every call.
        auto codePage = qvtest::ScopedCodePage(1251);
        // The check for the ANSI code page has to come before the lookup of cached objects, or the
        // object made above would be returned here.
        EXPECT_EQ(Encoding::GetEncoding(1251), Encoding::Default());
    }
    // With the scope over, the earlier object is found again: the switch neither replaced nor
    // dropped it.
    EXPECT_EQ(Encoding::GetEncoding(1251), cyrillic);
}

TEST(EncodingTest, GetEncoding_UnknownCodePageRaisesOSError) {
    EXPECT_THROW(Encoding::GetEncoding(4242), platform::EOSError);
    EXPECT_THROW(Encoding::GetEncoding(4242), platform::EOSError);  // nothing half-cached
}

// The base class can be constructed, so a conversion it does not implement shows up as an
// exception at the call and not as a compile error.
TEST(EncodingTest, AbstractBase_RaisesAbstractError) {
    Encoding base;
    EXPECT_THROW(base.GetBytes(String(u"x")), platform::EAbstractError);
    EXPECT_THROW(base.GetWideString(TBytes{1}), platform::EAbstractError);
}

struct EncodingCase {
    const char* name;
    // A function and not an object, so that the encoding is fetched while the test runs rather
    // than when the parameter list is built.
    Encoding* (*encoding)();
    String text;
    TBytes bytes;
};

// googletest finds this by argument-dependent lookup and prints the case name in failures instead
// of the raw contents of the struct.
void PrintTo(const EncodingCase& c, std::ostream* os) {
    *os << c.name;
}

class EncodingBytesTest : public testing::TestWithParam<EncodingCase> {};

TEST_P(EncodingBytesTest, GetBytesAndGetStringRoundTrip) {
    const EncodingCase& c = GetParam();
    Encoding* encoding = c.encoding();
    EXPECT_EQ(encoding->GetBytes(c.text), c.bytes);
    EXPECT_EQ(encoding->GetString(c.bytes), c.text);
    // The partial forms: the text at byte 1 of a larger array, and back from there.
    TBytes target(c.bytes.size() + 2, 0xEE);
    // The character index counts from 1 and the byte index from 0: character 1 with the full size
    // is the whole text, and byte 1 is the second element of the target.
    EXPECT_EQ(encoding->GetBytes(c.text, 1, static_cast<int>(c.text.size()), target, 1),
              static_cast<int>(c.bytes.size()));
    EXPECT_EQ(TBytes(target.begin() + 1, target.end() - 1), c.bytes);
    // The first and last bytes are guards. They keep 0xEE only if the conversion wrote exactly the
    // bytes between them.
    EXPECT_EQ(target.front(), 0xEE);
    EXPECT_EQ(target.back(), 0xEE);
    EXPECT_EQ(encoding->GetWideString(target, 1, static_cast<int>(c.bytes.size())), c.text);
}

// Wrapped in a function without parameters so that it fits the encoding member of the case
// structs.
Encoding* Cyrillic() {
    return Encoding::GetEncoding(1251);
}
Encoding* ShiftJis() {
    return Encoding::GetEncoding(932);
}

// The UTF-8 text has characters of one, two, three and four bytes, ten in all. The UTF-16BE text
// is built with an explicit length of 3, because its zero character would otherwise end it after
// "A". The lambda turns each case name into the test's suffix, so names must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Encodings, EncodingBytesTest,
    testing::Values(
        EncodingCase{"Ansi1252", Encoding::Default, u"Caf\u00e9 \u20ac",
                     Bytes({'C', 'a', 'f', 0xE9, ' ', 0x80})},
        EncodingCase{"Utf8", Encoding::UTF8, u"A\u00e9\u20ac\U0001F600",
                     Bytes({'A', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80})},
        EncodingCase{"Utf16LE", Encoding::Unicode, u"A\u20ac", Bytes({'A', 0, 0xAC, 0x20})},
        EncodingCase{"Utf16BE", Encoding::BigEndianUnicode, String(u"A\0\u20ac", 3),
                     Bytes({0, 'A', 0, 0, 0x20, 0xAC})},
        EncodingCase{"CodePage1251", Cyrillic, u"\u0414\u0430", Bytes({0xC4, 0xE0})},
        EncodingCase{"CodePage932", ShiftJis, u"a\u3042", Bytes({'a', 0x82, 0xA0})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EncodingTest, BigEndian_DecodesPastEmbeddedNul) {
    EXPECT_EQ(
        Encoding::BigEndianUnicode()->GetWideString(Bytes({0x00, 0x41, 0x00, 0x00, 0x00, 0x42})),
        String(u"A\0B", 3));
    // An odd last byte is not part of the text.
    EXPECT_EQ(Encoding::BigEndianUnicode()->GetWideString(Bytes({0x00, 0x41, 0x00})), u"A");
    // Five bytes hold two whole units. The single 'c' is half a unit and is dropped, in this byte
    // order as in the other.
    EXPECT_EQ(Encoding::Unicode()->GetWideString(Bytes({'a', 0, 'b', 0, 'c'})), u"ab");
    // The bytes are first read as U+00E9 and then written in the ANSI code page, where that
    // character is the single byte 0xE9.
    EXPECT_EQ(Encoding::BigEndianUnicode()->GetAnsiString(Bytes({0x00, 0xE9})), "\xE9");
}

// The euro sign needs three bytes and the x one more, so four bytes meet a target of three. The
// euro sign alone would have fitted, so an unchanged target shows that the size is checked before
// anything is written.
TEST(EncodingTest, Utf8IntoShortArray_RaisesAndWritesNothing) {
    TBytes target(3, 0xEE);
    try {
        Encoding::UTF8()->GetBytes(String(u"\u20acx"), 1, 2, target, 0);
        FAIL() << "no error";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(), u"Invalid buffer length");
    }
    EXPECT_EQ(target, TBytes(3, 0xEE));
}

TEST(EncodingTest, RangesOutsideTheArray_RaiseArgumentException) {
    const TBytes four(4, 'a');
    for (Encoding* encoding : {Encoding::Default(), Encoding::UTF8(), Encoding::Unicode(),
                               Encoding::BigEndianUnicode(), Cyrillic()}) {
        // Start 3 with count 2 would end at 5 in an array of four.
        EXPECT_THROW(encoding->GetWideString(four, 3, 2), ArgumentException);
        EXPECT_THROW(encoding->GetWideString(four, -1, 2), ArgumentException);
        TBytes target(1);
        // Character 2 is the last one of "ab", so a count of 2 reaches one past the end.
        EXPECT_THROW(encoding->GetBytes(String(u"ab"), 2, 2, target, 0), ArgumentException);
    }
    EXPECT_THROW(Encoding::Convert(Encoding::UTF8(), Encoding::UTF8(), four, 2, 3),
                 ArgumentException);
}

// 0xFF and 0xFE cannot occur in UTF-8, so decoding and encoding them again would put replacement
// characters in their place. Getting them back unchanged proves that equal source and target
// objects skip the conversion.
TEST(EncodingTest, Convert_SameObjectCopiesTheRangeUndecoded) {
    const TBytes invalid = Bytes({'x', 0xFF, 0xFE, 'y'});
    EXPECT_EQ(Encoding::Convert(Encoding::UTF8(), Encoding::UTF8(), invalid, 1, 2),
              Bytes({0xFF, 0xFE}));
    EXPECT_EQ(Encoding::Convert(Encoding::UTF8(), Encoding::Unicode(), Bytes({0xC3, 0xA9})),
              Bytes({0xE9, 0x00}));
    // Two different objects go through UTF-16: 0xC4 is U+0414 in code page 1251, which is 0xD0
    // 0x94 in UTF-8.
    EXPECT_EQ(Encoding::Convert(Cyrillic(), Encoding::UTF8(), Bytes({0xC4})), Bytes({0xD0, 0x94}));
}

TEST(EncodingTest, MaxCounts) {
    // Three bytes for each UTF-16 unit is enough: a unit on its own takes at most three, and a
    // surrogate pair takes four for its two units.
    EXPECT_EQ(Encoding::UTF8()->GetMaxByteCount(10), 30);
    EXPECT_EQ(Encoding::Unicode()->GetMaxByteCount(10), 20);
    // Seven bytes hold three whole units; the division rounds down.
    EXPECT_EQ(Encoding::Unicode()->GetMaxCharCount(7), 3);
    EXPECT_EQ(Encoding::Default()->GetMaxCharCount(7), 7);
}

// An AnsiString is widened through the ANSI code page before the target encoding sees it. So 0x80
// becomes U+20AC and then 0xAC 0x20 in UTF-16, not 0x80 0x00.
TEST(EncodingTest, AnsiString_ConvertsThroughTheAnsiCodePage) {
    EXPECT_EQ(Encoding::UTF8()->GetBytes(AnsiString("\xE9")), Bytes({0xC3, 0xA9}));
    EXPECT_EQ(Encoding::UTF8()->GetAnsiString(Bytes({0xC3, 0xA9})), "\xE9");
    EXPECT_EQ(Encoding::Unicode()->GetBytes(AnsiString("\x80")), Bytes({0xAC, 0x20}));
    EXPECT_EQ(Encoding::Default()->GetBytes(AnsiString("\x01\xFF")), Bytes({0x01, 0xFF}));
}

// ---- Decoding piece by piece

struct PieceCase {
    const char* name;
    Encoding* (*encoding)();
    // Only the text is stored. The test gets the bytes by encoding it with the same encoding, so
    // the byte tables above are what vouch for the encoders.
    String text;
};

void PrintTo(const PieceCase& c, std::ostream* os) {
    *os << c.name;
}

class DecoderTest : public testing::TestWithParam<PieceCase> {};

// Every piece size splits some character; the joined result must still be the text.
TEST_P(DecoderTest, PiecesSplitInsideCharactersDecodeWhole) {
    const PieceCase& c = GetParam();
    const TBytes bytes = c.encoding()->GetBytes(c.text);
    // With size 2 the UTF-8 case starts with 'a' 0xC3 and then 0xA9 0xE2, so both pieces end
    // inside a character and the decoder has to carry one byte over each time.
    for (size_t pieceSize = 1; pieceSize <= 7; ++pieceSize) {
        // A decoder keeps unfinished bytes between calls, so each piece size starts with a new
        // one.
        std::unique_ptr<Decoder> decoder = c.encoding()->GetDecoder();
        String joined;
        for (size_t at = 0; at < bytes.size(); at += pieceSize) {
            const size_t n = std::min(pieceSize, bytes.size() - at);
            // The last argument is the flush flag. It is true just for the piece that ends at the
            // last byte; an earlier flush would turn a split character into a replacement.
            joined += decoder->Decode(bytes.data() + at, n, at + n == bytes.size());
        }
        EXPECT_EQ(joined, c.text) << "piece size " << pieceSize;
        EXPECT_EQ(decoder->Pending(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, DecoderTest,
    testing::Values(PieceCase{"Utf8", Encoding::UTF8, u"a\u00e9\u20ac\U0001F600z\u0414"},
                    PieceCase{"Utf16LE", Encoding::Unicode, u"a\u00e9\U0001F600"},
                    PieceCase{"Utf16BE", Encoding::BigEndianUnicode, u"a\u00e9\U0001F600"},
                    PieceCase{"ShiftJis", ShiftJis, u"a\u3042\u3044b\u6F22"},
                    // Second bytes below 0x80 (a backslash) are no ASCII characters.
                    PieceCase{"ShiftJisLowSecondByte", ShiftJis, u"x\u30bd\u8868\\y\u30bd"},
                    PieceCase{"Ansi", Encoding::Default, u"caf\u00e9"},
                    // ASCII and other runs take turns: each other run is converted alone.
                    PieceCase{"AnsiRunsBetweenAscii", Encoding::Default,
                              u"Troms\u00f8 \u00e9t\u00e9 x\u00e9\u00e9y\u20ac"}),
    [](const auto& info) { return std::string(info.param.name); });

// A byte the code page leaves undefined becomes '?'; the characters around it are kept. The
// five that 1252 leaves unassigned are the C1 controls of their numbers, as the text
// conversions read them.
TEST(DecoderTest, AnsiUndefinedBytesBecomeQuestionMarks) {
    // In code page 1253 the byte 0xAA has no character, while 0xE9 is the small iota. The
    // undefined byte is tried both before another non-ASCII byte and at the very end.
    std::unique_ptr<Decoder> greek = Encoding::GetEncoding(1253)->GetDecoder();
    const TBytes bytes = Bytes({'a', 0xAA, 0xE9, 'b', 0xAA});
    EXPECT_EQ(greek->GetWideString(bytes, 0, int(bytes.size()), true), u"a?\u03b9b?");
    std::unique_ptr<Decoder> decoder = Encoding::Default()->GetDecoder();
    const TBytes unassigned = Bytes({'a', 0x81, 0xE9, 'b', 0x9D});
    EXPECT_EQ(decoder->GetWideString(unassigned, 0, int(unassigned.size()), true),
              u"a\u0081\u00e9b\u009d");
}

TEST(DecoderTest, Utf8SplitCharacterWaitsForItsRest) {
    // One decoder serves all the calls, with start and count cutting the array. The first call
    // takes 'x' and 0xE2 and holds the latter back, the second adds 0x82 and still gives nothing,
    // and the third brings 0xAC and completes the euro sign.
    std::unique_ptr<Decoder> decoder = Encoding::UTF8()->GetDecoder();
    const TBytes euro = Bytes({'x', 0xE2, 0x82, 0xAC});
    EXPECT_EQ(decoder->GetWideString(euro, 0, 2), u"x");
    EXPECT_EQ(decoder->Pending(), 1u);
    EXPECT_EQ(decoder->GetWideString(euro, 2, 1), u"");
    EXPECT_EQ(decoder->GetWideString(euro, 3, 1), u"\u20ac");
    // Flushed unfinished bytes become the replacement character instead of vanishing.
    EXPECT_EQ(decoder->GetWideString(euro, 1, 2, true), u"\ufffd");
    EXPECT_EQ(decoder->Pending(), 0u);
}

// ---- String builders

TEST(StringBuilderTest, OneCharacterAppendsGrowByHalfPlusOne) {
    // A full builder grows to length plus added characters plus half the old capacity, rounded
    // down. From 0 that gives 0+1+0=1, 1+1+0=2 and 2+1+1=4; the fourth character fits, and the
    // fifth gives 4+1+2=7.
    WideStringBuilder builder(0);
    std::vector<int> capacities;
    for (int i = 0; i < 5; ++i) {
        builder.Append(u'x');
        capacities.push_back(builder.GetCapacity());
    }
    EXPECT_EQ(capacities, (std::vector<int>{1, 2, 4, 4, 7}));
    // Adding nothing must not trigger growth.
    builder.Append(u"");
    EXPECT_EQ(builder.GetCapacity(), 7);
    builder.Append(u"abcdef");  // 5 + 6 + 7 div 2
    EXPECT_EQ(builder.GetCapacity(), 14);
    EXPECT_EQ(builder.ToString(), u"xxxxxabcdef");
}

// Shortening only moves the length and leaves the characters in the array. GetChar therefore still
// reads index 3, and setting the length back to 5 brings "hello" back. Indices outside the
// capacity read as zero instead of raising.
TEST(StringBuilderTest, SetLength_KeepsOldContentAndZeroesNewRoom) {
    AnsiStringBuilder builder("hello", 8);
    builder.SetLength(2);
    EXPECT_EQ(builder.ToString(), "he");
    EXPECT_EQ(builder.GetChar(3), 'l');  // past the length, inside the capacity
    EXPECT_EQ(builder.GetChar(8), '\0');
    EXPECT_EQ(builder.GetChar(-1), '\0');
    builder.SetLength(5);
    EXPECT_EQ(builder.ToString(), "hello");
    builder.SetLength(12);  // free 3 < 12: 12 + 5 + 8 div 2
    EXPECT_EQ(builder.GetCapacity(), 21);
    EXPECT_EQ(builder.ToString(), std::string("hello\0\0\0\0\0\0\0", 12));
    builder.SetLength(0);
    EXPECT_EQ(builder.ToString(), "");
}

// The search goes on after the inserted text. Otherwise replacing "a" by "aa" would find its own
// output again and never finish. It also does not look back: in "aaa" the first two characters
// become "b", and the single "a" left over stays, giving "ba".
TEST(StringBuilderTest, Replace_ResumesBehindTheReplacement) {
    struct Case {
        const char16_t* text;
        const char16_t* oldValue;
        const char16_t* newValue;
        const char16_t* expected;
    };
    const Case cases[] = {
        {u"banana", u"a", u"aa", u"baanaanaa"}, {u"banana", u"an", u"", u"ba"},
        {u"banana", u"na", u"NA", u"baNANA"},   {u"banana", u"x", u"y", u"banana"},
        {u"aaa", u"aa", u"b", u"ba"},           {u"a'b'", u"'", u"''", u"a''b''"},
    };
    for (const Case& c : cases) {
        WideStringBuilder builder(c.text, 0);
        builder.Replace(c.oldValue, c.newValue);
        EXPECT_EQ(builder.ToString(), c.expected) << platform::Utf16ToUtf8(c.text);
    }
}

// Random edits against std::u16string.
TEST(StringBuilderTest, RandomEdits_MatchAPlainString) {
    // The fixed seed repeats the same edits on each run of a build, so the step number in a
    // failure is enough to reproduce it.
    std::mt19937 random(11);
    WideStringBuilder builder(0);
    std::u16string model;
    for (int step = 0; step < 2000; ++step) {
        // Up to three copies of one of three letters: short enough for Replace to find matches
        // often, and at times empty.
        const std::u16string piece(random() % 4, char16_t(u'a' + random() % 3));
        switch (random() % 6) {
            case 0:
                builder.Append(piece);
                model += piece;
                break;
            case 1: {
                const char16_t c = piece.empty() ? u'z' : piece[0];
                builder.Append(c);
                model += c;
                break;
            }
            case 2: {
                // The added 1 allows an insertion at the very end and keeps the modulus from being
                // zero while the model is empty.
                const int at = random() % (model.size() + 1);
                builder.Insert(at, piece);
                model.insert(at, piece);
                break;
            }
            case 3:
                // An empty search text is left out because find would match it at every position,
                // and the model's loop would never end.
                if (!piece.empty()) {
                    builder.Replace(piece, u"q");
                    for (size_t p = model.find(piece); p != std::u16string::npos;
                         p = model.find(piece, p + 1))
                        model.replace(p, piece.size(), u"q");
                }
                break;
            case 4: {
                // Never longer than the current text. Growing would bring old characters back in
                // the builder, whereas resize fills the model with zeros.
                const int length = random() % (model.size() + 1);
                builder.SetLength(length);
                model.resize(length);
                break;
            }
            case 5:
                // Source and target are the same array, which may have to be replaced by a larger
                // one in the middle of the call.
                builder.Append(&builder);  // appending itself
                model += model;
                // Repeated doubling would grow the text exponentially over the 2000 steps, so both
                // sides are cut back together.
                if (model.size() > 200) {
                    builder.SetLength(50);
                    model.resize(50);
                }
                break;
        }
        ASSERT_EQ(builder.ToString(), model) << "step " << step;
    }
}

TEST(StringBuilderTest, PartsOutsideTheSource_RaiseArgumentException) {
    AnsiStringBuilder builder(4);
    // Part indices count from 0 here, so index 2 with count 2 would need a fourth character.
    EXPECT_THROW(builder.Append("abc", 2, 2), ArgumentException);
    EXPECT_THROW(builder.Append(TBytes(3), -1, 1), ArgumentException);
    EXPECT_THROW(builder.Insert(1, "x"), ArgumentException);
    builder.Append(TBytes{'x', 'y', 'z'}, 1, 2);
    builder.Append("abc", 0, 1);
    builder.Append('-', 3);
    // "yz" comes from index 1 with count 2, "a" from index 0 with count 1, then three dashes.
    // Nothing from the three failed calls is left in the text.
    EXPECT_EQ(builder.ToString(), "yza---");
}

// ---- MemoryStream

TEST(MemoryStreamTest, LengthPositionAndToArray) {
    MemoryStream stream(4);
    const TBytes ten = Bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    stream.Write(ten, 0, 10);
    EXPECT_EQ(stream.GetLength(), 10);
    EXPECT_EQ(stream.GetPosition(), 10);
    EXPECT_GE(stream.GetCapacity(), 10);
    stream.SetPosition(4);
    EXPECT_EQ(stream.ToArray(), Bytes({0, 1, 2, 3}));  // the bytes before the position
    stream.SetPosition(12);                            // past the end: the length follows
    EXPECT_EQ(stream.GetLength(), 12);
    EXPECT_EQ(stream.ToArray(), Bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0}));
    // The second argument chooses the origin: 2 is the end (12-2=10), 1 the current position
    // (10+1=11) and 0 the start. A result below zero is held at 0.
    EXPECT_EQ(stream.Seek(-2, 2), 10);
    EXPECT_EQ(stream.Seek(1, 1), 11);
    EXPECT_EQ(stream.Seek(-5, 0), 0);
}

// After SetLength(3) the array still has room for 16 bytes, but a read of 16 may give only the
// three that count. The fourth target byte keeps its 0xEE.
TEST(MemoryStreamTest, Read_StopsAtTheLengthNotTheCapacity) {
    MemoryStream stream(16);
    stream.Write(Bytes({'a', 'b', 'c', 'd', 'e', 'f'}), 0, 6);
    stream.SetLength(3);
    stream.SetPosition(0);
    TBytes target(16, 0xEE);
    EXPECT_EQ(stream.Read(target, 0, 16), 3);
    EXPECT_EQ(TBytes(target.begin(), target.begin() + 4), Bytes({'a', 'b', 'c', 0xEE}));
    // At the end Read reports 0 bytes, while ReadByte has no such result to give and raises.
    EXPECT_EQ(stream.Read(target, 0, 16), 0);
    EXPECT_THROW(stream.ReadByte(), platform::EReadError);
    // Start 10 with count 7 would end at 17 in a target of 16. The range is refused even though
    // there is nothing left to read.
    EXPECT_THROW(stream.Read(target, 10, 7), ArgumentException);
}

// Unlike the string builder, the stream must not show bytes again that an earlier, shorter length
// cut off.
TEST(MemoryStreamTest, ContentBeyondAnEarlierLength_ReadsAsZeros) {
    MemoryStream stream(16);
    stream.Write(Bytes({'s', 'e', 'c', 'r', 'e', 't'}), 0, 6);
    stream.SetLength(1);
    stream.SetLength(3);  // grown again inside the old content
    stream.Seek(0, 0);
    TBytes target(3);
    ASSERT_EQ(stream.Read(target, 0, 3), 3);
    EXPECT_EQ(target, Bytes({'s', 0, 0}));

    stream.SetLength(1);
    stream.Seek(4, 0);  // past the length, then written: the gap is zeros
    // Writing at position 4 with length 1 leaves bytes 1 to 3 as a gap, and the length becomes 5.
    stream.WriteByte('!');
    EXPECT_EQ(stream.GetLength(), 5);
    stream.Seek(0, 0);
    TBytes all(5);
    ASSERT_EQ(stream.Read(all, 0, 5), 5);
    EXPECT_EQ(all, Bytes({'s', 0, 0, 0, '!'}));
}

TEST(MemoryStreamTest, CapacityGrowsByHalfAndSurvivesClose) {
    MemoryStream stream(10);
    // Growth takes the larger of the request and one and a half times the old capacity: 10+5=15
    // covers 11, while 15+7=22 is less than 40, so 40 is used as it is.
    stream.SetLength(11);
    EXPECT_EQ(stream.GetCapacity(), 15);
    stream.SetLength(40);
    EXPECT_EQ(stream.GetCapacity(), 40);
    stream.SetLength(2);
    EXPECT_EQ(stream.GetCapacity(), 40);  // shrinking keeps the array

    stream.Close();
    EXPECT_EQ(stream.GetCapacity(), 0);
    stream.SetPosition(0);
    stream.WriteByte(7);  // writes after Close allocate again instead of overrunning
    stream.SetPosition(0);
    EXPECT_EQ(stream.ReadByte(), 7);
}

// The room handed out starts at the length, keeps what lies before it and grows the array.
TEST(MemoryStreamTest, ExtendForOverwrite_AppendsAtTheLength) {
    MemoryStream stream(4);
    stream.Write(Bytes({'a', 'b', 'c'}), 0, 3);
    uint8_t* room = stream.ExtendForOverwrite(5);
    // The buffer is asked for after the call because growing from 4 bytes to at least 8 may have
    // moved the array.
    ASSERT_EQ(room, stream.GetBuffer().data() + 3);
    std::memcpy(room, "12345", 5);
    EXPECT_EQ(stream.GetLength(), 8);
    EXPECT_GE(stream.GetCapacity(), 8);
    // ToArray gives the bytes before the position, so the position is put at the length first.
    stream.SetPosition(8);
    EXPECT_EQ(stream.ToArray(), Bytes({'a', 'b', 'c', '1', '2', '3', '4', '5'}));
    EXPECT_THROW(stream.ExtendForOverwrite(-1), ArgumentException);

    stream.Close();  // the length stays: room comes after it in a new array
    room = stream.ExtendForOverwrite(1);
    *room = '!';
    EXPECT_EQ(stream.GetLength(), 9);
    stream.SetPosition(9);
    // Close dropped the array but not the length of 8, so the new array has eight zeros where the
    // old content was.
    EXPECT_EQ(stream.ToArray(), Bytes({0, 0, 0, 0, 0, 0, 0, 0, '!'}));
}

// Room is handed out only inside the array and at a position within the content, where
// writing it changes nothing else; anything else is left to Write.
TEST(MemoryStreamTest, TakeWriteRoom_OnlyWithinTheArrayAndTheContent) {
    // The stream holds three bytes in an array of eight. From position 3 a count of 5 just fits
    // and 6 does not; position 4 would leave byte 3 undefined. A count of zero is still granted,
    // with a pointer that is not null.
    struct Case {
        const char* what;
        int position;
        int count;
        bool room;
        int length;  // afterwards
    } cases[] = {
        {"appending", 3, 4, true, 7},          {"up to the capacity", 3, 5, true, 8},
        {"overwriting inside", 0, 2, true, 3}, {"past the capacity", 3, 6, false, 3},
        {"after a gap", 4, 1, false, 3},       {"nothing", 3, 0, true, 3},
        {"a negative count", 3, -1, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryStream stream(8);
        stream.Write(Bytes({'a', 'b', 'c'}), 0, 3);
        stream.Seek(c.position, 0);  // unlike SetPosition, leaves a gap after the length
        uint8_t* room = stream.TakeWriteRoom(c.count);
        EXPECT_EQ(room != nullptr, c.room);
        if (room) {
            EXPECT_EQ(room, stream.GetBuffer().data() + c.position);
            EXPECT_EQ(stream.GetPosition(), c.position + c.count);
        } else {
            // A refusal changes nothing, so the caller can pass the same bytes to Write at the
            // same position.
            EXPECT_EQ(stream.GetPosition(), c.position);
        }
        EXPECT_EQ(stream.GetLength(), c.length);
        EXPECT_EQ(stream.GetCapacity(), 8);
    }
    MemoryStream closed(8);
    closed.Close();
    EXPECT_EQ(closed.TakeWriteRoom(1), nullptr);
}

// ---- Buffer, Marshal, BitConverter

template <class T>
concept HandsOutAnsi = requires(T&& s) {
    // T carries the kind of argument: AnsiString& tries the call with a named string, plain
    // AnsiString with a temporary. The concept is true when that call compiles.
    Marshal::StringToHGlobalAnsi(std::forward<T>(s));
};
template <class T>
concept HandsOutUni = requires(T&& s) {
    Marshal::StringToHGlobalUni(std::forward<T>(s));
};
template <class T>
concept HandsOutBuffer = requires(T&& s) {
    std::forward<T>(s).GetBuffer();
};

TEST(MarshalTest, OwnBufferIsHandedOutOnlyForLivingStrings) {
    // A pointer into a temporary would dangle as soon as the statement ends, so such calls must
    // not compile.
    static_assert(HandsOutAnsi<AnsiString&> && !HandsOutAnsi<AnsiString>);
    static_assert(HandsOutUni<const WideString&> && !HandsOutUni<WideString>);
    static_assert(HandsOutBuffer<MemoryStream&> && !HandsOutBuffer<MemoryStream>);
    const AnsiString text = "abc";
    // The same address means that no copy is made: the pointer is valid only as long as the string
    // and its buffer are.
    EXPECT_EQ(Marshal::StringToHGlobalAnsi(text), static_cast<const void*>(text.data()));
    EXPECT_EQ(Marshal::PtrToStringAnsi(Marshal::StringToHGlobalAnsi(text)), "abc");
    EXPECT_EQ(Marshal::PtrToStringUni(u"xyz", 2), u"xy");
    EXPECT_EQ(Marshal::PtrToStringAnsi(nullptr), "");
}

// Offsets 1 and 5 are unaligned on purpose. The 32-bit value fills bytes 1 to 4 with 1, 2, 3, 4,
// and reading 32 bits at offset 8 gives the low half of the 64-bit value.
TEST(MarshalTest, ValuesAtOffsetsAreLittleEndian) {
    void* block = Marshal::AllocHGlobal(32);
    Marshal::WriteInt32(block, 1, 0x04030201);
    Marshal::WriteInt16(block, 5, int16_t(-2));
    Marshal::WriteInt64(block, 8, 0x0807060504030201LL);
    Marshal::WriteIntPtr(block, 16, block);
    EXPECT_EQ(Marshal::ReadByte(block, 1), 1);
    EXPECT_EQ(Marshal::ReadByte(block, 4), 4);
    EXPECT_EQ(Marshal::ReadInt16(block, 5), -2);
    EXPECT_EQ(Marshal::ReadInt32(block, 8), 0x04030201);
    EXPECT_EQ(Marshal::ReadInt64(block, 8), 0x0807060504030201LL);
    EXPECT_EQ(Marshal::ReadIntPtr(block, 16), block);
    // The block may move, so the result replaces the old pointer; the contents are kept.
    block = Marshal::ReallocHGlobal(block, 4096);
    EXPECT_EQ(Marshal::ReadByte(block, 1), 1);

    TBytes bytes(4);
    Marshal::Copy(block, bytes, 2, 2);
    // Byte 0 of the block was never written, so its expected value is read from the block instead
    // of being spelled out.
    EXPECT_EQ(bytes, Bytes({0, 0, Marshal::ReadByte(block), 1}));
    EXPECT_THROW(Marshal::Copy(block, bytes, 3, 2), ArgumentException);
    Marshal::FreeHGlobal(block);
}

TEST(BufferTest, BlockCopyIsOverlapSafeAndChecked) {
    TBytes bytes = Bytes({1, 2, 3, 4, 5});
    // Source and target overlap by three bytes. A plain forward loop would read bytes it had just
    // written and fill the array with ones.
    Buffer::BlockCopy(bytes, 0, bytes, 1, 4);
    EXPECT_EQ(bytes, Bytes({1, 1, 2, 3, 4}));
    std::vector<uint16_t> words(2);
    Buffer::BlockCopy(bytes, 1, words, 1, 3);  // byte offsets, whatever the element type
    // Bytes 1, 2, 3 land at byte offsets 1 to 3 of the two words. In memory that is 0, 1, 2, 3,
    // which read as little-endian is 0x0100 and 0x0302.
    EXPECT_EQ(words[0], 0x0100);
    EXPECT_EQ(words[1], 0x0302);
    EXPECT_THROW(Buffer::BlockCopy(bytes, 3, words, 0, 3), ArgumentException);
    // The limit is in bytes too: two words are four bytes, and offset 2 with count 3 would end at
    // 5.
    EXPECT_THROW(Buffer::BlockCopy(bytes, 0, words, 2, 3), ArgumentException);
    EXPECT_THROW(Buffer::GetByte(bytes, 5), ArgumentException);
}

TEST(BitConverterTest, LittleEndianBytesAndChecks) {
    EXPECT_EQ(BitConverter::GetBytes(int32_t(0x01020304)), Bytes({4, 3, 2, 1}));
    EXPECT_EQ(BitConverter::GetBytes(int16_t(-2)), Bytes({0xFE, 0xFF}));
    EXPECT_EQ(BitConverter::GetBytes(1.0), Bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    // From offset 1, four bytes read as -2, but eight bytes include the zeros and read as the
    // positive 0xFFFFFFFE. Eight bytes from offset 2 would need a tenth element.
    const TBytes bytes = Bytes({9, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
    EXPECT_EQ(BitConverter::ToInt32(bytes, 1), -2);
    EXPECT_EQ(BitConverter::ToUInt16(bytes, 1), 0xFFFE);
    EXPECT_EQ(BitConverter::ToInt64(bytes, 1), 0xFFFFFFFELL);
    EXPECT_THROW(BitConverter::ToInt64(bytes, 2), ArgumentException);
    EXPECT_EQ(BitConverter::Int64BitsToDouble(BitConverter::DoubleToInt64Bits(-0.5)), -0.5);
}

}  // namespace
}  // namespace dal
