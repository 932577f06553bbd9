#pragma once

// What a row-fetch pass saw. Both clients feed every value through the same Touch, so
// reading the bytes costs them alike and the totals prove they read the same rows.

#include <cstddef>
#include <cstdint>

namespace fetchbench {

struct FetchTotals {
    uint64_t rows = 0;
    uint64_t nulls = 0;
    uint64_t bytes = 0;
    uint64_t checksum = 0;

    bool operator==(const FetchTotals&) const = default;
};

inline void Touch(const uint8_t* value, size_t length, FetchTotals& totals) {
    uint64_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum += value[i];
    totals.bytes += length;
    totals.checksum = totals.checksum * 31 + sum;
}

}  // namespace fetchbench
