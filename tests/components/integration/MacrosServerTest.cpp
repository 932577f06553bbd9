#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/access/DBAccessMacros.h"
#include "mysql/MyParser.h"
#include "mysql/integration/DriverConnection.h"
#include "platform/TextConvert.h"
#include "support/TestServer.h"

namespace {

using platform::String;
using platform::Utf16ToUtf8;

// What an expanded text means is the server's to say: operators and literals that look like
// references must reach it as they were written, and the values must land where the
// references stood.
TEST(MacrosServer, ExpandedMySQLTextMeansWhatItWasWritten) {
    REQUIRE_TEST_SERVER(server);
    auto c = driver_test::NewDriverConnection(*server);
    c->Connect(u"");

    struct Case {
        const char16_t* sql;
        const char16_t* cond;
        driver_test::Row expected;
    };
    const Case cases[] = {
        {u"SELECT 1 && &Cond, 'x&Cond'", u"0", {"0", "x&Cond"}},
        // Not a reference: the server reads the column Cond, not the macro's 0.
        {u"SELECT 2 &&Cond, \"&Cond\" FROM (SELECT 1 AS Cond) t", u"0", {"1", "&Cond"}},
        {u"SELECT 'it\\'s &Cond' AS a, &Cond AS b", u"7 & 3", {"it's &Cond", "3"}},
        {u"SELECT 5 & &Cond # &Cond\n", u"4", {"4"}},
        {u"SELECT &Cond /* &Cond */ FROM DUAL &WHERE", u"CONCAT('a', 'b')", {"ab"}},
    };
    for (const Case& k : cases) {
        dal::TMacros macros;
        macros.SetParserClass(dal::TMyParser::Class());
        macros.Scan(k.sql);
        if (dal::TMacro* cond = macros.FindMacro(u"Cond")) cond->SetValue(k.cond);
        String text = k.sql;
        macros.Expand(text);
        const std::vector<driver_test::Row> rows = driver_test::QueryRows(*c, Utf16ToUtf8(text));
        ASSERT_EQ(rows.size(), 1u) << Utf16ToUtf8(text);
        EXPECT_EQ(rows[0], k.expected) << Utf16ToUtf8(text);
    }
    c->Disconnect();
}

}  // namespace
