#pragma once

// The in-memory record list of the record store unit: every record of a result in a doubly
// linked list of items, with record numbers that stay right while records are hidden,
// inserted and deleted, bookmarks, a local index that keeps the list sorted, and cached
// updates with rollback copies.
//
// Items that leave the list are not handed back to the block manager before the store
// starts its next set of records: a bookmark or a remembered item of this refresh
// iteration therefore always points at live memory, and its guard mark tells whether the
// record is still there (an item is never reused for another record within an iteration).

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <unordered_map>
#include <vector>

#include "foundation/CRTypes.h"
#include "foundation/MemData.h"
#include "foundation/MemDataBlockPool.h"
#include "foundation/MemDataHeap.h"
#include "foundation/MemDataRecords.h"

namespace dal {

// The visible records in order, one pointer each: as large as the store, so out of mappings of
// its own once it is large.
using TItemArray = std::vector<PItemHeader, TLargeArrayAllocator<PItemHeader>>;

// A set of TUpdateRecKind, as ApplyUpdates takes it.
constexpr TItemTypes UpdateKindBit(TUpdateRecKind kind) {
    return TItemTypes(1u << kind);
}
constexpr TItemTypes AllUpdateKinds =
    UpdateKindBit(ukUpdate) | UpdateKindBit(ukInsert) | UpdateKindBit(ukDelete);

// One changed record in the cached-updates list.
class TCacheItem : public platform::TObject {
    PLATFORM_CLASS(TCacheItem, platform::TObject)

    TCacheItem() = default;

    PItemHeader Item = nullptr;
    // The record's values from before its first apply; nil until then.
    PItemHeader Restore = nullptr;
    TCacheItem* Next = nullptr;
    // Back link, so that an entry leaves the list without a walk.
    TCacheItem* Prev = nullptr;
};

// One column of the local index.
class TSortColumn : public platform::TObject {
    PLATFORM_CLASS(TSortColumn, platform::TObject)

    TSortColumn() = default;

