// The SQL dataset against the test server: values as the mariadb client shows them, the
// connection uses of open, prepare and execute (also when they fail), the final statement
// text with FilterSQL, macros and the master/detail link, and a connection lost while a
// dataset opens. Every test works on tables of its own: test processes run in parallel.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../mysql/integration/DriverConnection.h"
#include "ServerConnection.h"
#include "components/access/DBAccessDataSet.h"
#include "components/access/DBAccessDataSetOptions.h"
#include "components/access/DBAccessUtils.h"
#include "platform/DateUtils.h"
#include "platform/Fields.h"
#include "platform/TextConvert.h"
#include "support/WaitUntil.h"

namespace dal::test {
namespace {

using platform::Variant;

// Runs SQL datasets against a live server and compares their rows, final texts and connection use
// counts with expected ones. Driver and Query reach the driver connection beneath the component,
// so a check value can be read without a dataset. Connected supplies the connection, OwnTable
// makes and drops the table, and NewDataSet gives a closed dataset with its text set. The tests
// declare these in that order; destruction runs backwards, so datasets go first and the table
// still has its connection for the drop. Several tests are lists of cases run by one loop.
TMySQLConnection& Driver(TCustomDAConnection& c) {
    // The cast is not checked at run time, so the connection passed in must have a
    // TMySQLConnection as its driver object.
    return *static_cast<TMySQLConnection*>(c.GetIConnection());
}

// Gives the value back as text, so callers compare with strings such as "26" even when the
// statement yields a number.
std::string Query(TCustomDAConnection& c, const std::string& sql) {
    return driver_test::QueryValue(Driver(c), sql);
}

// The caller owns the connection and must keep it alive longer than the datasets and OwnTable
// objects made on it.
std::unique_ptr<TMyConnection> Connected(const testsupport::TestServer& server) {
    auto c = NewServerConnection(server);
    c->GetOptions().SetUseUnicode(true);
    c->Connect();
    return c;
}

std::unique_ptr<TCustomDADataSet> NewDataSet(TCustomDAConnection& c, const String& sql) {
    std::unique_ptr<TCustomDADataSet> dataSet(c.CreateDataSet());
    // These cases read rows as they are asked for unless they ask for all of them.
    dataSet->SetFetchAll(false);
    dataSet->GetSQL().SetText(sql);
    return dataSet;
}

// Turns the outcome of an action into a text that can be compared: the message of a platform
// exception, or the marker "(no error)" when nothing was raised. Exceptions of other types pass
// through to the test.
String MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const platform::Exception& e) {
        return e.Message();
    }
    return u"(no error)";
}

// A table of the test's own, made from `definition` and dropped again at the end.
class OwnTable {
public:
    OwnTable(TCustomDAConnection& c, const std::string& name, const std::string& definition,
             const std::string& rows = {})
        : fConnection(c), fName(platform::Utf8ToUtf16(name)) {
        // Clears away a table left by a run that ended before its destructor. This also covers a
        // failing INSERT below: the constructor then throws, the destructor does not run, and the
        // table stays until the next construction under this name.
        c.ExecSQL(u"DROP TABLE IF EXISTS " + fName);
        c.ExecSQL(u"CREATE TABLE " + fName + u" (" + platform::Utf8ToUtf16(definition) + u")");
        // The rows come with their parentheses, as in "(1), (2)". With none given the INSERT is
        // left out, because VALUES with nothing after it is a syntax error.
        if (!rows.empty())
            c.ExecSQL(u"INSERT INTO " + fName + u" VALUES " + platform::Utf8ToUtf16(rows));
    }
    ~OwnTable() {
        // A destructor is noexcept by default, so an exception leaving it would end the whole test
        // process. A drop that fails, for example on a broken connection, is therefore swallowed.
        try {
            fConnection.ExecSQL(u"DROP TABLE IF EXISTS " + fName);
        } catch (...) {
        }
    }

private:
    // Held by reference and not owned: the connection has to outlive the table object, which uses
    // it once more in its destructor.
    TCustomDAConnection& fConnection;
    String fName;
};

// Inserts the values 1..count into the one-column table `name`.
std::string Sequence(int count) {
    std::string rows;
    // Only the first value goes without a leading comma: a count of 3 gives "(1),(2),(3)". A count
    // of 0 gives an empty string, which OwnTable takes as no rows.
    for (int i = 1; i <= count; ++i) rows += (i > 1 ? ",(" : "(") + std::to_string(i) + ")";
    return rows;
}

// ---------------------------------------------------------------------------------------
// Values

// The field's value as the mariadb client prints it.
std::string ClientText(platform::TField* field) {
    // Asked first, because a null and an empty string must stay apart: the null becomes the word
    // NULL, the empty string an empty cell.
    if (field->GetIsNull()) return "NULL";
    switch (field->GetDataType()) {
        case platform::ftDate:
            return platform::Utf16ToUtf8(
                platform::FormatDateTime(u"yyyy-mm-dd", field->GetAsDateTime()));
        case platform::ftDateTime:
            // In this format mm is the month and nn the minutes. No fraction of a second is
            // written, which suits DATETIME columns declared without one.
            return platform::Utf16ToUtf8(
                platform::FormatDateTime(u"yyyy-mm-dd hh:nn:ss", field->GetAsDateTime()));
        default:
            return platform::Utf16ToUtf8(field->GetAsString());
    }
}

