// The converters that read a value out of a large object: a binary BLOB as the raw image of
// a scalar, as bytes or as a Variant array, and text BLOBs as text.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "driver/CRDataTypeMap.h"
#include "driver/CRDataTypeMapFixedImages.h"
#include "foundation/MemDataBlob.h"
#include "foundation/MemDataSlots.h"
#include "foundation/MemUtils.h"
#include "platform/TextConvert.h"
#include "platform/Variants.h"

namespace dal {

// ---------------------------------------------------------------------------------------
// Follow-ups shared with the binary family

namespace fixed_images {

// Converters for the raw image of a scalar copy bytes from the start of the BLOB into a value and,
// for date and time types, pass status and destination to a Finish function, which checks the
// value and may replace it when errors are ignored. Bytes, Variants and text start at
// info.SourceOffset instead: bytes and text pass through a buffer no larger than the room, then a
// TDataConverters writer, while a Variant takes the whole rest. SourceBlob resolves the source
// slot first in each conversion. Some converters change SourceLen or SourceOffset, so a caller
// reusing info must set them again.
TConvertStatus FinishDate(TConvertStatus status, void* dest, bool ignoreConvertErrors,
                          int32_t substitute) {
    // Without ignore a failed copy ends here, before the destination is read as if it held a new
    // value.
    if (status != csSuccess && !ignoreConvertErrors) return status;
    int32_t value;
    // Going through memcpy, here and in the other Finish functions, asks no alignment of dest.
    std::memcpy(&value, dest, sizeof(value));
    // Zero and above pass with the incoming status, so a copy that failed under ignore is still
    // reported even though its value is usable.
    if (value >= 0) return status;
    // Without ignore the negative value stays in the destination and only the status tells of it.
    if (ignoreConvertErrors) std::memcpy(dest, &substitute, sizeof(substitute));
    return csInvalidDateTimeValue;
}

// The value is judged only after a successful copy, but any failure under ignore, whether from the
// copy or from this check, overwrites the destination with the zero date. Rounding serves the test
// alone: 1000.4 stays 1000.4 in the destination.
TConvertStatus FinishDateTime(TConvertStatus status, void* dest, bool ignoreConvertErrors) {
    if (status == csSuccess) {
        double msecs;
        std::memcpy(&msecs, dest, sizeof(msecs));
        // A NaN or a count beyond 64 bits is no moment either; rounding it would be undefined.
        if (!std::isfinite(msecs) || std::fabs(msecs) >= 9.2e18) {
            status = csInvalidDateTimeValue;
        } else {
            int64_t rounded = std::llround(msecs);
            constexpr int64_t msecsPerDay = 86400000;
            // Division truncates toward zero, so both tests are needed to catch every negative
            // count: -1 gives quotient 0 and remainder -1, while -86400000 gives quotient -1 and
            // remainder 0. A value of -0.4 has already rounded to 0 and passes.
            if (rounded / msecsPerDay < 0 || rounded % msecsPerDay < 0)
                status = csInvalidDateTimeValue;
        }
    }
    if (status != csSuccess && ignoreConvertErrors) {
        const double zero = double(ZeroDateDay) * 86400000.0;
        std::memcpy(dest, &zero, sizeof(zero));
    }
    return status;
}

// The first failure wins: a copy status is returned even when the check fails too. Under ignore
// the check still runs after a failed copy, so that a bad value is replaced by the one
// CheckSQLTimeStamp put in `checked`.
TConvertStatus FinishSQLTimeStamp(TConvertStatus status, void* dest, bool ignoreConvertErrors) {
    if (status != csSuccess && !ignoreConvertErrors) return status;
    platform::TSQLTimeStamp value, checked;
    std::memcpy(&value, dest, sizeof(value));
    TConvertStatus checkStatus = TDataConverters::CheckSQLTimeStamp(value, checked);
    if (checkStatus != csSuccess && ignoreConvertErrors)
        std::memcpy(dest, &checked, sizeof(checked));
    return status != csSuccess ? status : checkStatus;
}

}  // namespace fixed_images

namespace {

using fixed_images::CopyImage;

// What SourceBlob demands of the BLOB's Unicode flag; Any demands nothing.
enum class BlobKind { Any, Ansi, Unicode };

// The source slot holds a pointer, not the data. A null slot, a handle to something other than a
// BLOB, or text of the wrong kind is a caller's error and asserts instead of giving a status.
TBlob* SourceBlob(const TConvertInfo& info, BlobKind kind) {
    platform::Assert(info.Source != nullptr);
    void* handle = slots::LoadPtr(info.Source);
    platform::Assert(handle != nullptr);
    // A slot can hold either a held BLOB value or a plain object handle. The held form must be
    // tested first, because only the other one may go through HandleToObject.
    auto* blob = IsHeldBlobValue(handle) ? BlobOfSlotValue(handle)
                                         : dynamic_cast<TBlob*>(HandleToObject(handle));
    platform::Assert(blob != nullptr);
    if (kind == BlobKind::Ansi) platform::Assert(!blob->GetIsUnicode());
    if (kind == BlobKind::Unicode) platform::Assert(blob->GetIsUnicode());
    return blob;
}

// Bytes after the source offset; an offset past the end leaves none.
int32_t BytesFromOffset(TBlob* blob, int32_t sourceOffset) {
    platform::Assert(sourceOffset >= 0);
    int64_t size = blob->GetSize();
    return int32_t(std::max<int64_t>(size - sourceOffset, 0));
}

// Reads n bytes from a position; a count of 0 would read the whole BLOB, so it reads nothing.
void ReadBlob(TBlob* blob, int64_t position, int32_t count, void* dest) {
    if (count > 0) blob->Read(uint32_t(position), uint32_t(count), dest);
}

// Reads from position 0 whatever info.SourceOffset says. CopyImage gets the real BLOB size beside
// the wanted size, and the lambda fetches only the bytes it asks for.
TConvertStatus CopyBlobImage(TConvertInfo& info, int32_t size) {
    TBlob* blob = SourceBlob(info, BlobKind::Any);
    return CopyImage(blob->GetSize(), size, info.Dest, info.IgnoreConvertErrors, csInvalidBlobValue,
                     true, [blob](void* to, int32_t n) { ReadBlob(blob, 0, n, to); });
}

template <size_t Size>
TConvertStatus BlobToImage(TConvertInfo& info) {
    return CopyBlobImage(info, int32_t(Size));
}

// The image goes into a local word first, because the destination must hold exactly 0 or -1: a
// stored 1 or 256 becomes -1. The destination is written whatever the status.
TConvertStatus BlobToBool(TConvertInfo& info) {
    TBlob* blob = SourceBlob(info, BlobKind::Any);
    // Starting from zero makes bytes that are not filled in count as zero, so an unread image
    // gives false.
    uint16_t word = 0;
    TConvertStatus status = CopyImage(blob->GetSize(), int32_t(sizeof(word)), &word,
                                      info.IgnoreConvertErrors, csInvalidBlobValue, true,
                                      [blob](void* to, int32_t n) { ReadBlob(blob, 0, n, to); });
    int16_t result = word != 0 ? -1 : 0;
    std::memcpy(info.Dest, &result, sizeof(result));
    return status;
}

// The copy is an argument of FinishDate and so is complete before FinishDate looks at the
// destination. The other date and time converters rely on the same order.
TConvertStatus BlobToDate(TConvertInfo& info) {
    return fixed_images::FinishDate(CopyBlobImage(info, 4), info.Dest, info.IgnoreConvertErrors,
                                    fixed_images::ZeroDateDay);
}

// Shares the sign check with dates, but its substitute is 0, midnight, where a date gets the zero
// date.
TConvertStatus BlobToTime(TConvertInfo& info) {
    return fixed_images::FinishDate(CopyBlobImage(info, 4), info.Dest, info.IgnoreConvertErrors, 0);
}

TConvertStatus BlobToDateTime(TConvertInfo& info) {
    return fixed_images::FinishDateTime(CopyBlobImage(info, 8), info.Dest,
                                        info.IgnoreConvertErrors);
}

TConvertStatus BlobToSQLTimeStamp(TConvertInfo& info) {
    return fixed_images::FinishSQLTimeStamp(CopyBlobImage(info, 16), info.Dest,
                                            info.IgnoreConvertErrors);
}

// The binary destinations read no more of the BLOB than the room can take: the writer
// copies at most that much, and a BLOB may be far larger than the field.
enum class BinaryDest { Bytes, VarBytes, ExtVarBytes };

// With DestLen 10, DestOffset 4 and 100 bytes available the room is 6: under ignore 6 bytes are
// read, otherwise none, and the writer is left to report the overflow.
template <BinaryDest Dest>
TConvertStatus BlobToBinary(TConvertInfo& info) {
    TBlob* blob = SourceBlob(info, BlobKind::Any);
    int32_t available = BytesFromOffset(blob, info.SourceOffset);
    int64_t room = int64_t(info.DestLen) - info.DestOffset;
    // Without ignore an overflow writes nothing, so nothing need be read.
    bool refused = available > room && !info.IgnoreConvertErrors;
    // A destination offset past DestLen makes the room negative; the clamp turns that into reading
    // nothing.
    int32_t wanted = refused ? 0 : int32_t(std::clamp<int64_t>(room, 0, available));
    std::vector<uint8_t> buffer(static_cast<size_t>(wanted));
    ReadBlob(blob, info.SourceOffset, wanted, buffer.data());
    // The full count goes to the writer, not the size of the buffer, since the writer can only
    // notice an overflow from it. The buffer may therefore be shorter than SourceLen.
    info.SourceLen = available;
    switch (Dest) {
        case BinaryDest::Bytes:
            // The source offset passed is 0 because the buffer already begins at
            // info.SourceOffset.
            return TDataConverters::InternalWriteBytes(buffer.data(), 0, info.SourceLen, info.Dest,
                                                       info.DestOffset, info.DestLen,
                                                       info.IgnoreConvertErrors);
        case BinaryDest::VarBytes:
            return TDataConverters::InternalWriteVarBytes(buffer.data(), 0, info.SourceLen,
                                                          info.Dest, info.DestOffset, info.DestLen,
                                                          info.IgnoreConvertErrors);
        case BinaryDest::ExtVarBytes:
            return TDataConverters::InternalWriteExtVarBytes(
                buffer.data(), 0, info.SourceLen, info.Dest, info.DestOffset, info.DestLen,
                info.IgnoreConvertErrors, info.StringHeap);
    }
    // Each BinaryDest value returns inside the switch; this only gives the function a return on
    // every path.
    return csSuccess;
}

// Takes everything from the offset to the end with no regard to DestLen, so memory use follows the
// size of the BLOB. An offset at or past the end gives an array of no bytes.
TConvertStatus BlobToVariant(TConvertInfo& info) {
    TBlob* blob = SourceBlob(info, BlobKind::Any);
    int32_t available = BytesFromOffset(blob, info.SourceOffset);
    std::vector<uint8_t> bytes(static_cast<size_t>(available));
    ReadBlob(blob, info.SourceOffset, available, bytes.data());
    info.SourceLen = available;
    // The destination slot must already hold a Variant object; its value is replaced and no object
    // is created here.
    void* handle = slots::LoadPtr(info.Dest);
    platform::Assert(handle != nullptr);
    auto* variant = dynamic_cast<TVariantObject*>(HandleToObject(handle));
    platform::Assert(variant != nullptr);
    variant->SetValue(platform::VarArrayOfBytes(bytes.data(), bytes.size()));
    return csSuccess;
}

// ---------------------------------------------------------------------------------------
// Text BLOBs

enum class TextDest { AStr, ExtAStr, WStr, ExtWStr };

// Only the string matching the destination's character type is used, so callers pass the other one
// empty. The text must already start at the wanted character, as the source offset given to the
// writers is 0.
template <TextDest Dest>
TConvertStatus WriteText(TConvertInfo& info, const platform::AnsiString& ansi,
                         const platform::WideString& wide) {
    switch (Dest) {
        case TextDest::AStr:
            return TDataConverters::InternalWriteAStr(ansi.c_str(), 0, info.SourceLen, info.Dest,
                                                      info.DestOffset, info.DestLen,
                                                      info.IgnoreConvertErrors);
        case TextDest::ExtAStr:
            return TDataConverters::InternalWriteExtAStr(ansi.c_str(), 0, info.SourceLen, info.Dest,
                                                         info.DestOffset, info.DestLen,
                                                         info.IgnoreConvertErrors, info.StringHeap);
        case TextDest::WStr:
            return TDataConverters::InternalWriteWStr(wide.c_str(), 0, info.SourceLen, info.Dest,
                                                      info.DestOffset, info.DestLen,
                                                      info.IgnoreConvertErrors);
        case TextDest::ExtWStr:
            return TDataConverters::InternalWriteExtWStr(wide.c_str(), 0, info.SourceLen, info.Dest,
                                                         info.DestOffset, info.DestLen,
                                                         info.IgnoreConvertErrors, info.StringHeap);
    }
    return csSuccess;
}

constexpr bool IsAnsiDest(TextDest dest) {
    return dest == TextDest::AStr || dest == TextDest::ExtAStr;
}

// A text longer than the room is cut to the room before it is written, without a status.
int32_t CharsToRead(int64_t available, const TConvertInfo& info) {
    // With DestLen 20 and DestOffset 5 the room is 15 characters. A negative room ends as 0, and
    // the upper bound keeps the cast within 32 bits.
    int64_t room = int64_t(info.DestLen) - info.DestOffset;
    return int32_t(std::clamp<int64_t>(std::min(available, room), 0, INT32_MAX));
}

// One byte counts as one character here, so the offset and count apply to the BLOB unchanged. The
// cut to the room happens on the source bytes, before any conversion to Unicode.
template <TextDest Dest>
TConvertStatus MemoToText(TConvertInfo& info) {
    TBlob* blob = SourceBlob(info, BlobKind::Ansi);
    int32_t count = CharsToRead(BytesFromOffset(blob, info.SourceOffset), info);
    platform::AnsiString ansi(size_t(count), '\0');
    ReadBlob(blob, info.SourceOffset, count, ansi.data());
    // The string now begins at the old offset, so the offset is spent; clearing it earlier would
    // make the read start at the wrong place.
    info.SourceOffset = 0;
    if constexpr (IsAnsiDest(Dest)) return WriteText<Dest>(info, ansi, platform::WideString());
    // The text ends at its first zero character, as the writer counts it.
    ansi.resize(std::strlen(ansi.c_str()));
    return WriteText<Dest>(info, platform::AnsiString(), platform::AnsiToUnicode(ansi));
}

// Offsets and counts are in characters of two bytes. A BLOB of 20 bytes with offset 3 has 10 - 3 =
// 7 characters left, read as 14 bytes from byte 6.
template <TextDest Dest>
TConvertStatus WideMemoToText(TConvertInfo& info) {
    TBlob* blob = SourceBlob(info, BlobKind::Unicode);
    platform::Assert(info.SourceOffset >= 0);
    // Halving the size first drops an odd last byte, so half a character is never read.
    int64_t available = std::max<int64_t>(int64_t(blob->GetSize() / 2) - info.SourceOffset, 0);
    int32_t count = CharsToRead(available, info);
    platform::WideString wide(size_t(count), u'\0');
    ReadBlob(blob, int64_t(info.SourceOffset) * 2, count * 2, wide.data());
    info.SourceOffset = 0;
    if constexpr (!IsAnsiDest(Dest)) return WriteText<Dest>(info, platform::AnsiString(), wide);
    // Cuts at the first zero character, so that nothing after it is converted to ANSI.
    wide.resize(std::char_traits<char16_t>::length(wide.c_str()));
    return WriteText<Dest>(info, platform::UnicodeToAnsi(wide), platform::WideString());
}

}  // namespace

// The names are the lookup keys. Signed and unsigned integers of one size share an instantiation
// because the image is copied without interpreting it.
void AddBlobConverters(std::unordered_map<std::string, TConvertProcedure>& table) {
    const std::pair<const char*, TConvertProcedure> entries[] = {
        {"BlobToInt8", BlobToImage<1>},
        {"BlobToUInt8", BlobToImage<1>},
        {"BlobToInt16", BlobToImage<2>},
        {"BlobToUInt16", BlobToImage<2>},
        {"BlobToInt32", BlobToImage<4>},
        {"BlobToUInt32", BlobToImage<4>},
        {"BlobToInt64", BlobToImage<8>},
        {"BlobToUInt64", BlobToImage<8>},
        {"BlobToSingle", BlobToImage<4>},
        {"BlobToFloat", BlobToImage<8>},
        {"BlobToExtended", BlobToImage<10>},
        {"BlobToBCD", BlobToImage<8>},
        {"BlobToFMTBCD", BlobToImage<34>},
        {"BlobToBool", BlobToBool},
        {"BlobToDate", BlobToDate},
        {"BlobToTime", BlobToTime},
        {"BlobToDateTime", BlobToDateTime},
        {"BlobToSQLTimeStamp", BlobToSQLTimeStamp},
        {"BlobToBytes", BlobToBinary<BinaryDest::Bytes>},
        {"BlobToVarBytes", BlobToBinary<BinaryDest::VarBytes>},
        {"BlobToExtVarBytes", BlobToBinary<BinaryDest::ExtVarBytes>},
        {"BlobToVariant", BlobToVariant},
        {"MemoToAStr", MemoToText<TextDest::AStr>},
        {"MemoToExtAStr", MemoToText<TextDest::ExtAStr>},
        {"MemoToWStr", MemoToText<TextDest::WStr>},
        {"MemoToExtWStr", MemoToText<TextDest::ExtWStr>},
        {"WideMemoToAStr", WideMemoToText<TextDest::AStr>},
        {"WideMemoToExtAStr", WideMemoToText<TextDest::ExtAStr>},
        {"WideMemoToWStr", WideMemoToText<TextDest::WStr>},
        {"WideMemoToExtWStr", WideMemoToText<TextDest::ExtWStr>},
    };
    // emplace keeps an entry already present under the same name, so the order of registration
    // matters if names ever collide.
    for (const auto& [name, procedure] : entries) table.emplace(name, procedure);
}

}  // namespace dal
