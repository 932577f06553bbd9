/*
 * Checks a key comparison that folds ASCII case, two string-keyed lists and an object list that
 * frees its items. The keyed lists append while unsorted; after Sort() an Add picks its own place
 * and throws on a key that differs only in case, so tests of ordering call Sort() first. One test
 * replays random adds against a std::map, with Folded() as its own statement of the order.
 * Ownership is watched through a counter that a test object's destructor raises.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "foundation/CRTypes.h"
#include "platform/TextConvert.h"

namespace dal {
namespace {

using platform::String;

// Folds to upper case, and the direction matters: '_' (95) lies between 'A' (65) and 'a' (97), so
// folding to lower case would order the model differently from the list. Works on its own copy of
// the text.
String Folded(String s) {
    for (char16_t& c : s)
        if (c >= u'a' && c <= u'z') c -= 32;
    return s;
}

TEST(CompareKeysTest, FoldsOnlyAsciiLettersAndSortsPrefixFirst) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        int sign;
    };
    // "a" folds to 65 and so comes before "_" at 95, while "[" at 91 comes after "b" folded to 66.
    // The accented pair stays unfolded, 233 against 201, which gives 1.
    const Case cases[] = {
        {u"select", u"SELECT", 0}, {u"Select", u"selecT", 0}, {u"\u00e9", u"\u00c9", 1},
        {u"SEL", u"SELECT", -1},   {u"", u"A", -1},           {u"a", u"_", -1},
        {u"[", u"b", 1},           {u"ORDER", u"OR", 1},
    };
    for (const Case& c : cases) {
        const int result = CompareKeys(c.a, c.b);
        // Reduces the result to -1, 0 or 1, since only its sign is promised.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << platform::Utf16ToUtf8(c.a);
    }
}

// Random adds to a sorted map against a map keyed by the folded text: every Add must land
// at its insertion point, and a key present in any case must be refused untouched.
TEST(TIntValueStringListTest, SortedAdd_InsertsAtItsPlaceAndRefusesDuplicates) {
    std::mt19937 random(7);
    // Seven letters fold to four, so keys of one to three characters give only 4 + 16 + 64 = 84
    // different ones and 400 steps must meet many duplicates. The modulus of 7 keeps the
    // terminating zero out.
    const char16_t letters[] = u"aAbBcC_";
    TIntValueStringList list;
    list.Sort();
    std::map<String, int> model;
    for (int step = 0; step < 400; ++step) {
        String key;
        const int length = 1 + random() % 3;
        for (int i = 0; i < length; ++i) key += letters[random() % 7];
        // The first model key not below the new one is either its duplicate or the item it must
        // precede. With A and C stored, "b" stops at C and the expected index is 1.
        const auto place = model.lower_bound(Folded(key));
        if (place != model.end() && place->first == Folded(key)) {
            const int countBefore = list.Count();
            EXPECT_THROW(list.Add(key, step), platform::Exception);
            EXPECT_EQ(list.Count(), countBefore);
            continue;
        }
        const int expected = static_cast<int>(std::distance(model.begin(), place));
        EXPECT_EQ(list.Add(key, step), expected);
        model.emplace(Folded(key), step);
    }
    ASSERT_EQ(list.Count(), static_cast<int>(model.size()));
    int i = 0;
    for (const auto& [key, value] : model) {
        // The list keeps the case a key was added with, so it is folded before the comparison.
        EXPECT_EQ(Folded(list.GetKey(i)), key);
        EXPECT_EQ(list.GetValue(i), value);
        EXPECT_EQ(list.IndexOf(key), i);
        ++i;
    }
}

TEST(TIntValueStringListTest, SortedAdd_DuplicateMessageQuotesTheKeyAsPassed) {
    TIntValueStringList list;
    list.Add(u"SELECT", 147);
    list.Sort();
    try {
        list.Add(u"select", 1);
        FAIL() << "duplicate accepted";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(), u"String \"select\" is already in the list");
    }
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.IndexOf(u"Select"), 0);
}

TEST(TIntValueStringListTest, Unsorted_AppendsDuplicatesAndFindsTheFirst) {
    TIntValueStringList list;
    // Starts at -1 so that the 0 written by a failed lookup shows.
    int value = -1;
    EXPECT_EQ(list.IndexOf(u"X"), -1);
    EXPECT_FALSE(list.TryGetValue(u"X", value));
    EXPECT_EQ(value, 0);

    EXPECT_EQ(list.Add(u"b", 1), 0);
    EXPECT_EQ(list.Add(u"a", 2), 1);
    EXPECT_EQ(list.Add(u"B", 3), 2);
    EXPECT_EQ(list.IndexOf(u"b"), 0);
    EXPECT_TRUE(list.TryGetValue(u"B", value));
    EXPECT_EQ(value, 1);
}

TEST(TIntValueStringListTest, Clear_KeepsTheListSorted) {
    TIntValueStringList list;
    list.Sort();
    list.Add(u"M", 1);
    list.Clear();
    EXPECT_EQ(list.Add(u"Z", 1), 0);
    // Index 0 proves the order is still kept; an appending list would answer 1.
    EXPECT_EQ(list.Add(u"A", 2), 0);
    EXPECT_THROW(list.Add(u"a", 3), platform::Exception);
}

TEST(TIntValueStringListTest, AssignIntoSorted_RaisesAtTheRepeatKeepingEarlierPairs) {
    TIntValueStringList source;
    source.Add(u"C", 1);
    source.Add(u"A", 2);
    source.Add(u"c", 3);
    source.Add(u"B", 4);
    TIntValueStringList target;
    target.Sort();
    target.Add(u"OLD", 0);
    // Assign drops OLD, then adds C and A; "c" repeats C and throws, so B is never reached and two
    // pairs remain.
    EXPECT_THROW(target.Assign(source), platform::Exception);
    ASSERT_EQ(target.Count(), 2);
    EXPECT_EQ(target.GetKey(0), u"A");
    EXPECT_EQ(target.GetKey(1), u"C");

    TIntValueStringList unsortedTarget;
    unsortedTarget.Assign(source);
    ASSERT_EQ(unsortedTarget.Count(), 4);
    EXPECT_EQ(unsortedTarget.GetKey(2), u"c");
}

TEST(TIntValueStringListTest, BadIndex_RaisesListError) {
    TIntValueStringList list;
    list.Add(u"A", 1);
    EXPECT_THROW(list.GetKey(1), platform::EListError);
    EXPECT_THROW(list.GetValue(-1), platform::EListError);
    EXPECT_THROW(list.SetValue(1, 0), platform::EListError);
    EXPECT_THROW(list.Delete(1), platform::EListError);
    // Insert takes indexes up to Count, here 1, while the other calls need an index below Count.
    EXPECT_THROW(list.Insert(2, u"B", 0), platform::EListError);
    list.Insert(1, u"B", 2);  // at Count: appends
    list.Delete(0);
    EXPECT_EQ(list.GetKey(0), u"B");
}

class NoEmptyKeys : public TStrValueStringList {
protected:
    void CheckItem(const String& key, const String&) override {
        if (key.empty()) throw platform::Exception(u"empty key");
    }
};

TEST(TStrValueStringListTest, CheckItem_RefusesBeforeEveryInsertion) {
    NoEmptyKeys list;
    list.Add(u"Host", u"example");
    EXPECT_THROW(list.Add(u"", u"x"), platform::Exception);
    EXPECT_THROW(list.Insert(0, u"", u"x"), platform::Exception);
    EXPECT_EQ(list.Count(), 1);

    String value = u"stale";
    EXPECT_FALSE(list.TryGetValue(u"Accept", value));
    EXPECT_EQ(value, u"");
    EXPECT_TRUE(list.TryGetValue(u"HOST", value));
    EXPECT_EQ(value, u"example");
}

class Tracked : public platform::TObject {
public:
    // Keeps a reference, so the counter must outlive every object that reports to it.
    explicit Tracked(int& destroyed) : fDestroyed(destroyed) {}
    ~Tracked() override { ++fDestroyed; }

private:
    int& fDestroyed;
};

TEST(TCRObjectListTest, DeleteFreesExtractDoesNot) {
    int destroyed = 0;
    Tracked* kept = new Tracked(destroyed);
    {
        TCRObjectList list;
        list.Add(new Tracked(destroyed));
        list.Add(kept);
        list.Add(new Tracked(destroyed));
        list.Add(new Tracked(destroyed));

        list.Delete(0);
        EXPECT_EQ(destroyed, 1);
        // Extract gives the object back to the caller, which is why `kept` is deleted by hand at
        // the end.
        EXPECT_EQ(list.Extract(kept), kept);
        EXPECT_EQ(destroyed, 1);
        list.SetItems(0, new Tracked(destroyed));  // the replaced item goes
        EXPECT_EQ(destroyed, 2);
        EXPECT_EQ(list.Count(), 2);
    }
    // One deleted, one replaced and two still held make 4; `kept` is not among them.
    EXPECT_EQ(destroyed, 4);  // the list's end frees what it still holds
    delete kept;
}

}  // namespace
}  // namespace dal
