// The record store's values as Variants and Variants into record slots.

#include <algorithm>
#include <cstring>

#include "foundation/CRFunctions.h"
#include "foundation/MemDataBlob.h"
#include "foundation/MemDataRecords.h"
#include "foundation/MemDataSlots.h"
#include "foundation/MemUtils.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

using platform::AnsiString;
using platform::StringView;
using platform::Variant;
using namespace slots;

namespace {

// Its 38 characters, braces included, match the limit used when a dtGuid slot is read. The
// dtExtVarBytes case also borrows its address as a non-null pointer for an array of zero bytes.
constexpr char ZeroGuidText[] = "{00000000-0000-0000-0000-000000000000}";

[[noreturn]] void CannotConvert(uint16_t dataType) {
    throw platform::EConvertError(u"Cannot convert type " + platform::IntToStr(dataType));
}

// For callers that don't have the data type at hand. Being noreturn, it lets VariantAsInteger end
// without a return after the call.
[[noreturn]] void CannotConvert() {
    throw platform::EConvertError(u"Cannot convert type");
}

// Null, empty and array Variants are not strings here, so callers that test for text must deal
// with them separately.
bool IsStringVariant(const Variant& v) {
    platform::TVarType t = v.Type();
    return t == platform::varString || t == platform::varUString || t == platform::varOleStr;
}

bool IsIntegerVariant(const Variant& v) {
    return platform::VarTypeHoldsInt64(v.Type()) || v.Type() == platform::varUInt64;
}

// Currency counts as a float, so PutDataAsVariant rounds it to the field's scale like a double.
// Dates are not in the set.
bool IsFloatVariant(const Variant& v) {
    platform::TVarType t = v.Type();
    return t == platform::varSingle || t == platform::varDouble || t == platform::varCurrency;
}

// Compares the whole type word, so an array of another element type is refused.
bool IsByteArray(const Variant& v) {
    return v.Type() == (platform::varArray | platform::varByte);
}

// A value that is already ANSI is returned directly, which spares its bytes a round trip through
// Unicode text. Everything else goes by way of VarToStr.
AnsiString VariantAsAnsi(const Variant& v) {
    if (v.Type() == platform::varString) return v.AsAnsiString();
    return platform::UnicodeToAnsi(platform::VarToStr(v));
}

// Numbers convert directly and text is parsed; a Variant of another kind throws. The result is a
// full int64_t, and callers narrow it to the width of their slot.
int64_t VariantAsInteger(const Variant& v) {
    if (IsIntegerVariant(v) || IsFloatVariant(v)) return v.AsInt64();
    if (IsStringVariant(v)) return platform::StrToInt64(platform::VarToStr(v));
    CannotConvert();
}

// Tries the words first, in any letter case, then an integer, then a real number, where nonzero
// means true: "0" gives false, while "0.5" fails as an integer and gives true as a real. The error
// quotes the text as it came, before trimming.
bool ParseBoolean(const String& text) {
    String trimmed = platform::Trim(text);
    if (platform::SameText(trimmed, u"True")) return true;
    if (platform::SameText(trimmed, u"False")) return false;
    int64_t number = 0;
    if (platform::TryStrToInt64(trimmed, number)) return number != 0;
    double real = 0;
    if (platform::TryStrToFloat(trimmed, real)) return real != 0;
    throw platform::EConvertError(u"'" + text + u"' is not a valid boolean value");
}

// Bytes of a byte array that must fit a target of the given length.
std::pair<const void*, size_t> ByteArrayData(const Variant& v) {
    // The returned pointer leads into the Variant's own array, so v must stay alive and unchanged
    // until the bytes have been copied.
    platform::Assert(IsByteArray(v), "Invalid VType");
    return {platform::VarArrayLock(v), platform::VarArrayDataSize(v)};
}

// maxChars leaves out the terminator, so the slot needs room for maxChars + 1 characters. With
// maxChars 10, a text of 12 characters is cut to 10 and the zero goes in as the eleventh.
template <class C>
void StoreText(void* slot, int maxChars, const C* text, size_t len) {
    // A negative maxChars becomes 0 before the cast; as a size_t it would turn into a huge limit.
    // The terminator is still written in that case.
    size_t n = std::min(len, size_t(std::max(maxChars, 0)));
    std::memcpy(slot, text, n * sizeof(C));
    Store<C>(At(slot, intptr_t(n * sizeof(C))), C(0));
}

// Values of a string heap slot: the copy is made before the old buffer goes.
void ReplaceHeapValue(TStringHeap* heap, void* slot, void* newValue) {
    // The slot must hold null or a buffer of this same heap, because whatever it held is disposed
    // of here. A slot with leftover bytes would pass a wild pointer to DisposeBuf.
    void* old = LoadPtr(slot);
    StorePtr(slot, newValue);
    if (old != nullptr) heap->DisposeBuf(old);
}

}  // namespace

