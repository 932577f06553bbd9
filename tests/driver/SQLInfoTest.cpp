// First, so that the header shows it compiles on its own.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/CRAccessSQLInfo.h"
#include "platform/Exceptions.h"
#include "platform/Lists.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {
namespace {

using platform::String;

// The strings here are UTF-16, while gtest traces and failure messages take narrow text, so they
// pass through UTF-8 first.
std::string Utf8(const String& text) {
    return platform::Utf16ToUtf8(text);
}

// The base dialect under an identifier case a test chooses.
class CaseSQLInfo : public TSQLInfo {
    // The constructor below defaults its second argument so that a class descriptor, whose Create
    // passes a parser class alone, can build this class too.
    PLATFORM_CLASS(CaseSQLInfo, TSQLInfo)

    CaseSQLInfo(const TSQLParserClass* parserClass, TIdentCase identCase = icMixed)
        : TSQLInfo(parserClass), fCase(identCase) {}
    // Overrides the dialect's own answer, so the inherited quoting and normalizing follow the case
    // given to the constructor.
    TIdentCase IdentCase() const override { return fCase; }

private:
    TIdentCase fCase;
};

// ----- names ---------------------------------------------------------------------------------

TEST(SQLInfoNames, QuotesNeededFollowsTheIdentifierCase) {
    struct Case {
        const char16_t* value;
        TIdentCase identCase;
        bool needed;
    };
    // A leading underscore needs quotes under all four cases. After a leading letter, digits,
    // underscore and dollar are plain, so A_1$ passes under icUpper. Letters must also agree with
    // the case: aB needs quotes under icLower, as Ab does under icUpper. An accented letter needs
    // them even in second place, while the empty name needs none.
    const Case cases[] = {
        {u"_a", icMixed, true},      {u"_a", icUpper, true},
        {u"_a", icLower, true},      {u"_a", icMixedCaseSensitive, true},
        {u"a$1", icMixed, false},    {u"aB", icLower, true},
        {u"ab", icLower, false},     {u"AB", icUpper, false},
        {u"Ab", icUpper, true},      {u"A_1$", icUpper, false},
        {u"", icMixed, false},       {u"a b", icMixed, true},
        {u"1a", icMixed, true},      {u"\u00e9t\u00e9", icMixed, true},
        {u"t\u00e9", icMixed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.value) + " case " + std::to_string(c.identCase));
        CaseSQLInfo info(nullptr, c.identCase);
        EXPECT_EQ(info.QuotesNeeded(c.value), c.needed);
    }
}

// Checks the three operations on the same input, since they must agree on what counts as a quoted
// name: at least two characters, with a quote at both ends.
TEST(SQLInfoNames, QuoteAndUnQuoteKeepWhatIsAlreadyInForm) {
    TSQLInfo info(nullptr);
    struct Case {
        const char16_t* value;
        const char16_t* quoted;
        const char16_t* unquoted;
        const char16_t* quotedIfNeeded;
    };
    // Quote leaves a quoted name alone, so applying it twice adds nothing. The lone quote
    // character is wrapped as it stands, giving three characters, and UnQuote returns it
    // unchanged. The empty name differs by operation: Quote makes it a bare pair of quotes,
    // QuoteIfNeed keeps it empty.
    const Case cases[] = {
        {u"ab", u"\"ab\"", u"ab", u"ab"},
        {u"\"ab\"", u"\"ab\"", u"ab", u"\"ab\""},
        {u"a b", u"\"a b\"", u"a b", u"\"a b\""},
        // One quote character is no quoted name.
        {u"\"", u"\"\"\"", u"\"", u"\"\"\""},
        {u"\"\"", u"\"\"", u"", u"\"\""},
        {u"", u"\"\"", u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.value));
        EXPECT_EQ(info.Quote(c.value), c.quoted);
        EXPECT_EQ(info.UnQuote(c.value), c.unquoted);
        EXPECT_EQ(info.QuoteIfNeed(c.value), c.quotedIfNeeded);
    }
    // The opening and closing quote may be different characters, as with square brackets.
    EXPECT_EQ(info.Quote(u"ab", u'[', u']'), u"[ab]");
}

