#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "EmbeddedServer.h"
#include "mysql/MyClasses.h"
#include "mysql/MyProps.h"
#include "platform/TextConvert.h"

namespace embedded_test {
namespace {

using platform::String;

// A driver connection with Embedded on runs the server of its parameters inside the process
// and works over it like over any other back end.
TEST(EmbeddedDriverTest, ConnectionWithEmbeddedOnRunsItsServerInProcess) {
    REQUIRE_EMBEDDED_TEMPLATE();
    ScratchFolder scratch;
    const std::string data = scratch.CopyTemplate();
    String params;
    for (const String& line : QuickStartLines(data)) params += line + u"\r\n";
    std::unique_ptr<dal::TMySQLConnection> connection(platform::Create<dal::TMySQLConnection>());
    connection->SetProp(dal::prEmbedded, true);
    connection->SetProp(dal::prEmbParams, params);
    connection->SetProp(dal::prDatabase, String(u"mysql"));

    connection->Connect(u"");
    ASSERT_TRUE(connection->GetConnected());
    EXPECT_EQ(connection->GetMySQLAPI(), &dal::MySQLAPIEmbedded());
    EXPECT_EQ(dal::MySQLAPIEmbedded().ClientsCount(), 1);
    dal::PMYSQL handle = connection->GetMySQL();
    EXPECT_EQ(QueryValue(dal::MySQLAPIEmbedded(), handle, "SELECT @@datadir"), data + "/");
    EXPECT_EQ(QueryValue(dal::MySQLAPIEmbedded(), handle, "SELECT DATABASE()"), "mysql");
    connection->Disconnect();
    EXPECT_EQ(dal::MySQLAPIEmbedded().ClientsCount(), 0);
}

// The client version of an embedded connection is the library's: asking it starts no server
// and counts no connection, before a connect or while one runs.
TEST(EmbeddedDriverTest, ClientVersionStartsNoServerAndCountsNoConnection) {
    REQUIRE_EMBEDDED_TEMPLATE();
    ScratchFolder scratch;
    const std::string data = scratch.CopyTemplate();
    String params;
    for (const String& line : QuickStartLines(data)) params += line + u"\r\n";
    std::unique_ptr<dal::TMySQLConnection> connection(platform::Create<dal::TMySQLConnection>());
    connection->SetProp(dal::prEmbedded, true);
    connection->SetProp(dal::prEmbParams, params);
    connection->SetProp(dal::prDatabase, String(u"mysql"));

    const String version = connection->GetClientVersion();
    EXPECT_FALSE(version.empty());
    EXPECT_EQ(connection->GetClientVersion(), version);
    EXPECT_EQ(dal::MySQLAPIEmbedded().ClientsCount(), 0);
    EXPECT_FALSE(dal::MySQLAPIEmbedded().LoadedMySQLLib());

    connection->Connect(u"");
    EXPECT_EQ(connection->GetClientVersion(), version);
    EXPECT_EQ(dal::MySQLAPIEmbedded().ClientsCount(), 1);
    connection->Disconnect();
    EXPECT_EQ(dal::MySQLAPIEmbedded().ClientsCount(), 0);
}

}  // namespace
}  // namespace embedded_test
