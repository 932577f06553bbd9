// What other units reach of a MySQL dataset, against the test server: BLOB streams that
// convert line ends, the shared object of a field, the cursor, the provider's statement that
// returns rows, and the accessor members that choose a statement or an object.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "MyUnicodeServerTest.h"
#include "ServerObjects.h"
#include "components/access/DBAccessDataSetService.h"
#include "components/access/DBAccessUpdater.h"
#include "components/access/DBAccessUtils.h"
#include "components/mysql/ZoViridi.h"
#include "foundation/MemDataBlob.h"
#include "platform/Fields.h"
#include "platform/Guards.h"
#include "platform/Streams.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

using DataSetAccessServerTest = MyUnicodeServerTest;

// The number of carriage returns in a stream's bytes.
int CarriageReturns(platform::TStream& stream) {
    // The buffer takes its length from the stream, and the position goes back to 0 first because
    // the stream may stand anywhere. Afterwards it stands at the end.
    std::string bytes(size_t(stream.Size()), '\0');
    stream.SetPosition(0);
    stream.Read(bytes.data(), int64_t(bytes.size()));
    int count = 0;
    for (char c : bytes) count += c == '\r';
    return count;
}

TEST_F(DataSetAccessServerTest, MemoStreamsOpenedForWritingGetCarriageReturnsWhileConvertEOLIsOn) {
    Make("CREATE TABLE dsa_eol (id INT PRIMARY KEY, memo TEXT, bin BLOB)",
         "DROP TABLE IF EXISTS dsa_eol");
    // The doubled backslash leaves the escape for MySQL to turn into a line feed. The memo then
    // has two line feeds and bin has one, so 2 carriage returns mean that each line end was
    // converted and 0 that none was.
    Exec("INSERT INTO dsa_eol VALUES (1, 'a\\nb\\nc', 'x\\ny')");
    struct Case {
        bool convertEOL;
        platform::TBlobStreamMode mode;
        const char16_t* field;
        int carriageReturns;
    } cases[] = {
        {true, platform::bmReadWrite, u"memo", 2},
        {true, platform::bmRead, u"memo", 0},
        {false, platform::bmReadWrite, u"memo", 0},
        // Binary data keeps its bytes.
        {true, platform::bmReadWrite, u"bin", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(Utf16ToUtf8(k.field) + (k.convertEOL ? " converting" : " as it is") +
                     " mode " + std::to_string(int(k.mode)));
        // The connection is shared by all the cases, so each one sets the option for itself before
        // it makes and opens its query.
        my->SetConvertEOL(k.convertEOL);
        auto query = NewQuery("SELECT id, memo, bin FROM dsa_eol");
        query->GetOptions().SetBinaryAsString(false);
        query->Open();
        // A stream for writing is asked for with the record in edit state; the bmRead case stays
        // in browse state.
        if (k.mode != platform::bmRead) query->Edit();
        platform::TField* field = query->FieldByName(k.field);
        std::unique_ptr<platform::TStream> stream(query->CreateBlobStream(field, k.mode));
        EXPECT_EQ(CarriageReturns(*stream), k.carriageReturns);
        // The record's own BLOB must agree with the stream. A conversion made only in a copy held
        // by the stream would give 2 above and 0 here.
        TBlob* blob = query->GetBlob(field);
        ASSERT_NE(blob, nullptr);
        int inBlob = 0;
        for (char16_t c : blob->GetAsString()) inBlob += c == u'\r';
        EXPECT_EQ(inBlob, k.carriageReturns);
        // The stream goes before Cancel so that it doesn't outlive the edit it was opened for.
        stream.reset();
        query->Cancel();
    }
}

TEST_F(DataSetAccessServerTest, FieldObjectIsTheActiveRecordsBlobAndRefusedForPlainFields) {
    Make("CREATE TABLE dsa_obj (id INT PRIMARY KEY, memo TEXT)", "DROP TABLE IF EXISTS dsa_obj");
    Exec("INSERT INTO dsa_obj VALUES (1, 'first'), (2, 'second')");
    auto query = NewQuery("SELECT id, memo FROM dsa_obj ORDER BY id");
    query->Open();
    // Moving to the second row matters: an object taken from the first record would read "first"
    // below.
    query->Next();
    auto* blob = dynamic_cast<TBlob*>(query->GetFieldObject(u"memo"));
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(blob->GetAsString(), u"second");
    // A field without a BLOB raises an error instead of giving a null object, so callers can't
    // mistake it for an empty value.
    EXPECT_EQ(RaisedMessage([&] { query->GetFieldObject(u"id"); }), u"Field is not BLOB");
}

TEST_F(DataSetAccessServerTest, AnotherCursorClosesTheDataSetBeforeTheDriverRefusesIt) {
    auto query = NewQuery("SELECT 1 AS a");
    query->Open();
    EXPECT_EQ(query->GetCursor(), nullptr);
    EXPECT_EQ(TDBAccessUtils::GetCursor(query.get()), nullptr);
    // The same cursor changes nothing.
    TDBAccessUtils::SetCursor(query.get(), nullptr);
    EXPECT_TRUE(query->GetActive());
    // The least that makes a cursor. Its one purpose is to differ from the null cursor the query
    // has, since setting an equal one is ignored.
    struct FixedCursor : TCRCursor {
        bool CanFetch() override { return true; }
    };
    TCRCursor* cursor = new FixedCursor();
    // The cursor is given up through Release and not deleted. The guard does this on each way out
    // of the test, including an early one.
    platform::ScopeExit release([cursor] { cursor->Release(); });
    EXPECT_EQ(RaisedMessage([&] { query->SetCursor(cursor); }),
              u"Operation is not supported by the database");
    // The close comes before the refusal and isn't undone by it, so a caller that catches the
    // error has to open the dataset again.
    EXPECT_FALSE(query->GetActive());
}

TEST_F(DataSetAccessServerTest, ProviderStatementWithRowsHandsOutAnOpenDataSet) {
    Make("CREATE TABLE dsa_ps (id INT PRIMARY KEY, name VARCHAR(20))",
         "DROP TABLE IF EXISTS dsa_ps");
    Exec("INSERT INTO dsa_ps VALUES (1, 'one'), (2, 'two'), (3, 'three')");
    // This SQL isn't what runs below: PSExecuteStatement gets its own text and hands its rows out
    // in a separate dataset.
    auto query = NewQuery("SELECT * FROM dsa_ps");
    // The values go to the markers by position, as the names "first" and "second" don't occur in
    // the statement. With id > 1, rows 2 and 3 remain, and name <> 'three' leaves row 2.
    platform::TParams params;
    params.CreateParam(platform::ftInteger, u"first", platform::ptInput)->SetAsInteger(1);
    params.CreateParam(platform::ftString, u"second", platform::ptInput)->SetAsString(u"three");
    std::unique_ptr<platform::TDataSet> rows;
    query->PSExecuteStatement(
        u"SELECT '?' AS mark, name FROM dsa_ps WHERE id > ? AND name <> ? ORDER BY id", &params,
        rows);
    ASSERT_NE(rows, nullptr);
    EXPECT_TRUE(rows->GetActive());
    EXPECT_EQ(Column(*rows, u"name"), "two");
    // The question mark inside quotes is text and takes no parameter. If it counted as a marker,
    // the first value would land in this column and the others would shift.
    EXPECT_EQ(Column(*rows, u"mark"), "?");
    // A statement the server refuses hands out nothing.
    std::unique_ptr<platform::TDataSet> none;
    // RaisedMessage gives "(no error)" when nothing is raised. Comparing with that asks for an
    // error without depending on the server's wording.
    EXPECT_NE(RaisedMessage(
                  [&] { query->PSExecuteStatement(u"SELECT * FROM dsa_no_such", nullptr, none); }),
              u"(no error)");
    EXPECT_EQ(none, nullptr);
}

TEST_F(DataSetAccessServerTest, UpdateSQLIndexPrefersTheUpdateComponentsThenItsListsThenTheOwn) {
    auto query = NewQuery("SELECT 1 AS a");
    query->GetUpdateSQL(stUpdate)->SetText(u"own update");
    query->GetUpdateSQL(stDelete)->SetText(u"own delete");
    Owned<TMyUpdateSQL> updateSQL(platform::Create<TMyUpdateSQL>(nullptr));
    Owned<TMyCommand> command(platform::Create<TMyCommand>(nullptr));
    updateSQL->GetModifySQL().SetText(u"object update");
    // Inserts are now handled by a command object instead of a text, which is why the stInsert
    // case with the update component expects a null list.
    updateSQL->SetInsertObject(command.get());
    struct Case {
        TStatementType type;
        bool withUpdateObject;
        const char* text;  // null: no list
    } cases[] = {
        {stUpdate, false, "own update\r\n"},
        {stUpdate, true, "object update\r\n"},
        // The update component's list is empty, but it is the one that counts.
        {stDelete, true, ""},
        {stInsert, true, nullptr},
        {stInsert, false, ""},
        {stRecCount, true, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(int(k.type)) + (k.withUpdateObject ? " with" : " without"));
        // One query serves all the cases, so those without the update component must detach it
        // explicitly.
        query->SetUpdateObject(k.withUpdateObject ? updateSQL.get() : nullptr);
        platform::TStringList* list = TDBAccessUtils::GetUpdateSQLIndex(query.get(), k.type);
        if (k.text == nullptr) {
            EXPECT_EQ(list, nullptr);
        } else {
            ASSERT_NE(list, nullptr);
            // The text puts a line end after each line, so "own update" reads back with \r\n
            // added. An empty list gives an empty string, which isn't the same as the null checked
            // above.
            EXPECT_EQ(Utf16ToUtf8(list->Text()), k.text);
        }
    }
    EXPECT_EQ(TDBAccessUtils::GetDataSetClass(updateSQL.get()),
              TCustomMyDataSet::StaticClassInfo());
    EXPECT_EQ(TDBAccessUtils::GetSQLClass(updateSQL.get()), TMyCommand::StaticClassInfo());
}

TEST_F(DataSetAccessServerTest, UpdateQueryAndLastInsertIdAfterAnAppend) {
    Make("CREATE TABLE dsa_ins (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(20))",
         "DROP TABLE IF EXISTS dsa_ins");
    // An explicit id of 40 moves the AUTO_INCREMENT counter on, so the appended row is sure to get
    // 41.
    Exec("INSERT INTO dsa_ins (id, name) VALUES (40, 'old')");
    auto query = NewQuery("SELECT id, name FROM dsa_ins");
    query->Open();
    ASSERT_NE(TDBAccessUtils::GetUpdater(query.get()), nullptr);
    query->Append();
    query->FieldByName(u"name")->SetAsString(u"new");
    query->Post();
    EXPECT_EQ(TDBAccessUtils::GetLastInsertId(query.get()), 41);
    // The component that ran the insert can still be asked for after Post. It holds the generated
    // statement and works on the dataset's own connection.
    platform::TComponent* updateQuery = TDBAccessUtils::GetUpdateQuery(query.get());
    ASSERT_NE(updateQuery, nullptr);
    EXPECT_NE(TDBAccessUtils::GetSQLText(updateQuery).find(u"INSERT INTO"), String::npos);
    EXPECT_EQ(TDBAccessUtils::UsedConnection(updateQuery), my.get());
    EXPECT_EQ(Rows("SELECT id, name FROM dsa_ins ORDER BY id"), "40\told\n41\tnew\n");
}

TEST_F(DataSetAccessServerTest, DriverCommandOfAMySQLDataSetIsItsRecordSetsOne) {
    auto query = NewQuery("SELECT 1 AS a");
    query->Open();
    TMySQLRecordSet* recordSet = TZoViridiUtils::FIRecordSet(query.get());
    ASSERT_NE(recordSet, nullptr);
    EXPECT_EQ(TZoViridiUtils::FICommand(query.get()), recordSet->GetMySQLCommand());
    Owned<TMyCommand> command(platform::Create<TMyCommand>(nullptr));
    command->SetConnection(my.get());
    command->GetSQL().SetText(u"DO 1");
    command->Execute();
    // Without this check two null commands would compare as equal in the next line.
    ASSERT_NE(command->GetICommand(), nullptr);
    EXPECT_EQ(TZoViridiUtils::FICommand(command.get()), command->GetICommand());
}

TEST_F(DataSetAccessServerTest, DesigningStateReachesDataSetsCommandsAndConnectionsOnly) {
    auto query = NewQuery("SELECT 1 AS a");
    Owned<TMyCommand> command(platform::Create<TMyCommand>(nullptr));
    Owned<TMyDataSource> dataSource(platform::Create<TMyDataSource>(nullptr));
    struct Case {
        platform::TComponent* obj;
        const char16_t* message;
    } cases[] = {
        {query.get(), u"(no error)"},
        {command.get(), u"(no error)"},
        {my.get(), u"(no error)"},
        {dataSource.get(), u"Obj is TMyDataSource"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(Utf16ToUtf8(k.obj->ClassName()));
        EXPECT_EQ(RaisedMessage([&] { TDBAccessUtils::SetDesigning(k.obj, true); }), k.message);
        // The flag must agree with the outcome: set when the call passed, and still clear on the
        // data source that was refused.
        EXPECT_EQ(k.obj->HasState(platform::csDesigning), k.message == String(u"(no error)"));
        // The flag is taken back at once, above all because my is the connection the fixture
        // itself goes on using.
        k.obj->SetDesigning(false);
    }
}

TEST_F(DataSetAccessServerTest, MultiTransactionIdIsZeroOutsideATransaction) {
    TDATransaction* transaction = TDBAccessUtils::UsedTransaction(my.get());
    ASSERT_NE(transaction, nullptr);
    EXPECT_EQ(TDBAccessUtils::GetMultiTransactionID(transaction), 0);
    my->Connect();
    // Connecting alone starts no transaction, so the id stays 0. The two checks after it show that
    // the connection belongs to this transaction and is the only one in it.
    EXPECT_EQ(TDBAccessUtils::GetMultiTransactionID(transaction), 0);
    EXPECT_EQ(TDBAccessUtils::GetConnectionCount(transaction), 1);
    EXPECT_EQ(TDBAccessUtils::GetConnection(transaction, 0), my.get());
}

}  // namespace
}  // namespace dal::test