TEST(SQLInfoNames, NormalizeNameTreatsEveryDottedPartAlone) {
    struct Case {
        const char16_t* value;
        TIdentCase identCase;
        bool quoteNames;
        bool unQuoteNames;
        const char16_t* expected;
    };
    // With both flags false, a part gains quotes where its characters demand them and otherwise
    // takes the dialect's case. So Ab under icLower becomes ab here, although QuotesNeeded would
    // ask for quotes for such a name. With both flags true the name still comes out quoted.
    // Unquoting "x.y".z gives x.y.z, which can no longer be split into its two parts. A trailing
    // dot survives, and the empty name stays empty even when quotes are asked for.
    const Case cases[] = {
        {u"s.t", icMixed, true, false, u"\"s\".\"t\""},
        {u"\"s\".\"t\"", icMixed, false, true, u"s.t"},
        {u"ab", icMixed, false, false, u"ab"},
        {u"a b", icMixed, false, false, u"\"a b\""},
        {u"\"ab\"", icMixed, false, false, u"\"ab\""},
        {u"\"ab\"", icMixed, false, true, u"ab"},
        {u"a b", icMixed, true, true, u"\"a b\""},
        {u"ab", icUpper, false, false, u"AB"},
        {u"s.ab", icUpper, false, false, u"S.AB"},
        {u"Ab", icLower, false, false, u"ab"},
        // A quoted name keeps its case, and so does a name being quoted.
        {u"\"ab\"", icUpper, false, false, u"\"ab\""},
        {u"ab", icUpper, true, false, u"\"ab\""},
        // A dot inside quotes does not split.
        {u"\"x.y\".z", icMixed, false, false, u"\"x.y\".z"},
        {u"\"x.y\".z", icMixed, false, true, u"x.y.z"},
        {u"a.\"b.c\"", icMixed, false, false, u"a.\"b.c\""},
        {u"\"a b\".c.\"d e\"", icMixed, false, false, u"\"a b\".c.\"d e\""},
        {u"s.", icMixed, false, false, u"s."},
        {u"", icMixed, true, false, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.value) + " case " + std::to_string(c.identCase) + " quote " +
                     std::to_string(c.quoteNames) + " unquote " + std::to_string(c.unQuoteNames));
        CaseSQLInfo info(nullptr, c.identCase);
        EXPECT_EQ(info.NormalizeName(c.value, c.quoteNames, c.unQuoteNames), c.expected);
    }
    TSQLInfo info(nullptr);
    // The overload with quote characters uses them for the part that needs them; s stays bare and
    // a b gets the brackets.
    EXPECT_EQ(info.NormalizeName(u"s.a b", u'[', u']', false, false), u"s.[a b]");
}

// Guards against handling the parts by recursion: one stack frame for each of 200000 parts could
// exhaust the stack.
TEST(SQLInfoNames, NormalizeNameOfManyPartsKeepsTheStackFlat) {
    String name;
    // The first part has no dot before it, so the name is a.a.a and so on, 1 + 2 * 199999 = 399999
    // characters long.
    for (int i = 0; i < 200000; ++i) name += i == 0 ? u"a" : u".a";
    TSQLInfo info(nullptr);
    // No part needs quotes or a change of case, so the result must equal the input, and a lost or
    // doubled dot would show.
    EXPECT_EQ(info.NormalizeName(name), name);
}

TEST(SQLInfoNames, SplitObjectNameTakesPartsFromTheEnd) {
    struct Case {
        const char16_t* name;
        const char16_t* object;
        const char16_t* schema;
        const char16_t* catalog;
    };
    // The last part is the object, the one before it the schema, the one before that the catalog.
    // In a.b.c.d these are d, c and b, and the leading a is dropped. Parts keep their quotes, and
    // a dot inside quotes does not count as a separator. Parts that are not there come back empty,
    // as does the schema of .z.
    const Case cases[] = {
        {u"a.b.c.d", u"d", u"c", u"b"},
        {u"\"x.y\".z", u"z", u"\"x.y\"", u""},
        {u"s.\"t.u\"", u"\"t.u\"", u"s", u""},
        {u"c.s.t", u"t", u"s", u"c"},
        {u"t", u"t", u"", u""},
        {u".z", u"z", u"", u""},
        {u"", u"", u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.name));
        TSQLInfo info(nullptr);
        // Every field starts with a value of its own so that the checks can tell written fields
        // from untouched ones: the three names and the link must be overwritten, even with
        // nothing, while the synonym and the flag must survive.
        TSQLObjectInfo parts{u"old", u"old", u"old", u"link", u"syn", 3};
        info.SplitObjectName(c.name, parts);
        EXPECT_EQ(parts.Name, c.object);
        EXPECT_EQ(parts.Schema, c.schema);
        EXPECT_EQ(parts.Catalog, c.catalog);
        EXPECT_EQ(parts.DBLink, u"");
        EXPECT_EQ(parts.Synonym, u"syn");
        EXPECT_EQ(parts.Flag, 3);
    }
}

TEST(SQLInfoNames, ToStringConstDoublesSingleQuotes) {
    TSQLInfo info(nullptr);
    // The text is wrapped in single quotes and the one inside is doubled, so O'Neil remains one
    // SQL literal.
    EXPECT_EQ(info.ToStringConst(u"O'Neil"), u"'O''Neil'");
    // An empty text still gives a literal, two quote characters, and not an empty result that
    // would leave a gap in a statement.
    EXPECT_EQ(info.ToStringConst(u""), u"''");
}

// Copies the list into a vector so that one comparison covers both its length and its order, and a
// failure prints all the items.
std::vector<String> Lines(const platform::TStrings& list) {
    std::vector<String> lines;
    lines.reserve(static_cast<size_t>(list.Count()));
    for (int i = 0; i < list.Count(); ++i) lines.push_back(list.Strings(i));
    return lines;
}

TEST(SQLInfoNames, NamesToListKeepsOnlyNonEmptyTrimmedItems) {
    TSQLInfo info(nullptr);
    platform::TStringList list;
    // An entry from before, which must be gone after the call: NamesToList replaces the contents
    // and does not append to them.
    list.Add(u"stale");
    // Comma and semicolon both separate. The empty item between the two semicolons and the one
    // after the last are dropped.
    info.NamesToList(u"  a , b;; c ;", &list, false);
    EXPECT_EQ(Lines(list), (std::vector<String>{u"a", u"b", u"c"}));

    // The last argument strips the quotes from the items. The blank inside "y z" belongs to the
    // name and survives the trimming.
    info.NamesToList(u"\"x\"; \"y z\" ,w", &list, true);
    EXPECT_EQ(Lines(list), (std::vector<String>{u"x", u"y z", u"w"}));

    // A text of blanks holds no item, yet the list is still emptied of the previous names.
    info.NamesToList(u"  ", &list, true);
    EXPECT_EQ(list.Count(), 0);
}

