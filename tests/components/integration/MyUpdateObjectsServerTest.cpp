// The MySQL update SQL component, field encryption and further results against the test
// server: an update component's statement runs in place of the generated one, encrypted
// fields reach the server tagged and read back plain, a table is encrypted in one
// transaction, and a dataset moves from one result of a statement to the next.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MyUnicodeServerTest.h"
#include "ServerObjects.h"
#include "components/mysql/ZoViridi.h"
#include "platform/Fields.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

// The tag every encrypted stored value starts with, in hexadecimal.
const std::string TagHex = "C544E5292C9C42A5B94FE27912702901";

class MyUpdateObjectsServerTest : public MyUnicodeServerTest {
protected:
    // The names of the dataset's fields, joined by ",".
    static std::string FieldNames(platform::TDataSet& ds) {
        std::string text;
        for (platform::TField* field : *ds.GetFields())
            text += (text.empty() ? "" : ",") + Utf16ToUtf8(field->GetFieldName());
        return text;
    }
};

// ---------------------------------------------------------------------------------------
// Further results

TEST_F(MyUpdateObjectsServerTest, OpenNextMovesThroughEveryResultOfTheStatement) {
    Make(
        "CREATE PROCEDURE myuo_two() BEGIN SELECT 1 AS a UNION SELECT 2 UNION SELECT 3; "
        "SELECT 'x' AS b, 4 AS c; END",
        "DROP PROCEDURE IF EXISTS myuo_two");
    struct Case {
        const char* sql;
        int fetchRows;
    } cases[] = {
        {"SELECT 1 AS a UNION SELECT 2 UNION SELECT 3; SELECT 'x' AS b, 4 AS c", 25},
        // Moved on before the first result's rows were all read: the rest are skipped.
        {"SELECT 1 AS a UNION SELECT 2 UNION SELECT 3; SELECT 'x' AS b, 4 AS c", 1},
        {"CALL myuo_two()", 25},
        {"CALL myuo_two()", 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.sql) + " fetching " + std::to_string(k.fetchRows));
        auto query = NewQuery(k.sql);
        query->SetFetchAll(false);
        query->SetFetchRows(k.fetchRows);
        query->Open();
        EXPECT_EQ(FieldNames(*query), "a");
        if (k.fetchRows == 25) {
            EXPECT_EQ(Column(*query, u"a"), "1,2,3");
        }
        ASSERT_TRUE(query->OpenNext());
        EXPECT_TRUE(query->GetActive());
        EXPECT_EQ(FieldNames(*query), "b,c");
        EXPECT_EQ(Column(*query, u"b"), "x");
        EXPECT_EQ(Column(*query, u"c"), "4");
        // A procedure's closing status is no result to open.
        EXPECT_FALSE(query->OpenNext());
        EXPECT_FALSE(query->GetActive());
        // The link is free for the next statement, and the statement runs again whole.
        my->ExecSQL(u"DO 1");
        query->Open();
        EXPECT_EQ(Column(*query, u"a"), "1,2,3");
        query->Close();
        auto other = NewQuery("SELECT 'own' AS v");
        other->Open();
        EXPECT_EQ(Column(*other, u"v"), "own");
    }
}

TEST_F(MyUpdateObjectsServerTest, OpenNextRefusesFetchAllAndAPreparedStatementAndOpensAClosedOne) {
    auto query = NewQuery("SELECT 1 AS a; SELECT 2 AS b");
    // Closed: it opens on the first result.
    query->SetFetchAll(false);
    EXPECT_TRUE(query->OpenNext());
    EXPECT_EQ(Column(*query, u"a"), "1");
    query->Close();

    query->SetFetchAll(true);
    query->Open();
    EXPECT_EQ(RaisedMessage([&] { query->OpenNext(); }),
              u"OpenNext is not compatible with FetchAll = True");
    EXPECT_TRUE(query->GetActive());
    EXPECT_EQ(Column(*query, u"a"), "1");
    query->Close();

    auto prepared = NewQuery("SELECT 1 AS a");
    prepared->SetFetchAll(false);
    prepared->Prepare();
    prepared->Open();
    EXPECT_EQ(RaisedMessage([&] { prepared->OpenNext(); }),
              u"Cannot OpenNext if statement is Prepared");
    EXPECT_EQ(Column(*prepared, u"a"), "1");
}

