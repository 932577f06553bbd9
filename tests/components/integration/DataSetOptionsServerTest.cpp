// Dataset options and the dataset service on open datasets of the test server: the options
// that need a closed dataset, the ones that reopen it, the read-only marks of a join, field
// origins and the key columns read from the catalogue.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ServerObjects.h"
#include "components/access/DBAccessDataSet.h"
#include "components/access/DBAccessDataSetOptions.h"
#include "components/access/DBAccessDataSetService.h"
#include "platform/DataSetTypes.h"
#include "platform/Streams.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

// Drives option setters and dataset service calls against live tables and checks how a dataset
// answers: by refusing, closing, reopening or carrying on. The fixture owns one dataset in ds,
// built on the connection c of the base fixture. A test makes its tables first, calls NewDataSet,
// sets what has to be set while the dataset is closed, and then opens it. NewDataSet replaces ds,
// so a reference from an earlier call dangles after the next one. Service works on the current ds
// and therefore needs a NewDataSet call before it.
class DataSetOptionsServer : public ServerObjectsTest {
protected:
    void SetUp() override {
        ServerObjectsTest::SetUp();
        // The check lets a set-up that left c empty pass through here without a null dereference.
        if (c) c->GetOptions().SetUseUnicode(true);
    }
    void TearDown() override {
        // The dataset was given a raw pointer to the connection, so it has to go before the base
        // class takes its own objects down.
        ds.reset();
        ServerObjectsTest::TearDown();
    }
    // The two tables of a join: clubs and their members.
    void MakeClubsAndMembers(const std::string& prefix) {
        Make("CREATE TABLE " + prefix + "_club (ID INT PRIMARY KEY, Name VARCHAR(40))",
             "DROP TABLE IF EXISTS " + prefix + "_club");
        Make("CREATE TABLE " + prefix +
                 "_member (MID INT PRIMARY KEY, ClubID INT, Nick VARCHAR(40))",
             "DROP TABLE IF EXISTS " + prefix + "_member");
        Exec("INSERT INTO " + prefix + "_club VALUES (1, 'Rowing'), (2, 'Chess')");
        // Each member belongs to one club, so the join on ClubID gives two rows: ann with Rowing
        // and bob with Chess.
        Exec("INSERT INTO " + prefix + "_member VALUES (10, 1, 'ann'), (11, 2, 'bob')");
    }
    TCustomDADataSet& NewDataSet(const std::string& sql) {
        // The new dataset is created before reset deletes the old one, so both exist for a moment.
        ds.reset(platform::Create<TCustomDADataSet>(nullptr));
        ds->SetConnection(c.get());
        ds->GetSQL().SetText(Utf8ToUtf16(sql));
        return *ds;
    }
    TDADataSetService& Service() {
        // A dynamic_cast of a null pointer gives null again, so a missing service and one of
        // another type both end in the exception below.
        auto* service = dynamic_cast<TDADataSetService*>(ds->GetDataSetService());
        if (service == nullptr) throw std::runtime_error("no dataset service");
        return *service;
    }

    std::unique_ptr<TCustomDADataSet> ds;
};

// A setter and whether an open dataset refuses it.
struct OpenSetterCase {
    const char* name;
    std::function<void(TCustomDADataSet&)> set;
    // True when set must raise the "dataset open" error, false when it must return normally.
    bool refused;
};

