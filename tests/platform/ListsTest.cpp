/*
 * Checks a pointer list and a string list against tables of expected results, and the pointer list
 * also against a plain vector under random edits. The string list tests follow a line through
 * sorting, lookup, splitting into name and value, text forms that must read back to the same
 * lines, and files. Further tests watch the side effects: the notifications for items, the change
 * events, and the lifetime of objects attached to lines. Failed calls are checked twice, for the
 * error they raise and for leaving the list as it was.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/Lists.h"
#include "platform/Streams.h"
#include "platform/TextConvert.h"

namespace platform {
namespace {

std::vector<String> Items(const TStrings& list) {
    std::vector<String> items;
    for (int i = 0; i < list.Count(); ++i) items.push_back(list.Strings(i));
    return items;
}

// Clears first, so a list can be filled again within one test. It adds through Add, so a sorted
// list would apply its own order and duplicates rule.
void Fill(TStrings& list, const std::vector<String>& items) {
    list.Clear();
    for (const String& s : items) list.Add(s);
}

// ---- TList

class TJournalList : public TList {
    PLATFORM_CLASS(TJournalList, TList)
    std::vector<std::pair<intptr_t, TListNotification>> Journal;

protected:
    // Stores the item as a number and does not follow the pointer, as the items in these tests are
    // not real objects.
    void Notify(void* item, TListNotification action) override {
        Journal.emplace_back(reinterpret_cast<intptr_t>(item), action);
    }
};

// Makes an item out of a small number. The result may be stored and compared but not dereferenced,
// and 0 would give a null item.
void* P(intptr_t n) {
    return reinterpret_cast<void*>(n);
}

TEST(ListTest, NotifyReportsEachAddedExtractedAndDeletedItem) {
    TJournalList list;
    list.Add(P(1));
    list.Add(P(2));
    list.Insert(0, P(3));  // 3 1 2
    list.Add(nullptr);     // null items are not reported
    list.Delete(1);        // 3 2 null
    // Extract hands the item back and reports lnExtracted, not lnDeleted, so a list that frees
    // items on deletion can tell the two apart. An item that is not there gives null and no
    // report.
    EXPECT_EQ(list.Extract(P(2)), P(2));
    EXPECT_EQ(list.Extract(P(99)), nullptr);
    // Replacing an item reports the old one as deleted and then the new one as added: {3,
    // lnDeleted}, {4, lnAdded}.
    list.SetItems(0, P(4));  // 4 null
    // Removes the null item, again without a report.
    list.Pack();             // 4
    // Remove answers the index the item had, or -1 when it is not in the list.
    EXPECT_EQ(list.Remove(P(4)), 0);
    EXPECT_EQ(list.Remove(P(4)), -1);
    list.Add(P(5));
    list.Clear();

    using J = std::vector<std::pair<intptr_t, TListNotification>>;
    EXPECT_EQ(list.Journal, (J{{1, lnAdded},
                               {2, lnAdded},
                               {3, lnAdded},
                               {1, lnDeleted},
                               {2, lnExtracted},
                               {3, lnDeleted},
                               {4, lnAdded},
                               {4, lnDeleted},
                               {5, lnAdded},
                               {5, lnDeleted}}));
}

TEST(ListTest, BadIndexesRaiseWithTheIndex) {
    TList list;
    list.Add(P(1));
    list.Add(P(2));
    // The list holds two items. Inserting at 2 would still be valid, as that appends, so the bad
    // case is 3. Exchange(0, 5) must name 5, the index at fault, and a capacity of 1 is refused
    // because it is below the count.
    struct Case {
        const char* what;
        std::function<void()> call;
        const char16_t* message;
    } cases[] = {
        {"Items(-1)", [&] { list.Items(-1); }, u"List index out of bounds (-1)"},
        {"Items(2)", [&] { list.Items(2); }, u"List index out of bounds (2)"},
        {"Delete(2)", [&] { list.Delete(2); }, u"List index out of bounds (2)"},
        {"Insert(3)", [&] { list.Insert(3, P(3)); }, u"List index out of bounds (3)"},
        {"Exchange(0,5)", [&] { list.Exchange(0, 5); }, u"List index out of bounds (5)"},
        {"Move(0,2)", [&] { list.Move(0, 2); }, u"List index out of bounds (2)"},
        {"SetCapacity(1)", [&] { list.SetCapacity(1); }, u"List capacity out of bounds (1)"},
        {"SetCount(-1)", [&] { list.SetCount(-1); }, u"List count out of bounds (-1)"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << " raised nothing";
        } catch (const EListError& e) {
            EXPECT_EQ(e.Message(), c.message) << c.what;
        }
    }
    // None of the refused calls may have added or removed an item.
    EXPECT_EQ(list.Count(), 2);
}

TEST(ListTest, RandomEditsMatchAPlainVector) {
    // The fixed seed gives the same sequence in each run, so a failure can be repeated.
    std::mt19937 random(12345);
    TList list;
    std::vector<void*> model;
    for (int step = 0; step < 2000; ++step) {
        int n = static_cast<int>(model.size());
        // Gives 0 to bound - 1. A bound of 0 would divide by zero, so the cases that need an item
        // check n > 0 first, while the insert uses n + 1 and may also pick the end.
        auto pick = [&](int bound) { return static_cast<int>(random() % unsigned(bound)); };
        // Just 50 different items, so duplicates are frequent and Remove must take the first of
        // them. The + 1 keeps null out.
        void* item = P(pick(50) + 1);
        switch (pick(6)) {
            case 0:
                list.Add(item);
                model.push_back(item);
                break;
            case 1: {
                int at = pick(n + 1);
                list.Insert(at, item);
                model.insert(model.begin() + at, item);
                break;
            }
            case 2:
                if (n > 0) {
                    int at = pick(n);
                    list.Delete(at);
                    model.erase(model.begin() + at);
                }
                break;
            case 3:
                if (n > 0) {
                    int a = pick(n), b = pick(n);
                    // The target index counts after the item has been taken out: moving 0 to 2 in
                    // x y z gives y z x. The model does the same with an erase followed by an
                    // insert.
                    list.Move(a, b);
                    void* moved = model[size_t(a)];
                    model.erase(model.begin() + a);
                    model.insert(model.begin() + b, moved);
                }
                break;
            case 4:
                if (n > 0) {
                    int a = pick(n), b = pick(n);
                    list.Exchange(a, b);
                    std::swap(model[size_t(a)], model[size_t(b)]);
                }
                break;
            case 5: {
                auto it = std::find(model.begin(), model.end(), item);
                int expected = it == model.end() ? -1 : int(it - model.begin());
                // Compared before the model changes; both must answer the index of the first
                // match, or -1.
                ASSERT_EQ(list.Remove(item), expected);
                if (it != model.end()) model.erase(it);
                break;
            }
        }
        // Checked after each step, so a wrong count stops the test where it arises; the contents
        // are compared once after the loop.
        ASSERT_EQ(list.Count(), static_cast<int>(model.size()));
    }
    for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(list.Items(int(i)), model[i]);

    list.Sort([](void* a, void* b) {
        // The items lie between 1 and 50, so the difference fits an int. Its sign is what orders
        // them.
        return static_cast<int>(reinterpret_cast<intptr_t>(a) - reinterpret_cast<intptr_t>(b));
    });
    std::stable_sort(model.begin(), model.end());
    for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(list.Items(int(i)), model[i]);
}

// ---- TStringList

TEST(StringListTest, SortedAddKeepsOrderAndAppliesTheDuplicatesRule) {
    // With dupIgnore the first spelling stays, so "apple" is dropped after "Apple". With dupAccept
    // a new equal line goes behind the ones already there: b, a, B, b becomes a, b, B, b. With
    // case sensitivity b and B are different lines, so dupError lets both in, and b sorts before
    // B, unlike the order of their character codes.
    struct Case {
        TDuplicates duplicates;
        bool caseSensitive;
        std::vector<String> added;
        std::vector<String> expected;  // empty: adding raises
    } cases[] = {
        {dupIgnore,
         false,
         {u"pear", u"Apple", u"fig", u"apple", u"PEAR"},
         {u"Apple", u"fig", u"pear"}},
        {dupAccept, false, {u"b", u"a", u"B", u"b"}, {u"a", u"b", u"B", u"b"}},
        {dupError, false, {u"b", u"a", u"B"}, {}},
        {dupError, true, {u"b", u"a", u"B"}, {u"a", u"b", u"B"}},
        {dupIgnore, false, {u"", u"a", u""}, {u"", u"a"}},
    };
    for (const Case& c : cases) {
        TStringList list;
        list.SetSorted(true);
        list.SetCaseSensitive(c.caseSensitive);
        list.SetDuplicates(c.duplicates);
        if (c.expected.empty()) {
            try {
                for (const String& s : c.added) list.Add(s);
                ADD_FAILURE() << "duplicate accepted";
            } catch (const EListError& e) {
                EXPECT_EQ(e.Message(), u"String list does not allow duplicates");
            }
            // "b" and "a" went in before "B" was refused, and they stay.
            EXPECT_EQ(list.Count(), 2);
            continue;
        }
        for (const String& s : c.added) list.Add(s);
        EXPECT_EQ(Items(list), c.expected) << Utf16ToUtf8(c.added[0]);
    }
}

TEST(StringListTest, FindAnswersThePositionOfOrForTheString) {
    TStringList list;
    list.SetSorted(true);
    list.SetDuplicates(dupAccept);
    // Sorted this gives alpha 0, charlie 1 and 2, delta 3, echo 4. Among equal lines Find answers
    // the first one, so CHARLIE gives 1.
    for (const char16_t* s : {u"delta", u"alpha", u"charlie", u"charlie", u"echo"}) list.Add(s);
    // When nothing matches, index is the place where the key would be inserted: bravo belongs at
    // 1, between alpha and charlie, and zulu at 5, which equals the count.
    struct Case {
        const char16_t* key;
        bool found;
        int index;
    } cases[] = {
        {u"alpha", true, 0}, {u"CHARLIE", true, 1}, {u"echo", true, 4},
        {u"aaa", false, 0},  {u"bravo", false, 1},  {u"zulu", false, 5},
    };
    for (const Case& c : cases) {
        int index = -1;
        EXPECT_EQ(list.Find(c.key, index), c.found) << Utf16ToUtf8(c.key);
        EXPECT_EQ(index, c.index) << Utf16ToUtf8(c.key);
    }
    EXPECT_EQ(list.IndexOf(u"Delta"), 3);
    EXPECT_EQ(list.IndexOf(u"foxtrot"), -1);
}

TEST(StringListTest, SortedListRefusesPositionalChanges) {
    TStringList list;
    list.Add(u"b");
    list.Add(u"a");
    // Turning sorting on orders the lines already present, not just those added later.
    list.SetSorted(true);
    EXPECT_EQ(Items(list), (std::vector<String>{u"a", u"b"}));
    // Placing a line by hand could break the order that Find relies on, so both calls raise and
    // the lines stay.
    EXPECT_THROW(list.Insert(0, u"c"), EListError);
    EXPECT_THROW(list.SetStrings(0, u"c"), EListError);
    EXPECT_EQ(Items(list), (std::vector<String>{u"a", u"b"}));
}

TEST(StringListTest, NamesAndValuesSplitAtTheFirstSeparator) {
    TStringList list;
    // A line without a separator has neither name nor value, whereas "=nameless" has an empty name
    // and a value. In "Url=a=b" the second equals sign belongs to the value.
    Fill(list, {u"Host=localhost", u"plain line", u"Url=a=b", u"Empty=", u"=nameless"});

    struct Case {
        int index;
        const char16_t* name;
        const char16_t* value;
    } lines[] = {
        {0, u"Host", u"localhost"}, {1, u"", u""},         {2, u"Url", u"a=b"},
        {3, u"Empty", u""},         {4, u"", u"nameless"},
    };
    for (const Case& c : lines) {
        EXPECT_EQ(list.Names(c.index), c.name) << c.index;
        EXPECT_EQ(list.ValueFromIndex(c.index), c.value) << c.index;
    }
    EXPECT_EQ(list.Values(u"HOST"), u"localhost");
    EXPECT_EQ(list.Values(u"plain line"), u"");
    EXPECT_EQ(list.IndexOfName(u"url"), 2);
    EXPECT_EQ(list.IndexOfName(u"missing"), -1);

    list.SetValues(u"host", u"db.example");  // replaces, under the name as given now
    list.SetValues(u"Port", u"3306");        // appends
    list.SetValues(u"Url", u"");             // deletes
    // "Empty=" stays, as just setting an empty value deletes a line, and the line without a
    // separator is left alone.
    EXPECT_EQ(Items(list), (std::vector<String>{u"host=db.example", u"plain line", u"Empty=",
                                                u"=nameless", u"Port=3306"}));
}

TEST(StringListTest, TextSplitsAtEveryKindOfLineBreak) {
    // A break ends a line and does not start another, so "one\r\n" is one line and "\r\n" alone is
    // one empty line. CR LF counts as one break: in "b\r\r\nc" the first CR ends b, and the CR LF
    // after it ends an empty line.
    struct Case {
        const char16_t* text;
        std::vector<String> items;
    } cases[] = {
        {u"", {}},
        {u"one", {u"one"}},
        {u"one\r\n", {u"one"}},
        {u"one\r\ntwo\nthree\rfour", {u"one", u"two", u"three", u"four"}},
        {u"\r\n", {u""}},
        {u"a\n\nb\r\r\nc", {u"a", u"", u"b", u"", u"c"}},
        {u"a\n\r", {u"a", u""}},  // LF CR is two breaks
        {u" blanks kept \r\n", {u" blanks kept "}},
    };
    for (const Case& c : cases) {
        TStringList list;
        list.SetText(c.text);
        EXPECT_EQ(Items(list), c.items) << Utf16ToUtf8(c.text);
    }
    TStringList list;
    // The explicit length of 10 is needed, since a string made from the bare literal would end at
    // the NUL.
    list.SetText(String(u"nul\0inside", 10));  // the whole text is read, NULs included
    EXPECT_EQ(list.Strings(0), String(u"nul\0inside", 10));

    Fill(list, {u"a", u"", u"b"});
    // The last line gets a break too, which is why reading the text back does not add an empty
    // line.
    EXPECT_EQ(list.Text(), u"a\r\n\r\nb\r\n");
    list.SetText(list.Text());
    EXPECT_EQ(Items(list), (std::vector<String>{u"a", u"", u"b"}));
}

TEST(StringListTest, CommaTextQuotesWhatNeedsItAndReadsItBack) {
    // A single empty line is written as a pair of quotes, because empty text already stands for a
    // list without lines. Two empty lines need no quotes, as the comma shows them. Blanks, tabs,
    // commas and quotes inside a line make it quoted, and inner quotes are doubled.
    struct Case {
        std::vector<String> items;
        const char16_t* text;
    } cases[] = {
        {{}, u""},
        {{u"a", u"b"}, u"a,b"},
        {{u""}, u"\"\""},
        {{u"", u""}, u","},
        {{u"a", u"", u"b"}, u"a,,b"},
        {{u"a", u""}, u"a,"},
        {{u"two words", u"x"}, u"\"two words\",x"},
        {{u" lead", u"trail "}, u"\" lead\",\"trail \""},
        {{u"say \"hi\""}, u"\"say \"\"hi\"\"\""},
        {{u"1,5", u"2"}, u"\"1,5\",2"},
        {{u"tab\there"}, u"\"tab\there\""},
        {{u"=", u"k=v"}, u"=,k=v"},
    };
    for (const Case& c : cases) {
        TStringList list;
        Fill(list, c.items);
        EXPECT_EQ(list.CommaText(), c.text);
        // The same row is used backwards, so writing and reading must agree.
        TStringList back;
        back.SetCommaText(c.text);
        EXPECT_EQ(Items(back), c.items) << Utf16ToUtf8(c.text);
    }
}

TEST(StringListTest, CommaTextParsingToleratesLooseInput) {
    // A closing quote ends its item even without a comma, so "a"b,c gives three items. Blanks
    // alone give none, but a lone comma separates two empty ones.
    struct Case {
        const char16_t* text;
        std::vector<String> items;
    } cases[] = {
        {u"  a , b  ", {u"a", u"b"}},
        {u"a b", {u"a", u"b"}},  // blanks separate unquoted items
        {u"\"open", {u"open"}},  // an unterminated quote runs to the end
        {u"\"a\"b,c", {u"a", u"b", u"c"}},
        {u"   ", {}},
        {u",", {u"", u""}},
    };
    for (const Case& c : cases) {
        TStringList list;
        list.SetCommaText(c.text);
        EXPECT_EQ(Items(list), c.items) << Utf16ToUtf8(c.text);
    }
}

TEST(StringListTest, StrictDelimitedTextSplitsOnlyAtTheDelimiter) {
    TStringList list;
    list.SetDelimiter(u';');
    list.SetQuoteChar(u'\'');
    // Without this, blanks would separate items as well, and "a b" would become two lines.
    list.SetStrictDelimiter(true);
    list.SetDelimitedText(u"a b; c ;'x;y'");
    EXPECT_EQ(Items(list), (std::vector<String>{u"a b", u" c ", u"x;y"}));
    // In strict mode blanks are written without quotes, so x;y is the one line quoted here.
    EXPECT_EQ(list.DelimitedText(), u"a b; c ;'x;y'");
    // CommaText uses the comma and the double quote whatever the settings above. Now the lines
    // with blanks are quoted, and x;y is not, since a semicolon means nothing there.
    EXPECT_EQ(list.CommaText(), u"\"a b\",\" c \",x;y");
}

TEST(StringListTest, ChangeEventsFireOncePerUpdateBlock) {
    TStringList list;
    int changing = 0, changed = 0;
    list.OnChanging = [&](TObject* sender) {
        EXPECT_EQ(sender, &list);
        ++changing;
    };
    list.OnChange = [&](TObject*) { ++changed; };

    list.Add(u"a");
    EXPECT_EQ(std::make_pair(changing, changed), std::make_pair(1, 1));
    // Replaces the content with three lines but counts as one change, so both counters go from 1
    // to 2.
    list.SetCommaText(u"x,y,z");
    EXPECT_EQ(std::make_pair(changing, changed), std::make_pair(2, 2));
    list.BeginUpdate();
    list.Add(u"b");
    list.Delete(0);
    list.BeginUpdate();
    // Blocks nest: the inner end leaves changed at 2, and the outer end raises it to 3 for the
    // whole block.
    list.EndUpdate();
    EXPECT_EQ(changed, 2);
    list.EndUpdate();
    EXPECT_EQ(std::make_pair(changing, changed), std::make_pair(3, 3));
}

class TCounted : public TObject {
    // Counts itself in the caller's variable while it exists. That variable must outlive the
    // object, so the tests declare it outside the block that holds the list.
    PLATFORM_CLASS(TCounted, TObject)
    explicit TCounted(int* alive) : fAlive(alive) { ++*fAlive; }
    ~TCounted() override { --*fAlive; }

private:
    int* fAlive;
};

TEST(StringListTest, OwningListFreesObjectsOfRemovedLines) {
    int alive = 0;
    {
        // The argument makes the list own the objects attached to its lines; a list made without
        // it leaves them to others.
        TStringList list(true);
        list.AddObject(u"a", new TCounted(&alive));
        list.AddObject(u"b", new TCounted(&alive));
        list.AddObject(u"c", new TCounted(&alive));
        list.Delete(0);
        EXPECT_EQ(alive, 2);
        // The new object makes three for a moment; replacing the old one frees it, and two are
        // left.
        list.SetObjects(0, new TCounted(&alive));
        EXPECT_EQ(alive, 2);
        list.Sort();
        EXPECT_EQ(list.IndexOfObject(list.Objects(1)), 1);
    }
    // The list's destructor has freed the two objects that were still attached.
    EXPECT_EQ(alive, 0);
}

// A moved line takes its object along: an owning list neither frees it on the way nor keeps
// a pointer to a freed one.
TEST(StringListTest, MoveCarriesTheObjectOfAnOwningList) {
    struct Case {
        int from, to;
        std::vector<String> expected;
    };
    const Case cases[] = {
        {0, 2, {u"b", u"c", u"a"}},
        {2, 0, {u"c", u"a", u"b"}},
        {1, 2, {u"a", u"c", u"b"}},
    };
    for (const Case& c : cases) {
        int alive = 0;
        {
            TStringList list(true);
            TObject* objects[3];
            const char16_t* names[] = {u"a", u"b", u"c"};
            // Keeps each pointer aside while handing the object to the list, so the pairs can be
            // compared after the move.
            for (int i = 0; i < 3; ++i) list.AddObject(names[i], objects[i] = new TCounted(&alive));
            list.Move(c.from, c.to);
            EXPECT_EQ(alive, 3) << c.from << "->" << c.to;
            EXPECT_EQ(Items(list), c.expected);
            // The letter of a line gives the index of its first object: 'c' - 'a' is 2. After
            // moving 0 to 2 the lines are b, c, a, so position 0 must hold objects[1].
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(list.Objects(i), objects[list.Strings(i)[0] - u'a']) << i;
        }
        EXPECT_EQ(alive, 0);
    }
}

// A sorted list refuses the move before it changes anything.
TEST(StringListTest, MoveOnASortedListRaisesAndLosesNoLine) {
    TStringList list;
    Fill(list, {u"a", u"b", u"c"});
    list.SetSorted(true);
    EXPECT_THROW(list.Move(0, 2), EListError);
    // A move made of a delete and an insert would have lost "a" if just the insert were refused.
    EXPECT_EQ(Items(list), (std::vector<String>{u"a", u"b", u"c"}));
}

TEST(StringListTest, CustomSortIsStableAndAssignCopiesObjects) {
    TStringList list;
    // Lives on the stack, which is possible because neither list in this test owns its objects.
    TObject marker;
    Fill(list, {u"ccc", u"a", u"bb", u"x", u"yy"});
    list.SetObjects(2, &marker);
    // The comparison gets two indexes, not the lines, and reads the lines from the list. Lines of
    // equal length keep their order, so a stays before x and bb before yy.
    list.CustomSort([](TStringList* l, int a, int b) {
        return static_cast<int>(l->Strings(a).size()) - static_cast<int>(l->Strings(b).size());
    });
    EXPECT_EQ(Items(list), (std::vector<String>{u"a", u"x", u"bb", u"yy", u"ccc"}));

    TStringList copy;
    copy.Assign(&list);
    EXPECT_TRUE(copy.Equals(&list));
    // The marker was set on "bb", which is at index 2 both before and after the sort.
    EXPECT_EQ(copy.Objects(2), &marker);
}

TEST(StringListTest, FileRoundTripInUtf8HonouringByteOrderMarks) {
    std::string path = testing::TempDir() + std::to_string(getpid()) + "_stringlist_roundtrip.txt";
    TStringList list;
    // Covers two-byte and three-byte UTF-8 and a character outside the basic plane, a surrogate
    // pair in UTF-16 that must become one sequence of four bytes. The empty line must survive as
    // well.
    Fill(list, {u"Z\u00fcrich", u"", u"\u65e5\u672c \U0001F600"});
    list.SaveToFile(path);
    {
        // The inner block closes the stream before the file is loaded again and later overwritten.
        TFileStream file(path, fmOpenRead);
        std::vector<uint8_t> bytes = file.ReadRemaining();
        // The file is written as UTF-8 without a byte order mark, with CR LF after each line.
        std::string expected = "Z\xC3\xBCrich\r\n\r\n\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\r\n";
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
    }
    TStringList back;
    back.LoadFromFile(Utf8ToUtf16(path));
    EXPECT_EQ(Items(back), Items(list));

    // The marks choose the encoding: EF BB BF for UTF-8, FF FE for UTF-16 with the low byte first,
    // FE FF with the high byte first. The mark itself must not show up in the first line. Explicit
    // lengths keep the zero bytes in the literals.
    struct Case {
        std::string bytes;
        std::vector<String> items;
    } cases[] = {
        {"\xEF\xBB\xBFone\ntwo", {u"one", u"two"}},
        {std::string("\xFF\xFEh\0i\0\n\0", 8), {u"hi"}},
        {std::string("\xFE\xFF\0h\0i", 6), {u"hi"}},
    };
    for (const Case& c : cases) {
        {
            // Replaces the former content, and closes the stream at the end of the block so that
            // LoadFromFile sees all bytes.
            TFileStream file(path, fmCreate);
            file.WriteBuffer(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
        }
        back.LoadFromFile(path);
        EXPECT_EQ(Items(back), c.items);
    }
    std::remove(path.c_str());
}

}  // namespace
}  // namespace platform
