/*
 * Checks macros, the named pieces of text that replace references such as &T in a statement, from
 * scanning and expanding to storing. Scan builds the list from the references in a text, Expand
 * puts the values in, and the remaining tests cover change notifications, typed access to a value
 * and the stored forms. Which references count is decided by the parser class given to the list,
 * so it has to be set before Scan or Expand. Results are mostly compared as the short text that
 * Describe makes of a list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/access/DBAccessMacros.h"
#include "mysql/MyParser.h"
#include "platform/Collections.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/TextConvert.h"

namespace dal {
namespace {

using platform::String;
using platform::Utf16ToUtf8;

// A lexer that also takes numbers as macro names, as some dialects do.
class NumericNameParserClass : public TSQLParserClassOf<TSQLParser> {
public:
    bool IsNumericMacroNameAllowed() const override { return true; }
};

// The list is given a pointer to the parser class, so the instance is static and outlives every
// list that uses it.
const TSQLParserClass* NumericNames() {
    static const NumericNameParserClass instance;
    return &instance;
}

struct MacroSetting {
    const char16_t* name;
    const char16_t* value;
    bool active = true;
};

// The name is set before the value and the state, and the macros are appended in the order given,
// so the tests can reach them by index.
void Fill(TMacros& macros, std::initializer_list<MacroSetting> settings) {
    for (const MacroSetting& s : settings) {
        TMacro* macro = macros.Add();
        macro->SetName(s.name);
        macro->SetValue(s.value);
        macro->SetActive(s.active);
    }
}

struct ExpandCase {
    const char* what;
    const TSQLParserClass* parser;
    const char16_t* sql;
    std::initializer_list<MacroSetting> macros;
    const char16_t* expected;
};

// The lexer decides what a reference is: text in literals and comments stays as it is, and so does
// the MySQL && operator. An unknown or inactive macro leaves nothing in its place, so "SELECT &A,
// &B" with only A known gives "SELECT 1, ". Values go in once and are not searched again.
TEST(MacrosTest, Expand_ReplacesReferencesByTheLexersRules) {
    const TSQLParserClass* sql = TSQLParser::Class();
    const TSQLParserClass* my = TMyParser::Class();
    const ExpandCase cases[] = {
        {"plain reference", sql, u"SELECT * FROM &T", {{u"T", u"users"}}, u"SELECT * FROM users"},
        {"inactive macro gives nothing",
         sql,
         u"SELECT * FROM &T",
         {{u"T", u"users", false}},
         u"SELECT * FROM "},
        {"names ignore case", sql, u"SELECT * FROM &tab", {{u"TAB", u"t1"}}, u"SELECT * FROM t1"},
        {"keyword as name",
         sql,
         u"SELECT a FROM t &WHERE",
         {{u"where", u"WHERE a = 1"}},
         u"SELECT a FROM t WHERE a = 1"},
        {"literal keeps its text", sql, u"WHERE a = '&T'", {{u"T", u"x"}}, u"WHERE a = '&T'"},
        {"comment keeps its text", sql, u"SELECT 1 /* &T */", {{u"T", u"x"}}, u"SELECT 1 /* &T */"},
        {"unknown name is removed", sql, u"SELECT &A, &B", {{u"A", u"1"}}, u"SELECT 1, "},
        {"value is not expanded again",
         sql,
         u"SELECT &A",
         {{u"A", u"&B"}, {u"B", u"2"}},
         u"SELECT &B"},
        {"no name after the character", sql, u"SELECT 1 & 2", {{u"T", u"x"}}, u"SELECT 1 & 2"},
        {"MySQL && operator is no reference",
         my,
         u"SELECT a &&b FROM t",
         {{u"b", u"x"}},
         u"SELECT a &&b FROM t"},
        {"MySQL && beside a reference",
         my,
         u"SELECT 1 && &C",
         {{u"C", u"a = 1"}},
         u"SELECT 1 && a = 1"},
        {"MySQL string with escape",
         my,
         u"SELECT 'it\\'s &T', &T",
         {{u"T", u"v"}},
         u"SELECT 'it\\'s &T', v"},
        {"number name where not allowed", sql, u"SELECT &1", {{u"1", u"x"}}, u"SELECT &1"},
        {"number name where allowed", NumericNames(), u"SELECT &1", {{u"1", u"x"}}, u"SELECT x"},
        {"number joins a following name",
         NumericNames(),
         u"SELECT &1st",
         {{u"1st", u"x"}},
         u"SELECT x"},
        {"number then other token",
         NumericNames(),
         u"SELECT &1,&2",
         {{u"1", u"a"}, {u"2", u"b"}},
         u"SELECT a,b"},
    };
    for (const ExpandCase& c : cases) {
        TMacros macros;
        macros.SetParserClass(c.parser);
        Fill(macros, c.macros);
        String text = c.sql;
        macros.Expand(text);
        EXPECT_EQ(Utf16ToUtf8(text), Utf16ToUtf8(c.expected)) << c.what;
    }
}