TEST_F(DataSetOptionsServer, OpenDataSetRefusesOnlyTheOptionsThatChangeItsLayout) {
    Make("CREATE TABLE dso_open (ID INT PRIMARY KEY, Name VARCHAR(20))",
         "DROP TABLE IF EXISTS dso_open");
    Exec("INSERT INTO dso_open VALUES (1, 'a')");
    const OpenSetterCase cases[] = {
        {"LongStrings", [](auto& d) { d.GetOptions()->SetLongStrings(false); }, true},
        {"FlatBuffers", [](auto& d) { d.GetOptions()->SetFlatBuffers(true); }, true},
        {"CompressBlobMode", [](auto& d) { d.GetOptions()->SetCompressBlobMode(cbClient); }, true},
        {"LocalMasterDetail", [](auto& d) { d.GetOptions()->SetLocalMasterDetail(true); }, true},
        {"FieldsOrigin", [](auto& d) { d.GetOptions()->SetFieldsOrigin(true); }, true},
        {"DefaultValues", [](auto& d) { d.GetOptions()->SetDefaultValues(true); }, true},
        {"ExtendedFieldsInfo", [](auto& d) { d.GetOptions()->SetExtendedFieldsInfo(true); }, true},
        {"EnableBCD", [](auto& d) { d.GetOptions()->SetEnableBCD(true); }, true},
        {"EnableFMTBCD", [](auto& d) { d.GetOptions()->SetEnableFMTBCD(true); }, true},
        {"InsertAllSetFields", [](auto& d) { d.GetOptions()->SetInsertAllSetFields(true); }, true},
        {"CacheCalcFields", [](auto& d) { d.GetOptions()->SetCacheCalcFields(true); }, true},
        {"SmartFetch.Enabled", [](auto& d) { d.GetSmartFetchOptions()->SetEnabled(true); }, true},
        {"SmartFetch.LiveBlock", [](auto& d) { d.GetSmartFetchOptions()->SetLiveBlock(false); },
         true},
        {"SmartFetch.PrefetchedFields",
         [](auto& d) { d.GetSmartFetchOptions()->SetPrefetchedFields(u"Name"); }, true},
        {"StrictUpdate", [](auto& d) { d.GetOptions()->SetStrictUpdate(false); }, false},
        {"QueryRecCount", [](auto& d) { d.GetOptions()->SetQueryRecCount(true); }, false},
        {"UpdateBatchSize", [](auto& d) { d.GetOptions()->SetUpdateBatchSize(8); }, false},
        {"SetFieldsReadOnly", [](auto& d) { d.GetOptions()->SetSetFieldsReadOnly(false); }, false},
        {"FullRefresh", [](auto& d) { d.GetOptions()->SetFullRefresh(true); }, false},
        {"TrimVarChar", [](auto& d) { d.GetOptions()->SetTrimVarChar(true); }, false},
    };
    for (const OpenSetterCase& k : cases) {
        SCOPED_TRACE(k.name);
        // A new dataset for each case keeps an option accepted in one case from reaching the next.
        TCustomDADataSet& d = NewDataSet("SELECT ID, Name FROM dso_open");
        d.Open();
        try {
            k.set(d);
            // Reached only when the setter returned, so the case must not be marked as refused.
            // The handler checks the reverse. An exception of a type not derived from
            // EDatabaseError leaves the loop and fails the test.
            EXPECT_FALSE(k.refused);
        } catch (const platform::EDatabaseError& e) {
            EXPECT_TRUE(k.refused) << Utf16ToUtf8(e.Message());
            EXPECT_EQ(e.Message(), platform::dbmsg::DataSetOpen);
        }
        // Holds for both outcomes: a refusal must not close the dataset, and an accepted option
        // must leave its row readable.
        EXPECT_TRUE(d.GetActive());
        EXPECT_EQ(d.FieldByName(u"Name")->GetAsString(), u"a");
    }
}

