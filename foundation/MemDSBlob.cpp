// TMemDataSet's BLOB access: the BLOB stream the framework's BLOB fields read and write
// through, the BLOB objects of the active record, and TMemDSUtils.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "foundation/MemDS.h"
#include "foundation/MemDataBlob.h"
#include "foundation/MemDataSlots.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

using namespace platform;

namespace {

constexpr int64_t MaxBlobPosition = std::numeric_limits<int32_t>::max();

}  // namespace

// ---------------------------------------------------------------------------------------
// TBlobStream

TBlobStream::TBlobStream(TBlobField* field, TBlobStreamMode mode)
    : FField(field), FDataSet(dynamic_cast<TMemDataSet*>(field->GetDataSet())), FMode(mode) {
    Assert(FDataSet != nullptr);
    FFieldDesc = FDataSet->GetFieldDesc(field->GetFieldNo());
    // A field without a descriptor (a calculated BLOB without one) has nothing to stream.
    if (FFieldDesc == nullptr || !FDataSet->GetActiveRecBuf(FBuffer)) return;
    if (mode != bmRead && !field->GetModified()) {
        if (field->GetReadOnly())
            DatabaseErrorFmt(dbmsg::FieldReadOnly, field->GetDisplayName(), FDataSet);
        const TDataSetState state = FDataSet->GetState();
        if (state != dsEdit && state != dsInsert && state != dsNewValue)
            DatabaseError(dbmsg::NotEditing, FDataSet);
    }
    FOpened = true;
    if (mode == bmWrite) Truncate();
}

TBlobStream::~TBlobStream() {
    if (FOpened && FModified) FField->SetModified(true);
    if (!FModified) return;
    try {
        FDataSet->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(FField));
    } catch (...) {
        // A destructor cannot pass on a data link's failure; the value is already written.
    }
}

bool TBlobStream::IsUnicode() const {
    return dynamic_cast<TWideMemoField*>(FField) != nullptr;
}

bool TBlobStream::FromRollback() const {
    return FDataSet->GetState() == dsOldValue;
}

bool TBlobStream::TransferFits(int64_t count) const {
    return FPosition >= 0 && count <= MaxBlobPosition - FPosition;
}

int64_t TBlobStream::Read(void* buffer, int64_t count) {
    if (!FOpened || count <= 0 || !TransferFits(count)) return 0;
    if (FPosition >= GetBlobSize()) return 0;
    int read = FDataSet->GetData()->ReadBlob(FFieldDesc, FBuffer, int(FPosition), int(count),
                                             buffer, FromRollback(), IsUnicode());
    FPosition += read;
    return read;
}

int64_t TBlobStream::Write(const void* buffer, int64_t count) {
    if (count == 0 && FOpened && FMode != bmRead && buffer != nullptr && FPosition == 0) {
        // Nothing written at the start of a value: the empty value, which is no Null.
        FDataSet->GetData()->WriteBlob(FFieldDesc, FBuffer, 0, 0, buffer, IsUnicode());
        FModified = true;
        return 0;
    }
    // A negative count would mean zero-terminated text to the store.
    if (!FOpened || count <= 0 || !TransferFits(count)) return 0;
    FDataSet->GetData()->WriteBlob(FFieldDesc, FBuffer, int(FPosition), int(count), buffer,
                                   IsUnicode());
    FPosition += count;
    FModified = true;
    return count;
}

int64_t TBlobStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = 0;
    if (origin == soCurrent)
        base = FPosition;
    else if (origin == soEnd)
        base = GetBlobSize();
    // Saturates instead of overflowing; such a position transfers nothing anyway.
    if (__builtin_add_overflow(base, offset, &FPosition))
        FPosition =
            offset < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return FPosition;
}

void TBlobStream::SetSize(int64_t newSize) {
    if (!FOpened || newSize < 0 || newSize > MaxBlobPosition) return;
    FDataSet->GetData()->SetBlobSize(FFieldDesc, FBuffer, int(newSize), FromRollback(),
                                     IsUnicode());
}

void TBlobStream::Truncate() {
    if (!FOpened || FPosition < 0 || FPosition > MaxBlobPosition) return;
    FDataSet->GetData()->TruncateBlob(FFieldDesc, FBuffer, int(FPosition), IsUnicode());
    FModified = true;
}

int TBlobStream::GetBlobSize() {
    if (!FOpened) return 0;
    return FDataSet->GetData()->GetBlobSize(FFieldDesc, FBuffer, FromRollback(), IsUnicode());
}

// ---------------------------------------------------------------------------------------
// The dataset's BLOBs

TStream* TMemDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
    auto* blobField = dynamic_cast<TBlobField*>(field);
    if (blobField == nullptr) return TDataSet::CreateBlobStream(field, mode);
    return new TBlobStream(blobField, mode);
}

