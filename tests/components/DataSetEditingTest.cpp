// Which DefaultExpression texts a new record takes without asking the server, and what the
// connection's apply of several datasets refuses or leaves alone.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "FakeDAConnection.h"
#include "components/access/DBAccessDataSet.h"
#include "components/access/DBAccessDataSetOptions.h"
#include "foundation/CRParser.h"
#include "foundation/MemDataBlob.h"
#include "platform/TextConvert.h"

namespace dal {
namespace {

// A single literal passes with matched brackets around it, so ((0)) gives 0, while one bracket too
// many on either side, as in ((0) or (0)), is refused. A sign or an operator also makes the text
// more than one literal, which is why -1 goes to the server although 1.5 does not.
TEST(ParseLiteralExpression, PlainLiteralsInAnyBracketsAreLocalEverythingElseIsNot) {
    struct Case {
        const char16_t* expression;
        bool literal;
        // The literal without its brackets, quotes, comments and outer blanks. Letter case stays
        // as typed, so TRUE and false come back unchanged, and a blank expression counts as a
        // literal with empty text.
        const char16_t* text;
        // True for 0, 1.5 and 7; quoted strings, the boolean words and the blank text report
        // false.
        bool isNumber;
    } cases[] = {
        {u"((0))", true, u"0", true},
        {u"0", true, u"0", true},
        {u"(1.5)", true, u"1.5", true},
        {u"'abc'", true, u"abc", false},
        {u" TRUE ", true, u"TRUE", false},
        {u"false", true, u"false", false},
        {u"/* none */ 7 -- seven", true, u"7", true},
        {u"   ", true, u"", false},
        {u"CURRENT_TIMESTAMP", false, u"", false},
        {u"NOW()", false, u"", false},
        {u"((0)", false, u"", false},
        {u"(0))", false, u"", false},
        {u"1 + 1", false, u"", false},
        {u"'a' 'b'", false, u"", false},
        {u"'it''s'", false, u"", false},  // two strings to the lexer: the server reads it
        // A backslash may escape what follows (MySQL's 'a\\b', 'x\ny'): the server reads it.
        {u"'a\\\\b'", false, u"", false},
        {u"'x\\ny'", false, u"", false},
        {u"-1", false, u"", false},
        {u"'abc", false, u"", false},  // unclosed: the server reports it
        {u"'", false, u"", false},
        {u"()", false, u"", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(k.expression));
        String text;
        bool isNumber = false;
        EXPECT_EQ(ParseLiteralExpression(TSQLParser::Class(), k.expression, text, isNumber),
                  k.literal);
        // For a refused expression only the return value counts; the test does not fix what the
        // two output arguments hold then.
        if (!k.literal) continue;
        EXPECT_EQ(text, k.text);
        EXPECT_EQ(isNumber, k.isNumber);
    }
}

TEST(ConnectionApplyUpdates, RefusesAForeignDataSetAndLeavesThoseWithoutCachedUpdates) {
    std::unique_ptr<test::FakeDAConnection> own(platform::Create<test::FakeDAConnection>());
    std::unique_ptr<test::FakeDAConnection> other(platform::Create<test::FakeDAConnection>());
    own->SetName(u"Own");
    // Locals are destroyed in reverse order, so each dataset goes before the connection that
    // created it.
    std::unique_ptr<TCustomDADataSet> foreign(other->CreateDataSet());
    foreign->SetName(u"Foreign");
    std::unique_ptr<TCustomDADataSet> closed(own->CreateDataSet());
    closed->SetCachedUpdates(true);
    std::unique_ptr<TCustomDADataSet> plain(own->CreateDataSet());

    // If the call raises nothing, this text stays and the comparison fails with a readable value.
    String message = u"(no error)";
    try {
        own->ApplyUpdates({closed.get(), foreign.get()});
    } catch (const platform::EDatabaseError& e) {
        message = e.Message();
    }
    EXPECT_EQ(message, u"Cannot update, Foreign is not owned by Own");

    own->ApplyUpdates({closed.get(), plain.get()});
    own->ApplyUpdates();
    // Read after all three calls, so a connect or transaction logged by the refused call would
    // show here too. The datasets are quiet for different reasons: one has cached updates but was
    // never opened, the other has no cached updates.
    EXPECT_TRUE(own->log.empty()) << "nothing to apply: no connection, no transaction";
    EXPECT_FALSE(own->GetConnected());
}

TEST(DataSetIndexFieldNames, RefusedOnlyWithASmartFetchLiveBlock) {
    std::unique_ptr<test::FakeDAConnection> connection(platform::Create<test::FakeDAConnection>());
    std::unique_ptr<TCustomDADataSet> dataSet(connection->CreateDataSet());
    dataSet->SetIndexFieldNames(u"a");
    // The sort is emptied before live blocks are switched on, because the two exclude each other.
    dataSet->SetIndexFieldNames(u"");
    dataSet->GetSmartFetchOptions()->SetEnabled(true);
    dataSet->GetSmartFetchOptions()->SetLiveBlock(true);
    String message = u"(no error)";
    try {
        dataSet->SetIndexFieldNames(u"b");
    } catch (const platform::EDatabaseError& e) {
        message = e.Message();
    }
    EXPECT_EQ(message, u"IndexFieldNames must be empty when LiveBlock is True in SmartFetch mode");
    // The refused assignment leaves the earlier empty value in place.
    EXPECT_EQ(dataSet->GetIndexFieldNames(), u"");
    // Smart fetch stays enabled; giving up live blocks alone is enough for the same assignment to
    // pass.
    dataSet->GetSmartFetchOptions()->SetLiveBlock(false);
    dataSet->SetIndexFieldNames(u"b");
    EXPECT_EQ(dataSet->GetIndexFieldNames(), u"b");
}

TEST(DataSetParamObject, TakesTheGivenBlobOrAFreshOneAndSaysWhetherItChanged) {
    std::unique_ptr<test::FakeDAConnection> connection(platform::Create<test::FakeDAConnection>());
    std::unique_ptr<TCustomDADataSet> dataSet(connection->CreateDataSet());
    TDAParams params;
    auto* param = static_cast<TDAParam*>(params.Add());
    param->SetDataType(platform::ftBlob);
    auto* blob = new TBlob();
    EXPECT_TRUE(dataSet->SetParamObject(param, blob));
    EXPECT_EQ(param->ParamObject(), blob);
    // Setting the object the parameter already holds is no change, hence false.
    EXPECT_FALSE(dataSet->SetParamObject(param, blob));
    TSharedObject::Release(blob);  // the parameter keeps its own reference

    // Null is not stored as such: the parameter gets a new blob of size 0, and the result is true
    // because the object differs from the one before.
    EXPECT_TRUE(dataSet->SetParamObject(param, nullptr));
    ASSERT_NE(param->ParamObject(), nullptr);
    EXPECT_NE(param->ParamObject(), blob);
    EXPECT_EQ(static_cast<TBlob*>(param->ParamObject())->GetSize(), 0u);
}

}  // namespace
}  // namespace dal
