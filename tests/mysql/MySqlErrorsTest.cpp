/*
 * Checks how EMySqlException builds its message from a code, a detail text and format arguments. A
 * code outside the client table gives an empty message when it brings no text, while server errors
 * and protocol codes keep their own. One loop compares message, code and server flag for all
 * cases, and a last test reads the table directly.
 */
#include <gtest/gtest.h>

#include "mysql/MySqlErrors.h"
#include "platform/TextConvert.h"

namespace {

using dal::EMySqlException;

std::string Utf8(const platform::String& s) {
    return platform::Utf16ToUtf8(s);
}

TEST(EMySqlException, MessagesFollowTheClientErrorTable) {
    // A detail text usually follows the table's text on a new line, but for 2003 it replaces it.
    struct Case {
        const char* name;
        EMySqlException error;
        const char* message;
        int code;
        bool server;
    };
    // The format cuts the host at 64 characters, so 70 come out as 64. This string must outlive
    // the cases, which keep only its c_str pointer.
    const std::string host64 = std::string(64, 'h') + " via TCP/IP";
    const Case cases[] = {
        {"table text", EMySqlException(2006), "MySQL server has gone away", 2006, false},
        {"below the table", EMySqlException(1999), "", 1999, false},
        {"above the table", EMySqlException(2048), "", 2048, false},
        {"last entry", EMySqlException(2047), "Invalid connection handle", 2047, false},
        {"detail on a new line", EMySqlException(2013, u"Error on data reading"),
         "Lost connection to MySQL server during query\r\nError on data reading", 2013, false},
        {"server error alone", EMySqlException(1045, u"#28000Access denied", true),
         "#28000Access denied", 1045, true},
        {"formatted", EMySqlException(2007, {9, 10}, u""),
         "Protocol mismatch. Server Version = 9 Client Version = 10", 2007, false},
        {"2003 with transport text", EMySqlException(2003, {u"db", 10061}, u"refused"), "refused",
         2003, false},
        {"2003 without", EMySqlException(2003, {u"db", 10061}, u""),
         "Can't connect to MySQL server on 'db' (10061)", 2003, false},
        {"width and precision", EMySqlException(2011, {platform::String(70, u'h')}, u""),
         host64.c_str(), 2011, false},
        {"protocol code keeps its own text", EMySqlException(1156, u"out of order"), "out of order",
         1156, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8(c.error.Message()), c.message);
        EXPECT_EQ(c.error.ErrorCode(), c.code);
        EXPECT_EQ(c.error.IsServerError(), c.server);
    }
}

TEST(EMySqlException, TableKeepsDoubleBlanks) {
    // The two blanks after the semicolon belong to the text.
    EXPECT_EQ(Utf8(dal::ClientErrorText(2014)),
              "Commands out of sync;  You can't run this command now");
    EXPECT_EQ(Utf8(dal::ClientErrorText(2027)), "Malformed packet");
}

}  // namespace
