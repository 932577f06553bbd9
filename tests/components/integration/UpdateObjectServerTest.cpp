// Update objects, conditions and field encryption against the test server: an update
// object's statements and components run in place of the generated ones, conditions filter
// what the server returns, encrypted fields reach the server tagged and read back plain, and
// rewriting a dataset for encryption is one transaction.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "../../mysql/integration/DriverConnection.h"
#include "../UpdaterTestService.h"
#include "ServerObjects.h"
#include "components/access/DBAccessConditions.h"
#include "components/access/DBAccessDataSetOptions.h"
#include "components/access/DBAccessEncryption.h"
#include "components/access/DBAccessUpdateSQL.h"
#include "net/CREncryption.h"
#include "platform/Fields.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

// The tag every encrypted stored value starts with, in hexadecimal.
const std::string TagHex = "C544E5292C9C42A5B94FE27912702901";

template <class T>
struct FreeDeleter {
    // Lets a unique_ptr release a component through platform::Free instead of delete. unique_ptr
    // does not call its deleter for a null pointer.
    void operator()(T* obj) const { platform::Free(obj); }
};
template <class T>
using Owned = std::unique_ptr<T, FreeDeleter<T>>;

class UpdateObjectServerTest : public ServerObjectsTest {
protected:
    void SetUp() override {
        ServerObjectsTest::SetUp();
        // GTEST_SKIP leaves only the base SetUp, so control comes back here even without a server.
        // A null admin marks that case, in which c is null too and must not be touched.
        if (!admin) return;
        // Set before Connect, so that the session starts with the Unicode setting; one of the
        // tests stores accented letters.
        c->GetOptions().SetUseUnicode(true);
        c->Connect();
    }

    std::unique_ptr<UpdaterTestDataSet> NewDataSet(const std::string& sql) {
        return NewUpdaterDataSet(*c, platform::Utf8ToUtf16(sql));
    }
    // The dataset's values of one field from the first row on, joined by ",".
    static std::string Column(TCustomDADataSet& dataSet, const char16_t* field) {
        std::string text;
        // Moves the dataset's cursor and leaves it at the end, so check a position before calling
        // this, and reposition afterwards if a current record is needed. A NULL adds an empty
        // piece, as in "m1,,m3".
        for (dataSet.First(); !dataSet.GetEof(); dataSet.Next())
            text += (text.empty() ? "" : ",") +
                    platform::Utf16ToUtf8(dataSet.FieldByName(field)->GetAsString());
        return text;
    }
};

// ---------------------------------------------------------------------------------------
// Update objects

TEST_F(UpdateObjectServerTest, UpdateObjectStatementsRunInsteadOfTheGeneratedOnes) {
    Make("CREATE TABLE uo_sql (id INT PRIMARY KEY, name VARCHAR(20))",
         "DROP TABLE IF EXISTS uo_sql");
    Exec("INSERT INTO uo_sql VALUES (1, 'one'), (2, 'two'), (3, 'three')");
    auto ds = NewDataSet("SELECT id, name FROM uo_sql ORDER BY id");
    Owned<TCustomDAUpdateSQL> updateSQL(platform::Create<TCustomDAUpdateSQL>(nullptr));
    // Each statement marks its rows, so that a generated one would show.
    updateSQL->GetModifySQL().SetText(
        u"UPDATE uo_sql SET id = :id, name = CONCAT(:name, ' (m)') WHERE id = :OLD_id");
    updateSQL->GetInsertSQL().SetText(u"INSERT INTO uo_sql VALUES (:id, CONCAT(:name, ' (i)'))");
    // The delete statement is really an UPDATE: the record leaves the dataset, but the row stays
    // on the server with its mark, where the test can read it.
    updateSQL->GetDeleteSQL().SetText(
        u"UPDATE uo_sql SET name = CONCAT(:OLD_name, ' (d)') WHERE id = :OLD_id");
    // The update object's statement comes before the dataset's own.
    ds->GetUpdateSQL(stUpdate)->SetText(u"UPDATE uo_sql SET name = 'dataset' WHERE id = :OLD_id");
    ds->SetUpdateObject(updateSQL.get());
    ds->Open();

    ds->Edit();  // the first row: the key changes, the old key finds it
    ds->FieldByName(u"id")->SetAsInteger(10);
    ds->FieldByName(u"name")->SetAsString(u"uno");
    ds->Post();
    ds->Append();
    ds->FieldByName(u"id")->SetAsInteger(4);
    ds->FieldByName(u"name")->SetAsString(u"four");
    ds->Post();
    // Edit, Append and Delete work on the current record, so the cursor has to be moved off the
    // new row to row 2 first.
    ASSERT_TRUE(ds->Locate(u"id", 2, 0));
    ds->Delete();
    // Row 1 became id 10 with "uno" plus " (m)", row 2 was marked " (d)" instead of removed, row 3
    // is untouched and row 4 came in with " (i)". The text 'dataset' appears nowhere, so the
    // dataset's own statement did not run.
    EXPECT_EQ(Rows("SELECT id, name FROM uo_sql ORDER BY id"),
              "2\ttwo (d)\n3\tthree\n4\tfour (i)\n10\tuno (m)\n");

    // Run straight from the component: the current record fills the parameters.
    ASSERT_TRUE(ds->Locate(u"id", 3, 0));
    // No record is deleted in the dataset here. The statement takes :OLD_id 3 and :OLD_name
    // "three" from the current record and writes "three (d)".
    updateSQL->Apply(platform::ukDelete);
    EXPECT_EQ(Rows("SELECT name FROM uo_sql WHERE id = 3"), "three (d)\n");
}

