// The MySQL dataset service and updater against the test server: column defaults from the
// catalogue, the ranges of the column types, the insert id, the lock row's date comparison
// and the quick refresh by TIMESTAMP.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../../mysql/integration/DriverConnection.h"
#include "../MyServicesTestDataSet.h"
#include "ServerObjects.h"
#include "components/access/DBAccessDataSetOptions.h"
#include "platform/DateUtils.h"
#include "platform/Fields.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

using platform::Utf8ToUtf16;
using platform::Variant;

// These tests work on real tables: Make creates one, paired with its drop statement, Exec seeds it
// or plays another user, and a dataset on the fixture's connection c then reads or edits it. Where
// a test sets options or service properties, it does so before Open. Results are checked on both
// sides where both matter, in the dataset's fields and in the text that Rows reads from the
// server, with tabs between columns and a line break after the row.
class MyServicesServerTest : public ServerObjectsTest {
protected:
    // Returning early from the base SetUp does not end this one, so a null admin has to be caught
    // here before c is used.
    void SetUp() override {
        ServerObjectsTest::SetUp();
        if (!admin) return;
        c->GetOptions().SetUseUnicode(true);
        c->Connect();
    }

    // The caller owns the dataset, which works on c through a bare pointer. As a local of the test
    // body it is gone before the fixture and its connection are.
    std::unique_ptr<MyServicesTestDataSet> NewDataSet(const std::string& sql) {
        return NewMyServicesDataSet(c.get(), Utf8ToUtf16(sql));
    }
};

TEST_F(MyServicesServerTest, ColumnDefaultsBecomeDefaultExpressionsAndFillAppendedRows) {
    // The zero date needs a mode that accepts it.
    Exec("SET SESSION sql_mode = ''");
    Make(
        "CREATE TABLE svc_defaults (id INT AUTO_INCREMENT PRIMARY KEY, "
        "s VARCHAR(10) DEFAULT 'abc', q VARCHAR(10) DEFAULT 'it''s', n INT DEFAULT 0, "
        "dn VARCHAR(10) DEFAULT NULL, sn VARCHAR(10) DEFAULT 'NULL', "
        "ts TIMESTAMP NULL DEFAULT CURRENT_TIMESTAMP, ts3 DATETIME(3) DEFAULT "
        "current_timestamp(3), "
        "d DATE DEFAULT '0000-00-00', ni INT NULL)",
        "DROP TABLE IF EXISTS svc_defaults");
    auto ds = NewDataSet("SELECT * FROM svc_defaults");
    ds->GetOptions()->SetDefaultValues(true);
    ds->Open();

    struct Case {
        const char16_t* field;
        const char16_t* expression;
    };
    // The dn and sn columns tell the keyword NULL from the text 'NULL': the first gives no
    // expression, the second a quoted one. A number comes back quoted, a doubled quote stays
    // doubled, and the zero date gives an empty expression, just like a column with no default.
    const Case cases[] = {
        {u"s", u"'abc'"},
        {u"q", u"'it''s'"},
        {u"n", u"'0'"},
        {u"dn", u""},
        {u"sn", u"'NULL'"},
        {u"ts", u"current_timestamp()"},
        {u"ts3", u"current_timestamp(3)"},
        {u"d", u""},
        {u"ni", u""},
    };
    // Inside this loop c is the case and hides the fixture's connection of the same name; the
    // later case loops do the same.
    for (const Case& c : cases)
        EXPECT_EQ(ds->FieldByName(c.field)->GetDefaultExpression(), c.expression)
            << platform::Utf16ToUtf8(c.field);

    // No field is set between Append and Post, so whatever the row holds comes from defaults and
    // the id from AUTO_INCREMENT.
    ds->Append();
    ds->Post();
    // The two time columns depend on the clock, so they are only tested for being filled. A SQL
    // NULL and the text 'NULL' look the same in this output; the expressions above are what
    // separates dn from sn.
    EXPECT_EQ(Rows("SELECT s, q, n, dn, sn, ts IS NOT NULL, ts3 IS NOT NULL, ni FROM svc_defaults"),
              "abc\tit's\t0\tNULL\tNULL\t1\t1\tNULL\n");
}

