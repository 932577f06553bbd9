// The routines the value converters share: text, binary and BLOB writers, integer
// narrowing, the BCD checks, date and time parsing with a rule's format, and the
// converters' format settings.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "driver/CRDataTypeMap.h"
#include "foundation/MemDataBlob.h"
#include "foundation/MemDataSlots.h"
#include "foundation/MemUtils.h"
#include "platform/StringUtils.h"

namespace dal {

using platform::TDateTime;

// ---------------------------------------------------------------------------------------
// Format settings

namespace {

// Blanks the name, currency, list and thousands fields and then takes seven fields from the
// locale: two formats, three separators and the AM and PM texts. A further field the converters
// come to need has to be copied here as well.
platform::TFormatSettings CopyLocaleSettings() {
    const platform::TFormatSettings& locale = platform::FormatSettings();
    platform::TFormatSettings settings;
    settings.ShortMonthNames = {};
    settings.LongMonthNames = {};
    settings.ShortDayNames = {};
    settings.LongDayNames = {};
    settings.TwoDigitYearCenturyWindow = 0;
    settings.ThousandSeparator = 0;
    settings.ListSeparator = 0;
    settings.CurrencyString.clear();
    settings.CurrencyFormat = 0;
    settings.NegCurrFormat = 0;
    settings.CurrencyDecimals = 0;
    settings.LongDateFormat.clear();
    settings.ShortTimeFormat.clear();
    settings.ShortDateFormat = locale.ShortDateFormat;
    settings.LongTimeFormat = locale.LongTimeFormat;
    settings.DateSeparator = locale.DateSeparator;
    settings.TimeSeparator = locale.TimeSeparator;
    settings.DecimalSeparator = locale.DecimalSeparator;
    settings.TimeAMString = locale.TimeAMString;
    settings.TimePMString = locale.TimePMString;
    return settings;
}

platform::TFormatSettings& ConverterSettingsStore() {
    // Built on first use, which C++ makes thread-safe, and kept from then on. Later changes to the
    // platform's settings reach this record when ResetConverterFormatSettings is called.
    static platform::TFormatSettings settings = CopyLocaleSettings();
    return settings;
}

// Says which settings a rule's format replaces: the short date format, the long time format, or
// both after a split.
enum class FormatRole { Date, Time, DateTime };

// The settings one parse with a rule's format runs under. A copy per parse: the shared
// record is never written after start-up, so parses on different threads cannot meet.
platform::TFormatSettings SettingsForFormat(StringView format, FormatRole role) {
    platform::TFormatSettings settings = ConverterFormatSettings();
    switch (role) {
        case FormatRole::Date:
            settings.ShortDateFormat = String(format);
            break;
        case FormatRole::Time:
            settings.LongTimeFormat = String(format);
            break;
        case FormatRole::DateTime: {
            // yyyy-mm-dd hh:nn:ss is split at its first blank into yyyy-mm-dd for the date and
            // hh:nn:ss for the time. Without a blank the whole format is the date part and the
            // time format becomes empty.
            size_t blank = format.find(u' ');
            settings.ShortDateFormat = String(format.substr(0, blank));
            settings.LongTimeFormat =
                blank == StringView::npos ? String() : String(format.substr(blank + 1));
            break;
        }
    }
    // Both separators follow the rule's format and not the locale: yyyy-mm-dd selects the hyphen,
    // dd.mm.yyyy the point.
    settings.DateSeparator = format.find(u'-') != StringView::npos ? u'-' : u'.';
    settings.DecimalSeparator = u'.';
    return settings;
}

// With an empty format the platform's current settings apply, not the converters' copy, so a
// locale change shows at once on this path. False means that the text did not parse; the callers
// choose the status and the fallback value.
bool ParseDateTime(StringView text, StringView format, FormatRole role, TDateTime& value) {
    String trimmed = platform::Trim(text);
    if (format.empty())
        return platform::TryStrToDateTime(trimmed, value, platform::FormatSettings());
    return platform::TryStrToDateTime(trimmed, value, SettingsForFormat(format, role));
}

}  // namespace

// Hands out the shared record itself, so a holder of the reference sees its values change when
// ResetConverterFormatSettings runs.
const platform::TFormatSettings& ConverterFormatSettings() {
    return ConverterSettingsStore();
}

// Assigns over the shared record without a lock. SettingsForFormat copies that record for each
// parse with a format, so this call must not overlap with conversions on other threads.
void ResetConverterFormatSettings() {
    ConverterSettingsStore() = CopyLocaleSettings();
}

// ---------------------------------------------------------------------------------------
// Text writers

namespace {

template <class Char>
int32_t ZeroTerminatedLength(const Char* text) {
    // A null text counts as empty, so at offset 0 the writers produce an empty string from it.
    if (text == nullptr) return 0;
    return int32_t(std::char_traits<Char>::length(text));
}

// Steps shared by every writer: how much of the source fits the room. Answers false when
// the writer must return without writing.
bool FitToRoom(int32_t sourceLen, int32_t& room, int32_t& count, TConvertStatus failing,
               bool ignoreConvertErrors, TConvertStatus& status) {
    // A source of 10 and a room of 4 give count 4 with the failing status, or false with count
    // left unset when errors are not ignored. The room is negative when the offset lies past the
    // destination's end, and count can then be negative too, which is why the text and byte
    // writers test it before they touch memory.
    if (sourceLen > room) {
        status = failing;
        if (!ignoreConvertErrors) return false;
        count = room;
    } else {
        status = csSuccess;
        count = sourceLen;
    }
    return true;
}

template <class Char>
TConvertStatus WriteTextInPlace(const Char* source, int32_t sourceOffset, int32_t& sourceLen,
                                void* dest, int32_t destOffset, int32_t& destLen,
                                bool ignoreConvertErrors) {
    // Lengths count characters of type Char, and destLen leaves out the terminator, so dest needs
    // destLen + 1 of them: abcdef with a destLen of 5 and errors ignored writes abcde and a zero
    // at index 5. The incoming sourceLen is not read; it is an output.
    platform::Assert(sourceOffset >= 0 && destOffset >= 0);
    sourceLen = ZeroTerminatedLength(source) - sourceOffset;
    int32_t room = destLen - destOffset;
    int32_t count;
    TConvertStatus status;
    // A refused text leaves dest and destLen as they were, though sourceLen already holds the
    // measured length.
    if (!FitToRoom(sourceLen, room, count, csStringTruncated, ignoreConvertErrors, status))
        return status;
    if (count >= 0) {
        Char* target = static_cast<Char*>(dest) + destOffset;
        // The test also keeps a null source away from memcpy, which must not be given one even for
        // zero bytes.
        if (count > 0) std::memcpy(target, source + sourceOffset, size_t(count) * sizeof(Char));
        target[count] = Char(0);
    }
    destLen = destOffset + count;
    return status;
}

template <class Char>
TConvertStatus WriteTextToHeap(const Char* source, int32_t sourceOffset, int32_t& sourceLen,
                               void* destSlot, int32_t destOffset, int32_t& destLen,
                               bool ignoreConvertErrors, TStringHeap* stringHeap) {
    // destSlot holds a pointer to a heap buffer. A new buffer is built for each write and the
    // first destOffset characters of the old one are carried over, so a text can arrive in pieces:
    // 50 characters at offset 100 need room for 151, the terminator included.
    platform::Assert(sourceOffset >= 0 && destOffset >= 0 && stringHeap != nullptr);
    sourceLen = ZeroTerminatedLength(source) - sourceOffset;
    int32_t room = destLen - destOffset;
    int32_t count;
    TConvertStatus status;
    if (!FitToRoom(sourceLen, room, count, csStringTruncated, ignoreConvertErrors, status))
        return status;
    if (count >= 0) {
        auto* slot = static_cast<Char*>(slots::LoadPtr(destSlot));
        int64_t chars = int64_t(destOffset) + count + 1;
        auto* buffer = static_cast<Char*>(stringHeap->NewBuf(int(chars * int64_t(sizeof(Char)))));
        // Has to come before the old text is copied in, which may fill just a part of this range:
        // with offset 10 and an old buffer of 6 characters, 4 zeros remain between old and new.
        std::memset(buffer, 0, size_t(destOffset) * sizeof(Char));
        if (slot != nullptr) {
            // The old text may be shorter than the offset: never read past its buffer.
            int32_t kept = std::min<int64_t>(destOffset, TStringHeap::BufSize(slot) / sizeof(Char));
            std::memcpy(buffer, slot, size_t(kept) * sizeof(Char));
            // source is copied after this point, so it must not point into the old buffer.
            stringHeap->DisposeBuf(slot);
        }
        if (count > 0)
            std::memcpy(buffer + destOffset, source + sourceOffset, size_t(count) * sizeof(Char));
        buffer[destOffset + count] = Char(0);
        slots::StorePtr(destSlot, buffer);
    }
    destLen = destOffset + count;
    return status;
}

// The length word of the VarBytes forms caps what they can hold.
constexpr int32_t MaxVarBytesLength = 0xFFFF;

}  // namespace

TConvertStatus TDataConverters::InternalWriteAStr(const char* source, int32_t sourceOffset,
                                                  int32_t& sourceLen, void* dest,
                                                  int32_t destOffset, int32_t& destLen,
                                                  bool ignoreConvertErrors) {
    // Characters and bytes are the same count in this form, so dest must hold destLen + 1 bytes.
    return WriteTextInPlace(source, sourceOffset, sourceLen, dest, destOffset, destLen,
                            ignoreConvertErrors);
}

TConvertStatus TDataConverters::InternalWriteExtAStr(const char* source, int32_t sourceOffset,
                                                     int32_t& sourceLen, void* destSlot,
                                                     int32_t destOffset, int32_t& destLen,
                                                     bool ignoreConvertErrors,
                                                     TStringHeap* stringHeap) {
    // destSlot is the address of the slot, not of the text. The old buffer goes back to the heap
    // that supplies the new one, so slot and stringHeap must belong together.
    return WriteTextToHeap(source, sourceOffset, sourceLen, destSlot, destOffset, destLen,
                           ignoreConvertErrors, stringHeap);
}

TConvertStatus TDataConverters::InternalWriteWStr(const char16_t* source, int32_t sourceOffset,
                                                  int32_t& sourceLen, void* dest,
                                                  int32_t destOffset, int32_t& destLen,
                                                  bool ignoreConvertErrors) {
    // Offsets and lengths count UTF-16 units, not bytes: a destLen of 20 needs 42 bytes in dest,
    // terminator included.
    return WriteTextInPlace(source, sourceOffset, sourceLen, dest, destOffset, destLen,
                            ignoreConvertErrors);
}

TConvertStatus TDataConverters::InternalWriteExtWStr(const char16_t* source, int32_t sourceOffset,
                                                     int32_t& sourceLen, void* destSlot,
                                                     int32_t destOffset, int32_t& destLen,
                                                     bool ignoreConvertErrors,
                                                     TStringHeap* stringHeap) {
    // Same contract as InternalWriteExtAStr in two-byte units: 50 units at offset 0 allocate 102
    // bytes.
    return WriteTextToHeap(source, sourceOffset, sourceLen, destSlot, destOffset, destLen,
                           ignoreConvertErrors, stringHeap);
}

TConvertStatus TDataConverters::InternalWriteGuid(const char* source, int32_t& sourceLen,
                                                  void* dest, int32_t& destLen,
                                                  bool ignoreConvertErrors) {
    // The GUID is stored as its text, in one piece and without a check of its form. The braced
    // form needs a destLen of 38 and one more byte for the terminator.
    return InternalWriteAStr(source, 0, sourceLen, dest, 0, destLen, ignoreConvertErrors);
}

// ---------------------------------------------------------------------------------------
// Binary writers

TConvertStatus TDataConverters::InternalWriteBytes(const void* source, int32_t sourceOffset,
                                                   int32_t& sourceLen, void* dest,
                                                   int32_t destOffset, int32_t& destLen,
                                                   bool ignoreConvertErrors) {
    // Unlike in the text writers, sourceLen must come in as the length of the whole source. It
    // goes out as what remains past the offset, whether or not that much was written.
    platform::Assert(sourceOffset >= 0 && destOffset >= 0);
    sourceLen -= sourceOffset;
    int32_t room = destLen - destOffset;
    int32_t count;
    TConvertStatus status;
    if (!FitToRoom(sourceLen, room, count, csBinaryTruncated, ignoreConvertErrors, status))
        return status;
    if (count >= 0 && room >= 0) {
        auto* target = static_cast<uint8_t*>(dest) + destOffset;
        if (count > 0)
            std::memcpy(target, static_cast<const uint8_t*>(source) + sourceOffset, size_t(count));
        // Fills the fixed-size field to its end, so no bytes of an older value stay behind: 3
        // bytes in a room of 8 are followed by 5 zeros, while destLen reports the 3.
        std::memset(target + count, 0, size_t(room - count));
    }
    destLen = destOffset + count;
    return status;
}

TConvertStatus TDataConverters::InternalWriteVarBytes(const void* source, int32_t sourceOffset,
                                                      int32_t& sourceLen, void* dest,
                                                      int32_t destOffset, int32_t& destLen,
                                                      bool ignoreConvertErrors) {
    platform::Assert(sourceOffset >= 0 && destOffset >= 0);
    sourceLen -= sourceOffset;
    // destLen leaves out the length word, so dest needs two bytes more. The cap keeps destOffset +
    // count within the 16-bit word: a longer value counts as truncated instead of wrapping the
    // length.
    int32_t room = std::min(destLen, MaxVarBytesLength) - destOffset;
    int32_t count;
    TConvertStatus status;
    if (!FitToRoom(sourceLen, room, count, csBinaryTruncated, ignoreConvertErrors, status))
        return status;
    if (count >= 0) {
        auto* target = static_cast<uint8_t*>(dest);
        // The length covers earlier pieces too: 6 bytes at offset 4 store a length of 10 and go in
        // at byte 6, behind the word and the first 4 bytes.
        uint16_t length = uint16_t(destOffset + count);
        std::memcpy(target, &length, sizeof(length));
        if (count > 0)
            std::memcpy(target + sizeof(uint16_t) + destOffset,
                        static_cast<const uint8_t*>(source) + sourceOffset, size_t(count));
    }
    destLen = destOffset + count;
    return status;
}

TConvertStatus TDataConverters::InternalWriteExtVarBytes(const void* source, int32_t sourceOffset,
                                                         int32_t& sourceLen, void* destSlot,
                                                         int32_t destOffset, int32_t& destLen,
                                                         bool ignoreConvertErrors,
                                                         TStringHeap* stringHeap) {
    // Joins the length word of InternalWriteVarBytes with the buffer replacement of
    // WriteTextToHeap; destSlot holds the pointer to the block.
    platform::Assert(sourceOffset >= 0 && destOffset >= 0 && stringHeap != nullptr);
    sourceLen -= sourceOffset;
    int32_t room = std::min(destLen, MaxVarBytesLength) - destOffset;
    int32_t count;
    TConvertStatus status;
    if (!FitToRoom(sourceLen, room, count, csBinaryTruncated, ignoreConvertErrors, status))
        return status;
    if (count >= 0) {
        auto* slot = static_cast<uint8_t*>(slots::LoadPtr(destSlot));
        auto* block =
            static_cast<uint8_t*>(stringHeap->NewBuf(int(sizeof(uint16_t)) + destOffset + count));
        // Zeroed before the old bytes are copied in, so a gap between the old length and the
        // offset holds zeros: an old length of 3 and an offset of 8 leave 5.
        std::memset(block + sizeof(uint16_t), 0, size_t(destOffset));
        if (slot != nullptr) {
            // Keep no more than the old block holds.
            uint16_t oldLength;
            std::memcpy(&oldLength, slot, sizeof(oldLength));
            int32_t kept = std::min<int32_t>(destOffset, oldLength);
            std::memcpy(block + sizeof(uint16_t), slot + sizeof(uint16_t), size_t(kept));
            // As in WriteTextToHeap, source is read after this and must not lie in the old block.
            stringHeap->DisposeBuf(slot);
        }
        uint16_t length = uint16_t(destOffset + count);
        std::memcpy(block, &length, sizeof(length));
        if (count > 0)
            std::memcpy(block + sizeof(uint16_t) + destOffset,
                        static_cast<const uint8_t*>(source) + sourceOffset, size_t(count));
        slots::StorePtr(destSlot, block);
    }
    destLen = destOffset + count;
    return status;
}

// ---------------------------------------------------------------------------------------
// BLOB writers

namespace {

// Selects the check in SlotBlob: Ansi and Unicode demand a BLOB of the matching character width,
// Binary takes either.
enum class BlobKind { Binary, Ansi, Unicode };

TBlob* SlotBlob(void* destSlot, BlobKind kind) {
    void* handle = slots::LoadPtr(destSlot);
    platform::Assert(handle != nullptr);
    // A slot holds either a held BLOB value or an object handle, and each needs its own way to the
    // TBlob. dynamic_cast gives null for an object of another class, which the assertion below
    // then catches.
    auto* blob = IsHeldBlobValue(handle) ? BlobOfSlotValue(handle)
                                         : dynamic_cast<TBlob*>(HandleToObject(handle));
    platform::Assert(blob != nullptr);
    if (kind == BlobKind::Ansi) platform::Assert(!blob->GetIsUnicode());
    if (kind == BlobKind::Unicode) platform::Assert(blob->GetIsUnicode());
    return blob;
}

// `unit` is the size of one counted element (1 byte, or 2 for UTF-16 text).
TConvertStatus WriteToBlob(const uint8_t* source, int32_t sourceOffset, int32_t& sourceLen,
                           void* destSlot, int32_t destOffset, int32_t& destLen,
                           bool ignoreConvertErrors, TConvertStatus failing, BlobKind kind,
                           int unit) {
    platform::Assert(sourceOffset >= 0 && destOffset >= 0);
    sourceLen -= sourceOffset;
    TConvertStatus status = csSuccess;
    int32_t count = sourceLen;
    // A destLen of 0 or less on entry sets no limit. A positive one is a limit in elements: at
    // offset 0, a destLen of 100 and a source of 150 give the failing status, and 100 elements are
    // written if errors are ignored.
    if (destLen > 0) destLen -= destOffset;
    if (destLen > 0 && sourceLen > destLen) {
        status = failing;
        if (!ignoreConvertErrors) return status;
        count = destLen;
    }
    // A source offset past the end leaves a negative length. Raising it to 0 makes this an empty
    // piece and keeps destLen from ending below destOffset.
    count = std::max(count, 0);
    // Looked up after the length check, so a refused value leaves the BLOB untouched.
    TBlob* blob = SlotBlob(destSlot, kind);
    blob->EnableRollback();
    // Offset 0 starts a new value and drops the old contents, also when count is 0, which leaves
    // the BLOB empty. A later offset writes into what is already there.
    if (destOffset == 0) blob->Clear();
    // TBlob is addressed in bytes while the offsets and counts here are elements: with unit 2, 50
    // elements at offset 100 become 100 bytes at byte 200.
    if (count > 0)
        blob->Write(uint32_t(destOffset) * unit, uint32_t(count) * unit,
                    source + size_t(sourceOffset) * unit);
    destLen = count + destOffset;
    return status;
}

}  // namespace

TConvertStatus TDataConverters::InternalWriteBlob(const void* source, int32_t sourceOffset,
                                                  int32_t& sourceLen, void* destSlot,
                                                  int32_t destOffset, int32_t& destLen,
                                                  bool ignoreConvertErrors) {
    // A raw pointer carries no length, so sourceLen must hold the full size in bytes on entry.
    return WriteToBlob(static_cast<const uint8_t*>(source), sourceOffset, sourceLen, destSlot,
                       destOffset, destLen, ignoreConvertErrors, csBinaryTruncated,
                       BlobKind::Binary, 1);
}

TConvertStatus TDataConverters::InternalWriteMemo(const platform::AnsiString& source,
                                                  int32_t sourceOffset, int32_t& sourceLen,
                                                  void* destSlot, int32_t destOffset,
                                                  int32_t& destLen, bool ignoreConvertErrors) {
    // The length comes from the string and overwrites the incoming sourceLen, so embedded zero
    // characters are stored too. The assertion lets the offset equal the length, which is an empty
    // piece, but not pass it.
    sourceLen = int32_t(source.size());
    platform::Assert(sourceOffset <= sourceLen);
    return WriteToBlob(reinterpret_cast<const uint8_t*>(source.data()), sourceOffset, sourceLen,
                       destSlot, destOffset, destLen, ignoreConvertErrors, csStringTruncated,
                       BlobKind::Ansi, 1);
}

TConvertStatus TDataConverters::InternalWriteWideMemo(const platform::WideString& source,
                                                      int32_t sourceOffset, int32_t& sourceLen,
                                                      void* destSlot, int32_t destOffset,
                                                      int32_t& destLen, bool ignoreConvertErrors) {
    // Counted in UTF-16 units, as sourceLen and destLen are throughout; WriteToBlob turns them
    // into bytes, so 10 units store 20.
    sourceLen = int32_t(source.size());
    platform::Assert(sourceOffset <= sourceLen);
    return WriteToBlob(reinterpret_cast<const uint8_t*>(source.data()), sourceOffset, sourceLen,
                       destSlot, destOffset, destLen, ignoreConvertErrors, csStringTruncated,
                       BlobKind::Unicode, 2);
}

// ---------------------------------------------------------------------------------------
// Integer narrowing

namespace {

template <class T>
TConvertStatus StoreNarrowed(int64_t value, void* dest, bool ignoreConvertErrors) {
    // Both limits have to fit int64_t, which holds for the types of up to 32 bits used below. With
    // uint64_t the maximum would turn into -1 and the range test would fail.
    constexpr int64_t min = int64_t(std::numeric_limits<T>::min());
    constexpr int64_t max = int64_t(std::numeric_limits<T>::max());
    TConvertStatus status = csSuccess;
    if (value < min || value > max) {
        status = csValueOutOfRange;
        if (!ignoreConvertErrors) return status;
        // Clamps to the nearer limit. The sign tells which one, because min is 0 or below for each
        // T used here: 300 as uint8_t becomes 255, and -5 becomes 0.
        value = value > 0 ? max : min;
    }
    T narrowed = T(value);
    // A byte copy, so dest need not be aligned for T.
    std::memcpy(dest, &narrowed, sizeof(T));
    return status;
}

}  // namespace

TConvertStatus TDataConverters::InternalStoreInt8(int64_t value, void* dest, bool ignore) {
    // As in the forms below, an out-of-range value leaves dest untouched unless ignore is set: 200
    // is refused, or stored as 127.
    return StoreNarrowed<int8_t>(value, dest, ignore);
}
TConvertStatus TDataConverters::InternalStoreUInt8(int64_t value, void* dest, bool ignore) {
    return StoreNarrowed<uint8_t>(value, dest, ignore);
}
TConvertStatus TDataConverters::InternalStoreInt16(int64_t value, void* dest, bool ignore) {
    return StoreNarrowed<int16_t>(value, dest, ignore);
}
TConvertStatus TDataConverters::InternalStoreUInt16(int64_t value, void* dest, bool ignore) {
    return StoreNarrowed<uint16_t>(value, dest, ignore);
}
TConvertStatus TDataConverters::InternalStoreInt32(int64_t value, void* dest, bool ignore) {
    // The 64-bit parameter lets 2147483648 be caught here instead of wrapping to a negative number
    // in the caller.
    return StoreNarrowed<int32_t>(value, dest, ignore);
}
TConvertStatus TDataConverters::InternalStoreUInt32(int64_t value, void* dest, bool ignore) {
    // Accepts 0 to 4294967295. A value of -1 is out of range and clamps to 0; it is not taken as a
    // bit pattern.
    return StoreNarrowed<uint32_t>(value, dest, ignore);
}

// ---------------------------------------------------------------------------------------
// BCD checks

TConvertStatus TDataConverters::InternalExtendedToBCD(double value, void* dest, int32_t destLen,
                                                      int32_t destScale, bool ignoreConvertErrors) {
    // The largest whole number whose ten-thousandfold fits int64_t, as 9223372036854775807 / 10000
    // is 922337203685477.58. At the bound the sum below is 9223372036854770000, so it cannot
    // overflow.
    constexpr double bound = 922337203685477.0;
    TConvertStatus status = csSuccess;
    if (std::isnan(value)) {
        // No bound is nearer than another; a NaN converts to nothing.
        if (!ignoreConvertErrors) return csValueOutOfRange;
        value = 0;
        status = csValueOutOfRange;
    } else if (value < -bound || value > bound) {
        status = csValueOutOfRange;
        if (!ignoreConvertErrors) return status;
        value = value < 0 ? -bound : bound;
    }
    double integral;
    // Both parts carry the sign of value, so they can be added again after scaling: -1.5 becomes
    // -10000 and -5000, which makes -15000.
    double fraction = std::modf(value, &integral);
    // Judged on eight decimals: noise below them is the binary form's, not the value's.
    int64_t scaledFraction = int64_t(std::nearbyint(fraction * 100000000.0));
    // Four of the eight decimals are stored and the other four must be zero. 1.23456 gives
    // 23456000, whose last four digits are 6000, so it is csFractionTruncated. With errors ignored
    // the rest is cut, not rounded, and 12345 is stored for 1.2345.
    if (scaledFraction % 10000 != 0) {
        if (status == csSuccess) status = csFractionTruncated;
        if (!ignoreConvertErrors) return csFractionTruncated;
    }
    int64_t result = int64_t(integral) * 10000 + scaledFraction / 10000;
    TConvertStatus checkStatus =
        InternalStoreBCD(result, dest, destLen, destScale, ignoreConvertErrors);
    // A range or fraction status outranks the scale status, which is returned if nothing was wrong
    // before.
    return status != csSuccess ? status : checkStatus;
}

TConvertStatus TDataConverters::InternalStoreBCD(int64_t value, void* dest, int32_t destLen,
                                                 int32_t destScale, bool ignoreConvertErrors) {
    TConvertStatus status = csSuccess;
    // value counts ten-thousandths, so a scale of 4 or more cannot be exceeded. A negative scale,
    // or a length and scale that are both 0, sets no rule either.
    if ((destLen > 0 || destScale > 0) && destScale >= 0 && destScale <= 3) {
        static constexpr int64_t divisors[] = {10000, 1000, 100, 10};
        // The divisor is 10 to the power of 4 - destScale. With scale 2 it is 100: 12345, meaning
        // 1.2345, leaves 45 and is csInvalidValueScale, or is cut to 12300 when errors are
        // ignored.
        int64_t divisor = divisors[destScale];
        if (value % divisor != 0) {
            status = csInvalidValueScale;
            if (!ignoreConvertErrors) return status;
            value = value / divisor * divisor;
        }
    }
    std::memcpy(dest, &value, sizeof(value));
    return status;
}

TConvertStatus TDataConverters::InternalStoreFMTBCD(const platform::TBcd& value, void* dest,
                                                    int32_t destLen, int32_t destScale,
                                                    bool ignoreConvertErrors) {
    // Scale is checked before precision, because dropping decimals lowers the digit count that
    // precision is judged by. A value that fails both with errors ignored reports
    // csValueOutOfRange.
    platform::TBcd result = value;
    TConvertStatus status = csSuccess;
    if (destLen > 0 || destScale > 0) {
        int p = platform::BcdPrecision(result);
        int s = platform::BcdScale(result);
        if (destScale >= 0 && destScale < s) {
            status = csInvalidValueScale;
            if (!ignoreConvertErrors) return status;
            platform::TBcd normalized;
            // The whole digits stay and the scale shrinks: 123.456 has precision 6 and scale 3, so
            // a destScale of 1 asks for precision 6 - 3 + 1 = 4.
            platform::NormalizeBcd(result, normalized, p - s + destScale, destScale);
            result = normalized;
            p = platform::BcdPrecision(result);
        }
        if (destLen >= 0 && destLen < p) {
            status = csValueOutOfRange;
            if (!ignoreConvertErrors) return status;
            if (destLen == 0) {
                result = platform::NullBcd();
            } else {
                // The largest value of that precision and scale, kept to what a TBcd holds.
                int places = std::clamp(destScale, 0, platform::MaxFMTBcdFractionSize - 1);
                // A destLen of 5 and destScale of 2 leave three whole digits and give 999.99; a
                // destLen of 2 with the same scale leaves none and gives 0.99.
                int integerDigits = std::clamp(destLen - std::max(destScale, 0), 0,
                                               platform::MaxFMTBcdFractionSize - places);
                // The sign comes from the original value, so with a length of 5 and a scale of 2,
                // -123456 is stored as -999.99.
                String text = platform::BcdIsNegative(value) ? u"-" : u"";
                text += integerDigits > 0 ? String(size_t(integerDigits), u'9') : String(u"0");
                if (places > 0) text += u"." + String(size_t(places), u'9');
                platform::TFormatSettings settings;
                // Has to match the point placed in text above, whatever separator the locale uses.
                settings.DecimalSeparator = u'.';
                result = platform::StrToBcd(text, settings);
            }
        }
    }
    std::memcpy(dest, &result, sizeof(result));
    return status;
}

// ---------------------------------------------------------------------------------------
// Dates and times

bool TDataConverters::InternalStrToDateTime(StringView text, StringView format, TDateTime& value) {
    // Answers with a bool and stores no fallback, unlike the two converters below, which write to
    // dest and return a status.
    return ParseDateTime(text, format, FormatRole::DateTime, value);
}

TConvertStatus TDataConverters::InternalStrToDate(StringView text, StringView format,
                                                  bool ignoreConvertErrors, void* dest) {
    TDateTime value = 0;
    TConvertStatus status;
    if (ParseDateTime(text, format, FormatRole::Date, value)) {
        platform::TTimeStamp stamp = platform::DateTimeToTimeStamp(value);
        // A time of day in the text is reported as truncated, but the day is written all the same,
        // whether or not errors are ignored.
        status = stamp.Time != 0 ? csDataTruncated : csSuccess;
    } else {
        status = csInvalidDateTimeValue;
        if (!ignoreConvertErrors) return status;
        value = 0;
    }
    // After an ignored parse failure value is 0, and the day stored is 693594, that of 1899-12-30.
    int32_t day = platform::DateTimeToTimeStamp(value).Date;
    std::memcpy(dest, &day, sizeof(day));
    return status;
}

TConvertStatus TDataConverters::InternalStrToTime(StringView text, StringView format,
                                                  bool ignoreConvertErrors, void* dest) {
    TDateTime value = 0;
    TConvertStatus status = csSuccess;
    if (!ParseDateTime(text, format, FormatRole::Time, value)) {
        status = csInvalidDateTimeValue;
        if (!ignoreConvertErrors) return status;
        value = 0;
    }
    // Milliseconds since midnight: 06:00 gives 21600000. A date part in the text is dropped
    // without a change of status.
    int32_t msecs = platform::DateTimeToTimeStamp(value).Time;
    std::memcpy(dest, &msecs, sizeof(msecs));
    return status;
}

// Gives up the end of a format that is too long: the AM/PM marker if there is one, else the
// milliseconds. The result can still be longer than destLen, as dd.mm.yyyy has no part that may
// go.
String TDataConverters::FitFormatToLength(StringView format, int32_t destLen) {
    if (int64_t(format.size()) <= destLen) return String(format);
    String result(format);
    auto endsWithLonger = [&](StringView marker) {
        // The strict comparison keeps a format that consists of a marker alone.
        return result.size() > marker.size() &&
               StringView(result).substr(result.size() - marker.size()) == marker;
    };
    bool dropped = false;
    for (StringView marker : {StringView(u"AM/PM"), StringView(u"AMPM"), StringView(u"A/P")}) {
        if (endsWithLonger(marker)) {
            // One marker is all that goes on this path: hh:nn:ss AM/PM becomes hh:nn:ss once Trim
            // has removed the blank left at the end.
            result.resize(result.size() - marker.size());
            dropped = true;
            break;
        }
    }
    if (!dropped) {
        // Takes off one z at a time until the length fits: hh:nn:ss.zzz with a destLen of 10
        // becomes hh:nn:ss.z. With a destLen of 8 the z letters run out, the bare point goes too,
        // and hh:nn:ss remains.
        while (int64_t(result.size()) > destLen && !result.empty() && result.back() == u'z')
            result.pop_back();
        if (!result.empty() && result.back() == u'.') result.pop_back();
    }
    return platform::Trim(result);
}

TConvertStatus TDataConverters::CheckSQLTimeStamp(const platform::TSQLTimeStamp& value,
                                                  platform::TSQLTimeStamp& result) {
    // A date of all zeros is accepted as a value without a date and skips the calendar check. A
    // partly zero one, such as month 5 in year 0, is checked and fails.
    bool zeroDate = value.Year == 0 && value.Month == 0 && value.Day == 0;
    bool zeroTime = value.Hour == 0 && value.Minute == 0 && value.Second == 0;
    bool valid = true;
    // The order of the tests matters: year and month are known to be in range before DaysInAMonth
    // receives them. 30 February fails on the day, and 29 February passes in leap years.
    if (!zeroDate)
        valid = value.Year > 0 && value.Month >= 1 && value.Month <= 12 && value.Day >= 1 &&
                value.Day <= platform::DaysInAMonth(value.Year, value.Month);
    if (valid && !zeroTime) valid = value.Hour <= 23 && value.Minute <= 59 && value.Second <= 59;
    if (!valid) {
        // result gets a defined value on failure too, the form of a TDateTime of zero, so a caller
        // that ignores the status has something to store.
        result = platform::DateTimeToSQLTimeStamp(0);
        return csInvalidSQLTimeStampValue;
    }
    result = value;
    return csSuccess;
}

}  // namespace dal
