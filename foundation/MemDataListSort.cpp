// Sorting the record list under its local index. Each index column is resolved once (slot,
// Null indicator, order, comparison) and the first column's value of every record is read
// once into an array of (value, item) entries that the merge sort moves; texts are compared
// where they are stored. A column whose value cannot be read that way (calculated, a child
// of an object, a BLOB, a type without a plain comparison) sends the whole sort through
// CompareItems.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "foundation/MemDataList.h"
#include "foundation/MemDataSlots.h"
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

struct SortEntry {
    KeyValue First;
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
        case KeyKind::AnsiBinary: {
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

// Two values of a column as CompareFields answers for the records they come from.
template <KeyKind Kind>
int CompareKeys(const KeyColumn& column, const KeyValue& a, const KeyValue& b) {
    int result;
    if (a.Rank != b.Rank) {
        result = a.Rank < b.Rank ? -1 : 1;
    } else if (a.Rank != ValueRank) {
        return 0;
    } else if constexpr (Kind == KeyKind::Integer) {
        result = Sign(a.Bits, b.Bits);
    } else if constexpr (Kind == KeyKind::Real) {
        const double tolerance = column.DataType == dtSingle ? SingleTolerance : FloatTolerance;
        if (tolerance > 0 && std::fabs(a.Real - b.Real) <= tolerance)
            result = 0;
        else
            result = Sign(a.Real, b.Real);
    } else if constexpr (Kind == KeyKind::Date) {
        if (std::fabs(a.Real - b.Real) <= DateTolerance)
            result = 0;
        else
            result = a.Real < b.Real ? -1 : 1;
    } else if constexpr (Kind == KeyKind::WideText) {
        result =
            platform::CompareString(column.CollationFlags, {a.Wide, a.Length}, {b.Wide, b.Length}) -
            platform::CSTR_EQUAL;
    } else if constexpr (Kind == KeyKind::WideBinary) {
        const int order = std::u16string_view(a.Wide, a.Length).compare({b.Wide, b.Length});
        result = order < 0 ? -1 : (order > 0 ? 1 : 0);
    } else {
        const int order = std::string_view(a.Ansi, a.Length).compare({b.Ansi, b.Length});
        result = order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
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
    }
    return 0;
}

// The index's order on entries: the first column from the entry, the others read from the
// records only when the first ties.
template <KeyKind Kind>
class EntryLess {
public:
    explicit EntryLess(const std::vector<KeyColumn>& columns) : FColumns(&columns) {}

    bool operator()(const SortEntry& a, const SortEntry& b) const {
        int result = CompareKeys<Kind>(FColumns->front(), a.First, b.First);
        for (size_t i = 1; result == 0 && i < FColumns->size(); ++i) {
            const KeyColumn& column = (*FColumns)[i];
            result = CompareColumn(column, ReadKey(column, RecordBytes(a.Item)),
                                   ReadKey(column, RecordBytes(b.Item)));
        }
        return result < 0;
    }

private:
    static const uint8_t* RecordBytes(PItemHeader item) {
        return static_cast<const uint8_t*>(TBlockManager::GetRecordPtr(item));
    }

    const std::vector<KeyColumn>* FColumns;
};

template <KeyKind Kind>
void SortEntries(std::vector<SortEntry>& entries, const std::vector<KeyColumn>& columns) {
    std::stable_sort(entries.begin(), entries.end(), EntryLess<Kind>(columns));
}

// The items in the index's order, by their entries.
void SortByKeys(std::vector<PItemHeader>& items, const std::vector<KeyColumn>& columns) {
    std::vector<SortEntry> entries;
    entries.reserve(items.size());
    const KeyColumn& first = columns.front();
    for (PItemHeader item : items)
        entries.push_back(
            {ReadKey(first, static_cast<const uint8_t*>(TBlockManager::GetRecordPtr(item))), item});
    switch (first.Kind) {
        case KeyKind::Integer:
            SortEntries<KeyKind::Integer>(entries, columns);
            break;
        case KeyKind::Real:
            SortEntries<KeyKind::Real>(entries, columns);
            break;
        case KeyKind::Date:
            SortEntries<KeyKind::Date>(entries, columns);
            break;
        case KeyKind::WideText:
            SortEntries<KeyKind::WideText>(entries, columns);
            break;
        case KeyKind::WideBinary:
            SortEntries<KeyKind::WideBinary>(entries, columns);
            break;
        case KeyKind::AnsiBinary:
            SortEntries<KeyKind::AnsiBinary>(entries, columns);
            break;
    }
    for (size_t i = 0; i < entries.size(); ++i) items[i] = entries[i].Item;
}

// Options a text column compares with in place; partial matching goes the general way.
constexpr TCompareOptions PlainTextOptions =
    coCaseInsensitive | coOrdinalCompare | coInvertNullOrder;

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
                column.Trim = trim;
                if (options & coOrdinalCompare) {
                    column.Kind = KeyKind::WideBinary;
                } else {
                    column.Kind = KeyKind::WideText;
                    column.CollationFlags =
                        platform::SORT_STRINGSORT |
                        (options & coCaseInsensitive ? platform::NORM_IGNORECASE : 0);
                }
                break;
            case dtAStr:
            case dtExtAStr:
                // 8-bit text by the locale is widened per comparison: the general way.
                if (!plainText || !(options & coOrdinalCompare)) return false;
                column.Kind = KeyKind::AnsiBinary;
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
    if (FirstItem == nullptr) fUnplaced = false;
    if ((IndexFieldCount() == 0 && !FOrderSaved) || FirstItem == nullptr) return;
    std::vector<PItemHeader> items;
    for (PItemHeader item = FirstItem; item != nullptr; item = item->Next) items.push_back(item);
    if (IndexFieldCount() > 0) {
        if (!FOrderSaved) {
            // The place of every record, hidden ones included, so that removing the index
            // gives back the order from before the first sort.
            int32_t place = 0;
            for (PItemHeader item : items) item->SavedOrder = ++place;
            FOrderSaved = true;
        }
        std::vector<KeyColumn> columns;
        if (ResolveKeyColumns(*this, columns)) {
            SortByKeys(items, columns);
        } else {
            // A merge sort: records stay put when a comparison fails, and an inconsistent
            // comparison (values within a tolerance) cannot make it run off the array.
            std::stable_sort(items.begin(), items.end(), [this](PItemHeader a, PItemHeader b) {
                return CompareItems(a, b) < 0;
            });
        }
        RelinkAll(items);
        ReorderItems(nullptr, ReorderAll);
        fUnplaced = false;
    } else {
        std::stable_sort(items.begin(), items.end(), [](PItemHeader a, PItemHeader b) {
            // Records added after the first sort come last, in their present order.
            if (a->SavedOrder <= 0) return false;
            if (b->SavedOrder <= 0) return true;
            return a->SavedOrder < b->SavedOrder;
        });
        RelinkAll(items);
        ReorderItems(nullptr, ReorderAll);
        FOrderSaved = false;
    }
}

}  // namespace dal
