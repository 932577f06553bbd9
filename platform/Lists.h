#pragma once

// The pointer list and the string lists of the class library.

#include <functional>
#include <vector>

#include "platform/Objects.h"
#include "platform/Text.h"

namespace platform {

class TStream;

enum TListNotification { lnAdded, lnExtracted, lnDeleted };

// Answers negative, 0 or positive like a comparison.
using TListSortCompare = std::function<int(void* item1, void* item2)>;

// A list of untyped pointers. Descendants that own their items free them in Notify
// (lnDeleted); such a descendant must call Clear() in its own destructor, because the
// base destructor can no longer reach the override.
class TList : public TObject {
    PLATFORM_CLASS(TList, TObject)

    TList() = default;
    ~TList() override;

    int Count() const { return static_cast<int>(FItems.size()); }
    // Growing adds null items, shrinking deletes from the end (each notified).
    void SetCount(int count);
    int Capacity() const { return static_cast<int>(FItems.capacity()); }
    void SetCapacity(int capacity);  // below Count raises EListError

    // EListError "List index out of bounds (%d)"
    void* Items(int index) const {
        if (static_cast<unsigned>(index) >= FItems.size()) [[unlikely]]
            RaiseIndexError(index);
        return FItems[static_cast<size_t>(index)];
    }
    void SetItems(int index, void* item);
    void* operator[](int index) const { return Items(index); }
    void* First() const { return Items(0); }
    void* Last() const { return Items(Count() - 1); }
    void** List() { return FItems.data(); }

    int Add(void* item);
    void Insert(int index, void* item);  // index may be Count
    void Delete(int index);
    // Removes the first occurrence and answers its index (-1 when absent).
    int Remove(void* item);
    // Removes the first occurrence without deleting it (lnExtracted); answers the item or
    // null when absent.
    void* Extract(void* item);
    int IndexOf(void* item) const;
    void Exchange(int index1, int index2);
    void Move(int curIndex, int newIndex);
    void Clear();
    void Pack();  // removes null items
    // Stable: items that compare equal keep their order.
    void Sort(const TListSortCompare& compare);

protected:
    virtual void Notify(void* item, TListNotification action);

private:
    void CheckIndex(int index) const;
    [[noreturn]] static void RaiseIndexError(int index);

    std::vector<void*> FItems;
};

enum TDuplicates { dupIgnore, dupAccept, dupError };

// The abstract string list: the storage operations are left to the descendant, the text
// forms (Text, CommaText, Names/Values) are built on them here.
class TStrings : public TPersistent {
    PLATFORM_CLASS(TStrings, TPersistent)

    virtual int Count() const = 0;
    virtual String Strings(int index) const = 0;
    virtual void SetStrings(int index, const String& s);
    virtual TObject* Objects(int index) const;
    virtual void SetObjects(int index, TObject* obj);
    String operator[](int index) const { return Strings(index); }

    virtual int Add(const String& s);
    virtual int AddObject(const String& s, TObject* obj);
    void Append(const String& s) { Add(s); }
    void AddStrings(const TStrings* strings);
    virtual void Insert(int index, const String& s) = 0;
    void InsertObject(int index, const String& s, TObject* obj);
    virtual void Delete(int index) = 0;
    virtual void Clear() = 0;
    virtual void Exchange(int index1, int index2);
    virtual void Move(int curIndex, int newIndex);
    virtual int IndexOf(const String& s) const;
    int IndexOfObject(const TObject* obj) const;
    bool Equals(const TStrings* strings) const;

    void Assign(const TPersistent* source) override;

    // Name/value lines "name=value".
    char16_t NameValueSeparator() const { return fNameValueSeparator; }
    void SetNameValueSeparator(char16_t c) { fNameValueSeparator = c; }
    String Names(int index) const;           // empty when the line has no separator
    String ValueFromIndex(int index) const;  // empty when the line has no separator
    void SetValueFromIndex(int index, const String& value);
    virtual int IndexOfName(const String& name) const;
    String Values(const String& name) const;
    // Sets the value of a name, adding a line when needed; an empty value deletes the line.
    void SetValues(const String& name, const String& value);

