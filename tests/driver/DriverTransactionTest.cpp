// The abstract driver transaction: its connection list, checks, properties and the
// operations the base leaves to the drivers.

#include <gtest/gtest.h>

#include <functional>

#include "FakeDriver.h"
#include "driver/CRAccess.h"
#include "platform/StringUtils.h"

namespace dal::test {
namespace {

using platform::Variant;

TEST(DriverTransaction, ConnectionListHoldsEachConnectionOnce) {
    // The transaction is handed raw pointers while the unique_ptrs keep ownership. Declared first,
    // the connections are destroyed after the transaction, so its list does not outlive them.
    auto a = MakeConnection("a");
    auto b = MakeConnection("b");
    TCRTransaction transaction;
    EXPECT_TRUE(transaction.AddConnection(a.get()));
    EXPECT_TRUE(transaction.AddConnection(b.get()));
    // A duplicate is refused with false and changes nothing: the count stays 2 and the order stays
    // a, b.
    EXPECT_FALSE(transaction.AddConnection(a.get()));
    ASSERT_EQ(transaction.GetConnections().Count(), 2);
    EXPECT_EQ(transaction.GetConnections().GetItems(0), a.get());
    EXPECT_EQ(transaction.GetConnections().GetItems(1), b.get());

    EXPECT_TRUE(transaction.RemoveConnection(a.get()));
    EXPECT_FALSE(transaction.RemoveConnection(a.get()));
    ASSERT_EQ(transaction.GetConnections().Count(), 1);
    // Removal closes the gap, so b moves from index 1 to index 0.
    EXPECT_EQ(transaction.GetConnections().GetItems(0), b.get());
}

TEST(DriverTransaction, ChecksNameTheStateThatForbidsTheOperation) {
    FakeTransaction transaction;
    EXPECT_NO_THROW(transaction.CheckInactive());
    EXPECT_EQ(MessageOf([&] { transaction.CheckActive(); }), SInactiveTransaction);
    // FakeTransaction::Commit calls CheckActive before it logs or clears the flag, so the refusal
    // comes from the base check.
    EXPECT_EQ(MessageOf([&] { transaction.Commit(); }), SInactiveTransaction);
    transaction.StartTransaction();
    EXPECT_TRUE(transaction.GetInTransaction());
    EXPECT_TRUE(transaction.DetectInTransaction(false));
    EXPECT_NO_THROW(transaction.CheckActive());
    EXPECT_EQ(MessageOf([&] { transaction.CheckInactive(); }), SActiveTransaction);
    EXPECT_EQ(MessageOf([&] { transaction.StartTransaction(); }), SActiveTransaction);
    // Reset ends the running state without a Commit or Rollback.
    transaction.Reset();
    EXPECT_FALSE(transaction.GetInTransaction());
}

TEST(DriverTransaction, BaseLeavesStartCommitAndRollbackToTheDriver) {
    TCRTransaction transaction;
    // Each lambda has its own type; std::function gives them a common one so that a single loop
    // can run them all.
    const std::function<void()> mustBeOverridden[] = {
        [&] { transaction.StartTransaction(); },
        [&] { transaction.Commit(); },
        [&] { transaction.Rollback(); },
    };
    // MessageOf catches only the class named here, so an exception of an unrelated class escapes
    // it and fails the test.
    for (const auto& operation : mustBeOverridden)
        EXPECT_EQ(MessageOf<platform::EAssertionFailed>(operation), SMustBeOverrided);

    const std::function<void()> notSupported[] = {
        [&] { transaction.CommitRetaining(); },         [&] { transaction.RollbackRetaining(); },
        [&] { transaction.Savepoint(u"s"); },           [&] { transaction.ReleaseSavepoint(u"s"); },
        [&] { transaction.RollbackToSavepoint(u"s"); },
    };
    for (const auto& operation : notSupported)
        EXPECT_EQ(MessageOf(operation), SOperationNotSupported);
    EXPECT_EQ(transaction.GetMultiTransactionID(), 0);
    EXPECT_FALSE(transaction.CanRestoreAfterFailover());
}

TEST(DriverTransaction, AssignConnectTakesOverOnlyARunningTransaction) {
    FakeTransaction source;
    TCRTransaction target;
    // The source has not started yet, so the target stays inactive and still counts as native.
    target.AssignConnect(&source);
    EXPECT_FALSE(target.GetInTransaction());
    EXPECT_TRUE(target.GetNativeTransaction());

    source.StartTransaction();
    // The base StartTransaction raises, so the target can only become active here by taking over
    // the source's state. It then no longer counts as native.
    target.AssignConnect(&source);
    EXPECT_TRUE(target.GetInTransaction());
    EXPECT_FALSE(target.GetNativeTransaction());
}

TEST(DriverTransaction, PropertiesIsolationLevelAndReadOnly) {
    TCRTransaction transaction;
    Variant value;
    ASSERT_TRUE(transaction.GetProp(prIsolationLevel, value));
    // The type is checked apart from the value because AsInteger alone would not show that the
    // level is held as a byte.
    EXPECT_EQ(value.Type(), platform::varByte);
    EXPECT_EQ(value.AsInteger(), ilReadCommitted);
    ASSERT_TRUE(transaction.GetProp(prTransactionReadOnly, value));
    EXPECT_EQ(value.Type(), platform::varBoolean);
    EXPECT_FALSE(value.AsBoolean());

    EXPECT_TRUE(transaction.SetProp(prIsolationLevel, Variant(uint8_t(ilSnapshot))));
    EXPECT_TRUE(transaction.SetProp(prTransactionReadOnly, Variant(true)));
    EXPECT_EQ(transaction.GetIsolationLevel(), ilSnapshot);
    EXPECT_TRUE(transaction.GetReadOnly());
    ASSERT_TRUE(transaction.GetProp(prIsolationLevel, value));
    EXPECT_EQ(value.AsInteger(), ilSnapshot);

    // The level 6 is refused with a conversion error, and the ilSnapshot set earlier must survive
    // the failed call.
    EXPECT_THROW(transaction.SetProp(prIsolationLevel, Variant(int32_t(6))),
                 platform::EConvertError);
    EXPECT_EQ(transaction.GetIsolationLevel(), ilSnapshot);
    // For a property the transaction does not handle, both SetProp and GetProp raise an assertion
    // whose message is just the property number in decimal, so 0 gives "0".
    for (int prop : {prAutoCommit, prUsername, 0}) {
        EXPECT_EQ(MessageOf<platform::EAssertionFailed>(
                      [&] { transaction.SetProp(prop, Variant(true)); }),
                  platform::IntToStr(prop));
        EXPECT_EQ(MessageOf<platform::EAssertionFailed>([&] { transaction.GetProp(prop, value); }),
                  platform::IntToStr(prop));
    }
}

}  // namespace
}  // namespace dal::test