std::vector<std::vector<std::string>> SplitRows(const std::string& output) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> cells;
        size_t start = 0;
        for (;;) {
            const size_t tab = line.find('\t', start);
            // For the last cell tab is npos, and the huge length that results is cut by substr at
            // the end of the line. Empty cells are kept: "a", tab, tab, "b" gives three cells, the
            // middle one empty.
            cells.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        rows.push_back(cells);
    }
    return rows;
}

TEST(DataSetServer, FieldValuesEqualWhatTheMariadbClientPrints) {
    REQUIRE_TEST_SERVER(server);
    auto c = Connected(*server);
    // The values sit at the edges of their types. 9007199254740993 is 2^53 + 1, which a double
    // cannot hold, so column b shows whether a BIGINT takes a detour through a float. Row 2 is all
    // null and row 3 has zero, empty strings and the year 1. The string literal is split before an
    // e because a hex escape takes in every hex digit that follows, and e is one.
    OwnTable table(*c, "ds_types",
                   "id INT PRIMARY KEY, i INT, b BIGINT, d DECIMAL(10,2), f DOUBLE, dt DATE, "
                   "ts DATETIME, v VARCHAR(20) CHARACTER SET utf8mb4, t TEXT CHARACTER SET "
                   "utf8mb4, bl BLOB",
                   "(1, -2147483648, 9007199254740993, -12345678.25, 0.1, '2024-02-29', "
                   "'1999-12-31 23:59:58', 'Gr\xC3\xBC\xC3\x9F"
                   "e \xE2\x82\xAC', "
                   "'long \xC3\xBC text', 'raw bytes'),"
                   "(2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
                   "(3, 0, -1, 0.50, -1.5e300, '0001-01-01', '2038-01-19 03:14:08', '', '', '')");
    const std::string columns = "i, b, d, f, dt, ts, v, t, bl";
    std::string output;
    // The id is used for sorting but not selected, so both sides list the same nine columns in the
    // same row order.
    ASSERT_EQ(server->RunSql("SELECT " + columns + " FROM ds_types ORDER BY id", &output,
                             server->database),
              0);
    const auto expected = SplitRows(output);
    // Exactly three lines also means that the client printed no header line, so line and row
    // numbers agree.
    ASSERT_EQ(expected.size(), 3u);

    auto dataSet =
        NewDataSet(*c, platform::Utf8ToUtf16("SELECT " + columns + " FROM ds_types ORDER BY id"));
    dataSet->Open();
    int row = 0;
    for (; !dataSet->GetEof(); dataSet->Next(), ++row) {
        // Stops the test before a surplus row would index past the end of expected.
        ASSERT_LT(row, 3);
        for (int i = 0; i < dataSet->GetFields()->Count(); ++i) {
            platform::TField* field = dataSet->GetFields()->Fields(i);
            const std::string& want = expected[size_t(row)].at(size_t(i));
            SCOPED_TRACE(platform::Utf16ToUtf8(field->GetFieldName()) + " row " +
                         std::to_string(row + 1));
            // Without BCD a DECIMAL is a float field: both compare as numbers.
            const bool number = field->GetFieldName() == u"f" || field->GetFieldName() == u"d";
            // A null goes the other way and is compared as the text NULL, since std::stod would
            // throw on that word.
            if (number && !field->GetIsNull())
                EXPECT_DOUBLE_EQ(field->GetAsFloat(), std::stod(want));
            else
                EXPECT_EQ(ClientText(field), want);
        }
    }
    // The loop alone would also pass with too few rows, or with none.
    EXPECT_EQ(row, 3);
}

// ---------------------------------------------------------------------------------------
// Connection uses

struct UseCase {
    const char* name;
    // Brings the dataset into the state measured; may raise.
    std::function<void(TCustomDADataSet&)> run;
    int usesAfterwards;  // more than before `run`
    bool raises = false;
};

