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

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ServerConnection.h"
#include "ServerObjects.h"
#include "components/mysql/ZoViridi.h"
#include "components/tools/DADump.h"
#include "components/tools/MyDump.h"
#include "components/tools/MyScript.h"
#include "platform/Guards.h"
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
        // The end of the name tells parameterised tests apart.
        database = "qv_dump_" + name.substr(name.size() > 48 ? name.size() - 48 : 0);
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
        Make("CREATE DATABASE " + name + " CHARACTER SET latin1",
             "DROP DATABASE IF EXISTS " + name);
    }
    std::unique_ptr<TMyConnection> NewMyConnection(const std::string& db) {
        std::unique_ptr<TMyConnection> c = NewServerConnection(*server);
        c->SetDatabase(Utf8ToUtf16(db));
        return c;
    }
    // Dumps the test's database into the file `path` and restores the file into a fresh
    // database, whose name it answers.
    std::string DumpAndRestoreIntoCopy(const std::string& path) {
        dump->BackupToFile(Utf8ToUtf16(path));
        std::string copy = database + "_copy";
        MakeDatabase(copy);
        auto target = NewMyConnection(copy);
        std::unique_ptr<TMyDump> restore(platform::Create<TMyDump>());
        restore->SetConnection(target.get());
        restore->RestoreFromFile(Utf8ToUtf16(path));
        return copy;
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
    // binaryMode lets zero bytes stand in the statements.
    int ClientRestore(const std::string& path, const std::string& db, std::string* output,
                      bool binaryMode = false) {
        std::string command = ShellQuote(server->client);
        command +=
            std::string(binaryMode ? " --binary-mode" : "") +
            " --batch --default-character-set=utf8mb4 --socket=" + ShellQuote(server->socket) +
            " -u" + ShellQuote(server->user) + " -p" + ShellQuote(server->password) + " " +
            ShellQuote(db) + " < " + ShellQuote(path) + " 2>&1";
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

    // The columns whose values differ between the two copies of a table, with both values.
    std::string DifferingColumns(const std::string& db1, const std::string& db2,
                                 const std::string& table) {
        std::string text;
        const std::string columns =
            Rows("SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '" + db1 +
                 "' AND TABLE_NAME = '" + table + "' ORDER BY ORDINAL_POSITION");
        std::istringstream in(columns);
        std::string column;
        while (std::getline(in, column)) {
            // Ordered by the values themselves: the tables have different keys.
            auto values = [&](const std::string& db) {
                return Rows("SELECT GROUP_CONCAT(COALESCE(HEX(CAST(`" + column +
                            "` AS BINARY)), 'NULL') ORDER BY 1) FROM " + db + "." + table);
            };
            const std::string a = values(db1), b = values(db2);
            if (a != b) text += column + ": " + a.substr(0, 300) + " / " + b.substr(0, 300);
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
constexpr const char* kAccentedRow =
    "INSERT INTO riders (id, name) VALUES (7, _latin1 X'5A6FEB20C672F8')";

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
    {"tables_rows_view",
     [](DumpServer& t) { t.dump->SetTableNames(u"riders,empty_t,rider_names"); }},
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
    {"unicode",
     [](DumpServer& t) {
         t.my->GetOptions().SetUseUnicode(true);
         t.In(kAccentedRow);
         t.dump->SetTableNames(u"riders");
     }},
    // UTF-8 with EF BB BF.
    {"utf8",
     [](DumpServer& t) {
         t.my->GetOptions().SetCharset(u"utf8");
         t.In(kAccentedRow);
         t.dump->SetTableNames(u"riders");
     }},
    // latin1: no mark, the rows in the session's bytes.
    {"latin1",
     [](DumpServer& t) {
         t.my->GetOptions().SetCharset(u"latin1");
         t.In(kAccentedRow);
         t.dump->SetTableNames(u"riders");
     }},
    // A table of another database: the back-quoted qualified name in the comment, the DROP
    // and the CREATE text.
    {"other_database",
     [](DumpServer& t) {
         t.MakeDatabase("qv_dump_other_db");
         t.InDb("qv_dump_other_db", "CREATE TABLE bikes (id INT PRIMARY KEY, make VARCHAR(20))");
         t.InDb("qv_dump_other_db", "INSERT INTO bikes VALUES (1, 'Rotax')");
         t.dump->SetTableNames(u"qv_dump_other_db.bikes");
     }},
};

void PrintTo(const GoldenCase& c, std::ostream* out) {
    *out << c.name;
}

INSTANTIATE_TEST_SUITE_P(Files, DumpGolden, testing::ValuesIn(kGoldenCases),
                         [](const testing::TestParamInfo<GoldenCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------
// Statement forms, names and progress

// The statements of a dump text: each INSERT head with the lines that follow it up to the
// one ending ";".
std::vector<std::vector<std::string>> InsertStatements(const std::string& text,
                                                       const std::string& head) {
    std::vector<std::vector<std::string>> statements;
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == head) {
            statements.emplace_back();
            inside = true;
        }
        if (!inside) continue;
        statements.back().push_back(line);
        if (!line.empty() && line.back() == ';') inside = false;
    }
    return statements;
}

TEST_F(DumpServer, ExtendedInsertSplitsBeforeTheStatementPasses16384Characters) {
    In("CREATE TABLE big (id INT PRIMARY KEY, name VARCHAR(200))");
    In("INSERT INTO big SELECT seq, REPEAT(CHAR(65 + seq % 26), 100) FROM seq_1_to_400");
    dump->SetTableNames(u"big");
    const auto statements = InsertStatements(DumpToBytes(), "INSERT INTO big VALUES");
    ASSERT_GT(statements.size(), 1u);
    size_t rows = 0;
    for (const auto& statement : statements) {
        size_t length = 0;
        for (const std::string& line : statement) length += line.size() + 2;
        EXPECT_LE(length, 16384u);
        rows += statement.size() - 1;
        for (size_t i = 1; i + 1 < statement.size(); ++i) EXPECT_EQ(statement[i].back(), ',');
    }
    EXPECT_EQ(rows, 400u);
    // A statement ends only when the next row would no longer fit.
    const size_t rowLength = statements[0][1].size();
    size_t firstLength = 0;
    for (const std::string& line : statements[0]) firstLength += line.size() + 2;
    EXPECT_GT(firstLength + 3 * rowLength, 16384u);
}

TEST_F(DumpServer, RowProgressStaysBelow100UntilTheTableIsDone) {
    MakeFixture();
    In("INSERT INTO riders (id) SELECT seq FROM seq_10_to_250");
    dump->SetTableNames(u"riders;empty_t");
    std::vector<std::pair<std::string, int>> events;
    dump->SetOnBackupProgress(
        [&](platform::TObject* sender, const String& name, int, int, int percent) {
            EXPECT_EQ(sender, dump.get());
            events.emplace_back(Utf16ToUtf8(name), percent);
        });
    DumpToBytes();
    for (const char* table : {"riders", "empty_t"}) {
        SCOPED_TRACE(table);
        std::vector<int> percents;
        for (const auto& [name, percent] : events)
            if (name == table) percents.push_back(percent);
        ASSERT_FALSE(percents.empty());
        EXPECT_EQ(percents.back(), 100);
        for (size_t i = 0; i + 1 < percents.size(); ++i) EXPECT_LE(percents[i], 99);
    }
    EXPECT_NE(std::find(events.begin(), events.end(), std::make_pair(std::string("riders"), 99)),
              events.end());
}

// Names go into quoted literals escaped: a quote breaks nothing, and "_" or "%" in a name
// matches only that name.
TEST_F(DumpServer, TriggersOfNamesWithQuotesAndWildcardsBelongToThatTableOnly) {
    In("CREATE TABLE `o'brien` (id INT)");
    In("CREATE TRIGGER obrien_bi BEFORE INSERT ON `o'brien` FOR EACH ROW SET NEW.id = NEW.id + 1");
    In("CREATE TABLE rid_rs (id INT)");
    In("CREATE TABLE ridxrs (id INT)");
    In("CREATE TRIGGER rid_rs_bi BEFORE INSERT ON rid_rs FOR EACH ROW SET NEW.id = 1");
    In("CREATE TRIGGER ridxrs_bi BEFORE INSERT ON ridxrs FOR EACH ROW SET NEW.id = 2");
    dump->SetObjects(DumpObject(doTables) | DumpObject(doTriggers));
    dump->SetTableNames(u"`o'brien`;rid_rs");
    const std::string text = DumpToBytes();
    EXPECT_NE(text.find("CREATE TRIGGER obrien_bi BEFORE INSERT ON `o'brien` FOR EACH ROW"),
              std::string::npos);
    EXPECT_NE(text.find("CREATE TRIGGER rid_rs_bi"), std::string::npos);
    EXPECT_EQ(text.find("ridxrs_bi"), std::string::npos);

    dump->SetTableNames(u"");
    dump->SetTriggerNames(u"rid_rs_bi");
    const std::string byName = DumpToBytes();
    EXPECT_NE(byName.find("CREATE TRIGGER rid_rs_bi"), std::string::npos);
    EXPECT_EQ(byName.find("ridxrs_bi"), std::string::npos);
}

// Names that are the server's reserved words are quoted like names of other characters: a
// table, its columns, a view, a trigger and a routine of such names restore and work.
TEST_F(DumpServer, ReservedWordNamesRestoreAndWork) {
    In("CREATE TABLE `order` (`desc` INT, `key` VARCHAR(5))");
    In("INSERT INTO `order` VALUES (1, 'a')");
    In("CREATE VIEW `select` AS SELECT `desc` FROM `order`");
    In("CREATE TRIGGER `before` BEFORE INSERT ON `order` FOR EACH ROW SET NEW.`key` = 'set'");
    In("CREATE PROCEDURE `call`() SELECT 1");
    dump->SetObjects(DumpObject(doStoredProcs) | DumpObject(doTables) | DumpObject(doData) |
                     DumpObject(doViews) | DumpObject(doTriggers));
    dump->GetOptions().SetCompleteInsert(true);
    const std::string path = TempPath("reserved.sql");
    auto removeFile = platform::ScopeExit([&path] { std::remove(path.c_str()); });
    const std::string copy = DumpAndRestoreIntoCopy(path);
    InDb(copy, "INSERT INTO `order` (`desc`) VALUES (2)");
    EXPECT_EQ(Rows("SELECT * FROM " + copy + ".`order` ORDER BY 1"), "1\ta\n2\tset\n");
    EXPECT_EQ(Rows("SELECT * FROM " + copy + ".`select` ORDER BY 1"), "1\n2\n");
    EXPECT_EQ(Rows("SELECT ROUTINE_NAME FROM information_schema.ROUTINES WHERE "
                   "ROUTINE_SCHEMA = '" +
                   copy + "'"),
              "call\n");
}

// The server names a trigger and its table bare: names that need quotes are quoted, so that
// the trigger reads back and works. A "." in a trigger's name is part of the name.
TEST_F(DumpServer, TriggerWhoseNamesNeedQuotesRestoresAndWorks) {
    In("CREATE TABLE `rider log` (id INT, note VARCHAR(20))");
    In("CREATE TRIGGER `rider-log bi` BEFORE INSERT ON `rider log` FOR EACH ROW "
       "SET NEW.note = 'set'");
    In("CREATE TRIGGER `rider.log bu` BEFORE UPDATE ON `rider log` FOR EACH ROW "
       "SET NEW.note = 'updated'");
    dump->SetObjects(DumpObject(doTables) | DumpObject(doData) | DumpObject(doTriggers));
    const std::string path = TempPath("quoted-trigger.sql");
    auto removeFile = platform::ScopeExit([&path] { std::remove(path.c_str()); });
    const std::string copy = DumpAndRestoreIntoCopy(path);
    EXPECT_EQ(Rows("SELECT TRIGGER_NAME, EVENT_OBJECT_TABLE FROM information_schema.TRIGGERS "
                   "WHERE TRIGGER_SCHEMA = '" +
                   copy + "' ORDER BY TRIGGER_NAME"),
              "rider-log bi\trider log\nrider.log bu\trider log\n");
    InDb(copy, "INSERT INTO `rider log` (id) VALUES (1)");
    EXPECT_EQ(Rows("SELECT note FROM " + copy + ".`rider log`"), "set\n");
    InDb(copy, "UPDATE `rider log` SET id = 2");
    EXPECT_EQ(Rows("SELECT note FROM " + copy + ".`rider log`"), "updated\n");
}

// A listed table name is the table the user wrote: a quoted name that holds a dot is one
// name, not a database and a table, and its rows and triggers are the ones dumped.
TEST_F(DumpServer, ListedQuotedNameWithADotDumpsThatTable) {
    const std::string dotted = "`" + database + ".laps`";
    In("CREATE TABLE laps (id INT, note VARCHAR(10))");
    In("INSERT INTO laps VALUES (1, 'plain')");
    In("CREATE TABLE " + dotted + " (id INT, note VARCHAR(10))");
    In("INSERT INTO " + dotted + " VALUES (2, 'dotted')");
    In("CREATE TRIGGER dotted_bi BEFORE INSERT ON " + dotted + " FOR EACH ROW SET NEW.id = 3");
    dump->SetObjects(DumpObject(doTables) | DumpObject(doData) | DumpObject(doTriggers));
    dump->SetTableNames(Utf8ToUtf16(dotted));
    EXPECT_EQ(Utf16ToUtf8(dump->GetTableNames()), dotted);
    const std::string path = TempPath("dotted.sql");
    auto removeFile = platform::ScopeExit([&path] { std::remove(path.c_str()); });
    const std::string copy = DumpAndRestoreIntoCopy(path);
    EXPECT_EQ(Rows("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" +
                   copy + "'"),
              database + ".laps\n");
    EXPECT_EQ(Rows("SELECT * FROM " + copy + "." + dotted), "2\tdotted\n") << ReadFile(path);
    InDb(copy, "INSERT INTO " + dotted + " VALUES (9, 'new')");
    EXPECT_EQ(Rows("SELECT id FROM " + copy + "." + dotted + " WHERE note = 'new'"), "3\n");
}

// Triggers of one table and event run in the order they were made, not by name: the copy
// runs them in the same order, whether its tables are listed or all are dumped.
TEST_F(DumpServer, TriggersOfOneEventRestoreInTheirOrder) {
    In("CREATE TABLE laps (id INT)");
    In("CREATE TRIGGER z_times_ten BEFORE INSERT ON laps FOR EACH ROW SET NEW.id = NEW.id * 10");
    In("CREATE TRIGGER a_plus_one BEFORE INSERT ON laps FOR EACH ROW SET NEW.id = NEW.id + 1");
    dump->SetObjects(DumpObject(doTables) | DumpObject(doTriggers));
    for (const char16_t* tables : {u"", u"laps"}) {
        dump->SetTableNames(tables);
        const std::string path = TempPath("trigger-order.sql");
        auto removeFile = platform::ScopeExit([&path] { std::remove(path.c_str()); });
        const std::string copy = DumpAndRestoreIntoCopy(path);
        InDb(copy, "INSERT INTO laps VALUES (1)");
        EXPECT_EQ(Rows("SELECT id FROM " + copy + ".laps"), "11\n") << ReadFile(path);
    }
}

// A Unicode session of utf8mb4 names that set in the file: under "utf8" a character beyond the
// Basic Multilingual Plane would not restore.
TEST_F(DumpServer, UnicodeUtf8mb4SessionRestoresCharactersBeyondTheBasicPlane) {
    In("CREATE TABLE notes (id INT, note VARCHAR(20)) CHARACTER SET utf8mb4");
    In("INSERT INTO notes VALUES (1, _utf8mb4 X'F09F8F8D20C581')");
    my->GetOptions().SetUseUnicode(true);
    my->GetOptions().SetCharset(u"utf8mb4");
    dump->SetTableNames(u"notes");
    const std::string path = TempPath("utf8mb4-unicode.sql");
    auto removeFile = platform::ScopeExit([&path] { std::remove(path.c_str()); });
    const std::string copy = DumpAndRestoreIntoCopy(path);
    // The file is UTF-16LE behind its mark.
    const std::string bytes = ReadFile(path);
    ASSERT_GE(bytes.size(), 2u);
    std::u16string text((bytes.size() - 2) / 2, u'\0');
    std::memcpy(text.data(), bytes.data() + 2, text.size() * 2);
    EXPECT_NE(text.find(u"SET NAMES utf8mb4 "), std::u16string::npos);
    EXPECT_EQ(Rows("SELECT HEX(note) FROM " + copy + ".notes"), "F09F8F8D20C581\n");
}

// TIMESTAMP values go through the file in UTC: a dump session of another time zone than the
// restoring one gives the same moments back, and leaves its own zone as it was.
TEST_F(DumpServer, TimestampsRestoreTheSameMomentsFromASessionOfAnotherZone) {
    In("CREATE TABLE stamps (id INT, ts TIMESTAMP(6) NULL)");
    In("INSERT INTO stamps VALUES (1, '2024-03-31 02:30:00.5'), (2, '1970-01-01 00:00:01')");
    my->Connect();
    my->ExecSQL(u"SET time_zone = '+05:00'");
    const std::string path = TempPath("stamps.sql");
    auto removeFile = platform::ScopeExit([&path] { std::remove(path.c_str()); });
    const std::string copy = DumpAndRestoreIntoCopy(path);
    auto moments = [&](const std::string& db) {
        return Rows("SELECT id, UNIX_TIMESTAMP(ts) FROM " + db + ".stamps ORDER BY id");
    };
    EXPECT_EQ(moments(copy), moments(database)) << ReadFile(path);
    std::unique_ptr<TCustomDADataSet> zone(my->CreateDataSet());
    zone->SetConnection(my.get());
    zone->GetSQL().SetText(u"SELECT @@SESSION.time_zone");
    zone->Open();
    EXPECT_EQ(Utf16ToUtf8(zone->GetFields()->Fields(0)->GetAsString()), "+05:00");
}

// A zero byte inside a CHAR or VARCHAR value is written as its escape, and the rest of the
// value after it as well, over an 8-bit and over a Unicode session.
TEST_F(DumpServer, ZeroBytesInCharAndVarcharValuesAreWrittenAndRestored) {
    In("CREATE TABLE zero_bytes (c CHAR(8), v VARCHAR(20), u VARCHAR(10) CHARACTER SET utf8mb4)");
    In("INSERT INTO zero_bytes VALUES (CONCAT('ab', CHAR(0), 'cd'), "
       "CONCAT(CHAR(0), 'x', CHAR(0), CHAR(0)), "
       "CONCAT(_utf8mb4 X'C3A9', CHAR(0 USING utf8mb4), _utf8mb4 X'F09F9880'))");
    const std::string stored =
        Rows("SELECT HEX(c), HEX(v), HEX(u) FROM " + database + ".zero_bytes");
    for (const bool unicode : {false, true}) {
        SCOPED_TRACE(unicode ? "Unicode session" : "8-bit session");
        my->Disconnect();
        my->GetOptions().SetUseUnicode(unicode);
        dump->SetTableNames(u"zero_bytes");
        dump->Backup();
        // An 8-bit session reads the utf8mb4 column in its own character set.
        const String row = unicode ? u"('ab\\0cd','\\0x\\0\\0','\u00e9\\0\U0001F600')"
                                   : u"('ab\\0cd','\\0x\\0\\0','\u00e9\\0";
        EXPECT_NE(dump->GetSQL().Text().find(row), String::npos)
            << Utf16ToUtf8(dump->GetSQL().Text());
        if (!unicode) continue;
        const std::string path = TempPath("zero-bytes.sql");
        auto removeFile = platform::ScopeExit([&path] { std::remove(path.c_str()); });
        const std::string copy = DumpAndRestoreIntoCopy(path);
        EXPECT_EQ(Rows("SELECT HEX(c), HEX(v), HEX(u) FROM " + copy + ".zero_bytes"), stored);
        EXPECT_EQ(Checksums(copy, {"zero_bytes"}), Checksums(database, {"zero_bytes"}));
    }
}

// SELECT * leaves invisible columns out: their values restore too, and an invisible generated
// column is made again from the others.
TEST_F(DumpServer, InvisibleColumnsRestoreTheirValues) {
    In("CREATE TABLE hidden (id INT PRIMARY KEY, note VARCHAR(10) INVISIBLE DEFAULT 'none', "
       "twice INT AS (id * 2) VIRTUAL INVISIBLE)");
    In("INSERT INTO hidden (id, note) VALUES (1, 'kept'), (2, NULL)");
    const std::string path = TempPath("invisible.sql");
    auto removeFile = platform::ScopeExit([&path] { std::remove(path.c_str()); });
    const std::string copy = DumpAndRestoreIntoCopy(path);
    EXPECT_EQ(Rows("SELECT id, note, twice FROM " + copy + ".hidden ORDER BY id"),
              "1\tkept\t2\n2\tNULL\t4\n")
        << ReadFile(path);
}

// Views come in name order; one over a view whose name sorts after it is still written after
// that view, so that the dump restores.
TEST_F(DumpServer, ViewOverAViewLaterInTheListRestores) {
    In("CREATE TABLE entries (id INT, fee INT)");
    In("INSERT INTO entries VALUES (1, 10), (2, 25)");
    In("CREATE VIEW `z paid` AS SELECT id, fee FROM entries WHERE fee > 0");
    In("CREATE VIEW m_total AS SELECT SUM(fee) AS total FROM `z paid`");
    In("CREATE VIEW a_top AS SELECT total FROM m_total");
    dump->SetObjects(DumpObject(doTables) | DumpObject(doData) | DumpObject(doViews));
    const std::string path = TempPath("view-order.sql");
    auto removeFile = platform::ScopeExit([&path] { std::remove(path.c_str()); });
    const std::string copy = DumpAndRestoreIntoCopy(path);
    const std::string text = ReadFile(path);
    EXPECT_LT(text.find("VIEW `z paid`"), text.find("VIEW `m_total`")) << text;
    EXPECT_LT(text.find("VIEW `m_total`"), text.find("VIEW `a_top`")) << text;
    EXPECT_EQ(Rows("SELECT total FROM " + copy + ".a_top"), "35\n");
}

TEST_F(DumpServer, RoutinesOfANameWithAQuoteAreDumped) {
    In("CREATE PROCEDURE `it's`() SELECT 1");
    In("CREATE FUNCTION `plus_one`(x INT) RETURNS INT DETERMINISTIC RETURN x + 1");
    dump->SetObjects(DumpObject(doStoredProcs));
    const std::string text = DumpToBytes();
    EXPECT_NE(text.find("DROP PROCEDURE IF EXISTS `it's` $$"), std::string::npos) << text;
    EXPECT_NE(text.find("DROP FUNCTION IF EXISTS plus_one $$"), std::string::npos) << text;
    EXPECT_NE(text.find("RETURN x + 1 $$"), std::string::npos) << text;
}

// A routine or trigger whose text ends in a line comment restores, through the component
// and through the mariadb client: the delimiter after it is no part of the comment.
TEST_F(DumpServer, RoutineAndTriggerEndingInALineCommentRestore) {
    In("CREATE TABLE laps (id INT)");
    In("CREATE TRIGGER laps_bi BEFORE INSERT ON laps FOR EACH ROW SET NEW.id = NEW.id + 1 -- bump");
    In("CREATE PROCEDURE one() SELECT 1 # the first");
    dump->SetObjects(DumpObject(doStoredProcs) | DumpObject(doTables) | DumpObject(doTriggers));
    const std::string path = TempPath("line-comment.sql");
    auto removeFile = platform::ScopeExit([&path] { std::remove(path.c_str()); });
    const std::string copy = DumpAndRestoreIntoCopy(path);
    InDb(copy, "INSERT INTO laps VALUES (1)");
    EXPECT_EQ(Rows("SELECT id FROM " + copy + ".laps"), "2\n") << ReadFile(path);
    EXPECT_EQ(Rows("SELECT ROUTINE_DEFINITION FROM information_schema.ROUTINES WHERE "
                   "ROUTINE_SCHEMA = '" +
                   copy + "'"),
              "SELECT 1 # the first\n");
    const std::string client = database + "_client";
    MakeDatabase(client);
    std::string output;
    EXPECT_EQ(ClientRestore(path, client, &output), 0) << output;
}

// Routines and triggers are made again under the sql_mode they were made with, whatever the
// file's own mode: their text means what it meant (|| joins under PIPES_AS_CONCAT, a text in
// double quotes names under ANSI_QUOTES), through the component and through the mariadb client.
TEST_F(DumpServer, RoutinesAndTriggersRestoreUnderTheirOwnSqlMode) {
    In("CREATE TABLE laps (id INT, note VARCHAR(20))");
    auto under = [&](const std::string& mode, const std::string& sql) {
        Exec("SET SESSION sql_mode = '" + mode + "'");
        In(sql);
        Exec("SET SESSION sql_mode = DEFAULT");
    };
    under("PIPES_AS_CONCAT",
          "CREATE FUNCTION joined() RETURNS VARCHAR(10) DETERMINISTIC RETURN 'a' || 'b'");
    under("ANSI_QUOTES", "CREATE PROCEDURE named(INOUT n VARCHAR(10)) SET n = CONCAT(\"n\", '!')");
    under(
        "PIPES_AS_CONCAT,STRICT_ALL_TABLES",
        "CREATE TRIGGER laps_bi BEFORE INSERT ON laps FOR EACH ROW SET NEW.note = NEW.note || '!'");
    dump->SetObjects(DumpObject(doStoredProcs) | DumpObject(doTables) | DumpObject(doTriggers));
    const std::string path = TempPath("own-sql-mode.sql");
    auto removeFile = platform::ScopeExit([&path] { std::remove(path.c_str()); });
    const std::string copy = DumpAndRestoreIntoCopy(path);
    const std::string client = database + "_client";
    MakeDatabase(client);
    std::string output;
    ASSERT_EQ(ClientRestore(path, client, &output), 0) << output;
    auto modes = [&](const std::string& db) {
        return Rows(
                   "SELECT ROUTINE_NAME, SQL_MODE FROM information_schema.ROUTINES WHERE "
                   "ROUTINE_SCHEMA = '" +
                   db + "' ORDER BY 1") +
               Rows(
                   "SELECT TRIGGER_NAME, SQL_MODE FROM information_schema.TRIGGERS WHERE "
                   "TRIGGER_SCHEMA = '" +
                   db + "'");
    };
    for (const std::string& db : {copy, client}) {
        SCOPED_TRACE(db);
        EXPECT_EQ(modes(db), modes(database)) << ReadFile(path);
        EXPECT_EQ(Rows("SELECT " + db + ".joined()"), "ab\n");
        Exec("SET @n = 'x'");
        Exec("CALL " + db + ".named(@n)");
        EXPECT_EQ(Rows("SELECT @n"), "x!\n");
        InDb(db, "INSERT INTO laps VALUES (1, 'lap')");
        EXPECT_EQ(Rows("SELECT note FROM " + db + ".laps"), "lap!\n");
    }
}

// A procedure and a function may share a name: the dump keeps both, whether the names are
// listed or found in the schema.
TEST_F(DumpServer, ProcedureAndFunctionOfOneNameBothRestore) {
    In("CREATE PROCEDURE twin(OUT n INT) SET n = 1");
    In("CREATE FUNCTION twin() RETURNS INT DETERMINISTIC RETURN 2");
    dump->SetObjects(DumpObject(doStoredProcs));
    auto routinesOf = [&](const std::string& db) {
        return Rows(
            "SELECT ROUTINE_TYPE, ROUTINE_NAME, ROUTINE_DEFINITION FROM "
            "information_schema.ROUTINES WHERE ROUTINE_SCHEMA = '" +
            db + "' ORDER BY ROUTINE_TYPE");
    };
    for (const char16_t* names : {u"", u"twin"}) {
        dump->SetStoredProcNames(names);
        const std::string path = TempPath("twin.sql");
        auto removeFile = platform::ScopeExit([&path] { std::remove(path.c_str()); });
        const std::string copy = DumpAndRestoreIntoCopy(path);
        EXPECT_EQ(routinesOf(copy), routinesOf(database)) << ReadFile(path);
    }
}

// A failing catalogue statement reaches the caller; what was written before it stays in the
// stream, and the dump runs again afterwards.
TEST_F(DumpServer, MissingTableRaisesTheServerErrorAndKeepsWhatWasWritten) {
    MakeFixture();
    dump->SetTableNames(u"riders;no_such_table");
    platform::TBytesStream stream;
    const String message = RaisedMessage([&] { dump->BackupToStream(&stream); });
    EXPECT_NE(message.find(u"no_such_table"), String::npos) << Utf16ToUtf8(message);
    const std::string written(stream.Bytes().begin(), stream.Bytes().end());
    EXPECT_NE(written.find("INSERT INTO riders VALUES"), std::string::npos);
    dump->SetTableNames(u"riders");
    EXPECT_NE(DumpToBytes().find("UNLOCK TABLES;"), std::string::npos);
}

// A restore that stops on an error partway leaves the restoring session as it found it: no
// table locked, no transaction of the file open, and the settings of the file's prologue put
// back; the error raised is the server's own.
TEST_F(DumpServer, FailedRestoreLeavesTheSessionAsItWas) {
    In("CREATE TABLE riders (id INT PRIMARY KEY, name VARCHAR(20))");
    In("INSERT INTO riders VALUES (1, 'Ann'), (2, 'Bo'), (3, 'Cy')");
    dump->SetObjects(DumpObject(doData));
    dump->SetTableNames(u"riders");
    // One statement a row: the second row fails after the first one ran.
    dump->GetOptions().SetUseExtSyntax(false);
    struct Case {
        int batch;
        bool abortInHandler;  // the error handler stops the run, which then raises nothing
    };
    for (const auto [batch, abortInHandler] : {Case{0, false}, Case{2, false}, Case{2, true}}) {
        SCOPED_TRACE("commit batch " + std::to_string(batch) + (abortInHandler ? ", aborted" : ""));
        dump->GetOptions().SetCommitBatchSize(batch);
        const std::string path = TempPath("failed-restore.sql");
        auto removeFile = platform::ScopeExit([&path] { std::remove(path.c_str()); });
        dump->BackupToFile(Utf8ToUtf16(path));
        const std::string copy =
            database + "_copy" + std::to_string(batch) + (abortInHandler ? "a" : "");
        MakeDatabase(copy);
        InDb(copy,
             "CREATE TABLE riders (id INT PRIMARY KEY, name VARCHAR(20), "
             "CONSTRAINT first_only CHECK (id < 2))");
        InDb(copy, "CREATE TABLE laps (id INT)");
        auto target = NewMyConnection(copy);
        target->GetOptions().SetCharset(u"utf8mb4");
        target->Connect();
        target->ExecSQL(u"SET time_zone = '+03:00', sql_mode = 'STRICT_ALL_TABLES'");
        // The values of a statement's row on the restoring session.
        auto row = [&](const char16_t* sql) {
            std::unique_ptr<TCustomDADataSet> q(target->CreateDataSet());
            q->SetConnection(target.get());
            q->GetSQL().SetText(sql);
            q->Open();
            std::string text;
            for (int i = 0; i < q->GetFields()->Count(); ++i)
                text += Utf16ToUtf8(q->GetFields()->Fields(i)->GetAsString()) + "|";
            return text;
        };
        auto session = [&] {
            return row(
                u"SELECT @@foreign_key_checks, @@unique_checks, @@sql_mode, @@time_zone, "
                u"@@character_set_client, @@character_set_results, @@collation_connection, "
                u"@@sql_notes, @@in_transaction");
        };
        const std::string before = session();
        std::unique_ptr<TMyDump> restore(platform::Create<TMyDump>());
        restore->SetConnection(target.get());
        String handled;
        if (abortInHandler)
            restore->SetOnError([&handled](platform::TObject*, platform::Exception& e,
                                           const String&, TErrorAction& action) {
                handled = e.Message();
                action = eaAbort;
            });
        String message = RaisedMessage([&] { restore->RestoreFromFile(Utf8ToUtf16(path)); });
        if (abortInHandler) {
            EXPECT_EQ(message, u"(no error)");
            message = handled;
        }
        EXPECT_NE(message.find(u"first_only"), String::npos) << Utf16ToUtf8(message);
        EXPECT_EQ(session(), before) << ReadFile(path);
        // A table the file did not lock reads: the session holds no LOCK TABLES.
        EXPECT_EQ(RaisedMessage([&] { row(u"SELECT COUNT(*) FROM laps"); }), u"(no error)");
        // The open batch's row is not left for a later commit.
        target->ExecSQL(u"COMMIT");
        EXPECT_EQ(row(u"SELECT COUNT(*) FROM riders"), batch ? "0|" : "1|");
    }
}

// The writer's SQL lines when no stream is given, and the options reaching an existing writer.
TEST_F(DumpServer, BackupFillsTheSQLLinesAndLaterOptionsReachTheWriter) {
    MakeFixture();
    dump->SetTableNames(u"riders");
    dump->GetOptions().SetGenerateHeader(false);
    dump->Backup();
    EXPECT_EQ(Utf16ToUtf8(dump->GetSQL()[0]),
              "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;");
    EXPECT_NE(dump->GetSQL().IndexOf(u"INSERT INTO riders VALUES"), -1);
    dump->GetOptions().SetUseExtSyntax(false);
    dump->GetOptions().SetAddLock(false);
    dump->SetObjects(DumpObject(doData));
    dump->Backup();
    EXPECT_EQ(dump->GetSQL().IndexOf(u"INSERT INTO riders VALUES"), -1);
    EXPECT_EQ(dump->GetSQL().IndexOf(u"LOCK TABLES riders WRITE;"), -1);
    EXPECT_NE(dump->GetSQL().IndexOf(u"TRUNCATE TABLE riders;"), -1);
    platform::Variant value;
    ASSERT_TRUE(dump->GetProcessor()->GetProp(prUseExtSyntax, value));
    EXPECT_FALSE(value.AsBoolean());
}

// ---------------------------------------------------------------------------------------
// The generic writer

class GenericDump : public TDADump {
    PLATFORM_CLASS(GenericDump, TDADump)

    explicit GenericDump(platform::TComponent* owner = nullptr) : TDADump(owner) {}
    String GetTableNames() const override { return FTables->CommaText(); }
    void SetTableNames(const String& value) override { FTables->SetCommaText(value); }

protected:
    TDADumpProcessorClass GetProcessorClass() override {
        return TDADumpProcessorClass::Of<TDADumpProcessor>();
    }
    String GetHeader() override { return u"-- generic\r\n"; }
    TDAScript* CreateScript() override { return platform::Create<TMyScript>(nullptr); }
};

class GenericDumpServer : public DumpServer {
public:
    void SetUp() override {
        DumpServer::SetUp();
        if (!server) return;
        generic.reset(platform::Create<GenericDump>());
        generic->SetConnection(my.get());
    }
    void TearDown() override {
        generic.reset();
        DumpServer::TearDown();
    }
    // Runs the generic writer's rows through its Restore into empty copies of the tables in a
    // database of their own, whose name it answers.
    std::string RestoreIntoCopies(std::initializer_list<const char*> tables) {
        std::string copy = database + "_copy";
        MakeDatabase(copy);
        for (const char* name : tables)
            InDb(copy, std::string("CREATE TABLE ") + name + " LIKE " + database + "." + name);
        auto target = NewMyConnection(copy);
        std::unique_ptr<GenericDump> restore(platform::Create<GenericDump>());
        restore->SetConnection(target.get());
        restore->GetSQL().SetText(generic->GetSQL().Text());
        restore->Restore();
        return copy;
    }
    std::unique_ptr<GenericDump> generic;
};

TEST_F(GenericDumpServer, WritesDeleteAndInsertStatements) {
    MakeFixture();
    generic->SetTableNames(u"riders,empty_t");
    generic->Backup();
    ExpectGolden(Utf16ToUtf8(generic->GetSQL().Text()), "generic_rows");
}

// The generic writer's rows, run back into tables of the same shape, give every byte of the
// binary values again.
TEST_F(GenericDumpServer, RowsRestoreEveryByte) {
    MakeFixture();
    generic->SetTableNames(u"riders,empty_t");
    generic->Backup();
    const std::string copy = RestoreIntoCopies({"riders", "empty_t"});
    const std::string columns = "SELECT id, HEX(photo) FROM ";
    EXPECT_EQ(Rows(columns + copy + ".riders ORDER BY id"),
              Rows(columns + database + ".riders ORDER BY id"));
}

// Columns whose values a literal can change, one value of each row (nullptr: Null): backslashes
// and quotes, fractions of a second, long and negative times, numbers beyond a double and a
// signed 64-bit integer, zero bytes, every byte value, four-byte UTF-8, empty and Null TEXT and
// BLOB, BIT(64).
struct EdgeColumn {
    const char* name;
    const char* type;
    const char* values[3];
};

const EdgeColumn kEdgeColumns[] = {
    {"vc",
     "VARCHAR(40)",
     {"'Bo\\\\Li'", "'a\\\\nb ''q'' \"x\" \\\\'", "CONCAT('ab', CHAR(0), 'cd')"}},
    {"c", "CHAR(8)", {"'c\\\\'", "CONCAT(CHAR(0), 'x', CHAR(0))", "''"}},
    {"dtm",
     "DATETIME(6)",
     {"'2024-05-06 07:08:09.123456'", "'9999-12-31 23:59:59.999999'", "'0000-00-00 00:00:00'"}},
    {"dtm3", "DATETIME(3)", {"'2024-05-06 07:08:09.5'", "'1000-01-01 00:00:00.001'", nullptr}},
    {"ts",
     "TIMESTAMP(6) NULL",
     {"'2038-01-19 03:14:07.999999'", "'1970-01-02 00:00:00.5'", nullptr}},
    {"tm", "TIME(6)", {"'-838:59:59'", "'838:59:59.999999'", "'25:00:00.5'"}},
    {"tm0", "TIME", {"'-00:00:01'", "'100:00:00'", "'23:59:59'"}},
    {"dt", "DATE", {"'0000-00-00'", "'9999-12-31'", "'1000-01-01'"}},
    {"biu", "BIGINT UNSIGNED", {"18446744073709551615", "9223372036854775808", "0"}},
    {"bi", "BIGINT", {"-9223372036854775808", "9223372036854775807", "0"}},
    {"dec65",
     "DECIMAL(65,30)",
     {"99999999999999999999999999999999999.999999999999999999999999999999",
      "-0.000000000000000000000000000001", "12345678901234567890.123456789"}},
    {"dbl", "DOUBLE", {"1.7976931348623157e308", "-2.2250738585072014e-308", "0.1"}},
    {"flt", "FLOAT", {"3.40282e38", "-1.5", "0.1"}},
    {"vb",
     "VARBINARY(300)",
     {"(SELECT GROUP_CONCAT(CHAR(seq) SEPARATOR '') FROM seq_0_to_255)", "X'00'", "''"}},
    {"bl",
     "BLOB",
     {"(SELECT GROUP_CONCAT(CHAR(255 - seq) SEPARATOR '') FROM seq_0_to_255)", "''", nullptr}},
    {"tx", "TEXT", {"''", nullptr, "CONCAT('t', CHAR(0), 'u\\\\')"}},
    {"u",
     "VARCHAR(20) CHARACTER SET utf8mb4",
     {"_utf8mb4 X'F09F988020C3A95C'", "CONCAT(_utf8mb4 X'E282AC', CHAR(0 USING utf8mb4))", "''"}},
    {"ut", "TEXT CHARACTER SET utf8mb4", {"_utf8mb4 X'F09F8F8D27'", "''", nullptr}},
    {"b64",
     "BIT(64)",
     {"b'1111111111111111111111111111111111111111111111111111111111111111'",
      "b'1000000000000000000000000000000000000000000000000000000000000001'", "b'0'"}},
};

struct GenericRoundTripCase {
    const char* name;
    bool useUnicode;
    bool noBackslashEscapes;
};

// The generic writer's rows, run back into a table of the same shape, give every value again:
// the literals follow the session's character set and its backslash mode. Without backslash
// escapes the rows go back through the mariadb client, whose lexer follows the session's mode;
// the script component's lexer reads backslashes as escapes in any mode.
TEST_F(GenericDumpServer, EdgeValuesRestoreUnchangedInBothBackslashModes) {
    std::string create = "CREATE TABLE edge (id INT PRIMARY KEY";
    for (const EdgeColumn& column : kEdgeColumns)
        create += std::string(", ") + column.name + " " + column.type;
    In(create + ") CHARACTER SET latin1");
    for (size_t row = 0; row < std::size(kEdgeColumns[0].values); ++row) {
        std::string insert = "INSERT INTO edge VALUES (" + std::to_string(row + 1);
        for (const EdgeColumn& column : kEdgeColumns)
            insert +=
                std::string(", ") + (column.values[row] != nullptr ? column.values[row] : "NULL");
        In(insert + ")");
    }
    const GenericRoundTripCase cases[] = {
        {"Unicode session", true, false},
        {"Unicode session, no backslash escapes", true, true},
        // The 8-bit values hold the session's UTF-8 bytes.
        {"8-bit session", false, false},
        {"8-bit session, no backslash escapes", false, true},
    };
    const std::string noEscapes =
        "SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES');\n";
    const std::string copy = database + "_copy";
    const std::string path = TempPath("generic-edge.sql");
    auto removeFile = platform::ScopeExit([&path] { std::remove(path.c_str()); });
    for (const GenericRoundTripCase& k : cases) {
        SCOPED_TRACE(k.name);
        my->Disconnect();
        my->GetOptions().SetUseUnicode(k.useUnicode);
        my->GetOptions().SetCharset(u"utf8mb4");
        my->GetOptions().SetCheckBackslashes(false);
        my->Connect();
        if (k.noBackslashEscapes) my->ExecSQL(Utf8ToUtf16(noEscapes));
        // Reads the session's sql_mode.
        my->GetOptions().SetCheckBackslashes(true);
        generic->SetTableNames(u"edge");
        generic->Backup();
        const std::string rows = Utf16ToUtf8(generic->GetSQL().Text());
        MakeDatabase(copy);
        InDb(copy, "CREATE TABLE edge LIKE " + database + ".edge");
        if (k.noBackslashEscapes) {
            std::ofstream(path, std::ios::binary) << noEscapes << rows;
            std::string output;
            ASSERT_EQ(ClientRestore(path, copy, &output, true), 0) << output << rows;
        } else {
            auto target = NewMyConnection(copy);
            target->GetOptions().SetUseUnicode(k.useUnicode);
            target->GetOptions().SetCharset(u"utf8mb4");
            std::unique_ptr<GenericDump> restore(platform::Create<GenericDump>());
            restore->SetConnection(target.get());
            restore->SetSQL(generic->GetSQL());
            EXPECT_EQ(Utf16ToUtf8(RaisedMessage([&] { restore->Restore(); })), "(no error)")
                << rows;
        }
        EXPECT_EQ(DifferingColumns(database, copy, "edge"), "") << rows;
        EXPECT_EQ(Checksums(copy, {"edge"}), Checksums(database, {"edge"}));
    }
}

// A TINYINT(1) column reads as a Boolean; its rows restore every value, not only 0 and 1.
TEST_F(GenericDumpServer, TinyintOneRowsRestoreEveryValue) {
    In("CREATE TABLE flags (id INT PRIMARY KEY, b TINYINT(1), bu TINYINT(1) UNSIGNED)");
    In("INSERT INTO flags VALUES (1, 2, 2), (2, -1, 255), (3, 127, 1), (4, -128, 0), "
       "(5, 0, 128), (6, 1, NULL)");
    generic->SetTableNames(u"flags");
    generic->Backup();
    const std::string copy = RestoreIntoCopies({"flags"});
    const std::string columns = "SELECT id, b, bu FROM ";
    EXPECT_EQ(Rows(columns + copy + ".flags ORDER BY id"),
              Rows(columns + database + ".flags ORDER BY id"));
}

TEST_F(GenericDumpServer, ErrorsLeaveTheLinesAndTheTableNames) {
    MakeFixture();
    generic->GetSQL().SetText(u"kept");
    struct Case {
        const char* name;
        std::function<void()> action;
        const char16_t* message;
    } cases[] = {
        {"no connection",
         [&] {
             generic->SetConnection(nullptr);
             generic->Backup();
         },
         SConnectionNotDefined},
        {"blank query", [&] { generic->BackupQuery(u"   "); }, SNoSQLStatement},
        {"query with two table names",
         [&] {
             platform::TBytesStream stream;
             generic->SetTableNames(u"riders,empty_t");
             generic->BackupToStream(&stream, u"SELECT * FROM riders");
         },
         SBackupQueryWrongTableCount},
        {"query over a join",
         [&] {
             generic->SetTableNames(u"a,b,c");
             generic->BackupQuery(u"SELECT r.id FROM riders r JOIN empty_t e ON e.id = r.id");
         },
         SWrongTblCount},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        generic->SetConnection(my.get());
        generic->SetTableNames(u"");
        EXPECT_EQ(Utf16ToUtf8(RaisedMessage(k.action)), Utf16ToUtf8(k.message));
    }
    EXPECT_EQ(Utf16ToUtf8(generic->GetTableNames()), "a,b,c");
    // Without a connection nothing is written at all.
    generic->GetSQL().SetText(u"kept");
    generic->SetConnection(nullptr);
    RaisedMessage([&] { generic->Backup(); });
    EXPECT_EQ(Utf16ToUtf8(generic->GetSQL().Text()), "kept\r\n");
}

TEST_F(GenericDumpServer, BackupQueryWritesItsRowsAndRestoresTheTableNames) {
    MakeFixture();
    generic->SetTableNames(u"x,y,z");
    generic->GetOptions().SetGenerateHeader(false);
    generic->BackupQuery(u"SELECT id, fee FROM riders WHERE id < 3");
    EXPECT_EQ(Utf16ToUtf8(generic->GetSQL().Text()),
              "\r\nDELETE FROM riders;\r\nINSERT INTO riders(id, fee) VALUES (1, 12.5);\r\n"
              "INSERT INTO riders(id, fee) VALUES (2, -3);\r\n");
    EXPECT_EQ(Utf16ToUtf8(generic->GetTableNames()), "x,y,z");
}

TEST_F(GenericDumpServer, RestoreFromAnEmptyStreamReportsNoProgress) {
    int reports = 0;
    generic->SetOnRestoreProgress([&](platform::TObject*, int) { ++reports; });
    platform::TBytesStream empty;
    generic->RestoreFromStream(&empty);
    EXPECT_EQ(reports, 0);
}

// ---------------------------------------------------------------------------------------
// Round trips

// One column of each MySQL type, with edge values: all Null; empty texts, quotes, a
// backslash, NUL bytes, the smallest numbers and zero dates; every byte value and the largest
// numbers and latest moments. Text stays within what a latin1 session carries ("€" and
// accented letters), as every connection kind reads it back through its own session.
const char* const kAllTypesTable =
    "CREATE TABLE all_types (id INT PRIMARY KEY, ti TINYINT, tiu TINYINT UNSIGNED, "
    "b1 TINYINT(1), si SMALLINT, siu SMALLINT UNSIGNED, mi MEDIUMINT, i INT, iu INT UNSIGNED, "
    "bi BIGINT, biu BIGINT UNSIGNED, f FLOAT, d DOUBLE, dec65 DECIMAL(65,30), dec0 DECIMAL(10,0), "
    "dt DATE, tm TIME(6), dtm DATETIME(6), dtm0 DATETIME, ts TIMESTAMP(3) NULL, y YEAR, "
    "c CHAR(10), vc VARCHAR(100), vcu VARCHAR(20) CHARACTER SET utf8mb4, tx TEXT, mt MEDIUMTEXT, "
    "bn BINARY(4), vb VARBINARY(300), bl BLOB, lb LONGBLOB, bt BIT(16), bt1 BIT(1), "
    "e ENUM('a','b','c d'), st SET('x','y','z'), j JSON) CHARACTER SET latin1";

const char* const kAllTypesRows[] = {
    "INSERT INTO all_types (id) VALUES (1)",
    "INSERT INTO all_types VALUES (2, -128, 0, 0, -32768, 0, -8388608, -2147483648, 0, "
    "-9223372036854775808, 0, -1.5, -2.2250738585072014e-308, "
    "-99999999999999999999999999999999999.999999999999999999999999999999, -9999999999, "
    "'0000-00-00', '-838:59:59.000000', '0000-00-00 00:00:00.000000', '0000-00-00 00:00:00', "
    "'1970-01-02 00:00:00.000', 1901, '', '', '', '', '', X'00000000', X'00', '', '', b'0', "
    "b'0', 'a', '', '{}')",
    "INSERT INTO all_types VALUES (3, 127, 255, 1, 32767, 65535, 8388607, 2147483647, "
    "4294967295, 9223372036854775807, 18446744073709551615, 0.25, 1.7976931348623157e308, "
    "99999999999999999999999999999999999.999999999999999999999999999999, 9999999999, "
    "'9999-12-31', '838:59:59.999999', '9999-12-31 23:59:59.999999', '2024-02-29 12:00:00', "
    "'2038-01-19 03:14:07.999', 2155, _latin1 X'5A6FEB', "
    "CONCAT('O''Neil \\\\ ', _latin1 X'C6F8C1D0DD', ' \"x\" end'), "
    "_utf8mb4 X'E282AC20C3A9', CONCAT('line1', CHAR(13), CHAR(10), 'line2', CHAR(9), '\\\\N'), "
    "REPEAT('m', 70000), X'FF000A0D', X'005C27225A1A0D0A', "
    "(SELECT GROUP_CONCAT(CHAR(seq) SEPARATOR '') FROM seq_0_to_255), "
    "(SELECT GROUP_CONCAT(CHAR(255 - seq) SEPARATOR '') FROM seq_0_to_255), "
    "b'1000000000000001', b'1', 'c d', 'x,z', '{\"a\": [1, \"q\\\\\"x\"], \"b\": null}')",
    // Backslashes that a literal must escape, one of them at the end of a value.
    "INSERT INTO all_types (id, c, vc, tx) VALUES (4, 'c\\\\', 'a\\\\nb ''q'' \\\\''', 'c\\\\')",
    // Zero bytes inside text values.
    "INSERT INTO all_types (id, c, vc, vcu, tx) VALUES (5, CONCAT('ab', CHAR(0), 'cd'), "
    "CONCAT(CHAR(0), 'x', CHAR(0)), CONCAT(_utf8mb4 X'E282AC', CHAR(0 USING utf8mb4), 'z'), "
    "CONCAT('t', CHAR(0), 'u'))",
    // FLOAT values of more digits than the server's text of them shows, the largest one too.
    "INSERT INTO all_types (id, f) VALUES (6, 1.2345678), (7, 3.4028234663852886e38)",
};

// How the dump reaches the copy.
enum class Route {
    File,    // BackupToFile, RestoreFromFile
    Client,  // BackupToFile, the mariadb client
    Lines,   // Backup into the SQL lines, Restore of those lines
};

struct RoundTripCase {
    const char* name;
    bool useUnicode;
    const char16_t* charset;
    Route route;
    // The dump session's sql_mode adds NO_BACKSLASH_ESCAPES, which CheckBackslashes reads.
    bool noBackslashEscapes = false;
};

class DumpRoundTrip : public DumpServer, public testing::WithParamInterface<RoundTripCase> {
public:
    // Dumps the tables by the case's route and restores them into an empty database; the
    // checksums of both databases.
    void RoundTrip(const std::vector<std::string>& tables, const String& tableNames) {
        const RoundTripCase& k = GetParam();
        my->GetOptions().SetUseUnicode(k.useUnicode);
        my->GetOptions().SetCharset(k.charset);
        if (k.noBackslashEscapes) {
            my->Connect();
            my->ExecSQL(u"SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')");
            my->GetOptions().SetCheckBackslashes(true);
        }
        dump->SetTableNames(tableNames);
        const std::string path = TempPath(std::string(k.name) + ".sql");
        auto removeFile = platform::ScopeExit([&path] { std::remove(path.c_str()); });
        if (k.route == Route::Lines)
            dump->Backup();
        else
            dump->BackupToFile(Utf8ToUtf16(path));
        std::string copy = database + "_copy";
        MakeDatabase(copy);
        if (k.route == Route::Client) {
            std::string output;
            ASSERT_EQ(ClientRestore(path, copy, &output), 0) << output;
        } else {
            auto target = NewMyConnection(copy);
            target->GetOptions().SetUseUnicode(k.useUnicode);
            target->GetOptions().SetCharset(k.charset);
            std::unique_ptr<TMyDump> restore(platform::Create<TMyDump>());
            restore->SetConnection(target.get());
            std::vector<int> percents;
            restore->SetOnRestoreProgress(
                [&](platform::TObject*, int p) { percents.push_back(p); });
            if (k.route == Route::Lines) {
                restore->SetSQL(dump->GetSQL());
                restore->Restore();
            } else {
                restore->RestoreFromFile(Utf8ToUtf16(path));
            }
            ASSERT_FALSE(percents.empty());
            EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
            // Lines report where each statement starts; only a stream reports its end.
            if (k.route == Route::File) {
                EXPECT_EQ(percents.back(), 100);
            }
        }
        EXPECT_EQ(Checksums(copy, tables), Checksums(database, tables));
        if (HasFailure())
            for (const std::string& table : tables)
                ADD_FAILURE() << DifferingColumns(database, copy, table);
    }
};

TEST_P(DumpRoundTrip, EveryTypeAndEdgeValueRestoresRowForRow) {
    In(kAllTypesTable);
    for (const char* row : kAllTypesRows) In(row);
    RoundTrip({"all_types"}, u"all_types");
}

TEST_P(DumpRoundTrip, ClubDatabaseRestoresRowForRow) {
    // A private copy of the club database: the schema and the demo data under another name.
    std::string script;
    for (const char* file : {"schema.sql", "demo.sql"})
        script += ReadFile(std::filesystem::path(server->projectDir) / "club" / "sql" / file);
    script = std::regex_replace(script, std::regex("quorvant_clubs_db"), database);
    std::string output;
    ASSERT_EQ(server->RunSql(script, &output), 0) << output;
    const std::vector<std::string> tables = {
        "bikemake", "bikes",        "clubs",     "eventbikes",   "eventrace",   "events",
        "fees",     "help",         "incident",  "members_kowi", "members_joq", "members_vzt",
        "notes",    "points",       "raceclass", "racepoints",   "races",       "racetiming",
        "series",   "seriespoints", "subs",      "transponders", "users"};
    String names;
    for (const std::string& table : tables)
        names += (names.empty() ? u"" : u",") + Utf8ToUtf16(table);
    RoundTrip(tables, names);
}

void PrintTo(const RoundTripCase& c, std::ostream* out) {
    *out << c.name;
}

const RoundTripCase kRoundTripCases[] = {
    {"default_restore", false, u"", Route::File},
    // The client's own character set differs from the rows': the script must name theirs.
    {"default_client", false, u"", Route::Client},
    {"unicode_restore", true, u"", Route::File},
    {"utf8_restore", false, u"utf8", Route::File},
    // UTF-8 rows under another name: "Á" is C3 81 there, and the code page has no 81.
    {"utf8mb4_restore", false, u"utf8mb4", Route::File},
    {"latin1_client", false, u"latin1", Route::Client},
    // The lines hold the rows' UTF-8 bytes as text, never read through the code page.
    {"utf8_lines", false, u"utf8", Route::Lines},
    {"utf8mb4_lines", false, u"utf8mb4", Route::Lines},
    // The file sets its own sql_mode, under which backslashes escape.
    {"no_backslash_escapes_restore", false, u"", Route::File, true},
};

INSTANTIATE_TEST_SUITE_P(Connections, DumpRoundTrip, testing::ValuesIn(kRoundTripCases),
                         [](const testing::TestParamInfo<RoundTripCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace dal::test
