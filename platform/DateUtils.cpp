/*
 * Converts between four forms of a point in time: a floating-point day count, a stamp of day
 * number and milliseconds, separate calendar fields, and text. Decoding goes through
 * DateTimeToTimeStamp, the one place where a day count is rounded to milliseconds, and then splits
 * the stamp into fields. Formatting walks a pattern over those fields, while parsing scans text
 * into fields and composes a value only after the whole text has been accepted. Try functions
 * report failure by returning false, and their counterparts without Try throw EConvertError. The
 * settings passed in decide separators, names, patterns and the reading of two-digit years.
 */
#include "platform/DateUtils.h"

#include <cmath>
#include <ctime>
#include <string>

namespace platform {

namespace {

using detail::DayNumber;
constexpr int kMaxDayNumber = 3652059;  // 9999-12-31

// Widens char by char, which is right only for ASCII such as the digits from std::to_string.
String Ascii(const std::string& text) {
    return String(text.begin(), text.end());
}

// std::nearbyint of a value from 0 to below 2^52, inline: the sum with 2^52 has no bits left
// for a fraction, so it is rounded as nearbyint rounds (in the current mode), and taking 2^52
// off again is exact. A library call per value counts where a batch writes a date per row.
double NearbyIntOfSmall(double value) {
    constexpr double TwoTo52 = 4503599627370496.0;
    // In the default rounding mode ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    return (value + TwoTo52) - TwoTo52;
}

[[noreturn]] void RaiseInvalidTimeStamp(int64_t date, int64_t time) {
    throw EConvertError(u"'" + Ascii(std::to_string(date)) + u"." + Ascii(std::to_string(time)) +
                        u"' is not a valid timestamp");
}

// Day 1 is 0001-01-01. A number outside years 1 to 9999 sets all three parts to 0 and returns
// false.
bool DayNumberToDate(int dayNumber, int& year, int& month, int& day) {
    if (dayNumber < 1 || dayNumber > kMaxDayNumber) {
        year = month = day = 0;
        return false;
    }
    // Counted from 0000-03-01, a year ends with its leap day, and the months from March on
    // follow one pattern of lengths (153 days every five months): no search for the month,
    // which a literal per row of a date column pays for.
    const unsigned z = unsigned(dayNumber) + 305;
    // An era is 400 years of 146097 days, after which the calendar repeats. Day 1 gives z 306, era
    // 0 and day 306 of that era.
    const unsigned era = z / 146097;
    const unsigned dayOfEra = z - era * 146097;
    // The terms take out the leap days so that a plain division by 365 works. The last one matters
    // only on the era's final day: 146096 - 100 + 4 - 1 is 145999, which gives year 399, where
    // 146000 would give 400.
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from 0 for March to 11 for February. Day of year 306 gives 1532 / 153 = 10,
    // which is January, and the next line gives day 306 - 306 + 1 = 1.
    const unsigned monthFromMarch = (5 * dayOfYear + 2) / 153;
    day = int(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    month = int(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    // January and February close a year that began in March, so they belong to the next calendar
    // year. Day 1 thus becomes year 0 + 1.
    year = int(era * 400 + yearOfEra) + int(month <= 2);
    return true;
}

// Folds a to z only; other letters compare and print as they are.
char16_t UpperAscii(char16_t c) {
    return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
}

bool StartsWithNoCase(StringView text, size_t at, StringView prefix) {
    // The position is tested first because the unsigned subtraction would wrap if at lay beyond
    // the end.
    if (at > text.size() || text.size() - at < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (UpperAscii(text[at + i]) != UpperAscii(prefix[i])) return false;
    return true;
}

// Pads with zeros to minDigits without counting the sign: 7 with 2 digits gives 07, and 2024 with
// 2 digits stays whole.
void AppendNumber(String& out, int64_t value, int minDigits) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (value < 0) out += u'-';
    for (int i = int(digits.size()); i < minDigits; ++i) out += u'0';
    out += Ascii(digits);
}

// Expands a format pattern over fixed fields. It keeps references to both the fields and the
// settings, so they must outlive it. Append splits the pattern into quoted text, separators and
// runs of one letter, and AppendSpecifier turns a run into text, calling Append again where the
// run names another format.
class DateTimeFormatter {
public:
    DateTimeFormatter(const TDateTimeFields& fields, const TFormatSettings& settings)
        : FFields(fields), fSettings(settings) {}

    void Append(String& out, StringView format, int depth) {
        // A format named inside a format is expanded once more; deeper levels give nothing.
        if (depth > 1) return;
        // The last specifier letter, kept across separators and quoted text. It lets the m in h:mm
        // mean minutes, while an m elsewhere means the month.
        char16_t lastLetter = 0;
        size_t i = 0;
        while (i < format.size()) {
            char16_t c = format[i];
            char16_t upper = UpperAscii(c);
            if (c == u'\'' || c == u'"') {
                size_t close = format.find(c, i + 1);
                // A quote that is never closed takes the rest of the format as literal text.
                if (close == StringView::npos) close = format.size();
                out += format.substr(i + 1, close - i - 1);
                i = close + 1;
                continue;
            }
            if (c == u'/') {
                // A separator of 0 stands for none, so nothing is written.
                if (fSettings.DateSeparator != 0) out += fSettings.DateSeparator;
                ++i;
                continue;
            }
            if (c == u':') {
                if (fSettings.TimeSeparator != 0) out += fSettings.TimeSeparator;
                ++i;
                continue;
            }
            if (upper == u'A') {
                i += AppendAmPm(out, format, i);
                lastLetter = u'A';
                continue;
            }
            if (upper < u'A' || upper > u'Z') {
                out += c;
                ++i;
                continue;
            }
            size_t count = 1;
            while (i + count < format.size() && format[i + count] == c) ++count;
            // A run is made of identical characters, so a change of case starts a new one: Mm is
            // two runs of one letter, not one of two.
            AppendSpecifier(out, format, i, upper, int(count), lastLetter, depth);
            lastLetter = upper;
            i += count;
        }
    }

private:
    bool TimeIsZero() const {
        return FFields.Hour == 0 && FFields.Minute == 0 && FFields.Second == 0 &&
               FFields.MilliSecond == 0;
    }

    // The result indexes the day name arrays. It is -1 when the fields hold no valid date, and
    // callers then write no name.
    int Weekday() const {  // 0 Sunday
        if (!ValidDate(FFields.Year, FFields.Month, FFields.Day)) return -1;
        return DayOfWeekOfDate(FFields.Year, FFields.Month, FFields.Day) - 1;
    }

    // Whether an am/pm marker follows before the next hour specifier, outside quotes.
    bool TwelveHourClock(StringView format, size_t from) const {
        // Looks ahead from just behind the hour run. In h:nn am/pm the marker is found and the
        // hour is written on a 12-hour clock; another h first, or an a that starts no marker, ends
        // the search with false.
        for (size_t i = from; i < format.size(); ++i) {
            char16_t c = format[i];
            if (c == u'\'' || c == u'"') {
                size_t close = format.find(c, i + 1);
                if (close == StringView::npos) return false;
                i = close;
            } else if (UpperAscii(c) == u'H') {
                return false;
            } else if (UpperAscii(c) == u'A') {
                return StartsWithNoCase(format, i, u"am/pm") ||
                       StartsWithNoCase(format, i, u"a/p") || StartsWithNoCase(format, i, u"ampm");
            }
        }
        return false;
    }

    // Returns how many format characters were used, so the caller can step over them.
    size_t AppendAmPm(String& out, StringView format, size_t i) {
        bool morning = FFields.Hour < 12;
        if (StartsWithNoCase(format, i, u"am/pm")) {
            // The marker is copied from the format itself, so its case is kept: AM/PM writes AM or
            // PM, am/pm writes am or pm. Only the ampm form takes its text from the settings.
            out += format.substr(morning ? i : i + 3, 2);
            return 5;
        }
        if (StartsWithNoCase(format, i, u"a/p")) {
            out += format[morning ? i : i + 2];
            return 3;
        }
        if (StartsWithNoCase(format, i, u"ampm")) {
            out += morning ? fSettings.TimeAMString : fSettings.TimePMString;
            return 4;
        }
        size_t count = 1;
        while (i + count < format.size() && format[i + count] == format[i]) ++count;
        int weekday = Weekday();
        // A run of a that is no marker names the weekday: three letters give the short name, more
        // give the long one. One or two letters are plain text.
        if (count >= 3 && weekday >= 0) {
            out += count == 3 ? fSettings.ShortDayNames[size_t(weekday)]
                              : fSettings.LongDayNames[size_t(weekday)];
        } else if (count < 3) {
            out += format.substr(i, count);
        }
        return count;
    }

    void AppendSpecifier(String& out, StringView format, size_t at, char16_t letter, int count,
                         char16_t lastLetter, int depth) {
        const TDateTimeFields& f = FFields;
        switch (letter) {
            case u'Y':
                // One or two letters write the year within its century, 2024 as 24 and 2005 as 05;
                // longer runs write at least four digits.
                if (count <= 2)
                    AppendNumber(out, f.Year % 100, 2);
                else
                    AppendNumber(out, f.Year, 4);
                break;
            case u'M':
                // Directly after an hour specifier, m means minutes: hh:mm writes 14:05, while in
                // yyyy-mm it is the month.
                if (lastLetter == u'H') {
                    AppendNumber(out, f.Minute, count >= 2 ? 2 : 1);
                } else if (count <= 2) {
                    AppendNumber(out, f.Month, count);
                } else if (f.Month >= 1 && f.Month <= 12) {
                    out += count == 3 ? fSettings.ShortMonthNames[size_t(f.Month - 1)]
                                      : fSettings.LongMonthNames[size_t(f.Month - 1)];
                }
                break;
            case u'D':
                if (count <= 2) {
                    AppendNumber(out, f.Day, count);
                } else if (count <= 4) {
                    int weekday = Weekday();
                    if (weekday >= 0)
                        out += count == 3 ? fSettings.ShortDayNames[size_t(weekday)]
                                          : fSettings.LongDayNames[size_t(weekday)];
                } else {
                    // Five letters insert the short date format, six or more the long one. The
                    // raised depth stops a format that names itself from recursing without end.
                    Append(out, count == 5 ? fSettings.ShortDateFormat : fSettings.LongDateFormat,
                           depth + 1);
                }
                break;
            case u'E':
                if (count == 1)
                    AppendNumber(out, f.Year % 100, 1);
                else if (count == 2)
                    AppendNumber(out, f.Year % 100, 2);
                else
                    AppendNumber(out, f.Year, 4);
                break;
            case u'G':
                out += u"A.D.";
                break;
            case u'H': {
                int hour = f.Hour;
                if (TwelveHourClock(format, at + size_t(count))) {
                    // Hours 0 and 12 both show as 12, and 13 shows as 1.
                    hour %= 12;
                    if (hour == 0) hour = 12;
                }
                AppendNumber(out, hour, count >= 2 ? 2 : 1);
                break;
            }
            case u'N':
                AppendNumber(out, f.Minute, count >= 2 ? 2 : 1);
                break;
            case u'S':
                AppendNumber(out, f.Second, count >= 2 ? 2 : 1);
                break;
            case u'Z':
                // One or two letters write the plain number and three or more pad it: 7
                // milliseconds become 7 or 007.
                AppendNumber(out, f.MilliSecond, count >= 3 ? 3 : 1);
                break;
            case u'T':
                Append(out, count == 1 ? fSettings.ShortTimeFormat : fSettings.LongTimeFormat,
                       depth + 1);
                break;
            case u'C':
                Append(out, fSettings.ShortDateFormat, depth + 1);
                // Midnight counts as a date without a time, so only the date is written for it.
                if (!TimeIsZero()) {
                    out += u' ';
                    Append(out, fSettings.LongTimeFormat, depth + 1);
                }
                break;
            default:
                out += format.substr(at, size_t(count));
                break;
        }
    }

    const TDateTimeFields& FFields;
    const TFormatSettings& fSettings;
};

// Parsing ----------------------------------------------------------------------------------

class DateTimeScanner {
public:
    DateTimeScanner(StringView text, const TFormatSettings& settings)
        : FText(text), fSettings(settings) {}

    bool SkipBlanks() {
        size_t start = fPos;
        while (fPos < FText.size() && FText[fPos] == u' ') ++fPos;
        return fPos > start;
    }
    bool AtEnd() const { return fPos >= FText.size(); }
    size_t Position() const { return fPos; }
    void Reset(size_t pos) { fPos = pos; }

    // Also reports how many digits were written, because Date tells the short year 24 from 0024 by
    // its width.
    bool Number(int& value, int& digits) {
        value = 0;
        digits = 0;
        while (fPos < FText.size() && FText[fPos] >= u'0' && FText[fPos] <= u'9') {
            // Nine digits still fit an int; a tenth makes the number fail before it can overflow.
            if (digits >= 9) return false;
            value = value * 10 + (FText[fPos++] - u'0');
            ++digits;
        }
        return digits > 0;
    }

    bool Char(char16_t c) {
        // A separator of 0 means none is set, so it matches nothing.
        if (c != 0 && fPos < FText.size() && FText[fPos] == c) {
            ++fPos;
            return true;
        }
        return false;
    }

    // Accepts two or three numbers joined by the date separator and assigns them by the order of
    // the short date format. With month before day, 3/5 means 5 March of the current year.
    bool Date(TDateTimeFields& fields) {
        int values[3], digits[3];
        int parts = 0;
        if (!Number(values[0], digits[0])) return false;
        parts = 1;
        while (parts < 3) {
            size_t save = fPos;
            if (!Char(fSettings.DateSeparator) || !Number(values[parts], digits[parts])) {
                // A separator without a number behind it is handed back unread. In 1/2/ the date
                // ends after the 2, and the leftover separator makes the whole text fail in
                // TryStrToDateTimeFields.
                fPos = save;
                break;
            }
            ++parts;
        }
        if (parts < 2) return false;
        char16_t order[3];
        DateOrder(order);
        int year = 0, yearDigits = 0, month = 0, day = 0;
        if (parts == 3) {
            for (int i = 0; i < 3; ++i) {
                if (order[i] == u'Y') {
                    year = values[i];
                    yearDigits = digits[i];
                } else if (order[i] == u'M') {
                    month = values[i];
                } else {
                    day = values[i];
                }
            }
        } else {
            year = CurrentYear();
            yearDigits = 4;
            int next = 0;
            for (char16_t part : order) {
                // Without a year the two numbers fill month and day in the order in which the
                // format names them.
                if (part == u'Y') continue;
                (part == u'M' ? month : day) = values[next++];
            }
        }
        if (yearDigits <= 2) year = WindowedYear(year);
        if (!ValidDate(year, month, day)) return false;
        fields.Year = year;
        fields.Month = month;
        fields.Day = day;
        return true;
    }

    // Minutes are required after the first separator, seconds and a fraction are optional. An hour
    // alone counts only with a marker: 5 pm is a time, 5 is not.
    bool Time(TDateTimeFields& fields) {
        int hour, minute = 0, second = 0, msec = 0, digits;
        if (!Number(hour, digits)) return false;
        bool separated = false;
        if (Char(fSettings.TimeSeparator)) {
            separated = true;
            if (!Number(minute, digits)) return false;
            if (Char(fSettings.TimeSeparator)) {
                if (!Number(second, digits)) return false;
                if (Char(fSettings.DecimalSeparator)) {
                    int place = 100;
                    size_t start = fPos;
                    for (; fPos < FText.size() && FText[fPos] >= u'0' && FText[fPos] <= u'9';
                         ++fPos) {
                        // The place value falls from 100 to 10, 1 and then 0, so .5 is 500
                        // milliseconds and digits after the third are read but dropped: .1239 is
                        // 123.
                        msec += (FText[fPos] - u'0') * place;
                        place /= 10;
                    }
                    if (fPos == start) return false;
                }
            }
        }
        size_t beforeMarker = fPos;
        SkipBlanks();
        int marker = AmPmMarker();
        // Without a marker the skipped blanks are given back, and the position stays right behind
        // the time.
        if (marker == 0) fPos = beforeMarker;
        if (!separated && marker == 0) return false;
        if (marker != 0) {
            // With a marker the hour must be 1 to 12, except that 0 is also taken in the morning.
            // Then 12 am becomes 0, 12 pm stays 12 and 1 pm becomes 13.
            if (hour < 1 || hour > 12) {
                if (!(hour == 0 && marker < 0)) return false;
            }
            if (marker < 0 && hour == 12) hour = 0;
            if (marker > 0 && hour < 12) hour += 12;
        }
        if (hour > 23 || minute > 59 || second > 59) return false;
        fields.Hour = hour;
        fields.Minute = minute;
        fields.Second = second;
        fields.MilliSecond = msec;
        return true;
    }

private:
    // -1 morning, 1 afternoon, 0 none; the longest marker that matches wins.
    int AmPmMarker() {
        const StringView markers[] = {
            fSettings.TimeAMString, fSettings.TimePMString, u"AM", u"PM", u"A", u"P"};
        const int meaning[] = {-1, 1, -1, 1, -1, 1};
        size_t best = 0;
        int result = 0;
        for (size_t i = 0; i < 6; ++i) {
            // The strict comparison lets the earlier entry win between equal lengths, so the
            // markers from the settings come before the built-in ones. Trying for the longest
            // keeps P from matching first and leaving the M of PM unread.
            if (!markers[i].empty() && markers[i].size() > best &&
                StartsWithNoCase(FText, fPos, markers[i])) {
                best = markers[i].size();
                result = meaning[i];
            }
        }
        fPos += best;
        return result;
    }

    // Takes the order from the first appearance of y, m and d in the short date format, skipping
    // quoted text: dd.MM.yyyy gives D, M, Y.
    void DateOrder(char16_t order[3]) const {
        int found = 0;
        StringView format = fSettings.ShortDateFormat;
        for (size_t i = 0; i < format.size() && found < 3; ++i) {
            char16_t c = format[i];
            if (c == u'\'' || c == u'"') {
                size_t close = format.find(c, i + 1);
                if (close == StringView::npos) break;
                i = close;
                continue;
            }
            c = UpperAscii(c);
            if (c != u'Y' && c != u'M' && c != u'D') continue;
            bool seen = false;
            for (int j = 0; j < found; ++j) seen = seen || order[j] == c;
            if (!seen) order[found++] = c;
        }
        // Letters the format lacks are added in the order Y, M, D, so the array holds each of the
        // three exactly once.
        for (char16_t c : {u'Y', u'M', u'D'}) {
            bool seen = false;
            for (int j = 0; j < found; ++j) seen = seen || order[j] == c;
            if (!seen) order[found++] = c;
        }
    }

    // Places a two-digit year in the hundred years that start window years before the current one.
    // With 2024 and a window of 50 the range is 1974 to 2073: 80 becomes 1980, and 30 becomes 1930
    // and then 2030. A window of 0 keeps the current century.
    int WindowedYear(int year) const {
        int current = CurrentYear();
        int window = fSettings.TwoDigitYearCenturyWindow;
        if (window == 0) return current / 100 * 100 + year;
        int base = current - window;
        year += base / 100 * 100;
        if (year < base) year += 100;
        return year;
    }

    StringView FText;
    const TFormatSettings& fSettings;
    size_t fPos = 0;
};

StringView TrimBlanks(StringView text) {
    size_t begin = 0, end = text.size();
    while (begin < end && text[begin] <= u' ') ++begin;
    while (end > begin && text[end - 1] <= u' ') --end;
    return text.substr(begin, end - begin);
}

// The fields have passed the scanner's checks, so the results of the encoders are not examined.
// Without a date the day part stays 0 and the value is just the fraction of a day.
TDateTime FieldsToDateTime(const TDateTimeFields& f, bool hasDate) {
    TDateTime date = 0, time = 0;
    if (hasDate) TryEncodeDate(f.Year, f.Month, f.Day, date);
    TryEncodeTime(f.Hour, f.Minute, f.Second, f.MilliSecond, time);
    return ComposeDateTime(date, time);
}

}  // namespace

int DayOfWeekOfDate(int year, int month, int day) {
    // Valid dates give 1 for Sunday to 7 for Saturday, which leaves 0 free to mark an invalid
    // date.
    if (!ValidDate(year, month, day)) return 0;
    return DayNumber(year, month, day) % 7 + 1;  // 0001-01-01 was a Monday
}

int DayOfWeek(TDateTime value) {
    TTimeStamp stamp = DateTimeToTimeStamp(value);
    // The remainder of a negative number is negative in C++, so 7 is added before the second
    // remainder: day -1 gives 6 + 1 = 7, a Saturday.
    return (stamp.Date % 7 + 7) % 7 + 1;  // day 1, 0001-01-01, was a Monday
}

// Leaves value untouched unless both the date and the time can be encoded.
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec,
                       TDateTime& value) {
    TDateTime date, time;
    if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, msec, time))
        return false;
    value = ComposeDateTime(date, time);
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime date;
    if (!TryEncodeDate(year, month, day, date))
        throw EConvertError(u"Invalid argument to date encode");
    return date;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
    TDateTime time;
    if (!TryEncodeTime(hour, minute, second, msec, time))
        throw EConvertError(u"Invalid argument to time encode");
    return time;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
    return ComposeDateTime(EncodeDate(year, month, day), EncodeTime(hour, minute, second, msec));
}

