// TIndexKeyArray: the local index's keys of the numbered records, as unsigned numbers in index
// order, and the search by halves over them; TMemData's use of them: when they are built and
// how their agreement with the records is checked.

#include <algorithm>
#include <type_traits>

#include "foundation/MemDataList.h"
#include "foundation/MemDataSlots.h"
#include "platform/Exceptions.h"

namespace dal {

namespace {

// Keys of a field whose every value fits 32 bits beside the Null key are 32 bits wide.
template <class T>
constexpr bool WideKeyOf = sizeof(T) == sizeof(uint64_t) || std::is_same_v<T, uint32_t>;

// A field whose values take every key of their width: its least value has the key of a Null
// that sorts first, its greatest that of a Null that sorts last.
template <class T>
constexpr bool FillsKeyWidth =
    std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>;

// The value as an unsigned number of the key's width that orders as the values do: a signed
// value moved up by half the range, an unsigned one of full width as it is.
template <class T>
uint64_t AscendingKey(T value) {
    if constexpr (std::is_same_v<T, uint64_t>)
        return value;
    else if constexpr (WideKeyOf<T>)
        return uint64_t(int64_t(value)) ^ (uint64_t(1) << 63);
    else
        return uint32_t(int32_t(value)) ^ (uint32_t(1) << 31);
}

// The first key in keys[0, count) above the key (last) or not below it. Each step halves the
// range without a branch on the comparison; while the range spans several cache lines, the
// next step's two candidates are fetched while this one compares, since a large array misses
// the cache in its lower steps.
template <class Key>
size_t SearchSorted(const Key* keys, size_t count, Key key, bool last) {
    if (count == 0) return 0;
    const Key* first = keys;
    size_t length = count;
    auto step = [&](auto goesAfter) {
        while (length > 1) {
            const size_t half = length / 2;
            if (half >= 64 / sizeof(Key)) {
                const size_t next = (length - half) / 2;
                __builtin_prefetch(first + next - 1);
                __builtin_prefetch(first + half + next - 1);
            }
            // A mask, not a branch: the comparison goes either way as often.
            first += half & (size_t(0) - size_t(goesAfter(first[half - 1])));
            length -= half;
        }
        first += size_t(goesAfter(*first));
    };
    if (last)
        step([key](Key k) { return k <= key; });
    else
        step([key](Key k) { return k < key; });
    return size_t(first - keys);
}

}  // namespace

void TIndexKeyArray::Build(const Reading& reading, std::span<const PItemHeader> items) {
    fReading = reading;
    slots::WithIntegerType(reading.DataType, [&]<class T>(T*) {
        fWide = WideKeyOf<T>;
        fNullShared = FillsKeyWidth<T>;
    });
    const uint64_t mask = fWide ? ~uint64_t(0) : uint64_t(~uint32_t(0));
    fNullKey = reading.NullsLast != reading.Descending ? mask : 0;
    // The other array's memory goes: a store keeps one width while its index stays.
    if (fWide)
        fNarrowKeys = {};
    else
        fWideKeys = {};
    WithKeys([&](auto& keys) {
        keys.resize(items.size());
        constexpr size_t ahead = 8;
        for (size_t i = 0; i < items.size(); ++i) {
            if (i + ahead < items.size()) PrefetchRecord(items[i + ahead]);
            keys[i] = typename std::remove_reference_t<decltype(keys)>::value_type(
                KeyOf(TBlockManager::GetRecordPtr(items[i])));
        }
    });
}

void TIndexKeyArray::Release() {
    fNarrowKeys = {};
    fWideKeys = {};
    Version = ~uint64_t(0);
    Reads = 0;
}

uint64_t TIndexKeyArray::KeyOf(const void* record) const {
    const auto* r = static_cast<const uint8_t*>(record);
    if (r[fReading.Indicator] == 1) return fNullKey;
    uint64_t key = 0;
    slots::WithIntegerType(fReading.DataType, [&]<class T>(T*) {
        key = AscendingKey(slots::Load<T>(r + fReading.Offset));
    });
    if (!fReading.Descending) return key;
    return fWide ? ~key : uint64_t(~uint32_t(key));
}

size_t TIndexKeyArray::Search(size_t from, size_t to, uint64_t key, bool last) const {
    return from + WithKeys([&](const auto& keys) {
               using Key = typename std::remove_reference_t<decltype(keys)>::value_type;
               return SearchSorted(keys.data() + from, to - from, Key(key), last);
           });
}

void TIndexKeyArray::Insert(size_t at, const void* record) {
    const uint64_t key = KeyOf(record);
    WithKeys([&](auto& keys) {
        using Key = typename std::remove_reference_t<decltype(keys)>::value_type;
        ReserveLargeArray(keys, keys.size() + 1);
        keys.insert(keys.begin() + ptrdiff_t(at), Key(key));
    });
}

void TIndexKeyArray::Erase(size_t at) {
    WithKeys([&](auto& keys) { keys.erase(keys.begin() + ptrdiff_t(at)); });
}

void TIndexKeyArray::Set(size_t at, const void* record) {
    const uint64_t key = KeyOf(record);
    WithKeys([&](auto& keys) {
        using Key = typename std::remove_reference_t<decltype(keys)>::value_type;
        keys[at] = Key(key);
    });
}

void TIndexKeyArray::Move(size_t from, size_t to) {
    WithKeys([&](auto& keys) {
        const auto begin = keys.begin();
        if (from < to)
            std::rotate(begin + ptrdiff_t(from), begin + ptrdiff_t(from) + 1,
                        begin + ptrdiff_t(to) + 1);
        else if (to < from)
            std::rotate(begin + ptrdiff_t(to), begin + ptrdiff_t(from),
                        begin + ptrdiff_t(from) + 1);
    });
}

void TIndexKeyArray::Grow(size_t count) {
    WithKeys([&](auto& keys) {
        ReserveLargeArray(keys, keys.size() + count);
        keys.resize(keys.size() + count);
    });
}

void TIndexKeyArray::MoveUp(size_t from, size_t to, size_t by) {
    WithKeys([&](auto& keys) {
        auto* data = keys.data();
        std::move_backward(data + from, data + to, data + to + by);
    });
}

void TIndexKeyArray::Truncate(size_t count) {
    WithKeys([&](auto& keys) { keys.resize(std::min(count, keys.size())); });
}

// ---------------------------------------------------------------------------------------
// TMemData

TIndexKeyArray* TMemData::IndexKeysFor(const TIndexKeyArray::Reading& reading) {
    if (IndexKeysInStep()) {
        if (fIndexKeys.GetReading() == reading) return &fIndexKeys;
        // Read another way (the index's options answer differently now): not comparable.
        fIndexKeys.Version = ~uint64_t(0);
    }
    if (!fLazyNumbers || fIndexKeys.Reads < FRecordNoCache.size()) return nullptr;
    fIndexKeys.Build(reading, FRecordNoCache);
    fIndexKeys.Version = fVersion;
    fIndexKeys.Reads = 0;
    return &fIndexKeys;
}

void TMemData::CheckIndexKeys() {
    if (!IndexKeysInStep()) return;
    using platform::Assert;
    Assert(fIndexKeys.Size() == FRecordNoCache.size(),
           "Index keys: not one key for each numbered record");
    TIndexKeyArray now;
    now.Build(fIndexKeys.GetReading(), FRecordNoCache);
    Assert(now.SameKeys(fIndexKeys), "Index keys: a key differs from its record's");
    if (fUnplaced) return;
    for (size_t i = 1; i < now.Size(); ++i)
        Assert(now.At(i - 1) <= now.At(i), "Index keys: out of order in a list in index order");
}

}  // namespace dal
