// TMemData: search key columns. A field's values for the visible records in one array, built
// once the searches since the last change have read as many records in place as the build
// reads, so that a store changed between every pair of searches never pays for a build it
// does not use, and one searched again and again reads an array.

#include <algorithm>
#include <type_traits>

#include "foundation/MemDataList.h"
#include "foundation/MemDataSlots.h"
#include "platform/Exceptions.h"

namespace dal {

TMemData::KeyColumnSlot& TMemData::SlotForField(const TFieldDesc* field) {
    KeyColumnSlot* slot = nullptr;
    for (KeyColumnSlot& s : fKeyColumns)
        if (s.Field == field) slot = &s;
    if (slot == nullptr) {
        slot = &*std::min_element(
            fKeyColumns.begin(), fKeyColumns.end(),
            [](const KeyColumnSlot& a, const KeyColumnSlot& b) { return a.LastUse < b.LastUse; });
        slot->Field = field;
        slot->Version = fVersion - 1;
    }
    if (slot->Version != fVersion) {
        slot->Version = fVersion;
        slot->Reads = 0;
        slot->Built = false;
        slot->Column.Keys.clear();
        slot->Column.NarrowKeys.clear();
        slot->Column.Nulls.clear();
    }
    slot->LastUse = ++fKeyColumnUses;
    return *slot;
}

bool TMemData::BuildSearchKeyColumn(std::span<const PItemHeader> items, const TFieldPlace& place,
                                    TSearchKeyColumn& column) {
    // Unsigned 64-bit values do not all fit the column's signed keys.
    if (place.DataType == dtUInt64) return false;
    return slots::WithIntegerType(place.DataType, [&]<class T>(T*) {
        constexpr bool narrow =
            sizeof(T) < sizeof(int32_t) || (sizeof(T) == sizeof(int32_t) && std::is_signed_v<T>);
        using Key = std::conditional_t<narrow, int32_t, int64_t>;
        std::vector<Key>& keyVector = [&]() -> std::vector<Key>& {
            if constexpr (narrow)
                return column.NarrowKeys;
            else
                return column.Keys;
        }();
        constexpr Key nullKey =
            narrow ? TSearchKeyColumn::NarrowNullKey : TSearchKeyColumn::NullKey;
        const size_t count = items.size();
        column.Narrow = narrow;
        if constexpr (narrow)
            column.Keys.clear();
        else
            column.NarrowKeys.clear();
        keyVector.resize(count);
        column.Nulls.clear();
        Key* keys = keyVector.data();
        constexpr size_t ahead = 8;
        for (size_t i = 0; i < count; ++i) {
            if (i + ahead < count) PrefetchRecord(items[i + ahead]);
            const auto* record = static_cast<const uint8_t*>(TBlockManager::GetRecordPtr(items[i]));
            if (record[place.Indicator] == 1) {
                if (column.Nulls.empty()) column.Nulls.resize(count);
                column.Nulls[i] = 1;
                keys[i] = nullKey;
            } else {
                keys[i] = Key(slots::Load<T>(record + place.Offset));
            }
        }
    });
}

const TSearchKeyColumn* TMemData::SearchKeyColumnOf(const TFieldDesc* field,
                                                    const TFieldPlace& place) {
    if (!slots::IsIntegerType(place.DataType) || place.DataType == dtUInt64) return nullptr;
    int visible = 0;
    PrepareRecNoCache(visible);
    KeyColumnSlot& slot = SlotForField(field);
    if (!slot.Built) {
        if (slot.Reads < size_t(visible)) return nullptr;
        if (!BuildSearchKeyColumn(FRecordNoCache, place, slot.Column)) return nullptr;
        slot.Built = true;
        slot.Place = place;
    }
    // The column follows the record-number array; a change that both missed would show here.
    if (slot.Column.Size() != FRecordNoCache.size()) return nullptr;
    return &slot.Column;
}

void TMemData::CountInPlaceReads(const TFieldDesc* field, size_t reads) {
    KeyColumnSlot& slot = SlotForField(field);
    slot.Reads += reads;
}

void TMemData::CheckKeyColumns() {
    for (const KeyColumnSlot& slot : fKeyColumns) {
        if (!slot.Built || slot.Version != fVersion) continue;
        TSearchKeyColumn now;
        BuildSearchKeyColumn(FRecordNoCache, slot.Place, now);
        platform::Assert(now.Keys == slot.Column.Keys && now.NarrowKeys == slot.Column.NarrowKeys &&
                             now.Nulls == slot.Column.Nulls,
                         "Key columns: a column of the present version differs from the records");
    }
}

}  // namespace dal