// Before day 0 the whole part carries the sign and the time of day is added to its size: day -1 at
// 06:00 is -1.25, not -0.75. The signs must be treated this way by anything that joins or splits
// such values.
TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
    return date < 0 ? date - std::fabs(time) : date + std::fabs(time);
}

// Splits a day count into day number and milliseconds. For -1.25 the whole part is -1 and the
// rest, taken without its sign, is 0.25 of a day or 21600000 ms, which is 06:00.
TTimeStamp DateTimeToTimeStamp(TDateTime value) {
    // Beyond these bounds the day number would not fit; no valid date lies there.
    if (!std::isfinite(value) || std::fabs(value) > 1.0e9)
        throw EConvertError(u"Invalid date and time value");
    // The day and the time of day are rounded apart: before 1899-12-30 the time counts away
    // from zero, and a time that rounds up to a whole day is midnight of the following day,
    // never of the day before.
    // Truncated through an integer, which the bounds above let hold any day.
    double day = double(int64_t(value));
    int64_t msecs = int64_t(NearbyIntOfSmall(std::fabs(value - day) * MSecsPerDay));
    // A fraction such as 0.9999999999 rounds to a full day of milliseconds. Carrying it into the
    // day keeps Time below MSecsPerDay, which the decoders and TimeStampToMSecs depend on.
    if (msecs == MSecsPerDay) {
        day += 1;
        msecs = 0;
    }
    TTimeStamp stamp;
    stamp.Date = int32_t(DateDelta + int64_t(day));
    stamp.Time = int32_t(msecs);
    return stamp;
}

