/*
 * Implements a tagged value: the type code tells whether the content lies in a scalar field, in a
 * payload alternative or in an array box. The As methods convert from whatever type is held and
 * report failure with errors that name both types; the narrow integer targets pass through ToInt64
 * and a range check. VarAsType picks the conversion by target type, and writes to typed arrays use
 * it before storing. Comparison looks for an exact common form of the two types and falls back on
 * long double. Arrays keep packed bytes or Variant items, both addressed through LinearIndex.
 */
#include "platform/Variants.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace platform {

namespace detail {

// Storage of one array. ElementSize decides which vector is in use: fixed-size elements lie packed
// in Raw, strings and Variants sit in Items. The product of the counts in Bounds must match
// Count(), because LinearIndex checks indices against Bounds alone before the storage is touched.
struct VarArrayData {
    TVarType ElementType = varVariant;
    std::vector<std::pair<int32_t, int32_t>> Bounds;  // (low bound, element count)
    size_t ElementSize = 0;                           // 0: elements live in Items
    std::vector<uint8_t> Raw;
    std::vector<Variant> Items;

    size_t Count() const { return ElementSize ? Raw.size() / ElementSize : Items.size(); }
};

VarArrayBox::VarArrayBox(std::unique_ptr<VarArrayData> data) : FData(std::move(data)) {}
// Copies are deep, so a write through one box leaves the other alone. The source must still own
// its data: a moved-from box holds a null pointer.
VarArrayBox::VarArrayBox(const VarArrayBox& other)
    : FData(std::make_unique<VarArrayData>(*other.FData)) {}
VarArrayBox::VarArrayBox(VarArrayBox&&) noexcept = default;
VarArrayBox& VarArrayBox::operator=(const VarArrayBox& other) {
    if (this != &other) FData = std::make_unique<VarArrayData>(*other.FData);
    return *this;
}
VarArrayBox& VarArrayBox::operator=(VarArrayBox&&) noexcept = default;
// Defined here, where VarArrayData is complete, because unique_ptr needs the whole type to delete
// it.
VarArrayBox::~VarArrayBox() = default;

}  // namespace detail

// Reaches the representation for the conversion routines of this unit.
struct VariantAccess {
    static TVarType& Type(Variant& v) { return v.fType; }
    static Variant::Scalar& Scalar(Variant& v) { return v.fScalar; }
    static const Variant::Scalar& Scalar(const Variant& v) { return v.fScalar; }
    static Variant::Payload& Payload(Variant& v) { return v.fPayload; }
    static const Variant::Payload& Payload(const Variant& v) { return v.fPayload; }
    // Gives mutable data even for a const Variant, so constness does not stop a caller from
    // writing. If the payload is no array box, std::get throws std::bad_variant_access.
    static detail::VarArrayData& Array(const Variant& v) {
        return std::get<detail::VarArrayBox>(v.fPayload).Get();
    }
    // Sets the type code only; the caller must then fill the scalar or payload that the code calls
    // for, unless the type, like varNull, has no content.
    static Variant Make(TVarType type) {
        Variant v;
        v.fType = type;
        return v;
    }
};

namespace {

using VA = VariantAccess;

String BaseTypeName(TVarType type) {
    switch (type) {
        case varEmpty:
            return u"Empty";
        case varNull:
            return u"Null";
        case varSmallint:
            return u"Smallint";
        case varInteger:
            return u"Integer";
        case varSingle:
            return u"Single";
        case varDouble:
            return u"Double";
        case varCurrency:
            return u"Currency";
        case varDate:
            return u"Date";
        case varOleStr:
            return u"OleStr";
        case varDispatch:
            return u"Dispatch";
        case varError:
            return u"Error";
        case varBoolean:
            return u"Boolean";
        case varVariant:
            return u"Variant";
        case varUnknown:
            return u"Unknown";
        case varShortInt:
            return u"ShortInt";
        case varByte:
            return u"Byte";
        case varWord:
            return u"Word";
        case varLongWord:
            return u"LongWord";
        case varInt64:
            return u"Int64";
        case varUInt64:
            return u"UInt64";
        case varString:
            return u"String";
        case varUString:
            return u"UnicodeString";
        case varFMTBcd:
            return u"FMTBcd";
        case varSQLTimeStamp:
            return u"SQLTimeStamp";
        case varSQLTimeStampOffset:
            return u"SQLTimeStampOffset";
        default:
            // Codes without a name show as four hex digits, so an error text still tells them
            // apart: 0x0123 reads $0123.
            return u"$" + IntToHex(type, 4);
    }
}

[[noreturn]] void RaiseCast(TVarType from, TVarType to) {
    throw EVariantTypeCastError(u"Could not convert variant of type (" + VarTypeAsText(from) +
                                u") into type (" + VarTypeAsText(to) + u")");
}

[[noreturn]] void RaiseOverflow(TVarType from, TVarType to) {
    throw EVariantOverflowError(u"Overflow while converting variant of type (" +
                                VarTypeAsText(from) + u") into type (" + VarTypeAsText(to) + u")");
}

[[noreturn]] void RaiseBadIndex() {
    throw EVariantBadIndexError(u"Variant or safe array index out of bounds");
}
[[noreturn]] void RaiseArrayCreate() {
    throw EVariantArrayCreateError(u"Error creating variant or safe array");
}

bool IsStringType(TVarType t) {
    return t == varOleStr || t == varUString || t == varString;
}
bool IsFloatType(TVarType t) {
    return t == varSingle || t == varDouble || t == varDate;
}

// Needs a type that IsStringType accepts. varOleStr and varUString share the String alternative;
// varString holds bytes, decoded with the process code page at the time of the call, so a later
// SetACP changes how the same stored value reads.
String TextOf(const Variant& v) {
    if (v.Type() == varString) return AnsiToUnicode(std::get<AnsiString>(VA::Payload(v)));
    return std::get<String>(VA::Payload(v));
}

// Needs a type that IsFloatType accepts. varSingle has its own field F, while varDouble and
// varDate share D.
double FloatOf(const Variant& v) {
    return v.Type() == varSingle ? double(VA::Scalar(v).F) : VA::Scalar(v).D;
}

// Rounds and checks the range before the cast, since casting a double outside int64 is undefined
// behaviour. The bounds are lopsided because -2^63 is a valid int64 while 2^63 is the first double
// too large; 2^63 - 1 has no exact double. NaN would pass both comparisons, so it is refused
// first.
int64_t RoundToInt64(double value, TVarType from, TVarType to) {
    if (std::isnan(value)) RaiseCast(from, to);
    double rounded = std::nearbyint(value);  // halves to even
    if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0)
        RaiseOverflow(from, to);
    return int64_t(rounded);
}

