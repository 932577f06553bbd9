// The MySQL bulk loader against the test server: how many statements it sends for the rows
// put, and what the server stores of them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "DriverConnection.h"
#include "foundation/MemData.h"
#include "foundation/MemDataBlob.h"
#include "mysql/MyClasses.h"
#include "platform/Exceptions.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"
#include "support/TestServer.h"

namespace {

using dal::TMySQLConnection;
using dal::TMySQLLoader;
using driver_test::QueryValue;
using platform::String;
using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;
using platform::Variant;

// The message of the platform exception that action raises; "<none>" when it raises none.
template <class Action>
String MessageOfThrown(Action&& action) {
    try {
        action();
    } catch (const platform::Exception& e) {
        return e.Message();
    }
    return u"<none>";
}

struct ColumnSpec {
    const char16_t* name;
    uint16_t dataType;
};

std::unique_ptr<TMySQLConnection> Open(const testsupport::TestServer& server) {
    auto c = driver_test::NewDriverConnection(server);
    c->Connect(u"");
    return c;
}

// A loader of the connection's class for the table and columns, not prepared.
std::unique_ptr<TMySQLLoader> NewLoader(TMySQLConnection& c, const String& table,
                                        const std::vector<ColumnSpec>& columns) {
    std::unique_ptr<TMySQLLoader> loader(dynamic_cast<TMySQLLoader*>(c.GetLoaderClass().Create()));
    EXPECT_NE(loader, nullptr);
    loader->SetConnection(&c);
    loader->SetTableName(table);
    for (const ColumnSpec& spec : columns) {
        auto* column = new dal::TCRLoaderColumn();
        column->SetName(spec.name);
        column->SetDataType(spec.dataType);
        loader->GetColumns().Add(column);
    }
    return loader;
}

// A session status counter ("Com_insert", ...) of the connection.
int64_t Counter(TMySQLConnection& c, const std::string& name) {
    return platform::StrToInt64(Utf8ToUtf16(QueryValue(
        c, "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = '" +
               name + "'")));
}

// Rows (id, text of `size` bytes) put through the loader and loaded.
void LoadRows(TMySQLLoader& loader, int count, size_t size) {
    for (int row = 1; row <= count; ++row) {
        loader.PutColumnData(0, row, Variant(row));
        loader.PutColumnData(1, row, Variant(String(size, char16_t(u'a' + row % 26))));
    }
    loader.DoLoad();
}

struct BatchCase {
    const char* name;
    int rowsPerQuery;
    int rows;
    size_t textSize;
    int statements;
};

void PrintTo(const BatchCase& c, std::ostream* os) {
    *os << c.name;
}

class MySQLLoaderBatches : public testing::TestWithParam<BatchCase> {};

// Every row arrives once, in as many INSERT statements as the batch rules make.
TEST_P(MySQLLoaderBatches, RowsGoInTheStatementsTheBatchRulesMake) {
    REQUIRE_TEST_SERVER(server);
    const BatchCase& c = GetParam();
    auto connection = Open(*server);
    QueryValue(*connection, "CREATE TEMPORARY TABLE loaded (id INT PRIMARY KEY, t LONGTEXT)");
    auto loader = NewLoader(*connection, u"loaded", {{u"id", dal::dtInt32}, {u"t", dal::dtWStr}});
    loader->SetProp(dal::prRowsPerQuery, c.rowsPerQuery);
    loader->Prepare();
    const int64_t before = Counter(*connection, "COM_INSERT");
    LoadRows(*loader, c.rows, c.textSize);
    EXPECT_EQ(Counter(*connection, "COM_INSERT") - before, c.statements);
    EXPECT_EQ(loader->GetLoadedRows(), c.rows);
    loader->Finish();
    EXPECT_EQ(QueryValue(*connection,
                         "SELECT CONCAT(COUNT(*), ' ', SUM(id), ' ', "
                         "SUM(LENGTH(t) = " +
                             std::to_string(c.textSize) + ")) FROM loaded"),
              std::to_string(c.rows) + " " + std::to_string(c.rows * (c.rows + 1) / 2) + " " +
                  std::to_string(c.rows));
}

INSTANTIATE_TEST_SUITE_P(
    Loader, MySQLLoaderBatches,
    testing::Values(BatchCase{"ThreeRowsOneStatement", 0, 3, 1, 1},
                    BatchCase{"RowsPerQuery2FiveRows", 2, 5, 1, 3},
                    BatchCase{"RowsPerQuery1", 1, 3, 1, 3},
                    BatchCase{"RowsPerQueryAboveTheRowCount", 10, 4, 1, 1},
                    // Two rows of 60,000 bytes fit 163,840 bytes, a third does not.
                    BatchCase{"SplitBySize", 0, 5, 60000, 3},
                    // A row beyond the limit goes alone.
                    BatchCase{"RowBeyondTheLimitAlone", 0, 2, 200000, 2},
                    // Counted rows win over the size.
                    BatchCase{"RowsPerQueryIgnoresTheSize", 3, 3, 60000, 1}),
    [](const testing::TestParamInfo<BatchCase>& info) { return std::string(info.param.name); });

// The three rows of the statement's example, in one INSERT.
TEST(MySQLLoaderServer, ThreeRowsOfTheSameValuesAreOneInsert) {
    REQUIRE_TEST_SERVER(server);
    auto connection = Open(*server);
    QueryValue(*connection, "CREATE TEMPORARY TABLE t (id INT, name VARCHAR(10))");
    auto loader = NewLoader(*connection, u"t", {{u"id", dal::dtInt32}, {u"name", dal::dtWStr}});
    loader->Prepare();
    const int64_t before = Counter(*connection, "COM_INSERT");
    for (int row = 1; row <= 3; ++row) {
        loader->PutColumnData(0, row, Variant(1));
        loader->PutColumnData(1, row, Variant(u"a"));
    }
    loader->DoLoad();
    loader->Finish();
    EXPECT_EQ(Counter(*connection, "COM_INSERT") - before, 1);
    EXPECT_EQ(QueryValue(*connection, "SELECT GROUP_CONCAT(CONCAT(id, name)) FROM t"), "1a,1a,1a");
}

// A row number that skips a row is refused and changes nothing: the rows put before and after
// it are loaded as they were.
TEST(MySQLLoaderServer, SkippingARowIsRefusedAndLosesNothing) {
    REQUIRE_TEST_SERVER(server);
    auto connection = Open(*server);
    QueryValue(*connection, "CREATE TEMPORARY TABLE t (id INT, name VARCHAR(10))");
    auto loader = NewLoader(*connection, u"t", {{u"id", dal::dtInt32}, {u"name", dal::dtWStr}});
    EXPECT_EQ(MessageOfThrown([&] { loader->PutColumnData(0, 1, Variant(1)); }),
              dal::SPutColumnDataOutsideEvent)
        << "values before Prepare";
    loader->Prepare();
    loader->PutColumnData(0, 1, Variant(1));
    loader->PutColumnData(1, 1, Variant(u"a"));
    for (const int row : {3, 0, -1}) {
        EXPECT_EQ(MessageOfThrown([&] { loader->PutColumnData(0, row, Variant(9)); }),
                  dal::SInvalidRowNumber)
            << row;
    }
    loader->PutColumnData(0, 2, Variant(2));
    loader->PutColumnData(1, 2, Variant(u"b"));
    loader->DoLoad();
    loader->Finish();
    EXPECT_EQ(QueryValue(*connection, "SELECT GROUP_CONCAT(CONCAT(id, name) ORDER BY id) FROM t"),
              "1a,2b");
}

// A value without a literal of its column's type is refused when its row is written; the
// row stays open, takes the value again, and every row is loaded once.
TEST(MySQLLoaderServer, AValueWithoutALiteralCanBePutAgain) {
    REQUIRE_TEST_SERVER(server);
    auto connection = Open(*server);
    QueryValue(*connection, "CREATE TEMPORARY TABLE t (id INT, name VARCHAR(10))");
    auto loader = NewLoader(*connection, u"t", {{u"id", dal::dtInt32}, {u"name", dal::dtWStr}});
    loader->Prepare();
    loader->PutColumnData(0, 1, Variant(u"1; DROP TABLE t"));
    loader->PutColumnData(1, 1, Variant(u"a"));
    EXPECT_THROW(loader->PutColumnData(0, 2, Variant(2)), platform::EVariantTypeCastError);
    EXPECT_EQ(loader->GetLastRow(), 0);
    loader->PutColumnData(0, 1, Variant(1));
    loader->PutColumnData(0, 2, Variant(2));
    loader->PutColumnData(1, 2, Variant(u"b"));
    loader->DoLoad();
    loader->Finish();
    EXPECT_EQ(QueryValue(*connection, "SELECT GROUP_CONCAT(CONCAT(id, name) ORDER BY id) FROM t"),
              "1a,2b");
}

// A batch the server refuses is reported; the row that was to follow it in the next batch
// stays the open one with its values, and the load goes on from it once a value is put again.
TEST(MySQLLoaderServer, TheRowAfterARefusedBatchKeepsItsValues) {
    REQUIRE_TEST_SERVER(server);
    auto connection = Open(*server);
    QueryValue(*connection, "CREATE TEMPORARY TABLE t (id INT PRIMARY KEY, name MEDIUMTEXT)");
    QueryValue(*connection, "INSERT INTO t VALUES (1, 'kept')");
    auto loader = NewLoader(*connection, u"t", {{u"id", dal::dtInt32}, {u"name", dal::dtWStr}});
    loader->Prepare();
    // Two rows this long do not fit one statement: row 1, a repeated key, goes alone.
    const size_t longText = size_t(TMySQLLoader::MaxQuerySize) * 5 / 8;
    loader->PutColumnData(0, 1, Variant(1));
    loader->PutColumnData(1, 1, Variant(String(longText, u'a')));
    loader->PutColumnData(0, 2, Variant(2));
    loader->PutColumnData(1, 2, Variant(String(longText, u'b')));
    EXPECT_NE(Utf16ToUtf8(MessageOfThrown([&] {
                  loader->PutColumnData(0, 3, Variant(3));
              })).find("Duplicate entry '1'"),
              std::string::npos);
    loader->PutColumnData(0, 3, Variant(3));
    loader->PutColumnData(1, 3, Variant(u"c"));
    loader->DoLoad();
    loader->Finish();
    EXPECT_EQ(QueryValue(*connection,
                         "SELECT GROUP_CONCAT(CONCAT(id, LEFT(name, 1), ':', "
                         "LENGTH(name)) ORDER BY id) FROM t"),
              "1k:4,2b:" + std::to_string(longText) + ",3c:1");
}

// With Lock the table is locked for the load and unlocked at Finish.
TEST(MySQLLoaderServer, LockWrapsTheLoadInLockTables) {
    REQUIRE_TEST_SERVER(server);
    auto connection = Open(*server);
    // A real table: LOCK TABLES is not applied to temporary ones.
    const std::string table = "loader_lock_" + std::to_string(getpid());
    QueryValue(*connection, "CREATE TABLE " + table + " (id INT)");
    platform::ScopeExit drop([&] { QueryValue(*connection, "DROP TABLE IF EXISTS " + table); });
    auto loader = NewLoader(*connection, Utf8ToUtf16(table), {{u"id", dal::dtInt32}});
    loader->SetProp(dal::prLock, true);
    const int64_t locks = Counter(*connection, "COM_LOCK_TABLES");
    const int64_t unlocks = Counter(*connection, "COM_UNLOCK_TABLES");
    loader->Prepare();
    EXPECT_EQ(Counter(*connection, "COM_LOCK_TABLES") - locks, 1);
    // Under the lock another table cannot be read on this session.
    dal::TMySQLAPI& api = *connection->GetMySQLAPI();
    const std::string other = "SELECT 1 FROM mysql.user LIMIT 1";
    EXPECT_NE(api.mysql_real_query(connection->GetMySQL(), other.data(), uint32_t(other.size())),
              0);
    loader->PutColumnData(0, 1, Variant(7));
    loader->DoLoad();
    EXPECT_EQ(Counter(*connection, "COM_UNLOCK_TABLES") - unlocks, 0);
    loader->Finish();
    EXPECT_EQ(Counter(*connection, "COM_UNLOCK_TABLES") - unlocks, 1);
    EXPECT_EQ(QueryValue(*connection, other), "1");
    EXPECT_EQ(QueryValue(*connection, "SELECT SUM(id) FROM " + table), "7");
}

// A column not put in a row is NULL there with UseBlankValues, else the value of the row
// before.
TEST(MySQLLoaderServer, UseBlankValuesDecidesWhatAColumnNotPutHolds) {
    REQUIRE_TEST_SERVER(server);
    for (const bool blank : {true, false}) {
        SCOPED_TRACE(blank ? "UseBlankValues" : "previous values");
        auto connection = Open(*server);
        QueryValue(*connection, "CREATE TEMPORARY TABLE t (id INT, name VARCHAR(10))");
        auto loader = NewLoader(*connection, u"t", {{u"id", dal::dtInt32}, {u"name", dal::dtWStr}});
        loader->SetProp(dal::prUseBlankValues, blank);
        loader->Prepare();
        loader->PutColumnData(0, 1, Variant(1));
        loader->PutColumnData(1, 1, Variant(u"a"));
        loader->PutColumnData(0, 2, Variant(2));
        loader->PutColumnData(0, 3, Variant(3));
        loader->PutColumnData(1, 3, Variant(u"c"));
        loader->DoLoad();
        loader->Finish();
        EXPECT_EQ(QueryValue(*connection,
                             "SELECT GROUP_CONCAT(CONCAT(id, ':', IFNULL(name, "
                             "'NULL')) ORDER BY id) FROM t"),
                  blank ? "1:a,2:NULL,3:c" : "1:a,2:a,3:c");
    }
}

// The loader holds a BLOB it was given for as long as it may write it: the caller's reference
// can go at once, and a row that repeats the value writes it again.
TEST(MySQLLoaderServer, ABlobIsHeldWhileARowMayRepeatIt) {
    REQUIRE_TEST_SERVER(server);
    auto connection = Open(*server);
    QueryValue(*connection, "CREATE TEMPORARY TABLE t (id INT, b LONGBLOB)");
    auto loader = NewLoader(*connection, u"t", {{u"id", dal::dtInt32}, {u"b", dal::dtBlob}});
    loader->SetUseBlankValues(false);
    loader->Prepare();
    auto* blob = new dal::TBlob();
    blob->SetAsBytes({0x00, 0x27, 0xFF});
    loader->PutColumnData(0, 1, Variant(1));
    loader->PutColumnData(1, 1, blob->ToVariant());
    dal::TSharedObject::Release(blob);
    for (int row = 2; row <= 3; ++row) loader->PutColumnData(0, row, Variant(row));
    loader->DoLoad();
    loader->Finish();
    EXPECT_EQ(QueryValue(*connection,
                         "SELECT GROUP_CONCAT(CONCAT(id, ':', HEX(b)) ORDER BY id) "
                         "FROM t"),
              "1:0027FF,2:0027FF,3:0027FF");
}

struct DuplicateKeysCase {
    dal::_TMyDuplicateKeys mode;
    const char* stored;  // after loading (1, 'new'), (2, 'two') over (1, 'old')
    int32_t errorCode;   // 0: no error
};

// A loaded row with an existing key fails the statement, is dropped or replaces the row.
TEST(MySQLLoaderServer, DuplicateKeysFailAreIgnoredOrReplace) {
    REQUIRE_TEST_SERVER(server);
    const DuplicateKeysCase cases[] = {
        {dal::_dkNone, "1:old", dal::ER_DUP_ENTRY},
        {dal::_dkIgnore, "1:old,2:two", 0},
        {dal::_dkReplace, "1:new,2:two", 0},
    };
    for (const DuplicateKeysCase& c : cases) {
        SCOPED_TRACE(int(c.mode));
        auto connection = Open(*server);
        QueryValue(*connection, "CREATE TEMPORARY TABLE t (id INT PRIMARY KEY, name VARCHAR(10))");
        QueryValue(*connection, "INSERT INTO t VALUES (1, 'old')");
        auto loader = NewLoader(*connection, u"t", {{u"id", dal::dtInt32}, {u"name", dal::dtWStr}});
        loader->SetProp(dal::prDuplicateKeys, int32_t(c.mode));
        loader->Prepare();
        loader->PutColumnData(0, 1, Variant(1));
        loader->PutColumnData(1, 1, Variant(u"new"));
        loader->PutColumnData(0, 2, Variant(2));
        loader->PutColumnData(1, 2, Variant(u"two"));
        int32_t code = 0;
        try {
            loader->DoLoad();
        } catch (const dal::EMyError& e) {
            code = e.GetErrorCode();
        }
        EXPECT_EQ(code, c.errorCode);
        loader->Finish();
        EXPECT_EQ(QueryValue(*connection,
                             "SELECT GROUP_CONCAT(CONCAT(id, ':', name) ORDER BY id) FROM t"),
                  c.stored);
    }
    auto connection = Open(*server);
    auto loader = NewLoader(*connection, u"t", {});
    EXPECT_THROW(loader->SetProp(dal::prDuplicateKeys, 3), platform::Exception);
}

struct SessionCase {
    const char* name;
    bool useUnicode;
    const char16_t* charset;
};

// Names needing quotes (a space, a keyword), and values of several kinds with characters beyond
// ASCII, stored as they were whether the UTF-8 session comes from UseUnicode or from its charset.
TEST(MySQLLoaderServer, NamesAndValuesReachTheTableWhole) {
    REQUIRE_TEST_SERVER(server);
    const SessionCase sessions[] = {
        {"UseUnicode", true, u"utf8mb4"},
        {"utf8mb4 charset", false, u"utf8mb4"},
    };
    const String text = u"O'Brien \\ \u00E9\u4E2D\U0001F600";
    for (const SessionCase& session : sessions) {
        for (const bool quoteNames : {false, true}) {
            SCOPED_TRACE(std::string(session.name) + (quoteNames ? ", quoted names" : ""));
            auto c = driver_test::NewDriverConnection(*server);
            c->SetProp(dal::prUseUnicode, session.useUnicode);
            c->SetProp(dal::prCharset, String(session.charset));
            c->Connect(u"");
            ASSERT_TRUE(c->GetIsUtf8());
            QueryValue(*c,
                       "CREATE TEMPORARY TABLE `odd table` (`my id` INT, `order` TEXT "
                       "CHARACTER SET utf8mb4, d DOUBLE, b LONGBLOB, n INT)");
            auto loader = NewLoader(*c, u"`odd table`",
                                    {{u"my id", dal::dtInt32},
                                     {u"order", dal::dtWStr},
                                     {u"d", dal::dtFloat},
                                     {u"b", dal::dtBlob},
                                     {u"n", dal::dtInt32}});
            loader->SetQuoteNames(quoteNames);
            loader->Prepare();
            const char bytes[] = {'\0', '\'', '\\', char(0x80), char(0xFF)};
            loader->PutColumnData(0, 1, Variant(1));
            loader->PutColumnData(1, 1, Variant(text));
            loader->PutColumnData(2, 1, Variant(0.1 + 0.2));
            loader->PutColumnData(3, 1, platform::VarArrayOfBytes(bytes, sizeof bytes));
            loader->PutColumnData(4, 1, Variant::Null());
            loader->DoLoad();
            loader->Finish();
            EXPECT_EQ(QueryValue(*c, "SELECT `order` FROM `odd table`"),
                      platform::Utf16ToUtf8(text));
            EXPECT_EQ(
                QueryValue(*c,
                           "SELECT CONCAT_WS(' ', `my id`, d = 0.30000000000000004e0, HEX(b), "
                           "n IS NULL) FROM `odd table`"),
                "1 1 00275C80FF 1");
        }
    }
}

}  // namespace
