// TMemDataSet: posting and cancelling, DeferredPost, cached updates and their apply walk
// through the updater, record and field constraints, and the default values of new records.

#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "foundation/MemDS.h"
#include "foundation/MemDSColumnFields.h"
#include "foundation/MemDataFilter.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"

namespace dal {

using namespace platform;

// Carries record changes from the edit buffer to the updater, either during a post or later from
// the update cache. A post reaches the updater's DoPerform hooks, while the walk over cached
// records comes in through DoApplyRecord and gets back an action for the record. The cache
// operations align the store's cursor with the active record before they touch the cache, and
// Resync afterwards. New records receive their defaults and master values here, and constraints
// are compiled against the store's current descriptors.
const char16_t* const SNotCachedUpdate = u"Not in cached update mode";
const char16_t* const SUpdateFailed = u"Update failed";

// When set, a uaFail from OnUpdateRecord becomes the record's action instead of raising
// SUpdateFailed.
bool AllowUpdateRecordFail = false;
bool KeepDefaultExpressionQuotes = false;

namespace {

// The store calls back in the middle of a Post: the dataset's Modified flag comes out as it
// went in, whatever the updater does.
auto KeepModified(TDataSet* dataSet) {
    // The flag is captured when the guard is made, so a caller must hold the result in a named
    // variable; a discarded temporary would restore the flag before the updater has run.
    return ScopeExit([dataSet, saved = dataSet->GetModified()] { dataSet->SetModified(saved); });
}

// A text in single quotes as a whole, with doubled quotes inside, gives its content; any
// other text (such as 'a' + 'b') stays as written.
String DequoteDefault(const String& text) {
    // The length test keeps a lone quote from counting as both the opening and the closing one.
    // Two quotes with nothing between them give an empty text.
    if (text.size() < 2 || text.front() != u'\'' || text.back() != u'\'') return text;
    String content;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] != u'\'') {
            content += text[i];
            continue;
        }
        // 'it''s' gives it's, with the second quote of the pair skipped. The bound keeps the
        // closing quote from being taken as the second half of a pair. In 'a' + 'b' the quote
        // after a has no partner, so the whole text is returned unchanged.
        if (i + 2 < text.size() && text[i + 1] == u'\'') {
            content += u'\'';
            ++i;
            continue;
        }
        return text;
    }
    return content;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Updater: the store's hooks and one cached record

void TDataSetUpdater::DoPerformAppend() {
    // Under a local update the hooks return before the updater performs anything.
    if (FDataSet->GetLocalUpdate()) return;
    // The server has the record since the DeferredPost: the post updates it.
    if (FDataSet->GetInDeferredPost()) {
        DoPerformUpdate();
        return;
    }
    auto keep = KeepModified(FDataSet);
    PerformAppend();
}

void TDataSetUpdater::DoPerformDelete() {
    if (FDataSet->GetLocalUpdate()) return;
    auto keep = KeepModified(FDataSet);
    PerformDelete();
}

void TDataSetUpdater::DoPerformUpdate() {
    if (FDataSet->GetLocalUpdate()) return;
    auto keep = KeepModified(FDataSet);
    PerformUpdate();
}

