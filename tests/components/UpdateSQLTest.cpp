// The update SQL component without a server: which components it takes as update objects,
// how it follows the dataset that uses it, and what a copy carries.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "FakeDAConnection.h"
#include "components/access/DBAccessDataSet.h"
#include "components/access/DBAccessSQL.h"
#include "components/access/DBAccessUpdateSQL.h"
#include "platform/DataSet.h"

namespace dal::test {
namespace {

// The outcome of the action becomes plain text, so a refusal and a success go through the same
// comparison: the message of the exception, or "(no error)" when nothing was thrown. Only
// platform::Exception is caught; an exception of another type leaves the function and fails the
// test.
String MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const platform::Exception& e) {
        return e.Message();
    }
    return u"(no error)";
}

// Objects made by platform::Create are released through platform::Free instead of delete, so a
// plain unique_ptr would not do. Owned puts this deleter in place, and reset() on such a pointer
// is how the tests below free one side of a link at a chosen moment.
template <class T>
struct FreeDeleter {
    void operator()(T* obj) const { platform::Free(obj); }
};
template <class T>
using Owned = std::unique_ptr<T, FreeDeleter<T>>;

Owned<TCustomDADataSet> NewDataSet() {
    return Owned<TCustomDADataSet>(platform::Create<TCustomDADataSet>(nullptr));
}
Owned<TCustomDAUpdateSQL> NewUpdateSQL() {
    return Owned<TCustomDAUpdateSQL>(platform::Create<TCustomDAUpdateSQL>(nullptr));
}

// Both texts are compared whole with the message of the exception, so a change of a single
// character in the component's wording fails the tests.
constexpr const char16_t* CircularText =
    u"Circular references are not allowed between TCustomDADataset and TCustomDAUpdateSQL "
    u"objects";
constexpr const char16_t* ClassesText =
    u"Only TCustomDADataSet and TCustomDASQL objects are allowed in update properties";

TEST(UpdateSQL, UpdatePropertiesTakeOnlyDataSetsAndCommandsOtherThanTheOwnDataSet) {
    auto dataSet = NewDataSet();
    auto other = NewDataSet();
    Owned<TCustomDASQL> command(platform::Create<TCustomDASQL>(nullptr));
    Owned<platform::TDataSource> source(platform::Create<platform::TDataSource>(nullptr));
    Owned<FakeDAConnection> connection(platform::Create<FakeDAConnection>(nullptr));
    auto updateSQL = NewUpdateSQL();
    // The link has to exist before the loop runs: the first case is refused only because dataSet
    // is by then the dataset that uses updateSQL.
    dataSet->SetUpdateObject(updateSQL.get());

    struct Case {
        const char* name;
        platform::TComponent* component;
        const char16_t* message;
    };
    const Case cases[] = {
        {"the dataset that uses it", dataSet.get(), CircularText},
        {"a data source", source.get(), ClassesText},
        {"a connection", connection.get(), ClassesText},
        {"another dataset", other.get(), u"(no error)"},
        {"a command", command.get(), u"(no error)"},
        {"nothing", nullptr, u"(no error)"},
    };
    using Setter = void (TCustomDAUpdateSQL::*)(platform::TComponent*);
    using Getter = platform::TComponent* (TCustomDAUpdateSQL::*)() const;
    // Each setter is paired with the getter of the same property, so one loop covers five
    // properties with six components each, 30 combinations. A setter that wrote to a neighbouring
    // property would show up as a wrong value in its own getter.
    const std::pair<Setter, Getter> properties[] = {
        {&TCustomDAUpdateSQL::SetInsertObject, &TCustomDAUpdateSQL::GetInsertObject},
        {&TCustomDAUpdateSQL::SetModifyObject, &TCustomDAUpdateSQL::GetModifyObject},
        {&TCustomDAUpdateSQL::SetDeleteObject, &TCustomDAUpdateSQL::GetDeleteObject},
        {&TCustomDAUpdateSQL::SetLockObject, &TCustomDAUpdateSQL::GetLockObject},
        {&TCustomDAUpdateSQL::SetRefreshObject, &TCustomDAUpdateSQL::GetRefreshObject},
    };
    for (const auto& [set, get] : properties) {
        for (const Case& c : cases) {
            // The property is emptied before each case, so the cases do not depend on their order:
            // after a refusal the getter has to give null, whatever an earlier case stored.
            SCOPED_TRACE(c.name);
            (updateSQL.get()->*set)(nullptr);
            EXPECT_EQ(MessageOf([&] { (updateSQL.get()->*set)(c.component); }), c.message);
            // The expected message also decides the expected value. For the data source it is
            // ClassesText, so taken is false and the getter must give null; for the command it is
            // "(no error)", so the getter must give back the command itself.
            const bool taken = String(c.message) == u"(no error)";
            EXPECT_EQ((updateSQL.get()->*get)(), taken ? c.component : nullptr);
        }
    }
}

TEST(UpdateSQL, DataSetRefusesAnUpdateObjectThatWouldRunTheDataSetItself) {
    auto dataSet = NewDataSet();
    auto updateSQL = NewUpdateSQL();
    updateSQL->SetModifyObject(dataSet.get());  // no dataset yet: nothing to compare with
    // Here the circle would be closed from the other side. The modify object was accepted while
    // updateSQL had no dataset, so the check has to be repeated when the dataset takes the update
    // object.
    EXPECT_EQ(MessageOf([&] { dataSet->SetUpdateObject(updateSQL.get()); }), CircularText);
    // A refused assignment must leave no half-made link: neither side may point to the other.
    EXPECT_EQ(dataSet->GetUpdateObject(), nullptr);
    EXPECT_EQ(updateSQL->GetDataSet(), nullptr);
}

