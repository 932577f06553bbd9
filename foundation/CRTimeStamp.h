#pragma once

// SQL timestamps with a time-zone offset: ordering, conversion between an offset value and
// local or UTC fields, parsing of text with a trailing offset, and formatting straight from
// the fields, so years and fractions print exactly as stored.

#include "platform/DateUtils.h"
#include "platform/FormatSettings.h"
#include "platform/SqlTimeStamp.h"
#include "platform/Text.h"

namespace dal {

using platform::String;
using platform::TSQLTimeStamp;
using platform::TSQLTimeStampOffset;

// -1, 0 or 1 by Year, Month, Day, Hour, Minute, Second and Fractions, compared as unsigned.
int CompareSQLTimeStamps(const TSQLTimeStamp& a, const TSQLTimeStamp& b);
// By UTC instant; only the sign of the result is meaningful.
int CompareSQLTimeStampOffsets(const TSQLTimeStampOffset& a, const TSQLTimeStampOffset& b);

bool IsBlankSQLTimeStampOffset(const TSQLTimeStampOffset& ts);
// The platform's conversion: the offset is ignored, a blank value gives 0, an invalid date
// or time raises its EConvertError.
using platform::SQLTimeStampOffsetToDateTime;

// Calendar fields and an offset of -12:59 .. +14:00. The offset's sign is carried by
// TimeZoneHour, or by TimeZoneMinute when the hour part is 0 ("-00:30" is 0 and -30).
bool IsValidSQLTimeStampOffset(const TSQLTimeStampOffset& ts);

// The fields shifted by the offset (to local time) or back (to UTC), with day, month and
// year carried. A shift across days of a value whose date is not a calendar date raises
// EConvertError.
void SQLTimeStampOffsetToLocal(const TSQLTimeStampOffset& ts, TSQLTimeStamp& result);
void SQLTimeStampOffsetToUTC(const TSQLTimeStampOffset& ts, TSQLTimeStamp& result);

// A date-time text under the process's format settings, optionally followed by an offset
// "+hh:nn" or "-hh:nn" (blanks before it allowed); without one the offset is 0. Fractions
// hold milliseconds; when the parse yields none, the text's own fraction digits padded to
// fractionDigits. False, with ts all zeros, when the text or the value is not valid.
bool TryTextToSQLTimeStampOffset(platform::StringView text, TSQLTimeStampOffset& ts,
                                 int fractionDigits);
// EConvertError "Could not parse SQL TimeStamp string" on failure.
void TextToSQLTimeStampOffset(platform::StringView text, int fractionDigits,
                              TSQLTimeStampOffset& ts);

// Formats by the date-time specifiers of the platform, every part read from the fields;
// "z" repeated n times (at most 7) writes the first n digits of Fractions padded to n.
void FormatDateTimeText(String& result, platform::StringView format, const TSQLTimeStamp& ts,
                        const platform::TFormatSettings& settings);
String FormatDateTimeText(platform::StringView format, const TSQLTimeStamp& ts,
                          const platform::TFormatSettings& settings);

// The fractional-second digits of a date-time text, padded with zeros to `digits` (a longer
// run is kept, up to 9 digits); 0 when the text has none or does not parse.
int ExtractFractionDigits(platform::StringView text, const platform::TFormatSettings& settings,
                          int digits);

}  // namespace dal
