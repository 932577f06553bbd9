// The client-library back end against the test server: parameters of prepared statements
// arrive as they were given, text rows keep the NUL bytes of binary values, and a default
// connection to "localhost" with a port goes by TCP.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DriverConnection.h"
#include "mysql/MyClasses.h"
#include "platform/DateUtils.h"
#include "platform/TextConvert.h"
#include "platform/Variants.h"

namespace {

using namespace driver_test;
using dal::TMySQLCommand;
using platform::String;
using platform::Variant;

Connection OpenClient(const testsupport::TestServer& server) {
    Connection c = NewConnection(server, BackEnd::Client);
    c->SetProp(dal::prUseUnicode, true);
    c->Connect(u"");
    return c;
}

// Each value goes into its own column of a row by a prepared INSERT and is read back as the
// server stored it.
TEST(MySqlClientBinds, PreparedParametersArriveAsGiven) {
    REQUIRE_TEST_SERVER(server);
    Connection c = OpenClient(*server);
    c->ExecCommand(u"DROP TABLE IF EXISTS client_binds");
    c->ExecCommand(
        u"CREATE TABLE client_binds (k INT, w VARCHAR(10) CHARACTER SET utf8mb4, t TIME(3), "
        u"u BIGINT UNSIGNED, d DATE, dt DATETIME(3), b VARBINARY(8))");
    struct Case {
        const char16_t* column;
        uint16_t dataType;
        Variant value;
        const char* read;  // the SELECT of the stored value
        std::string expected;
    };
    const Case cases[] = {
        // Three characters reserve nine bytes; the exact byte count is sent.
        {u"w", dal::dtWStr, Variant(String(u"\u00E4\u00FC\u20AC")),
         "CONCAT(w, '|', OCTET_LENGTH(w))", "\xC3\xA4\xC3\xBC\xE2\x82\xAC|7"},
        {u"w", dal::dtWStr, Variant(String(u"abc")), "CONCAT(w, '|', OCTET_LENGTH(w))", "abc|3"},
        {u"t", dal::dtTime, Variant(platform::TDateTime(platform::EncodeTime(13, 45, 30, 250))),
         "t", "13:45:30.250"},
        {u"u", dal::dtUInt64, Variant(18446744073709551615ULL), "u", "18446744073709551615"},
        {u"d", dal::dtDate, Variant(platform::TDateTime(platform::EncodeDate(2024, 2, 29))), "d",
         "2024-02-29"},
        {u"dt", dal::dtDateTime,
         Variant(platform::TDateTime(platform::EncodeDateTime(1999, 12, 31, 23, 59, 58, 125))),
         "dt", "1999-12-31 23:59:58.125"},
        {u"b", dal::dtVarBytes, Variant(platform::AnsiString("a\0b", 3)), "HEX(b)", "610062"},
    };
    int key = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.read);
        ++key;
        std::unique_ptr<TMySQLCommand> command(platform::Create<TMySQLCommand>());
        command->SetConnection(c.get());
        c->InitCommandProp(command.get());
        command->SetSQL(u"INSERT INTO client_binds (k, " + String(k.column) + u") VALUES (:k, :v)");
        command->Prepare();
        dal::TParamDesc* keyParam = command->GetParams().ParamByName(u"k");
        keyParam->SetDataType(dal::dtInt32);
        keyParam->SetValue(Variant(key));
        dal::TParamDesc* value = command->GetParams().ParamByName(u"v");
        value->SetDataType(k.dataType);
        value->SetValue(k.value);
        command->Execute();
        command->Unprepare();
        EXPECT_EQ(QueryValue(*c, std::string("SELECT ") + k.read +
                                     " FROM client_binds WHERE k = " + std::to_string(key)),
                  k.expected);
    }
    c->ExecCommand(u"DROP TABLE client_binds");
}

// Values are as long as the row says, whatever bytes they hold.
TEST(MySqlClientRows, NulBytesOfBinaryValuesAreKept) {
    REQUIRE_TEST_SERVER(server);
    Connection c = OpenClient(*server);
    const std::vector<Row> expected = {
        {std::string("a\0b\0", 4), std::string("\0\xFF\0", 3), "", "NULL"}};
    EXPECT_EQ(QueryRows(*c, "SELECT CAST(x'610062' AS BINARY(4)), x'00FF00', '', NULL"), expected);
}

// Where a long value first differs from the one expected; empty when they are equal.
std::string Difference(const std::string& actual, const std::string& expected) {
    if (actual == expected) return "";
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    return "length " + std::to_string(actual.size()) + " (expected " +
           std::to_string(expected.size()) + "), first difference at byte " + std::to_string(at);
}

// A prepared statement's values longer than their fetch slot (a BLOB piece) are read in full,
// each as long as it is, row after row.
TEST(MySqlClientRows, PreparedLongValuesAreReadInFull) {
    REQUIRE_TEST_SERVER(server);
    Connection c = OpenClient(*server);
    std::unique_ptr<dal::TMySQLRecordSet> rs(platform::Create<dal::TMySQLRecordSet>());
    rs->SetConnection(c.get());
    rs->SetSQL(
        u"SELECT n, REPEAT(CHAR(64 + n), 70000 * n) AS t, CAST(REPEAT(x'00FF', 40000 * n) AS "
        u"BINARY(160000)) AS b FROM (SELECT 1 AS n UNION ALL SELECT 2) AS k ORDER BY n");
    c->InitRecordSetProp(rs.get());
    rs->SetProp(dal::prFetchAll, true);
    rs->Prepare();
    rs->Open();
    void* record = nullptr;
    auto freeRecord = rs->AllocTempRecBuf(record);
    rs->SetToBegin();
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        rs->GetNextRecord(record);
        ASSERT_FALSE(rs->GetEof());
        dal::TFieldDesc* text = rs->GetFields()->FindField(u"t");
        dal::TFieldDesc* bytes = rs->GetFields()->FindField(u"b");
        ASSERT_TRUE(text && bytes);
        EXPECT_EQ(Difference(std::string(rs->GetBlob(text, record)->GetAsAnsiString()),
                             std::string(size_t(70000 * n), char(64 + n))),
                  "");
        std::string expected;
        for (int i = 0; i < 40000 * n; ++i) expected += std::string("\0\xFF", 2);
        expected.resize(160000, '\0');  // BINARY pads with NUL bytes
        EXPECT_EQ(Difference(std::string(rs->GetBlob(bytes, record)->GetAsAnsiString()), expected),
                  "");
    }
    rs->GetNextRecord(record);
    EXPECT_TRUE(rs->GetEof());
    rs->Close();
    EXPECT_EQ(QueryValue(*c, "SELECT 'ready'"), "ready");
}

// "localhost" would be the library's default Unix socket, where the port means nothing; a
// connection without a protocol reaches the server's port as the direct back end does.
TEST(MySqlClientConnect, DefaultProtocolReachesThePortByTcp) {
    REQUIRE_TEST_SERVER(server);
    Connection c = NewConnection(*server, BackEnd::Client);
    c->SetProp(dal::prServer, String(u"localhost"));
    c->Connect(u"");
    EXPECT_TRUE(c->GetConnected());
    const std::string host =
        platform::Utf16ToUtf8(c->GetMySQLAPI()->mysql_get_host_info(c->GetMySQL()));
    EXPECT_NE(host.find("TCP/IP"), std::string::npos) << host;
    EXPECT_EQ(QueryValue(*c, "SELECT @@port"), std::to_string(server->port));
}

}  // namespace