// The literals are unescaped twice: 'a\\\\b' in C++ is 'a\\b' in SQL and a\b in the column, and
// 'q''\\\\' ends up as q'\.
TEST_F(MyServicesServerTest, EscapedTextDefaultsFillAppendedRowsWithTheColumnsOwnValue) {
    // The server reports a text default with its backslash escapes ('a\\b' for a\b, \n for
    // a line break): the appended row must hold what the server itself would have stored.
    Make(
        "CREATE TABLE svc_escaped (id INT PRIMARY KEY, bs VARCHAR(10) DEFAULT 'a\\\\b', "
        "nl VARCHAR(10) DEFAULT 'x\\ny', qb VARCHAR(10) DEFAULT 'it\\'s', "
        "mixed VARCHAR(10) DEFAULT 'q''\\\\')",
        "DROP TABLE IF EXISTS svc_escaped");
    // Only the id is given, so the server fills row 1 from its own defaults and the row becomes
    // the model for row 2.
    Exec("INSERT INTO svc_escaped (id) VALUES (1)");
    auto ds = NewDataSet("SELECT * FROM svc_escaped");
    ds->GetOptions()->SetDefaultValues(true);
    ds->Open();
    ds->Append();
    ds->FieldByName(u"id")->SetAsInteger(2);
    ds->Post();
    // The comparison runs on the server, so no escaping in the output can blur it. A column left
    // NULL would show NULL instead of 1 and fail too.
    EXPECT_EQ(Rows("SELECT a.id, a.bs = b.bs, a.nl = b.nl, a.qb = b.qb, a.mixed = b.mixed "
                   "FROM svc_escaped a JOIN svc_escaped b ON b.id = 1 WHERE a.id = 2"),
              "2\t1\t1\t1\t1\n");
}

TEST_F(MyServicesServerTest, NumberRangeFollowsTheColumnTypes) {
    Make(
        "CREATE TABLE svc_range (id INT PRIMARY KEY, i INT, tu TINYINT UNSIGNED, "
        "dec15 DECIMAL(15,2), y YEAR(4), f DOUBLE, su SMALLINT UNSIGNED, md MEDIUMINT, "
        "bg BIGINT)",
        "DROP TABLE IF EXISTS svc_range");
    Exec("INSERT INTO svc_range (id) VALUES (1)");
    struct Case {
        const char16_t* field;
        const char16_t* value;
        bool accepted;
        const char* stored;
    };
    // The values sit on or just past the limits. DECIMAL(15,2) leaves 13 digits before the point,
    // so 9999999999999.99 fits and 10000000000000 does not; a signed MEDIUMINT has three bytes and
    // ends at -8388608. The BIGINT value is beyond 32 bits, which shows that the INT limits are
    // not applied to it.
    const Case cases[] = {
        {u"i", u"-2147483648", true, "-2147483648"},
        {u"i", u"2147483647", true, "2147483647"},
        {u"tu", u"255", true, "255"},
        {u"tu", u"256", false, nullptr},
        {u"dec15", u"9999999999999.99", true, "9999999999999.99"},
        {u"dec15", u"-9999999999999.99", true, "-9999999999999.99"},
        {u"dec15", u"10000000000000", false, nullptr},
        {u"y", u"2155", true, "2155"},
        {u"y", u"2156", false, nullptr},
        {u"f", u"1e300", true, "1e300"},
        {u"su", u"65535", true, "65535"},
        {u"md", u"-8388608", true, "-8388608"},
        {u"md", u"-8388609", false, nullptr},
        {u"bg", u"5000000000", true, "5000000000"},
    };
    // DECIMAL reaches a float field, or a BCD field with EnableBCD.
    for (const bool enableBCD : {false, true}) {
        auto ds = NewDataSet("SELECT * FROM svc_range");
        ds->GetOptions()->SetNumberRange(true);
        ds->GetOptions()->SetEnableBCD(enableBCD);
        ds->Open();
        // Without this check both passes could run on the same field class and the BCD range would
        // go untested.
        ASSERT_EQ(dynamic_cast<platform::TBCDField*>(ds->FieldByName(u"dec15")) != nullptr,
                  enableBCD);
        for (const Case& c : cases) {
            const std::string name = platform::Utf16ToUtf8(c.field);
            SCOPED_TRACE(name + " = " + platform::Utf16ToUtf8(c.value) +
                         (enableBCD ? " (BCD)" : ""));
            ds->Edit();
            // A value out of range has to be refused at the assignment, not by the server at Post.
            // RaisedMessage gives "(no error)" when nothing was raised.
            const String error =
                RaisedMessage([&] { ds->FieldByName(c.field)->SetAsString(c.value); });
            EXPECT_EQ(error == u"(no error)", c.accepted) << platform::Utf16ToUtf8(error);
            // Post also runs after a refused value, which ends the edit before the next case calls
            // Edit on the same row.
            ds->Post();
            // Refused cases have a null stored text, which must not reach std::string.
            if (c.accepted) {
                EXPECT_EQ(Rows("SELECT " + name + " FROM svc_range"), std::string(c.stored) + "\n");
            }
        }
    }
}