TEST_F(UpdateObjectServerTest, UpdateObjectDataSetRunsItsOwnStatement) {
    Make("CREATE TABLE uo_object (id INT PRIMARY KEY, name VARCHAR(20))",
         "DROP TABLE IF EXISTS uo_object");
    Exec("INSERT INTO uo_object VALUES (1, 'one')");
    auto ds = NewDataSet("SELECT id, name FROM uo_object");
    // A dataset whose SQL is an UPDATE, used just to run it. It is never opened by the test; its
    // parameters are filled from the record being posted in ds.
    auto runner = NewDataSet("UPDATE uo_object SET name = UPPER(:name) WHERE id = :OLD_id");
    Owned<TCustomDAUpdateSQL> updateSQL(platform::Create<TCustomDAUpdateSQL>(nullptr));
    // Set beside the modify object to show which one wins: had this text run, the name would read
    // "statement" instead of "UNO".
    updateSQL->GetModifySQL().SetText(u"UPDATE uo_object SET name = 'statement'");
    updateSQL->SetModifyObject(runner.get());
    ds->SetUpdateObject(updateSQL.get());
    ds->Open();

    ds->Edit();
    ds->FieldByName(u"name")->SetAsString(u"uno");
    ds->Post();
    EXPECT_EQ(Rows("SELECT name FROM uo_object"), "UNO\n");
    // The count comes from the statement that runner executed, yet it has to be readable on the
    // dataset that was posted.
    EXPECT_EQ(ds->GetRowsAffected(), 1);

    // A command runs the statement as well, with the same parameters and row count.
    Owned<TCustomDASQL> command(platform::Create<TCustomDASQL>(nullptr));
    // Created on its own, unlike the datasets, which get c from NewDataSet, so it needs the
    // connection set before it can run.
    command->SetConnection(c.get());
    command->GetSQL().SetText(u"UPDATE uo_object SET name = CONCAT(:name, '!') WHERE id = :OLD_id");
    updateSQL->SetModifyObject(command.get());
    ds->Edit();
    ds->FieldByName(u"name")->SetAsString(u"tres");
    ds->Post();
    EXPECT_EQ(Rows("SELECT name FROM uo_object"), "tres!\n");
    EXPECT_EQ(ds->GetRowsAffected(), 1);
    // A row another connection deleted: the command's count of 0 fails the post.
    Exec("DELETE FROM uo_object");
    // The dataset still holds its copy of the row, so the edit starts normally; the loss shows
    // only when the UPDATE matches nothing.
    ds->Edit();
    ds->FieldByName(u"name")->SetAsString(u"cuatro");
    EXPECT_EQ(RaisedMessage([&] { ds->Post(); }), u"Update failed. Found 0 records");
    // The failed post leaves the edit pending, so it is dropped before the next case.
    ds->Cancel();
    // The name differs on purpose from the "tres" the dataset holds, so the checks at the end can
    // tell the server's value from the local one.
    Exec("INSERT INTO uo_object VALUES (1, 'UNO')");

    // A component with nothing to run: the record stays as it was and the edit goes on.
    auto empty = NewDataSet("");
    updateSQL->SetModifyObject(empty.get());
    ds->Edit();
    ds->FieldByName(u"name")->SetAsString(u"dos");
    EXPECT_EQ(RaisedMessage([&] { ds->Post(); }),
              u"SQL property of InsertObject, ModifyObject, DeleteObject or RefreshObject cannot "
              u"be empty");
    EXPECT_EQ(ds->GetState(), platform::dsEdit);
    ds->Cancel();
    // The local record keeps the value posted earlier, "tres", not the "tres!" the command wrote,
    // because nothing has read the row back since. The abandoned "dos" is gone from it.
    EXPECT_EQ(ds->FieldByName(u"name")->GetAsString(), u"tres");
    EXPECT_EQ(Rows("SELECT name FROM uo_object"), "UNO\n");
}

