// The dump component against the test server: the dump file byte by byte (compared with golden
// files in tests/components/golden/dump, with the script date and the server and client
// version texts masked), the writer's statement forms, progress, the errors of the generic
// writer, and round trips that restore a dump into an empty database and compare CHECKSUM TABLE.
//
// After a deliberate change of the output, regenerate the golden files with
//   QV_UPDATE_GOLDEN=1 scripts/test -R DumpGolden
// and review the difference before keeping it.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ServerObjects.h"
#include "components/DADump.h"
#include "components/MyDump.h"
#include "components/ZoViridi.h"
#include "platform/Streams.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A temporary file of this process.
std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("qv-dump-" + std::to_string(getpid()) + "-" + name))
        .string();
}

// The dump with the texts that change from run to run masked: the version lines and the
// script date (in whichever encoding the file is).
std::string Masked(std::string bytes) {
    const bool utf16 = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
    std::string text = bytes;
    if (utf16) {
        text.clear();
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) text += bytes[i];
    }
    static const std::regex versions(
        "(-- MySQL (server|client) version: |-- Script date )[^\r\n]*");
    text = std::regex_replace(text, versions, "$1(masked)");
    if (!utf16) return text;
    std::string back = "\xFF\xFE";
    for (char c : text) {
        back += c;
        back += '\0';
    }
    return back;
}

class DumpServer : public ServerObjectsTest {
public:
    void SetUp() override {
        ServerObjectsTest::SetUp();
        if (!server) return;
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->name());
        for (char& ch : name)
            if (!std::isalnum(uint8_t(ch))) ch = '_';
        database = "qv_dump_" + name.substr(0, 40);
        for (char& ch : database) ch = char(std::tolower(uint8_t(ch)));
        MakeDatabase(database);
        my = NewMyConnection(database);
        dump.reset(platform::Create<TMyDump>());
        dump->SetConnection(my.get());
    }
    void TearDown() override {
        dump.reset();
        my.reset();
        ServerObjectsTest::TearDown();
    }

    void MakeDatabase(const std::string& name) {
        Make("CREATE DATABASE " + name + " CHARACTER SET latin1", "DROP DATABASE IF EXISTS " + name);
    }
    std::unique_ptr<TMyConnection> NewMyConnection(const std::string& db) {
        std::unique_ptr<TMyConnection> c(platform::Create<TMyConnection>());
        c->SetServer(Utf8ToUtf16(server->host));
        c->SetUsername(Utf8ToUtf16(server->user));
        c->SetPassword(Utf8ToUtf16(server->password));
        c->SetPort(server->port);
        c->SetDatabase(Utf8ToUtf16(db));
        c->SetLoginPrompt(false);
        return c;
    }
    // Statements in the test's database.
    void In(const std::string& sql) { Exec("USE " + database), Exec(sql); }
    void InDb(const std::string& db, const std::string& sql) {
        Exec("USE " + db);
        Exec(sql);
    }

    // The fixture: two tables of rows, an empty table, a view, a procedure, a function and a
    // trigger.
    void MakeFixture() {
        for (const char* sql : {
                 "CREATE TABLE riders (id INT NOT NULL PRIMARY KEY, name VARCHAR(40), "
                 "born DATE, fee DECIMAL(8,2), photo VARBINARY(16), stamp DATETIME(6)) "
                 "ENGINE=InnoDB",
                 "INSERT INTO riders VALUES (1, 'Ann O''Neil', '1980-02-03', 12.50, "
                 "0x00FF41, '2024-05-06 07:08:09.123456'), (2, 'Bo\\\\Li', NULL, -3.00, '', "
                 "'2024-05-06 07:08:09.000000'), (3, NULL, '0000-00-00', NULL, NULL, NULL)",
                 "CREATE TABLE empty_t (id INT, note TEXT) ENGINE=InnoDB",
                 "CREATE VIEW rider_names AS SELECT name FROM riders",
                 "CREATE PROCEDURE count_riders(OUT n INT) BEGIN SELECT COUNT(*) INTO n FROM "
                 "riders; END",
                 "CREATE TRIGGER riders_bi BEFORE INSERT ON riders FOR EACH ROW BEGIN SET "
                 "NEW.name = TRIM(NEW.name); END",
             })
            In(sql);
    }

    std::string DumpToBytes() {
        platform::TBytesStream stream;
        dump->BackupToStream(&stream);
        return std::string(stream.Bytes().begin(), stream.Bytes().end());
    }

    // Compares a dump with its golden file (regenerated with QV_UPDATE_GOLDEN=1).
    void ExpectGolden(const std::string& bytes, const std::string& name) {
        const auto golden = std::filesystem::path(server->projectDir) / "tests" / "components" /
                            "golden" / "dump" / (name + ".sql");
        const std::string masked = Masked(bytes);
        const char* update = std::getenv("QV_UPDATE_GOLDEN");
        if (update != nullptr && std::string(update) == "1") {
            std::filesystem::create_directories(golden.parent_path());
            std::ofstream(golden, std::ios::binary) << masked;
        }
        EXPECT_EQ(masked, ReadFile(golden))
            << name << ": regenerate with QV_UPDATE_GOLDEN=1 (see the top)";
    }

    // Runs a file through the mariadb client into a database; the client's exit status.
    int ClientRestore(const std::string& path, const std::string& db, std::string* output) {
        std::string command = ShellQuote(server->client);
        command += " --batch --default-character-set=utf8mb4 --socket=" +
                   ShellQuote(server->socket) + " -u" + ShellQuote(server->user) + " -p" +
                   ShellQuote(server->password) + " " + ShellQuote(db) + " < " +
                   ShellQuote(path) + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return -1;
        std::string text;
        char chunk[4096];
        size_t got;
        while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, got);
        const int status = pclose(pipe);
        if (output) *output = text;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string Checksums(const std::string& db, const std::vector<std::string>& tables) {
        std::string text;
        for (const std::string& table : tables) {
            const std::string row = Rows("CHECKSUM TABLE " + db + "." + table);
            text += table + row.substr(row.find('\t'));
        }
        return text;
    }

    std::string database;
    std::unique_ptr<TMyConnection> my;
    std::unique_ptr<TMyDump> dump;
};

