/*
 * Checks the conversions between SQL timestamp records, TDateTime numbers and text. The plain
 * record is tested in both directions, including input that must be refused, and the record with
 * an offset is then shown to keep its local time unchanged. Calendar checks happen on conversion,
 * not when a record is filled, so the tests can build impossible dates freely.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "platform/SqlTimeStamp.h"
#include "platform/TextConvert.h"

using namespace platform;

// The records travel as raw bytes through record buffers, BLOBs and the wire.
static_assert(offsetof(TSQLTimeStamp, Month) == 2 && offsetof(TSQLTimeStamp, Second) == 10 &&
              offsetof(TSQLTimeStamp, Fractions) == 12);
// Month at 2 and Second at 10 leave room for two-byte fields, and four bytes of Fractions from 12
// end at 16, where the offset fields begin. A compiler that padded differently would stop the
// build here.
static_assert(offsetof(TSQLTimeStampOffset, TimeZoneHour) == 16 &&
              offsetof(TSQLTimeStampOffset, TimeZoneMinute) == 18);

TEST(SQLTimeStamp, ToDateTimeReadsFractionsAsMilliseconds) {
    // The null record and 1899-12-30 both become 0, and converting 0 back gives the date, so a
    // null does not survive the round trip.
    EXPECT_EQ(SQLTimeStampToDateTime(NullSQLTimeStamp), 0);
    EXPECT_EQ(SQLTimeStampToDateTime({2021, 3, 1, 12, 34, 56, 789}),
              EncodeDateTime(2021, 3, 1, 12, 34, 56, 789));
    // Before day 0 the whole part is negative but the time still counts by its size: one day back
    // and 6 of 24 hours give -1.25, not -0.75.
    EXPECT_EQ(SQLTimeStampToDateTime({1899, 12, 29, 6, 0, 0, 0}), -1.25);
    TSQLTimeStamp old{1800, 1, 1, 18, 30, 0, 5};
    EXPECT_EQ(DateTimeToSQLTimeStamp(SQLTimeStampToDateTime(old)), old);
    EXPECT_EQ(DateTimeToSQLTimeStamp(0), (TSQLTimeStamp{1899, 12, 30, 0, 0, 0, 0}));
}

TEST(SQLTimeStamp, ToDateTimeRaisesForFieldsItCannotEncode) {
    // A zero date with a time of 10:00 raises, although the null record converts to 0. The
    // fraction 4000000000 lies beyond a signed 32-bit int, where it would turn negative and slip
    // past a check for more than 999.
    struct Case {
        TSQLTimeStamp value;
        const char* message;
    } cases[] = {
        {{2021, 2, 29, 0, 0, 0, 0}, "Invalid argument to date encode"},
        {{2021, 13, 1, 0, 0, 0, 0}, "Invalid argument to date encode"},
        {{0, 0, 0, 10, 0, 0, 0}, "Invalid argument to date encode"},
        {{2021, 1, 1, 10, 0, 0, 1000}, "Invalid argument to time encode"},
        {{2021, 1, 1, 10, 0, 0, 4000000000u}, "Invalid argument to time encode"},
        {{2021, 1, 1, 24, 0, 0, 0}, "Invalid argument to time encode"},
    };
    for (const Case& c : cases) {
        try {
            SQLTimeStampToDateTime(c.value);
            ADD_FAILURE() << c.message;
        } catch (const EConvertError& e) {
            EXPECT_EQ(Utf16ToUtf8(e.Message()), c.message);
        }
    }
    EXPECT_TRUE(IsValidSQLTimeStamp({2020, 2, 29, 23, 59, 59, 999}));
    EXPECT_FALSE(IsValidSQLTimeStamp({2019, 2, 29, 0, 0, 0, 0}));
    EXPECT_FALSE(IsValidSQLTimeStamp(NullSQLTimeStamp));
}

TEST(SQLTimeStamp, TextComesStraightFromTheFields) {
    TFormatSettings fs;
    // An empty format writes the date alone at midnight and adds the time otherwise, as the two
    // 2021-03-01 rows show.
    struct Case {
        const char* format;
        TSQLTimeStamp value;
        const char* text;
    } cases[] = {
        {"yyyy", {99, 1, 1, 0, 0, 0, 0}, "0099"},
        {"yy", {99, 1, 1, 0, 0, 0, 0}, "99"},
        {"zzz", {2021, 1, 1, 0, 0, 0, 5}, "005"},
        {"", {2021, 3, 1, 0, 0, 0, 0}, "2021-03-01"},
        {"", {2021, 3, 1, 12, 0, 0, 0}, "2021-03-01 12:00:00"},
        {"dddd", {2024, 3, 5, 0, 0, 0, 0}, "Tuesday"},
        {"hh:nn:ss.zzz", {2024, 3, 5, 1, 2, 3, 999}, "01:02:03.999"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf16ToUtf8(SQLTimeStampToStr(Utf8ToUtf16(c.format), c.value, fs)), c.text)
            << c.format;
    // Nothing of the record's garbage reaches past the formatter's checks.
    EXPECT_EQ(SQLTimeStampToStr(u"mmmm ddd", {2021, 14, 40, 0, 0, 0, 0}, fs), u" ");
}

TEST(SQLTimeStamp, ParsesIntoFields) {
    TFormatSettings fs;
    TSQLTimeStamp value;
    ASSERT_TRUE(TryStrToSQLTimeStamp(u"2021-03-01 12:34:56.789", value, fs));
    EXPECT_EQ(value, (TSQLTimeStamp{2021, 3, 1, 12, 34, 56, 789}));
    ASSERT_TRUE(TryStrToSQLTimeStamp(u"0001-01-01", value, fs));
    EXPECT_EQ(value, (TSQLTimeStamp{1, 1, 1, 0, 0, 0, 0}));
    ASSERT_TRUE(TryStrToSQLTimeStamp(u"08:15", value, fs));
    EXPECT_EQ(value, (TSQLTimeStamp{1899, 12, 30, 8, 15, 0, 0}));
    // Recognizable field values show that a failed parse leaves the caller's record untouched.
    value = TSQLTimeStamp{1, 2, 3, 4, 5, 6, 7};
    EXPECT_FALSE(TryStrToSQLTimeStamp(u"2021-02-29", value, fs));
    EXPECT_EQ(value, (TSQLTimeStamp{1, 2, 3, 4, 5, 6, 7}));
    try {
        StrToSQLTimeStamp(u"bad", fs);
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), u"'bad' is not a valid SQL timestamp");
    }
}

TEST(SQLTimeStampOffset, OffsetIsCarriedNotApplied) {
    TFormatSettings fs;
    // The minutes carry no sign of their own: -5 and 30 are printed as -05:30. The offset is
    // appended even when the format asks only for the year.
    TSQLTimeStampOffset value{2021, 3, 1, 12, 0, 0, 0, -5, 30};
    EXPECT_EQ(SQLTimeStampOffsetToDateTime(value), EncodeDateTime(2021, 3, 1, 12, 0, 0, 0));
    EXPECT_EQ(SQLTimeStampOffsetToStr(u"", value, fs), u"2021-03-01 12:00:00 -05:30");
    value.TimeZoneHour = 14;
    value.TimeZoneMinute = 0;
    EXPECT_EQ(SQLTimeStampOffsetToStr(u"yyyy", value, fs), u"2021 +14:00");
    TSQLTimeStampOffset converted =
        DateTimeToSQLTimeStampOffset(EncodeDateTime(2021, 3, 1, 1, 2, 3, 4), 2, 0);
    EXPECT_EQ(converted, (TSQLTimeStampOffset{2021, 3, 1, 1, 2, 3, 4, 2, 0}));
    EXPECT_EQ(SQLTimeStampOffsetToSQLTimeStamp(converted), (TSQLTimeStamp{2021, 3, 1, 1, 2, 3, 4}));
}
