/*
 * Implements an untyped pointer list, an abstract string list whose text forms rest on a few
 * storage operations, and a concrete string list that pairs each line with an object. The pointer
 * list reports items coming and going through a virtual Notify, which is where a descendant can
 * free what it owns. Parsing and formatting in the abstract class go through virtual calls such as
 * Add, Clear and Strings, so a descendant's sorting, duplicate and ownership rules apply to them
 * too. In the concrete list, edits are bracketed by Changing and Changed, which stay silent while
 * the update count is above 0.
 */
#include "platform/Lists.h"

#include <algorithm>
#include <numeric>

#include "platform/Guards.h"
#include "platform/Streams.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace platform {

namespace {

// The most items a cleared list keeps room for.
constexpr size_t KeptCapacity = 64;

// Throws EListError with the one integer put into the format's %d; it never returns, so callers
// need no code after a failed check.
[[noreturn]] void RaiseListError(const char16_t* format, int value) {
    throw EListError(Format(format, {value}));
}

// Takes in every code unit up to the space, so tabs, line ends and other control characters count
// as blanks, while a no-break space (U+00A0) does not.
bool IsBlank(char16_t c) {
    return c <= u' ';
}

}  // namespace

// ---- TList

TList::~TList() {
    Clear();
}

void TList::CheckIndex(int index) const {
    if (index < 0 || index >= Count()) RaiseIndexError(index);
}

// Kept out of line because the inline Items() in the header cannot reach RaiseListError, which is
// local to this source.
void TList::RaiseIndexError(int index) {
    RaiseListError(u"List index out of bounds (%d)", index);
}

// Shrinking goes through Delete one item at a time instead of cutting the vector, so Notify sees
// lnDeleted for the non-null items. The nulls added by growing are not announced.
void TList::SetCount(int count) {
    if (count < 0) RaiseListError(u"List count out of bounds (%d)", count);
    if (count > Count()) {
        FItems.resize(static_cast<size_t>(count), nullptr);
    } else {
        while (Count() > count) Delete(Count() - 1);
    }
}

void TList::SetCapacity(int capacity) {
    if (capacity < Count()) RaiseListError(u"List capacity out of bounds (%d)", capacity);
    if (capacity > Capacity())
        FItems.reserve(static_cast<size_t>(capacity));
    else if (capacity < Capacity()) {
        // A vector's reserve never shrinks, so the items are copied into a vector with the smaller
        // room and swapped in; the old storage goes away with the local. Pointers obtained from
        // List() before this are no longer valid.
        std::vector<void*> smaller;
        smaller.reserve(static_cast<size_t>(capacity));
        smaller.assign(FItems.begin(), FItems.end());
        FItems.swap(smaller);
    }
}

void TList::SetItems(int index, void* item) {
    CheckIndex(index);
    void* old = FItems[static_cast<size_t>(index)];
    // Storing the same pointer again must not report lnDeleted, or an owning descendant would free
    // an item that stays in the list.
    if (old == item) return;
    // The slot is replaced before either notification, so a Notify override that looks at the list
    // finds the new item there.
    FItems[static_cast<size_t>(index)] = item;
    if (old) Notify(old, lnDeleted);
    if (item) Notify(item, lnAdded);
}

// Null items are stored like others but cause no notification, here as in Insert, Delete and
// SetItems, so overrides get no null from these.
int TList::Add(void* item) {
    FItems.push_back(item);
    if (item) Notify(item, lnAdded);
    return Count() - 1;
}

void TList::Insert(int index, void* item) {
    // Count itself is allowed and appends, which is why CheckIndex, which refuses it, is not used.
    if (index < 0 || index > Count()) RaiseListError(u"List index out of bounds (%d)", index);
    FItems.insert(FItems.begin() + index, item);
    if (item) Notify(item, lnAdded);
}

