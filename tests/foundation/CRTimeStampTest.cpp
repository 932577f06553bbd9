/*
 * Checks the SQL timestamp functions of CRTimeStamp.h: ordering, validity, shifting by a time zone
 * offset, parsing and formatting. The tests are mostly tables, where a row holds an input with its
 * expected result and one loop runs all rows, often with a SCOPED_TRACE that tells which row
 * failed. Ts and Tso build the inputs, and Show turns a timestamp into text that can be compared
 * and printed. The parsing tests reset the shared format settings before they start, while the
 * formatting tests pass a settings object of their own.
 */
#include <gtest/gtest.h>

#include "foundation/CRTimeStamp.h"
#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"
#include "platform/TextConvert.h"

using namespace dal;

namespace {

// The casts narrow without a check, so out-of-range values such as month 13 or hour 24 reach the
// code under test unchanged. Only the year is signed; a negative month or day would wrap to a
// large number.
TSQLTimeStamp Ts(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                 uint32_t fractions = 0) {
    return TSQLTimeStamp{int16_t(year),    uint16_t(month),  uint16_t(day), uint16_t(hour),
                         uint16_t(minute), uint16_t(second), fractions};
}

// The offset comes before the seconds here, unlike in the struct, where it is last. Rows can then
// leave out seconds and fractions, but a seventh argument is offset minutes, not seconds.
TSQLTimeStampOffset Tso(int year, int month, int day, int hour, int minute, int tzHour,
                        int tzMinute, int second = 0, uint32_t fractions = 0) {
    return TSQLTimeStampOffset{int16_t(year),  uint16_t(month),  uint16_t(day),
                               uint16_t(hour), uint16_t(minute), uint16_t(second),
                               fractions,      int16_t(tzHour),  int16_t(tzMinute)};
}

// Fractions are printed as the plain field value without padding, so ".5" means a field of 5 and
// not half a second. Even with every field at its widest the text has 47 characters, so 64 bytes
// hold it.
std::string Show(const TSQLTimeStamp& ts) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u.%u", ts.Year, ts.Month, ts.Day,
                  ts.Hour, ts.Minute, ts.Second, ts.Fractions);
    return text;
}

// ---------------------------------------------------------------------------------------
// Ordering

TEST(CompareSQLTimeStamps, FirstDifferingFieldDecides) {
    struct Case {
        TSQLTimeStamp a, b;
        int result;
    };
    // In the second row the year decides although every later field of the first value is larger.
    // The last row catches a comparison by subtraction: in 32 bits, 0 - 0xFFFFFFFF wraps to 1 and
    // would give the wrong sign.
    const Case cases[] = {
        {Ts(2021, 3, 1), Ts(2021, 3, 1), 0},
        {Ts(2020, 12, 31, 23, 59, 59, 999), Ts(2021, 1, 1), -1},
        {Ts(2021, 1, 2), Ts(2021, 1, 1, 23), 1},
        {Ts(2021, 1, 1, 0, 0, 0, 2), Ts(2021, 1, 1, 0, 0, 0, 1), 1},
        {Ts(2021, 1, 1, 0, 0, 0, 0), Ts(2021, 1, 1, 0, 0, 0, 0xFFFFFFFF), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Show(c.a) + " vs " + Show(c.b));
        EXPECT_EQ(CompareSQLTimeStamps(c.a, c.b), c.result);
        // Swapping the arguments must give the exact negative, so the result is pinned to -1, 0 or
        // 1.
        EXPECT_EQ(CompareSQLTimeStamps(c.b, c.a), -c.result);
    }
}

