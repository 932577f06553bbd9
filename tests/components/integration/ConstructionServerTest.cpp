// Every way of making a component either gives a whole one or does not compile: the classes
// whose AfterConstruction must run (connections, datasets, dumps, monitors and the driver
// objects under them) are abstract to std::make_unique, `new` and the stack, and Create<T>
// makes them whole.

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "ServerConnection.h"
#include "components/access/DBAccessMetaData.h"
#include "components/mysql/VorloMonitor.h"
#include "components/mysql/ZoViridi.h"
#include "components/tools/MyDump.h"
#include "components/tools/MyScript.h"
#include "mysql/MyClasses.h"
#include "support/TestServer.h"

namespace dal::test {
namespace {

// What a user may try: std::make_unique<T>(), a T on the stack or in a member.
template <class T>
constexpr bool MadeWithoutCreate =
    std::is_constructible_v<T> || std::is_constructible_v<T, platform::TComponent*>;

static_assert(!MadeWithoutCreate<TMyConnection>);
static_assert(!MadeWithoutCreate<TCustomMyConnection>);
static_assert(!MadeWithoutCreate<TMyQuery>);
static_assert(!MadeWithoutCreate<TMyTable>);
static_assert(!MadeWithoutCreate<TMyDump>);
static_assert(!MadeWithoutCreate<TMyMonitor>);
static_assert(!std::is_default_constructible_v<TMySQLConnection>);
static_assert(!std::is_default_constructible_v<TMySQLRecordSet>);
// The components without a step after the constructor are whole whichever way they are made.
static_assert(MadeWithoutCreate<TMyCommand>);
static_assert(MadeWithoutCreate<TMyTransaction>);
static_assert(MadeWithoutCreate<TMyScript>);

TEST(ConstructionServerTest, CreatedConnectionKeepsItsClassAndConnectsAndAStackCommandRuns) {
    REQUIRE_TEST_SERVER(server);
    std::unique_ptr<TMyConnection> db = NewServerConnection(*server);
    EXPECT_EQ(db->ClassName(), u"TMyConnection");
    EXPECT_TRUE(platform::IsClassByName(db.get(), "TCustomDAConnection"));
    EXPECT_EQ(platform::ObjectAs<TMyConnection>(db.get()), db.get());
    db->Connect();
    EXPECT_TRUE(db->GetConnected());

    TMyCommand command;
    command.SetConnection(db.get());
    command.GetSQL().SetText(u"DO 1");
    command.Execute();
    auto query = std::unique_ptr<TMyQuery>(platform::Create<TMyQuery>());
    query->SetConnection(db.get());
    query->GetSQL().SetText(u"SELECT 42 AS n");
    query->Open();
    EXPECT_EQ(query->FieldByName(u"n")->GetAsInteger(), 42);
}

}  // namespace
}  // namespace dal::test