TEST_F(MyServicesServerTest, AutoIncrementFieldHoldsTheInsertIdAndIsReadOnlyOnRequest) {
    Make("CREATE TABLE svc_auto (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(10))",
         "DROP TABLE IF EXISTS svc_auto");
    // The explicit 41 moves the counter on, so generated ids start above it and cannot be mistaken
    // for a row count.
    Exec("INSERT INTO svc_auto VALUES (41, 'old')");
    for (const bool setFieldsReadOnly : {false, true}) {
        auto ds = NewDataSet("SELECT id, name FROM svc_auto");
        ds->GetOptions()->SetSetFieldsReadOnly(setFieldsReadOnly);
        ds->Open();
        platform::TField* id = ds->FieldByName(u"id");
        EXPECT_EQ(id->GetReadOnly(), setFieldsReadOnly);
        EXPECT_EQ(id->GetAutoGenerateValue(), platform::arAutoInc);
        ds->Append();
        ds->FieldByName(u"name")->SetAsString(u"new");
        ds->Post();
        // Generated ids grow, so the largest one belongs to the row just posted, in the second
        // pass as well.
        const std::string serverId = Rows("SELECT MAX(id) FROM svc_auto");
        EXPECT_EQ(std::to_string(id->GetAsInteger()) + "\n", serverId);
        // Post has to write the insert id even into a read-only field; the flag must be the same
        // afterwards.
        EXPECT_EQ(id->GetReadOnly(), setFieldsReadOnly);
    }
}

TEST_F(MyServicesServerTest, LockRowWithoutTheLocalMillisecondsPasses) {
    Make("CREATE TABLE svc_lock (id INT PRIMARY KEY, dt DATETIME, note VARCHAR(10))",
         "DROP TABLE IF EXISTS svc_lock");
    auto ds = NewDataSet("SELECT id, dt, note FROM svc_lock");
    ds->Open();
    ds->Append();
    ds->FieldByName(u"id")->SetAsInteger(1);
    // A DATETIME column without a precision keeps whole seconds. The server rounds 09.400 to 09;
    // from .500 on it would round up to 10 and the expected text below would differ.
    ds->FieldByName(u"dt")->SetAsDateTime(platform::EncodeDateTime(2024, 5, 6, 7, 8, 9, 400));
    ds->Post();
    ASSERT_EQ(Rows("SELECT dt FROM svc_lock"), "2024-05-06 07:08:09\n");

    ds->Edit();
    // The row read back for the lock has 09 where 09.400 was posted, and that difference must not
    // count as a change by another user.
    EXPECT_EQ(RaisedMessage([&] { ds->Lock(); }), u"(no error)");
    ds->FieldByName(u"note")->SetAsString(u"locked");
    ds->Post();
    EXPECT_EQ(Rows("SELECT note FROM svc_lock"), "locked\n");
}

