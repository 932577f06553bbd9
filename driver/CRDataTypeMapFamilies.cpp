// The destination writers the converter families share.

#include "driver/CRDataTypeMapFamilies.h"

#include "foundation/CRFunctions.h"
#include "foundation/MemDataSlots.h"
#include "foundation/MemUtils.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {
namespace family {

using TDC = TDataConverters;

double ReadExtended(const void* source) {
    return CRBitConverter::BytesToExtended(static_cast<const uint8_t*>(source));
}

void WriteExtended(void* dest, double value) {
    // ExtendedToBytes hands back a vector, of which ten bytes are copied. The destination
    // therefore needs room for ten bytes, whatever size the compiler gives its own floating types.
    std::vector<uint8_t> bytes = CRBitConverter::ExtendedToBytes(value);
    std::memcpy(dest, bytes.data(), 10);
}

namespace {

// The slot holds a handle, not the value itself. The handle is turned into its object and the
// dynamic_cast checks the kind, so a null handle or one to some other object trips an assertion.
// The slot must have its object before a converter runs.
TVariantObject* VariantObjectInSlot(void* slot) {
    void* handle = slots::LoadPtr(slot);
    platform::Assert(handle != nullptr);
    auto* object = dynamic_cast<TVariantObject*>(HandleToObject(handle));
    platform::Assert(object != nullptr);
    return object;
}

}  // namespace

const platform::Variant& SourceVariant(const TConvertInfo& info) {
    return VariantObjectInSlot(info.Source)->GetValue();
}

void SetDestVariant(TConvertInfo& info, const platform::Variant& value) {
    // The value changes inside the object the slot already refers to; the handle in the record
    // stays as it is.
    VariantObjectInSlot(info.Dest)->SetValue(value);
}

TConvertStatus WriteTextValue(TConvertInfo& info, uint16_t destType, const String& text) {
    // The writers below get a bare c_str() pointer with -1 in place of a count, so the text's own
    // terminator is what marks its end. The length the caller left described the original source,
    // not this text.
    info.SourceLen = -1;
    const bool ignore = info.IgnoreConvertErrors;
    switch (destType) {
        case dtAStr: {
            platform::AnsiString ansi = platform::UnicodeToAnsi(text);
            return TDC::InternalWriteAStr(ansi.c_str(), 0, info.SourceLen, info.Dest, 0,
                                          info.DestLen, ignore);
        }
        case dtExtAStr: {
            platform::AnsiString ansi = platform::UnicodeToAnsi(text);
            return TDC::InternalWriteExtAStr(ansi.c_str(), 0, info.SourceLen, info.Dest, 0,
                                             info.DestLen, ignore, info.StringHeap);
        }
        case dtWStr:
            return TDC::InternalWriteWStr(text.c_str(), 0, info.SourceLen, info.Dest, 0,
                                          info.DestLen, ignore);
        case dtExtWStr:
            return TDC::InternalWriteExtWStr(text.c_str(), 0, info.SourceLen, info.Dest, 0,
                                             info.DestLen, ignore, info.StringHeap);
        default:
            // Another type code is a caller's mistake. If Assert comes back, the caller still gets
            // a failing status and nothing has been written.
            platform::Assert(false);
            return csInvalidDataMapping;
    }
}

TConvertStatus WriteBinaryValue(TConvertInfo& info, uint16_t destType, const void* bytes,
                                int32_t count) {
    // The count travels in the frame, so the caller's own SourceLen is gone after this call.
    info.SourceLen = count;
    const bool ignore = info.IgnoreConvertErrors;
    switch (destType) {
        case dtBytes:
            return TDC::InternalWriteBytes(bytes, 0, info.SourceLen, info.Dest, 0, info.DestLen,
                                           ignore);
        case dtVarBytes:
            return TDC::InternalWriteVarBytes(bytes, 0, info.SourceLen, info.Dest, 0, info.DestLen,
                                              ignore);
        case dtExtVarBytes:
            return TDC::InternalWriteExtVarBytes(bytes, 0, info.SourceLen, info.Dest, 0,
                                                 info.DestLen, ignore, info.StringHeap);
        case dtBlob:
            return TDC::InternalWriteBlob(bytes, 0, info.SourceLen, info.Dest, 0, info.DestLen,
                                          ignore);
        default:
            platform::Assert(false);
            return csInvalidDataMapping;
    }
}

TConvertStatus WriteNumberText(TConvertInfo& info, uint16_t destType, const String& text) {
    TConvertStatus status = csSuccess;
    // Both sides are widened to a signed type, because against an unsigned size() a negative
    // DestLen would count as huge. For "123.45" the size is 6 and the separator is at 3: room for
    // 4 gives csFractionTruncated, room for 3 does too since the point itself need not fit, and
    // room for 2 gives csValueOverflow. "1000" has no separator, so room for 3 is an overflow.
    if (int64_t(info.DestLen) < int64_t(text.size())) {
        // The separator comes from the current format settings, so the text must have been made
        // with the same ones. Otherwise a cut fraction is reported as an overflow.
        size_t separator = text.find(platform::FormatSettings().DecimalSeparator);
        status = separator != String::npos && int64_t(info.DestLen) >= int64_t(separator)
                     ? csFractionTruncated
                     : csValueOverflow;
    }
    // The text is written even when an overflow was found. The status worked out above wins,
    // because the writer could only report a cut string.
    TConvertStatus written = WriteTextValue(info, destType, text);
    return status != csSuccess ? status : written;
}

TConvertStatus FloatToFMTBCDValue(double value, TConvertInfo& info) {
    platform::TBcd bcd;
    TConvertStatus status = csSuccess;
    if (!platform::TryStrToBcd(platform::FloatToStr(value), bcd)) {
        status = csValueOutOfRange;
        if (!info.IgnoreConvertErrors) return status;
        // Under IgnoreConvertErrors the null BCD is stored in place of a value whose text did not
        // parse, and the answer remains csValueOutOfRange. Without it the destination is not
        // touched.
        bcd = platform::NullBcd();
    }
    TConvertStatus stored = TDC::InternalStoreFMTBCD(bcd, info.Dest, info.DestLen, info.DestScale,
                                                     info.IgnoreConvertErrors);
    return status != csSuccess ? status : stored;
}

TConvertStatus StoreWholeNumber(uint16_t destType, int64_t value, TConvertStatus readStatus,
                                TConvertInfo& info) {
    const bool ignore = info.IgnoreConvertErrors;
    if (readStatus != csSuccess && !ignore) return readStatus;
    TConvertStatus range = csSuccess;
    switch (destType) {
        case dtInt8:
            range = TDC::InternalStoreInt8(value, info.Dest, ignore);
            break;
        case dtUInt8:
            range = TDC::InternalStoreUInt8(value, info.Dest, ignore);
            break;
        case dtInt16:
            range = TDC::InternalStoreInt16(value, info.Dest, ignore);
            break;
        case dtUInt16:
            range = TDC::InternalStoreUInt16(value, info.Dest, ignore);
            break;
        case dtInt32:
            range = TDC::InternalStoreInt32(value, info.Dest, ignore);
            break;
        case dtUInt32:
            range = TDC::InternalStoreUInt32(value, info.Dest, ignore);
            break;
        case dtInt64:
            // An int64_t fits this destination whatever its value, so there is no range to check.
            WriteAs<int64_t>(info.Dest, value);
            break;
        case dtUInt64:
            // The value arrives signed, so being negative is the one way to miss this range. For
            // -5 the destination stays untouched and csValueOutOfRange is returned; under
            // IgnoreConvertErrors 0 is stored with the same status.
            if (value < 0) {
                range = csValueOutOfRange;
                if (!ignore) break;
                value = 0;
            }
            WriteAs<uint64_t>(info.Dest, uint64_t(value));
            break;
        default:
            platform::Assert(false);
    }
    return readStatus != csSuccess ? readStatus : range;
}

}  // namespace family
}  // namespace dal
