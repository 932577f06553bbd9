#pragma once

// The search of Locate over the local index, by halves over the visible records where they are
// stored (defined in MemDSIndex.cpp), and the integer key comparison it shares with the scan.

#include <cstdint>
#include <span>

#include "foundation/MemDataList.h"
#include "foundation/MemDataSlots.h"

namespace dal {

// One key that follows the local index, in index order, in the store's value format.
struct TIndexSearchKey {
    TFieldDesc* Field = nullptr;
    const void* Value = nullptr;  // nullptr for a Null key
    uint16_t ValueType = 0;
    TSortColumn* Column = nullptr;
    const TFieldPlace* Place = nullptr;  // the field's place, when the caller knows it
};

// The most keys a search resolves on the stack; more take the general way.
constexpr size_t MaxIndexSearchKeys = 8;

// The record number, between low and high, of the first record (with last, the last one) of a
// list in index order whose index values equal the keys, compared as the index orders them;
// 0 when none does. -1 when a key's field cannot be read where it is stored (calculated, a
// BLOB, an object or a child field, a mapped type) or there are too many keys: the caller
// searches the general way.
int FindIndexKeyInPlace(TMemData& data, std::span<const TIndexSearchKey> keys,
                        TCompareOptions options, int low, int high, bool last);

// FindIndexKeyInPlace, from the first record to high, for one key of an integer field that is
// a whole number (value), the field's index column being index, over the field's key column;
// -1 when no column is built for the present records, and the caller searches the usual way.
// The caller has called PrepareRecNoCache.
int FindIntegerKeyInColumn(TMemData& data, const TFieldDesc* field, const TSortColumn& index,
                           __int128 value, int high);
// FindIntegerKeyInColumn over the column BuiltSearchKeyColumn gave for the field.
int FindIntegerKeyInBuiltColumn(TMemData& data, const TSearchKeyColumn& column,
                                const TSortColumn& index, __int128 value, int high);

// Sign of one integer key minus a stored record's value of an integer field of type T, read at
// the field's own width.
template <class T>
class IntegerKeyCompare {
public:
    // nullRecordSign: the sign for a Null record, before a descending order turns it.
    IntegerKeyCompare(__int128 key, const TFieldPlace& field, int nullRecordSign, bool descending)
        : FKey(key),
          FOffset(field.Offset),
          FIndicator(field.Indicator),
          FNullRecordSign(nullRecordSign),
          FOrder(descending ? -1 : 1) {}

    int operator()(const uint8_t* record) const {
        if (record[FIndicator] == 1) return FNullRecordSign * FOrder;
        // NOLINTNEXTLINE(bugprone-signed-char-misuse): an Int8 field's values are signed
        const __int128 value = slots::Load<T>(record + FOffset);
        return (FKey < value ? -1 : (FKey > value ? 1 : 0)) * FOrder;
    }
    int operator()(PItemHeader item) const {
        return (*this)(static_cast<const uint8_t*>(TBlockManager::GetRecordPtr(item)));
    }

private:
    __int128 FKey;
    int32_t FOffset;
    int32_t FIndicator;
    int FNullRecordSign;
    int FOrder;
};

// use(IntegerKeyCompare<T>) for the field's integer type T; false, without a call, for a
// field of another type.
template <class Use>
bool WithIntegerKeyCompare(__int128 key, const TFieldPlace& field, int nullRecordSign,
                           bool descending, const Use& use) {
    return slots::WithIntegerType(field.DataType, [&]<class T>(T*) {
        use(IntegerKeyCompare<T>(key, field, nullRecordSign, descending));
    });
}

}  // namespace dal