TEST_F(MyUpdateObjectsServerTest, LaterStatementThatFailsLeavesTheFirstResultOpen) {
    // As the mariadb client shows the first rows and then the error, the dataset opens on
    // the first result and raises the error when the next result is asked for.
    struct Case {
        bool fetchAll;
        int fetchRows;
    } cases[] = {{true, 25}, {false, 25}, {false, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.fetchAll ? "fetching all" : "fetching ") +
                     std::to_string(k.fetchRows));
        auto query =
            NewQuery("SELECT 1 AS a UNION SELECT 2; SELECT * FROM myuo_no_such_table; SELECT 3");
        query->SetFetchAll(k.fetchAll);
        query->SetFetchRows(k.fetchRows);
        query->Open();
        EXPECT_EQ(Column(*query, u"a"), "1,2");
        int code = 0;
        try {
            query->OpenNext();
        } catch (const EDAError& e) {
            code = e.GetErrorCode();
        }
        EXPECT_EQ(code, 1146);
        // The server ran nothing after the failed statement.
        EXPECT_TRUE(query->GetActive());
        if (!k.fetchAll) {
            EXPECT_FALSE(query->OpenNext());
        }
        query->Close();
        auto own = NewQuery("SELECT 'own' AS v");
        own->Open();
        EXPECT_EQ(Column(*own, u"v"), "own");
    }
}

TEST_F(MyUpdateObjectsServerTest, ExecSQLReadsEveryResultSoTheNextStatementGetsItsOwn) {
    Make("CREATE TABLE myuo_log (x INT)", "DROP TABLE IF EXISTS myuo_log");
    Make(
        "CREATE PROCEDURE myuo_rs(x INT) BEGIN INSERT INTO myuo_log VALUES (x); "
        "SELECT x AS a; SELECT x + 1 AS b, 2 AS c; END",
        "DROP PROCEDURE IF EXISTS myuo_rs");
    struct Case {
        const char* sql;
        std::vector<platform::Variant> values;
    } cases[] = {
        {"CALL myuo_rs(1)", {}},
        {"CALL myuo_rs(:x)", {platform::Variant(2)}},
        {"SELECT 5 UNION SELECT 6; INSERT INTO myuo_log VALUES (3); SELECT 7", {}},
        {"SELECT :y; INSERT INTO myuo_log VALUES (:x); SELECT 8",
         {platform::Variant(0), platform::Variant(4)}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sql);
        my->ExecSQL(Utf8ToUtf16(k.sql), k.values);
        EXPECT_TRUE(my->GetConnected());
        auto own = NewQuery("SELECT 'own' AS v");
        own->Open();
        EXPECT_EQ(Column(*own, u"v"), "own");
    }
    EXPECT_EQ(Rows("SELECT x FROM myuo_log ORDER BY x"), "1\n2\n3\n4\n");
}

// ---------------------------------------------------------------------------------------
// Update SQL component

