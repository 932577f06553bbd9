// The dataset's conditions without a server: the text they add to the dataset's SQL, the
// text they give back, and their name=value lines.

#include <gtest/gtest.h>

#include <memory>

#include "components/access/DBAccessConditions.h"
#include "components/access/DBAccessDataSet.h"
#include "platform/Exceptions.h"

namespace dal::test {
namespace {

// Frees with platform::Free, the counterpart of the platform::Create in NewDataSet, so a test that
// leaves early still releases its dataset.
struct DataSetDeleter {
    void operator()(TCustomDADataSet* dataSet) const { platform::Free(dataSet); }
};
using DataSetPtr = std::unique_ptr<TCustomDADataSet, DataSetDeleter>;

// The dataset is created without an owner, so the returned pointer alone decides its lifetime.
// SetText stores the SQL as lines, which is why a one-line statement later reads back with a
// closing \r\n.
DataSetPtr NewDataSet(const String& sql) {
    DataSetPtr dataSet(platform::Create<TCustomDADataSet>(nullptr));
    dataSet->GetSQL().SetText(sql);
    return dataSet;
}

// Two conditions drop out: b because it is disabled, "empty" because it has no value. Each of the
// others gets its own brackets; without them the OR in the last one would change what the AND
// applies to.
TEST(Conditions, WhereTextJoinsTheEnabledConditionsThatHaveValues) {
    auto dataSet = NewDataSet(u"SELECT * FROM t");
    TDAConditions& conditions = *dataSet->GetConditions();
    EXPECT_EQ(conditions.GetWhereSQL(), u"");
    conditions.Add(u"a", u"a = 1");
    conditions.Add(u"b", u"b = 2", false);
    conditions.Add(u"empty", u"");
    // With a single argument the text is the value and the condition stays unnamed.
    conditions.Add(u"d = 4 OR e = 5");
    EXPECT_EQ(conditions.GetWhereSQL(), u"(a = 1)\rAND\r(d = 4 OR e = 5)");
}

TEST(Conditions, EnablingAddsOneWhereAndDisablingGivesTheTextBack) {
    auto dataSet = NewDataSet(u"SELECT * FROM t");
    // Read back after SetText rather than taken from the literal, because the stored text ends in
    // a line break that the comparisons after Disable must include.
    const String original = dataSet->GetSQL().Text();
    TDAConditions& conditions = *dataSet->GetConditions();
    TDACondition* a = conditions.Add(u"a", u"a = 1");
    TDACondition* b = conditions.Add(u"b", u"b = 2", false);

    conditions.Enable();
    EXPECT_TRUE(conditions.GetEnabled());
    // The WHERE goes on a line of its own. In the applied SQL the breaks around AND read back as
    // \r\n, whereas GetWhereSQL gives them as a bare \r.
    EXPECT_EQ(dataSet->GetSQL().Text(), u"SELECT * FROM t\r\nWHERE (a = 1) \r\n");

    // A change re-applies on the text the conditions started from.
    b->Enable();
    EXPECT_EQ(dataSet->GetSQL().Text(), u"SELECT * FROM t\r\nWHERE (a = 1)\r\nAND\r\n(b = 2) \r\n");
    a->SetValue(u"a > 7");
    EXPECT_EQ(dataSet->GetSQL().Text(), u"SELECT * FROM t\r\nWHERE (a > 7)\r\nAND\r\n(b = 2) \r\n");
    // The condition was added as "b"; the lookup ignores case. Removing it also re-applies the
    // remaining conditions at once.
    conditions.Remove(u"B");
    EXPECT_EQ(dataSet->GetSQL().Text(), u"SELECT * FROM t\r\nWHERE (a > 7) \r\n");

    conditions.Disable();
    EXPECT_FALSE(conditions.GetEnabled());
    EXPECT_EQ(dataSet->GetSQL().Text(), original);
    // Disabled, changes stay out of the text.
    a->SetValue(u"a = 2");
    conditions.Add(u"c", u"c = 3");
    EXPECT_EQ(dataSet->GetSQL().Text(), original);

    // A text that has a WHERE keeps it, in brackets.
    auto filtered = NewDataSet(u"SELECT * FROM t WHERE x = 0");
    filtered->GetConditions()->Add(u"a", u"a = 1");
    filtered->GetConditions()->Enable();
    // With a WHERE already there the addition continues on the same line, and the brackets around
    // x = 0 keep the old filter whole whatever operators it holds.
    EXPECT_EQ(filtered->GetSQL().Text(), u"SELECT * FROM t WHERE (x = 0) AND (a = 1) \r\n");
}

// Remove looks the name up first, and a failed lookup gives -1, which is the index the list error
// reports. The empty name fails the same way although an unnamed condition sits at index 1.
TEST(Conditions, RemovingANameThatIsNotThereIsAListIndexErrorAndKeepsTheRest) {
    auto dataSet = NewDataSet(u"SELECT * FROM t");
    TDAConditions& conditions = *dataSet->GetConditions();
    conditions.Add(u"a", u"a = 1");
    conditions.Add(u"b = 2");  // unnamed: never found by name
    conditions.Enable();
    const String applied = dataSet->GetSQL().Text();
    for (const char16_t* name : {u"missing", u""}) {
        try {
            conditions.Remove(name);
            ADD_FAILURE() << "no error";
        } catch (const platform::EListError& e) {
            EXPECT_EQ(e.Message(), u"List index out of bounds (-1)");
        }
    }
    EXPECT_EQ(conditions.Count(), 2);
    EXPECT_EQ(dataSet->GetSQL().Text(), applied);
}

TEST(Conditions, NamesAreFoundIgnoringCaseAndAddReusesANamedCondition) {
    auto dataSet = NewDataSet(u"SELECT * FROM t");
    TDAConditions& conditions = *dataSet->GetConditions();
    // Takes index 0, so Status lands at 1 and a lookup of the empty name would wrongly give 0 if
    // unnamed conditions could match.
    conditions.Add(u"");  // unnamed
    TDACondition* status = conditions.Add(u"Status", u"Status = 0");
    EXPECT_EQ(conditions.IndexOf(u"STATUS"), 1);
    EXPECT_EQ(conditions.IndexOf(u""), -1);
    EXPECT_EQ(conditions.Get(u"status"), status);
    EXPECT_EQ(conditions.Find(u"other"), nullptr);
    // Find answers null for an unknown name, but Get raises. The narrower EDatabaseError handler
    // stands first, since a handler for the general class ahead of it would take that error too.
    try {
        conditions.Get(u"other");
        ADD_FAILURE() << "no error";
    } catch (const platform::EDatabaseError&) {
        ADD_FAILURE() << "a general error is expected";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(), u"Condition other not found");
    }
    // Adding under a known name returns the same object and overwrites its name spelling, value
    // and enabled state, so the count stays at 2 and earlier pointers remain usable.
    EXPECT_EQ(conditions.Add(u"STATUS", u"Status = 1", false), status);
    EXPECT_EQ(conditions.Count(), 2);
    EXPECT_EQ(status->GetName(), u"STATUS");
    EXPECT_EQ(status->GetValue(), u"Status = 1");
    EXPECT_FALSE(status->GetEnabled());
}

TEST(Conditions, TextLinesSplitAtTheFirstEqualsOutsideStrings) {
    auto dataSet = NewDataSet(u"SELECT * FROM t");
    TDAConditions& conditions = *dataSet->GetConditions();
    conditions.Add(u"old", u"old = 1");
    // SetText replaces the old list. "c1=x = 1" splits at its first equals sign, so the value
    // keeps the second. The name c2 is trimmed but its value keeps the leading space. A line with
    // no equals sign, or with one only inside quotes, gives no condition, while "c3=" gives one
    // with an empty value.
    conditions.SetText(u"c1=x = 1\r\n  c2  = 'a=b'\r\nno separator\r\n'k=v'\r\nc3=");
    struct Expected {
        const char16_t* name;
        const char16_t* value;
    };
    const Expected expected[] = {{u"c1", u"x = 1"}, {u"c2", u" 'a=b'"}, {u"c3", u""}};
    // An assertion, because the loop indexes the expected array up to the real count.
    ASSERT_EQ(conditions.Count(), int(std::size(expected)));
    for (int i = 0; i < conditions.Count(); ++i) {
        EXPECT_EQ(conditions.Items(i)->GetName(), expected[i].name);
        EXPECT_EQ(conditions.Items(i)->GetValue(), expected[i].value);
        EXPECT_TRUE(conditions.Items(i)->GetEnabled());
    }
    conditions.Items(1)->Disable();
    // The text carries names and values only: the disabled c2 is written like the others, so a
    // trip through text loses the enabled state.
    EXPECT_EQ(conditions.GetText(), u"c1=x = 1\r\nc2= 'a=b'\r\nc3=\r\n");
}

TEST(Conditions, DataSetTakesACopyAndTheSourceStaysAsItWas) {
    auto source = NewDataSet(u"SELECT * FROM s");
    auto target = NewDataSet(u"SELECT * FROM t");
    source->GetConditions()->Add(u"a", u"a = 1");
    source->GetConditions()->Add(u"b", u"b = 2", false);
    // Enabled while still empty, so the copy made next has to reach the SQL without another Enable
    // call.
    target->GetConditions()->Enable();
    target->SetConditions(*source->GetConditions());

    EXPECT_EQ(target->GetConditions()->GetText(), u"a=a = 1\r\nb=b = 2\r\n");
    EXPECT_FALSE(target->GetConditions()->Items(1)->GetEnabled());
    // The target was enabled: the copied conditions are in its text.
    EXPECT_EQ(target->GetSQL().Text(), u"SELECT * FROM t\r\nWHERE (a = 1) \r\n");
    // Changing the copy must leave the source's condition alone, which proves the two lists share
    // no condition objects.
    target->GetConditions()->Items(0)->SetValue(u"a = 9");
    EXPECT_EQ(source->GetConditions()->Items(0)->GetValue(), u"a = 1");
    EXPECT_EQ(source->GetSQL().Text(), u"SELECT * FROM s\r\n");
}

}  // namespace
}  // namespace dal::test
