#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "driver/CRDataTypeMap.h"
#include "foundation/MemDataBlob.h"
#include "foundation/MemDataHeap.h"
#include "platform/Bcd.h"
#include "platform/DateUtils.h"
#include "platform/FormatSettings.h"
#include "platform/SqlTimeStamp.h"
#include "platform/Variants.h"
#include "tests/driver/ConvertTestSupport.h"

namespace dal {
namespace {

using platform::String;

using namespace convert_test;

// Runs a converter on an in-place ANSI text.
Outcome FromAnsi(const std::string& name, const char* text, bool ignore, int32_t destLen = 0,
                 int32_t destScale = 0) {
    std::string source(text);
    return Run(name, source.data(), ignore, destLen, destScale);
}

TEST(ConvertFromStringTest, IntegersParseWholeThenFloatingAndReportTheGreaterStatus) {
    struct Case {
        const char* name;
        const char* text;
        TConvertStatus status;
        int64_t ignored;  // what lands under IgnoreConvertErrors
    } cases[] = {
        {"AStrToInt16", "  42  ", csSuccess, 42},
        {"AStrToInt16", "42.7", csFractionTruncated, 42},
        {"AStrToInt16", "-42.7", csFractionTruncated, -42},
        {"AStrToInt16", "70000", csValueOutOfRange, 32767},
        {"AStrToInt16", "-70000", csValueOutOfRange, -32768},
        {"AStrToInt8", "1000", csValueOutOfRange, 127},
        {"AStrToInt8", "1e30", csValueOutOfRange, 0},  // left the 64-bit interval first
        {"AStrToInt32", "abc", csInvalidIntegerValue, 0},
        {"AStrToInt32", "", csInvalidIntegerValue, 0},
        {"AStrToUInt8", "-1", csValueOutOfRange, 0},
        {"AStrToInt64", "-9223372036854775808", csSuccess, std::numeric_limits<int64_t>::min()},
        {"AStrToInt64", "9.3e18", csValueOutOfRange, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " '" + c.text + "'");
        Outcome strict = FromAnsi(c.name, c.text, false);
        EXPECT_EQ(strict.status, c.status);
        if (c.status != csSuccess) {
            EXPECT_TRUE(Untouched(strict));
        }
        Outcome lenient = FromAnsi(c.name, c.text, true);
        EXPECT_EQ(lenient.status, c.status);
        EXPECT_EQ(IntegerIn(c.name, lenient), c.ignored);
    }
}

TEST(ConvertFromStringTest, FractionStopsFirstButRangeWinsWhenIgnored) {
    EXPECT_EQ(FromAnsi("AStrToInt16", "70000.5", false).status, csFractionTruncated);
    Outcome lenient = FromAnsi("AStrToInt16", "70000.5", true);
    EXPECT_EQ(lenient.status, csValueOutOfRange);
    EXPECT_EQ(As<int16_t>(lenient), 32767);
}

TEST(ConvertFromStringTest, UInt64TakesTheWholeUnsignedRange) {
    Outcome max = FromAnsi("AStrToUInt64", "18446744073709551615", false);
    EXPECT_EQ(max.status, csSuccess);
    EXPECT_EQ(As<uint64_t>(max), std::numeric_limits<uint64_t>::max());
    Outcome exp = FromAnsi("AStrToUInt64", "1.8e19", false);
    EXPECT_EQ(exp.status, csSuccess);
    EXPECT_EQ(As<uint64_t>(exp), 18000000000000000000ull);
    EXPECT_EQ(FromAnsi("AStrToUInt64", "-1", false).status, csValueOutOfRange);
    EXPECT_EQ(FromAnsi("AStrToUInt64", "2e19", false).status, csValueOutOfRange);
}

TEST(ConvertFromStringTest, FloatingAndDecimalDestinations) {
    Outcome single = FromAnsi("AStrToSingle", "3.5e38", true);
    EXPECT_EQ(single.status, csValueOutOfRange);
    EXPECT_EQ(As<float>(single), 3.4e38f);
    EXPECT_EQ(FromAnsi("AStrToSingle", "-3.5e38", true).status, csValueOutOfRange);
    EXPECT_EQ(As<float>(FromAnsi("AStrToSingle", "-3.5e38", true)), -3.4e38f);
    EXPECT_TRUE(Untouched(FromAnsi("AStrToSingle", "3.5e38", false)));
    EXPECT_EQ(As<double>(FromAnsi("AStrToFloat", "2.5", false)), 2.5);

    Outcome notNumber = FromAnsi("AStrToFloat", "x1", true);
    EXPECT_EQ(notNumber.status, csInvalidNumericValue);
    EXPECT_EQ(As<double>(notNumber), 0.0);
    EXPECT_TRUE(Untouched(FromAnsi("AStrToExtended", "x1", false)));

    Outcome bcd = FromAnsi("AStrToBCD", "1.23456", true);
    EXPECT_EQ(bcd.status, csFractionTruncated);
    EXPECT_EQ(As<int64_t>(bcd), 12345);
    EXPECT_EQ(As<int64_t>(FromAnsi("AStrToBCD", "-0.1", false)), -1000);
    Outcome bcdScale = FromAnsi("AStrToBCD", "1.55", true, 0, 1);
    EXPECT_EQ(bcdScale.status, csInvalidValueScale);
    EXPECT_EQ(As<int64_t>(bcdScale), 15000);
    EXPECT_EQ(FromAnsi("AStrToBCD", "1e16", false).status, csValueOutOfRange);
    EXPECT_EQ(FromAnsi("AStrToBCD", "abc", false).status, csInvalidNumericValue);

    Outcome fmt = FromAnsi("AStrToFMTBCD", "12345.678", true, 5, 2);
    EXPECT_EQ(fmt.status, csValueOutOfRange);
    EXPECT_EQ(platform::BcdToStr(As<platform::TBcd>(fmt)), u"999.99");
    Outcome fmtBad = FromAnsi("AStrToFMTBCD", "1.2.3", true);
    EXPECT_EQ(fmtBad.status, csInvalidNumericValue);
    EXPECT_EQ(platform::BcdToStr(As<platform::TBcd>(fmtBad)), u"0");
}

TEST(ConvertFromStringTest, BooleanWordsAndNumbers) {
    struct Case {
        const char* text;
        TConvertStatus status;
        int16_t value;
    } cases[] = {
        {"true", csSuccess, -1}, {"FALSE", csSuccess, 0}, {"1", csSuccess, -1},
        {" 0 ", csSuccess, 0},   {"2.5", csSuccess, -1},  {"yes", csInvalidBooleanValue, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Outcome out = FromAnsi("AStrToBool", c.text, true);
        EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(As<int16_t>(out), c.value);
    }
    EXPECT_TRUE(Untouched(FromAnsi("AStrToBool", "yes", false)));
}

TEST(ConvertFromStringTest, DatesUseTheRuleFormat) {
    TConvertInfo info;
    std::string text = "2019-12-16 10:00";
    int32_t day = 0;
    info.Source = text.data();
    info.Dest = &day;
    info.Format = u"YYYY-MM-DD";
    EXPECT_EQ(Proc("AStrToDate")(info), csDataTruncated);
    EXPECT_EQ(day, platform::DateTimeToTimeStamp(platform::EncodeDate(2019, 12, 16)).Date);

    std::string bad = "no date";
    double ms = -1;
    info.Source = bad.data();
    info.Dest = &ms;
    info.Format = u"YYYY-MM-DD hh:nn";
    EXPECT_EQ(Proc("AStrToDateTime")(info), csInvalidDateTimeValue);
    EXPECT_EQ(ms, -1);
    info.IgnoreConvertErrors = true;
    EXPECT_EQ(Proc("AStrToDateTime")(info), csInvalidDateTimeValue);
    EXPECT_EQ(ms, 693594.0 * 86400000);

    std::string good = "2019-12-16 10:30";
    platform::TSQLTimeStamp ts{};
    info.Source = good.data();
    info.Dest = &ts;
    info.IgnoreConvertErrors = false;
    EXPECT_EQ(Proc("AStrToSQLTimeStamp")(info), csSuccess);
    EXPECT_EQ(ts.Year, 2019);
    EXPECT_EQ(ts.Day, 16);
    EXPECT_EQ(ts.Hour, 10);
    EXPECT_EQ(ts.Minute, 30);
}

TEST(ConvertFromStringTest, TextCopiesHonourOffsetsAndRoom) {
    char dest[16];
    std::memset(dest, '#', sizeof(dest));
    std::string text = "0123456789";
    TConvertInfo info;
    info.Source = text.data();
    info.Dest = dest;
    info.DestLen = 6;
    EXPECT_EQ(Proc("AStrToAStr")(info), csStringTruncated);
    EXPECT_EQ(dest[0], '#');
    info.IgnoreConvertErrors = true;
    EXPECT_EQ(Proc("AStrToAStr")(info), csStringTruncated);
    EXPECT_STREQ(dest, "012345");
    EXPECT_EQ(info.DestLen, 6);
    EXPECT_EQ(info.SourceLen, 10);

    // Across widths through the code page, from an offset into the source.
    char16_t wide[16] = {};
    info.Dest = wide;
    info.SourceOffset = 7;
    info.DestLen = 10;
    info.IgnoreConvertErrors = false;
    EXPECT_EQ(Proc("AStrToWStr")(info), csSuccess);
    EXPECT_EQ(String(wide), u"789");

    // A heap destination written at an offset keeps the old buffer's leading characters.
    TStringHeap heap;
    char16_t* slot = nullptr;
    String first = u"abcdef";
    info.Source = first.data();
    info.SourceOffset = 0;
    info.Dest = &slot;
    info.DestLen = 20;
    info.StringHeap = &heap;
    ASSERT_EQ(Proc("WStrToExtWStr")(info), csSuccess);
    std::string second = "XY\xE9";  // e acute in code page 1252
    info.Source = second.data();
    info.DestOffset = 4;
    info.DestLen = 20;
    ASSERT_EQ(Proc("AStrToExtWStr")(info), csSuccess);
    EXPECT_EQ(String(slot), u"abcdXY\u00E9");
    EXPECT_EQ(info.DestLen, 7);
    heap.DisposeBuf(slot);
}

TEST(ConvertFromStringTest, HeapSourceReadsThroughTheSlot) {
    TStringHeap heap;
    auto* buffer = static_cast<char*>(heap.NewBuf(8));
    std::strcpy(buffer, " 17 ");
    char* slot = buffer;
    int32_t value = 0;
    TConvertInfo info;
    info.Source = &slot;
    info.Dest = &value;
    EXPECT_EQ(Proc("ExtAStrToInt32")(info), csSuccess);
    EXPECT_EQ(value, 17);
    char* empty = nullptr;
    info.Source = &empty;
    EXPECT_EQ(Proc("ExtAStrToInt32")(info), csInvalidIntegerValue);
    heap.DisposeBuf(buffer);
}

TEST(ConvertFromStringTest, BytesAreTheTextsOwnBytes) {
    String text = u"AB";
    uint8_t bytes[6];
    std::memset(bytes, 0xEE, sizeof(bytes));
    TConvertInfo info;
    info.Source = text.data();
    info.Dest = bytes;
    info.DestLen = 6;
    EXPECT_EQ(Proc("WStrToBytes")(info), csSuccess);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 6),
              (std::vector<uint8_t>{0x41, 0, 0x42, 0, 0, 0}));
    EXPECT_EQ(info.SourceLen, 4);