    TFieldDesc* FieldDesc = nullptr;
    bool DescendingOrder = false;
    TSortType SortType = stCaseSensitive;
};

// Where a field's value and Null indicator lie in a stored record, for comparisons that read
// records in place.
struct TFieldPlace {
    int32_t Offset = 0;
    int32_t Indicator = 0;
    int32_t Length = 0;
    uint16_t DataType = 0;
    bool Fixed = false;
};

// The field's place, when its value and Null state can be read straight from a stored record;
// false for one that needs the store's help (calculated, a BLOB, an object or a child field,
// a mapped type).
bool FieldPlaceOf(const TData& data, const TFieldDesc* field, TFieldPlace& place);

// Asks for the first two lines of an item's record: a field's value and its Null indicator
// (stored after all values) often lie in different lines.
inline void PrefetchRecord(PItemHeader item) {
    const auto* record = reinterpret_cast<const char*>(item + 1);
    __builtin_prefetch(record);
    __builtin_prefetch(record + 64);
}

// The first of the items from..to whose record is not below the key, or with last the first
// one above it, by halves over items in index order; compare(item) answers the sign of key
// minus the item's record.
template <class Compare>
size_t SearchItemsByHalves(const PItemHeader* items, size_t from, size_t to, bool last,
                           const Compare& compare) {
    size_t lo = from, hi = to;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        // The records of both possible next steps are fetched while this one compares: the
        // records lie scattered, and a miss would otherwise stall every step.
        const size_t below = lo + (mid - lo) / 2, above = mid + 1 + (hi - mid - 1) / 2;
        if (below < mid) PrefetchRecord(items[below]);
        if (above < hi) PrefetchRecord(items[above]);
        const int result = compare(items[mid]);
        if (result > 0 || (last && result == 0))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// An integer field's values for the visible records, in their order, as 64-bit numbers: a
// search reads one array instead of records scattered over the blocks.
struct TSearchKeyColumn {
    // The key of a Null record; its Null mark tells it from a record that holds this value.
    static constexpr int64_t NullKey = std::numeric_limits<int64_t>::min();
    static constexpr int32_t NarrowNullKey = std::numeric_limits<int32_t>::min();
    // The keys of a field whose values all fit 32 bits are held in NarrowKeys, half the
    // memory a search or a scan reads; those of a wider field in Keys. The other is empty.
    std::vector<int64_t> Keys;
    std::vector<int32_t> NarrowKeys;
    bool Narrow = false;
    // 1 for a Null record; empty when no record is Null.
    std::vector<uint8_t> Nulls;

    bool IsNull(size_t at) const { return !Nulls.empty() && Nulls[at] != 0; }
    size_t Size() const { return Narrow ? NarrowKeys.size() : Keys.size(); }
    // use(keys) with the keys held, as int32_t or int64_t.
    template <class Use>
    decltype(auto) WithKeys(const Use& use) const {
        return Narrow ? use(std::span<const int32_t>(NarrowKeys))
                      : use(std::span<const int64_t>(Keys));
    }
};

// The local index's key of every numbered record, in the order of the record-number array,
// while the index is one integer column: a record's sorted place is found by halves over
// plain numbers in one array instead of records scattered over the blocks. A key is the value
// mapped so that unsigned order is index order, the place of Nulls and a descending order
// included: 32 bits for a field whose values all fit beside the Null key, 64 otherwise.
class TIndexKeyArray {
public:
    // Where and how the keys are read; keys read another way are not comparable.
    struct Reading {
        int32_t Offset = 0;
        int32_t Indicator = 0;
        uint16_t DataType = 0;
        bool Descending = false;
        bool NullsLast = false;
        bool operator==(const Reading&) const = default;
    };

    const Reading& GetReading() const { return fReading; }
    size_t Size() const { return fWide ? fWideKeys.size() : fNarrowKeys.size(); }
    // The keys of the items' records, read the given way.
    void Build(const Reading& reading, std::span<const PItemHeader> items);
    // The memory goes too.
    void Release();
    // The key of a record, widened.
    uint64_t KeyOf(const void* record) const;
    uint64_t At(size_t at) const { return fWide ? fWideKeys[at] : fNarrowKeys[at]; }
    // Whether a value of the record's key may share it with Null: a field whose values take
    // every key of its width (a 32-bit signed, a 64-bit field) gives its least or greatest
    // value the Null key, and only the records can tell the two apart.
    bool SharedWithNull(uint64_t key) const { return fNullShared && key == fNullKey; }
    // The first place in from..to whose key is above the given key (last), or not below it.
    size_t Search(size_t from, size_t to, uint64_t key, bool last) const;

    // Edits that follow the record-number array's. Insert and Grow may throw for want of
    // memory and then change nothing; the others do not throw.
    void Insert(size_t at, const void* record);
    void Erase(size_t at);
    void Set(size_t at, const void* record);
    // The key at `from` moves to `to`, those between shift by one.
    void Move(size_t from, size_t to);
    // count more places at the end, for MoveUp and Set to fill.
    void Grow(size_t count);
    // The keys of from..to move up by `by` places (the places they leave keep their keys).
    void MoveUp(size_t from, size_t to, size_t by);
    void Truncate(size_t count);

    bool SameKeys(const TIndexKeyArray& other) const {
        return fWide == other.fWide && fNarrowKeys == other.fNarrowKeys &&
               fWideKeys == other.fWideKeys;
    }

    // The store's change counter when the keys were last known to follow the records; see
    // TMemData::IndexKeysInStep.
    uint64_t Version = ~uint64_t(0);
    // Records read in place by searches since the keys were built: a build reads as many.
    size_t Reads = 0;

private:
    template <class Use>
    decltype(auto) WithKeys(const Use& use) {
        return fWide ? use(fWideKeys) : use(fNarrowKeys);
    }
    template <class Use>
    decltype(auto) WithKeys(const Use& use) const {
        return fWide ? use(fWideKeys) : use(fNarrowKeys);
    }

    Reading fReading;
    bool fWide = false;
    bool fNullShared = false;
    uint64_t fNullKey = 0;
    std::vector<uint32_t, TLargeArrayAllocator<uint32_t>> fNarrowKeys;
    std::vector<uint64_t, TLargeArrayAllocator<uint64_t>> fWideKeys;
};

// The process-wide refresh counter: the value the last started set of records took.
int32_t CurrentRefreshIteration();

class TMemData : public TData {
    PLATFORM_CLASS(TMemData, TData)

    TMemData();
    ~TMemData() override;

    // ----- Life cycle
    void Reopen() override;
    void InitFields() override;
    void ClearFields() override;

    // ----- Navigation
    bool GetEof() override;
    bool GetBof() override;
    int GetRecordNo() override;
    void SetRecordNo(int value) override;
    void SetToBegin() override;
    void SetToEnd() override;
    void GetRecord(void* recBuf) override;
    void GetNextRecord(void* recBuf) override;
    void GetPriorRecord(void* recBuf) override;
    void GetOldRecord(void* recBuf) override;
    // GetRecord, GetBookmark and GetUpdateStatus of the visible record the store stands on,
    // asking the item once; false, with nothing read, when it stands on none.
    bool GetCurrentRecord(void* recBuf, TRecBookmark& bookmark, TItemStatus& status);
    // Builds the record-number cache when it is empty; count is its length.
    void PrepareRecNoCache(int& count) {
        SettleNumbers();
        BuildDeferredArray();
        if (!fLazyNumbers && FRecordNoCache.empty()) BuildRecNoCache();
        count = int(FRecordNoCache.size());
    }
    // The visible items in list order, valid after PrepareRecNoCache until the list changes.
    const TItemArray& VisibleItems() {
        SettleNumbers();
        BuildDeferredArray();
        return FRecordNoCache;
    }
    // The record number of a visible item; 0 for one that has none.
    int RecordNoOf(PItemHeader item);
    PItemHeader GetFirstItem() const { return FirstItem; }
    PItemHeader GetLastItem() const { return LastItem; }
    PItemHeader GetCurrentItem() const { return CurrentItem; }
    // The copy of a record's values from before its first change in the update cache; nil for
    // a record that has none.
    PItemHeader RollbackOf(PItemHeader item) const {
        if (fRollbacks.empty()) return nullptr;
        auto found = fRollbacks.find(item);
        return found != fRollbacks.end() ? found->second : nullptr;
    }
    int32_t GetRefreshIteration() const { return FRefreshIteration; }
    int32_t GetRowsFetched() const { return FRowsFetched; }
    // Whether the item is hidden; True for nil. The answer is cached in the item.
    bool OmitRecord(PItemHeader item);
    // OmitRecord with the cached answer read in line: the walks of numbering and
    // positioning call it once per item.
    bool IsHidden(PItemHeader item) {
        return item->FilterResult != fsNotChecked ? item->FilterResult == fsOmitted
                                                  : OmitRecord(item);
    }
    void UpdateCachedBuffer(PItemHeader fItem, PItemHeader lItem);

    // ----- Bookmarks
    void GetBookmark(TRecBookmark* bookmark) override;
    void SetToBookmark(TRecBookmark* bookmark) override;
    bool BookmarkValid(TRecBookmark* bookmark) override;
    int CompareBookmarks(TRecBookmark* bookmark1, TRecBookmark* bookmark2) override;
    // Whether the bookmark names a record still in the list that a filter or a range hides.
    bool HidesBookmarkedRecord(const TRecBookmark* bookmark) {
        return HasRecordFilter() && ResolvesToLiveItem(bookmark) && IsHidden(bookmark->Item);
    }

    // ----- Editing
    void PutRecord(void* recBuf) override;
    void AppendRecord(void* recBuf) override;
    void InsertRecord(void* recBuf) override;
    void UpdateRecord(void* recBuf) override;
    void DeleteRecord() override;
    void PostRecord(void* recBuf) override;
    // The local parts of an insert and a delete, without hook or cache entry.
    void AddRecord(void* recBuf);
    void RemoveRecord();
    // A record re-read from the server replaces the current one and leaves the cache.
    void RefreshRecord(void* recBuf);

    // ----- Cached updates
    bool GetUpdatesPending() override;
    TItemStatus GetUpdateStatus() override;
    TUpdateRecAction GetUpdateResult() override;
    bool HasUpdatedOrDeletedRecords() override;
    void SetCacheRecBuf(void* newBuf, void* oldBuf) override;
    void ApplyUpdates(TItemTypes updateRecKinds) override;
    void CommitUpdates() override;
    void CancelUpdates() override;
    void RestoreUpdates() override;
    void RevertRecord() override;
    TCacheItem* GetCache() const { return Cache; }

    // ----- Filtering
    void SetFilterItemTypes(TItemTypes value) override;
    void FilterUpdated() override;
    void ClearItemsOmittedStatus();

    // ----- Local index
    const String& GetIndexFieldNames() const { return FIndexFieldNames; }
    virtual void SetIndexFieldNames(const String& value);
    int IndexFieldCount() const { return FIndexFields->Count(); }
    TSortColumn* GetIndexField(int index) const {
        return static_cast<TSortColumn*>(FIndexFields->Items(index));
    }
    virtual void SortItems();
    // Records under the index: negative, 0 or positive.
    int CompareRecords(void* recBuf1, void* recBuf2);
    int CompareItems(PItemHeader item1, PItemHeader item2);

    // ----- Numbering, for the driver record set
    // The modes of ReorderItems: after an insert of item, after a delete next to it, or the
    // whole list.
    static constexpr int ReorderInserted = 0;
    static constexpr int ReorderDeleted = 1;
    static constexpr int ReorderAll = 2;
    void ReorderItems(PItemHeader item, int mode);
    // Numbers freshly linked items from item on (or back from it); a forward run of items
    // that were never numbered, such as a fetched block at the end, keeps the numbering
    // lazy.
    void AssignItemOrders(PItemHeader item, bool noCount, bool backward);

    // ----- Search key columns
    // The key column of a field whose place FieldPlaceOf gave, for the visible records until
    // the next change; nullptr for a type it does not hold (not an integer, or unsigned 64-bit),
    // and while the searches since the last change have read fewer records in place than
    // building it reads. A search that gets nullptr reads in place and counts what it read.
    const TSearchKeyColumn* SearchKeyColumnOf(const TFieldDesc* field, const TFieldPlace& place);
    void CountInPlaceReads(const TFieldDesc* field, size_t reads);
    // SearchKeyColumnOf for a column already built for the present records, asked of every
    // search before anything else is resolved; nullptr when there is none, which counts no
    // read and builds nothing.
    const TSearchKeyColumn* BuiltSearchKeyColumn(const TFieldDesc* field) {
        for (KeyColumnSlot& slot : fKeyColumns)
            if (slot.Field == field && slot.Built && slot.Version == fVersion &&
                slot.Column.Size() == FRecordNoCache.size()) {
                slot.LastUse = ++fKeyColumnUses;
                return &slot.Column;
            }
        return nullptr;
    }
    // At most this many fields keep a column: 8 bytes per visible record, 9 when any is Null.
    static constexpr size_t MaxSearchKeyColumns = 2;

    // ----- Consistency
    // Checks that the links, the record count, the record numbers (the record-number array
    // or the stored orders), the saved order and the cached-updates list agree; raises
    // EAssertionFailed saying which does not; likewise a search key column of the present
    // version that no longer holds the records' values. It walks the whole list: for tests.
    void CheckInvariants();

    // Moves on with every change of the records, their order or the fields: what a caller
    // derived from them holds while it stays the same.
    uint64_t ChangeVersion() const { return fVersion; }
    // Whether every record is known to stand in index order, so that a search may halve
    // over them: false after a record write that left its place to a later sort (a
    // refreshed key) or an index text whose parse failed before the sort.
    bool InIndexOrder() const { return !fUnplaced; }
    // Whether the index keys (see TIndexKeyArray) follow the numbered records: true from
    // their build on through the changes that carry them along (a record placed, edited,
    // numbered, hidden or deleted), false after any other change until a search rebuilds them.
    bool IndexKeysInStep() const { return fLazyNumbers && fIndexKeys.Version == fVersion; }

    // ----- Extension points
    virtual void InitItem(PItemHeader item);
    virtual void DeleteItem(PItemHeader item);
    virtual void InitSortColumn(TSortColumn* column);
    // Asks for more records; the base store has none.
    virtual bool Fetch(bool fetchBack);

protected:
    void InitData() override;
    void FreeData() override;
    // After a change that the store's own methods did not make, such as record values
    // written in place by a subclass: columns built from the records are dropped.
    void NoteChange() { ++fVersion; }

    // Whether the item is in the list (the guard mark of a live record).
    static bool IsLive(PItemHeader item) { return item->Flag == ItemFlagUsed; }
    // Whether the bookmark names an item of this refresh iteration that is still in the list.
    bool ResolvesToLiveItem(const TRecBookmark* bookmark) const;
    // Whether the expression of the filter reads calculated fields, as the filter unit
    // marked it when it compiled the text.
    virtual bool FilterUsesCalculatedFields() const;

    void InsertItem(PItemHeader item);
    // The fetch path's way in: a block of fresh items (InitItem done, records written, not
    // linked), in fetch order. They are numbered and counted after the last record; under a
    // local index the list stays in index order, the block sorted and merged into it once
    // (existing records before fetched ones they equal, fetched ones in fetch order), and
    // the block's saved orders follow all others so that removing the index gives back the
    // fetch order. The current record and the ends stay as they were. A comparison that fails
    // leaves the block at the end, unplaced, and its error goes on to the caller.
    void AddFetchedItems(std::span<const PItemHeader> items);
    void MoveToSortedPlace(int hint);
    // One step of ApplyUpdates: the entry through the hook (when its kind is asked for), and
    // the values the hook left in the new-record buffer (a key the server gave, a refreshed
    // row) into the store unless the store closed (iteration) or the entry went under it.
    // action keeps what the hook set even when it raises; anyMoved notes a record that left
    // its sorted place.
    void ApplyCacheEntry(TCacheItem* entry, TItemTypes updateRecKinds, int32_t iteration,
                         TUpdateRecAction& action, bool& anyMoved);
    void KeepAppliedRecord(TCacheItem* entry, PItemHeader item, void* record, TUpdateRecKind kind,
                           bool& anyMoved);
    // Records the hook's action on the entry (and on a run of suspended entries before it);
    // answers the entry the walk goes on with.
    TCacheItem* NoteApplyResult(TCacheItem* entry, PItemHeader item, TUpdateRecAction action);
    // After a link or a record write that leaves the place to MoveToSortedPlace.
    void MarkUnplaced() { fUnplaced = fUnplaced || FirstItem != LastItem; }
    void RevertItem(PItemHeader item);
    void RollbackItem(PItemHeader item);
    // Gives the item its rollback copy, or (nil) forgets the one it has; freeing the copy is the
    // caller's part.
    void SetRollback(PItemHeader item, PItemHeader rollback);
    void InitIndexFields();
    void ClearIndexFields();

    TCacheItem* Cache = nullptr;
    TCacheItem* LastCacheItem = nullptr;
    int32_t FRefreshIteration = 0;
    TCRObjectList* FIndexFields;
    void* FCalcRecBuf = nullptr;
    void* FCalcRecBuf2 = nullptr;
    // While the numbering is lazy (see fLazyNumbers) it always holds the visible items in
    // list order; otherwise it is the record-number cache, empty when not built.
    TItemArray FRecordNoCache;
    String FIndexFieldNames;
    int32_t FRowsFetched = 0;
    bool FOrderSaved = false;
    PItemHeader FirstItem = nullptr;
    PItemHeader LastItem = nullptr;
    PItemHeader CurrentItem = nullptr;
    TBlockManager* BlockMan;

private:
    void* RecordOf(PItemHeader item) const { return TBlockManager::GetRecordPtr(item); }
    void* AllocCalcBuf(void*& buf);
    void FreeCalcBufs();
    // Links an unlinked item before `next` (at the end for nil).
    void LinkBefore(PItemHeader item, PItemHeader next);
    void Unlink(PItemHeader item);
    // Relinks a linked item before `next` (at the end for nil), keeping its number right.
    void MoveBefore(PItemHeader item, PItemHeader next);
    // Exchanges two items' places in the list.
    void SwapItems(PItemHeader item1, PItemHeader item2);
    // Relinks the whole list in the order given.
    void RelinkAll(std::span<const PItemHeader> order);
    // After a change of one item's visibility, puts count and numbering right.
    void VisibilityChanged(PItemHeader item, bool wasVisible);

    // Lazy numbering: the record number of a visible item is its place in FRecordNoCache
    // plus one. An item is there exactly when its Order is not 0, and Order - 1 is only
    // where it was last seen: places shift under inserts and deletes without touching
    // the items, which is what makes an insert cost a vector insert and not a walk.
    // Answers the item's place (the item must be numbered) and refreshes its Order.
    size_t NumberedPlaceOf(PItemHeader item);
    // Where an unnumbered item that is linked in the list belongs in the array.
    size_t InsertionPlaceOf(PItemHeader item);
    // Numbers a visible item: at the end of the array at once, elsewhere later (see
    // fUnmerged), so that a run of records placed in the middle moves the array once.
    void AddNumbered(PItemHeader item);
    void RemoveNumbered(PItemHeader item);
    // Puts the visible records that wait outside the array into it, in list order; whatever
    // reads record numbers or the array as a whole calls it first.
    void SettleNumbers() {
        if (!fUnmerged.empty()) MergeUnmerged();
    }
    void MergeUnmerged();
    // Puts one item in or out of the array by its visibility.
    void SyncNumbered(PItemHeader item);
    // Numbers the whole list again, lazily: the array rebuilt, count recomputed. A caller
    // that holds the items in list order passes them: reading them from an array is
    // faster than following the links through memory.
    void RenumberAll();
    // RenumberAll for a caller that holds every item of the list in list order, in an array
    // TakeItemArray gave: the visible ones stay in it, and it becomes the numbering's array.
    void RenumberAll(TItemArray&& order);
    // The numbering's array emptied, its memory kept, for gathering the items of the list
    // into it: pages the array has filled once serve again without a fault each.
    TItemArray TakeItemArray();
    // Leaves lazy numbering: every Order exact, offset 0, the array dropped, so that a
    // subclass's own numbering (ReorderItems, AssignItemOrders) works on stored numbers
    // until the next RenumberAll.
    void UseStoredNumbers();
    // Fills the record-number cache from the list while numbers are stored in the items.
    void BuildRecNoCache();
    void ClearRecNoCacheIfStored() {
        NoteChange();
        if (!fLazyNumbers) FRecordNoCache.clear();
    }
    // After a change that keeps the index keys in step with the records, when they were:
    // one that does not touch the numbered records' values or places, or carries their
    // keys along.
    void NoteKeptChange() {
        const bool inStep = IndexKeysInStep();
        ++fVersion;
        if (inStep) fIndexKeys.Version = fVersion;
    }
    // ClearRecNoCacheIfStored after a change that kept the index keys in step.
    void ClearRecNoCacheKeepingKeys() {
        NoteKeptChange();
        if (!fLazyNumbers) FRecordNoCache.clear();
    }

    // Links the items at the end in their order, numbered and counted, out of index order.
    void AppendUnplaced(std::span<const PItemHeader> items);
    // Gives the items the next saved orders, first saving the order of the list when none is.
    void SaveFetchedOrder(std::span<const PItemHeader> items);

    // The cached-updates list.
    TCacheItem* FindCacheEntry(PItemHeader item) const;
    TCacheItem* AddCacheEntry(PItemHeader item);
    // Takes the entry out of the list and frees it (with its Restore copy).
    void RemoveCacheEntry(TCacheItem* entry);
    PItemHeader NewItemCopy(PItemHeader source);
    void FreeItemCopy(PItemHeader copy, bool releaseValues);
    void SplitSharedBlobs(PItemHeader item, PItemHeader rollback);
    void ReleaseRecords();
    // Copies the item's record into its rollback copy, which takes a holder of each value.
    void CopyToRollback(PItemHeader item);

    // A field's search key column and the reads in place that pay for building it.
    struct KeyColumnSlot {
        const TFieldDesc* Field = nullptr;
        uint64_t Version = 0;  // the version the reads and the column are for
        size_t Reads = 0;
        bool Built = false;
        uint64_t LastUse = 0;
        TFieldPlace Place;  // where the column was read from, once built
        TSearchKeyColumn Column;
    };
    // The field's slot, taken over from the least recently used field when it has none, and
    // emptied when the store has changed since it was filled.
    KeyColumnSlot& SlotForField(const TFieldDesc* field);
    static bool BuildSearchKeyColumn(std::span<const PItemHeader> items, const TFieldPlace& place,
                                     TSearchKeyColumn& column);
    // The part of CheckInvariants for the key columns.
    void CheckKeyColumns();
    // The index keys for the index read the given way, in step with the numbered records:
    // built anew when they are not, once the searches by records since the last build have
    // read as many records as the build reads; nullptr before that.
    TIndexKeyArray* IndexKeysFor(const TIndexKeyArray::Reading& reading);
    // The part of CheckInvariants for the index keys.
    void CheckIndexKeys();

    // Counts every change of the records' values, their order, their visibility and the
    // fields: what was derived from the records holds while it stays the same.
    uint64_t fVersion = 0;
    uint64_t fKeyColumnUses = 0;
    std::array<KeyColumnSlot, MaxSearchKeyColumns> fKeyColumns;
    // The index's keys of the records in FRecordNoCache, place for place, while
    // IndexKeysInStep().
    TIndexKeyArray fIndexKeys;
    std::unordered_map<PItemHeader, TCacheItem*> fCacheIndex;
    // The rollback copies by record: only records edited under cached updates have one, so the
    // copy is not a pointer in every record's header. Every key is a record in the list.
    std::unordered_map<PItemHeader, PItemHeader> fRollbacks;
    // Set by MoveToSortedPlace when an item changed its place.
    bool fItemMoved = false;
    // Set when a record may be out of index order: linked or rewritten without being
    // placed, as a fetched block is. While it is clear, MoveToSortedPlace may search by halves.
    bool fUnplaced = false;
    // The highest saved order handed out while FOrderSaved is set.
    int32_t fLastSavedOrder = 0;
    // Numbers come from FRecordNoCache (see NumberedPlaceOf); false while the items'
    // stored Order and FRecordNoOffset are the numbers (see UseStoredNumbers).
    bool fLazyNumbers = true;
    // Set while the numbers are stored only because nothing has needed the array yet: the
    // list was fetched in order into an empty store and has only been read and fetched into
    // since. The offset is 0 then. The first insert, delete, move or search by place builds
    // the array (BuildDeferredArray) and the numbering is lazy from then on, so that a
    // fetched result that is only read costs no pointer per record beside its records.
    bool fArrayDeferred = false;
    // Makes the numbering lazy while fArrayDeferred is set; otherwise does nothing.
    void BuildDeferredArray();
    // Visible records linked in their place but not yet in FRecordNoCache (their Order is 0,
    // as a hidden record's), at most MaxUnmerged(): every such record is here. The array
    // stays the numbered records in list order meanwhile, so a search by halves over it and
    // a walk over the gap it lands in (as over hidden records) still place a record.
    std::vector<PItemHeader> fUnmerged;
    size_t MaxUnmerged() const;
    // The first and the last item of gap g, the one between FRecordNoCache[g - 1] and
    // FRecordNoCache[g]: for an empty gap, the numbered record that ends it and the one that
    // begins it (nullptr past either end of the list).
    PItemHeader GapFirst(size_t gap) const {
        return gap > 0 ? FRecordNoCache[gap - 1]->Next : FirstItem;
    }
    PItemHeader GapLast(size_t gap) const {
        return gap < FRecordNoCache.size() ? FRecordNoCache[gap]->Prev : LastItem;
    }
    // Set by MoveToSortedPlace when the records it read to place one make a long walk (below):
    // records that keep landing in the middle of one gap (keys that converge from both ends)
    // would walk it again and again. The record's numbering merges the waiting records then,
    // so that the next search finds the place by halves.
    bool fLongGapWalk = false;
    // More than 64 records, and more than the square root of the numbered ones: merges brought
    // on by long walks then cost about what the walks save, as each moves the array once for
    // that many records that landed in the gap.
    bool IsLongGapWalk(size_t reads) const {
        return reads > 64 && reads * reads > FRecordNoCache.size();
    }
    // How many records wait in each gap of the array, so that a number is read without
    // merging them: gap g lies before FRecordNoCache[g], the last gap after the array's end.
    // Appends keep it (a record waits in a gap or joins the array at its end, which moves no
    // gap); any other change leaves it behind, and the next number read merges as before.
    // Without it, a dataset that reads the number of every record it posts would merge,
    // moving the whole array, once per append.
    class TWaitCounts {
    public:
        // Starts over with no waiting record and room for `gaps` gaps.
        void Reset(size_t gaps);
        void Add(size_t gap);
        // Makes room for `gaps` gaps, keeping the counts.
        void Reserve(size_t gaps);
        // The records waiting in gaps 0 .. gap.
        size_t Through(size_t gap) const {
            size_t sum = 0;
            for (size_t i = gap + 1; i > 0; i &= i - 1) sum += size_t(fTree[i]);
            return sum;
        }
        // fVersion when the counts were last known to hold.
        uint64_t Version = 0;

    private:
        // A Fenwick tree: fTree[i] sums the gaps (i & (i - 1)) .. i - 1.
        std::vector<int32_t> fTree;
        // The gap of each waiting record, beside fUnmerged, for Reserve.
        std::vector<uint32_t> fGaps;
    };
    TWaitCounts fWaitCounts;
    // The gap AddNumbered last left a record waiting in.
    size_t fLastWaitGap = 0;
    // The record the last append left waiting in a gap, while nothing else has changed since
    // (fVersion is Version), with its number once read. Records that keep landing in the
    // middle of one gap (keys that converge from both ends) land beside it: placing, filing
    // and numbering the next one start there instead of walking the gap.
    struct TAppendFinger {
        PItemHeader Item = nullptr;
        // The gap of FRecordNoCache the item waits in.
        size_t Gap = 0;
        // Its record number, 0 until read.
        int Number = 0;
        uint64_t Version = 0;
    };
    TAppendFinger fFinger;
    // Whether the finger names a record and nothing has changed since it was left.
    bool FingerCurrent() const { return fFinger.Item != nullptr && fFinger.Version == fVersion; }
    // Set by AddRecord, while it appends, when the finger held as it began: the record
    // number array is as the finger saw it until the new record is filed.
    bool fFingerHolds = false;
    // Set by MoveToSortedPlace when it placed an appended record from the finger or by a walk
    // over more than a few records of its gap: only such an append leaves a finger, so that
    // appends that land by a short walk do not pay for one.
    bool fFingerWanted = false;
    static constexpr size_t ShortGapWalk = 8;
    // The finger's item when it holds and waits in `gap`, for placing a record that was
    // linked at the list's end; otherwise nullptr.
    PItemHeader FingerInGap(size_t gap, PItemHeader item) const {
        return fFingerHolds && fFinger.Gap == gap && item->Next == nullptr ? fFinger.Item : nullptr;
    }
    bool WaitCountsInStep() const {
        return fLazyNumbers && !fUnmerged.empty() && fWaitCounts.Version == fVersion;
    }
    // After an append that began with the counts in step: they follow the appended item
    // if it waits, joined the array's end or stays hidden.
    void KeepWaitCounts(PItemHeader item);
    // RecordNoOf from the wait counts, with the records still waiting.
    int CountedRecordNoOf(PItemHeader item);
    // CountedRecordNoOf of a visible waiting item, by a walk to the nearer end of its gap.
    int WalkedRecordNoOf(PItemHeader item);
    // The number of a visible item from that of the visible `known` linked beside it; 0 when
    // the two are not neighbours.
    static int NumberBeside(PItemHeader item, PItemHeader known, int knownNumber) {
        if (item->Prev == known) return knownNumber + 1;
        if (item->Next == known) return knownNumber - 1;
        return 0;
    }
    // Below this many numbered records an insert into the array is cheap enough.
    static constexpr size_t MinDeferredArray = 256;
    // The place in FRecordNoCache that SetRecordNo went to or NumberedPlaceOf found last; a
    // hint, checked on use, which a walk's next record finds beside it.
    size_t fLastPlace = 0;
    // State of a running apply walk, kept up to date when the hook changes the list.
    TCacheItem* fApplyEntry = nullptr;
    TCacheItem* fApplyNext = nullptr;
    TCacheItem* fApplyRunStart = nullptr;
    bool fApplyEntryRemoved = false;
};

}  // namespace dal