int64_t RoundCurrency(Currency c) {
    int64_t whole = c.Scaled / 10000, rest = c.Scaled % 10000;
    if (rest > 5000 || (rest == 5000 && whole % 2 != 0)) ++whole;
    if (rest < -5000 || (rest == -5000 && whole % 2 != 0)) --whole;
    return whole;
}

bool TextToFloat(const String& text, double& value) {
    return TryStrToFloat(text, value, FormatSettings());
}

// Common route to an integer. `to` only names the target in error messages; a caller with a
// narrower range must check the result itself. A type that no branch takes ends in the cast error.
int64_t ToInt64(const Variant& v, TVarType to) {
    const auto& s = VA::Scalar(v);
    TVarType t = v.Type();
    if (t == varEmpty) return 0;
    if (VarTypeHoldsInt64(t)) return s.I;
    if (t == varUInt64) {
        if (s.U > uint64_t(std::numeric_limits<int64_t>::max())) RaiseOverflow(t, to);
        return int64_t(s.U);
    }
    // True counts as -1, as in COM, so conversions to unsigned types see a negative number and
    // report overflow.
    if (t == varBoolean) return s.B ? -1 : 0;
    if (IsFloatType(t)) return RoundToInt64(FloatOf(v), t, to);
    if (t == varCurrency) return RoundCurrency(Currency::FromScaled(s.I));
    if (IsStringType(t)) {
        String text = TextOf(v);
        int64_t result;
        // Integer parsing comes first because a double has only 53 significant bits:
        // 9007199254740993 would come back as 9007199254740992. Text that fails here may still be
        // a number: 9223372036854775808 becomes the double 2^63 and is reported as overflow, not
        // as a bad cast.
        if (TryStrToInt64(text, result)) return result;
        double d;
        if (TextToFloat(text, d)) return RoundToInt64(d, t, to);
        RaiseCast(t, to);
    }
    if (t == varFMTBcd) {
        try {
            return BcdToInt64(std::get<TBcd>(VA::Payload(v)));
        } catch (const EBcdOverflowException&) {
            // Translated so that callers meet the same overflow error as for other source types.
            RaiseOverflow(t, to);
        }
    }
    // A timestamp counts as its day number, with the time as fraction: 18:00 on day 100 is 100.75
    // and gives 101.
    if (t == varSQLTimeStamp || t == varSQLTimeStampOffset)
        return RoundToInt64(v.AsDouble(), t, to);
    RaiseCast(t, to);
}

}  // namespace

// Construction ------------------------------------------------------------------------------

Variant::Variant(bool value) : fType(varBoolean) {
    fScalar.B = value;
}
// Integers that fit int64 are all widened into I, so conversions can read them alike once
// VarTypeHoldsInt64 says yes; the 64-bit unsigned constructors use U instead.
Variant::Variant(int8_t value) : fType(varShortInt) {
    fScalar.I = value;
}
Variant::Variant(unsigned char value) : fType(varByte) {
    fScalar.I = value;
}
Variant::Variant(short value) : fType(varSmallint) {
    fScalar.I = value;
}
Variant::Variant(unsigned short value) : fType(varWord) {
    fScalar.I = value;
}
Variant::Variant(int value) : fType(varInteger) {
    fScalar.I = value;
}
Variant::Variant(unsigned value) : fType(varLongWord) {
    fScalar.I = value;
}
Variant::Variant(long value) : fType(varInt64) {
    fScalar.I = value;
}
Variant::Variant(long long value) : fType(varInt64) {
    fScalar.I = value;
}
Variant::Variant(unsigned long value) : fType(varUInt64) {
    fScalar.U = value;
}
Variant::Variant(unsigned long long value) : fType(varUInt64) {
    fScalar.U = value;
}
Variant::Variant(float value) : fType(varSingle) {
    fScalar.F = value;
}
Variant::Variant(double value) : fType(varDouble) {
    fScalar.D = value;
}
Variant::Variant(Currency value) : fType(varCurrency) {
    fScalar.I = value.Scaled;
}
Variant::Variant(const String& value) : fType(varUString), fPayload(value) {}
Variant::Variant(String&& value) : fType(varUString), fPayload(std::move(value)) {}
Variant::Variant(const char16_t* value) : fType(varUString), fPayload(String(value)) {}
Variant::Variant(StringView value) : fType(varUString), fPayload(String(value)) {}
Variant::Variant(const AnsiString& value) : fType(varString), fPayload(value) {}
Variant::Variant(const char* value) : fType(varString), fPayload(AnsiString(value)) {}
Variant::Variant(const TBcd& value) : fType(varFMTBcd), fPayload(value) {}
Variant::Variant(const TSQLTimeStamp& value) : fType(varSQLTimeStamp), fPayload(value) {}
Variant::Variant(const TSQLTimeStampOffset& value)
    : fType(varSQLTimeStampOffset), fPayload(value) {}

void Variant::AssignString(StringView value) {
    // An existing String is reused, so repeated assignment needs no new buffer while the text fits
    // its capacity.
    if (String* text = std::get_if<String>(&fPayload)) {
        const size_t size = value.size();
        if (size > text->capacity()) {
            // A view of the held text cannot be longer than that text, so a value beyond the
            // capacity lies elsewhere and cannot overlap.
            text->assign(value);
        } else {
            // Within its room: grown first, shortened last, so that a view of its own text
            // is read before anything is written over it.
            if (size > text->size()) text->resize(size);
            // move permits overlapping ranges, copy does not. If the text is hello and the value
            // views its last three units, the buffer becomes llolo and the resize cuts it to llo.
            std::char_traits<char16_t>::move(text->data(), value.data(), size);
            text->resize(size);
        }
        // The tag may have been varOleStr, which uses the same payload alternative.
        fType = varUString;
        return;
    }
    *this = Variant(value);
}