TEST(DataSetServer, EveryPathGivesBackTheConnectionUsesItTook) {
    REQUIRE_TEST_SERVER(server);
    auto c = Connected(*server);
    // One hundred rows against a fetch size of 10 leave most rows on the server after Open, which
    // the half-fetched cases depend on.
    OwnTable table(*c, "ds_uses", "id INT", Sequence(100));
    const auto raising = [](platform::TObject*) { throw platform::Exception(u"refused"); };
    const UseCase cases[] = {
        {"OpenFetchAll",
         [](TCustomDADataSet& d) {
             d.SetFetchAll(true);
             d.Open();
         },
         0},
        {"HalfFetched",
         [](TCustomDADataSet& d) {
             d.SetFetchRows(10);
             d.Open();
             // Ten of the hundred rows have been fetched and the cursor is still open, so the
             // dataset keeps one use of the connection.
             d.Next();
         },
         1},
        {"HalfFetchedThenClosed",
         [](TCustomDADataSet& d) {
             d.SetFetchRows(10);
             d.Open();
             d.Close();
         },
         0},
        {"ReadToTheEnd",
         [](TCustomDADataSet& d) {
             d.SetFetchRows(10);
             d.Open();
             // Reading to the last row exhausts the cursor, and the use goes back although the
             // dataset stays open.
             d.Last();
         },
         0},
        {"Prepared", [](TCustomDADataSet& d) { d.Prepare(); }, 1},
        {"PreparedThenUnprepared",
         [](TCustomDADataSet& d) {
             // A prepared statement holds a use by itself, without being opened; UnPrepare must
             // return it.
             d.Prepare();
             d.UnPrepare();
         },
         0},
        {"SyntaxError",
         [](TCustomDADataSet& d) {
             d.GetSQL().SetText(u"SELEC id FROM ds_uses");
             d.Open();
         },
         0, true},
        {"BeforeExecuteRaising",
         [&](TCustomDADataSet& d) {
             d.BeforeExecute = raising;
             d.Open();
         },
         0, true},
        {"BadParameter",
         [](TCustomDADataSet& d) {
             d.GetSQL().SetText(u"SELECT id FROM ds_uses WHERE id = :p");
             TDAParam* p = d.ParamByName(u"p");
             p->SetDataType(platform::ftDate);
             // Taken as text; the conversion fails when the value is written to the driver.
             EXPECT_NO_THROW(p->SetValue(Variant(String(u"no date"))));
             d.Open();
         },
         0, true},
        {"FailingPrepare",
         [](TCustomDADataSet& d) {
             d.GetSQL().SetText(u"SELEC id FROM ds_uses");
             d.Prepare();
         },
         0, true},
        {"ExecuteBeforeExecuteRaising",
         [&](TCustomDADataSet& d) {
             // The table holds 1 to 100, so id = 0 matches nothing, and the cases that follow
             // still find their rows unchanged.
             d.GetSQL().SetText(u"UPDATE ds_uses SET id = id WHERE id = 0");
             d.BeforeExecute = raising;
             d.Execute();
         },
         0, true},
        {"ExecuteFailingOpen",
         [](TCustomDADataSet& d) {
             d.Prepare();
             // Execute on a SELECT opens the dataset, so this handler fires inside Execute, after
             // Prepare has already taken its use.
             d.BeforeOpen = [](platform::TDataSet*) { throw platform::Exception(u"refused"); };
             d.Execute();
         },
         1, true},  // the prepared statement's use stays
        {"ExecuteFailingStatement",
         [](TCustomDADataSet& d) {
             d.GetSQL().SetText(u"UPDATE ds_uses SET nosuchcolumn = 1");
             d.Execute();
         },
         0, true},
        {"ExecuteUpdate",
         [](TCustomDADataSet& d) {
             d.GetSQL().SetText(u"UPDATE ds_uses SET id = id WHERE id = 0");
             d.Execute();
         },
         0},
        {"ExecuteSelectFetchAll",
         [](TCustomDADataSet& d) {
             d.SetFetchAll(true);
             d.Execute();
         },
         0},
    };
    for (const UseCase& k : cases) {
        SCOPED_TRACE(k.name);
        auto dataSet = NewDataSet(*c, u"SELECT id FROM ds_uses");
        // Taken after the dataset was created, so the count measures what run does and not the
        // creation.
        const int before = c->GetConnectCount();
        try {
            k.run(*dataSet);
            // Reached only when run returned; the handler below checks the opposite. The use count
            // after them is compared on both paths.
            EXPECT_FALSE(k.raises) << "did not raise";
        } catch (const platform::Exception& e) {
            EXPECT_TRUE(k.raises) << platform::Utf16ToUtf8(e.Message());
        }
        EXPECT_EQ(c->GetConnectCount(), before + k.usesAfterwards);
        // Destroying the dataset must give back what it still held. For HalfFetched and Prepared
        // the count falls here from before + 1 to before.
        dataSet.reset();
        EXPECT_EQ(c->GetConnectCount(), before) << "after the dataset went";
    }
}

