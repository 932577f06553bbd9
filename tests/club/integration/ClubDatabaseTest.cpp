// The club database as club/sql builds it, checked with plain SQL through the mariadb
// client: the tables the program and its backup name, the program's account and the
// demo data the program's lists rely on.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestServer.h"

namespace {

const char* const kDatabase = "quorvant_clubs_db";
const char* const kClubUser = "quorvant_user";

class ClubDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TEST_SERVER(server);
        server_ = server;
        std::string output;
        ASSERT_TRUE(server_->LoadClubDatabase(&output)) << output;
    }

    // Runs SQL as the admin account in the club database and returns its output.
    std::string Admin(const std::string& sql) {
        std::string output;
        EXPECT_EQ(server_->RunSql(sql, &output, kDatabase), 0) << sql << "\n" << output;
        return output;
    }

    // Runs SQL as the program's account; returns the client's exit status.
    int AsProgram(const std::string& sql, std::string* output, bool overTcp = false) {
        return server_->RunSqlAs(kClubUser, server_->clubPassword, sql, output, kDatabase, overTcp);
    }

    const testsupport::TestServer* server_ = nullptr;
};

TEST_F(ClubDatabase, Tables_AreTheTwentyThreeOfTheBackup) {
    std::string tables = Admin(
        "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
        "ORDER BY TABLE_NAME");
    EXPECT_EQ(tables,
              "bikemake\nbikes\nclubs\neventbikes\neventrace\nevents\nfees\nhelp\nincident\n"
              "members_joq\nmembers_kowi\nmembers_vzt\nnotes\npoints\nraceclass\nracepoints\n"
              "races\nracetiming\nseries\nseriespoints\nsubs\ntransponders\nusers\n");
    EXPECT_EQ(Admin("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                    "DATABASE() AND (ENGINE <> 'InnoDB' OR TABLE_COLLATION NOT LIKE '%\\_ci')"),
              "0\n")
        << "every table InnoDB with a case-insensitive collation";
}

TEST_F(ClubDatabase, RaceNumberList_OrdersNumericallyWithoutZeroEmptyOrDeleted) {
    // The race-number component's statement: its filter carries its own ORDER BY.
    std::string output;
    ASSERT_EQ(AsProgram("SELECT RaceNo FROM members_kowi WHERE RaceNo > 0 AND Status = 0 "
                        "ORDER BY RaceNo * 1 ASC",
                        &output),
              0)
        << output;
    EXPECT_EQ(output, "7\n10\n100\n");
}

TEST_F(ClubDatabase, StatusColumns_AreNotNullDefaultZeroWithOneDeletedDemoRow) {
    std::string columns = Admin(
        "SELECT TABLE_NAME, IS_NULLABLE, COLUMN_DEFAULT FROM information_schema.COLUMNS "
        "WHERE TABLE_SCHEMA = DATABASE() AND COLUMN_NAME = 'Status' ORDER BY TABLE_NAME");
    EXPECT_EQ(columns,
              "bikemake\tNO\t0\nbikes\tNO\t0\nclubs\tNO\t0\nevents\tNO\t0\nfees\tNO\t0\n"
              "incident\tNO\t0\nmembers_joq\tNO\t0\nmembers_kowi\tNO\t0\nmembers_vzt\tNO\t0\n"
              "raceclass\tNO\t0\nseries\tNO\t0\nsubs\tNO\t0\ntransponders\tNO\t0\n"
              "users\tNO\t0\n");
    std::string sql;
    for (const char* table :
         {"bikemake", "bikes", "clubs", "events", "fees", "incident", "members_joq", "members_kowi",
          "members_vzt", "raceclass", "series", "subs", "transponders", "users"}) {
        if (!sql.empty()) sql += " UNION ALL ";
        sql += std::string("SELECT '") + table +
               "', SUM(Status = 0) >= 1, SUM(Status = 1) >= 1 FROM " + table;
    }
    EXPECT_EQ(Admin(sql),
              "bikemake\t1\t1\nbikes\t1\t1\nclubs\t1\t1\nevents\t1\t1\nfees\t1\t1\n"
              "incident\t1\t1\nmembers_joq\t1\t1\nmembers_kowi\t1\t1\nmembers_vzt\t1\t1\n"
              "raceclass\t1\t1\nseries\t1\t1\nsubs\t1\t1\ntransponders\t1\t1\nusers\t1\t1\n")
        << "each table: live and deleted demo rows";
}

// The program's account, through the socket ('localhost') and over TCP ('127.0.0.1').
class ClubDatabaseAccount : public ClubDatabase, public ::testing::WithParamInterface<bool> {};

TEST_P(ClubDatabaseAccount, ProgramAccount_ReadsAndWritesButNeitherDeletesNorDrops) {
    const bool overTcp = GetParam();
    std::string output;
    ASSERT_EQ(AsProgram("SELECT CURRENT_USER(), COUNT(*) FROM clubs", &output, overTcp), 0)
        << output;
    EXPECT_EQ(output, overTcp ? "quorvant_user@127.0.0.1\t3\n" : "quorvant_user@localhost\t3\n");

    // Written as a deleted row, so the demo data other tests read stays as it is.
    const std::string make = overTcp ? "TestMakeTcp" : "TestMakeSocket";
    ASSERT_EQ(AsProgram("INSERT INTO bikemake (BikeMake, Status) VALUES ('" + make +
                            "', 1);\n"
                            "UPDATE bikemake SET DateTime = '2026-05-01 12:00:00' "
                            "WHERE BikeMakeID = LAST_INSERT_ID();\n"
                            "SELECT BikeMake, DateTime FROM bikemake "
                            "WHERE BikeMakeID = LAST_INSERT_ID()",
                        &output, overTcp),
              0)
        << output;
    EXPECT_EQ(output, make + "\t2026-05-01 12:00:00\n");

    // Each would change nothing even if the account were allowed to run it.
    struct Refused {
        const char* sql;
        const char* error;
    };
    for (const Refused& refused : {
             Refused{"DELETE FROM bikemake WHERE 1 = 0", "DELETE command denied"},
             Refused{"CREATE TABLE never_created (id INT)", "CREATE command denied"},
             Refused{"ALTER TABLE never_created ADD COLUMN extra INT", "ALTER command denied"},
             Refused{"DROP TABLE IF EXISTS never_created", "DROP command denied"},
             Refused{"TRUNCATE TABLE never_created", "DROP command denied"},
             Refused{"DROP DATABASE IF EXISTS never_created_db", "Access denied"},
         }) {
        EXPECT_NE(AsProgram(refused.sql, &output, overTcp), 0) << refused.sql;
        EXPECT_NE(output.find(refused.error), std::string::npos) << refused.sql << ": " << output;
    }
}

INSTANTIATE_TEST_SUITE_P(SocketAndTcp, ClubDatabaseAccount, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Tcp" : "Socket";
                         });

