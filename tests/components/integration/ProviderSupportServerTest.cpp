// What a data provider asks of a dataset, on the test server: statements with "?" markers run
// with their parameters by position, and the default order read from ORDER BY.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../UpdaterTestService.h"
#include "ServerObjects.h"
#include "components/access/DBAccessDataSet.h"
#include "components/mysql/ZoViridi.h"
#include "platform/Fields.h"
#include "platform/Params.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

using platform::Utf8ToUtf16;

// Runs the calls a provider makes on a dataset against live tables, and checks the parameters and
// fields they leave behind as well as the stored rows. Each test creates its table with Make and
// puts its datasets on the connection c that they share. Where two datasets appear, source answers
// the call and the other takes part in it, either receiving the rewritten statement or standing
// open on the row to be applied. NewDataSet hands datasets out closed, so a test opens just those
// whose fields or current row it needs.
class ProviderSupportServer : public ServerObjectsTest {
protected:
    // Only sets the connection and the text, so nothing reaches the server until the caller opens
    // or executes the dataset. The caller owns the result, which must go before c.
    std::unique_ptr<TCustomDADataSet> NewDataSet(const std::string& sql) {
        std::unique_ptr<TCustomDADataSet> ds(platform::Create<TCustomDADataSet>(nullptr));
        ds->SetConnection(c.get());
        ds->GetSQL().SetText(Utf8ToUtf16(sql));
        return ds;
    }
};

TEST_F(ProviderSupportServer, StatementMarkersBecomeNumberedParametersOutsideLiterals) {
    Make("CREATE TABLE ps_exec (a INT PRIMARY KEY, b VARCHAR(20))", "DROP TABLE IF EXISTS ps_exec");
    Exec("INSERT INTO ps_exec VALUES (1, 'x'), (2, 'y'), (3, 'z?')");
    auto source = NewDataSet("SELECT a, b FROM ps_exec");
    auto target = NewDataSet("");
    platform::TParams given;
    // Neither name matches a marker, and one is empty, so the values can only be matched by
    // position. The "?" inside the value must be stored as text and not be taken for another
    // marker.
    given.CreateParam(platform::ftString, u"whatever", platform::ptUnknown)->SetAsString(u"new?");
    given.CreateParam(platform::ftInteger, u"", platform::ptUnknown)->SetAsInteger(2);

    // The first marker takes 'new?' and the second takes 2, so the rows with a = 1 and a = 2
    // change. The "?" in 'z?' is part of a literal and stays.
    const int32_t rows = source->ExecuteProviderStatement(
        u"UPDATE ps_exec SET b = ? WHERE a <= ? AND b <> 'z?' /* ? */", &given, target.get());

    // The comment is gone together with its "?", while the blank before it stays.
    EXPECT_EQ(target->GetSQL().Text(),
              u"UPDATE ps_exec SET b = :1 WHERE a <= :2 AND b <> 'z?' \r\n");
    ASSERT_EQ(target->GetParams().Count(), 2);
    EXPECT_EQ(target->GetParams()[0]->GetName(), u"1");
    EXPECT_EQ(target->GetParams()[1]->GetName(), u"2");
    // The parameters were given as ptUnknown and arrive as inputs.
    EXPECT_EQ(target->GetParams()[1]->GetParamType(), platform::ptInput);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(Rows("SELECT a, b FROM ps_exec ORDER BY a"), "1\tnew?\n2\tnew?\n3\tz?\n");

    // Through the provider operation: a dataset of the connection runs it.
    EXPECT_EQ(source->PSExecuteStatement(u"DELETE FROM ps_exec WHERE b = ?", &given), 2);
    // The DELETE has one marker for two given parameters, so it uses just the first, 'new?', which
    // both updated rows now hold.
    EXPECT_EQ(Rows("SELECT a FROM ps_exec"), "3\n");
}

// The ORDER BY text of a case, with the field lists expected from it, separated by semicolons.
struct DefaultOrderCase {
    const char* orderBy;
    const char16_t* fields;
    const char16_t* descFields;
};

TEST_F(ProviderSupportServer, DefaultOrderNamesTheOrderByFieldsAndTheDescendingOnes) {
    Make("CREATE TABLE ps_order (Name VARCHAR(20), B INT, C INT)", "DROP TABLE IF EXISTS ps_order");
    // A whole number is a position in the select list counted from 1, so 2 gives B. Names come
    // back in the field's own spelling (c gives C) and without backquotes. Items that name no
    // field, such as 1.5 and 'Nope', are left out and the rest keep their order.
    const DefaultOrderCase cases[] = {
        {"Name DESC, 2", u"Name;B", u"Name"},
        {"c, name desc", u"C;Name", u"Name"},
        {"3 DESC, 1.5, 'Nope', B", u"C;B", u"C"},
        {"`B` DESC", u"B", u"B"},
    };
    for (const auto& oc : cases) {
        SCOPED_TRACE(oc.orderBy);
        auto ds = NewDataSet(std::string("SELECT Name, B, C FROM ps_order ORDER BY ") + oc.orderBy);
        ds->Open();
        std::unique_ptr<platform::TIndexDef> order = ds->PSGetDefaultOrder();
        ASSERT_NE(order, nullptr);
        EXPECT_EQ(order->GetFields(), oc.fields);
        EXPECT_EQ(order->GetDescFields(), oc.descFields);
    }
    auto unordered = NewDataSet("SELECT Name FROM ps_order");
    unordered->Open();
    // Without ORDER BY the result is null and not an empty index, so a caller has to test it.
    EXPECT_EQ(unordered->PSGetDefaultOrder(), nullptr);
}

