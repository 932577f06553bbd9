// The in-memory record list: cached updates (the list of changed records, apply, commit,
// cancel, revert and restore).

#include <cstring>
#include <exception>

#include "foundation/MemDataBlob.h"
#include "foundation/MemDataList.h"
#include "foundation/MemDataSlots.h"
#include "platform/Exceptions.h"
#include "platform/Guards.h"

namespace dal {

// ---------------------------------------------------------------------------------------
// The cached-updates list

TCacheItem* TMemData::FindCacheEntry(PItemHeader item) const {
    auto found = fCacheIndex.find(item);
    return found != fCacheIndex.end() ? found->second : nullptr;
}

// Precondition: the record has no entry yet. emplace would leave an existing mapping alone, while
// the list would still gain a second node for the same record.
TCacheItem* TMemData::AddCacheEntry(PItemHeader item) {
    auto* entry = new TCacheItem;
    entry->Item = item;
    // Indexing is the step after the allocation that can throw, so it runs before any link is set.
    // On failure the list and the index stay as they were.
    try {
        fCacheIndex.emplace(item, entry);
    } catch (...) {
        delete entry;
        throw;
    }
    entry->Prev = Cache != nullptr ? LastCacheItem : nullptr;
    if (Cache == nullptr)
        Cache = entry;
    else
        LastCacheItem->Next = entry;
    LastCacheItem = entry;
    return entry;
}

// Takes the entry out of both the list and the index and frees its Restore copy. The record itself
// and its rollback copy stay, so callers deal with those separately. Null is accepted and does
// nothing.
void TMemData::RemoveCacheEntry(TCacheItem* entry) {
    if (entry == nullptr) return;
    // A running apply walk hears of entries that leave the list under it.
    if (entry == fApplyEntry) fApplyEntryRemoved = true;
    // The walk has already noted its next entry, so that note must step past a node about to be
    // deleted.
    if (entry == fApplyNext) fApplyNext = entry->Next;
    // A suspended run loses only this entry: if A and B are suspended and A leaves, the run starts
    // at B.
    if (entry == fApplyRunStart) fApplyRunStart = entry->Next;
    if (entry->Prev != nullptr)
        entry->Prev->Next = entry->Next;
    else
        Cache = entry->Next;
    if (entry->Next != nullptr)
        entry->Next->Prev = entry->Prev;
    else
        LastCacheItem = entry->Prev;
    if (Cache == nullptr) LastCacheItem = nullptr;
    fCacheIndex.erase(entry->Item);
    FreeItemCopy(entry->Restore, true);
    // Cleared so that a new entry allocated at the same address is not mistaken for the one being
    // applied.
    if (entry == fApplyEntry) fApplyEntry = nullptr;
    delete entry;
}

void TMemData::SetRollback(PItemHeader item, PItemHeader rollback) {
    if (rollback != nullptr)
        fRollbacks.insert_or_assign(item, rollback);
    else if (!fRollbacks.empty())
        fRollbacks.erase(item);
}

// Needs an existing rollback copy. Its old field references are given up before the bytes are
// overwritten, and the copied ones are then counted, since record and copy now both hold them.
void TMemData::CopyToRollback(PItemHeader item) {
    PItemHeader rollback = RollbackOf(item);
    FreeComplexFields(RecordOf(rollback), true);
    BlockMan->CopyRecord(item, rollback);
    AddRefComplexFields(RecordOf(rollback));
}

// ---------------------------------------------------------------------------------------
// State

bool TMemData::GetUpdatesPending() {
    // Applied entries stay in the list until they are committed, so a non-empty list alone does
    // not mean pending work. Failed, skipped and suspended entries still count.
    for (TCacheItem* entry = Cache; entry != nullptr; entry = entry->Next)
        if (entry->Item->UpdateResult != urApplied) return true;
    return false;
}

bool TMemData::HasUpdatedOrDeletedRecords() {
    for (TCacheItem* entry = Cache; entry != nullptr; entry = entry->Next) {
        PItemHeader item = entry->Item;
        if ((item->Status == isUpdated || item->Status == isDeleted) &&
            item->UpdateResult != urApplied)
            return true;
    }
    return false;
}

TItemStatus TMemData::GetUpdateStatus() {
    return CurrentItem != nullptr ? CurrentItem->Status : isUnmodified;
}

TUpdateRecAction TMemData::GetUpdateResult() {
    return CurrentItem != nullptr ? CurrentItem->UpdateResult : urNone;
}

// The buffers are borrowed, not copied. ApplyCacheEntry fills whichever is not null with
// FRecordSize bytes, and without a new buffer no values are written back to the record after an
// apply.
void TMemData::SetCacheRecBuf(void* newBuf, void* oldBuf) {
    FNewCacheRecBuf = newBuf;
    FOldCacheRecBuf = oldBuf;
}

// ---------------------------------------------------------------------------------------
// Revert

void TMemData::RollbackItem(PItemHeader item) {
    NoteChange();
    PItemHeader rollback = RollbackOf(item);
    if (rollback == nullptr) return;
    void* record = RecordOf(item);
    void* old = RecordOf(rollback);
    if (FHasBlobFields) {
        for (int i = 0; i < FFields->Count(); ++i) {
            TFieldDesc* field = FFields->GetItems(i);
            if (!field->GetIsBlob() || !IsFieldWithSlot(field)) continue;
            void* itemSlot = slots::At(record, field->GetOffset());
            void* oldSlot = slots::At(old, field->GetOffset());
            void* value = slots::LoadPtr(itemSlot);
            void* oldValue = slots::LoadPtr(oldSlot);
            // With a null on either side there is no pair of objects to merge, and the record copy
            // below carries the slot over as it is.
            if (value == oldValue || value == nullptr || oldValue == nullptr) continue;
            // References to the record's BLOB object stay valid: it takes the old data.
            TBlob* blob = BlobOfSlotValue(value);
            // The extra reference is for the rollback slot, which is pointed at the same object
            // below. Freeing the record's fields then drops the record's own reference, and
            // copying the rollback back hands this one to the record.
            blob->AddRef();
            blob->SetData(BlobOfSlotValue(oldValue)->GetData());
            slots::StorePtr(oldSlot, static_cast<TSharedObject*>(blob));
            ReleaseBlobSlotValue(*FStringHeap, oldValue);
        }
    }
    // Compared while both versions still exist, as the copy below overwrites the record. Zero
    // means that there is no index or that the key is unchanged, so the record keeps its place.
    const int hint = IndexFieldCount() > 0 ? CompareRecords(old, record) : 0;
    FreeComplexFields(record, true);
    BlockMan->CopyRecord(rollback, item);
    // The references went to the record with the copied bytes, so only the copy's memory is
    // released here.
    FreeItemCopy(rollback, false);
    SetRollback(item, nullptr);
    item->FilterResult = fsNotChecked;
    if (hint != 0) {
        // MoveToSortedPlace works on CurrentItem, so the record is made current just for the move.
        platform::Restore current(CurrentItem, item);
        MoveToSortedPlace(hint);
    }
}

void TMemData::RevertItem(PItemHeader item) {
    NoteChange();
    // Visibility is read before the status changes, so that FRecordCount is corrected by the
    // difference: a deleted record that was hidden and shows again adds 1.
    const bool wasVisible = !OmitRecord(item);
    switch (item->Status) {
        case isAppended:
            // An appended record has no earlier state to return to, so it leaves the list
            // altogether and must not be touched after this call.
            DeleteItem(item);
            if (wasVisible) --FRecordCount;
            return;
        case isUpdated:
            RollbackItem(item);
            break;
        default:
            break;
    }
    item->Status = isUnmodified;
    item->UpdateResult = urNone;
    item->FilterResult = fsNotChecked;
    const bool visible = !OmitRecord(item);
    if (visible != wasVisible) FRecordCount += visible ? 1 : -1;
}

void TMemData::RevertRecord() {
    if (CurrentItem == nullptr) return;
    TCacheItem* entry = FindCacheEntry(CurrentItem);
    if (entry == nullptr) return;
    PItemHeader item = CurrentItem;
    // The entry goes first, because reverting an appended record deletes the item it points to.
    RemoveCacheEntry(entry);
    fItemMoved = false;
    RevertItem(item);
    // The record may have moved, come back or gone: number the whole list again.
    ReorderItems(nullptr, ReorderAll);
    DoOnCacheChanged();
}

void TMemData::CancelUpdates() {
    if (Cache == nullptr) return;
    // Called while the changes are still in place; Cache is read again afterwards.
    DoOnCacheCanceled();
    // The list is taken over whole first, so that a hook sees an empty cache.
    TCacheItem* entry = Cache;
    Cache = LastCacheItem = nullptr;
    fCacheIndex.clear();
    int reverted = 0;
    while (entry != nullptr) {
        TCacheItem* next = entry->Next;
        RevertItem(entry->Item);
        FreeItemCopy(entry->Restore, true);
        delete entry;
        ++reverted;
        entry = next;
    }
    ReorderItems(nullptr, ReorderAll);
    // Deleted records back in an empty view are reached from its start (see CommitUpdates).
    FEOF = FRecordCount == 0;
    // One notification for each reverted entry, held back until the list is numbered and
    // consistent again.
    for (int i = 0; i < reverted; ++i) DoOnCacheChanged();
}

void TMemData::RestoreUpdates() {
    if (!FCachedUpdates) return;
    // Makes applied entries pending again. The rollback copy gets back the values from before the
    // first apply, while the record keeps its current values and status.
    for (TCacheItem* entry = Cache; entry != nullptr; entry = entry->Next) {
        if (entry->Restore != nullptr) {
            PItemHeader rollback = RollbackOf(entry->Item);
            if (rollback != nullptr) {
                FreeComplexFields(RecordOf(rollback), true);
                BlockMan->CopyRecord(entry->Restore, rollback);
                // The rollback copy has taken over the references, so they are not released with
                // the Restore copy.
                FreeItemCopy(entry->Restore, false);
            } else {
                FreeItemCopy(entry->Restore, true);
            }
            entry->Restore = nullptr;
        }
        entry->Item->UpdateResult = urNone;
    }
}

// ---------------------------------------------------------------------------------------
// Apply and commit

// The statement a cached entry's record status asks for.
static TUpdateRecKind CachedUpdateKind(const TItemHeader& item) {
    switch (item.Status) {
        case isUpdated:
            return ukUpdate;
        case isAppended:
            return ukInsert;
        case isDeleted:
            return ukDelete;
        default:
            throw platform::EAssertionFailed(u"Invalid item status in the update cache");
    }
}

void TMemData::ApplyCacheEntry(TCacheItem* entry, TItemTypes updateRecKinds, int32_t iteration,
                               TUpdateRecAction& action, bool& anyMoved) {
    PItemHeader item = entry->Item;
    const TUpdateRecKind kind = CachedUpdateKind(*item);
    if ((updateRecKinds & UpdateKindBit(kind)) == 0) return;
    void* record = RecordOf(item);
    if (FNewCacheRecBuf != nullptr) std::memcpy(FNewCacheRecBuf, record, size_t(FRecordSize));
    if (FOldCacheRecBuf != nullptr) {
        // Only an update has separate old values. Inserts and deletes put the record itself in
        // both buffers.
        PItemHeader rollback = kind == ukUpdate ? RollbackOf(item) : nullptr;
        PItemHeader old = rollback != nullptr ? rollback : item;
        std::memcpy(FOldCacheRecBuf, RecordOf(old), size_t(FRecordSize));
    }
    ApplyRecord(kind, action, entry == LastCacheItem);
    // The hook may have closed the store, removed the entry or freed the record, so all three are
    // ruled out before the buffer is written back. A skipped update is not kept, and a delete has
    // no values to keep.
    if (FRefreshIteration == iteration && !fApplyEntryRemoved && IsLive(item) &&
        FNewCacheRecBuf != nullptr && ((kind == ukUpdate && action != urSkip) || kind == ukInsert))
        KeepAppliedRecord(entry, item, record, kind, anyMoved);
}

void TMemData::KeepAppliedRecord(TCacheItem* entry, PItemHeader item, void* record,
                                 TUpdateRecKind kind, bool& anyMoved) {
    // Must precede PutRecord, which overwrites the old key.
    const int hint = IndexFieldCount() > 0 ? CompareRecords(FNewCacheRecBuf, record) : 0;
    BlockMan->PutRecord(item, FNewCacheRecBuf);
    item->FilterResult = fsNotChecked;
    // Also notes the change of the record.
    ClearRecNoCacheIfStored();
    if (hint != 0) {
        CurrentItem = item;
        fItemMoved = false;
        MoveToSortedPlace(hint);
        anyMoved = anyMoved || fItemMoved;
    }
    PItemHeader rollback = kind == ukUpdate ? RollbackOf(item) : nullptr;
    if (rollback == nullptr) return;
    if (entry->Restore == nullptr) {
        // The values from before the first apply move to Restore; the rollback copy takes the
        // applied ones.
        entry->Restore = BlockMan->AllocItem();
        InitItem(entry->Restore);
        // The references move to Restore along with the bytes, so only the applied values copied
        // next need counting.
        BlockMan->CopyRecord(rollback, entry->Restore);
        BlockMan->CopyRecord(item, rollback);
        AddRefComplexFields(RecordOf(rollback));
    } else {
        // Restore stays untouched on later applies. With 1 before the first apply, then 2 and 3
        // applied, Restore holds 1 and the rollback copy 3.
        CopyToRollback(item);
    }
}

TCacheItem* TMemData::NoteApplyResult(TCacheItem* entry, PItemHeader item,
                                      TUpdateRecAction action) {
    TCacheItem* following = fApplyNext;
    // The entry is already deleted and its record may be gone, so no result is stored.
    if (fApplyEntryRemoved) return following;
    item->UpdateResult = action;
    // A suspended run shares the result that ends it: A and B suspended, then C applied, marks all
    // three applied. If C asks for a retry, the walk goes back to A.
    if (action != urSuspended)
        for (TCacheItem* run = fApplyRunStart; run != nullptr && run != entry; run = run->Next)
            run->Item->UpdateResult = action;
    if (action == urSuspended) {
        if (fApplyRunStart == nullptr) fApplyRunStart = entry;
    } else if (action == urRetry) {
        following = fApplyRunStart != nullptr ? fApplyRunStart : entry;
    } else {
        fApplyRunStart = nullptr;
    }
    return following;
}

void TMemData::ApplyUpdates(TItemTypes updateRecKinds) {
    if (!FCachedUpdates) return;
    PItemHeader savedCurrent = CurrentItem;
    const bool savedBof = FBOF, savedEof = FEOF;
    // A different value later means that the store was closed during a hook, and saved items and
    // entries must no longer be used.
    const int32_t iteration = FRefreshIteration;
    bool anyMoved = false;
    fApplyRunStart = nullptr;
    fApplyEntry = fApplyNext = nullptr;
    auto closed = [&] { return FRefreshIteration != iteration; };
    auto endWalkState = [&] {
        fApplyEntry = fApplyNext = fApplyRunStart = nullptr;
        fApplyEntryRemoved = false;
    };
    std::exception_ptr raised;
    PItemHeader resume = nullptr;
    {
        // However the walk ends (done, failed, or the store closed under it), it leaves no
        // walk state behind and the record buffers are the dataset's again.
        FInCacheProcessing = true;
        platform::ScopeExit endWalk([&] {
            endWalkState();
            FInCacheProcessing = false;
        });
        TCacheItem* entry = Cache;
        while (entry != nullptr) {
            PItemHeader item = entry->Item;
            if (item->UpdateResult == urApplied) {
                entry = entry->Next;
                continue;
            }
            fApplyEntry = entry;
            fApplyNext = entry->Next;
            fApplyEntryRemoved = false;
            CurrentItem = item;
            FBOF = FEOF = false;
            TUpdateRecAction action = urFail;
            try {
                ApplyCacheEntry(entry, updateRecKinds, iteration, action, anyMoved);
            } catch (...) {
                // Held back so that the entry's result is recorded and the position settled before
                // the caller sees the exception.
                raised = std::current_exception();
                if (closed()) throw;
            }
            // The hook released every record and entry: nothing is left to record or touch.
            if (closed()) return;
            entry = NoteApplyResult(entry, item, action);
            if (raised) {
                resume = entry != nullptr ? entry->Item : savedCurrent;
                break;
            }
        }
        if (!raised) {
            // Cleared before the hook, so that it runs with no walk in progress;
            // FInCacheProcessing stays set until the scope ends.
            endWalkState();
            DoAfterApplyUpdates();
        }
    }
    if (raised) {
        if (resume != nullptr && IsLive(resume)) CurrentItem = resume;
        if (anyMoved) ReorderItems(nullptr, ReorderAll);
        std::rethrow_exception(raised);
    }
    if (closed()) return;
    if (savedCurrent == nullptr) {
        CurrentItem = nullptr;
        FBOF = savedBof;
        FEOF = savedEof;
    } else if (IsLive(savedCurrent)) {
        CurrentItem = savedCurrent;
    }
    // Moves made during the walk are numbered once here, not after each record.
    if (anyMoved) ReorderItems(nullptr, ReorderAll);
    DoOnCacheApplied();
}

void TMemData::CommitUpdates() {
    // An exception from the apply leaves before anything is committed. Entries that end with a
    // result other than urApplied stay in the cache.
    if (GetUpdatesPending()) ApplyUpdates(AllUpdateKinds);
    platform::Restore processing(FInCacheProcessing, true);
    bool changed = false;
    TCacheItem* entry = Cache;
    while (entry != nullptr) {
        TCacheItem* next = entry->Next;
        PItemHeader item = entry->Item;
        if (item->UpdateResult == urApplied) {
            if (PItemHeader rollback = RollbackOf(item)) {
                FreeItemCopy(rollback, true);
                SetRollback(item, nullptr);
            }
            RemoveCacheEntry(entry);
            const bool wasVisible = !OmitRecord(item);
            if (item->Status == isDeleted) {
                DeleteItem(item);
                if (wasVisible) changed = true;
            } else {
                item->Status = isUnmodified;
                item->UpdateResult = urNone;
                item->FilterResult = fsNotChecked;
                // OmitRecord is true for a hidden record and wasVisible for a shown one, so equal
                // values mean that the visibility has flipped.
                if (OmitRecord(item) == wasVisible) changed = true;
            }
        }
        entry = next;
    }
    if (changed) {
        ReorderItems(nullptr, ReorderAll);
        // An empty view stands at both ends; records the commit shows are reached from its
        // start, as after a change of the filter.
        FEOF = FRecordCount == 0;
    }
}

}  // namespace dal