TEST_F(DataSetOptionsServer, QuoteNamesReopensTheOpenDataSetAndQuotesNames) {
    MakeClubsAndMembers("dso_q");
    std::unique_ptr<TCustomDADataSet> master(platform::Create<TCustomDADataSet>(nullptr));
    master->SetConnection(c.get());
    master->GetSQL().SetText(u"SELECT ID, Name FROM dso_q_club ORDER BY ID");
    std::unique_ptr<platform::TDataSource> source(platform::Create<platform::TDataSource>(nullptr));
    source->SetDataSet(master.get());
    master->Open();
    int opens = 0;
    // Attached after the first Open, so the counter starts at 0 and shows just the reopens that
    // the option causes.
    master->AfterOpen = [&](platform::TDataSet*) { ++opens; };
    EXPECT_EQ(master->QuoteName(u"Name"), u"Name");

    master->GetOptions()->SetQuoteNames(true);
    EXPECT_EQ(opens, 1) << "the open dataset reopens";
    EXPECT_TRUE(master->GetActive());
    EXPECT_EQ(master->FieldByName(u"Name")->GetAsString(), u"Rowing");
    EXPECT_EQ(master->QuoteName(u"Name"), u"`Name`");
    master->GetOptions()->SetQuoteNames(true);
    EXPECT_EQ(opens, 1) << "the same value does nothing";

    // The link condition of a closed detail follows the option as well.
    TCustomDADataSet& detail = NewDataSet("SELECT MID, ClubID, Nick FROM dso_q_member");
    detail.SetMasterSource(source.get());
    detail.SetMasterFields(u"ID");
    detail.SetDetailFields(u"ClubID");
    EXPECT_EQ(detail.FinalSQL().find(u"`ClubID`"), String::npos);
    detail.GetOptions()->SetQuoteNames(true);
    // Setting the option on a closed dataset changes the text it would send, but must not open it.
    EXPECT_FALSE(detail.GetActive());
    EXPECT_NE(detail.FinalSQL().find(u"`ClubID`"), String::npos) << Utf16ToUtf8(detail.FinalSQL());
    master->Close();
}

TEST_F(DataSetOptionsServer, AddingAMapRuleClosesTheOpenDataSetAndAppliesAtTheNextOpen) {
    Make("CREATE TABLE dso_rule (ID INT PRIMARY KEY, Code INT)", "DROP TABLE IF EXISTS dso_rule");
    Exec("INSERT INTO dso_rule VALUES (1, 42)");
    TCustomDADataSet& d = NewDataSet("SELECT ID, Code FROM dso_rule");
    d.Open();
    // Looks the description up anew at each call, so that no pointer from before the close is used
    // after the reopen.
    auto codeDesc = [&] { return dynamic_cast<TCRFieldDesc*>(d.GetFieldDesc(u"Code")); };
    ASSERT_NE(codeDesc(), nullptr);
    EXPECT_EQ(codeDesc()->GetMapRule(), nullptr);
    d.GetDataTypeMap().AddRule(u"Code", 0, -1, -1, -1, -1, platform::ftString, 10, -1, false, u"");
    // Unlike QuoteNames, which reopens by itself, a new rule leaves the dataset closed, and the
    // caller has to open it again.
    EXPECT_FALSE(d.GetActive());
    d.Open();
    ASSERT_NE(codeDesc()->GetMapRule(), nullptr);
    // The expected type is asked from the dataset's own type map class, because the description
    // holds a mapped type and not the ftString that the rule was given.
    EXPECT_EQ(codeDesc()->GetMappedDataType(),
              d.GetFieldTypeMapClass()->GetDataType(platform::ftString, 0));
    EXPECT_EQ(d.FieldByName(u"Code")->GetAsString(), u"42");
}

TEST_F(DataSetOptionsServer, UpdatingTableLeavesOtherTablesOfAJoinReadOnly) {
    MakeClubsAndMembers("dso_ro");
    TCustomDADataSet& d = NewDataSet(
        "SELECT m.MID, m.Nick, c.ID, c.Name FROM "
        "dso_ro_member m JOIN dso_ro_club c ON "
        "c.ID = m.ClubID ORDER BY m.MID");
    // The table is named by its alias in the statement, m, and not by its full name.
    d.SetUpdatingTable(u"m");
    d.Open();
    const struct {
        const char16_t* field;
        bool readOnly;
    } fields[] = {{u"MID", false}, {u"Nick", false}, {u"ID", true}, {u"Name", true}};
    for (const auto& f : fields)
        EXPECT_EQ(d.FieldByName(f.field)->GetReadOnly(), f.readOnly) << Utf16ToUtf8(f.field);

    // Changed while the dataset is open and with no reopen in between: the marks must turn round
    // at once, so MID and Nick become read-only and ID and Name writable. That is why the
    // expectation below is negated.
    d.SetUpdatingTable(u"c");
    for (const auto& f : fields)
        EXPECT_EQ(d.FieldByName(f.field)->GetReadOnly(), !f.readOnly) << Utf16ToUtf8(f.field);
}

