// The converters from integer and Boolean values, the copy routines that serve pairs of the
// same value form, and the decimal-separator helper.

#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "driver/CRDataTypeMap.h"
#include "foundation/MemDataHeap.h"
#include "foundation/MemDataSlots.h"
#include "foundation/MemUtils.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"
#include "platform/Variants.h"

namespace dal {

namespace {

// The dtBool form: a 16-bit word, nonzero for True; converters write -1.
struct BoolWord {};

// A byte copy instead of a pointer cast, so Source may lie at any address, aligned for T or not.
template <class T>
T Load(const void* source) {
    T value;
    std::memcpy(&value, source, sizeof(T));
    return value;
}

// T alone decides how many bytes land in Dest. Callers whose expression has a wider type must name
// T, as ToBool does: its conditional yields an int, and a deduced T would write four bytes over a
// two-byte field.
template <class T>
void Store(void* dest, T value) {
    std::memcpy(dest, &value, sizeof(T));
}

// The integer a source holds; a Boolean reads as 1 or 0.
template <class S>
auto SourceValue(const TConvertInfo& info) {
    // Any nonzero word becomes 1, so the stored -1 never reaches a numeric target as a negative.
    // The result is widened to int64_t, which matters to code that picks a branch by the type of
    // the value.
    if constexpr (std::is_same_v<S, BoolWord>)
        return int64_t(Load<int16_t>(info.Source) != 0 ? 1 : 0);
    else
        return Load<S>(info.Source);
}

// Clamps to the range of D: 300 going to int8_t gives 127 and csValueOutOfRange, and -1 going to
// uint8_t gives 0 with the same status.
template <class S, class D>
TConvertStatus ToInteger(TConvertInfo& info) {
    auto value = SourceValue<S>(info);
    constexpr D min = std::numeric_limits<D>::min();
    constexpr D max = std::numeric_limits<D>::max();
    D result;
    TConvertStatus status = csSuccess;
    // The std::cmp functions compare by mathematical value. A plain < between a signed -1 and an
    // unsigned minimum would turn the -1 into a huge positive number and miss the underflow.
    if (std::cmp_less(value, min)) {
        status = csValueOutOfRange;
        result = min;
    } else if (std::cmp_greater(value, max)) {
        status = csValueOutOfRange;
        result = max;
    } else {
        // A signed byte is a TINYINT value, not a character: its sign is meant.
        result = D(value);  // NOLINT(bugprone-signed-char-misuse)
    }
    // Without IgnoreConvertErrors the routine leaves before the store, so Dest keeps its former
    // bytes. With it the clamped value is written, yet the status still tells the caller that the
    // value was changed.
    if (status != csSuccess && !info.IgnoreConvertErrors) return status;
    Store(info.Dest, result);
    return status;
}

// Large values round to the nearest form D can hold, and csSuccess is returned all the same:
// 16777217 becomes 16777216 in a float, and a double starts to round beyond 2^53.
template <class S, class D>
TConvertStatus ToFloating(TConvertInfo& info) {
    Store(info.Dest, D(SourceValue<S>(info)));
    return csSuccess;
}

// The 10-byte extended form holds a 64-bit mantissa, so every integer converts exactly
// (a detour through double would lose the low bits of large 64-bit values).
template <class S>
TConvertStatus ToExtended(TConvertInfo& info) {
    auto value = SourceValue<S>(info);
    bool negative = value < 0;
    // The negation is done in unsigned arithmetic because the magnitude of the smallest int64_t,
    // 2^63, has no int64_t form. For -5 the cast gives 2^64 - 5, and subtracting that from zero
    // wraps around to 5.
    uint64_t magnitude = negative ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    uint8_t bytes[10] = {};
    // Zero has no set bit for the loop below to find, so the loop would never end. Ten zero bytes
    // are already the encoding of zero.
    if (magnitude != 0) {
        int shift = 0;
        // The extended form stores its leading 1 explicitly, so the mantissa is shifted left until
        // bit 63 is set. For 5 that takes 61 shifts and gives 0xA000000000000000.
        while ((magnitude & (uint64_t(1) << 63)) == 0) {
            magnitude <<= 1;
            ++shift;
        }
        // The exponent is that of the highest set bit, 63 - shift, plus the bias 16383. For 5 it
        // is 16383 + 2 = 0x4001; for -5 the sign bit makes it 0xC001.
        unsigned signExponent = unsigned(16383 + 63 - shift) | (negative ? 0x8000u : 0u);
        // Shifting the bytes out, lowest first, fixes the stored order whatever the byte order of
        // the host.
        for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(magnitude >> (8 * i));
        bytes[8] = uint8_t(signExponent);
        bytes[9] = uint8_t(signExponent >> 8);
    }
    std::memcpy(info.Dest, bytes, sizeof(bytes));
    return csSuccess;
}

// The largest whole value a dtBCD holds: its scaled form must stay within 64 bits.
constexpr int64_t MaxBcdWhole = 922337203685477;

// Clamps the whole part before scaling, since the product with 10000 is what could overflow:
// 922337203685477 gives 9223372036854770000, which fits in int64_t, while the next whole number
// would not.
template <class S>
TConvertStatus ToBCD(TConvertInfo& info) {
    auto value = SourceValue<S>(info);
    int64_t whole;
    TConvertStatus status = csSuccess;
    if (std::cmp_less(value, -MaxBcdWhole)) {
        status = csValueOutOfRange;
        whole = -MaxBcdWhole;
    } else if (std::cmp_greater(value, MaxBcdWhole)) {
        status = csValueOutOfRange;
        whole = MaxBcdWhole;
    } else {
        whole = int64_t(value);  // NOLINT(bugprone-signed-char-misuse): a TINYINT value
    }
    if (status != csSuccess && !info.IgnoreConvertErrors) return status;
    // The store routine takes the value in ten-thousandths, so 12 is passed as 120000.
    TConvertStatus stored = TDataConverters::InternalStoreBCD(
        whole * 10000, info.Dest, info.DestLen, info.DestScale, info.IgnoreConvertErrors);
    // An out-of-range status from the clamp takes precedence over whatever the store reports for
    // the clamped value.
    return status != csSuccess ? status : stored;
}

template <class S>
platform::String DecimalText(const TConvertInfo& info) {
    auto value = SourceValue<S>(info);
    // The test is on the type of the value, not on S, because BoolWord itself is no number and
    // reads as int64_t. The unsigned branch is needed for uint64_t values from 2^63 up, which
    // would print as negatives if cast to int64_t.
    if constexpr (std::is_unsigned_v<decltype(value)>)
        return platform::UIntToStr(uint64_t(value));
    else
        return platform::IntToStr(int64_t(value));
}

template <class S>
TConvertStatus ToFMTBCD(TConvertInfo& info) {
    // Decimal text carries all digits of a 64-bit integer into the BCD, where a double would round
    // the long ones. A Boolean arrives as "1" or "0", since DecimalText, unlike TextOf, does not
    // use the words.
    platform::TBcd bcd = platform::StrToBcd(DecimalText<S>(info));
    return TDataConverters::InternalStoreFMTBCD(bcd, info.Dest, info.DestLen, info.DestScale,
                                                info.IgnoreConvertErrors);
}

template <class S>
TConvertStatus ToBool(TConvertInfo& info) {
    Store<int16_t>(info.Dest, SourceValue<S>(info) != 0 ? -1 : 0);
    return csSuccess;
}

// ---------------------------------------------------------------------------------------
// Text

template <class S>
platform::String TextOf(const TConvertInfo& info) {
    // These words are the ones the string converters accept when they read a text back into a
    // Boolean.
    if constexpr (std::is_same_v<S, BoolWord>)
        return SourceValue<S>(info) != 0 ? u"True" : u"False";
    else
        return DecimalText<S>(info);
}

// A number cut to the room is no longer the number: the overflow is the value's.
TConvertStatus AsValueOverflow(TConvertStatus status) {
    // Only csStringTruncated is replaced; success and every other status pass through as they are.
    return status == csStringTruncated ? csValueOverflow : status;
}

template <class S>
TConvertStatus ToAStr(TConvertInfo& info) {
    platform::AnsiString text = platform::UnicodeToAnsi(TextOf<S>(info));
    // Both offsets are zero: a number is written from its start in one call, never piecewise like
    // the copies between strings.
    return AsValueOverflow(TDataConverters::InternalWriteAStr(
        text.c_str(), 0, info.SourceLen, info.Dest, 0, info.DestLen, info.IgnoreConvertErrors));
}

template <class S>
TConvertStatus ToExtAStr(TConvertInfo& info) {
    platform::AnsiString text = platform::UnicodeToAnsi(TextOf<S>(info));
    // StringHeap goes along because a heap string field holds a pointer to its text, not the
    // characters themselves.
    return AsValueOverflow(TDataConverters::InternalWriteExtAStr(
        text.c_str(), 0, info.SourceLen, info.Dest, 0, info.DestLen, info.IgnoreConvertErrors,
        info.StringHeap));
}

template <class S>
TConvertStatus ToWStr(TConvertInfo& info) {
    platform::String text = TextOf<S>(info);
    return AsValueOverflow(TDataConverters::InternalWriteWStr(
        text.c_str(), 0, info.SourceLen, info.Dest, 0, info.DestLen, info.IgnoreConvertErrors));
}

template <class S>
TConvertStatus ToExtWStr(TConvertInfo& info) {
    platform::String text = TextOf<S>(info);
    return AsValueOverflow(TDataConverters::InternalWriteExtWStr(
        text.c_str(), 0, info.SourceLen, info.Dest, 0, info.DestLen, info.IgnoreConvertErrors,
        info.StringHeap));
}

// ---------------------------------------------------------------------------------------
// Binary and Variant

// The bytes of the value in its own form; a Boolean as the word 1 or 0, not the stored -1.
template <class S>
auto ImageOf(const TConvertInfo& info) {
    // The cast to uint16_t keeps a Boolean two bytes long; SourceValue alone would yield an
    // eight-byte image.
    if constexpr (std::is_same_v<S, BoolWord>)
        return uint16_t(SourceValue<S>(info) != 0 ? 1 : 0);
    else
        return SourceValue<S>(info);
}

template <class S>
TConvertStatus ToBytes(TConvertInfo& info) {
    auto image = ImageOf<S>(info);
    // SourceLen is replaced by the size of the image before it is passed on, so the length that
    // came in does not matter: an Int32 gives 4, a Boolean 2. The bytes keep the order of the
    // host.
    info.SourceLen = int32_t(sizeof(image));
    return TDataConverters::InternalWriteBytes(&image, 0, info.SourceLen, info.Dest, 0,
                                               info.DestLen, info.IgnoreConvertErrors);
}

template <class S>
TConvertStatus ToVarBytes(TConvertInfo& info) {
    auto image = ImageOf<S>(info);
    info.SourceLen = int32_t(sizeof(image));
    return TDataConverters::InternalWriteVarBytes(&image, 0, info.SourceLen, info.Dest, 0,
                                                  info.DestLen, info.IgnoreConvertErrors);
}

template <class S>
TConvertStatus ToExtVarBytes(TConvertInfo& info) {
    auto image = ImageOf<S>(info);
    info.SourceLen = int32_t(sizeof(image));
    return TDataConverters::InternalWriteExtVarBytes(&image, 0, info.SourceLen, info.Dest, 0,
                                                     info.DestLen, info.IgnoreConvertErrors,
                                                     info.StringHeap);
}

template <class S>
TConvertStatus ToBlob(TConvertInfo& info) {
    auto image = ImageOf<S>(info);
    info.SourceLen = int32_t(sizeof(image));
    return TDataConverters::InternalWriteBlob(&image, 0, info.SourceLen, info.Dest, 0, info.DestLen,
                                              info.IgnoreConvertErrors);
}

template <class S>
platform::Variant VariantOf(const TConvertInfo& info) {
    // The casts name built-in types because int64_t is long on some platforms and long long on
    // others. With them the same Variant constructor is chosen everywhere.
    if constexpr (std::is_same_v<S, BoolWord>)
        return platform::Variant(SourceValue<S>(info) != 0);
    else if constexpr (std::is_same_v<S, int8_t>)
        return platform::Variant(static_cast<signed char>(SourceValue<S>(info)));
    else if constexpr (std::is_same_v<S, uint8_t>)
        return platform::Variant(static_cast<unsigned char>(SourceValue<S>(info)));
    else if constexpr (std::is_same_v<S, int16_t>)
        return platform::Variant(static_cast<short>(SourceValue<S>(info)));
    else if constexpr (std::is_same_v<S, uint16_t>)
        return platform::Variant(static_cast<unsigned short>(SourceValue<S>(info)));
    else if constexpr (std::is_same_v<S, int32_t>)
        return platform::Variant(static_cast<int>(SourceValue<S>(info)));
    else if constexpr (std::is_same_v<S, uint32_t>)
        return platform::Variant(static_cast<unsigned>(SourceValue<S>(info)));
    else if constexpr (std::is_same_v<S, int64_t>)
        return platform::Variant(static_cast<long long>(SourceValue<S>(info)));
    else
        return platform::Variant(static_cast<unsigned long long>(SourceValue<S>(info)));
}

template <class S>
TConvertStatus ToVariant(TConvertInfo& info) {
    // Dest holds a handle to a variant object that must already exist; the object gets a new value
    // and the slot is left alone. The dynamic_cast yields null for an object of another class,
    // which the second assertion catches.
    void* handle = slots::LoadPtr(info.Dest);
    platform::Assert(handle != nullptr);
    auto* variant = dynamic_cast<TVariantObject*>(HandleToObject(handle));
    platform::Assert(variant != nullptr);
    variant->SetValue(VariantOf<S>(info));
    return csSuccess;
}

// ---------------------------------------------------------------------------------------
// Copy routines

template <size_t Size>
TConvertStatus CopyBytes(TConvertInfo& info) {
    // The size is fixed by the table entry, and no length in info is consulted, so both fields
    // must have at least Size bytes and must not overlap.
    std::memcpy(info.Dest, info.Source, Size);
    return csSuccess;
}

using ProcedureTable = std::unordered_map<std::string, TConvertProcedure>;

// Fills in the pairs for one source type under keys such as "Int8ToFloat". Emplace keeps an entry
// already present under the same key.
template <class S>
void AddSource(ProcedureTable& table, const std::string& prefix) {
    const std::pair<const char*, TConvertProcedure> entries[] = {
        {"Int8", ToInteger<S, int8_t>},
        {"UInt8", ToInteger<S, uint8_t>},
        {"Int16", ToInteger<S, int16_t>},
        {"UInt16", ToInteger<S, uint16_t>},
        {"Int32", ToInteger<S, int32_t>},
        {"UInt32", ToInteger<S, uint32_t>},
        {"Int64", ToInteger<S, int64_t>},
        {"UInt64", ToInteger<S, uint64_t>},
        {"Single", ToFloating<S, float>},
        {"Float", ToFloating<S, double>},
        {"Extended", ToExtended<S>},
        {"BCD", ToBCD<S>},
        {"FMTBCD", ToFMTBCD<S>},
        {"Bool", ToBool<S>},
        {"AStr", ToAStr<S>},
        {"WStr", ToWStr<S>},
        {"ExtAStr", ToExtAStr<S>},
        {"ExtWStr", ToExtWStr<S>},
        {"Bytes", ToBytes<S>},
        {"VarBytes", ToVarBytes<S>},
        {"ExtVarBytes", ToExtVarBytes<S>},
        {"Variant", ToVariant<S>},
        {"Blob", ToBlob<S>},
    };
    // No member converts a type to itself.
    for (const auto& [dest, procedure] : entries)
        if (prefix != dest) table.emplace(prefix + "To" + dest, procedure);
}

}  // namespace

void TDataConverters::ChangeDecimalSeparator(String& num) {
    ChangeDecimalSeparator(num, platform::FormatSettings().DecimalSeparator);
}

void TDataConverters::ChangeDecimalSeparator(String& num, char16_t newDecimalSeparator) {
    // Only the first comma or point is replaced, so the text must carry no thousands separators:
    // "3,14" becomes "3.14" for a point, and "42" stays as it is.
    size_t at = num.find_first_of(u",.");
    if (at != String::npos) num[at] = newDecimalSeparator;
}

void AddIntegerConverters(ProcedureTable& table) {
    // The prefix must name the same type as the template argument. It begins each key and also
    // decides which entry is skipped as a conversion to itself.
    AddSource<int8_t>(table, "Int8");
    AddSource<uint8_t>(table, "UInt8");
    AddSource<int16_t>(table, "Int16");
    AddSource<uint16_t>(table, "UInt16");
    AddSource<int32_t>(table, "Int32");
    AddSource<uint32_t>(table, "UInt32");
    AddSource<int64_t>(table, "Int64");
    AddSource<uint64_t>(table, "UInt64");
    AddSource<BoolWord>(table, "Bool");
    // These keys name a size, not a pair of types. CopyPtr copies the pointer value alone, so both
    // slots then refer to the same object.
    const std::pair<const char*, TConvertProcedure> copies[] = {
        {"CopyByte", CopyBytes<1>},
        {"CopyInt16", CopyBytes<2>},
        {"CopyInt32", CopyBytes<4>},
        {"CopyInt64", CopyBytes<8>},
        {"CopyPtr", CopyBytes<sizeof(void*)>},
    };
    for (const auto& [name, procedure] : copies) table.emplace(name, procedure);
}

}  // namespace dal