void TList::Delete(int index) {
    CheckIndex(index);
    void* item = FItems[static_cast<size_t>(index)];
    // The item leaves the vector before Notify runs, so an override may free it without the list
    // still holding a dangling pointer.
    FItems.erase(FItems.begin() + index);
    if (item) Notify(item, lnDeleted);
}

// The index answered is the one the item had before its removal.
int TList::Remove(void* item) {
    int index = IndexOf(item);
    if (index >= 0) Delete(index);
    return index;
}

// Erases directly instead of calling Delete, so the item is reported as lnExtracted and ownership
// passes to the caller.
void* TList::Extract(void* item) {
    int index = IndexOf(item);
    if (index < 0) return nullptr;
    void* found = FItems[static_cast<size_t>(index)];
    FItems.erase(FItems.begin() + index);
    Notify(found, lnExtracted);
    return found;
}

int TList::IndexOf(void* item) const {
    auto it = std::find(FItems.begin(), FItems.end(), item);
    return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

void TList::Exchange(int index1, int index2) {
    CheckIndex(index1);
    CheckIndex(index2);
    std::swap(FItems[static_cast<size_t>(index1)], FItems[static_cast<size_t>(index2)]);
}

// newIndex is the item's position in the finished list: moving 0 to 2 in a, b, c erases a, then
// inserts it at 2 of the remaining b, c, giving b, c, a. Nothing enters or leaves for good, so
// Notify is not called.
void TList::Move(int curIndex, int newIndex) {
    if (curIndex == newIndex) return;
    CheckIndex(curIndex);
    CheckIndex(newIndex);
    void* item = FItems[static_cast<size_t>(curIndex)];
    FItems.erase(FItems.begin() + curIndex);
    FItems.insert(FItems.begin() + newIndex, item);
}

void TList::Clear() {
    // Deleting from the end keeps each removal cheap and the indexes of the rest stable.
    while (!FItems.empty()) Delete(Count() - 1);
    // A short list that is cleared and filled again, as a result's fields are on every
    // opening, keeps its room; a long one gives its memory back.
    if (FItems.capacity() > KeptCapacity) FItems.shrink_to_fit();
}

// No notification is needed, as nulls are not announced when added either. The remaining items
// keep their order, but their indexes move down.
void TList::Pack() {
    FItems.erase(std::remove(FItems.begin(), FItems.end(), nullptr), FItems.end());
}

void TList::Sort(const TListSortCompare& compare) {
    std::stable_sort(FItems.begin(), FItems.end(),
                     [&](void* a, void* b) { return compare(a, b) < 0; });
}

// Does nothing, so a plain TList never frees the items it points to.
void TList::Notify(void*, TListNotification) {}

// ---- TStrings

void TStrings::SetStrings(int index, const String& s) {
    // The object is read before Delete, after which the index would mean the following line or
    // none at all.
    TObject* obj = Objects(index);
    Delete(index);
    InsertObject(index, s, obj);
}

// Together with the empty SetObjects, this lets a descendant store only text: AddObject and
// InsertObject still work, and the object is dropped.
TObject* TStrings::Objects(int) const {
    return nullptr;
}

void TStrings::SetObjects(int, TObject*) {}

int TStrings::Add(const String& s) {
    int index = Count();
    Insert(index, s);
    return index;
}

int TStrings::AddObject(const String& s, TObject* obj) {
    int index = Add(s);
    SetObjects(index, obj);
    return index;
}

// Each line goes through AddObject, so a sorted target places it by its own order and applies its
// duplicate rule; the result need not be a block at the end.
void TStrings::AddStrings(const TStrings* strings) {
    {
        auto update = UpdateSection(*this);
        for (int i = 0; i < strings->Count(); ++i)
            AddObject(strings->Strings(i), strings->Objects(i));
    }
}

void TStrings::InsertObject(int index, const String& s, TObject* obj) {
    Insert(index, s);
    SetObjects(index, obj);
}

void TStrings::Exchange(int index1, int index2) {
    // Both texts and objects are fetched first, because the first SetStrings overwrites what the
    // second one needs.
    String s1 = Strings(index1), s2 = Strings(index2);
    TObject* o1 = Objects(index1);
    TObject* o2 = Objects(index2);
    {
        auto update = UpdateSection(*this);
        SetStrings(index1, s2);
        SetObjects(index1, o2);
        SetStrings(index2, s1);
        SetObjects(index2, o1);
    }
}

void TStrings::Move(int curIndex, int newIndex) {
    if (curIndex == newIndex) return;
    String s = Strings(curIndex);
    TObject* obj = Objects(curIndex);
    // Checked before the Delete below, so that a bad target raises while the line is still in the
    // list.
    if (newIndex < 0 || newIndex >= Count())
        RaiseListError(u"List index out of bounds (%d)", newIndex);
    {
        auto update = UpdateSection(*this);
        Delete(curIndex);
        InsertObject(newIndex, s, obj);
    }
}

// Linear search through the virtual CompareStrings, so a descendant's case rule decides what
// counts as equal.
int TStrings::IndexOf(const String& s) const {
    for (int i = 0; i < Count(); ++i) {
        if (CompareStrings(Strings(i), s) == 0) return i;
    }
    return -1;
}

int TStrings::IndexOfObject(const TObject* obj) const {
    for (int i = 0; i < Count(); ++i) {
        if (Objects(i) == obj) return i;
    }
    return -1;
}

// Compares the texts exactly, so case matters here even when CompareStrings ignores it. Objects
// and settings are not looked at.
bool TStrings::Equals(const TStrings* strings) const {
    if (!strings || strings->Count() != Count()) return false;
    for (int i = 0; i < Count(); ++i) {
        if (Strings(i) != strings->Strings(i)) return false;
    }
    return true;
}

// Takes over the lines, their object pointers and the four text-form settings. Sorting, duplicate
// and case rules are not copied; the target keeps its own. A source that is no string list is left
// to the inherited Assign.
void TStrings::Assign(const TPersistent* source) {
    auto* strings = dynamic_cast<const TStrings*>(source);
    if (!strings) {
        TPersistent::Assign(source);
        return;
    }
    // Assigning a list to itself must stop here, since Clear would empty the source before it was
    // copied.
    if (strings == this) return;
    {
        auto update = UpdateSection(*this);
        Clear();
        fNameValueSeparator = strings->fNameValueSeparator;
        FDelimiter = strings->FDelimiter;
        FQuoteChar = strings->FQuoteChar;
        fStrictDelimiter = strings->fStrictDelimiter;
        AddStrings(strings);
    }
}

int TStrings::CompareStrings(StringView s1, StringView s2) const {
    return AnsiCompareText(s1, s2);
}

// Splits at the first separator only: "a=b=c" has the name "a" and, from ValueFromIndex, the value
// "b=c".
String TStrings::Names(int index) const {
    String s = Strings(index);
    size_t p = s.find(fNameValueSeparator);
    return p == String::npos ? String() : s.substr(0, p);
}

String TStrings::ValueFromIndex(int index) const {
    String s = Strings(index);
    size_t p = s.find(fNameValueSeparator);
    return p == String::npos ? String() : s.substr(p + 1);
}

// An empty value deletes the line, so the indexes of later lines drop by one; a loop calling this
// must allow for that.
void TStrings::SetValueFromIndex(int index, const String& value) {
    if (value.empty()) {
        Delete(index);
        return;
    }
    SetStrings(index, Names(index) + fNameValueSeparator + value);
}

int TStrings::IndexOfName(const String& name) const {
    for (int i = 0; i < Count(); ++i) {
        String s = Strings(i);
        size_t p = s.find(fNameValueSeparator);
        // Lines without a separator are passed over, so an empty name matches only a line that
        // begins with the separator, such as "=x".
        if (p != String::npos && CompareStrings(StringView(s).substr(0, p), name) == 0) return i;
    }
    return -1;
}

// An empty answer can mean a missing name, a line without a value or an empty value; IndexOfName
// tells the first case apart.
String TStrings::Values(const String& name) const {
    int index = IndexOfName(name);
    return index < 0 ? String() : ValueFromIndex(index);
}

void TStrings::SetValues(const String& name, const String& value) {
    int index = IndexOfName(name);
    if (value.empty()) {
        if (index >= 0) Delete(index);
        return;
    }
    // The line is rebuilt with the caller's spelling of the name: where case is ignored, setting
    // "port" to "2" turns "Port=1" into "port=2".
    String line = name + fNameValueSeparator + value;
    if (index < 0)
        Add(line);
    else
        SetStrings(index, line);
}

// The last line gets its CR LF as well, so a trailing empty line survives: "a" and "" become "a",
// CR LF, CR LF, which SetText reads back as two lines.
String TStrings::Text() const {
    String result;
    for (int i = 0; i < Count(); ++i) {
        result += Strings(i);
        result += u"\r\n";
    }
    return result;
}

void TStrings::SetText(StringView text) {
    {
        auto update = UpdateSection(*this);
        Clear();
        size_t pos = 0;
        // The loop stops at the end of the text, so a final line break adds no empty line, while
        // two breaks in a row do give one between them.
        while (pos < text.size()) {
            size_t end = pos;
            while (end < text.size() && text[end] != u'\r' && text[end] != u'\n') ++end;
            Add(String(text.substr(pos, end - pos)));
            pos = end;
            // Skipping one CR and then one LF takes CR LF as a single break and also accepts
            // either alone. LF followed by CR counts as two breaks.
            if (pos < text.size() && text[pos] == u'\r') ++pos;
            if (pos < text.size() && text[pos] == u'\n') ++pos;
        }
    }
}

String TStrings::JoinDelimited(char16_t delimiter, char16_t quote, bool strict) const {
    int count = Count();
    // A single empty line would otherwise join to an empty text, which reads back as a list
    // without lines; the pair of quotes keeps the two apart.
    if (count == 1 && Strings(0).empty()) return String(2, quote);
    String result;
    for (int i = 0; i < count; ++i) {
        String s = Strings(i);
        // Blanks force quoting only in non-strict mode, because only there does SplitDelimited end
        // an item at a blank.
        bool needsQuotes = std::any_of(s.begin(), s.end(), [&](char16_t c) {
            return c == quote || c == delimiter || (!strict && IsBlank(c));
        });
        if (needsQuotes) {
            result += quote;
            for (char16_t c : s) {
                result += c;
                // A quote inside the item is doubled, so x"y is written as "x""y" and
                // SplitDelimited can tell it from the closing quote.
                if (c == quote) result += quote;
            }
            result += quote;
        } else {
            result += s;
        }
        if (i + 1 < count) result += delimiter;
    }
    return result;
}

// Replaces the lines with the items of the text. With a comma and double quotes, a b,"c,d" gives
// a, b and c,d in non-strict mode; in strict mode the first item is "a b" with its blank.
void TStrings::SplitDelimited(StringView text, char16_t delimiter, char16_t quote, bool strict) {
    {
        auto update = UpdateSection(*this);
        Clear();
        size_t p = 0, n = text.size();
        // Stops at the delimiter even if that is itself a blank. With a space as delimiter, two
        // spaces between a and b therefore yield an empty item between them.
        auto skipBlanks = [&] {
            while (p < n && IsBlank(text[p]) && text[p] != delimiter) ++p;
        };
        if (!strict) skipBlanks();
        // In non-strict mode each pass starts on a delimiter or a non-blank, since blanks were
        // skipped before it; that is what guarantees progress.
        while (p < n) {
            String item;
            if (text[p] == quote) {
                // A doubled quote stands for one; an unterminated item runs to the end.
                ++p;
                while (p < n) {
                    if (text[p] == quote) {
                        // Looks one character ahead, with the bound tested first, so a quote at
                        // the very end of the text closes the item.
                        if (p + 1 < n && text[p + 1] == quote) {
                            item += quote;
                            p += 2;
                            continue;
                        }
                        ++p;
                        break;
                    }
                    item += text[p++];
                }
            } else {
                // A quote matters only as an item's first character; in the middle of an unquoted
                // item it is kept as ordinary text. If the delimiter comes at once, as in "a,,b",
                // the item is empty.
                size_t start = p;
                while (p < n && text[p] != delimiter && (strict || !IsBlank(text[p]))) ++p;
                item.assign(text.substr(start, p - start));
            }
            Add(item);
            if (!strict) skipBlanks();
            if (p < n && text[p] == delimiter) {
                ++p;
                if (p == n) Add(String());  // a trailing delimiter ends an empty last item
                if (!strict) skipBlanks();
            }
        }
    }
}

String TStrings::CommaText() const {
    return JoinDelimited(u',', u'"', false);
}

void TStrings::SetCommaText(StringView text) {
    SplitDelimited(text, u',', u'"', false);
}

String TStrings::DelimitedText() const {
    return JoinDelimited(FDelimiter, FQuoteChar, fStrictDelimiter);
}

void TStrings::SetDelimitedText(StringView text) {
    SplitDelimited(text, FDelimiter, FQuoteChar, fStrictDelimiter);
}

void TStrings::BeginUpdate() {
    // The state changes while the count is still 0, so that the list's own OnChanging fires.
    if (FUpdateCount == 0) SetUpdateState(true);
    ++FUpdateCount;
}

void TStrings::EndUpdate() {
    // The count drops to 0 before the state changes, so that the list's Changed passes its count
    // test and fires. A call without a matching BeginUpdate is ignored.
    if (FUpdateCount > 0 && --FUpdateCount == 0) SetUpdateState(false);
}

void TStrings::LoadFromFile(const String& fileName) {
    LoadFromFile(Utf16ToUtf8(fileName));
}

void TStrings::LoadFromFile(const std::string& fileNameUtf8) {
    TFileStream file(fileNameUtf8, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(&file);
}

void TStrings::SaveToFile(const String& fileName) const {
    SaveToFile(Utf16ToUtf8(fileName));
}

void TStrings::SaveToFile(const std::string& fileNameUtf8) const {
    TFileStream file(fileNameUtf8, fmCreate);
    SaveToStream(&file);
}

// Picks the encoding from the leading bytes: FF FE or FE FF means UTF-16 in that byte order,
// anything else is read as UTF-8 with an optional EF BB BF skipped.
void TStrings::LoadFromStream(TStream* stream) {
    std::vector<uint8_t> bytes = stream->ReadRemaining();
    auto starts = [&](std::initializer_list<uint8_t> mark) {
        return bytes.size() >= mark.size() && std::equal(mark.begin(), mark.end(), bytes.begin());
    };
    String text;
    if (starts({0xFF, 0xFE}) || starts({0xFE, 0xFF})) {
        bool little = bytes[0] == 0xFF;
        text.reserve(bytes.size() / 2);
        // Starts behind the two-byte mark and joins byte pairs: after FF FE, the bytes 41 00 give
        // U+0041. An odd last byte has no partner and is dropped.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            text += little ? char16_t(bytes[i] | bytes[i + 1] << 8)
                           : char16_t(bytes[i] << 8 | bytes[i + 1]);
        }
    } else {
        size_t skip = starts({0xEF, 0xBB, 0xBF}) ? 3 : 0;
        text = Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes.data()) + skip,
                                            bytes.size() - skip));
    }
    SetText(text);
}

