/*
 * Exercises the compression hooks, the hexadecimal conversions, the buffer and text routines, the
 * date encoders and the variant comparison, mostly by running tables of inputs and expected
 * results. The compression tests go through two process-wide function pointers, so those that
 * replace a pointer run in a fixture that restores both afterwards. Output arrays are often filled
 * with a marker or made slightly too large, which shows how far a routine wrote and not just what
 * it wrote. Failures are checked by exception class and, where it matters, by exact message.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/MemUtils.h"
#include "platform/Exceptions.h"
#include "platform/TextConvert.h"
#include "platform/Variants.h"

using namespace dal;

namespace {

// ---------------------------------------------------------------------------------------
// Compression hooks

std::vector<uint8_t> VariedBytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    // An xorshift generator, whose state must not start at zero because zero would stay zero
    // through all three shifts. The fixed seed gives the same bytes in each run, so a shorter
    // result is a prefix of a longer one.
    uint32_t state = 2463534242u;
    for (auto& byte : bytes) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        byte = uint8_t(state);
    }
    return bytes;
}

// The length argument works in both directions: it goes in as the room in the target and comes
// back as the bytes produced, to which the vector is then cut.
std::vector<uint8_t> Compressed(const std::vector<uint8_t>& source) {
    // Data that do not compress come out slightly larger than they went in, hence the spare fifth
    // and 64 bytes. For 100 source bytes the target has 100 + 20 + 64 = 184; an empty source still
    // gets 64.
    std::vector<uint8_t> dest(source.size() + source.size() / 5 + 64);
    int destLen = int(dest.size());
    EXPECT_EQ(CompressBuffer(dest.data(), destLen, source.data(), int(source.size())), 1);
    dest.resize(size_t(destLen));
    return dest;
}

TEST(CompressBuffer, RoundTripReportsTheSizesProduced) {
    std::vector<uint8_t> repetitive(100000);
    // The index runs from 0 to 8, so the literal's terminating NUL is not taken.
    for (size_t i = 0; i < repetitive.size(); ++i) repetitive[i] = uint8_t("abcabcabd"[i % 9]);
    const std::vector<uint8_t> sources[] = {
        {}, {42}, VariedBytes(100), VariedBytes(70000), repetitive};
    for (const auto& source : sources) {
        SCOPED_TRACE(source.size());
        std::vector<uint8_t> packed = Compressed(source);
        // Holds for the empty source as well: its packed form is a stream of its own and not zero
        // bytes.
        EXPECT_GE(packed.size(), 2u);
        if (source == repetitive) {
            EXPECT_LT(packed.size(), 1000u);
        }
        // A target larger than needed: the hook says how much it filled.
        std::vector<uint8_t> unpacked(source.size() + 10, 0xEE);
        // Ten bytes more than the data need, so the length that comes back must differ from the
        // one passed in. The spare bytes also give the empty source a real target.
        int destLen = int(unpacked.size());
        EXPECT_EQ(UncompressBuffer(unpacked.data(), destLen, packed.data(), int(packed.size())), 1);
        EXPECT_EQ(destLen, int(source.size()));
        unpacked.resize(size_t(destLen));
        EXPECT_EQ(unpacked, source);
    }
}

// Each failing call gets a length variable whose value is checked again afterwards, since a caller
// may still rely on it after the exception.
TEST(CompressBuffer, FailuresRaiseAndLeaveTheLengthAlone) {
    std::vector<uint8_t> source = VariedBytes(100);
    std::vector<uint8_t> small(10);
    int destLen = 10;
    try {
        CompressBuffer(small.data(), destLen, source.data(), int(source.size()));
        FAIL() << "compressed into 10 bytes";
    } catch (const EZLibError& e) {
        EXPECT_EQ(e.Message(), u"ZLib error: target buffer may be too small");
        EXPECT_STREQ(e.ClassName(), "EZLibError");
    }
    EXPECT_EQ(destLen, 10);

    std::vector<uint8_t> packed = Compressed(source);
    // One byte less than the 100 the stream holds, the smallest shortage there can be.
    std::vector<uint8_t> shortTarget(99);
    destLen = 99;
    try {
        UncompressBuffer(shortTarget.data(), destLen, packed.data(), int(packed.size()));
        FAIL() << "uncompressed into a short target";
    } catch (const EZDecompressionError& e) {
        EXPECT_EQ(e.Message(), u"Error");
    }
    EXPECT_EQ(destLen, 99);

    struct Bad {
        const char* name;
        std::vector<uint8_t> data;
    };
    std::vector<uint8_t> corrupt = packed;
    // Flips all eight bits of one byte in the middle, leaving the start of the stream and its
    // length as they were.
    corrupt[packed.size() / 2] ^= 0xFF;
    const Bad bad[] = {
        {"not a zlib stream", {1, 2, 3, 4, 5, 6}},
        {"corrupt body", corrupt},
        {"truncated", std::vector<uint8_t>(packed.begin(), packed.begin() + packed.size() / 2)},
        {"empty", {}},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        // Twice the 100 bytes the intact stream unpacks to, so the exception must come from the
        // data and not from a lack of room. EXPECT_THROW accepts a class derived from EZLibError
        // too.
        std::vector<uint8_t> target(200);
        int len = 200;
        EXPECT_THROW(UncompressBuffer(target.data(), len, b.data.data(), int(b.data.size())),
                     EZLibError);
    }
    // The source is valid here; the negative target length alone has to raise.
    int negative = -1;
    EXPECT_THROW(CompressBuffer(small.data(), negative, source.data(), 100), EZLibError);
}

// Uninstalls the hooks for one test and puts them back whatever happens.
class HooksUninstalled : public testing::Test {
protected:
    // Saves the installed pointers without changing them; a test puts in its own value. The
    // accessors return references, so assigning to the call's result replaces the hook for the
    // whole process.
    void SetUp() override {
        FCompress = CompressProc();
        fUncompress = UncompressProc();
    }
    // GoogleTest runs this after a failed assertion in the test body too, so the tests that follow
    // find the hooks installed.
    void TearDown() override {
        CompressProc() = FCompress;
        UncompressProc() = fUncompress;
    }

private:
    TCompressProc FCompress = nullptr;
    TCompressProc fUncompress = nullptr;
};

TEST_F(HooksUninstalled, MissingHooksAreNamed) {
    EXPECT_NO_THROW(CheckCompressorLinked());
    uint8_t buffer[16] = {};
    int len = 16;

    // The compressor stays installed for now, so the message has to name the other hook. The call
    // itself raises the more specific EAssertionFailed with the same text.
    UncompressProc() = nullptr;
    try {
        CheckCompressorLinked();
        FAIL();
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(), u"Uncompressor function is not linked");
    }
    try {
        UncompressBuffer(buffer, len, buffer, 4);
        FAIL();
    } catch (const platform::EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), u"Uncompressor function is not linked");
    }

    // Both hooks are null from here on, and the check then reports the compressor, so that one is
    // looked at first.
    CompressProc() = nullptr;
    try {
        CheckCompressorLinked();
        FAIL();
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(), u"Compressor function is not linked");
    }
    try {
        CompressBuffer(buffer, len, buffer, 4);
        FAIL();
    } catch (const platform::EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), u"Compressor function is not linked");
    }
}

TEST_F(HooksUninstalled, InstalledHookIsTheOneCalled) {
    // A lambda without captures converts to the plain function pointer the hook needs. It touches
    // neither buffer, which is why the array below may stay uninitialized; the result 7 and the
    // length 3 * 2 = 6 must reach the caller unchanged.
    CompressProc() = [](void*, int& destLen, const void*, int sourceLen) {
        destLen = sourceLen * 2;
        return 7;
    };
    int len = 0;
    uint8_t buffer[4];
    EXPECT_EQ(CompressBuffer(buffer, len, buffer, 3), 7);
    EXPECT_EQ(len, 6);
}

// ---------------------------------------------------------------------------------------
// Hexadecimal

TEST(BinToHex, WritesUpperCaseHighNibbleFirstWithoutTerminator) {
    const uint8_t bytes[] = {0x00, 0x1F, 0xA5, 0xFF};
    char text[10];
    // Four bytes make eight digits, so the last two of the ten characters must keep their marker.
    // The wide array further down has exactly eight places and no room for a terminator.
    std::memset(text, '#', sizeof text);
    BinToHexA(bytes, text, 4);
    EXPECT_EQ(std::string(text, 10), "001FA5FF##");
    char16_t wide[8];
    BinToHexW(bytes, wide, 4);
    EXPECT_EQ(std::u16string(wide, 8), u"001FA5FF");
}

// The count is in bytes, two digits each: "abcd" with count 1 gives AB alone. A pair is taken
// whole or not at all, so "12a@" yields one byte although 'a' is a digit.
TEST(HexToBin, StopsAtTheFirstCharacterThatIsNoHexDigit) {
    struct Case {
        const char* text;
        int count;
        int written;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"1f2E", 2, 2, {0x1F, 0x2E}},
        {"abcd", 1, 1, {0xAB}},
        {"0G1f", 2, 0, {}},
        {"0x12", 2, 0, {}},
        {"12:3", 2, 1, {0x12}},  // ':' lies between '9' and 'A':
                                 // still not a digit
        {"12a@", 2, 1, {0x12}},
        {"12 4", 2, 1, {0x12}},
        {"", 1, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // At most two bytes are written in these cases, so the element just after them exists and
        // must still hold the marker.
        uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(HexToBinA(c.text, out, c.count), c.written);
        EXPECT_EQ(std::vector<uint8_t>(out, out + c.written), c.bytes);
        EXPECT_EQ(out[c.written], 0xEE);  // nothing past the bytes reported
        std::string narrow(c.text);
        std::u16string wide(narrow.begin(), narrow.end());
        EXPECT_EQ(HexToBinW(wide.c_str(), out, c.count), c.written);
    }
    uint8_t out[2];
    // The low byte of U+0141 is 0x41, the letter A, and that of U+0131 is 0x31, the digit 1.
    // Cutting the characters to eight bits would therefore accept both texts.
    EXPECT_EQ(HexToBinW(u"1\u0141", out, 1), 0);  // a wide character never narrows to a digit
    EXPECT_EQ(HexToBinW(u"\u0131f", out, 1), 0);
}

// ---------------------------------------------------------------------------------------
// Buffers

TEST(CopyBuffer, OverlappingCopyAndStringCopies) {
    char buffer[] = "abcdefgh";
    // The source comes first, the target second. The ranges overlap by three bytes: copying upward
    // one byte at a time would read bytes already overwritten and give "abababah".
    CopyBuffer(buffer, buffer + 2, 5);
    EXPECT_STREQ(buffer, "ababcdeh");
    CopyBuffer(buffer + 2, buffer, 5);
    EXPECT_STREQ(buffer, "abcdedeh");
    FillBuffer(buffer, 3, 'z');
    EXPECT_STREQ(buffer, "zzzdedeh");

    // Zeroed beforehand, so the text ends after the two copied characters whether or not the copy
    // adds a terminator.
    char dest[8] = {};
    CopyFromAnsiString("xyz", dest, 2);
    EXPECT_STREQ(dest, "xy");
    char16_t wide[4] = {};
    CopyFromWideString(u"pq", wide, 100);  // never more than the string holds
    EXPECT_EQ(std::u16string(wide), u"pq");
}

TEST(TrimRight, BlanksAndNulsFromTheEndBecomeNul) {
    struct Case {
        std::string text;
        // With -1 the routine finds the end of the text itself; any other value limits the
        // trimming to that many characters, so "ab  cd" with 4 keeps its "cd".
        int len;
        std::string result;
    };
    const Case cases[] = {
        {std::string("ab  \0", 5), -1, std::string("ab\0\0\0", 5)},
        {std::string("ab  cd", 6), 4, std::string("ab\0\0cd", 6)},
        {std::string("a b \0 ", 6), 6, std::string("a b\0\0\0", 6)},
        {std::string("    ", 4), -1, std::string("\0\0\0\0", 4)},
    };
    for (const auto& c : cases) {
        std::string narrow = c.text;
        // An explicit terminator for the cases with length -1. The comparison below takes
        // substrings by size, so NULs inside the text count.
        narrow.push_back('\0');
        StrTrimRight(narrow.data(), c.len);
        EXPECT_EQ(narrow.substr(0, c.result.size()), c.result);
        std::u16string wide(c.text.begin(), c.text.end());
        wide.push_back(u'\0');
        WideStrTrimRight(wide.data(), c.len);
        EXPECT_EQ(wide.substr(0, c.result.size()),
                  std::u16string(c.result.begin(), c.result.end()));
    }
}

TEST(WideStr, CopyLengthAndLocaleComparisons) {
    char16_t dest[8];
    WideStrLCopy(dest, u"abcdef", 3);
    EXPECT_EQ(std::u16string(dest), u"abc");
    EXPECT_EQ(WideStrLength(dest), 3);
    // The target still holds "abc"; the result "ab" shows that a source shorter than the limit is
    // terminated too.
    WideStrLCopy(dest, u"ab", 5);
    EXPECT_EQ(std::u16string(dest), u"ab");

    EXPECT_EQ(WideStrComp(u"abc", u"abd"), -1);
    EXPECT_EQ(WideStrComp(u"abd", u"abc"), 1);
    EXPECT_EQ(WideStrComp(u"abc", u"abc"), 0);
    EXPECT_NE(WideStrComp(u"ABC", u"abc"), 0);
    EXPECT_EQ(WideStrIComp(u"ABC", u"abc"), 0);
    // The limit of 2 hides the third character, the only one that differs; with 3 it decides.
    EXPECT_EQ(WideStrLComp(u"abX", u"abY", 2), 0);
    EXPECT_EQ(WideStrLComp(u"abX", u"abY", 3), -1);
    EXPECT_EQ(WideStrLIComp(u"ABx", u"aby", 2), 0);
    EXPECT_NE(WideStrComp(u"a-b", u"ab"), 0);  // punctuation counts
}

// ---------------------------------------------------------------------------------------
// Dates

TEST(TryEncodeDateValue, GregorianCalendarDaysSince18991230) {
    // Day 0 is 1899-12-30 and earlier dates are negative. The year 1900 has no 29 February while
    // 2000, divisible by 400, has one; years run from 1 to 9999.
    struct Case {
        int year, month, day;
        bool ok;
        double value;
    };
    const Case cases[] = {
        {1899, 12, 30, true, 0},  {1900, 2, 29, false, 0},       {2000, 2, 29, true, 36585},
        {1, 1, 1, true, -693593}, {9999, 12, 31, true, 2958465}, {2021, 3, 1, true, 44256},
        {2021, 13, 1, false, 0},  {2021, 4, 31, false, 0},       {0, 1, 1, false, 0},
        {10000, 1, 1, false, 0},  {2021, 1, 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
        double value = -1;
        EXPECT_EQ(TryEncodeDateValue(c.year, c.month, c.day, value), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(TryEncodeTimeValue, FractionOfADay) {
    double value = -1;
    EXPECT_TRUE(TryEncodeTimeValue(12, 0, 0, 0, value));
    EXPECT_EQ(value, 0.5);
    EXPECT_TRUE(TryEncodeTimeValue(23, 59, 59, 999, value));
    // 23:59:59.999 is millisecond 86399999 of the 86400000 in a day.
    EXPECT_EQ(value, 86399999.0 / 86400000.0);
    EXPECT_FALSE(TryEncodeTimeValue(24, 0, 0, 0, value));
    EXPECT_FALSE(TryEncodeTimeValue(0, 60, 0, 0, value));
    EXPECT_FALSE(TryEncodeTimeValue(0, 0, 0, 1000, value));
    EXPECT_TRUE(TryEncodeDateTimeValue(1899, 12, 29, 6, 0, 0, 0, value));
    EXPECT_EQ(value, -1.25);  // the time counts forward from a negative date
    EXPECT_TRUE(TryEncodeDateTimeValue(1899, 12, 31, 6, 0, 0, 0, value));
    EXPECT_EQ(value, 1.25);
    EXPECT_FALSE(TryEncodeDateTimeValue(1900, 2, 29, 6, 0, 0, 0, value));
}

TEST(TimeStampToDateTimeChecked, RejectsImpossibleStamps) {
    // The time is in milliseconds since midnight and day 693594 stands for 1899-12-30, so 43200000
    // gives half a day. One day earlier, six hours give -1.25. The messages below name the date
    // before the time, the reverse of the fields.
    EXPECT_EQ(TimeStampToDateTimeChecked({43200000, 693594}), 0.5);
    EXPECT_EQ(TimeStampToDateTimeChecked({21600000, 693593}), -1.25);
    struct Case {
        int32_t time, date;
        const char16_t* message;
    };
    const Case cases[] = {{0, 0, u"'0.0' is not a valid timestamp"},
                          {-1, 5, u"'5.-1' is not a valid timestamp"},
                          {10, -3, u"'-3.10' is not a valid timestamp"}};
    for (const auto& c : cases) {
        try {
            TimeStampToDateTimeChecked({c.time, c.date});
            FAIL();
        } catch (const platform::EConvertError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Variants

TEST(VariantsEqual, StringsNullsAndByteArrays) {
    using platform::Variant;
    // Equal in length and different in the last byte, so a comparison has to reach the end of the
    // data.
    const uint8_t abc[] = {1, 2, 3}, abd[] = {1, 2, 4};
    struct Case {
        const char* name;
        Variant a, b;
        bool equal;
    };
    // Null equals just null here, neither zero nor empty text, and mixed kinds appear in both
    // orders where the result might depend on which side comes first.
    const Case cases[] = {
        {"COM text against 8-bit text", Variant::FromOleStr(u"abc"), Variant("abc"), true},
        {"COM texts differing in case", Variant::FromOleStr(u"abc"), Variant::FromOleStr(u"ABC"),
         false},
        {"two nulls", Variant::Null(), Variant::Null(), true},
        {"null and zero", Variant::Null(), Variant(0), false},
        {"null and empty text", Variant(u""), Variant::Null(), false},
        {"two empty texts", Variant(u""), Variant(""), true},
        {"empty text and zero", Variant(u""), Variant(0), false},
        {"zero and empty text", Variant(0), Variant(u""), false},
        {"numbers across types", Variant(1), Variant(1.0), true},
        {"texts", Variant(u"x"), Variant(u"y"), false},
        {"equal byte arrays", platform::VarArrayOfBytes(abc, 3), platform::VarArrayOfBytes(abc, 3),
         true},
        {"different bytes", platform::VarArrayOfBytes(abc, 3), platform::VarArrayOfBytes(abd, 3),
         false},
        {"different lengths", platform::VarArrayOfBytes(abc, 3), platform::VarArrayOfBytes(abc, 2),
         false},
        {"two arrays without data", platform::VarArrayOfBytes(abc, 0),
         platform::VarArrayOfBytes(abc, 0), true},
        {"one array without data", platform::VarArrayOfBytes(abc, 0),
         platform::VarArrayOfBytes(abc, 1), false},
        {"byte array and text", platform::VarArrayOfBytes(abc, 3), Variant(u"abc"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VariantsEqual(c.a, c.b), c.equal);
    }
}

}  // namespace