TEST_F(ClubDatabase, Accounts_OnlyTheNamedOnesRemain) {
    EXPECT_EQ(Admin("SELECT COUNT(*) FROM mysql.global_priv WHERE User = ''"), "0\n");
    EXPECT_EQ(Admin("SELECT Host, plugin FROM mysql.user WHERE User = 'quorvant_user' "
                    "ORDER BY Host"),
              "127.0.0.1\tmysql_native_password\nlocalhost\tmysql_native_password\n");
}

TEST_F(ClubDatabase, NewSeries_StartsWithThirtyFreeClassSlots) {
    std::string output;
    ASSERT_EQ(AsProgram("INSERT INTO series (SeriesName, Status) VALUES ('Slots test', 1);\n"
                        "SELECT RaceClassName1, RaceClassName15, RaceClassName30, "
                        "RaceClass1ID IS NULL FROM series WHERE SeriesID = LAST_INSERT_ID()",
                        &output),
              0)
        << output;
    EXPECT_EQ(output, "---\t---\t---\t1\n");
}

TEST_F(ClubDatabase, DemoText_KeepsApostrophesBackslashesAndAccentsOfCodePage1252) {
    // Compared as hex so that the client's character set cannot hide a wrong load.
    EXPECT_EQ(Admin("SELECT HEX(MemName) FROM members_vzt WHERE VZTID IN (1, 6) "
                    "ORDER BY VZTID"),
              "5365C3A16E204F27427269656E\n"  // "Seán O'Brien" in UTF-8
              "445C417263792057656C6C73\n");  // "D\Arcy Wells": one backslash
    // MariaDB's latin1 is code page 1252: a name outside it would not survive the trip.
    std::string sql = "SELECT 0";
    for (const char* table : {"members_vzt", "members_kowi", "subs", "fees", "bikes"}) {
        sql += std::string(" + (SELECT COUNT(*) FROM ") + table +
               " WHERE CONVERT(CONVERT(MemName USING latin1) USING utf8mb4) <> MemName)";
    }
    EXPECT_EQ(Admin(sql), "0\n") << "names outside code page 1252";
}

TEST_F(ClubDatabase, DemoEvents_FirstEventHasSevenReceivedEntriesOfTheCurrentYear) {
    EXPECT_EQ(Admin("SELECT CurrYear FROM clubs WHERE ClubID = 1"), "2025-26\n");
    EXPECT_EQ(Admin("SELECT e.Year, SUM(f.Recon = 1), SUM(f.Recon = 0) FROM fees f "
                    "JOIN events e ON e.EventID = f.EventID "
                    "WHERE f.Status = 0 AND f.EventID = 1 GROUP BY e.Year"),
              "2025-26\t7\t1\n");
}

TEST_F(ClubDatabase, Loading_AgainNeitherFailsNorDoublesTheDemoData) {
    std::string output;
    ASSERT_TRUE(server_->LoadClubDatabase(&output)) << output;
    EXPECT_EQ(Admin("SELECT COUNT(*) FROM clubs"), "3\n");
    // The schema script alone is re-runnable over loaded data as well.
    std::string schema;
    EXPECT_EQ(server_->RunSqlFile(server_->projectDir + "/club/sql/schema.sql", &schema), 0)
        << schema;
    EXPECT_EQ(Admin("SELECT COUNT(*) FROM members_kowi"), "7\n");
}

}  // namespace