TEST(SQLInfoNames, NamesFromListJoinsWithTheDelimiter) {
    TSQLInfo info(nullptr);
    platform::TStringList list;
    list.Add(u"x");
    list.Add(u"a b");
    list.Add(u"\"q\"");
    // With the flag set, quotes go just where a name needs them: x stays bare, a b gets them, and
    // "q" does not get a second pair.
    EXPECT_EQ(info.NamesFromList(&list, true, u","), u"x,\"a b\",\"q\"");
    // Without the flag the items are joined exactly as they are, and the delimiter is used whole,
    // including its blank.
    EXPECT_EQ(info.NamesFromList(&list, false, u"; "), u"x; a b; \"q\"");
    list.Clear();
    EXPECT_EQ(info.NamesFromList(&list, true, u","), u"");
}

TEST(SQLInfoProcessWide, TheSharedObjectQuotesButParsesNothing) {
    const TSQLInfo* shared = DefaultSQLInfo();
    ASSERT_NE(shared, nullptr);
    // A second call must return the same object, as the users of the default dialect share it.
    EXPECT_EQ(DefaultSQLInfo(), shared);
    EXPECT_EQ(shared->GetParserClass(), nullptr);
    EXPECT_EQ(shared->QuoteIfNeed(u"a b"), u"\"a b\"");

    TCRTablesInfo tables;
    // Parsing needs a parser class to make a lexer from, and the shared object has none, so the
    // call ends in an assertion.
    EXPECT_THROW(shared->ParseTablesInfo(u"SELECT * FROM t", &tables), platform::EAssertionFailed);
    // The refused parse must not leave the list inside an update or with items in it.
    EXPECT_EQ(tables.GetUpdateCount(), 0);
    EXPECT_EQ(tables.GetCount(), 0);
    TCRColumnsInfo columns;
    EXPECT_THROW(shared->ParseColumnsInfo(u"SELECT a FROM t", &columns),
                 platform::EAssertionFailed);
}

TEST(SQLInfoProcessWide, AClassDescriptorMakesItsOwnClass) {
    const TSQLInfoClass cls = SQLInfoClassOf<CaseSQLInfo>();
    EXPECT_EQ(cls.Info, CaseSQLInfo::StaticClassInfo());
    // The caller owns what Create returns, hence the unique_ptr.
    std::unique_ptr<TSQLInfo> info(cls.Create(TSQLParser::Class()));
    // Asked through a base pointer, the object must still name the derived class, which shows that
    // the descriptor did not build a plain TSQLInfo.
    EXPECT_STREQ(info->ClassNameA(), "CaseSQLInfo");
    EXPECT_EQ(info->GetParserClass(), TSQLParser::Class());
}

// ----- tables of a SELECT ------------------------------------------------------------------------

// "name alias" of each table, joined by " | ".
String Describe(const TCRTablesInfo& tables) {
    String text;
    for (int i = 0; i < tables.GetCount(); ++i) {
        if (i > 0) text += u" | ";
        text += tables.GetItem(i)->GetTableName();
        // A table without alias gives its name alone, so t1 a and t1 remain different entries in
        // the expected text.
        if (!tables.GetItem(i)->GetTableAlias().empty())
            text += u" " + tables.GetItem(i)->GetTableAlias();
    }
    return text;
}