// Settles one cached record: OnUpdateRecord may decide it, otherwise the statement for its kind
// runs, and a database error from either goes to OnUpdateError. A normal return leaves the outcome
// in action; an exception leaves action as the caller set it.
void TDataSetUpdater::ApplyRecord(TUpdateRecKind updateKind, TUpdateRecAction& action,
                                  bool lastItem) {
    auto keep = KeepModified(FDataSet);
    TUpdateAction handlerAction = uaFail;
    const auto kind = static_cast<TUpdateKind>(updateKind);
    try {
        if (FDataSet->OnUpdateRecord) {
            FDataSet->OnUpdateRecord(FDataSet, kind, handlerAction);
            // handlerAction starts as uaFail, so a handler that never sets it counts as having
            // failed. The exception is raised inside the try and therefore still passes through
            // OnUpdateError.
            if (handlerAction == uaFail && !AllowUpdateRecordFail)
                throw EDatabaseError(SUpdateFailed);
            if (handlerAction == uaAbort) Abort();
            if (handlerAction != uaDefault) {
                // The casts between the dataset's and the store's enums rely on both numbering
                // their shared values alike; reordering one of them would silently change
                // outcomes.
                action = static_cast<TUpdateRecAction>(handlerAction);
                return;
            }
        }
        switch (updateKind) {
            case ukUpdate:
                PerformUpdate();
                break;
            case ukInsert:
                PerformAppend();
                break;
            case ukDelete:
                PerformDelete();
                break;
        }
        if (IsBatchUpdate()) {
            // In a batch a record that is neither the last nor fills the batch stays suspended, as
            // its outcome is not known yet. Otherwise FlushBatch must succeed before the record
            // counts as applied, and its database error is handled below like that of a single
            // statement.
            if (!lastItem && !IsBatchFull()) {
                action = urSuspended;
                return;
            }
            FlushBatch();
        }
        action = urApplied;
    } catch (EDatabaseError& error) {
        // Without a handler the original exception goes on to the caller of the walk.
        if (!FDataSet->OnUpdateError) throw;
        // A handler that asked for the default statement, which then failed, has not
        // decided about the failure: unanswered, it stays a failure.
        if (handlerAction == uaDefault) handlerAction = uaFail;
        {
            // The handler must see the record as the dataset shows it, not the cache buffers
            // of the walk.
            TData* store = FDataSet->GetData();
            ScopeExit processing([store, saved = store->GetInCacheProcessing()] {
                store->SetInCacheProcessing(saved);
            });
            store->SetInCacheProcessing(false);
            FDataSet->OnUpdateError(FDataSet, error, kind, handlerAction);
        }
        // A handler that leaves uaFail in place, or answers with a value ordered after uaApplied,
        // gets the original error rethrown. The values left, such as a skip or a retry, are handed
        // to the walk as the record's action.
        if (handlerAction == uaFail || handlerAction > uaApplied) throw;
        if (handlerAction == uaAbort) Abort();
        action = static_cast<TUpdateRecAction>(handlerAction);
    }
}

void TDataSetUpdater::DoAfterApplyUpdates() {
    // ApplyRecord returns before its own flush when OnUpdateRecord decides the last record, so
    // earlier suspended records may still be waiting here.
    if (IsBatchUpdate()) FlushBatch();
}

// ---------------------------------------------------------------------------------------
// Cached-update settings

void TMemDataSet::CheckCachedUpdateMode() const {
    if (!FCachedUpdates) DatabaseError(SNotCachedUpdate, this);
}

void TMemDataSet::SetCachedUpdates(bool value) {
    if (value == FCachedUpdates) return;
    // The mode can change only while the dataset is closed. The record types then go back to the
    // default view, which leaves deleted records out.
    CheckInactive();
    FCachedUpdates = value;
    FUpdateRecordTypes = rtModified | rtInserted | rtUnmodified;
    if (Data != nullptr) Data->SetCachedUpdates(value);
}

bool TMemDataSet::GetUpdatesPending() const {
    return Data != nullptr && Data->GetUpdatesPending();
}

TUpdateRecordTypes TMemDataSet::GetUpdateRecordTypes() const {
    CheckCachedUpdateMode();
    return FUpdateRecordTypes;
}