void TStrings::SaveToStream(TStream* stream) const {
    std::string bytes = Utf16ToUtf8(Text());
    stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// ---- TStringList

TStringList::~TStringList() {
    // The handlers are cleared first, so that no change event can reach them while the objects are
    // being freed.
    OnChange = nullptr;
    OnChanging = nullptr;
    if (fOwnsObjects) {
        for (Item& item : FItems) Free(item.object);
    }
}

void TStringList::CheckIndex(int index) const {
    if (index < 0 || index >= Count()) RaiseListError(u"List index out of bounds (%d)", index);
}

// Guards the operations that put a text at a place the caller chose; on a sorted list they could
// break the order that the binary search in Find relies on.
void TStringList::CheckNotSorted() const {
    if (FSorted) throw EListError(u"Operation not allowed on sorted list");
}

String TStringList::Strings(int index) const {
    CheckIndex(index);
    return FItems[static_cast<size_t>(index)].text;
}

// Replaces only the text, so the line's object stays where it is, unlike the inherited version,
// which deletes and reinserts the line.
void TStringList::SetStrings(int index, const String& s) {
    CheckNotSorted();
    CheckIndex(index);
    Changing();
    FItems[static_cast<size_t>(index)].text = s;
    Changed();
}

TObject* TStringList::Objects(int index) const {
    CheckIndex(index);
    return FItems[static_cast<size_t>(index)].object;
}

void TStringList::SetObjects(int index, TObject* obj) {
    CheckIndex(index);
    Changing();
    TObject*& slot = FItems[static_cast<size_t>(index)].object;
    // Setting the object already in the slot must not free it, as the slot goes on pointing to it.
    if (fOwnsObjects && slot != obj) Free(slot);
    slot = obj;
    Changed();
}

int TStringList::Add(const String& s) {
    return AddObject(s, nullptr);
}

// An unsorted list appends without looking for duplicates. On a sorted one, Find sets index to the
// insertion place even when it answers false.
int TStringList::AddObject(const String& s, TObject* obj) {
    int index = Count();
    if (FSorted && Find(s, index)) {
        switch (fDuplicates) {
            case dupIgnore:
                // The existing line stays as it is, with its own object; obj is not stored.
                return index;
            case dupError:
                throw EListError(u"String list does not allow duplicates");
            case dupAccept:
                // After the equal ones, so that equal strings keep the order they came in.
                while (index < Count() && CompareStrings(FItems[size_t(index)].text, s) == 0)
                    ++index;
                break;
        }
    }
    InsertItem(index, s, obj);
    return index;
}

void TStringList::Insert(int index, const String& s) {
    CheckNotSorted();
    if (index < 0 || index > Count()) RaiseListError(u"List index out of bounds (%d)", index);
    InsertItem(index, s, nullptr);
}

// Does no checks of its own: Insert verifies the index and sortedness, while AddObject passes a
// place that keeps the order and so may insert into a sorted list.
void TStringList::InsertItem(int index, const String& s, TObject* obj) {
    Changing();
    FItems.insert(FItems.begin() + index, Item{s, obj});
    Changed();
}

void TStringList::Delete(int index) {
    CheckIndex(index);
    // Announced before anything is touched, so an OnChanging handler still sees the line, and an
    // exception from it leaves the list as it was.
    Changing();
    TObject* obj = FItems[static_cast<size_t>(index)].object;
    FItems.erase(FItems.begin() + index);
    if (fOwnsObjects) Free(obj);
    Changed();
}

// An already empty list raises no events. Otherwise the items are swapped out first, so the list
// is empty before the first owned object is freed.
void TStringList::Clear() {
    if (FItems.empty()) return;
    Changing();
    std::vector<Item> old;
    old.swap(FItems);
    if (fOwnsObjects) {
        for (Item& item : old) Free(item.object);
    }
    Changed();
}

void TStringList::Exchange(int index1, int index2) {
    CheckIndex(index1);
    CheckIndex(index2);
    Changing();
    std::swap(FItems[static_cast<size_t>(index1)], FItems[static_cast<size_t>(index2)]);
    Changed();
}

void TStringList::Move(int curIndex, int newIndex) {
    if (curIndex == newIndex) return;
    // The generic delete and insert would free an owned object on the way, and a sorted
    // list would refuse the insert after the line was already gone.
    CheckNotSorted();
    CheckIndex(curIndex);
    CheckIndex(newIndex);
    Changing();
    auto first = FItems.begin();
    // Rotating the range between the two places shifts the lines in between by one. In a, b, c, d,
    // Move(0, 2) gives b, c, a, d and Move(3, 1) gives a, d, b, c.
    if (curIndex < newIndex)
        std::rotate(first + curIndex, first + curIndex + 1, first + newIndex + 1);
    else
        std::rotate(first + newIndex, first + curIndex, first + curIndex + 1);
    Changed();
}

int TStringList::IndexOf(const String& s) const {
    if (!FSorted) return TStrings::IndexOf(s);
    int index;
    return Find(s, index) ? index : -1;
}

// A hit does not end the search but continues to the left, so low ends on the first equal line. In
// a, b, b, c, looking for b hits index 1, rules out index 0 and answers 1. An empty list answers
// false with index 0.
bool TStringList::Find(const String& s, int& index) const {
    int low = 0, high = Count() - 1;
    bool found = false;
    while (low <= high) {
        int mid = low + (high - low) / 2;
        int c = CompareStrings(FItems[static_cast<size_t>(mid)].text, s);
        if (c < 0) {
            low = mid + 1;
        } else {
            high = mid - 1;
            if (c == 0) found = true;
        }
    }
    index = low;
    return found;
}

void TStringList::Sort() {
    CustomSort([](TStringList* list, int a, int b) {
        return list->CompareStrings(list->FItems[size_t(a)].text, list->FItems[size_t(b)].text);
    });
}

// Stable, so lines that compare equal keep their order, and each object travels with its text.
void TStringList::CustomSort(const TStringListSortCompare& compare) {
    if (Count() < 2) return;
    Changing();
    // The comparer takes indexes into the list as it stands, so sort a permutation and apply
    // it once at the end.
    std::vector<int> order(FItems.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return compare(this, a, b) < 0; });
    std::vector<Item> sorted;
    sorted.reserve(FItems.size());
    // Moving the items out leaves the old ones hollow, which is fine only because all comparisons
    // are done by now.
    for (int i : order) sorted.push_back(std::move(FItems[static_cast<size_t>(i)]));
    FItems.swap(sorted);
    Changed();
}

