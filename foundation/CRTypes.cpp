/*
 * Implements the text-keyed value lists and the list that owns its objects. Key lookups in the
 * value lists all go through one private search, which Add also uses to place a key in a sorted
 * list, so lookup and insertion agree on the order. The search halves the range once Sort has run
 * and walks the items one by one before that. A sorted list therefore depends on its items staying
 * in key order, whichever method puts them in.
 */
#include "foundation/CRTypes.h"

#include <algorithm>
#include <string>

#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

TCRObjectList::~TCRObjectList() {
    // The base destructor can no longer reach Notify, so the items are freed here.
    Clear();
}

void TCRObjectList::Notify(void* item, platform::TListNotification action) {
    // An extracted item arrives with another action and is left alone; freeing it here would
    // destroy an object its new holder still uses.
    if (action == platform::lnDeleted) platform::Free(static_cast<platform::TObject*>(item));
    TList::Notify(item, action);
}

int CompareKeys(platform::StringView a, platform::StringView b) {
    return platform::CompareText(a, b);
}

template <class TValue>
size_t KeyValueList<TValue>::CheckIndex(int index) const {
    if (index < 0 || index >= GetCount())
        throw platform::EListError(u"List index out of bounds (" +
                                   platform::Utf8ToUtf16(std::to_string(index)) + u")");
    return static_cast<size_t>(index);
}

// On a miss, index is the key's insertion place if the list is sorted and -1 if it is not. With
// keys A, C, E a search for D takes mid 1, sets lo to 2, takes mid 2, sets hi to 1 and ends with
// index 2.
template <class TValue>
bool KeyValueList<TValue>::Find(platform::StringView key, int& index) const {
    index = -1;
    if (FSorted) {
        bool found = false;
        int lo = 0;
        int hi = GetCount() - 1;
        while (lo <= hi) {
            const int mid = lo + (hi - lo) / 2;
            const int c = CompareKeys(FItems[mid].Key, key);
            if (c < 0) {
                lo = mid + 1;
            } else {
                hi = mid - 1;
                if (c == 0) {
                    found = true;
                    // With hi already below mid, this ends the loop and leaves lo on the match.
                    lo = mid;
                }
            }
        }
        index = lo;
        return found;
    }
    for (size_t i = 0; i < FItems.size(); ++i) {
        if (CompareKeys(FItems[i].Key, key) == 0) {
            index = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

template <class TValue>
int KeyValueList<TValue>::Add(const String& key, TValue value) {
    // An unsorted list skips Find, so the index stays at the end.
    int index = GetCount();
    if (FSorted && Find(key, index))
        throw platform::Exception(u"String \"" + key + u"\" is already in the list");
    Insert(index, key, std::move(value));
    return index;
}

template <class TValue>
void KeyValueList<TValue>::Insert(int index, const String& key, TValue value) {
    // Insert may append, so Count itself is a valid index here.
    if (index != GetCount()) CheckIndex(index);
    CheckItem(key, value);
    FItems.insert(FItems.begin() + index, Item{key, std::move(value)});
}

template <class TValue>
void KeyValueList<TValue>::Delete(int index) {
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(CheckIndex(index)));
}

template <class TValue>
void KeyValueList<TValue>::Sort() {
    std::sort(FItems.begin(), FItems.end(),
              [](const Item& a, const Item& b) { return CompareKeys(a.Key, b.Key) < 0; });
    FSorted = true;
}

template <class TValue>
int KeyValueList<TValue>::IndexOf(platform::StringView key) const {
    int index;
    return Find(key, index) ? index : -1;
}

template <class TValue>
bool KeyValueList<TValue>::TryGetValue(platform::StringView key, TValue& value) const {
    int index;
    if (Find(key, index)) {
        value = FItems[index].Value;
        return true;
    }
    // A miss overwrites the caller's variable with 0 or an empty text, so a default put there
    // beforehand is lost.
    value = TValue{};
    return false;
}

template <class TValue>
void KeyValueList<TValue>::Assign(const KeyValueList& source) {
    if (&source == this) return;
    Clear();
    for (const Item& item : source.FItems) Add(item.Key, item.Value);
}

template <class TValue>
void KeyValueList<TValue>::CheckItem(const String&, const TValue&) {}

// The member bodies are visible in this file only, so a list of another value type needs its own
// line here to link.
template class KeyValueList<int32_t>;
template class KeyValueList<String>;

}  // namespace dal