// The data type decides what dataBuf is: the value itself for inline types, or a slot holding a
// pointer for the dtExt types, BLOBs and dtVariant. The caller must have dealt with the field's
// null flag already; Null comes out of here only for BLOB types.
void TData::GetDataAsVariant(const void* dataBuf, uint16_t dataType, uint16_t /*subDataType*/,
                             int32_t fieldLength, bool hasParent, bool isFixed, Variant& value,
                             bool useRollback) {
    switch (dataType) {
        case dtAStr:
        case dtExtAStr: {
            const char* text = dataType == dtAStr ? static_cast<const char*>(dataBuf)
                                                  : static_cast<const char*>(LoadPtr(dataBuf));
            AnsiString s;
            // Inline text may fill the field without a terminator, so its search stops at
            // fieldLength; heap text is read up to its zero. A null heap pointer gives an empty
            // string, not Null.
            if (text != nullptr)
                s.assign(text, dataType == dtAStr ? strnlen(text, size_t(fieldLength))
                                                  : std::strlen(text));
            // Only trailing spaces go: " ab  " becomes " ab", and a value made of spaces alone
            // becomes empty.
            if (TrimApplies(isFixed)) {
                while (!s.empty() && s.back() == ' ') s.pop_back();
            }
            value = Variant(s);
            break;
        }
        case dtWStr:
        case dtExtWStr: {
            String s;
            if (dataType == dtWStr) {
                auto* text = static_cast<const char16_t*>(dataBuf);
                // Counts characters, not bytes, up to a zero or fieldLength. Each one is read with
                // Load because the slot may lie at an odd address. "ab" in a field of 10 gives n =
                // 2 and a copy of 4 bytes.
                size_t n = 0;
                while (n < size_t(fieldLength) && Load<char16_t>(text + n) != 0) ++n;
                s.resize(n);
                std::memcpy(s.data(), text, n * 2);
            } else if (auto* text = static_cast<const char16_t*>(LoadPtr(dataBuf))) {
                s = text;
            }
            if (TrimApplies(isFixed)) {
                while (!s.empty() && s.back() == u' ') s.pop_back();
                value = Variant(s);
            } else {
                // Only untrimmed text goes through FromOleStr; trimmed text uses the String
                // constructor. Keep the two apart if callers look at the Variant's type.
                value = Variant::FromOleStr(s);
            }
            break;
        }
        case dtInt8:
            // Reads a single byte even where PutDataAsVariant filled a two-byte slot. The byte
            // 0xFF gives -1 here and 255 under dtUInt8.
            value = Variant(Load<signed char>(dataBuf));
            break;
        case dtInt16:
            value = Variant(Load<short>(dataBuf));
            break;
        case dtInt32:
            value = Variant(Load<int>(dataBuf));
            break;
        case dtInt64:
            value = Variant(Load<long long>(dataBuf));
            break;
        case dtUInt8:
            value = Variant(Load<unsigned char>(dataBuf));
            break;
        case dtUInt16:
            value = Variant(Load<unsigned short>(dataBuf));
            break;
        case dtUInt32:
            value = Variant(Load<unsigned>(dataBuf));
            break;
        case dtUInt64:
            value = Variant(Load<unsigned long long>(dataBuf));
            break;
        case dtSingle:
            // Widening to double keeps the float's exact value, so a stored 0.1 shows up as about
            // 0.100000001.
            value = Variant(double(Load<float>(dataBuf)));
            break;
        case dtFloat:
        case dtCurrency:
            // dtCurrency is held as a plain double; the scaled integer form belongs to dtBCD.
            value = Variant(Load<double>(dataBuf));
            break;
        case dtBCD:
            value = Variant(platform::Currency::FromScaled(Load<int64_t>(dataBuf)));
            break;
        case dtFMTBCD:
            value = platform::VarFMTBcdCreate(Load<platform::TBcd>(dataBuf));
            break;
        case dtDate: {
            int32_t day = 0;
            GetDateFromBuf(dataBuf, &day, hasParent, dfDate);
            // GetDateFromBuf counts days from another origin than TDateTime. Subtracting DateDelta
            // lines them up: a day equal to DateDelta becomes 0, which is 1899-12-30.
            value = Variant::FromDateTime(double(day - platform::DateDelta));
            break;
        }
        case dtTime:
            // A duration: days and sign stay, as a TIME column holds them.
            value = Variant::FromDateTime(Load<double>(dataBuf));
            break;
        case dtDateTime: {
            double msecs = 0;
            GetDateFromBuf(dataBuf, &msecs, hasParent, dfMSecs);
            // The milliseconds arrive as a double, and the cast drops any fraction of a
            // millisecond before they are split into a date and a time.
            value = Variant::FromDateTime(
                platform::TimeStampToDateTime(platform::MSecsToTimeStamp(int64_t(msecs))));
            break;
        }
        case dtSQLTimeStamp:
            value = platform::VarSQLTimeStampCreate(Load<platform::TSQLTimeStamp>(dataBuf));
            break;
        case dtSQLTimeStampOffset:
            value =
                platform::VarSQLTimeStampOffsetCreate(Load<platform::TSQLTimeStampOffset>(dataBuf));
            break;
        case dtBool:
            // The slot is a two-byte word and any nonzero value is True, so 1, 5 and -1 all read
            // the same.
            value = Variant(Load<uint16_t>(dataBuf) != 0);
            break;
        case dtBytes:
            // No count is stored for this type, so the array has the full field length whatever
            // was written. A negative length counts as 0.
            value = platform::VarArrayOfBytes(dataBuf, size_t(std::max(fieldLength, 0)));
            break;
        case dtVarBytes: {
            // The stored count is capped by the field length, so a count of 20 in a field of 16
            // gives 16 bytes and the read stays within the field.
            uint16_t count =
                std::min<uint16_t>(Load<uint16_t>(dataBuf), uint16_t(std::max(fieldLength, 0)));
            value = platform::VarArrayOfBytes(At(dataBuf, 2), count);
            break;
        }
        case dtExtVarBytes: {
            const void* block = LoadPtr(dataBuf);
            // The block starts with a two-byte count and the bytes follow. A null block gives an
            // empty array, not Null.
            if (block == nullptr)
                value = platform::VarArrayOfBytes(ZeroGuidText, 0);
            else
                value = platform::VarArrayOfBytes(At(block, 2), Load<uint16_t>(block));
            break;
        }
        case dtBlob:
        case dtMemo:
        case dtWideMemo: {
            void* handle = LoadPtr(dataBuf);
            if (handle == nullptr) {
                value = Variant::Null();
                break;
            }
            // A held value nobody asked a TBlob for reads from its bytes; it is never empty.
            if (THeldBlobBytes held; IsHeldBlobValue(handle) && ReadHeldBlob(handle, held)) {
                // The data type picks the kind of Variant just as in the TBlob branch below, so
                // the result doesn't show which form the value was held in. A change to one branch
                // belongs in the other too.
                if (dataType == dtBlob)
                    value = platform::VarArrayOfBytes(held.Data, held.Size);
                else if (dataType == dtMemo)
                    value = Variant(String(HeldBlobText(held)));
                else
                    value = Variant::FromOleStr(HeldBlobText(held));
                break;
            }
            TBlob* blob = BlobOfSlotValue(handle);
            // view looks unused but must keep its name: as a temporary it would be gone at the
            // semicolon, before the blob is read below.
            auto view = ViewRollback(blob, useRollback);
            if (blob->IsNull()) {
                value = Variant::Null();
            } else if (dataType == dtBlob) {
                std::vector<uint8_t> bytes = blob->GetAsBytes();
                value = platform::VarArrayOfBytes(bytes.data(), bytes.size());
            } else if (dataType == dtMemo) {
                value = Variant(blob->GetAsString());
            } else {
                value = Variant::FromOleStr(blob->GetAsWideString());
            }
            break;
        }
        case dtVariant: {
            // The slot holds a TSharedObject pointer, so the void pointer must first go back to
            // that type and only then down to TVariantObject. An empty slot gives a default
            // Variant, not Variant::Null().
            auto* object =
                static_cast<TVariantObject*>(static_cast<TSharedObject*>(LoadPtr(dataBuf)));
            value = object != nullptr ? object->GetValue() : Variant();
            break;
        }
        case dtGuid: {
            auto* text = static_cast<const char*>(dataBuf);
            // The text may fill all 38 characters without a terminator. An empty slot reads as the
            // zero GUID, not as an empty string.
            size_t n = strnlen(text, 38);
            value = Variant(n == 0 ? AnsiString(ZeroGuidText) : AnsiString(text, n));
            break;
        }
        default:
            // Throws before value has been assigned, so the caller's Variant stays as it was.
            CannotConvert(dataType);
    }
}