// ---------------------------------------------------------------------------------------
// Conditions

TEST_F(UpdateObjectServerTest, ConditionsFilterTheRowsOfAnOpenDataSet) {
    Make("CREATE TABLE uo_cond (id INT PRIMARY KEY, status INT)", "DROP TABLE IF EXISTS uo_cond");
    Exec("INSERT INTO uo_cond VALUES (1, 0), (2, 1), (3, 0)");
    auto ds = NewDataSet("SELECT id FROM uo_cond ORDER BY id");
    // Copied before a condition changes the SQL. The last step compares against it through
    // c_str(), so it must stay alive and unchanged until the loop is over.
    const String original = ds->GetSQL().Text();
    TDAConditions& conditions = *ds->GetConditions();
    TDACondition* status = conditions.Add(u"status", u"status = 0");
    // The false adds this condition switched off, so the first Enable applies the status condition
    // alone.
    TDACondition* above = conditions.Add(u"above", u"id > 1", false);
    ds->Open();

    const struct {
        const char* step;
        std::function<void()> action;
        const char16_t* sql;
        const char* ids;
    } steps[] = {
        {"enable", [&] { conditions.Enable(); },
         u"SELECT id FROM uo_cond\r\nWHERE (status = 0)  ORDER BY id\r\n", "1,3"},
        {"second condition on", [&] { above->Enable(); },
         u"SELECT id FROM uo_cond\r\nWHERE (status = 0)\r\nAND\r\n(id > 1)  ORDER BY id\r\n", "3"},
        {"first condition off", [&] { status->Disable(); },
         u"SELECT id FROM uo_cond\r\nWHERE (id > 1)  ORDER BY id\r\n", "2,3"},
        {"disable", [&] { conditions.Disable(); }, original.c_str(), "1,2,3"},
    };
    // The steps build on each other and must run in this order. Rows 1 and 3 have status 0, giving
    // "1,3"; adding id > 1 leaves "3"; dropping the status condition gives "2,3"; disabling brings
    // all three back.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        step.action();
        EXPECT_EQ(ds->GetSQL().Text(), step.sql);
        // The test never reopens the dataset, so each change of the conditions has to refresh the
        // rows while leaving it active.
        EXPECT_TRUE(ds->GetActive());
        EXPECT_EQ(Column(*ds, u"id"), step.ids);
    }
}

// ---------------------------------------------------------------------------------------
// Encrypted fields

class EncryptionServerTest : public UpdateObjectServerTest {
protected:
    void SetUp() override {
        UpdateObjectServerTest::SetUp();
        // As in the base class, a skipped test still gets here, and there is nothing to encrypt
        // without a server.
        if (!admin) return;
        encryptor.reset(platform::Create<TCREncryptor>(nullptr));
        // The datasets of a test share this one encryptor, which is why a second dataset can read
        // what the first one wrote.
        encryptor->SetPassword(u"club secret");
    }
    // The test's own table (tests run in parallel).
    void MakeTable(const std::string& name) {
        // Remembered because EncryptedDataSet and StoredTags build their SQL from it, so MakeTable
        // has to come before both.
        table = name;
        Make("CREATE TABLE " + table +
                 " (id INT PRIMARY KEY, bin VARBINARY(200), note VARCHAR(200), memo TEXT)",
             "DROP TABLE IF EXISTS " + table);
    }
    std::unique_ptr<UpdaterTestDataSet> EncryptedDataSet() {
        auto ds = NewDataSet("SELECT id, bin, note, memo FROM " + table + " ORDER BY id");
        ds->GetEncryption()->SetEncryptor(encryptor.get());
        // The id stays out of the list: it is the key that rows are ordered and located by, and
        // the tests read it in plain form. The dataset is returned closed, with encryption set up
        // before its first Open.
        ds->GetEncryption()->SetFields(u"bin;note;memo");
        return ds;
    }

