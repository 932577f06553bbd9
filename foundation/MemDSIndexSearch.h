#pragma once

// The search of Locate over the local index, by halves over the visible records where they are
// stored (defined in MemDSIndex.cpp).

#include <cstdint>
#include <span>

#include "foundation/MemDataList.h"

namespace dal {

// One key that follows the local index, in index order, in the store's value format.
struct TIndexSearchKey {
    TFieldDesc* Field = nullptr;
    const void* Value = nullptr;  // nullptr for a Null key
    uint16_t ValueType = 0;
    TSortColumn* Column = nullptr;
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

}  // namespace dal