// Checks the null flag first, then fetches the buffer and hands it with the field's own length and
// flags to GetDataAsVariant. The data type comes from GetFieldBuf, not from the field.
void TData::GetFieldAsVariant(TFieldDesc* field, void* recBuf, Variant& value, bool useRollback) {
    if (GetNull(field, recBuf)) {
        value = Variant::Null();
        return;
    }
    uint16_t dataType = 0;
    bool isBlank = false, native = true;
    void* buffer = GetFieldBuf(recBuf, field, dataType, isBlank, native);
    if (buffer == nullptr) {
        value = Variant::Null();
        return;
    }
    // Must stay a named variable, so that the hold on buffer lasts until GetDataAsVariant has read
    // it.
    auto freeCopy = HoldFieldBuf(buffer, native);
    GetDataAsVariant(buffer, dataType, field->GetSubDataType(), field->GetLength(),
                     field->GetHasParent(), field->GetFixed(), value, useRollback);
}

// Differs from GetFieldAsVariant in that GetMappedFieldBuf reports the blank state, the length and
// the parent and fixed flags, and those are used for the conversion in place of the field's own.
void TData::GetMappedFieldAsVariant(TFieldDesc* field, void* recBuf, Variant& value,
                                    bool useRollback) {
    uint16_t dataType = 0;
    int32_t length = 0;
    bool hasParent = false, isFixed = false, isBlank = false, native = true;
    void* buffer =
        GetMappedFieldBuf(recBuf, field, dataType, length, hasParent, isFixed, isBlank, native);
    // Taken before the blank test so that the early return is covered by the hold as well.
    auto freeCopy = HoldFieldBuf(buffer, native);
    if (isBlank || buffer == nullptr) {
        value = Variant::Null();
        return;
    }
    GetDataAsVariant(buffer, dataType, field->GetSubDataType(), length, hasParent, isFixed, value,
                     useRollback);
}

