#pragma once

// The platform's variant: a tagged value with the platform's type codes, variant arrays and
// the by-reference form the record store uses to carry shared objects.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <variant>

#include "platform/Bcd.h"
#include "platform/Currency.h"
#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/SqlTimeStamp.h"
#include "platform/Text.h"

namespace platform {

using TVarType = uint16_t;

constexpr TVarType varEmpty = 0x0000;
constexpr TVarType varNull = 0x0001;
constexpr TVarType varSmallint = 0x0002;
constexpr TVarType varInteger = 0x0003;
constexpr TVarType varSingle = 0x0004;
constexpr TVarType varDouble = 0x0005;
constexpr TVarType varCurrency = 0x0006;
constexpr TVarType varDate = 0x0007;
constexpr TVarType varOleStr = 0x0008;
constexpr TVarType varDispatch = 0x0009;
constexpr TVarType varError = 0x000A;
constexpr TVarType varBoolean = 0x000B;
constexpr TVarType varVariant = 0x000C;
constexpr TVarType varUnknown = 0x000D;
constexpr TVarType varShortInt = 0x0010;
constexpr TVarType varByte = 0x0011;
constexpr TVarType varWord = 0x0012;
constexpr TVarType varLongWord = 0x0013;
constexpr TVarType varInt64 = 0x0014;
constexpr TVarType varUInt64 = 0x0015;
constexpr TVarType varString = 0x0100;   // 8-bit text in the ANSI code page
constexpr TVarType varUString = 0x0102;  // UTF-16 text
// Custom types, in the range the platform hands to registered variant types.
constexpr TVarType varFMTBcd = 0x0110;
constexpr TVarType varSQLTimeStamp = 0x0111;
constexpr TVarType varSQLTimeStampOffset = 0x0112;
constexpr TVarType varTypeMask = 0x0FFF;
constexpr TVarType varArray = 0x2000;
constexpr TVarType varByRef = 0x4000;

PLATFORM_DECLARE_EXCEPTION(EVariantTypeCastError, EVariantError);
PLATFORM_DECLARE_EXCEPTION(EVariantOverflowError, EVariantError);
PLATFORM_DECLARE_EXCEPTION(EVariantBadIndexError, EVariantError);
PLATFORM_DECLARE_EXCEPTION(EVariantArrayCreateError, EVariantError);
PLATFORM_DECLARE_EXCEPTION(EVariantInvalidOpError, EVariantError);

class Variant;

namespace detail {
struct VarArrayData;
// Owns an array and copies it on copy: variant arrays have value semantics.
class VarArrayBox {
public:
    explicit VarArrayBox(std::unique_ptr<VarArrayData> data);
    VarArrayBox(const VarArrayBox& other);
    VarArrayBox(VarArrayBox&&) noexcept;
    VarArrayBox& operator=(const VarArrayBox& other);
    VarArrayBox& operator=(VarArrayBox&&) noexcept;
    ~VarArrayBox();
    VarArrayData& Get() const { return *FData; }

private:
    std::unique_ptr<VarArrayData> FData;
};
}  // namespace detail

class Variant {
public:
    Variant() noexcept = default;  // Empty (Unassigned)
    Variant(bool value);
    Variant(int8_t value);              // varShortInt
    Variant(unsigned char value);       // varByte
    Variant(short value);               // varSmallint
    Variant(unsigned short value);      // varWord
    Variant(int value);                 // varInteger
    Variant(unsigned value);            // varLongWord
    Variant(long value);                // varInt64
    Variant(long long value);           // varInt64
    Variant(unsigned long value);       // varUInt64
    Variant(unsigned long long value);  // varUInt64
    Variant(float value);               // varSingle
    Variant(double value);              // varDouble
    Variant(Currency value);            // varCurrency
    Variant(const String& value);       // varUString
    Variant(String&& value);
    Variant(const char16_t* value);
    Variant(StringView value);
    Variant(const AnsiString& value);           // varString
    Variant(const char* value);                 // varString
    Variant(const TBcd& value);                 // varFMTBcd
    Variant(const TSQLTimeStamp& value);        // varSQLTimeStamp
    Variant(const TSQLTimeStampOffset& value);  // varSQLTimeStampOffset
    // A single character could mean a code or a one-letter text; callers say which.
    Variant(char) = delete;
    Variant(char16_t) = delete;
    Variant(std::nullptr_t) = delete;
    Variant(const void*) = delete;

    static Variant Null();
    static Variant FromDateTime(TDateTime value);  // varDate
    static Variant FromOleStr(String value);       // varOleStr
    static Variant FromError(int32_t code);        // varError
    // varDispatch or varUnknown holding an interface pointer it does not own.
    static Variant FromInterface(TVarType type, void* pointer);
    // varByRef | baseType, a raw pointer the variant does not own and never reads through;
    // baseType varEmpty gives the bare 0x4000 form.
    static Variant ByRef(void* pointer, TVarType baseType = varEmpty);

