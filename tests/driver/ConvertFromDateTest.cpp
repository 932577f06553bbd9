/*
 * Exercises the converters whose source is a date, a time, a date-time in milliseconds or an SQL
 * timestamp, with targets among the same types, text, bytes and variants. The helper Convert
 * passes a value through Run and returns an Outcome holding the status, the destination bytes and
 * the length. Strict and ignoring calls are compared, since ignore keeps the error status but
 * stores a replacement or shortened value. The fixture fixes the global format settings that the
 * text tests depend on.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/CRDataTypeMap.h"
#include "foundation/MemDataBlob.h"
#include "foundation/MemDataHeap.h"
#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"
#include "platform/SqlTimeStamp.h"
#include "platform/Variants.h"
#include "tests/driver/ConvertTestSupport.h"

namespace dal {
namespace {

using platform::String;
using platform::TSQLTimeStamp;

// Day number of 30 December 1899, counted so that 1 January of year 1 is day 1. It stands in for
// invalid dates.
constexpr int32_t ZeroDay = 693594;
// Kept as a double so that products such as ZeroDay * MSecsPerDay, about 5.99e13, do not overflow
// a 32-bit int.
constexpr double MSecsPerDay = 86400000;

using namespace convert_test;

// The converter sees only the address of the source, so the argument type must be exactly the one
// it reads; hence the int32_t casts at the calls.
template <class Source>
Outcome Convert(const std::string& name, Source source, bool ignore, int32_t destLen = 0,
                const String& format = String()) {
    return Run(name, &source, ignore, destLen, 0, format);
}

// Checks no ranges, so the tests can also build impossible stamps such as month 13 or hour 24.
// Fractions are milliseconds.
TSQLTimeStamp Ts(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    TSQLTimeStamp ts{};
    ts.Year = int16_t(y);
    ts.Month = uint16_t(mo);
    ts.Day = uint16_t(d);
    ts.Hour = uint16_t(h);
    ts.Minute = uint16_t(mi);
    ts.Second = uint16_t(s);
    ts.Fractions = uint32_t(ms);
    return ts;
}

int32_t DayOf(int y, int m, int d) {
    return platform::DateTimeToTimeStamp(platform::EncodeDate(y, m, d)).Date;
}

class ConvertFromDateTest : public testing::Test {
protected:
    void SetUp() override {
        auto& settings = platform::FormatSettings();
        settings.ShortDateFormat = u"yyyy-mm-dd";
        settings.LongTimeFormat = u"hh:nn:ss";
        settings.DateSeparator = u'-';
        settings.TimeSeparator = u':';
    }
    // The settings are global, so they are reset to keep other tests from seeing this format.
    void TearDown() override { platform::ResetFormatSettings(); }
};

TEST_F(ConvertFromDateTest, BetweenDateTypes) {
    Outcome day1 = Convert("DateToDateTime", int32_t(1), false);
    EXPECT_EQ(day1.status, csSuccess);
    EXPECT_EQ(As<double>(day1), MSecsPerDay);
    // Day 0 lies just before the first valid day. The strict call writes nothing, and the ignoring
    // one stores ZeroDay with the same status.
    Outcome day0 = Convert("DateToDateTime", int32_t(0), false);
    EXPECT_EQ(day0.status, csInvalidDateTimeValue);
    EXPECT_TRUE(Untouched(day0));
    day0 = Convert("DateToDateTime", int32_t(0), true);
    EXPECT_EQ(day0.status, csInvalidDateTimeValue);
    EXPECT_EQ(As<double>(day0), ZeroDay * MSecsPerDay);

    // The source is 12:34:56.789, or 45296789 milliseconds. A bare time has no date of its own and
    // gets that of ZeroDay.
    TSQLTimeStamp ts = As<TSQLTimeStamp>(
        Convert("TimeToSQLTimeStamp", int32_t(((12 * 60 + 34) * 60 + 56) * 1000 + 789), false));
    EXPECT_EQ(ts.Year, 1899);
    EXPECT_EQ(ts.Month, 12);
    EXPECT_EQ(ts.Day, 30);
    EXPECT_EQ(ts.Hour, 12);
    EXPECT_EQ(ts.Second, 56);
    EXPECT_EQ(ts.Fractions, 789u);
    EXPECT_EQ(Convert("TimeToDateTime", int32_t(-1), false).status, csInvalidDateTimeValue);
    // One past the last millisecond of a day throws, while a negative time only returns a status,
    // so callers meet both kinds of failure.
    EXPECT_THROW(Convert("TimeToDateTime", int32_t(86400000), false), platform::EConvertError);

    struct Case {
        const char* name;
        double msecs;
        TConvertStatus status;
        // The value expected under ignore, and also from the strict run when it succeeds. Dropping
        // a time of day or a real date counts as truncation, but a time on ZeroDay or day 0 loses
        // nothing.
        int32_t ignored;
    } cases[] = {
        {"DateTimeToDate", 700000 * MSecsPerDay, csSuccess, 700000},
        {"DateTimeToDate", 700000 * MSecsPerDay + 5, csDataTruncated, 700000},
        {"DateTimeToDate", -5 * MSecsPerDay, csInvalidDateTimeValue, ZeroDay},
        {"DateTimeToTime", ZeroDay * MSecsPerDay + 1234, csSuccess, 1234},
        {"DateTimeToTime", 1234, csSuccess, 1234},  // day 0 loses nothing
        {"DateTimeToTime", 700000 * MSecsPerDay + 1234, csDataTruncated, 1234},
        {"DateTimeToTime", 12.5, csSuccess, 12},  // halves to even
        {"DateTimeToTime", 13.5, csSuccess, 14},
        {"DateTimeToTime", 1e300, csInvalidDateTimeValue, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.msecs));
        Outcome strict = Convert(c.name, c.msecs, false);
        EXPECT_EQ(strict.status, c.status);
        if (c.status != csSuccess) {
            EXPECT_TRUE(Untouched(strict));
        } else {
            EXPECT_EQ(As<int32_t>(strict), c.ignored);
        }
        Outcome lenient = Convert(c.name, c.msecs, true);
        EXPECT_EQ(lenient.status, c.status);
        EXPECT_EQ(As<int32_t>(lenient), c.ignored);
    }
    // Day 0 throws here even under ignore, although DateTimeToTime accepts it and a negative day
    // gives a status.
    EXPECT_THROW(Convert("DateTimeToDate", 0.0, true), platform::EConvertError);
}

TEST_F(ConvertFromDateTest, SQLTimeStampSourceIsCheckedFirst) {
    // An all-zero stamp is accepted as the zero date, although its month and day would fail a
    // calendar check.
    Outcome zero = Convert("SQLTimeStampToDate", TSQLTimeStamp{}, false);
    EXPECT_EQ(zero.status, csSuccess);
    EXPECT_EQ(As<int32_t>(zero), ZeroDay);
    // A 29 February outside a leap year, a month 13 and an hour 24 are each refused before any
    // conversion.
    for (TSQLTimeStamp bad : {Ts(2021, 2, 29), Ts(2020, 13, 1), Ts(2020, 1, 1, 24)}) {
        EXPECT_EQ(Convert("SQLTimeStampToDate", bad, false).status, csInvalidSQLTimeStampValue);
        Outcome lenient = Convert("SQLTimeStampToDateTime", bad, true);
        EXPECT_EQ(lenient.status, csInvalidSQLTimeStampValue);
        EXPECT_EQ(As<double>(lenient), ZeroDay * MSecsPerDay);
    }
    Outcome withTime = Convert("SQLTimeStampToDate", Ts(2020, 2, 29, 10), false);
    EXPECT_EQ(withTime.status, csDataTruncated);
    EXPECT_EQ(As<int32_t>(Convert("SQLTimeStampToDate", Ts(2020, 2, 29, 10), true)),
              DayOf(2020, 2, 29));
    Outcome time = Convert("SQLTimeStampToTime", Ts(2020, 2, 29, 0, 0, 1, 5), true);
    EXPECT_EQ(time.status, csDataTruncated);
    EXPECT_EQ(As<int32_t>(time), 1005);
    // 1 January of year 1 is day 1, so one millisecond later gives 86400001.
    EXPECT_EQ(As<double>(Convert("SQLTimeStampToDateTime", Ts(1, 1, 1, 0, 0, 0, 1), false)),
              MSecsPerDay + 1);
}

TEST_F(ConvertFromDateTest, TextUsesTheFittedFormatAndReportsOverflow) {
    int32_t day = DayOf(2019, 12, 16);
    Outcome plain = Convert("DateToAStr", day, false, 20);
    EXPECT_EQ(plain.status, csSuccess);
    EXPECT_STREQ(reinterpret_cast<const char*>(plain.dest), "2019-12-16");
    // The ten characters fill the room exactly, so the terminator is not counted in it.
    Outcome formatted = Convert("DateToAStr", day, false, 10, u"dd.mm.yyyy");
    EXPECT_STREQ(reinterpret_cast<const char*>(formatted.dest), "16.12.2019");
    Outcome tooLong = Convert("DateToAStr", day, false, 6, u"yyyy-mm-dd");
    EXPECT_EQ(tooLong.status, csValueOverflow);
    EXPECT_TRUE(Untouched(tooLong));
    // Under ignore the first six characters are kept; the strict call above writes nothing.
    tooLong = Convert("DateToAStr", day, true, 6, u"yyyy-mm-dd");
    EXPECT_EQ(tooLong.status, csValueOverflow);
    EXPECT_STREQ(reinterpret_cast<const char*>(tooLong.dest), "2019-1");

    // The fitted format drops the milliseconds rather than cut the text.
    Outcome time = Convert("TimeToWStr", int32_t(3723004), false, 8, u"hh:nn:ss.zzz");
    EXPECT_EQ(time.status, csSuccess);
    EXPECT_EQ(String(reinterpret_cast<const char16_t*>(time.dest)), u"01:02:03");

    // Unlike an overflow, an invalid day writes an empty string in both modes.
    for (bool ignore : {false, true}) {
        Outcome invalid = Convert("DateToWStr", int32_t(0), ignore, 20);
        EXPECT_EQ(invalid.status, csInvalidDateTimeValue);
        EXPECT_EQ(String(reinterpret_cast<const char16_t*>(invalid.dest)), u"");
    }
    Outcome ts = Convert("SQLTimeStampToAStr", Ts(2019, 12, 16, 10, 30), false, 30);
    EXPECT_EQ(ts.status, csSuccess);
    EXPECT_STREQ(reinterpret_cast<const char*>(ts.dest), "2019-12-16 10:30:00");

    TStringHeap heap;
    char* slot = nullptr;
    TConvertInfo info;
    // Half a day added to the day number gives noon.
    double msecs = (day + 0.5) * MSecsPerDay;
    info.Source = &msecs;
    info.Dest = &slot;
    info.DestLen = 30;
    info.StringHeap = &heap;
    EXPECT_EQ(Proc("DateTimeToExtAStr")(info), csSuccess);
    EXPECT_STREQ(slot, "2019-12-16 12:00:00");
    // The converter took the buffer from this heap, and the test gives it back there.
    heap.DisposeBuf(slot);
}

TEST_F(ConvertFromDateTest, BinaryCopiesTheFormUnchecked) {
    // The four bytes appear in little-endian order and the rest of the room is filled with zeros.
    Outcome bytes = Convert("DateToBytes", int32_t(0x01020304), false, 8);
    EXPECT_EQ(bytes.status, csSuccess);
    EXPECT_EQ(std::vector<uint8_t>(bytes.dest, bytes.dest + 8),
              (std::vector<uint8_t>{4, 3, 2, 1, 0, 0, 0, 0}));
    EXPECT_EQ(bytes.destLen, 8);  // the caller's room is left alone
    Outcome shortRoom = Convert("DateToBytes", int32_t(5), false, 2);
    EXPECT_EQ(shortRoom.status, csBinaryTruncated);
    EXPECT_TRUE(Untouched(shortRoom));
    // A negative day passes because only its bytes are copied; the same value fails in the checked
    // conversions.
    EXPECT_EQ(Convert("DateToBytes", int32_t(-5), false, 4).status, csSuccess);

    TSQLTimeStamp ts = Ts(2019, 12, 16, 1, 2, 3, 4);
    Outcome var = Convert("SQLTimeStampToVarBytes", ts, false, 20);
    // The 16-bit length reports the sixteen bytes of the stamp, not the room of 20, and the data
    // starts right after it.
    EXPECT_EQ(As<uint16_t>(var), 16);
    EXPECT_EQ(std::memcmp(var.dest + 2, &ts, 16), 0);
}

TEST_F(ConvertFromDateTest, VariantHoldsADate) {
    auto* object = new TVariantObject();
    void* handle = object;
    TConvertInfo info;
    int32_t day = DayOf(2019, 12, 16);
    info.Source = &day;
    info.Dest = &handle;
    EXPECT_EQ(Proc("DateToVariant")(info), csSuccess);
    EXPECT_EQ(object->GetValue().Type(), platform::varDate);
    EXPECT_EQ(object->GetValue().AsDateTime(), platform::EncodeDate(2019, 12, 16));
    int32_t badDay = 0;
    info.Source = &badDay;
    // A variant target throws for day 0, where the other targets above return a status.
    EXPECT_THROW(Proc("DateToVariant")(info), platform::EConvertError);

    TSQLTimeStamp bad = Ts(2019, 2, 29);
    info.Source = &bad;
    EXPECT_EQ(Proc("SQLTimeStampToVariant")(info), csInvalidSQLTimeStampValue);
    // Depends on the first conversion in this test: the exception and the strict failure must both
    // leave its value in the variant. Only the ignoring call below replaces it, with date 0.
    EXPECT_EQ(object->GetValue().AsDateTime(), platform::EncodeDate(2019, 12, 16));
    info.IgnoreConvertErrors = true;
    EXPECT_EQ(Proc("SQLTimeStampToVariant")(info), csInvalidSQLTimeStampValue);
    EXPECT_EQ(object->GetValue().AsDateTime(), 0.0);
    object->Release();
}

}  // namespace
}  // namespace dal
