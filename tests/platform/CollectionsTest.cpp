/*
 * Checks an owned item list through its change notifications, its copying and its storage. The
 * recording collection logs what its Update hook receives, null for a change of the list and an
 * item for a change of that item alone, so a test can compare a whole log at once. The second test
 * takes one collection through Assign, then through a writer and a reader that share one stored
 * node.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Collections.h"
#include "platform/Exceptions.h"
#include "platform/TextConvert.h"

namespace platform {
namespace {

class TTaggedItem : public TCollectionItem {
    PLATFORM_CLASS(TTaggedItem, TCollectionItem)

    explicit TTaggedItem(TCollection* collection = nullptr) : TCollectionItem(collection) {}
    String tag;
    // Stores the tag before notifying, because Update logs the item's tag and has to see the new
    // one.
    void SetTag(const String& value) {
        tag = value;
        Changed(false);
    }
    void DefineProperties(TFiler* filer) override {
        // The last argument keeps an empty tag out of the stored entry. Reading such an entry back
        // leaves the new item's tag empty, so nothing is lost.
        filer->DefineProperty(
            u"Tag", [this](const Variant& v) { tag = VarToStr(v); },
            [this] { return Variant(tag); }, !tag.empty());
    }

protected:
    void AssignTo(TPersistent* dest) const override {
        if (auto* item = dynamic_cast<TTaggedItem*>(dest)) {
            item->tag = tag;
            return;
        }
        TCollectionItem::AssignTo(dest);
    }
};

// Records every change notification: "*" for the list, the item's tag for one item.
class TRecordingCollection : public TCollection {
    PLATFORM_CLASS(TRecordingCollection, TCollection)

    std::vector<std::string> told;
    TTaggedItem* Item(int i) const { return static_cast<TTaggedItem*>(Items(i)); }
    // Writes the field directly instead of calling SetTag, so an add logs one "*" and no second
    // entry for the tag.
    TTaggedItem* AddTagged(const char16_t* tag) {
        auto* item = static_cast<TTaggedItem*>(Add());
        item->tag = tag;
        return item;
    }
    std::string Tags() const {
        std::string out;
        for (TCollectionItem* item : *this)
            out += Utf16ToUtf8(static_cast<TTaggedItem*>(item)->tag) + ";";
        return out;
    }

protected:
    // The static casts in this class rely on this being the source of its items.
    TCollectionItem* NewItem() override { return new TTaggedItem(); }
    void Update(TCollectionItem* item) override {
        told.push_back(item ? Utf16ToUtf8(static_cast<TTaggedItem*>(item)->tag) : "*");
    }
};

TEST(CollectionTest, ListChangesNotifyOnceAndUpdateSectionsDeferThem) {
    TRecordingCollection c;
    c.AddTagged(u"a");
    c.AddTagged(u"b");
    static_cast<TTaggedItem*>(c.Insert(1))->tag = u"x";
    EXPECT_EQ(c.Tags(), "a;x;b;");
    c.Item(2)->SetIndex(0);
    EXPECT_EQ(c.Tags(), "b;a;x;");
    c.Item(1)->SetTag(u"A");
    c.Delete(0);
    EXPECT_EQ(c.Tags(), "A;x;");
    // The first four entries are two adds, the insert and the move; "A" is the tag change and the
    // last "*" the delete.
    EXPECT_EQ(c.told, (std::vector<std::string>{"*", "*", "*", "*", "A", "*"}));
    EXPECT_EQ(c.Item(0)->Index(), 0);
    EXPECT_THROW(c.Items(2), EListError);

    c.told.clear();
    c.BeginUpdate();
    c.Item(0)->SetTag(u"B");
    c.Clear();
    c.AddTagged(u"n");
    EXPECT_TRUE(c.told.empty());
    // The tag change, the clear and the add made since BeginUpdate arrive as one list
    // notification.
    c.EndUpdate();
    EXPECT_EQ(c.told, (std::vector<std::string>{"*"}));

    // An item freed on its own leaves the list.
    Free(c.Item(0));
    EXPECT_EQ(c.Count(), 0);
}

TEST(CollectionTest, AssignCopiesItemsAndTheFilerRoundTripsThem) {
    TRecordingCollection source;
    source.AddTagged(u"p");
    source.AddTagged(u"");
    TRecordingCollection copy;
    copy.AddTagged(u"old");
    // Drops the entry for adding "old", so the log checked below holds the notification of Assign
    // alone.
    copy.told.clear();
    copy.Assign(&source);
    EXPECT_EQ(copy.Tags(), "p;;");
    EXPECT_EQ(copy.told, (std::vector<std::string>{"*"}));

    TStoredNode node;
    TWriter writer(node);
    writer.DefineCollection(u"Items", source);
    ASSERT_NE(node.Find(u"Items"), nullptr);
    EXPECT_EQ(node.Find(u"Items")->Items.size(), 2u);
    EXPECT_EQ(node.Find(u"Items")->Items[1].Entries.size(), 0u);  // nothing to store

    TRecordingCollection read;
    TReader reader(node);
    reader.DefineCollection(u"Items", read);
    EXPECT_EQ(read.Tags(), "p;;");

    // An entry of the wrong kind is refused and leaves the collection as it was.
    TStoredNode wrong;
    wrong.Put(u"Items", TStoredEntry::ekValue).Value = Variant(1);
    TReader wrongReader(wrong);
    EXPECT_THROW(wrongReader.DefineCollection(u"Items", read), EReadError);
    EXPECT_EQ(read.Tags(), "p;;");
}

}  // namespace
}  // namespace platform