    // Per row: whether each stored value starts with the tag, in the hexadecimal text an
    // encrypted text value is stored as.
    std::string StoredTags() {
        // The tag is 32 hexadecimal digits, hence LEFT(..., 32). Each comparison yields 1 or 0, or
        // NULL for a NULL value, so "3\tNULL\t1\t1" means that row 3 has no bin and that its note
        // and memo are tagged.
        return Rows("SELECT id, LEFT(bin, 32) = '" + TagHex + "', LEFT(note, 32) = '" + TagHex +
                    "', LEFT(memo, 32) = '" + TagHex + "' FROM " + table + " ORDER BY id");
    }

    Owned<TCREncryptor> encryptor;
    std::string table;
};

TEST_F(EncryptionServerTest, PostedValuesAreStoredTaggedAndReadBackPlain) {
    MakeTable("uo_enc_post");
    auto ds = EncryptedDataSet();
    ds->Open();
    ds->Append();
    ds->FieldByName(u"id")->SetAsInteger(1);
    ds->FieldByName(u"bin")->SetAsString(u"raw bytes");
    ds->FieldByName(u"note")->SetAsString(u"a secret note");
    ds->FieldByName(u"memo")->SetAsString(u"a long memo \u00e9t\u00e9");
    ds->Post();
    ds->Append();
    ds->FieldByName(u"id")->SetAsInteger(2);
    ds->FieldByName(u"note")->SetAsString(u"second");
    ds->Post();
    // Row 2 was inserted without bin and memo, so filling them now sends encrypted values through
    // an update as well as an insert.
    ds->Edit();
    ds->FieldByName(u"bin")->SetAsString(u"later");
    ds->FieldByName(u"memo")->SetAsString(u"edited memo");
    ds->Post();
    EXPECT_EQ(StoredTags(), "1\t1\t1\t1\n2\t1\t1\t1\n");

    // A second dataset fetches the rows from the server, so the plain text must come from
    // decryption and not from values still buffered in ds.
    auto reader = EncryptedDataSet();
    reader->Open();
    EXPECT_EQ(Column(*reader, u"bin"), "raw bytes,later");
    EXPECT_EQ(Column(*reader, u"note"), "a secret note,second");
    EXPECT_EQ(Column(*reader, u"memo"), "a long memo \u00e9t\u00e9,edited memo");
    // Column ran to the end of the rows, so return to a record before asking about its fields.
    reader->First();
    EXPECT_TRUE(reader->GetEncryption()->IsFieldEncrypted(u"note"));
    EXPECT_FALSE(reader->GetEncryption()->IsFieldEncrypted(u"id"));

    // Without the settings the stored form shows.
    auto plain = NewDataSet("SELECT note FROM uo_enc_post ORDER BY id");
    plain->Open();
    EXPECT_EQ(platform::Utf16ToUtf8(plain->FieldByName(u"note")->GetAsString()).substr(0, 32),
              TagHex);
}