Variant Variant::Null() {
    return VA::Make(varNull);
}

Variant Variant::FromDateTime(TDateTime value) {
    Variant v = VA::Make(varDate);
    v.fScalar.D = value;
    return v;
}

Variant Variant::FromOleStr(String value) {
    // The constructor tags the value varUString; the payload is the same for both types, so
    // changing the tag is enough.
    Variant v(std::move(value));
    v.fType = varOleStr;
    return v;
}

Variant Variant::FromError(int32_t code) {
    Variant v = VA::Make(varError);
    v.fScalar.I = code;
    return v;
}

// Accepts the two interface types only. The pointer is stored as given, and no reference on the
// object is taken here.
Variant Variant::FromInterface(TVarType type, void* pointer) {
    if (type != varDispatch && type != varUnknown) RaiseCast(varUnknown, type);
    Variant v = VA::Make(type);
    v.fScalar.P = pointer;
    return v;
}

Variant Variant::ByRef(void* pointer, TVarType baseType) {
    // The mask keeps the base type and the array flag and drops other bits of `baseType` before
    // varByRef is added.
    Variant v = VA::Make(TVarType(varByRef | (baseType & (varTypeMask | varArray))));
    v.fScalar.P = pointer;
    return v;
}

// Null also stands for a type that carries no pointer, so a caller who must tell that from a
// stored null has to look at the type.
void* Variant::Pointer() const {
    if (IsByRef() || fType == varDispatch || fType == varUnknown) return fScalar.P;
    return nullptr;
}

int32_t Variant::ErrorCode() const {
    if (fType != varError) RaiseCast(fType, varError);
    return int32_t(fScalar.I);
}

// Conversions -------------------------------------------------------------------------------

int32_t Variant::AsInteger() const {
    int64_t value = ToInt64(*this, varInteger);
    // The range is tested after rounding: 2147483647.4 fits as 2147483647, while 2147483647.5
    // rounds to the even 2147483648 and overflows.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        RaiseOverflow(fType, varInteger);
    return int32_t(value);
}

int64_t Variant::AsInt64() const {
    return ToInt64(*this, varInt64);
}

// Unsigned values, floats and text are handled here because ToInt64 stops at 2^63 - 1. Other types
// go through it and must not come out negative.
uint64_t Variant::AsUInt64() const {
    if (fType == varUInt64) return fScalar.U;
    if (IsFloatType(fType)) {
        double d = FloatOf(*this);
        if (std::isnan(d)) RaiseCast(fType, varUInt64);
        // Rounding precedes the sign test, so -0.5 becomes -0.0, which is not below 0, and gives
        // 0; -0.6 becomes -1 and overflows. The upper limit is 2^64, the first double too large.
        double rounded = std::nearbyint(d);
        if (rounded < 0 || rounded >= 18446744073709551616.0) RaiseOverflow(fType, varUInt64);
        return uint64_t(rounded);
    }
    if (IsStringType(fType)) {
        uint64_t value;
        if (TryStrToUInt64(TextOf(*this), value)) return value;
        double d;
        // Wrapping the number in a double Variant reuses the float branch above; an error raised
        // there names Double as the source type.
        if (TextToFloat(TextOf(*this), d)) return Variant(d).AsUInt64();
        RaiseCast(fType, varUInt64);
    }
    int64_t value = ToInt64(*this, varUInt64);
    if (value < 0) RaiseOverflow(fType, varUInt64);
    return uint64_t(value);
}

double Variant::AsDouble() const {
    switch (fType) {
        case varEmpty:
            return 0;
        case varSingle:
        case varDouble:
        case varDate:
            return FloatOf(*this);
        case varUInt64:
            return double(fScalar.U);
        case varCurrency:
            return CurrToDouble(Currency::FromScaled(fScalar.I));
        case varBoolean:
            return fScalar.B ? -1 : 0;
        case varFMTBcd:
            return BcdToDouble(std::get<TBcd>(fPayload));
        case varSQLTimeStamp:
            return SQLTimeStampToDateTime(std::get<TSQLTimeStamp>(fPayload));
        case varSQLTimeStampOffset:
            return SQLTimeStampOffsetToDateTime(std::get<TSQLTimeStampOffset>(fPayload));
        default:
            break;
    }
    if (VarTypeHoldsInt64(fType)) return double(fScalar.I);
    if (IsStringType(fType)) {
        double d;
        if (TextToFloat(TextOf(*this), d)) return d;
    }
    RaiseCast(fType, varDouble);
}

bool Variant::AsBoolean() const {
    switch (fType) {
        case varEmpty:
            return false;
        case varBoolean:
            return fScalar.B;
        case varUInt64:
            return fScalar.U != 0;
        case varCurrency:
            // Tests the scaled number, so 0.0001 is true although it would round to the integer 0.
            return fScalar.I != 0;
        case varFMTBcd:
            // Compared by value, since zero can be held with different precisions and scales.
            return BcdCompare(std::get<TBcd>(fPayload), IntegerToBcd(0)) != 0;
        default:
            break;
    }
    if (VarTypeHoldsInt64(fType)) return fScalar.I != 0;
    if (IsFloatType(fType)) return FloatOf(*this) != 0;
    if (IsStringType(fType)) {
        String text = TextOf(*this);
        // The words AsString writes for a Boolean are tried first, in any letter case; other text
        // must parse as a number or the conversion is refused.
        if (SameText(text, u"True")) return true;
        if (SameText(text, u"False")) return false;
        double d;
        if (TextToFloat(text, d)) return d != 0;
    }
    RaiseCast(fType, varBoolean);
}

