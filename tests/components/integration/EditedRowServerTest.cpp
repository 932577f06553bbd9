// Which server rows a dataset's post reaches, against the test server: the generated UPDATE
// and DELETE find the edited row by its key, and only a column whose value finds one row may
// stand for that key. An appended row's key comes back from the server whatever its size.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "MyUnicodeServerTest.h"
#include "components/mysql/ZoViridi.h"
#include "platform/Fields.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

constexpr const char16_t* NoError = u"(no error)";

class EditedRowServerTest : public MyUnicodeServerTest {
protected:
    void SetUp() override {
        MyUnicodeServerTest::SetUp();
        // Each test its own table: ctest runs them side by side.
        table =
            std::string("edited_") + testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    // The text with the test's own table in place of "tbl".
    std::string Sql(std::string text) const {
        for (size_t at = text.find("tbl"); at != std::string::npos;
             at = text.find("tbl", at + table.size()))
            text.replace(at, 3, table);
        return text;
    }

    std::unique_ptr<TMyQuery> Open(const std::string& sql) {
        std::unique_ptr<TMyQuery> query = NewQuery(Sql(sql));
        query->Open();
        return query;
    }

    std::string table;
};

struct KeyCase {
    const char* name;
    const char* columns;
    const char* rows;  // the first row is the one edited and deleted
    const char* select;
    const char* order;  // the server's rows in the order of the expected texts
    const char* afterEdit;
    const char* afterDelete;
};

// The dataset holds no primary key column: the index columns it holds do not tell the rows
// apart, so the other fields must find the row with them. (A table without primary key shows its
// first unique key of NOT NULL columns as one, hence the nullable parts below.)
const KeyCase KeyCases[] = {
    {"plain index", "id INT PRIMARY KEY, g INT, v VARCHAR(10), KEY (g)", "(1, 1, 'a'), (2, 1, 'b')",
     "SELECT g, v FROM tbl ORDER BY id", "id", "1\t1\tX\n2\t1\tb\n", "2\t1\tb\n"},
    {"part of a unique key", "a INT NULL, b INT NULL, v VARCHAR(10), UNIQUE KEY (a, b)",
     "(1, 1, 'a'), (1, 2, 'b')", "SELECT a, v FROM tbl ORDER BY b", "b", "1\t1\tX\n1\t2\tb\n",
     "1\t2\tb\n"},
    {"unique key holding Nulls", "k INT NULL UNIQUE, v VARCHAR(10)", "(NULL, 'a'), (NULL, 'b')",
     "SELECT k, v FROM tbl ORDER BY v", "k, v", "NULL\tb\nNULL\tX\n", "NULL\tb\n"},
    {"unique key without Null", "k INT NOT NULL UNIQUE, v VARCHAR(10)", "(1, 'a'), (2, 'a')",
     "SELECT k, v FROM tbl ORDER BY k", "k", "1\tX\n2\ta\n", "2\ta\n"},
};

TEST_F(EditedRowServerTest, KeyWithoutPrimaryKeyReachesTheEditedRowOnly) {
    for (const KeyCase& c : KeyCases) {
        for (const bool remove : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (remove ? " / delete" : " / edit"));
            Make(Sql(std::string("CREATE TABLE tbl (") + c.columns + ")"),
                 Sql("DROP TABLE IF EXISTS tbl"));
            Exec(Sql(std::string("INSERT INTO tbl VALUES ") + c.rows));
            auto query = Open(c.select);
            EXPECT_EQ(RaisedMessage([&] {
                          if (remove) {
                              query->Delete();
                              return;
                          }
                          query->Edit();
                          query->FieldByName(u"v")->SetAsString(u"X");
                          query->Post();
                      }),
                      NoError);
            EXPECT_EQ(Rows(Sql(std::string("SELECT * FROM tbl ORDER BY ") + c.order)),
                      remove ? c.afterDelete : c.afterEdit);
        }
    }
}

// A result the server reads through a temporary table (a sorted join, ORDER BY RAND(),
// SQL_BUFFER_RESULT) comes without the key flags of its columns: the table's primary key must
// still find the row, or a column another user changed meanwhile makes the post miss it.
TEST_F(EditedRowServerTest, KeyOfAResultWithoutKeyFlagsIsTheTablesPrimaryKey) {
    const char* const selects[] = {
        ("SELECT m.id, m.n, m.note, c.name FROM tbl m JOIN tbl_club c ON c.id = m.club "
         "ORDER BY c.name, m.id"),
        "SELECT * FROM tbl ORDER BY RAND()",
        "SELECT SQL_BUFFER_RESULT * FROM tbl ORDER BY id",
    };
    for (const char* select : selects) {
        SCOPED_TRACE(select);
        Make(Sql("CREATE TABLE tbl_club (id INT PRIMARY KEY, name VARCHAR(10))"),
             Sql("DROP TABLE IF EXISTS tbl_club"));
        Make(Sql("CREATE TABLE tbl (id INT PRIMARY KEY, club INT, n INT, note VARCHAR(10))"),
             Sql("DROP TABLE IF EXISTS tbl"));
        Exec(Sql("INSERT INTO tbl_club VALUES (1, 'one'), (2, 'two')"));
        Exec(Sql("INSERT INTO tbl VALUES (1, 1, 10, 'a'), (2, 2, 20, 'b'), (3, 1, 30, 'c')"));
        auto query = Open(select);
        ASSERT_TRUE(query->Locate(u"id", platform::Variant(1), {}));
        Exec(Sql("UPDATE tbl SET n = 11 WHERE id = 1"));
        EXPECT_EQ(RaisedMessage([&] {
                      query->Edit();
                      query->FieldByName(u"note")->SetAsString(u"X");
                      query->Post();
                      query->RefreshRecord();
                  }),
                  NoError);
        EXPECT_EQ(query->FieldByName(u"n")->GetAsInteger(), 11);
        EXPECT_EQ(Rows(Sql("SELECT id, n, note FROM tbl ORDER BY id")),
                  "1\t11\tX\n2\t20\tb\n3\t30\tc\n");
        Exec(Sql("UPDATE tbl SET n = 12 WHERE id = 1"));
        EXPECT_EQ(RaisedMessage([&] { query->Delete(); }), NoError);
        EXPECT_EQ(Rows(Sql("SELECT id FROM tbl ORDER BY id")), "2\n3\n");
    }
}