    TVarType Type() const { return fType; }
    bool IsEmpty() const { return fType == varEmpty; }
    bool IsNull() const { return fType == varNull; }
    bool IsArray() const { return (fType & varArray) != 0 && (fType & varByRef) == 0; }
    bool IsByRef() const { return (fType & varByRef) != 0; }
    void Clear() { *this = Variant(); }

    // Conversions; a value that cannot convert raises EVariantTypeCastError "Could not
    // convert variant of type (%s) into type (%s)", one out of range EVariantOverflowError
    // "Overflow while converting variant of type (%s) into type (%s)".
    int32_t AsInteger() const;
    int64_t AsInt64() const;
    uint64_t AsUInt64() const;
    double AsDouble() const;
    bool AsBoolean() const;
    String AsString() const;
    AnsiString AsAnsiString() const;
    Currency AsCurrency() const;
    TDateTime AsDateTime() const;
    TBcd AsBcd() const;
    TSQLTimeStamp AsSQLTimeStamp() const;
    TSQLTimeStampOffset AsSQLTimeStampOffset() const;

    // The text of a varUString or varOleStr, read in place; nullptr for any other kind.
    const String* StringPtr() const {
        return fType == varUString || fType == varOleStr ? std::get_if<String>(&fPayload) : nullptr;
    }
    // The decimal of a varFMTBcd, read in place; nullptr for any other kind.
    const TBcd* BcdPtr() const {
        return fType == varFMTBcd ? std::get_if<TBcd>(&fPayload) : nullptr;
    }
    // Becomes the varUString of value; the text it already holds lends its room, so that a
    // value array refilled row by row does not allocate per text.
    void AssignString(StringView value);
    // Becomes the value in place, as assigning the Variant of the value would, so that a value
    // array refilled row by row stores each value without a temporary variant.
    void Assign(bool value) { BecomeScalar(varBoolean).B = value; }
    void Assign(int8_t value) { BecomeScalar(varShortInt).I = value; }
    void Assign(unsigned char value) { BecomeScalar(varByte).I = value; }
    void Assign(short value) { BecomeScalar(varSmallint).I = value; }
    void Assign(unsigned short value) { BecomeScalar(varWord).I = value; }
    void Assign(int value) { BecomeScalar(varInteger).I = value; }
    void Assign(unsigned value) { BecomeScalar(varLongWord).I = value; }
    void Assign(long long value) { BecomeScalar(varInt64).I = value; }
    void Assign(float value) { BecomeScalar(varSingle).F = value; }
    void Assign(double value) { BecomeScalar(varDouble).D = value; }
    void Assign(Currency value) { BecomeScalar(varCurrency).I = value.Scaled; }
    void Assign(const TBcd& value) { BecomePayload(varFMTBcd, value); }
    void Assign(const TSQLTimeStamp& value) { BecomePayload(varSQLTimeStamp, value); }
    void Assign(const TSQLTimeStampOffset& value) { BecomePayload(varSQLTimeStampOffset, value); }
    // As FromDateTime.
    void AssignDateTime(TDateTime value) { BecomeScalar(varDate).D = value; }

    // The stored pointer of a by-reference, varDispatch or varUnknown value; nullptr otherwise.
    void* Pointer() const;
    int32_t ErrorCode() const;

    friend bool operator==(const Variant&, const Variant&) = delete;

private:
    friend struct VariantAccess;
    union Scalar {
        int64_t I;
        uint64_t U;
        double D;
        float F;
        bool B;
        void* P;
    };
    using Payload = std::variant<std::monostate, String, AnsiString, TBcd, TSQLTimeStamp,
                                 TSQLTimeStampOffset, detail::VarArrayBox>;

    // The scalar of a kind without payload, cleared as a new variant's is.
    Scalar& BecomeScalar(TVarType type) {
        if (fPayload.index() != 0) fPayload.template emplace<std::monostate>();
        fType = type;
        fScalar.U = 0;
        return fScalar;
    }
    // A payload of the same kind is overwritten where it lies.
    template <class T>
    void BecomePayload(TVarType type, const T& value) {
        if (T* held = std::get_if<T>(&fPayload))
            *held = value;
        else
            fPayload.template emplace<T>(value);
        fType = type;
        fScalar.U = 0;
    }

