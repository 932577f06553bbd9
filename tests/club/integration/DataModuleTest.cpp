// The data module against the club database: every component opens with its filter, order
// and master/detail link, start-up errors take the path the program reports, and the
// settings file gives the connection its installation values.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "ClubTestDatabase.h"
#include "mysql/MyClasses.h"
#include "platform/Collections.h"
#include "platform/StringUtils.h"
#include "platform/Variants.h"

namespace club::test {
namespace {

using platform::String;
using platform::Utf16ToUtf8;

// Loads the program's data module over a test's own club database and checks what its components
// read from it. LoadModule builds the module from the fixture's settings and gives the test
// ownership; the helpers below it list the module's tables and turn an exception into text. A
// table that fails to open reports to the application's exception handler, so RecordedErrors has
// to exist before the module loads. A failed connection or a damaged password leaves the
// constructor as an exception instead, which Raised catches. Expected rows are fixed values from
// the demo data or counts read through the admin account.
std::unique_ptr<Tdm> LoadModule(const TConnectionSettings& settings) {
    return std::unique_ptr<Tdm>(platform::Create<Tdm>(nullptr, settings));
}

// Filters the module's component list by type, so a table added to the module is covered without
// being named here. The pointers stay the module's and are valid only while it lives.
std::vector<dal::TMyTable*> TableComponents(Tdm& module) {
    std::vector<dal::TMyTable*> tables;
    for (int i = 0; i < module.ComponentCount(); ++i)
        if (auto* table = dynamic_cast<dal::TMyTable*>(module.Components(i)))
            tables.push_back(table);
    return tables;
}

// The message of what action raises, with its class; "(no error)" when it raises nothing.
std::string Raised(const std::function<void()>& action) {
    // Only the platform's exceptions become text; one of another type passes through and fails the
    // test that called.
    try {
        action();
    } catch (const platform::Exception& e) {
        return std::string(e.ClassName()) + ": " + Utf16ToUtf8(e.Message());
    }
    return "(no error)";
}

class DataModule : public ClubDatabaseTest {};

TEST_F(DataModule, DemoData_AllTwentySixComponentsOpenWithoutDeletedRows) {
    // Must come before LoadModule, because the tables open while the module is being built.
    RecordedErrors errors;
    auto module = LoadModule(settings);
    // The message after << is evaluated only when the check fails, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(errors.messages.empty()) << errors.messages.front();
    EXPECT_TRUE(module->Quorvantis->GetConnected());
    std::vector<dal::TMyTable*> tables = TableComponents(*module);
    // A table added to or taken from the module has to change this count.
    ASSERT_EQ(tables.size(), 26u);
    // Tables left out of the deleted-row check below, whether or not they have a Status column.
    const std::set<String> unfiltered = {u"tblSeriesClub", u"tblEventsSeries", u"tblTransponders",
                                         u"tblClubNames", u"tblIncident"};
    for (dal::TMyTable* table : tables) {
        SCOPED_TRACE(Utf16ToUtf8(table->Name()));
        EXPECT_TRUE(table->GetActive());
        platform::TField* status = table->FindField(u"Status");
        if (!status || unfiltered.count(table->Name())) continue;
        for (table->First(); !table->GetEof(); table->Next()) EXPECT_EQ(status->GetAsInteger(), 0);
    }
    // The deleted rows stay visible through the components without the filter.
    EXPECT_EQ(Column(*module->tblClubNames, u"Status"), "0,0,1");
    // Asks for at least one deleted incident, whatever its position or the number of rows.
    EXPECT_NE(Column(*module->tblIncident, u"Status").find('1'), std::string::npos);
}

TEST_F(DataModule, RaceNumberList_IsInNumericOrderWithoutZeroOrEmpty) {
    auto module = LoadModule(settings);
    // RaceNo is compared as a number here: in text order the list would read 10,100,7.
    EXPECT_EQ(Column(*module->tblMemRaceNo, u"RaceNo"), "7,10,100");
    // It declares only the columns it needs.
    EXPECT_EQ(module->tblMemRaceNo->GetFieldCount(), 6);
    EXPECT_EQ(module->tblMemEmail->GetFieldCount(), 6);
    EXPECT_EQ(module->tblClubNames->GetFieldCount(), 3);
}

TEST_F(DataModule, LocalIndexes_OrderTheirComponents) {
    auto module = LoadModule(settings);
    // Pointers to members let the cases name tables before a module object is involved; each is
    // resolved against the loaded module inside the loop.
    const std::pair<dal::TMyTable * Tdm::*, const char16_t*> cases[] = {
        {&Tdm::tblMaster, u"MemName"},        {&Tdm::tblMembers, u"MemName"},
        {&Tdm::tblUsers, u"ClubID"},          {&Tdm::tblBikeMake, u"BikeMake"},
        {&Tdm::tblTransponders, u"TranCode"},
    };
    for (const auto& [member, field] : cases) {
        dal::TMyTable& table = *((*module).*member);
        SCOPED_TRACE(Utf16ToUtf8(table.Name()));
        String previous;
        // A separate flag is needed because an empty value is a legitimate previous one. It also
        // shows after the loop whether the table had rows.
        bool first = true;
        for (table.First(); !table.GetEof(); table.Next()) {
            String value = table.FieldByName(field)->GetAsString();
            if (!first) {
                // Club IDs are compared as numbers, since text order would put 10 before 9. The
                // other columns follow the case-insensitive text comparison.
                if (String(field) == u"ClubID")
                    EXPECT_LE(platform::StrToIntDef(previous, 0), platform::StrToIntDef(value, 0));
                else
                    EXPECT_LE(platform::AnsiCompareText(previous, value), 0)
                        << Utf16ToUtf8(previous) << " before " << Utf16ToUtf8(value);
            }
            previous = value;
            first = false;
        }
        // An empty table would pass the loop without one comparison.
        EXPECT_FALSE(first) << "no rows";
    }
}

TEST_F(DataModule, MovingTheRider_RequeriesItsFiveDetails) {
    auto module = LoadModule(settings);
    // Moving tblMaster is the only step taken; the five detail tables have to follow it by
    // themselves.
    ASSERT_TRUE(module->tblMaster->Locate(u"VZTID", platform::Variant(2), 0));
    EXPECT_EQ(Column(*module->tblMemMast, u"VZTID"), "2");
    // Two details are linked by MemID and two by VZTID, so the rider's MemID is read from the club
    // record that has just followed the move.
    const int memId = module->tblMemMast->FieldByName(u"MemID")->GetAsInteger();
    // Counted by the server apart from the components. Admin returns its output with a line end,
    // hence the "\n" added to the record count below.
    const std::string expected[] = {
        Admin("SELECT COUNT(*) FROM subs WHERE MemID = " + std::to_string(memId) +
              " AND Status = 0"),
        Admin("SELECT COUNT(*) FROM bikes WHERE MemID = " + std::to_string(memId) +
              " AND Status = 0"),
        Admin("SELECT COUNT(*) FROM fees WHERE VZTID = 2 AND Status = 0"),
        Admin("SELECT COUNT(*) FROM incident WHERE VZTID = 2 AND Status = 0"),
    };
    dal::TMyTable* details[] = {module->tblSubsMem, module->tblBikesMem, module->tblFeesClubMem,
                                module->tblIncidentMem};
    const char16_t* keys[] = {u"MemID", u"MemID", u"VZTID", u"VZTID"};
    const String values[] = {platform::IntToStr(memId), platform::IntToStr(memId), u"2", u"2"};
    int withRows = 0;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(Utf16ToUtf8(details[i]->Name()));
        EXPECT_EQ(std::to_string(details[i]->GetRecordCount()) + "\n", expected[i]);
        for (details[i]->First(); !details[i]->GetEof(); details[i]->Next())
            EXPECT_EQ(details[i]->FieldByName(keys[i])->GetAsString(), values[i]);
        // Adds one for a table that has rows. Without the minimum checked below, four empty
        // details would match four zero counts.
        withRows += details[i]->GetRecordCount() > 0;
    }
    EXPECT_GE(withRows, 2) << "rider 2 should have detail rows to follow";
}

TEST_F(DataModule, MissingTable_OneBoxAndTheLaterComponentsStayClosed) {
    // The table has to be gone before the module loads, as that is when the components open.
    Admin("RENAME TABLE transponders TO transponders_gone");
    RecordedErrors errors;
    auto module = LoadModule(settings);
    ASSERT_EQ(errors.messages.size(), 1u);
    EXPECT_NE(errors.messages[0].find("transponders' doesn't exist"), std::string::npos)
        << errors.messages[0];
    EXPECT_FALSE(module->tblTransponders->GetActive());
    // tblIncidentMem is opened after tblTransponders, and the first failure ends that sequence,
    // which is also why just one message arrives.
    EXPECT_FALSE(module->tblIncidentMem->GetActive());
    // The stored-active ones opened while the module loaded.
    EXPECT_TRUE(module->tblIncident->GetActive());
    EXPECT_TRUE(module->tblMaster->GetActive());
}

TEST_F(DataModule, StartUpErrors_LeaveTheConstructorAsEMyError) {
    struct Case {
        const char* name;
        std::function<void(TConnectionSettings&)> change;
        const char* expected;  // part of the message
    };
    const Case cases[] = {
        {"WrongPassword", [](TConnectionSettings& s) { s.Password += u"x"; },
         "EMyError: #28000Access denied for user 'quorvant_user'"},
        {"ClosedPort", [](TConnectionSettings& s) { s.Port = 1; },
         "EMyError: Cannot connect to server on host '127.0.0.1':\r\nConnection refused."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes a fresh copy, so a wrong password does not carry over into the
        // closed-port case.
        TConnectionSettings changed = settings;
        c.change(changed);
        std::string raised = Raised([&] { LoadModule(changed); });
        EXPECT_NE(raised.find(c.expected), std::string::npos) << raised;
    }
}

TEST_F(DataModule, EncryptedPasswordEntry_ConnectsAndADamagedOneRaises) {
    // The entry as the connection itself stores it.
    std::unique_ptr<dal::TMyConnection> writer(platform::Create<dal::TMyConnection>());
    writer->SetPassword(settings.Password);
    platform::TStoredNode stored;
    platform::WriteStoredProperties(*writer, stored);
    const platform::TStoredEntry* entry = stored.Find(u"EncryptedPassword");
    ASSERT_NE(entry, nullptr);
    TConnectionSettings encrypted = settings;
    // With the plain password cleared, a successful connection can only have used the encrypted
    // entry.
    encrypted.Password.clear();
    encrypted.EncryptedPassword = platform::VarToStr(entry->Value);
    EXPECT_NE(encrypted.EncryptedPassword, settings.Password);
    EXPECT_TRUE(LoadModule(encrypted)->Quorvantis->GetConnected());

    // Two extra characters in front damage the entry. The failure has to surface as a read error,
    // before it could be taken for a refused login.
    encrypted.EncryptedPassword = u"ZZ" + encrypted.EncryptedPassword;
    EXPECT_NE(Raised([&] { LoadModule(encrypted); }).find("EReadError"), std::string::npos);
}

// The base SetUp asks this virtual method what to load, so overriding it is enough to get a
// database with tables but no rows.
class EmptyDataModule : public ClubDatabaseTest {
protected:
    Content DatabaseContent() const override {
        return testsupport::PrivateClubDatabase::SchemaOnly;
    }
};

TEST_F(EmptyDataModule, SchemaWithoutRows_EveryComponentOpensEmpty) {
    RecordedErrors errors;
    auto module = LoadModule(settings);
    EXPECT_TRUE(errors.messages.empty()) << errors.messages.front();
    for (dal::TMyTable* table : TableComponents(*module)) {
        SCOPED_TRACE(Utf16ToUtf8(table->Name()));
        EXPECT_TRUE(table->GetActive());
        // An active table with no records is the wanted result; a table that failed to open would
        // already be caught by the check above.
        EXPECT_EQ(table->GetRecordCount(), 0);
    }
}

}  // namespace
}  // namespace club::test
