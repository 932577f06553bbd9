// Sorting the record list under its local index. Each index column is resolved once (slot,
// Null indicator, order, comparison), and the first column's value of every record is read
// once into an array of entries that the merge sort moves with the items. Integers and texts
// become byte strings that order as the values do (a biased number, code units, or the
// collation key), whose first eight bytes the entry carries; floats and dates keep their
// value and their tolerance. Further columns are read where they are stored, only to break
// ties. A column whose value cannot be read that way (calculated, a child of an object, a
// BLOB, a type without a plain comparison) sends the whole sort through CompareItems.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/MemDataList.h"
#include "foundation/MemDataSlots.h"
#include "foundation/MemUtils.h"
#include "platform/StringUtils.h"

namespace dal {

using namespace slots;

namespace {

// How the values of one index column are compared once read from the record.
enum class KeyKind : uint8_t {
    Integer,     // signed and unsigned integers, Boolean, BCD: as biased 64-bit numbers
    Real,        // single, float, currency: with the store's tolerance
    Date,        // date, time, date-time days: with the date tolerance
    WideText,    // UTF-16 text by the locale's collation
    WideBinary,  // UTF-16 text by code units
    AnsiBinary,  // 8-bit text by bytes
    AnsiText,    // 8-bit text by the locale's collation of its UTF-16 form
};

// Ranks that put Null before or after every value.
constexpr uint8_t NullFirst = 0;
constexpr uint8_t ValueRank = 1;
constexpr uint8_t NullLast = 2;

constexpr uint64_t SignBit = uint64_t(1) << 63;

// One index column, resolved for reading straight from a stored record.
struct KeyColumn {
    KeyKind Kind = KeyKind::Integer;
    uint16_t DataType = 0;
    int32_t Offset = 0;
    int32_t Indicator = 0;
    int32_t Length = 0;
    // The collation flags of a locale text column.
    unsigned CollationFlags = 0;
    bool Trim = false;
    bool Descending = false;
    uint8_t NullRank = NullFirst;
};

// A record's value of one column.
struct KeyValue {
    union {
        uint64_t Bits;
        double Real;
        const char16_t* Wide;
        const char* Ansi;
    };
    uint32_t Length;  // code units of a text
    uint8_t Rank;
};

// A float or date column's first value.
struct RealEntry {
    KeyValue First;
    PItemHeader Item;
};

// An integer or text column's first value: the first eight bytes of a byte string that
// orders as the values do, big-endian and zero-padded, in Prefix (a biased integer, the code
// units of a binary text, a collation key). A collation key is whole at Offset in the key
// pool; a binary text that the prefix does not decide is read again from its record.
struct OrderedEntry {
    uint64_t Prefix;
    uint32_t Offset;
    uint32_t Length;
    uint8_t Rank;
    PItemHeader Item;
};

template <class T>
int Sign(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

template <class Char>
uint32_t TrimmedLength(const Char* text, uint32_t length, bool trim) {
    if (trim)
        while (length > 0 && text[length - 1] == Char(' ')) --length;
    return length;
}

// The characters of a fixed text slot up to its terminator, never past its length.
template <class Char>
uint32_t SlotTextLength(const uint8_t* slot, int32_t length) {
    const uint32_t limit = uint32_t(std::max(length, 0));
    uint32_t n = 0;
    while (n < limit && Load<Char>(slot + n * sizeof(Char)) != 0) ++n;
    return n;
}

KeyValue ReadKey(const KeyColumn& column, const uint8_t* record) {
    KeyValue key;
    key.Bits = 0;
    key.Length = 0;
    if (record[column.Indicator] == 1) {
        key.Rank = column.NullRank;
        return key;
    }
    key.Rank = ValueRank;
    const uint8_t* slot = record + column.Offset;
    switch (column.Kind) {
        case KeyKind::Integer:
            if (column.DataType == dtBool)
                key.Bits = Load<uint16_t>(slot) != 0 ? 1 : 0;
            else if (column.DataType == dtBCD)
                key.Bits = uint64_t(Load<int64_t>(slot)) ^ SignBit;
            else if (IsSignedIntType(column.DataType))
                key.Bits = uint64_t(int64_t(LoadInteger(slot, column.DataType))) ^ SignBit;
            else
                key.Bits = uint64_t(LoadInteger(slot, column.DataType));
            break;
        case KeyKind::Real:
            key.Real = column.DataType == dtSingle ? double(Load<float>(slot)) : Load<double>(slot);
            break;
        case KeyKind::Date:
            key.Real = Load<double>(slot);
            break;
        case KeyKind::WideText:
        case KeyKind::WideBinary: {
            const char16_t* text;
            uint32_t length;
            if (column.DataType == dtWStr) {
                text = reinterpret_cast<const char16_t*>(slot);
                length = SlotTextLength<char16_t>(slot, column.Length);
            } else {
                text = static_cast<const char16_t*>(LoadPtr(slot));
                if (text == nullptr) text = u"";
                length = uint32_t(std::char_traits<char16_t>::length(text));
            }
            key.Wide = text;
            key.Length = TrimmedLength(text, length, column.Trim);
            break;
        }
        case KeyKind::AnsiBinary:
        case KeyKind::AnsiText: {
            const char* text;
            uint32_t length;
            if (column.DataType == dtAStr) {
                text = reinterpret_cast<const char*>(slot);
                length = SlotTextLength<char>(slot, column.Length);
            } else {
                text = static_cast<const char*>(LoadPtr(slot));
                if (text == nullptr) text = "";
                length = uint32_t(std::strlen(text));
            }
            key.Ansi = text;
            key.Length = TrimmedLength(text, length, column.Trim);
            break;
        }
    }
    return key;
}

// Two values (neither Null) of a column in ascending order.
template <KeyKind Kind>
int CompareValues(const KeyColumn& column, const KeyValue& a, const KeyValue& b) {
    if constexpr (Kind == KeyKind::Integer) {
        return Sign(a.Bits, b.Bits);
    } else if constexpr (Kind == KeyKind::Real) {
        const double tolerance = column.DataType == dtSingle ? SingleTolerance : FloatTolerance;
        if (tolerance > 0 && std::fabs(a.Real - b.Real) <= tolerance) return 0;
        return Sign(a.Real, b.Real);
    } else if constexpr (Kind == KeyKind::Date) {
        if (std::fabs(a.Real - b.Real) <= DateTolerance) return 0;
        return a.Real < b.Real ? -1 : 1;
    } else if constexpr (Kind == KeyKind::WideText) {
        return platform::CompareString(column.CollationFlags, {a.Wide, a.Length},
                                       {b.Wide, b.Length}) -
               platform::CSTR_EQUAL;
    } else if constexpr (Kind == KeyKind::WideBinary) {
        const int order = std::u16string_view(a.Wide, a.Length).compare({b.Wide, b.Length});
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    } else if constexpr (Kind == KeyKind::AnsiBinary) {
        const int order = std::string_view(a.Ansi, a.Length).compare({b.Ansi, b.Length});
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    } else {
        String wideA, wideB;
        WidenAnsiText({a.Ansi, a.Length}, wideA);
        WidenAnsiText({b.Ansi, b.Length}, wideB);
        return platform::CompareString(column.CollationFlags, wideA, wideB) - platform::CSTR_EQUAL;
    }
}

// Two values of a column as CompareFields answers for the records they come from.
template <KeyKind Kind>
int CompareKeys(const KeyColumn& column, const KeyValue& a, const KeyValue& b) {
    int result;
    if (a.Rank != b.Rank)
        result = a.Rank < b.Rank ? -1 : 1;
    else if (a.Rank != ValueRank)
        return 0;
    else
        result = CompareValues<Kind>(column, a, b);
    return column.Descending ? -result : result;
}

int CompareColumn(const KeyColumn& column, const KeyValue& a, const KeyValue& b) {
    switch (column.Kind) {
        case KeyKind::Integer:
            return CompareKeys<KeyKind::Integer>(column, a, b);
        case KeyKind::Real:
            return CompareKeys<KeyKind::Real>(column, a, b);
        case KeyKind::Date:
            return CompareKeys<KeyKind::Date>(column, a, b);
        case KeyKind::WideText:
            return CompareKeys<KeyKind::WideText>(column, a, b);
        case KeyKind::WideBinary:
            return CompareKeys<KeyKind::WideBinary>(column, a, b);
        case KeyKind::AnsiBinary:
            return CompareKeys<KeyKind::AnsiBinary>(column, a, b);
        case KeyKind::AnsiText:
            return CompareKeys<KeyKind::AnsiText>(column, a, b);
    }
    return 0;
}

const uint8_t* RecordBytes(PItemHeader item) {
    return static_cast<const uint8_t*>(TBlockManager::GetRecordPtr(item));
}

// The columns after the first, read from the records, for entries the first ties.
int CompareRest(const std::vector<KeyColumn>& columns, PItemHeader a, PItemHeader b) {
    int result = 0;
    for (size_t i = 1; result == 0 && i < columns.size(); ++i) {
        const KeyColumn& column = columns[i];
        result =
            CompareColumn(column, ReadKey(column, RecordBytes(a)), ReadKey(column, RecordBytes(b)));
    }
    return result;
}

template <KeyKind Kind>
class RealEntryLess {
public:
    explicit RealEntryLess(const std::vector<KeyColumn>& columns) : FColumns(&columns) {}

    bool operator()(const RealEntry& a, const RealEntry& b) const {
        int result = CompareKeys<Kind>(FColumns->front(), a.First, b.First);
        if (result == 0 && FColumns->size() > 1) result = CompareRest(*FColumns, a.Item, b.Item);
        return result < 0;
    }

private:
    const std::vector<KeyColumn>* FColumns;
};

template <KeyKind Kind>
void SortByReals(TItemArray& items, const std::vector<KeyColumn>& columns) {
    std::vector<RealEntry> entries;
    entries.reserve(items.size());
    for (PItemHeader item : items)
        entries.push_back({ReadKey(columns.front(), RecordBytes(item)), item});
    std::stable_sort(entries.begin(), entries.end(), RealEntryLess<Kind>(columns));
    for (size_t i = 0; i < entries.size(); ++i) items[i] = entries[i].Item;
}

template <KeyKind Kind>
class OrderedEntryLess {
public:
    OrderedEntryLess(const std::vector<KeyColumn>& columns, const std::vector<uint8_t>& pool)
        : FColumns(&columns), FPool(pool.data()), FDescending(columns.front().Descending) {}

    bool operator()(const OrderedEntry& a, const OrderedEntry& b) const {
        int result = FDescending ? Compare(b, a) : Compare(a, b);
        if (result == 0 && FColumns->size() > 1) result = CompareRest(*FColumns, a.Item, b.Item);
        return result < 0;
    }

private:
    int Compare(const OrderedEntry& a, const OrderedEntry& b) const {
        if (a.Rank != b.Rank) return a.Rank < b.Rank ? -1 : 1;
        if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix ? -1 : 1;
        if (a.Rank != ValueRank || Kind == KeyKind::Integer) return 0;
        if constexpr (Kind == KeyKind::WideBinary || Kind == KeyKind::AnsiBinary) {
            // Texts that begin alike are compared where they are stored.
            const KeyColumn& column = FColumns->front();
            return CompareValues<Kind>(column, ReadKey(column, RecordBytes(a.Item)),
                                       ReadKey(column, RecordBytes(b.Item)));
        } else {
            // Zero-padded alike, the shorter of two keys that fit is the other's beginning.
            if (a.Length <= sizeof a.Prefix && b.Length <= sizeof b.Prefix)
                return Sign(a.Length, b.Length);
            const int order =
                std::memcmp(FPool + a.Offset, FPool + b.Offset, std::min(a.Length, b.Length));
            return order != 0 ? (order < 0 ? -1 : 1) : Sign(a.Length, b.Length);
        }
    }

    const std::vector<KeyColumn>* FColumns;
    const uint8_t* FPool;
    bool FDescending;
};

// The first eight bytes of a byte string, big-endian and zero-padded.
uint64_t PrefixOf(const uint8_t* bytes, size_t length) {
    uint64_t prefix = 0;
    for (size_t i = 0; i < sizeof prefix; ++i) prefix = prefix << 8 | (i < length ? bytes[i] : 0);
    return prefix;
}

// The first four code units, as the big-endian bytes of the text would begin.
uint64_t PrefixOf(const char16_t* text, size_t length) {
    uint64_t prefix = 0;
    for (size_t i = 0; i < 4; ++i) prefix = prefix << 16 | (i < length ? text[i] : 0);
    return prefix;
}

// Builds an integer or text column's entries; collation keys go to one pool.
class OrderedKeys {
public:
    explicit OrderedKeys(const KeyColumn& column) : FColumn(column) {}

    // False when a text cannot be collated.
    bool Add(PItemHeader item) {
        const KeyValue key = ReadKey(FColumn, RecordBytes(item));
        OrderedEntry entry{0, uint32_t(FPool.size()), 0, key.Rank, item};
        if (key.Rank == ValueRank) {
            switch (FColumn.Kind) {
                case KeyKind::Integer:
                    entry.Prefix = key.Bits;
                    break;
                case KeyKind::WideBinary:
                    entry.Prefix = PrefixOf(key.Wide, key.Length);
                    break;
                case KeyKind::AnsiBinary:
                    entry.Prefix = PrefixOf(reinterpret_cast<const uint8_t*>(key.Ansi), key.Length);
                    break;
                case KeyKind::WideText:
                    if (!platform::AppendCollationKey(FColumn.CollationFlags,
                                                      {key.Wide, key.Length}, FPool))
                        return false;
                    return AddCollated(entry);
                default:
                    WidenAnsiText({key.Ansi, key.Length}, FWide);
                    if (!platform::AppendCollationKey(FColumn.CollationFlags, FWide, FPool))
                        return false;
                    return AddCollated(entry);
            }
        }
        FEntries.push_back(entry);
        return true;
    }

    // False when a text cannot be collated; the items are then left as they were.
    bool Sort(TItemArray& items, const std::vector<KeyColumn>& columns) {
        FEntries.reserve(items.size());
        for (PItemHeader item : items)
            if (!Add(item)) return false;
        switch (FColumn.Kind) {
            case KeyKind::Integer:
                SortEntries<KeyKind::Integer>(columns);
                break;
            case KeyKind::WideBinary:
                SortEntries<KeyKind::WideBinary>(columns);
                break;
            case KeyKind::AnsiBinary:
                SortEntries<KeyKind::AnsiBinary>(columns);
                break;
            default:
                // Collation keys, of 8-bit and UTF-16 texts alike.
                SortEntries<KeyKind::WideText>(columns);
                break;
        }
        for (size_t i = 0; i < FEntries.size(); ++i) items[i] = FEntries[i].Item;
        return true;
    }

private:
    // The entry of the collation key just appended to the pool.
    bool AddCollated(OrderedEntry entry) {
        if (FPool.size() > UINT32_MAX) return false;
        entry.Length = uint32_t(FPool.size() - entry.Offset);
        entry.Prefix = PrefixOf(FPool.data() + entry.Offset, entry.Length);
        FEntries.push_back(entry);
        return true;
    }

    template <KeyKind Kind>
    void SortEntries(const std::vector<KeyColumn>& columns) {
        std::stable_sort(FEntries.begin(), FEntries.end(), OrderedEntryLess<Kind>(columns, FPool));
    }

    const KeyColumn& FColumn;
    String FWide;  // an 8-bit text widened for collation
    std::vector<uint8_t> FPool;
    std::vector<OrderedEntry> FEntries;
};

// An integer of up to 32 bits with its Null rank and order in one number that orders the
// same way: the whole comparison is one of integers.
struct PackedEntry {
    uint64_t Key;
    PItemHeader Item;
};

constexpr int PackedRankShift = 40;

bool IsNarrowInteger(const KeyColumn& column) {
    return column.Kind == KeyKind::Integer && column.DataType != dtInt64 &&
           column.DataType != dtUInt64 && column.DataType != dtBCD;
}

PackedEntry PackedEntryOf(const KeyColumn& column, PItemHeader item) {
    const uint8_t* record = RecordBytes(item);
    uint64_t key;
    if (record[column.Indicator] == 1) {
        key = uint64_t(column.NullRank) << PackedRankShift;
    } else {
        const uint8_t* slot = record + column.Offset;
        // From [-2^31, 2^32) to [2^31, 2^33): below the rank's bits.
        const int64_t value = column.DataType == dtBool
                                  ? int64_t(Load<uint16_t>(slot) != 0)
                                  : int64_t(LoadInteger(slot, column.DataType));
        key = uint64_t(ValueRank) << PackedRankShift | uint64_t(value + (int64_t(1) << 32));
    }
    return {column.Descending ? ~key : key, item};
}

// Below this many entries a merge sort is quicker than the radix sort's counting.
constexpr size_t RadixSortMinimum = 256;

// A stable radix sort by key, least significant digit first: the order of a stable sort by
// key, without a merge sort's unforeseeable branches. Digits all keys share are skipped.
void RadixSortByKey(std::vector<PackedEntry>& entries) {
    constexpr int DigitBits = 11;
    constexpr uint64_t DigitMask = (uint64_t(1) << DigitBits) - 1;
    if (entries.empty()) return;
    uint64_t differing = 0;
    for (const PackedEntry& entry : entries) differing |= entry.Key ^ entries.front().Key;
    std::vector<PackedEntry> buffer(entries.size());
    std::vector<size_t> starts(size_t(DigitMask + 1));
    for (int shift = 0; shift < 64; shift += DigitBits) {
        if (((differing >> shift) & DigitMask) == 0) continue;
        std::fill(starts.begin(), starts.end(), 0);
        for (const PackedEntry& entry : entries) ++starts[(entry.Key >> shift) & DigitMask];
        size_t start = 0;
        for (size_t& bucket : starts) start += std::exchange(bucket, start);
        for (const PackedEntry& entry : entries)
            buffer[starts[(entry.Key >> shift) & DigitMask]++] = entry;
        entries.swap(buffer);
    }
}

// The bits of a packed key below its rank's: a value biased into [2^31, 2^33).
constexpr int PackedValueBits = 33;
// A packed key with its rank takes 35 bits; the item's place in the list takes the 29 below.
constexpr int PlaceBits = 64 - PackedValueBits - 2;
constexpr uint64_t PlaceMask = (uint64_t(1) << PlaceBits) - 1;

// Sorts numbers no two of which are equal, in place: their most significant byte that differs
// spreads them over buckets by swaps (an American flag sort), and each bucket is sorted the same
// way by the bytes below, until it is small enough for a plain sort.
void SortDistinctKeys(std::span<uint64_t> keys) {
    constexpr int DigitBits = 8;
    constexpr size_t Buckets = size_t(1) << DigitBits;
    if (keys.size() < RadixSortMinimum) {
        std::sort(keys.begin(), keys.end());
        return;
    }
    uint64_t differing = 0;
    for (const uint64_t key : keys) differing |= key ^ keys.front();
    const int shift = std::max(64 - std::countl_zero(differing) - DigitBits, 0);
    auto digit = [shift](uint64_t key) { return size_t(key >> shift) & (Buckets - 1); };
    std::array<size_t, Buckets> next{}, end{};
    for (const uint64_t key : keys) ++end[digit(key)];
    size_t start = 0;
    for (size_t b = 0; b < Buckets; ++b) {
        next[b] = start;
        start += end[b];
        end[b] = start;
    }
    for (size_t b = 0; b < Buckets; ++b) {
        while (next[b] < end[b]) {
            uint64_t key = keys[next[b]];
            for (size_t d = digit(key); d != b; d = digit(key)) std::swap(key, keys[next[d]++]);
            keys[next[b]++] = key;
        }
    }
    start = 0;
    for (size_t b = 0; b < Buckets; ++b) {
        SortDistinctKeys(keys.subspan(start, end[b] - start));
        start = end[b];
    }
}

// A single narrow integer column of at least RadixSortMinimum records: each record's packed
// key with its place in the list below it, eight bytes a record and no two alike, so that
// sorting the numbers is the stable sort by key and needs no second array.
void SortByPlacedIntegers(TItemArray& items, const KeyColumn& column) {
    constexpr uint64_t ValueMask = (uint64_t(1) << (PackedValueBits + 2)) - 1;
    std::vector<uint64_t> keys(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        const uint64_t key = PackedEntryOf(column, items[i]).Key;
        // The rank moved down next to the value, the order kept.
        const uint64_t packed = (key >> PackedRankShift & 3) << PackedValueBits |
                                (key & ((uint64_t(1) << PackedValueBits) - 1));
        keys[i] = (packed & ValueMask) << PlaceBits | uint64_t(i);
    }
    SortDistinctKeys(keys);
    // The sorted items go through the keys' own array, then back into items.
    for (uint64_t& key : keys) key = reinterpret_cast<uintptr_t>(items[key & PlaceMask]);
    for (size_t i = 0; i < items.size(); ++i) items[i] = reinterpret_cast<PItemHeader>(keys[i]);
}

void SortByPackedIntegers(TItemArray& items, const std::vector<KeyColumn>& columns) {
    if (columns.size() == 1 && items.size() >= RadixSortMinimum && items.size() <= PlaceMask) {
        SortByPlacedIntegers(items, columns.front());
        return;
    }
    std::vector<PackedEntry> entries;
    entries.reserve(items.size());
    for (PItemHeader item : items) entries.push_back(PackedEntryOf(columns.front(), item));
    if (columns.size() == 1 && entries.size() >= RadixSortMinimum) {
        RadixSortByKey(entries);
    } else if (columns.size() == 1) {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const PackedEntry& a, const PackedEntry& b) { return a.Key < b.Key; });
    } else {
        std::stable_sort(entries.begin(), entries.end(),
                         [&columns](const PackedEntry& a, const PackedEntry& b) {
                             if (a.Key != b.Key) return a.Key < b.Key;
                             return CompareRest(columns, a.Item, b.Item) < 0;
                         });
    }
    for (size_t i = 0; i < entries.size(); ++i) items[i] = entries[i].Item;
}

// A single 64-bit column: its Nulls (all equal) set apart in their order, its values sorted
// by radix.
void SortBy64BitIntegers(TItemArray& items, const KeyColumn& column) {
    std::vector<PItemHeader> nulls;
    std::vector<PackedEntry> entries;
    entries.reserve(items.size());
    for (PItemHeader item : items) {
        const KeyValue key = ReadKey(column, RecordBytes(item));
        if (key.Rank != ValueRank)
            nulls.push_back(item);
        else
            entries.push_back({column.Descending ? ~key.Bits : key.Bits, item});
    }
    RadixSortByKey(entries);
    const bool nullsFirst = (column.NullRank == NullFirst) != column.Descending;
    auto out = items.begin();
    if (nullsFirst) out = std::copy(nulls.begin(), nulls.end(), out);
    for (const PackedEntry& entry : entries) *out++ = entry.Item;
    if (!nullsFirst) std::copy(nulls.begin(), nulls.end(), out);
}

// The items in the index's order; false (the items untouched) when a text cannot be
// collated.
bool SortByKeys(TItemArray& items, const std::vector<KeyColumn>& columns) {
    const KeyColumn& first = columns.front();
    if (IsNarrowInteger(first)) {
        SortByPackedIntegers(items, columns);
        return true;
    }
    if (first.Kind == KeyKind::Integer && columns.size() == 1 && items.size() >= RadixSortMinimum) {
        SortBy64BitIntegers(items, first);
        return true;
    }
    switch (first.Kind) {
        case KeyKind::Real:
            SortByReals<KeyKind::Real>(items, columns);
            return true;
        case KeyKind::Date:
            SortByReals<KeyKind::Date>(items, columns);
            return true;
        default:
            return OrderedKeys(first).Sort(items, columns);
    }
}

// Options a text column compares with in place; partial matching goes the general way.
constexpr TCompareOptions PlainTextOptions =
    coCaseInsensitive | coOrdinalCompare | coInvertNullOrder;

// The store's locale comparison of texts compares punctuation as symbols.
unsigned CollationFlagsOf(TCompareOptions options) {
    return platform::SORT_STRINGSORT |
           (options & coCaseInsensitive ? platform::NORM_IGNORECASE : 0);
}

// Resolves every index column for reading in place; false when one cannot be.
bool ResolveKeyColumns(TMemData& data, std::vector<KeyColumn>& columns) {
    const int count = data.IndexFieldCount();
    columns.clear();
    columns.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const TSortColumn* sortColumn = data.GetIndexField(i);
        const TFieldDesc* field = sortColumn->FieldDesc;
        if (field->GetFieldDescKind() == fdkCalculated || field->GetHasParent() ||
            field->GetIsBlob() || field->GetIsObject())
            return false;
        const TCompareOptions options = data.GetSortOptions(sortColumn->SortType);
        const bool trim = field->GetFixed() ? data.GetTrimFixedChar() : data.GetTrimVarChar();
        KeyColumn column;
        column.DataType = field->GetDataType();
        column.Offset = field->GetOffset();
        column.Indicator =
            data.GetDataSize() + (field->GetFieldNo() - 1) * data.GetIndicatorItemSize();
        column.Length = field->GetLength();
        column.Descending = sortColumn->DescendingOrder;
        column.NullRank = options & coInvertNullOrder ? NullLast : NullFirst;
        const bool plainText = (options & ~PlainTextOptions) == 0;
        switch (column.DataType) {
            case dtInt8:
            case dtInt16:
            case dtInt32:
            case dtInt64:
            case dtUInt8:
            case dtUInt16:
            case dtUInt32:
            case dtUInt64:
            case dtBool:
            case dtBCD:
                column.Kind = KeyKind::Integer;
                break;
            case dtSingle:
            case dtFloat:
            case dtCurrency:
                column.Kind = KeyKind::Real;
                break;
            case dtDate:
            case dtTime:
            case dtDateTime:
                column.Kind = KeyKind::Date;
                break;
            case dtWStr:
            case dtExtWStr:
                if (!plainText) return false;
                // Texts are read in place as UTF-16; the store aligns their slots, a
                // descendant's own layout might not.
                if (column.DataType == dtWStr && column.Offset % alignof(char16_t) != 0)
                    return false;
                column.Trim = trim;
                if (options & coOrdinalCompare) {
                    column.Kind = KeyKind::WideBinary;
                } else {
                    column.Kind = KeyKind::WideText;
                    column.CollationFlags = CollationFlagsOf(options);
                }
                break;
            case dtAStr:
            case dtExtAStr:
                if (!plainText) return false;
                column.Kind = options & coOrdinalCompare ? KeyKind::AnsiBinary : KeyKind::AnsiText;
                column.CollationFlags = CollationFlagsOf(options);
                // A referenced 8-bit text is compared whole, blanks and all.
                column.Trim = column.DataType == dtAStr && trim;
                break;
            default:
                return false;
        }
        columns.push_back(column);
    }
    return true;
}

}  // namespace