// One macro becomes "name=value;" with a "-" before the semicolon when it is inactive, so {B, 2,
// inactive} reads "B=2-;".
std::string Describe(const TMacros& macros) {
    std::string out;
    for (int i = 0; i < macros.Count(); ++i) {
        const TMacro* m = macros.Items(i);
        out +=
            Utf16ToUtf8(m->Name()) + "=" + Utf16ToUtf8(m->Value()) + (m->Active() ? "" : "-") + ";";
    }
    return out;
}

// A name that is already in the list keeps its spelling, value and state. For "&y, &X, &Y FROM &x"
// the list becomes y and X, since the later two differ only in case. Macros that the text no
// longer mentions are dropped.
TEST(MacrosTest, Scan_KeepsValuesOfNamesStillReferencedInTextOrder) {
    struct ScanCase {
        const char* what;
        const TSQLParserClass* parser;
        std::initializer_list<MacroSetting> before;
        const char16_t* sql;
        const char* after;
    };
    const ScanCase cases[] = {
        {"B kept, A dropped",
         TSQLParser::Class(),
         {{u"A", u"1"}, {u"B", u"2", false}},
         u"SELECT &B",
         "B=2-;"},
        {"order of first appearance, once each",
         TSQLParser::Class(),
         {},
         u"SELECT &y, &X, &Y FROM &x",
         "y=;X=;"},
        {"value kept across case",
         TSQLParser::Class(),
         {{u"T", u"t1"}},
         u"SELECT * FROM &t",
         "T=t1;"},
        {"no macro character clears", TSQLParser::Class(), {{u"A", u"1"}}, u"SELECT 1", ""},
        {"literals and MySQL && name nothing",
         TMyParser::Class(),
         {},
         u"SELECT '&A' && b, \"&B\"",
         ""},
    };
    for (const ScanCase& c : cases) {
        TMacros macros;
        macros.SetParserClass(c.parser);
        Fill(macros, c.before);
        macros.Scan(c.sql);
        EXPECT_EQ(Describe(macros), c.after) << c.what;
    }
}

// A change of the whole list is told with a null item, a change of one macro with that macro.
// Setting an equal value or scanning a text with the same macros tells nothing.
TEST(MacrosTest, Notifications_OncePerChangeOnlyWithOwnerAndOutsideUpdates) {
    platform::TPersistent owner;
    TMacros macros(&owner);
    std::vector<const TMacro*> told;
    macros.SetOnChanged([&](TMacro* item) { told.push_back(item); });

    macros.Scan(u"SELECT &A FROM &B");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], nullptr);

    told.clear();
    macros.Scan(u"SELECT &A  FROM &B WHERE 1");  // same macros: nothing changes
    EXPECT_TRUE(told.empty());

    macros.Items(0)->SetValue(u"x");
    macros.Items(0)->SetValue(u"x");  // equal value: no change
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], macros.Items(0));

    told.clear();
    // Both changes below fall inside the update, so they are held back and reported by a single
    // call at EndUpdate.
    macros.BeginUpdate();
    macros.Items(1)->SetActive(false);
    macros.Items(1)->SetValue(u"y");
    EXPECT_TRUE(told.empty());
    macros.EndUpdate();
    EXPECT_EQ(told.size(), 1u);

    // Without an owner the callback stays silent, although the scan does change the list.
    TMacros unowned;
    int calls = 0;
    unowned.SetOnChanged([&](TMacro*) { ++calls; });
    unowned.Scan(u"SELECT &A");
    EXPECT_EQ(calls, 0);
}