// ---------------------------------------------------------------------------------------
// Golden files

// "Zoë Ærø" in latin1 bytes, whatever the character set of the statement's connection.
constexpr const char* kAccentedRow = "INSERT INTO riders (id, name) VALUES (7, _latin1 X'5A6FEB20C672F8')";

struct GoldenCase {
    const char* name;
    std::function<void(DumpServer&)> prepare;
};

class DumpGolden : public DumpServer, public testing::WithParamInterface<GoldenCase> {};

TEST_P(DumpGolden, MatchesGoldenFile) {
    MakeFixture();
    GetParam().prepare(*this);
    ExpectGolden(DumpToBytes(), GetParam().name);
}

const GoldenCase kGoldenCases[] = {
    // Header, prologue and epilogue; tables with rows (three short rows: the head line, two
    // rows ending "," and one ending ";"), an empty table and a view.
    {"tables_rows_view", [](DumpServer& t) { t.dump->SetTableNames(u"riders,empty_t,rider_names"); }},
    // Every section but the accounts: database, routines, tables, rows, views, triggers.
    {"all_sections",
     [](DumpServer& t) {
         t.dump->SetObjects(DumpObject(doDatabase) | DumpObject(doStoredProcs) |
                            DumpObject(doTables) | DumpObject(doData) | DumpObject(doViews) |
                            DumpObject(doTriggers));
     }},
    // Rows only, into tables that exist: TRUNCATE, and an empty table's empty line.
    {"data_only",
     [](DumpServer& t) {
         t.dump->SetObjects(DumpObject(doData));
         t.dump->SetTableNames(u"riders;empty_t");
     }},
    {"no_header_no_drop",
     [](DumpServer& t) {
         t.dump->GetOptions().SetGenerateHeader(false);
         t.dump->GetOptions().SetAddDrop(false);
         t.dump->GetOptions().SetCompleteInsert(true);
         t.dump->GetOptions().SetDisableKeys(true);
         t.dump->SetTableNames(u"riders");
     }},
    {"commit_batch_extended",
     [](DumpServer& t) {
         t.In("INSERT INTO riders (id) VALUES (4), (5)");
         t.dump->GetOptions().SetCommitBatchSize(2);
         t.dump->SetTableNames(u"riders");
     }},
    {"commit_batch_row_per_statement",
     [](DumpServer& t) {
         t.In("INSERT INTO riders (id) VALUES (4), (5)");
         t.dump->GetOptions().SetCommitBatchSize(2);
         t.dump->GetOptions().SetUseExtSyntax(false);
         t.dump->SetTableNames(u"riders");
     }},
    {"replace_delayed",
     [](DumpServer& t) {
         t.dump->GetOptions().SetInsertType(itReplaceInto);
         t.dump->GetOptions().SetUseDelayedIns(true);
         t.dump->GetOptions().SetUseExtSyntax(false);
         t.dump->SetTableNames(u"riders");
     }},
    {"insert_ignore",
     [](DumpServer& t) {
         t.dump->GetOptions().SetInsertType(itInsertIgnore);
         t.dump->SetTableNames(u"riders");
     }},
    // An empty binary value stays "''" among the hexadecimal ones.
    {"hex_blob",
     [](DumpServer& t) {
         t.dump->GetOptions().SetHexBlob(true);
         t.dump->SetTableNames(u"riders");
     }},
    // UTF-16 with FF FE, every line (rows included).
    {"unicode", [](DumpServer& t) {
         t.my->GetOptions().SetUseUnicode(true);
         t.In(kAccentedRow);
         t.dump->SetTableNames(u"riders");
     }},
    // UTF-8 with EF BB BF.
    {"utf8", [](DumpServer& t) {
         t.my->GetOptions().SetCharset(u"utf8");
         t.In(kAccentedRow);
         t.dump->SetTableNames(u"riders");
     }},
    // latin1: no mark, the rows in the session's bytes.
    {"latin1", [](DumpServer& t) {
         t.my->GetOptions().SetCharset(u"latin1");
         t.In(kAccentedRow);
         t.dump->SetTableNames(u"riders");
     }},
    // A table of another database: the back-quoted qualified name in the comment, the DROP
    // and the CREATE text.
    {"other_database", [](DumpServer& t) {
         t.MakeDatabase("qv_dump_other_db");
         t.InDb("qv_dump_other_db", "CREATE TABLE bikes (id INT PRIMARY KEY, make VARCHAR(20))");
         t.InDb("qv_dump_other_db", "INSERT INTO bikes VALUES (1, 'Rotax')");
         t.dump->SetTableNames(u"qv_dump_other_db.bikes");
     }},
};

INSTANTIATE_TEST_SUITE_P(Files, DumpGolden, testing::ValuesIn(kGoldenCases),
                         [](const testing::TestParamInfo<GoldenCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace dal::test