TEST_F(EncryptionServerTest, EncryptDataSetRewritesEveryRow) {
    MakeTable("uo_enc_all");
    // Written through the admin connection, which knows nothing of the encryption, so the rows
    // start out in plain form, two NULLs among them.
    Exec(
        "INSERT INTO uo_enc_all VALUES (1, 'one', 'first', 'm1'), (2, 'two', 'second', NULL), "
        "(3, NULL, 'x', 'm3')");
    auto ds = EncryptedDataSet();
    ds->Open();
    // A row in the middle, so that a cursor left on the first or last row by the rewrite would be
    // noticed.
    ASSERT_TRUE(ds->Locate(u"id", 2, 0));
    ds->GetEncryption()->EncryptDataSet();
    // NULL stays NULL and is not turned into an encrypted empty value: memo in row 2 and bin in
    // row 3.
    EXPECT_EQ(StoredTags(), "1\t1\t1\t1\n2\t1\t1\tNULL\n3\tNULL\t1\t1\n");
    // Checked before Column is called below, since that moves the cursor.
    EXPECT_EQ(ds->FieldByName(u"id")->GetAsInteger(), 2);
    EXPECT_FALSE(c->GetInTransaction());
    // The rewrite must not leave this option switched on for later posts.
    EXPECT_FALSE(ds->GetOptions()->GetUpdateAllFields());
    EXPECT_EQ(Column(*ds, u"note"), "first,second,x");
    auto reader = EncryptedDataSet();
    reader->Open();
    EXPECT_EQ(Column(*reader, u"bin"), "one,two,");
    EXPECT_EQ(Column(*reader, u"memo"), "m1,,m3");
}

TEST_F(EncryptionServerTest, EncryptDataSetRunsOnlyOnABrowsingDataSet) {
    MakeTable("uo_enc_state");
    Exec("INSERT INTO uo_enc_state VALUES (1, 'one', 'first', 'm1'), (2, 'two', 'second', 'm2')");
    auto ds = EncryptedDataSet();
    ds->Open();
    ASSERT_TRUE(ds->Locate(u"id", 2, 0));
    ds->Edit();
    EXPECT_EQ(RaisedMessage([&] { ds->GetEncryption()->EncryptDataSet(); }),
              u"DataSet must be in the dsBrowse state");
    // The refused call must neither post nor cancel the edit that was in progress.
    EXPECT_EQ(ds->GetState(), platform::dsEdit);
    ds->Cancel();
    EXPECT_EQ(ds->FieldByName(u"id")->GetAsInteger(), 2);
    EXPECT_FALSE(c->GetInTransaction());
}

TEST_F(EncryptionServerTest, EncryptDataSetThatFailsRollsEveryRowBack) {
    MakeTable("uo_enc_fail");
    // Transactional, so that a log row written by the trigger disappears together with the update
    // that caused it. It is made before the trigger, and TearDown drops in reverse order, so the
    // trigger goes first.
    Make("CREATE TABLE uo_enc_fail_log (id INT) ENGINE=InnoDB",
         "DROP TABLE IF EXISTS uo_enc_fail_log");
    // The second row's rewrite fails; the first row's is seen in the log until rolled back.
    Make(
        "CREATE TRIGGER uo_enc_fail_check BEFORE UPDATE ON uo_enc_fail FOR EACH ROW "
        "BEGIN IF NEW.id = 2 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF; "
        "INSERT INTO uo_enc_fail_log VALUES (NEW.id); END",
        "DROP TRIGGER IF EXISTS uo_enc_fail_check");
    // Plain inserts do not fire the trigger, which acts on updates, so row 2 can be stored here
    // and the log stays empty.
    Exec("INSERT INTO uo_enc_fail VALUES (1, 'one', 'first', 'm1'), (2, 'two', 'second', 'm2')");
    auto ds = EncryptedDataSet();
    ds->Open();
    // Puts the cursor on row 2, so that its position after the failure can be told from a reset to
    // the first row.
    ds->Last();
    // Row 1 is updated and logged, then the trigger refuses row 2. The check looks for the
    // trigger's text inside the message, so other words around it do not matter.
    EXPECT_NE(RaisedMessage([&] { ds->GetEncryption()->EncryptDataSet(); }).find(u"refused"),
              String::npos);
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM uo_enc_fail_log"), "0\n");
    // Needed beside the log count: admin is another session and would also count 0 while the
    // transaction was still open, so this shows that it has ended.
    EXPECT_FALSE(c->GetInTransaction());
    EXPECT_EQ(ds->GetState(), platform::dsBrowse);
    EXPECT_EQ(ds->FieldByName(u"id")->GetAsInteger(), 2);
    EXPECT_FALSE(ds->GetOptions()->GetUpdateAllFields());
}

}  // namespace
}  // namespace dal::test
