#pragma once

// A server test that makes its own tables and routines (test processes run in parallel)
// through a driver connection of its own, drops them again at its end, and has a MySQL
// connection component on the same server.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../mysql/integration/DriverConnection.h"
#include "ServerConnection.h"

namespace dal::test {

// The message of what action raises; "(no error)" when it raises nothing.
inline String RaisedMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const platform::Exception& e) {
        return e.Message();
    }
    return u"(no error)";
}

class ServerObjectsTest : public testing::Test {
protected:
    void SetUp() override {
        server = testsupport::GetTestServer();
        if (!server) GTEST_SKIP() << "no test server (run through scripts/test)";
        admin = driver_test::NewDriverConnection(*server);
        admin->Connect(u"");
        c = NewServerConnection(*server);
    }
    void TearDown() override {
        if (!admin) return;
        for (auto it = drops.rbegin(); it != drops.rend(); ++it) Exec(*it);
    }

    void Exec(const std::string& sql) { driver_test::QueryRows(*admin, sql); }
    // The rows of a statement as the server holds them, one line per row, cells by tabs.
    std::string Rows(const std::string& sql) {
        std::string text;
        for (const auto& row : driver_test::QueryRows(*admin, sql)) {
            for (size_t i = 0; i < row.size(); ++i) text += (i ? "\t" : "") + row[i];
            text += "\n";
        }
        return text;
    }
    // Runs create now and drop at the end of the test.
    void Make(const std::string& create, const std::string& drop) {
        Exec(drop);
        Exec(create);
        drops.push_back(drop);
    }

    const testsupport::TestServer* server = nullptr;
    std::unique_ptr<TMySQLConnection> admin;
    std::unique_ptr<TMyConnection> c;
    std::vector<std::string> drops;
};

}  // namespace dal::test
