/*
 * Converts calendar-field timestamps to and from TDateTime, text and records that also hold a zone
 * offset. The numeric conversion goes through the date and time encoders, which reject impossible
 * fields, while formatting and parsing go through TDateTimeFields and skip the floating-point
 * value. Overloads without settings forward to those with them, passing FormatSettings(). The
 * offset is dropped before a conversion and attached unchanged after one, so the clock time never
 * shifts.
 */
#include "platform/SqlTimeStamp.h"

#include <cstdlib>

#include "platform/Exceptions.h"

namespace platform {

namespace {

TSQLTimeStamp WithoutOffset(const TSQLTimeStampOffset& v) {
    return TSQLTimeStamp{v.Year, v.Month, v.Day, v.Hour, v.Minute, v.Second, v.Fractions};
}

}  // namespace

bool IsNullSQLTimeStamp(const TSQLTimeStamp& value) {
    return value == NullSQLTimeStamp;
}

// The month is tested before DaysInAMonth is called, so that function gets only months 1 to 12.
// The null record fails here because its year is 0.
bool IsValidSQLTimeStamp(const TSQLTimeStamp& value) {
    return value.Year >= 1 && value.Year <= 9999 && value.Month >= 1 && value.Month <= 12 &&
           value.Day >= 1 && value.Day <= DaysInAMonth(value.Year, value.Month) &&
           value.Hour < 24 && value.Minute < 60 && value.Second < 60 && value.Fractions < 1000;
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& value) {
    // Month 0 and day 0 cannot be encoded, so the null record is answered before the encoders run.
    // The way back does not restore it: a TDateTime of 0 stands for 1899-12-30 at midnight.
    if (IsNullSQLTimeStamp(value)) return 0;
    // Out-of-range fields must not wrap into plausible ones on their way to int.
    int fractions = value.Fractions > 1000 ? 1000 : int(value.Fractions);
    // A Fractions of 5000 arrives here as 1000, still out of range, so EncodeTime raises.
    return ComposeDateTime(EncodeDate(value.Year, value.Month, value.Day),
                           EncodeTime(value.Hour, value.Minute, value.Second, fractions));
}

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value) {
    TDateTimeFields f = DecodeDateTimeFields(value);
    return TSQLTimeStamp{int16_t(f.Year),        uint16_t(f.Month),  uint16_t(f.Day),
                         uint16_t(f.Hour),       uint16_t(f.Minute), uint16_t(f.Second),
                         uint32_t(f.MilliSecond)};
}

TDateTimeFields SQLTimeStampToFields(const TSQLTimeStamp& value) {
    TDateTimeFields f;
    f.Year = value.Year;
    f.Month = value.Month;
    f.Day = value.Day;
    f.Hour = value.Hour;
    f.Minute = value.Minute;
    f.Second = value.Second;
    // Unlike SQLTimeStampToDateTime, this path does not raise for an oversized fraction: 1500
    // becomes 999.
    f.MilliSecond = value.Fractions > 999 ? 999 : int(value.Fractions);
    return f;
}

String SQLTimeStampToStr(StringView format, const TSQLTimeStamp& value) {
    return SQLTimeStampToStr(format, value, FormatSettings());
}

String SQLTimeStampToStr(StringView format, const TSQLTimeStamp& value,
                         const TFormatSettings& settings) {
    return FormatDateTimeFields(format, SQLTimeStampToFields(value), settings);
}

bool TryStrToSQLTimeStamp(StringView text, TSQLTimeStamp& value) {
    return TryStrToSQLTimeStamp(text, value, FormatSettings());
}

bool TryStrToSQLTimeStamp(StringView text, TSQLTimeStamp& value, const TFormatSettings& settings) {
    TDateTimeFields f;
    bool hasDate, hasTime;
    // A failed parse returns before value is assigned, so the caller's record keeps its contents.
    if (!TryStrToDateTimeFields(text, f, hasDate, hasTime, settings)) return false;
    // A text with only a time gets day zero of TDateTime: "12:30" becomes 1899-12-30 12:30, which
    // converts to the bare day fraction 0.5208.
    if (!hasDate) f.Year = 1899, f.Month = 12, f.Day = 30;
    value = TSQLTimeStamp{int16_t(f.Year),        uint16_t(f.Month),  uint16_t(f.Day),
                          uint16_t(f.Hour),       uint16_t(f.Minute), uint16_t(f.Second),
                          uint32_t(f.MilliSecond)};
    return true;
}

TSQLTimeStamp StrToSQLTimeStamp(StringView text) {
    return StrToSQLTimeStamp(text, FormatSettings());
}

TSQLTimeStamp StrToSQLTimeStamp(StringView text, const TFormatSettings& settings) {
    TSQLTimeStamp value;
    if (!TryStrToSQLTimeStamp(text, value, settings))
        throw EConvertError(u"'" + String(text) + u"' is not a valid SQL timestamp");
    return value;
}

// A record whose calendar fields are all zero gives 0 even when its offset is not zero, since the
// null test sees only the plain part.
TDateTime SQLTimeStampOffsetToDateTime(const TSQLTimeStampOffset& value) {
    return SQLTimeStampToDateTime(WithoutOffset(value));
}

TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(TDateTime value, int timeZoneHour,
                                                 int timeZoneMinute) {
    return SQLTimeStampToSQLTimeStampOffset(DateTimeToSQLTimeStamp(value), timeZoneHour,
                                            timeZoneMinute);
}

TSQLTimeStamp SQLTimeStampOffsetToSQLTimeStamp(const TSQLTimeStampOffset& value) {
    return WithoutOffset(value);
}

TSQLTimeStampOffset SQLTimeStampToSQLTimeStampOffset(const TSQLTimeStamp& value, int timeZoneHour,
                                                     int timeZoneMinute) {
    return TSQLTimeStampOffset{value.Year,      value.Month,           value.Day,
                               value.Hour,      value.Minute,          value.Second,
                               value.Fractions, int16_t(timeZoneHour), int16_t(timeZoneMinute)};
}

String SQLTimeStampOffsetToStr(StringView format, const TSQLTimeStampOffset& value) {
    return SQLTimeStampOffsetToStr(format, value, FormatSettings());
}

String SQLTimeStampOffsetToStr(StringView format, const TSQLTimeStampOffset& value,
                               const TFormatSettings& settings) {
    String text = SQLTimeStampToStr(format, WithoutOffset(value), settings);
    // The sign comes from the hour alone and both parts are printed as absolute values: hour -5
    // with minute -30 gives " -05:30".
    text += value.TimeZoneHour < 0 ? u" -" : u" +";
    TDateTimeFields offset;
    offset.Hour = std::abs(value.TimeZoneHour);
    offset.Minute = std::abs(value.TimeZoneMinute);
    text += FormatDateTimeFields(u"hh:nn", offset, settings);
    return text;
}

}  // namespace platform