TDateTime TimeStampToDateTime(const TTimeStamp& stamp) {
    double days = double(stamp.Date) - DateDelta;
    double time = double(stamp.Time) / MSecsPerDay;
    // Mirrors DateTimeToTimeStamp: on days before day 0 the time is subtracted, so -1.25 comes
    // back as -1.25.
    return days < 0 ? days - time : days + time;
}

TTimeStamp MSecsToTimeStamp(int64_t msecs) {
    TTimeStamp stamp;
    int64_t date = msecs / MSecsPerDay, time = msecs % MSecsPerDay;
    // The smallest accepted count is one whole day, since day numbers start at 1. The upper bound
    // is tested before the day is narrowed to 32 bits.
    if (date <= 0 || time < 0 || date > INT32_MAX) RaiseInvalidTimeStamp(date, time);
    stamp.Date = int32_t(date);
    stamp.Time = int32_t(time);
    return stamp;
}

int64_t TimeStampToMSecs(const TTimeStamp& stamp) {
    if (stamp.Date <= 0 || stamp.Time < 0 || stamp.Time >= MSecsPerDay)
        RaiseInvalidTimeStamp(stamp.Date, stamp.Time);
    // Widened before multiplying, because the product does not fit in 32 bits for ordinary dates.
    return int64_t(stamp.Date) * MSecsPerDay + stamp.Time;
}