    uint8_t var[8] = {};
    info.Dest = var;
    info.DestLen = 3;
    EXPECT_EQ(Proc("WStrToVarBytes")(info), csBinaryTruncated);
    info.IgnoreConvertErrors = true;
    info.DestLen = 3;
    EXPECT_EQ(Proc("WStrToVarBytes")(info), csBinaryTruncated);
    EXPECT_EQ(var[0], 3);
    EXPECT_EQ(var[2], 0x41);
    EXPECT_EQ(var[4], 0x42);
}

TEST(ConvertFromStringTest, MemosAndVariants) {
    TBlob* blob = new TBlob(true);
    void* handle = blob;
    std::string text = "memo";
    TConvertInfo info;
    info.Source = text.data();
    info.Dest = &handle;
    EXPECT_EQ(Proc("AStrToWideMemo")(info), csSuccess);
    EXPECT_EQ(blob->GetSize(), 8u);
    info.SourceOffset = 99;  // beyond the text: nothing to write, no failure
    EXPECT_EQ(Proc("AStrToWideMemo")(info), csSuccess);
    EXPECT_EQ(blob->GetSize(), 0u);
    blob->Release();

    auto* object = new TVariantObject();
    void* variantHandle = object;
    String wide = u"abc";
    info = TConvertInfo();
    info.Source = wide.data();
    info.Dest = &variantHandle;
    EXPECT_EQ(Proc("WStrToVariant")(info), csSuccess);
    EXPECT_EQ(info.SourceLen, 6);
    EXPECT_EQ(object->GetValue().Type(), platform::varOleStr);
    EXPECT_EQ(platform::VarToStr(object->GetValue()), u"abc");
    info.Source = text.data();
    EXPECT_EQ(Proc("AStrToVariant")(info), csSuccess);
    EXPECT_EQ(info.SourceLen, 4);
    EXPECT_EQ(object->GetValue().Type(), platform::varString);
    object->Release();
}

TEST(ConvertFromStringTest, GuidGetsBracesAndKeepsItsCase) {
    struct Case {
        const char* text;
        bool ignore;
        TConvertStatus status;
        const char* stored;  // null: untouched
    } cases[] = {
        {"00112233-4455-6677-8899-aabbccddeeff", false, csSuccess,
         "{00112233-4455-6677-8899-aabbccddeeff}"},
        {" {00112233-4455-6677-8899-AABBCCDDEEFF} ", false, csSuccess,
         "{00112233-4455-6677-8899-AABBCCDDEEFF}"},
        {"x", false, csInvalidGUIDValue, nullptr},
        {"x", true, csInvalidGUIDValue, "{00000000-0000-0000-0000-000000000000}"},
        {"{00112233-4455-6677-8899-aabbccddeeff", false, csSuccess,
         "{00112233-4455-6677-8899-aabbccddeeff}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char dest[39];
        std::memset(dest, '#', sizeof(dest));
        std::string text(c.text);
        TConvertInfo info;
        info.Source = text.data();
        info.Dest = dest;
        info.DestLen = 5;  // neither read nor changed
        info.IgnoreConvertErrors = c.ignore;
        EXPECT_EQ(Proc("AStrToGuid")(info), c.status);
        EXPECT_EQ(info.DestLen, 5);
        if (c.stored) {
            EXPECT_STREQ(dest, c.stored);
        } else {
            EXPECT_EQ(dest[0], '#');
        }
    }
}

TEST(ConvertFromStringTest, EveryStringSourceHasAllDestinations) {
    const char* sources[] = {"AStr", "ExtAStr", "WStr", "ExtWStr"};
    const char* dests[] = {"Int8",     "UInt8",       "Int16",        "UInt16",   "Int32",
                           "UInt32",   "Int64",       "UInt64",       "Single",   "Float",
                           "Extended", "BCD",         "FMTBCD",       "Bool",     "Date",
                           "Time",     "DateTime",    "SQLTimeStamp", "AStr",     "ExtAStr",
                           "WStr",     "ExtWStr",     "Memo",         "WideMemo", "Bytes",
                           "VarBytes", "ExtVarBytes", "Variant",      "Guid"};
    for (const char* s : sources)
        for (const char* d : dests)
            EXPECT_NE(TDataConverters::FindProcedure(std::string(s) + "To" + d), nullptr)
                << s << "To" << d;
}

}  // namespace
}  // namespace dal