TEST(TablesInfoParse, ListsTheTablesOfTheMainQuery) {
    struct Case {
        const char16_t* sql;
        const char16_t* tables;
    };
    // What counts is the FROM list of the outermost SELECT. Parentheses around joins are entered,
    // so ((t1 JOIN t2) JOIN t3), t4 gives all four, but subqueries in conditions or in the column
    // list are passed over, and a UNION ends the list. A table function such as f(1) is no table.
    // The same name with the same alias is listed once, while t1 a and t1 are two entries. A
    // common-table expression used in the main query is listed under its name. Input that breaks
    // off keeps the tables read so far.
    const Case cases[] = {
        {u"SELECT * FROM t1 a JOIN t2 b ON a.id = b.id WHERE x = 1", u"t1 a | t2 b"},
        {u"select * from t1 a left outer join t2 b on a.id = b.id order by 1", u"t1 a | t2 b"},
        // Derived tables are not listed.
        {u"SELECT * FROM (SELECT id FROM t3) d, t1", u"t1"},
        {u"SELECT * FROM t1, (WITH w AS (SELECT 1) SELECT * FROM w) d JOIN t2 ON 1 = 1",
         u"t1 | t2"},
        {u"SELECT * FROM t1 a, t1 a", u"t1 a"},
        {u"SELECT * FROM t1 a, t1", u"t1 a | t1"},
        {u"WITH c AS (SELECT * FROM t9) SELECT * FROM c JOIN t2 ON c.id = t2.id", u"c | t2"},
        {u"SELECT * FROM s.t1 AS x", u"s.t1 x"},
        {u"SELECT * FROM \"my t\" q, \"s\".\"u\"", u"\"my t\" q | \"s\".\"u\""},
        {u"SELECT * FROM (t1 LEFT JOIN t2 ON t1.a = t2.a) JOIN t3 ON t3.b = t1.b", u"t1 | t2 | t3"},
        {u"SELECT * FROM ((t1 JOIN t2 ON 1 = 1) JOIN t3 ON 1 = 1), t4", u"t1 | t2 | t3 | t4"},
        {u"SELECT a FROM t1 WHERE b IN (SELECT c FROM t2)", u"t1"},
        {u"SELECT a, (SELECT max(c) FROM t2) FROM t1", u"t1"},
        {u"SELECT * FROM t1 UNION SELECT * FROM t2", u"t1"},
        {u"SELECT * FROM t1 GROUP BY a HAVING count(*) > 1", u"t1"},
        {u"SELECT * FROM t1 -- t9\n , t2 /* t8 */ b", u"t1 | t2 b"},
        {u"SELECT * FROM f(1) x, t1", u"t1"},
        // A condition's LEFT( is a function, not a join.
        {u"SELECT * FROM t1 JOIN t2 ON t1.a = LEFT(t2.b, 2) JOIN t3 ON 1 = 1", u"t1 | t2 | t3"},
        {u"SELECT * FROM t1 CROSS JOIN t2 NATURAL JOIN t3", u"t1 | t2 | t3"},
        // USING brings a join's column list, not an alias.
        {u"SELECT * FROM t1 JOIN t2 USING (id) JOIN t3 using(a, b) WHERE 1 = 1", u"t1 | t2 | t3"},
        {u"SELECT * FROM t1 a JOIN t2 AS b USING (id), t3", u"t1 a | t2 b | t3"},
        {u"SELECT * FROM t1 LIMIT 10", u"t1"},
        {u"SELECT * FROM t1 x LIMIT 10, 20", u"t1 x"},
        {u"SELECT * FROM t1 FOR UPDATE", u"t1"},
        {u"SELECT 1", u""},
        {u"UPDATE t SET a = 1", u""},
        {u"", u""},
        // A character the lexer cannot read ends what is followed.
        {u"SELECT * FROM t1, t2 \x01 t3", u"t1 | t2"},
        {u"SELECT * FROM t1 a JOIN (t2", u"t1 a | t2"},
    };
    TSQLInfo info(TSQLParser::Class());
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.sql));
        // A new list for each statement, because a parse adds to what the list holds and does not
        // clear it.
        TCRTablesInfo tables;
        info.ParseTablesInfo(c.sql, &tables);
        EXPECT_EQ(Describe(tables), c.tables);
        // The parse opens an update on the list and must close it on every way out, also when it
        // stops early at an unreadable character.
        EXPECT_EQ(tables.GetUpdateCount(), 0);
    }
}

TEST(TablesInfoParse, DerivedTablesAreToldApartByTheirAliases) {
    // Aliases come in the order of the FROM list and as written there. In the RECURSIVE case the
    // joined A matches the expression a without regard to case and is reported as A, while b is
    // left out because "b c" is a different name. The last case has no closing parenthesis, so no
    // alias is ever reached and the result is empty.
    const struct {
        const char16_t* sql;
        const char16_t* aliases;
    } cases[] = {
        {u"SELECT * FROM (SELECT id FROM t) q", u"q"},
        {u"SELECT * FROM (SELECT id FROM t) AS q WHERE id > 0", u"q"},
        {u"SELECT * FROM t JOIN (SELECT id FROM u WHERE x IN (SELECT 1)) \"my q\" ON 1 = 1",
         u"\"my q\""},
        {u"SELECT * FROM (WITH c AS (SELECT 1 AS id) SELECT id FROM c) q, (SELECT 2) r", u"q | r"},
        {u"SELECT * FROM (t JOIN (SELECT 1 AS id) q ON 1 = 1)", u"q"},
        // A common-table expression is known by its alias, or by its name without one.
        {u"WITH c AS (SELECT 1 AS id) SELECT * FROM c", u"c"},
        {u"WITH c AS (SELECT 1 AS id) SELECT * FROM t, c AS x", u"x"},
        {u"WITH RECURSIVE a (id) AS (SELECT 1), \"b c\" AS (SELECT 2) SELECT * FROM (b JOIN "
         u"\"b c\" ON 1 = 1) JOIN A ON 1 = 1",
         u"\"b c\" | A"},
        // A name with a schema is a table, also when a common-table expression shares its name.
        {u"WITH c AS (SELECT 1 AS id) SELECT * FROM s.c, (SELECT 1) c", u"c"},
        // Subqueries outside the FROM list are no tables.
        {u"SELECT (SELECT 1) AS x FROM t WHERE id IN (SELECT id FROM u) s", u""},
        {u"SELECT * FROM t q", u""},
        {u"SELECT * FROM (SELECT id FROM t", u""},
    };
    TSQLInfo info(TSQLParser::Class());
    for (const auto& c : cases) {
        String aliases;
        for (const String& alias : info.ParseDerivedTables(c.sql))
            aliases += (aliases.empty() ? u"" : u" | ") + alias;
        // Both sides are converted so that a mismatch prints as readable text.
        EXPECT_EQ(Utf8(aliases), Utf8(c.aliases)) << Utf8(c.sql);
    }
}