String Variant::AsString() const {
    switch (fType) {
        case varEmpty:
        // Null reads as empty text here, while VarAsType refuses to turn Null into a string.
        case varNull:
            return String();
        case varBoolean:
            return fScalar.B ? u"True" : u"False";
        case varUInt64:
            return UIntToStr(fScalar.U);
        case varSingle:
        case varDouble:
            return FloatToStr(FloatOf(*this));
        case varDate:
            return DateTimeToStr(fScalar.D);
        case varCurrency:
            return CurrToStr(Currency::FromScaled(fScalar.I));
        case varOleStr:
        case varUString:
        case varString:
            return TextOf(*this);
        case varFMTBcd:
            return BcdToStr(std::get<TBcd>(fPayload));
        case varSQLTimeStamp:
            return SQLTimeStampToStr(u"", std::get<TSQLTimeStamp>(fPayload));
        case varSQLTimeStampOffset:
            return SQLTimeStampOffsetToStr(u"", std::get<TSQLTimeStampOffset>(fPayload));
        default:
            break;
    }
    if (VarTypeHoldsInt64(fType)) return IntToStr(fScalar.I);
    RaiseCast(fType, varUString);
}

AnsiString Variant::AsAnsiString() const {
    // Stored bytes come back untouched. Other types pass through UTF-16 and the process code page,
    // where a character it cannot hold becomes '?'.
    if (fType == varString) return std::get<AnsiString>(fPayload);
    return UnicodeToAnsi(AsString());
}

Currency Variant::AsCurrency() const {
    Currency result;
    switch (fType) {
        case varEmpty:
            return result;
        case varCurrency:
            return Currency::FromScaled(fScalar.I);
        case varBoolean:
            return Currency::FromScaled(fScalar.B ? -CurrencyScale : 0);
        case varFMTBcd:
            if (!BCDToCurr(std::get<TBcd>(fPayload), result)) RaiseOverflow(fType, varCurrency);
            return result;
        default:
            break;
    }
    if (VarTypeHoldsInt64(fType) || fType == varUInt64) {
        int64_t value = ToInt64(*this, varCurrency);
        // Tested before the multiplication, because signed overflow is undefined behaviour. At a
        // scale of 10000 the largest whole amount is 922337203685477.
        if (value > INT64_MAX / CurrencyScale || value < INT64_MIN / CurrencyScale)
            RaiseOverflow(fType, varCurrency);
        return Currency::FromScaled(value * CurrencyScale);
    }
    if (IsStringType(fType)) {
        String text = TextOf(*this);
        if (TryStrToCurr(text, result)) return result;
        double d;
        // Text that is a number but not a Currency counts as overflow; text that is no number at
        // all is a bad cast.
        if (TextToFloat(text, d)) RaiseOverflow(fType, varCurrency);
        RaiseCast(fType, varCurrency);
    }
    double d = AsDouble();
    if (std::isnan(d)) RaiseCast(fType, varCurrency);
    if (!TryDoubleToCurr(d, result)) RaiseOverflow(fType, varCurrency);
    return result;
}

TDateTime Variant::AsDateTime() const {
    if (IsStringType(fType)) {
        String text = TextOf(*this);
        TDateTime value;
        // A date reading is preferred. Failing that, a plain number is taken as a day count with
        // the time as fraction, so 2.5 means noon on day 2.
        if (TryStrToDateTime(text, value)) return value;
        double d;
        if (TextToFloat(text, d)) return d;
        RaiseCast(fType, varDate);
    }
    // Refused here so that the message names Date as the target; a refusal from AsDouble would
    // name Double.
    if (fType == varNull || fType == varError || IsArray() || IsByRef() || fType == varDispatch ||
        fType == varUnknown)
        RaiseCast(fType, varDate);
    return AsDouble();
}

TBcd Variant::AsBcd() const {
    TBcd result;
    switch (fType) {
        case varEmpty:
            return IntegerToBcd(0);
        case varFMTBcd:
            return std::get<TBcd>(fPayload);
        case varBoolean:
            return IntegerToBcd(fScalar.B ? -1 : 0);
        case varUInt64:
            // Text carries all of up to 20 digits, which a double could not.
            return StrToBcd(UIntToStr(fScalar.U), TFormatSettings{});
        case varCurrency:
            // Writing and reading with the same default TFormatSettings keeps the decimal
            // separator consistent, whatever the current format settings are.
            TryStrToBcd(CurrToStr(Currency::FromScaled(fScalar.I), TFormatSettings{}), result,
                        TFormatSettings{});
            return result;
        default:
            break;
    }
    if (VarTypeHoldsInt64(fType)) return IntegerToBcd(fScalar.I);
    if (IsStringType(fType)) {
        if (TryStrToBcd(TextOf(*this), result)) return result;
        RaiseCast(fType, varFMTBcd);
    }
    if (IsFloatType(fType)) {
        if (!TryDoubleToBcd(FloatOf(*this), result)) RaiseOverflow(fType, varFMTBcd);
        return result;
    }
    RaiseCast(fType, varFMTBcd);
}

TSQLTimeStamp Variant::AsSQLTimeStamp() const {
    switch (fType) {
        case varEmpty:
            return NullSQLTimeStamp;
        case varSQLTimeStamp:
            return std::get<TSQLTimeStamp>(fPayload);
        case varSQLTimeStampOffset:
            return SQLTimeStampOffsetToSQLTimeStamp(std::get<TSQLTimeStampOffset>(fPayload));
        default:
            break;
    }
    if (IsStringType(fType)) {
        TSQLTimeStamp result;
        if (TryStrToSQLTimeStamp(TextOf(*this), result)) return result;
        RaiseCast(fType, varSQLTimeStamp);
    }
    // Remaining types become a TDateTime first; an EConvertError on the way is reported as a
    // variant overflow.
    try {
        return DateTimeToSQLTimeStamp(AsDateTime());
    } catch (const EConvertError&) {
        RaiseOverflow(fType, varSQLTimeStamp);
    }
}

TSQLTimeStampOffset Variant::AsSQLTimeStampOffset() const {
    if (fType == varSQLTimeStampOffset) return std::get<TSQLTimeStampOffset>(fPayload);
    if (fType == varEmpty) return NullSQLTimeStampOffset;
    // Other types carry no offset, so the plain timestamp is built first and the choice of offset
    // is left to the conversion routine.
    return SQLTimeStampToSQLTimeStampOffset(AsSQLTimeStamp());
}