void TMemDataSet::SetUpdateRecordTypes(TUpdateRecordTypes value) {
    CheckCachedUpdateMode();
    if (GetActive()) {
        UpdateCursorPos();
        switch (GetState()) {
            case dsEdit:
            case dsInsert:
                // UpdateRecord comes first because it brings in what the controls still hold,
                // which can turn Modified on. The edit must be settled before the filter changes,
                // while its record is still in view.
                UpdateRecord();
                if (GetModified())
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
    FUpdateRecordTypes = value;
    if (Data != nullptr) Data->SetFilterItemTypes(UpdateRecordTypesToItemTypes(value));
    if (GetActive()) Resync(0);
}

TUpdateAction TMemDataSet::UpdateResult() {
    UpdateCursorPos();
    CheckStore();
    const TUpdateRecAction result = Data->GetUpdateResult();
    // A record with no apply result is reported as uaApplied.
    return result == urNone ? uaApplied : static_cast<TUpdateAction>(result);
}

// ---------------------------------------------------------------------------------------
// Post, Cancel, DeferredPost

void TMemDataSet::Post() {
    TDataSet::Post();
    // Edits and inserts are finished by the base class; what remains is a key edit. Clearing the
    // saved copy makes the new key values final, since Cancel can restore only from that copy.
    if (GetState() != dsSetKey) return;
    DataEvent(deCheckBrowseMode, 0);
    if (GetModified()) FKeyBuffersModified = true;
    FSavedKeyBuffer.clear();
    SetState(dsBrowse);
    DataEvent(deDataSetChange, 0);
}

void TMemDataSet::Cancel() {
    if (Data == nullptr) return;
    if (GetState() == dsSetKey) {
        // The key edit is dropped: an applied range keeps the bounds it was applied with.
        DataEvent(deCheckBrowseMode, 0);
        // The size test skips the restore when no full copy was saved, so memcpy never reads past
        // the saved bytes.
        if (FRangeCurrentBuffer != nullptr && FSavedKeyBuffer.size() == size_t(FRecBufSize))
            std::memcpy(FRangeCurrentBuffer, FSavedKeyBuffer.data(), FSavedKeyBuffer.size());
        FSavedKeyBuffer.clear();
        SetState(dsBrowse);
        DataEvent(deDataSetChange, 0);
        return;
    }
    const bool keepValues =
        (GetState() == dsEdit || GetState() == dsInsert) && Data->GetHasComplexFields();
    if (!keepValues) {
        TDataSet::Cancel();
        return;
    }
    // The extra holders keep BLOB and object values alive while the framework's cancel
    // still reads the buffer.
    std::vector<uint8_t> copy(static_cast<size_t>(FRecBufSize));
    // A plain byte copy shares its BLOB and object pointers with the active buffer, so the
    // references are added right after it and given back by the guard below.
    std::memcpy(copy.data(), ActiveBuffer(), copy.size());
    Data->AddRefComplexFields(copy.data(), false);
    auto* memData = dynamic_cast<TMemData*>(Data);
    const int32_t iteration = memData != nullptr ? memData->GetRefreshIteration() : -1;
    ScopeExit release([&] {
        // A changed iteration means the store was refreshed during the cancel, and the copy's
        // pointers are then not released. For a store that is not a TMemData both numbers play no
        // part and the release always runs.
        if (memData == nullptr || memData->GetRefreshIteration() == iteration)
            Data->FreeComplexFields(copy.data(), true);
    });
    TDataSet::Cancel();
}

void TMemDataSet::NotifyRecordChanged() {
    if (GetState() == dsEdit)
        DoPerformUpdate();
    else
        DoPerformAppend();
}

// Sends the edit to the updater without leaving edit or insert mode, then keeps a snapshot of the
// values sent. The flag is set last, so an exception on the way leaves it as it was. With cached
// updates on it does nothing.
void TMemDataSet::DeferredPost() {
    CheckStore();
    if (FCachedUpdates) return;
    UpdateRecord();
    if (GetState() != dsEdit && GetState() != dsInsert) return;
    DataEvent(deCheckBrowseMode, 0);
    CheckRequiredFields();
    UpdateCursorPos();
    NotifyRecordChanged();

    if (FOldDeferredPostBuf == nullptr) {
        FOldDeferredPostBuf = static_cast<TRecordBuffer>(std::calloc(1, size_t(FRecBufSize)));
        if (FOldDeferredPostBuf == nullptr) throw EOutOfMemory(u"Out of memory");
    } else if (Data->GetHasComplexFields()) {
        // A repeated DeferredPost reuses the buffer, so the earlier snapshot's values are freed
        // before memcpy overwrites the pointers to them.
        Data->FreeComplexFields(FOldDeferredPostBuf, false);
    }
    std::memcpy(FOldDeferredPostBuf, ActiveBuffer(), size_t(FRecBufSize));
    if (Data->GetHasComplexFields()) {
        // After memcpy the snapshot points at the active buffer's own BLOBs and objects. It gets
        // separate ones here, then their contents, so later edits do not alter the snapshot.
        Data->CreateComplexFields(FOldDeferredPostBuf, false);
        Data->CopyComplexFields(ActiveBuffer(), FOldDeferredPostBuf, false);
    }
    FInDeferredPost = true;
}

// ---------------------------------------------------------------------------------------
// Cached updates

void TMemDataSet::ApplyUpdates() {
    ApplyUpdates(AllUpdateKinds);
}

void TMemDataSet::AttachCacheBuffers() {
    FNewCacheRecBuf = NewRecordBuffer();
    FOldCacheRecBuf = NewRecordBuffer();
    Data->SetCacheRecBuf(FNewCacheRecBuf, FOldCacheRecBuf);
}

void TMemDataSet::ReleaseCacheBuffers() {
    // The store lets go of the buffers before they are disposed of, so it never holds pointers to
    // freed memory.
    Data->SetCacheRecBuf(nullptr, nullptr);
    DisposeRecordBuffer(FNewCacheRecBuf);
    DisposeRecordBuffer(FOldCacheRecBuf);
}

void TMemDataSet::ApplyUpdates(TItemTypes updateRecKinds) {
    CheckActive();
    ReleaseAllBufferRefs();
    if (GetState() != dsBrowse) Post();
    CheckCachedUpdateMode();
    UpdateCursorPos();
    CheckStore();
    // The records are shown again however the apply ends; its own error is the one to report.
    ScopeExit resync(QuietOnUnwind([this] { Resync(0); }));
    // Guards run in reverse order of declaration: the cache buffers are released first, and Resync
    // then reads records without them. Declaring this one before the attach also covers an attach
    // that throws.
    ScopeExit releaseBuffers([this] { ReleaseCacheBuffers(); });
    AttachCacheBuffers();
    Data->ApplyUpdates(updateRecKinds);
}

void TMemDataSet::CommitUpdates() {
    CheckActive();
    CheckCachedUpdateMode();
    ReleaseAllBufferRefs();
    UpdateCursorPos();
    CheckStore();
    {
        // The inner block ends the buffers' life before the Resync below, which is reached only if
        // the commit succeeds.
        ScopeExit releaseBuffers([this] { ReleaseCacheBuffers(); });
        AttachCacheBuffers();
        Data->CommitUpdates();
    }
    Resync(0);
}

void TMemDataSet::CancelUpdates() {
    CheckActive();
    ReleaseAllBufferRefs();
    // A pending edit is dropped first, so that no edit buffer outlives the cached change it was
    // based on.
    Cancel();
    CheckCachedUpdateMode();
    UpdateCursorPos();
    CheckStore();
    Data->CancelUpdates();
    Resync(0);
}

void TMemDataSet::RestoreUpdates() {
    CheckActive();
    ReleaseAllBufferRefs();
    Cancel();
    CheckCachedUpdateMode();
    UpdateCursorPos();
    CheckStore();
    Data->RestoreUpdates();
    Resync(0);
}

void TMemDataSet::RevertRecord() {
    CheckActive();
    ReleaseBufferRef(ActiveBuffer());
    if (GetState() == dsEdit || GetState() == dsInsert || GetState() == dsSetKey) Cancel();
    CheckCachedUpdateMode();
    // The store reverts its current record, so its cursor must first stand on the one the dataset
    // shows.
    UpdateCursorPos();
    CheckStore();
    Data->RevertRecord();
    Resync(0);
}

// ---------------------------------------------------------------------------------------
// The store's cache callbacks

void TMemDataSet::DoApplyRecord(TUpdateRecKind updateKind, TUpdateRecAction& action,
                                bool lastItem) {
    // Without an updater the action keeps the value the store passed in.
    if (FDataSetService != nullptr && FDataSetService->GetUpdater() != nullptr)
        FDataSetService->GetUpdater()->ApplyRecord(updateKind, action, lastItem);
}

void TMemDataSet::DoCacheChanged() {
    if (FDataSetService != nullptr && FDataSetService->GetUpdater() != nullptr)
        FDataSetService->GetUpdater()->CacheChanged();
}

void TMemDataSet::DoCacheApplied() {
    if (FDataSetService != nullptr && FDataSetService->GetUpdater() != nullptr)
        FDataSetService->GetUpdater()->CacheApplied();
}

void TMemDataSet::DoCacheCanceled() {
    if (FDataSetService != nullptr && FDataSetService->GetUpdater() != nullptr)
        FDataSetService->GetUpdater()->CacheCanceled();
}

void TMemDataSet::DoAfterApplyUpdates() {
    if (FDataSetService != nullptr && FDataSetService->GetUpdater() != nullptr)
        FDataSetService->GetUpdater()->DoAfterApplyUpdates();
}

// ---------------------------------------------------------------------------------------
// New records

void TMemDataSet::NotifyNewRecord() {
    // The framework leaves insert mode on an exception without cancelling; the new
    // buffer's values and the insert flag go here.
    try {
        // The order sets the precedence: defaults first, then whatever the base call assigns, and
        // the master's link values last, overwriting both.
        SetDefaultExpressionValues();
        TDataSet::NotifyNewRecord();
    } catch (...) {
        CancelData();
        throw;
    }
    TDataSource* source = MasterDataSource();
    TDataSet* master = source != nullptr ? source->GetDataSet() : nullptr;
    if (master == nullptr || !master->GetActive() || GetMasterFields().empty() ||
        GetDetailFields().empty())
        return;
    // Link names pair up by position, and the shorter list ends the loop: three master names
    // against two detail names fill two fields. Both names are extracted before any continue, so a
    // skipped pair still moves both positions on.
    size_t masterPos = 0, detailPos = 0;
    for (;;) {
        const String masterName = ExtractLinkFieldName(GetMasterFields(), masterPos);
        const String detailName = ExtractLinkFieldName(GetDetailFields(), detailPos);
        if (masterName.empty() || detailName.empty()) break;
        TField* masterField = master->FindField(masterName);
        TField* detailField = FindField(detailName);
        if (masterField == nullptr || detailField == nullptr || detailField->GetReadOnly())
            continue;
        // An unsigned column's value past the signed range has no 64-bit signed form.
        if (dynamic_cast<TUnsignedLargeintField*>(detailField) != nullptr)
            detailField->SetAsVariant(masterField->GetAsVariant());
        else if (dynamic_cast<TLargeintField*>(detailField) != nullptr && !masterField->GetIsNull())
            detailField->SetAsLargeInt(masterField->GetAsVariant().AsInt64());
        else
            detailField->Assign(masterField);
    }
}

void TMemDataSet::SetDefaultExpressionValues() {
    // The flag is on only while the defaults are being assigned and returns to its former value
    // even if a conversion throws.
    Restore setting(FInSettingDefaultExpressionValues, true);
    for (TField* field : *GetFields()) {
        const String& expression = field->GetDefaultExpression();
        if (expression.empty()) continue;
        field->SetAsString(KeepDefaultExpressionQuotes ? expression : DequoteDefault(expression));
    }
}

// ---------------------------------------------------------------------------------------
// Constraints

void TMemDataSet::CreateRecordConstraints() {
    CheckStore();
    TCRObjectList* constraints = Data->GetConstraints();
    constraints->Clear();
    for (const TCheckConstraint& item : FConstraints) {
        if (item.CustomConstraint.empty()) continue;
        auto* constraint = new TConstraint(Data, item.CustomConstraint, item.ErrorMessage, false);
        // The constraint joins the list before it is compiled, so if CreateExpression throws, the
        // object is still held there and the next Clear removes it.
        constraints->Add(constraint);
        constraint->CreateExpression();
    }
}

void TMemDataSet::CreateFieldConstraints() {
    CheckStore();
    TCRObjectList* constraints = Data->GetFieldConstraints();
    TFieldDescs* descs = Data->GetFields();
    // Descriptors made anew at this open no longer know the constraints of the old ones,
    // whose compiled expressions name descriptors that are gone: those leave the list.
    if (constraints->Count() > 0) {
        std::unordered_set<const void*> live;
        for (int i = 0; i < descs->Count(); ++i)
            if (TFieldConstraint* c = descs->GetItems(i)->GetCustomConstraint()) live.insert(c);
        // Walking down from the end keeps the remaining indexes valid after each Delete.
        for (int i = constraints->Count() - 1; i >= 0; --i)
            if (live.count(constraints->Items(i)) == 0) constraints->Delete(i);
    }

    for (TField* field : *GetFields()) {
        const int fieldNo = field->GetFieldNo();
        // Field numbers count from 1 and the list from 0, so field 1 uses item 0. Fields without a
        // descriptor, such as those numbered 0, are skipped.
        if (fieldNo < 1 || fieldNo > descs->Count()) continue;
        TFieldDesc* desc = descs->GetItems(fieldNo - 1);
        TFieldConstraint* existing = desc->GetCustomConstraint();
        if (field->GetCustomConstraint().empty()) {
            // The object is emptied rather than removed, so the descriptor's pointer to it stays
            // valid and a later constraint text can reuse it.
            if (existing != nullptr) existing->EmptyConstraint();
            continue;
        }
        if (existing != nullptr) {
            existing->UpdateConstraint(field->GetCustomConstraint(),
                                       field->GetConstraintErrorMessage(), desc);
            continue;
        }
        auto* constraint = new TFieldConstraint(Data, field->GetCustomConstraint(),
                                                field->GetConstraintErrorMessage(), desc, false);
        constraints->Add(constraint);
        // This link lets the next run update the constraint instead of adding a second one, and
        // marks it as live in the sweep above.
        desc->SetCustomConstraint(constraint);
        constraint->CreateExpression();
    }
}

}  // namespace dal