void TMemData::SortItems() {
    NoteChange();
    if (FirstItem == nullptr) fUnplaced = false;
    if ((IndexFieldCount() == 0 && !FOrderSaved) || FirstItem == nullptr) return;
    TItemArray items = TakeItemArray();
    const bool indexed = IndexFieldCount() > 0;
    try {
        for (PItemHeader item = FirstItem; item != nullptr; item = item->Next) {
            // Whether the item is hidden is settled on this walk along the list, so that the
            // numbering in the new order, which visits the items all over memory, finds it
            // cached.
            IsHidden(item);
            items.push_back(item);
        }
        if (indexed) {
            if (!FOrderSaved) {
                // The place of every record, hidden ones included, so that removing the index
                // gives back the order from before the first sort.
                int32_t place = 0;
                for (PItemHeader item : items) item->SavedOrder = ++place;
                FOrderSaved = true;
                fLastSavedOrder = place;
            }
            std::vector<KeyColumn> columns;
            if (!ResolveKeyColumns(*this, columns) || !SortByKeys(items, columns)) {
                // A merge sort: records stay put when a comparison fails, and an inconsistent
                // comparison (values within a tolerance) cannot make it run off the array.
                std::stable_sort(items.begin(), items.end(), [this](PItemHeader a, PItemHeader b) {
                    return CompareItems(a, b) < 0;
                });
            }
        } else {
            std::stable_sort(items.begin(), items.end(), [](PItemHeader a, PItemHeader b) {
                // Records added after the first sort come last, in their present order.
                if (a->SavedOrder <= 0) return false;
                if (b->SavedOrder <= 0) return true;
                return a->SavedOrder < b->SavedOrder;
            });
        }
    } catch (...) {
        // The list is as it was; its numbering's array went to items.
        RenumberAll();
        throw;
    }
    RelinkAll(items);
    RenumberAll(std::move(items));
    if (indexed)
        fUnplaced = false;
    else
        FOrderSaved = false;
}

}  // namespace dal