// Free routines -----------------------------------------------------------------------------

bool VarIsStr(const Variant& v) {
    return IsStringType(v.Type());
}
bool VarIsOrdinal(const Variant& v) {
    return VarTypeHoldsInt64(v.Type()) || v.Type() == varUInt64 || v.Type() == varBoolean;
}
// Counts varCurrency but not varDate, the reverse of IsFloatType, so the two must not be swapped.
// VarIsNumeric builds on this one and so leaves out varDate and varFMTBcd.
bool VarIsFloat(const Variant& v) {
    return v.Type() == varSingle || v.Type() == varDouble || v.Type() == varCurrency;
}
bool VarIsNumeric(const Variant& v) {
    return VarIsOrdinal(v) || VarIsFloat(v);
}

// Flags come before the base name: varByRef, varArray and varInteger together read ByRef Array
// Integer.
String VarTypeAsText(TVarType type) {
    String text;
    if (type & varByRef) text += u"ByRef ";
    if (type & varArray) text += u"Array ";
    text += BaseTypeName(type & varTypeMask);
    return text;
}

String VarToStr(const Variant& v) {
    return v.AsString();
}

String VarToStrDef(const Variant& v, const String& fallback) {
    // Only Null yields the fallback; Empty still gives empty text.
    return v.IsNull() ? fallback : v.AsString();
}

TDateTime VarToDateTime(const Variant& v) {
    return v.AsDateTime();
}

Variant VarFromDateTime(TDateTime value) {
    return Variant::FromDateTime(value);
}

Variant VarAsType(const Variant& v, TVarType type) {
    if (type == v.Type() || type == varVariant) return v;
    // Serves the integer targets that have no As method of their own. ToInt64 rounds before the
    // range is tested, so 255.4 fits varByte as 255, while 255.5 rounds to 256 and overflows.
    auto ranged = [&](int64_t low, int64_t high) {
        int64_t value = ToInt64(v, type);
        if (value < low || value > high) RaiseOverflow(v.Type(), type);
        return value;
    };
    // Null converts only to itself, by the test above, or to Empty. The check must precede the
    // switch because AsString would accept Null.
    if (v.IsNull() && type != varEmpty) RaiseCast(v.Type(), type);
    switch (type) {
        case varEmpty:
            return Variant();
        case varNull:
            return Variant::Null();
        case varSmallint:
            return Variant(short(ranged(INT16_MIN, INT16_MAX)));
        case varInteger:
            return Variant(v.AsInteger());
        case varShortInt:
            return Variant((signed char)(ranged(INT8_MIN, INT8_MAX)));
        case varByte:
            return Variant((unsigned char)(ranged(0, UINT8_MAX)));
        case varWord:
            return Variant((unsigned short)(ranged(0, UINT16_MAX)));
        case varLongWord:
            return Variant(unsigned(ranged(0, UINT32_MAX)));
        case varInt64:
            return Variant((long long)v.AsInt64());
        case varUInt64:
            return Variant((unsigned long long)v.AsUInt64());
        case varSingle: {
            double d = v.AsDouble();
            // A finite double past FLT_MAX has no float to go to. Infinity and NaN exist as floats
            // and pass through.
            if (std::isfinite(d) && std::fabs(d) > FLT_MAX) RaiseOverflow(v.Type(), type);
            return Variant(float(d));
        }
        case varDouble:
            return Variant(v.AsDouble());
        case varCurrency:
            return Variant(v.AsCurrency());
        case varDate:
            return Variant::FromDateTime(v.AsDateTime());
        case varBoolean:
            return Variant(v.AsBoolean());
        case varOleStr:
            return Variant::FromOleStr(v.AsString());
        case varUString:
            return Variant(v.AsString());
        case varString:
            return Variant(v.AsAnsiString());
        case varFMTBcd:
            return Variant(v.AsBcd());
        case varSQLTimeStamp:
            return Variant(v.AsSQLTimeStamp());
        case varSQLTimeStampOffset:
            return Variant(v.AsSQLTimeStampOffset());
        default:
            RaiseCast(v.Type(), type);
    }
}

Variant VarFMTBcdCreate(const TBcd& value) {
    return Variant(value);
}

Variant VarFMTBcdCreate(StringView text, int precision, int scale) {
    TBcd parsed = StrToBcd(text), fitted;
    // The text is parsed in full before it is fitted to the precision and scale; a refusal to fit
    // becomes the overflow exception.
    if (!NormalizeBcd(parsed, fitted, precision, scale))
        throw EBcdOverflowException(u"BCD overflow");
    return Variant(fitted);
}

Variant VarSQLTimeStampCreate(const TSQLTimeStamp& value) {
    return Variant(value);
}
Variant VarSQLTimeStampCreate(TDateTime value) {
    return Variant(DateTimeToSQLTimeStamp(value));
}
Variant VarSQLTimeStampOffsetCreate(const TSQLTimeStampOffset& value) {
    return Variant(value);
}

// Comparison --------------------------------------------------------------------------------

