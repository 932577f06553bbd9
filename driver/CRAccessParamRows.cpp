// The rows of a parameter read through a whole batch.

#include "driver/CRAccessParamRows.h"

#include <algorithm>

namespace dal {

using platform::Variant;

TParamRows::TParamRows(TParamDesc& param)
    : fParam(&param),
      fRows(unsigned(std::max(param.GetArraySize(), 1))),
      fObjectValue(param.IsObjectValue()) {
    const Variant value = param.GetValue();
    if (value.Type() != (platform::varByRef | platform::varVariant)) return;
    Variant& array = *static_cast<Variant*>(value.Pointer());
    if (platform::VarArrayDimCount(array) != 1) return;
    // An array the caller has shortened, or an empty one, has no rows past its end.
    fRows = std::min(fRows, unsigned(platform::VarArrayElementCount(array)));
    if (fRows == 0) return;
    const int32_t low = platform::VarArrayLowBound(array, 1);
    Variant* first = platform::VarArrayElementPtr(array, {low});
    // The elements of an array of Variants are one block, so a row is its offset from row 0.
    platform::Assert(platform::VarArrayElementPtr(array, {low + int32_t(fRows) - 1}) ==
                     first + (fRows - 1));
    fElements = first;
}

}  // namespace dal
