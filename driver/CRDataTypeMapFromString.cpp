// Converters from the four string types (dtAStr, dtExtAStr, dtWStr, dtExtWStr). Numbers are
// read as whole numbers first and as floating numbers second; copies between strings keep
// source and destination offsets so that a text can be written piecewise.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "driver/CRDataTypeMapFamilies.h"
#include "foundation/CRFunctions.h"
#include "foundation/MemDataSlots.h"
#include "platform/DateUtils.h"
#include "platform/Guid.h"
#include "platform/SqlTimeStamp.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {
namespace {

using namespace family;
using TDC = TDataConverters;
using platform::AnsiString;

// Both powers are exact as doubles, while the largest int64_t and uint64_t are not and would round
// up to them. That is why the upper bounds are tested with a strict less-than.
constexpr double TwoPow63 = 9223372036854775808.0;
constexpr double TwoPow64 = 18446744073709551616.0;
// Slightly below the largest finite float, so a value clamped to it still converts to a finite
// float.
constexpr double SingleLimit = 3.4e38;

constexpr bool IsWide(uint16_t type) {
    return type == dtWStr || type == dtExtWStr;
}

// The text at Source: in place for the plain types, through the slot for the heap types (a
// record slot need not be aligned for a pointer).
template <uint16_t Src>
auto RawText(const TConvertInfo& info) {
    // The return type follows Src: a char or a char16_t pointer. The text is not copied, so the
    // pointer is good only as long as the source is, and the text must end in a terminator.
    if constexpr (Src == dtAStr) {
        return static_cast<const char*>(info.Source);
    } else if constexpr (Src == dtWStr) {
        return static_cast<const char16_t*>(info.Source);
    } else if constexpr (Src == dtExtAStr) {
        const auto* text = static_cast<const char*>(slots::LoadPtr(info.Source));
        // An empty slot reads as an empty text, which spares the converters below a null check.
        return text != nullptr ? text : "";
    } else {
        const auto* text = static_cast<const char16_t*>(slots::LoadPtr(info.Source));
        return text != nullptr ? text : u"";
    }
}

// Returns a copy of its own in either case; the code page step is taken only for narrow sources.
template <uint16_t Src>
String WideText(const TConvertInfo& info) {
    if constexpr (IsWide(Src))
        return String(RawText<Src>(info));
    else
        return platform::AnsiToUnicode(RawText<Src>(info));
}

template <uint16_t Src>
AnsiString AnsiText(const TConvertInfo& info) {
    if constexpr (IsWide(Src))
        return platform::UnicodeToAnsi(RawText<Src>(info));
    else
        return AnsiString(RawText<Src>(info));
}

// Used for numbers, Booleans and GUIDs, where blanks around the value mean nothing. Texts, memos,
// bytes, variants and dates take the text untrimmed.
template <uint16_t Src>
String TrimmedText(const TConvertInfo& info) {
    return platform::Trim(WideText<Src>(info));
}

// Compares the statuses by their enum values, so the result depends on the order in which
// TConvertStatus declares them.
TConvertStatus Greater(TConvertStatus a, TConvertStatus b) {
    return a > b ? a : b;
}

// ---------------------------------------------------------------------------------------
// Numbers

// Reads a whole number first; a floating text within the range of T is cut to its whole part.
template <typename T>
TConvertStatus ReadWholeNumber(const String& text, T& value) {
    constexpr bool isUnsigned = std::is_same_v<T, uint64_t>;
    bool read;
    if constexpr (isUnsigned)
        read = platform::TryStrToUInt64(text, value);
    else
        read = platform::TryStrToInt64(text, value);
    // The whole-number attempt comes first because a double has 53 bits of mantissa:
    // 9007199254740993 read as a double would come back as 9007199254740992.
    if (read) return csSuccess;
    double number;
    // A text that is no number, or one out of range, returns without a value being set here, so
    // the callers start theirs at 0.
    if (!platform::TryStrToFloat(text, number)) return csInvalidIntegerValue;
    // The range is tested before the cut, so for uint64_t a value of -0.5 is out of range and is
    // not cut to 0.
    constexpr double low = isUnsigned ? 0.0 : -TwoPow63;
    constexpr double high = isUnsigned ? TwoPow64 : TwoPow63;
    // Written so that NaN falls outside the range.
    if (!(number >= low && number < high)) return csValueOutOfRange;
    // The cut goes toward zero: 12.75 gives 12 and -12.75 gives -12, both with
    // csFractionTruncated. A floating text with a whole value, such as 1e3, is a plain success.
    double whole = std::trunc(number);
    value = T(whole);
    return whole != number ? csFractionTruncated : csSuccess;
}

template <uint16_t Src, uint16_t Dst>
TConvertStatus ToInteger(TConvertInfo& info) {
    String text = TrimmedText<Src>(info);
    // UInt64 has its own branch because its upper half does not fit the int64_t that the other
    // targets share.
    if constexpr (Dst == dtUInt64) {
        uint64_t value = 0;
        TConvertStatus status = ReadWholeNumber(text, value);
        // A cut fraction counts as an error here too: without IgnoreConvertErrors, 12.5 returns
        // csFractionTruncated and Dest is not written. With it, 12 is written and the status is
        // still returned.
        if (status != csSuccess && !info.IgnoreConvertErrors) return status;
        WriteAs<uint64_t>(info.Dest, value);
        return status;
    } else {
        int64_t value = 0;
        TConvertStatus status = ReadWholeNumber(text, value);
        // Past this line the value may be a cut number or the 0 that stands for an unreadable
        // text; both go on through the range check of the narrower type.
        if (status != csSuccess && !info.IgnoreConvertErrors) return status;
        // The range check reports after a reading failure too: the greater status wins.
        TConvertStatus range = StoreWholeNumber(Dst, value, csSuccess, info);
        return Greater(status, range);
    }
}

template <uint16_t Src>
TConvertStatus ToSingle(TConvertInfo& info) {
    double value;
    TConvertStatus status = csSuccess;
    if (!platform::TryStrToFloat(TrimmedText<Src>(info), value)) {
        status = csInvalidNumericValue;
        // The reading gave no usable number, so zero is what gets stored when errors are ignored.
        value = 0;
    } else if (value < -SingleLimit || value > SingleLimit) {
        // The clamp must come before the cast below, since casting a double beyond the range of
        // float is undefined. 1e39 is stored as 3.4e38, and a negative value keeps its sign.
        status = csValueOutOfRange;
        value = value < 0 ? -SingleLimit : SingleLimit;
    }
    if (status != csSuccess && !info.IgnoreConvertErrors) return status;
    WriteAs<float>(info.Dest, float(value));
    return status;
}

// The number is read as a double for both targets, so an Extended receives no more than the
// precision of a double. No clamp is needed because the value already has the widest range read
// here.
template <uint16_t Src, uint16_t Dst>
TConvertStatus ToFloat(TConvertInfo& info) {
    double value;
    TConvertStatus status = csSuccess;
    if (!platform::TryStrToFloat(TrimmedText<Src>(info), value)) {
        status = csInvalidNumericValue;
        if (!info.IgnoreConvertErrors) return status;
        value = 0;
    }
    if constexpr (Dst == dtExtended)
        WriteExtended(info.Dest, value);
    else
        WriteAs<double>(info.Dest, value);
    return status;
}

// Goes through a double, so about 15 significant digits are sure to survive. The statuses of the
// reading and of the store are merged by Greater, so a zero stored for an unreadable text does not
// hide the failure.
template <uint16_t Src>
TConvertStatus ToBCD(TConvertInfo& info) {
    double value;
    TConvertStatus status = csSuccess;
    if (!platform::TryStrToFloat(TrimmedText<Src>(info), value)) {
        status = csInvalidNumericValue;
        if (!info.IgnoreConvertErrors) return status;
        value = 0;
    }
    return Greater(status, TDC::InternalExtendedToBCD(value, info.Dest, info.DestLen,
                                                      info.DestScale, info.IgnoreConvertErrors));
}

template <uint16_t Src>
TConvertStatus ToFMTBCD(TConvertInfo& info) {
    platform::TBcd value;
    TConvertStatus status = csSuccess;
    // The digits are read straight into the BCD, without the double that ToBCD passes through, so
    // long numbers are not rounded to double precision on the way.
    if (!platform::TryStrToBcd(TrimmedText<Src>(info), value)) {
        status = csInvalidNumericValue;
        if (!info.IgnoreConvertErrors) return status;
        value = platform::NullBcd();
    }
    return Greater(status, TDC::InternalStoreFMTBCD(value, info.Dest, info.DestLen, info.DestScale,
                                                    info.IgnoreConvertErrors));
}

// A number (True when not zero), or the words True and False in any letter case.
bool TryTextToBool(const String& text, bool& value) {
    // The order of attempts matters for fractions: 0.5 is no whole number, so it falls to the
    // floating attempt and counts as True instead of being cut to 0. When nothing matches, value
    // is left untouched.
    int64_t whole;
    double number;
    if (platform::TryStrToInt64(text, whole)) {
        value = whole != 0;
    } else if (platform::TryStrToFloat(text, number)) {
        value = number != 0;
    } else if (platform::SameText(text, u"True")) {
        value = true;
    } else if (platform::SameText(text, u"False")) {
        value = false;
    } else {
        return false;
    }
    return true;
}

template <uint16_t Src>
TConvertStatus ToBool(TConvertInfo& info) {
    bool value = false;
    TConvertStatus status = csSuccess;
    if (!TryTextToBool(TrimmedText<Src>(info), value)) {
        status = csInvalidBooleanValue;
        if (!info.IgnoreConvertErrors) return status;
    }
    // An unreadable text that gets this far still has the initial false, so it is stored as 0
    // together with csInvalidBooleanValue.
    WriteAs<int16_t>(info.Dest, value ? -1 : 0);
    return status;
}

// ---------------------------------------------------------------------------------------
// Dates

template <uint16_t Src, uint16_t Dst>
TConvertStatus ToDate(TConvertInfo& info) {
    String text = WideText<Src>(info);
    // For a plain date or time the called routine does everything, including the handling of
    // errors and the write to Dest. The other two targets read into a TDateTime first and write it
    // here.
    if constexpr (Dst == dtDate) {
        return TDC::InternalStrToDate(text, info.Format, info.IgnoreConvertErrors, info.Dest);
    } else if constexpr (Dst == dtTime) {
        return TDC::InternalStrToTime(text, info.Format, info.IgnoreConvertErrors, info.Dest);
    } else {
        platform::TDateTime value = 0;
        TConvertStatus status = csSuccess;
        if (!TDC::InternalStrToDateTime(text, info.Format, value)) {
            status = csInvalidDateTimeValue;
            if (!info.IgnoreConvertErrors) return status;
            // With errors ignored, an unreadable text becomes the zero TDateTime, which then takes
            // the same path as a valid value.
            value = 0;
        }
        if constexpr (Dst == dtDateTime) {
            // Before 0001-01-01 there is no time stamp: say so instead of raising.
            platform::TTimeStamp stamp = platform::DateTimeToTimeStamp(value);
            // The check stands between the two conversions because a text can be read without
            // error and still lie before the first day a time stamp can count. The stamp is then
            // replaced by that of the zero TDateTime.
            if (stamp.Date <= 0) {
                status = csInvalidDateTimeValue;
                if (!info.IgnoreConvertErrors) return status;
                stamp = platform::DateTimeToTimeStamp(0);
            }
            // A dtDateTime field holds the milliseconds of the time stamp as a double, not the
            // TDateTime value itself.
            WriteAs<double>(info.Dest, double(platform::TimeStampToMSecs(stamp)));
        } else {
            WriteAs<platform::TSQLTimeStamp>(info.Dest, platform::DateTimeToSQLTimeStamp(value));
        }
        return status;
    }
}

// ---------------------------------------------------------------------------------------
// Texts, memos and bytes

template <uint16_t Src, uint16_t Dst>
TConvertStatus ToText(TConvertInfo& info) {
    const bool ignore = info.IgnoreConvertErrors;
    if constexpr (IsWide(Dst)) {
        // Declared outside the branch below because text may point into its buffer, which has to
        // live until the writer has finished.
        String converted;
        const char16_t* text;
        if constexpr (IsWide(Src)) {
            text = RawText<Src>(info);
        } else {
            // When the widths differ, the whole text is converted on each call and SourceOffset is
            // applied to the result. A piecewise copy must therefore count its offsets in
            // converted characters, not in those of the source.
            converted = WideText<Src>(info);
            text = converted.c_str();
        }
        if constexpr (Dst == dtWStr)
            return TDC::InternalWriteWStr(text, info.SourceOffset, info.SourceLen, info.Dest,
                                          info.DestOffset, info.DestLen, ignore);
        else
            return TDC::InternalWriteExtWStr(text, info.SourceOffset, info.SourceLen, info.Dest,
                                             info.DestOffset, info.DestLen, ignore,
                                             info.StringHeap);
    } else {
        AnsiString converted;
        const char* text;
        if constexpr (IsWide(Src)) {
            converted = AnsiText<Src>(info);
            text = converted.c_str();
        } else {
            // Same width on both sides: the writer reads straight from the source and no copy is
            // made.
            text = RawText<Src>(info);
        }
        if constexpr (Dst == dtAStr)
            return TDC::InternalWriteAStr(text, info.SourceOffset, info.SourceLen, info.Dest,
                                          info.DestOffset, info.DestLen, ignore);
        else
            return TDC::InternalWriteExtAStr(text, info.SourceOffset, info.SourceLen, info.Dest,
                                             info.DestOffset, info.DestLen, ignore,
                                             info.StringHeap);
    }
}

// An offset beyond the text writes nothing rather than failing an assertion.
template <class Text>
int32_t ClampedOffset(int32_t offset, const Text& text) {
    // The comparison is made in 64 bits so that the size of a long text is not cut. An offset of
    // 10 into a text of 4 gives 4, a negative one gives 0, and the result never exceeds a valid
    // int32_t offset.
    return offset < 0 ? 0 : std::min<int64_t>(offset, int64_t(text.size()));
}

template <uint16_t Src, uint16_t Dst>
TConvertStatus ToMemo(TConvertInfo& info) {
    if constexpr (Dst == dtMemo) {
        // The offset is clamped against the converted text, as its length can differ from that of
        // the source in a multi-byte code page.
        AnsiString text = AnsiText<Src>(info);
        return TDC::InternalWriteMemo(text, ClampedOffset(info.SourceOffset, text), info.SourceLen,
                                      info.Dest, info.DestOffset, info.DestLen,
                                      info.IgnoreConvertErrors);
    } else {
        String text = WideText<Src>(info);
        return TDC::InternalWriteWideMemo(text, ClampedOffset(info.SourceOffset, text),
                                          info.SourceLen, info.Dest, info.DestOffset, info.DestLen,
                                          info.IgnoreConvertErrors);
    }
}

template <uint16_t Src, uint16_t Dst>
TConvertStatus ToBytes(TConvertInfo& info) {
    const auto* text = RawText<Src>(info);
    using Char = std::remove_cv_t<std::remove_pointer_t<decltype(text)>>;
    // The text's own bytes: no terminator and no code page step.
    const int32_t count = int32_t(std::char_traits<Char>::length(text) * sizeof(Char));
    // Replaces the incoming length with a count of bytes, not characters: "abc" gives 3 from a
    // narrow source and 6 from a wide one.
    info.SourceLen = count;
    const bool ignore = info.IgnoreConvertErrors;
    if constexpr (Dst == dtBytes)
        return TDC::InternalWriteBytes(text, info.SourceOffset, info.SourceLen, info.Dest,
                                       info.DestOffset, info.DestLen, ignore);
    else if constexpr (Dst == dtVarBytes)
        return TDC::InternalWriteVarBytes(text, info.SourceOffset, info.SourceLen, info.Dest,
                                          info.DestOffset, info.DestLen, ignore);
    else
        return TDC::InternalWriteExtVarBytes(text, info.SourceOffset, info.SourceLen, info.Dest,
                                             info.DestOffset, info.DestLen, ignore,
                                             info.StringHeap);
}

template <uint16_t Src>
TConvertStatus ToVariant(TConvertInfo& info) {
    if constexpr (IsWide(Src)) {
        String text(RawText<Src>(info));
        // Has to be set before the move in the next statement, after which the size of text can no
        // longer be relied on. The length is in bytes, two for each wide character, without a
        // terminator.
        info.SourceLen = int32_t(text.size() * 2);
        SetDestVariant(info, platform::Variant::FromOleStr(std::move(text)));
    } else {
        AnsiString text(RawText<Src>(info));
        info.SourceLen = int32_t(text.size());
        SetDestVariant(info, platform::Variant(text));
    }
    return csSuccess;
}

template <uint16_t Src>
TConvertStatus ToGuid(TConvertInfo& info) {
    String text = TrimmedText<Src>(info);
    // Adds whichever brace is absent, so a GUID may come with both, one or none. The size test
    // also keeps front and back from being called on an empty text, which is undefined.
    if (text.size() >= 2) {
        if (text.front() != u'{') text.insert(text.begin(), u'{');
        if (text.back() != u'}') text.push_back(u'}');
    }
    TConvertStatus status = csSuccess;
    platform::TGUID guid;
    // The parsed guid serves only as a check; what gets written is the text.
    if (!platform::TryStrToGUID(text, guid)) {
        status = csInvalidGUIDValue;
        if (!info.IgnoreConvertErrors) return status;
        // Since the writer takes text, the substitute for an invalid GUID has to be a text as
        // well.
        text = u"{00000000-0000-0000-0000-000000000000}";
    }
    AnsiString ansi = platform::UnicodeToAnsi(text);
    // The length of a GUID in braces: 32 digits, 4 hyphens and 2 braces. It is passed in place of
    // info.DestLen.
    int32_t room = 38;
    TConvertStatus written = TDC::InternalWriteGuid(ansi.c_str(), info.SourceLen, info.Dest, room,
                                                    info.IgnoreConvertErrors);
    // An invalid GUID is reported ahead of the writer's status, whichever of the two is greater.
    return status != csSuccess ? status : written;
}

// ---------------------------------------------------------------------------------------
// Registration

template <uint16_t Src>
void AddSource(TConvertProcedureTable& table, const char* source) {
    // Builds keys such as "AStrToInt8". Emplace does not replace an entry already present under
    // the same key.
    auto add = [&](const char* dest, TConvertProcedure procedure) {
        table.emplace(std::string(source) + "To" + dest, procedure);
    };
    add("Int8", ToInteger<Src, dtInt8>);
    add("UInt8", ToInteger<Src, dtUInt8>);
    add("Int16", ToInteger<Src, dtInt16>);
    add("UInt16", ToInteger<Src, dtUInt16>);
    add("Int32", ToInteger<Src, dtInt32>);
    add("UInt32", ToInteger<Src, dtUInt32>);
    add("Int64", ToInteger<Src, dtInt64>);
    add("UInt64", ToInteger<Src, dtUInt64>);
    add("Single", ToSingle<Src>);
    add("Float", ToFloat<Src, dtFloat>);
    add("Extended", ToFloat<Src, dtExtended>);
    add("BCD", ToBCD<Src>);
    add("FMTBCD", ToFMTBCD<Src>);
    add("Bool", ToBool<Src>);
    add("Date", ToDate<Src, dtDate>);
    add("Time", ToDate<Src, dtTime>);
    add("DateTime", ToDate<Src, dtDateTime>);
    add("SQLTimeStamp", ToDate<Src, dtSQLTimeStamp>);
    // A string type is also paired with itself here, as in "AStrToAStr": such a copy still has
    // work to do, since it honours the offsets and the room in the destination.
    add("AStr", ToText<Src, dtAStr>);
    add("ExtAStr", ToText<Src, dtExtAStr>);
    add("WStr", ToText<Src, dtWStr>);
    add("ExtWStr", ToText<Src, dtExtWStr>);
    add("Memo", ToMemo<Src, dtMemo>);
    add("WideMemo", ToMemo<Src, dtWideMemo>);
    add("Bytes", ToBytes<Src, dtBytes>);
    add("VarBytes", ToBytes<Src, dtVarBytes>);
    add("ExtVarBytes", ToBytes<Src, dtExtVarBytes>);
    add("Variant", ToVariant<Src>);
    add("Guid", ToGuid<Src>);
}

}  // namespace

// Each name must match its type constant. The constant decides how Source is read, while the name
// is all a lookup by key has to go on.
void AddStringConverters(TConvertProcedureTable& table) {
    AddSource<dtAStr>(table, "AStr");
    AddSource<dtExtAStr>(table, "ExtAStr");
    AddSource<dtWStr>(table, "WStr");
    AddSource<dtExtWStr>(table, "ExtWStr");
}

}  // namespace dal
