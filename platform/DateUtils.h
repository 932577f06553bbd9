#pragma once

// Dates and times of the platform. A TDateTime counts days since 1899-12-30 with the time of
// day as the fraction. Before 1899-12-30 the integer part is negative and the fraction is
// still a positive time of day: -1.25 is 1899-12-29 06:00.

#include <cstdint>

#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"
#include "platform/Text.h"

namespace platform {

using TDateTime = double;

constexpr int HoursPerDay = 24;
constexpr int MinsPerDay = 24 * 60;
constexpr int SecsPerDay = MinsPerDay * 60;
constexpr int MSecsPerDay = SecsPerDay * 1000;
// Days from 0001-01-01 (day 1) to 1899-12-30.
constexpr int DateDelta = 693594;
// The range of dates: 0001-01-01 and 9999-12-31 23:59:59.999.
constexpr double MinDateTime = -693593.0;
constexpr double MaxDateTime = 2958465.99999999;

// Time is the milliseconds of the day, Date the days since 0001-01-01 counting that day as 1.
struct TTimeStamp {
    int32_t Time = 0;
    int32_t Date = 0;
};

// The fields of a moment, as the formatting routines read them.
struct TDateTimeFields {
    int Year = 0, Month = 0, Day = 0;
    int Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
};

constexpr bool IsLeapYear(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

namespace detail {

// Days before each month's first, in a common year and in a leap year; the last is the year's.
inline constexpr int CumulativeDays[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

// Days since 0001-01-01, that day counting as 1; the date must be valid.
constexpr int DayNumber(int year, int month, int day) {
    const int y = year - 1;
    return y * 365 + y / 4 - y / 100 + y / 400 + CumulativeDays[IsLeapYear(year)][month - 1] + day;
}

}  // namespace detail

// 0 for a month outside 1..12.
constexpr int DaysInAMonth(int year, int month) {
    if (month < 1 || month > 12) return 0;
    const int* table = detail::CumulativeDays[IsLeapYear(year)];
    return table[month] - table[month - 1];
}
constexpr bool ValidDate(int year, int month, int day) {
    return year >= 1 && year <= 9999 && day >= 1 && day <= DaysInAMonth(year, month);
}
inline int DaysInMonth(int year, int month) {
    return DaysInAMonth(year, month);
}
// 1 Sunday .. 7 Saturday.
int DayOfWeek(TDateTime value);
int DayOfWeekOfDate(int year, int month, int day);

// Years 1..9999; the date is whole days. EncodeDate raises EConvertError "Invalid argument
// to date encode", EncodeTime "Invalid argument to time encode". The two tries are inline: a
// result of a million rows encodes a date or two a row.
inline bool TryEncodeDate(int year, int month, int day, TDateTime& date) {
    if (!ValidDate(year, month, day)) return false;
    date = detail::DayNumber(year, month, day) - DateDelta;
    return true;
}
inline bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& time) {
    if (hour < 0 || hour >= HoursPerDay || minute < 0 || minute >= 60 || second < 0 ||
        second >= 60 || msec < 0 || msec >= 1000)
        return false;
    // The milliseconds of the day are a whole number a double holds exactly.
    time = double(((hour * 60 + minute) * 60 + second) * 1000 + msec) / MSecsPerDay;
    return true;
}
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec,
                       TDateTime& value);
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec);
// Decoding rounds to the nearest millisecond first (halves to even), so 0.99999999999
// decodes as 1899-12-31 00:00:00.000.
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& msec);
TDateTimeFields DecodeDateTimeFields(TDateTime value);
// The date part with the platform's sign rule: the time is added, or subtracted when the
// date is negative.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

TTimeStamp DateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(const TTimeStamp& stamp);
// Both raise EConvertError "'%d.%d' is not a valid timestamp" (Date, Time) for a Date of 0
// or less, a negative Time or a Time of a whole day or more.
TTimeStamp MSecsToTimeStamp(int64_t msecs);
int64_t TimeStampToMSecs(const TTimeStamp& stamp);

TDateTime Now();
TDateTime Date();
TDateTime Time();
int CurrentYear();

// Specifiers (letters in any case; a run of one letter is one specifier):
// c (short date, then the long time unless it is midnight), d dd ddd dddd, ddddd (short
// date), dddddd (long date), e ee (year of era), g gg (era), m mm mmm mmmm (the minute right
// after an h), y yy (two digits) yyyy, h hh (12-hour clock when am/pm, a/p or ampm follows),
// n nn, s ss, z (no padding) zzz, t (short time), tt (long time), am/pm, a/p, ampm, / and :
// (the settings' separators, nothing when NUL) and text in single or double quotes. Any
// other character is copied. An empty format means "c".
String FormatDateTime(StringView format, TDateTime value);
String FormatDateTime(StringView format, TDateTime value, const TFormatSettings& settings);
// The same formatting from fields, so years and milliseconds come out exactly as stored.
String FormatDateTimeFields(StringView format, const TDateTimeFields& fields,
                            const TFormatSettings& settings);

String DateTimeToStr(TDateTime value);  // "c"
String DateTimeToStr(TDateTime value, const TFormatSettings& settings);
String DateToStr(TDateTime value);  // the short date format
String DateToStr(TDateTime value, const TFormatSettings& settings);
String TimeToStr(TDateTime value);  // the long time format
String TimeToStr(TDateTime value, const TFormatSettings& settings);

// Parsing: blanks around are ignored. A date has its parts in the order of the letters y, m
// and d in ShortDateFormat, separated by DateSeparator; with two parts the year is the
// current one. A year of one or two digits takes the century by TwoDigitYearCenturyWindow
// (0: the current century; otherwise the century that puts it no more than the window
// below the current year); three or more digits are taken as written. A time is
// h[:n[:s[<DecimalSeparator>fraction]]] with TimeSeparator and an optional AM/PM marker
// (TimeAMString, TimePMString, "AM", "PM", "A" or "P", in any case); the fraction is read
// as a decimal fraction of a second and cut to milliseconds. A date and a time are
// separated by blanks.
bool TryStrToDateTime(StringView text, TDateTime& value);
bool TryStrToDateTime(StringView text, TDateTime& value, const TFormatSettings& settings);
bool TryStrToDate(StringView text, TDateTime& value);
bool TryStrToDate(StringView text, TDateTime& value, const TFormatSettings& settings);
bool TryStrToTime(StringView text, TDateTime& value);
bool TryStrToTime(StringView text, TDateTime& value, const TFormatSettings& settings);
// Parses into fields without a floating-point step; which parts appeared is reported.
bool TryStrToDateTimeFields(StringView text, TDateTimeFields& fields, bool& hasDate, bool& hasTime,
                            const TFormatSettings& settings);
// EConvertError "'%s' is not a valid date and time", "'%s' is not a valid date",
// "'%s' is not a valid time".
TDateTime StrToDateTime(StringView text);
TDateTime StrToDateTime(StringView text, const TFormatSettings& settings);
TDateTime StrToDate(StringView text);
TDateTime StrToDate(StringView text, const TFormatSettings& settings);
TDateTime StrToTime(StringView text);
TDateTime StrToTime(StringView text, const TFormatSettings& settings);

}  // namespace platform
