// Converters from Variant values and from GUID texts. The Variant members lean on the
// platform's variant conversions and turn whatever they raise into a status; a GUID stored
// as bytes takes its digit pairs in written order, not the in-memory order of a GUID.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "driver/CRDataTypeMapFamilies.h"
#include "foundation/MemDataSlots.h"
#include "foundation/MemUtils.h"
#include "platform/DateUtils.h"
#include "platform/SqlTimeStamp.h"
#include "platform/TextConvert.h"

namespace dal {
namespace {

using namespace family;
using TDC = TDataConverters;
using platform::Variant;

// The day number that a TDateTime of zero (1899-12-30) has in a TTimeStamp. WriteZeroDate stores
// it as the fallback date, and ToDate takes it to mean that there is no date part when a time is
// wanted.
constexpr int32_t ZeroDay = 693594;
// The 64-bit type matters: the product with ZeroDay in WriteZeroDate is 59926521600000, far beyond
// 32 bits, and it is formed as an integer before it becomes a double.
constexpr int64_t MSecsPerDay = 86400000;

constexpr bool IsText(uint16_t type) {
    return type == dtAStr || type == dtExtAStr || type == dtWStr || type == dtExtWStr;
}

// ---------------------------------------------------------------------------------------
// Variant to numbers and Boolean

template <uint16_t Dst>
TConvertStatus ToInteger(TConvertInfo& info) {
    // 64-bit targets are converted and written directly; the narrower ones pass through an int64_t
    // and the InternalStore helpers, which check the range. So 300 for dtUInt8 ends as
    // csValueOutOfRange, with 255 stored when errors are ignored, while a conversion that raises
    // ends in the catch block.
    const Variant& value = SourceVariant(info);
    const bool ignore = info.IgnoreConvertErrors;
    try {
        if constexpr (Dst == dtInt64) {
            WriteAs<int64_t>(info.Dest, platform::VarToInt64(value));
            return csSuccess;
        } else if constexpr (Dst == dtUInt64) {
            WriteAs<uint64_t>(info.Dest, platform::VarToUInt64(value));
            return csSuccess;
        } else if constexpr (Dst == dtUInt32) {
            // Read as 64 bits because the upper half of the unsigned range does not fit a signed
            // 32-bit integer: 3000000000 must reach the range check intact.
            return TDC::InternalStoreUInt32(platform::VarToInt64(value), info.Dest, ignore);
        } else {
            // Beyond 32 bits the conversion itself fails: an invalid integer, not a range.
            int64_t whole = value.AsInteger();
            switch (Dst) {
                case dtInt8:
                    return TDC::InternalStoreInt8(whole, info.Dest, ignore);
                case dtUInt8:
                    return TDC::InternalStoreUInt8(whole, info.Dest, ignore);
                case dtInt16:
                    return TDC::InternalStoreInt16(whole, info.Dest, ignore);
                case dtUInt16:
                    return TDC::InternalStoreUInt16(whole, info.Dest, ignore);
                default:
                    return TDC::InternalStoreInt32(whole, info.Dest, ignore);
            }
        }
    } catch (...) {
        // The zero must have exactly the width of Dst, since a wider one would overwrite whatever
        // follows Dest in memory. The status reports the error whether or not the zero is written.
        if (ignore) {
            constexpr size_t width = Dst == dtInt8 || Dst == dtUInt8     ? 1
                                     : Dst == dtInt16 || Dst == dtUInt16 ? 2
                                     : Dst == dtInt32 || Dst == dtUInt32 ? 4
                                                                         : 8;
            std::memset(info.Dest, 0, width);
        }
        return csInvalidIntegerValue;
    }
}

// The value as a floating number, or false when the platform cannot convert it.
bool TryFloating(const Variant& value, double& number) {
    try {
        number = value.AsDouble();
        return true;
    } catch (...) {
        // The assignment is not reached when AsDouble raises, so number still holds what the
        // caller put there.
        return false;
    }
}

// A failed conversion leaves Dest untouched unless errors are ignored; then 0 is written and
// csInvalidNumericValue is returned all the same. dtFloat takes the last branch and is stored as a
// double.
template <uint16_t Dst>
TConvertStatus ToFloating(TConvertInfo& info) {
    double number = 0;
    bool converted = TryFloating(SourceVariant(info), number);
    if constexpr (Dst == dtSingle) {
        // A finite double beyond FLT_MAX, such as 1e39, has no float value and the cast below
        // would be undefined, so it counts as a failed conversion. Infinities and NaN have float
        // forms and pass.
        if (converted && std::fabs(number) > FLT_MAX && std::isfinite(number)) converted = false;
    }
    if (!converted) {
        if (!info.IgnoreConvertErrors) return csInvalidNumericValue;
        number = 0;
    }
    if constexpr (Dst == dtSingle)
        WriteAs<float>(info.Dest, float(number));
    else if constexpr (Dst == dtExtended)
        WriteExtended(info.Dest, number);
    else
        WriteAs<double>(info.Dest, number);
    return converted ? csSuccess : csInvalidNumericValue;
}

// The value travels as a double, which carries about 15 to 17 significant digits.
// InternalExtendedToBCD then judges range and fraction, and DestLen and DestScale bring in the
// precision and scale to keep.
TConvertStatus VariantToBCD(TConvertInfo& info) {
    double number;
    if (!TryFloating(SourceVariant(info), number)) {
        // Zero divides evenly by each divisor in InternalStoreBCD, so this store cannot fail and
        // the caller gets a defined 0 next to the error status.
        if (info.IgnoreConvertErrors)
            TDC::InternalStoreBCD(0, info.Dest, info.DestLen, info.DestScale, true);
        return csInvalidNumericValue;
    }
    return TDC::InternalExtendedToBCD(number, info.Dest, info.DestLen, info.DestScale,
                                      info.IgnoreConvertErrors);
}

// Follows VariantToBCD with a TBcd as the stored form: a failed conversion stores NullBcd if
// errors are ignored and otherwise leaves Dest as it was.
TConvertStatus VariantToFMTBCD(TConvertInfo& info) {
    double number;
    if (!TryFloating(SourceVariant(info), number)) {
        if (info.IgnoreConvertErrors)
            TDC::InternalStoreFMTBCD(platform::NullBcd(), info.Dest, info.DestLen, info.DestScale,
                                     true);
        return csInvalidNumericValue;
    }
    return FloatToFMTBCDValue(number, info);
}

TConvertStatus VariantToBool(TConvertInfo& info) {
    try {
        // True is stored as a 16-bit -1, the same pattern as VARIANT_TRUE. AsBoolean runs before
        // the write, so Dest is still unchanged if it raises and the catch block decides about the
        // fallback.
        WriteAs<int16_t>(info.Dest, SourceVariant(info).AsBoolean() ? -1 : 0);
        return csSuccess;
    } catch (...) {
        if (info.IgnoreConvertErrors) WriteAs<int16_t>(info.Dest, 0);
        return csInvalidBooleanValue;
    }
}

// ---------------------------------------------------------------------------------------
// Variant to dates

template <uint16_t Dst>
void WriteZeroDate(TConvertInfo& info) {
    // Each form stands for a TDateTime of zero: day 693594, 0 milliseconds, 59926521600000
    // milliseconds, or the converted structure. They have to agree with what ToDate writes for the
    // value 0.
    if constexpr (Dst == dtDate)
        WriteAs<int32_t>(info.Dest, ZeroDay);
    else if constexpr (Dst == dtTime)
        WriteAs<int32_t>(info.Dest, 0);
    else if constexpr (Dst == dtDateTime)
        WriteAs<double>(info.Dest, double(ZeroDay * MSecsPerDay));
    else
        WriteAs<platform::TSQLTimeStamp>(info.Dest, platform::DateTimeToSQLTimeStamp(0));
}

// The double is taken as a TDateTime, whole days before the point and time of day after it. For
// 2.25 the stamp holds day 693596 and 21600000 milliseconds: dtDate and dtTime both report
// csDataTruncated, since each would lose one half, while dtDateTime keeps both.
template <uint16_t Dst>
TConvertStatus ToDate(TConvertInfo& info) {
    double value;
    // Infinity and NaN are doubles but have no calendar day, so they are refused before
    // DateTimeToTimeStamp sees them.
    if (!TryFloating(SourceVariant(info), value) || !std::isfinite(value)) {
        if (info.IgnoreConvertErrors) WriteZeroDate<Dst>(info);
        return csInvalidDateTimeValue;
    }
    platform::TTimeStamp stamp = platform::DateTimeToTimeStamp(value);
    TConvertStatus status = csSuccess;
    if constexpr (Dst == dtDate) {
        if (stamp.Time != 0) {
            status = csDataTruncated;
            if (!info.IgnoreConvertErrors) return status;
        }
        WriteAs<int32_t>(info.Dest, stamp.Date);
    } else if constexpr (Dst == dtTime) {
        // Both 0 and ZeroDay mean that there is no date to lose: 0.25 has day 693594 and is stored
        // as 21600000 with csSuccess.
        if (stamp.Date != 0 && stamp.Date != ZeroDay) {
            status = csDataTruncated;
            if (!info.IgnoreConvertErrors) return status;
        }
        WriteAs<int32_t>(info.Dest, stamp.Time);
    } else if constexpr (Dst == dtDateTime) {
        WriteAs<double>(info.Dest, double(platform::TimeStampToMSecs(stamp)));
    } else {
        WriteAs<platform::TSQLTimeStamp>(
            info.Dest, platform::DateTimeToSQLTimeStamp(TimeStampToDateTimeChecked(stamp)));
    }
    return status;
}

// ---------------------------------------------------------------------------------------
// Variant to text

template <uint16_t Dst>
TConvertStatus ToText(TConvertInfo& info) {
    // The text is built in full and then handed to one of four writers, chosen by Dst. Ansi
    // targets go through UnicodeToAnsi first, so offsets and lengths count 8-bit characters there
    // and UTF-16 units for the wide targets.
    const bool ignore = info.IgnoreConvertErrors;
    TConvertStatus failed = csSuccess;
    String text;
    try {
        text = platform::VarToStr(SourceVariant(info));
    } catch (...) {
        // Reported under IgnoreConvertErrors too: an empty text is no success.
        failed = csInvalidDataMapping;
        if (!ignore) return failed;
    }
    // A placeholder: the text writers measure the zero-terminated text themselves and put the
    // length past the offset back into SourceLen.
    info.SourceLen = -1;
    TConvertStatus written;
    if constexpr (Dst == dtAStr || Dst == dtExtAStr) {
        platform::AnsiString ansi = platform::UnicodeToAnsi(text);
        written = Dst == dtAStr
                      ? TDC::InternalWriteAStr(ansi.c_str(), std::max(info.SourceOffset, 0),
                                               info.SourceLen, info.Dest, info.DestOffset,
                                               info.DestLen, ignore)
                      : TDC::InternalWriteExtAStr(ansi.c_str(), std::max(info.SourceOffset, 0),
                                                  info.SourceLen, info.Dest, info.DestOffset,
                                                  info.DestLen, ignore, info.StringHeap);
    } else {
        written = Dst == dtWStr
                      ? TDC::InternalWriteWStr(text.c_str(), std::max(info.SourceOffset, 0),
                                               info.SourceLen, info.Dest, info.DestOffset,
                                               info.DestLen, ignore)
                      : TDC::InternalWriteExtWStr(text.c_str(), std::max(info.SourceOffset, 0),
                                                  info.SourceLen, info.Dest, info.DestOffset,
                                                  info.DestLen, ignore, info.StringHeap);
    }
    return failed != csSuccess ? failed : written;
}

// ---------------------------------------------------------------------------------------
// Variant to bytes

template <class T>
void AppendBytes(std::vector<uint8_t>& bytes, T value) {
    // memcpy is used because the position in the vector need not be aligned for T. The bytes come
    // out in the machine's own order: an int32_t of 1 gives 01 00 00 00 on a little-endian
    // machine.
    size_t at = bytes.size();
    bytes.resize(at + sizeof(T));
    std::memcpy(bytes.data() + at, &value, sizeof(T));
}

// The bytes a Variant's value occupies in memory.
TConvertStatus InternalGetVariantData(const Variant& value, std::vector<uint8_t>& bytes) {
    // Cleared first, so an early return hands back an empty vector. ToBinary relies on that to
    // recognise nulls, by-reference arrays and types without a byte form.
    bytes.clear();
    platform::TVarType type = value.Type();
    if (type & platform::varArray) {
        if (value.IsByRef() || platform::VarArrayDimCount(value) < 1) return csSuccess;
        // Both bounds are inclusive, hence the + 1: bounds 0 and 9 give 10. The 64-bit arithmetic
        // keeps extreme bounds from overflowing, and a high bound below the low one ends as a
        // count of 0.
        int64_t elements = int64_t(platform::VarArrayHighBound(value, 1)) -
                           platform::VarArrayLowBound(value, 1) + 1;
        // Never more than the array's packed data holds.
        size_t count = std::min<size_t>(size_t(std::max<int64_t>(elements, 0)),
                                        platform::VarArrayDataSize(value));
        if (count > 0) {
            const auto* data = static_cast<const uint8_t*>(platform::VarArrayLock(value));
            bytes.assign(data, data + count);
        }
        return csSuccess;
    }
    // The cast in a case decides how many bytes AppendBytes adds: varSmallint gives 2 and
    // varInteger 4, although AsInt64 is the source of both.
    switch (type) {
        case platform::varEmpty:
        case platform::varNull:
            return csSuccess;
        case platform::varSmallint:
            AppendBytes(bytes, int16_t(value.AsInt64()));
            return csSuccess;
        case platform::varWord:
            AppendBytes(bytes, uint16_t(value.AsInt64()));
            return csSuccess;
        case platform::varInteger:
            AppendBytes(bytes, int32_t(value.AsInt64()));
            return csSuccess;
        case platform::varLongWord:
            AppendBytes(bytes, uint32_t(value.AsInt64()));
            return csSuccess;
        case platform::varSingle:
            AppendBytes(bytes, float(value.AsDouble()));
            return csSuccess;
        case platform::varDouble:
        case platform::varDate:
            AppendBytes(bytes, value.AsDouble());
            return csSuccess;
        case platform::varCurrency:
            AppendBytes(bytes, value.AsCurrency().Scaled);
            return csSuccess;
        case platform::varInt64:
            AppendBytes(bytes, value.AsInt64());
            return csSuccess;
        case platform::varUInt64:
            AppendBytes(bytes, value.AsUInt64());
            return csSuccess;
        case platform::varBoolean:
            AppendBytes(bytes, uint8_t(value.AsBoolean() ? 0xFF : 0));
            return csSuccess;
        case platform::varShortInt:
            AppendBytes(bytes, int8_t(value.AsInt64()));
            return csSuccess;
        case platform::varByte:
            AppendBytes(bytes, uint8_t(value.AsInt64()));
            return csSuccess;
        case platform::varOleStr:
        case platform::varUString: {
            // The terminating zero belongs to the result: a text of two characters yields 6 bytes
            // here and 3 in the varString case. The local string has to live until assign is done,
            // as data points into it.
            String text = value.AsString();
            const auto* data = reinterpret_cast<const uint8_t*>(text.c_str());
            bytes.assign(data, data + 2 * (text.size() + 1));
            return csSuccess;
        }
        case platform::varString: {
            platform::AnsiString text = value.AsAnsiString();
            const auto* data = reinterpret_cast<const uint8_t*>(text.c_str());
            bytes.assign(data, data + text.size() + 1);
            return csSuccess;
        }
        default:
            return csInvalidDataMapping;
    }
}

template <uint16_t Dst>
TConvertStatus ToBinary(TConvertInfo& info) {
    std::vector<uint8_t> bytes;
    TConvertStatus status = InternalGetVariantData(SourceVariant(info), bytes);
    info.SourceLen = int32_t(bytes.size());
    // An unsupported type arrives here too, with csInvalidDataMapping in status. Setting DestLen
    // to the offset says that no bytes were added.
    if (bytes.empty()) {
        info.DestLen = info.DestOffset;
        return status;
    }
    const bool ignore = info.IgnoreConvertErrors;
    // SourceLen still counts the whole value, since the writers subtract the offset themselves.
    // They also assert that it is not negative, so a negative one is raised to 0.
    const int32_t offset = std::max(info.SourceOffset, 0);
    if constexpr (Dst == dtBytes)
        return TDC::InternalWriteBytes(bytes.data(), offset, info.SourceLen, info.Dest,
                                       info.DestOffset, info.DestLen, ignore);
    else if constexpr (Dst == dtVarBytes)
        return TDC::InternalWriteVarBytes(bytes.data(), offset, info.SourceLen, info.Dest,
                                          info.DestOffset, info.DestLen, ignore);
    else if constexpr (Dst == dtExtVarBytes)
        return TDC::InternalWriteExtVarBytes(bytes.data(), offset, info.SourceLen, info.Dest,
                                             info.DestOffset, info.DestLen, ignore,
                                             info.StringHeap);
    else
        return TDC::InternalWriteBlob(bytes.data(), offset, info.SourceLen, info.Dest,
                                      info.DestOffset, info.DestLen, ignore);
}

// The branch is picked at compile time, so a table entry needs no switch on the type at run time.
// The last branch takes whatever the earlier ones do not name and ToBinary ends in the BLOB
// writer, so a new destination type needs a branch of its own.
template <uint16_t Dst>
TConvertStatus FromVariant(TConvertInfo& info) {
    if constexpr (Dst == dtInt8 || Dst == dtUInt8 || Dst == dtInt16 || Dst == dtUInt16 ||
                  Dst == dtInt32 || Dst == dtUInt32 || Dst == dtInt64 || Dst == dtUInt64)
        return ToInteger<Dst>(info);
    else if constexpr (Dst == dtSingle || Dst == dtFloat || Dst == dtExtended)
        return ToFloating<Dst>(info);
    else if constexpr (Dst == dtBCD)
        return VariantToBCD(info);
    else if constexpr (Dst == dtFMTBCD)
        return VariantToFMTBCD(info);
    else if constexpr (Dst == dtBool)
        return VariantToBool(info);
    else if constexpr (Dst == dtDate || Dst == dtTime || Dst == dtDateTime || Dst == dtSQLTimeStamp)
        return ToDate<Dst>(info);
    else if constexpr (IsText(Dst))
        return ToText<Dst>(info);
    else
        return ToBinary<Dst>(info);
}

// ---------------------------------------------------------------------------------------
// GUID text

// At most the 38 characters of the form, whatever follows in the buffer.
platform::AnsiString GuidText(const TConvertInfo& info) {
    const char* text = static_cast<const char*>(info.Source);
    return platform::AnsiString(text, strnlen(text, 38));
}

// The 16 bytes of a GUID text in written order into a room of `room` bytes.
TConvertStatus InternalGuidTextToBytes(const platform::AnsiString& text, bool ignore, int32_t room,
                                       void* dest) {
    // This helper stores a GUID whole or not at all: a shorter room gets zeros when errors are
    // ignored, not the leading bytes.
    if (room < 16) {
        if (ignore && room > 0) std::memset(dest, 0, size_t(room));
        return csBinaryTruncated;
    }
    String digits = platform::AnsiToUnicode(text);
    // Takes the braced form of 38 characters and the bare one of 36. Skipping the first brace and
    // keeping 36 characters also drops the closing one; without the 4 hyphens 32 digits remain,
    // two for each of the 16 bytes. A text starting {01020304- gives 01 02 03 04 first.
    if (!digits.empty() && digits.front() == u'{') digits = digits.substr(1, 36);
    std::erase(digits, u'-');
    uint8_t bytes[16] = {};
    HexToBinW(digits.c_str(), bytes, 16);
    std::memcpy(dest, bytes, 16);
    return csSuccess;
}

template <uint16_t Dst>
TConvertStatus FromGuid(TConvertInfo& info) {
    platform::AnsiString text = GuidText(info);
    const bool ignore = info.IgnoreConvertErrors;
    if constexpr (Dst == dtAStr) {
        return TDC::InternalWriteAStr(text.c_str(), std::max(info.SourceOffset, 0), info.SourceLen,
                                      info.Dest, info.DestOffset, info.DestLen, ignore);
    } else if constexpr (Dst == dtExtAStr) {
        return TDC::InternalWriteExtAStr(text.c_str(), std::max(info.SourceOffset, 0),
                                         info.SourceLen, info.Dest, info.DestOffset, info.DestLen,
                                         ignore, info.StringHeap);
    } else if constexpr (Dst == dtWStr || Dst == dtExtWStr) {
        return WriteTextValue(info, Dst, platform::AnsiToUnicode(text));
    } else if constexpr (Dst == dtBytes) {
        return InternalGuidTextToBytes(text, ignore, info.DestLen, info.Dest);
    } else if constexpr (Dst == dtVarBytes) {
        auto* block = static_cast<uint8_t*>(info.Dest);
        // DestLen counts the payload alone, so the block needs two more bytes for the length word.
        // The word is set once the status is known: 16 for a stored GUID, 0 when an error is
        // ignored, and otherwise left alone.
        TConvertStatus status =
            InternalGuidTextToBytes(text, ignore, info.DestLen, block + sizeof(uint16_t));
        if (status == csSuccess)
            WriteAs<uint16_t>(block, 16);
        else if (ignore)
            WriteAs<uint16_t>(block, 0);
        return status;
    } else {
        static_assert(Dst == dtExtVarBytes);
        uint8_t bytes[16];
        // The status can be dropped because a room of 16 passes the helper's one check. The real
        // room is judged below, where ignored errors keep the leading bytes: a DestLen of 10
        // stores 10 of them with csBinaryTruncated.
        InternalGuidTextToBytes(text, ignore, 16, bytes);
        info.SourceLen = 16;
        TConvertStatus status = csSuccess;
        int32_t count = 16;
        if (info.DestLen < 16) {
            status = csBinaryTruncated;
            if (!ignore) return status;
            count = std::max(info.DestLen, 0);
        }
        // The old block is released after the new one is allocated and filled, so the slot still
        // points to a live block if NewBuf raises.
        void* old = slots::LoadPtr(info.Dest);
        auto* block = static_cast<uint8_t*>(info.StringHeap->NewBuf(count + 2));
        WriteAs<uint16_t>(block, uint16_t(count));
        std::memcpy(block + 2, bytes, size_t(count));
        if (old != nullptr) info.StringHeap->DisposeBuf(old);
        slots::StorePtr(info.Dest, block);
        info.DestLen = count;
        return status;
    }
}

// ---------------------------------------------------------------------------------------
// Registration

struct Destination {
    // Becomes the end of the table key for both converters of the row, so changing it changes the
    // names they are registered under.
    const char* Name;
    TConvertProcedure FromVariant;
    TConvertProcedure FromGuid;
};

}  // namespace

void AddVariantConverters(TConvertProcedureTable& table) {
    const Destination destinations[] = {
        {"Int8", FromVariant<dtInt8>, nullptr},
        {"UInt8", FromVariant<dtUInt8>, nullptr},
        {"Int16", FromVariant<dtInt16>, nullptr},
        {"UInt16", FromVariant<dtUInt16>, nullptr},
        {"Int32", FromVariant<dtInt32>, nullptr},
        {"UInt32", FromVariant<dtUInt32>, nullptr},
        {"Int64", FromVariant<dtInt64>, nullptr},
        {"UInt64", FromVariant<dtUInt64>, nullptr},
        {"Single", FromVariant<dtSingle>, nullptr},
        {"Float", FromVariant<dtFloat>, nullptr},
        {"Extended", FromVariant<dtExtended>, nullptr},
        {"BCD", FromVariant<dtBCD>, nullptr},
        {"FMTBCD", FromVariant<dtFMTBCD>, nullptr},
        {"Bool", FromVariant<dtBool>, nullptr},
        {"Date", FromVariant<dtDate>, nullptr},
        {"Time", FromVariant<dtTime>, nullptr},
        {"DateTime", FromVariant<dtDateTime>, nullptr},
        {"SQLTimeStamp", FromVariant<dtSQLTimeStamp>, nullptr},
        {"AStr", FromVariant<dtAStr>, FromGuid<dtAStr>},
        {"ExtAStr", FromVariant<dtExtAStr>, FromGuid<dtExtAStr>},
        {"WStr", FromVariant<dtWStr>, FromGuid<dtWStr>},
        {"ExtWStr", FromVariant<dtExtWStr>, FromGuid<dtExtWStr>},
        {"Bytes", FromVariant<dtBytes>, FromGuid<dtBytes>},
        {"VarBytes", FromVariant<dtVarBytes>, FromGuid<dtVarBytes>},
        {"ExtVarBytes", FromVariant<dtExtVarBytes>, FromGuid<dtExtVarBytes>},
        {"Blob", FromVariant<dtBlob>, nullptr},
    };
    // The 26 rows give 26 VariantTo entries, such as VariantToInt8, and 7 GuidTo entries. The null
    // test keeps empty procedures out of the table.
    for (const Destination& dest : destinations) {
        table.emplace(std::string("VariantTo") + dest.Name, dest.FromVariant);
        if (dest.FromGuid != nullptr)
            table.emplace(std::string("GuidTo") + dest.Name, dest.FromGuid);
    }
}

}  // namespace dal