TEST(CompareSQLTimeStampOffsets, OrdersByTheUtcInstant) {
    struct Case {
        TSQLTimeStampOffset a, b;
        int sign;
    };
    // The offset is subtracted before comparing. 10:00 at +2:00 is 08:00 UTC and so equals 08:00
    // at zero offset, and 10:00 at -5:30 is 15:30 UTC, later than 15:00. The last row has a
    // fraction above the signed 32-bit maximum, so a signed difference would come out positive.
    const Case cases[] = {
        {Tso(2021, 3, 1, 10, 0, 2, 0), Tso(2021, 3, 1, 8, 0, 0, 0), 0},
        {Tso(2021, 1, 1, 0, 30, 1, 0), Tso(2020, 12, 31, 23, 30, 0, 0), 0},  // across a year
        {Tso(2021, 3, 1, 10, 0, 2, 0), Tso(2021, 3, 1, 9, 0, 0, 0), -1},
        {Tso(2021, 3, 1, 10, 0, -5, 30), Tso(2021, 3, 1, 15, 0, 0, 0), 1},
        {Tso(2021, 3, 1, 10, 0, 0, 0, 0, 5), Tso(2021, 3, 1, 10, 0, 0, 0, 0, 4000000000u), -1},
    };
    for (const auto& c : cases) {
        int result = CompareSQLTimeStampOffsets(c.a, c.b);
        // Only the sign is checked, since this comparison, unlike the one above, is not held to
        // -1, 0 and 1.
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
        int reverse = CompareSQLTimeStampOffsets(c.b, c.a);
        EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign);
    }
    EXPECT_TRUE(IsBlankSQLTimeStampOffset(TSQLTimeStampOffset{}));
    // A single non-zero field, here one offset minute, is enough to make the value not blank.
    EXPECT_FALSE(IsBlankSQLTimeStampOffset(Tso(0, 0, 0, 0, 0, 0, 1)));
}

// ---------------------------------------------------------------------------------------
// Conversions

