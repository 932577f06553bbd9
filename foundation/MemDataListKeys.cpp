// TMemData: search key columns. A field's values for the visible records in one array, built
// once the searches since the last change have read as many records in place as the build
// reads, so that a store changed between every pair of searches never pays for a build it
// does not use, and one searched again and again reads an array.

#include <algorithm>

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
        slot->Column.Nulls.clear();
    }
    slot->LastUse = ++fKeyColumnUses;
    return *slot;
}

bool TMemData::BuildSearchKeyColumn(const std::vector<PItemHeader>& items, const TFieldPlace& place,
                                    TSearchKeyColumn& column) {
    // Unsigned 64-bit values do not all fit the column's signed keys.
    if (place.DataType == dtUInt64) return false;
    return slots::WithIntegerType(place.DataType, [&]<class T>(T*) {
        const size_t count = items.size();
        column.Keys.resize(count);
        column.Nulls.clear();
        int64_t* keys = column.Keys.data();
        constexpr size_t ahead = 8;
        for (size_t i = 0; i < count; ++i) {
            if (i + ahead < count) __builtin_prefetch(items[i + ahead] + 1);
            const auto* record = static_cast<const uint8_t*>(TBlockManager::GetRecordPtr(items[i]));
            if (record[place.Indicator] == 1) {
                if (column.Nulls.empty()) column.Nulls.resize(count);
                column.Nulls[i] = 1;
                keys[i] = TSearchKeyColumn::NullKey;
            } else {
                keys[i] = int64_t(slots::Load<T>(record + place.Offset));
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
    if (slot.Column.Keys.size() != FRecordNoCache.size()) return nullptr;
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
        platform::Assert(now.Keys == slot.Column.Keys && now.Nulls == slot.Column.Nulls,
                         "Key columns: a column of the present version differs from the records");
    }
}

}  // namespace dal
