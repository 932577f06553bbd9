/*
 * Compares, converts, parses and formats SQL timestamps by working on their separate fields. Local
 * and UTC conversion share one path that adds or subtracts the offset as minutes of the day and
 * carries any overflow into the date; comparison of offset values goes through the UTC form first.
 * Parsing cuts a trailing offset off the text, hands the rest to the platform parser, and may
 * search the text again for fraction digits before the result is validated. Formatting walks the
 * format string once and calls itself for specifiers that stand for another format from the
 * settings.
 */
#include "foundation/CRTimeStamp.h"

#include <algorithm>

#include "platform/Exceptions.h"
#include "platform/StringUtils.h"

namespace dal {

namespace {

constexpr int MinutesPerDay = 24 * 60;

int Sign(int64_t value) {
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

TSQLTimeStamp WithoutOffset(const TSQLTimeStampOffset& ts) {
    return TSQLTimeStamp{ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, ts.Fractions};
}

// The month is tested before DaysInAMonth is called, so that call only sees months 1 to 12.
bool IsCalendarDate(int year, unsigned month, unsigned day) {
    return month >= 1 && month <= 12 && day >= 1 &&
           int(day) <= platform::DaysInAMonth(year, int(month));
}

// Moves the date by whole days; month and year carry.
void ShiftDays(TSQLTimeStamp& ts, int days) {
    // Checked before the walk, because the loops below carry correctly only from a real calendar
    // date.
    if (!IsCalendarDate(ts.Year, ts.Month, ts.Day))
        throw platform::EConvertError(u"Invalid argument to date encode");
    int year = ts.Year, month = ts.Month, day = ts.Day;
    for (; days > 0; --days) {
        if (++day > platform::DaysInAMonth(year, month)) {
            day = 1;
            if (++month > 12) month = 1, ++year;
        }
    }
    for (; days < 0; ++days) {
        if (--day < 1) {
            // The month, and the year if needed, must step back before the day is set, since the
            // new day is the length of the month just entered: March 1 minus one day gives
            // February 28 or 29.
            if (--month < 1) month = 12, --year;
            day = platform::DaysInAMonth(year, month);
        }
    }
    ts.Year = int16_t(year);
    ts.Month = uint16_t(month);
    ts.Day = uint16_t(day);
}

void SetMinuteOfDay(TSQLTimeStamp& ts, int minutes) {
    // Rounds down for negative values too, so the remainder lands in 0..1439. For -30 the days are
    // -((30 + 1439) / 1440) = -1, and -30 + 1440 = 1410 is 23:30 of the day before; exactly -1440
    // gives -1 day and 00:00.
    int days =
        minutes >= 0 ? minutes / MinutesPerDay : -((-minutes + MinutesPerDay - 1) / MinutesPerDay);
    minutes -= days * MinutesPerDay;
    // With no day change the date is neither checked nor touched, so a value without a calendar
    // date still converts within its day.
    if (days != 0) ShiftDays(ts, days);
    ts.Hour = uint16_t(minutes / 60);
    ts.Minute = uint16_t(minutes % 60);
}

// The minute part of an offset counts in the direction of the hour part; with an hour part
// of 0 it carries its own sign.
int OffsetMinutes(const TSQLTimeStampOffset& ts) {
    // Hour -5 with minute 30 gives -300 - 30 = -330; hour 0 with minute -30 gives -30.
    return ts.TimeZoneHour * 60 + (ts.TimeZoneHour < 0 ? -ts.TimeZoneMinute : ts.TimeZoneMinute);
}

}  // namespace

int CompareSQLTimeStamps(const TSQLTimeStamp& a, const TSQLTimeStamp& b) {
    // The cast makes a negative year compare as a large one: -1 becomes 65535 and sorts after year
    // 9999.
    const uint32_t left[] = {uint16_t(a.Year), a.Month,  a.Day,      a.Hour,
                             a.Minute,         a.Second, a.Fractions};
    const uint32_t right[] = {uint16_t(b.Year), b.Month,  b.Day,      b.Hour,
                              b.Minute,         b.Second, b.Fractions};
    for (size_t i = 0; i < std::size(left); ++i)
        if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
    return 0;
}

// Values with different offsets are equal when they name the same instant: 10:00 +02:00 and 08:00
// +00:00 both become 08:00. The conversion can raise EConvertError for a bad date, and so can this
// comparison.
int CompareSQLTimeStampOffsets(const TSQLTimeStampOffset& a, const TSQLTimeStampOffset& b) {
    TSQLTimeStamp utcA, utcB;
    SQLTimeStampOffsetToUTC(a, utcA);
    SQLTimeStampOffsetToUTC(b, utcB);
    // Signed 64-bit elements let the differences below go negative instead of wrapping around.
    const int64_t left[] = {uint16_t(utcA.Year), utcA.Month,  utcA.Day,      utcA.Hour,
                            utcA.Minute,         utcA.Second, utcA.Fractions};
    const int64_t right[] = {uint16_t(utcB.Year), utcB.Month,  utcB.Day,      utcB.Hour,
                             utcB.Minute,         utcB.Second, utcB.Fractions};
    for (size_t i = 0; i < std::size(left); ++i)
        if (left[i] != right[i])
            return i + 1 < std::size(left) ? int(left[i] - right[i]) : Sign(left[i] - right[i]);
    return 0;
}

bool IsBlankSQLTimeStampOffset(const TSQLTimeStampOffset& ts) {
    return ts == platform::NullSQLTimeStampOffset;
}

bool IsValidSQLTimeStampOffset(const TSQLTimeStampOffset& ts) {
    if (!IsCalendarDate(ts.Year, ts.Month, ts.Day)) return false;
    if (ts.Hour > 23 || ts.Minute > 59 || ts.Second > 59) return false;
    if (ts.TimeZoneHour < -12 || ts.TimeZoneHour > 14) return false;
    // Only an hour part of 0 leaves the sign to the minutes, hence -59 there and 0 elsewhere. At
    // hour 14 the minutes must be 0, as +14:00 is the upper limit.
    int minLow = ts.TimeZoneHour == 0 ? -59 : 0;
    int minHigh = ts.TimeZoneHour == 14 ? 0 : 59;
    return ts.TimeZoneMinute >= minLow && ts.TimeZoneMinute <= minHigh;
}

void SQLTimeStampOffsetToLocal(const TSQLTimeStampOffset& ts, TSQLTimeStamp& result) {
    result = WithoutOffset(ts);
    if (ts.TimeZoneHour == 0 && ts.TimeZoneMinute == 0) return;
    // Offsets are whole minutes, so seconds and fractions stay as copied. 23:30 with +02:00 is
    // 1410 + 120 = 1530 minutes, which becomes 01:30 on the next day.
    SetMinuteOfDay(result, ts.Hour * 60 + ts.Minute + OffsetMinutes(ts));
}

void SQLTimeStampOffsetToUTC(const TSQLTimeStampOffset& ts, TSQLTimeStamp& result) {
    result = WithoutOffset(ts);
    if (ts.TimeZoneHour == 0 && ts.TimeZoneMinute == 0) return;
    // 00:30 with +02:00 is 30 - 120 = -90 minutes, which becomes 22:30 on the previous day.
    SetMinuteOfDay(result, ts.Hour * 60 + ts.Minute - OffsetMinutes(ts));
}

// ---------------------------------------------------------------------------------------
// Parsing

namespace {

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

platform::StringView TrimRightBlanks(platform::StringView text) {
    while (!text.empty() && text.back() <= u' ') text.remove_suffix(1);
    return text;
}

// Splits a trailing "+hh:nn" / "-hh:nn" off the text.
bool SplitOffset(platform::StringView& text, int& sign, int& hours, int& minutes,
                 char16_t timeSeparator) {
    // The caller's text and the outputs are changed only after the whole pattern has matched, so a
    // text without an offset leaves them as they were.
    platform::StringView t = TrimRightBlanks(text);
    if (t.size() < 6) return false;
    platform::StringView tail = t.substr(t.size() - 6);
    if ((tail[0] != u'+' && tail[0] != u'-') || !IsDigit(tail[1]) || !IsDigit(tail[2]) ||
        (tail[3] != u':' && tail[3] != timeSeparator) || !IsDigit(tail[4]) || !IsDigit(tail[5]))
        return false;
    sign = tail[0] == u'-' ? -1 : 1;
    // Two digits allow up to 99 here; the range of the hours is checked later by
    // IsValidSQLTimeStampOffset.
    hours = (tail[1] - u'0') * 10 + (tail[2] - u'0');
    minutes = (tail[4] - u'0') * 10 + (tail[5] - u'0');
    text = TrimRightBlanks(t.substr(0, t.size() - 6));
    return true;
}

String NumberText(int value) {
    return platform::IntToStr(value);
}

}  // namespace

bool TryTextToSQLTimeStampOffset(platform::StringView text, TSQLTimeStampOffset& ts,
                                 int fractionDigits) {
    // Blanked first, so each failing return below leaves zeros rather than a half-filled value.
    ts = platform::NullSQLTimeStampOffset;
    if (text.empty()) return false;
    const platform::TFormatSettings& settings = platform::FormatSettings();
    platform::StringView dateTime = text;
    int sign = 1, hours = 0, minutes = 0;
    // The result is not needed: without an offset, dateTime stays the full text and hours and
    // minutes stay 0.
    SplitOffset(dateTime, sign, hours, minutes, settings.TimeSeparator);
    if (minutes > 59) return false;
    platform::TDateTimeFields fields;
    bool hasDate = false, hasTime = false;
    if (dateTime.empty() ||
        !platform::TryStrToDateTimeFields(dateTime, fields, hasDate, hasTime, settings))
        return false;
    TSQLTimeStampOffset result;
    if (hasDate) {
        result.Year = int16_t(fields.Year);
        result.Month = uint16_t(fields.Month);
        result.Day = uint16_t(fields.Day);
    } else {
        // A text with only a time still needs a calendar date to pass the validity check below.
        result.Year = 1899, result.Month = 12, result.Day = 30;
    }
    result.Hour = uint16_t(fields.Hour);
    result.Minute = uint16_t(fields.Minute);
    result.Second = uint16_t(fields.Second);
    result.Fractions = uint32_t(fields.MilliSecond);
    if (result.Fractions == 0)
        result.Fractions = uint32_t(ExtractFractionDigits(dateTime, settings, fractionDigits));
    result.TimeZoneHour = int16_t(sign * hours);
    // An hour of 0 cannot hold a minus, so the minutes take it: "-00:30" is stored as 0 and -30,
    // "-05:30" as -5 and 30.
    result.TimeZoneMinute = int16_t(hours == 0 ? sign * minutes : minutes);
    if (!IsValidSQLTimeStampOffset(result)) return false;
    ts = result;
    return true;
}

void TextToSQLTimeStampOffset(platform::StringView text, int fractionDigits,
                              TSQLTimeStampOffset& ts) {
    // On failure ts has already been blanked when the exception leaves.
    if (!TryTextToSQLTimeStampOffset(text, ts, fractionDigits))
        throw platform::EConvertError(u"Could not parse SQL TimeStamp string");
}

// Parses the text to learn its hour, minute and second, then finds those numbers in the text, each
// search starting after the previous match, and reads the digits that follow the second. In
// "10:15:20.25" the fraction starts at index 9, and with digits 3 the result is 250.
int ExtractFractionDigits(platform::StringView text, const platform::TFormatSettings& settings,
                          int digits) {
    platform::TDateTimeFields fields;
    bool hasDate = false, hasTime = false;
    if (!platform::TryStrToDateTimeFields(text, fields, hasDate, hasTime, settings)) return 0;
    const String separator(1, settings.TimeSeparator != u'\0' ? settings.TimeSeparator : u':');
    constexpr size_t npos = platform::StringView::npos;

    String hourText = NumberText(fields.Hour);
    // The number is unpadded, yet it also matches a padded hour: "9:" is found inside "09:".
    size_t at = text.find(hourText + separator);
    // The text may use the 12-hour clock: hour 15 is then written as 3.
    if (at == npos && fields.Hour > 12) {
        hourText = NumberText(fields.Hour - 12);
        at = text.find(hourText + separator);
    }
    if (at == npos) return 0;
    size_t from = at + hourText.size();

    String minuteText = NumberText(fields.Minute);
    at = text.find(minuteText + separator, from);
    // No separator after the minute means the text has no seconds, and so no fraction.
    if (at == npos) return 0;
    from = at + minuteText.size();

    String secondText = separator + NumberText(fields.Second);
    String padded = separator + u"0" + NumberText(fields.Second);
    size_t plain = text.find(secondText, from);
    size_t zeroPadded = fields.Second < 10 ? text.find(padded, from) : npos;
    // The zero-padded form when the second is 0 or the plain one is missing.
    if (zeroPadded != npos && (fields.Second == 0 || plain == npos)) {
        // For second 0 the plain form ":0" also matches the start of ":00" and would end one digit
        // short, putting the start of the run on the decimal separator and losing the fraction.
        at = zeroPadded;
        secondText = padded;
    } else if (plain != npos) {
        at = plain;
    } else {
        return 0;
    }
    size_t start = at + secondText.size() + 1;  // past the decimal separator
    size_t end = start;
    while (end < text.size() && IsDigit(text[end])) ++end;
    if (start >= text.size() || end == start) return 0;
    // Nine digits is all an int holds; further ones are below any stored precision.
    String run(text.substr(start, std::min<size_t>(end - start, 9)));
    while (int(run.size()) < std::min(digits, 9)) run += u'0';
    // At most nine digits are left, so the value cannot exceed 999999999 and fits an int.
    int value = 0;
    for (char16_t c : run) value = value * 10 + (c - u'0');
    return value;
}

// ---------------------------------------------------------------------------------------
// Formatting

namespace {

char16_t Upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
}

bool StartsWithNoCase(platform::StringView text, size_t at, platform::StringView pattern) {
    if (at + pattern.size() > text.size()) return false;
    for (size_t i = 0; i < pattern.size(); ++i)
        if (Upper(text[at + i]) != Upper(pattern[i])) return false;
    return true;
}

// Width counts digits only and never shortens: -5 at width 4 gives "-0005", and 12345 at width 3
// stays "12345".
String Padded(int64_t value, int width) {
    String digits = platform::IntToStr(value < 0 ? -value : value);
    if (int(digits.size()) < width) digits.insert(0, size_t(width - int(digits.size())), u'0');
    return value < 0 ? u"-" + digits : digits;
}

// 1 Sunday .. 7 Saturday for any year of the proleptic Gregorian calendar.
int DayOfWeek(int year, int month, int day) {
    if (month < 1 || month > 12) return 0;
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end.
    int64_t y = year - (month <= 2 ? 1 : 0);
    // Rounds down for years before 0, which keeps yoe in 0..399.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    int64_t days = era * 146097 + doe - 719468;  // days since 1970-01-01, a Thursday
    // The remainder is negative for days before 1970; adding 7 makes it positive. For 2024-03-01
    // days is 19783, the remainder 1, and (1 + 7 + 4) % 7 = 5, Friday, returned as 6.
    int64_t weekday = ((days % 7) + 7 + 4) % 7;  // 0 Sunday
    return int(weekday) + 1;
}

// Keeps references to the timestamp and the settings, so both must outlive the formatter.
class TimeStampFormatter {
public:
    TimeStampFormatter(const TSQLTimeStamp& ts, const platform::TFormatSettings& settings)
        : fTs(ts), fSettings(settings) {}