TEST(SQLTimeStampOffsetConversion, ShiftsByTheOffsetWithDayMonthAndYearCarry) {
    struct Case {
        const char* name;
        TSQLTimeStampOffset ts;
        TSQLTimeStamp local, utc;
    };
    // Conversion to local time adds the offset to the stored fields, conversion to UTC subtracts
    // it. The sign of the hours covers the minutes too: 02:00 at -5:30 gives 20:30 of the day
    // before as local time and 07:30 as UTC. When the hours are 0, the minutes carry the sign
    // themselves, as in "half hour behind".
    const Case cases[] = {
        {"year carry forward", Tso(2020, 12, 31, 23, 30, 1, 0, 15, 7), Ts(2021, 1, 1, 0, 30, 15, 7),
         Ts(2020, 12, 31, 22, 30, 15, 7)},
        {"month carry back", Tso(2021, 3, 1, 0, 15, 1, 0), Ts(2021, 3, 1, 1, 15),
         Ts(2021, 2, 28, 23, 15)},
        {"leap day back", Tso(2020, 3, 1, 0, 15, 1, 0), Ts(2020, 3, 1, 1, 15),
         Ts(2020, 2, 29, 23, 15)},
        {"negative offset with minutes", Tso(2021, 1, 1, 2, 0, -5, 30), Ts(2020, 12, 31, 20, 30),
         Ts(2021, 1, 1, 7, 30)},
        {"half hour ahead", Tso(2021, 6, 30, 23, 45, 0, 30), Ts(2021, 7, 1, 0, 15),
         Ts(2021, 6, 30, 23, 15)},
        {"half hour behind", Tso(2021, 1, 1, 0, 10, 0, -30), Ts(2020, 12, 31, 23, 40),
         Ts(2021, 1, 1, 0, 40)},
        {"largest offset", Tso(2021, 12, 31, 12, 0, 14, 0), Ts(2022, 1, 1, 2, 0),
         Ts(2021, 12, 30, 22, 0)},
        {"no offset", Tso(2021, 5, 5, 5, 5, 0, 0), Ts(2021, 5, 5, 5, 5), Ts(2021, 5, 5, 5, 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSQLTimeStamp local, utc;
        SQLTimeStampOffsetToLocal(c.ts, local);
        SQLTimeStampOffsetToUTC(c.ts, utc);
        EXPECT_EQ(Show(local), Show(c.local));
        EXPECT_EQ(Show(utc), Show(c.utc));
        // Converting to UTC undoes the conversion to local time.
        TSQLTimeStampOffset shifted = c.ts;
        // Seconds and fractions keep their values from the copy, because an offset of whole
        // minutes can't change them. In the first row 23:30 becomes 00:30 of the next day, and
        // taking off the hour again must give back 23:30 of the old date.
        shifted.Year = local.Year, shifted.Month = local.Month, shifted.Day = local.Day;
        shifted.Hour = local.Hour, shifted.Minute = local.Minute;
        TSQLTimeStamp back;
        SQLTimeStampOffsetToUTC(shifted, back);
        EXPECT_EQ(Show(back), Show(Ts(c.ts.Year, c.ts.Month, c.ts.Day, c.ts.Hour, c.ts.Minute,
                                      c.ts.Second, c.ts.Fractions)));
    }
    // February 30 has to raise. Adding two hours to 23:00 would otherwise carry from a day that
    // doesn't exist into some date in March.
    TSQLTimeStamp out;
    EXPECT_THROW(SQLTimeStampOffsetToLocal(Tso(2021, 2, 30, 23, 0, 2, 0), out),
                 platform::EConvertError);
}

TEST(IsValidSQLTimeStampOffset, CalendarFieldsAndOffsetRange) {
    struct Case {
        TSQLTimeStampOffset ts;
        bool valid;
    };
    // Offsets run from -12:59 to +14:00, both included, so +14:30 fails although its hour alone is
    // allowed. Negative minutes are accepted only with zero hours: 0 and -30 is valid, 5 and -30
    // is not. Seconds stop at 59, with no room for a leap second, and a negative year passes.
    const Case cases[] = {
        {Tso(2021, 3, 1, 10, 0, 14, 0), true},      {Tso(2021, 3, 1, 10, 0, 14, 30), false},
        {Tso(2021, 3, 1, 10, 0, -12, 59), true},    {Tso(2021, 3, 1, 10, 0, -13, 0), false},
        {Tso(2021, 3, 1, 10, 0, 0, -30), true},     {Tso(2021, 3, 1, 10, 0, 0, -60), false},
        {Tso(2021, 3, 1, 10, 0, 5, -30), false},    {Tso(2021, 3, 1, 10, 0, 5, 60), false},
        {Tso(2021, 2, 29, 10, 0, 0, 0), false},     {Tso(2020, 2, 29, 10, 0, 0, 0), true},
        {Tso(2021, 13, 1, 10, 0, 0, 0), false},     {Tso(2021, 1, 0, 10, 0, 0, 0), false},
        {Tso(2021, 1, 1, 24, 0, 0, 0), false},      {Tso(2021, 1, 1, 23, 60, 0, 0), false},
        {Tso(2021, 1, 1, 23, 59, 0, 0, 60), false}, {Tso(-5, 1, 1, 0, 0, 0, 0), true},
    };
    for (const auto& c : cases) {
        // The offset is added by hand because Show covers only the date and time fields, and many
        // rows differ in nothing but the offset.
        SCOPED_TRACE(testing::Message() << Show(Ts(c.ts.Year, c.ts.Month, c.ts.Day, c.ts.Hour,
                                                   c.ts.Minute, c.ts.Second))
                                        << " " << c.ts.TimeZoneHour << ":" << c.ts.TimeZoneMinute);
        EXPECT_EQ(IsValidSQLTimeStampOffset(c.ts), c.valid);
    }
}

// ---------------------------------------------------------------------------------------
// Parsing

TEST(TryTextToSQLTimeStampOffset, TakesTheOffsetOnlyFromATrailingSignedHourMinute) {
    platform::ResetFormatSettings();
    struct Case {
        const char16_t* text;
        bool ok;
        TSQLTimeStampOffset ts;
    };
    // An offset needs a sign and two digits each for hour and minute, so "+1:00" fails, and the
    // "-01" that ends a plain date isn't taken for one. "-05:30" is stored as -5 and 30, but
    // "-00:30" as 0 and -30, since a zero hour can't hold the sign. With 3 fraction digits ".25"
    // becomes 250.
    const Case cases[] = {
        {u"2021-03-01 10:05:07 -05:30", true, Tso(2021, 3, 1, 10, 5, -5, 30, 7)},
        {u"2021-03-01 10:05:07 +05:30", true, Tso(2021, 3, 1, 10, 5, 5, 30, 7)},
        {u"2021-03-01 10:05:07+01:00", true, Tso(2021, 3, 1, 10, 5, 1, 0, 7)},
        {u"2021-03-01 10:05:07 -00:30", true, Tso(2021, 3, 1, 10, 5, 0, -30, 7)},
        {u"2021-03-01 10:05:07.25", true, Tso(2021, 3, 1, 10, 5, 0, 0, 7, 250)},
        {u"2021-03-01 10:05:07.25 +02:00  ", true, Tso(2021, 3, 1, 10, 5, 2, 0, 7, 250)},
        {u"2021-03-01", true, Tso(2021, 3, 1, 0, 0, 0, 0)},
        {u"2021-03-01 10:05", true, Tso(2021, 3, 1, 10, 5, 0, 0)},
        {u"", false, {}},
        {u"garbage", false, {}},
        {u"+05:30", false, {}},
        {u"2021-02-30 10:00", false, {}},
        {u"2021-03-01 10:05:07 +15:00", false, {}},
        {u"2021-03-01 10:05:07 +14:30", false, {}},
        {u"2021-03-01 10:05:07 +01:60", false, {}},
        {u"2021-03-01 10:05:07 +1:00", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.text));
        // Starts with 1 in every field, so a field the parser forgets to write shows up, whether
        // it is the offset of a text without one or the whole value after a failure.
        TSQLTimeStampOffset ts = Tso(1, 1, 1, 1, 1, 1, 1, 1, 1);
        EXPECT_EQ(TryTextToSQLTimeStampOffset(c.text, ts, 3), c.ok);
        EXPECT_EQ(ts, c.ts);  // all zeros on failure
    }
}

TEST(TextToSQLTimeStampOffset, RaisesOnFailure) {
    platform::ResetFormatSettings();
    TSQLTimeStampOffset ts;
    try {
        TextToSQLTimeStampOffset(u"2021-03-01 25:00", 3, ts);
        // Reached only if hour 25 was accepted.
        FAIL();
    } catch (const platform::EConvertError& e) {
        EXPECT_EQ(e.Message(), u"Could not parse SQL TimeStamp string");
    }
    TextToSQLTimeStampOffset(u"2021-03-01 10:00 -03:00", 3, ts);
    EXPECT_EQ(ts.TimeZoneHour, -3);
}

TEST(ExtractFractionDigits, RecoversTheDigitsAfterTheSeconds) {
    platform::ResetFormatSettings();
    const platform::TFormatSettings& settings = platform::FormatSettings();
    struct Case {
        const char16_t* text;
        int digits;
        int result;
    };
    // The digit count is a minimum width, not a limit: ".25" is padded to 250 for 3 digits and to
    // 250000 for 6, but ".1234" stays 1234 for 3. Leading zeros count as places, so ".0001" at 6
    // digits is 000100, or 100. Longer input is cut after nine digits, which still fit a 32-bit
    // int. Text that isn't a date gives 0 and doesn't raise.
    const Case cases[] = {
        {u"2021-03-01 10:05:07.25", 3, 250},
        {u"2021-03-01 10:05:07.25", 6, 250000},
        {u"2021-03-01 10:05:07.1234", 3, 1234},
        {u"2021-03-01 10:05:07", 3, 0},
        {u"2021-03-01 10:05:00.5", 3, 500},
        {u"2021-03-01 0:00:00.0001", 6, 100},
        {u"2021-03-01 2:05:17.125 PM", 3, 125},
        {u"2021-03-01 10:05:07.1234567890123", 3, 123456789},
        {u"not a date", 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.text));
        EXPECT_EQ(ExtractFractionDigits(c.text, settings, c.digits), c.result);
    }
}

