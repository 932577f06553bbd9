// A dataset writes one UPDATE text for every post of the same fields and keeps it: whatever
// changes between two posts that the text is made of must give the second post a new text,
// and the server must hold what the second post wrote.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "ServerObjects.h"
#include "components/access/DBAccessDataSetOptions.h"
#include "components/access/DBAccessUtils.h"
#include "components/mysql/ZoViridi.h"
#include "platform/Fields.h"
#include "platform/Objects.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

class UpdateTextServerTest : public ServerObjectsTest {
protected:
    void SetUp() override {
        ServerObjectsTest::SetUp();
        if (!server) return;
        // Each test its own tables: ctest runs them side by side.
        const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
        table = "upd_text_" + std::to_string(std::hash<std::string>()(test) % 1000000);
        other = table + "_b";
        for (const std::string& name : {table, other})
            Make("CREATE TABLE " + name + " (id INT)", "DROP TABLE IF EXISTS " + name);
        my.reset(platform::Create<TMyConnection>());
        my->SetServer(Utf8ToUtf16(server->host));
        my->SetUsername(Utf8ToUtf16(server->user));
        my->SetPassword(Utf8ToUtf16(server->password));
        my->SetPort(server->port);
        my->SetDatabase(Utf8ToUtf16(server->database));
        my->GetOptions().SetUseUnicode(true);
        my->SetLoginPrompt(false);
    }

    // No primary key: every column is part of the condition, so a Null matters.
    void MakeRows() {
        for (const std::string& name : {table, other}) {
            Exec("DROP TABLE IF EXISTS " + name);
            Exec("CREATE TABLE " + name + " (id INT, name VARCHAR(20), city VARCHAR(20))");
            Exec("INSERT INTO " + name +
                 " VALUES (1, 'one', 'Oslo'), (2, 'two', NULL), (3, 'three', 'Rome')");
        }
    }
    // The text of the last statement the dataset's updater ran.
    static std::string LastUpdateText(TCustomDADataSet& ds) {
        return Utf16ToUtf8(TDBAccessUtils::GetSQL(TDBAccessUtils::GetUpdateQuery(&ds)).Text());
    }
    static void Edit(TCustomDADataSet& ds, int id, const char16_t* field, const char16_t* value) {
        ASSERT_TRUE(ds.Locate(u"id", platform::Variant(id), {}));
        ds.Edit();
        ds.FieldByName(field)->SetAsString(value);
        ds.Post();
    }

public:
    // For the changes of a case, which run between two posts.
    void Run(const std::string& sql) { Exec(sql); }
    std::string table;
    std::string other;

protected:
    std::unique_ptr<TMyConnection> my;
};

struct Between {
    const char* name;
    // What changes after the first post (row 1's name); then `field` of row `id` is posted.
    std::function<void(UpdateTextServerTest&, TMyQuery&)> change;
    int id;
    const char16_t* field;
    const char* textHas;     // in the second post's text
    const char* textHasNot;  // not in it
    const char* rows;        // of the table the second post wrote to, afterwards
    bool otherTable;
};