TEST(UpdateSQL, ServesOneDataSetAtATime) {
    auto first = NewDataSet();
    auto second = NewDataSet();
    auto updateSQL = NewUpdateSQL();
    first->SetUpdateObject(updateSQL.get());
    EXPECT_EQ(updateSQL->GetDataSet(), first.get());
    // Taking over an update object that is in use is not an error. The link moves: the first
    // dataset loses its reference, and the back reference names the second one.
    second->SetUpdateObject(updateSQL.get());
    EXPECT_EQ(first->GetUpdateObject(), nullptr);
    EXPECT_EQ(second->GetUpdateObject(), updateSQL.get());
    EXPECT_EQ(updateSQL->GetDataSet(), second.get());
    second->SetUpdateObject(nullptr);
    EXPECT_EQ(updateSQL->GetDataSet(), nullptr);
}

TEST(UpdateSQL, ReferencesEndWhenTheOtherSideIsFreed) {
    {
        auto dataSet = NewDataSet();
        auto updateSQL = NewUpdateSQL();
        dataSet->SetUpdateObject(updateSQL.get());
        // The update object goes first while the dataset lives on, so the dataset has to drop its
        // pointer. The next block frees the two in the opposite order.
        updateSQL.reset();
        EXPECT_EQ(dataSet->GetUpdateObject(), nullptr);
    }
    {
        auto dataSet = NewDataSet();
        auto updateSQL = NewUpdateSQL();
        dataSet->SetUpdateObject(updateSQL.get());
        dataSet.reset();
        EXPECT_EQ(updateSQL->GetDataSet(), nullptr);
    }
    {
        auto updateSQL = NewUpdateSQL();
        auto runner = NewDataSet();
        // One dataset fills two properties, so a single free has to clear both. Clearing just the
        // first match would leave the delete object dangling.
        updateSQL->SetModifyObject(runner.get());
        updateSQL->SetDeleteObject(runner.get());
        runner.reset();
        EXPECT_EQ(updateSQL->GetModifyObject(), nullptr);
        EXPECT_EQ(updateSQL->GetDeleteObject(), nullptr);
    }
}

TEST(UpdateSQL, CopyCarriesFourStatementsAndObjectsButNotTheLock) {
    auto dataSet = NewDataSet();
    auto runner = NewDataSet();
    auto source = NewUpdateSQL();
    dataSet->SetUpdateObject(source.get());
    // Every statement gets a text of its own, so a copy that mixed up two of them would be
    // noticed.
    source->GetInsertSQL().SetText(u"INSERT");
    source->GetModifySQL().SetText(u"UPDATE");
    source->GetDeleteSQL().SetText(u"DELETE");
    source->GetRefreshSQL().SetText(u"REFRESH");
    source->GetLockSQL().SetText(u"LOCK");
    source->SetInsertObject(runner.get());
    source->SetModifyObject(runner.get());
    source->SetDeleteObject(runner.get());
    source->SetRefreshObject(runner.get());
    // The lock object and the lock text are set on the source as well; otherwise their absence
    // from the copy would prove nothing.
    source->SetLockObject(runner.get());

    auto copy = NewUpdateSQL();
    copy->Assign(source.get());
    // The text of a string list ends every line with a line break, so "INSERT" reads back as
    // "INSERT\r\n", while the lock list without lines gives an empty text.
    EXPECT_EQ(copy->GetInsertSQL().Text(), u"INSERT\r\n");
    EXPECT_EQ(copy->GetModifySQL().Text(), u"UPDATE\r\n");
    EXPECT_EQ(copy->GetDeleteSQL().Text(), u"DELETE\r\n");
    EXPECT_EQ(copy->GetRefreshSQL().Text(), u"REFRESH\r\n");
    EXPECT_EQ(copy->GetLockSQL().Text(), u"");
    for (auto* object : {copy->GetInsertObject(), copy->GetModifyObject(), copy->GetDeleteObject(),
                         copy->GetRefreshObject()})
        EXPECT_EQ(object, runner.get());
    EXPECT_EQ(copy->GetLockObject(), nullptr);
    // The copy takes over the back reference to the dataset, but the dataset is not told. Until
    // the dataset is given the copy, the link runs in one direction only.
    EXPECT_EQ(copy->GetDataSet(), dataSet.get());
    // The dataset still names the source as its update object.
    EXPECT_EQ(dataSet->GetUpdateObject(), source.get());

    // In the other direction there is no conversion: a dataset cannot be assigned from an update
    // object, and the attempt raises EConvertError.
    auto dataSetCopy = NewDataSet();
    EXPECT_THROW(dataSetCopy->Assign(source.get()), platform::EConvertError);
}

TEST(UpdateSQL, ExecSQLNeedsADataSet) {
    auto updateSQL = NewUpdateSQL();
    // Only the modify statement has a text, yet all three kinds must give the same message, so the
    // missing dataset is reported whether or not there is a statement to run.
    updateSQL->GetSQL(platform::ukModify).SetText(u"UPDATE t SET a = 1");
    for (platform::TUpdateKind kind : {platform::ukModify, platform::ukInsert, platform::ukDelete})
        EXPECT_EQ(MessageOf([&] { updateSQL->Apply(kind); }), u"DataSet must be defined");
}

}  // namespace
}  // namespace dal::test