// ---------------------------------------------------------------------------------------
// Formatting

TEST(FormatDateTimeText, EverySpecifierReadsTheFields) {
    platform::TFormatSettings settings;                         // yyyy-mm-dd, hh:nn:ss, '-' and ':'
    const TSQLTimeStamp morning = Ts(2021, 3, 1, 10, 5, 7, 5);  // a Monday
    const TSQLTimeStamp midnight = Ts(2021, 3, 1);
    const TSQLTimeStamp afternoon = Ts(99, 11, 9, 14, 5, 7, 1234567);
    struct Case {
        const char16_t* format;
        TSQLTimeStamp ts;
        const char16_t* text;
    };
    // A run of z pads with zeros on the left to at most seven places, and a shorter run keeps the
    // leading digits, so "z" turns 123 into "1". An empty format leaves out the time only when it
    // is all zero; one fraction unit brings back 00:00:00. An m after an hour means minutes, even
    // with quoted text between. An am/pm marker turns only the nearest hour before it to 12-hour
    // form, so "hh h am/pm" gives "14 2 pm", and a quoted marker does nothing.
    const Case cases[] = {
        {u"zzz", morning, u"005"},
        {u"z", morning, u"5"},
        {u"z", Ts(2021, 1, 1, 0, 0, 0, 123), u"1"},
        {u"zzzzzzz", afternoon, u"1234567"},
        {u"zzzzzzzzz", Ts(2021, 1, 1, 0, 0, 0, 12), u"0000012"},
        {u"yyyy", afternoon, u"0099"},
        {u"yy", afternoon, u"99"},
        {u"y", morning, u"21"},
        {u"", midnight, u"2021-03-01"},
        {u"", morning, u"2021-03-01 10:05:07"},
        {u"C", Ts(2021, 3, 1, 0, 0, 0, 1), u"2021-03-01 00:00:00"},
        {u"d/m/yy", morning, u"1-3-21"},
        {u"dd mmm yyyy", morning, u"01 Mar 2021"},
        {u"ddd dddd", morning, u"Mon Monday"},
        {u"ddddd", morning, u"2021-03-01"},
        {u"dddddd", morning, u"Monday, March 1, 2021"},
        {u"mmmm", afternoon, u"November"},
        {u"hh:mm", morning, u"10:05"},
        {u"h 'x' m", morning, u"10 x 5"},
        {u"hh:nn:ss", afternoon, u"14:05:07"},
        {u"h:nn am/pm", afternoon, u"2:05 pm"},
        {u"h:nn AM/PM", morning, u"10:05 AM"},
        {u"hh a/p", midnight, u"12 a"},
        {u"h A/P", afternoon, u"2 P"},
        {u"h ampm", afternoon, u"2 PM"},
        {u"hh 'am/pm'", afternoon, u"14 am/pm"},
        {u"hh h am/pm", afternoon, u"14 2 pm"},
        {u"t", morning, u"10:05"},
        {u"tt", morning, u"10:05:07"},
        {u"aaa aaaa", morning, u"Mon Monday"},
        {u"\"q\" x", morning, u"q x"},
        {u"YYYY-MM-DD", morning, u"2021-03-01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.format));
        String text;
        FormatDateTimeText(text, c.format, c.ts, settings);
        EXPECT_EQ(platform::Utf16ToUtf8(text), platform::Utf16ToUtf8(c.text));
    }
}

TEST(FormatDateTimeText, SeparatorsAndNestedFormatsFollowTheSettings) {
    const TSQLTimeStamp ts = Ts(2021, 3, 1, 10, 5, 7);
    platform::TFormatSettings settings;
    settings.DateSeparator = u'.';
    // A null separator is left out of the result instead of being written, hence "1005".
    settings.TimeSeparator = u'\0';
    EXPECT_EQ(FormatDateTimeText(u"dd/mm hh:nn", ts, settings), u"01.03 1005");

    // A format inside a format is expanded; a third level produces nothing.
    settings.LongDateFormat = u"'L' ddddd";
    settings.ShortDateFormat = u"dd/mm";
    // The long format is the second level, so its literal appears, but the ddddd inside it would
    // be the third and gives nothing. Used directly, as in the next check, ddddd is the first
    // level and expands to day and month.
    EXPECT_EQ(FormatDateTimeText(u"dddddd", ts, settings), u"L ");
    EXPECT_EQ(FormatDateTimeText(u"ddddd", ts, settings), u"01.03");
    // The short format now names itself. The depth limit ends the recursion, and as the time is
    // midnight no time text follows, so the result is empty.
    settings.ShortDateFormat = u"ddddd";
    EXPECT_EQ(FormatDateTimeText(u"", Ts(2021, 3, 1), settings), u"");
}

}  // namespace