namespace {

bool IsIntegral(TVarType t) {
    return VarTypeHoldsInt64(t) || t == varUInt64 || t == varBoolean;
}

// 128 bits hold signed and unsigned 64-bit values alike, so -1 sorts below 18446744073709551615
// although both have the same 64-bit pattern.
__int128 IntegralOf(const Variant& v) {
    const auto& s = VA::Scalar(v);
    if (v.Type() == varUInt64) return __int128(s.U);
    if (v.Type() == varBoolean) return s.B ? -1 : 0;
    return __int128(s.I);
}

// Needs only operator<, which is all that Instant offers. Values neither below nor above each
// other count as equal, so NaN has to be caught before the call.
template <typename T>
TVariantRelationship Order(const T& a, const T& b) {
    if (a < b) return vrLessThan;
    if (b < a) return vrGreaterThan;
    return vrEqual;
}

// Minutes since 0001-01-01 00:00 in UTC, then seconds and milliseconds.
struct Instant {
    int64_t Minutes;
    int64_t Millis;
    bool operator<(const Instant& o) const {
        return Minutes != o.Minutes ? Minutes < o.Minutes : Millis < o.Millis;
    }
};

Instant InstantOf(const TSQLTimeStampOffset& ts) {
    int64_t days = 0;
    TDateTime date;
    // A date that cannot be encoded leaves day 0 instead of raising an error, so two such stamps
    // compare by time and offset alone.
    if (TryEncodeDate(ts.Year, ts.Month, ts.Day, date)) days = int64_t(date) + DateDelta;
    // The minutes take the sign of the hours: -3 and 30 give -210. Subtracting the offset brings
    // the stamp to UTC, so 10:00 at +02:00 is minute 600 - 120 = 480 of its day, the same instant
    // as 08:00 at +00:00.
    int64_t offset =
        int64_t(ts.TimeZoneHour) * 60 +
        (ts.TimeZoneHour < 0 ? -int64_t(ts.TimeZoneMinute) : int64_t(ts.TimeZoneMinute));
    return Instant{days * 1440 + ts.Hour * 60 + ts.Minute - offset,
                   int64_t(ts.Second) * 1000 + ts.Fractions};
}

// `other` matters only when `v` is text: beside a date or timestamp the text is tried as a date
// first, then as a number. Text that is neither raises the cast error, which VarCompareValue lets
// through and VarSameValue turns into false.
long double ToLongDouble(const Variant& v, const Variant& other) {
    TVarType t = v.Type();
    if (IsIntegral(t)) return (long double)IntegralOf(v);
    if (t == varCurrency) return (long double)VA::Scalar(v).I / 10000.0L;
    if (IsStringType(t)) {
        String text = TextOf(v);
        TVarType o = other.Type();
        TDateTime dt;
        if ((o == varDate || o == varSQLTimeStamp || o == varSQLTimeStampOffset) &&
            TryStrToDateTime(text, dt))
            return dt;
        double d;
        if (TextToFloat(text, d)) return d;
        RaiseCast(t, o);
    }
    return v.AsDouble();
}

bool ArraysEqual(const Variant& a, const Variant& b) {
    const detail::VarArrayData& x = VA::Array(a);
    const detail::VarArrayData& y = VA::Array(b);
    // Low bounds count too: arrays over 0 to 2 and 1 to 3 differ even if their three elements
    // agree.
    if (x.Bounds != y.Bounds) return false;
    // With the same packed type on both sides the stored bytes decide, without decoding any
    // element.
    if (x.ElementSize && x.ElementType == y.ElementType) return x.Raw == y.Raw;
    int64_t count = int64_t(x.Count());
    // Element by element through the public accessors keeps typed and variant arrays alike.
    for (int64_t i = 0; i < count; ++i) {
        Variant ex, ey;
        auto element = [&](const detail::VarArrayData& d, int64_t index) -> Variant {
            if (!d.ElementSize) return d.Items[size_t(index)];
            // A packed element is copied into a one-element array of its type and decoded by
            // VarArrayGet. An Integer at index 3, for instance, is copied from bytes 12 to 15.
            Variant single = VarArrayCreate({0, 0}, d.ElementType);
            std::memcpy(VarArrayLock(single), d.Raw.data() + size_t(index) * d.ElementSize,
                        d.ElementSize);
            return VarArrayGet(single, {0});
        };
        if (!VarSameValue(element(x, i), element(y, i))) return false;
    }
    return true;
}

}  // namespace

// The order of the tests matters, since each one narrows what the later ones may assume: Empty and
// Null, then arrays, then pointers and error codes, then pairs with an exact common form, and last
// long double. vrNotEqual means different without an order, so it must not be read as less or
// greater. Empty equals neither Null nor 0.
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b) {
    TVarType ta = a.Type(), tb = b.Type();
    bool aClear = ta == varEmpty || ta == varNull, bClear = tb == varEmpty || tb == varNull;
    if (aClear || bClear) return ta == tb ? vrEqual : vrNotEqual;
    if (a.IsArray() || b.IsArray())
        return a.IsArray() && b.IsArray() && ArraysEqual(a, b) ? vrEqual : vrNotEqual;
    auto pointerLike = [](const Variant& v) {
        return v.IsByRef() || v.Type() == varDispatch || v.Type() == varUnknown ||
               v.Type() == varError;
    };
    if (pointerLike(a) || pointerLike(b)) {
        if (ta != tb) return vrNotEqual;
        if (ta == varError) return a.ErrorCode() == b.ErrorCode() ? vrEqual : vrNotEqual;
        return a.Pointer() == b.Pointer() ? vrEqual : vrNotEqual;
    }
    // Compares UTF-16 units, so case counts and B (0x42) precedes a (0x61). Two texts are not read
    // as numbers: 10 sorts before 9.
    if (IsStringType(ta) && IsStringType(tb)) return Order(TextOf(a), TextOf(b));
    bool aStamp = ta == varSQLTimeStamp || ta == varSQLTimeStampOffset;
    bool bStamp = tb == varSQLTimeStamp || tb == varSQLTimeStampOffset;
    if (aStamp && bStamp)
        return Order(InstantOf(a.AsSQLTimeStampOffset()), InstantOf(b.AsSQLTimeStampOffset()));
    if (ta == varFMTBcd && tb == varFMTBcd) {
        int c = BcdCompare(std::get<TBcd>(VA::Payload(a)), std::get<TBcd>(VA::Payload(b)));
        return c < 0 ? vrLessThan : (c > 0 ? vrGreaterThan : vrEqual);
    }
    if (IsIntegral(ta) && IsIntegral(tb)) return Order(IntegralOf(a), IntegralOf(b));
    // Scaling the integer up, not the Currency down, keeps the comparison exact: 2 against 1.9999
    // is 20000 against 19999. A 64-bit value times 10000 fits easily in 128 bits.
    if ((ta == varCurrency || IsIntegral(ta)) && (tb == varCurrency || IsIntegral(tb))) {
        __int128 x = ta == varCurrency ? __int128(VA::Scalar(a).I) : IntegralOf(a) * 10000;
        __int128 y = tb == varCurrency ? __int128(VA::Scalar(b).I) : IntegralOf(b) * 10000;
        return Order(x, y);
    }
    long double x = ToLongDouble(a, b), y = ToLongDouble(b, a);
    // Neither < holds for NaN, so Order would call it equal to anything; here it is unequal even
    // to itself.
    if (std::isnan(x) || std::isnan(y)) return vrNotEqual;
    return Order(x, y);
}