// A short value held in the string heap that nobody has asked a TBlob for, read as the TBlob
// made for it would read (it has no rollback copy yet): its bytes, or its text decoded to
// UTF-16. Making that TBlob costs an allocation per value, which a walk over every record
// would pay for values it only reads once. False: the TBlob answers.
bool TMemDataSet::ReadHeldBlobValue(const void* value, bool utf16, TBlobValueTarget& target) {
    THeldBlobBytes held;
    if (!IsHeldBlobValue(value) || !ReadHeldBlob(value, held)) return false;
    const auto deliver = [&target](const void* data, size_t size) {
        if (size == 0) return;
        std::memcpy(target.Room(size), data, size);
        target.Keep(size);
    };
    if (held.Form == THeldForm::Bytes) {
        if (held.IsUnicode != utf16) return false;  // the TBlob converts between views
        deliver(held.Data, held.Size);
        return true;
    }
    if (!utf16) return false;
    if (held.Form == THeldForm::Utf8 && held.Size <= MaxHeldBlobSize) {
        // Decoded straight into the target: no text takes more units than it has bytes.
        if (held.Size == 0) return true;
        auto* units = static_cast<char16_t*>(target.Room(held.Size * sizeof(char16_t)));
        const size_t count = Utf8ToUtf16(
            std::string_view(reinterpret_cast<const char*>(held.Data), held.Size), units);
        target.Keep(count * sizeof(char16_t));
        return true;
    }
    const WideString text = HeldBlobText(held);
    deliver(text.data(), text.size() * sizeof(char16_t));
    return true;
}

// What a TBlobStream opened for reading gives, without the stream: a reader of the whole
// value per record (a grid, an export) pays for no stream object.
bool TMemDataSet::ReadBlobValue(TField* field, bool utf16, TBlobValueTarget& target) {
    TFieldDesc* desc = GetFieldDesc(field->GetFieldNo());
    TRecordBuffer recBuf = nullptr;
    if (desc == nullptr || !GetActiveRecBuf(recBuf)) return true;
    // Asked first: a record read in parts completes itself here.
    if (Data->GetNull(desc, recBuf)) return true;
    if (desc->GetIsBlob() && !desc->GetHasParent() &&
        ReadHeldBlobValue(slots::LoadPtr(slots::At(recBuf, desc->GetOffset())), utf16, target))
        return true;
    const bool fromRollback = GetState() == dsOldValue;
    TBlob* blob = Data->GetBlob(desc, recBuf);
    const int size = Data->GetBlobSize(blob, fromRollback, utf16);
    if (size <= 0) return true;
    const int read = Data->ReadBlob(blob, 0, size, target.Room(size_t(size)), fromRollback, utf16);
    target.Keep(size_t(std::max(read, 0)));
    return true;
}

TBlob* TMemDataSet::InternalGetBlob(TFieldDesc* fieldDesc) {
    CheckStore();
    if (!fieldDesc->GetIsBlob()) DatabaseError(u"Field is not BLOB");
    TRecordBuffer recBuf = nullptr;
    if (!GetActiveRecBuf(recBuf)) return nullptr;
    return Data->GetBlob(fieldDesc, recBuf);
}

TBlob* TMemDataSet::GetBlob(TField* field) {
    if (field == nullptr || !GetActive()) return nullptr;
    TFieldDesc* desc = GetFieldDesc(field);
    if (desc == nullptr) return nullptr;
    return InternalGetBlob(desc);
}

TBlob* TMemDataSet::GetBlob(const String& fieldName) {
    CheckStore();
    return InternalGetBlob(Data->FieldByName(fieldName));
}

bool TMemDataSet::InternalSetBlob(TFieldDesc* fieldDesc, TBlob* blob) {
    TBlob* current = InternalGetBlob(fieldDesc);
    Assert(blob != nullptr && current != nullptr);
    // Releasing the BLOB of a buffer that shares it with the stored record (an edit, a
    // browse buffer without its own references) would free what the store still holds.
    const TDataSetState state = GetState();
    if (state != dsInsert && !(state == dsBrowse && FNeedAddRef))
        DatabaseError(u"The BLOB of a stored record cannot be replaced outside an insert", this);
    TRecordBuffer recBuf = nullptr;
    GetActiveRecBuf(recBuf);
    const bool sameClass = blob->ClassInfo() == current->ClassInfo();
    blob->AddRef();
    // The buffer's hold on its value, which may be a short value in the string heap.
    ReleaseBlobSlotValue(*Data->GetStringHeap(),
                         slots::LoadPtr(slots::At(recBuf, fieldDesc->GetOffset())));
    Data->SetBlob(fieldDesc, recBuf, blob);
    return sameClass;
}

void TMemDataSet::ClearBlobFieldsModified() {
    // Runs on every post: the class walk is much cheaper than a dynamic_cast that fails.
    for (TField* field : *GetFields())
        if (field->InheritsFrom(TBlobField::StaticClassInfo()))
            static_cast<TBlobField*>(field)->SetModified(false);
}

TBlob* TMemDSUtils::GetBlob(TMemDataSet* obj, TFieldDesc* fieldDesc) {
    return obj->InternalGetBlob(fieldDesc);
}

bool TMemDSUtils::SetBlob(TMemDataSet* obj, TField* field, TBlob* blob) {
    if (field == nullptr) return false;
    TFieldDesc* desc = obj->GetFieldDesc(field);
    if (desc == nullptr) throw Exception(Format(SFieldNotFoundFmt, {field->GetFieldName()}));
    return obj->InternalSetBlob(desc, blob);
}

}  // namespace dal
