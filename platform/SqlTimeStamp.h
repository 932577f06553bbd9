#pragma once

// The SQL timestamp records of the platform: calendar fields as stored by a server, so that
// years and fractions survive without a floating-point step. Fractions are milliseconds.

#include <cstdint>

#include "platform/DateUtils.h"
#include "platform/FormatSettings.h"
#include "platform/Text.h"

namespace platform {

struct TSQLTimeStamp {
    int16_t Year = 0;
    uint16_t Month = 0;
    uint16_t Day = 0;
    uint16_t Hour = 0;
    uint16_t Minute = 0;
    uint16_t Second = 0;
    uint32_t Fractions = 0;  // milliseconds

    friend bool operator==(const TSQLTimeStamp&, const TSQLTimeStamp&) = default;
};
static_assert(sizeof(TSQLTimeStamp) == 16);

// The offset is local time minus UTC; its sign is carried by TimeZoneHour.
struct TSQLTimeStampOffset {
    int16_t Year = 0;
    uint16_t Month = 0;
    uint16_t Day = 0;
    uint16_t Hour = 0;
    uint16_t Minute = 0;
    uint16_t Second = 0;
    uint32_t Fractions = 0;  // milliseconds
    int16_t TimeZoneHour = 0;
    int16_t TimeZoneMinute = 0;

    friend bool operator==(const TSQLTimeStampOffset&, const TSQLTimeStampOffset&) = default;
};
static_assert(sizeof(TSQLTimeStampOffset) == 20);

inline constexpr TSQLTimeStamp NullSQLTimeStamp{};
inline constexpr TSQLTimeStampOffset NullSQLTimeStampOffset{};

bool IsNullSQLTimeStamp(const TSQLTimeStamp& value);  // every field 0
// A real calendar date (years 1..9999), hour below 24, minute and second below 60,
// Fractions below 1000.
bool IsValidSQLTimeStamp(const TSQLTimeStamp& value);

// 0 for the all-zero record; otherwise the encoded date with the time added (subtracted
// before 1899-12-30). A date or time that cannot be encoded raises the EConvertError of
// EncodeDate / EncodeTime (Fractions of 1000 or more included).
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& value);
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value);
TDateTimeFields SQLTimeStampToFields(const TSQLTimeStamp& value);

// Formatted by FormatDateTime's specifiers straight from the fields; an empty format is "c"
// (the time only when it is not midnight).
String SQLTimeStampToStr(StringView format, const TSQLTimeStamp& value);
String SQLTimeStampToStr(StringView format, const TSQLTimeStamp& value,
                         const TFormatSettings& settings);
// Parsed as TryStrToDateTime parses, into the fields directly.
bool TryStrToSQLTimeStamp(StringView text, TSQLTimeStamp& value);
bool TryStrToSQLTimeStamp(StringView text, TSQLTimeStamp& value, const TFormatSettings& settings);
// EConvertError "'%s' is not a valid SQL timestamp"
TSQLTimeStamp StrToSQLTimeStamp(StringView text);
TSQLTimeStamp StrToSQLTimeStamp(StringView text, const TFormatSettings& settings);

// The offset is neither applied nor looked up: a TDateTime carries no zone.
TDateTime SQLTimeStampOffsetToDateTime(const TSQLTimeStampOffset& value);
TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(TDateTime value, int timeZoneHour = 0,
                                                 int timeZoneMinute = 0);
TSQLTimeStamp SQLTimeStampOffsetToSQLTimeStamp(const TSQLTimeStampOffset& value);
TSQLTimeStampOffset SQLTimeStampToSQLTimeStampOffset(const TSQLTimeStamp& value,
                                                     int timeZoneHour = 0, int timeZoneMinute = 0);
// The timestamp text, then " +hh:nn" or " -hh:nn".
String SQLTimeStampOffsetToStr(StringView format, const TSQLTimeStampOffset& value);
String SQLTimeStampOffsetToStr(StringView format, const TSQLTimeStampOffset& value,
                               const TFormatSettings& settings);

}  // namespace platform