// Days outside years 1 to 9999 give zeros for all three parts instead of an error.
void DecodeDate(TDateTime value, int& year, int& month, int& day) {
    DayNumberToDate(DateTimeToTimeStamp(value).Date, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
    int time = DateTimeToTimeStamp(value).Time;
    // For 45296789 ms the four lines give 12, 34, 56 and 789.
    hour = time / 3600000;
    minute = time / 60000 % 60;
    second = time / 1000 % 60;
    msec = time % 1000;
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& msec) {
    TDateTimeFields f = DecodeDateTimeFields(value);
    year = f.Year, month = f.Month, day = f.Day;
    hour = f.Hour, minute = f.Minute, second = f.Second, msec = f.MilliSecond;
}

TDateTimeFields DecodeDateTimeFields(TDateTime value) {
    // Date and time come from one stamp, so a time that rounds up to midnight also moves the date
    // on.
    TTimeStamp stamp = DateTimeToTimeStamp(value);
    TDateTimeFields f;
    DayNumberToDate(stamp.Date, f.Year, f.Month, f.Day);
    f.Hour = stamp.Time / 3600000;
    f.Minute = stamp.Time / 60000 % 60;
    f.Second = stamp.Time / 1000 % 60;
    f.MilliSecond = stamp.Time % 1000;
    return f;
}

TDateTime Now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    // tm counts years from 1900 and months from 0. A leap second reported as 60 is written as 59,
    // because EncodeTime would be given a second outside the normal range.
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                          int(now.tv_nsec / 1000000));
}

