#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/CRVioTcp.h"
#include "platform/TextConvert.h"
#include "support/TestServer.h"

namespace {

// The server speaks first: its greeting arrives over our channel as one packet with
// sequence number 0, protocol version 10 and a NUL-terminated version text.
TEST(CRVioTcpServer, ReadsTheServerGreeting) {
    REQUIRE_TEST_SERVER(server);
    dal::TCRVioTcp vio(platform::Utf8ToUtf16(server->host), server->port, dal::ivIPBoth);
    vio.SetTimeout(10);
    vio.Connect();
    EXPECT_EQ(platform::Utf16ToUtf8(vio.GetRemoteIP()), server->host);

    uint8_t header[4];
    ASSERT_EQ(vio.Read(header, 0, 4), 4) << platform::Utf16ToUtf8(vio.GetLastError());
    int length = header[0] | (header[1] << 8) | (header[2] << 16);
    EXPECT_EQ(header[3], 0);
    ASSERT_GT(length, 40);
    ASSERT_LT(length, 1024);
    std::vector<uint8_t> payload(static_cast<size_t>(length));
    ASSERT_EQ(vio.Read(payload.data(), 0, length), length);
    EXPECT_EQ(payload[0], 10);
    std::string version(reinterpret_cast<const char*>(payload.data() + 1));
    EXPECT_NE(version.find("MariaDB"), std::string::npos) << version;
    vio.Close();
    EXPECT_FALSE(vio.GetConnected());
}

}  // namespace