TEST_F(MyUpdateObjectsServerTest, UpdateSQLStatementsWithOldValuesRunInsteadOfTheGeneratedOnes) {
    Make("CREATE TABLE myuo_sql (id INT PRIMARY KEY, name VARCHAR(20))",
         "DROP TABLE IF EXISTS myuo_sql");
    Exec("INSERT INTO myuo_sql VALUES (1, 'one'), (2, 'two'), (3, 'three')");
    auto query = NewQuery("SELECT id, name FROM myuo_sql ORDER BY id");
    Owned<TMyUpdateSQL> updateSQL(platform::Create<TMyUpdateSQL>(nullptr));
    // Each statement marks its rows, so that a generated one would show.
    updateSQL->GetModifySQL().SetText(
        u"UPDATE myuo_sql SET id = :id, name = CONCAT(:name, ' (m)') WHERE id = :OLD_id");
    // A MySQL command runs the deletes.
    Owned<TMyCommand> deleter(platform::Create<TMyCommand>(nullptr));
    deleter->SetConnection(my.get());
    deleter->GetSQL().SetText(
        u"UPDATE myuo_sql SET name = CONCAT(:OLD_name, ' (d)') WHERE id = :OLD_id");
    updateSQL->SetDeleteObject(deleter.get());
    query->SetUpdateObject(updateSQL.get());
    EXPECT_EQ(updateSQL->GetDataSet(), query.get());
    query->Open();

    query->Edit();  // the key changes: the old key finds the row
    query->FieldByName(u"id")->SetAsInteger(10);
    query->FieldByName(u"name")->SetAsString(u"uno");
    query->Post();
    ASSERT_TRUE(query->Locate(u"id", 2, 0));
    query->Delete();
    EXPECT_EQ(Rows("SELECT id, name FROM myuo_sql ORDER BY id"),
              "2\ttwo (d)\n3\tthree\n10\tuno (m)\n");
    EXPECT_EQ(Column(*query, u"id"), "10,3");
    // The command that ran last goes before the dataset closes.
    deleter.reset();
    EXPECT_EQ(updateSQL->GetDeleteObject(), nullptr);
    query->Close();
    EXPECT_FALSE(query->GetActive());
}

TEST_F(MyUpdateObjectsServerTest, UpdateComponentsOfOtherClassesOrTheOwnDataSetAreRefused) {
    auto query = NewQuery("SELECT 1 AS a");
    Owned<TMyUpdateSQL> updateSQL(platform::Create<TMyUpdateSQL>(nullptr));
    query->SetUpdateObject(updateSQL.get());
    Owned<TMyCommand> command(platform::Create<TMyCommand>(nullptr));
    Owned<TMyTable> table(platform::Create<TMyTable>(nullptr));
    Owned<TMyDataSource> dataSource(platform::Create<TMyDataSource>(nullptr));
    Owned<TMyTransaction> transaction(platform::Create<TMyTransaction>(nullptr));
    Owned<TCustomDASQL> genericCommand(platform::Create<TCustomDASQL>(nullptr));
    const std::u16string classes =
        u"Only TCustomMyDataSet and TMyCommand objects are allowed in update properties";
    const std::u16string circular =
        u"Circular references are not allowed between TCustomDADataset and TCustomDAUpdateSQL "
        u"objects";
    struct Case {
        const char* what;
        platform::TComponent* component;
        std::u16string message;
    } cases[] = {
        {"a MySQL command", command.get(), u"(no error)"},
        {"another MySQL dataset", table.get(), u"(no error)"},
        {"nothing", nullptr, u"(no error)"},
        {"the own dataset", query.get(), circular},
        {"a data source", dataSource.get(), classes},
        {"the connection", my.get(), classes},
        {"a transaction", transaction.get(), classes},
        {"a command of no server", genericCommand.get(), classes},
    };
    using Setter = void (TCustomDAUpdateSQL::*)(platform::TComponent*);
    using Getter = platform::TComponent* (TCustomDAUpdateSQL::*)() const;
    const std::pair<Setter, Getter> slots[] = {
        {&TCustomDAUpdateSQL::SetInsertObject, &TCustomDAUpdateSQL::GetInsertObject},
        {&TCustomDAUpdateSQL::SetModifyObject, &TCustomDAUpdateSQL::GetModifyObject},
        {&TCustomDAUpdateSQL::SetDeleteObject, &TCustomDAUpdateSQL::GetDeleteObject},
        {&TCustomDAUpdateSQL::SetLockObject, &TCustomDAUpdateSQL::GetLockObject},
        {&TCustomDAUpdateSQL::SetRefreshObject, &TCustomDAUpdateSQL::GetRefreshObject},
    };
    for (const auto& [set, get] : slots) {
        for (const Case& k : cases) {
            SCOPED_TRACE(k.what);
            (updateSQL.get()->*set)(nullptr);
            EXPECT_EQ(RaisedMessage([&] { (updateSQL.get()->*set)(k.component); }), k.message);
            // A refused component leaves the slot as it was.
            EXPECT_EQ((updateSQL.get()->*get)(),
                      k.message == u"(no error)" ? k.component : nullptr);
        }
    }

    // The dataset side: an update component whose statement component is the dataset.
    Owned<TMyUpdateSQL> other(platform::Create<TMyUpdateSQL>(nullptr));
    other->SetModifyObject(table.get());
    EXPECT_EQ(RaisedMessage([&] { table->SetUpdateObject(other.get()); }), circular);
    EXPECT_EQ(table->GetUpdateObject(), nullptr);
    // Moving an update component to a second dataset detaches it from the first.
    query->SetUpdateObject(nullptr);
    updateSQL->SetModifyObject(nullptr);
    query->SetUpdateObject(updateSQL.get());
    table->SetUpdateObject(updateSQL.get());
    EXPECT_EQ(query->GetUpdateObject(), nullptr);
    EXPECT_EQ(updateSQL->GetDataSet(), table.get());
}

