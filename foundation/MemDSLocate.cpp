// TMemDataSet: Locate, LocateEx and Lookup in the record store. Keys are converted into the
// store's value formats; keys that follow the local index are found by a binary search over
// record numbers, the rest by a scan.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <utility>

#include "foundation/MemDS.h"
#include "foundation/MemDSIndexSearch.h"
#include "foundation/MemDataHeap.h"
#include "foundation/MemDataSlots.h"
#include "platform/Currency.h"
#include "platform/DateUtils.h"
#include "platform/Guards.h"
#include "platform/SqlTimeStamp.h"
#include "platform/StringUtils.h"

namespace dal {

using namespace platform;

bool LocateExPlainResync = false;

namespace {

const char16_t* const SCannotConvertType = u"Cannot convert type";

// The keys a search holds in place; more take the heap.
constexpr size_t FewLocateKeys = 4;

// One key of a search, in search order.
struct LocateKey {
    TFieldDesc* Field = nullptr;
    size_t ValueIndex = 0;  // the key's position in the caller's values
    TLocateKeyValue Buffer;
    uint16_t Type = 0;
    TSortColumn* Column = nullptr;  // the index column, for keys that follow the index
};

template <class T>
void MakeBuffer(TLocateKeyValue& buffer, const T& value) {
    std::memcpy(buffer.Assign(sizeof(T)), &value, sizeof(T));
}

// A whole-number key for a whole-number field of at most 32 bits. A key the field's type cannot
// hold keeps its value at 64 bits, so that it equals no record instead of the record holding
// the value it would wrap onto when cut to the field's width.
void MakeNarrowIntegerKey(TLocateKeyValue& buffer, int64_t key, uint16_t dataType,
                          uint16_t& valueType) {
    bool fits = false;
    slots::WithIntegerType(dataType, [&]<class T>(T*) {
        fits = key >= int64_t(std::numeric_limits<T>::min()) &&
               key <= int64_t(std::numeric_limits<T>::max());
    });
    if (!fits) {
        valueType = dtInt64;
        MakeBuffer(buffer, key);
    } else if (dataType == dtUInt32) {
        valueType = dataType;
        MakeBuffer(buffer, static_cast<uint32_t>(key));
    } else {
        valueType = dataType;
        MakeBuffer(buffer, static_cast<int32_t>(key));
    }
}

void MakeBuffer(TLocateKeyValue& buffer, const void* data, size_t size) {
    uint8_t* to = buffer.Assign(size);
    if (size > 0) std::memcpy(to, data, size);
}

void MakeVarBytes(TLocateKeyValue& buffer, const void* data, size_t count) {
    // The key's length travels in 16 bits; no field holds more, and a cut key would match
    // values it does not equal.
    if (count > 0xFFFF) throw EConvertError(SCannotConvertType);
    uint8_t* to = buffer.Assign(count + 2);
    auto length = static_cast<uint16_t>(count);
    std::memcpy(to, &length, 2);
    if (count > 0) std::memcpy(to + 2, data, count);
}

// A text key of a non-text field parsed into the field's type.
Variant ParseKeyText(const String& text, uint16_t dataType) {
    switch (dataType) {
        case dtInt64:
        case dtUInt32:
        case dtUInt64:
            return Variant(static_cast<long long>(StrToInt64(text)));
        case dtSingle:
            return Variant(static_cast<float>(StrToFloat(text)));
        case dtFloat:
        case dtCurrency:
        case dtBCD:
        case dtFMTBCD:
            return Variant(StrToFloat(text));
        case dtDate:
            return Variant::FromDateTime(StrToDate(text));
        case dtTime:
            return Variant::FromDateTime(StrToTime(text));
        case dtDateTime:
            return Variant::FromDateTime(StrToDateTime(text));
        case dtSQLTimeStamp:
            return VarSQLTimeStampCreate(StrToSQLTimeStamp(text));
        case dtExtended:
            return Variant(text);
        default:
            return Variant(StrToInt(text));
    }
}

bool IsWholeNumberVariant(TVarType type) {
    switch (type) {
        case varShortInt:
        case varByte:
        case varSmallint:
        case varWord:
        case varInteger:
        case varLongWord:
        case varInt64:
            return true;
        default:
            return false;
    }
}

// The value of a whole-number key for a field of dataType, as ConvertLocateKey stores it (at the
// field's width, or at 64 bits when it does not fit) and an indexed search compares it; false
// for a key or a type converted another way. A key out of the reading's range raises.
bool WholeNumberKeyOf(const Variant& keyValue, uint16_t dataType, int64_t& key) {
    if (!IsWholeNumberVariant(keyValue.Type())) return false;
    switch (dataType) {
        case dtInt32:
        case dtInt8:
        case dtInt16:
        case dtUInt8:
        case dtUInt16:
            key = keyValue.AsInteger();
            return true;
        case dtInt64:
            key = keyValue.AsInt64();
            return true;
        default:
            return false;
    }
}

bool IsNullKey(const Variant& value) {
    return value.IsEmpty() || value.IsNull();
}

// The key value of position `index` of `count` keys: keyValues itself for a single key, else
// the element, held in `element`.
const Variant& KeyValueAt(const Variant& keyValues, size_t index, size_t count, Variant& element) {
    bool single = !keyValues.IsArray() || (count == 1 && VarArrayHighBound(keyValues, 1) != 0);
    if (single) {
        if (index == 0) return keyValues;
        return element = Null();
    }
    int32_t low = VarArrayLowBound(keyValues, 1);
    int32_t high = VarArrayHighBound(keyValues, 1);
    int32_t at = low + static_cast<int32_t>(index);
    if (at > high) return element = Null();
    return element = VarArrayGet(keyValues, {at});
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Key conversion

uint8_t* TLocateKeyValue::Assign(size_t size) {
    size = std::max<size_t>(size, 1);
    if (size <= InlineSize) {
        FHeap.reset();
    } else if (FHeap == nullptr || FSize < size) {
        FHeap.reset(new uint8_t[size]);
    }
    FSize = size;
    return FHeap != nullptr ? FHeap.get() : FInline.data();
}

TLocateKeyBuffer TLocateKeyValue::ToBuffer() const {
    if (FSize == 0) return nullptr;
    TLocateKeyBuffer buffer(new uint8_t[FSize]);
    std::memcpy(buffer.get(), Data(), FSize);
    return buffer;
}

void TMemDataSet::ConvertLocateKey(const Variant& keyValue, TLocateKeyValue& value,
                                   bool convertStrings, uint16_t dataType, uint16_t& valueType) {
    // The usual key, a whole number for a whole-number field, goes straight into its slot.
    int64_t key = 0;
    if (WholeNumberKeyOf(keyValue, dataType, key)) {
        CheckStore();
        if (dataType == dtInt64) {
            valueType = dataType;
            MakeBuffer(value, key);
        } else {
            // At most 32 bits, where every value AsInteger answers fits a dtInt32 field.
            MakeNarrowIntegerKey(value, key, dataType, valueType);
        }
        return;
    }
    ConvertOtherLocateKey(keyValue, value, convertStrings, dataType, valueType);
}

void TMemDataSet::ConvertOtherLocateKey(const Variant& keyValue, TLocateKeyValue& value,
                                        bool convertStrings, uint16_t dataType,
                                        uint16_t& valueType) {
    value.Clear();
    if (IsNullKey(keyValue)) return;
    valueType = dataType;
    // The caller's value itself unless a text is parsed into the field's type.
    Variant parsed;
    const Variant* keyAt = &keyValue;
    if (VarIsStr(keyValue)) {
        if (!convertStrings) {
            switch (dataType) {
                case dtAStr:
                case dtExtAStr:
                case dtBool:
                case dtBytes:
                case dtVarBytes:
                case dtExtVarBytes:
                case dtMemo:
                case dtGuid:
                    break;
                default:
                    valueType = dtWStr;
                    break;
            }
        } else if (dataType >= dtInt8 && dataType <= dtSQLTimeStamp) {
            parsed = ParseKeyText(keyValue.AsString(), dataType);
            keyAt = &parsed;
        }
    }
    const Variant& key = *keyAt;
    CheckStore();
    // Only the text types proper follow the store's empty-text rule.
    bool emptyIsNull = Data->GetRequireEmptyStrToNull() && valueType <= dtExtWStr;
    switch (valueType) {
        case dtAStr:
        case dtExtAStr:
        case dtBlob:
        case dtMemo:
        case dtVariant:
        case dtGuid: {
            AnsiString text = key.AsAnsiString();
            valueType = dtAStr;
            if (text.empty() && emptyIsNull) return;
            MakeBuffer(value, text.c_str(), text.size() + 1);
            return;
        }
        case dtWStr:
        case dtExtWStr:
        case dtWideMemo: {
            String text = key.AsString();
            valueType = dtWStr;
            if (text.empty() && emptyIsNull) return;
            MakeBuffer(value, text.c_str(), 2 * text.size() + 2);
            return;
        }
        case dtInt8:
        case dtInt16:
        case dtInt32:
        case dtUInt8:
        case dtUInt16:
            MakeNarrowIntegerKey(value, key.AsInteger(), dataType, valueType);
            return;
        case dtInt64:
            MakeBuffer(value, key.AsInt64());
            return;
        case dtUInt32:
            MakeNarrowIntegerKey(value, key.AsInt64(), dataType, valueType);
            return;
        case dtUInt64:
            MakeBuffer(value, key.AsUInt64());
            return;
        case dtSingle:
            MakeBuffer(value, static_cast<float>(key.AsDouble()));
            return;
        case dtFloat:
        case dtCurrency:
            MakeBuffer(value, key.AsDouble());
            return;
        case dtBCD:
            MakeBuffer(value, key.AsCurrency().Scaled);
            return;
        case dtFMTBCD:
            MakeBuffer(value, key.AsBcd());
            return;
        case dtDate:
        case dtTime:
        case dtDateTime:
            MakeBuffer(value, static_cast<double>(key.AsDateTime()));
            valueType = dtFloat;
            return;
        case dtSQLTimeStamp:
            MakeBuffer(value, key.AsSQLTimeStamp());
            return;
        case dtBool:
            // The store's Boolean slot is 16 bits wide and is compared as such.
            MakeBuffer(value, static_cast<uint16_t>(key.AsBoolean() ? 1 : 0));
            return;
        case dtBytes:
        case dtVarBytes:
        case dtExtVarBytes: {
            valueType = dtVarBytes;
            if (VarIsStr(key)) {
                AnsiString bytes = key.AsAnsiString();
                MakeVarBytes(value, bytes.data(), bytes.size());
            } else {
                Assert(key.IsArray() && (key.Type() & varTypeMask) == varByte);
                MakeVarBytes(value, VarArrayLock(key), VarArrayDataSize(key));
            }
            return;
        }
        default:
            throw EConvertError(SCannotConvertType);
    }
}

// ---------------------------------------------------------------------------------------
// The search

namespace {

// Whether a UTF-16 key equals a dtWStr field as the store's comparison would say, decided from
// the code units where they settle it: identical texts are equal, and printable ASCII texts are
// equal only by code units (or, ignoring case, by ASCII case). Anything else is Undecided and
// goes to the store's comparison.
class WideTextEquality {
public:
    enum Verdict { No, Yes, Undecided };

    void Prepare(const String& key, TCompareOptions options, bool trim, int32_t fieldLength) {
        // Substring search and ordinal comparison take the store's way; so does a store whose
        // collator could not be built, as it finds no text equal.
        FEnabled = (options & (coPartialCompare | coOrdinalCompare)) == 0 && CollatorWorks();
        if (!FEnabled) return;
        FKey = key;
        FTrim = trim;
        if (FTrim)
            while (!FKey.empty() && FKey.back() == u' ') FKey.pop_back();
        FKeyPrintable = IsPrintableAscii(FKey);
        FIgnoreCase = (options & coCaseInsensitive) != 0;
        if (FIgnoreCase) FKey = UpperCase(FKey);
        FPartialKey = (options & coPartialKey) != 0;
        FLength = size_t(std::max(fieldLength, 0));
    }

    // Whether Equal can decide at all; when not, every verdict is Undecided.
    bool Enabled() const { return FEnabled; }

    Verdict Equal(const uint8_t* field) const {
        if (!FEnabled) return Undecided;
        auto at = [field](size_t i) { return slots::Load<char16_t>(field + 2 * i); };
        bool printable = true;
        size_t n = Measure(field, printable);
        if (FTrim)
            while (n > 0 && at(n - 1) == u' ') --n;
        const size_t m = FKey.size();
        if (FPartialKey) {
            if (n < m) return No;
            n = m;
        }
        if (n == m) {
            size_t i = 0;
            if (FIgnoreCase) {
                for (; i < n; ++i) {
                    char16_t c = at(i);
                    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
                    if (c != FKey[i]) break;
                }
                // Equal by ASCII case only counts for printable texts.
                if (i == n && printable && FKeyPrintable) return Yes;
            } else {
                while (i < n && at(i) == FKey[i]) ++i;
                if (i == n) return Yes;
            }
        }
        return printable && FKeyPrintable ? No : Undecided;
    }

private:
    // The length of the text, to its end mark or the field's length, and whether all of it is
    // printable ASCII; eight characters at a time, as the usual text passes in a few steps.
    size_t Measure(const uint8_t* field, bool& printable) const {
        static_assert(std::endian::native == std::endian::little);
        using Chars = uint16_t __attribute__((vector_size(16)));
        constexpr size_t chunk = sizeof(Chars) / 2;
        size_t n = 0;
        printable = true;
        for (; n + chunk <= FLength; n += chunk) {
            Chars c;
            std::memcpy(&c, field + 2 * n, sizeof c);
            const auto bad = (c - uint16_t(u' ')) > uint16_t(u'~' - u' ');
            const auto end = c == uint16_t(0);
            uint64_t badBits[2], endBits[2];
            std::memcpy(badBits, &bad, sizeof badBits);
            std::memcpy(endBits, &end, sizeof endBits);
            if ((badBits[0] | badBits[1]) == 0) continue;
            if ((endBits[0] | endBits[1]) == 0) {
                printable = false;
                continue;
            }
            // Only the characters before the end mark count.
            const int bit =
                endBits[0] != 0 ? std::countr_zero(endBits[0]) : 64 + std::countr_zero(endBits[1]);
            const uint64_t before0 =
                bit >= 64 ? badBits[0] : badBits[0] & ((uint64_t(1) << bit) - 1);
            const uint64_t before1 = bit > 64 ? badBits[1] & ((uint64_t(1) << (bit - 64)) - 1) : 0;
            printable = printable && (before0 | before1) == 0;
            return n + size_t(bit / 16);
        }
        for (; n < FLength; ++n) {
            const char16_t c = slots::Load<char16_t>(field + 2 * n);
            if (c == 0) break;
            printable &= c >= u' ' && c <= u'~';
        }
        return n;
    }

    static bool CollatorWorks() {
        static const bool works =
            CompareString(SORT_STRINGSORT, u"a", u"a") == CSTR_EQUAL &&
            CompareString(NORM_IGNORECASE | SORT_STRINGSORT, u"a", u"A") == CSTR_EQUAL;
        return works;
    }

    bool FEnabled = false;
    String FKey;
    bool FKeyPrintable = false;
    bool FIgnoreCase = false;
    bool FPartialKey = false;
    bool FTrim = false;
    size_t FLength = 0;
};

// The position of the first key from `at` towards `step` that equals k (nearest: is not below
// it) and is not Null's; -1 when none does.
template <class Key>
int ScanKeyColumn(const TSearchKeyColumn& column, std::span<const Key> held, Key k, bool nearest,
                  int at, int step) {
    const Key* keys = held.data();
    const auto count = int(held.size());
    if (!nearest && step > 0) {
        // Whole chunks are compared at once, which the compiler turns into vector compares.
        constexpr int chunk = 8;
        int i = at;
        while (i < count) {
            for (; i + chunk <= count; i += chunk) {
                bool any = false;
                for (int j = 0; j < chunk; ++j) any |= keys[i + j] == k;
                if (any) break;
            }
            for (const int end = std::min(i + chunk, count); i < end; ++i)
                if (keys[i] == k && !column.IsNull(size_t(i))) return i;
        }
        return -1;
    }
    for (int i = at; i >= 0 && i < count; i += step) {
        const bool match = nearest ? keys[i] >= k : keys[i] == k;
        if (match && !column.IsNull(size_t(i))) return i;
    }
    return -1;
}

}  // namespace

// Everything one search needs, and the cleanup it owes whatever happens.
class TMemDataSet::LocateSearch {
public:
    LocateSearch(TData* data, void* recBuf, TCompareOptions options)
        : FData(data), FRecBuf(recBuf), FOptions(options) {}
    // Keys may point into the search itself.
    LocateSearch(const LocateSearch&) = delete;
    LocateSearch& operator=(const LocateSearch&) = delete;

    // The keys, held in place for the usual few.
    std::span<LocateKey> Keys;
    void SetKeyCount(size_t count) {
        if (count <= FFewKeys.size()) {
            Keys = std::span(FFewKeys.data(), count);
        } else {
            FManyKeys.resize(count);
            Keys = std::span(FManyKeys);
        }
    }
    size_t IndexKeys = 0;  // leading keys that follow the local index
    bool HasCalculated = false;
    // Fills the calculated fields of a record buffer; a plain call, as every search has one.
    void (*CalculateFields)(void* dataSet, void* buffer) = nullptr;
    void* DataSet = nullptr;
    void Calculate(void* buffer) const { CalculateFields(DataSet, buffer); }

    void Fetch() {
        FData->GetRecord(FRecBuf);
        if (HasCalculated) Calculate(FRecBuf);
    }

    // Sign of key minus record over the index keys, in index order.
    int CompareIndexKeys(bool fetch) {
        if (fetch) Fetch();
        int result = 0;
        for (size_t i = 0; i < IndexKeys && result == 0; ++i) {
            LocateKey& key = Keys[i];
            TCompareOptions sortOptions = FData->GetSortOptions(key.Column->SortType);
            bool invertNulls = (sortOptions & coInvertNullOrder) != 0;
            bool recordNull = FData->GetNull(key.Field, FRecBuf);
            bool keyNull = key.Buffer.Data() == nullptr;
            if (recordNull && keyNull)
                result = 0;
            else if (recordNull)
                result = invertNulls ? -1 : 1;
            else if (keyNull)
                result = invertNulls ? 1 : -1;
            else
                result = FData->CompareFieldValue(
                    key.Buffer.Data(), key.Type, key.Field, FRecBuf,
                    TCompareOptions(FOptions |
                                    (key.Column->SortType == stBinary ? coOrdinalCompare : 0)),
                    true);
            if (key.Column->DescendingOrder) result = -result;
        }
        return result;
    }

    bool FindByBinarySearch(int low, int high) {
        if (high < low) return false;
        FData->SetRecordNo(low);
        int result = CompareIndexKeys(true);
        if (result <= 0) return result == 0;
        FData->SetRecordNo(high);
        result = CompareIndexKeys(true);
        if (result >= 0) return result == 0;
        while (high - low > 1) {
            int mid = (low + high) / 2;
            FData->SetRecordNo(mid);
            result = CompareIndexKeys(true);
            if (result == 0) return true;
            if (result > 0)
                low = mid;
            else
                high = mid;
        }
        return false;
    }

    // The index keys searched where the records are stored; -1 when they cannot be.
    int FindInPlace(TMemData& data, int low, int high, bool last) {
        if (IndexKeys > MaxIndexSearchKeys) return -1;
        if (IndexKeys == 1) {
            const TIndexSearchKey key{Keys[0].Field, Keys[0].Buffer.Data(), Keys[0].Type,
                                      Keys[0].Column};
            return FindIndexKeyInPlace(data, std::span(&key, 1), FOptions, low, high, last);
        }
        std::array<TIndexSearchKey, MaxIndexSearchKeys> keys;
        for (size_t i = 0; i < IndexKeys; ++i)
            keys[i] = {Keys[i].Field, Keys[i].Buffer.Data(), Keys[i].Type, Keys[i].Column};
        return FindIndexKeyInPlace(data, std::span(keys.data(), IndexKeys), FOptions, low, high,
                                   last);
    }

    // Whether the record in the buffer matches every key, as the scan compares.
    bool MatchesAll(bool nearest) {
        auto options = TCompareOptions(FOptions & ~coOrdinalCompare);
        for (LocateKey& key : Keys) {
            bool recordNull = FData->GetNull(key.Field, FRecBuf);
            bool keyNull = key.Buffer.Data() == nullptr;
            if (recordNull || keyNull) {
                if (recordNull != keyNull) return false;
                continue;
            }
            int result = FData->CompareFieldValue(key.Buffer.Data(), key.Type, key.Field, FRecBuf,
                                                  options, true);
            if (nearest && result < 0) return true;
            if (result != 0) return false;
        }
        return true;
    }

    // Whether every key can be read straight from a stored record: plain fields only, as a
    // BLOB's Null state and a child field need the store's help.
    bool CanScanInPlace() const {
        if (HasCalculated) return false;
        for (const LocateKey& key : Keys)
            if (key.Field->GetHasParent() || key.Field->GetIsBlob() || key.Field->GetIsObject())
                return false;
        return true;
    }

    // Resolves each key's field and comparison once, for MatchesInPlace.
    void PrepareScan(bool nearest) {
        FScan.clear();
        FScan.reserve(Keys.size());
        FNearest = nearest;
        const TCompareOptions options = ScanOptions();
        for (const LocateKey& key : Keys) {
            ScanKey scan;
            scan.Key = &key;
            scan.Place.Offset = key.Field->GetOffset();
            scan.Place.Indicator = FData->GetDataSize() +
                                   (key.Field->GetFieldNo() - 1) * FData->GetIndicatorItemSize();
            scan.Place.DataType = key.Field->GetDataType();
            scan.Place.Length = key.Field->GetLength();
            scan.Place.Fixed = key.Field->GetFixed();
            if (key.Buffer.Data() != nullptr && slots::IsIntegerType(key.Type) &&
                slots::IsIntegerType(scan.Place.DataType)) {
                scan.How = ScanKey::Integer;
                scan.IntegerKey = slots::LoadInteger(key.Buffer.Data(), key.Type);
            } else if (key.Buffer.Data() != nullptr && key.Type == dtWStr) {
                scan.How = ScanKey::WideText;
                scan.WideKey = String(reinterpret_cast<const char16_t*>(key.Buffer.Data()));
                // Only equality is decided from the code units: a nearest search needs the
                // collator's order.
                if (!nearest && scan.Place.DataType == dtWStr)
                    scan.Text.Prepare(
                        scan.WideKey, options,
                        scan.Place.Fixed ? FData->GetTrimFixedChar() : FData->GetTrimVarChar(),
                        scan.Place.Length);
            }
            FScan.push_back(std::move(scan));
        }
    }

    // MatchesAll for a record read where it is stored.
    bool MatchesInPlace(const uint8_t* record) {
        const TCompareOptions options = ScanOptions();
        for (const ScanKey& scan : FScan) {
            bool recordNull = record[scan.Place.Indicator] == 1;
            bool keyNull = scan.Key->Buffer.Data() == nullptr;
            if (recordNull || keyNull) {
                if (recordNull != keyNull) return false;
                continue;
            }
            const uint8_t* field = record + scan.Place.Offset;
            int result;
            switch (scan.How) {
                case ScanKey::Integer: {
                    __int128 value = slots::LoadInteger(field, scan.Place.DataType);
                    result = scan.IntegerKey < value ? -1 : (scan.IntegerKey > value ? 1 : 0);
                    break;
                }
                case ScanKey::WideText: {
                    const int equal = scan.Text.Equal(field);
                    result =
                        equal != WideTextEquality::Undecided
                            ? (equal == WideTextEquality::Yes ? 0 : 1)
                            : FData->CompareWideKey(scan.WideKey, field, scan.Place.DataType,
                                                    scan.Place.Length, scan.Place.Fixed, options);
                    break;
                }
                default:
                    result = FData->InternalCompareFieldValue(
                        scan.Key->Buffer.Data(), scan.Key->Type, field, scan.Place.DataType,
                        scan.Place.Length, false, scan.Place.Fixed, options);
                    break;
            }
            if (FNearest && result < 0) return true;
            if (result != 0) return false;
        }
        return true;
    }

    // ScanVisible for a single integer key, read at its field's own width or from the field's
    // key column; false, without a search, for a field of another type. Kept out of line, so
    // that the other scans are compiled as they are without it.
    [[gnu::noinline]] bool ScanInteger(TMemData& data, const PItemHeader* order, int at,
                                       int visible, int step, int& found) {
        const ScanKey& scan = FScan[0];
        const __int128 key = scan.IntegerKey;
        const int32_t offset = scan.Place.Offset, indicator = scan.Place.Indicator;
        const bool nearest = FNearest;
        const TSearchKeyColumn* column = data.SearchKeyColumnOf(scan.Key->Field, scan.Place);
        // The value decides before the Null mark is read, as most records differ; a Null
        // record matches no integer key, nearest or not.
        if (slots::WithIntegerType(scan.Place.DataType, [&]<class T>(T*) {
                using Limits = std::numeric_limits<T>;
                if (key >= Limits::min() && key <= Limits::max()) {
                    const T k = T(key);
                    if (column != nullptr) {
                        // The column's keys are as wide as T at least, so k is one of them.
                        found = column->WithKeys([&]<class Key>(std::span<const Key> keys) {
                            return ScanKeyColumn(*column, keys, Key(k), nearest, at, step);
                        });
                        return;
                    }
                    found = nearest
                                ? FindVisible(order, at, visible, step,
                                              [=](const uint8_t* record) {
                                                  return !(slots::Load<T>(record + offset) < k) &&
                                                         record[indicator] != 1;
                                              })
                                : FindVisible(order, at, visible, step, [=](const uint8_t* record) {
                                      return slots::Load<T>(record + offset) == k &&
                                             record[indicator] != 1;
                                  });
                } else if (nearest && key < Limits::min()) {
                    // Below every value: the first record that is not Null.
                    found = FindVisible(order, at, visible, step, [=](const uint8_t* record) {
                        return record[indicator] != 1;
                    });
                }
            })) {
            if (column == nullptr) {
                const int end = found >= 0 ? found : (step > 0 ? visible - 1 : 0);
                data.CountInPlaceReads(scan.Key->Field, size_t(std::abs(end - at)) + 1);
            }
            return true;
        }
        return false;
    }

    // The index into order, from `at` towards `step`, of the first visible record that matches
    // every key; -1 when none does. Kept out of line: inlined into the scan's other steps, its
    // loops were compiled less well.
    [[gnu::noinline]] int ScanVisible(TMemData& data, const PItemHeader* order, int at, int visible,
                                      int step) {
        int found = -1;
        if (FScan.size() == 1 && FScan[0].How == ScanKey::Integer &&
            ScanInteger(data, order, at, visible, step, found))
            return found;
        if (FScan.size() == 1 && FScan[0].How == ScanKey::WideText && FScan[0].Text.Enabled()) {
            // One text key, compared for equality only: the store's comparison is asked only
            // about the records its code units leave open.
            const ScanKey& scan = FScan[0];
            const TCompareOptions options = ScanOptions();
            return FindVisible(order, at, visible, step, [&](const uint8_t* record) {
                if (record[scan.Place.Indicator] == 1) return false;
                const uint8_t* field = record + scan.Place.Offset;
                const WideTextEquality::Verdict verdict = scan.Text.Equal(field);
                if (verdict != WideTextEquality::Undecided) return verdict == WideTextEquality::Yes;
                return FData->CompareWideKey(scan.WideKey, field, scan.Place.DataType,
                                             scan.Place.Length, scan.Place.Fixed, options) == 0;
            });
        }
        return FindVisible(order, at, visible, step,
                           [this](const uint8_t* record) { return MatchesInPlace(record); });
    }

    // The keys in the order of a layout that followed the index.
    void UseLayout(const LocateKeyLayout& layout, std::span<TFieldDesc* const> keyFields) {
        for (size_t i = 0; i < Keys.size(); ++i) {
            LocateKey& key = Keys[i];
            key.ValueIndex = layout.Keys[i].ValueIndex;
            key.Field = keyFields[key.ValueIndex];
            key.Column = layout.Keys[i].Column;
            if (key.Column != nullptr) ++IndexKeys;
        }
    }

    // The keys in the caller's order, then those that follow the local index first, in index
    // order.
    void ArrangeByIndex(std::span<TFieldDesc* const> keyFields, TMemData* data,
                        bool caseInsensitive) {
        for (size_t i = 0; i < Keys.size(); ++i) {
            LocateKey& key = Keys[i];
            key.Field = keyFields[i];
            key.ValueIndex = i;
        }
        if (data == nullptr) return;
        size_t& s = IndexKeys;
        for (int c = 0; c < data->IndexFieldCount(); ++c) {
            TSortColumn* column = data->GetIndexField(c);
            if (caseInsensitive != (column->SortType == stCaseInsensitive)) break;
            auto it =
                std::find_if(Keys.begin() + ptrdiff_t(s), Keys.end(),
                             [&](const LocateKey& k) { return k.Field == column->FieldDesc; });
            if (it == Keys.end()) break;
            std::rotate(Keys.begin() + ptrdiff_t(s), it, it + 1);
            Keys[s].Column = column;
            ++s;
        }
    }

    // The index keys searched by halves: from the record after the current one with lxNext, up
    // to the one before it with lxUp; of several equal records, the first in the search
    // direction. pastEnd when lxNext starts after the last record.
    bool FindIndexKeys(TMemData* data, TLocateExOptions options, bool& pastEnd) {
        int low = 1;
        int high = FData->GetRecordCount();
        if (options & lxNext) {
            FData->GetNextRecord(FRecBuf);
            if (FData->GetEof()) {
                pastEnd = true;
                return false;
            }
            low = FData->GetRecordNo();
        }
        if (options & lxUp) {
            FData->GetPriorRecord(FRecBuf);
            high = FData->GetBof() ? 0 : FData->GetRecordNo();
        }
        if (data != nullptr) {
            int visible = 0;
            data->PrepareRecNoCache(visible);
            high = std::min(high, visible);
        }
        const bool backward = (options & lxUp) != 0;
        const int at = data != nullptr ? FindInPlace(*data, low, high, backward) : -1;
        if (at >= 0) {
            if (at > 0) FData->SetRecordNo(at);
            return at > 0;
        }
        if (!FindByBinarySearch(low, high)) return false;
        MoveToFirstEqual(low, high, backward);
        return true;
    }

    // The keys compared record by record, from the current record when the index keys found it,
    // else from the next one in the search direction (the first with neither lxNext nor lxUp).
    bool Scan(TMemData* data, TLocateExOptions options, bool indexFound) {
        bool stepFirst = true;
        if ((options & (lxNext | lxUp)) == 0 && IndexKeys == 0)
            FData->SetToBegin();
        else if (indexFound)
            stepFirst = false;
        const bool nearest = (options & lxNearest) != 0;
        const bool backward = (options & lxUp) != 0;
        if (data != nullptr && CanScanInPlace())
            return ScanInPlace(*data, stepFirst, backward, nearest);
        return ScanRecords(stepFirst, backward, nearest);
    }

private:
    // The scan compares without the ordinal flag, as a walk of the records does.
    TCompareOptions ScanOptions() const { return TCompareOptions(FOptions & ~coOrdinalCompare); }

    // From a record the search by halves found to the first of its equals in the search
    // direction.
    void MoveToFirstEqual(int low, int high, bool backward) {
        if (!backward) {
            while (FData->GetRecordNo() > low) {
                FData->GetPriorRecord(FRecBuf);
                if (FData->GetBof() || CompareIndexKeys(false) != 0) {
                    FData->GetNextRecord(FRecBuf);
                    break;
                }
            }
        } else {
            while (FData->GetRecordNo() < high) {
                FData->GetNextRecord(FRecBuf);
                if (FData->GetEof() || CompareIndexKeys(false) != 0) {
                    FData->GetPriorRecord(FRecBuf);
                    break;
                }
            }
        }
    }

    // The scan with records compared where they are stored; only the one found is copied.
    bool ScanInPlace(TMemData& data, bool stepFirst, bool backward, bool nearest) {
        PrepareScan(nearest);
        if (!stepFirst)
            FData->GetRecord(FRecBuf);
        else if (backward)
            FData->GetPriorRecord(nullptr);
        else
            FData->GetNextRecord(nullptr);
        bool found = false;
        PItemHeader item = FData->GetEof() || FData->GetBof() ? nullptr : data.GetCurrentItem();
        PItemHeader last = item;
        // Visible items in an array are read ahead of the comparison; the links only one after
        // another.
        int visible = 0;
        if (item != nullptr) data.PrepareRecNoCache(visible);
        const TItemArray& order = data.VisibleItems();
        int at = item != nullptr ? data.RecordNoOf(item) - 1 : -1;
        if (at >= 0 && at < visible && order[size_t(at)] == item) {
            const int step = backward ? -1 : 1;
            const int match = ScanVisible(data, order.data(), at, visible, step);
            found = match >= 0;
            item = found ? order[size_t(match)] : nullptr;
            // A miss ends on the last visible record in the search direction.
            if (!found) last = order[size_t(backward ? 0 : visible - 1)];
        }
        while (item != nullptr && !found) {
            auto* record = static_cast<const uint8_t*>(TBlockManager::GetRecordPtr(item));
            if (MatchesInPlace(record)) {
                found = true;
                break;
            }
            last = item;
            do {
                item = backward ? item->Prev : item->Next;
            } while (item != nullptr && data.IsHidden(item));
        }
        if (item != nullptr || last != nullptr) {
            TRecBookmark mark;
            mark.RefreshIteration = data.GetRefreshIteration();
            mark.Item = found ? item : last;
            FData->SetToBookmark(&mark);
        }
        if (found) return true;
        // A miss leaves the cursor off the end, as stepping past the last record does.
        if (last != nullptr) {
            if (backward)
                FData->GetPriorRecord(nullptr);
            else
                FData->GetNextRecord(nullptr);
        }
        return nearest;
    }

    // The scan with every record read into the buffer, for keys the store must read.
    bool ScanRecords(bool stepFirst, bool backward, bool nearest) {
        for (;;) {
            if (!stepFirst)
                FData->GetRecord(FRecBuf);
            else if (backward)
                FData->GetPriorRecord(FRecBuf);
            else
                FData->GetNextRecord(FRecBuf);
            stepFirst = true;
            if (FData->GetEof() || FData->GetBof()) return nearest;
            if (HasCalculated) Calculate(FRecBuf);
            if (MatchesAll(nearest)) return true;
        }
    }

    // Visible records from `at` towards `step`, read ahead of the comparison.
    template <class Match>
    static int FindVisible(const PItemHeader* order, int at, int visible, int step,
                           const Match& match) {
        constexpr int ahead = 8;
        for (int i = at; i >= 0 && i < visible; i += step) {
            const int next = i + ahead * step;
            if (next >= 0 && next < visible) __builtin_prefetch(order[next] + 1);
            if (match(static_cast<const uint8_t*>(TBlockManager::GetRecordPtr(order[i])))) return i;
        }
        return -1;
    }

    struct ScanKey {
        enum Kind { Generic, Integer, WideText };
        const LocateKey* Key = nullptr;
        TFieldPlace Place;
        Kind How = Generic;
        __int128 IntegerKey = 0;
        String WideKey;
        WideTextEquality Text;
    };

    TData* FData;
    void* FRecBuf;
    TCompareOptions FOptions;
    std::array<LocateKey, FewLocateKeys> FFewKeys;
    std::vector<LocateKey> FManyKeys;
    bool FNearest = false;
    std::vector<ScanKey> FScan;
};

namespace {

bool SameFields(const std::vector<TFieldDesc*>& known, std::span<TFieldDesc* const> fields) {
    if (known.size() != fields.size()) return false;
    for (size_t i = 0; i < fields.size(); ++i)
        if (known[i] != fields[i]) return false;
    return true;
}

}  // namespace

int TMemDataSet::FindIndexKeysInPlace(TMemData& memData, std::span<TFieldDesc* const> keyFields,
                                      const Variant& keyValues, TCompareOptions options) {
    const LocateKeyLayout& layout = fLocateLayout;
    // Key i converted into value, with its search key; false when it does not convert.
    auto convert = [&](size_t i, TLocateKeyValue& value, TIndexSearchKey& key) {
        const LocateKeyLayout::Key& k = layout.Keys[i];
        TFieldDesc* field = keyFields[k.ValueIndex];
        Variant element;
        const Variant& keyValue =
            keyValues.IsArray() ? KeyValueAt(keyValues, k.ValueIndex, keyFields.size(), element)
            : k.ValueIndex == 0 ? keyValues
                                : (element = Null());
        uint16_t type = 0;
        try {
            ConvertLocateKey(keyValue, value, true, field->GetMappedDataType(), type);
        } catch (const Exception&) {
            return false;
        }
        key = {field, value.Data(), type, k.Column, k.PlaceKnown ? &k.Place : nullptr};
        return true;
    };
    auto search = [&](std::span<const TIndexSearchKey> keys) {
        int visible = 0;
        memData.PrepareRecNoCache(visible);
        const int high = std::min(Data->GetRecordCount(), visible);
        return FindIndexKeyInPlace(memData, keys, options, 1, high, false);
    };
    // An integer key of an integer field halves the field's key column, once one is built,
    // with nothing else resolved; -1 when there is none.
    auto findInColumn = [&](const LocateKeyLayout::Key& k, __int128 value) {
        int visible = 0;
        memData.PrepareRecNoCache(visible);
        return FindIntegerKeyInColumn(memData, keyFields[k.ValueIndex], *k.Column, value,
                                      std::min(Data->GetRecordCount(), visible));
    };
    // One key, the usual search, makes no room for more.
    if (keyFields.size() == 1) {
        const LocateKeyLayout::Key& k = layout.Keys[0];
        const bool integerField = k.PlaceKnown && slots::IsIntegerType(k.Place.DataType);
        // The usual key of all, a whole number given alone, is read without a key buffer.
        int64_t wholeNumber = 0;
        bool whole = false;
        if (integerField && !keyValues.IsArray()) {
            try {
                whole = WholeNumberKeyOf(keyValues, keyFields[k.ValueIndex]->GetMappedDataType(),
                                         wholeNumber);
            } catch (const Exception&) {
                return -1;
            }
        }
        if (whole) {
            const int at = findInColumn(k, wholeNumber);
            if (at >= 0) return at;
        }
        TLocateKeyValue value;
        TIndexSearchKey key;
        if (!convert(0, value, key)) return -1;
        if (!whole && integerField && key.Value != nullptr && slots::IsIntegerType(key.ValueType)) {
            const int at = findInColumn(k, slots::LoadInteger(key.Value, key.ValueType));
            if (at >= 0) return at;
        }
        return search(std::span(&key, 1));
    }
    std::array<TLocateKeyValue, FewLocateKeys> values;
    std::array<TIndexSearchKey, FewLocateKeys> keys;
    for (size_t i = 0; i < keyFields.size(); ++i)
        if (!convert(i, values[i], keys[i])) return -1;
    return search(std::span(keys.data(), keyFields.size()));
}

// Inlined into its one caller: a call of its own cost the usual search a few percent.
[[gnu::always_inline]] inline int TMemDataSet::LocateInPlace(
    TMemData& memData, std::span<TFieldDesc* const> keyFields, const Variant& keyValues,
    bool keepPosition, TCompareOptions compareOptions, TRecordBuffer recBuf) {
    Restore disableResync(FDisableResync, true);
    const int at = FindIndexKeysInPlace(memData, keyFields, keyValues, compareOptions);
    if (at > 0) {
        Data->SetRecordNo(at);
        if (keepPosition && !Data->GetEof() && !Data->GetBof()) Data->GetRecord(recBuf);
    }
    if (at == 0 || (at > 0 && keepPosition)) {
        CursorPosChanged();
        UpdateCursorPos();
    }
    return at;
}

void TMemDataSet::ArrangeLocateKeys(LocateSearch& search, std::span<TFieldDesc* const> keyFields,
                                    TMemData* memData, bool followsIndex, bool caseInsensitive,
                                    bool layoutKnown) {
    search.SetKeyCount(keyFields.size());
    LocateKeyLayout& layout = fLocateLayout;
    if (layoutKnown) {
        search.UseLayout(layout, keyFields);
    } else {
        search.ArrangeByIndex(keyFields, followsIndex ? memData : nullptr, caseInsensitive);
        if (followsIndex) {
            layout.Store = Data;
            layout.Version = memData->ChangeVersion();
            layout.CaseInsensitive = caseInsensitive;
            layout.Fields.assign(keyFields.begin(), keyFields.end());
            layout.Keys.clear();
            layout.InPlace = search.Keys.size() <= FewLocateKeys;
            for (const LocateKey& key : search.Keys) {
                LocateKeyLayout::Key& k = layout.Keys.emplace_back();
                k.ValueIndex = key.ValueIndex;
                k.Column = key.Column;
                k.PlaceKnown = FieldPlaceOf(*memData, key.Field, k.Place);
                layout.InPlace = layout.InPlace && key.Column != nullptr &&
                                 key.Field->GetFieldDescKind() != fdkCalculated;
            }
        }
    }
    for (const LocateKey& key : search.Keys)
        if (key.Field->GetFieldDescKind() == fdkCalculated) search.HasCalculated = true;
}

void TMemDataSet::TypeLocateKeys(LocateSearch& search, const Variant& keyValues) {
    // Index keys are typed for the binary search. A text that does not parse as the field's
    // type cannot be ordered: that key stays text, and the search falls back to a scan of
    // every record, which compares it as text and so finds no wrong record.
    size_t& s = search.IndexKeys;
    for (size_t i = 0; i < search.Keys.size(); ++i) {
        LocateKey& key = search.Keys[i];
        uint16_t dataType = key.Field->GetMappedDataType();
        Variant element;
        const Variant& value = KeyValueAt(keyValues, key.ValueIndex, search.Keys.size(), element);
        if (i < s) {
            try {
                ConvertLocateKey(value, key.Buffer, true, dataType, key.Type);
                continue;
            } catch (const Exception&) {
                s = 0;
            }
        }
        ConvertLocateKey(value, key.Buffer, false, dataType, key.Type);
    }
}

bool TMemDataSet::LocateRecordCore(std::span<TFieldDesc* const> keyFields, const Variant& keyValues,
                                   bool keepPosition, TLocateExOptions options) {
    WaitForRecords();
    if (keyFields.empty()) return false;
    if (!std::exchange(fBrowseModeChecked, false)) CheckBrowseMode();
    // A search that neither starts from the current record nor reads it back on the way puts
    // the store on that record only when it must go back there: a search that finds and moves
    // is spared both trips.
    const bool positionLater = (options & (lxNext | lxUp)) == 0 && GetRingRecordCount() > 0 &&
                               !FDataWasChanged && !Data->NeedGetRecordAfterGotoBookmark();
    if (!positionLater) {
        CursorPosChanged();
        UpdateCursorPos();
    }
    TCompareOptions compareOptions = 0;
    if (options & lxCaseInsensitive) compareOptions |= coCaseInsensitive;
    if (options & lxPartialKey) compareOptions |= coPartialKey;
    if (options & lxPartialCompare) compareOptions |= coPartialCompare;
    CheckStore();
    TRecordBuffer recBuf = TempBuffer();
    ReleaseBufferRef(recBuf);

    TMemData* memData = MemDataOfStore();
    // Halving over records out of index order would miss records that are there.
    const bool followsIndex = memData != nullptr && memData->InIndexOrder() &&
                              (options & (lxPartialKey | lxPartialCompare | lxNearest)) == 0;
    const bool caseInsensitive = (options & lxCaseInsensitive) != 0;
    const LocateKeyLayout& layout = fLocateLayout;
    const bool layoutKnown =
        followsIndex && layout.Store == Data && layout.Version == memData->ChangeVersion() &&
        layout.CaseInsensitive == caseInsensitive && SameFields(layout.Fields, keyFields);

    // The usual search: a few keys that all follow the index, found where the records are
    // stored. Whatever it cannot settle goes the general way below, which starts afresh.
    if (positionLater && layoutKnown && layout.InPlace) {
        const int at =
            LocateInPlace(*memData, keyFields, keyValues, keepPosition, compareOptions, recBuf);
        if (at >= 0) {
            if (FDataWasChanged) ResyncIfChanged();
            return at > 0;
        }
    }

    LocateSearch search(Data, recBuf, compareOptions);
    search.DataSet = this;
    search.CalculateFields = [](void* dataSet, void* buffer) {
        static_cast<TMemDataSet*>(dataSet)->GetCalcFields(static_cast<TRecordBuffer>(buffer));
    };
    ArrangeLocateKeys(search, keyFields, memData, followsIndex, caseInsensitive, layoutKnown);

    TRecBookmark saved;
    if (!positionLater) Data->GetBookmark(&saved);
    bool found = false;
    {
        Restore disableResync(FDisableResync, true);
        TypeLocateKeys(search, keyValues);
        const size_t indexKeys = search.IndexKeys;
        bool pastEnd = false;
        if (indexKeys > 0) found = search.FindIndexKeys(memData, options, pastEnd);
        if (!pastEnd && (indexKeys == 0 || (indexKeys < search.Keys.size() && found)))
            found = search.Scan(memData, options, found);
        // The buffer must show the record found, whatever the last comparison read; a caller
        // that stays on the record found resyncs, which reads it into the same buffer.
        if (found && keepPosition && !Data->GetEof() && !Data->GetBof()) search.Fetch();
        if (positionLater) {
            if (keepPosition || !found) {
                CursorPosChanged();
                UpdateCursorPos();
            }
        } else if ((keepPosition || !found) && !(Data->GetEof() && Data->GetBof())) {
            Data->SetToBookmark(&saved);
        }
    }
    if (FDataWasChanged) ResyncIfChanged();
    return found;
}

TMemData* TMemDataSet::MemDataOfStore() {
    if (Data != fMemDataCastOf) {
        fMemDataCastOf = Data;
        fMemDataCast = dynamic_cast<TMemData*>(Data);
    }
    return fMemDataCast;
}

void TMemDataSet::ResyncIfChanged() {
    if (FDisableResync) {
        FDataWasChanged = true;
        return;
    }
    FDataWasChanged = false;
    UpdateCursorPos();
    CursorPosChanged();
    Resync(0);
}

// ---------------------------------------------------------------------------------------
// Entry points

namespace {

// The key fields of one call, on the stack for the usual few: each call has its own, so a
// Locate run from a calculated field's handler during another leaves the outer one's intact.
class KeyFieldList {
public:
    void Add(TFieldDesc* field) {
        if (FMany.empty() && FCount < FFew.size()) {
            FFew[FCount++] = field;
            return;
        }
        if (FMany.empty()) FMany.assign(FFew.begin(), FFew.begin() + ptrdiff_t(FCount));
        FMany.push_back(field);
    }
    std::span<TFieldDesc* const> Fields() const {
        return FMany.empty() ? std::span<TFieldDesc* const>(FFew.data(), FCount)
                             : std::span<TFieldDesc* const>(FMany);
    }

private:
    std::array<TFieldDesc*, 8> FFew;  // the first FCount are set
    size_t FCount = 0;
    std::vector<TFieldDesc*> FMany;
};

}  // namespace

bool TMemDataSet::InternalLocate(StringView keyFields, const Variant& keyValues, bool keepPosition,
                                 TLocateExOptions options) {
    CheckActive();
    CheckStore();
    KeyFieldList descs;
    TMemData* memData = MemDataOfStore();
    LocateFieldCache& cache = fLocateFields;
    if (memData != nullptr && cache.Store == Data && cache.Version == memData->ChangeVersion() &&
        StringView(cache.Names) == keyFields) {
        // Copied, as a Locate run from an event during the search may replace the cache.
        for (TFieldDesc* field : cache.Fields) descs.Add(field);
        return LocateRecordCore(descs.Fields(), keyValues, keepPosition, options);
    }
    size_t pos = 0;
    for (StringView name = ExtractFieldNameView(keyFields, pos); !name.empty();
         name = ExtractFieldNameView(keyFields, pos))
        descs.Add(Data->FieldByName(name));
    if (memData != nullptr) {
        cache.Store = Data;
        cache.Version = memData->ChangeVersion();
        cache.Names.assign(keyFields);
        cache.Fields.assign(descs.Fields().begin(), descs.Fields().end());
    }
    return LocateRecordCore(descs.Fields(), keyValues, keepPosition, options);
}

bool TMemDataSet::InternalLocate(const std::vector<TField*>& keyFields, const Variant& keyValues,
                                 bool keepPosition, TLocateExOptions options) {
    CheckActive();
    KeyFieldList descs;
    for (TField* field : keyFields)
        if (field != nullptr) descs.Add(GetFieldDesc(field));
    return LocateRecordCore(descs.Fields(), keyValues, keepPosition, options);
}

int TMemDataSet::LocateInKeyColumn(StringView keyFields, const Variant& keyValues) {
    // What LocateRecordCore's search in place does for one whole number once the key column is
    // built, with the key fields and their layout taken from the earlier searches that made
    // them, both valid while the store's version stays.
    WaitForRecords();
    if (GetState() != dsBrowse || GetRingRecordCount() == 0 || FDataWasChanged) return -1;
    TMemData* memData = MemDataOfStore();
    if (memData == nullptr || !memData->InIndexOrder() || Data->NeedGetRecordAfterGotoBookmark())
        return -1;
    const uint64_t version = memData->ChangeVersion();
    const LocateFieldCache& names = fLocateFields;
    const LocateKeyLayout& layout = fLocateLayout;
    if (names.Store != Data || names.Version != version || names.Fields.size() != 1 ||
        layout.Store != Data || layout.Version != version || layout.CaseInsensitive ||
        !layout.InPlace || layout.Fields.size() != 1 || layout.Fields[0] != names.Fields[0] ||
        StringView(names.Names) != keyFields)
        return -1;
    TFieldDesc* const field = names.Fields[0];
    const LocateKeyLayout::Key& k = layout.Keys[0];
    if (!k.PlaceKnown || !slots::IsIntegerType(k.Place.DataType)) return -1;
    TSortColumn* const index = k.Column;
    int64_t key = 0;
    try {
        if (!WholeNumberKeyOf(keyValues, field->GetMappedDataType(), key)) return -1;
    } catch (const Exception&) {
        return -1;
    }

    CheckBrowseMode();
    // A data link told of the check may have changed the records, or searched by other fields
    // and so taken the column's place; then, and until searches have built the column, the
    // general search decides, the check made.
    int at = -1;
    if (GetState() == dsBrowse && Data == memData && memData->ChangeVersion() == version &&
        GetRingRecordCount() > 0 && !FDataWasChanged) {
        int visible = 0;
        memData->PrepareRecNoCache(visible);
        if (const TSearchKeyColumn* column = memData->BuiltSearchKeyColumn(field)) {
            ReleaseBufferRef(TempBuffer());
            Restore disableResync(FDisableResync, true);
            at = FindIntegerKeyInBuiltColumn(*memData, *column, *index, key,
                                             std::min(Data->GetRecordCount(), visible));
            if (at > 0) {
                Data->SetRecordNo(at);
            } else {
                CursorPosChanged();
                UpdateCursorPos();
            }
        }
    }
    if (at < 0) {
        Restore checked(fBrowseModeChecked, true);
        return InternalLocate(keyFields, keyValues, false, 0) ? 1 : 0;
    }
    if (FDataWasChanged) ResyncIfChanged();
    return at > 0 ? 1 : 0;
}

namespace {

constexpr TLocateExOptions FromLocateOptions(TLocateOptions options) {
    return TLocateExOptions(options & (loCaseInsensitive | loPartialKey));
}

}  // namespace

bool TMemDataSet::Locate(StringView keyFields, const Variant& keyValues, TLocateOptions options) {
    CheckActive();
    NotifyBeforeScroll();
    const TLocateExOptions exOptions = FromLocateOptions(options);
    const int inColumn = exOptions == 0 ? LocateInKeyColumn(keyFields, keyValues) : -1;
    const bool found =
        inColumn >= 0 ? inColumn > 0 : InternalLocate(keyFields, keyValues, false, exOptions);
    if (found) {
        Resync(rmExact | rmCenter);
        NotifyAfterScroll();
    }
    return found;
}

bool TMemDataSet::Locate(const std::vector<TField*>& keyFields, const Variant& keyValues,
                         TLocateOptions options) {
    CheckActive();
    NotifyBeforeScroll();
    bool found = InternalLocate(keyFields, keyValues, false, FromLocateOptions(options));
    if (found) {
        Resync(rmExact | rmCenter);
        NotifyAfterScroll();
    }
    return found;
}

bool TMemDataSet::LocateEx(StringView keyFields, const Variant& keyValues,
                           TLocateExOptions options) {
    CheckActive();
    NotifyBeforeScroll();
    bool found = InternalLocate(keyFields, keyValues, false, options);
    if (found) {
        Resync(LocateExPlainResync || Data->GetEof() || Data->GetBof() ? 0 : rmExact | rmCenter);
        NotifyAfterScroll();
    }
    return found;
}

bool TMemDataSet::LocateEx(const std::vector<TField*>& keyFields, const Variant& keyValues,
                           TLocateExOptions options) {
    CheckActive();
    NotifyBeforeScroll();
    bool found = InternalLocate(keyFields, keyValues, false, options);
    if (found) {
        Resync(LocateExPlainResync || Data->GetEof() || Data->GetBof() ? 0 : rmExact | rmCenter);
        NotifyAfterScroll();
    }
    return found;
}

Variant TMemDataSet::Lookup(StringView keyFields, const Variant& keyValues,
                            StringView resultFields) {
    Variant result = Null();
    if (GetActive() && GetFiltered()) {
        // A filter that reads outside state may have changed its mind since the ring was
        // read; the lookup must see only what passes it now.
        CheckBrowseMode();
        CursorPosChanged();
        UpdateCursorPos();
        Data->FilterUpdated();
        Resync(0);
    }
    if (!InternalLocate(keyFields, keyValues, true, 0)) return result;
    TempState calc(*this, dsCalcFields);
    CalculateFields(TempBuffer());
    return GetFieldValues(resultFields);
}

}  // namespace dal
