// Converters from floating-point (dtSingle, dtFloat and dtCurrency, dtExtended) and exact
// decimal values (dtBCD, the value times 10000 in 64 bits, and dtFMTBCD).

#include <algorithm>
#include <cmath>
#include <cstring>

#include "driver/CRDataTypeMapFamilies.h"
#include "foundation/CRFunctions.h"
#include "platform/StringUtils.h"

namespace dal {
namespace {

using namespace family;
using TDC = TDataConverters;
using platform::TBcd;

// Each source type has one function template, FromFloating, FromBCD or FromFMTBCD, that selects
// the conversion at compile time from the destination type. Range and fraction problems become a
// status; some are found here, others by the shared Store and Write helpers that finish the work.
// Where a fraction is lost and errors are not ignored, the status returns before a value is
// stored. For registration, AddAll walks a list of destination types and Pick turns each one into
// the matching instantiation, so a destination must appear in both.
constexpr double TwoPow63 = 9223372036854775808.0;
// Powers of two are exact as doubles, while the largest 64-bit integers are not and would round up
// to them. The range checks therefore compare with "less than" these bounds.
constexpr double TwoPow64 = 18446744073709551616.0;
// Slightly below the largest float, so values between the two count as out of range as well.
constexpr double SingleLimit = 3.4e38;
// Times 10000 this is 9223372036854770000, which still fits a signed 64-bit integer.
constexpr double BCDLimit = 922337203685477.0;

constexpr bool IsInteger(uint16_t type) {
    return type == dtInt8 || type == dtUInt8 || type == dtInt16 || type == dtUInt16 ||
           type == dtInt32 || type == dtUInt32 || type == dtInt64 || type == dtUInt64;
}
constexpr bool IsText(uint16_t type) {
    return type == dtAStr || type == dtExtAStr || type == dtWStr || type == dtExtWStr;
}
constexpr bool IsBinary(uint16_t type) {
    return type == dtBytes || type == dtVarBytes || type == dtExtVarBytes || type == dtBlob;
}

// ---------------------------------------------------------------------------------------
// Floating sources: dtSingle, dtFloat (dtCurrency too) and dtExtended, read as a double.

template <uint16_t Src>
double ReadFloating(const TConvertInfo& info) {
    if constexpr (Src == dtSingle)
        return ReadAs<float>(info.Source);
    else if constexpr (Src == dtExtended)
        return ReadExtended(info.Source);
    else
        return ReadAs<double>(info.Source);
}

// Size of the stored source form, needed for binary destinations, which copy the source and not
// the double made from it.
template <uint16_t Src>
constexpr int32_t FloatingSize() {
    return Src == dtSingle ? 4 : Src == dtExtended ? 10 : 8;
}

// UInt64 has its own branch because its upper half does not fit the signed candidate that
// StoreWholeNumber takes. Fractions are cut toward zero, so 2.7 becomes 2 with
// csFractionTruncated.
template <uint16_t Dst>
TConvertStatus FloatingToInteger(double value, TConvertInfo& info) {
    TConvertStatus status = csSuccess;
    if constexpr (Dst == dtUInt64) {
        uint64_t candidate = 0;
        // The negated test also catches NaN. A value such as -0.5 is out of range here, not
        // truncated to 0. Under ignore the candidate 0 is what gets written.
        if (!(value >= 0 && value < TwoPow64)) {
            status = csValueOutOfRange;
        } else {
            double whole = std::trunc(value);
            candidate = uint64_t(whole);
            if (whole != value) status = csFractionTruncated;
        }
        if (status != csSuccess && !info.IgnoreConvertErrors) return status;
        WriteAs<uint64_t>(info.Dest, candidate);
        return status;
    } else {
        int64_t candidate = 0;
        // The lower bound is exact in binary64; the upper one is taken as 2^63, exclusive.
        if (!(value >= -TwoPow63 && value < TwoPow63)) {
            status = csValueOutOfRange;
        } else {
            double whole = std::trunc(value);
            candidate = int64_t(whole);
            if (whole != value) status = csFractionTruncated;
        }
        // An out-of-range value arrives as candidate 0 with its status already set. Dst goes along
        // because this function has only tested the 64-bit range, not that of narrower types.
        return StoreWholeNumber(Dst, candidate, status, info);
    }
}

TConvertStatus FloatingToSingleChecked(double value, TConvertInfo& info) {
    TConvertStatus status = csSuccess;
    // NaN fails both comparisons and is written as NaN with success. Infinities do not pass: under
    // ignore they become the limit with their sign, as 1e39 becomes 3.4e38.
    if (value < -SingleLimit || value > SingleLimit) {
        status = csValueOutOfRange;
        if (!info.IgnoreConvertErrors) return status;
        value = value < 0 ? -SingleLimit : SingleLimit;
    }
    WriteAs<float>(info.Dest, float(value));
    return status;
}

// `currency`: decimals beyond the fourth that stay within 0.000009 are dropped silently.
TConvertStatus FloatingToBCD(double value, TConvertInfo& info, bool currency) {
    TConvertStatus status = csSuccess;
    // NaN needs its own test, as it passes both comparisons. Under ignore it becomes the upper
    // limit, because the choice below finds it not less than the lower one.
    if (std::isnan(value) || value < -BCDLimit || value > BCDLimit) {
        status = csValueOutOfRange;
        if (!info.IgnoreConvertErrors) return status;
        value = value < -BCDLimit ? -BCDLimit : BCDLimit;
    }
    double integral;
    // Both parts keep the sign of the value, so the sums below also work for negatives: -1.23456
    // gives -10000 - 2345 = -12345.
    double fraction = std::modf(value, &integral);
    // Units of 10^-8, rounded: absorbs the representation error of binary fractions.
    int64_t units = int64_t(std::nearbyint(fraction * 10000.0 * 10000.0));
    int64_t beyond = units % 10000;
    // 900 units of 10^-8 are the 0.000009 allowed for currency. 1.234505 leaves 500 beyond the
    // fourth decimal: accepted for currency, a truncation otherwise.
    bool truncated = currency ? (beyond > 900 || beyond < -900) : beyond != 0;
    if (truncated) {
        // Cannot hide an earlier out-of-range status, since a value clamped to the limit has no
        // fraction.
        status = csFractionTruncated;
        if (!info.IgnoreConvertErrors) return status;
    }
    // If rounding carries the fraction up to a whole, the sum takes it in: 1.999999999 gives units
    // 100000000 and so 10000 + 10000, exactly 2.
    int64_t scaled = int64_t(integral) * 10000 + units / 10000;
    TConvertStatus stored = TDC::InternalStoreBCD(scaled, info.Dest, info.DestLen, info.DestScale,
                                                  info.IgnoreConvertErrors);
    // A problem found in the value outranks one reported by the store.
    return status != csSuccess ? status : stored;
}

// Binary destinations get the untouched source bytes; the other ones work from the double.
template <uint16_t Src, uint16_t Dst>
TConvertStatus FromFloating(TConvertInfo& info) {
    const double value = ReadFloating<Src>(info);
    if constexpr (IsInteger(Dst)) {
        return FloatingToInteger<Dst>(value, info);
    } else if constexpr (Dst == dtSingle) {
        return FloatingToSingleChecked(value, info);
    } else if constexpr (Dst == dtFloat) {
        WriteAs<double>(info.Dest, value);
        return csSuccess;
    } else if constexpr (Dst == dtExtended) {
        WriteExtended(info.Dest, value);
        return csSuccess;
    } else if constexpr (Dst == dtBCD) {
        return FloatingToBCD(value, info, false);
    } else if constexpr (Dst == dtFMTBCD) {
        return FloatToFMTBCDValue(value, info);
    } else if constexpr (Dst == dtBool) {
        // NaN counts as false; without the test it would be true, since it is not equal to 0.
        WriteAs<int16_t>(info.Dest, value == 0 || std::isnan(value) ? 0 : -1);
        return csSuccess;
    } else if constexpr (IsText(Dst)) {
        return WriteNumberText(info, Dst, platform::FloatToStr(value));
    } else if constexpr (IsBinary(Dst)) {
        return WriteBinaryValue(info, Dst, info.Source, FloatingSize<Src>());
    } else {
        static_assert(Dst == dtVariant);
        SetDestVariant(info, platform::Variant(value));
        return csSuccess;
    }
}

// Reads the same double as the dtFloat converter, but with the currency tolerance for small
// remainders.
TConvertStatus CurrencyToBCD(TConvertInfo& info) {
    return FloatingToBCD(ReadAs<double>(info.Source), info, true);
}

// ---------------------------------------------------------------------------------------
// dtBCD source

// The scaled integer as a decimal with four places: 15000 gives 1.5000, -500 gives -0.0500.
TBcd ScaledToBcd(int64_t value) {
    bool negative = value < 0;
    // Negating in unsigned arithmetic is defined even for the lowest int64_t, whose magnitude has
    // no signed form.
    uint64_t magnitude = negative ? 0 - uint64_t(value) : uint64_t(value);
    String digits = platform::UIntToStr(magnitude / 10000);
    String decimals = platform::UIntToStr(magnitude % 10000);
    // The decimals are padded to four digits, as the number alone loses its leading zeros: 500 has
    // to become "0500", or -500 would read as -0.500.
    String text =
        (negative ? u"-" : u"") + digits + u"." + String(4 - decimals.size(), u'0') + decimals;
    platform::TFormatSettings settings;
    // The text above is built with a point, so parsing must not depend on the separator in the
    // default settings.
    settings.DecimalSeparator = u'.';
    return platform::StrToBcd(text, settings);
}

// Dividing by 10000 truncates toward zero, and a remainder signals a lost fraction: -15000 stores
// -1 with csFractionTruncated. Floating, text and Variant destinations go through a double, so
// very large values may lose their last digits.
template <uint16_t Dst>
TConvertStatus FromBCD(TConvertInfo& info) {
    const int64_t value = ReadAs<int64_t>(info.Source);
    if constexpr (IsInteger(Dst)) {
        TConvertStatus status = value % 10000 != 0 ? csFractionTruncated : csSuccess;
        return StoreWholeNumber(Dst, value / 10000, status, info);
    } else if constexpr (Dst == dtSingle) {
        WriteAs<float>(info.Dest, float(double(value) / 10000));
        return csSuccess;
    } else if constexpr (Dst == dtFloat) {
        WriteAs<double>(info.Dest, double(value) / 10000);
        return csSuccess;
    } else if constexpr (Dst == dtExtended) {
        WriteExtended(info.Dest, double(value) / 10000);
        return csSuccess;
    } else if constexpr (Dst == dtBCD) {
        // Same type, but not a plain copy: the value is stored again under the destination's
        // DestLen and DestScale.
        return TDC::InternalStoreBCD(value, info.Dest, info.DestLen, info.DestScale,
                                     info.IgnoreConvertErrors);
    } else if constexpr (Dst == dtFMTBCD) {
        return TDC::InternalStoreFMTBCD(ScaledToBcd(value), info.Dest, info.DestLen, info.DestScale,
                                        info.IgnoreConvertErrors);
    } else if constexpr (Dst == dtBool) {
        TConvertStatus status = csSuccess;
        if (value % 10000 != 0) {
            status = csFractionTruncated;
            if (!info.IgnoreConvertErrors) return status;
        }
        // Only the integer part decides, so under ignore 0.5, stored as 5000, becomes false, with
        // the truncation status.
        WriteAs<int16_t>(info.Dest, value / 10000 != 0 ? -1 : 0);
        return status;
    } else if constexpr (IsText(Dst)) {
        return WriteNumberText(info, Dst, platform::FloatToStr(double(value) / 10000));
    } else if constexpr (IsBinary(Dst)) {
        return WriteBinaryValue(info, Dst, info.Source, 8);
    } else {
        static_assert(Dst == dtVariant);
        SetDestVariant(info, platform::Variant(double(value) / 10000));
        return csSuccess;
    }
}

// ---------------------------------------------------------------------------------------
// dtFMTBCD source

int IntegerDigitCount(const TBcd& value) {
    return int(value.Precision) - platform::BcdPlaces(value);
}

// The integer part and the first `places` decimals as one whole number text, the rest cut:
// "-12" for -12.7 with no places, "-1270" with two, "0" for -0.5 with none.
String ScaledDigitsText(const TBcd& value, int places) {
    String digits;
    // Past the last stored digit zeros are added, so 12.7 with four places gives "127000". A
    // negative integer count shortens the loop instead: 0.05 held as one digit gives "500" with
    // four places.
    for (int i = 0; i < IntegerDigitCount(value) + places; ++i) {
        int digit = i < int(value.Precision) ? platform::BcdDigit(value, i) : 0;
        // Drops leading zeros only; once a digit is taken, later zeros are kept.
        if (digits.empty() && digit == 0) continue;
        digits.push_back(char16_t(u'0' + digit));
    }
    // Comes before the sign, so a value cut to nothing is never "-0".
    if (digits.empty()) return u"0";
    return platform::BcdIsNegative(value) ? u"-" + digits : digits;
}

String IntegerPartText(const TBcd& value) {
    return ScaledDigitsText(value, 0);
}

// Whether any decimal beyond the first `places` is not zero.
bool HasDigitsBeyond(const TBcd& value, int places) {
    for (int i = std::max(0, IntegerDigitCount(value) + places); i < int(value.Precision); ++i)
        if (platform::BcdDigit(value, i) != 0) return true;
    return false;
}

// Whole-number and dtBCD results go through decimal text instead of a double, so no digits are
// lost to binary rounding. Single, Float, Extended and Variant do pass through a double.
template <uint16_t Dst>
TConvertStatus FromFMTBCD(TConvertInfo& info) {
    const TBcd value = ReadAs<TBcd>(info.Source);
    if constexpr (IsInteger(Dst)) {
        TConvertStatus status = HasDigitsBeyond(value, 0) ? csFractionTruncated : csSuccess;
        if constexpr (Dst == dtUInt64) {
            // Parsed as unsigned because values from 2^63 up do not fit the signed parse used for
            // the other integers. The parse runs before the status is looked at, even when nothing
            // will be written.
            uint64_t whole = ParseUInt64(IntegerPartText(value));
            if (status != csSuccess && !info.IgnoreConvertErrors) return status;
            WriteAs<uint64_t>(info.Dest, whole);
            return status;
        } else {
            int64_t whole = platform::StrToInt64(IntegerPartText(value));
            return StoreWholeNumber(Dst, whole, status, info);
        }
    } else if constexpr (Dst == dtSingle) {
        WriteAs<float>(info.Dest, float(platform::BcdToDouble(value)));
        return csSuccess;
    } else if constexpr (Dst == dtFloat) {
        WriteAs<double>(info.Dest, platform::BcdToDouble(value));
        return csSuccess;
    } else if constexpr (Dst == dtExtended) {
        WriteExtended(info.Dest, platform::BcdToDouble(value));
        return csSuccess;
    } else if constexpr (Dst == dtBCD) {
        TConvertStatus status = csSuccess;
        if (HasDigitsBeyond(value, 4)) {
            status = csFractionTruncated;
            if (!info.IgnoreConvertErrors) return status;
        }
        // Four places as one whole number is exactly the dtBCD form: -12.7 gives "-127000".
        int64_t scaled = platform::StrToInt64(ScaledDigitsText(value, 4));
        TConvertStatus stored = TDC::InternalStoreBCD(scaled, info.Dest, info.DestLen,
                                                      info.DestScale, info.IgnoreConvertErrors);
        return status != csSuccess ? status : stored;
    } else if constexpr (Dst == dtFMTBCD) {
        return TDC::InternalStoreFMTBCD(value, info.Dest, info.DestLen, info.DestScale,
                                        info.IgnoreConvertErrors);
    } else if constexpr (Dst == dtBool) {
        TConvertStatus status = HasDigitsBeyond(value, 0) ? csFractionTruncated : csSuccess;
        // As with dtBCD, the decimals do not count: 0.5 under ignore gives false with the
        // truncation status.
        int64_t whole = platform::StrToInt64(IntegerPartText(value));
        if (status != csSuccess && !info.IgnoreConvertErrors) return status;
        WriteAs<int16_t>(info.Dest, whole != 0 ? -1 : 0);
        return status;
    } else if constexpr (IsText(Dst)) {
        return WriteNumberText(info, Dst, platform::BcdToStr(value));
    } else if constexpr (IsBinary(Dst)) {
        // The whole TBcd structure is copied, whatever number of digits it holds.
        return WriteBinaryValue(info, Dst, info.Source, int32_t(sizeof(TBcd)));
    } else {
        static_assert(Dst == dtVariant);
        SetDestVariant(info, platform::Variant(platform::BcdToDouble(value)));
        return csSuccess;
    }
}

// ---------------------------------------------------------------------------------------
// Registration

struct Destination {
    const char* Name;
    uint16_t Type;
};

// Builds keys such as "SingleToInt8". `make` maps a type code to a procedure, and its result goes
// into the table unchecked, so each type listed here needs a case in Pick.
template <class Make>
void AddAll(TConvertProcedureTable& table, const char* source, uint16_t sourceType, Make make) {
    static constexpr Destination destinations[] = {
        {"Int8", dtInt8},       {"UInt8", dtUInt8},       {"Int16", dtInt16},
        {"UInt16", dtUInt16},   {"Int32", dtInt32},       {"UInt32", dtUInt32},
        {"Int64", dtInt64},     {"UInt64", dtUInt64},     {"Single", dtSingle},
        {"Float", dtFloat},     {"Extended", dtExtended}, {"BCD", dtBCD},
        {"FMTBCD", dtFMTBCD},   {"Bool", dtBool},         {"AStr", dtAStr},
        {"WStr", dtWStr},       {"ExtAStr", dtExtAStr},   {"ExtWStr", dtExtWStr},
        {"Bytes", dtBytes},     {"VarBytes", dtVarBytes}, {"ExtVarBytes", dtExtVarBytes},
        {"Variant", dtVariant}, {"Blob", dtBlob},
    };
    for (const Destination& dest : destinations) {
        // Same-type members exist only for the decimal types, which re-check the value.
        if (dest.Type == sourceType && sourceType != dtBCD && sourceType != dtFMTBCD) continue;
        table.emplace(std::string(source) + "To" + dest.Name, make(dest.Type));
    }
}

// Bridges run time and compile time: the type code is a variable, but a template argument must be
// constant, so each case names one instantiation.
template <template <uint16_t> class Family>
TConvertProcedure Pick(uint16_t dest) {
    switch (dest) {
#define DAL_PICK(T) \
    case T:         \
        return Family<T>::Procedure;
        DAL_PICK(dtInt8)
        DAL_PICK(dtUInt8)
        DAL_PICK(dtInt16)
        DAL_PICK(dtUInt16)
        DAL_PICK(dtInt32)
        DAL_PICK(dtUInt32)
        DAL_PICK(dtInt64)
        DAL_PICK(dtUInt64)
        DAL_PICK(dtSingle)
        DAL_PICK(dtFloat)
        DAL_PICK(dtExtended)
        DAL_PICK(dtBCD)
        DAL_PICK(dtFMTBCD)
        DAL_PICK(dtBool)
        DAL_PICK(dtAStr)
        DAL_PICK(dtWStr)
        DAL_PICK(dtExtAStr)
        DAL_PICK(dtExtWStr)
        DAL_PICK(dtBytes)
        DAL_PICK(dtVarBytes)
        DAL_PICK(dtExtVarBytes)
        DAL_PICK(dtVariant)
        DAL_PICK(dtBlob)
#undef DAL_PICK
        default:
            // Not reached from AddAll, as all types in its list have a case above.
            return nullptr;
    }
}

// A function template cannot be passed as a template argument, so each source type wraps its
// converter in a class template that Pick can accept. The wrapper also fixes the source type,
// leaving only the destination open.
template <uint16_t Dst>
struct SingleFamily {
    static constexpr TConvertProcedure Procedure = FromFloating<dtSingle, Dst>;
};
template <uint16_t Dst>
struct FloatFamily {
    static constexpr TConvertProcedure Procedure = FromFloating<dtFloat, Dst>;
};
template <uint16_t Dst>
struct ExtendedFamily {
    static constexpr TConvertProcedure Procedure = FromFloating<dtExtended, Dst>;
};
template <uint16_t Dst>
struct BCDFamily {
    static constexpr TConvertProcedure Procedure = FromBCD<Dst>;
};
template <uint16_t Dst>
struct FMTBCDFamily {
    static constexpr TConvertProcedure Procedure = FromFMTBCD<Dst>;
};

}  // namespace

void AddFloatConverters(TConvertProcedureTable& table) {
    AddAll(table, "Single", dtSingle, Pick<SingleFamily>);
    AddAll(table, "Float", dtFloat, Pick<FloatFamily>);
    AddAll(table, "Extended", dtExtended, Pick<ExtendedFamily>);
    AddAll(table, "BCD", dtBCD, Pick<BCDFamily>);
    AddAll(table, "FMTBCD", dtFMTBCD, Pick<FMTBCDFamily>);
    // Added by hand because this is the only conversion where currency differs from dtFloat here;
    // it has no family of its own for AddAll to walk.
    table.emplace("CurrencyToBCD", CurrencyToBCD);
}

}  // namespace dal