TEST(MacrosTest, MacroByName_UnknownNameRaisesNotFound) {
    TMacros macros;
    Fill(macros, {{u"A", u"1"}});
    EXPECT_EQ(macros.MacroByName(u"a"), macros.Items(0));
    try {
        macros.MacroByName(u"Missing");
        FAIL() << "no error";
    } catch (const platform::EDatabaseError& e) {
        EXPECT_EQ(Utf16ToUtf8(e.Message()), "Macro Missing not found");
    }
}

// AssignValues matches names without regard to case and takes over name, value and state. Here B
// becomes "b=20-", A has no partner and keeps 1, and C is not added because the target does not
// hold it.
TEST(MacrosTest, AssignValuesAndIsEqual_CompareNameValueAndActive) {
    TMacros target;
    Fill(target, {{u"A", u"1"}, {u"B", u"2"}});
    TMacros source;
    Fill(source, {{u"b", u"20", false}, {u"C", u"3"}});
    target.AssignValues(&source);
    EXPECT_EQ(Describe(target), "A=1;b=20-;");

    TMacros copy;
    copy.Assign(&target);
    EXPECT_TRUE(copy.IsEqual(&target));
    // The state of one macro is now the only difference, and it is enough to make the lists
    // unequal.
    copy.Items(1)->SetActive(true);
    EXPECT_FALSE(copy.IsEqual(&target));
}

// The value is stored as it will stand in the statement, so AsString adds or removes one pair of
// quotes around it. Quotes inside are not doubled: it's is stored as 'it's', and ''q'' reads as
// 'q'.
TEST(MacroTest, TypedViews_QuoteWithoutDoublingAndUnquoteOnePair) {
    TMacros macros;
    TMacro* m = macros.Add();
    m->SetValue(u"'abc'");
    EXPECT_EQ(Utf16ToUtf8(m->AsString()), "abc");
    m->SetAsString(u"it's");
    EXPECT_EQ(Utf16ToUtf8(m->Value()), "'it's'");
    m->SetValue(u"  'x'  ");
    EXPECT_EQ(Utf16ToUtf8(m->AsString()), "x");
    m->SetValue(u"''q''");
    EXPECT_EQ(Utf16ToUtf8(m->AsString()), "'q'");
    m->SetAsInteger(-42);
    EXPECT_EQ(m->AsInteger(), -42);
    m->SetAsFloat(1.5);
    EXPECT_DOUBLE_EQ(m->AsFloat(), 1.5);
    m->SetValue(u"abc");
    EXPECT_THROW(m->AsInteger(), platform::EConvertError);
    const platform::TDateTime when = platform::EncodeDateTime(2024, 2, 29, 13, 45, 10, 0);
    m->SetAsDateTime(when);
    EXPECT_EQ(m->Value().front(), u'\'');
    // The date goes through text and back, so it is compared with a small tolerance.
    EXPECT_NEAR(m->AsDateTime(), when, 1e-6);
}

// The legacy entry: flag, (with 'd' one ignored byte), then per macro held: name length,
// name, 16-bit value length, value, (with 'd') Active.
std::vector<uint8_t> LegacyData(char flag, std::initializer_list<MacroSetting> records,
                                size_t longValueLength = 0) {
    std::vector<uint8_t> out{static_cast<uint8_t>(flag)};
    // The value of this byte is arbitrary, since the reader skips it.
    if (flag == 'd') out.push_back(0x7F);
    for (const MacroSetting& r : records) {
        std::string name = Utf16ToUtf8(r.name);
        std::string value = Utf16ToUtf8(r.value);
        // "LONG" stands for a value of the requested length, which keeps the case tables short.
        if (longValueLength != 0 && value == "LONG") value = std::string(longValueLength, 'v');
        out.push_back(static_cast<uint8_t>(name.size()));
        out.insert(out.end(), name.begin(), name.end());
        // The length is written low byte first: 1500 is 0x05DC, stored as DC 05.
        out.push_back(static_cast<uint8_t>(value.size() & 0xFF));
        out.push_back(static_cast<uint8_t>(value.size() >> 8));
        out.insert(out.end(), value.begin(), value.end());
        if (flag == 'd') out.push_back(r.active ? 1 : 0);
    }
    return out;
}