// Null and empty Variants must be filtered out first, as PutFieldAsVariant does. dataSize is the
// slot's size in bytes, while len is the declared length. The scalar cases convert before they
// store, so a failed conversion leaves the slot's bytes alone.
void TData::PutDataAsVariant(void* dataBuf, uint16_t dataType, int32_t dataSize, int32_t len,
                             int32_t scale, bool /*hasParent*/, const Variant& value,
                             bool isDatabaseValue) {
    switch (dataType) {
        case dtAStr:
        case dtGuid: {
            AnsiString text = VariantAsAnsi(value);
            // One byte is kept for the terminator: a slot of 11 bytes takes 10 characters and cuts
            // the rest.
            StoreText(dataBuf, dataSize - 1, text.data(), text.size());
            break;
        }
        case dtExtAStr: {
            // Heap text is not cut to len here. The slot must already hold null or a live heap
            // buffer, since ReplaceHeapValue disposes of the old one.
            AnsiString text = VariantAsAnsi(value);
            ReplaceHeapValue(FStringHeap, dataBuf,
                             FStringHeap->AllocStr(text.c_str(), false, int(text.size())));
            break;
        }
        case dtExtWStr: {
            String text = platform::VarToStr(value);
            ReplaceHeapValue(FStringHeap, dataBuf,
                             FStringHeap->AllocWideStr(text.c_str(), false, int(text.size())));
            break;
        }
        case dtWStr: {
            String text = platform::VarToStr(value);
            // dataSize is in bytes, so a slot of 22 bytes holds 11 characters, 10 of them text and
            // one the terminator.
            StoreText(dataBuf, dataSize / 2 - 1, text.data(), text.size());
            break;
        }
        case dtInt8:
        case dtUInt8: {
            int64_t number = VariantAsInteger(value);
            platform::Assert(dataSize == 1 || dataSize == 2, "Invalid data size");
            // A two-byte slot gets the value extended by its own sign rule: -1 as dtInt8 is stored
            // as 0xFFFF, 255 as dtUInt8 as 0x00FF. The low byte is the same as in a one-byte slot.
            if (dataSize == 1)
                Store<uint8_t>(dataBuf, uint8_t(number));
            else if (dataType == dtInt8)
                Store<int16_t>(dataBuf, int16_t(int8_t(number)));
            else
                Store<uint16_t>(dataBuf, uint16_t(uint8_t(number)));
            break;
        }
        case dtInt16:
            // The cast keeps the low 16 bits, so 70000 is stored as 4464; no range check is made
            // at this point.
            Store<int16_t>(dataBuf, int16_t(VariantAsInteger(value)));
            break;
        case dtUInt16:
            Store<uint16_t>(dataBuf, uint16_t(VariantAsInteger(value)));
            break;
        case dtInt32:
            Store<int32_t>(dataBuf, int32_t(VariantAsInteger(value)));
            break;
        case dtInt64:
            Store<int64_t>(dataBuf, VariantAsInteger(value));
            break;
        case dtUInt32:
            Store<uint32_t>(dataBuf, uint32_t(VariantAsInteger(value)));
            break;
        case dtUInt64: {
            uint64_t number = 0;
            // Doesn't use VariantAsInteger, because its int64_t result ends at 2^63 - 1 and the
            // upper half of the unsigned range would not fit.
            if (value.Type() == platform::varUInt64)
                number = value.AsUInt64();
            else if (IsStringVariant(value))
                number = ParseUInt64(platform::VarToStr(value));
            else
                CannotConvert();
            Store<uint64_t>(dataBuf, number);
            break;
        }
        case dtSingle:
        case dtFloat:
        case dtCurrency:
        case dtExtended: {
            double number = 0;
            // Whole numbers skip the rounding to scale that floats and text go through.
            if (IsIntegerVariant(value)) {
                number = value.AsDouble();
            } else if (IsFloatVariant(value) || IsStringVariant(value)) {
                number = IsStringVariant(value) ? platform::StrToFloat(platform::VarToStr(value))
                                                : value.AsDouble();
                // Values that came from the database are kept as received; only values set by a
                // caller are rounded to the field's scale.
                if (!isDatabaseValue) number = RoundToScale(number, scale);
            } else {
                CannotConvert();
            }
            if (dataType == dtSingle) {
                Store<float>(dataBuf, float(number));
            } else if (dataType == dtExtended) {
                std::vector<uint8_t> bytes = CRBitConverter::ExtendedToBytes(number);
                // An extended value takes 10 bytes in the slot, so no more than that is copied,
                // however long the vector is.
                std::memcpy(dataBuf, bytes.data(), std::min<size_t>(bytes.size(), 10));
            } else {
                Store<double>(dataBuf, number);
            }
            break;
        }
        case dtBCD:
            // Stores the scaled integer itself, the same form GetDataAsVariant passes to
            // FromScaled.
            Store<int64_t>(dataBuf, value.AsCurrency().Scaled);
            break;
        case dtFMTBCD:
            // Going through text lets decimal digits reach the BCD without passing through a
            // double.
            Store<platform::TBcd>(dataBuf, platform::StrToBcd(platform::VarToStr(value)));
            break;
        case dtDate:
        case dtTime:
        case dtDateTime:
            // The three types share one slot form, a TDateTime as a double; no time part is cut
            // off for dtDate here.
            Store<double>(dataBuf, value.AsDateTime());
            break;
        case dtSQLTimeStamp:
            Store<platform::TSQLTimeStamp>(dataBuf, value.AsSQLTimeStamp());
            break;
        case dtSQLTimeStampOffset:
            Store<platform::TSQLTimeStampOffset>(dataBuf, value.AsSQLTimeStampOffset());
            break;
        case dtBool:
            // A number is stored as itself, so 5 stays 5 and reads back as True by the nonzero
            // test; Booleans and text are stored as 1 or 0.
            if (value.Type() == platform::varBoolean)
                Store<int16_t>(dataBuf, value.AsBoolean() ? 1 : 0);
            else if (IsIntegerVariant(value) || IsFloatVariant(value))
                Store<int16_t>(dataBuf, int16_t(value.AsInteger()));
            else if (IsStringVariant(value))
                Store<int16_t>(dataBuf, ParseBoolean(platform::VarToStr(value)) ? 1 : 0);
            else
                CannotConvert();
            break;
        case dtBytes: {
            auto [bytes, count] = ByteArrayData(value);
            // The length must match exactly, since the slot keeps no count and a read returns the
            // full field length.
            platform::Assert(count == size_t(len) && count <= size_t(dataSize),
                             "Invalid data size");
            std::memcpy(dataBuf, bytes, count);
            break;
        }
        case dtVarBytes: {
            auto [bytes, count] = ByteArrayData(value);
            // The two extra bytes are the count in front of the data: 16 bytes of value need a
            // slot of at least 18.
            platform::Assert(count <= size_t(len) && count + 2 <= size_t(dataSize),
                             "Invalid data size");
            Store<uint16_t>(dataBuf, uint16_t(count));
            std::memcpy(At(dataBuf, 2), bytes, count);
            break;
        }
        case dtExtVarBytes: {
            auto [bytes, count] = ByteArrayData(value);
            // The count is kept in two bytes, so 65535 is the longest value the block can
            // describe.
            platform::Assert(count <= 0xFFFF, "Invalid data size");
            void* block = FStringHeap->NewBuf(int(count) + 2);
            Store<uint16_t>(block, uint16_t(count));
            if (count > 0) std::memcpy(At(block, 2), bytes, count);
            // The block is complete before it goes into the slot, so the slot never points at a
            // half-filled one.
            ReplaceHeapValue(FStringHeap, dataBuf, block);
            break;
        }
        case dtBlob:
        case dtMemo:
        case dtWideMemo: {
            TBlob* blob = BlobOfSlotValue(LoadPtr(dataBuf));
            // Unlike dtVariant, no object is created here: the slot must already hold a BLOB
            // handle before a value is written.
            platform::Assert(blob != nullptr, "Object for BLOB value = nil");
            if (dataType == dtWideMemo) {
                blob->SetAsWideString(platform::VarToStr(value));
            } else if (dataType == dtBlob && IsByteArray(value)) {
                // A binary BLOB reads back as a byte array; take one the same way.
                auto [bytes, count] = ByteArrayData(value);
                auto* first = static_cast<const uint8_t*>(bytes);
                blob->SetAsBytes(std::vector<uint8_t>(first, first + count));
            } else {
                // Takes dtMemo values and also any dtBlob value that is not a byte array, which is
                // stored as its ANSI text.
                blob->SetAsAnsiString(VariantAsAnsi(value));
            }
            break;
        }
        case dtVariant: {
            auto* object =
                static_cast<TVariantObject*>(static_cast<TSharedObject*>(LoadPtr(dataBuf)));
            // The holder is created on the first write and reused afterwards. It is stored as a
            // TSharedObject pointer because readers cast the slot back to that type first.
            if (object == nullptr) {
                object = new TVariantObject;
                StorePtr(dataBuf, static_cast<TSharedObject*>(object));
            }
            object->SetValue(value);
            break;
        }
        default:
            CannotConvert();
    }
}