TEST_F(ProviderSupportServer, KeyFieldsComeFromTheUpdatingTablesKeyWhileTheDataSetIsClosed) {
    Make("CREATE TABLE ps_key (id INT PRIMARY KEY, name VARCHAR(20))",
         "DROP TABLE IF EXISTS ps_key");
    auto source = NewDataSet("SELECT id, name FROM ps_key");
    auto delta = NewDataSet("SELECT id, name FROM ps_key");
    delta->Open();
    // The flags land on the fields of delta, which therefore has to be open, while source finds
    // the key without being opened.
    source->MarkKeyFields(delta.get());
    EXPECT_FALSE(source->GetActive());
    EXPECT_TRUE(delta->FieldByName(u"id")->GetProviderFlags() & platform::pfInKey);
    EXPECT_FALSE(delta->FieldByName(u"name")->GetProviderFlags() & platform::pfInKey);
    EXPECT_EQ(source->PSGetKeyFields(), u"id");
    EXPECT_EQ(source->PSGetTableName(), u"ps_key");
    EXPECT_EQ(source->PSGetQuoteChar(), u"\"");
}

TEST_F(ProviderSupportServer, UpdateRecordRunsTheUserStatementUnlessTheHandlerAppliedIt) {
    Make("CREATE TABLE ps_upd (id INT PRIMARY KEY, name VARCHAR(20))",
         "DROP TABLE IF EXISTS ps_upd");
    Exec("INSERT INTO ps_upd VALUES (1, 'a'), (2, 'b')");
    auto delta = NewDataSet("SELECT id, name FROM ps_upd ORDER BY id");
    delta->Open();
    // Moves to id = 2, the row whose value :id takes below.
    delta->Last();
    auto source = NewUpdaterDataSet(*c, u"SELECT id, name FROM ps_upd");
    source->GetUpdateSQL(stUpdate)->SetText(u"UPDATE ps_upd SET name = 'seen' WHERE id = :id");

    int calls = 0;
    // The handler reads this by reference, so changing it later changes the next reply.
    platform::TUpdateAction answer = platform::uaApplied;
    source->OnUpdateRecord = [&](platform::TDataSet* dataSet, platform::TUpdateKind kind,
                                 platform::TUpdateAction& action) {
        ++calls;
        EXPECT_EQ(dataSet, delta.get());
        EXPECT_EQ(kind, platform::ukModify);
        EXPECT_EQ(action, platform::uaFail);
        action = answer;
    };
    EXPECT_TRUE(source->PSUpdateRecord(platform::ukModify, delta.get()));
    // With uaApplied the handler has done the work, so the UPDATE does not run although the call
    // reports success.
    EXPECT_EQ(Rows("SELECT name FROM ps_upd ORDER BY id"), "a\nb\n");

    answer = platform::uaSkip;
    // With uaSkip the handler leaves the record to the dataset, which runs the stUpdate text for
    // id = 2.
    EXPECT_TRUE(source->PSUpdateRecord(platform::ukModify, delta.get()));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(Rows("SELECT name FROM ps_upd ORDER BY id"), "a\nseen\n");
}

// A provider gives a table its name as command text and its parameters as a row selection:
// the server runs the table's statement with the WHERE clause built from the names.
TEST_F(ProviderSupportServer, TableTakesItsNameAsCommandTextAndItsParametersAsAWhereClause) {
    Make("CREATE TABLE ps_table (a INT PRIMARY KEY, b VARCHAR(20))",
         "DROP TABLE IF EXISTS ps_table");
    Exec("INSERT INTO ps_table VALUES (1, 'x'), (2, 'y'), (3, 'y')");
    std::unique_ptr<TMyTable> table(platform::Create<TMyTable>());
    table->SetConnection(c.get());
    table->PSSetCommandText(u"ps_table");
    EXPECT_EQ(table->GetTableName(), u"ps_table");
    EXPECT_EQ(table->PSGetTableName(), u"ps_table");

    platform::TParams given;
    // The names are column names here. b = 'y' alone would match two rows, so the single row shows
    // that both conditions are applied.
    given.CreateParam(platform::ftInteger, u"a", platform::ptInput)->SetAsInteger(3);
    given.CreateParam(platform::ftString, u"b", platform::ptInput)->SetAsString(u"y");
    table->PSSetParams(&given);
    ASSERT_EQ(table->GetParams().Count(), 2);
    table->Open();
    EXPECT_EQ(table->GetRecordCount(), 1);
    EXPECT_EQ(table->FieldByName(u"a")->GetAsInteger(), 3);

    // The same number of parameters only takes the new values.
    table->Close();
    // Now a = 2 together with the unchanged b = 'y' selects the second row.
    given.Items(0)->SetAsInteger(2);
    table->PSSetParams(&given);
    table->Open();
    EXPECT_EQ(table->GetRecordCount(), 1);
    EXPECT_EQ(table->FieldByName(u"a")->GetAsInteger(), 2);
}

}  // namespace
}  // namespace dal::test
