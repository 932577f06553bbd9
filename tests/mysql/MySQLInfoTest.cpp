/*
 * Checks how the MySQL kind of SQL info object quotes, unquotes and splits names, and which tables
 * and columns it finds in statement texts. The tests build a TMySQLInfo on the parser class of
 * TMyParser, mostly feeding it a table of inputs with the text expected back. One test takes the
 * process-wide object instead and also creates an instance through a class reference. The table
 * tests flatten a parsed list into one string with Describe, so that names, aliases and their
 * order are compared in one step.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "driver/CRAccessSQLInfo.h"
#include "mysql/MyClasses.h"
#include "mysql/MyParser.h"
#include "platform/Lists.h"
#include "platform/TextConvert.h"

namespace dal {
namespace {

using platform::String;

// Narrow strings are what gtest prints as readable text and what can be streamed behind an
// expectation with <<.
std::string Utf8(const String& text) {
    return platform::Utf16ToUtf8(text);
}

// Both pointers refer to string literals, so the case tables own nothing.
struct NameCase {
    const char16_t* value;
    const char16_t* expected;
};

TEST(MySQLInfoNames, QuoteUsesBackquotesAndDoublesThemInside) {
    const TMySQLInfo info(TMyParser::Class());
    // A plain name gets a backquote at each end and its inner ones doubled: my`tab becomes
    // `my``tab`, and a lone backquote becomes four. Text already enclosed in a matching pair of
    // any of the three quotes comes back unchanged. `abc has no closing quote, so it counts as
    // plain text.
    const NameCase cases[] = {
        {u"my`tab", u"`my``tab`"}, {u"a b", u"`a b`"},    {u"", u"``"},
        {u"`", u"````"},           {u"`abc", u"```abc`"}, {u"abc'", u"`abc'`"},
        {u"\"x\"", u"\"x\""},      {u"`a b`", u"`a b`"},  {u"'x'", u"'x'"},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(Utf8(info.Quote(c.value)), Utf8(c.expected)) << Utf8(c.value);
        // The quote characters asked for do not matter.
        EXPECT_EQ(Utf8(info.Quote(c.value, u'[', u']')), Utf8(c.expected)) << Utf8(c.value);
    }
}

TEST(MySQLInfoNames, UnQuoteStripsAnyNameQuoteAndUndoublesIt) {
    const TMySQLInfo info(TMyParser::Class());
    // Only the quote that encloses the name is undoubled: "a""b" loses one double quote, while
    // `a""b` keeps both. Four backquotes are a pair around a doubled one, which leaves a single
    // backquote. A lone backquote, or ends that differ, leave the text as it is.
    const NameCase cases[] = {
        {u"'x'", u"x"},
        {u"`a``b`", u"a`b"},
        {u"\"a\"\"b\"", u"a\"b"},
        {u"`a\"\"b`", u"a\"\"b"},
        {u"````", u"`"},
        {u"``", u""},
        {u"`", u"`"},
        {u"ab", u"ab"},
        {u"`ab\"", u"`ab\""},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(Utf8(info.UnQuote(c.value)), Utf8(c.expected)) << Utf8(c.value);
    // Names that are not enclosed in a matching pair must survive the round trip. An enclosed one
    // would not: Quote passes it through and UnQuote then strips it.
    for (const char16_t* name : {u"my`tab", u"`x", u"x`", u"a``b", u"a'b\"c"})
        EXPECT_EQ(Utf8(info.UnQuote(info.Quote(name))), Utf8(name)) << Utf8(name);
}

TEST(MySQLInfoNames, IsQuotedNeedsTheSameQuoteAtBothEnds) {
    const TMySQLInfo info(TMyParser::Class());
    // Two characters are the least that count: '' is quoted although it is empty, a single quote
    // character is not. Square brackets are no name quotes here.
    const struct {
        const char16_t* value;
        bool quoted;
    } cases[] = {
        {u"`a`", true}, {u"\"a\"", true}, {u"'a'", true},   {u"''", true},   {u"`", false},
        {u"'", false},  {u"`a\"", false}, {u"\"a`", false}, {u"[a]", false}, {u"a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(info.IsQuoted(c.value), c.quoted) << Utf8(c.value);
}

TEST(MySQLInfoNames, InheritedNameRulesWorkWithBackquotes) {
    const TMySQLInfo info(TMyParser::Class());
    EXPECT_EQ(info.QuoteIfNeed(u"a b"), u"`a b`");
    EXPECT_EQ(info.QuoteIfNeed(u"ab_1"), u"ab_1");
    // With true as the second argument each part is quoted, even those that do not need it.
    EXPECT_EQ(info.NormalizeName(u"db.t", true), u"`db`.`t`");
    // The dot between backquotes belongs to the name and does not separate parts.
    EXPECT_EQ(info.NormalizeName(u"`my.db`.`t`"), u"`my.db`.`t`");
    // With true as the third argument the parts lose their quotes.
    EXPECT_EQ(info.NormalizeName(u"`my db`.t", false, true), u"my db.t");
}

TEST(MySQLInfoNames, SplitObjectNameTakesTheDatabaseAsCatalog) {
    const TMySQLInfo info(TMyParser::Class());
    // The parts keep their quotes. In `a``.b`.c the doubled backquote does not end the name, so
    // the first dot is still inside it and the split happens at the second. Without a dot the
    // database is empty.
    const struct {
        const char16_t* name;
        const char16_t* database;
        const char16_t* object;
    } cases[] = {
        {u"db1.t1", u"db1", u"t1"},
        {u"t1", u"", u"t1"},
        {u"`my.db`.`t.1`", u"`my.db`", u"`t.1`"},
        {u"`a``.b`.c", u"`a``.b`", u"c"},
        {u"", u"", u""},
    };
    for (const auto& c : cases) {
        TSQLObjectInfo parts;
        // A leftover value, so that the check below shows that the call clears Schema.
        parts.Schema = u"stale";
        info.SplitObjectName(c.name, parts);
        EXPECT_EQ(Utf8(parts.Catalog), Utf8(c.database)) << Utf8(c.name);
        EXPECT_EQ(parts.Schema, u"") << Utf8(c.name);
        EXPECT_EQ(Utf8(parts.Name), Utf8(c.object)) << Utf8(c.name);

        // Neither output starts empty, so an empty part expected below proves that the call wrote
        // it.
        String database = u"stale";
        String object = u"stale";
        info.SplitObjectName(c.name, database, object);
        EXPECT_EQ(Utf8(database), Utf8(c.database)) << Utf8(c.name);
        EXPECT_EQ(Utf8(object), Utf8(c.object)) << Utf8(c.name);
    }
}

TEST(MySQLInfoNames, NamesFromListJoinsWithCommasWhateverTheDelimiter) {
    const TMySQLInfo info(TMyParser::Class());
    platform::TStringList list;
    list.Add(u"a");
    list.Add(u"my tab");
    // The flag turns on quoting where a name needs it: my tab gets backquotes, a does not.
    EXPECT_EQ(info.NamesFromList(&list, false, u";"), u"a,my tab");
    EXPECT_EQ(info.NamesFromList(&list, true, u" | "), u"a,`my tab`");
}

TEST(MySQLInfoNames, OnlyShowReturnsACursor) {
    const TMySQLInfo info(TMyParser::Class());
    EXPECT_TRUE(info.IsCursorSQLType(lxMySHOW));
    // SELECT gives false as well, so the answer does not tell whether a statement returns rows.
    for (int code : {lxSELECT, lxMyDESCRIBE, lxMyEXPLAIN, tokIdent})
        EXPECT_FALSE(info.IsCursorSQLType(code)) << code;
}

TEST(MySQLInfoProcessWide, TheSharedObjectLexesMySql) {
    const TMySQLInfo* shared = MySQLInfo();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(MySQLInfo(), shared);
    EXPECT_EQ(shared->GetParserClass(), TMyParser::Class());
    TCRTablesInfo tables;
    // The space between backquotes and the # comment are MySQL syntax; read by other rules, the
    // name would fall apart or x could pass for a table.
    shared->ParseTablesInfo(u"SELECT * FROM `t 1` # FROM x", &tables);
    ASSERT_EQ(tables.GetCount(), 1);
    EXPECT_EQ(tables[0]->GetTableName(), u"`t 1`");

    const TSQLInfoClass cls = SQLInfoClassOf<TMySQLInfo>();
    // The object comes back as a pointer to the base class; its class name and its backquote show
    // which class was really built.
    std::unique_ptr<TSQLInfo> made(cls.Create(TMyParser::Class()));
    EXPECT_STREQ(made->ClassNameA(), "TMySQLInfo");
    EXPECT_EQ(made->LeftQuote(), u'`');
}

// "name alias" of each table, joined by " | ".
String Describe(const TCRTablesInfo& tables) {
    String text;
    for (int i = 0; i < tables.GetCount(); ++i) {
        if (i > 0) text += u" | ";
        text += tables.GetItem(i)->GetTableName();
        // Without an alias no space is added, so an expected "t" also proves that nothing behind
        // the table was taken for its alias.
        if (!tables.GetItem(i)->GetTableAlias().empty())
            text += u" " + tables.GetItem(i)->GetTableAlias();
    }
    return text;
}

TEST(MySQLInfoTables, ParseTablesInfoReadsMySqlFromLists) {
    const TMySQLInfo info(TMyParser::Class());
    // Many rows put something behind a table that could pass for an alias or another table: index
    // hints, PARTITION lists, locking clauses, FOR SYSTEM_TIME. In INTERVAL @n DAY_HOUR day the
    // unit ends the interval, so day is the alias. The last rows break off inside a clause and
    // must still give the table read before it.
    const struct {
        const char16_t* sql;
        const char16_t* tables;
    } cases[] = {
        {u"SELECT * FROM `my db`.`t 1` a, db2.t2 AS b", u"`my db`.`t 1` a | db2.t2 b"},
        {u"SELECT * FROM a CROSS JOIN b", u"a | b"},
        {u"SELECT * FROM a NATURAL LEFT JOIN b", u"a | b"},
        {u"SELECT * FROM a STRAIGHT_JOIN b ON a.x = b.x", u"a | b"},
        {u"SELECT * FROM t USE INDEX (i1) WHERE x = 1", u"t"},
        {u"SELECT * FROM t FORCE INDEX FOR JOIN (i1, i2), u", u"t | u"},
        {u"SELECT * FROM t IGNORE KEY FOR ORDER BY (i) JOIN u ON t.x = u.x", u"t | u"},
        {u"SELECT * FROM t USE INDEX (i) USE INDEX FOR GROUP BY (j) WHERE c = 1", u"t"},
        {u"SELECT * FROM t a USE INDEX (i), u", u"t a | u"},
        {u"SELECT * FROM t PARTITION (p0, p1) AS a, u", u"t a | u"},
        {u"SELECT * FROM t PARTITION (p0) b", u"t b"},
        {u"SELECT * FROM t # FROM x\nWHERE a = '\\' FROM y'", u"t"},
        {u"SELECT * FROM t -- , u\n", u"t"},
        {u"SELECT * FROM t LIMIT 5", u"t"},
        {u"SELECT * FROM t FOR UPDATE", u"t"},
        {u"SELECT * FROM t LOCK IN SHARE MODE", u"t"},
        {u"SELECT a, SUM(a) OVER w FROM t WINDOW w AS (ORDER BY a)", u"t"},
        {u"SELECT * FROM t FOR SYSTEM_TIME ALL a JOIN u ON a.x = u.x", u"t a | u"},
        {u"SELECT * FROM t PARTITION (p) FOR SYSTEM_TIME ALL AS a, u", u"t a | u"},
        {u"SELECT * FROM t FOR SYSTEM_TIME AS OF TIMESTAMP NOW() - INTERVAL 1 DAY AS a, u",
         u"t a | u"},
        {u"SELECT * FROM t FOR SYSTEM_TIME BETWEEN (SELECT 1) AND @x USE INDEX (i) WHERE x", u"t"},
        {u"SELECT * FROM t FOR SYSTEM_TIME FROM @a TO @b b LEFT JOIN u ON b.x = u.x", u"t b | u"},
        // An alias without AS behind a point in time.
        {u"SELECT * FROM t FOR SYSTEM_TIME AS OF TIMESTAMP '2020-01-01 10:00:00' x JOIN u USING "
         u"(id)",
         u"t x | u"},
        {u"SELECT * FROM t FOR SYSTEM_TIME AS OF TIMESTAMP NOW() x, u", u"t x | u"},
        {u"SELECT * FROM t FOR SYSTEM_TIME AS OF CURRENT_TIMESTAMP `my x` WHERE 1", u"t `my x`"},
        {u"SELECT * FROM t FOR SYSTEM_TIME AS OF TRANSACTION 12 x USE INDEX (i)", u"t x"},
        {u"SELECT * FROM t FOR SYSTEM_TIME AS OF NOW() - INTERVAL 1 DAY x", u"t x"},
        {u"SELECT * FROM t FOR SYSTEM_TIME AS OF NOW() - INTERVAL @n DAY_HOUR day", u"t day"},
        {u"SELECT * FROM t FOR SYSTEM_TIME BETWEEN DATE '2020-01-01' AND @b DIV 2 x", u"t x"},
        {u"SELECT * FROM t FOR SYSTEM_TIME AS OF CASE WHEN @a IS NULL THEN NOW() ELSE @a END x",
         u"t x"},
        {u"SELECT * FROM t FOR SYSTEM_TIME AS OF @a WHERE 1", u"t"},
        {u"SELECT * FROM u JOIN t FOR SYSTEM_TIME AS OF @a USING (id)", u"u | t"},
        {u"SELECT * FROM system_time system_time, u FOR UPDATE", u"system_time system_time | u"},
        {u"SELECT * FROM t FOR SYSTEM_TIME AS OF (1", u"t"},
        {u"SELECT * FROM t USE INDEX (i", u"t"},
        {u"SELECT * FROM t USE", u"t"},
    };
    for (const auto& c : cases) {
        TCRTablesInfo tables;
        info.ParseTablesInfo(c.sql, &tables);
        EXPECT_EQ(Utf8(Describe(tables)), Utf8(c.tables)) << Utf8(c.sql);
        // Reading a table never makes it an update target, not even under FOR UPDATE.
        EXPECT_EQ(tables.GetUpdateCount(), 0);
    }
}

TEST(MySQLInfoTables, ParseColumnsInfoUnquotesBackquotedNames) {
    const TMySQLInfo info(TMyParser::Class());
    TCRColumnsInfo columns;
    info.ParseColumnsInfo(u"SELECT `a b`, t.`c` AS `x y` FROM t", &columns);
    // Column names, tables and aliases lose their backquotes here, whereas ParseTablesInfo keeps
    // them in table names.
    ASSERT_EQ(columns.Count(), 2);
    EXPECT_EQ(columns[0]->Name, u"a b");
    EXPECT_EQ(columns[1]->Name, u"c");
    EXPECT_EQ(columns[1]->Table, u"t");
    EXPECT_EQ(columns[1]->Alias, u"x y");
}

TEST(MySQLInfoTables, TableInfoKeepsTheFullNameApart) {
    // The list is told which class its items have, so Add makes a TMyTableInfo and returns it as
    // the base type.
    TCRTablesInfo tables(TableInfoClassOf<TMyTableInfo>());
    TCRTableInfo* item = tables.Add();
    auto* table = dynamic_cast<TMyTableInfo*>(item);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->GetTableNameFull(), u"");
    EXPECT_EQ(table->FTimestampField, nullptr);
    EXPECT_EQ(table->FMaxTimestamp, 0);
    // The two names are independent: setting the full name db.t leaves t in place, and t is what
    // FindByName finds.
    item->SetTableName(u"t");
    item->SetTableNameFull(u"db.t");
    EXPECT_EQ(item->GetTableNameFull(), u"db.t");
    EXPECT_EQ(item->GetTableName(), u"t");
    EXPECT_EQ(tables.FindByName(u"t"), item);
}

}  // namespace
}  // namespace dal
