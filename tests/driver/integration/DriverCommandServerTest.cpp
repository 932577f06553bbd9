/*
 * Runs command texts with named parameters through the driver's parser and then has a live MariaDB
 * server prepare and execute the result. Setting the SQL on a FakeCommand leaves a text with
 * placeholders and a list of parameter descriptors. Each descriptor gets its value by name, and
 * the values are passed on by position, so the order of the descriptors must be that of the
 * placeholders. The server's own placeholder count and the row it returns then confirm that real
 * references were replaced and that colons in literals and comments were left alone.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MariaStatement.h"
#include "driver/CRAccess.h"
#include "driver/FakeDriver.h"
#include "platform/TextConvert.h"
#include "platform/Variants.h"
#include "support/TestServer.h"

namespace {

using dal::test::FakeCommand;
using mariastatement::Row;
using platform::Utf16ToUtf8;
using platform::Variant;

struct ServerCase {
    const char* name;
    const char16_t* sql;                    // the text as a user writes it, with :name references
    // Keys are spelled as the descriptor reports the name: without the colon or the backquotes
    // ("Order Id"), but with a leading at sign ("@v").
    std::map<std::string, Variant> values;  // one value per parameter name
    Row expected;                           // the one row the server returns
};

mariastatement::Value ToClientValue(const Variant& value) {
    mariastatement::Value out;
    // Empty and Null both give the default Value, whose kind is Null; in the @v case this makes IS
    // NULL return 1.
    if (value.IsEmpty() || value.IsNull()) return out;
    if (platform::VarIsOrdinal(value)) {
        out.kind = mariastatement::Value::Integer;
        out.integer = value.AsInt64();
        return out;
    }
    out.kind = mariastatement::Value::Text;
    out.text = Utf16ToUtf8(value.AsString());
    return out;
}

// Names the case instead of dumping its bytes.
void PrintTo(const ServerCase& c, std::ostream* os) {
    *os << c.name;
}

class DriverCommandServer : public ::testing::TestWithParam<ServerCase> {};

TEST_P(DriverCommandServer, ParsedTextIsPreparedAndExecutedByTheServer) {
    REQUIRE_TEST_SERVER(server);
    const ServerCase& c = GetParam();
    std::unique_ptr<FakeCommand> command(platform::Create<FakeCommand>());
    command->SetSQL(c.sql);

    // One value per descriptor, in placeholder order.
    std::vector<mariastatement::Value> values;
    ASSERT_EQ(command->GetParamsInfo().Count(), command->GetParams().Count());
    for (int i = 0; i < command->GetParamsInfo().Count(); ++i) {
        dal::TParamDesc* param = command->GetParamsInfo().GetItem(i)->ParamRef;
        ASSERT_NE(param, nullptr);
        auto found = c.values.find(Utf16ToUtf8(param->GetName()));
        ASSERT_NE(found, c.values.end()) << "no value for " << Utf16ToUtf8(param->GetName());
        param->SetValue(found->second);
        // Read back from the descriptor rather than from the map, so that the value bound is the
        // one the parameter holds after SetValue.
        values.push_back(ToClientValue(param->GetValue()));
    }

    mariastatement::Server target{server->host, server->port, server->user, server->password,
                                  server->database};
    mariastatement::Outcome out =
        mariastatement::Execute(target, Utf16ToUtf8(command->GetSQL()), values);
    // A count that differs from the number of values already fails here, with both numbers in the
    // message.
    ASSERT_TRUE(out.ok) << out.error << "\n" << Utf16ToUtf8(command->GetSQL());
    EXPECT_EQ(out.parameterCount, unsigned(command->GetParams().Count()));
    ASSERT_EQ(out.rows.size(), 1u);
    EXPECT_EQ(out.rows[0], c.expected);
}

// Each case yields one row. In the repeated-name case :v occurs twice and :from once, so three
// values are bound: 'x', 'x' and 'z'. Of the rows x, y and z two match, hence the count "2".
INSTANTIATE_TEST_SUITE_P(
    Texts, DriverCommandServer,
    ::testing::Values(
        ServerCase{"ColonInALiteralStays",
                   u"SELECT p.name, ':literal' AS tag FROM (SELECT 1 AS id, 'Ann' AS name "
                   u"UNION ALL SELECT 2, 'Bob') p WHERE p.id = :ID AND p.name <> :Skip",
                   {{"ID", Variant(2)}, {"Skip", Variant(platform::String(u"Ann"))}},
                   {"Bob", ":literal"}},
        ServerCase{"ColonsInCommentsStay",
                   u"SELECT /* :not_this */ CONCAT(:first, '-', :second) AS joined "
                   u"-- :nor_this\n",
                   {{"first", Variant(platform::String(u"a:b"))},
                    {"second", Variant(platform::String(u"\u03a9"))}},
                   {"a:b-\xce\xa9"}},
        ServerCase{"QuotedNumberedAndAtNames",
                   u"SELECT :`Order Id` * 2 AS doubled, :1st + 1 AS next, :@v IS NULL AS none",
                   {{"Order Id", Variant(21)}, {"1st", Variant(4)}, {"@v", platform::Null()}},
                   {"42", "5", "1"}},
        ServerCase{
            "RepeatedAndKeywordNames",
            u"SELECT COUNT(*) FROM (SELECT 'x' AS v UNION ALL SELECT 'y' UNION ALL "
            u"SELECT 'z') t WHERE v = :v OR v = :v OR v = :from",
            {{"v", Variant(platform::String(u"x"))}, {"from", Variant(platform::String(u"z"))}},
            {"2"}}),
    [](const ::testing::TestParamInfo<ServerCase>& info) { return info.param.name; });

}  // namespace