// ---------------------------------------------------------------------------------------
// Encrypted fields

class MyEncryptionServerTest : public MyUpdateObjectsServerTest {
protected:
    void SetUp() override {
        MyUpdateObjectsServerTest::SetUp();
        if (!server) return;
        encryptor.reset(platform::Create<TMyEncryptor>(nullptr));
        encryptor->SetPassword(u"club secret");
    }
    void MakeTable(const std::string& name) {
        table = name;
        Make("CREATE TABLE " + table +
                 " (id INT PRIMARY KEY, bin VARBINARY(200), memo TEXT CHARACTER SET utf8mb4, "
                 "plain VARCHAR(20))",
             "DROP TABLE IF EXISTS " + table);
    }
    std::unique_ptr<TMyQuery> EncryptedQuery() {
        auto query = NewQuery("SELECT id, bin, memo, plain FROM " + table + " ORDER BY id");
        query->GetEncryption()->SetEncryptor(encryptor.get());
        query->GetEncryption()->SetFields(u"bin;memo");
        return query;
    }
    // Per row: whether each stored value of the encrypted columns starts with the tag, and
    // the other column as it is.
    std::string StoredTags(const std::string& binForm, const std::string& memoForm) {
        return Rows("SELECT id, LEFT(" + binForm + ", 32) = '" + TagHex + "', LEFT(" + memoForm +
                    ", 32) = '" + TagHex + "', plain FROM " + table + " ORDER BY id");
    }

    Owned<TMyEncryptor> encryptor;
    std::string table;
};

TEST_F(MyEncryptionServerTest, PostedValuesAreStoredTaggedAndReadBackPlain) {
    // A VARBINARY column as a text field holds the encrypted bytes' hexadecimal text, as a
    // byte field the encrypted bytes themselves; a TEXT column the hexadecimal text.
    struct Case {
        bool binaryAsString;
        const char* binForm;
    } cases[] = {{true, "bin"}, {false, "HEX(bin)"}};
    MakeTable("myuo_enc_post");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.binaryAsString ? "binary as string" : "binary as bytes");
        Exec("DELETE FROM myuo_enc_post");
        auto query = EncryptedQuery();
        query->GetOptions().SetBinaryAsString(k.binaryAsString);
        query->Open();
        query->Append();
        query->FieldByName(u"id")->SetAsInteger(1);
        query->FieldByName(u"bin")->SetAsString(u"raw bytes");
        query->FieldByName(u"memo")->SetAsString(u"a long memo \u00e9t\u00e9");
        query->FieldByName(u"plain")->SetAsString(u"open");
        query->Post();
        query->Append();
        query->FieldByName(u"id")->SetAsInteger(2);
        query->FieldByName(u"memo")->SetAsString(u"second");
        query->Post();
        query->Edit();
        query->FieldByName(u"bin")->SetAsString(u"later");
        query->Post();
        EXPECT_EQ(StoredTags(k.binForm, "memo"), "1\t1\t1\topen\n2\t1\t1\tNULL\n");

        auto reader = EncryptedQuery();
        reader->GetOptions().SetBinaryAsString(k.binaryAsString);
        reader->Open();
        EXPECT_EQ(Column(*reader, u"bin"), "raw bytes,later");
        EXPECT_EQ(Column(*reader, u"memo"), "a long memo \u00e9t\u00e9,second");
        reader->First();
        EXPECT_TRUE(reader->GetEncryption()->IsFieldEncrypted(u"memo"));
        EXPECT_FALSE(reader->GetEncryption()->IsFieldEncrypted(u"plain"));
        EXPECT_EQ(reader->GetEncryption()->GetEncryptor(), encryptor.get());
    }
}

