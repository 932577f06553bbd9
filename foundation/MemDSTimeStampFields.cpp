// The library's field classes of SQL timestamps and of timestamps with a time-zone offset.

#include <cstdlib>

#include "foundation/CRTimeStamp.h"
#include "foundation/MemDS.h"
#include "platform/FormatSettings.h"
#include "platform/StringUtils.h"

namespace dal {

using namespace platform;

namespace {

// The stored Fractions are ten thousand times finer than the date-time conversion's.
constexpr uint32_t FractionsPerDateTimeUnit = 10000;
// The field passes milliseconds' worth of fraction digits to the text parse.
constexpr int TextFractionDigits = 3;

String TimeStampText(const TSQLTimeStamp& value, const String& displayFormat, bool displayText) {
    StringView format = displayText ? StringView(displayFormat) : StringView();
    return FormatDateTimeText(format, value, FormatSettings());
}

String TwoDigits(int value) {
    String text = IntToStr(value);
    return text.size() < 2 ? u"0" + text : text;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TDASQLTimeStampField

TDASQLTimeStampField::TDASQLTimeStampField(TComponent* owner) : TSQLTimeStampField(owner) {}

TDateTime TDASQLTimeStampField::GetAsDateTime() const {
    TSQLTimeStamp value;
    if (!GetData(&value)) return 0;
    value.Fractions /= FractionsPerDateTimeUnit;
    return SQLTimeStampToDateTime(value);
}

void TDASQLTimeStampField::GetTextValue(String& text, bool displayText) const {
    TSQLTimeStamp value;
    if (!GetData(&value)) {
        text.clear();
        return;
    }
    text = TimeStampText(value, GetDisplayFormat(), displayText);
}

// ---------------------------------------------------------------------------------------
// TDASQLTimeStampOffsetField

TDASQLTimeStampOffsetField::TDASQLTimeStampOffsetField(TComponent* owner)
    : TDASQLTimeStampField(owner) {
    SetDataType(ftLibTimeStampOffset);
}

TSQLTimeStampOffset TDASQLTimeStampOffsetField::GetAsSQLTimeStampOffset() const {
    TSQLTimeStampOffset value;
    if (!GetData(&value)) return NullSQLTimeStampOffset;
    return value;
}

void TDASQLTimeStampOffsetField::SetAsSQLTimeStampOffset(const TSQLTimeStampOffset& value) {
    SetData(&value);
}

// The inherited 16-byte reads and writes would miss the offset's 4 bytes of the value.
TSQLTimeStamp TDASQLTimeStampOffsetField::GetAsSQLTimeStamp() const {
    return SQLTimeStampOffsetToSQLTimeStamp(GetAsSQLTimeStampOffset());
}

void TDASQLTimeStampOffsetField::SetAsSQLTimeStamp(const TSQLTimeStamp& value) {
    SetAsSQLTimeStampOffset(SQLTimeStampToSQLTimeStampOffset(value));
}

TDateTime TDASQLTimeStampOffsetField::GetAsDateTime() const {
    TSQLTimeStampOffset value;
    if (!GetData(&value)) return 0;
    value.Fractions /= FractionsPerDateTimeUnit;
    return SQLTimeStampOffsetToDateTime(value);
}

void TDASQLTimeStampOffsetField::SetAsDateTime(TDateTime value) {
    SetAsSQLTimeStampOffset(DateTimeToSQLTimeStampOffset(value));
}

String TDASQLTimeStampOffsetField::GetAsString() const {
    String text;
    GetTextValue(text, false);
    return text;
}

void TDASQLTimeStampOffsetField::SetAsString(const String& value) {
    if (value.empty()) {
        Clear();
        return;
    }
    TSQLTimeStampOffset parsed;
    TextToSQLTimeStampOffset(value, TextFractionDigits, parsed);
    // The text is local time, as the field shows it; the value keeps UTC fields, so that
    // what is written as text reads back as the same text.
    TSQLTimeStamp utc;
    SQLTimeStampOffsetToUTC(parsed, utc);
    SetAsSQLTimeStampOffset(
        SQLTimeStampToSQLTimeStampOffset(utc, parsed.TimeZoneHour, parsed.TimeZoneMinute));
}

Variant TDASQLTimeStampOffsetField::GetAsVariant() const {
    TSQLTimeStampOffset value;
    if (!GetData(&value)) return Null();
    return VarSQLTimeStampOffsetCreate(value);
}

void TDASQLTimeStampOffsetField::SetAsVariant(const Variant& value) {
    if (value.IsEmpty()) DatabaseError(u"Unassigned variant value");
    if (value.IsNull()) {
        Clear();
        return;
    }
    if (VarIsStr(value)) {
        SetAsString(value.AsString());
        return;
    }
    SetAsSQLTimeStampOffset(value.AsSQLTimeStampOffset());
}

void TDASQLTimeStampOffsetField::GetTextValue(String& text, bool displayText) const {
    TSQLTimeStampOffset value;
    if (!GetData(&value)) {
        text.clear();
        return;
    }
    TSQLTimeStamp local;
    SQLTimeStampOffsetToLocal(value, local);
    // An offset below one hour carries its sign in the minutes ("-00:30").
    const bool negative =
        value.TimeZoneHour < 0 || (value.TimeZoneHour == 0 && value.TimeZoneMinute < 0);
    text = TimeStampText(local, GetDisplayFormat(), displayText) + (negative ? u" -" : u" +") +
           TwoDigits(std::abs(int(value.TimeZoneHour))) + u":" +
           TwoDigits(std::abs(int(value.TimeZoneMinute)));
}

}  // namespace dal