TEST_F(DataSetOptionsServer, FieldsOriginGivesTableDotColumn) {
    MakeClubsAndMembers("dso_or");
    TCustomDADataSet& d = NewDataSet(
        "SELECT m.Nick AS Who, c.Name, 1 + 1 AS Two "
        "FROM dso_or_member m JOIN dso_or_club c ON "
        "c.ID = m.ClubID");
    // Has to come before Open, since an open dataset refuses this option. The same holds for
    // switching it off after Close below.
    d.GetOptions()->SetFieldsOrigin(true);
    d.Open();
    // Origins use the real names behind the aliases: Who, selected from m, comes out as
    // dso_or_member.Nick.
    EXPECT_EQ(d.FieldByName(u"Who")->GetOrigin(), u"dso_or_member.Nick");
    EXPECT_EQ(d.FieldByName(u"Name")->GetOrigin(), u"dso_or_club.Name");
    d.Close();
    d.GetOptions()->SetFieldsOrigin(false);
    d.Open();
    EXPECT_EQ(d.FieldByName(u"Who")->GetOrigin(), u"");
}

TEST_F(DataSetOptionsServer, XmlExportNamesTheBaseTableOfTableColumnsOnly) {
    MakeClubsAndMembers("dso_x");
    TCustomDADataSet& d =
        NewDataSet("SELECT c.Name, 1 + 1 AS Two FROM dso_x_club c WHERE c.ID = 1");
    d.Open();
    platform::TMemoryStream bytes;
    d.SaveToXML(&bytes);
    const std::string xml(bytes.Memory(), bytes.Memory() + bytes.Size());
    const size_t name = xml.find("name='Name'");
    const size_t two = xml.find("name='Two'");
    ASSERT_NE(name, std::string::npos) << xml;
    ASSERT_NE(two, std::string::npos) << xml;
    const size_t table = xml.find("rs:basetable='dso_x_club'");
    // The place in the text tells whose attribute it is: after the entry of Name and before that
    // of Two. If it is missing, find gives npos, which is not below two, and the check fails.
    EXPECT_TRUE(table > name && table < two) << xml;
    // The search goes on one character after the first hit, so a second basetable, for instance on
    // the computed column Two, would be found.
    EXPECT_EQ(xml.find("rs:basetable", table + 1), std::string::npos) << xml;
}

TEST_F(DataSetOptionsServer, DBKeyListJoinsTheFirstUniqueIndexColumns) {
    Make(
        "CREATE TABLE dso_key2 (A INT NOT NULL, B INT NOT NULL, C INT, UNIQUE "
        "KEY ab (A, B))",
        "DROP TABLE IF EXISTS dso_key2");
    Make("CREATE TABLE dso_nokey (A INT, B INT)", "DROP TABLE IF EXISTS dso_nokey");
    TCustomDADataSet& d = NewDataSet("SELECT 1");
    d.CheckDataSetService();
    // Counted after the service check, so that the comparison at the end covers the two catalogue
    // reads and nothing before them.
    const int usesBefore = c->GetConnectCount();
    // The table has no primary key, so the columns come from the unique index ab, in index order
    // and joined by a semicolon.
    EXPECT_EQ(Service().GetDBKeyList(u"dso_key2", u""), u"A;B");
    EXPECT_EQ(Service().GetDBKeyList(u"dso_nokey", u""), u"");
    EXPECT_EQ(c->GetConnectCount(), usesBefore) << "the catalogue read gives its use back";
}

TEST_F(DataSetOptionsServer, OpenNextIsNotSupportedOnAGenericDataSet) {
    TCustomDADataSet& d = NewDataSet("SELECT 1 AS One");
    d.Open();
    try {
        Service().OpenNext();
        // Records the failure without throwing, so the handler below does not see it and the test
        // still goes on to its last check.
        ADD_FAILURE() << "OpenNext did not raise";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(), u"Operation is not supported by the database");
    }
    EXPECT_TRUE(d.GetActive());
}

}  // namespace
}  // namespace dal::test