    void Append(String& out, platform::StringView format, int level) {
        // The caller's format runs at level 1 and a format from the settings at level 2. The limit
        // also ends the recursion when a settings format contains a specifier that names itself.
        if (level > 2) return;  // a format inside a format inside a format
        char16_t lastLetter = 0;
        size_t i = 0;
        while (i < format.size()) {
            char16_t c = format[i];
            if (c == u'\'' || c == u'"') {
                size_t close = format.find(c, i + 1);
                // An unclosed quote takes the rest of the format as literal text; i then passes
                // the end and the loop stops.
                if (close == platform::StringView::npos) close = format.size();
                out.append(format.substr(i + 1, close - i - 1));
                i = close + 1;
                continue;
            }
            if (c == u'/' || c == u':') {
                // Separators and quoted text leave lastLetter alone, so in "hh:mm" the "mm" still
                // follows an hour.
                char16_t separator = c == u'/' ? fSettings.DateSeparator : fSettings.TimeSeparator;
                if (separator != u'\0') out += separator;
                ++i;
                continue;
            }
            char16_t token = Upper(c);
            if (token < u'A' || token > u'Z') {
                out += c;
                ++i;
                continue;
            }
            if (token == u'A') {
                i = AppendAmPm(out, format, i, level);
                lastLetter = token;
                continue;
            }
            // A run is made of identical characters, so "Mm" counts as two runs of one.
            size_t run = 1;
            while (i + run < format.size() && format[i + run] == c) ++run;
            int n = int(run);
            // An "m" run right after an hour means minutes. Because lastLetter later records the
            // letter as written, a second "mm" in "hh:mm mm" is the month.
            if (token == u'M' && lastLetter == u'H') token = u'N';
            switch (token) {
                case u'C':
                    Append(out, fSettings.ShortDateFormat, level + 1);
                    // A midnight value prints the date alone.
                    if (fTs.Hour != 0 || fTs.Minute != 0 || fTs.Second != 0 || fTs.Fractions != 0) {
                        out += u' ';
                        Append(out, fSettings.LongTimeFormat, level + 1);
                    }
                    break;
                case u'D':
                    // One or two letters give the number, three the short name, four the long
                    // name, five the short date format, six or more the long one.
                    if (n <= 2)
                        out += Padded(fTs.Day, n);
                    else if (n <= 4)
                        out += DayName(n == 4);
                    else
                        Append(out, n == 5 ? fSettings.ShortDateFormat : fSettings.LongDateFormat,
                               level + 1);
                    break;
                case u'E':
                case u'G':
                    out +=
                        platform::FormatDateTimeFields(format.substr(i, run), Fields(), fSettings);
                    break;
                case u'M':
                    if (n <= 2)
                        out += Padded(fTs.Month, n);
                    else if (fTs.Month >= 1 && fTs.Month <= 12)
                        out += n == 3 ? fSettings.ShortMonthNames[fTs.Month - 1]
                                      : fSettings.LongMonthNames[fTs.Month - 1];
                    break;
                case u'N':
                    out += Padded(fTs.Minute, std::min(n, 2));
                    break;
                case u'Y':
                    if (n <= 2)
                        out += Padded(((fTs.Year % 100) + 100) % 100, 2);
                    else
                        out += Padded(fTs.Year, 4);
                    break;
                case u'H': {
                    int hour = fTs.Hour;
                    // Hours 0 and 12 both print as 12, and 15 prints as 3.
                    if (TwelveHourClock(format, i + run)) hour = hour % 12 == 0 ? 12 : hour % 12;
                    out += Padded(hour, std::min(n, 2));
                    break;
                }
                case u'S':
                    out += Padded(fTs.Second, std::min(n, 2));
                    break;
                case u'Z': {
                    int width = std::min(n, 7);
                    // Fractions are treated as a digit string: with "zzz", 5 gives "005" and
                    // 123456 gives "123".
                    out += Padded(fTs.Fractions, width).substr(0, size_t(width));
                    break;
                }
                case u'T':
                    Append(out, n == 1 ? fSettings.ShortTimeFormat : fSettings.LongTimeFormat,
                           level + 1);
                    break;
                default:
                    out.append(format.substr(i, run));
                    break;
            }
            // Stores the letter from the format, not token, which may have been turned into N.
            lastLetter = Upper(c);
            i += run;
        }
    }

private:
    String DayName(bool longName) const {
        int weekday = DayOfWeek(fTs.Year, fTs.Month, fTs.Day);
        // An empty name for a month out of range, which also keeps the index below from becoming
        // -1.
        if (weekday == 0) return {};
        return longName ? fSettings.LongDayNames[weekday - 1]
                        : fSettings.ShortDayNames[weekday - 1];
    }

