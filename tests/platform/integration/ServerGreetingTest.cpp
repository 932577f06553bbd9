// The test server answers a bare TCP connection with a protocol-10 greeting.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/TestServer.h"

TEST(ServerGreeting, PlainSocketReadsProtocol10AndVersionText) {
    REQUIRE_TEST_SERVER(server);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(server->port));
    // Takes a dotted IPv4 address only; a host name would not be resolved.
    inet_pton(AF_INET, server->host.c_str(), &address.sin_addr);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    unsigned char header[4];
    // TCP may deliver fewer bytes than asked for; MSG_WAITALL waits for the whole header.
    ASSERT_EQ(recv(fd, header, 4, MSG_WAITALL), 4);
    // The length is three bytes, lowest first: 4A 00 00 is 74. It counts the payload without this
    // header.
    size_t length = header[0] | (header[1] << 8) | (header[2] << 16);
    EXPECT_EQ(header[3], 0) << "greeting is packet 0";
    ASSERT_GT(length, 10u);
    std::string payload(length, '\0');
    ASSERT_EQ(recv(fd, payload.data(), length, MSG_WAITALL), ssize_t(length));
    close(fd);

    EXPECT_EQ(static_cast<unsigned char>(payload[0]), 10) << "protocol version";
    // The version text follows the protocol byte and ends at a zero byte, where this constructor
    // stops; the rest of the greeting is left out.
    std::string version(payload.c_str() + 1);
    EXPECT_NE(version.find("MariaDB"), std::string::npos) << version;
    EXPECT_TRUE(isdigit(static_cast<unsigned char>(version[0]))) << version;
}
