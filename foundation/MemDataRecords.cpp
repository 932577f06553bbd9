// The abstract record store: life cycle, descriptors and layout, field values, values held
// outside the record, record editing, navigation and cached-update defaults, BLOB access.

#include "foundation/MemDataRecords.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/MemDataBlob.h"
#include "foundation/MemDataSlots.h"
#include "foundation/MemUtils.h"
#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

using platform::StringView;
using namespace slots;

namespace {

// Relies on the text type codes lying together between dtAStr and dtExtWStr; a text type numbered
// outside that range would escape the blank trimming in GetField.
bool IsTextType(uint16_t dataType) {
    return dataType >= dtAStr && dataType <= dtExtWStr;
}

// For these types the slot holds a pointer to a counted buffer in FStringHeap, not a
// TSharedObject. Each routine that adds or drops references has to test this first, because the
// two kinds of pointer are released in different ways.
bool IsHeapTextType(uint16_t dataType) {
    return dataType == dtExtAStr || dataType == dtExtWStr || dataType == dtExtVarBytes;
}

// No type check is made here, so the caller must already know that the slot holds an object and
// not a string heap buffer.
TSharedObject* SharedObjectAt(const void* slot) {
    return static_cast<TSharedObject*>(LoadPtr(slot));
}

// The TBlob of a BLOB slot (made for a value held in the string heap), or nil.
TBlob* BlobAt(const void* slot) {
    return BlobOfSlotValue(LoadPtr(slot));
}

// Copies at most maxLen characters of zero-terminated text and terminates the copy; dest
// holds maxLen + 1 characters. With convertEOL a lone LF becomes CR LF, and a pair that
// would not fit whole is left out rather than split.
template <class C>
void CopyTextToDest(C* dest, const C* source, int maxLen, bool convertEOL) {
    int out = 0;
    if (maxLen < 0) maxLen = 0;
    // The length test comes before the character test, so a source without a terminator is still
    // read no further than maxLen characters.
    if (!convertEOL) {
        while (out < maxLen && source[out] != 0) ++out;
        std::memcpy(dest, source, size_t(out) * sizeof(C));
    } else {
        for (int i = 0; source[i] != 0 && out < maxLen; ++i) {
            C c = source[i];
            // A LF that already follows a CR is copied as it is, so text that has CR LF line ends
            // does not get a second CR.
            if (c == C('\n') && (i == 0 || source[i - 1] != C('\r'))) {
                // With maxLen 2, "a", LF, "b" gives just "a": one character is written and the
                // pair would need places 2 and 3. With maxLen 3 the result is "a", CR, LF.
                if (out + 2 > maxLen) break;
                dest[out++] = C('\r');
                dest[out++] = C('\n');
            } else {
                dest[out++] = c;
            }
        }
    }
    dest[out] = 0;
}

// Never looks at s[maxLen], so the source may be unterminated when it is at least maxLen
// characters long. A zero or negative maxLen gives 0.
template <class C>
int BoundedLength(const C* s, int maxLen) {
    int n = 0;
    while (n < maxLen && s[n] != 0) ++n;
    return n;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Life cycle

TData::TData() {
    // These four helpers belong to this object alone and live exactly as long as it does; closing
    // the store empties or reuses them but does not delete them.
    FConstraints = new TCRObjectList;
    FFieldConstraints = new TCRObjectList;
    FStringHeap = new TStringHeap;
    FFields = new TFieldDescs;
}

TData::~TData() {
    delete FFields;
    delete FStringHeap;
    delete FFieldConstraints;
    delete FConstraints;
}

// Closing happens here and not in the destructor because InternalClose belongs to the subclass,
// and by the time ~TData runs the derived part of the object no longer exists. The descriptors are
// cleared while OnFieldsChanged can still be called.
void TData::BeforeDestruction() {
    Close();
    ClearFields();
    platform::TObject::BeforeDestruction();
}

// Does nothing on an open store. FActive becomes true only after the data is open and the filter
// compiled, so a failure at any step leaves the store closed and passes the exception on.
void TData::Open() {
    if (FActive) return;
    try {
        InitData();
        InternalOpen(false);
        if (!fFilterText.empty()) {
            try {
                CompileFilter();
            } catch (...) {
                // InternalOpen has succeeded at this point, so it must be undone before the outer
                // handler frees the data. When InternalOpen itself throws, InternalClose is not
                // called.
                InternalClose();
                throw;
            }
        }
    } catch (...) {
        FreeData();
        DropFilterExpression();
        throw;
    }
    FActive = true;
}

// May be called on a store that is not open: InternalClose is then skipped, but the data, the
// automatic descriptors and the compiled filter are still dropped.
void TData::Close() {
    // The store is closed afterwards even when the subclass's close fails.
    platform::ScopeExit cleanUp(platform::QuietOnUnwind([this] {
        FActive = false;
        FreeData();
        // A prepared store keeps its descriptors across Close, so it can be opened again with
        // them; UnPrepare is what clears them then.
        if (FAutoInitFields && !FPrepared) ClearFields();
        DropFilterExpression();
    }));
    // Runs before the clean-up above, which waits for the end of the scope, so the subclass closes
    // while FActive is still true and the data still exists.
    if (FActive) InternalClose();
}

void TData::Reopen() {
    Close();
    Open();
}

void TData::Prepare() {
    InternalPrepare();
    // Set only when InternalPrepare returns normally; if it throws, the store stays unprepared and
    // UnPrepare will do nothing.
    FPrepared = true;
}

void TData::UnPrepare() {
    if (!FPrepared) return;
    // The flag goes down first, so the store counts as unprepared even if InternalUnPrepare
    // throws.
    FPrepared = false;
    if (FAutoInitFields) ClearFields();
    InternalUnPrepare();
}

void TData::InitData() {
    // Both ends are true at once, which is the state of an empty set with no current record.
    FBOF = true;
    FEOF = true;
    FRecordCount = 0;
    FRecordNoOffset = 0;
}

// ---------------------------------------------------------------------------------------
// Field descriptors and layout

void TData::InitFields() {
    // The order matters: the sizes are computed from the finished descriptors, and
    // InitCalcRecordSize starts its offsets at the FRecordSize that InitRecordSize has just set.
    // The owner is told last, when the layout is complete.
    InternalInitFieldDescs();
    InitRecordSize();
    InitCalcRecordSize();
    if (OnFieldsChanged) OnFieldsChanged();
}

void TData::ClearFields() {
    FFields->Clear();
    if (OnFieldsChanged) OnFieldsChanged();
}

void TData::InternalInitFieldDescs() {
    if (FAutoInitFields) {
        // The owner hears of the new descriptors once, not of the clearing in between.
        {
            platform::Restore silent(OnFieldsChanged, nullptr);
            ClearFields();
        }
        // CreateFieldDescs can set this flag to vouch for its names, which saves the pass over
        // them. The promise is dropped when OnGetCachedFields changes the number of fields, and
        // the flag is lowered again afterwards so that it cannot carry over to the next call.
        fFieldNamesUnique = false;
        CreateFieldDescs();
        const int described = FFields->Count();
        if (OnGetCachedFields) OnGetCachedFields();
        // Cached fields may bring names of their own.
        if (!fFieldNamesUnique || FFields->Count() != described) MakeFieldNamesUnique();
        fFieldNamesUnique = false;
    }
    // Done even when the descriptors were not created here, since the loops over complex and BLOB
    // fields are skipped entirely while these flags are false.
    CheckHasBlobFields();
    CheckHasComplexFields();
}

namespace {

char16_t FoldAscii(char16_t c) {
    return c >= u'a' && c <= u'z' ? char16_t(c - (u'a' - u'A')) : c;
}

// Whether every name is printable ASCII, none is empty and no two are equal ignoring case:
// then no name changes. Such names compare equal under the collator exactly when they are
// equal ASCII letter case aside, so the collator's order is needed only for the rest.
bool PlainDistinctNames(const std::vector<TFieldDesc*>& list) {
    // Compares the length first and the folded letters second. The order is not alphabetical and
    // need not be: it only has to be consistent and bring equal names together.
    auto less = [](platform::StringView a, platform::StringView b) {
        if (a.size() != b.size()) return a.size() < b.size();
        for (size_t i = 0; i < a.size(); ++i)
            if (FoldAscii(a[i]) != FoldAscii(b[i])) return FoldAscii(a[i]) < FoldAscii(b[i]);
        return false;
    };
    // Two names are the same when neither sorts before the other, so equality cannot drift apart
    // from the order used for sorting.
    auto same = [&](platform::StringView a, platform::StringView b) {
        return !less(a, b) && !less(b, a);
    };
    // A single empty or non-ASCII name makes the answer false. False therefore means "not proven",
    // not "duplicates exist", and the caller has to go on with the full comparison.
    for (const TFieldDesc* field : list) {
        const String& name = field->GetName();
        if (name.empty() || !platform::IsPrintableAscii(name)) return false;
    }
    // A result's few columns are compared pairwise; many are sorted first.
    constexpr size_t PairwiseLimit = 32;
    // At the limit of 32 names this makes at most 32 * 31 / 2 = 496 comparisons and allocates
    // nothing.
    if (list.size() <= PairwiseLimit) {
        for (size_t i = 1; i < list.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                if (same(list[i]->GetName(), list[j]->GetName())) return false;
        return true;
    }
    std::vector<platform::StringView> names;
    names.reserve(list.size());
    for (const TFieldDesc* field : list) names.emplace_back(field->GetName());
    // After sorting, equal names are neighbours, so one pass over adjacent pairs finds any
    // duplicate.
    std::sort(names.begin(), names.end(), less);
    for (size_t i = 1; i < names.size(); ++i)
        if (same(names[i - 1], names[i])) return false;
    return true;
}

}  // namespace

// Child fields are left out because they are reached through their parent's name. A false result
// may only mean that some name needs the collator, as MakeFieldNamesUnique applies it.
bool TData::FieldNamesAlreadyUnique() const {
    std::vector<TFieldDesc*> list;
    list.reserve(size_t(FFields->Count()));
    for (int i = 0; i < FFields->Count(); ++i) {
        TFieldDesc* field = FFields->GetItems(i);
        if (!field->GetHasParent()) list.push_back(field);
    }
    return PlainDistinctNames(list);
}

// Gives repeated and empty names a numbered suffix. Three fields named A end up as A, A plus
// separator and 1, and A plus separator and 2; if some other field already has the first of these
// names, the number moves on until FindField finds nothing.
void TData::MakeFieldNamesUnique() {
    std::vector<TFieldDesc*> list;
    list.reserve(size_t(FFields->Count()));
    for (int i = 0; i < FFields->Count(); ++i) {
        TFieldDesc* field = FFields->GetItems(i);
        if (field->GetHasParent()) continue;
        // The Reserved mark serves here as scratch space meaning "equal to a neighbour". It is
        // cleared up front, so the early return below leaves no marks behind either.
        field->SetReserved(false);
        list.push_back(field);
    }
    if (PlainDistinctNames(list)) return;
    // Equal names become adjacent, with the lowest field number first, and that field is the one
    // that keeps its name unchanged.
    std::stable_sort(list.begin(), list.end(), [](const TFieldDesc* a, const TFieldDesc* b) {
        int c = platform::AnsiCompareText(a->GetName(), b->GetName());
        return c != 0 ? c < 0 : a->GetFieldNo() < b->GetFieldNo();
    });
    for (size_t i = 1; i < list.size(); ++i) {
        if (platform::AnsiCompareText(list[i - 1]->GetName(), list[i]->GetName()) == 0) {
            // Both neighbours are marked, so in a run of three equal names each one gets the mark,
            // including the first.
            list[i - 1]->SetReserved(true);
            list[i]->SetReserved(true);
        }
    }

    int n = 0;
    const TFieldDesc* prev = nullptr;
    for (TFieldDesc* field : list) {
        String name = field->GetName();
        if (!field->GetReserved() && !name.empty()) {
            n = 0;
        } else {
            // n is the next suffix number. Above 1 it means the previous field was given suffix n
            // - 1, so that suffix is cut off again to recover the name it had before. If this
            // differs from the current name a new group has begun and n returns to 0.
            if (n > 1 && prev != nullptr) {
                // A new group of equal names starts its counter again.
                String prevBase = prev->GetName();
                String suffix = String(UniqueFieldIndexSeparator) + platform::IntToStr(n - 1);
                if (prevBase.size() >= suffix.size() &&
                    prevBase.compare(prevBase.size() - suffix.size(), suffix.size(), suffix) == 0)
                    prevBase.resize(prevBase.size() - suffix.size());
                if (!platform::AnsiSameText(prevBase, name)) n = 0;
            }
            // The first field of a group arrives with n at 0 and keeps its name, while an empty
            // name gets a suffix even then.
            if (n > 0 || name.empty()) {
                String candidate = name + UniqueFieldIndexSeparator + platform::IntToStr(n);
                while (FFields->FindField(candidate) != nullptr) {
                    ++n;
                    candidate = name + UniqueFieldIndexSeparator + platform::IntToStr(n);
                }
                field->SetName(candidate);
            }
            ++n;
        }
        prev = field;
    }
    for (TFieldDesc* field : list) field->SetReserved(false);
}

// Child fields live inside their parent's object and calculated fields in the area after the
// record, so neither takes space in the stored data.
bool TData::IsFieldWithSlot(const TFieldDesc* field) const {
    return !field->GetHasParent() && field->GetFieldDescKind() != fdkCalculated;
}

// Counts every descriptor, including child and calculated fields, because InitRecord addresses the
// indicators by field number without gaps.
int32_t TData::GetIndicatorSize() const {
    return GetIndicatorItemSize() * FFields->Count();
}

// Lays a record out as field data, then the Null indicators, then a pad byte if the total is odd.
// Offsets follow the order of the descriptors, so changing that order or any field size makes
// existing record buffers unreadable.
void TData::InitRecordSize() {
    int32_t size = 0;
    for (TFieldDesc* field : FFields->All()) {
        if (!IsFieldWithSlot(field)) continue;
        // The text is later accessed through char16_t pointers, which need an even address. After
        // a 3-byte field at offset 0, a dtWStr field moves from offset 3 to 4.
        if (field->GetDataType() == dtWStr && (size & 1) != 0) ++size;
        field->SetOffset(size);
        size += field->GetSize();
    }
    FDataSize = size;
    FRecordSize = size + GetIndicatorSize();
    if ((FRecordSize & 1) != 0) ++FRecordSize;
}

// Places the calculated fields behind the stored record, so their offsets count from the start of
// the whole buffer. With FRecordSize 20 and one 8-byte field, the offset is 20, FCalcDataSize 8,
// and FCalcRecordSize 9 rounded up to 10.
void TData::InitCalcRecordSize() {
    int32_t size = FRecordSize;
    int32_t count = 0;
    for (TFieldDesc* field : FFields->All()) {
        if (field->GetFieldDescKind() != fdkCalculated || field->GetHasParent()) continue;
        if (field->GetDataType() == dtWStr && (size & 1) != 0) ++size;
        field->SetOffset(size);
        size += field->GetSize();
        // Numbers the calculated fields from 1 in layout order; one indicator byte is reserved for
        // each behind the calculated data.
        field->SetActualFieldNo(++count);
    }
    FCalcDataSize = size - FRecordSize;
    FCalcRecordSize = FCalcDataSize + count;
    if (FCalcRecordSize != 0 && (FCalcRecordSize & 1) != 0) ++FCalcRecordSize;
}

bool TData::HasFields(std::span<const uint16_t> fieldTypes) const {
    for (int i = 0; i < FFields->Count(); ++i) {
        uint16_t dataType = FFields->GetItems(i)->GetDataType();
        if (std::find(fieldTypes.begin(), fieldTypes.end(), dataType) != fieldTypes.end())
            return true;
    }
    return false;
}

// Two dtBytes fields match only at the same length. BLOB fields are never equal, not even to a
// field of the same type.
bool TData::IsEqualDataType(const TFieldDesc* field1, const TFieldDesc* field2) const {
    if (field1->GetDataType() != field2->GetDataType()) return false;
    if (field1->GetDataType() == dtBytes && field1->GetLength() != field2->GetLength())
        return false;
    return !field1->GetIsBlob();
}

// PostRecord and CancelRecord visit BLOB slots only while this flag is set, so it has to be
// computed again whenever the descriptors change.
bool TData::CheckHasBlobFields() {
    const auto fields = FFields->All();
    FHasBlobFields = std::any_of(fields.begin(), fields.end(),
                                 [](const TFieldDesc* field) { return field->GetIsBlob(); });
    return FHasBlobFields;
}

// The flag guards creation, reference counting and release of values outside the record, and also
// the zeroing in InitRecord. If it were false with such fields present, their slots would hold
// stray bytes and their values would leak.
bool TData::CheckHasComplexFields() {
    const auto fields = FFields->All();
    FHasComplexFields = std::any_of(fields.begin(), fields.end(),
                                    [](const TFieldDesc* field) { return field->GetIsComplex(); });
    return FHasComplexFields;
}

// Element 3 is named "[3]". GetAttributePath joins such a name to its array without a dot.
String TData::GetChildFieldName(int n) const {
    return u"[" + platform::IntToStr(n) + u"]";
}

// ---------------------------------------------------------------------------------------
// Null indicators and field buffers

uint8_t* TData::IndicatorOf(const TFieldDesc* field, void* recBuf) const {
    return static_cast<uint8_t*>(recBuf) + IndicatorOffsetOf(field);
}

bool TData::GetNull(TFieldDesc* field, void* recBuf) {
    if (field->GetHasParent()) return GetChildFieldIsNull(field, recBuf);
    // Only the value 1 means Null; any other byte reads as not Null.
    bool isNull = *IndicatorOf(field, recBuf) == 1;
    // For a BLOB the indicator can be out of date, so a Null reading is checked against the
    // content. This check may write to the record: it lowers the indicator once content is found.
    if (isNull && field->GetIsBlob()) isNull = GetNullByBlob(field, recBuf);
    return isNull;
}

void TData::SetNull(TFieldDesc* field, void* recBuf, bool value) {
    if (field->GetHasParent()) {
        // Writing nullptr to the attribute makes it Null. There is nothing to do for false, since
        // a child field becomes not Null when a value is written to its object.
        if (value) {
            if (TDBObject* object = GetTopLevelObject(field, recBuf))
                object->WriteAttributeValue(GetAttributePath(field), nullptr);
        }
        return;
    }
    *IndicatorOf(field, recBuf) = value ? 1 : 0;
    // A BLOB with content reads as not Null whatever its indicator says, so making it Null
    // empties it (undone by Cancel through the rollback copy).
    if (value && field->GetIsBlob()) {
        void* slot = LoadPtr(At(recBuf, field->GetOffset()));
        if (slot == nullptr) return;
        if (TBlob* blob = BlobOfSlotValue(slot); !blob->IsEmpty()) blob->Clear();
    }
}

bool TData::GetNullByBlob(TFieldDesc* field, void* recBuf) {
    void* value = LoadPtr(At(recBuf, field->GetOffset()));
    if (value == nullptr) return true;
    // A held value has bytes until a TBlob is made for it; then the TBlob answers.
    if (THeldBlobBytes bytes; !IsHeldBlobValue(value) || !ReadHeldBlob(value, bytes)) {
        if (BlobOfSlotValue(value)->IsEmpty()) return true;
    }
    *IndicatorOf(field, recBuf) = 0;
    return false;
}

// For an ordinary field the result points into recBuf itself, so it is valid only as long as that
// buffer and writing through it changes the record. A child field may instead deliver a separate
// buffer, with nativeBuffer false, which the caller then has to release.
void* TData::GetFieldBuf(void* recBuf, TFieldDesc* field, uint16_t& dataType, bool& isBlank,
                         bool& nativeBuffer) {
    dataType = field->GetDataType();
    if (field->GetHasParent()) {
        void* buffer = nullptr;
        GetChildField(field, recBuf, nativeBuffer, isBlank, buffer);
        return buffer;
    }
    isBlank = GetNull(field, recBuf);
    nativeBuffer = true;
    return At(recBuf, field->GetOffset());
}

void* TData::GetMappedFieldBuf(void* recBuf, TFieldDesc* field, uint16_t& dataType,
                               int32_t& fieldLength, bool& hasParent, bool& isFixed, bool& isBlank,
                               bool& nativeBuffer) {
    fieldLength = field->GetLength();
    hasParent = field->GetHasParent();
    isFixed = field->GetFixed();
    return GetFieldBuf(recBuf, field, dataType, isBlank, nativeBuffer);
}

void* TData::AllocFieldBuf(size_t size) {
    // The memory comes zeroed. A request for 0 bytes is raised to 1 because calloc may answer such
    // a request with null, which would look like a lack of memory.
    void* buf = std::calloc(1, size == 0 ? 1 : size);
    if (buf == nullptr) throw platform::EOutOfMemory(u"Out of memory");
    return buf;
}

// Takes buffers from AllocFieldBuf; the two form a calloc and free pair and must not be mixed with
// new or delete.
void TData::FreeFieldBuf(void* buf) {
    std::free(buf);
}

// ---------------------------------------------------------------------------------------
// Reading and writing values

void TData::GetField(TFieldDesc* field, void* recBuf, void* dest, bool needConvert, bool& isBlank) {
    isBlank = GetNull(field, recBuf);
    // A null dest turns the call into a plain Null test.
    if (dest == nullptr) return;
    // The handle of a Null BLOB or object is still handed out, so the caller reaches it.
    if (isBlank && !field->GetIsBlob() && !field->GetIsObject()) return;

    if (field->GetHasParent()) {
        bool native = true, blank = true;
        void* buffer = nullptr;
        GetChildField(field, recBuf, native, blank, buffer);
        // The object may have handed out a copy made for this call. Holding it to the end of the
        // block keeps it alive while GetFieldData reads it and also releases it if that throws.
        auto freeCopy = HoldFieldBuf(buffer, native);
        if (buffer != nullptr) GetFieldData(field, buffer, dest, needConvert);
    } else {
        GetFieldData(field, At(recBuf, field->GetOffset()), dest, needConvert);
    }

    uint16_t dataType = field->GetDataType();
    // Trimming works on the caller's copy, so the record keeps its trailing blanks.
    if (!isBlank && IsTextType(dataType) && TrimApplies(field->GetFixed())) {
        if (dataType == dtAStr || dataType == dtExtAStr)
            StrTrimRight(static_cast<char*>(dest),
                         dataType == dtAStr && field->GetFixed() ? field->GetLength() : -1);
        else
            WideStrTrimRight(static_cast<char16_t*>(dest));
    }
}

// Copies from a slot, or from a child field's buffer, to the caller's memory. For text fields dest
// needs room for length + 1 characters, because the terminator is written after the cut at length.
void TData::GetFieldData(TFieldDesc* field, void* fieldBuf, void* dest, bool /*needConvert*/) {
    const int length = field->GetLength();
    switch (field->GetDataType()) {
        case dtAStr:
            CopyTextToDest(static_cast<char*>(dest), static_cast<const char*>(fieldBuf), length,
                           NeedConvertEOL());
            break;
        case dtExtAStr: {
            auto* text = static_cast<const char*>(LoadPtr(fieldBuf));
            // A Null text field has no heap buffer, so callers must test for Null before coming
            // here; GetField returns early in that case.
            platform::Assert(text != nullptr, "Ext string field without heap buffer");
            CopyTextToDest(static_cast<char*>(dest), text, length, NeedConvertEOL());
            break;
        }
        case dtWStr:
            CopyTextToDest(static_cast<char16_t*>(dest), static_cast<const char16_t*>(fieldBuf),
                           length, NeedConvertEOL());
            break;
        case dtExtWStr: {
            auto* text = static_cast<const char16_t*>(LoadPtr(fieldBuf));
            platform::Assert(text != nullptr, "Ext string field without heap buffer");
            CopyTextToDest(static_cast<char16_t*>(dest), text, length, NeedConvertEOL());
            break;
        }
        case dtFMTBCD:
            std::memcpy(dest, fieldBuf, sizeof(platform::TBcd));
            break;
        case dtDate:
            GetDateFromBuf(fieldBuf, dest, field->GetHasParent(), dfDate);
            break;
        case dtTime:
            GetDateFromBuf(fieldBuf, dest, field->GetHasParent(), dfTime);
            break;
        case dtDateTime:
            GetDateFromBuf(fieldBuf, dest, field->GetHasParent(), dfMSecs);
            break;
        case dtBytes:
            std::memcpy(dest, fieldBuf, size_t(length));
            break;
        case dtVarBytes: {
            // A 2-byte count precedes the bytes. It is capped at the declared length: a stored
            // count of 12 in a field of length 10 delivers the count 10 and ten bytes.
            uint16_t count = std::min<uint16_t>(Load<uint16_t>(fieldBuf), uint16_t(length));
            Store<uint16_t>(dest, count);
            std::memcpy(At(dest, 2), At(fieldBuf, 2), count);
            break;
        }
        case dtExtVarBytes: {
            const void* block = LoadPtr(fieldBuf);
            // A slot without a block reads as zero bytes and is not an error.
            uint16_t count = block == nullptr ? 0 : Load<uint16_t>(block);
            count = std::min<uint16_t>(count, uint16_t(length));
            Store<uint16_t>(dest, count);
            if (count > 0) std::memcpy(At(dest, 2), At(block, 2), count);
            break;
        }
        case dtVariant: {
            // The value is assigned to dest, not copied byte by byte, so dest must already be a
            // constructed Variant.
            auto* object = static_cast<TVariantObject*>(SharedObjectAt(fieldBuf));
            *static_cast<platform::Variant*>(dest) =
                object != nullptr ? object->GetValue() : platform::Variant();
            break;
        }
        default:
            // Only the handle is copied and no reference is added, so the caller must not keep it
            // beyond the life of the record's own reference.
            if (field->GetIsSharedObject())
                std::memcpy(dest, fieldBuf, HandleSlotSize);
            else
                std::memcpy(dest, fieldBuf, size_t(field->GetSize()));
            break;
    }
}

void TData::PutField(TFieldDesc* field, void* recBuf, const void* source, bool needConvert,
                     bool isDatabaseValue) {
    // Checked before a single byte of the record is written, so a value refused by an exception
    // leaves the old one in place.
    if (TFieldConstraint* constraint = field->GetCustomConstraint())
        CheckConstraint(field, recBuf, source, constraint);

    if (source == nullptr) {
        SetNull(field, recBuf, true);
        SetChanged(field, recBuf, true);
        return;
    }
    if (field->GetHasParent()) {
        // Child fields have no slot and no indicator in the record, so the value goes into the
        // object of the outermost parent and the steps below are bypassed.
        if (TDBObject* object = GetTopLevelObject(field, recBuf))
            object->WriteAttributeValue(GetAttributePath(field), source);
        SetChanged(field, recBuf, true);
        return;
    }

    void* fieldBuf = At(recBuf, field->GetOffset());
    PutFieldData(field, fieldBuf, source, needConvert, isDatabaseValue);

    bool isNull = false;
    // The test looks at the text as stored, not at the source. With either flag set an empty
    // string becomes Null; with neither it stays a value that is empty but not Null.
    if (FSetEmptyStrToNull || FRequireEmptyStrToNull) {
        switch (field->GetDataType()) {
            case dtAStr:
                isNull = Load<char>(fieldBuf) == 0;
                break;
            case dtWStr:
                isNull = Load<char16_t>(fieldBuf) == 0;
                break;
            case dtExtAStr: {
                auto* text = static_cast<const char*>(LoadPtr(fieldBuf));
                isNull = text == nullptr || text[0] == 0;
                break;
            }
            case dtExtWStr: {
                auto* text = static_cast<const char16_t*>(LoadPtr(fieldBuf));
                isNull = text == nullptr || text[0] == 0;
                break;
            }
            default:
                break;
        }
    }
    // Needed for ordinary values too: the slot may have been Null before, and PutFieldData does
    // not touch the indicator.
    SetNull(field, recBuf, isNull);
    SetChanged(field, recBuf, true);
}

// Replaces only what the slot holds. The Null indicator and the changed mark are left to PutField,
// so a direct caller has to keep them in step.
void TData::PutFieldData(TFieldDesc* field, void* fieldBuf, const void* source,
                         bool /*needConvert*/, bool isDatabaseValue) {
    const int length = field->GetLength();
    switch (field->GetDataType()) {
        case dtAStr:
        case dtGuid: {
            // One byte is kept for the terminator: a slot of 11 bytes takes at most 10 characters,
            // and longer text is cut without an error.
            int room = std::max(field->GetSize() - 1, 0);
            int n = source == nullptr ? 0 : BoundedLength(static_cast<const char*>(source), room);
            if (n > 0) std::memcpy(fieldBuf, source, size_t(n));
            static_cast<char*>(fieldBuf)[n] = 0;
            break;
        }
        case dtExtAStr:
        case dtExtWStr: {
            // The copy is made before the old buffer goes: the source may be that buffer.
            void* old = LoadPtr(fieldBuf);
            void* copy = nullptr;
            if (source != nullptr)
                copy = field->GetDataType() == dtExtAStr
                           ? static_cast<void*>(
                                 FStringHeap->AllocStr(static_cast<const char*>(source)))
                           : static_cast<void*>(
                                 FStringHeap->AllocWideStr(static_cast<const char16_t*>(source)));
            StorePtr(fieldBuf, copy);
            // Drops only this slot's reference; another record buffer that shares the old text
            // keeps it.
            if (old != nullptr) FStringHeap->DisposeBuf(old);
            break;
        }
        case dtWStr: {
            // Bounded by both the declared length and the slot, whose last character is the
            // terminator: a 22-byte slot holds 22 / 2 - 1 = 10 characters.
            int room = std::min<int>(length, std::max(field->GetSize() / 2 - 1, 0));
            int n =
                source == nullptr ? 0 : BoundedLength(static_cast<const char16_t*>(source), room);
            if (n > 0) std::memcpy(fieldBuf, source, size_t(n) * 2);
            Store<char16_t>(At(fieldBuf, n * 2), 0);
            break;
        }
        case dtFloat: {
            double value = Load<double>(source);
            // Values that come from the database are stored exactly as received; only values from
            // elsewhere are rounded to the field's scale.
            if (!isDatabaseValue) value = RoundToScale(value, field->GetScale());
            Store<double>(fieldBuf, value);
            break;
        }
        case dtDate:
            PutDateToBuf(fieldBuf, source, field->GetHasParent(), dfDate);
            break;
        case dtTime:
            PutDateToBuf(fieldBuf, source, field->GetHasParent(), dfTime);
            break;
        case dtDateTime:
            PutDateToBuf(fieldBuf, source, field->GetHasParent(), dfMSecs);
            break;
        case dtBytes:
            std::memcpy(fieldBuf, source, size_t(std::min(length, field->GetSize())));
            break;
        case dtVarBytes: {
            // Two bytes of the slot belong to the count, so a 12-byte slot has room for 10 data
            // bytes whatever the source announces.
            int room = std::min(length, field->GetSize() - 2);
            uint16_t count = Load<uint16_t>(source);
            if (count > room) count = uint16_t(std::max(room, 0));
            Store<uint16_t>(fieldBuf, count);
            std::memcpy(At(fieldBuf, 2), At(source, 2), count);
            break;
        }
        case dtExtVarBytes: {
            void* old = LoadPtr(fieldBuf);
            void* block = nullptr;
            if (source != nullptr) {
                uint16_t count = Load<uint16_t>(source);
                // The block is sized by the source's own count and not by the declared length;
                // GetFieldData applies the length when the value is read.
                block = FStringHeap->NewBuf(2 + count);
                std::memcpy(block, source, size_t(2) + count);
            }
            StorePtr(fieldBuf, block);
            // Released only after the new block has been filled, since the source may be the old
            // block itself.
            if (old != nullptr) FStringHeap->DisposeBuf(old);
            break;
        }
        case dtVariant: {
            // An existing object is changed in place, so every buffer that shares it sees the new
            // value. EditRecord prevents this for the stored record by giving it an object of its
            // own before the edit.
            auto* object = static_cast<TVariantObject*>(SharedObjectAt(fieldBuf));
            if (object == nullptr) {
                object = new TVariantObject;
                StorePtr(fieldBuf, static_cast<TSharedObject*>(object));
            }
            object->SetValue(source != nullptr ? *static_cast<const platform::Variant*>(source)
                                               : platform::Variant());
            break;
        }
        default:
            // The handle is stored as it is: the old one is not released and the new one gains no
            // reference, so counting them is up to the caller.
            if (field->GetIsSharedObject())
                std::memcpy(fieldBuf, source, HandleSlotSize);
            else
                std::memcpy(fieldBuf, source, size_t(field->GetSize()));
            break;
    }
}

// Rounds half away from zero: at scale 1, 1.25 becomes 12.5, then 13, then 1.3, and -1.25 becomes
// -1.3.
double TData::RoundToScale(double value, int scale) {
    static constexpr double Powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                        1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
    constexpr double Limit = 1125899906842624.0;  // 2^50
    // The comparison is written in negated form so that NaN, for which every comparison is false,
    // is also returned unchanged along with infinities and very large values.
    if (scale < 1 || value == 0 || !(std::fabs(value) < Limit)) return value;
    double factor = 1;
    int rest = scale;
    // The table ends at 18, so scale 20 is built up as 1e18 * 1e2.
    while (rest > 18) {
        factor *= Powers[18];
        rest -= 18;
    }
    factor *= Powers[rest];
    double scaled = value * factor;
    // The value already fits the scale. Returning it untouched avoids the tiny change that
    // multiplying and dividing again could bring.
    if (scaled == std::trunc(scaled)) return value;
    scaled = std::trunc(scaled + (scaled < 0 ? -0.5 : 0.5));
    return scaled / factor;
}

// The record always keeps a date-time as a double; the format decides what dest receives. dfMSecs
// and dfDateTime write 8 bytes, dfTime and dfDate a 4-byte integer, so dest has to match the
// format.
void TData::GetDateFromBuf(const void* buf, void* date, bool /*hasParent*/, TDateFormat format) {
    double value = Load<double>(buf);
    switch (format) {
        case dfMSecs:
            Store<double>(date,
                          double(platform::TimeStampToMSecs(platform::DateTimeToTimeStamp(value))));
            break;
        case dfDateTime:
            Store<double>(date, value);
            break;
        case dfTime:
            Store<int32_t>(date, platform::DateTimeToTimeStamp(value).Time);
            break;
        case dfDate:
            Store<int32_t>(date, platform::DateTimeToTimeStamp(value).Date);
            break;
    }
}

// The reverse of GetDateFromBuf: the source is a double or a 4-byte integer depending on the
// format, and the slot always receives a date-time as a double.
void TData::PutDateToBuf(void* buf, const void* date, bool /*hasParent*/, TDateFormat format) {
    switch (format) {
        case dfMSecs: {
            double msecs = Load<double>(date);
            // Beyond 9999-12-31 or not a number: no time stamp holds it.
            if (!(std::fabs(msecs) < 1e15))
                throw platform::EConvertError(u"Invalid date-time value");
            // Halves to even, as the platform rounds.
            auto whole = int64_t(std::nearbyint(msecs));
            Store<double>(buf, platform::TimeStampToDateTime(platform::MSecsToTimeStamp(whole)));
            break;
        }
        case dfDateTime:
            Store<double>(buf, Load<double>(date));
            break;
        case dfTime: {
            platform::TTimeStamp stamp;
            stamp.Time = Load<int32_t>(date);
            // DateDelta is day zero of a date-time, so the stored value consists of the time of
            // day alone.
            stamp.Date = platform::DateDelta;
            Store<double>(buf, TimeStampToDateTimeChecked(stamp));
            break;
        }
        case dfDate: {
            platform::TTimeStamp stamp;
            stamp.Date = Load<int32_t>(date);
            Store<double>(buf, TimeStampToDateTimeChecked(stamp));
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Values held outside the record

void TData::CreateComplexFields(void* recBuf, bool withBlob) {
    // The slots are overwritten without releasing what they hold, so the buffer must be new or its
    // values must be owned by another buffer.
    if (!FHasComplexFields) return;
    for (int i = 0; i < FFields->Count(); ++i) {
        TFieldDesc* field = FFields->GetItems(i);
        if (!field->GetIsComplex() || !IsFieldWithSlot(field)) continue;
        // With withBlob false a BLOB slot is left as it is, so a copied record goes on sharing its
        // BLOB with the original.
        if (field->GetIsBlob() && !withBlob) continue;
        CreateComplexField(recBuf, field);
    }
}

void TData::CreateComplexField(void* recBuf, TFieldDesc* field) {
    void* slot = At(recBuf, field->GetOffset());
    switch (field->GetDataType()) {
        case dtExtAStr:
        case dtExtWStr:
        case dtExtVarBytes:
            StorePtr(slot, nullptr);
            break;
        case dtVariant:
            StorePtr(slot, static_cast<TSharedObject*>(new TVariantObject));
            break;
        default:
            if (field->GetIsBlob()) {
                TBlob* blob = new TCompressedBlob(field->GetDataType() == dtWideMemo);
                // Lets the BLOB restore its earlier content, which CancelRecord depends on.
                blob->EnableRollback();
                SetBlob(field, recBuf, blob);
            } else {
                StorePtr(slot, nullptr);
            }
            break;
    }
}

// Used after a record's bytes have been duplicated: both buffers then hold the same pointers, and
// each value needs one more reference so that both can be freed. BLOBs are always included, so the
// matching release is FreeComplexFields with withBlob true.
void TData::AddRefComplexFields(void* recBuf, bool createMissing) {
    if (!FHasComplexFields) return;
    for (int i = 0; i < FFields->Count(); ++i) {
        TFieldDesc* field = FFields->GetItems(i);
        if (!field->GetIsComplex() || !IsFieldWithSlot(field)) continue;
        void* slot = At(recBuf, field->GetOffset());
        void* value = LoadPtr(slot);
        if (IsHeapTextType(field->GetDataType())) {
            // A null pointer is the ordinary state of an empty text slot, so nothing is created
            // for it even when createMissing is set.
            if (value != nullptr) FStringHeap->AddRef(value);
        } else if (value != nullptr) {
            AddRefBlobSlotValue(*FStringHeap, value);
        } else if (createMissing) {
            CreateComplexField(recBuf, field);
        }
    }
}

void TData::FreeComplexFields(void* recBuf, bool withBlob) {
    if (!FHasComplexFields) return;
    for (int i = 0; i < FFields->Count(); ++i) {
        TFieldDesc* field = FFields->GetItems(i);
        if (!field->GetIsComplex() || !IsFieldWithSlot(field)) continue;
        if (field->GetIsBlob() && !withBlob) continue;
        FreeComplexField(recBuf, field);
    }
}

// Drops this buffer's reference. The slot becomes nil only when that was the last one; otherwise
// it keeps its pointer without owning it, so the same buffer must not be freed a second time.
void TData::FreeComplexField(void* recBuf, TFieldDesc* field) {
    void* slot = At(recBuf, field->GetOffset());
    void* value = LoadPtr(slot);
    if (value == nullptr) return;
    if (IsHeapTextType(field->GetDataType())) {
        // An emptied heap has already taken its buffers with it, so even reading the reference
        // count would touch memory that is gone.
        if (FStringHeap->GetEmpty()) return;
        // Has to be read before DisposeBuf, because the buffer and its count may not exist
        // afterwards.
        bool last = TStringHeap::BufRefCount(value) == TStringHeap::RefOwned;
        FStringHeap->DisposeBuf(value);
        if (last) StorePtr(slot, nullptr);
    } else if (IsHeldBlobValue(value)) {
        // A cleared heap took its held values with it.
        if (FStringHeap->GetEmpty()) return;
        if (ReleaseBlobSlotValue(*FStringHeap, value)) StorePtr(slot, nullptr);
    } else {
        auto* object = static_cast<TSharedObject*>(value);
        // Read before Release for the same reason: the object may delete itself there.
        bool last = object->GetRefCount() == 1;
        object->Release();
        if (last) StorePtr(slot, nullptr);
    }
}

// Gives dest its own text, bytes and variants. The withBlob flag only decides whether BLOB fields
// are visited; CopyComplexField leaves their slots alone in either case.
void TData::CopyComplexFields(void* source, void* dest, bool withBlob) {
    if (!FHasComplexFields) return;
    for (int i = 0; i < FFields->Count(); ++i) {
        TFieldDesc* field = FFields->GetItems(i);
        if (!field->GetIsComplex() || !IsFieldWithSlot(field)) continue;
        if (field->GetIsBlob() && !withBlob) continue;
        CopyComplexField(source, dest, field);
    }
}

// Text and byte slots of dest are overwritten without releasing their old content, so dest must
// not own any.
void TData::CopyComplexField(void* source, void* dest, TFieldDesc* field) {
    const void* sourceSlot = At(source, field->GetOffset());
    void* destSlot = At(dest, field->GetOffset());
    void* value = LoadPtr(sourceSlot);
    switch (field->GetDataType()) {
        case dtExtAStr:
            StorePtr(destSlot, FStringHeap->AllocStr(static_cast<const char*>(value)));
            break;
        case dtExtWStr:
            StorePtr(destSlot, FStringHeap->AllocWideStr(static_cast<const char16_t*>(value)));
            break;
        case dtExtVarBytes: {
            void* block = nullptr;
            if (value != nullptr) {
                // The count does not include its own two bytes: a value of 5 bytes needs a block
                // of 7.
                size_t bytes = size_t(2) + Load<uint16_t>(value);
                block = FStringHeap->NewBuf(int(bytes));
                std::memcpy(block, value, bytes);
            }
            StorePtr(destSlot, block);
            break;
        }
        case dtVariant: {
            auto* target = static_cast<TVariantObject*>(SharedObjectAt(destSlot));
            // The destination slot is read before it is written, so it must hold nil or a live
            // object. EditRecord ensures this by calling CreateComplexFields first.
            if (target == nullptr) {
                target = new TVariantObject;
                StorePtr(destSlot, static_cast<TSharedObject*>(target));
            }
            auto* origin = static_cast<TVariantObject*>(value);
            target->SetValue(origin != nullptr ? origin->GetValue() : platform::Variant());
            break;
        }
        default:  // BLOBs and objects are not copied here
            break;
    }
}

// ---------------------------------------------------------------------------------------
// Records

void TData::AllocRecBuf(void*& recBuf) const {
    // Covers the stored record only and leaves the bytes unset. A buffer that is also to hold
    // calculated fields needs FCalcRecordSize bytes more.
    recBuf = std::malloc(size_t(std::max(FRecordSize, 1)));
    if (recBuf == nullptr) throw platform::EOutOfMemory(u"Out of memory");
}

void TData::FreeRecBuf(void* recBuf) const {
    std::free(recBuf);
}

// Makes every field Null. With withCalculatedArea set, the buffer must be at least FRecordSize +
// FCalcRecordSize bytes long.
void TData::InitRecord(void* recBuf, bool withCalculatedArea) {
    auto* base = static_cast<uint8_t*>(recBuf);
    // Slots with pointers must start as nil, or a later release would follow stray bytes. Without
    // complex fields the data bytes may stay unset, as the indicators mark them Null.
    if (FHasComplexFields) {
        std::memset(base, 0, size_t(FRecordSize));
        if (withCalculatedArea) std::memset(base + FRecordSize, 0, size_t(FCalcRecordSize));
    }
    const int itemSize = GetIndicatorItemSize();
    // Every fetched record comes through here: the fields are walked without index checks.
    for (TFieldDesc* field : FFields->All()) {
        // With FDataSize 20 and one-byte indicators, field number 3 has its indicator at byte 22.
        // Field numbers must therefore run from 1 to the number of descriptors.
        base[FDataSize + (field->GetFieldNo() - 1) * itemSize] = 1;
        // A calculated field has a second indicator in its own area, and that is the one GetNull
        // reads for it.
        if (withCalculatedArea && field->GetFieldDescKind() == fdkCalculated)
            *IndicatorOf(field, recBuf) = 1;
    }
}

void TData::AppendBlankRecord() {
    void* temp = nullptr;
    auto freeTemp = AllocTempRecBuf(temp);
    // The complex slots stay nil: no variant or BLOB objects are created for the blank record
    // here.
    InitRecord(temp, false);
    AppendRecord(temp);
}

void TData::EditRecord(void* recBuf) {
    CheckFetched(recBuf, nullptr);
    void* temp = nullptr;
    auto freeTemp = AllocTempRecBuf(temp);
    // The bytes read here carry the same pointers as recBuf. The next steps replace them in temp
    // without releasing them, because recBuf carries on as their owner, and BLOBs stay shared
    // since their rollback copy protects the old content.
    GetRecord(temp);
    // The stored record gets its own copies; the edit buffer keeps the values it shares.
    CreateComplexFields(temp, false);
    CopyComplexFields(recBuf, temp, false);
    PutRecord(temp);
}

void TData::PostRecord(void* recBuf) {
    // While the update runs, filters judge BLOBs by their rollback content; the old setting
    // returns on every way out.
    platform::Restore useRollback(FFilterUseRollBack, true);
    void* temp = nullptr;
    auto freeTemp = AllocTempRecBuf(temp);
    // Must come before UpdateRecord overwrites the stored record, as its pointers would otherwise
    // be lost. They are the copies that EditRecord made.
    GetRecord(temp);
    UpdateRecord(recBuf);
    if (FHasBlobFields) {
        for (int i = 0; i < FFields->Count(); ++i) {
            TFieldDesc* field = FFields->GetItems(i);
            if (!field->GetIsBlob() || !IsFieldWithSlot(field)) continue;
            // Committed only after the update has succeeded, so that after an exception
            // CancelRecord can still bring the old content back.
            if (TBlob* blob = BlobAt(At(recBuf, field->GetOffset()))) blob->Commit();
        }
    }
    // Releases the replaced text and variants of the old record. BLOBs are left out because both
    // versions share them, and releasing them here would take them from the new one.
    FreeComplexFields(temp, false);
}

// Undoes the edit without writing to the store: BLOBs go back to their rollback content, and the
// edit buffer's text and variants are released. The stored record already has copies of its own
// from EditRecord.
void TData::CancelRecord(void* recBuf) {
    if (FHasBlobFields) {
        for (int i = 0; i < FFields->Count(); ++i) {
            TFieldDesc* field = FFields->GetItems(i);
            if (!field->GetIsBlob() || !IsFieldWithSlot(field)) continue;
            if (TBlob* blob = BlobAt(At(recBuf, field->GetOffset()))) blob->Cancel();
        }
    }
    FreeComplexFields(recBuf, false);
}

// ---------------------------------------------------------------------------------------
// Navigation, bookmarks and cached-update defaults

void TData::SetToBegin() {
    // The position is in front of the first record, not on it.
    FBOF = true;
    FEOF = false;
}

void TData::SetToEnd() {
    FEOF = true;
    FBOF = false;
}

void TData::GetBookmark(TRecBookmark* bookmark) {
    // A bookmark is just the record number, so it leads to a different record once records before
    // it have been added or removed and the numbers have shifted.
    bookmark->Order = GetRecordNo();
}

void TData::SetToBookmark(TRecBookmark* bookmark) {
    // An order of -1 means "no position"; such a bookmark, or a null one, leaves the current
    // record as it is.
    if (bookmark != nullptr && bookmark->Order != -1) SetRecordNo(bookmark->Order);
}

bool TData::BookmarkValid(TRecBookmark* bookmark) {
    return bookmark != nullptr && bookmark->Order != -1;
}

// Sorts by record number, with null bookmarks last: comparing a bookmark with null gives -1, the
// reverse gives 1, and two nulls are equal.
int TData::CompareBookmarks(TRecBookmark* bookmark1, TRecBookmark* bookmark2) {
    if (bookmark1 == nullptr && bookmark2 == nullptr) return 0;
    if (bookmark2 == nullptr) return -1;
    if (bookmark1 == nullptr) return 1;
    if (bookmark1->Order < bookmark2->Order) return -1;
    return bookmark1->Order > bookmark2->Order ? 1 : 0;
}

void TData::SetCachedUpdates(bool value) {
    if (value == FCachedUpdates) return;
    // Pending changes are dropped while the store is still in cached mode, before the flag
    // changes.
    if (!value) CancelUpdates();
    FCachedUpdates = value;
    // Any earlier choice of item types is replaced whenever the mode changes, in both directions.
    // Records with a status other than these three are then hidden.
    SetFilterItemTypes(ItemTypeBit(isUnmodified) | ItemTypeBit(isUpdated) |
                       ItemTypeBit(isAppended));
}

// Without a handler the action keeps the value the caller set beforehand.
void TData::ApplyRecord(TUpdateRecKind updateKind, TUpdateRecAction& action, bool lastItem) {
    if (OnApplyRecord) OnApplyRecord(updateKind, action, lastItem);
}

void TData::DoOnAppend() {
    if (OnAppend) OnAppend();
}
void TData::DoOnDelete() {
    if (OnDelete) OnDelete();
}
void TData::DoOnUpdate() {
    if (OnUpdate) OnUpdate();
}
void TData::DoOnCacheChanged() {
    if (OnCacheChanged) OnCacheChanged();
}
void TData::DoOnCacheApplied() {
    if (OnCacheApplied) OnCacheApplied();
}
void TData::DoOnCacheCanceled() {
    if (OnCacheCanceled) OnCacheCanceled();
}
void TData::DoAfterApplyUpdates() {
    if (AfterApplyUpdates) AfterApplyUpdates();
}

// ---------------------------------------------------------------------------------------
// Filter and constraints

void TData::SetFilterText(const String& value) {
    // Kept even while the store is closed; Open compiles it later.
    fFilterText = value;
    if (FActive) {
        // The old expression goes first, so if the new text does not compile, no filter is in
        // force rather than the former one.
        DropFilterExpression();
        if (!value.empty()) CompileFilter();
    }
}

bool TData::HasRecordFilter() const {
    // Cached updates count as a filter because records can then be hidden by their item type
    // alone.
    return FCachedUpdates || FilterFunc || GetFilterExpression() != nullptr || FilterMDFunc ||
           FilterRangeFunc;
}

// Eval, CheckConstraint and CheckConstraints: MemDataFilter.cpp.

// ---------------------------------------------------------------------------------------
// Fields of objects

TDBObject* TData::GetTopLevelObject(const TFieldDesc* field, void* recBuf) const {
    // Only the outermost field has a slot in the record, so the climb goes to the top however deep
    // the nesting is. The result can be nil, and callers have to test for that.
    const TFieldDesc* top = field;
    while (top->GetParentField() != nullptr) top = top->GetParentField();
    return static_cast<TDBObject*>(SharedObjectAt(At(recBuf, top->GetOffset())));
}

// For a top-level field OBJ with a child ADDR that has a child CITY, the path of CITY is
// "ADDR.CITY". With an array PHONES in OBJ, its element "[2]" has the path "PHONES[2]".
String TData::GetAttributePath(const TFieldDesc* field) const {
    String path = field->GetName();
    // The top-level object field holds the object and is not part of the path.
    for (const TFieldDesc* parent = field->GetParentField();
         parent != nullptr && parent->GetHasParent(); parent = parent->GetParentField()) {
        if (parent->GetDataType() == dtArray)
            path = parent->GetName() + path;
        else
            path = parent->GetName() + u"." + path;
    }
    return path;
}

void TData::GetChildField(TFieldDesc* field, void* recBuf, bool& nativeBuffer, bool& isBlank,
                          void*& buffer) {
    // These values stand when the record has no object: the field then reads as Null, with no
    // buffer to release.
    nativeBuffer = true;
    isBlank = true;
    buffer = nullptr;
    if (TDBObject* object = GetTopLevelObject(field, recBuf))
        object->ReadAttributeValue(GetAttributePath(field), buffer, isBlank, nativeBuffer);
}

bool TData::GetChildFieldIsNull(TFieldDesc* field, void* recBuf) {
    TDBObject* object = GetTopLevelObject(field, recBuf);
    // A field of a missing object counts as Null.
    return object == nullptr || object->AttributeIsNull(GetAttributePath(field));
}

// ---------------------------------------------------------------------------------------
// BLOB access

namespace {

// The position in the BLOB's own bytes of a position in the other text view.
int32_t ToOwnPosition(TBlob* blob, int32_t position) {
    return blob->GetIsUnicode() ? blob->TranslatePositionToAnsi(position)
                                : blob->TranslatePositionToUni(position);
}

// The size in bytes as a caller sees it who works in the text form the BLOB does not use.
int32_t OtherViewSize(TBlob* blob) {
    return blob->GetIsUnicode() ? blob->GetSizeAnsi() : blob->GetSizeUni();
}

}  // namespace

// Never returns nil: an empty slot raises an exception, so callers can use the result straight
// away.
TBlob* TData::GetBlob(TFieldDesc* field, void* recBuf) {
    if (!field->GetIsBlob()) throw platform::Exception(u"Field is not BLOB");
    TBlob* blob = BlobAt(At(recBuf, field->GetOffset()));
    if (blob == nullptr)
        throw platform::EAssertionFailed(u"Object for field " + field->GetName() + u" (" +
                                         platform::IntToStr(field->GetFieldNo() - 1) + u") = nil");
    return blob;
}

void TData::SetBlob(TFieldDesc* field, void* recBuf, TBlob* blob) {
    if (!field->GetIsBlob()) throw platform::Exception(u"Field is not BLOB");
    // Only stores the pointer. The previous value is not released and no reference is added, so
    // the slot takes over the caller's reference.
    StorePtr(At(recBuf, field->GetOffset()), static_cast<TSharedObject*>(blob));
}

// Position and count are in bytes of the view chosen by trueUnicode: UTF-16 when true, ANSI when
// false. If the BLOB is kept in the other form, the range is translated, read and converted.
int TData::ReadBlob(TBlob* blob, int position, int count, void* dest, bool fromRollback,
                    bool trueUnicode) {
    auto view = ViewRollback(blob, fromRollback);
    if (trueUnicode == blob->GetIsUnicode())
        return int(blob->Read(uint32_t(position), uint32_t(count), dest));

    int32_t viewSize = OtherViewSize(blob);
    if (position >= viewSize) return 0;
    // A count of zero or less means "up to the end". Comparing with viewSize - position avoids the
    // overflow that position + count could cause: with size 10, position 4 and count 20 the end is
    // 10.
    int32_t end = count <= 0 || count >= viewSize - position ? viewSize : position + count;
    // For the ANSI text "abc" read as Unicode from position 2 with count 4, the own range is 1 to
    // 3; the two bytes "bc" are read and become 4 bytes in dest.
    int32_t ownStart = ToOwnPosition(blob, position);
    int32_t ownEnd = ToOwnPosition(blob, end);
    std::string bytes(size_t(std::max(ownEnd - ownStart, 0)), '\0');
    // Shrinks to what was really read, so no filler zeros are converted as text.
    bytes.resize(blob->Read(uint32_t(ownStart), uint32_t(bytes.size()), bytes.data()));
    // The translated range converts to exactly end - position bytes; the cap only guards.
    size_t room = size_t(end - position);
    if (trueUnicode) {
        String text = platform::AnsiToUnicode(bytes);
        size_t n = std::min(text.size() * 2, room);
        std::memcpy(dest, text.data(), n);
        return int(n);
    }
    // Half a UTF-16 character cannot be converted, so a single trailing byte is dropped.
    if ((bytes.size() & 1) != 0) bytes.pop_back();
    platform::AnsiString text = platform::UnicodeToAnsi(
        StringView(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2));
    size_t n = std::min(text.size(), room);
    std::memcpy(dest, text.data(), n);
    return int(n);
}

int TData::ReadBlob(TFieldDesc* field, void* recBuf, int position, int count, void* dest,
                    bool fromRollback, bool trueUnicode) {
    return ReadBlob(GetBlob(field, recBuf), position, count, dest, fromRollback, trueUnicode);
}

void TData::WriteBlob(TBlob* blob, int position, int count, const void* source, bool trueUnicode) {
    // Comes before the first change so that CancelRecord can restore the old content; the same
    // holds for truncating and resizing.
    blob->EnableRollback();
    // A negative count stands for zero-terminated text. The result is in bytes, so a Unicode
    // length is doubled.
    if (count < 0) {
        count = trueUnicode ? WideStrLength(static_cast<const char16_t*>(source)) * 2
                            : int(std::strlen(static_cast<const char*>(source)));
    }
    if (trueUnicode == blob->GetIsUnicode()) {
        blob->Write(uint32_t(position), uint32_t(count), source);
        return;
    }
    // Only the starting position is translated. The number of bytes written follows from the
    // converted text and can differ from count.
    int32_t ownPosition = ToOwnPosition(blob, position);
    if (trueUnicode) {
        platform::AnsiString text = platform::UnicodeToAnsi(
            StringView(static_cast<const char16_t*>(source), size_t(count) / 2));
        blob->Write(uint32_t(ownPosition), uint32_t(text.size()), text.data());
    } else {
        String text =
            platform::AnsiToUnicode(std::string_view(static_cast<const char*>(source), count));
        blob->Write(uint32_t(ownPosition), uint32_t(text.size() * 2), text.data());
    }
}

void TData::WriteBlob(TFieldDesc* field, void* recBuf, int position, int count, const void* source,
                      bool trueUnicode) {
    WriteBlob(GetBlob(field, recBuf), position, count, source, trueUnicode);
    // Marks the field as not Null only once the write has gone through.
    SetNull(field, recBuf, false);
}

void TData::TruncateBlob(TBlob* blob, int size, bool trueUnicode) {
    blob->EnableRollback();
    // The new size is treated as a position in the caller's view, so the cut falls at the matching
    // place in the BLOB's own bytes.
    if (trueUnicode != blob->GetIsUnicode()) size = ToOwnPosition(blob, size);
    blob->Truncate(uint32_t(size));
}

void TData::TruncateBlob(TFieldDesc* field, void* recBuf, int size, bool trueUnicode) {
    TBlob* blob = GetBlob(field, recBuf);
    TruncateBlob(blob, size, trueUnicode);
    // A BLOB emptied this way becomes Null, while one that still has content keeps its indicator
    // as it was.
    if (blob->GetSize() == 0) SetNull(field, recBuf, true);
}

int TData::GetBlobSize(TBlob* blob, bool fromRollback, bool trueUnicode) {
    // Has to stay alive until the return, so that the size is measured on the chosen content.
    auto view = ViewRollback(blob, fromRollback);
    if (trueUnicode == blob->GetIsUnicode()) return int(blob->GetSize());
    return OtherViewSize(blob);
}

int TData::GetBlobSize(TFieldDesc* field, void* recBuf, bool fromRollback, bool trueUnicode) {
    // Answers before GetBlob is called, so a record whose slot is still nil gives 0 and not an
    // exception.
    if (GetNull(field, recBuf)) return 0;
    return GetBlobSize(GetBlob(field, recBuf), fromRollback, trueUnicode);
}

void TData::SetBlobSize(TBlob* blob, int newSize, bool fromRollback, bool trueUnicode) {
    blob->EnableRollback();
    if (trueUnicode == blob->GetIsUnicode()) {
        blob->SetSize(uint32_t(newSize));
        return;
    }
    int current = GetBlobSize(blob, fromRollback, trueUnicode);
    if (newSize > current) {
        // Growth uses a fixed ratio of two Unicode bytes to one ANSI byte. A Unicode BLOB of 10
        // bytes holding 5 ANSI characters, set to 8 in the ANSI view, grows by 6 to 16 bytes.
        int grow = blob->GetIsUnicode() ? 2 * (newSize - current) : (newSize - current) / 2;
        blob->SetSize(blob->GetSize() + uint32_t(grow));
    } else if (newSize < current) {
        // Shrinking cuts through existing text, where characters may take a varying number of ANSI
        // bytes, so the place is looked up and not computed by the ratio.
        blob->SetSize(uint32_t(ToOwnPosition(blob, newSize)));
    }
}

void TData::SetBlobSize(TFieldDesc* field, void* recBuf, int newSize, bool fromRollback,
                        bool trueUnicode) {
    // Sets the indicator without touching the content. A BLOB set to size 0 here therefore reads
    // as empty and not Null, unlike one emptied by TruncateBlob.
    SetNull(field, recBuf, false);
    SetBlobSize(GetBlob(field, recBuf), newSize, fromRollback, trueUnicode);
}

}  // namespace dal