TEST_F(UpdateTextServerTest, EveryChangeTheTextIsMadeOfGivesTheNextPostANewText) {
    auto nothing = [](UpdateTextServerTest&, TMyQuery&) {};
    const Between cases[] = {
        {"another field", nothing, 3, u"city", "SET\r\n  city = ", "SET\r\n  name",
         "1\tuno\tOslo\n2\ttwo\tNULL\n3\tthree\tnew\n", false},
        {"a Null in the condition", nothing, 2, u"name", "city IS NULL",
         "city = ", "1\tuno\tOslo\n2\tnew\tNULL\n3\tthree\tRome\n", false},
        {"key fields", [](UpdateTextServerTest&, TMyQuery& q) { q.SetKeyFields(u"id"); }, 3,
         u"name", "WHERE\r\n  id = ", "city", "1\tuno\tOslo\n2\ttwo\tNULL\n3\tnew\tRome\n", false},
        {"all fields written",
         [](UpdateTextServerTest&, TMyQuery& q) { q.GetOptions().SetUpdateAllFields(true); }, 3,
         u"name", "SET\r\n  id = ", "(none)", "1\tuno\tOslo\n2\ttwo\tNULL\n3\tnew\tRome\n", false},
        {"quoted names",
         [](UpdateTextServerTest&, TMyQuery& q) { q.GetOptions().SetQuoteNames(true); }, 3, u"name",
         "`name` = ", "(none)", "1\tuno\tOslo\n2\ttwo\tNULL\n3\tnew\tRome\n", false},
        {"reopened on another table",
         [](UpdateTextServerTest& t, TMyQuery& q) {
             q.Close();
             q.GetSQL().SetText(Utf8ToUtf16("SELECT * FROM " + t.other));
             q.Open();
         },
         3, u"name", "_b", "(none)", "1\tone\tOslo\n2\ttwo\tNULL\n3\tnew\tRome\n", true},
        {"column renamed and reopened",
         [](UpdateTextServerTest& t, TMyQuery& q) {
             q.Close();
             t.Run("ALTER TABLE " + t.table + " CHANGE name label VARCHAR(20)");
             q.Open();
         },
         3, u"label", "label = ", "name", "1\tuno\tOslo\n2\ttwo\tNULL\n3\tnew\tRome\n", false},
    };
    for (const Between& c : cases) {
        SCOPED_TRACE(c.name);
        MakeRows();
        std::unique_ptr<TMyQuery> q(platform::Create<TMyQuery>());
        q->SetConnection(my.get());
        q->GetSQL().SetText(Utf8ToUtf16("SELECT * FROM " + table));
        q->Open();
        Edit(*q, 1, u"name", u"uno");
        const std::string first = LastUpdateText(*q);
        c.change(*this, *q);
        Edit(*q, c.id, c.field, u"new");
        const std::string second = LastUpdateText(*q);
        EXPECT_NE(second, first);
        EXPECT_NE(second.find(c.textHas), std::string::npos) << second;
        EXPECT_EQ(second.find(c.textHasNot), std::string::npos) << second;
        EXPECT_EQ(Rows("SELECT * FROM " + (c.otherTable ? other : table) + " ORDER BY id"), c.rows);
    }
}

// The same fields of other records, with no Null in the condition, share one text; every
// record still gets its own values.
TEST_F(UpdateTextServerTest, PostsOfTheSameFieldsShareTheTextAndWriteTheirOwnValues) {
    MakeRows();
    std::unique_ptr<TMyQuery> q(platform::Create<TMyQuery>());
    q->SetConnection(my.get());
    q->GetSQL().SetText(Utf8ToUtf16("SELECT * FROM " + table));
    q->Open();
    Edit(*q, 1, u"name", u"uno");
    const std::string first = LastUpdateText(*q);
    Edit(*q, 3, u"name", u"tres");
    EXPECT_EQ(LastUpdateText(*q), first);
    Edit(*q, 1, u"name", u"ein");
    EXPECT_EQ(Rows("SELECT * FROM " + table + " ORDER BY id"),
              "1\tein\tOslo\n2\ttwo\tNULL\n3\ttres\tRome\n");
}

// Posts of one statement also share its parameters, each post writing its own values into
// them, Nulls included; a parameter changed from outside since is made anew before the next
// post, and the server holds every post's values.
TEST_F(UpdateTextServerTest, PostsOfTheSameStatementWriteTheirValuesIntoItsParameters) {
    MakeRows();
    std::unique_ptr<TMyQuery> q(platform::Create<TMyQuery>());
    q->SetConnection(my.get());
    q->SetKeyFields(u"id");
    q->GetSQL().SetText(Utf8ToUtf16("SELECT * FROM " + table));
    q->Open();
    auto params = [&q]() -> TDAParams& {
        return TDBAccessUtils::GetParams(TDBAccessUtils::GetUpdateQuery(q.get()));
    };
    Edit(*q, 1, u"name", u"uno");
    ASSERT_EQ(params().Count(), 2);
    TDAParam* kept = params().Items(0);

    ASSERT_TRUE(q->Locate(u"id", platform::Variant(3), {}));
    q->Edit();
    q->FieldByName(u"name")->Clear();
    q->Post();
    EXPECT_EQ(params().Items(0), kept);
    EXPECT_TRUE(params().Items(0)->GetIsNull());
    Edit(*q, 2, u"name", u"dos");
    EXPECT_EQ(params().Items(0), kept);
    EXPECT_EQ(params().Items(0)->GetValue().AsString(), u"dos");

    params().Items(0)->SetNational(true);
    Edit(*q, 3, u"name", u"tres");
    EXPECT_FALSE(params().Items(0)->GetNational());
    EXPECT_EQ(params().Items(0)->GetValue().AsString(), u"tres");
    EXPECT_EQ(Rows("SELECT * FROM " + table + " ORDER BY id"),
              "1\tuno\tOslo\n2\tdos\tNULL\n3\ttres\tRome\n");
}

}  // namespace
}  // namespace dal::test