void TStringList::SetSorted(bool value) {
    if (FSorted == value) return;
    // Sorts before the flag is set, so Find never meets a list marked as sorted but out of order.
    // Equal lines already present stay, whatever the duplicate rule; switching off leaves the
    // order alone.
    if (value) Sort();
    FSorted = value;
}

void TStringList::SetCaseSensitive(bool value) {
    if (FCaseSensitive == value) return;
    FCaseSensitive = value;
    // The case rule is part of the sort order, so a sorted list is sorted anew; otherwise Find
    // would search by a different order than the lines have.
    if (FSorted) Sort();
}

int TStringList::CompareStrings(StringView s1, StringView s2) const {
    return FCaseSensitive ? AnsiCompareStr(s1, s2) : AnsiCompareText(s1, s2);
}

// Called by BeginUpdate before the count rises and by EndUpdate after it falls to 0, so a whole
// batch gives one OnChanging at its start and one OnChange at its end.
void TStringList::SetUpdateState(bool updating) {
    if (updating)
        Changing();
    else
        Changed();
}

void TStringList::Changing() {
    if (UpdateCount() == 0 && OnChanging) OnChanging(this);
}

void TStringList::Changed() {
    if (UpdateCount() == 0 && OnChange) OnChange(this);
}

}  // namespace platform
