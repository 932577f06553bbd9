/*
 * Builds a database for a single test by rewriting the club's SQL scripts to a private name and
 * running them, with the grants, as one script on the test server. Create reads and joins the
 * texts before anything private is run, and the returned object drops the database and its grants
 * when destroyed. It keeps a reference to the server, which must therefore outlive it.
 */
#include "support/ClubDatabase.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace testsupport {
namespace {

constexpr const char* SharedDatabase = "quorvant_clubs_db";
// MySQL's limit on a database name.
constexpr size_t MaxDatabaseName = 64;

bool ReadText(const std::string& path, std::string* text) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::stringstream content;
    content << file.rdbuf();
    *text = content.str();
    return true;
}

// The scripts name the shared database in backquotes; the copy goes under its own name.
std::string Retarget(std::string sql, const std::string& name) {
    const std::string from = std::string("`") + SharedDatabase + "`";
    const std::string to = "`" + name + "`";
    // The search resumes behind the inserted name, so a replacement is never searched again.
    for (size_t at = sql.find(from); at != std::string::npos; at = sql.find(from, at + to.size()))
        sql.replace(at, from.size(), to);
    return sql;
}

}  // namespace

std::string CurrentTestName() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "_" + info->name() : "none";
    // The cast matters: isalnum is undefined for a negative char.
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

std::unique_ptr<PrivateClubDatabase> PrivateClubDatabase::Create(const TestServer& server,
                                                                 const std::string& testName,
                                                                 Content content,
                                                                 std::string* error) {
    // The account and its password come from the shared load.
    if (!server.LoadClubDatabase(error)) return nullptr;
    const std::string suffix = "_" + std::to_string(getpid());
    std::string name = "qvc_" + testName;
    // Only the test's part is shortened, since the process id keeps parallel runs apart. With
    // "_12345" (6 characters) a longer name is cut to 58, giving 64 in all.
    if (name.size() + suffix.size() > MaxDatabaseName) name.resize(MaxDatabaseName - suffix.size());
    name += suffix;
    // Made before any SQL runs, so that on each failure below the destructor clears away whatever
    // a half-run script created.
    std::unique_ptr<PrivateClubDatabase> db(new PrivateClubDatabase(server, name));
    std::string sql = "DROP DATABASE IF EXISTS `" + name + "`;\n";
    std::string script;
    const std::string sqlDir = server.projectDir + "/club/sql/";
    if (!ReadText(sqlDir + "schema.sql", &script)) {
        if (error) *error = "cannot read " + sqlDir + "schema.sql";
        return nullptr;
    }
    sql += Retarget(script, name);
    if (content == WithDemoData) {
        if (!ReadText(sqlDir + "demo.sql", &script)) {
            if (error) *error = "cannot read " + sqlDir + "demo.sql";
            return nullptr;
        }
        sql += Retarget(script, name);
    }
    // The server treats the two hosts as separate accounts, so each needs its own grant.
    for (const char* host : {"localhost", "127.0.0.1"})
        sql +=
            "GRANT SELECT, INSERT, UPDATE ON `" + name + "`.* TO 'quorvant_user'@'" + host + "';\n";
    if (server.RunSql(sql, error) != 0) return nullptr;
    return db;
}

// Dropping a database leaves its grants behind, and a direct change to the grant table takes
// effect only after FLUSH PRIVILEGES.
PrivateClubDatabase::~PrivateClubDatabase() {
    // The grants go straight from the grant table: a REVOKE of a missing grant would fail and
    // stop the script.
    fServer.RunSql("DROP DATABASE IF EXISTS `" + fName + "`;\nDELETE FROM mysql.db WHERE Db = '" +
                   fName + "' AND User = 'quorvant_user';\nFLUSH PRIVILEGES;\n");
}

int PrivateClubDatabase::Admin(const std::string& sql, std::string* output) const {
    return fServer.RunSql(sql, output, fName);
}

}  // namespace testsupport
