// The MySQL bulk loader's exact statement texts, over a back end that records them.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RecordingMySqlApi.h"
#include "mysql/MyClasses.h"
#include "platform/Exceptions.h"
#include "platform/TextConvert.h"

namespace {

using dal::TMySQLLoader;
using mysql_test::RecordingMySqlApi;
using platform::Variant;
using Lines = std::vector<std::string>;

// Gives each test a loader for table t with the columns id and name, on a connection whose back
// end logs what it is sent. A test sets properties, calls Prepare, then Load, and compares Queries
// with the exact texts.
class MySQLLoaderText : public testing::Test {
protected:
    void SetUp() override {
        connection = mysql_test::RecordingConnection(api);
        connection->Connect(u"");
        // Drops whatever connecting logged, so that Queries sees only the loader's own statements.
        api.log.clear();
        // The connection names the loader class, so the cast also checks that it is the MySQL one.
        // If it is not, the fatal assertion below ends SetUp and gtest skips the test body.
        loader.reset(dynamic_cast<TMySQLLoader*>(connection->GetLoaderClass().Create()));
        ASSERT_NE(loader, nullptr);
        loader->SetConnection(connection.get());
        loader->SetTableName(u"t");
        for (const char16_t* name : {u"id", u"name"}) {
            auto* column = new dal::TCRLoaderColumn();
            column->SetName(name);
            // The first letter tells the two names apart: id holds integers, name holds text and
            // is therefore quoted in the statements.
            column->SetDataType(name[0] == u'i' ? dal::dtInt32 : dal::dtWStr);
            loader->GetColumns().Add(column);
        }
    }

    // Rows (1, 'a'), (2, 'b') ... put and loaded.
    void Load(int rows) {
        for (int row = 1; row <= rows; ++row) {
            // Columns count from 0 but rows from 1: row 3 puts 3 and u'a' + 2, which is 'c'.
            loader->PutColumnData(0, row, Variant(row));
            loader->PutColumnData(1, row, Variant(String(1, char16_t(u'a' + row - 1))));
        }
        // Sends the rows that no full batch has taken yet, such as the fifth of five at two rows
        // per query.
        loader->DoLoad();
    }

    // The queries sent, without the "query " of the log.
    Lines Queries() const {
        Lines queries;
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test; substr then drops its six characters.
        for (const std::string& line : api.log)
            if (line.rfind("query ", 0) == 0) queries.push_back(line.substr(6));
        return queries;
    }

    using String = platform::String;
    // Members are destroyed in reverse order: the loader goes before the connection it uses, and
    // the connection before its back end.
    RecordingMySqlApi api;
    std::unique_ptr<dal::TMySQLConnection> connection;
    std::unique_ptr<TMySQLLoader> loader;
};

TEST_F(MySQLLoaderText, RowsOfOneBatchAreOneInsert) {
    loader->Prepare();
    Load(3);
    EXPECT_EQ(Queries(), Lines{"INSERT INTO t (id, name) VALUES (1, 'a'), (2, 'b'), (3, 'c')"});
}

TEST_F(MySQLLoaderText, RowsPerQueryCutsTheBatches) {
    loader->SetProp(dal::prRowsPerQuery, 2);
    loader->Prepare();
    Load(5);
    EXPECT_EQ(Queries(), (Lines{"INSERT INTO t (id, name) VALUES (1, 'a'), (2, 'b')",
                                "INSERT INTO t (id, name) VALUES (3, 'c'), (4, 'd')",
                                "INSERT INTO t (id, name) VALUES (5, 'e')"}));
}

TEST_F(MySQLLoaderText, StatementHeadFollowsDuplicateKeysDelayedAndQuoteNames) {
    struct Case {
        dal::_TMyDuplicateKeys duplicateKeys;
        bool delayed;
        bool quoteNames;
        const char* head;
    };
    // DELAYED stands before IGNORE, and _dkReplace changes the verb itself. Quoting reaches the
    // column names only; the table stays as it was set.
    const Case cases[] = {
        {dal::_dkNone, false, false, "INSERT INTO t (id, name)"},
        {dal::_dkNone, true, false, "INSERT DELAYED INTO t (id, name)"},
        {dal::_dkIgnore, false, false, "INSERT IGNORE INTO t (id, name)"},
        {dal::_dkIgnore, true, false, "INSERT DELAYED IGNORE INTO t (id, name)"},
        {dal::_dkReplace, false, false, "REPLACE INTO t (id, name)"},
        {dal::_dkReplace, true, true, "REPLACE DELAYED INTO t (`id`, `name`)"},
    };
    for (const Case& c : cases) {
        // One loader serves all cases, each ended by Finish, so a setting that stuck from the case
        // before would show in the text.
        api.log.clear();
        loader->SetProp(dal::prDuplicateKeys, int32_t(c.duplicateKeys));
        loader->SetProp(dal::prDelayed, c.delayed);
        loader->SetProp(dal::prQuoteNames, c.quoteNames);
        loader->Prepare();
        Load(1);
        loader->Finish();
        EXPECT_EQ(Queries(), Lines{std::string(c.head) + " VALUES (1, 'a')"});
        Variant value;
        loader->GetProp(dal::prDuplicateKeys, value);
        EXPECT_EQ(value.AsInteger(), int32_t(c.duplicateKeys));
    }
}

TEST_F(MySQLLoaderText, LockTablesBeforeTheRowsAndUnlockAtFinish) {
    loader->SetProp(dal::prLock, true);
    loader->Prepare();
    Load(1);
    loader->Finish();
    EXPECT_EQ(Queries(), (Lines{"LOCK TABLES t WRITE", "INSERT INTO t (id, name) VALUES (1, 'a')",
                                "UNLOCK TABLES"}));
}

// A statement the server refuses is reported, and the rows after it go in a statement of
// their own.
TEST_F(MySQLLoaderText, ARefusedStatementIsReportedAndTheNextStartsAfresh) {
    // The refusal is tied to the whole statement text, so the later insert of row 3 goes through.
    api.failingQueries["INSERT INTO t (id, name) VALUES (1, 'a'), (2, 'b')"] = {1062,
                                                                                "Duplicate entry"};
    loader->SetProp(dal::prRowsPerQuery, 2);
    loader->Prepare();
    // At two rows per query, putting the first value of row 3 sends rows 1 and 2. Load therefore
    // throws there and never gets to its DoLoad.
    EXPECT_THROW(Load(3), dal::EMyError);
    // The value whose put sent the statement was not taken: it is put again.
    loader->PutColumnData(0, 3, Variant(3));
    loader->PutColumnData(1, 3, Variant(u"c"));
    loader->DoLoad();
    // The refused rows are not sent again: the second statement holds row 3 alone.
    EXPECT_EQ(Queries(), (Lines{"INSERT INTO t (id, name) VALUES (1, 'a'), (2, 'b')",
                                "INSERT INTO t (id, name) VALUES (3, 'c')"}));
}

}  // namespace
