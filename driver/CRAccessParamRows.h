#pragma once

// The rows of a parameter read through a whole batch: the descriptor's value and its row
// array are looked up once, and each row is read in place.

#include "driver/CRAccessParams.h"

namespace dal {

// Reads a descriptor's rows as GetItemPtr and GetItemNull do, with the same "Array index out
// of range" for a row that does not exist. Valid while the descriptor's value, its array size
// and the caller's array stay as they are, as they do while a batch is built.
class TParamRows {
public:
    explicit TParamRows(TParamDesc& param);

    // The Variant of a row: the element of the row array, or the scalar for every row.
    const platform::Variant& Value(int row) const {
        CheckRow(row);
        return fElements != nullptr ? fElements[row] : *fParam->GetItemPtr(row);
    }
    // Rows first .. first + count - 1 in one block, each null exactly when it is Empty or Null,
    // read without a check per row; nullptr where rows go through Value and IsNull.
    const platform::Variant* InPlace(int first, int count) const {
        if (fObjectValue || fElements == nullptr || first < 0 || count < 0 ||
            unsigned(first) + unsigned(count) > fRows)
            return nullptr;
        return fElements + first;
    }
    bool IsNull(int row) const {
        if (fObjectValue || fElements == nullptr) return fParam->GetItemNull(row);
        CheckRow(row);
        const platform::Variant& item = fElements[row];
        return item.IsEmpty() || item.IsNull();
    }

private:
    void CheckRow(int row) const {
        if (unsigned(row) >= fRows) throw platform::ERangeError(SArrayIndexOutOfRange);
    }

    TParamDesc* fParam;  // not owned
    // The rows the index check lets through: 0 .. fRows - 1.
    unsigned fRows = 0;
    // Row 0 of a one-dimensional row array, whose elements lie one after another; null for a
    // scalar and any other array, which the descriptor reads row by row.
    platform::Variant* fElements = nullptr;
    bool fObjectValue = false;
};

}  // namespace dal