    platform::TDateTimeFields Fields() const {
        // Fractions may hold more than milliseconds, so the value is capped at 999 for the
        // platform's field.
        return platform::TDateTimeFields{fTs.Year,
                                         fTs.Month,
                                         fTs.Day,
                                         fTs.Hour,
                                         fTs.Minute,
                                         fTs.Second,
                                         int(std::min<uint32_t>(fTs.Fractions, 999))};
    }

    // The hour is on the 12-hour clock when the first "a" after it, outside quotes and
    // before the next "h", starts am/pm, a/p or ampm.
    static bool TwelveHourClock(platform::StringView format, size_t from) {
        for (size_t i = from; i < format.size(); ++i) {
            char16_t c = format[i];
            if (c == u'\'' || c == u'"') {
                size_t close = format.find(c, i + 1);
                if (close == platform::StringView::npos) return false;
                // Skips quoted text, so the "a" in "hh 'at' nn" does not decide the clock.
                i = close;
                continue;
            }
            if (Upper(c) == u'H') return false;
            if (Upper(c) == u'A')
                return StartsWithNoCase(format, i, u"am/pm") ||
                       StartsWithNoCase(format, i, u"a/p") || StartsWithNoCase(format, i, u"ampm");
        }
        return false;
    }

    // Writes the text for the specifier starting at i and returns the index just past it, where
    // Append goes on.
    size_t AppendAmPm(String& out, platform::StringView format, size_t i, int) {
        bool pm = fTs.Hour >= 12;
        if (StartsWithNoCase(format, i, u"am/pm")) {
            // The letters come from the format itself, which keeps their case: "am/pm" gives "pm"
            // and "AM/PM" gives "PM".
            out.append(format.substr(pm ? i + 3 : i, 2));
            return i + 5;
        }
        if (StartsWithNoCase(format, i, u"a/p")) {
            out += format[pm ? i + 2 : i];
            return i + 3;
        }
        if (StartsWithNoCase(format, i, u"ampm")) {
            out += pm ? fSettings.TimePMString : fSettings.TimeAMString;
            return i + 4;
        }
        // Tested before "aaa", which would match the same place and leave one "a" over.
        if (StartsWithNoCase(format, i, u"aaaa")) {
            out += DayName(true);
            return i + 4;
        }
        if (StartsWithNoCase(format, i, u"aaa")) {
            out += DayName(false);
            return i + 3;
        }
        // An "a" that starts none of these is copied as it stands, one character at a time, so the
        // walk still advances.
        out += format[i];
        return i + 1;
    }

    const TSQLTimeStamp& fTs;
    const platform::TFormatSettings& fSettings;
};

}  // namespace

void FormatDateTimeText(String& result, platform::StringView format, const TSQLTimeStamp& ts,
                        const platform::TFormatSettings& settings) {
    // Cleared before format is read, so format must not be a view into result.
    result.clear();
    TimeStampFormatter formatter(ts, settings);
    // An empty format acts as "C": the short date, plus the long time unless it is midnight.
    formatter.Append(result, format.empty() ? platform::StringView(u"C") : format, 1);
}

String FormatDateTimeText(platform::StringView format, const TSQLTimeStamp& ts,
                          const platform::TFormatSettings& settings) {
    String result;
    FormatDateTimeText(result, format, ts, settings);
    return result;
}

}  // namespace dal