TEST(MacrosTest, LegacyDataEntry_ReadsValuesOfHeldMacros) {
    struct DataCase {
        const char* what;
        std::vector<uint8_t> data;
        const char* after;
    };
    const DataCase cases[] = {
        {"plain records", LegacyData('x', {{u"A", u"t1"}, {u"B", u"x = 1"}}), "A=t1;B=x = 1;"},
        {"records with Active", LegacyData('d', {{u"b", u"2", false}, {u"a", u"1"}}), "A=1;B=2-;"},
        // A value above 1000 bytes keeps 1000 and the next record still reads in place.
        {"long value skipped past its cut", LegacyData('d', {{u"A", u"LONG"}, {u"B", u"ok"}}, 1500),
         nullptr},
    };
    for (const DataCase& c : cases) {
        TMacros macros;
        // The entry carries values only for macros already in the list, so the scan creates A and
        // B first. Their order comes from the text and not from the records, as the second case
        // shows with b stored before a.
        macros.Scan(u"SELECT &A FROM &B");
        platform::TStoredNode node;
        node.Put(u"Data", platform::TStoredEntry::ekBinary).Bytes = c.data;
        platform::ReadStoredProperties(macros, node);
        if (c.after != nullptr) {
            EXPECT_EQ(Describe(macros), c.after) << c.what;
        } else {
            // Of the 1500 bytes 1000 are kept and 500 skipped. If the skipped part were not read,
            // the record of B would be looked for in the middle of the value.
            EXPECT_EQ(macros.Items(0)->Value(), String(1000, u'v')) << c.what;
            EXPECT_EQ(Utf16ToUtf8(macros.Items(1)->Value()), "ok") << c.what;
            EXPECT_TRUE(macros.Items(1)->Active()) << c.what;
        }
    }
}

// Reading goes record by record and stops at the first error, so B, whose record comes later or is
// not there, must still be empty. The first case lacks even the flag byte.
TEST(MacrosTest, LegacyDataEntry_BadInputRaisesWithoutChangingLaterMacros) {
    struct BadCase {
        const char* what;
        std::vector<uint8_t> data;
        const char* error;
    };
    std::vector<uint8_t> cut = LegacyData('x', {{u"A", u"LONG"}, {u"B", u"2"}}, 1200);
    // The sizes are the flag, the name length with its one letter, the two length bytes and 1100
    // of the 1200 value bytes. The 1000 bytes to keep are present, so the error has to come from
    // the part that is skipped.
    cut.resize(1 + 2 + 2 + 1100);  // ends inside the long value's skipped part
    const BadCase cases[] = {
        {"empty entry", {}, "Stream read error"},
        {"unknown name", LegacyData('x', {{u"Z", u"1"}, {u"B", u"2"}}), "Macro Z not found"},
        {"ends inside a record", {'x', 1, 'A', 5, 0, 'a'}, "Stream read error"},
        {"ends inside a skipped tail", cut, "Stream read error"},
    };
    for (const BadCase& c : cases) {
        TMacros macros;
        macros.Scan(u"SELECT &A FROM &B");
        platform::TBytesStream stream(c.data);
        try {
            macros.ReadBinaryData(stream);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const platform::Exception& e) {
            EXPECT_EQ(Utf16ToUtf8(e.Message()), c.error) << c.what;
        }
        EXPECT_TRUE(macros.Items(1)->Value().empty()) << c.what;
    }
}

TEST(MacrosTest, StoredCollection_RoundTripsNameValueAndActive) {
    TMacros macros;
    Fill(macros, {{u"A", u"t1"}, {u"B", u"", false}});
    platform::TStoredNode node;
    platform::TWriter writer(node);
    writer.DefineCollection(u"MacroData", macros);

    TMacros read;
    // The macro put in beforehand must be gone after reading, because the stored collection
    // replaces the list and does not add to it.
    Fill(read, {{u"Old", u"x"}});
    platform::TReader reader(node);
    reader.DefineCollection(u"MacroData", read);
    EXPECT_EQ(Describe(read), "A=t1;B=-;");
}