bool VarSameValue(const Variant& a, const Variant& b) {
    // Values without a common form, such as the text abc and the number 1, simply count as
    // different here.
    try {
        return VarCompareValue(a, b) == vrEqual;
    } catch (const Exception&) {
        return false;
    }
}

// Arrays ------------------------------------------------------------------------------------

namespace {

// 0 marks a type without a packed form, and VarArrayData::ElementSize keeps that meaning. A
// Boolean takes two bytes, written as -1 or 0; VarArrayLock exposes this layout, so the sizes must
// agree with ReadPacked and WritePacked.
size_t PackedSize(TVarType type) {
    switch (type) {
        case varShortInt:
        case varByte:
            return 1;
        case varSmallint:
        case varWord:
        case varBoolean:
            return 2;
        case varInteger:
        case varLongWord:
        case varSingle:
            return 4;
        case varDouble:
        case varCurrency:
        case varDate:
        case varInt64:
        case varUInt64:
            return 8;
        default:
            return 0;
    }
}

// The types named here are stored in Items. Others, such as varFMTBcd and the timestamps, can
// enter an array only as elements of type varVariant.
bool ValidElementType(TVarType type) {
    return PackedSize(type) != 0 || type == varOleStr || type == varUString || type == varString ||
           type == varVariant;
}

detail::VarArrayData& ArrayOf(const Variant& v) {
    if (!v.IsArray()) throw EVariantInvalidOpError(u"Variant is not an array");
    return VA::Array(v);
}

// Turns one index per dimension into a position. With low bounds 0 and counts 2 and 3, the indices
// {1, 2} give 1 + 2 * 2 = 5, the last of six elements.
size_t LinearIndex(const detail::VarArrayData& data, std::initializer_list<int32_t> indices) {
    if (indices.size() != data.Bounds.size()) RaiseBadIndex();
    size_t index = 0, stride = 1;
    auto bound = data.Bounds.begin();
    // The first index varies fastest, as in the platform's safe arrays.
    for (int32_t i : indices) {
        // Widened first, since the difference of two int32 values can need 33 bits.
        int64_t offset = int64_t(i) - bound->first;
        if (offset < 0 || offset >= bound->second) RaiseBadIndex();
        index += size_t(offset) * stride;
        stride *= size_t(bound->second);
        ++bound;
    }
    return index;
}

// The argument given to `load` serves only to pick the type and so the number of bytes read.
// memcpy avoids any demand on the alignment of `p`.
Variant ReadPacked(TVarType type, const uint8_t* p) {
    auto load = [p](auto value) {
        std::memcpy(&value, p, sizeof value);
        return value;
    };
    switch (type) {
        case varShortInt:
            return Variant(load((signed char)0));
        case varByte:
            return Variant(load((unsigned char)0));
        case varSmallint:
            return Variant(load(short(0)));
        case varWord:
            return Variant(load((unsigned short)0));
        case varBoolean:
            return Variant(load(short(0)) != 0);
        case varInteger:
            return Variant(load(0));
        case varLongWord:
            return Variant(load(0u));
        case varSingle:
            return Variant(load(0.0f));
        case varDouble:
            return Variant(load(0.0));
        case varDate:
            return Variant::FromDateTime(load(0.0));
        case varCurrency:
            return Variant(Currency::FromScaled(load(int64_t(0))));
        case varInt64:
            return Variant((long long)load(int64_t(0)));
        // varUInt64 is the one packed type without a case of its own.
        default:
            return Variant((unsigned long long)load(uint64_t(0)));
    }
}

void WritePacked(TVarType type, uint8_t* p, const Variant& value) {
    // Converting before storing means that a failed conversion leaves the element as it was. It
    // also guarantees that the scalar is in the range of `type`, so the narrowing casts below lose
    // nothing.
    Variant v = VarAsType(value, type);
    const auto& s = VA::Scalar(v);
    auto store = [p](auto x) { std::memcpy(p, &x, sizeof x); };
    switch (type) {
        case varShortInt:
            store(int8_t(s.I));
            break;
        case varByte:
            store(uint8_t(s.I));
            break;
        case varSmallint:
            store(int16_t(s.I));
            break;
        case varWord:
            store(uint16_t(s.I));
            break;
        case varBoolean:
            store(int16_t(s.B ? -1 : 0));
            break;
        case varInteger:
            store(int32_t(s.I));
            break;
        case varLongWord:
            store(uint32_t(s.I));
            break;
        case varSingle:
            store(s.F);
            break;
        case varDouble:
        case varDate:
            store(s.D);
            break;
        case varCurrency:
        case varInt64:
            store(s.I);
            break;
        default:
            store(s.U);
            break;
    }
}

// String elements start as empty text of their own type, so that reading an element never written
// still gives the declared type. For varVariant the start is Empty.
Variant InitialElement(TVarType type) {
    switch (type) {
        case varOleStr:
            return Variant::FromOleStr(String());
        case varUString:
            return Variant(String());
        case varString:
            return Variant(AnsiString());
        default:
            return Variant();
    }
}

}  // namespace

