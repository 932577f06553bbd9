#pragma once

// What the BLOB and binary converter families share: a value read as the raw image of a
// fixed-size destination, and the checks that follow for the Boolean, date and time forms.

#include <cstdint>
#include <cstring>

#include "driver/CRDataTypeMap.h"

namespace dal::fixed_images {

// Copies a value image of `size` bytes out of a source holding `available` bytes. `read`
// copies the source's first n bytes to an address. A source of another size fails with
// `failing`; under IgnoreConvertErrors its leading bytes still land and the rest of the
// destination keeps its bytes. `emptyIsZero`: an empty source is a zero value.
template <class Read>
TConvertStatus CopyImage(int64_t available, int32_t size, void* dest, bool ignoreConvertErrors,
                         TConvertStatus failing, bool emptyIsZero, Read read) {
    if (available == 0 && emptyIsZero) {
        std::memset(dest, 0, size_t(size));
        return csSuccess;
    }
    if (available == size) {
        read(dest, size);
        return csSuccess;
    }
    if (ignoreConvertErrors && available > 0)
        read(dest, int32_t(available < size ? available : size));
    return failing;
}

// The follow-ups after the image has been copied (or not) with `status`: a negative day or
// time, a millisecond count that is no moment, a timestamp that is no date.
TConvertStatus FinishDate(TConvertStatus status, void* dest, bool ignoreConvertErrors,
                          int32_t substitute);
TConvertStatus FinishDateTime(TConvertStatus status, void* dest, bool ignoreConvertErrors);
TConvertStatus FinishSQLTimeStamp(TConvertStatus status, void* dest, bool ignoreConvertErrors);

// The day number of 30 December 1899, the substitute for a date that cannot be.
constexpr int32_t ZeroDateDay = 693594;

}  // namespace dal::fixed_images