    TVarType fType = varEmpty;
    Scalar fScalar{0};
    Payload fPayload;
};

inline Variant Null() {
    return Variant::Null();
}
inline Variant Unassigned() {
    return Variant();
}

inline TVarType VarType(const Variant& v) {
    return v.Type();
}
inline bool VarIsNull(const Variant& v) {
    return v.IsNull();
}
inline bool VarIsEmpty(const Variant& v) {
    return v.IsEmpty();
}
inline bool VarIsClear(const Variant& v) {
    return v.IsEmpty();
}
inline bool VarIsArray(const Variant& v) {
    return v.IsArray();
}
inline bool VarIsByRef(const Variant& v) {
    return v.IsByRef();
}
bool VarIsStr(const Variant& v);
// The integer types whose values an int64 holds as they are: not UInt64, not Boolean.
inline bool VarTypeHoldsInt64(TVarType t) {
    return t == varSmallint || t == varInteger || t == varShortInt || t == varInt64 ||
           t == varByte || t == varWord || t == varLongWord;
}
bool VarIsOrdinal(const Variant& v);  // integer types and Boolean
bool VarIsFloat(const Variant& v);    // single, double, currency
bool VarIsNumeric(const Variant& v);  // ordinal or float
// "Integer", "UnicodeString", "Array Byte", "ByRef Integer", ...
String VarTypeAsText(TVarType type);

String VarToStr(const Variant& v);  // Null and Empty give ""
inline String VarToWideStr(const Variant& v) {
    return VarToStr(v);
}
String VarToStrDef(const Variant& v, const String& fallback);  // fallback for Null
inline int64_t VarToInt64(const Variant& v) {
    return v.AsInt64();
}
inline uint64_t VarToUInt64(const Variant& v) {
    return v.AsUInt64();
}
TDateTime VarToDateTime(const Variant& v);
Variant VarFromDateTime(TDateTime value);
// The value converted to another simple type (not an array or by-reference type).
Variant VarAsType(const Variant& v, TVarType type);

Variant VarFMTBcdCreate(const TBcd& value);
Variant VarFMTBcdCreate(StringView text, int precision, int scale);
Variant VarSQLTimeStampCreate(const TSQLTimeStamp& value);
Variant VarSQLTimeStampCreate(TDateTime value);
Variant VarSQLTimeStampOffsetCreate(const TSQLTimeStampOffset& value);
inline TBcd VarToBcd(const Variant& v) {
    return v.AsBcd();
}
inline TSQLTimeStamp VarToSQLTimeStamp(const Variant& v) {
    return v.AsSQLTimeStamp();
}
inline TSQLTimeStampOffset VarToSQLTimeStampOffset(const Variant& v) {
    return v.AsSQLTimeStampOffset();
}

enum TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };

// Empty equals Empty and Null equals Null; either against anything else is vrNotEqual.
// Numbers compare by value across types, texts ordinally, a text against a number as a
// number (a text that is no number raises EVariantTypeCastError); arrays and references
// are only equal or not equal.
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b);
// VarCompareValue == vrEqual, with false in place of the exception.
bool VarSameValue(const Variant& a, const Variant& b);

// Variant arrays. Bounds come in pairs (low, high) per dimension; an empty array has
// high = low - 1. Element types: the numeric types, varDate, varBoolean, varOleStr,
// varUString, varString and varVariant. Elements of the numeric types are stored packed
// (varBoolean as a 16-bit 0 / -1), so VarArrayLock gives their raw bytes.
Variant VarArrayCreate(std::initializer_list<int32_t> bounds, TVarType elementType);
Variant VarArrayOf(std::initializer_list<Variant> values);  // varVariant, bounds 0..n-1
// A byte array (varArray | varByte) with bounds 0..count-1 holding the given bytes.
Variant VarArrayOfBytes(const void* data, size_t count);
int VarArrayDimCount(const Variant& v);
int32_t VarArrayLowBound(const Variant& v, int dim);  // dim counts from 1
int32_t VarArrayHighBound(const Variant& v, int dim);
int64_t VarArrayElementCount(const Variant& v);  // all dimensions
Variant VarArrayGet(const Variant& v, std::initializer_list<int32_t> indices);
void VarArrayPut(Variant& v, const Variant& value, std::initializer_list<int32_t> indices);
// An element of an array of Variants in place, so that a by-reference Variant can point at it;
// it stays valid until the array is resized or freed. EVariantInvalidOpError for other arrays.
Variant* VarArrayElementPtr(Variant& v, std::initializer_list<int32_t> indices);
// Changes the high bound of the last dimension, keeping the elements that stay.
void VarArrayRedim(Variant& v, int32_t highBound);
// The packed elements of an array of a numeric element type; EVariantInvalidOpError for an
// array of strings or variants.
void* VarArrayLock(Variant& v);
const void* VarArrayLock(const Variant& v);
inline void VarArrayUnlock(const Variant&) {}
// Bytes of the packed elements (element count x element size); 0 for string and variant
// arrays.
size_t VarArrayDataSize(const Variant& v);

}  // namespace platform