// Bounds come in pairs of low and high, the high one included: {1, 3, 0, 1} has counts 3 and 2 and
// holds six elements.
Variant VarArrayCreate(std::initializer_list<int32_t> bounds, TVarType elementType) {
    if (bounds.size() == 0 || bounds.size() % 2 != 0 || !ValidElementType(elementType))
        RaiseArrayCreate();
    auto data = std::make_unique<detail::VarArrayData>();
    data->ElementType = elementType;
    data->ElementSize = PackedSize(elementType);
    uint64_t total = 1;
    for (auto it = bounds.begin(); it != bounds.end(); it += 2) {
        // A high bound one below the low gives count 0 and a valid empty array; anything lower is
        // refused. The arithmetic is 64-bit because a pair of extreme int32 bounds would overflow
        // int.
        int64_t count = int64_t(it[1]) - int64_t(it[0]) + 1;
        if (count < 0 || count > INT32_MAX) RaiseArrayCreate();
        // Cannot wrap: `total` is at most 2^31 before this step and `count` is below 2^31.
        total *= uint64_t(count);
        // Keeps a hostile bound pair from asking for more than the address space can give.
        if (total > (uint64_t(1) << 31)) RaiseArrayCreate();
        data->Bounds.emplace_back(it[0], int32_t(count));
    }
    if (data->ElementSize)
        data->Raw.assign(size_t(total) * data->ElementSize, 0);
    else
        data->Items.assign(size_t(total), InitialElement(elementType));
    Variant v = VA::Make(TVarType(varArray | elementType));
    VA::Payload(v) = detail::VarArrayBox(std::move(data));
    return v;
}

Variant VarArrayOf(std::initializer_list<Variant> values) {
    // An empty list gives the bounds 0 to -1 and so an empty array.
    Variant v = VarArrayCreate({0, int32_t(values.size()) - 1}, varVariant);
    VA::Array(v).Items.assign(values.begin(), values.end());
    return v;
}

Variant VarArrayOfBytes(const void* data, size_t count) {
    if (count > (size_t(1) << 31)) RaiseArrayCreate();
    Variant v = VarArrayCreate({0, int32_t(count) - 1}, varByte);
    // An empty input may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (count) std::memcpy(VA::Array(v).Raw.data(), data, count);
    return v;
}

int VarArrayDimCount(const Variant& v) {
    return v.IsArray() ? int(VA::Array(v).Bounds.size()) : 0;
}

int32_t VarArrayLowBound(const Variant& v, int dim) {
    const auto& data = ArrayOf(v);
    // Dimensions are numbered from 1, in the order in which VarArrayCreate received the pairs.
    if (dim < 1 || size_t(dim) > data.Bounds.size()) RaiseBadIndex();
    return data.Bounds[size_t(dim - 1)].first;
}

int32_t VarArrayHighBound(const Variant& v, int dim) {
    const auto& data = ArrayOf(v);
    if (dim < 1 || size_t(dim) > data.Bounds.size()) RaiseBadIndex();
    const auto& bound = data.Bounds[size_t(dim - 1)];
    // Summed in 64 bits, because a low bound of 2147483647 with count 1 passes the int32 limit
    // before the 1 is taken off. An empty dimension answers one less than its low bound.
    return int32_t(int64_t(bound.first) + bound.second - 1);
}

int64_t VarArrayElementCount(const Variant& v) {
    return int64_t(ArrayOf(v).Count());
}

Variant VarArrayGet(const Variant& v, std::initializer_list<int32_t> indices) {
    const auto& data = ArrayOf(v);
    size_t index = LinearIndex(data, indices);
    if (data.ElementSize)
        return ReadPacked(data.ElementType, data.Raw.data() + index * data.ElementSize);
    return data.Items[index];
}

// A varVariant element takes the value with its own type; elements of other types are converted to
// the declared one, which may raise a cast or overflow error.
void VarArrayPut(Variant& v, const Variant& value, std::initializer_list<int32_t> indices) {
    auto& data = ArrayOf(v);
    size_t index = LinearIndex(data, indices);
    if (data.ElementSize)
        WritePacked(data.ElementType, data.Raw.data() + index * data.ElementSize, value);
    else
        data.Items[index] =
            data.ElementType == varVariant ? value : VarAsType(value, data.ElementType);
}

// Lets the caller change an element in place. The pointer goes stale once Items is reallocated, as
// VarArrayRedim may do, or the array is destroyed.
Variant* VarArrayElementPtr(Variant& v, std::initializer_list<int32_t> indices) {
    auto& data = ArrayOf(v);
    if (data.ElementType != varVariant)
        throw EVariantInvalidOpError(u"Variant array elements are not Variants");
    return &data.Items[LinearIndex(data, indices)];
}

// Moves the high bound of the last dimension only. As that dimension varies slowest, surviving
// elements keep their positions: with counts 2 and 3 grown to 2 and 4, the indices {1, 2} stay at
// 5 and two elements are added at the end. Added elements start as in VarArrayCreate. Pointers
// from VarArrayLock or VarArrayElementPtr must be fetched again afterwards.
void VarArrayRedim(Variant& v, int32_t highBound) {
    auto& data = ArrayOf(v);
    auto& last = data.Bounds.back();
    int64_t count = int64_t(highBound) - last.first + 1;
    if (count < 0) RaiseArrayCreate();
    uint64_t others = 1;
    for (size_t i = 0; i + 1 < data.Bounds.size(); ++i) others *= uint64_t(data.Bounds[i].second);
    if (others * uint64_t(count) > (uint64_t(1) << 31)) RaiseArrayCreate();
    last.second = int32_t(count);
    size_t total = size_t(others * uint64_t(count));
    if (data.ElementSize)
        data.Raw.resize(total * data.ElementSize, 0);
    else
        data.Items.resize(total, InitialElement(data.ElementType));
}

// Answers a pointer straight into the array's bytes, with the first index varying fastest. No lock
// is recorded, so nothing has to be released, but the pointer lasts only until the storage is
// resized or destroyed.
void* VarArrayLock(Variant& v) {
    auto& data = ArrayOf(v);
    if (!data.ElementSize) throw EVariantInvalidOpError(u"Variant array elements are not packed");
    return data.Raw.data();
}

const void* VarArrayLock(const Variant& v) {
    // The other overload only reads `v`, so the cast leads to no write on a const Variant.
    return VarArrayLock(const_cast<Variant&>(v));
}

// Counts bytes, not elements: three Integers give 12. An array of strings or Variants answers 0,
// as it keeps nothing in Raw.
size_t VarArrayDataSize(const Variant& v) {
    return ArrayOf(v).Raw.size();
}

}  // namespace platform