    // Each line followed by CR LF; reading splits at CR LF, CR and LF.
    String Text() const;
    virtual void SetText(StringView text);
    // Delimiter ",", quote '"'; items with blanks, quotes or commas are quoted.
    String CommaText() const;
    void SetCommaText(StringView text);
    char16_t Delimiter() const { return FDelimiter; }
    void SetDelimiter(char16_t c) { FDelimiter = c; }
    char16_t QuoteChar() const { return FQuoteChar; }
    void SetQuoteChar(char16_t c) { FQuoteChar = c; }
    // With StrictDelimiter only the delimiter separates items; otherwise blanks do too.
    bool StrictDelimiter() const { return fStrictDelimiter; }
    void SetStrictDelimiter(bool value) { fStrictDelimiter = value; }
    String DelimitedText() const;
    void SetDelimitedText(StringView text);

    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return FUpdateCount; }

    // Files and streams hold the text in UTF-8 (written without a byte-order mark; a UTF-8
    // or UTF-16 mark is honoured when reading).
    void LoadFromFile(const String& fileName);
    void LoadFromFile(const std::string& fileNameUtf8);
    void SaveToFile(const String& fileName) const;
    void SaveToFile(const std::string& fileNameUtf8) const;
    virtual void LoadFromStream(TStream* stream);
    virtual void SaveToStream(TStream* stream) const;

protected:
    // Comparison of lines and names; ignores case in the base.
    virtual int CompareStrings(StringView s1, StringView s2) const;
    virtual void SetUpdateState(bool /*updating*/) {}

private:
    String JoinDelimited(char16_t delimiter, char16_t quote, bool strict) const;
    void SplitDelimited(StringView text, char16_t delimiter, char16_t quote, bool strict);

    char16_t fNameValueSeparator = u'=';
    char16_t FDelimiter = u',';
    char16_t FQuoteChar = u'"';
    bool fStrictDelimiter = false;
    int FUpdateCount = 0;
};

class TStringList;
using TStringListSortCompare = std::function<int(TStringList* list, int index1, int index2)>;

class TStringList : public TStrings {
    PLATFORM_CLASS(TStringList, TStrings)

    TStringList() = default;
    explicit TStringList(bool ownsObjects) : fOwnsObjects(ownsObjects) {}
    ~TStringList() override;

    int Count() const override { return static_cast<int>(FItems.size()); }
    String Strings(int index) const override;
    void SetStrings(int index, const String& s) override;  // not on a sorted list
    TObject* Objects(int index) const override;
    void SetObjects(int index, TObject* obj) override;

    int Add(const String& s) override;
    int AddObject(const String& s, TObject* obj) override;
    void Insert(int index, const String& s) override;  // not on a sorted list
    void Delete(int index) override;
    void Clear() override;
    void Exchange(int index1, int index2) override;
    // Not on a sorted list; the line keeps its object, which an owning list does not free.
    void Move(int curIndex, int newIndex) override;
    int IndexOf(const String& s) const override;

    // Binary search of a sorted list: true when found; `index` is where the string is or
    // would be inserted (the first of equal strings).
    virtual bool Find(const String& s, int& index) const;
    virtual void Sort();
    virtual void CustomSort(const TStringListSortCompare& compare);

    bool Sorted() const { return FSorted; }
    void SetSorted(bool value);
    TDuplicates Duplicates() const { return fDuplicates; }
    void SetDuplicates(TDuplicates value) { fDuplicates = value; }
    bool CaseSensitive() const { return FCaseSensitive; }
    void SetCaseSensitive(bool value);
    // An owning list frees the objects of deleted lines.
    bool OwnsObjects() const { return fOwnsObjects; }
    void SetOwnsObjects(bool value) { fOwnsObjects = value; }

    TNotifyEvent OnChange;
    TNotifyEvent OnChanging;

protected:
    int CompareStrings(StringView s1, StringView s2) const override;
    void SetUpdateState(bool updating) override;
    virtual void Changed();
    virtual void Changing();

private:
    struct Item {
        String text;
        TObject* object = nullptr;
    };
    void CheckIndex(int index) const;
    void InsertItem(int index, const String& s, TObject* obj);
    void CheckNotSorted() const;

    std::vector<Item> FItems;
    bool FSorted = false;
    bool FCaseSensitive = false;
    bool fOwnsObjects = false;
    TDuplicates fDuplicates = dupIgnore;
};

}  // namespace platform