platform::TStoredNode WriteMacrosEntry(TMacros& macros, const TMacros* ancestor) {
    platform::TStoredNode node;
    platform::TWriter writer(node);
    DefineMacrosEntry(&writer, u"MacroData", macros, ancestor);
    return node;
}

void ReadMacrosEntry(TMacros& macros, const platform::TStoredNode& node) {
    platform::TReader reader(node);
    DefineMacrosEntry(&reader, u"MacroData", macros, nullptr);
}

// Without an ancestor the entry is written when there are macros, with one when the lists differ.
// A name that differs only in case counts as different, though lookups ignore case. An empty list
// is still written against a filled ancestor, since reading it back is what clears the inherited
// macros; that is why "" and null mean different things here.
TEST(MacrosTest, MacroDataEntry_WrittenWhenDifferentFromTheAncestorAndReadBack) {
    struct Case {
        const char* what;
        std::vector<MacroSetting> macros;
        bool withAncestor;
        std::vector<MacroSetting> ancestor;
        const char* written;  // what reads back, or null when nothing is written
    };
    const Case cases[] = {
        {"none, no ancestor", {}, false, {}, nullptr},
        {"some, no ancestor",
         {{u"T", u"'it's' & \"x\""}, {u"W", u"", false}},
         false,
         {},
         "T='it's' & \"x\";W=-;"},
        {"same as the ancestor", {{u"T", u"a"}}, true, {{u"T", u"a"}}, nullptr},
        {"value differs", {{u"T", u"b"}}, true, {{u"T", u"a"}}, "T=b;"},
        {"active differs", {{u"T", u"a", false}}, true, {{u"T", u"a"}}, "T=a-;"},
        {"name case differs", {{u"t", u"a"}}, true, {{u"T", u"a"}}, "t=a;"},
        {"fewer than the ancestor", {}, true, {{u"T", u"a"}}, ""},
    };
    for (const Case& c : cases) {
        TMacros macros, ancestor;
        // Fill takes an initializer list, which a vector cannot be turned into, so the settings
        // are passed one at a time.
        for (const MacroSetting& m : c.macros) Fill(macros, {m});
        for (const MacroSetting& m : c.ancestor) Fill(ancestor, {m});
        const platform::TStoredNode node =
            WriteMacrosEntry(macros, c.withAncestor ? &ancestor : nullptr);
        EXPECT_EQ(node.Find(u"MacroData") != nullptr, c.written != nullptr) << c.what;
        if (c.written == nullptr) continue;
        TMacros read;
        Fill(read, {{u"Old", u"x"}});
        ReadMacrosEntry(read, node);
        EXPECT_EQ(Describe(read), c.written) << c.what;
    }
}

// Types are checked strictly: the text "False" or the number 0 is no valid Active, and a number is
// no valid Value.
TEST(MacrosTest, MacroDataEntry_DamagedItemRaisesAndLeavesTheMacros) {
    struct Case {
        const char* what;
        const char16_t* entry;
        platform::Variant value;
    };
    const Case cases[] = {
        {"name as a number", u"Name", platform::Variant(1)},
        {"value as a number", u"Value", platform::Variant(2.5)},
        {"active as text", u"Active", platform::Variant(String(u"False"))},
        {"active as a number", u"Active", platform::Variant(0)},
    };
    for (const Case& c : cases) {
        TMacros source;
        Fill(source, {{u"A", u"1"}, {u"B", u"2"}});
        platform::TStoredNode node = WriteMacrosEntry(source, nullptr);
        // The second item is damaged while the first stays valid. A reader that filled the list as
        // it went along would already have replaced "Kept" with A when the error came up.
        node.Entries[0].Items[1].Put(c.entry, platform::TStoredEntry::ekValue).Value = c.value;

        TMacros target;
        Fill(target, {{u"Kept", u"k"}});
        try {
            ReadMacrosEntry(target, node);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const platform::EReadError& e) {
            EXPECT_EQ(e.Message(), u"Invalid property value of " + String(c.entry)) << c.what;
        }
        EXPECT_EQ(Describe(target), "Kept=k;") << c.what;
    }
}

}  // namespace
}  // namespace dal
