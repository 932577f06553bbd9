// The converters from binary values: fixed-length bytes, bytes with a 16-bit length in the
// record, and the same in a string-heap block. A binary value is read as the raw image of
// the destination's value form, as text, as bytes or as a GUID.

#include <algorithm>
#include <cstring>
#include <vector>

#include "driver/CRDataTypeMap.h"
#include "driver/CRDataTypeMapFixedImages.h"
#include "foundation/MemDataBlob.h"
#include "foundation/MemDataSlots.h"
#include "foundation/MemUtils.h"
#include "platform/Guid.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"
#include "platform/Variants.h"

namespace dal {

namespace {

using fixed_images::CopyImage;

// A template argument, not a run-time value: each converter is instantiated once per layout, which
// lets it be registered as a plain procedure without carrying the layout along.
enum class Source { Bytes, VarBytes, ExtVarBytes };

// A view that owns nothing. Data points into the record or the heap block, so it holds only while
// that memory stays in place, and it may be null when Length is 0.
struct BinaryValue {
    const uint8_t* Data;
    int32_t Length;
};

uint16_t LengthWord(const void* at) {
    uint16_t length;
    // The word may lie at an odd address in a record, so it is copied out instead of being read
    // through a uint16_t pointer.
    std::memcpy(&length, at, sizeof(length));
    return length;
}

// Finds the bytes and their count for one layout. Only Bytes takes its length from the frame; the
// other two read the 16-bit word in front of the data, so a stored length of 2 gives Data two
// bytes past the start and Length 2, whatever SourceLen says.
template <Source S>
BinaryValue ReadSource(const TConvertInfo& info) {
    platform::Assert(info.Source != nullptr);
    if constexpr (S == Source::Bytes) {
        // A negative SourceLen counts as an empty value, which keeps the later size_t casts from
        // turning it into a huge count.
        return {static_cast<const uint8_t*>(info.Source), std::max(info.SourceLen, 0)};
    } else if constexpr (S == Source::VarBytes) {
        auto* at = static_cast<const uint8_t*>(info.Source);
        return {at + sizeof(uint16_t), LengthWord(at)};
    } else {
        // A slot without a block holds an empty value.
        const auto* block = static_cast<const uint8_t*>(slots::LoadPtr(info.Source));
        if (block == nullptr) return {nullptr, 0};
        return {block + sizeof(uint16_t), LengthWord(block)};
    }
}

// An offset past the end of the value leaves nothing to read.
int32_t ClampedOffset(const TConvertInfo& info, int32_t length) {
    platform::Assert(info.SourceOffset >= 0);
    // Offset 10 in a value of length 4 becomes 4, which points at the end and not beyond it. The
    // unit is the caller's: bytes for binary destinations, characters for text.
    return std::min(info.SourceOffset, length);
}

// The image is taken from the start of the value; SourceOffset plays no part. With size 4, a
// 6-byte value under IgnoreConvertErrors gives its first 4 bytes, and a 2-byte one fills 2 and
// leaves the other 2 as they were. Both return csInvalidBinaryValue.
template <Source S>
TConvertStatus CopyBinaryImage(TConvertInfo& info, int32_t size, void* dest) {
    BinaryValue value = ReadSource<S>(info);
    // An empty value is a failure here, not a zero. CopyImage does not call the reader for it, so
    // the null Data of an empty slot never reaches memcpy.
    return CopyImage(value.Length, size, dest, info.IgnoreConvertErrors, csInvalidBinaryValue,
                     false,
                     [&value](void* to, int32_t n) { std::memcpy(to, value.Data, size_t(n)); });
}

// The bytes land as stored, with no change of byte order and no range check, so Size has to equal
// the width of the destination's value form.
template <Source S, size_t Size>
TConvertStatus ToImage(TConvertInfo& info) {
    return CopyBinaryImage<S>(info, int32_t(Size), info.Dest);
}

template <Source S>
TConvertStatus ToBool(TConvertInfo& info) {
    // Starting from zero matters when a one-byte value is read under IgnoreConvertErrors: just one
    // byte of the word is filled and the other must not be garbage.
    uint16_t word = 0;
    TConvertStatus status = CopyBinaryImage<S>(info, int32_t(sizeof(word)), &word);
    // A nonzero word becomes -1, all 16 bits set, so a stored 1 or 256 both end up as the same
    // True.
    int16_t result = word != 0 ? -1 : 0;
    // The destination is written whatever the status. A value of the wrong size without
    // IgnoreConvertErrors leaves the word at 0, so False is stored along with the failure.
    std::memcpy(info.Dest, &result, sizeof(result));
    return status;
}

template <Source S>
TConvertStatus ToDate(TConvertInfo& info) {
    // The copy is an argument, so it has finished before FinishDate starts and looks at the bytes
    // now in info.Dest. The same order holds for the time and timestamp converters below.
    return fixed_images::FinishDate(CopyBinaryImage<S>(info, 4, info.Dest), info.Dest,
                                    info.IgnoreConvertErrors, fixed_images::ZeroDateDay);
}

template <Source S>
TConvertStatus ToTime(TConvertInfo& info) {
    // A time shares the day check but has 0 as its substitute, where a date has ZeroDateDay.
    return fixed_images::FinishDate(CopyBinaryImage<S>(info, 4, info.Dest), info.Dest,
                                    info.IgnoreConvertErrors, 0);
}

template <Source S>
TConvertStatus ToDateTime(TConvertInfo& info) {
    return fixed_images::FinishDateTime(CopyBinaryImage<S>(info, 8, info.Dest), info.Dest,
                                        info.IgnoreConvertErrors);
}

template <Source S>
TConvertStatus ToSQLTimeStamp(TConvertInfo& info) {
    return fixed_images::FinishSQLTimeStamp(CopyBinaryImage<S>(info, 16, info.Dest), info.Dest,
                                            info.IgnoreConvertErrors);
}

// ---------------------------------------------------------------------------------------
// Text

template <Source S>
platform::AnsiString AnsiTextOf(const BinaryValue& value) {
    // The other layouts carry an exact length, so their trailing zeros belong to the value. The
    // bytes 41 42 00 00 give "AB" from Bytes but four characters from VarBytes.
    int32_t length = value.Length;
    // A fixed-length field pads its value with zero bytes.
    if constexpr (S == Source::Bytes)
        while (length > 0 && value.Data[length - 1] == 0) --length;
    return platform::AnsiString(reinterpret_cast<const char*>(value.Data), size_t(length));
}

template <Source S>
platform::WideString WideTextOf(const BinaryValue& value) {
    // Two bytes make one UTF-16 unit and an odd last byte is dropped: 5 bytes give 2 units. The
    // copy below also spares Data from having to be aligned for char16_t.
    platform::WideString text(size_t(value.Length / 2), u'\0');
    if (!text.empty()) std::memcpy(text.data(), value.Data, text.size() * sizeof(char16_t));
    // Padding is cut by whole units, after the bytes have been paired. Cutting single bytes from
    // 41 00 00 00 would also take the high half of the letter "A".
    if constexpr (S == Source::Bytes)
        while (!text.empty() && text.back() == 0) text.pop_back();
    return text;
}

// The offset is clamped against the text after its padding is gone. SourceLen goes on as the frame
// has it, whereas the binary converters below replace it. The local text must outlive the write,
// since the writer gets a pointer into it.
template <Source S>
TConvertStatus ToAStr(TConvertInfo& info) {
    platform::AnsiString text = AnsiTextOf<S>(ReadSource<S>(info));
    return TDataConverters::InternalWriteAStr(
        text.c_str(), ClampedOffset(info, int32_t(text.size())), info.SourceLen, info.Dest,
        info.DestOffset, info.DestLen, info.IgnoreConvertErrors);
}

template <Source S>
TConvertStatus ToExtAStr(TConvertInfo& info) {
    platform::AnsiString text = AnsiTextOf<S>(ReadSource<S>(info));
    return TDataConverters::InternalWriteExtAStr(
        text.c_str(), ClampedOffset(info, int32_t(text.size())), info.SourceLen, info.Dest,
        info.DestOffset, info.DestLen, info.IgnoreConvertErrors, info.StringHeap);
}

template <Source S>
TConvertStatus ToWStr(TConvertInfo& info) {
    platform::WideString text = WideTextOf<S>(ReadSource<S>(info));
    // The offset counts UTF-16 units here, since it is clamped against text.size() and not against
    // the byte length.
    return TDataConverters::InternalWriteWStr(
        text.c_str(), ClampedOffset(info, int32_t(text.size())), info.SourceLen, info.Dest,
        info.DestOffset, info.DestLen, info.IgnoreConvertErrors);
}

template <Source S>
TConvertStatus ToExtWStr(TConvertInfo& info) {
    platform::WideString text = WideTextOf<S>(ReadSource<S>(info));
    return TDataConverters::InternalWriteExtWStr(
        text.c_str(), ClampedOffset(info, int32_t(text.size())), info.SourceLen, info.Dest,
        info.DestOffset, info.DestLen, info.IgnoreConvertErrors, info.StringHeap);
}

// ---------------------------------------------------------------------------------------
// Bytes, BLOB and Variant

template <Source S>
TConvertStatus ToBytes(TConvertInfo& info) {
    BinaryValue value = ReadSource<S>(info);
    // Two of the layouts keep their length with the value, so the frame is brought in line before
    // the writer sees it. For Bytes this merely turns a negative length into 0.
    info.SourceLen = value.Length;
    return TDataConverters::InternalWriteBytes(value.Data, ClampedOffset(info, value.Length),
                                               info.SourceLen, info.Dest, info.DestOffset,
                                               info.DestLen, info.IgnoreConvertErrors);
}

template <Source S>
TConvertStatus ToVarBytes(TConvertInfo& info) {
    BinaryValue value = ReadSource<S>(info);
    info.SourceLen = value.Length;
    return TDataConverters::InternalWriteVarBytes(value.Data, ClampedOffset(info, value.Length),
                                                  info.SourceLen, info.Dest, info.DestOffset,
                                                  info.DestLen, info.IgnoreConvertErrors);
}

template <Source S>
TConvertStatus ToExtVarBytes(TConvertInfo& info) {
    BinaryValue value = ReadSource<S>(info);
    info.SourceLen = value.Length;
    return TDataConverters::InternalWriteExtVarBytes(
        value.Data, ClampedOffset(info, value.Length), info.SourceLen, info.Dest, info.DestOffset,
        info.DestLen, info.IgnoreConvertErrors, info.StringHeap);
}

template <Source S>
TConvertStatus ToBlob(TConvertInfo& info) {
    BinaryValue value = ReadSource<S>(info);
    info.SourceLen = value.Length;
    return TDataConverters::InternalWriteBlob(value.Data, ClampedOffset(info, value.Length),
                                              info.SourceLen, info.Dest, info.DestOffset,
                                              info.DestLen, info.IgnoreConvertErrors);
}

template <Source S>
TConvertStatus ToVariant(TConvertInfo& info) {
    BinaryValue value = ReadSource<S>(info);
    int32_t offset = ClampedOffset(info, value.Length);
    // The offset is taken off here because the array is built directly, without a writer: 10 bytes
    // from offset 4 leave 6, and offset 12 is clamped to 10 and leaves an empty array.
    info.SourceLen = value.Length - offset;
    // The destination slot must already hold a handle to a TVariantObject; the converter replaces
    // that object's value and does not create one.
    void* handle = slots::LoadPtr(info.Dest);
    platform::Assert(handle != nullptr);
    auto* variant = dynamic_cast<TVariantObject*>(HandleToObject(handle));
    platform::Assert(variant != nullptr);
    variant->SetValue(
        platform::VarArrayOfBytes(value.Data + (value.Data ? offset : 0), size_t(info.SourceLen)));
    return csSuccess;
}

// ---------------------------------------------------------------------------------------
// GUID

constexpr char ZeroGuidText[] = "{00000000-0000-0000-0000-000000000000}";

// The bytes in their stored order: they are not reordered as a GUID record's fields are.
platform::String GuidTextOf(const uint8_t* bytes) {
    // Sixteen bytes make 32 digits with no terminator, which is why the view below is given its
    // length. Bytes 00 01 02 03 04 05 start the text as {00010203-0405, where a GUID record on a
    // little-endian machine would start as {03020100-0504.
    char16_t hex[32];
    BinToHexW(bytes, hex, 16);
    platform::StringView digits(hex, 32);
    platform::String text = u"{";
    text += digits.substr(0, 8);
    text += u'-';
    text += digits.substr(8, 4);
    text += u'-';
    text += digits.substr(12, 4);
    text += u'-';
    text += digits.substr(16, 4);
    text += u'-';
    text += digits.substr(20, 12);
    text += u'}';
    return text;
}

// As text becomes a GUID elsewhere: trimmed, braced, then parsed.
bool IsGuidText(const platform::String& source) {
    platform::String text = platform::Trim(source);
    // front() and back() need a character to look at. Shorter texts go to the parser as they are.
    if (text.size() > 1) {
        if (text.front() != u'{') text.insert(text.begin(), u'{');
        if (text.back() != u'}') text.push_back(u'}');
    }
    // The parsed GUID is dropped; what counts is whether the parser accepts the text.
    platform::TGUID guid;
    return platform::TryStrToGUID(text, guid);
}

TConvertStatus WriteGuidText(const char* text, TConvertInfo& info) {
    // The room of a GUID is fixed; the frame's lengths are neither read nor changed.
    int32_t sourceLen = 0, destLen = 38;
    return TDataConverters::InternalWriteGuid(text, sourceLen, info.Dest, destLen,
                                              info.IgnoreConvertErrors);
}

template <Source S>
TConvertStatus ToGuid(TConvertInfo& info) {
    BinaryValue value = ReadSource<S>(info);
    // The length must be exactly 16. Zero bytes at the end of a fixed-length field are part of the
    // GUID, so they are not trimmed as they are for text.
    if (value.Length != 16) {
        if (!info.IgnoreConvertErrors) return csInvalidGUIDValue;
        WriteGuidText(ZeroGuidText, info);
        // The zero GUID stands in for the value; that is no success.
        return csInvalidGUIDValue;
    }
    platform::String text = GuidTextOf(value.Data);
    TConvertStatus status = csSuccess;
    platform::AnsiString ansi = platform::UnicodeToAnsi(text);
    if (!IsGuidText(text)) {
        status = csInvalidGUIDValue;
        if (!info.IgnoreConvertErrors) return status;
        ansi = ZeroGuidText;
    }
    TConvertStatus written = WriteGuidText(ansi.c_str(), info);
    // When the zero GUID was stored instead, the writer's success must not hide that the value was
    // refused.
    return status != csSuccess ? status : written;
}

template <Source S>
void AddSource(std::unordered_map<std::string, TConvertProcedure>& table,
               const std::string& prefix) {
    // Signed and unsigned forms of one width share an instantiation, because a raw copy is the
    // same for both. The names are the second half of the lookup key, so changing one changes
    // which converter can be found.
    const std::pair<const char*, TConvertProcedure> entries[] = {
        {"Int8", ToImage<S, 1>},
        {"UInt8", ToImage<S, 1>},
        {"Int16", ToImage<S, 2>},
        {"UInt16", ToImage<S, 2>},
        {"Int32", ToImage<S, 4>},
        {"UInt32", ToImage<S, 4>},
        {"Int64", ToImage<S, 8>},
        {"UInt64", ToImage<S, 8>},
        {"Single", ToImage<S, 4>},
        {"Float", ToImage<S, 8>},
        {"Extended", ToImage<S, 10>},
        {"BCD", ToImage<S, 8>},
        {"FMTBCD", ToImage<S, 34>},
        {"Bool", ToBool<S>},
        {"Date", ToDate<S>},
        {"Time", ToTime<S>},
        {"DateTime", ToDateTime<S>},
        {"SQLTimeStamp", ToSQLTimeStamp<S>},
        {"AStr", ToAStr<S>},
        {"ExtAStr", ToExtAStr<S>},
        {"WStr", ToWStr<S>},
        {"ExtWStr", ToExtWStr<S>},
        {"Bytes", ToBytes<S>},
        {"VarBytes", ToVarBytes<S>},
        {"ExtVarBytes", ToExtVarBytes<S>},
        {"Blob", ToBlob<S>},
        {"Variant", ToVariant<S>},
        {"Guid", ToGuid<S>},
    };
    // The key for Bytes and Int8 is "BytesToInt8". emplace leaves an existing entry alone, so a
    // name already in the table keeps its first procedure.
    for (const auto& [dest, procedure] : entries) table.emplace(prefix + "To" + dest, procedure);
}

}  // namespace

void AddBinaryConverters(std::unordered_map<std::string, TConvertProcedure>& table) {
    // Prefix and template argument must agree: a mismatch would still compile, yet read a length
    // word as data or data as a length.
    AddSource<Source::Bytes>(table, "Bytes");
    AddSource<Source::VarBytes>(table, "VarBytes");
    AddSource<Source::ExtVarBytes>(table, "ExtVarBytes");
}

}  // namespace dal