TEST_F(MyServicesServerTest, RefreshQuickBringsChangedRowsAndDropsDeletedOnes) {
    Make(
        "CREATE TABLE svc_quick (id INT PRIMARY KEY, name VARCHAR(10), "
        "ts TIMESTAMP NOT NULL DEFAULT '2020-01-01 00:00:00')",
        "DROP TABLE IF EXISTS svc_quick");
    Exec("INSERT INTO svc_quick (id, name) VALUES (1, 'one'), (2, 'two'), (3, 'three')");
    auto ds = NewDataSet("SELECT id, name, ts FROM svc_quick ORDER BY id");
    ds->Open();
    ASSERT_EQ(ds->GetRecordCount(), 3);

    // The column has no ON UPDATE clause, so the statement sets ts itself; the newer value is what
    // lets the quick refresh find row 1.
    Exec("UPDATE svc_quick SET name = 'uno', ts = '2021-01-01 00:00:00' WHERE id = 1");
    Exec("DELETE FROM svc_quick WHERE id = 2");
    // Row 2 is gone and has no newer TIMESTAMP to be found by, so the refresh must detect the
    // deletion separately.
    ds->RefreshQuick(true);

    EXPECT_EQ(ds->GetRecordCount(), 2);
    // Locate also makes row 1 the current record, which the name check after it reads.
    ASSERT_TRUE(ds->Locate(u"id", Variant(1), {}));
    EXPECT_EQ(ds->FieldByName(u"name")->GetAsString(), u"uno");
    EXPECT_FALSE(ds->Locate(u"id", Variant(2), {}));
    // The next quick refresh starts from the newest TIMESTAMP seen.
    auto* recordSet = dynamic_cast<TMySQLRecordSet*>(ds->GetIRecordSet());
    ASSERT_NE(recordSet, nullptr);
    ASSERT_NE(recordSet->GetTimestampField(), nullptr);
    auto* table = static_cast<TMyTableInfo*>(recordSet->GetTimestampField()->GetTableInfo());
    EXPECT_EQ(table->FMaxTimestamp, platform::EncodeDate(2021, 1, 1));
}