TEST(TablesInfoParse, AddsOnlyTablesNotListedYet) {
    TSQLInfo info(TSQLParser::Class());
    TCRTablesInfo tables;
    info.ParseTablesInfo(u"SELECT * FROM t1 a, t2", &tables);
    // Both t2 and t1 a are found by name and alias and skipped, whatever their order in the
    // statement. Only t3 is new and goes to the end, so the earlier items keep their positions.
    info.ParseTablesInfo(u"SELECT * FROM t2, t1 a, t3", &tables);
    EXPECT_EQ(Describe(tables), u"t1 a | t2 | t3");
    // The index is rebuilt when the parse ends.
    EXPECT_EQ(tables.IndexByName(u"t3"), 2);
    EXPECT_EQ(tables.IndexByAlias(u"a"), 0);
}

// A dialect with remote tables (name@link) whose hook reads the link.
class LinkSQLInfo : public TSQLInfo {
    PLATFORM_CLASS(LinkSQLInfo, TSQLInfo)
    using TSQLInfo::TSQLInfo;
    // Makes the table hook throw at the first link, after the tables before it have already been
    // added.
    bool failOnLink = false;

protected:
    // On entry lexem is the token after the name. The hook extends name and must leave code and
    // lexem on the first token it did not use, since the parse goes on from there. For t1@far x it
    // enters at @, makes the name t1@far and leaves at x, which then becomes the alias.
    void ParseExtendedTableName(TSQLParser& parser, int& code, String& name,
                                String& lexem) const override {
        // Without a link nothing may be consumed, or the alias or comma that follows the name
        // would be lost.
        if (lexem != u"@") return;
        if (failOnLink) throw platform::EDatabaseError(u"no links here");
        // The first step moves onto the link's name, whose text is then read; the second moves
        // past it.
        parser.GetNextToken();
        name += u"@" + parser.GetLexem();
        code = parser.GetNextToken();
        lexem = parser.GetLexem();
    }
    // Here there is no name to extend, so the link is skipped and leaves no trace in the column.
    void ParseExtendedColumnName(TSQLParser& parser, int& code, String& lexem) const override {
        if (lexem != u"@") return;
        parser.GetNextToken();
        code = parser.GetNextToken();
        lexem = parser.GetLexem();
    }
};

TEST(TablesInfoParse, TheDialectHookExtendsATableName) {
    LinkSQLInfo info(TSQLParser::Class());
    TCRTablesInfo tables;
    info.ParseTablesInfo(u"SELECT * FROM t1@far x, t2", &tables);
    // The extended name is treated as one part. Its @ is not a plain identifier character, so the
    // whole of t1@far is put in quotes.
    EXPECT_EQ(Describe(tables), u"\"t1@far\" x | t2");
}

TEST(TablesInfoParse, AFailingHookLeavesTheListOutOfItsUpdate) {
    LinkSQLInfo info(TSQLParser::Class());
    info.failOnLink = true;
    TCRTablesInfo tables;
    EXPECT_THROW(info.ParseTablesInfo(u"SELECT * FROM t0, t1@far x", &tables),
                 platform::EDatabaseError);
    // The error must still close the update. Otherwise the list would stay in it and its index
    // would not be rebuilt.
    EXPECT_EQ(tables.GetUpdateCount(), 0);
    ASSERT_EQ(tables.GetCount(), 1);
    // The table read before the failure stays in the list and can be looked up.
    EXPECT_EQ(tables.IndexByName(u"t0"), 0);
}

// The SQL lexer with one more keyword, which the dialect below puts before table names.
class PrefixLexer : public TSQLParser {
    PLATFORM_CLASS(PrefixLexer, TSQLParser)

    explicit PrefixLexer(const String& text) : TSQLParser(text) { AddPrefix(); }
    // Both constructors add the keyword, so it is known whether the lexer reads a string or a
    // stream.
    PrefixLexer(platform::TStream* stream, Encoding* encoding) : TSQLParser(stream, encoding) {
        AddPrefix();
    }

private:
    void AddPrefix() {
        // Built once, on first use, and shared by all lexers of this class. It is not deleted, so
        // the pointer given to SetKeywordLexems remains valid for as long as a lexer may use it.
        static const TIntValueStringList* keywords = [] {
            auto* table = new TIntValueStringList;
            // Starts from a copy, so that the new keyword does not reach the table that other
            // lexers use.
            table->Assign(*SQLKeywordLexems());
            table->Add(u"ONLY", lxTableNamePrefix);
            // The sort follows the last Add and is done before any lexer sees the table.
            table->Sort();
            return table;
        }();
        SetKeywordLexems(keywords);
    }
};

class PrefixSQLInfo : public TSQLInfo {
    PLATFORM_CLASS(PrefixSQLInfo, TSQLInfo)
    using TSQLInfo::TSQLInfo;
    // Switches the dialect's prefix rule off while the lexer goes on reporting ONLY as a keyword.
    bool prefix = true;

protected:
    bool HasTableNamePrefixKeyword() const override { return prefix; }
    bool AllowAsBeforeTableAlias() const override { return false; }
};

