#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ServerObjects.h"
#include "components/access/DBAccessMacros.h"
#include "components/mysql/ZoViridi.h"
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

// A macro change reaches an open query only when its text names the macro: the query is
// closed and, opened again, shows the rows of the new text; a change of a macro the text never
// names leaves the open query and its rows alone.
class MacroChangeServerTest : public dal::test::ServerObjectsTest {};

TEST_F(MacroChangeServerTest, ClosesAnOpenQueryOnlyWhenItsTextNamesTheMacro) {
    Make("CREATE TABLE t_macro_change (id INT PRIMARY KEY)", "DROP TABLE IF EXISTS t_macro_change");
    Exec("INSERT INTO t_macro_change VALUES (1), (2), (3)");
    struct Case {
        const char* what;
        const char16_t* sql;
        const char16_t* macro;
        bool staysOpen;
        int rowsAfter;
    };
    const Case cases[] = {
        {"referenced", u"SELECT id FROM t_macro_change WHERE &Cond", u"Cond", false, 2},
        {"not in the text", u"SELECT id FROM t_macro_change WHERE &Cond", u"Extra", true, 3},
        // The text holds the reference inside a literal: it is not expanded, but it is there.
        {"in a literal", u"SELECT id, '&Extra' AS e FROM t_macro_change WHERE &Cond", u"Extra",
         false, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::unique_ptr<dal::TMyQuery> query(platform::Create<dal::TMyQuery>());
        query->SetConnection(c.get());
        query->GetSQL().SetText(k.sql);
        query->MacroByName(u"Cond")->SetValue(u"id > 0");
        dal::TMacro* extra = query->GetMacros().Add();
        extra->SetName(u"Extra");
        query->Open();
        ASSERT_EQ(query->GetRecordCount(), 3);

        query->MacroByName(k.macro)->SetValue(k.macro == String(u"Cond") ? u"id > 1" : u"1");
        EXPECT_EQ(query->GetActive(), k.staysOpen);
        if (!query->GetActive()) query->Open();
        EXPECT_EQ(query->GetRecordCount(), k.rowsAfter);
    }
}

}  // namespace
