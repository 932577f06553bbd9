/*
 * Checks the conversions between calendar fields, time stamps, text and a TDateTime, whose integer
 * part counts days from 1899-12-30 and whose fraction is the time of day. Most tests walk a table
 * of cases; two instead recompute the expected result independently, over every day of the range
 * and over random moments. Small helpers decode a value into fields and convert text between UTF-8
 * and UTF-16, so tables can use plain literals. Format settings are built locally, so no test
 * depends on another or on their order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "platform/DateUtils.h"
#include "platform/TextConvert.h"

using namespace platform;

namespace {

std::string U8(const String& s) {
    return Utf16ToUtf8(s);
}
String U16(const std::string& s) {
    return Utf8ToUtf16(s);
}

// The minute is n because m is already the month. Tables fill this by position, so the order of
// the members matters.
struct Fields {
    int y, m, d, h, n, s, ms;
};

Fields Decode(TDateTime value) {
    Fields f;
    DecodeDateTime(value, f.y, f.m, f.d, f.h, f.n, f.s, f.ms);
    return f;
}

// Compares field by field without stopping, so a failure shows every part that differs.
void ExpectFields(TDateTime value, Fields want) {
    Fields got = Decode(value);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.m, want.m);
    EXPECT_EQ(got.d, want.d);
    EXPECT_EQ(got.h, want.h);
    EXPECT_EQ(got.n, want.n);
    EXPECT_EQ(got.s, want.s);
    EXPECT_EQ(got.ms, want.ms);
}

}  // namespace

// The epoch itself is 0, the day before is -1, and 1900-01-01, two days on, is 2. Years 1 and 9999
// give the ends of the range. Whole numbers of this size are exact in a double, so plain equality
// is right.
TEST(DateEncode, DayNumbersAcrossTheRange) {
    struct Case {
        int y, m, d;
        double value;
    } cases[] = {{1899, 12, 30, 0},     {1899, 12, 29, -1}, {1900, 1, 1, 2},
                 {2000, 2, 29, 36585},  {1, 1, 1, -693593}, {9999, 12, 31, 2958465},
                 {1850, 6, 15, -18095}, {2024, 3, 5, 45356}};
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.value) << c.y << "-" << c.m << "-" << c.d;
        // The same number must decode back to its date at midnight, so both directions are checked
        // per row.
        ExpectFields(c.value, {c.y, c.m, c.d, 0, 0, 0, 0});
    }
}

// Every day from 0001-01-01 to 9999-12-31 decodes to the date a walk through the calendar,
// month by month, reaches on that day.
TEST(DateDecode, EveryDayOfTheRangeIsTheDayTheCalendarWalkReaches) {
    int y = 1, m = 1, d = 1;
    for (int value = -693593; value <= 2958465; ++value) {
        int year = 0, month = 0, day = 0;
        DecodeDate(value, year, month, day);
        // Stops at the first wrong day; otherwise one slip could report millions of failures.
        ASSERT_TRUE(year == y && month == m && day == d)
            << value << ": " << year << "-" << month << "-" << day << " for " << y << "-" << m
            << "-" << d;
        // The walk relies on month lengths alone, not on the day arithmetic under test: past the
        // last day it goes to day 1 of the next month, past December to the next year.
        if (++d > DaysInAMonth(y, m)) {
            d = 1;
            if (++m > 12) {
                m = 1;
                ++y;
            }
        }
    }
    // The last step leaves 9999-12-31 for the year 10000, which shows that the range has not one
    // day too many or too few.
    EXPECT_EQ(y, 10000);
}

TEST(DateEncode, BeforeTheEpochTheTimeIsStillAPositiveTimeOfDay) {
    EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
    // The fraction is read without its sign: -1.25 is day -1 at a quarter of a day, so 06:00 on 29
    // December and not 18:00 on the 28th.
    ExpectFields(-1.25, {1899, 12, 29, 6, 0, 0, 0});
    // The integer part is 0 here, so -0.25 is the same moment as 0.25, 06:00 on the epoch day.
    ExpectFields(-0.25, {1899, 12, 30, 6, 0, 0, 0});
    TDateTime old = EncodeDateTime(1800, 1, 1, 18, 30, 15, 250);
    ExpectFields(old, {1800, 1, 1, 18, 30, 15, 250});
    TTimeStamp stamp = DateTimeToTimeStamp(-1.25);
    EXPECT_EQ(stamp.Date, DateDelta - 1);
    // The time stamp keeps day and time apart: one day before DateDelta, and 21600000
    // milliseconds, a positive time even though the value is negative.
    EXPECT_EQ(stamp.Time, 6 * 3600000);
    EXPECT_EQ(TimeStampToDateTime(stamp), -1.25);
}

TEST(DateEncode, LeapYearsAndInvalidFields) {
    // Covers the century rule: 1900 and 2100 divide by 100 but not by 400 and are common years,
    // while 2000 divides by 400 and is a leap year.
    struct Leap {
        int year;
        bool leap;
        int february;
    } leaps[] = {{1900, false, 28}, {2000, true, 29},  {2024, true, 29},
                 {2023, false, 28}, {2100, false, 28}, {4, true, 29}};
    for (const Leap& c : leaps) {
        EXPECT_EQ(IsLeapYear(c.year), c.leap) << c.year;
        EXPECT_EQ(DaysInMonth(c.year, 2), c.february) << c.year;
    }
    EXPECT_EQ(DaysInMonth(2023, 4), 30);
    // A month outside 1 to 12 yields 0 days instead of raising.
    EXPECT_EQ(DaysInMonth(2023, 13), 0);
    TDateTime value;
    // One reason for refusal per row: a leap day in a common year, years outside 1 to 9999, months
    // 0 and 13, a day past the end of April, and day 0.
    struct Bad {
        int y, m, d;
    } bad[] = {{1900, 2, 29}, {0, 1, 1},     {10000, 1, 1}, {2023, 0, 1},
               {2023, 13, 1}, {2023, 4, 31}, {2023, 1, 0}};
    for (const Bad& c : bad)
        EXPECT_FALSE(TryEncodeDate(c.y, c.m, c.d, value)) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_TRUE(TryEncodeDate(2000, 2, 29, value));
    // Midnight at the end of a day cannot be written as 24:00; the last time accepted is
    // 23:59:59.999, checked below.
    EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, value));
    EXPECT_FALSE(TryEncodeTime(0, 60, 0, 0, value));
    EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, value));
    EXPECT_FALSE(TryEncodeTime(-1, 0, 0, 0, value));
    EXPECT_TRUE(TryEncodeTime(23, 59, 59, 999, value));
    try {
        EncodeDate(2019, 2, 29);
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), u"Invalid argument to date encode");
    }
    try {
        EncodeTime(25, 0, 0, 0);
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), u"Invalid argument to time encode");
    }
}

TEST(DateDecode, RoundsToTheNearestMillisecondWithCarry) {
    // 0.4 ms short of midnight rounds to 86400000 ms, a full day, which has to become 00:00 of 2
    // January and not an hour 24.
    TDateTime almostMidnight = EncodeDate(2020, 1, 1) + (MSecsPerDay - 0.4) / MSecsPerDay;
    ExpectFields(almostMidnight, {2020, 1, 2, 0, 0, 0, 0});
    ExpectFields(EncodeDateTime(2020, 12, 31, 23, 59, 59, 999), {2020, 12, 31, 23, 59, 59, 999});
    EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 5)), 3);  // Tuesday; Sunday is 1
    // The value is -18095, exactly 2585 weeks before the epoch, so both days are Saturdays,
    // numbered 7.
    EXPECT_EQ(DayOfWeek(EncodeDate(1850, 6, 15)), 7);
    // NaN has no day, and converting it to an integer is undefined in C++, so it must be rejected
    // first.
    EXPECT_THROW(DateTimeToTimeStamp(std::nan("")), EConvertError);
}

// Before 1899-12-30 the day is still the integer part and the time the fraction, so a time
// that rounds up to midnight is midnight of the following day there too.
TEST(DateDecode, BeforeTheEpochTheCarryGoesToTheFollowingDay) {
    const double almostADay = (MSecsPerDay - 0.4) / MSecsPerDay;
    // ComposeDateTime joins a day and a positive time: day -1 with almost a full day is about
    // -1.999999995. Rounding up must then give 30 December, one day later, although the number
    // itself moves towards -2. The last row is the counterpart, where 0.4 ms after midnight rounds
    // down and nothing is carried.
    struct Case {
        TDateTime value;
        Fields want;
    } cases[] = {
        {ComposeDateTime(EncodeDate(1899, 12, 29), almostADay), {1899, 12, 30, 0, 0, 0, 0}},
        {ComposeDateTime(EncodeDate(1800, 1, 1), almostADay), {1800, 1, 2, 0, 0, 0, 0}},
        {ComposeDateTime(EncodeDate(1, 1, 1), almostADay), {1, 1, 2, 0, 0, 0, 0}},
        {-almostADay, {1899, 12, 31, 0, 0, 0, 0}},  // 1899-12-30, just before midnight
        {EncodeDateTime(1899, 12, 29, 23, 59, 59, 999), {1899, 12, 29, 23, 59, 59, 999}},
        {-1.0 - 0.4 / MSecsPerDay, {1899, 12, 29, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Neighbouring doubles can look alike in decimal; the hexadecimal form identifies the
        // exact value.
        SCOPED_TRACE(testing::Message() << std::hexfloat << c.value);
        ExpectFields(c.value, c.want);
        TDateTime day;
        ASSERT_TRUE(TryEncodeDate(c.want.y, c.want.m, c.want.d, day));
        // The time stamp and the weekday must apply the same carry as the decoded fields, so both
        // are compared with the expected day.
        EXPECT_EQ(DateTimeToTimeStamp(c.value).Date, int(day) + DateDelta);
        EXPECT_EQ(DayOfWeek(c.value), DayOfWeek(day));
    }
}

// The time of day rounds to the millisecond as std::nearbyint does, halves to even included,
// over random moments and the halves themselves, on both sides of 1899-12-30.
TEST(TimeStamp, TimeOfDayRoundsAsNearbyint) {
    // A fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937_64 random(61);
    // The upper bound lies 0.864 ms before the end of 9999-12-31, so a moment drawn near it rounds
    // to the last millisecond and not into the year 10000.
    std::uniform_real_distribution<double> moments(-693593.0, 2958465.99999999);
    for (int i = 0; i < 200000; ++i) {
        double value = moments(random);
        if (i % 4 == 1) {  // a half millisecond, or as near to one as a double gets
            const double day = std::trunc(value);
            const double msecs = double(random() % MSecsPerDay) + 0.5;
            // For negative days the time is subtracted, because the fraction grows away from zero
            // there.
            value = day < 0 ? day - msecs / MSecsPerDay : day + msecs / MSecsPerDay;
        }
        const double day = std::trunc(value);
        // In the default rounding mode a half goes to the even neighbour: 2.5 becomes 2 and 3.5
        // becomes 4. The absolute value covers moments before the epoch, whose fraction is
        // negative.
        int64_t msecs = int64_t(std::nearbyint(std::fabs(value - day) * MSecsPerDay));
        int date = int(day) + DateDelta;
        // A time rounded to a full day becomes time 0 of the next date, also when the value is
        // negative.
        if (msecs == MSecsPerDay) {
            msecs = 0;
            ++date;
        }
        const TTimeStamp stamp = DateTimeToTimeStamp(value);
        ASSERT_EQ(stamp.Time, msecs) << std::hexfloat << value;
        ASSERT_EQ(stamp.Date, date) << std::hexfloat << value;
    }
}

TEST(TimeStamp, MillisecondFormsCheckTheirRange) {
    // Dates in a time stamp count from 1, so date 1 at time 0 is already one full day of
    // milliseconds.
    EXPECT_EQ(TimeStampToMSecs(TTimeStamp{0, 1}), 86400000);
    TTimeStamp stamp = MSecsToTimeStamp(int64_t(DateDelta) * MSecsPerDay + 5);
    EXPECT_EQ(stamp.Date, DateDelta);
    EXPECT_EQ(stamp.Time, 5);
    // The struct takes the time first, but the message prints the date first: time -1 on date 5
    // reads '5.-1'. A time equal to a full day is already out of range.
    struct Bad {
        int32_t time, date;
        const char* message;
    } bad[] = {{0, 0, "'0.0' is not a valid timestamp"},
               {-1, 5, "'5.-1' is not a valid timestamp"},
               {MSecsPerDay, 1, "'1.86400000' is not a valid timestamp"}};
    for (const Bad& c : bad) {
        try {
            TimeStampToMSecs(TTimeStamp{c.time, c.date});
            ADD_FAILURE() << c.message;
        } catch (const EConvertError& e) {
            EXPECT_EQ(U8(e.Message()), c.message);
        }
    }
    // Zero milliseconds would be date 0, one below the first valid date.
    EXPECT_THROW(MSecsToTimeStamp(0), EConvertError);
    EXPECT_THROW(MSecsToTimeStamp(-5), EConvertError);
}

TEST(FormatDateTime, SpecifierTable) {
    TFormatSettings fs;
    TDateTime value = EncodeDateTime(2024, 3, 5, 14, 7, 9, 45);
    // Points that are easy to miss: mm means minutes after an hour but months elsewhere; z is
    // unpadded and zzz has three digits; any am/pm marker switches h to the 12-hour clock; a slash
    // prints the date separator, here a dash; an empty format acts like c; quoted text is copied,
    // and an unclosed quote runs to the end.
    struct Case {
        const char* format;
        const char* text;
    } cases[] = {
        {"yyyy-mm-dd", "2024-03-05"},
        {"yy/m/d", "24-3-5"},
        {"y", "24"},
        {"mmm mmmm", "Mar March"},
        {"ddd dddd", "Tue Tuesday"},
        {"h:n:s", "14:7:9"},
        {"hh:nn:ss.zzz", "14:07:09.045"},
        {"z", "45"},
        {"hh:mm", "14:07"},
        {"h:mm am/pm", "2:07 pm"},
        {"hh AM/PM", "02 PM"},
        {"h a/p", "2 p"},
        {"h ampm", "2 PM"},
        {"c", "2024-03-05 14:07:09"},
        {"", "2024-03-05 14:07:09"},
        {"ddddd", "2024-03-05"},
        {"dddddd", "Tuesday, March 5, 2024"},
        {"t", "14:07"},
        {"tt", "14:07:09"},
        {"'yyyy' \"mm\" yyyy", "yyyy mm 2024"},
        {"YYYY-MM-DD HH:NN", "2024-03-05 14:07"},
        {"aaa aaaa", "Tue Tuesday"},
        {"x#", "x#"},
        {"'unclosed", "unclosed"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(U8(FormatDateTime(U16(c.format), value, fs)), c.text) << c.format;
}

TEST(FormatDateTime, ClockSeparatorsAndNesting) {
    TFormatSettings fs;
    // On the 12-hour clock hour 0 is written as 12 am, and hour 12 stays 12 but becomes pm.
    EXPECT_EQ(FormatDateTime(u"h:nn am/pm", EncodeTime(0, 30, 0, 0), fs), u"12:30 am");
    EXPECT_EQ(FormatDateTime(u"h:nn am/pm", EncodeTime(12, 5, 0, 0), fs), u"12:05 pm");
    EXPECT_EQ(FormatDateTime(u"c", EncodeDate(2024, 3, 5), fs), u"2024-03-05")
        << "midnight shows no time";
    EXPECT_EQ(FormatDateTime(u"yyyy", -693593.0, fs), u"0001");
    fs.DateSeparator = u'/';
    EXPECT_EQ(FormatDateTime(u"yyyy/mm/dd", EncodeDate(2024, 3, 5), fs), u"2024/03/05");
    // A separator of 0 is left out altogether, so no null character ends up in the text.
    fs.TimeSeparator = 0;
    EXPECT_EQ(FormatDateTime(u"hh:nn", EncodeTime(14, 7, 0, 0), fs), u"1407");
    // A format that names itself ends at the third level instead of recursing forever.
    fs.ShortDateFormat = u"ddddd";
    // The specifier stands for ShortDateFormat, which here consists of that same specifier; the
    // expansion gives up and yields no text.
    EXPECT_EQ(FormatDateTime(u"ddddd", 0, fs), u"");
}

TEST(FormatDateTime, DefaultTextsAndTheirParsesAgree) {
    TFormatSettings fs;
    EXPECT_EQ(DateTimeToStr(EncodeDateTime(2021, 3, 1, 12, 0, 0, 0), fs), u"2021-03-01 12:00:00");
    EXPECT_EQ(DateTimeToStr(EncodeDate(2021, 3, 1), fs), u"2021-03-01");
    EXPECT_EQ(DateToStr(EncodeDateTime(2021, 3, 1, 12, 0, 0, 0), fs), u"2021-03-01");
    EXPECT_EQ(TimeToStr(EncodeDateTime(2021, 3, 1, 9, 5, 3, 0), fs), u"09:05:03");
    // The samples have whole seconds because the default text carries no milliseconds. They
    // include a negative value with a time, the first day of the range and its last second.
    for (TDateTime value :
         {EncodeDateTime(1850, 6, 15, 18, 30, 0, 0), EncodeDateTime(2021, 3, 1, 9, 5, 3, 0),
          EncodeDate(1, 1, 1), EncodeDateTime(9999, 12, 31, 23, 59, 59, 0)}) {
        TDateTime parsed;
        ASSERT_TRUE(TryStrToDateTime(DateTimeToStr(value, fs), parsed, fs)) << value;
        // Exact equality holds only if parsing composes the number the same way as encoding does.
        EXPECT_EQ(parsed, value);
    }
}

TEST(ParseDateTime, Table) {
    // The short date format decides the order of the parts, and the separator must match it. A
    // fraction is read as decimals, so .25 is 250 ms and .1239 is cut to 123. 12 AM is hour 0, 13
    // PM is refused, and 0030 with four digits is the year 30.
    struct Case {
        const char* shortDate;
        char16_t separator;
        const char* text;
        bool ok;
        Fields want;
    } cases[] = {
        {"yyyy-mm-dd", u'-', "2019-12-16", true, {2019, 12, 16, 0, 0, 0, 0}},
        {"yyyy-mm-dd", u'-', "2019-12-16 10:00", true, {2019, 12, 16, 10, 0, 0, 0}},
        {"yyyy-mm-dd", u'-', " 2019-12-16   10:00:05.25 ", true, {2019, 12, 16, 10, 0, 5, 250}},
        {"yyyy-mm-dd", u'-', "2019-12-16 10:00:05.1239", true, {2019, 12, 16, 10, 0, 5, 123}},
        {"yyyy-mm-dd", u'-', "2019-12-16 2:05 PM", true, {2019, 12, 16, 14, 5, 0, 0}},
        {"yyyy-mm-dd", u'-', "2019-12-16 2:05pm", true, {2019, 12, 16, 14, 5, 0, 0}},
        {"yyyy-mm-dd", u'-', "2019-12-16 12:00 AM", true, {2019, 12, 16, 0, 0, 0, 0}},
        {"yyyy-mm-dd", u'-', "2019-12-16 12:15 p", true, {2019, 12, 16, 12, 15, 0, 0}},
        {"yyyy-mm-dd", u'-', "0030-01-01", true, {30, 1, 1, 0, 0, 0, 0}},
        {"yyyy-mm-dd", u'-', "2020-02-29", true, {2020, 2, 29, 0, 0, 0, 0}},
        {"YYYY-MM-DD", u'-', "2019-12-16", true, {2019, 12, 16, 0, 0, 0, 0}},
        {"dd.mm.yyyy", u'.', "16.12.2019", true, {2019, 12, 16, 0, 0, 0, 0}},
        {"m/d/yyyy", u'/', "12/16/2019 23:59:59", true, {2019, 12, 16, 23, 59, 59, 0}},
        {"yyyy-mm-dd", u'-', "2019-02-29", false, {}},
        {"yyyy-mm-dd", u'-', "2019-13-01", false, {}},
        {"yyyy-mm-dd", u'-', "2019-12-16 24:00", false, {}},
        {"yyyy-mm-dd", u'-', "2019-12-16 10:60", false, {}},
        {"yyyy-mm-dd", u'-', "2019-12-16 13:00 PM", false, {}},
        {"yyyy-mm-dd", u'-', "2019-12-16T10:00", false, {}},
        {"yyyy-mm-dd", u'-', "2019-12-16 10:00 junk", false, {}},
        {"yyyy-mm-dd", u'-', "2019/12/16", false, {}},
        {"yyyy-mm-dd", u'-', "", false, {}},
        {"yyyy-mm-dd", u'-', "2019", false, {}},
        {"yyyy-mm-dd", u'-', "10", false, {}},
        {"yyyy-mm-dd", u'-', "99999999999-1-1", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TFormatSettings fs;
        fs.ShortDateFormat = U16(c.shortDate);
        fs.DateSeparator = c.separator;
        // An arbitrary starting value that reveals whether a failed parse has written to its
        // output.
        TDateTime value = 12345;
        ASSERT_EQ(TryStrToDateTime(U16(c.text), value, fs), c.ok);
        if (c.ok)
            ExpectFields(value, c.want);
        else
            EXPECT_EQ(value, 12345) << "a failed parse leaves the value";
    }
}

TEST(ParseDateTime, TimeOnlyDateOnlyAndTwoPartDates) {
    TFormatSettings fs;
    TDateTime value;
    ASSERT_TRUE(TryStrToDateTime(u"10:30", value, fs));
    // A time without a date has day 0, so it equals the bare encoded time.
    EXPECT_EQ(value, EncodeTime(10, 30, 0, 0));
    EXPECT_TRUE(TryStrToTime(u"10:30:01", value, fs));
    // The time-only and date-only forms refuse text holding the other part, even when the whole
    // would be a valid date and time.
    EXPECT_FALSE(TryStrToTime(u"2019-12-16", value, fs));
    EXPECT_FALSE(TryStrToTime(u"2019-12-16 10:00", value, fs));
    EXPECT_TRUE(TryStrToDate(u"2019-12-16", value, fs));
    EXPECT_FALSE(TryStrToDate(u"2019-12-16 10:00", value, fs));
    EXPECT_FALSE(TryStrToDate(u"10:00", value, fs));
    // With two parts the order month, day remains from the default format, and the year is the
    // current one.
    ASSERT_TRUE(TryStrToDate(u"12-16", value, fs));
    ExpectFields(value, {CurrentYear(), 12, 16, 0, 0, 0, 0});
    ASSERT_TRUE(TryStrToDateTime(u"1850-06-15 18:30", value, fs));
    // The value is about -18095.77: the day is negative, yet the time still decodes to 18:30.
    EXPECT_LT(value, 0);
    ExpectFields(value, {1850, 6, 15, 18, 30, 0, 0});
}

TEST(ParseDateTime, TwoDigitYearsFollowTheCenturyWindow) {
    int current = CurrentYear();
    // Returns the full year chosen for a two-digit one. Both digits are written out, so 5 becomes
    // 05-06-15.
    auto parse = [](int twoDigits, uint16_t window) {
        TFormatSettings fs;
        fs.TwoDigitYearCenturyWindow = window;
        String text =
            U16(std::to_string(twoDigits / 10) + std::to_string(twoDigits % 10) + "-06-15");
        TDateTime value;
        EXPECT_TRUE(TryStrToDate(text, value, fs));
        return Decode(value).y;
    };
    // Window 50: the year lands within 50 years below the current one, or above it.
    EXPECT_EQ(parse((current + 10) % 100, 50), current + 10);
    // In 2024 the window of 50 starts at 1974, so 75 becomes 1975, while 73 on the next line falls
    // before it and becomes 2073. Adding 100 keeps the remainder from going negative.
    EXPECT_EQ(parse((current - 49 + 100) % 100, 50), current - 49);
    EXPECT_EQ(parse((current - 51 + 100) % 100, 50), current + 49);
    EXPECT_EQ(parse(current % 100, 50), current);
    // Window 0: always the current century.
    EXPECT_EQ(parse(99, 0), current / 100 * 100 + 99);
    EXPECT_EQ(parse(0, 0), current / 100 * 100);
    // One digit counts as two; three digits are taken as written.
    TFormatSettings fs;
    TDateTime value;
    ASSERT_TRUE(TryStrToDate(u"099-06-15", value, fs));
    // Three digits bypass the window, so this is the year 99 and not 1999 or 2099.
    EXPECT_EQ(Decode(value).y, 99);
}

TEST(ParseDateTime, RaisingFormsNameTheText) {
    struct Case {
        // The three functions share one signature, so a single table can hold them; each names the
        // kind of value it expected in its message.
        TDateTime (*parse)(StringView, const TFormatSettings&);
        const char* message;
    } cases[] = {{&StrToDateTime, "'x' is not a valid date and time"},
                 {&StrToDate, "'x' is not a valid date"},
                 {&StrToTime, "'x' is not a valid time"}};
    for (const Case& c : cases) {
        try {
            c.parse(u"x", TFormatSettings{});
            ADD_FAILURE() << c.message;
        } catch (const EConvertError& e) {
            EXPECT_EQ(U8(e.Message()), c.message);
        }
    }
}

TEST(Clock, NowIsTodayAndComposes) {
    TDateTime now = Now(), today = Date();
    EXPECT_GE(now, today);
    // Now is today plus a time below one day; 1e-6 of a day allows about 86 ms of slack.
    EXPECT_LT(now - today, 1.0 + 1e-6);
    EXPECT_EQ(Decode(now).y >= 2024, true);
    // The clock time carries no day, so it must stay within 0 and 1.
    EXPECT_GE(Time(), 0.0);
    EXPECT_LT(Time(), 1.0);
}
