// The in-memory record list: life cycle, the item list, visibility, navigation, record
// numbers, bookmarks and editing. Cached updates are in MemDataListCache.cpp, the local
// index in MemDataListIndex.cpp.

#include "foundation/MemDataList.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "foundation/MemDataBlob.h"
#include "foundation/MemDataFilter.h"
#include "foundation/MemDataSlots.h"
#include "platform/Exceptions.h"
#include "platform/Guards.h"

namespace dal {

namespace {

// Starts at 1 with the unit; every new set of records of any store takes the next value.
// Stores are made on any thread (a pool's connections fetch in parallel).
std::atomic<int32_t> gRefreshIteration{1};

int32_t TakeNewRefreshIteration() {
    return gRefreshIteration.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

int32_t CurrentRefreshIteration() {
    return gRefreshIteration.load(std::memory_order_relaxed);
}

bool FieldPlaceOf(const TData& data, const TFieldDesc* field, TFieldPlace& place) {
    if (field->GetFieldDescKind() == fdkCalculated || field->GetHasParent() || field->GetIsBlob() ||
        field->GetIsObject() || field->GetMappedDataType() != field->GetDataType())
        return false;
    place.Offset = field->GetOffset();
    place.Indicator = data.GetDataSize() + (field->GetFieldNo() - 1) * data.GetIndicatorItemSize();
    place.Length = field->GetLength();
    place.DataType = field->GetDataType();
    place.Fixed = field->GetFixed();
    return true;
}

// ---------------------------------------------------------------------------------------
// Life cycle

TMemData::TMemData() {
    FIndexFields = new TCRObjectList;
    BlockMan = new TBlockManager;
    InitData();
}

TMemData::~TMemData() {
    ReleaseRecords();
    FreeCalcBufs();
    delete FIndexFields;
    delete BlockMan;
}

void TMemData::InitData() {
    NoteChange();
    // A store that still holds records gives them back first, so that no value leaks.
    if (FirstItem != nullptr || Cache != nullptr || BlockMan->FirstBlock != nullptr)
        ReleaseRecords();
    TData::InitData();
    FirstItem = LastItem = CurrentItem = nullptr;
    Cache = LastCacheItem = nullptr;
    if (!fCacheIndex.empty()) fCacheIndex.clear();
    if (!fRollbacks.empty()) fRollbacks.clear();
    FRowsFetched = 0;
    FOrderSaved = false;
    fLastSavedOrder = 0;
    BlockMan->FirstFree = nullptr;
    FRefreshIteration = TakeNewRefreshIteration();
    FRecordNoCache.clear();
    fUnmerged.clear();
    fLazyNumbers = true;
    fArrayDeferred = false;
    fUnplaced = false;
}

void TMemData::FreeData() {
    ReleaseRecords();
    InitData();
}

void TMemData::ReleaseRecords() {
    NoteChange();
    // The columns' and keys' memory goes with the records they were built from; slots that
    // were never taken hold nothing.
    if (std::ranges::any_of(fKeyColumns,
                            [](const KeyColumnSlot& slot) { return slot.Field != nullptr; }))
        fKeyColumns = {};
    fIndexKeys.Release();
    // Small heap values (texts, held BLOB values) go all at once with the heap; per-record
    // release skips them and only drops the TBlobs made for held values.
    const bool heapClears = !FStringHeap->GetSysGetMem();
    if (FHasComplexFields) {
        // The fields that hold values outside the record are found once, not per record;
        // a result's few fields are listed without a heap allocation.
        constexpr size_t FewFields = 32;
        TFieldDesc* few[FewFields];
        std::vector<TFieldDesc*> many;
        size_t count = 0;
        for (TFieldDesc* field : FFields->All()) {
            if (!field->GetIsComplex()) continue;
            const uint16_t type = field->GetDataType();
            const bool heapHeld = type == dtExtAStr || type == dtExtWStr || type == dtExtVarBytes;
            if ((heapClears && heapHeld) || !IsFieldWithSlot(field)) continue;
            if (count == FewFields) many.assign(few, few + FewFields);
            if (count >= FewFields)
                many.push_back(field);
            else
                few[count] = field;
            ++count;
        }
        const std::span<TFieldDesc* const> complexFields =
            count > FewFields ? std::span<TFieldDesc* const>(many)
                              : std::span<TFieldDesc* const>(few, count);
        auto release = [&](PItemHeader item) {
            void* record = RecordOf(item);
            for (TFieldDesc* field : complexFields) {
                void* value = slots::LoadPtr(slots::At(record, field->GetOffset()));
                if (heapClears && IsHeldBlobValue(value))
                    DropHeldBlobObject(value);
                else
                    FreeComplexField(record, field);
            }
        };
        // Nothing to release per record when every such value goes with the heap.
        if (count != 0) {
            for (PItemHeader item = FirstItem; item != nullptr; item = item->Next) release(item);
            for (const auto& [item, rollback] : fRollbacks) release(rollback);
            for (TCacheItem* entry = Cache; entry != nullptr; entry = entry->Next)
                if (entry->Restore != nullptr) release(entry->Restore);
        }
    }
    while (Cache != nullptr) {
        TCacheItem* next = Cache->Next;
        delete Cache;
        Cache = next;
    }
    LastCacheItem = nullptr;
    // An empty map's clear still wipes all its buckets.
    if (!fCacheIndex.empty()) fCacheIndex.clear();
    if (!fRollbacks.empty()) fRollbacks.clear();
    FStringHeap->Clear();
    FirstItem = LastItem = CurrentItem = nullptr;
    FRecordNoCache.clear();
    fUnmerged.clear();
    BlockMan->FreeAllBlocks();
}

void TMemData::Reopen() {
    TData::Reopen();
    ClearRecNoCacheIfStored();
    if (!fFilterText.empty()) FilterUpdated();
    if (IndexFieldCount() > 0) SortItems();
}

void TMemData::InitFields() {
    NoteChange();
    TData::InitFields();
    // Items already handed out keep their size; a new layout takes effect with new blocks.
    if (BlockMan->FirstBlock == nullptr) BlockMan->RecordSize = FRecordSize;
    InitIndexFields();
}

void TMemData::ClearFields() {
    NoteChange();
    ClearIndexFields();
    TData::ClearFields();
}

void TMemData::InitItem(PItemHeader item) {
    if (!fRollbacks.empty()) fRollbacks.erase(item);
    item->Status = isUnmodified;
    item->UpdateResult = urNone;
    item->FilterResult = fsNotChecked;
    item->Order = 0;
    item->SavedOrder = 0;
}

bool TMemData::Fetch(bool /*fetchBack*/) {
    return false;
}

void* TMemData::AllocCalcBuf(void*& buf) {
    if (buf == nullptr) {
        size_t bytes = size_t(FRecordSize) + size_t(FCalcRecordSize > 0 ? FCalcRecordSize : 0);
        buf = std::calloc(bytes > 0 ? bytes : 1, 1);
        if (buf == nullptr) throw platform::EOutOfMemory(u"Out of memory");
    }
    return buf;
}

void TMemData::FreeCalcBufs() {
    std::free(FCalcRecBuf);
    std::free(FCalcRecBuf2);
    FCalcRecBuf = FCalcRecBuf2 = nullptr;
}

// ---------------------------------------------------------------------------------------
// The item list

void TMemData::LinkBefore(PItemHeader item, PItemHeader next) {
    // The record-number array, and with it the index keys, change apart from the links.
    NoteKeptChange();
    PItemHeader prev = next != nullptr ? next->Prev : LastItem;
    item->Prev = prev;
    item->Next = next;
    if (prev != nullptr)
        prev->Next = item;
    else
        FirstItem = item;
    if (next != nullptr)
        next->Prev = item;
    else
        LastItem = item;
}

void TMemData::Unlink(PItemHeader item) {
    NoteKeptChange();
    if (item->Prev != nullptr)
        item->Prev->Next = item->Next;
    else
        FirstItem = item->Next;
    if (item->Next != nullptr)
        item->Next->Prev = item->Prev;
    else
        LastItem = item->Prev;
    item->Prev = item->Next = nullptr;
}

void TMemData::MoveBefore(PItemHeader item, PItemHeader next) {
    BuildDeferredArray();
    const bool numbered = fLazyNumbers && item->Order != 0;
    if (numbered) RemoveNumbered(item);
    Unlink(item);
    LinkBefore(item, next);
    if (numbered) AddNumbered(item);
}

void TMemData::SwapItems(PItemHeader item1, PItemHeader item2) {
    if (item1 == item2) return;
    if (item1->Next == item2) {
        MoveBefore(item1, item2->Next);
    } else if (item2->Next == item1) {
        MoveBefore(item2, item1->Next);
    } else {
        PItemHeader next1 = item1->Next;
        PItemHeader next2 = item2->Next;
        MoveBefore(item1, next2);
        MoveBefore(item2, next1);
    }
}

void TMemData::RelinkAll(std::span<const PItemHeader> order) {
    NoteChange();
    PItemHeader prev = nullptr;
    for (PItemHeader item : order) {
        item->Prev = prev;
        if (prev != nullptr) prev->Next = item;
        prev = item;
    }
    FirstItem = order.empty() ? nullptr : order.front();
    LastItem = prev;
    if (prev != nullptr) prev->Next = nullptr;
}

void TMemData::InsertItem(PItemHeader item) {
    if (CurrentItem != nullptr) {
        LinkBefore(item, CurrentItem);
    } else if (FBOF && !FEOF) {
        LinkBefore(item, FirstItem);
    } else {
        // Lazily numbered, an item joins the numbering only when ReorderItems places it.
        if (!fLazyNumbers) item->Order = LastItem != nullptr ? LastItem->Order + 1 : 1;
        LinkBefore(item, nullptr);
    }
    MarkUnplaced();
    CurrentItem = item;
    FBOF = FEOF = false;
    ClearRecNoCacheKeepingKeys();
}

void TMemData::DeleteItem(PItemHeader item) {
    if (fLazyNumbers && item->Order != 0) RemoveNumbered(item);
    if (item == CurrentItem) CurrentItem = item->Next != nullptr ? item->Next : item->Prev;
    Unlink(item);
    if (FirstItem == nullptr) {
        CurrentItem = nullptr;
        FBOF = FEOF = true;
        fUnplaced = false;
    }
    ClearRecNoCacheKeepingKeys();
    FreeComplexFields(RecordOf(item), true);
    if (PItemHeader rollback = RollbackOf(item)) {
        FreeItemCopy(rollback, true);
        SetRollback(item, nullptr);
    }
    // The item stays allocated until the next set of records, marked free, so that a
    // bookmark or a remembered pointer to it never reaches freed or reused memory.
    item->Flag = ItemFlagFree;
}

PItemHeader TMemData::NewItemCopy(PItemHeader source) {
    PItemHeader copy = BlockMan->AllocItem();
    InitItem(copy);
    BlockMan->CopyRecord(source, copy);
    return copy;
}

void TMemData::FreeItemCopy(PItemHeader copy, bool releaseValues) {
    if (copy == nullptr) return;
    if (releaseValues) FreeComplexFields(RecordOf(copy), true);
    BlockMan->FreeItem(copy);
}

// ---------------------------------------------------------------------------------------
// Visibility

bool TMemData::OmitRecord(PItemHeader item) {
    if (item == nullptr) return true;
    if (item->FilterResult != fsNotChecked) return item->FilterResult == fsOmitted;
    bool omit = false;
    if (FCachedUpdates && (FFilterItemTypes & ItemTypeBit(item->Status)) == 0) {
        omit = true;
    } else {
        void* expression = GetFilterExpression();
        if (FilterFunc || FilterMDFunc || FilterRangeFunc || expression != nullptr) {
            void* record = RecordOf(item);
            FilterRecBuf = record;
            if (FCalcRecordSize > 0 && (FilterFunc || FilterMDFunc ||
                                        (expression != nullptr && FilterUsesCalculatedFields()))) {
                AllocCalcBuf(FCalcRecBuf);
                if (OnGetCachedBuffer)
                    OnGetCachedBuffer(FCalcRecBuf, record);
                else
                    std::memcpy(FCalcRecBuf, record, size_t(FRecordSize));
                FilterRecBuf = FCalcRecBuf;
            }
            omit = (FilterFunc && !FilterFunc(FilterRecBuf)) ||
                   (FilterMDFunc && !FilterMDFunc(FilterRecBuf)) ||
                   (expression != nullptr && !Eval(expression, nullptr, nullptr)) ||
                   (FilterRangeFunc && !FilterRangeFunc(FilterRecBuf));
        }
    }
    item->FilterResult = omit ? fsOmitted : fsNotOmitted;
    return omit;
}

bool TMemData::FilterUsesCalculatedFields() const {
    const auto* expression = static_cast<const TExpressionNode*>(GetFilterExpression());
    return expression != nullptr && expression->UseCalculatedFields;
}

void TMemData::ClearItemsOmittedStatus() {
    NoteChange();
    for (PItemHeader item = FirstItem; item != nullptr; item = item->Next)
        item->FilterResult = fsNotChecked;
}

void TMemData::FilterUpdated() {
    ClearItemsOmittedStatus();
    ReorderItems(nullptr, ReorderAll);
    FEOF = FRecordCount == 0;
}

void TMemData::SetFilterItemTypes(TItemTypes value) {
    if (value == FFilterItemTypes) return;
    TData::SetFilterItemTypes(value);
    if (FActive) FilterUpdated();
}

void TMemData::UpdateCachedBuffer(PItemHeader fItem, PItemHeader lItem) {
    if (!OnGetCachedBuffer || FCalcRecordSize > 0) return;
    // The hook writes the cached fields' values into the records.
    NoteChange();
    PItemHeader item = fItem != nullptr ? fItem : FirstItem;
    PItemHeader last = lItem != nullptr ? lItem : LastItem;
    for (; item != nullptr; item = item->Next) {
        OnGetCachedBuffer(RecordOf(item), nullptr);
        if (item == last) break;
    }
}

// ---------------------------------------------------------------------------------------
// Numbering

size_t TMemData::NumberedPlaceOf(PItemHeader item) {
    const size_t count = FRecordNoCache.size();
    // Positioning by number remembers the place without touching the item, and a walk asks
    // for the record beside the one it asked for last: after merges have moved runs of the
    // array, their items' Orders may lie far from their places.
    if (fLastPlace < count) {
        const size_t last = fLastPlace;
        if (FRecordNoCache[last] == item) return last;
        for (const size_t place : {last + 1, last - 1}) {
            if (place < count && FRecordNoCache[place] == item) {
                item->Order = int32_t(place + 1);
                fLastPlace = place;
                return place;
            }
        }
    }
    const size_t hint = size_t(item->Order) - 1;
    if (hint < count && FRecordNoCache[hint] == item) {
        fLastPlace = hint;
        return hint;
    }
    if (count > 0) {
        // The item has moved by the inserts and deletes before it since its Order was
        // last written: look outward from there, in the array only.
        const size_t from = hint < count ? hint : count - 1;
        for (size_t d = 0; d <= from || from + d < count; ++d) {
            size_t place = from + d;
            if (place >= count || FRecordNoCache[place] != item) {
                if (d == 0 || d > from || FRecordNoCache[from - d] != item) continue;
                place = from - d;
            }
            item->Order = int32_t(place + 1);
            fLastPlace = place;
            return place;
        }
    }
    throw platform::EAssertionFailed(u"Numbered record not in the record-number array");
}

size_t TMemData::InsertionPlaceOf(PItemHeader item) {
    // Both ways at once, so that a long run of hidden records on one side costs nothing.
    PItemHeader back = item->Prev;
    PItemHeader ahead = item->Next;
    for (;;) {
        if (ahead == nullptr) return FRecordNoCache.size();
        if (ahead->Order != 0) return NumberedPlaceOf(ahead);
        if (back == nullptr) return 0;
        if (back->Order != 0) return NumberedPlaceOf(back) + 1;
        ahead = ahead->Next;
        back = back->Prev;
    }
}

void TMemData::AddNumbered(PItemHeader item) {
    NoteKeptChange();
    const bool longGapWalk = std::exchange(fLongGapWalk, false);
    // Beside the last append's waiting record, the item is in its gap.
    const size_t place = fFingerHolds && (item->Prev == fFinger.Item || item->Next == fFinger.Item)
                             ? fFinger.Gap
                             : InsertionPlaceOf(item);
    // The array changes below: the finger's gap no longer holds for this append.
    fFingerHolds = false;
    // A short array moves at once; in a long one an insert in the middle would move half
    // the array per record: records placed one by one under an index wait and go in
    // together.
    if (place == FRecordNoCache.size() || FRecordNoCache.size() < MinDeferredArray) {
        if (IndexKeysInStep()) fIndexKeys.Insert(place, RecordOf(item));
        try {
            ReserveLargeArray(FRecordNoCache, FRecordNoCache.size() + 1);
            FRecordNoCache.insert(FRecordNoCache.begin() + ptrdiff_t(place), item);
        } catch (...) {
            NoteChange();
            throw;
        }
        item->Order = int32_t(place + 1);
        return;
    }
    item->Order = 0;
    fUnmerged.push_back(item);
    fLastWaitGap = place;
    if (fUnmerged.size() > MaxUnmerged() || longGapWalk) MergeUnmerged();
}

void TMemData::TWaitCounts::Reset(size_t gaps) {
    // Room for more than the gaps there are, so that records joining the array's end do
    // not make the tree again each time.
    fTree.assign(gaps + gaps / 8 + 64, 0);
    fGaps.clear();
}

void TMemData::TWaitCounts::Add(size_t gap) {
    fGaps.push_back(uint32_t(gap));
    for (size_t i = gap + 1; i < fTree.size(); i += i & (0 - i)) ++fTree[i];
}

void TMemData::TWaitCounts::Reserve(size_t gaps) {
    if (gaps < fTree.size()) return;
    std::vector<uint32_t> waiting = std::move(fGaps);
    Reset(2 * gaps);
    for (const uint32_t gap : waiting) Add(gap);
}

void TMemData::KeepWaitCounts(PItemHeader item) {
    if (!fLazyNumbers || fUnmerged.empty()) return;
    const size_t gaps = FRecordNoCache.size() + 1;
    if (item->Order == 0 && fUnmerged.back() == item) {
        // The first record to wait starts the counts, with room to spare; later ones may
        // need more room.
        if (fUnmerged.size() == 1)
            fWaitCounts.Reset(gaps);
        else
            fWaitCounts.Reserve(gaps);
        fWaitCounts.Add(fLastWaitGap);
    } else if (item->Order != 0 && FRecordNoCache.back() == item) {
        fWaitCounts.Reserve(gaps);
    } else if (item->Order != 0 || !IsHidden(item)) {
        // Put into the middle of the array: the gaps after it moved.
        return;
    }
    fWaitCounts.Version = fVersion;
}

// Inlined into its one caller: called, it would cost every number read a call.
[[gnu::always_inline]] inline int TMemData::WalkedRecordNoOf(PItemHeader item) {
    // The visible records waiting in its gap before it (ahead) or after it (behind), counted
    // to whichever end of the gap comes first: records that come in one after another into
    // one place (equal keys) make a long gap, and the latest is at its end.
    size_t ahead = 0;
    size_t behind = 0;
    PItemHeader back = item->Prev;
    PItemHeader forth = item->Next;
    for (;;) {
        if (back == nullptr || back->Order != 0) {
            const size_t gap = back != nullptr ? NumberedPlaceOf(back) + 1 : 0;
            const size_t waitingBefore = gap > 0 ? fWaitCounts.Through(gap - 1) : 0;
            return int(gap + waitingBefore + ahead + 1);
        }
        if (forth == nullptr || forth->Order != 0) {
            // The counts through its gap take in the item and every visible record waiting
            // with it.
            const size_t gap = forth != nullptr ? NumberedPlaceOf(forth) : FRecordNoCache.size();
            return int(gap + fWaitCounts.Through(gap) - behind);
        }
        if (!IsHidden(back)) ++ahead;
        if (!IsHidden(forth)) ++behind;
        back = back->Prev;
        forth = forth->Next;
    }
}

int TMemData::CountedRecordNoOf(PItemHeader item) {
    if (item->Order != 0) {
        const size_t place = NumberedPlaceOf(item);
        return int(place + 1 + fWaitCounts.Through(place));
    }
    if (IsHidden(item)) return 0;
    // The last append's record, or a neighbour of it, while nothing has changed since.
    const bool fingerHolds = FingerCurrent();
    if (fingerHolds && fFinger.Number != 0) {
        if (item == fFinger.Item) return fFinger.Number;
        if (const int number = NumberBeside(item, fFinger.Item, fFinger.Number)) return number;
    }
    const int number = WalkedRecordNoOf(item);
    if (fingerHolds && item == fFinger.Item) fFinger.Number = number;
    return number;
}

size_t TMemData::MaxUnmerged() const {
    // A merge moves the whole array (and the index keys) and a record placed in a gap steps
    // over the waiting records there: a multiple of the square root of the count balances the
    // two. Eight times it moved a fifth less time per append than twice it at 100,000 records,
    // and a third less at 400,000.
    return 8 * size_t(std::sqrt(double(FRecordNoCache.size())));
}

void TMemData::MergeUnmerged() {
    // Every visible unnumbered record waits (see fUnmerged), so a gap of the array that holds
    // waiting records is found from the first of them and walked as a whole: once to count its
    // records, once from the back to put them in. The others of the gap leave it to the first:
    // a walk back from each would make a gap that many records went into at once (keys that
    // come in descending, or equal) cost the square of its length. A bit for each place of the
    // array marks the places the gaps go before, so they are taken in order without a sort.
    const size_t count = FRecordNoCache.size();
    std::vector<uint64_t> gapPlaces(count / 64 + 1);
    size_t total = 0;
    for (PItemHeader seed : fUnmerged) {
        // Deleted, hidden since or numbered since.
        if (!IsLive(seed) || seed->Order != 0 || IsHidden(seed)) continue;
        PItemHeader start = seed->Prev;
        while (start != nullptr && start->Order == 0 && IsHidden(start)) start = start->Prev;
        // A visible record waits before it in its gap.
        if (start != nullptr && start->Order == 0) continue;
        const size_t at = start != nullptr ? NumberedPlaceOf(start) + 1 : 0;
        uint64_t& word = gapPlaces[at / 64];
        const uint64_t bit = uint64_t(1) << (at % 64);
        if ((word & bit) != 0) continue;
        word |= bit;
        for (PItemHeader p = GapFirst(at); p != nullptr && p->Order == 0; p = p->Next)
            if (!IsHidden(p)) ++total;
    }
    // The keys make room and move as the array does; the waiting records' keys are read as
    // they go in.
    const bool keysInStep = IndexKeysInStep();
    if (keysInStep) fIndexKeys.Grow(total);
    try {
        ReserveLargeArray(FRecordNoCache, count + total);
        FRecordNoCache.resize(count + total);
    } catch (...) {
        if (keysInStep) fIndexKeys.Truncate(count);
        throw;
    }
    // From the back: each run of numbered records moves up once, by the number of waiting
    // records before it.
    PItemHeader* numbered = FRecordNoCache.data();
    size_t runEnd = count;
    size_t before = total;
    for (size_t w = gapPlaces.size(); w-- > 0;) {
        for (uint64_t bits = gapPlaces[w]; bits != 0;) {
            const int high = 63 - std::countl_zero(bits);
            bits &= ~(uint64_t(1) << high);
            const size_t at = w * 64 + size_t(high);
            size_t inGap = 0;
            for (PItemHeader p = GapFirst(at); p != nullptr && p->Order == 0; p = p->Next)
                if (!IsHidden(p)) ++inGap;
            std::move_backward(numbered + at, numbered + runEnd, numbered + runEnd + before);
            if (keysInStep) fIndexKeys.MoveUp(at, runEnd, before);
            before -= inGap;
            size_t place = at + before;
            // The numbered record before the gap has not moved; the records put in are
            // numbered now, so the walk ends at the first of the run just moved.
            for (PItemHeader p = GapFirst(at); p != nullptr && p->Order == 0; p = p->Next) {
                if (IsHidden(p)) continue;
                numbered[place] = p;
                p->Order = int32_t(place + 1);
                if (keysInStep) fIndexKeys.Set(place, RecordOf(p));
                ++place;
            }
            runEnd = at;
        }
    }
    fUnmerged.clear();
}

void TMemData::RemoveNumbered(PItemHeader item) {
    NoteKeptChange();
    const size_t place = NumberedPlaceOf(item);
    FRecordNoCache.erase(FRecordNoCache.begin() + ptrdiff_t(place));
    if (IndexKeysInStep()) fIndexKeys.Erase(place);
    item->Order = 0;
}

void TMemData::SyncNumbered(PItemHeader item) {
    const bool numbered = item->Order != 0;
    const bool visible = !IsHidden(item);
    if (visible && !numbered)
        AddNumbered(item);
    else if (!visible && numbered)
        RemoveNumbered(item);
}

TItemArray TMemData::TakeItemArray() {
    NoteChange();
    TItemArray items;
    items.swap(FRecordNoCache);
    items.clear();
    return items;
}

void TMemData::RenumberAll() {
    TItemArray items = TakeItemArray();
    // Room for the visible records at once, not by growths along the walk.
    ReserveLargeArray(items, size_t(std::max(FRecordCount, 0)));
    for (PItemHeader item = FirstItem; item != nullptr; item = item->Next) items.push_back(item);
    RenumberAll(std::move(items));
}

void TMemData::RenumberAll(TItemArray&& order) {
    NoteChange();
    FRecordNoCache.clear();
    fUnmerged.clear();
    // The visible items move up within the array, never past the item being read.
    size_t count = 0;
    for (PItemHeader item : order) {
        if (IsHidden(item)) {
            item->Order = 0;
        } else {
            order[count++] = item;
            item->Order = int32_t(count);
        }
    }
    order.resize(count);
    FRecordNoCache = std::move(order);
    FRecordCount = int32_t(FRecordNoCache.size());
    FRecordNoOffset = 0;
    fLazyNumbers = true;
    fArrayDeferred = false;
}

void TMemData::BuildDeferredArray() {
    if (!fArrayDeferred) return;
    // Only where the numbers come from changes: the count stays as the fetches kept it.
    const int32_t count = FRecordCount;
    RenumberAll();
    FRecordCount = count;
}

void TMemData::UseStoredNumbers() {
    NoteChange();
    SettleNumbers();
    if (!fLazyNumbers) return;
    for (size_t i = 0; i < FRecordNoCache.size(); ++i) FRecordNoCache[i]->Order = int32_t(i + 1);
    FRecordNoOffset = 0;
    FRecordNoCache.clear();
    fLazyNumbers = false;
}

int TMemData::RecordNoOf(PItemHeader item) {
    if (WaitCountsInStep()) return CountedRecordNoOf(item);
    SettleNumbers();
    if (!fLazyNumbers) return item->Order + FRecordNoOffset;
    return item->Order != 0 ? int(NumberedPlaceOf(item)) + 1 : 0;
}

void TMemData::ReorderItems(PItemHeader item, int mode) {
    if (mode == ReorderAll) {
        RenumberAll();
        return;
    }
    // Stored numbers would be rewritten up to the list's end for every insert and delete.
    BuildDeferredArray();
    // Lazily numbered, the array and its keys change together in SyncNumbered.
    NoteKeptChange();
    if (fLazyNumbers) {
        // The deleted item left the array in DeleteItem; an inserted one joins it here.
        if (item != nullptr && IsLive(item)) SyncNumbered(item);
        return;
    }
    FRecordNoCache.clear();
    if (item == nullptr || FirstItem == nullptr) return;
    int32_t n;
    if (item->Next != nullptr) {
        n = item->Next->Order;
    } else if (item->Prev != nullptr) {
        n = item->Prev->Order;
    } else {
        item->Order = IsHidden(item) ? 0 : 1;
        FRecordNoOffset = 0;
        return;
    }
    if (n > (FRecordCount + FRecordNoOffset) / 2) {
        PItemHeader visible = item->Prev;
        while (visible != nullptr && IsHidden(visible)) visible = visible->Prev;
        if (visible != nullptr) {
            n = visible->Order + 1;
        } else {
            n = 1;
            FRecordNoOffset = 0;
        }
        for (PItemHeader p = item; p != nullptr; p = p->Next) p->Order = IsHidden(p) ? 0 : n++;
    } else {
        PItemHeader visible = item->Next;
        while (visible != nullptr && IsHidden(visible)) visible = visible->Next;
        if (visible != nullptr) {
            n = visible->Order - 1;
            if (mode == ReorderDeleted)
                --FRecordNoOffset;
            else if (mode == ReorderInserted && !IsHidden(item))
                ++FRecordNoOffset;
        } else {
            n = FRecordCount;
            FRecordNoOffset = 0;
        }
        for (PItemHeader p = item; p != nullptr; p = p->Prev) p->Order = IsHidden(p) ? 0 : n--;
    }
}

void TMemData::AssignItemOrders(PItemHeader item, bool noCount, bool backward) {
    NoteChange();
    SettleNumbers();
    if (item == nullptr) return;
    // Numbered backward, the stored numbers carry an offset: they stay, not waiting for an array.
    if (backward) fArrayDeferred = false;
    if (fLazyNumbers && !backward) {
        bool fresh = true;
        for (PItemHeader p = item; p != nullptr && fresh; p = p->Next) fresh = p->Order == 0;
        if (fresh && item == FirstItem) {
            // The first block of a list: its records are numbered by their places, and the
            // record-number array waits until something needs it (see fArrayDeferred). A list
            // that is only fetched and read never makes it.
            TItemArray().swap(FRecordNoCache);
            fLazyNumbers = false;
            fArrayDeferred = true;
        } else if (fresh) {
            // Room is made first and filled in place: no list of its own per fetched block.
            size_t visible = 0;
            for (PItemHeader p = item; p != nullptr; p = p->Next)
                if (!IsHidden(p)) ++visible;
            size_t at = InsertionPlaceOf(item);
            FRecordNoCache.insert(FRecordNoCache.begin() + ptrdiff_t(at), visible, nullptr);
            for (PItemHeader p = item; p != nullptr; p = p->Next) {
                if (IsHidden(p)) continue;
                FRecordNoCache[at] = p;
                p->Order = int32_t(++at);
            }
            if (!noCount) FRecordCount += int32_t(visible);
            return;
        }
    }
    UseStoredNumbers();
    FRecordNoCache.clear();
    if (backward) {
        int32_t n = item->Order;
        for (PItemHeader p = item; p != nullptr; p = p->Prev)
            if (!IsHidden(p)) p->Order = n--;
        return;
    }
    PItemHeader visible = item->Prev;
    while (visible != nullptr && IsHidden(visible)) visible = visible->Prev;
    int32_t n = visible != nullptr ? visible->Order + 1 : 1;
    for (PItemHeader p = item; p != nullptr; p = p->Next) {
        if (IsHidden(p)) continue;
        p->Order = n++;
        if (!noCount) ++FRecordCount;
    }
}

void TMemData::VisibilityChanged(PItemHeader item, bool wasVisible) {
    NoteKeptChange();
    bool visible = !OmitRecord(item);
    if (visible == wasVisible) {
        if (fLazyNumbers) SyncNumbered(item);
        return;
    }
    if (visible) {
        ++FRecordCount;
        ReorderItems(item, ReorderInserted);
    } else {
        --FRecordCount;
        ReorderItems(item, ReorderDeleted);
    }
}

// ---------------------------------------------------------------------------------------
// Navigation

bool TMemData::GetEof() {
    return CurrentItem == nullptr && FEOF;
}

bool TMemData::GetBof() {
    return CurrentItem == nullptr && FBOF;
}

void TMemData::SetToBegin() {
    CurrentItem = nullptr;
    FBOF = true;
    if (FirstItem != nullptr) FEOF = false;
}

void TMemData::SetToEnd() {
    CurrentItem = nullptr;
    FEOF = true;
    if (FirstItem != nullptr) FBOF = false;
}

void TMemData::GetNextRecord(void* recBuf) {
    if (GetEof()) return;
    PItemHeader item;
    if (GetBof()) {
        FBOF = false;
        item = FirstItem;
    } else {
        item = CurrentItem != nullptr ? CurrentItem->Next : FirstItem;
    }
    while (item != nullptr && OmitRecord(item)) item = item->Next;
    if (item == nullptr) {
        CurrentItem = nullptr;
        FEOF = true;
        return;
    }
    CurrentItem = item;
    FBOF = FEOF = false;
    if (recBuf != nullptr) GetRecord(recBuf);
}

void TMemData::GetPriorRecord(void* recBuf) {
    if (GetBof()) return;
    PItemHeader item;
    if (GetEof()) {
        FEOF = false;
        item = LastItem;
    } else {
        item = CurrentItem != nullptr ? CurrentItem->Prev : LastItem;
    }
    while (item != nullptr && OmitRecord(item)) item = item->Prev;
    if (item == nullptr) {
        CurrentItem = nullptr;
        FBOF = true;
        return;
    }
    CurrentItem = item;
    FBOF = FEOF = false;
    if (recBuf != nullptr) GetRecord(recBuf);
}

void TMemData::GetRecord(void* recBuf) {
    if (GetBof() || GetEof()) return;
    if (CurrentItem == nullptr || OmitRecord(CurrentItem)) {
        GetNextRecord(recBuf);
        return;
    }
    BlockMan->GetRecord(CurrentItem, recBuf);
}

bool TMemData::GetCurrentRecord(void* recBuf, TRecBookmark& bookmark, TItemStatus& status) {
    PItemHeader item = CurrentItem;
    if (item == nullptr || IsHidden(item)) return false;
    BlockMan->GetRecord(item, recBuf);
    bookmark.RefreshIteration = FRefreshIteration;
    bookmark.Item = item;
    bookmark.Order = RecordNoOf(item);
    status = item->Status;
    return true;
}

void TMemData::GetOldRecord(void* recBuf) {
    if (GetBof() || GetEof() || CurrentItem == nullptr) return;
    if (OmitRecord(CurrentItem)) {
        GetNextRecord(recBuf);
        if (CurrentItem == nullptr) return;
    }
    PItemHeader rollback = RollbackOf(CurrentItem);
    PItemHeader source = rollback != nullptr ? rollback : CurrentItem;
    BlockMan->GetRecord(source, recBuf);
}

int TMemData::GetRecordNo() {
    // A hidden current item (a record deleted in the cache) has no number.
    if (CurrentItem == nullptr || OmitRecord(CurrentItem)) return 0;
    return RecordNoOf(CurrentItem);
}

void TMemData::SetRecordNo(int value) {
    if (value <= 0 || FirstItem == nullptr) return;
    SettleNumbers();
    // The array finds a record by its number at once; stored numbers only by a walk.
    BuildDeferredArray();
    while (fLazyNumbers) {
        if (FRecordNoCache.empty()) return;
        if (size_t(value) <= FRecordNoCache.size()) {
            fLastPlace = size_t(value) - 1;
            CurrentItem = FRecordNoCache[fLastPlace];
            FBOF = FEOF = false;
            return;
        }
        // Positioning beyond the rows fetched so far fetches more.
        PItemHeader lastBefore = LastItem;
        Fetch(false);
        if (LastItem == lastBefore) return;
    }
    if (!FRecordNoCache.empty()) {
        if (size_t(value) > FRecordNoCache.size()) return;
        CurrentItem = FRecordNoCache[size_t(value) - 1];
        FBOF = FEOF = false;
        return;
    }
    PItemHeader last = LastItem;
    while (last != nullptr && IsHidden(last)) last = last->Prev;
    if (last == nullptr) return;
    const int numberOfLast = last->Order + FRecordNoOffset;
    // A hidden current item has no number to measure from.
    PItemHeader current = CurrentItem;
    if (current != nullptr && IsHidden(current)) current = nullptr;
    PItemHeader start;
    bool forward;
    const int dLast = std::abs(numberOfLast - value);
    if (current == nullptr) {
        if (value < dLast) {
            start = FirstItem;
            forward = true;
        } else {
            start = last;
            forward = value > numberOfLast;
        }
    } else {
        const int numberOfCurrent = current->Order + FRecordNoOffset;
        const int dCurrent = std::abs(numberOfCurrent - value);
        if (value < dLast && value < dCurrent) {
            start = FirstItem;
            forward = true;
        } else if (dLast < dCurrent) {
            start = last;
            forward = value > numberOfLast;
        } else {
            start = current;
            forward = value > numberOfCurrent;
        }
    }
    PItemHeader item = start;
    while (item != nullptr) {
        if (!IsHidden(item) && item->Order + FRecordNoOffset == value) break;
        if (forward) {
            // Positioning beyond the rows fetched so far fetches more.
            if (item->Next == nullptr) Fetch(false);
            item = item->Next;
        } else {
            item = item->Prev;
        }
    }
    if (item == nullptr) return;
    CurrentItem = item;
    FBOF = FEOF = false;
}

void TMemData::BuildRecNoCache() {
    FRecordNoCache.reserve(size_t(FRecordCount > 0 ? FRecordCount : 0));
    for (PItemHeader item = FirstItem; item != nullptr; item = item->Next)
        if (!OmitRecord(item)) FRecordNoCache.push_back(item);
    FRecordNoCache.shrink_to_fit();
}

// ---------------------------------------------------------------------------------------
// Consistency

void TMemData::CheckInvariants() {
    using platform::Assert;
    // Every successor must link back and the first item has no predecessor, so the walk
    // cannot run in a circle.
    std::vector<PItemHeader> items, visible;
    Assert(FirstItem == nullptr || FirstItem->Prev == nullptr,
           "Record list: the first item has a predecessor");
    for (PItemHeader item = FirstItem; item != nullptr; item = item->Next) {
        Assert(IsLive(item), "Record list: a linked item is not live");
        Assert(item->Next == nullptr || item->Next->Prev == item,
               "Record list: an item's successor does not link back to it");
        Assert(item->Next != nullptr || item == LastItem,
               "Record list: the walk from the first item does not end at the last");
        items.push_back(item);
        if (!IsHidden(item)) visible.push_back(item);
    }
    Assert((FirstItem == nullptr) == (LastItem == nullptr),
           "Record list: only one end of the list is set");
    Assert(
        CurrentItem == nullptr || std::find(items.begin(), items.end(), CurrentItem) != items.end(),
        "Record list: the current item is not in the list");
    Assert(FRecordCount == int32_t(visible.size()),
           "Record list: the record count is not the number of visible records");

    if (fLazyNumbers) {
        // Visible records not yet merged into the array wait in fUnmerged, unnumbered.
        std::vector<PItemHeader> numbered;
        for (PItemHeader item : visible) {
            if (item->Order != 0)
                numbered.push_back(item);
            else
                Assert(std::find(fUnmerged.begin(), fUnmerged.end(), item) != fUnmerged.end(),
                       "Record list: a visible record is neither numbered nor waiting");
        }
        Assert(std::ranges::equal(FRecordNoCache, numbered),
               "Record list: the record-number array is not the visible records in order");
        for (PItemHeader item : items)
            Assert(item->Order == 0 || !IsHidden(item), "Record list: a hidden record is numbered");
        if (WaitCountsInStep()) {
            for (size_t i = 0; i < visible.size(); ++i)
                Assert(CountedRecordNoOf(visible[i]) == int(i + 1),
                       "Record list: the wait counts do not give a record's number");
        }
        Assert(FRecordNoOffset == 0, "Record list: lazy numbers carry an offset");
    } else {
        Assert(!fArrayDeferred || (FRecordNoOffset == 0 && FRecordNoCache.empty()),
               "Record list: numbers waiting for their array carry an offset or a cache");
        Assert(FRecordNoCache.empty() || std::ranges::equal(FRecordNoCache, visible),
               "Record list: the record-number cache is not the visible records in order");
        for (size_t i = 0; i < visible.size(); ++i)
            Assert(visible[i]->Order + FRecordNoOffset == int32_t(i + 1),
                   "Record list: a stored order does not give the record's number");
    }

    if (FOrderSaved) {
        std::vector<int32_t> saved;
        for (PItemHeader item : items)
            if (item->SavedOrder > 0) saved.push_back(item->SavedOrder);
        std::sort(saved.begin(), saved.end());
        Assert(std::adjacent_find(saved.begin(), saved.end()) == saved.end(),
               "Record list: two records have the same saved order");
    }
    for (int i = 0; i < IndexFieldCount(); ++i)
        Assert(GetIndexField(i)->FieldDesc != nullptr, "Record list: an index column has no field");

    size_t entries = 0;
    Assert(Cache == nullptr || Cache->Prev == nullptr,
           "Cached updates: the first entry has a predecessor");
    for (TCacheItem* entry = Cache; entry != nullptr; entry = entry->Next) {
        ++entries;
        Assert(entry->Next == nullptr || entry->Next->Prev == entry,
               "Cached updates: an entry's successor does not link back to it");
        Assert(entry->Next != nullptr || entry == LastCacheItem,
               "Cached updates: the walk from the first entry does not end at the last");
        Assert(entry->Item != nullptr && IsLive(entry->Item),
               "Cached updates: an entry's record is not in the list");
        Assert(FindCacheEntry(entry->Item) == entry,
               "Cached updates: the lookup does not find an entry by its record");
        Assert(entry->Item->Status != isUnmodified,
               "Cached updates: an unmodified record has an entry");
    }
    Assert((Cache == nullptr) == (LastCacheItem == nullptr),
           "Cached updates: only one end of the list is set");
    Assert(fCacheIndex.size() == entries,
           "Cached updates: the lookup and the list hold different entries");
    for (const auto& [item, rollback] : fRollbacks) {
        Assert(std::find(items.begin(), items.end(), item) != items.end(),
               "Cached updates: a rollback copy belongs to a record not in the list");
        Assert(rollback != nullptr && rollback->Flag == ItemFlagUsed &&
                   std::find(items.begin(), items.end(), rollback) == items.end(),
               "Cached updates: a rollback copy is freed or in the list");
    }
    CheckKeyColumns();
    CheckIndexKeys();
}

// ---------------------------------------------------------------------------------------
// Bookmarks

bool TMemData::ResolvesToLiveItem(const TRecBookmark* bookmark) const {
    // The iteration is checked first: an item of an earlier set of records is never read.
    return bookmark != nullptr && bookmark->RefreshIteration == FRefreshIteration &&
           bookmark->Item != nullptr && IsLive(bookmark->Item);
}

void TMemData::GetBookmark(TRecBookmark* bookmark) {
    bookmark->RefreshIteration = FRefreshIteration;
    bookmark->Item = CurrentItem;
    bookmark->Order = CurrentItem != nullptr ? GetRecordNo() : -1;
}

void TMemData::SetToBookmark(TRecBookmark* bookmark) {
    if (ResolvesToLiveItem(bookmark)) {
        CurrentItem = bookmark->Item;
        FBOF = FEOF = false;
        return;
    }
    TData::SetToBookmark(bookmark);
}

bool TMemData::BookmarkValid(TRecBookmark* bookmark) {
    if (bookmark == nullptr) return false;
    const bool live = ResolvesToLiveItem(bookmark);
    bool valid = bookmark->Order != -1 && bookmark->Order <= FRecordCount;
    if (!valid && live) {
        int number = RecordNoOf(bookmark->Item);
        valid = !OmitRecord(bookmark->Item) && number >= 1 && number <= FRecordCount;
    }
    if (valid && HasRecordFilter()) valid = live && !OmitRecord(bookmark->Item);
    return valid;
}

int TMemData::CompareBookmarks(TRecBookmark* bookmark1, TRecBookmark* bookmark2) {
    if (bookmark1 != nullptr && bookmark2 != nullptr) {
        // Items are never reused within an iteration, so the same address is the same record.
        if (bookmark1->RefreshIteration == bookmark2->RefreshIteration &&
            bookmark1->Item == bookmark2->Item && bookmark1->Item != nullptr)
            return 0;
        if (ResolvesToLiveItem(bookmark1) && ResolvesToLiveItem(bookmark2)) {
            int order1 = RecordNoOf(bookmark1->Item), order2 = RecordNoOf(bookmark2->Item);
            return order1 < order2 ? -1 : (order1 > order2 ? 1 : 0);
        }
    }
    return TData::CompareBookmarks(bookmark1, bookmark2);
}

// ---------------------------------------------------------------------------------------
// Editing

void TMemData::PutRecord(void* recBuf) {
    NoteKeptChange();
    platform::Assert(CurrentItem != nullptr, "PutRecord without a current record");
    if (!fUnplaced && FirstItem != LastItem && IndexFieldCount() > 0) {
        // Writing the same key, as an edit starts with, keeps the order.
        bool calculated = false;
        for (int i = 0; i < IndexFieldCount(); ++i)
            calculated =
                calculated || GetIndexField(i)->FieldDesc->GetFieldDescKind() == fdkCalculated;
        fUnplaced = calculated || CompareRecords(recBuf, RecordOf(CurrentItem)) != 0;
    }
    BlockMan->PutRecord(CurrentItem, recBuf);
    // A numbered record's key follows its value; an unnumbered record has none.
    if (IndexKeysInStep() && CurrentItem->Order != 0)
        fIndexKeys.Set(NumberedPlaceOf(CurrentItem), RecordOf(CurrentItem));
    ClearRecNoCacheKeepingKeys();
    CurrentItem->FilterResult = fsNotChecked;
}

void TMemData::AppendRecord(void* recBuf) {
    SetToEnd();
    InsertRecord(recBuf);
}

void TMemData::InsertRecord(void* recBuf) {
    if (!FCachedUpdates) DoOnAppend();
    AddRecord(recBuf);
    if (FCachedUpdates && !FLocalUpdate) AddCacheEntry(CurrentItem);
}

void TMemData::AddRecord(void* recBuf) {
    // Whether the wait counts hold before the append changes anything.
    const bool countsInStep = fUnmerged.empty() || WaitCountsInStep();
    PItemHeader next = CurrentItem;
    const bool atBegin = CurrentItem == nullptr && FBOF && !FEOF && FirstItem != nullptr;
    // The place is decided before anything changes, so that a failing comparison (a
    // calculated field) leaves the list as it was.
    int hint = 0;
    if (IndexFieldCount() > 0) {
        if (next != nullptr)
            hint = CompareRecords(recBuf, RecordOf(next));
        else
            hint = atBegin ? 1 : -1;  // placed first, a record can only move forward
    }
    // The last append's record, when nothing has changed since it: this one's place, gap and
    // number may be found beside it.
    const TAppendFinger finger = fFinger;
    const bool holds = FingerCurrent() && finger.Item->Order == 0;
    platform::Restore fingerHolds(fFingerHolds, holds);
    fFingerWanted = false;
    PItemHeader item = BlockMan->AllocItem();
    InitItem(item);
    {
        // The new record is placed below.
        platform::Restore unplaced(fUnplaced, true);
        InsertItem(item);
        PutRecord(recBuf);
    }
    if (FHasBlobFields) {
        for (int i = 0; i < FFields->Count(); ++i) {
            TFieldDesc* field = FFields->GetItems(i);
            if (!field->GetIsBlob() || !IsFieldWithSlot(field)) continue;
            if (TBlob* blob =
                    BlobOfSlotValue(slots::LoadPtr(slots::At(recBuf, field->GetOffset()))))
                blob->Commit();
        }
    }
    if (FCachedUpdates && !FLocalUpdate) {
        item->Status = isAppended;
        item->UpdateResult = urNone;
    }
    {
        // The new record is counted and numbered wherever the sort left it.
        platform::ScopeExit finish(platform::QuietOnUnwind([&] {
            if (!OmitRecord(item)) ++FRecordCount;
            ReorderItems(item, ReorderInserted);
        }));
        try {
            MoveToSortedPlace(hint);
        } catch (...) {
            CurrentItem = item;
            throw;
        }
    }
    if (countsInStep) KeepWaitCounts(item);
    fFinger = {};
    // Left waiting in a gap after a walk: the next append starts from it. Its number follows
    // from the last one's when the two are neighbours.
    if (fFingerWanted && item->Order == 0 && !fUnmerged.empty() && fUnmerged.back() == item) {
        fFinger.Item = item;
        fFinger.Gap = fLastWaitGap;
        // The last record's number went up by one if this one went before it.
        if (holds && finger.Number != 0)
            fFinger.Number = NumberBeside(item, finger.Item,
                                          finger.Number + (item->Next == finger.Item ? 1 : 0));
        fFinger.Version = fVersion;
    }
}

void TMemData::UpdateRecord(void* recBuf) {
    platform::Assert(CurrentItem != nullptr, "UpdateRecord without a current record");
    if (!FCachedUpdates) DoOnUpdate();
    PItemHeader item = CurrentItem;
    const bool wasVisible = !OmitRecord(item);
    const int hint = IndexFieldCount() > 0 ? CompareRecords(recBuf, RecordOf(item)) : 0;
    if (FCachedUpdates && !FLocalUpdate) {
        if (item->Status == isUnmodified) AddCacheEntry(item);
        if (!(item->Status == isAppended && item->UpdateResult != urApplied)) {
            item->Status = isUpdated;
            if (RollbackOf(item) == nullptr) {
                PItemHeader rollback = NewItemCopy(item);
                AddRefComplexFields(RecordOf(rollback));
                try {
                    SetRollback(item, rollback);
                } catch (...) {
                    FreeItemCopy(rollback, true);
                    throw;
                }
                if (FHasBlobFields) SplitSharedBlobs(item, rollback);
            }
        }
        item->UpdateResult = urNone;
    }
    FFilterUseRollBack = false;
    {
        // A record that compares equal to its old values keeps its place; another is placed
        // below.
        platform::Restore unplaced(fUnplaced, true);
        PutRecord(recBuf);
    }
    if (hint != 0) {
        MoveToSortedPlace(hint);
        ReorderItems(nullptr, ReorderAll);
    } else {
        VisibilityChanged(item, wasVisible);
    }
}

void TMemData::SplitSharedBlobs(PItemHeader item, PItemHeader rollback) {
    for (int i = 0; i < FFields->Count(); ++i) {
        TFieldDesc* field = FFields->GetItems(i);
        if (!field->GetIsBlob() || !IsFieldWithSlot(field)) continue;
        void* itemSlot = slots::At(RecordOf(item), field->GetOffset());
        void* rollbackSlot = slots::At(RecordOf(rollback), field->GetOffset());
        void* value = slots::LoadPtr(itemSlot);
        if (value == nullptr || value != slots::LoadPtr(rollbackSlot)) continue;
        TBlob* blob = BlobOfSlotValue(value);
        if (!blob->CanRollback()) continue;
        TBlob* old = blob->Clone(true);
        slots::StorePtr(rollbackSlot, static_cast<TSharedObject*>(old));
        blob->Commit();
        // The rollback copy's hold on the shared value.
        ReleaseBlobSlotValue(*FStringHeap, value);
    }
}

void TMemData::DeleteRecord() {
    if (CurrentItem != nullptr && CurrentItem == LastItem) Fetch(false);
    platform::Assert(CurrentItem != nullptr, "DeleteRecord without a current record");
    if (!FCachedUpdates) {
        CheckFetched(RecordOf(CurrentItem), nullptr);
        DoOnDelete();
        RemoveRecord();
        return;
    }
    if (FLocalUpdate) {
        RemoveRecord();
        return;
    }
    PItemHeader item = CurrentItem;
    const bool wasVisible = !OmitRecord(item);
    fItemMoved = false;
    switch (item->Status) {
        case isDeleted:
            return;
        case isUnmodified:
            AddCacheEntry(item);
            item->Status = isDeleted;
            item->UpdateResult = urNone;
            break;
        case isAppended:
            if (item->UpdateResult != urApplied) {
                RemoveCacheEntry(FindCacheEntry(item));
                DeleteItem(item);
                if (wasVisible) {
                    --FRecordCount;
                    if (CurrentItem != nullptr) ReorderItems(CurrentItem, ReorderDeleted);
                }
                return;
            }
            [[fallthrough]];
        case isUpdated: {
            PItemHeader prev = item->Prev, next = item->Next;
            if (item->Status == isUpdated) RollbackItem(item);
            item->Status = isDeleted;
            item->UpdateResult = urNone;
            // Lazily numbered, the item leaves the numbering when it is found hidden.
            if (!fLazyNumbers) item->Order = 0;
            if (fItemMoved) {
                // The cursor keeps the place the record had: on the record that followed it,
                // as after any other delete.
                if (next != nullptr)
                    CurrentItem = next;
                else
                    CurrentItem = prev != nullptr && prev->Next != nullptr ? prev->Next : LastItem;
            }
            break;
        }
    }
    item->FilterResult = fsNotChecked;
    if (fItemMoved) {
        ReorderItems(nullptr, ReorderAll);
    } else {
        VisibilityChanged(item, wasVisible);
    }
}

void TMemData::RemoveRecord() {
    PItemHeader item = CurrentItem;
    if (item == nullptr) return;
    const bool wasVisible = !OmitRecord(item);
    if (FCachedUpdates) {
        const bool appended = item->Status == isAppended;
        fItemMoved = false;
        TCacheItem* entry = FindCacheEntry(item);
        if (entry != nullptr) {
            RemoveCacheEntry(entry);
            RevertItem(item);
        }
        if (!appended) DeleteItem(item);
        // Reverting may have moved or revealed records: number the whole list again.
        ReorderItems(nullptr, ReorderAll);
        if (entry != nullptr) DoOnCacheChanged();
        return;
    }
    DeleteItem(item);
    if (wasVisible) {
        --FRecordCount;
        if (CurrentItem != nullptr) ReorderItems(CurrentItem, ReorderDeleted);
    }
}

void TMemData::RefreshRecord(void* recBuf) {
    platform::Assert(CurrentItem != nullptr, "RefreshRecord without a current record");
    PItemHeader item = CurrentItem;
    const bool wasVisible = !OmitRecord(item);
    if (TCacheItem* entry = FindCacheEntry(item)) RemoveCacheEntry(entry);
    item->Status = isUnmodified;
    item->UpdateResult = urNone;
    PutRecord(recBuf);
    VisibilityChanged(item, wasVisible);
}

void TMemData::PostRecord(void* recBuf) {
    {
        platform::Restore suspended(FilterFunc, nullptr);
        TData::PostRecord(recBuf);
    }
    if (FilterFunc && CurrentItem != nullptr) {
        // The answer so far left FilterFunc out; take it again with every filter.
        const bool wasVisible = !OmitRecord(CurrentItem);
        CurrentItem->FilterResult = fsNotChecked;
        VisibilityChanged(CurrentItem, wasVisible);
    }
}

}  // namespace dal
