// TMemDataSet: key ranges over the local index and the filtered search of FindFirst,
// FindNext and their kin.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "foundation/MemDS.h"
#include "foundation/MemDSIndexSearch.h"
#include "foundation/MemDataSlots.h"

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
// Search over the index

namespace {

// An index key with its field's place, type and comparison resolved for the whole search.
struct ResolvedIndexKey {
    const void* Value = nullptr;
    __int128 IntegerValue = 0;
    uint16_t ValueType = 0;
    TFieldPlace Field;
    bool Integer = false;
    bool Descending = false;
    // The sign of key minus record for a Null record and a non-Null key.
    int NullRecordSign = 1;
    TCompareOptions Options = 0;
};

// The items of a search's last few halvings, and how many share a line.
constexpr size_t NearItems = 16;
constexpr size_t ItemsPerLine = 64 / sizeof(PItemHeader);  // NOLINT(bugprone-sizeof-expression)

// The caller reads the item found once it has moved there: its header and record, up to a few
// lines of them, are on their way meanwhile. Every line is asked for: an item that starts late in
// a line reaches into a third one, which would otherwise be fetched only as the record is copied.
void PrefetchFoundItem(PItemHeader item, int32_t recordSize) {
    constexpr uintptr_t Line = 64;
    constexpr uintptr_t MostLines = 4;
    const auto first = reinterpret_cast<uintptr_t>(item) & ~(Line - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(item) + sizeof(TItemHeader) +
                          uintptr_t(std::max(recordSize, 0));
    const uintptr_t last = std::min(end, first + MostLines * Line);
    for (uintptr_t at = first; at < last; at += Line)
        __builtin_prefetch(reinterpret_cast<const void*>(at));
}

// FindIndexKeyInPlace over a key column for one integer key: the record number of the first
// (with last, the last) of positions from..to in index order that equal the key; 0 when none.
template <class Key>
int FindInKeyColumn(const TSearchKeyColumn& column, std::span<const Key> held, __int128 key,
                    int nullRecordSign, bool descending, size_t from, size_t to, bool last,
                    const PItemHeader* items) {
    // Every field value the column holds lies within its keys' width; a key beyond equals none.
    if (key < std::numeric_limits<Key>::min() || key > std::numeric_limits<Key>::max()) return 0;
    const auto k = Key(key);
    const Key* keys = held.data();
    constexpr Key nullKey = std::numeric_limits<Key>::min();
    const int order = descending ? -1 : 1;
    // Sign of key minus the record at a position, as the index orders them.
    auto compare = [&](size_t at) {
        const Key value = keys[at];
        if (value == nullKey && column.IsNull(at)) return nullRecordSign * order;
        return (k < value ? -1 : (k > value ? 1 : 0)) * order;
    };
    // The first position from..to whose record does not lie before the place sought. The range
    // is halved by a conditional move, not a branch the processor would mispredict every other
    // step; both possible next positions are fetched while this one compares. Once the range
    // is down to a few lines of items, those lines are fetched too, as the caller reads the
    // item found: they are on their way while the last halvings compare.
    auto halve = [&](const auto& before) {
        size_t lo = from;
        size_t length = to - from;
        for (; length > NearItems; length -= length / 2) {
            const size_t half = length / 2;
            __builtin_prefetch(keys + lo + half / 2);
            __builtin_prefetch(keys + lo + half + half / 2);
            lo = before(lo + half) ? lo + half : lo;
        }
        for (size_t i = 0; i < length; i += ItemsPerLine) __builtin_prefetch(items + lo + i);
        __builtin_prefetch(items + lo + length - 1);
        for (; length > 1; length -= length / 2) {
            const size_t half = length / 2;
            lo = before(lo + half) ? lo + half : lo;
        }
        return lo < to && before(lo) ? lo + 1 : lo;
    };
    size_t lo;
    if (!column.Nulls.empty()) {
        lo = halve([&](size_t at) {
            const int result = compare(at);
            return result > 0 || (last && result == 0);
        });
    } else if (!descending) {
        lo = last ? halve([&](size_t at) { return keys[at] <= k; })
                  : halve([&](size_t at) { return keys[at] < k; });
    } else {
        lo = last ? halve([&](size_t at) { return keys[at] >= k; })
                  : halve([&](size_t at) { return keys[at] > k; });
    }
    if (!last) return lo < to && compare(lo) == 0 ? int(lo) + 1 : 0;
    return lo > from && compare(lo - 1) == 0 ? int(lo) : 0;
}

bool ResolveIndexKey(TMemData& data, const TIndexSearchKey& key, TCompareOptions options,
                     ResolvedIndexKey& r) {
    if (key.Place != nullptr)
        r.Field = *key.Place;
    else if (!FieldPlaceOf(data, key.Field, r.Field))
        return false;
    r.Value = key.Value;
    r.ValueType = key.ValueType;
    r.Integer = key.Value != nullptr && slots::IsIntegerType(key.ValueType) &&
                slots::IsIntegerType(r.Field.DataType);
    if (r.Integer) r.IntegerValue = slots::LoadInteger(key.Value, key.ValueType);
    r.Descending = key.Column->DescendingOrder;
    const bool invertNulls = (data.GetSortOptions(key.Column->SortType) & coInvertNullOrder) != 0;
    r.NullRecordSign = invertNulls ? -1 : 1;
    r.Options =
        TCompareOptions(options | (key.Column->SortType == stBinary ? coOrdinalCompare : 0));
    return true;
}

int SearchResolvedKeys(TMemData& data, std::span<const TIndexSearchKey> keys,
                       std::span<const ResolvedIndexKey> search, int low, int high, bool last);

}  // namespace

int FindIndexKeyInPlace(TMemData& data, std::span<const TIndexSearchKey> keys,
                        TCompareOptions options, int low, int high, bool last) {
    if (keys.size() > MaxIndexSearchKeys) return -1;
    // One key, the usual search, is resolved without making room for more.
    if (keys.size() == 1) {
        ResolvedIndexKey one;
        if (!ResolveIndexKey(data, keys[0], options, one)) return -1;
        return SearchResolvedKeys(data, keys, std::span(&one, 1), low, high, last);
    }
    std::array<ResolvedIndexKey, MaxIndexSearchKeys> resolved;
    for (size_t i = 0; i < keys.size(); ++i)
        if (!ResolveIndexKey(data, keys[i], options, resolved[i])) return -1;
    return SearchResolvedKeys(data, keys, std::span(resolved.data(), keys.size()), low, high, last);
}

int FindIntegerKeyInColumn(TMemData& data, const TFieldDesc* field, const TSortColumn& index,
                           __int128 value, int high) {
    const TSearchKeyColumn* column = data.BuiltSearchKeyColumn(field);
    if (column == nullptr) return -1;
    return FindIntegerKeyInBuiltColumn(data, *column, index, value, high);
}

int FindIntegerKeyInBuiltColumn(TMemData& data, const TSearchKeyColumn& column,
                                const TSortColumn& index, __int128 value, int high) {
    const int nullRecordSign =
        (data.GetSortOptions(index.SortType) & coInvertNullOrder) != 0 ? -1 : 1;
    const TItemArray& items = data.VisibleItems();
    const size_t to = size_t(std::clamp(high, 0, int(items.size())));
    if (to == 0) return 0;
    const int at = column.WithKeys([&](auto keys) {
        return FindInKeyColumn(column, keys, value, nullRecordSign, index.DescendingOrder, 0, to,
                               false, items.data());
    });
    if (at > 0) PrefetchFoundItem(items[size_t(at) - 1], data.GetRecordSize());
    return at;
}

namespace {

int SearchResolvedKeys(TMemData& data, std::span<const TIndexSearchKey> keys,
                       std::span<const ResolvedIndexKey> search, int low, int high, bool last) {
    // Sign of key minus record over the index keys.
    auto compare = [&data, search](PItemHeader item) {
        const auto* record = static_cast<const uint8_t*>(TBlockManager::GetRecordPtr(item));
        for (const ResolvedIndexKey& r : search) {
            const bool recordNull = record[r.Field.Indicator] == 1;
            const bool keyNull = r.Value == nullptr;
            int result;
            if (recordNull || keyNull) {
                result = recordNull == keyNull ? 0
                         : recordNull          ? r.NullRecordSign
                                               : -r.NullRecordSign;
            } else if (r.Integer) {
                const __int128 value =
                    slots::LoadInteger(record + r.Field.Offset, r.Field.DataType);
                result = r.IntegerValue < value ? -1 : (r.IntegerValue > value ? 1 : 0);
            } else {
                result = data.InternalCompareFieldValue(
                    r.Value, r.ValueType, record + r.Field.Offset, r.Field.DataType, r.Field.Length,
                    false, r.Field.Fixed, r.Options);
            }
            if (result != 0) return r.Descending ? -result : result;
        }
        return 0;
    };

    int visible = 0;
    data.PrepareRecNoCache(visible);
    const TItemArray& items = data.VisibleItems();
    const size_t from = size_t(std::max(low, 1)) - 1;
    const size_t to = size_t(std::clamp(high, 0, visible));
    if (from >= to) return 0;
    auto find = [&](const auto& order) {
        const size_t at = SearchItemsByHalves(items.data(), from, to, last, order);
        if (!last) return at < to && order(items[at]) == 0 ? int(at) + 1 : 0;
        return at > from && order(items[at - 1]) == 0 ? int(at) : 0;
    };
    // One integer key, the usual search, halves over the field's key column once searches
    // have paid for it, else reads records with the field's own width.
    if (search.size() == 1 && search[0].Integer) {
        const ResolvedIndexKey& r = search[0];
        if (const TSearchKeyColumn* column = data.SearchKeyColumnOf(keys[0].Field, r.Field)) {
            const int at = column->WithKeys([&](auto columnKeys) {
                return FindInKeyColumn(*column, columnKeys, r.IntegerValue, r.NullRecordSign,
                                       r.Descending, from, to, last, items.data());
            });
            if (at > 0) PrefetchFoundItem(items[size_t(at) - 1], data.GetRecordSize());
            return at;
        }
        int at = 0;
        if (WithIntegerKeyCompare(r.IntegerValue, r.Field, r.NullRecordSign, r.Descending,
                                  [&](const auto& integerCompare) { at = find(integerCompare); })) {
            data.CountInPlaceReads(keys[0].Field, size_t(std::bit_width(to - from)) + 1);
            return at;
        }
    }
    return find(compare);
}

}  // namespace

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
