#pragma once

// Collections of owned items (a command's macros, a component's stored lists) and the filer
// through which persistent objects declare stored entries that are not plain properties.
//
// A stored description is an in-memory tree: each node holds named entries, each entry a
// value, raw bytes or a collection of item nodes. There is no file format; a component's
// extra entries ("Data", "ExtDataType", ...) are written into and read from such a tree.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Objects.h"
#include "platform/Streams.h"
#include "platform/Variants.h"

namespace platform {

class TCollection;

class TCollectionItem : public TPersistent {
    PLATFORM_CLASS(TCollectionItem, TPersistent)

    // With a collection the item is appended to it, and the collection owns it.
    explicit TCollectionItem(TCollection* collection = nullptr);
    // Leaves the collection, which is told of the change.
    ~TCollectionItem() override;

    TCollection* Collection() const { return FCollection; }
    // Moves the item into another collection (or out of any, for null).
    void SetCollection(TCollection* value);
    TPersistent* GetOwner() const override;
    // Unique within the collection's life, for items that must be told apart after moves.
    int ID() const { return FID; }
    int Index() const;
    // Moves the item to a new position (clamped to the list).
    void SetIndex(int value);
    // The class name when a descendant has no better text.
    virtual String GetDisplayName() const;

protected:
    // Tells the collection: `allItems` for a change that touches every item.
    void Changed(bool allItems);

private:
    friend class TCollection;
    TCollection* FCollection = nullptr;
    int FID = 0;
};

class TCollection : public TPersistent {
    PLATFORM_CLASS(TCollection, TPersistent)

    TCollection() = default;
    ~TCollection() override;
    TCollection(const TCollection&) = delete;
    TCollection& operator=(const TCollection&) = delete;

    int Count() const { return static_cast<int>(FItems.size()); }
    // EListError "List index out of bounds (%d)" outside the list.
    TCollectionItem* Items(int index) const;
    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

    // A new item of the collection's item class, appended.
    TCollectionItem* Add();
    // A new item at index (clamped to the list).
    TCollectionItem* Insert(int index);
    // Frees the item at index.
    void Delete(int index);
    // Frees every item.
    void Clear();
    TCollectionItem* FindItemID(int id) const;

    // Changes inside an update section are told once, when the last section closes.
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    int UpdateCount() const { return FUpdateCount; }

    // From a collection: the items are replaced by new items assigned from the source's,
    // with one change notification.
    void Assign(const TPersistent* source) override;

protected:
    // The collection's item class: a new item, not yet in any collection.
    virtual TCollectionItem* NewItem() { return new TCollectionItem(); }
    // After a change of one item (item set) or of the list or all items (null); never
    // inside an update section.
    virtual void Update(TCollectionItem*) {}
    // The changed notification: Update now, or once at the end of the update section.
    void Changed();

private:
    friend class TCollectionItem;
    void InsertItem(TCollectionItem* item, int index);
    void RemoveItem(TCollectionItem* item);
    void Notify(TCollectionItem* item);

    std::vector<TCollectionItem*> FItems;
    int FUpdateCount = 0;
    int FNextID = 0;
    bool fChangedInUpdate = false;
};

// ---- The stored description tree ----------------------------------------------------------

struct TStoredNode;

// One named entry: a value, raw bytes, or a collection of item nodes.
struct TStoredEntry {
    enum Kind : uint8_t { ekValue, ekBinary, ekCollection };
    String Name;
    Kind EntryKind = ekValue;
    Variant Value;
    std::vector<uint8_t> Bytes;
    std::vector<TStoredNode> Items;
};

struct TStoredNode {
    std::vector<TStoredEntry> Entries;
    // The entry of that name (exact), or null.
    const TStoredEntry* Find(StringView name) const;
    // A new or the existing entry of that name, emptied and of the given kind.
    TStoredEntry& Put(StringView name, TStoredEntry::Kind kind);
};

// The filer an object's DefineProperties talks to: the same declarations serve writing and
// reading. A reader calls a declared entry's read procedure when the node holds the entry;
// a writer calls the write procedure when `hasData` says there is something to store.
class TFiler {
public:
    using TValueReader = std::function<void(const Variant& value)>;
    using TValueWriter = std::function<Variant()>;
    using TStreamProc = std::function<void(TStream& stream)>;
    // Item lists: the item at an index while writing; while reading, a procedure that lets an
    // item declare its entries on the stored node of that index.
    using TItemAt = std::function<TPersistent&(int index)>;
    using TReadItem = std::function<void(int index, TPersistent& item)>;
    using TItemsReader = std::function<void(int count, const TReadItem& readItem)>;

    virtual ~TFiler() = default;

    // The object this one is compared with while writing (an inherited description); null
    // when there is none. Writers of defaults test it to skip unchanged entries.
    TPersistent* Ancestor() const { return fAncestor; }
    void SetAncestor(TPersistent* value) { fAncestor = value; }

    virtual void DefineProperty(StringView name, const TValueReader& readData,
                                const TValueWriter& writeData, bool hasData) = 0;
    virtual void DefineBinaryProperty(StringView name, const TStreamProc& readData,
                                      const TStreamProc& writeData, bool hasData) = 0;
    // An entry of item nodes for a list the owner keeps itself (not a TCollection): a writer
    // stores `count` items, each through its own DefineProperties, when `hasData` says so; a
    // reader hands readItems the number of stored nodes, and the owner makes the items.
    virtual void DefineItemList(StringView name, int count, const TItemAt& itemAt,
                                const TItemsReader& readItems, bool hasData) = 0;
    // A collection entry: each item node is read into a new item through the item's own
    // DefineProperties; written when the collection has items.
    void DefineCollection(StringView name, TCollection& collection);

private:
    TPersistent* fAncestor = nullptr;
};

class TWriter : public TFiler {
public:
    explicit TWriter(TStoredNode& node) : fNode(node) {}
    void DefineProperty(StringView name, const TValueReader& readData,
                        const TValueWriter& writeData, bool hasData) override;
    void DefineBinaryProperty(StringView name, const TStreamProc& readData,
                              const TStreamProc& writeData, bool hasData) override;
    void DefineItemList(StringView name, int count, const TItemAt& itemAt,
                        const TItemsReader& readItems, bool hasData) override;

private:
    TStoredNode& fNode;
};

class TReader : public TFiler {
public:
    explicit TReader(const TStoredNode& node) : fNode(node) {}
    void DefineProperty(StringView name, const TValueReader& readData,
                        const TValueWriter& writeData, bool hasData) override;
    // The procedure reads the entry's bytes from a stream positioned at their start.
    void DefineBinaryProperty(StringView name, const TStreamProc& readData,
                              const TStreamProc& writeData, bool hasData) override;
    void DefineItemList(StringView name, int count, const TItemAt& itemAt,
                        const TItemsReader& readItems, bool hasData) override;

private:
    const TStoredNode& fNode;
};

// EReadError "Invalid property value of <name>": the entry is not of its property's kind or
// range.
[[noreturn]] void InvalidStoredValue(StringView name);
// A stored value read as the kind its property expects; another kind is InvalidStoredValue.
String StoredText(const Variant& value, StringView name);
int64_t StoredInteger(const Variant& value, StringView name);
bool StoredBoolean(const Variant& value, StringView name);

// The object's declared entries into a node (compared with an ancestor when given), and
// back.
void WriteStoredProperties(TPersistent& object, TStoredNode& node, TPersistent* ancestor = nullptr);
void ReadStoredProperties(TPersistent& object, const TStoredNode& node);

}  // namespace platform
