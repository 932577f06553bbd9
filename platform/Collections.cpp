/*
 * Keeps ordered lists of items that know their collection, and saves or loads object properties as
 * a tree of named entries. An item joins through InsertItem and leaves through RemoveItem, also
 * from its own destructor; Notify reports such changes, or holds the report back while an update
 * section is open. For storage, an object describes its properties in DefineProperties: under
 * TWriter those calls fill a TStoredNode, under TReader they read it back. Each stored item is a
 * node of its own, so collections can nest.
 */
#include "platform/Collections.h"

#include <algorithm>

#include "platform/Guards.h"
#include "platform/StringUtils.h"

namespace platform {

// ---- TCollectionItem -------------------------------------------------------------------

TCollectionItem::TCollectionItem(TCollection* collection) {
    SetCollection(collection);
}

TCollectionItem::~TCollectionItem() {
    if (FCollection != nullptr) FCollection->RemoveItem(this);
}

// Leaves the old collection before joining the new one at its end, so the item is not in two lists
// at once. The new collection gives it a new ID.
void TCollectionItem::SetCollection(TCollection* value) {
    if (value == FCollection) return;
    if (FCollection != nullptr) FCollection->RemoveItem(this);
    if (value != nullptr) value->InsertItem(this, value->Count());
}

TPersistent* TCollectionItem::GetOwner() const {
    return FCollection;
}

int TCollectionItem::Index() const {
    if (FCollection == nullptr) return -1;
    auto& items = FCollection->FItems;
    return static_cast<int>(std::find(items.begin(), items.end(), this) - items.begin());
}

void TCollectionItem::SetIndex(int value) {
    int current = Index();
    if (current < 0 || current == value) return;
    auto& items = FCollection->FItems;
    // The limit is the last position, as the item is taken out before it is put back. Moving A in
    // A B C D to 2 gives B C D and then B C A D, so the item ends up at the requested index.
    value = std::clamp(value, 0, static_cast<int>(items.size()) - 1);
    items.erase(items.begin() + current);
    items.insert(items.begin() + value, this);
    Changed(true);
}

String TCollectionItem::GetDisplayName() const {
    return ClassName();
}

void TCollectionItem::Changed(bool allItems) {
    if (FCollection != nullptr) FCollection->Notify(allItems ? nullptr : this);
}

// ---- TCollection -----------------------------------------------------------------------

TCollection::~TCollection() {
    // No notifications while the collection itself goes.
    ++FUpdateCount;
    // Clear runs its own update section; the extra count keeps EndUpdate from reaching zero and
    // calling Update.
    Clear();
}

TCollectionItem* TCollection::Items(int index) const {
    if (index < 0 || index >= Count())
        throw EListError(Format(u"List index out of bounds (%d)", {index}));
    return FItems[static_cast<size_t>(index)];
}

TCollectionItem* TCollection::Add() {
    return Insert(Count());
}

TCollectionItem* TCollection::Insert(int index) {
    // Owns the item until it is in the list: if InsertItem throws, the item is destroyed, and its
    // destructor takes it out again if it was added. NewItem must return an item that is not yet
    // in the list, as InsertItem does not look for duplicates.
    std::unique_ptr<TCollectionItem> item(NewItem());
    InsertItem(item.get(), std::clamp(index, 0, Count()));
    return item.release();
}

void TCollection::Delete(int index) {
    Free(Items(index));
}

void TCollection::Clear() {
    if (FItems.empty()) return;
    // The section turns the removals into a single Update. The loop below ends because each
    // destroyed item removes itself from FItems.
    auto update = UpdateSection(*this);
    while (!FItems.empty()) Free(FItems.back());
    fChangedInUpdate = true;
}

TCollectionItem* TCollection::FindItemID(int id) const {
    for (TCollectionItem* item : FItems)
        if (item->FID == id) return item;
    return nullptr;
}

// Only the outermost call reports, and only after a change. The flag is cleared before Update, so
// an update section opened inside it does not report the same change again.
void TCollection::EndUpdate() {
    if (FUpdateCount > 0) --FUpdateCount;
    if (FUpdateCount == 0 && fChangedInUpdate) {
        fChangedInUpdate = false;
        Update(nullptr);
    }
}

void TCollection::Assign(const TPersistent* source) {
    const auto* other = dynamic_cast<const TCollection*>(source);
    if (other == nullptr) {
        TPersistent::Assign(source);
        return;
    }
    // Without this test Clear would destroy the very items about to be copied.
    if (other == this) return;
    auto update = UpdateSection(*this);
    Clear();
    for (TCollectionItem* item : other->FItems) Add()->Assign(item);
    // Makes the assignment count as a change even when both collections were empty.
    fChangedInUpdate = true;
}

void TCollection::Changed() {
    Notify(nullptr);
}

void TCollection::InsertItem(TCollectionItem* item, int index) {
    FItems.insert(FItems.begin() + index, item);
    item->FCollection = this;
    item->FID = FNextID++;
    Notify(nullptr);
}

// Only unlinks the item; deleting it stays with the caller. The back pointer is cleared before
// Notify, so Update finds the item already detached.
void TCollection::RemoveItem(TCollectionItem* item) {
    auto found = std::find(FItems.begin(), FItems.end(), item);
    if (found == FItems.end()) return;
    FItems.erase(found);
    item->FCollection = nullptr;
    Notify(nullptr);
}

void TCollection::Notify(TCollectionItem* item) {
    if (FUpdateCount > 0) {
        fChangedInUpdate = true;
        return;
    }
    Update(item);
}

// ---- Stored description tree -----------------------------------------------------------

const TStoredEntry* TStoredNode::Find(StringView name) const {
    for (const TStoredEntry& entry : Entries)
        if (entry.Name == name) return &entry;
    return nullptr;
}

// An existing entry is reset first, so nothing of its former kind stays behind. Use the reference
// before the next Put on this node, which may grow Entries.
TStoredEntry& TStoredNode::Put(StringView name, TStoredEntry::Kind kind) {
    auto found = std::find_if(Entries.begin(), Entries.end(),
                              [&](const TStoredEntry& entry) { return entry.Name == name; });
    TStoredEntry& entry = found != Entries.end() ? *found : Entries.emplace_back();
    entry = TStoredEntry{};
    entry.Name = String(name);
    entry.EntryKind = kind;
    return entry;
}

// An empty collection passes hasData as False, so the writer stores no entry; a reader that finds
// no entry leaves its collection as it is.
void TFiler::DefineCollection(StringView name, TCollection& collection) {
    DefineItemList(
        name, collection.Count(),
        [&collection](int index) -> TPersistent& { return *collection.Items(index); },
        [&collection](int count, const TReadItem& readItem) {
            // The items are replaced in one update section.
            auto update = UpdateSection(collection);
            collection.Clear();
            for (int i = 0; i < count; ++i) readItem(i, *collection.Add());
        },
        collection.Count() > 0);
}

void TWriter::DefineProperty(StringView name, const TValueReader&, const TValueWriter& writeData,
                             bool hasData) {
    if (!hasData || !writeData) return;
    fNode.Put(name, TStoredEntry::ekValue).Value = writeData();
}

void TWriter::DefineBinaryProperty(StringView name, const TStreamProc&,
                                   const TStreamProc& writeData, bool hasData) {
    if (!hasData || !writeData) return;
    TBytesStream stream;
    writeData(stream);
    fNode.Put(name, TStoredEntry::ekBinary).Bytes = stream.TakeBytes();
}

void TWriter::DefineItemList(StringView name, int count, const TItemAt& itemAt, const TItemsReader&,
                             bool hasData) {
    if (!hasData || !itemAt) return;
    TStoredEntry& entry = fNode.Put(name, TStoredEntry::ekCollection);
    // A negative count becomes an empty list here; cast directly to size_t it would be a huge
    // size.
    entry.Items.resize(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        TWriter itemWriter(entry.Items[static_cast<size_t>(i)]);
        itemAt(i).DefineProperties(&itemWriter);
    }
}

void TReader::DefineProperty(StringView name, const TValueReader& readData, const TValueWriter&,
                             bool) {
    // A missing entry is no error: the property keeps the value it has. An entry of another kind
    // raises EReadError.
    const TStoredEntry* entry = fNode.Find(name);
    if (entry == nullptr || !readData) return;
    if (entry->EntryKind != TStoredEntry::ekValue) InvalidStoredValue(name);
    readData(entry->Value);
}

void TReader::DefineBinaryProperty(StringView name, const TStreamProc& readData, const TStreamProc&,
                                   bool) {
    const TStoredEntry* entry = fNode.Find(name);
    if (entry == nullptr || !readData) return;
    if (entry->EntryKind != TStoredEntry::ekBinary) InvalidStoredValue(name);
    TBytesStream stream(entry->Bytes);
    readData(stream);
}

void TReader::DefineItemList(StringView name, int, const TItemAt&, const TItemsReader& readItems,
                             bool) {
    const TStoredEntry* entry = fNode.Find(name);
    if (entry == nullptr || !readItems) return;
    if (entry->EntryKind != TStoredEntry::ekCollection) InvalidStoredValue(name);
    readItems(static_cast<int>(entry->Items.size()), [entry](int index, TPersistent& item) {
        TReader itemReader(entry->Items.at(static_cast<size_t>(index)));
        item.DefineProperties(&itemReader);
    });
}

void InvalidStoredValue(StringView name) {
    throw EReadError(u"Invalid property value of " + String(name));
}

String StoredText(const Variant& value, StringView name) {
    if (!VarIsStr(value)) InvalidStoredValue(name);
    return VarToStr(value);
}

int64_t StoredInteger(const Variant& value, StringView name) {
    // A Boolean is refused by its own test, so a stored True is not read as a number.
    if (!VarIsOrdinal(value) || value.Type() == varBoolean) InvalidStoredValue(name);
    return value.AsInt64();
}

bool StoredBoolean(const Variant& value, StringView name) {
    if (value.Type() != varBoolean) InvalidStoredValue(name);
    return value.AsBoolean();
}

// The node is not emptied first: entries that the object does not write again keep their old
// content.
void WriteStoredProperties(TPersistent& object, TStoredNode& node, TPersistent* ancestor) {
    TWriter writer(node);
    writer.SetAncestor(ancestor);
    object.DefineProperties(&writer);
}

void ReadStoredProperties(TPersistent& object, const TStoredNode& node) {
    TReader reader(node);
    object.DefineProperties(&reader);
}

}  // namespace platform
