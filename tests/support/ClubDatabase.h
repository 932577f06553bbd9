#pragma once

#include <memory>
#include <string>

#include "support/TestServer.h"

namespace testsupport {

// A copy of the club database (club/sql) that belongs to one test: named after the test and
// the process id, since ctest runs tests in parallel processes, and dropped when this object
// goes. The program's account quorvant_user (made by LoadClubDatabase, with the server's
// clubPassword) gets SELECT, INSERT and UPDATE on it, as on the shared one.
class PrivateClubDatabase {
public:
    enum Content { SchemaOnly, WithDemoData };

    // Loads the schema and, when asked, the demo data. Returns null with the server's
    // messages in `error` on failure.
    static std::unique_ptr<PrivateClubDatabase> Create(const TestServer& server,
                                                       const std::string& testName, Content content,
                                                       std::string* error);
    ~PrivateClubDatabase();
    PrivateClubDatabase(const PrivateClubDatabase&) = delete;
    PrivateClubDatabase& operator=(const PrivateClubDatabase&) = delete;

    const std::string& Name() const { return fName; }
    // Runs SQL as the admin account in this database; returns the client's exit status.
    int Admin(const std::string& sql, std::string* output = nullptr) const;

private:
    PrivateClubDatabase(const TestServer& server, std::string name)
        : fServer(server), fName(std::move(name)) {}

    const TestServer& fServer;
    std::string fName;
};

// The current test's name as a database name can carry it: "Suite_Test".
std::string CurrentTestName();

}  // namespace testsupport
