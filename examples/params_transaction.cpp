// A command with parameters run 1,000 times inside a transaction that commits, a second
// transaction that rolls back, and a query with a parameter that counts what stayed.

#include <cstdio>

#include "Example.h"
#include "components/mysql/ZoViridi.h"
#include "platform/TextConvert.h"

int main() {
    return example::Main([] {
        auto db = example::NewConnection();
        db->Connect();
        db->ExecSQL(u"DROP TABLE IF EXISTS qv_example_laps");
        db->ExecSQL(
            u"CREATE TABLE qv_example_laps (id INT AUTO_INCREMENT PRIMARY KEY, "
            u"rider VARCHAR(40) NOT NULL, seconds DOUBLE NOT NULL) "
            u"CHARACTER SET utf8mb4");

        // Parameters are named with a colon; the command sends their values, never text
        // pasted into the statement.
        std::unique_ptr<dal::TMyCommand> insert(platform::Create<dal::TMyCommand>());
        insert->SetConnection(db.get());
        insert->GetSQL().SetText(
            u"INSERT INTO qv_example_laps (rider, seconds) "
            u"VALUES (:rider, :seconds)");
        db->StartTransaction();
        try {
            for (int lap = 0; lap < 1000; ++lap) {
                insert->ParamByName(u"rider")->SetAsString(lap % 2 ? u"Ånund" : u"Kim");
                insert->ParamByName(u"seconds")->SetAsFloat(60.0 + lap / 10.0);
                insert->Execute();
            }
            db->Commit();
        } catch (...) {
            db->Rollback();  // nothing of the batch stays
            throw;
        }
        std::printf("last id %lld\n", static_cast<long long>(insert->GetLastInsertId()));

        // A transaction that rolls back leaves no trace; positional values through ExecSQL.
        db->StartTransaction();
        db->ExecSQL(u"DELETE FROM qv_example_laps WHERE rider = :rider",
                    {platform::Variant(u"Kim")});
        db->Rollback();

        std::unique_ptr<dal::TMyQuery> count(platform::Create<dal::TMyQuery>());
        count->SetConnection(db.get());
        count->GetSQL().SetText(u"SELECT COUNT(*) AS n FROM qv_example_laps WHERE rider = :rider");
        count->ParamByName(u"rider")->SetAsString(u"Ånund");
        count->Open();
        const int n = count->FieldByName(u"n")->GetAsInteger();
        std::printf("%d laps of Ånund\n", n);
        example::Check(n == 500, "the committed rows stay, the rolled back delete does not");
        count->Close();
        db->ExecSQL(u"DROP TABLE qv_example_laps");
    });
}