TEST_F(MyEncryptionServerTest, EncryptTableEncryptsEveryRowInOneTransaction) {
    MakeTable("myuo_enc_table");
    Exec(
        "INSERT INTO myuo_enc_table VALUES (1, 'one', 'first', 'a'), (2, 'two', NULL, 'b'), "
        "(3, NULL, 'third', 'c')");
    my->EncryptTable(u"myuo_enc_table", encryptor.get(), u"bin;memo");
    EXPECT_EQ(StoredTags("bin", "memo"), "1\t1\t1\ta\n2\t1\tNULL\tb\n3\tNULL\t1\tc\n");
    EXPECT_FALSE(my->GetInTransaction());
    auto reader = EncryptedQuery();
    reader->Open();
    EXPECT_EQ(Column(*reader, u"bin"), "one,two,");
    EXPECT_EQ(Column(*reader, u"memo"), "first,,third");
    EXPECT_EQ(Column(*reader, u"plain"), "a,b,c");
}

TEST_F(MyEncryptionServerTest, EncryptTableThatFailsLeavesEveryRowAsItWas) {
    MakeTable("myuo_enc_fail");
    // The second row's rewrite fails after the first row's was written.
    Make(
        "CREATE TRIGGER myuo_enc_fail_check BEFORE UPDATE ON myuo_enc_fail FOR EACH ROW "
        "BEGIN IF NEW.id = 2 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF; "
        "END",
        "DROP TRIGGER IF EXISTS myuo_enc_fail_check");
    Exec("INSERT INTO myuo_enc_fail VALUES (1, 'one', 'first', 'a'), (2, 'two', 'second', 'b')");
    const std::string before = Rows("SELECT * FROM myuo_enc_fail ORDER BY id");
    EXPECT_NE(RaisedMessage([&] {
                  my->EncryptTable(u"myuo_enc_fail", encryptor.get(), u"bin;memo");
              }).find(u"refused"),
              String::npos);
    EXPECT_EQ(Rows("SELECT * FROM myuo_enc_fail ORDER BY id"), before);
    EXPECT_FALSE(my->GetInTransaction());
    // Refusals come before anything is read.
    EXPECT_EQ(RaisedMessage([&] { my->EncryptTable(u"myuo_enc_fail", nullptr, u"bin"); }),
              u"Encryptor is not defined");
    EXPECT_EQ(RaisedMessage([&] { my->EncryptTable(u"myuo_enc_fail", encryptor.get(), u""); }),
              u"Fields for encryption are not defined");
}

