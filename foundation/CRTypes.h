#pragma once

// The containers at the bottom of the library: ordered maps from text keys to integers or
// texts (every keyword and symbol table is one) and the list that owns its objects.

#include <cstdint>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Lists.h"
#include "platform/Objects.h"
#include "platform/Text.h"

namespace dal {

using platform::String;

// A pointer list that owns its items: every item is a platform::TObject, freed when it
// leaves the list by Delete, Remove, Clear, replacement or the list's end; Extract hands it
// back without freeing it.
class TCRObjectList : public platform::TList {
    PLATFORM_CLASS(TCRObjectList, platform::TList)

    TCRObjectList() = default;
    ~TCRObjectList() override;

protected:
    void Notify(void* item, platform::TListNotification action) override;
};

// Key order of the value lists: ordinal over UTF-16 code units with only a-z folded to
// A-Z, so that keyword tables sort the same on every machine; a prefix sorts first.
int CompareKeys(platform::StringView a, platform::StringView b);

// Shared body of the two value lists. The list is unsorted until Sort; while sorted, Add
// keeps the keys in order and refuses a key that is already present.
template <class TValue>
class KeyValueList : public platform::TObject {
public:
    struct Item {
        String Key;
        TValue Value;
    };

    KeyValueList() = default;
    ~KeyValueList() override = default;

    int GetCount() const { return static_cast<int>(FItems.size()); }
    int Count() const { return GetCount(); }
    bool GetSorted() const { return FSorted; }

    const String& GetKey(int index) const { return FItems[CheckIndex(index)].Key; }
    const TValue& GetValue(int index) const { return FItems[CheckIndex(index)].Value; }
    void SetValue(int index, TValue value) { FItems[CheckIndex(index)].Value = std::move(value); }

    // Appends while unsorted (duplicates accepted); inserts at the key's place while
    // sorted. Returns the index used.
    int Add(const String& key, TValue value);
    // No order or duplicate check: keeping a sorted list sorted is the caller's business.
    void Insert(int index, const String& key, TValue value);
    void Delete(int index);
    void Clear() { FItems.clear(); }
    // Sorting is not stable: equal keys (possible only from unsorted adds) end in no
    // defined order.
    void Sort();
    int IndexOf(platform::StringView key) const;
    bool TryGetValue(platform::StringView key, TValue& value) const;
    // Clear, then Add of every pair of the source in its order; follows this list's own
    // sortedness, so a sorted destination raises on the first duplicate.
    void Assign(const KeyValueList& source);

protected:
    // Called before every insertion; raise to refuse the pair.
    virtual void CheckItem(const String& key, const TValue& value);

private:
    bool Find(platform::StringView key, int& index) const;
    size_t CheckIndex(int index) const;

    std::vector<Item> FItems;
    bool FSorted = false;
};

using TIntValueItem = KeyValueList<int32_t>::Item;
using TStrValueItem = KeyValueList<String>::Item;

class TIntValueStringList : public KeyValueList<int32_t> {
    PLATFORM_CLASS(TIntValueStringList, platform::TObject)
};

class TStrValueStringList : public KeyValueList<String> {
    PLATFORM_CLASS(TStrValueStringList, platform::TObject)
};

extern template class KeyValueList<int32_t>;
extern template class KeyValueList<String>;

}  // namespace dal
