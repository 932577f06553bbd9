// Smart fetch of the driver record set: the open reads the full column list from a statement
// that returns no rows and the key values of every row; the other values of a record come
// with those of its neighbours, by key, when the record is first used. Records shown in
// dataset buffers share the fetched values through counted reference entries.

#include <algorithm>
#include <cstring>
#include <vector>

#include "driver/CRAccess.h"
#include "driver/DASQLGenerator.h"
#include "foundation/MemDataSlots.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"

namespace dal {

namespace {

inline constexpr const char16_t* SFieldsDoNotCorrespond =
    u"Fields of received result set do not correspond to fields of source dataset";
inline constexpr const char16_t* SNoDataToFetch = u"There is no data to fetch";
inline constexpr const char16_t* SRecordNotFound = u"Record is not found";
inline constexpr const char16_t* SUnknownSmartFetchMode = u"Unknown smart fetch mode";

// The cast is unchecked, so the descriptor must really be a TCRFieldDesc.
TCRFieldDesc* AsCR(TFieldDesc* field) {
    return static_cast<TCRFieldDesc*>(field);
}

void* RecordOfItem(PItemHeader item) {
    return TBlockManager::GetRecordPtr(item);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Record slots

uint8_t TCRRecordSet::GetFetchState(const void* recBuf) const {
    // Without smart fetch the extra slots are not read: a record counts as complete, has reference
    // index -1 and leads to no item. The setters make no such check, so call them only while smart
    // fetch is on.
    if (FSmartFetchState == sfNone) return FetchStateComplete;
    return static_cast<const uint8_t*>(recBuf)[FFetchStateOffset];
}

void TCRRecordSet::SetFetchState(void* recBuf, uint8_t value) {
    static_cast<uint8_t*>(recBuf)[FFetchStateOffset] = value;
}

int32_t TCRRecordSet::GetItemRefIndex(const void* recBuf) const {
    if (FSmartFetchState == sfNone) return -1;
    int32_t index;
    // Copied bytewise, so the slot needs no particular alignment inside the record.
    std::memcpy(&index, static_cast<const uint8_t*>(recBuf) + FRefCountOffset, sizeof(index));
    return index;
}

void TCRRecordSet::SetItemRefIndex(void* recBuf, int32_t value) {
    std::memcpy(static_cast<uint8_t*>(recBuf) + FRefCountOffset, &value, sizeof(value));
}

PItemHeader TCRRecordSet::GetItemPtr(const void* recBuf) const {
    if (FSmartFetchState == sfNone) return nullptr;
    // The record holds the pointer itself.
    PItemHeader item;
    std::memcpy(&item, static_cast<const uint8_t*>(recBuf) + FItemPtrOffset,
                sizeof(item));  // NOLINT(bugprone-sizeof-expression)
    return item;
}

void TCRRecordSet::SetItemPtr(void* recBuf, PItemHeader value) {
    std::memcpy(static_cast<uint8_t*>(recBuf) + FItemPtrOffset, &value,
                sizeof(value));  // NOLINT(bugprone-sizeof-expression)
}

// The result includes RefCountBase: one holder gives RefCountBase + 1. A record without an entry,
// or with an index past the table, gives 0.
uint32_t TCRRecordSet::GetItemRefCount(const void* recBuf) const {
    const int32_t index = GetItemRefIndex(recBuf);
    if (index < 0 || size_t(index) >= FItemRefCounts.size()) return 0;
    return FItemRefCounts[size_t(index)].Count;
}

// Puts newly read rows in their starting state: key values only, no reference entry. The pointer
// to its own item travels with the record when it is copied into a buffer, which is how
// CheckFetched and ReleaseRef get from a copy back to the item.
void TCRRecordSet::ProcessSmartFetchedItems(PItemHeader first, int32_t count) {
    PItemHeader item = first;
    for (int32_t i = 0; i < count && item != nullptr; ++i, item = item->Next) {
        void* rec = RecordOfItem(item);
        SetFetchState(rec, FetchStateKeysOnly);
        SetItemRefIndex(rec, -1);
        SetItemPtr(rec, item);
    }
}

// Frees no values and leaves the records untouched, so any entry index still stored in a record is
// meaningless afterwards.
void TCRRecordSet::ClearSmartFetchData() {
    FFirstFetchedItem = nullptr;
    FItemRefCounts.clear();
    FLastItemRefInd = 0;
}

// ---------------------------------------------------------------------------------------
// Reference entries

int32_t TCRRecordSet::TakeItemRef() {
    // Searches in a circle from the last index used: with 4 entries and FLastItemRefInd 2 it tries
    // 2, 3, 0, 1. An empty table skips the loop, and with it the division by a zero size. A new
    // entry starts with one holder.
    const auto size = int32_t(FItemRefCounts.size());
    for (int32_t n = 0; n < size; ++n) {
        const int32_t index = (FLastItemRefInd + n) % size;
        if (!FItemRefCounts[size_t(index)].Used) {
            FLastItemRefInd = index;
            FItemRefCounts[size_t(index)] = {true, RefCountBase + 1};
            return index;
        }
    }
    // Growing may move the table, so a reference to an entry must not be kept across this call.
    // The first of the added entries, at the old size, is the one handed out.
    FItemRefCounts.resize(size_t(size) + RefCountGrowth);
    FLastItemRefInd = size;
    FItemRefCounts[size_t(size)] = {true, RefCountBase + 1};
    return size;
}

// Resets the entry and makes it the first one TakeItemRef tries next. The record's stored index is
// not changed here: the caller sets it to -1, or the record would later share a stranger's entry.
void TCRRecordSet::ReturnItemRef(int32_t index) {
    FItemRefCounts[size_t(index)] = {};
    FLastItemRefInd = index;
}

// Drops the complex values that came with the fetch by key and leaves key and prefetched ones,
// which are needed to fetch the record again. With release false the pointers are only forgotten,
// for a buffer whose values are freed through the item.
void TCRRecordSet::FreeFetchedValues(void* recBuf, bool release) {
    if (!FHasComplexFields) return;
    for (int i = 0; i < FFields->Count(); ++i) {
        auto* field = AsCR(FFields->GetItems(i));
        if (field->GetFieldDescKind() != fdkData || !field->GetIsComplex() ||
            !IsFieldWithSlot(field) || field->GetIsImplicityPrefetched() ||
            field->GetIsPrefetched())
            continue;
        if (release) FreeComplexField(recBuf, field);
        // A value still held elsewhere is no longer this record's.
        slots::StorePtr(slots::At(recBuf, field->GetOffset()), nullptr);
        TData::SetNull(field, recBuf, true);
    }
}

void TCRRecordSet::AddRef(void* recBuf) {
    if (FSmartFetchState != sfDataByKey) {
        TMemData::AddRef(recBuf);
        return;
    }
    // One entry stands for all complex values of the record, so a further holder raises only its
    // count and does not touch the values.
    const int32_t index = GetItemRefIndex(recBuf);
    if (index >= 0) {
        TItemRefCount& entry = FItemRefCounts[size_t(index)];
        platform::Assert(entry.Used && entry.Count > RefCountBase);
        ++entry.Count;
        return;
    }
    // The entry comes back already counting this caller, so it is not raised again.
    SetItemRefIndex(recBuf, TakeItemRef());
    AddRefComplexFields(recBuf, false);
}

// Undoes one AddRef; a record without an entry fails the assertion. Two cases follow: a buffer
// that shows the values of its item through the same entry, and a record whose entry is its own,
// which includes the item's record itself.
void TCRRecordSet::ReleaseRef(void* recBuf, bool isResync, bool withBlob) {
    if (FSmartFetchState != sfDataByKey) {
        TMemData::ReleaseRef(recBuf, isResync, withBlob);
        return;
    }
    PItemHeader item = GetItemPtr(recBuf);
    const int32_t index = GetItemRefIndex(recBuf);
    platform::Assert(index >= 0);
    TItemRefCount& entry = FItemRefCounts[size_t(index)];
    platform::Assert(entry.Used && entry.Count > RefCountBase);
    void* itemRec = item != nullptr ? RecordOfItem(item) : nullptr;

    // The pointer alone does not prove sharing: a copy made while the item had only keys can hold
    // a different entry. Equal indexes do.
    if (itemRec != nullptr && itemRec != recBuf && GetItemRefIndex(itemRec) == index) {
        // A buffer sharing the item's values.
        if (entry.Count > RefCountBase + 1) {
            // Example: a loaded item shown in one buffer counts RefCountBase + 2. ReleaseLiveBlock
            // takes it to RefCountBase + 1 and marks the item released; the buffer's own release
            // then finds itself last and frees the values.
            --entry.Count;
            return;
        }
        // The last holder: the item already left the live block.
        platform::Assert(isResync || GetFetchState(itemRec) == FetchStateReleased);
        // Both records go back to keys only, so the next use fetches the values again. On a resync
        // the values and states stay as they are and only the entry is given up.
        if (!isResync) {
            FreeFetchedValues(itemRec, true);
            // The buffer only showed the item's values.
            FreeFetchedValues(recBuf, false);
            SetFetchState(itemRec, FetchStateKeysOnly);
            SetFetchState(recBuf, FetchStateKeysOnly);
        }
        ReturnItemRef(index);
        SetItemRefIndex(itemRec, -1);
        SetItemRefIndex(recBuf, -1);
        return;
    }
    // An entry of the record's own.
    if (entry.Count > RefCountBase + 1) {
        --entry.Count;
        return;
    }
    FreeComplexFields(recBuf, withBlob);
    ReturnItemRef(index);
    SetItemRefIndex(recBuf, -1);
}

// ---------------------------------------------------------------------------------------
// Statements

void TCRRecordSet::SetCommandSQLKeepingParams(const String& sql) {
    // With scanning off the new text does not rebuild the parameters, so the user's parameters and
    // their values outlast the change of statement. Scanning is on again at the end, even after an
    // exception.
    FCommand->SetProp(prScanParams, false);
    platform::ScopeExit scanOn(
        platform::QuietOnUnwind([this] { FCommand->SetProp(prScanParams, true); }));
    FCommand->SetSQL(sql);
}

void TCRRecordSet::RemoveSmartFetchParams() {
    if (FSmartFetchInfo == nullptr) return;
    TDAParamsInfo& own = FSmartFetchInfo->GetParamsInfo();
    TParamDescs& params = FCommand->GetParams();
    // Runs backwards so that a deletion does not shift the parameters still to be checked. A
    // parameter stays if it is recorded in the saved list or stood among the original ones: with 2
    // original and 5 present, indexes 4, 3 and 2 go unless recorded.
    for (int i = params.Count() - 1; i >= 0; --i) {
        TParamDesc* param = params.GetItems(i);
        bool recorded = false;
        for (int p = 0; p < own.Count() && !recorded; ++p)
            recorded = own.Items(p)->ParamRef == param;
        if (!recorded && i >= FOriginalParamsCount) params.Delete(i);
    }
    FCommand->GetParamsInfo().Assign(&own);
}

// Sets the command text for the current FSmartFetchState, which the caller must have set first.
// Only the by-key state uses firstItem and rowCount.
void TCRRecordSet::PrepareSmartFetchSQL(PItemHeader firstItem, int32_t rowCount) {
    platform::Assert(FSQLGenerator != nullptr);
    switch (FSmartFetchState) {
        case sfMetaInfo:
            // The user's query is put back first, so the command does not hold the text of an
            // earlier step when the generator runs.
            SetCommandSQLKeepingParams(FOriginalSQL);
            SetCommandSQLKeepingParams(FSQLGenerator->GenerateSmartFetchMetaInfoSQL());
            break;
        case sfKeyOnly: {
            // A key statement supplied through the callback wins; the prefetched fields are then
            // not added to it here.
            String sql = GetKeyValuesSQL ? GetKeyValuesSQL() : String();
            if (sql.empty()) {
                TFieldDescList prefetched;
                for (const String& name : SplitFieldList(FPrefetchedFields))
                    prefetched.push_back(FFields->FieldByName(name));
                SetCommandSQLKeepingParams(FOriginalSQL);
                sql = FSQLGenerator->GenerateSmartFetchKeyOnlySQL(prefetched);
            }
            SetCommandSQLKeepingParams(sql);
            break;
        }
        case sfDataByKey: {
            // Done until the first by-key result has been matched with the fields. The key list is
            // cleared before it is filled, so a repeat after a failure does not list a key twice.
            if (!FDataFieldsWasSynchronized) {
                if (FSmartFetchInfo == nullptr)
                    FSmartFetchInfo = std::make_unique<TSmartFetchInfo>();
                FSmartFetchInfo->KeyFieldDescs.clear();
                GetKeyFieldDescs(FSmartFetchInfo->KeyFieldDescs);
                if (FSmartFetchInfo->KeyFieldDescs.empty())
                    throw ESmartFetchError(SKeyFieldsNotFound);
                SetCommandSQLKeepingParams(FOriginalSQL);
                // Saved before the generator adds anything: RemoveSmartFetchParams returns to this
                // list before each later fetch.
                FSmartFetchInfo->GetParamsInfo().Assign(&FCommand->GetParamsInfo());
                FSQLGenerator->PrepareSmartFetchDataByKeySQL(FCommand->GetSQL(), *FSmartFetchInfo);
            } else {
                RemoveSmartFetchParams();
            }
            if (firstItem == nullptr || rowCount == 0) throw ESmartFetchError(SNoDataToFetch);
            const String sql = FSQLGenerator->GenerateSmartFetchDataByKeySQL(
                *FSmartFetchInfo, FCommand->GetParamsInfo(), firstItem, rowCount);
            // The text is set as it is: its placeholders are already recorded.
            FCommand->SetProp(prDisableParamScan, true);
            platform::ScopeExit scanOn(
                platform::QuietOnUnwind([this] { FCommand->SetProp(prDisableParamScan, false); }));
            FCommand->SetSQL(sql);
            break;
        }
        default:
            throw platform::EAssertionFailed(SUnknownSmartFetchMode);
    }
    // An empty text means there is no statement to run, and it is reported here before execution.
    if (FCommand->GetSQL().empty()) throw ESmartFetchError(SOnlySelectAllowed);
}

// ---------------------------------------------------------------------------------------
// Opening and closing

void TCRRecordSet::InternalOpenSmart(bool /*disableInitFields*/) {
    // Opens in a fixed order: the metadata statement gives the fields, the key statement then
    // fills the records, and only after that does the state become sfDataByKey, from which values
    // are fetched on demand and references are counted by entries.
    platform::Assert(!FPrepared);
    FOriginalSQL = FCommand->GetUserSQL();
    // Counted before any statement is generated; RemoveSmartFetchParams keeps the parameters below
    // this index.
    FOriginalParamsCount = FCommand->GetParams().Count();
    try {
        FSmartFetchState = sfMetaInfo;
        PrepareSmartFetchSQL(nullptr, 0);
        CheckFieldDescs();
        FSmartFetchState = sfKeyOnly;
        PrepareSmartFetchSQL(nullptr, 0);
        ExecFetch(false);
        FSmartFetchState = sfDataByKey;
    } catch (...) {
        FSmartFetchState = sfMetaInfo;
        // The command gets the user's text back before FOriginalSQL is cleared, so a failed open
        // does not leave a generated statement in it.
        SetCommandSQLKeepingParams(FOriginalSQL);
        FOriginalSQL.clear();
        throw;
    }
}

void TCRRecordSet::DescribeResultInto(const std::function<void(TFieldDescs&)>& action) {
    FTmpFields->Clear();
    platform::ScopeExit clear(platform::QuietOnUnwind([this] { FTmpFields->Clear(); }));
    {
        // CreateFieldDescs fills whatever FFields points at, so the temporary list stands in for
        // it. The dataset's own list is back before the action runs, which lets the action compare
        // the two. The action must not keep descriptors of the temporary list, as they are cleared
        // on return.
        TFieldDescs* own = FFields;
        FFields = FTmpFields.get();
        platform::ScopeExit back(platform::QuietOnUnwind([this, own] { FFields = own; }));
        CreateFieldDescs();
    }
    action(*FTmpFields);
}

// All four type properties and the actual name must match; a different length alone is enough to
// fail.
bool TCRRecordSet::FieldsCorrespond(TCRFieldDesc* result, TCRFieldDesc* field) {
    if (result->GetDBType() != field->GetDBType() ||
        result->GetDBLength() != field->GetDBLength() ||
        result->GetDBScale() != field->GetDBScale() ||
        result->GetDataType() != field->GetDataType())
        return false;
    if (IsCaseSensitive()) return result->GetActualName() == field->GetActualName();
    return platform::SameText(result->GetActualName(), field->GetActualName());
}

// Matches the key statement's columns with the dataset's fields by name, as that statement returns
// only part of them.
void TCRRecordSet::SyncKeyFields(TFieldDescs& keyFields) {
    if (keyFields.Count() == 0) throw ESmartFetchError(SKeyFieldsNotFound);
    for (int i = 0; i < FFields->Count(); ++i) {
        auto* field = AsCR(FFields->GetItems(i));
        // Everything is reset first, so that fields absent from the key result keep -1 as their
        // column number and are not taken for prefetched.
        field->SetIsPrefetched(false);
        field->SetIsImplicityPrefetched(false);
        if (field->GetFieldDescKind() != fdkCalculated) field->SetActualFieldNo(-1);
    }
    for (int i = 0; i < keyFields.Count(); ++i) {
        auto* result = AsCR(keyFields.GetItems(i));
        auto* field = static_cast<TCRFieldDesc*>(FFields->FindField(result->GetName()));
        // A hidden column the server added for its own table is not a field of the dataset.
        if (field == nullptr && result->GetHidden() && result->GetTableInfo() != nullptr) continue;
        if (field == nullptr) throw ESmartFetchError(SKeyFieldsNotFound);
        if (!FieldsCorrespond(result, field)) throw ESmartFetchError(SFieldsDoNotCorrespond);
        // Each matched column is implicitly prefetched; those named in FPrefetchedFields get the
        // second flag as well. With key ID and prefetched NAME, ID has one flag and NAME both, and
        // IsFieldAvailable treats them differently.
        field->SetIsImplicityPrefetched(true);
        if (!FPrefetchedFields.empty()) {
            for (const String& name : SplitFieldList(FPrefetchedFields))
                if (platform::SameText(name, field->GetName())) field->SetIsPrefetched(true);
        }
        field->SetActualFieldNo(result->GetActualFieldNo());
    }
}

// Matches by position, unlike SyncKeyFields, and replaces the column numbers of the key statement.
// Fields beyond the result must not be data fields: 5 columns against 7 fields pass only if the
// last two are of another kind.
void TCRRecordSet::SyncDataFields(TFieldDescs& resultFields) {
    if (resultFields.Count() > FFields->Count()) throw ESmartFetchError(SFieldsDoNotCorrespond);
    for (int i = 0; i < resultFields.Count(); ++i) {
        auto* result = AsCR(resultFields.GetItems(i));
        auto* field = AsCR(FFields->GetItems(i));
        if (!FieldsCorrespond(result, field)) throw ESmartFetchError(SFieldsDoNotCorrespond);
        field->SetActualFieldNo(result->GetActualFieldNo());
    }
    for (int i = resultFields.Count(); i < FFields->Count(); ++i)
        if (FFields->GetItems(i)->GetFieldDescKind() == fdkData)
            throw ESmartFetchError(SFieldsDoNotCorrespond);
}

// ---------------------------------------------------------------------------------------
// Values on demand

bool TCRRecordSet::IsFieldAvailable(TFieldDesc* field) const {
    // No field means the whole record is wanted, so the caller must fetch it.
    if (field == nullptr) return false;
    if (field->GetFieldDescKind() != fdkData) return true;
    auto* cr = AsCR(field);
    // A column that is there only as a key counts as available just when FNotFetchPrefetchedFields
    // is set.
    return cr->GetIsPrefetched() || (FNotFetchPrefetchedFields && cr->GetIsImplicityPrefetched());
}

void TCRRecordSet::CheckFetched(void* recBuf, TFieldDesc* field) {
    // The flag stops values read during a fetch from starting another one inside it.
    if (FSmartFetchState != sfDataByKey || FIsFetchingDataByKey || recBuf == nullptr) return;
    if (IsFieldAvailable(field) || GetFetchState(recBuf) != FetchStateKeysOnly) return;
    PItemHeader item = GetItemPtr(recBuf);
    if (item == nullptr) return;
    // FetchItemsByKey may move item to a neighbour when the record has vanished; the original is
    // kept to notice that below.
    const PItemHeader asked = item;
    const bool isCopy = RecordOfItem(item) != recBuf;
    bool changed = false;
    FetchItemsByKey(item, changed);
    if (item == nullptr) throw ESmartFetchError(SRecordNotFound);
    if (isCopy) {
        void* itemRec = RecordOfItem(item);
        const bool referenced = GetItemRefIndex(recBuf) >= 0;
        // The order matters: the release needs the index still stored in the buffer, which the
        // copy below overwrites. The item's count is raised before the copy, and the copied index
        // then makes the buffer a sharer of the item's entry.
        if (referenced) {
            // The copy held the key values by an entry of its own.
            ReleaseRef(recBuf, false, true);
            AddRef(itemRec);
        }
        std::memcpy(recBuf, itemRec, size_t(FRecordSize));
        SetItemPtr(recBuf, item);
    }
    if (changed && OnDataChanged) OnDataChanged();
    // The buffer now holds another record. With prefetched fields this is reported as an error;
    // without them the caller simply goes on with the neighbour.
    if (item != asked && !FPrefetchedFields.empty()) throw ESmartFetchError(SRecordNotFound);
}

// Lets go of the values loaded by the last fetch, at most FFetchRows records. The walk ends at the
// first record that does not qualify, and those after it keep their values.
void TCRRecordSet::ReleaseLiveBlock() {
    PItemHeader item = FFirstFetchedItem;
    FFirstFetchedItem = nullptr;
    for (int32_t n = 0; item != nullptr && n < FFetchRows; ++n, item = item->Next) {
        void* rec = RecordOfItem(item);
        const int32_t index = GetItemRefIndex(rec);
        // Records made here, and edited ones, keep what they hold.
        if (GetFetchState(rec) != FetchStateComplete || index < 0 || item->Status != isUnmodified)
            break;
        TItemRefCount& entry = FItemRefCounts[size_t(index)];
        // Here the block itself is the one holder, so nothing shows the values and they can be
        // freed at once.
        if (entry.Count == RefCountBase + 1) {
            FreeFetchedValues(rec, true);
            ReturnItemRef(index);
            SetItemRefIndex(rec, -1);
            SetFetchState(rec, FetchStateKeysOnly);
        } else {
            // Buffers still show it: the last of them lets the values go.
            --entry.Count;
            SetFetchState(rec, FetchStateReleased);
        }
    }
}

// Loads item with its neighbours. On return item is loaded, replaced by a loaded neighbour, or
// null when none is left; changed tells that records were removed from the list.
void TCRRecordSet::FetchItemsByKey(PItemHeader& item, bool& changed) {
    changed = false;
    while (item != nullptr && GetFetchState(RecordOfItem(item)) == FetchStateKeysOnly) {
        // A sorted list compares values of any record: they all stay loaded.
        if (FLiveBlockOnSmartFetch && IndexFieldCount() == 0) ReleaseLiveBlock();

        // The window is an unbroken run of keys-only records, first forwards and then backwards
        // until FFetchRows is reached. With FFetchRows 5 and ten such records, asking for the 8th
        // takes 9 and 10, then 7 and 6, so first is the 6th and count is 5.
        PItemHeader first = item;
        int32_t count = 1;
        for (PItemHeader next = item->Next; next != nullptr && count < FFetchRows &&
                                            GetFetchState(RecordOfItem(next)) == FetchStateKeysOnly;
             next = next->Next)
            ++count;
        for (PItemHeader prev = item->Prev; prev != nullptr && count < FFetchRows &&
                                            GetFetchState(RecordOfItem(prev)) == FetchStateKeysOnly;
             prev = prev->Prev) {
            first = prev;
            ++count;
        }
        FFirstFetchedItem = first;

        std::vector<PItemHeader> vanished;
        FetchDataByKey(first, count, vanished);
        if (vanished.empty()) return;

        changed = true;
        PItemHeader replacement = item;
        for (PItemHeader gone : vanished) {
            // The next record is preferred, the previous one serves at the end of the list.
            // Vanished records come in list order, so if the chosen next one is gone too, its own
            // turn moves the choice on.
            if (replacement == gone) replacement = gone->Next != nullptr ? gone->Next : gone->Prev;
            if (FFirstFetchedItem == gone) FFirstFetchedItem = gone->Next;
            // Visibility and the next item are read before DeleteItem, while the item is still
            // valid. FRecordCount drops only for records that were visible in it.
            const bool wasVisible = !OmitRecord(gone);
            PItemHeader next = gone->Next;
            DeleteItem(gone);
            if (wasVisible) --FRecordCount;
            if (next != nullptr) ReorderItems(next, ReorderDeleted);
        }
        // Another vanished record may have been the replacement.
        while (replacement != nullptr && replacement->Flag == ItemFlagFree)
            replacement = replacement->Next;
        if (replacement == item) return;
        // The replacement may itself hold only keys, so the loop fetches again for it.
        item = replacement;
    }
}

void TCRRecordSet::FetchDataByKey(PItemHeader firstItem, int32_t rowCount,
                                  std::vector<PItemHeader>& vanished) {
    FIsFetchingDataByKey = true;
    if (OnConnectRequest) OnConnectRequest();
    platform::ScopeExit done(platform::QuietOnUnwind([this] {
        FIsFetchingDataByKey = false;
        if (OnDisconnectRequest) OnDisconnectRequest();
    }));
    // The previous statement is closed before the command gets a new text.
    CloseCommand();
    PrepareSmartFetchSQL(firstItem, rowCount);
    ExecCommand();
    // Needed once, on the first result and before any row is read, because the fields still carry
    // the key statement's column numbers.
    if (!FDataFieldsWasSynchronized) {
        DescribeResultInto([this](TFieldDescs& result) { SyncDataFields(result); });
        FDataFieldsWasSynchronized = true;
    }

    // The rows go into a block of their own, outside the record list.
    PBlockHeader block = nullptr;
    BlockMan->AllocBlock(block, uint16_t(FFetchRows), true);
    int32_t rowsObtained = 0;
    // Captures the counter by reference, so rows already read are freed even if reading or merging
    // throws. Rows that were merged have been zeroed by then and free nothing.
    platform::ScopeExit freeBlock(platform::QuietOnUnwind([this, &block, &rowsObtained] {
        for (int i = 0; i < rowsObtained; ++i)
            FreeComplexFields(RecordOfItem(BlockMan->GetItem(block, i)), true);
        BlockMan->FreeBlock(block, true);
    }));
    ClearComplexFieldsInBlock(block);
    {
        platform::Restore inFetching(FInFetching, true);
        FillFetchBlock(block, false, rowsObtained);
    }
    platform::Assert(rowsObtained <= block->ItemCount);
    // Must come before the merge, which compares the rows' key values with those of the records.
    if (FEncryptor != nullptr)
        for (int i = 0; i < rowsObtained; ++i)
            DecryptRecord(RecordOfItem(BlockMan->GetItem(block, i)));
    MergeFetchedRows(block, rowsObtained, firstItem, rowCount, vanished);
    CloseCommand();
}

// Two nulls count as equal and a null differs from any value. All key fields must match.
bool TCRRecordSet::KeysEqual(void* row, void* rec) {
    for (TFieldDesc* key : FSmartFetchInfo->KeyFieldDescs) {
        const bool rowNull = GetNull(key, row);
        const bool recNull = GetNull(key, rec);
        if (rowNull || recNull) {
            if (rowNull != recNull) return false;
            continue;
        }
        if (CompareFields(row, rec, key, coOrdinalCompare, false) != 0) return false;
    }
    return true;
}

// Pairs rows with records by key, so the order in which the server returns them does not matter.
// For records 5, 6, 7 and rows 7, 5: record 5 takes the second row, 6 is reported as vanished and
// 7 takes the first.
void TCRRecordSet::MergeFetchedRows(PBlockHeader block, int32_t rowsObtained, PItemHeader firstItem,
                                    int32_t rowCount, std::vector<PItemHeader>& vanished) {
    // A row serves one record, so records with equal keys take different rows, and a row already
    // zeroed is not compared again.
    std::vector<bool> taken(size_t(rowsObtained), false);
    PItemHeader item = firstItem;
    for (int32_t n = 0; n < rowCount && item != nullptr; ++n, item = item->Next) {
        void* rec = RecordOfItem(item);
        // Such records were not waiting for values, so they are passed over and not reported as
        // vanished.
        if (item->Flag != ItemFlagUsed || GetFetchState(rec) != FetchStateKeysOnly) continue;
        int found = -1;
        for (int r = 0; r < rowsObtained && found < 0; ++r)
            if (!taken[size_t(r)] && KeysEqual(RecordOfItem(BlockMan->GetItem(block, r)), rec))
                found = r;
        if (found < 0) {
            vanished.push_back(item);
            continue;
        }
        PItemHeader row = BlockMan->GetItem(block, found);
        // The record's complex key and prefetched values are freed before the copy overwrites
        // their pointers.
        FreeComplexFields(rec, true);
        std::memcpy(rec, RecordOfItem(row), size_t(FRecordSize));
        NoteChange();
        // The values now belong to the record: the block no longer frees them.
        std::memset(RecordOfItem(row), 0, size_t(FRecordSize));
        taken[size_t(found)] = true;
        item->Flag = ItemFlagUsed;
        SetRollback(item, nullptr);
        item->Status = isUnmodified;
        item->UpdateResult = urNone;
        item->FilterResult = fsNotChecked;
        // The copy also overwrote the record's state, item pointer and entry index with those of
        // the row, so all three are written again.
        SetFetchState(rec, FetchStateComplete);
        SetItemPtr(rec, item);
        // The record owns the values it took from the row; its entry counts who shows them.
        SetItemRefIndex(rec, TakeItemRef());
    }
}

void TCRRecordSet::FetchPendingItems() {
    if (FSmartFetchState != sfDataByKey) return;
    // Otherwise each fetch could release the block loaded before it, and the restarts from the
    // first record would keep finding records to load.
    platform::Restore liveBlockOff(FLiveBlockOnSmartFetch, false);
    for (PItemHeader item = FirstItem; item != nullptr;) {
        PItemHeader next = item->Next;
        if (GetFetchState(RecordOfItem(item)) == FetchStateKeysOnly) {
            PItemHeader fetched = item;
            bool changed = false;
            FetchItemsByKey(fetched, changed);
            if (changed && OnDataChanged) OnDataChanged();
            // Records already loaded are skipped by their state, so starting over repeats no fetch
            // for them.
            next = FirstItem;  // the list may have lost records: start over
        }
        item = next;
    }
}

}  // namespace dal