TEST(TablesInfoParse, ADialectsPrefixKeywordAndAliasRuleApply) {
    // The dialect is handed the address of this descriptor, so the descriptor must outlive it.
    static const TSQLParserClassOf<PrefixLexer> lexerClass;
    PrefixSQLInfo info(&lexerClass);
    TCRTablesInfo tables;
    info.ParseTablesInfo(u"SELECT * FROM ONLY t1 x, t2", &tables);
    EXPECT_EQ(Describe(tables), u"t1 x | t2");

    // Without AS before aliases the AS ends the reference.
    tables.Clear();
    info.ParseTablesInfo(u"SELECT * FROM t1 AS x, t2", &tables);
    // The word AS lands in the alias and x is passed over; the comma still leads on to t2.
    EXPECT_EQ(Describe(tables), u"t1 AS | t2");

    // Where the prefix means nothing, it is read as the name.
    info.prefix = false;
    tables.Clear();
    info.ParseTablesInfo(u"SELECT * FROM ONLY t1, t2", &tables);
    // ONLY is taken for the table and t1 for its alias, though the lexer still gives ONLY the
    // prefix code.
    EXPECT_EQ(Describe(tables), u"ONLY t1 | t2");
}

// ----- columns of a SELECT -------------------------------------------------------------------

// "name|table|expr|alias" of each column.
std::vector<String> DescribeColumns(const TCRColumnsInfo& columns) {
    std::vector<String> text;
    for (int i = 0; i < columns.Count(); ++i) {
        const TCRColumnInfo* c = columns.GetItem(i);
        text.push_back(c->Name + u"|" + c->Table + u"|" + c->Expr + u"|" + c->Alias);
        // The parse does not tie columns to entries of a table list, so the index keeps its unset
        // value. These are EXPECT checks because gtest's ASSERT macros need a function returning
        // void.
        EXPECT_EQ(c->TableIndex, -1);
        // Exactly one of the two must be filled; comparing the two emptiness flags for inequality
        // says so in one check.
        EXPECT_NE(c->Name.empty(), c->Expr.empty()) << "a column has a name or an expression";
    }
    return text;
}

TEST(TablesInfoColumns, ReadsNamesExpressionsAndAliases) {
    struct Case {
        const char16_t* sql;
        std::vector<String> columns;
    };
    // A dotted name of up to four parts is a column: the last part is the name, the rest is the
    // table, so d.s.t.c gives c and d.s.t. With five parts it becomes an expression, kept as
    // written. A trailing word is an alias only after a complete expression: sum1 after a + b is
    // one, but b after AND and NULL after IS are operands. Quotes are removed from names and
    // aliases, yet a part that is just "" makes the item an expression. Empty items between commas
    // are skipped.
    const Case cases[] = {
        {u"SELECT a, t.b AS c, count(*) total FROM t", {u"a|||", u"b|t||c", u"||count(*)|total"}},
        {u"SELECT DISTINCT s.t.c x, *, t.* FROM t", {u"c|s.t||x", u"*|||", u"*|t||"}},
        {u"SELECT d.s.t.c FROM t", {u"c|d.s.t||"}},
        {u"SELECT a.b.c.d.e FROM t", {u"||a.b.c.d.e|"}},
        {u"SELECT a + b sum1, CASE WHEN a > 0 THEN 1 END flag, x IS NULL FROM t",
         {u"||a + b|sum1", u"||CASE WHEN a > 0 THEN 1 END|flag", u"||x IS NULL|"}},
        {u"SELECT a AND b, -a neg, 'x' lit, 2 FROM t",
         {u"||a AND b|", u"||-a|neg", u"||'x'|lit", u"||2|"}},
        {u"SELECT CAST(a AS int) c, (SELECT max(v) FROM u) m FROM t",
         {u"||CAST(a AS int)|c", u"||(SELECT max(v) FROM u)|m"}},
        {u"SELECT NULL n, NULL FROM t", {u"||NULL|n", u"||NULL|"}},
        {u"SELECT \"Col\" AS \"My Alias\", \"s\".\"t\".x FROM t", {u"Col|||My Alias", u"x|s.t||"}},
        {u"WITH w AS (SELECT z FROM q) SELECT y FROM w", {u"y|||"}},
        {u"SELECT a, /* b, */ c -- d\n FROM t", {u"a|||", u"c|||"}},
        {u"SELECT a AS FROM t", {u"a|||"}},
        {u"SELECT \"\" e, t.\"\" FROM t", {u"||\"\"|e", u"||t.\"\"|"}},
        {u"SELECT a, ,b FROM t", {u"a|||", u"b|||"}},
        {u"SELECT x FROM (SELECT y FROM t) d", {u"x|||"}},
        {u"SELECT a", {u"a|||"}},
        {u"SELECT f(a, (b)", {u"||f(a, (b)|"}},
        {u"INSERT INTO t VALUES (1)", {}},
        {u"SELECT a, b \x01, c FROM t", {u"a|||", u"b|||"}},
    };
    TSQLInfo info(TSQLParser::Class());
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.sql));
        TCRColumnsInfo columns;
        info.ParseColumnsInfo(c.sql, &columns);
        EXPECT_EQ(DescribeColumns(columns), c.columns);
    }
}