TEST(DataSetServer, DisconnectedModeClosesOnlyOnceNoDatasetHoldsACursor) {
    REQUIRE_TEST_SERVER(server);
    // The table lives on a connection of its own, since the one under test may be closed by
    // disconnected mode and is made anew for each case.
    auto setup = Connected(*server);
    OwnTable table(*setup, "ds_disc", "id INT", Sequence(100));
    struct Case {
        const char* name;
        std::function<void(TCustomDADataSet&)> run;
        bool staysConnected;
    };
    const Case cases[] = {
        {"FetchAll",
         [](TCustomDADataSet& d) {
             d.SetFetchAll(true);
             d.Open();
         },
         false},
        {"HalfFetched",
         [](TCustomDADataSet& d) {
             d.SetFetchRows(10);
             d.Open();
         },
         true},
        {"Prepared", [](TCustomDADataSet& d) { d.Prepare(); }, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = NewServerConnection(*server);
        // There is no call to Connect in this loop: Open or Prepare has to bring the connection
        // up, and the mode decides whether it is let go again.
        c->GetOptions().SetDisconnectedMode(true);
        auto dataSet = NewDataSet(*c, u"SELECT id FROM ds_disc ORDER BY id");
        k.run(*dataSet);
        EXPECT_EQ(c->GetConnected(), k.staysConnected);
        // The Prepared case was never opened, so it has no rows to read.
        if (!dataSet->GetActive()) continue;
        // The rows stay readable, also without the connection.
        int count = 0;
        // With FetchAll the rows come from memory after the connection closed. In the half-fetched
        // case the same loop has to fetch the remaining ninety first.
        for (dataSet->First(); !dataSet->GetEof(); dataSet->Next()) ++count;
        EXPECT_EQ(count, 100);
        // Moving past the end sets Eof but leaves the last record current, hence 100.
        EXPECT_EQ(dataSet->FieldByName(u"id")->GetAsInteger(), 100);
    }
}

// ---------------------------------------------------------------------------------------
// The final statement text

struct FinalTextCase {
    const char* name;
    const char16_t* sql;
    const char16_t* filterSQL;
    const char16_t* masterFields;  // linked to a master row with ID 1, A 1, B 2
    const char16_t* detailFields;
    // Compared character by character, with line ends and trailing blanks. Without a WHERE the
    // condition starts on a new line; an existing one is put in parentheses and extended with AND,
    // as in "WHERE (a = 1) AND c = 2".
    const char16_t* expected;
    int rows;  // what MariaDB returns for it
    bool quoteNames = false;
    bool masterFieldsNullable = false;
};

TEST(DataSetServer, FinalTextIsExactAndTheServerAcceptsIt) {
    REQUIRE_TEST_SERVER(server);
    auto c = Connected(*server);
    // The counts below follow from these rows. Status = 0 holds for the first two; ClubID = 1 and
    // X = 1 hold for the first and third. Filter and link together, Status = 0 and ClubID = 1,
    // leave just the first.
    OwnTable table(*c, "ds_ft", "a INT, b INT, c INT, Status INT, ClubID INT, X INT",
                   "(1, 1, 2, 0, 1, 1), (2, 2, 2, 0, 2, 2), (3, 1, 3, 1, 1, 1)");
    // The subquery and literal cases hold the word WHERE in parentheses or quotes, where it must
    // not count as the statement's own clause. Master and detail fields pair up by position: with
    // "A;B" against "X", A goes with X and B has no partner, so it drops out of the text.
    const FinalTextCase cases[] = {
        {"Filter", u"SELECT * FROM ds_ft", u"Status = 0", u"", u"",
         u"SELECT * FROM ds_ft\r\nWHERE Status = 0 ", 2},
        {"FilterBeforeOrderBy", u"SELECT * FROM ds_ft WHERE a = 1 ORDER BY b", u"c = 2", u"", u"",
         u"SELECT * FROM ds_ft WHERE (a = 1) AND c = 2  ORDER BY b", 1},
        {"FinalSemicolon", u"SELECT * FROM ds_ft;", u"a = 1", u"", u"",
         u"SELECT * FROM ds_ft\r\nWHERE a = 1 ;", 1},
        {"WhereInSubquery", u"SELECT * FROM (SELECT * FROM ds_ft WHERE b = 1) s", u"a = 3", u"",
         u"", u"SELECT * FROM (SELECT * FROM ds_ft WHERE b = 1) s\r\nWHERE a = 3 ", 1},
        {"WhereInLiteral", u"SELECT 'x WHERE y' AS w, a FROM ds_ft", u"a = 2", u"", u"",
         u"SELECT 'x WHERE y' AS w, a FROM ds_ft\r\nWHERE a = 2 ", 1},
        {"MasterDetail", u"SELECT * FROM ds_ft", u"", u"ID", u"ClubID",
         u"SELECT * FROM ds_ft\r\nWHERE ClubID = :ID ", 2},
        {"MasterDetailWithFilter", u"SELECT * FROM ds_ft", u"Status = 0", u"ID", u"ClubID",
         u"SELECT * FROM ds_ft\r\nWHERE (Status = 0) AND ClubID = :ID  ", 1},
        {"LongerMasterListLosesItsTail", u"SELECT * FROM ds_ft", u"", u"A;B", u"X",
         u"SELECT * FROM ds_ft\r\nWHERE X = :A ", 2},
        {"Macro", u"SELECT * FROM &T", u"a = 1", u"", u"", u"SELECT * FROM ds_ft\r\nWHERE a = 1 ",
         1},
        {"MasterFieldsNullable", u"SELECT * FROM ds_ft", u"", u"ID", u"ClubID",
         u"SELECT * FROM ds_ft\r\nWHERE  ( ( ClubID = :ID ) OR ( ( ClubID IS NULL ) AND ( :ID IS "
         u"NULL ) ) ) ",
         2, false, true},
        {"QuoteNames", u"SELECT * FROM ds_ft", u"", u"ID", u"ClubID",
         u"SELECT * FROM ds_ft\r\nWHERE `ClubID` = :`ID` ", 2, true},
    };
    auto master = NewDataSet(*c, u"SELECT 1 AS ID, 1 AS A, 2 AS B");
    // The master has to be open, because the link parameters take their values from its current
    // row when a detail opens.
    master->Open();
    std::unique_ptr<platform::TDataSource> source(platform::Create<platform::TDataSource>(nullptr));
    source->SetDataSet(master.get());
    for (const FinalTextCase& k : cases) {
        SCOPED_TRACE(k.name);
        auto dataSet = NewDataSet(*c, k.sql);
        dataSet->GetOptions()->SetQuoteNames(k.quoteNames);
        dataSet->GetOptions()->SetMasterFieldsNullable(k.masterFieldsNullable);
        // FindMacro gives null where the text has no such macro, so only the case with &T sets the
        // table name.
        if (TMacro* macro = dataSet->GetMacros().FindMacro(u"T")) macro->SetValue(u"ds_ft");
        dataSet->SetFilterSQLValue(k.filterSQL);
        // Cases that name no master field stay unlinked, so their text comes from the statement
        // and the filter alone.
        if (*k.masterFields) {
            dataSet->SetMasterSource(source.get());
            dataSet->SetMasterFields(k.masterFields);
            dataSet->SetDetailFields(k.detailFields);
        }
        // Read while the dataset is still closed. The Open that follows proves that the server
        // accepts this text and finds the expected number of rows.
        EXPECT_EQ(dataSet->FinalSQL(), k.expected);
        dataSet->Open();
        EXPECT_EQ(dataSet->GetRecordCount(), k.rows);
    }
}

// A dataset opened and closed, then changed in one of the settings that make its final text,
// sends the text of its settings at the next open: the driver holds exactly FinalSQL, and the
// server returns the rows of that text. Also a text that only differs in blanks and controls
// around it, which trims to the same statement.
TEST(DataSetServer, ReopenSendsTheFinalTextOfTheSettingsChangedWhileClosed) {
    REQUIRE_TEST_SERVER(server);
    auto c = Connected(*server);
    // Each narrowing change picks a different pair of the four rows: Status = 0 gives 1 and 2,
    // ClubID = 2 gives 2 and 4, a = 1 gives 1 and 3. The counts are equal, so the comparison of
    // the texts is what tells one condition from another.
    OwnTable table(*c, "ds_ftre", "ID INT, a INT, Status INT, ClubID INT",
                   "(1, 1, 0, 1), (2, 2, 0, 2), (3, 1, 1, 1), (4, 3, 1, 2)");
    auto master = NewDataSet(*c, u"SELECT 2 AS ID");
    master->Open();
    std::unique_ptr<platform::TDataSource> source(platform::Create<platform::TDataSource>(nullptr));
    source->SetDataSet(master.get());
    auto link = [&](TCustomDADataSet& ds) {
        ds.SetMasterSource(source.get());
        ds.SetMasterFields(u"ID");
        ds.SetDetailFields(u"ClubID");
    };
    struct Case {
        const char* name;
        const char16_t* sql;
        std::function<void(TCustomDADataSet&)> change;
        int rows;  // before the change every case reads all four
    };
    const Case cases[] = {
        {"FilterSQL", u"SELECT * FROM ds_ftre",
         [](TCustomDADataSet& ds) { ds.SetFilterSQLValue(u"Status = 0"); }, 2},
        {"master link", u"SELECT * FROM ds_ftre", link, 2},
        {"master link no longer local", u"SELECT * FROM ds_ftre",
         [&](TCustomDADataSet& ds) {
             // While the link is local the statement carries no link condition. This case opens
             // once in that state, closes, and switches the option off, so the next open has to
             // send a text with the condition. The option can change only while the dataset is
             // closed.
             ds.GetOptions()->SetLocalMasterDetail(true);
             link(ds);
             ds.Open();
             ds.Close();
             ds.GetOptions()->SetLocalMasterDetail(false);
         },
         2},
        {"macro", u"SELECT * FROM ds_ftre &W",
         [](TCustomDADataSet& ds) { ds.GetMacros().MacroByName(u"W")->SetValue(u"WHERE a = 1"); },
         2},
        {"blanks around", u" \r\n SELECT * FROM ds_ftre \t\r\n",
         [](TCustomDADataSet& ds) { ds.GetSQL().SetText(u"SELECT * FROM ds_ftre\r\n"); }, 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto dataSet = NewDataSet(*c, k.sql);
        if (TMacro* macro = dataSet->GetMacros().FindMacro(u"W")) macro->SetValue(u"");
        // Asks the driver's command for its text at each call, so the answer belongs to the open
        // that has just been made.
        auto driverText = [&] { return TDBAccessUtils::GetICommand(dataSet.get())->GetUserSQL(); };
        // The second round opens a dataset whose command already holds a text from the first, so
        // both a first and a repeated open are compared.
        for (int open = 0; open < 2; ++open) {
            dataSet->Open();
            EXPECT_EQ(dataSet->GetRecordCount(), 4);
            EXPECT_EQ(driverText(), dataSet->FinalSQL());
            dataSet->Close();
        }
        // Runs between a Close and an Open, so nothing is sent at this point; the next Open has to
        // pick the change up.
        k.change(*dataSet);
        for (int open = 0; open < 2; ++open) {
            dataSet->Open();
            EXPECT_EQ(dataSet->GetRecordCount(), k.rows);
            EXPECT_EQ(driverText(), dataSet->FinalSQL());
            dataSet->Close();
        }
    }
}

// ---------------------------------------------------------------------------------------
// FilterSQL

TEST(DataSetServer, FilterSqlReopensOnANewConditionAndRestoresARejectedOne) {
    REQUIRE_TEST_SERVER(server);
    auto c = Connected(*server);
    OwnTable table(*c, "ds_filter", "id INT, Status INT", "(1, 0), (2, 1), (3, 0)");
    auto dataSet = NewDataSet(*c, u"SELECT id FROM ds_filter");
    int opens = 0;
    // Attached before the first Open, so that one counts as 1 and the reopen caused by the filter
    // makes it 2.
    dataSet->AfterOpen = [&](platform::TDataSet*) { ++opens; };
    dataSet->Open();
    EXPECT_EQ(dataSet->GetRecordCount(), 3);

    // Setting a condition on an open dataset reopens it. The blanks around it are trimmed before
    // it is stored, which is why the same text without them counts as unchanged further down.
    dataSet->SetFilterSQLValue(u"  Status = 0 ");
    EXPECT_TRUE(dataSet->GetActive());
    EXPECT_EQ(dataSet->GetFilterSQL(), u"Status = 0");
    EXPECT_EQ(dataSet->GetRecordCount(), 2);
    EXPECT_EQ(opens, 2);

    dataSet->SetFilterSQLValue(u"Status = 0");
    EXPECT_EQ(opens, 2) << "the same condition reopened";

    const int uses = c->GetConnectCount();
    // The server rejects the unknown column during the reopen. The setter passes the error on and
    // leaves the dataset closed, with the last working condition back in place, so a plain Open
    // works again and finds the same two rows.
    EXPECT_NE(MessageOf([&] { dataSet->SetFilterSQLValue(u"nosuchcolumn = 1"); }), u"(no error)");
    EXPECT_FALSE(dataSet->GetActive());
    EXPECT_EQ(dataSet->GetFilterSQL(), u"Status = 0");
    // The failed reopen must not leave a use of the connection behind.
    EXPECT_EQ(c->GetConnectCount(), uses);
    dataSet->Open();
    EXPECT_EQ(dataSet->GetRecordCount(), 2);
}

TEST(DataSetServer, FilterSqlReopenRunsTheLocalFilterFromTheFirstRecord) {
    REQUIRE_TEST_SERVER(server);
    auto c = Connected(*server);
    OwnTable table(*c, "ds_filter_local", "id INT, Status INT",
                   "(1, 0), (2, 1), (3, 0), (4, 1), (5, 0)");
    auto dataSet = NewDataSet(*c, u"SELECT id FROM ds_filter_local ORDER BY id");
    dataSet->SetFilter(u"id > 1");
    dataSet->SetFiltered(true);
    dataSet->Open();
    EXPECT_EQ(dataSet->GetRecordCount(), 4);
    // Puts the cursor at the far end, so the checks after the reopen show that it starts again
    // from the front.
    dataSet->Last();

    dataSet->SetFilterSQLValue(u"Status = 0");
    ASSERT_TRUE(dataSet->GetActive());
    EXPECT_EQ(dataSet->GetRecordCount(), 2);
    // Status = 0 lets 1, 3 and 5 through on the server, and the local filter id > 1 then drops 1.
    // The first visible record is therefore 3, and not the first one that the server sent.
    EXPECT_EQ(dataSet->FieldByName(u"id")->GetAsInteger(), 3);
    dataSet->Next();
    EXPECT_EQ(dataSet->FieldByName(u"id")->GetAsInteger(), 5);
    dataSet->Next();
    EXPECT_TRUE(dataSet->GetEof());
}

// ---------------------------------------------------------------------------------------
// Execute

TEST(DataSetServer, ExecuteOpensAQueryAndRunsOtherStatementsOnce) {
    REQUIRE_TEST_SERVER(server);
    auto c = Connected(*server);
    OwnTable table(*c, "ds_exec", "id INT", "(1), (2), (3)");
    const int uses = c->GetConnectCount();

    auto select = NewDataSet(*c, u"SELECT id FROM ds_exec");
    select->Execute();
    EXPECT_TRUE(select->GetActive());
    EXPECT_EQ(select->GetRecordCount(), 3);

    auto update = NewDataSet(*c, u"UPDATE ds_exec SET id = id + 10 WHERE id > 1");
    update->Execute();
    EXPECT_FALSE(update->GetActive());
    EXPECT_EQ(update->GetRowsAffected(), 2);
    // Run once, the update turns 1, 2, 3 into 1, 12, 13, which add up to 26. A second run would
    // give 1, 22, 23 and a sum of 46.
    EXPECT_EQ(Query(*c, "SELECT SUM(id) FROM ds_exec"), "26");

    auto insert = NewDataSet(*c, u"INSERT INTO ds_exec VALUES (:v)");
    TDAParam* v = insert->ParamByName(u"v");
    v->SetDataType(platform::ftInteger);
    // One parameter with three values makes a single Execute insert three rows, one for each
    // value.
    v->SetValueCount(3);
    for (int i = 0; i < 3; ++i) v->GetParamValue(i)->SetAsInteger(100 + i);
    insert->Execute();
    EXPECT_FALSE(insert->GetActive());
    EXPECT_EQ(Query(*c, "SELECT GROUP_CONCAT(id ORDER BY id) FROM ds_exec WHERE id >= 100"),
              "100,101,102");
    // The select dataset is still open here, yet neither it nor the two executed statements may
    // hold a use.
    EXPECT_EQ(c->GetConnectCount(), uses);
}

// ---------------------------------------------------------------------------------------
// Master/detail

TEST(DataSetServer, DetailOpensWithTheMastersCurrentLinkValue) {
    REQUIRE_TEST_SERVER(server);
    auto c = Connected(*server);
    OwnTable clubs(*c, "ds_md_clubs", "ID INT, Name VARCHAR(10)", "(1, 'one'), (2, 'two')");
    // With Grade 5, club 2 matches member 3 and club 1 matches member 1. Member 2 is kept out by
    // its grade and member 4 by its null link.
    OwnTable members(*c, "ds_md_members", "id INT, ClubID INT, Grade INT",
                     "(1, 1, 5), (2, 1, 6), (3, 2, 5), (4, NULL, 5)");
    auto master = NewDataSet(*c, u"SELECT ID, Name FROM ds_md_clubs ORDER BY ID");
    master->Open();
    master->Next();  // ID 2
    std::unique_ptr<platform::TDataSource> source(platform::Create<platform::TDataSource>(nullptr));
    source->SetDataSet(master.get());

    auto detail = NewDataSet(*c, u"SELECT id FROM ds_md_members WHERE Grade = :Grade");
    detail->ParamByName(u"Grade")->SetAsInteger(5);
    detail->SetMasterSource(source.get());
    detail->SetMasterFields(u"ID");
    detail->SetDetailFields(u"ClubID");
    detail->Open();
    EXPECT_EQ(detail->GetRecordCount(), 1);
    EXPECT_EQ(detail->FieldByName(u"id")->GetAsInteger(), 3);
    // The statement itself has only :Grade. The parameter ID comes from the added link condition
    // and got its value from the master's current row.
    EXPECT_EQ(detail->ParamByName(u"ID")->GetAsInteger(), 2);
    // A parameter that names no master field keeps its value and direction.
    EXPECT_EQ(detail->ParamByName(u"Grade")->GetAsInteger(), 5);
    EXPECT_EQ(detail->ParamByName(u"ID")->GetParamType(), platform::ptInput);

    // The detail is closed before the master moves, so the new link value is taken up by the next
    // Open and not by a refresh of open rows.
    detail->Close();
    master->First();
    detail->Open();
    EXPECT_EQ(detail->GetRecordCount(), 1);
    EXPECT_EQ(detail->FieldByName(u"id")->GetAsInteger(), 1);
}

TEST(DataSetServer, LinkOptionsDecideWhichDetailRowsTheServerSends) {
    REQUIRE_TEST_SERVER(server);
    auto c = Connected(*server);
    OwnTable clubs(*c, "ds_mdo_clubs", "ID INT, Name VARCHAR(10)", "(2, 'two'), (NULL, 'none')");
    OwnTable members(*c, "ds_mdo_members", "id INT, ClubID INT",
                     "(1, 1), (2, 1), (3, 2), (4, NULL)");
    auto master = NewDataSet(*c, u"SELECT ID FROM ds_mdo_clubs ORDER BY ID");
    master->Open();  // the NULL link first
    std::unique_ptr<platform::TDataSource> source(platform::Create<platform::TDataSource>(nullptr));
    source->SetDataSet(master.get());
    auto detail = NewDataSet(*c, u"SELECT id, ClubID FROM ds_mdo_members ORDER BY id");
    detail->SetMasterSource(source.get());
    detail->SetMasterFields(u"ID");
    detail->SetDetailFields(u"ClubID");

    detail->Open();
    EXPECT_EQ(detail->GetRecordCount(), 0) << "NULL = NULL matches nothing";
    detail->Close();
    // The condition now also accepts a null column against a null parameter, so the member without
    // a club matches the master row without an ID. The option is set between Close and Open.
    detail->GetOptions()->SetMasterFieldsNullable(true);
    detail->Open();
    ASSERT_EQ(detail->GetRecordCount(), 1);
    EXPECT_EQ(detail->FieldByName(u"id")->GetAsInteger(), 4);

    // With the link local, the next statement has no condition and the rows are filtered
    // in memory.
    detail->Close();
    detail->GetOptions()->SetLocalMasterDetail(true);
    EXPECT_EQ(detail->FinalSQL(), u"SELECT id, ClubID FROM ds_mdo_members ORDER BY id");
    master->Last();  // ID 2
    detail->Open();
    // Looks at the text the command really holds, besides FinalSQL, to show that no link condition
    // was sent. The server returns all four members, and the record count covers only the one that
    // passes the local link on ID 2.
    EXPECT_EQ(detail->GetIRecordSet()->GetCommand()->GetSQL(),
              u"SELECT id, ClubID FROM ds_mdo_members ORDER BY id");
    ASSERT_EQ(detail->GetRecordCount(), 1);
    EXPECT_EQ(detail->FieldByName(u"id")->GetAsInteger(), 3);
}

// ---------------------------------------------------------------------------------------
// A lost connection

// Kills the server session `id` from a connection of its own once the server shows it
// running a SLEEP statement.
std::thread KillWhenSleeping(const testsupport::TestServer& server, const std::string& id) {
    // The id is copied, but the server is captured by reference, so it must live until the thread
    // has been joined.
    return std::thread([&server, id] {
        // The kill needs a session of its own, because the victim's connection is busy with the
        // sleeping statement.
        auto killer = NewServerConnection(server);
        killer->Connect();
        // This query contains the text SLEEP( itself; the condition on ID keeps it from counting
        // its own session.
        const std::string running =
            "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id +
            " AND INFO LIKE '%SLEEP(%'";
        testsupport::WaitUntil([&] { return Query(*killer, running) == "1"; });
        killer->ExecSQL(platform::Utf8ToUtf16("KILL " + id));
    });
}

TEST(DataSetServer, OpenInterruptedByAKillReconnectsOnceWithLocalFailover) {
    REQUIRE_TEST_SERVER(server);
    auto c = Connected(*server);
    OwnTable table(*c, "ds_lost", "id INT", "(7), (8)");
    c->GetOptions().SetLocalFailover(true);
    std::vector<TConnLostCause> causes;
    ReconnectAndRepeat(*c, causes);
    // Read before the loss, both to tell the killer which session to end and to compare with the
    // session in use afterwards.
    const std::string victim = Query(*c, "SELECT CONNECTION_ID()");
    const int uses = c->GetConnectCount();
    // SLEEP runs for each row sent, so LIMIT 1 keeps it to a single sleep of three seconds. That
    // is the time in which the killer has to find the session.
    auto dataSet = NewDataSet(*c, u"SELECT id, SLEEP(3) FROM ds_lost LIMIT 1");
    dataSet->SetFetchAll(true);
    std::thread killer = KillWhenSleeping(*server, victim);
    dataSet->Open();
    // Joined before the checks, since a fatal assertion returns from the test, and destroying a
    // thread that was not joined ends the process.
    killer.join();
    // One entry means that the connection was lost once and that the repeated open ran through.
    ASSERT_EQ(causes.size(), 1u);
    EXPECT_EQ(causes[0], clOpen);
    EXPECT_TRUE(dataSet->GetActive());
    EXPECT_EQ(dataSet->GetRecordCount(), 1);
    EXPECT_EQ(dataSet->FieldByName(u"id")->GetAsInteger(), 7);
    // A different session number proves that the rows came over a new connection and not from the
    // killed one.
    EXPECT_NE(Query(*c, "SELECT CONNECTION_ID()"), victim);
    EXPECT_EQ(c->GetConnectCount(), uses);
}

TEST(DataSetServer, WithoutLocalFailoverUnfetchedRowsRefuseTheReconnect) {
    REQUIRE_TEST_SERVER(server);
    auto setup = Connected(*server);
    OwnTable table(*setup, "ds_lost_rows", "id INT", Sequence(100));
    for (bool allFetched : {false, true}) {
        SCOPED_TRACE(allFetched ? "all fetched" : "rows left");
        // Each round loses its session, so it gets a new connection, while the table stays on the
        // setup connection, which is not killed.
        auto c = Connected(*server);
        auto dataSet = NewDataSet(*c, u"SELECT id FROM ds_lost_rows");
        dataSet->SetFetchRows(10);
        dataSet->Open();
        // Last brings all hundred rows into memory; without it ninety are still in the server's
        // cursor.
        if (allFetched) dataSet->Last();
        EXPECT_EQ(dataSet->Fetched(), allFetched);
        const std::string victim = Query(*c, "SELECT CONNECTION_ID()");
        std::thread killer = KillWhenSleeping(*server, victim);
        // The killed statement raises in both rounds. What differs is the state of the connection
        // afterwards.
        const String message = MessageOf([&] { c->ExecSQL(u"SELECT SLEEP(3)"); });
        killer.join();
        EXPECT_NE(message, u"(no error)");
        // Rows not yet fetched are lost with the session, so a dataset that still waits for some
        // keeps the connection from coming back. When everything is in memory, the reconnect goes
        // ahead.
        EXPECT_EQ(c->GetConnected(), allFetched);
        if (allFetched) {
            EXPECT_NE(Query(*c, "SELECT CONNECTION_ID()"), victim);
        }
    }
}

TEST(DataSetServer, AutoIncrementColumnIsMarkedAsGeneratedByTheServer) {
    REQUIRE_TEST_SERVER(server);
    auto c = Connected(*server);
    OwnTable table(*c, "ds_autoinc", "id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(10)",
                   "(1, 'a')");
    auto dataSet = NewDataSet(*c, u"SELECT id, name FROM ds_autoinc");
    dataSet->Open();
    // Nothing is set on the dataset for this, so the mark has to come from what the open learns
    // about the column. The plain column name is the counter-check.
    EXPECT_EQ(dataSet->FieldByName(u"id")->GetAutoGenerateValue(), platform::arAutoInc);
    EXPECT_EQ(dataSet->FieldByName(u"name")->GetAutoGenerateValue(), platform::arNone);
}

TEST(DataSetServer, SmartFetchLiveBlockLetsGoOfTheRecordThatLeftTheWindow) {
    REQUIRE_TEST_SERVER(server);
    auto c = Connected(*server);
    constexpr int Rows = 60;
    std::string rows;
    for (int i = 1; i <= Rows; ++i)
        rows += (i > 1 ? ",(" : "(") + std::to_string(i) + ", 'n" + std::to_string(i) + "')";
    OwnTable table(*c, "ds_liveblock", "id INT PRIMARY KEY, name VARCHAR(20)", rows);
    auto dataSet = NewDataSet(*c, u"SELECT id, name FROM ds_liveblock ORDER BY id");
    dataSet->SetKeyFields(u"id");
    // Sixty rows in fetches of ten make the live block move on several times during the walk.
    dataSet->SetFetchRows(10);
    // Both smart fetch options have to be set before Open, because an open dataset refuses them.
    dataSet->GetSmartFetchOptions()->SetEnabled(true);
    dataSet->GetSmartFetchOptions()->SetLiveBlock(true);
    dataSet->Open();
    // Not owned here: the record set belongs to the dataset.
    TCRRecordSet* store = dataSet->GetIRecordSet();
    auto currentRecord = [&] {
        const platform::TBookmark bookmark = dataSet->GetBookmark();
        TRecBookmark value;
        EXPECT_EQ(bookmark.size(), sizeof value);
        // The bookmark is a plain run of bytes, so it is copied into a proper TRecBookmark before
        // Item is read; its Item leads to the record.
        std::memcpy(&value, bookmark.data(), sizeof value);
        return TBlockManager::GetRecordPtr(value.Item);
    };
    void* previous = nullptr;
    for (int id = 1; id <= Rows; ++id) {
        SCOPED_TRACE(id);
        ASSERT_FALSE(dataSet->GetEof());
        EXPECT_EQ(dataSet->FieldByName(u"id")->GetAsInteger(), id);
        EXPECT_EQ(dataSet->FieldByName(u"name")->GetAsString(), u"n" + platform::IntToStr(id));
        void* current = currentRecord();
        // The record's own hold in the live block, one more for the buffer that shows it.
        EXPECT_EQ(store->GetItemRefCount(current), TCRRecordSet::RefCountBase + 2);
        // Skipped for the first record, which has none before it. Later the previous record may
        // keep the live block's hold, so base + 1 is still allowed, but the second hold, that of
        // the buffer, must be gone once the next record is shown.
        if (previous) {
            EXPECT_LE(store->GetItemRefCount(previous), TCRRecordSet::RefCountBase + 1)
                << "a buffer still holds the record that left the window";
        }
        previous = current;
        dataSet->Next();
    }
    // The loop checks that Eof does not come too early; this checks that it comes right after
    // record 60.
    EXPECT_TRUE(dataSet->GetEof());
}

}  // namespace
}  // namespace dal::test
