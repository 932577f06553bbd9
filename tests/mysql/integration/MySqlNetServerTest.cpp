#include <gtest/gtest.h>

#include <memory>

#include "mysql/MySqlNet.h"
#include "net/CRVioTcp.h"
#include "platform/TextConvert.h"
#include "support/TestServer.h"

namespace {

// The greeting read through the packet layer, and the server's own error packet when we
// answer it with nonsense: both the framing and the error decoding meet the real server.
TEST(MySqlNetServer, GreetingAndServerErrorPacket) {
    REQUIRE_TEST_SERVER(server);
    auto vio = std::make_unique<dal::TCRVioTcp>(platform::Utf8ToUtf16(server->host), server->port,
                                                dal::ivIPv4);
    vio->SetTimeout(10);
    vio->Connect();
    dal::TMySqlNet net;
    net.SetVio(std::move(vio));
    net.NewCommand();
    net.ReceiveRow();
    EXPECT_EQ(net.ReadByte(), 10);
    EXPECT_NE(net.ReadString().find("MariaDB"), std::string::npos);
    EXPECT_GT(net.ReadInt32(), 0);  // connection id

    // A handshake response too short to parse: the server answers with an error packet.
    net.Clear();
    net.WriteByte(1);
    net.Send();
    try {
        net.ReceiveRow();
        FAIL() << "the server accepted a one-byte handshake response";
    } catch (const dal::EMySqlException& e) {
        EXPECT_TRUE(e.IsServerError());
        EXPECT_GE(e.ErrorCode(), 1000);
        EXPECT_FALSE(e.Message().empty());
    }
}

}  // namespace