TEST(TablesInfoColumns, TheDialectHookExtendsAColumnName) {
    LinkSQLInfo info(TSQLParser::Class());
    TCRColumnsInfo columns;
    info.ParseColumnsInfo(u"SELECT t.a@far x, b FROM t", &columns);
    // The alias x is still found behind the link, which shows that the hook left the parser on the
    // right token.
    EXPECT_EQ(DescribeColumns(columns), (std::vector<String>{u"a|t||x", u"b|||"}));
}

// ----- lookups -----------------------------------------------------------------------------------

TEST(TablesInfoLookup, FindsByNameAndAliasInAndOutOfAnUpdate) {
    struct Mode {
        bool caseSensitive;
        bool inUpdate;
    };
    // Inside an update the index is not kept current, so lookups have to give the same answers
    // without it. Each case rule is tried both ways.
    const Mode modes[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const Mode& m : modes) {
        SCOPED_TRACE(std::string("case sensitive ") + (m.caseSensitive ? "yes" : "no") +
                     (m.inUpdate ? ", in an update" : ", outside updates"));
        TCRTablesInfo tables;
        tables.SetCaseSensitive(m.caseSensitive);
        if (m.inUpdate) tables.BeginUpdate();
        // The repeated t1 shows which of two equal names wins, T2 tells the case rules apart, and
        // t3 has no alias.
        const char16_t* rows[][2] = {{u"t1", u"a"}, {u"T2", u"b"}, {u"t1", u"c"}, {u"t3", u""}};
        for (auto& row : rows) {
            // The item is in the list before it has a name, so the index has to follow the setters
            // and not just Add.
            TCRTableInfo* table = tables.Add();
            EXPECT_EQ(table->GetIndex(), tables.GetCount() - 1);
            table->SetTableName(row[0]);
            table->SetTableAlias(row[1]);
        }
        for (int pass = 0; pass < 2; ++pass) {
            // The expected index for a text that differs from the first item only in case: item 0
            // when case is ignored, otherwise not found.
            const int cs = m.caseSensitive ? -1 : 0;
            EXPECT_EQ(tables.IndexByName(u"t1"), 0);
            EXPECT_EQ(tables.IndexByName(u"T1"), cs);
            EXPECT_EQ(tables.IndexByName(u"t2"), m.caseSensitive ? -1 : 1);
            EXPECT_EQ(tables.IndexByName(u"zz"), -1);
            EXPECT_EQ(tables.FindByName(u"T2"), tables.GetItem(1));
            EXPECT_EQ(tables.FindByName(u"zz"), nullptr);
            EXPECT_EQ(tables.IndexByAlias(u"c"), 2);
            EXPECT_EQ(tables.IndexByAlias(u"A"), cs);
            // The empty alias can be looked up like any other and finds the item without one.
            EXPECT_EQ(tables.IndexByAlias(u""), 3);
            // The name alone would lead to item 0; the alias has to move the search on to item 2.
            EXPECT_EQ(tables.FindByNameAndAlias(u"t1", u"c"), tables.GetItem(2));
            EXPECT_EQ(tables.FindByNameAndAlias(u"t1", u"x"), nullptr);
            // An item without alias stands for the table under any alias.
            EXPECT_EQ(tables.FindByNameAndAlias(u"t3", u"q"), tables.GetItem(3));
            EXPECT_EQ(tables.IndexOf(tables.GetItem(2)), 2);
            // Outside an update one pass is enough. Inside one, the loop ends after the second
            // pass, so EndUpdate runs once for the one BeginUpdate.
            if (!m.inUpdate || pass == 1) break;
            tables.EndUpdate();  // the second pass reads the rebuilt index
        }
    }
}

TEST(TablesInfoLookup, ARenamedTableIsFoundByItsNewName) {
    for (bool inUpdate : {false, true}) {
        SCOPED_TRACE(inUpdate ? "in an update" : "outside updates");
        TCRTablesInfo tables;
        for (const char16_t* name : {u"t0", u"t1", u"t1"}) tables.Add()->SetTableName(name);
        if (inUpdate) tables.BeginUpdate();
        tables.GetItem(2)->SetTableName(u"t9");
        tables.GetItem(2)->SetTableAlias(u"n");
        // Item 0 takes this name after item 1 already had it. An index that put the latest entry
        // behind its equals would answer 1.
        tables.GetItem(0)->SetTableName(u"t1");
        if (inUpdate) tables.EndUpdate();
        EXPECT_EQ(tables.IndexByName(u"t9"), 2);
        EXPECT_EQ(tables.IndexByAlias(u"n"), 2);
        EXPECT_EQ(tables.IndexByName(u"t0"), -1);
        // Of two equal names, the first in item order.
        EXPECT_EQ(tables.IndexByName(u"t1"), 0);
    }
}

TEST(TablesInfoLookup, CaseSensitivityChangesTheIndexInPlace) {
    TCRTablesInfo tables;
    // Ignoring case, a first matches A at 1; with case it matches only the item at 2. The switch
    // back must restore the first answer without the items being added again.
    for (const char16_t* name : {u"b", u"A", u"a"}) tables.Add()->SetTableName(name);
    EXPECT_EQ(tables.IndexByName(u"a"), 1);
    tables.SetCaseSensitive(true);
    EXPECT_EQ(tables.IndexByName(u"a"), 2);
    EXPECT_EQ(tables.IndexByName(u"B"), -1);
    tables.SetCaseSensitive(false);
    EXPECT_EQ(tables.IndexByName(u"a"), 1);
    EXPECT_EQ(tables.IndexByName(u"B"), 0);
}