// A column's own name may start and end with backquotes or double quotes. Written as it stands,
// `k` would name the column k and "q" be a text: the post would find or write another row or
// column. Here the key is `k`, and k holds the other row's key.
TEST_F(EditedRowServerTest, ColumnNamesThatLookQuotedReachTheirOwnColumns) {
    struct Case {
        const char* what;
        std::function<void(TMyQuery&)> act;
        const char* after;
    };
    const Case cases[] = {
        {"edit",
         [](TMyQuery& q) {
             q.Edit();
             q.FieldByName(u"`note`")->SetAsString(u"X");
             q.FieldByName(u"\"q\"")->SetAsString(u"Y");
             q.Post();
         },
         "1\t2\tn1\tX\tY\n2\t1\tn2\tb2\tq2\n"},
        {"delete", [](TMyQuery& q) { q.Delete(); }, "2\t1\tn2\tb2\tq2\n"},
        {"append",
         [](TMyQuery& q) {
             q.Append();
             q.FieldByName(u"`k`")->SetAsInteger(3);
             q.FieldByName(u"`note`")->SetAsString(u"Z");
             q.Post();
         },
         "1\t2\tn1\tb1\tq1\n2\t1\tn2\tb2\tq2\n3\tNULL\tNULL\tZ\tNULL\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Make(Sql("CREATE TABLE tbl (```k``` INT PRIMARY KEY, k INT, note VARCHAR(10), "
                 "```note``` VARCHAR(10), `\"q\"` VARCHAR(10))"),
             Sql("DROP TABLE IF EXISTS tbl"));
        Exec(Sql("INSERT INTO tbl VALUES (1, 2, 'n1', 'b1', 'q1'), (2, 1, 'n2', 'b2', 'q2')"));
        auto query = Open("SELECT * FROM tbl ORDER BY ```k```");
        EXPECT_EQ(RaisedMessage([&] { c.act(*query); }), NoError);
        EXPECT_EQ(Rows(Sql("SELECT * FROM tbl ORDER BY ```k```")), c.after);
    }
}

// An unsigned BIGINT key above 2^63 - 1 is a count the OK packet carries like any other; it
// is no malformed packet, and the link stays up for the next post.
TEST_F(EditedRowServerTest, AppendTakesAnUnsignedKeyAboveTheSignedRange) {
    Make(Sql("CREATE TABLE tbl (id BIGINT UNSIGNED AUTO_INCREMENT PRIMARY KEY, v VARCHAR(10)) "
             "AUTO_INCREMENT = 18446744073709551600"),
         Sql("DROP TABLE IF EXISTS tbl"));
    auto query = Open("SELECT * FROM tbl");
    for (const char16_t* value : {u"a", u"b"}) {
        EXPECT_EQ(RaisedMessage([&] {
                      query->Append();
                      query->FieldByName(u"v")->SetAsString(value);
                      query->Post();
                  }),
                  NoError);
    }
    EXPECT_EQ(Rows(Sql("SELECT * FROM tbl ORDER BY id")),
              "18446744073709551600\ta\n18446744073709551601\tb\n");
    EXPECT_EQ(query->FieldByName(u"id")->GetAsString(), u"18446744073709551601");
    // The key's own range: a negative is refused by it, a value above 2^63 - 1 is taken.
    query->Append();
    EXPECT_EQ(RaisedMessage([&] { query->FieldByName(u"id")->SetAsString(u"-16"); }),
              u"-16 is not a valid value for field 'id'. The allowed range is 0 to "
              u"18446744073709551615");
    EXPECT_EQ(RaisedMessage([&] {
                  query->FieldByName(u"id")->SetAsString(u"18446744073709551610");
                  query->FieldByName(u"v")->SetAsString(u"c");
                  query->Post();
              }),
              NoError);
    EXPECT_EQ(Rows(Sql("SELECT id, v FROM tbl WHERE id = 18446744073709551610")),
              "18446744073709551610\tc\n");
}

}  // namespace
}  // namespace dal::test