TDateTime Date() {
    return std::trunc(Now());
}

TDateTime Time() {
    // The clock is read once, so both parts of the subtraction belong to the same moment even
    // around midnight.
    TDateTime now = Now();
    return now - std::trunc(now);
}

int CurrentYear() {
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

String FormatDateTimeFields(StringView format, const TDateTimeFields& fields,
                            const TFormatSettings& settings) {
    String out;
    DateTimeFormatter formatter(fields, settings);
    // An empty format acts like c: the short date, followed by the long time unless it is
    // midnight.
    formatter.Append(out, format.empty() ? StringView(u"c") : format, 0);
    return out;
}

String FormatDateTime(StringView format, TDateTime value) {
    return FormatDateTime(format, value, FormatSettings());
}

String FormatDateTime(StringView format, TDateTime value, const TFormatSettings& settings) {
    return FormatDateTimeFields(format, DecodeDateTimeFields(value), settings);
}

String DateTimeToStr(TDateTime value) {
    return DateTimeToStr(value, FormatSettings());
}
String DateTimeToStr(TDateTime value, const TFormatSettings& settings) {
    return FormatDateTime(u"c", value, settings);
}
String DateToStr(TDateTime value) {
    return DateToStr(value, FormatSettings());
}
String DateToStr(TDateTime value, const TFormatSettings& settings) {
    // Five letters d stand for the short date format of the settings.
    return FormatDateTime(u"ddddd", value, settings);
}
String TimeToStr(TDateTime value) {
    return TimeToStr(value, FormatSettings());
}
String TimeToStr(TDateTime value, const TFormatSettings& settings) {
    // Two letters t stand for the long time format, a single one would give the short.
    return FormatDateTime(u"tt", value, settings);
}

// Tries a date first, then an optional time after at least one blank; if no date fits, the whole
// text must be a time. The caller's fields are written only on success, but hasDate and hasTime
// are changed even when the result is false.
bool TryStrToDateTimeFields(StringView text, TDateTimeFields& fields, bool& hasDate, bool& hasTime,
                            const TFormatSettings& settings) {
    StringView trimmed = TrimBlanks(text);
    DateTimeScanner scanner(trimmed, settings);
    TDateTimeFields result;
    hasDate = hasTime = false;
    if (scanner.Date(result)) {
        hasDate = true;
        if (scanner.AtEnd()) {
            fields = result;
            return true;
        }
        if (!scanner.SkipBlanks()) return false;
    } else {
        // A failed date may have consumed digits, so the time has to start again from the
        // beginning of the text.
        scanner.Reset(0);
    }
    if (!scanner.Time(result)) return false;
    hasTime = true;
    // Anything left behind the time makes the whole text invalid.
    if (!scanner.AtEnd()) return false;
    fields = result;
    return true;
}

bool TryStrToDateTime(StringView text, TDateTime& value) {
    return TryStrToDateTime(text, value, FormatSettings());
}

// A text with only a time is accepted too and gives a fraction of day 0: 06:00 becomes 0.25.
bool TryStrToDateTime(StringView text, TDateTime& value, const TFormatSettings& settings) {
    TDateTimeFields fields;
    bool hasDate, hasTime;
    if (!TryStrToDateTimeFields(text, fields, hasDate, hasTime, settings)) return false;
    value = FieldsToDateTime(fields, hasDate);
    return true;
}

bool TryStrToDate(StringView text, TDateTime& value) {
    return TryStrToDate(text, value, FormatSettings());
}

bool TryStrToDate(StringView text, TDateTime& value, const TFormatSettings& settings) {
    TDateTimeFields fields;
    bool hasDate, hasTime;
    // The text must be a date alone; one that also has a time is refused, not cut short.
    if (!TryStrToDateTimeFields(text, fields, hasDate, hasTime, settings) || !hasDate || hasTime)
        return false;
    value = FieldsToDateTime(fields, true);
    return true;
}

bool TryStrToTime(StringView text, TDateTime& value) {
    return TryStrToTime(text, value, FormatSettings());
}

bool TryStrToTime(StringView text, TDateTime& value, const TFormatSettings& settings) {
    TDateTimeFields fields;
    bool hasDate, hasTime;
    // The reverse of TryStrToDate: a time alone is accepted, and any date in the text makes it
    // fail.
    if (!TryStrToDateTimeFields(text, fields, hasDate, hasTime, settings) || hasDate || !hasTime)
        return false;
    value = FieldsToDateTime(fields, false);
    return true;
}

TDateTime StrToDateTime(StringView text) {
    return StrToDateTime(text, FormatSettings());
}
TDateTime StrToDateTime(StringView text, const TFormatSettings& settings) {
    TDateTime value;
    if (!TryStrToDateTime(text, value, settings))
        throw EConvertError(u"'" + String(text) + u"' is not a valid date and time");
    return value;
}
TDateTime StrToDate(StringView text) {
    return StrToDate(text, FormatSettings());
}
TDateTime StrToDate(StringView text, const TFormatSettings& settings) {
    TDateTime value;
    if (!TryStrToDate(text, value, settings))
        throw EConvertError(u"'" + String(text) + u"' is not a valid date");
    return value;
}
TDateTime StrToTime(StringView text) {
    return StrToTime(text, FormatSettings());
}
TDateTime StrToTime(StringView text, const TFormatSettings& settings) {
    TDateTime value;
    if (!TryStrToTime(text, value, settings))
        throw EConvertError(u"'" + String(text) + u"' is not a valid time");
    return value;
}

}  // namespace platform