TEST(TablesInfoLookup, ItemsOutOfRangeAreRefused) {
    TCRTablesInfo tables;
    tables.Add()->SetTableName(u"t0");
    tables.Add()->SetTableName(u"t1");
    // The first position past the end and the one before the start.
    for (int index : {2, -1}) {
        try {
            tables.GetItem(index);
            ADD_FAILURE() << "no error for index " << index;
        } catch (const platform::EListError& e) {
            EXPECT_EQ(e.Message(),
                      u"List index out of bounds (" + platform::IntToStr(index) + u")");
        }
    }
    // The test keeps ownership: SetItem ignores a position outside the list, so the stray item
    // must come back without owner or index and is freed here.
    auto stray = std::make_unique<TCRTableInfo>(nullptr);
    tables.SetItem(2, stray.get());
    tables.SetItem(-1, stray.get());
    EXPECT_EQ(tables.GetCount(), 2);
    EXPECT_EQ(stray->GetIndex(), -1);
    EXPECT_EQ(stray->GetOwner(), nullptr);
    // Without a matching BeginUpdate the count would drop below zero, which is asserted.
    EXPECT_THROW(tables.EndUpdate(), platform::EAssertionFailed);
}

TEST(TablesInfoLookup, SetItemReplacesAndFreesTheOldItem) {
    TCRTablesInfo tables;
    tables.Add()->SetTableName(u"t0");
    tables.Add()->SetTableName(u"t1");
    // Created without an owner and not deleted here, because SetItem hands it over to the list,
    // which frees it.
    auto* replacement = new TCRTableInfo(nullptr);
    replacement->SetTableName(u"r");
    tables.SetItem(1, replacement);
    EXPECT_EQ(tables.GetItem(1), replacement);
    EXPECT_EQ(replacement->GetIndex(), 1);
    EXPECT_EQ(replacement->GetOwner(), &tables);
    // The replaced item is gone from the index as well, so no lookup can lead to freed memory.
    EXPECT_EQ(tables.IndexByName(u"t1"), -1);
    EXPECT_EQ(tables.IndexByName(u"r"), 1);
    // Renaming it now keeps the owner's index up to date.
    replacement->SetTableName(u"s");
    EXPECT_EQ(tables.IndexByName(u"s"), 1);
    // The same item twice would be freed twice.
    EXPECT_THROW(tables.SetItem(0, replacement), platform::EAssertionFailed);
    // The refusal has to come before the old item is released, so that item 0 is still whole.
    EXPECT_EQ(tables.GetItem(0)->GetTableName(), u"t0");
}

TEST(TablesInfoLookup, ClearForgetsEveryName) {
    TCRTablesInfo tables;
    tables.Add()->SetTableName(u"t0");
    // One item has just a name and the other just an alias, so both lookups are shown to forget.
    tables.Add()->SetTableAlias(u"x");
    tables.Clear();
    EXPECT_EQ(tables.GetCount(), 0);
    EXPECT_EQ(tables.IndexByName(u"t0"), -1);
    EXPECT_EQ(tables.FindByName(u"t0"), nullptr);
    EXPECT_EQ(tables.IndexByAlias(u"x"), -1);
}

// A driver's table information with a qualified name of its own.
class QualifiedTableInfo : public TCRTableInfo {
    PLATFORM_CLASS(QualifiedTableInfo, TCRTableInfo)
    using TCRTableInfo::TCRTableInfo;
    // Without a qualified name of its own the item answers with the plain one, so callers get a
    // usable name either way.
    const String& GetTableNameFull() const override {
        return fFull.empty() ? GetTableName() : fFull;
    }
    void SetTableNameFull(const String& value) override { fFull = value; }

private:
    String fFull;
};

TEST(TablesInfoLookup, ItemsAreOfTheListsItemClass) {
    TCRTablesInfo plain;
    TCRTableInfo* base = plain.Add();
    base->SetTableName(u"t");
    base->SetTableNameFull(u"db.t");
    // The base class does not store a qualified name: the value set above is dropped and the plain
    // name comes back.
    EXPECT_EQ(base->GetTableNameFull(), u"t");

    TCRTablesInfo tables(TableInfoClassOf<QualifiedTableInfo>());
    EXPECT_EQ(tables.GetTableInfoClass().Info, QualifiedTableInfo::StaticClassInfo());
    TSQLInfo info(TSQLParser::Class());
    // The parse has the list make its items, so they are of the class the list was built with,
    // without the parser knowing it.
    info.ParseTablesInfo(u"SELECT * FROM t", &tables);
    ASSERT_EQ(tables.GetCount(), 1);
    TCRTableInfo* item = tables.GetItem(0);
    EXPECT_STREQ(item->ClassNameA(), "QualifiedTableInfo");
    EXPECT_EQ(item->GetOwner(), &tables);
    item->SetTableNameFull(u"db.t");
    EXPECT_EQ(item->GetTableNameFull(), u"db.t");
}

}  // namespace
}  // namespace dal