TEST_F(MyEncryptionServerTest, RefreshedRecordsHoldThePlainValuesAndPostThemEncryptedOnce) {
    // Every refresh of a record reads the stored, encrypted values: an insert's, an update's
    // and one asked for. A post of all fields after them stores the values encrypted once.
    MakeTable("myuo_enc_refresh");
    const String bin = u"raw bytes", memo = u"a long memo \u00e9t\u00e9 \U0001F600";
    for (const bool binaryAsString : {true, false}) {
        SCOPED_TRACE(binaryAsString ? "binary as string" : "binary as bytes");
        Exec("DELETE FROM myuo_enc_refresh");
        auto query = EncryptedQuery();
        query->GetOptions().SetBinaryAsString(binaryAsString);
        query->GetOptions().SetUpdateAllFields(true);
        query->SetRefreshOptions(RefreshOptionBit(roAfterInsert) | RefreshOptionBit(roAfterUpdate));
        query->Open();
        auto expectPlain = [&](const char* step, const char* plain) {
            SCOPED_TRACE(step);
            EXPECT_EQ(query->FieldByName(u"bin")->GetAsString(), bin);
            EXPECT_EQ(query->FieldByName(u"memo")->GetAsString(), memo);
            EXPECT_EQ(Utf16ToUtf8(query->FieldByName(u"plain")->GetAsString()), plain);
        };
        query->Append();
        query->FieldByName(u"id")->SetAsInteger(1);
        query->FieldByName(u"bin")->SetAsString(bin);
        query->FieldByName(u"memo")->SetAsString(memo);
        query->FieldByName(u"plain")->SetAsString(u"a");
        query->Post();
        expectPlain("after the insert", "a");
        const std::string stored = Rows("SELECT LENGTH(bin), LENGTH(memo) FROM myuo_enc_refresh");
        query->Edit();
        query->FieldByName(u"plain")->SetAsString(u"b");
        query->Post();
        expectPlain("after the update", "b");
        query->RefreshRecord();
        expectPlain("after the refresh", "b");
        query->Edit();
        query->FieldByName(u"plain")->SetAsString(u"c");
        query->Post();
        expectPlain("after the post of all fields", "c");

        // Encrypted once more, a value would be longer.
        EXPECT_EQ(Rows("SELECT LENGTH(bin), LENGTH(memo) FROM myuo_enc_refresh"), stored);
        auto reader = EncryptedQuery();
        reader->GetOptions().SetBinaryAsString(binaryAsString);
        reader->Open();
        EXPECT_EQ(reader->FieldByName(u"bin")->GetAsString(), bin);
        EXPECT_EQ(reader->FieldByName(u"memo")->GetAsString(), memo);
        EXPECT_EQ(Column(*reader, u"plain"), "c");
    }
}

TEST_F(MyEncryptionServerTest, LockComparesThePlainValuesOfTheEncryptedFields) {
    // A lock reads the row again and compares it with the record: a row nobody changed
    // passes, one whose encrypted value another user changed is refused, also when the
    // record was refreshed just before.
    struct Case {
        const char* name;
        TLockMode mode;
        bool refreshFirst;
    } cases[] = {
        {"pessimistic", lmPessimistic, false},
        {"optimistic", lmOptimistic, false},
        {"pessimistic after a refresh", lmPessimistic, true},
        {"optimistic after a refresh", lmOptimistic, true},
    };
    MakeTable("myuo_enc_lock");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Exec("DELETE FROM myuo_enc_lock");
        {
            auto writer = EncryptedQuery();
            writer->Open();
            for (int id : {1, 2}) {
                writer->Append();
                writer->FieldByName(u"id")->SetAsInteger(id);
                writer->FieldByName(u"bin")->SetAsString(u"bytes " + platform::IntToStr(id));
                writer->FieldByName(u"memo")->SetAsString(u"memo " + platform::IntToStr(id));
                writer->Post();
            }
        }
        auto query = EncryptedQuery();
        query->SetLockMode(k.mode);
        query->Open();
        auto edit = [&](const char16_t* plain) {
            return RaisedMessage([&] {
                query->Edit();
                query->FieldByName(u"plain")->SetAsString(plain);
                query->Post();
            });
        };
        if (k.refreshFirst) query->RefreshRecord();
        EXPECT_EQ(edit(u"kept"), u"(no error)");
        EXPECT_EQ(Rows("SELECT plain FROM myuo_enc_lock WHERE id = 1"), "kept\n");

        if (k.refreshFirst) query->RefreshRecord();
        // Another user gives the first row the second row's memo.
        Exec(
            "UPDATE myuo_enc_lock a JOIN myuo_enc_lock b ON b.id = 2 SET a.memo = b.memo "
            "WHERE a.id = 1");
        EXPECT_EQ(edit(u"lost"), u"Record was changed by another user");
        if (query->GetState() != platform::dsBrowse) query->Cancel();
        // A refused lock holds no row for the next case.
        EXPECT_FALSE(my->GetInTransaction());
        if (my->GetInTransaction()) my->Rollback();
        EXPECT_EQ(Rows("SELECT plain FROM myuo_enc_lock WHERE id = 1"), "kept\n");
    }
}

}  // namespace
}  // namespace dal::test
