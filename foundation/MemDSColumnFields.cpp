// The library's field classes for an unsigned 64-bit integer and a TIME of its column's
// fraction.

#include "foundation/MemDSColumnFields.h"

#include <cmath>

#include "platform/StringUtils.h"

namespace dal {

using namespace platform;

// Moves a column's 64 bits between the field's data and other value types as an unsigned number.
// The getters go through ReadUnsigned, whose false means Null and becomes 0, an empty string or a
// Null variant. Float and string values above INT64_MAX, like unsigned variants, go straight to
// WriteUnsigned, while the rest is left to TLargeintField. The TIME field only limits its digits
// of a second.
bool TUnsignedLargeintField::ReadUnsigned(uint64_t& value) const {
    return GetData(&value);
}

void TUnsignedLargeintField::WriteUnsigned(uint64_t value) {
    SetData(&value);
}

int64_t TUnsignedLargeintField::GetAsLargeInt() const {
    uint64_t value = 0;
    if (!ReadUnsigned(value)) return 0;
    if (value > uint64_t(INT64_MAX))
        RangeError(UIntToStr(value), IntToStr(INT64_MIN), IntToStr(INT64_MAX));
    return int64_t(value);
}

double TUnsignedLargeintField::GetAsFloat() const {
    uint64_t value = 0;
    return ReadUnsigned(value) ? double(value) : 0;
}

void TUnsignedLargeintField::SetAsFloat(double value) {
    // 2^63 and more: beyond what the signed path takes, still within the column.
    constexpr double TwoTo63 = 9.2233720368547758e18, TwoTo64 = 1.8446744073709552e19;
    // 1e19 lies between the bounds and is written as 10000000000000000000; 5.0, NaN and 2^64 go to
    // the base class. The upper bound is exclusive because 2^64 does not fit uint64_t and the cast
    // would be undefined.
    if (std::isfinite(value) && value >= TwoTo63 && value < TwoTo64) {
        WriteUnsigned(uint64_t(value));
        return;
    }
    TLargeintField::SetAsFloat(value);
}

void TUnsignedLargeintField::SetAsLargeInt(int64_t value) {
    // The column's range, not the signed one the base class would name.
    if (value < 0) RangeError(IntToStr(value), u"0", UIntToStr(UINT64_MAX));
    TLargeintField::SetAsLargeInt(value);
}

String TUnsignedLargeintField::GetAsString() const {
    uint64_t value = 0;
    return ReadUnsigned(value) ? UIntToStr(value) : String();
}

void TUnsignedLargeintField::SetAsString(const String& value) {
    const String text = Trim(value);
    uint64_t number = 0;
    // 9223372036854775808 is written here, while 9223372036854775807, an empty text or a negative
    // one goes to the base class.
    if (!text.empty() && text[0] != u'-' && TryStrToUInt64(text, number) &&
        number > uint64_t(INT64_MAX)) {
        WriteUnsigned(number);
        return;
    }
    TLargeintField::SetAsString(value);
}

Variant TUnsignedLargeintField::GetAsVariant() const {
    uint64_t value = 0;
    if (!ReadUnsigned(value)) return Null();
    return Variant(static_cast<unsigned long long>(value));
}

void TUnsignedLargeintField::SetAsVariant(const Variant& value) {
    if ((value.Type() & varTypeMask) == varUInt64 && !value.IsArray()) {
        WriteUnsigned(value.AsUInt64());
        return;
    }
    TLargeintField::SetAsVariant(value);
}

void TDATimeField::CheckTypeSize(int value) const {
    constexpr int MaxSecondDigits = 6;
    if (value < 0 || value > MaxSecondDigits) DatabaseError(u"Invalid field size");
}

}  // namespace dal
