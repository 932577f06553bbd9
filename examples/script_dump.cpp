// A script with a stored procedure between DELIMITER lines, a dump of the table it filled
// taken into memory and restored after the table is gone, and the SQL monitor hearing every
// statement on the way.

#include <cstdio>
#include <string>

#include "Example.h"
#include "components/mysql/VorloMonitor.h"
#include "components/mysql/ZoViridi.h"
#include "components/tools/MyDump.h"
#include "components/tools/MyScript.h"
#include "platform/Streams.h"
#include "platform/TextConvert.h"

namespace {

using platform::String;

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
        // The monitor hears the statements of every connection in the process while it is
        // active; OnSQL runs on the thread that sent the statement.
        int heard = 0;
        std::unique_ptr<dal::TMyMonitor> monitor(platform::Create<dal::TMyMonitor>());
        monitor->SetOnSQL(
            [&heard](platform::TObject*, const platform::String& text, dal::TDATraceFlag flag) {
                if (flag == dal::tfQExecute &&
                    text.find(u"qv_example_tracks") != platform::String::npos)
                    ++heard;
            });
        monitor->SetActive(true);

        auto db = example::NewConnection();
        db->Connect();
        std::unique_ptr<dal::TMyScript> script(platform::Create<dal::TMyScript>());
        script->SetConnection(db.get());
        script->GetSQL().SetText(
            u"DROP TABLE IF EXISTS qv_example_tracks;\n"
            u"DROP PROCEDURE IF EXISTS qv_example_add_track;\n"
            u"CREATE TABLE qv_example_tracks (id INT PRIMARY KEY, name VARCHAR(40), "
            u"length_m INT) CHARACTER SET utf8mb4;\n"
            u"DELIMITER //\n"
            u"CREATE PROCEDURE qv_example_add_track(p_id INT, p_name VARCHAR(40), p_length INT)\n"
            u"BEGIN\n"
            u"  INSERT INTO qv_example_tracks VALUES (p_id, p_name, p_length);\n"
            u"END//\n"
            u"DELIMITER ;\n"
            u"CALL qv_example_add_track(1, 'Assen', 4542);\n"
            u"CALL qv_example_add_track(2, 'Brno', 5403);\n"
            u"INSERT INTO qv_example_tracks VALUES (3, 'Jerez – Ángel Nieto', 4423);\n");
        script->Execute();
        example::Check(Value(*db, u"SELECT COUNT(*) FROM qv_example_tracks") == 3,
                       "the script filled the table");

        // The dump: the table's definition and rows as SQL text.
        std::unique_ptr<dal::TMyDump> dump(platform::Create<dal::TMyDump>());
        dump->SetConnection(db.get());
        dump->SetTableNames(u"qv_example_tracks");
        dump->SetObjects(dal::DumpObject(dal::doTables) | dal::DumpObject(dal::doData));
        platform::TBytesStream saved;
        dump->BackupToStream(&saved);
        std::printf("dump of %zu bytes\n", saved.Bytes().size());

        db->ExecSQL(u"DROP TABLE qv_example_tracks");
        saved.Seek(0, platform::soBeginning);
        dump->RestoreFromStream(&saved);
        example::Check(Value(*db, u"SELECT COUNT(*) FROM qv_example_tracks") == 3,
                       "the restore brought the rows back");
        example::Check(Value(*db,
                             u"SELECT COUNT(*) FROM qv_example_tracks WHERE "
                             u"name = 'Jerez – Ángel Nieto'") == 1,
                       "the text came back letter for letter");

        db->ExecSQL(u"DROP PROCEDURE qv_example_add_track");
        db->ExecSQL(u"DROP TABLE qv_example_tracks");
        db->Disconnect();
        std::printf("the monitor heard %d statements on the table\n", heard);
        example::Check(heard > 0, "the monitor heard the statements");
    });
}