TEST_F(MyServicesServerTest, QueryRecCountAsksTheServerWhileRowsAreFetchedOnDemand) {
    Make("CREATE TABLE svc_count (id INT PRIMARY KEY, grp INT)", "DROP TABLE IF EXISTS svc_count");
    Exec("INSERT INTO svc_count VALUES (1, 1), (2, 1), (3, 2), (4, 1), (5, 1), (6, 1), (7, 2)");
    struct Case {
        const char* sql;
        const char* recCountSQL;
        int expected;
        // Parameter values by name, in the order given.
        std::vector<std::pair<const char16_t*, Variant>> params;
    };
    // Five of the seven rows have grp 1. In the :tag case, giving 'x' to :g would count no rows
    // instead of 5. In the last case :g and :grp differ in name, so the value can only arrive by
    // position.
    const Case cases[] = {
        {"SELECT id FROM svc_count", "", 7, {}},
        {"SELECT id FROM svc_count WHERE grp = 1", "", 5, {}},
        // The dataset's own count statement wins over the generated one.
        {"SELECT id FROM svc_count", "SELECT 40 + 2", 42, {}},
        {"SELECT id FROM svc_count WHERE grp = :g", "", 5, {{u"g", Variant(1)}}},
        // The generated count drops the select list and the parameter in it: the one left
        // must still get its own value.
        {"SELECT :tag AS tag, id FROM svc_count WHERE grp = :g",
         "",
         5,
         {{u"tag", Variant(String(u"x"))}, {u"g", Variant(1)}}},
        // A count text of the dataset's own takes the values in their order.
        {"SELECT id FROM svc_count WHERE grp = :g",
         "SELECT COUNT(*) FROM svc_count WHERE grp = :grp",
         5,
         {{u"g", Variant(1)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        auto ds = NewDataSet(c.sql);
        // With two rows per fetch, the rows read at Open cannot account for a count of 7 or 5.
        ds->SetFetchRows(2);
        ds->GetOptions()->SetQueryRecCount(true);
        // An empty text leaves the count statement to be generated.
        ds->GetUpdateSQL(stRecCount)->SetText(Utf8ToUtf16(c.recCountSQL));
        for (const auto& [name, value] : c.params) ds->ParamByName(name)->SetValue(value);
        ds->Open();
        EXPECT_EQ(ds->GetRecordCount(), c.expected);
        // The state that marks a running count must be cleared once the dataset is open.
        EXPECT_FALSE(ds->Service()->InGetRecCount());
    }
}

// The declaration of one column in an exported rowset.
std::string ColumnDeclaration(const std::string& xml, const std::string& column) {
    // The closing quote is part of the search, so "id" does not match a longer name that begins
    // with it.
    const size_t start = xml.find("name='" + column + "'");
    if (start == std::string::npos) return std::string();
    // The piece runs from the name to the closing tag, so attributes written before the name are
    // left out. If the tag is missing, the length is larger than the rest and substr stops at the
    // end of the text.
    return xml.substr(start, xml.find("</s:AttributeType>", start) - start);
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    // The search resumes one character further on, so overlapping matches count: "aa" occurs twice
    // in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST_F(MyServicesServerTest, XmlExportMarksAutoIncrementAndTimestampColumnsAndBlobsAsAsked) {
    Make(
        "CREATE TABLE svc_xml (id INT AUTO_INCREMENT PRIMARY KEY, "
        "ts TIMESTAMP NOT NULL DEFAULT '2020-01-01 00:00:00', b BLOB)",
        "DROP TABLE IF EXISTS svc_xml");
    Exec("INSERT INTO svc_xml (b) VALUES ('hello')");
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only id" : "writable id");
        for (const bool hex : {true, false}) {
            auto ds = NewDataSet("SELECT id, ts, b FROM svc_xml");
            ds->GetOptions()->SetSetFieldsReadOnly(readOnly);
            ds->Service()->SetProp(prSaveBlobsAsHex, hex);
            ds->Open();
            platform::TMemoryStream bytes;
            ds->SaveToXML(&bytes);
            // The string is built from the stream's size, so the bytes need no terminating zero.
            const std::string xml(bytes.Memory(), bytes.Memory() + bytes.Size());
            EXPECT_EQ(Occurrences(ColumnDeclaration(xml, "id"), "rs:maybenull='false'"), 1u);
            EXPECT_EQ(Occurrences(ColumnDeclaration(xml, "ts"), "rs:rowver='true'"), 1u);
            EXPECT_EQ(Occurrences(ColumnDeclaration(xml, "id"), "rs:rowver"), 0u);
            // The bytes of "hello" are 68 65 6C 6C 6F in hexadecimal.
            EXPECT_NE(xml.find(hex ? "b='68656C6C6F'" : "b='hello'"), std::string::npos) << xml;
        }
    }
}

TEST_F(MyServicesServerTest, FieldOriginsNameTheAliasOrTheTable) {
    Make("CREATE TABLE svc_origin (id INT PRIMARY KEY, name VARCHAR(10))",
         "DROP TABLE IF EXISTS svc_origin");
    struct Case {
        const char* sql;
        const char16_t* field;
        const char16_t* origin;
    };
    // An alias replaces the table name, a renamed column keeps its real name in the origin, and an
    // expression, having no column behind it, gives just its field name.
    const Case cases[] = {
        {"SELECT o.id, o.name FROM svc_origin o", u"id", u"o.id"},
        {"SELECT id, name AS label FROM svc_origin", u"label", u"svc_origin.name"},
        {"SELECT 1 + 1 AS two FROM svc_origin", u"two", u"two"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        auto ds = NewDataSet(c.sql);
        ds->GetOptions()->SetFieldsOrigin(true);
        ds->Open();
        EXPECT_EQ(ds->FieldByName(c.field)->GetOrigin(), c.origin);
    }
}

TEST_F(MyServicesServerTest, CheckRowVersionRefusesAnEditOverARowChangedElsewhere) {
    Make(
        "CREATE TABLE svc_rowver (id INT PRIMARY KEY, name VARCHAR(10), "
        "ts TIMESTAMP NOT NULL DEFAULT '2020-01-01 00:00:00')",
        "DROP TABLE IF EXISTS svc_rowver");
    for (const bool checkRowVersion : {false, true}) {
        SCOPED_TRACE(checkRowVersion ? "row version checked" : "key only");
        Exec("DELETE FROM svc_rowver");
        Exec("INSERT INTO svc_rowver (id, name) VALUES (1, 'one')");
        auto ds = NewDataSet("SELECT id, name, ts FROM svc_rowver");
        // Strict updating turns an UPDATE that matches no row into an error; the refusal below
        // depends on it.
        ds->GetOptions()->SetStrictUpdate(true);
        ds->Service()->SetProp(prCheckRowVersion, checkRowVersion);
        ds->Open();
        // Only ts changes, so the key still finds the row. With the version checked, the UPDATE
        // looks for the old 2020 value and matches 0 records.
        Exec("UPDATE svc_rowver SET ts = '2021-01-01 00:00:00'");
        ds->Edit();
        ds->FieldByName(u"name")->SetAsString(u"mine");
        const String error = RaisedMessage([&] { ds->Post(); });
        EXPECT_EQ(error, checkRowVersion ? u"Update failed. Found 0 records" : u"(no error)");
        EXPECT_EQ(Rows("SELECT name FROM svc_rowver"), checkRowVersion ? "one\n" : "mine\n");
        // The refused Post leaves the edit pending, so it is dropped before the dataset goes.
        if (checkRowVersion) ds->Cancel();
    }
}

}  // namespace
}  // namespace dal::test
