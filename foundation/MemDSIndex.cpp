// TMemDataSet: key ranges over the local index and the filtered search of FindFirst,
// FindNext and their kin.

#include <cstring>

#include "foundation/MemDS.h"

namespace dal {

using namespace platform;

const char16_t* const SNoIndexActive = u"No index currently active";

namespace {

// Byte of a range buffer's information block that excludes the bound itself.
constexpr int InfoKeyExclusive = 7;

}  // namespace

// ---------------------------------------------------------------------------------------
// Key buffers

void TMemDataSet::ClearKeyBuffer(TRecordBuffer buffer) {
    if (buffer == nullptr || Data == nullptr) return;
    std::memset(buffer, 0, size_t(FRecBufSize));
    Data->InitRecord(buffer, CalcAreaHasDescs());
}

void TMemDataSet::SetKeyFields(TRecordBuffer buffer, const std::vector<Variant>& values,
                               bool clear) {
    auto* memData = dynamic_cast<TMemData*>(Data);
    if (memData == nullptr || memData->IndexFieldCount() == 0) DatabaseError(SNoIndexActive, this);
    if (int(values.size()) > memData->IndexFieldCount())
        DatabaseError(u"More key values than index fields", this);
    CheckBrowseMode();
    if (buffer == nullptr) DatabaseError(dbmsg::NotEditing, this);

    FSavedKeyBuffer.assign(buffer, buffer + FRecBufSize);
    FRangeCurrentBuffer = buffer;
    SetState(dsSetKey);
    if (clear) ClearKeyBuffer(buffer);
    for (size_t i = 0; i < values.size(); ++i) {
        TFieldDesc* desc = memData->GetIndexField(int(i))->FieldDesc;
        TField* target = nullptr;
        for (TField* field : *GetFields())
            if (field->GetFieldNo() > 0 && GetFieldDesc(field->GetFieldNo()) == desc) {
                target = field;
                break;
            }
        if (target == nullptr) DatabaseErrorFmt(SFieldNotFoundFmt, desc->GetName(), this);
        target->SetAsVariant(values[i]);
    }
}

void TMemDataSet::ResetRange() {
    ClearKeyBuffer(FRangeStartBuffer);
    ClearKeyBuffer(FRangeEndBuffer);
    if (Data != nullptr) Data->FilterRangeFunc = nullptr;
    FRanged = false;
    FKeyBuffersModified = false;
}

bool TMemDataSet::GetKeyExclusive() const {
    if (GetState() != dsSetKey || FRangeCurrentBuffer == nullptr)
        DatabaseError(dbmsg::NotEditing, this);
    return FRangeCurrentBuffer[FRecInfoOfs + InfoKeyExclusive] != 0;
}

void TMemDataSet::SetKeyExclusive(bool value) {
    if (GetState() != dsSetKey || FRangeCurrentBuffer == nullptr)
        DatabaseError(dbmsg::NotEditing, this);
    FRangeCurrentBuffer[FRecInfoOfs + InfoKeyExclusive] = value ? 1 : 0;
    SetModified(true);
}

// ---------------------------------------------------------------------------------------
// Ranges

void TMemDataSet::SetRangeStart() {
    SetKeyFields(FRangeStartBuffer, {}, true);
}

void TMemDataSet::SetRangeEnd() {
    SetKeyFields(FRangeEndBuffer, {}, true);
}

void TMemDataSet::EditRangeStart() {
    SetKeyFields(FRangeStartBuffer, {}, false);
}

void TMemDataSet::EditRangeEnd() {
    SetKeyFields(FRangeEndBuffer, {}, false);
}

void TMemDataSet::SetRange(const std::vector<Variant>& startValues,
                           const std::vector<Variant>& endValues, bool startExclusive,
                           bool endExclusive) {
    CheckBrowseMode();
    SetKeyFields(FRangeStartBuffer, startValues, true);
    FRangeStartBuffer[FRecInfoOfs + InfoKeyExclusive] = startExclusive ? 1 : 0;
    SetKeyFields(FRangeEndBuffer, endValues, true);
    FRangeEndBuffer[FRecInfoOfs + InfoKeyExclusive] = endExclusive ? 1 : 0;
    // The bounds are set even when both value lists are empty: the old range is gone.
    SetModified(true);
    ApplyRange();
}

void TMemDataSet::ApplyRange() {
    if (GetState() != dsSetKey) return;
    const bool modified = GetModified() || FKeyBuffersModified;
    CheckBrowseMode();
    FKeyBuffersModified = false;
    if (!modified) return;
    CheckStore();
    Data->FilterRangeFunc = [this](void* recBuf) { return RangeFilter(recBuf); };
    Data->FilterUpdated();
    Resync(0);
    First();
    FRanged = true;
}

void TMemDataSet::CancelRange() {
    if (!FRanged) return;
    CheckBrowseMode();
    CheckStore();
    Data->FilterRangeFunc = nullptr;
    Data->FilterUpdated();
    Resync(0);
    First();
    FRanged = false;
}

namespace {

// The sign of bound minus the record's value of one index column, with Null below every
// value; no compare options, so case and whole values count.
int CompareBound(TData* data, TRecordBuffer bound, TFieldDesc* desc, void* recBuf) {
    uint16_t type = 0;
    int32_t length = 0;
    bool hasParent = false, isFixed = false, isBlank = false, native = true;
    void* value =
        data->GetMappedFieldBuf(bound, desc, type, length, hasParent, isFixed, isBlank, native);
    auto freeCopy = TData::HoldFieldBuf(value, native);
    const bool recordNull = data->GetNull(desc, recBuf);
    const bool boundBlank = isBlank || value == nullptr;
    if (boundBlank && recordNull) return 0;
    if (boundBlank) return -1;
    if (recordNull) return 1;
    return data->CompareFieldValue(value, type, desc, recBuf, 0, true);
}

}  // namespace

bool TMemDataSet::RangeFilter(void* recBuf) {
    auto* memData = dynamic_cast<TMemData*>(Data);
    if (memData == nullptr || FRangeStartBuffer == nullptr || FRangeEndBuffer == nullptr)
        return true;
    const bool startExclusive = FRangeStartBuffer[FRecInfoOfs + InfoKeyExclusive] != 0;
    const bool endExclusive = FRangeEndBuffer[FRecInfoOfs + InfoKeyExclusive] != 0;
    for (int i = 0; i < memData->IndexFieldCount(); ++i) {
        TFieldDesc* desc = memData->GetIndexField(i)->FieldDesc;
        if (!Data->GetNull(desc, FRangeStartBuffer)) {
            const int result = CompareBound(Data, FRangeStartBuffer, desc, recBuf);
            if (result > 0 || (result == 0 && startExclusive)) return false;
        }
        if (!Data->GetNull(desc, FRangeEndBuffer)) {
            const int result = CompareBound(Data, FRangeEndBuffer, desc, recBuf);
            if (result < 0 || (result == 0 && endExclusive)) return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Filtered search

bool TMemDataSet::SearchFilteredRecord(bool restart, bool goForward) {
    CheckBrowseMode();
    NotifyBeforeScroll();
    SetFound(false);
    UpdateCursorPos();
    CursorPosChanged();
    CheckStore();
    auto* memData = dynamic_cast<TMemData*>(Data);
    const bool switchFilters = !GetFiltered();
    {
        // The search sees the filters even when the dataset does not filter.
        ScopeExit restoreFilters([&] {
            if (!switchFilters) return;
            DeactivateFilters();
            if (memData != nullptr) memData->ClearItemsOmittedStatus();
        });
        if (switchFilters) {
            ActivateFilters();
            if (memData != nullptr) memData->ClearItemsOmittedStatus();
        }
        if (goForward) {
            if (restart) Data->SetToBegin();
            Data->GetNextRecord(nullptr);
        } else {
            if (restart) Data->SetToEnd();
            Data->GetPriorRecord(nullptr);
        }
    }
    const bool found = !Data->GetBof() && !Data->GetEof();
    if (found) Resync(rmExact | rmCenter);
    SetFound(found);
    if (found) NotifyAfterScroll();
    return found;
}

}  // namespace dal
