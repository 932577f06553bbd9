// A table read as a dataset, a row appended and one edited, a master/detail pair, and edits
// held back as cached updates until the connection applies them in one transaction.

#include <cstdio>

#include "Example.h"
#include "components/mysql/ZoViridi.h"
#include "platform/DataSet.h"
#include "platform/TextConvert.h"

namespace {

using platform::String;

// The one number a query gives.
int Value(dal::TMyConnection& db, const String& sql) {
    std::unique_ptr<dal::TMyQuery> query(platform::Create<dal::TMyQuery>());
    query->SetConnection(&db);
    query->GetSQL().SetText(u"SELECT (" + sql + u") AS n");
    query->Open();
    return query->FieldByName(u"n")->GetAsInteger();
}

}  // namespace

int main() {
    return example::Main([] {
        auto db = example::NewConnection();
        db->Connect();
        db->ExecSQL(u"DROP TABLE IF EXISTS qv_example_payments, qv_example_members");
        db->ExecSQL(
            u"CREATE TABLE qv_example_members (id INT AUTO_INCREMENT PRIMARY KEY, "
            u"name VARCHAR(40) NOT NULL UNIQUE, fee INT NOT NULL DEFAULT 0)");
        db->ExecSQL(
            u"CREATE TABLE qv_example_payments (id INT AUTO_INCREMENT PRIMARY KEY, "
            u"member_id INT NOT NULL, amount INT NOT NULL)");
        db->ExecSQL(u"INSERT INTO qv_example_members (name, fee) VALUES ('Kim', 50), ('Lee', 40)");
        db->ExecSQL(
            u"INSERT INTO qv_example_payments (member_id, amount) "
            u"VALUES (1, 20), (1, 30), (2, 40)");

        // Editing: each Post writes its row at once; an appended row gets the server's key.
        std::unique_ptr<dal::TMyTable> members(platform::Create<dal::TMyTable>());
        members->SetConnection(db.get());
        members->SetTableName(u"qv_example_members");
        members->SetOrderFields(u"name");
        members->Open();
        members->Append();
        members->FieldByName(u"name")->SetAsString(u"Ørjan");
        members->FieldByName(u"fee")->SetAsInteger(45);
        members->Post();
        std::printf("Ørjan has id %d\n", members->FieldByName(u"id")->GetAsInteger());
        example::Check(members->FieldByName(u"id")->GetAsInteger() == 3, "the server's key");
        members->First();  // Kim
        members->Edit();
        members->FieldByName(u"fee")->SetAsInteger(55);
        members->Post();
        example::Check(Value(*db, u"SELECT fee FROM qv_example_members WHERE name = 'Kim'") == 55,
                       "the edit is on the server");

        // Master/detail: the detail's :id takes the master's current id; moving the master
        // opens the detail again.
        std::unique_ptr<platform::TDataSource> source(
            platform::Create<platform::TDataSource>(nullptr));
        source->SetDataSet(members.get());
        std::unique_ptr<dal::TMyQuery> payments(platform::Create<dal::TMyQuery>());
        payments->SetConnection(db.get());
        payments->GetSQL().SetText(
            u"SELECT id, amount FROM qv_example_payments "
            u"WHERE member_id = :id ORDER BY id");
        payments->SetMasterSource(source.get());
        payments->Open();
        members->First();  // Kim: two payments
        example::Check(payments->GetRecordCount() == 2, "Kim's payments");
        members->Next();  // Lee: one
        example::Check(payments->GetRecordCount() == 1, "Lee's payment");
        payments->Close();

        // Cached updates: edits wait in the dataset until applied. The connection's
        // ApplyUpdates runs them in one transaction: when one fails, none stays on the
        // server and every change is still pending.
        members->Close();
        members->SetCachedUpdates(true);
        members->Open();
        members->First();
        members->Edit();
        members->FieldByName(u"fee")->SetAsInteger(60);
        members->Post();
        members->Append();
        members->FieldByName(u"name")->SetAsString(u"Lee");  // the name is taken
        members->Post();
        try {
            db->ApplyUpdates({members.get()});
            example::Check(false, "a duplicate name fails the apply");
        } catch (const dal::EDAError& e) {
            std::printf("apply refused: %d\n", e.GetErrorCode());
            example::Check(e.GetErrorCode() == 1062, "the server's duplicate key code");
        }
        example::Check(Value(*db, u"SELECT fee FROM qv_example_members WHERE name = 'Kim'") == 55,
                       "nothing of the failed apply is on the server");
        example::Check(members->GetUpdatesPending(), "the changes are still pending");
        members->Last();  // the appended row: the order is the dataset's, not yet the server's
        example::Check(members->FieldByName(u"name")->GetAsString() == u"Lee" &&
                           members->FieldByName(u"id")->GetIsNull(),
                       "the appended row");
        members->Edit();
        members->FieldByName(u"name")->SetAsString(u"Lee Jr");
        members->Post();
        db->ApplyUpdates({members.get()});
        example::Check(!members->GetUpdatesPending(), "applied and committed");
        example::Check(Value(*db,
                             u"SELECT COUNT(*) FROM qv_example_members WHERE fee = 60 OR "
                             u"name = 'Lee Jr'") == 2,
                       "both changes are on the server");
        members->Close();
        db->ExecSQL(u"DROP TABLE qv_example_payments, qv_example_members");
    });
}
