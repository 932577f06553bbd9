// TDataSet: editing (edit, insert, append, post, cancel, delete), calculated and lookup
// fields, and the base steps of filtering and searching.

#include <cstring>

#include "platform/DataSet.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"

namespace platform {

// Ends a pending edit or insert so the caller can move or change the dataset: a changed record is
// posted, an untouched one cancelled. An error thrown by Post passes to the caller, which then
// must not go on.
void TDataSet::CheckBrowseMode() {
    CheckActive();
    DataEvent(deCheckBrowseMode, 0);
    switch (FState) {
        case dsEdit:
        case dsInsert:
            // FModified is read after this call, so changes that listeners hand over on
            // deUpdateRecord still decide between Post and Cancel.
            UpdateRecord();
            if (FModified)
                Post();
            else
                Cancel();
            break;
        case dsSetKey:
            Post();
            break;
        default:
            break;
    }
}

void TDataSet::CheckCanModify() const {
    if (!CanModify()) DatabaseError(dbmsg::DataSetReadOnly, this);
}

void TDataSet::UpdateRecord() {
    if (FState != dsEdit && FState != dsInsert && FState != dsSetKey)
        DatabaseError(dbmsg::NotEditing, this);
    DataEvent(deUpdateRecord, 0);
}

// Runs one store step (EditData, PostData or DeleteData) until it succeeds or is given up. Without
// a handler the database error goes to the caller; with one, the handler's action decides. Errors
// of types not derived from EDatabaseError bypass the handler.
void TDataSet::RunCheckedOperation(void (TDataSet::*operation)(),
                                   const TDataSetErrorEvent& onError) {
    for (;;) {
        try {
            (this->*operation)();
            return;
        } catch (EDatabaseError& error) {
            if (!onError) throw;
            // A handler that leaves the action alone gets the failure rethrown.
            TDataAction action = daFail;
            onError(this, error, action);
            if (action == daFail) throw;
            if (action == daAbort) Abort();
            // daRetry: run the operation again.
        }
    }
}

void TDataSet::Edit() {
    if (FState == dsEdit || FState == dsInsert) return;
    // There is no record to edit in an empty dataset, so editing it starts a new one.
    if (FRecordCount == 0) {
        Insert();
        return;
    }
    CheckBrowseMode();
    CheckCanModify();
    if (BeforeEdit) BeforeEdit(this);
    UpdateCursorPos();
    // The state changes after this step, so a refused edit leaves the dataset out of dsEdit and
    // AfterEdit is not raised.
    RunCheckedOperation(&TDataSet::EditData, OnEditError);
    GetCalcFields(ActiveBuffer());
    SetState(dsEdit);
    DataEvent(deRecordChange, 0);
    if (AfterEdit) AfterEdit(this);
}

// The common start of Insert, Append and InsertWholeRecord. The checks and the BeforeInsert
// handler run before any buffer is touched, so an exception from them needs no undoing here.
void TDataSet::BeginInsertAppend() {
    CheckBrowseMode();
    CheckCanModify();
    if (BeforeInsert) BeforeInsert(this);
    NotifyBeforeScroll();
}

void TDataSet::EndInsertAppend() {
    // The state is set before OnNewRecord is raised, so its handler already works on a record in
    // dsInsert.
    SetState(dsInsert);
    try {
        NotifyNewRecord();
    } catch (...) {
        // A failing OnNewRecord handler gives up the new record: back to browsing, with the
        // buffers read again from the store.
        UpdateCursorPos();
        SetState(dsBrowse);
        Resync(0);
        throw;
    }
    // Values given by OnNewRecord do not count as changes. CheckBrowseMode therefore cancels a new
    // record that nobody touched afterwards instead of posting it.
    FModified = false;
    DataEvent(deDataSetChange, 0);
    if (AfterInsert) AfterInsert(this);
    NotifyAfterScroll();
}

void TDataSet::Insert() {
    BeginInsertAppend();
    // Taken before the buffers move, because afterwards the active buffer is the new record's.
    TBookmark oldCurrent = GetBookmark();
    // Brings the buffer just past the records to the active place. With three records and the
    // second one active, the order 0, 1, 2, 3 becomes 0, 3, 1, 2.
    MoveBuffer(FRecordCount, fActiveRecord);
    // The buffers behind the new one moved; the cursor's buffer index no longer holds.
    CursorPosChanged();
    TRecordBuffer buffer = ActiveBuffer();
    InitNewRecord(buffer);
    // InitNewRecord has set bfInserted. In an empty dataset bfBOF replaces it; otherwise the new
    // buffer takes the old current record's bookmark, which tells the place of insertion.
    if (FRecordCount == 0)
        WriteBookmarkFlag(buffer, bfBOF);
    else if (!oldCurrent.empty())
        WriteBookmarkBytes(buffer, oldCurrent.data());
    // When the buffers are already full the count stays, and the last record shown drops out past
    // it.
    if (FRecordCount < fBufferCount) ++FRecordCount;
    InsertData();
    EndInsertAppend();
}

void TDataSet::Append() {
    BeginInsertAppend();
    // Unlike Insert, the buffers are emptied and the new record goes into the first one, marked
    // bfEOF; FetchPriorRecords then brings in records that precede it.
    ClearBuffers();
    TRecordBuffer buffer = fBuffers[0];
    InitNewRecord(buffer);
    WriteBookmarkFlag(buffer, bfEOF);
    FRecordCount = 1;
    FBOF = false;
    FetchPriorRecords();
    InsertData();
    EndInsertAppend();
}

void TDataSet::Post() {
    UpdateRecord();
    // UpdateRecord has thrown for states other than dsEdit, dsInsert and dsSetKey, so this return
    // serves dsSetKey.
    if (FState != dsEdit && FState != dsInsert) return;
    DataEvent(deCheckBrowseMode, 0);
    if (BeforePost) BeforePost(this);
    UpdateCursorPos();
    // If this throws, SetState is not reached: the record stays in edit or insert and the user's
    // values can be corrected and posted again.
    RunCheckedOperation(&TDataSet::PostData, OnPostError);
    SetState(dsBrowse);
    Resync(0);
    if (AfterPost) AfterPost(this);
}

void TDataSet::Cancel() {
    if (FState != dsEdit && FState != dsInsert) return;
    DataEvent(deCheckBrowseMode, 0);
    if (BeforeCancel) BeforeCancel(this);
    // Kept now because SetState changes FState below. Dropping an inserted record makes another
    // record current, so it counts as a scroll; dropping an edit does not.
    bool scrollEvents = FState == dsInsert;
    if (scrollEvents) NotifyBeforeScroll();
    UpdateCursorPos();
    CancelData();
    SetState(dsBrowse);
    Resync(0);
    if (AfterCancel) AfterCancel(this);
    if (scrollEvents) NotifyAfterScroll();
}

void TDataSet::Delete() {
    CheckActive();
    // An inserted record is not in the store yet, so deleting it means cancelling it.
    if (FState == dsInsert || FState == dsSetKey) {
        Cancel();
        return;
    }
    if (FRecordCount == 0) DatabaseError(dbmsg::DataSetEmpty, this);
    DataEvent(deCheckBrowseMode, 0);
    if (BeforeDelete) BeforeDelete(this);
    NotifyBeforeScroll();
    UpdateCursorPos();
    RunCheckedOperation(&TDataSet::DeleteData, OnDeleteError);
    SetState(dsBrowse);
    Resync(0);
    if (AfterDelete) AfterDelete(this);
    NotifyAfterScroll();
}

// Assigns values by field position. An empty Variant skips its field, so a default given earlier
// survives; surplus values are ignored, so three values for two fields set two.
void TDataSet::SetFields(const std::vector<Variant>& values) {
    int count = std::min(static_cast<int>(values.size()), FFields->Count());
    for (int i = 0; i < count; ++i) {
        if (values[i].IsEmpty()) continue;
        FFields->Fields(i)->SetAsVariant(values[i]);
    }
}

void TDataSet::InsertRecord(const std::vector<Variant>& values) {
    InsertWholeRecord(values, false);
}

void TDataSet::AppendRecord(const std::vector<Variant>& values) {
    InsertWholeRecord(values, true);
}

// Adds a complete record in one step through AddRecordData, without PostData or a lasting insert
// state. Controls stay disabled until the method is left, by return or by exception.
void TDataSet::InsertWholeRecord(const std::vector<Variant>& values, bool append) {
    BeginInsertAppend();
    // Done while the old record is still the active one, since the insertion happens at its place.
    if (!append) UpdateCursorPos();
    DisableControls();
    ScopeExit enable([this] { EnableControls(); });
    MoveBuffer(FRecordCount, fActiveRecord);
    CursorPosChanged();
    try {
        TRecordBuffer buffer = ActiveBuffer();
        InitNewRecord(buffer);
        // Assigned directly rather than through SetState, as the state lasts just for this block;
        // both the normal path and the catch put dsBrowse back.
        FState = dsInsert;
        try {
            NotifyNewRecord();
            if (AfterInsert) AfterInsert(this);
            SetFields(values);
            if (BeforePost) BeforePost(this);
            AddRecordData(buffer, append);
        } catch (...) {
            FState = dsBrowse;
            FModified = false;
            throw;
        }
        FState = dsBrowse;
        FModified = false;
    } catch (...) {
        // Reverses the earlier move by swapping its arguments. This works because FRecordCount was
        // not raised in between, unlike in Insert.
        MoveBuffer(fActiveRecord, FRecordCount);
        throw;
    }
    Resync(0);
    if (AfterPost) AfterPost(this);
}

void TDataSet::AddRecordData(TRecordBuffer, bool) {
    DatabaseError(u"Adding whole records is not supported by this dataset", this);
}

void TDataSet::ClearFields() {
    if (FState != dsEdit && FState != dsInsert && FState != dsSetKey)
        DatabaseError(dbmsg::NotEditing, this);
    DataEvent(deCheckBrowseMode, 0);
    InitRecordData(ActiveBuffer());
    if (FState != dsSetKey) GetCalcFields(ActiveBuffer());
    DataEvent(deRecordChange, 0);
}

void TDataSet::PostData() {
    CheckRequiredFields();
}

// Stops at the first required data field that is null, after moving the focus to it. Read-only and
// calculated fields are passed over, since the user could not fill them in.
void TDataSet::CheckRequiredFields() {
    for (TField* field : *FFields) {
        if (field->GetRequired() && !field->GetReadOnly() && field->GetFieldKind() == fkData &&
            field->GetIsNull()) {
            field->FocusControl();
            DatabaseError(Format(dbmsg::FieldRequired, {field->GetDisplayName()}));
        }
    }
}

void TDataSet::NotifyNewRecord() {
    if (OnNewRecord) OnNewRecord(this);
}

void TDataSet::InitNewRecord(TRecordBuffer buffer) {
    InitRecordData(buffer);
    ClearCalculatedArea(buffer);
    WriteBookmarkFlag(buffer, bfInserted);
}

// The calculated area follows the record data in the same buffer. Zeroing it clears each field's
// presence byte, which makes the calculated fields null.
void TDataSet::ClearCalculatedArea(TRecordBuffer buffer) {
    if (buffer && fCalcFieldsSize > 0) std::memset(buffer + RecordDataSize(), 0, fCalcFieldsSize);
}

// ---------------------------------------------------------------------------------------
// Calculated and lookup fields

void TDataSet::CalculateFields(TRecordBuffer buffer) {
    fCalcBuffer = buffer;
    if (!fHasCalcFields || !buffer) return;
    TempState calc(*this, dsCalcFields);
    // Old results go first, so a lookup without a match or a field the handler skips reads as
    // null. Lookups are filled before OnCalcFields, whose handler can then use them.
    ClearCalculatedArea(buffer);
    for (TField* field : *FFields)
        if (field->GetFieldKind() == fkLookup) CalculateLookupValue(field);
    if (OnCalcFields) OnCalcFields(this);
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
    CalculateFields(buffer);
}

void TDataSet::CalculateLookupValue(TField* field) {
    TDataSet* lookup = field->GetLookupDataSet();
    if (!lookup || !lookup->GetActive() || field->GetKeyFields().empty() ||
        field->GetLookupKeyFields().empty() || field->GetLookupResultField().empty())
        return;
    // One key field gives a plain value, several give an array in the order of the names.
    Variant key = GetFieldValues(field->GetKeyFields());
    Variant value = lookup->Lookup(field->GetLookupKeyFields(), key, field->GetLookupResultField());
    if (!value.IsNull() && !value.IsEmpty()) field->SetAsVariant(value);
}

void TDataSet::UpdateCalcFieldsAfterChange() {
    // The dsCalcFields test keeps a field written during a calculation from starting another one.
    if (FState == dsSetKey || FState == dsCalcFields || !fHasCalcFields || !fAutoCalcFields) return;
    if (TRecordBuffer buffer = ActiveBuffer()) CalculateFields(buffer);
}

// A field occupies a presence byte followed by its data. With data sizes 4 and 8 the offsets are 0
// and 5, and the second field ends at 5 + 1 + 8 = 14, the whole area. A null dest asks just for
// presence.
bool TDataSet::ReadCalcAreaValue(TRecordBuffer buffer, TField* field, void* dest) const {
    if (!buffer || field->GetOffset() + 1 + field->GetDataSize() > fCalcFieldsSize) return false;
    const uint8_t* place = buffer + RecordDataSize() + field->GetOffset();
    if (place[0] == 0) return false;
    if (dest) std::memcpy(dest, place + 1, field->GetDataSize());
    return true;
}

// A null source stores null: the presence byte and the data are both zeroed.
void TDataSet::WriteCalcAreaValue(TRecordBuffer buffer, TField* field, const void* source) {
    if (!buffer || field->GetOffset() + 1 + field->GetDataSize() > fCalcFieldsSize) return;
    uint8_t* place = buffer + RecordDataSize() + field->GetOffset();
    place[0] = source ? 1 : 0;
    if (source)
        std::memcpy(place + 1, source, field->GetDataSize());
    else
        std::memset(place + 1, 0, field->GetDataSize());
}

// ---------------------------------------------------------------------------------------
// Filtering and searching. The base keeps the settings and re-reads from the first record;
// which records pass is the descendant's record fetching.

void TDataSet::SetFiltered(bool value) {
    // A pending edit is finished under the old filter, and this happens even when the value turns
    // out to be unchanged.
    if (GetActive()) CheckBrowseMode();
    if (fFiltered == value) return;
    fFiltered = value;
    if (GetActive()) First();
}

void TDataSet::ApplyFilterText(const String& value) {
    if (GetActive()) CheckBrowseMode();
    if (fFilterText == value) return;
    fFilterText = value;
    // Text kept while filtering is off has no effect on the records yet, so the position is kept.
    if (GetActive() && fFiltered) First();
}

void TDataSet::ApplyFilterOptions(TFilterOptions value) {
    if (GetActive()) CheckBrowseMode();
    if (fFilterOptions == value) return;
    fFilterOptions = value;
    if (GetActive() && fFiltered) First();
}

void TDataSet::InstallFilterRecordHandler(const TFilterRecordEvent& handler) {
    if (GetActive()) CheckBrowseMode();
    // Handlers are not compared with the old one, so installing one in an active, filtered dataset
    // returns to the first record each time.
    fOnFilterRecord = handler;
    if (GetActive() && fFiltered) First();
}

// Looks for a record passing the filter, from the current position or, with restart, from the end
// that lies behind the direction of search. fFindActive is set during the search and restored even
// on an exception.
bool TDataSet::SearchFilteredRecord(bool restart, bool goForward) {
    CheckBrowseMode();
    NotifyBeforeScroll();
    fFound = false;
    UpdateCursorPos();
    // The store cursor leaves the ring's records; the next ring step must reposition it.
    CursorPosChanged();
    bool found;
    {
        Restore finding(fFindActive, true);
        if (restart) {
            if (goForward)
                MoveToFirst();
            else
                MoveToLast();
        }
        // Reads into the spare buffer, so a failed search leaves the displayed records as they
        // were.
        found = !fBuffers.empty() &&
                FillRecordBuffer(TempBuffer(), goForward ? gmNext : gmPrior, true) == grOK;
    }
    if (!found) return false;
    // Refills the buffers around the found record, which the store cursor now stands on.
    Resync(rmExact | rmCenter);
    fFound = true;
    NotifyAfterScroll();
    return true;
}

bool TDataSet::Locate(StringView, const Variant&, TLocateOptions) {
    // The base finds nothing, but a pending edit is still ended, as by a real search.
    CheckBrowseMode();
    return false;
}

Variant TDataSet::Lookup(StringView, const Variant&, StringView) {
    // Null stands for no match; CalculateLookupValue then leaves its field cleared.
    return Null();
}

}  // namespace platform
