// Filter and constraint expressions of the record store: the expression lexer, compiling
// texts into trees, evaluating them against records, and checking constraints on PutField.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MemDataTestStore.h"
#include "foundation/MemDataFilter.h"
#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/TextConvert.h"

namespace {

using namespace dal;
using memdata_test::TestStore;
using platform::String;
using platform::Variant;

std::string Utf8(const String& s) {
    return platform::Utf16ToUtf8(s);
}

platform::TDateTime Date(int y, int m, int d) {
    return platform::EncodeDate(y, m, d);
}

// The message of what a call raises, or "" when it raises nothing.
template <class F>
std::string RaisedMessage(F&& call) {
    try {
        // Only platform::Exception and what derives from it becomes text; anything else passes
        // through and fails the running test. An exception whose message is empty would read the
        // same as no exception.
        call();
    } catch (const platform::Exception& e) {
        return Utf8(e.Message());
    }
    return "";
}

// ---------------------------------------------------------------------------------------
// Lexer

struct Token {
    // Holds either a tok code or an fx code: both come out of GetNext as one int, so the expected
    // lists mix them freely.
    int code;
    std::u16string lexem;
};

// Runs the lexer to its end and collects what it returns. The closing tokEnd is not stored, so
// expected lists leave it out, and a text without tokens gives an empty vector.
std::vector<Token> Tokens(const String& text, bool omitStringQuote = false) {
    TBoolParser parser(text);
    parser.SetOmitStringQuote(omitStringQuote);
    std::vector<Token> tokens;
    String lexem;
    // GetNext fills lexem along with the code it returns, so the token is stored before the loop's
    // step overwrites lexem with the next one.
    for (int code = parser.GetNext(lexem); code != tokEnd; code = parser.GetNext(lexem))
        tokens.push_back({code, lexem});
    return tokens;
}

// Keywords are written in lower case and expected in upper case, while identifiers keep their
// spelling. A string loses its outer quotes only: the lexer leaves the doubled quote inside it as
// two characters, and Eval_TextPatternsAndFunctions shows it compared as one.
TEST(BoolParser_Tokens, SymbolsKeywordsAndStrings) {
    const struct {
        const char16_t* text;
        bool omitStringQuote;
        std::vector<Token> tokens;
    } cases[] = {
        {u"a>=1 <> b<=c",
         false,
         {{tokIdent, u"a"},
          {fxMoreEqual, u">="},
          {tokNumber, u"1"},
          {fxNoEqual, u"<>"},
          {tokIdent, u"b"},
          {fxLessEqual, u"<="},
          {tokIdent, u"c"}}},
        // A symbol that starts longer ones stands alone before another symbol and at the end.
        {u"a<(b)>",
         false,
         {{tokIdent, u"a"},
          {fxLess, u"<"},
          {fxLeftParen, u"("},
          {tokIdent, u"b"},
          {fxRightParen, u")"},
          {fxMore, u">"}}},
        {u"x is not null and y like z or between in lower upper true false",
         false,
         {{tokIdent, u"x"},
          {fxIS, u"IS"},
          {fxNOT, u"NOT"},
          {fxNULL, u"NULL"},
          {fxAND, u"AND"},
          {tokIdent, u"y"},
          {fxLIKE, u"LIKE"},
          {tokIdent, u"z"},
          {fxOR, u"OR"},
          {fxBETWEEN, u"BETWEEN"},
          {fxIN, u"IN"},
          {fxLOWER, u"LOWER"},
          {fxUPPER, u"UPPER"},
          {fxTRUE, u"TRUE"},
          {fxFALSE, u"FALSE"}}},
        // A doubled quote stays inside the string.
        {u"'O''Brien' = \"x\"",
         false,
         {{tokString, u"O''Brien"}, {fxEqual, u"="}, {tokString, u"x"}}},
        {u"'it''' ", false, {{tokString, u"it''"}}},
        {u"[a]-(+)",
         false,
         {{fxLeftBracket, u"["},
          {tokIdent, u"a"},
          {fxRightBracket, u"]"},
          {fxMinus, u"-"},
          {fxLeftParen, u"("},
          {fxPlus, u"+"},
          {fxRightParen, u")"}}},
        // With quotes omitted a quote is a plain symbol.
        {u"'a'", true, {{tokSymbol, u"'"}, {tokIdent, u"a"}, {tokSymbol, u"'"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.text));
        const std::vector<Token> got = Tokens(c.text, c.omitStringQuote);
        // Must be an ASSERT: the loop below indexes both vectors by the size of the first, so a
        // longer result would read past the expected tokens.
        ASSERT_EQ(got.size(), c.tokens.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].code, c.tokens[i].code) << i;
            EXPECT_EQ(Utf8(got[i].lexem), Utf8(c.tokens[i].lexem)) << i;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Pattern matching

TEST(FilterPattern_Match, WildcardsEscapesAndTrailingStar) {
    // Matching covers the whole text, so "ab" does not match "abc". In "a%b%d" against "abcbd" the
    // first percent takes nothing and the second takes "cb". In the pattern written "A\\\\_" the
    // first backslash precedes another backslash and is ordinary, and the second escapes the
    // underscore, so it matches a text holding one backslash and an underscore.
    const struct {
        const char16_t* text;
        const char16_t* pattern;
        bool trailingStarIsLiteral;
        bool matches;
    } cases[] = {
        {u"abc", u"abc", false, true},
        {u"abc", u"ab", false, false},
        {u"ab", u"abc", false, false},
        {u"", u"", false, true},
        {u"", u"%", false, true},
        {u"", u"%*%", false, true},
        {u"", u"_", false, false},
        {u"abc", u"a%", false, true},
        {u"abc", u"a*", false, true},
        {u"abc", u"%c", false, true},
        {u"abc", u"a%c", false, true},
        {u"ac", u"a%c", false, true},
        {u"abcbd", u"a%b%d", false, true},
        {u"abcbc", u"a%bd", false, false},
        {u"abc", u"_b_", false, true},
        {u"ab", u"_b_", false, false},
        {u"ABC", u"abc", false, false},
        // "\_" is a literal underscore; any other backslash is an ordinary character.
        {u"A_1", u"A\\_%", false, true},
        {u"AB1", u"A\\_%", false, false},
        {u"A\\x", u"A\\x", false, true},
        {u"A\\_", u"A\\\\_", false, true},
        {u"A\\", u"A\\", false, true},
        // A star that ends the pattern is literal on request; a percent never is.
        {u"A*", u"A*", true, true},
        {u"Anna", u"A*", true, false},
        {u"Anna", u"A%", true, true},
        {u"Anna", u"*a", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(String(c.text) + u" ~ " + c.pattern));
        EXPECT_EQ(MatchesFilterPattern(c.text, c.pattern, c.trailingStarIsLiteral), c.matches);
    }
}

TEST(FilterPattern_Match, ManyRunsAgainstNearMissFinish) {
    // Forty runs against a text that almost matches: a backtracking matcher would try
    // a number of splits exponential in the runs.
    String pattern;
    // The text is 200 times "a" and one "b". The bare pattern must end on "a", so it fails only at
    // the last character, after every split has looked promising. A closing "%", "%b" or "_" each
    // accounts for that "b" and makes it match. No time limit is checked: an exponential matcher
    // would show as a test that does not end.
    for (int i = 0; i < 40; ++i) pattern += u"%a";
    String text(200, u'a');
    text += u'b';
    EXPECT_FALSE(MatchesFilterPattern(text, pattern, false));
    EXPECT_TRUE(MatchesFilterPattern(text, pattern + u"%", false));
    EXPECT_TRUE(MatchesFilterPattern(text, pattern + u"%b", false));
    EXPECT_TRUE(MatchesFilterPattern(text, pattern + u"_", false));
}

// ---------------------------------------------------------------------------------------
// Filter evaluation

class FilterTest : public ::testing::Test {
protected:
    // Builds the table that the expected lists below refer to. Row 5 is Null in all fields but Id,
    // row 8 holds empty texts, and row 4 has a name with a real star in it, so that Null, empty
    // and literal wildcards can be told apart.
    FilterTest()
        : store({{u"Id", dtInt32},
                 {u"Name", dtExtWStr, 20},
                 {u"Code", dtAStr, 10},
                 {u"Qty", dtInt32},
                 {u"Price", dtFloat},
                 {u"Born", dtDateTime},
                 {u"Active", dtBool}}) {
        const Variant null = Variant::Null();
        // Rows must be added in the order of their Ids, counting from 1: Kept reports the position
        // plus one and does not read the Id field.
        AddRow({1, u"Anna", "A_1", 1, 1.5, Variant::FromDateTime(Date(1990, 5, 1)), true});
        AddRow({2, u"anton", "AB", 5, 10.0, Variant::FromDateTime(Date(2000, 1, 1)), false});
        AddRow({3, u"O'Brien", "A", 0, 0.0, null, null});
        AddRow({4, u"A*", "B_x", 6, 2.25, Variant::FromDateTime(Date(1995, 6, 15)), false});
        AddRow({5, null, null, null, null, null, null});
        AddRow({6, u"ABC", "a%", 3, 3.0, null, true});
        AddRow({7, u"abc", "abc", 2, 4.0, null, false});
        AddRow({8, u"", "", 4, 5.0, null, false});
    }

    // Takes the values in field order, value i going to field i, so the list must not be longer
    // than the store's field list.
    void AddRow(std::vector<Variant> values) {
        auto buffer = store.NewBuffer();
        for (size_t i = 0; i < values.size(); ++i)
            store.PutFieldAsVariant(store.Field(int(i)), buffer.get(), values[i]);
        store.AppendRecord(buffer.get());
        // Kept scans this many records, so a test that calls AppendRecord itself has to raise the
        // count too, or its record is never looked at.
        ++rows;
    }

    // The Ids of the records the filter keeps.
    std::vector<int> Kept(const String& text) {
        // Compiles the text anew on each call, so options set on the store beforehand apply to
        // both compiling and evaluating. An illegal text raises out of here, which lets a test
        // wrap the call in RaisedMessage.
        TFilter filter(&store, text);
        filter.CreateExpression();
        std::vector<int> ids;
        for (size_t r = 0; r < rows; ++r) {
            // The record to judge reaches Eval through this member and not as an argument, so it
            // has to be set before each call.
            store.FilterRecBuf = store.Row(r);
            // A blank filter has no expression and keeps each record. The null test has to come
            // first, because Eval asserts when it is given a null node.
            if (filter.GetExpression() == nullptr ||
                store.Eval(filter.GetExpression(), nullptr, nullptr))
                ids.push_back(int(r + 1));
        }
        store.FilterRecBuf = nullptr;
        return ids;
    }

    // The Ids stand in ascending order, as Kept scans the records from first to last and the
    // vectors are compared element by element.
    struct Case {
        const char16_t* filter;
        std::vector<int> kept;
    };

    void ExpectKept(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(Utf8(c.filter));
            EXPECT_EQ(Kept(c.filter), c.kept);
        }
    }

    TestStore store;
    // Set to zero before the constructor's body runs, which the AddRow calls there count on.
    size_t rows = 0;
};

// AND binds tighter than OR: without parentheses "Qty = 1 OR Qty = 5 AND Id > 3" drops row 2,
// whose Qty is 5 but whose Id is 2. Negation treats the Null row in two ways: NOT (Qty > 1) keeps
// row 5, while Qty NOT BETWEEN 1 AND 5 drops it, so NOT BETWEEN is not the plain opposite of
// BETWEEN.
TEST_F(FilterTest, Eval_ComparisonsLogicAndNulls) {
    ExpectKept({
        {u"Qty = 5", {2}},
        // Null differs from every value but Null.
        {u"Qty <> 5", {1, 3, 4, 5, 6, 7, 8}},
        {u"Qty > 4", {2, 4}},
        {u"Qty >= 4", {2, 4, 8}},
        {u"Qty < 1", {3}},
        {u"Qty <= 1", {1, 3}},
        {u"qty > 1 and name is not null", {2, 4, 6, 7, 8}},
        {u"(Qty = 1 OR Qty = 5) AND Id < 3", {1, 2}},
        {u"Qty = 1 OR Qty = 5 AND Id > 3", {1}},
        {u"TRUE", {1, 2, 3, 4, 5, 6, 7, 8}},
        {u"FALSE", {}},
        {u"NOT NOT FALSE", {}},
        // A Null makes an order comparison false, so its negation is true.
        {u"Qty > 1", {2, 4, 6, 7, 8}},
        {u"NOT (Qty > 1)", {1, 3, 5}},
        {u"Name IS NULL", {5}},
        {u"Name IS NOT NULL", {1, 2, 3, 4, 6, 7, 8}},
        {u"Qty = NULL", {5}},
        {u"Price > -1", {1, 2, 3, 4, 6, 7, 8}},
        {u"Price = 2.25", {4}},
        {u"Price >= +3", {2, 6, 7, 8}},
        {u"Id IN (1, 2, 3)", {1, 2, 3}},
        {u"Id NOT IN (1, 2, 3)", {4, 5, 6, 7, 8}},
        {u"Price IN (1.5, 2.25, -7)", {1, 4}},
        {u"Qty BETWEEN 1 AND 5", {1, 2, 6, 7, 8}},
        {u"Qty NOT BETWEEN 1 AND 5", {3, 4}},
        {u"Active = TRUE", {1, 6}},
        {u"Active = FALSE", {2, 4, 7, 8}},
        {u"Active IS NULL", {3, 5}},
        {u"[Name] = 'abc'", {7}},
        {u"5 = Qty", {2}},
    });
}

// Matching respects case here: 'A*' keeps Anna, A* and ABC, and 'a%' keeps anton and abc. NOT LIKE
// keeps the Null name of row 5 as well as the empty one of row 8. The Code cases run the same
// patterns over a dtAStr field: 'A_%' needs at least two characters, so it drops the code "A" of
// row 3.
TEST_F(FilterTest, Eval_TextPatternsAndFunctions) {
    ExpectKept({
        {u"Name = 'O''Brien'", {3}},
        // "=" on text is a pattern match unless partial comparison is off.
        {u"Name = 'A*'", {1, 4, 6}},
        {u"Name = 'a%'", {2, 7}},
        {u"Name LIKE '%n%'", {1, 2, 3}},
        {u"Name LIKE '___'", {6, 7}},
        {u"Name NOT LIKE 'A%'", {2, 3, 5, 7, 8}},
        {u"Code LIKE 'A\\_%'", {1}},
        {u"Code LIKE 'A_%'", {1, 2}},
        {u"Name IN ('Anna', 'abc')", {1, 7}},
        {u"LOWER(Name) = 'abc'", {6, 7}},
        {u"UPPER(Name) = 'ANNA'", {1}},
        {u"Name = UPPER('abc')", {6}},
        // An empty text is no Null.
        {u"Name = ''", {8}},
    });
}

// UPPER(Name) = 'abc' shows that the literal is folded too: with only the field's side folded,
// "ABC" would never equal "abc" and no row would be kept.
TEST_F(FilterTest, Eval_CaseInsensitiveFoldsBothSides) {
    store.SetFilterCaseInsensitive(true);
    ExpectKept({
        {u"Name = 'abc'", {6, 7}},
        {u"Name = 'a*'", {1, 2, 4, 6, 7}},
        {u"Name IN ('anna', 'ANTON')", {1, 2}},
        {u"LOWER(Name) = 'abc'", {6, 7}},
        {u"UPPER(Name) = 'abc'", {6, 7}},
    });
}

// With the option on, "=" and IN take wildcards as plain characters, so 'A*' finds only the name
// of row 4. LIKE still matches patterns, but a star at its end becomes literal: 'A*' keeps row 4
// alone, while 'A%' and the leading star of '*n' go on working as wildcards.
TEST_F(FilterTest, Eval_NoPartialCompareKeepsEqualityLiteral) {
    store.SetFilterNoPartialCompare(true);
    ExpectKept({
        {u"Name = 'A*'", {4}},
        {u"Name = 'A'", {}},
        {u"Name LIKE 'A*'", {4}},
        {u"Name LIKE 'A%'", {1, 4, 6}},
        {u"Name LIKE '*n'", {2, 3}},
        {u"Name IN ('A%', 'abc')", {7}},
    });
}

TEST_F(FilterTest, Eval_DatesCompareWithDateTexts) {
    // The literals are made with DateToStr instead of being spelled out, so the test does not
    // depend on one fixed date format.
    const String may1 = platform::DateToStr(Date(1990, 5, 1));
    const String y1995 = platform::DateToStr(Date(1995, 1, 1));
    EXPECT_EQ(Kept(u"Born = '" + may1 + u"'"), std::vector<int>({1}));
    EXPECT_EQ(Kept(u"Born > '" + y1995 + u"'"), std::vector<int>({2, 4}));
    // The date text may stand on either side of the operator. Only row 1, born in 1990, lies
    // before 1995; the rows without a date stay out. The BETWEEN below also shows that its lower
    // bound is included, as row 1 equals it.
    EXPECT_EQ(Kept(u"'" + y1995 + u"' > Born"), std::vector<int>({1}));
    EXPECT_EQ(Kept(u"Born BETWEEN '" + may1 + u"' AND '" + y1995 + u"'"), std::vector<int>({1}));
    // Only the fact that something is raised is checked, not the wording of the message.
    EXPECT_NE(RaisedMessage([&] { Kept(u"Born = 'no date'"); }), "");
}

TEST_F(FilterTest, Eval_ManyRunPatternFinishes) {
    String pattern;
    for (int i = 0; i < 40; ++i) pattern += u"%a";
    auto buffer = store.NewBuffer();
    // Fills only Id and Name. The name takes the full 20 characters the field is declared with: 19
    // times "a" and one "b".
    store.PutFieldAsVariant(store.Field(0), buffer.get(), Variant(9));
    store.PutFieldAsVariant(store.Field(1), buffer.get(),
                            Variant(String(19, u'a') + String(1, u'b')));
    store.AppendRecord(buffer.get());
    ++rows;
    // Forty runs need forty times "a" and the name has 19, so the right answer is no match. The
    // second pattern asks for fewer and ends on the "b", which shows that the record is reachable
    // at all.
    EXPECT_EQ(Kept(u"Name LIKE '" + pattern + u"'"), std::vector<int>());
    EXPECT_EQ(Kept(u"Name LIKE '%a%a%a%a%a%a%a%a%a%a%a%a%b'"), std::vector<int>({9}));
}

// The terms that match stand at both ends of the chain: row 7 is decided by the first one, row 3
// only by the last, after some 50000 that fail. Compiling or evaluating with one level of
// recursion per OR would risk running out of stack, and a chain cut short would lose row 3.
TEST_F(FilterTest, Eval_LongChainNeedsNoDeepRecursion) {
    String text = u"Id = 7";
    for (int i = 0; i < 50000; ++i) text += u" OR Id = 100";
    text += u" OR Id = 3";
    EXPECT_EQ(Kept(text), std::vector<int>({3, 7}));
}

TEST_F(FilterTest, Compile_BlankTextHasNoExpression) {
    TFilter filter(&store, u"  \t ");
    filter.CreateExpression();
    EXPECT_EQ(filter.GetExpression(), nullptr);
    EXPECT_EQ(Kept(u"   ").size(), rows);
}

TEST_F(FilterTest, Compile_ErrorsNameTheirCause) {
    const char* illegal = "Illegal filter expression";
    // The cases fix some limits of the grammar. Bounds of BETWEEN and members of IN must be
    // constants, and NULL may stand right of "=" but not left of it, though a number may. A dotted
    // name is looked up as one field name. Blanks inside brackets belong to the name, hence the
    // two spaces in the message for "[Qty ]".
    const struct {
        const char16_t* text;
        const char* message;
    } cases[] = {
        {u"Qty BETWEEN 1 AND Price", illegal},
        {u"Qty NOT BETWEEN Price AND 5", illegal},
        {u"Qty BETWEEN 1 OR 5", illegal},
        {u"Id IN ()", illegal},
        {u"Id IN (1, x)", illegal},
        {u"Id IN (1, 2", illegal},
        {u"Id IN (1 2)", illegal},
        {u"Id IN 5", illegal},
        {u"Id NOT IN 5", illegal},
        {u"Qty =", illegal},
        {u"Qty 5", illegal},
        {u"Qty", illegal},
        {u"(Qty = 1", illegal},
        {u"Qty = 1)", illegal},
        {u"Qty = 1 Qty = 2", illegal},
        {u"Name IS 5", illegal},
        {u"Name IS NOT 5", illegal},
        {u"Name NOT = 1", illegal},
        {u"NULL = Name", illegal},
        {u"Qty = - x", illegal},
        {u"LOWER Name = 'a'", illegal},
        {u"LOWER(Name = 'a'", illegal},
        {u"LOWER(5) = 'a'", illegal},
        {u"Name.", illegal},
        {u"Qty = 1 AND", illegal},
        {u"Missing = 1", "Field Missing not found"},
        {u"Qty = Nothing", "Field Nothing not found"},
        {u"Name.First = 1", "Field Name.First not found"},
        {u"[Qty ] = 1", "Field Qty  not found"},
        {u"LOWER(Missing) = 'a'", "Field Missing not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.text));
        TFilter filter(&store, c.text);
        EXPECT_EQ(RaisedMessage([&] { filter.CreateExpression(); }), c.message);
        // A failed compile must leave no partly built tree behind for a caller to evaluate.
        EXPECT_EQ(filter.GetExpression(), nullptr);
    }
}

TEST_F(FilterTest, Compile_FailureDropsThePreviousExpression) {
    TFilter filter(&store, u"Qty = 1");
    filter.CreateExpression();
    // Without an expression to begin with, the null check at the end would prove nothing about
    // dropping it.
    ASSERT_NE(filter.GetExpression(), nullptr);
    filter.SetText(u"Qty = ");
    EXPECT_EQ(RaisedMessage([&] { filter.CreateExpression(); }), "Illegal filter expression");
    EXPECT_EQ(filter.GetExpression(), nullptr);
}

// The parentheses are balanced and the NOT chain is complete, so depth is the only reason to
// refuse them. A flat chain of 50000 OR terms does compile, as Eval_LongChainNeedsNoDeepRecursion
// shows: the limit is on nesting, not on length.
TEST_F(FilterTest, Compile_DeepNestingIsASyntaxError) {
    String text(5000, u'(');
    text += u"Qty = 1";
    text += String(5000, u')');
    TFilter filter(&store, text);
    EXPECT_EQ(RaisedMessage([&] { filter.CreateExpression(); }), "Illegal filter expression");
    String nots;
    for (int i = 0; i < 5000; ++i) nots += u"NOT ";
    filter.SetText(nots + u"TRUE");
    EXPECT_EQ(RaisedMessage([&] { filter.CreateExpression(); }), "Illegal filter expression");
}

TEST_F(FilterTest, Store_FilterTextCompilesWhileActive) {
    // The store has to be open first: SetFilterText is expected to compile at once here, without a
    // separate call, so the expression can be read on the next line.
    store.Open();
    store.SetFilterText(u"Qty = 5");
    ASSERT_NE(store.GetFilterExpression(), nullptr);
    EXPECT_TRUE(store.HasRecordFilter());
    // Row counts from 0, so this is the record with Id 2, whose Qty is 5.
    store.FilterRecBuf = store.Row(1);
    EXPECT_TRUE(store.Eval(store.GetFilterExpression(), nullptr, nullptr));

    // The error comes straight out of SetFilterText, and the expression of the earlier text is
    // gone afterwards instead of staying in force.
    EXPECT_EQ(RaisedMessage([&] { store.SetFilterText(u"Qty = = 5"); }),
              "Illegal filter expression");
    EXPECT_EQ(store.GetFilterExpression(), nullptr);
    store.SetFilterText(u"   ");
    EXPECT_EQ(store.GetFilterExpression(), nullptr);
    EXPECT_FALSE(store.HasRecordFilter());
    store.FilterRecBuf = nullptr;
}

// The calculated field C sits in the right branch of the OR, yet the flag is read from the root,
// so one look at the root tells whether the tree needs calculated fields. Compiling a second text
// in the same filter must not carry the flag over.
TEST(FilterCalculated, Compile_MarksRootWhenACalculatedFieldIsUsed) {
    TestStore store({{u"I", dtInt32}, {u"C", dtInt32, 0, 0, false, fdkCalculated}});
    TFilter filter(&store, u"I = 1 OR C = 2");
    filter.CreateExpression();
    EXPECT_TRUE(filter.GetExpression()->UseCalculatedFields);
    filter.SetText(u"I = 1");
    filter.CreateExpression();
    EXPECT_FALSE(filter.GetExpression()->UseCalculatedFields);
}

TEST(FilterEval, Eval_RejectsNodesTheParserNeverBuilds) {
    TestStore store({{u"I", dtInt32}});
    // Each node gets only its type and no operands. Eval has to stop with an assertion on types it
    // cannot take as a condition of their own, rather than return some truth value for them.
    for (TExpressionType type : {ntField, ntValue, ntLower, ntBetween, ntRegExp}) {
        TExpressionNode node;
        node.NodeType = type;
        EXPECT_THROW(store.Eval(&node, nullptr, nullptr), platform::EAssertionFailed);
    }
    EXPECT_THROW(store.Eval(nullptr, nullptr, nullptr), platform::EAssertionFailed);
    // ntEqual is a type Eval does handle, so here it is the missing operands that must trip the
    // assertion.
    TExpressionNode half;
    half.NodeType = ntEqual;
    EXPECT_THROW(store.Eval(&half, nullptr, nullptr), platform::EAssertionFailed);
}

// ---------------------------------------------------------------------------------------
// Constraints

class ConstraintTest : public ::testing::Test {
protected:
    // The record starts with Qty 5 and Price 2.0, and the tests rely on these values to see
    // whether a refused assignment left the record alone. Name and Day are not set.
    ConstraintTest()
        : store(
              {{u"Qty", dtInt32}, {u"Price", dtFloat}, {u"Name", dtExtWStr, 20}, {u"Day", dtDate}}),
          record(store.NewBuffer()) {
        store.PutFieldAsVariant(Qty(), record.get(), Variant(5));
        store.PutFieldAsVariant(Price(), record.get(), Variant(2.0));
    }

    TFieldDesc* Qty() const { return store.Field(0); }
    TFieldDesc* Price() const { return store.Field(1); }
    TFieldDesc* Name() const { return store.Field(2); }
    TFieldDesc* Day() const { return store.Field(3); }

    Variant Value(TFieldDesc* field) {
        Variant v;
        store.GetFieldAsVariant(field, record.get(), v);
        return v;
    }

    // Installs a field constraint owned by the store's field-constraint list.
    TFieldConstraint* Constrain(TFieldDesc* field, const String& text, const String& message) {
        // The last argument asks for compiling in the constructor, so an illegal text raises here,
        // before the list or the field knows of the constraint.
        auto* constraint = new TFieldConstraint(&store, text, message, field, true);
        store.GetFieldConstraints()->Add(static_cast<platform::TObject*>(constraint));
        // The two registrations serve different checks: the field's own pointer is what PutField
        // consults for a single value, the list is what a test hands to CheckConstraints for the
        // whole record.
        field->SetCustomConstraint(constraint);
        return constraint;
    }

    // The value points to the field's raw form: an int32_t for Qty and Day, UTF-16 text for Name.
    // A null pointer assigns Null. The result is the message of the refusal, or "" when the value
    // was taken.
    std::string Put(TFieldDesc* field, const void* value) {
        return RaisedMessage([&] { store.PutField(field, record.get(), value, false); });
    }

    // Must be declared before record: the constructor makes the buffer from the store, and members
    // are destroyed in reverse order, so the buffer goes while the store still exists.
    TestStore store;
    TestStore::Buffer record;
};

TEST_F(ConstraintTest, CheckConstraints_FirstFailingRaisesItsMessage) {
    TCRObjectList* list = store.GetConstraints();
    list->Add(static_cast<platform::TObject*>(
        new TConstraint(&store, u"Qty > 0", u"Qty must be positive", true)));
    list->Add(static_cast<platform::TObject*>(
        new TConstraint(&store, u"Price < Qty", u"Price too high", true)));
    EXPECT_EQ(RaisedMessage([&] { store.CheckConstraints(record.get(), list); }), "");

    store.PutFieldAsVariant(Price(), record.get(), Variant(7.5));
    EXPECT_EQ(RaisedMessage([&] { store.CheckConstraints(record.get(), list); }), "Price too high");
    // Now both constraints fail, as 7.5 is not below -1 either, so the order in the list decides
    // which message is raised.
    store.PutFieldAsVariant(Qty(), record.get(), Variant(-1));
    EXPECT_EQ(RaisedMessage([&] { store.CheckConstraints(record.get(), list); }),
              "Qty must be positive");

    EXPECT_EQ(RaisedMessage([&] { store.CheckConstraints(record.get(), nullptr); }), "");
    TCRObjectList empty;
    EXPECT_EQ(RaisedMessage([&] { store.CheckConstraints(record.get(), &empty); }), "");
    // Holds after checks that passed and checks that raised: CheckConstraints must not leave the
    // store pointing at the record it judged.
    EXPECT_EQ(store.FilterRecBuf, nullptr);
}

// An unknown name in a field constraint stands for the constrained field itself. A refused value
// must not reach the record, so Qty still reads 5 after the attempt with -3.
TEST_F(ConstraintTest, FieldConstraint_AliasNamesTheOwnField) {
    TFieldConstraint* constraint = Constrain(Qty(), u"Value > 0", u"Qty must be positive");
    EXPECT_FALSE(constraint->GetComplexConstraint());

    const int32_t bad = -3, good = 8;
    EXPECT_EQ(Put(Qty(), &bad), "Qty must be positive");
    EXPECT_EQ(Value(Qty()).AsInteger(), 5);
    EXPECT_EQ(Put(Qty(), &good), "");
    EXPECT_EQ(Value(Qty()).AsInteger(), 8);

    // Only one alias: a second unknown name is unknown.
    EXPECT_EQ(RaisedMessage(
                  [&] { constraint->UpdateConstraint(u"Value > 0 AND Other < 3", u"m", Qty()); }),
              "Field Other not found");
    // The alias is matched without regard to case, and the field's real name may stand beside it.
    // Neither makes the constraint complex, since only the one field is involved.
    EXPECT_EQ(RaisedMessage([&] {
                  constraint->UpdateConstraint(u"Value > 0 AND value < 3 AND Qty <> 2", u"m",
                                               Qty());
              }),
              "");
    EXPECT_FALSE(constraint->GetComplexConstraint());
}

TEST_F(ConstraintTest, FieldConstraint_OverOtherFieldsIsNotCheckedPerValue) {
    TFieldConstraint* constraint = Constrain(Qty(), u"Qty > Price", u"Qty below price");
    EXPECT_TRUE(constraint->GetComplexConstraint());
    // With Price at 2.0 a Qty of 1 breaks the constraint, yet the assignment goes through: a
    // constraint that reads another field is left to the check of the whole record.
    const int32_t low = 1;
    EXPECT_EQ(Put(Qty(), &low), "");
    EXPECT_EQ(Value(Qty()).AsInteger(), 1);
    // The whole-record check still sees it.
    EXPECT_EQ(
        RaisedMessage([&] { store.CheckConstraints(record.get(), store.GetFieldConstraints()); }),
        "Qty below price");
}

TEST_F(ConstraintTest, FieldConstraint_NullAssignmentIsCheckedAsNull) {
    // The record holds a value the constraint rejects; a Null assignment must be judged by
    // the Null, not by the value it replaces.
    store.PutFieldAsVariant(Qty(), record.get(), Variant(-5));
    // Installed only after -5 is in the record. Judged by that old value both halves would be
    // false and the assignment refused; judged by the Null the first half is true.
    Constrain(Qty(), u"Value IS NULL OR Value > 0", u"Qty must be positive");
    EXPECT_EQ(Put(Qty(), nullptr), "");
    EXPECT_TRUE(Value(Qty()).IsNull());

    // The reverse case: the old Price of 2.0 would satisfy the constraint, so only a check against
    // the incoming Null refuses it. The record then keeps 2.0.
    Constrain(Price(), u"Value IS NOT NULL", u"Price required");
    EXPECT_EQ(Put(Price(), nullptr), "Price required");
    EXPECT_EQ(Value(Price()).AsDouble(), 2.0);
}

TEST_F(ConstraintTest, FieldConstraint_ChecksTextsHeldOutsideTheRecordAndDates) {
    Constrain(Name(), u"Value <> 'bad'", u"Bad name");
    EXPECT_EQ(Put(Name(), u"bad"), "Bad name");
    // The name was never set before, so Null here means that the refused text left nothing behind.
    EXPECT_TRUE(Value(Name()).IsNull());
    EXPECT_EQ(Put(Name(), u"good"), "");
    EXPECT_EQ(Utf8(platform::VarToStr(Value(Name()))), "good");

    Constrain(Day(), u"Value >= '" + platform::DateToStr(Date(2000, 1, 1)) + u"'", u"Too early");
    // A dtDate field stores a whole day number counted from a different origin than TDateTime;
    // adding DateDelta converts between the two. The two dates lie on either side of the limit of
    // 1 January 2000.
    const int32_t early = int32_t(Date(1999, 12, 31)) + platform::DateDelta;
    const int32_t late = int32_t(Date(2000, 1, 2)) + platform::DateDelta;
    EXPECT_EQ(Put(Day(), &early), "Too early");
    EXPECT_EQ(Put(Day(), &late), "");
    EXPECT_EQ(Value(Day()).AsDateTime(), Date(2000, 1, 2));
}

TEST_F(ConstraintTest, Constraint_CompileErrorsAndEmptying) {
    // The texts break the same grammar as filters do, but the message speaks of a constraint. The
    // constraint's own message "m" is for records that fail it and plays no part here.
    EXPECT_EQ(RaisedMessage([&] { TConstraint(&store, u"Qty >", u"m", true); }),
              "Illegal constraint expression");
    EXPECT_EQ(RaisedMessage([&] { TFieldConstraint(&store, u"Value IN ()", u"m", Qty(), true); }),
              "Illegal constraint expression");

    // With the last argument false the text is only stored, so even an illegal one raises nothing
    // and there is no expression yet.
    TConstraint deferred(&store, u"Qty >", u"m", false);
    EXPECT_EQ(deferred.GetExpression(), nullptr);

    // Naming Price makes this constraint complex before it is emptied, so the final check shows
    // that EmptyConstraint resets that flag along with the texts, the field and the expression.
    TFieldConstraint constraint(&store, u"Qty > Price", u"m", Qty(), true);
    ASSERT_NE(constraint.GetExpression(), nullptr);
    constraint.EmptyConstraint();
    EXPECT_EQ(constraint.GetExpression(), nullptr);
    EXPECT_TRUE(constraint.GetText().empty());
    EXPECT_TRUE(constraint.GetErrorMessage().empty());
    EXPECT_EQ(constraint.GetField(), nullptr);
    EXPECT_FALSE(constraint.GetComplexConstraint());
}

}  // namespace