// Null and empty Variants only set the null flag, attributes go through their top-level object,
// and other fields are written straight into the record. The field is marked as changed in each
// case, even if the new value equals the old one.
void TData::PutFieldAsVariant(TFieldDesc* field, void* recBuf, const Variant& value,
                              bool isDatabaseValue) {
    if (value.IsNull() || value.IsEmpty()) {
        SetNull(field, recBuf, true);
    } else if (field->GetHasParent()) {
        // Attributes of an object take their value through a buffer of the attribute's type.
        platform::Assert(!field->GetIsComplex(), "Invalid attribute data type");
        // Starts out as zeros, so bytes the conversion doesn't write are defined when the object
        // reads them. With complex types refused above, no heap pointer can be lost when this
        // buffer goes.
        std::vector<uint8_t> buffer(size_t(std::max(field->GetSize(), 1)) + 2, 0);
        PutDataAsVariant(buffer.data(), field->GetDataType(), field->GetSize(), field->GetLength(),
                         field->GetScale(), true, value, isDatabaseValue);
        if (TDBObject* object = GetTopLevelObject(field, recBuf))
            object->WriteAttributeValue(GetAttributePath(field), buffer.data());
    } else {
        PutDataAsVariant(At(recBuf, field->GetOffset()), field->GetDataType(), field->GetSize(),
                         field->GetLength(), field->GetScale(), field->GetHasParent(), value,
                         isDatabaseValue);
        // Cleared only after the value is stored, so a conversion that throws leaves both the null
        // flag and the changed mark as they were.
        SetNull(field, recBuf, false);
    }
    SetChanged(field, recBuf, true);
}

}  // namespace dal
