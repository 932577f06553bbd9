/*
 * Exercises the connection component against a fake driver, so no server is needed. The tests fall
 * into three groups: how the password is stored with a form, how uses of a connection are counted,
 * and how settings travel to the driver, to the pool key or to another connection. The use count
 * is the thread through the second group: connects raise it, disconnects lower it, and in
 * disconnected mode reaching zero closes the connection unless a transaction is open. Several
 * tests hand out handlers that point at locals, so the order in which objects are unregistered and
 * destroyed matters.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FakeDAConnection.h"
#include "components/access/CRConnectionPool.h"
#include "components/access/DBAccessConnectDialog.h"
#include "net/CREncryption.h"
#include "platform/Collections.h"

namespace dal::test {
namespace {

// The login prompt is off so that Connect goes straight to the driver; the login test switches it
// on again.
std::unique_ptr<FakeDAConnection> NewFake() {
    std::unique_ptr<FakeDAConnection> c(platform::Create<FakeDAConnection>());
    c->SetLoginPrompt(false);
    return c;
}

// The connection's stored entries, as a form would keep them.
platform::TStoredNode Stored(TCustomDAConnection& conn) {
    platform::TStoredNode node;
    platform::WriteStoredProperties(conn, node);
    return node;
}

// A node holding one text entry.
platform::TStoredNode TextEntry(const char16_t* name, const platform::Variant& value) {
    platform::TStoredNode node;
    // Built by hand instead of with Stored, so a test can feed entries that the writer would not
    // produce, such as damaged text or a value of the wrong type.
    node.Put(name, platform::TStoredEntry::ekValue).Value = value;
    return node;
}

// Each stored "EncryptedPassword" text and the password it stands for.
struct PasswordEntryCase {
    String password;
    const char16_t* entry;  // null: no entry is written
};

// Each UTF-16 unit is stored low byte first with its bits inverted, four digits a unit. "a" is
// 0061, bytes 61 00, inverted 9E FF; 4E2D gives 2D 4E, then D2 B1. The text with the embedded zero
// is built with an explicit length of 8, because a plain literal would end at the zero.
const PasswordEntryCase PasswordEntries[] = {
    {u"", nullptr},
    {u"a", u"9EFF"},
    {u"Ab1", u"BEFF9DFFCEFF"},
    {u"\u00e9\u4e2d", u"16FFD2B1"},
    {String(u"p=\"'\\;\0x", 8), u"8FFFC2FFDDFFD8FFA3FFC4FFFFFF87FF"},  // quotes, a zero
    {u"\U0001F600", u"C227FF21"},                                      // a surrogate pair
};

TEST(StoredPassword, EntryIsInvertedUtf16AsUpperCaseHexAndReadsBack) {
    for (const PasswordEntryCase& c : PasswordEntries) {
        const String& password = c.password;
        auto conn = NewFake();
        conn->SetPassword(password);
        const platform::TStoredNode node = Stored(*conn);
        EXPECT_EQ(node.Find(u"Password"), nullptr);  // the plain entry is never written
        const platform::TStoredEntry* entry = node.Find(u"EncryptedPassword");
        if (c.entry == nullptr) {
            // An empty password leaves no entry at all, so there is nothing to read back and the
            // rest of the loop is skipped.
            EXPECT_EQ(entry, nullptr);
            continue;
        }
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->Value.AsString(), String(c.entry));
        auto back = NewFake();
        // A different password is set first, so equality afterwards proves that reading replaced
        // it.
        back->SetPassword(u"previous");
        platform::ReadStoredProperties(*back, node);
        EXPECT_EQ(back->GetPassword(), password);
    }
}

TEST(StoredPassword, ReadingTakesTheWholePairs) {
    struct Case {
        const char16_t* entry;
        const char16_t* password;
    };
    // Only complete groups of four digits become characters. "9EFF9DFFF" has nine digits: the
    // first eight give "ab" and the ninth is dropped. "9EFF9D" has three bytes, of which the last
    // is half a character and is dropped too. An empty entry still counts as a value and clears
    // the password.
    const Case cases[] = {
        {u"9EFF9DFFF", u"ab"},  // an odd trailing character
        {u"9EFF9D", u"a"},      // a lone trailing byte is half a character
        {u"9eff9dff", u"ab"},   // lower-case digits read too
        {u"", u""},
    };
    for (const Case& c : cases) {
        auto conn = NewFake();
        conn->SetPassword(u"previous");
        platform::ReadStoredProperties(*conn, TextEntry(u"EncryptedPassword", String(c.entry)));
        EXPECT_EQ(conn->GetPassword(), String(c.password)) << platform::Utf16ToUtf8(c.entry);
    }
}

TEST(StoredPassword, DamagedEntryRaisesAndKeepsThePassword) {
    struct Case {
        const char16_t* name;
        platform::Variant value;
        const char16_t* error;
    };
    // The first and third texts begin with a valid character, so a reader that stored its result
    // as it went would leave a partial password. Blanks between digits are refused as well. Values
    // that are not text fail earlier, with a message naming the property.
    const Case cases[] = {
        {u"EncryptedPassword", String(u"9EFFZZ9DFF"), SInvalidStoredPassword},
        {u"EncryptedPassword", String(u"G0"), SInvalidStoredPassword},
        {u"EncryptedPassword", String(u"9EFF 9DFF"), SInvalidStoredPassword},
        {u"EncryptedPassword", platform::Variant(42),
         u"Invalid property value of EncryptedPassword"},
        {u"Password", platform::Variant(true), u"Invalid property value of Password"},
    };
    for (const Case& c : cases) {
        auto conn = NewFake();
        conn->SetPassword(u"kept");
        try {
            platform::ReadStoredProperties(*conn, TextEntry(c.name, c.value));
            ADD_FAILURE() << platform::Utf16ToUtf8(c.name) << ": no error";
        } catch (const platform::EReadError& e) {
            // The message is compared too, as it separates bad digits from a value of the wrong
            // type.
            EXPECT_EQ(e.Message(), String(c.error));
        }
        EXPECT_EQ(conn->GetPassword(), u"kept");
    }
}

// The plain entry is accepted for reading only: the next write moves the password to the encrypted
// entry and leaves no readable copy.
TEST(StoredPassword, PlainEntryIsReadAndWrittenBackEncrypted) {
    auto conn = NewFake();
    platform::ReadStoredProperties(*conn, TextEntry(u"Password", String(u"secret")));
    EXPECT_EQ(conn->GetPassword(), u"secret");
    const platform::TStoredNode node = Stored(*conn);
    EXPECT_EQ(node.Find(u"Password"), nullptr);
    ASSERT_NE(node.Find(u"EncryptedPassword"), nullptr);
    EXPECT_EQ(node.Find(u"EncryptedPassword")->Value.AsString(), u"8CFF9AFF9CFF8DFF9AFF8BFF");
}

TEST(ConnectionUses, ExplicitAndImplicitUsesAreCounted) {
    auto conn = NewFake();
    // An implicit use: it opens the connection when needed and adds one to the count each time,
    // whereas Connect on an open connection adds nothing.
    conn->InternalConnect();
    EXPECT_TRUE(conn->GetConnected());
    EXPECT_EQ(conn->GetConnectCount(), 1);
    conn->Connect();  // already connected: no change
    EXPECT_EQ(conn->GetConnectCount(), 1);
    conn->InternalConnect();
    // The count goes from 2 to 1, to 0, and stays at 0 for the extra call. Without disconnected
    // mode the connection remains open even then; only Disconnect closes it.
    conn->InternalDisconnect();
    conn->InternalDisconnect();
    conn->InternalDisconnect();  // never below zero
    EXPECT_EQ(conn->GetConnectCount(), 0);
    EXPECT_TRUE(conn->GetConnected());
    conn->Disconnect();
    conn->Connect();
    EXPECT_EQ(conn->GetConnectCount(), 1);
}

TEST(ConnectionUses, FailedConnectLeavesTheCountAndStaysClosed) {
    auto conn = NewFake();
    // More failures than the two attempts below, so neither can succeed.
    conn->connectFailures = 5;
    int before = 0, after = 0;
    conn->SetBeforeConnect([&](platform::TObject*) { ++before; });
    conn->SetAfterConnect([&](platform::TObject*) { ++after; });
    EXPECT_THROW(conn->Connect(), platform::Exception);
    EXPECT_EQ(conn->GetConnectCount(), 0);
    EXPECT_THROW(conn->InternalConnect(), platform::Exception);
    EXPECT_EQ(conn->GetConnectCount(), 0);
    EXPECT_FALSE(conn->GetConnected());
    // The before event fires for each attempt, the after event only for a connect that succeeds.
    // The count is as it was, so a failed connect needs no matching disconnect.
    EXPECT_EQ(before, 2);
    EXPECT_EQ(after, 0);
}

TEST(ConnectionUses, DisconnectedModeClosesAfterTheLastUseOutsideATransaction) {
    auto conn = NewFake();
    conn->GetOptions().SetDisconnectedMode(true);
    conn->InternalConnect();
    conn->InternalConnect();
    // The first release leaves one use, so the connection stays; the second brings the count to
    // zero and closes it.
    conn->InternalDisconnect();
    EXPECT_TRUE(conn->GetConnected());
    conn->InternalDisconnect();
    EXPECT_FALSE(conn->GetConnected());

    conn->InternalConnect();
    // Started on the driver's own transaction. Closing now would lose its work, so the last
    // release leaves the connection open until the explicit Disconnect, which also ends the
    // transaction.
    conn->Driver()->InternalTransaction()->StartTransaction();
    conn->InternalDisconnect();
    EXPECT_TRUE(conn->GetConnected()) << "a transaction keeps the connection";
    conn->Disconnect();
    EXPECT_FALSE(conn->GetInTransaction());
}

TEST(ConnectionUses, PingTakesAUseForItsLength) {
    for (bool disconnectedMode : {false, true}) {
        auto conn = NewFake();
        conn->GetOptions().SetDisconnectedMode(disconnectedMode);
        conn->Ping();
        // Ping opens a closed connection and releases its use afterwards. The count is zero in
        // both modes, but only disconnected mode turns that into a close.
        EXPECT_EQ(conn->GetConnected(), !disconnectedMode);
        EXPECT_EQ(conn->GetConnectCount(), 0);
    }
}

TEST(ConnectionUses, EventsFireOncePerConnectAndDisconnect) {
    auto conn = NewFake();
    std::string journal;
    conn->SetBeforeConnect([&](platform::TObject*) { journal += "B"; });
    conn->SetAfterConnect([&](platform::TObject*) { journal += "A"; });
    conn->SetBeforeDisconnect([&](platform::TObject*) { journal += "b"; });
    conn->SetAfterDisconnect([&](platform::TObject*) { journal += "a"; });
    platform::TObject client;
    // The client callback gets true when the connection comes up and false when it goes down. Its
    // mark shows that clients are told between the before and after events.
    conn->RegisterClient(&client, [&](platform::TObject*, bool up) { journal += up ? "+" : "-"; });
    conn->Connect();
    conn->Connect();
    conn->Disconnect();
    conn->Disconnect();
    // One round only: the second Connect and the second Disconnect find nothing to do and fire no
    // events.
    EXPECT_EQ(journal, "B+Ab-a");
    // The client is declared after the connection and destroyed before it, so it has to be taken
    // off the list while it still exists.
    conn->UnRegisterClient(&client);
}

TEST(ConnectionUses, LoginEventSuppliesTheSettings) {
    auto conn = NewFake();
    conn->SetLoginPrompt(true);
    conn->SetServer(u"host");
    std::string seen;
    // The handler gets the current settings as name=value pairs and may change them. What it
    // writes is used for this connect, as the driver's user name and password show.
    conn->SetOnLogin([&](TCustomDAConnection*, platform::TStrings& params) {
        seen = platform::Utf16ToUtf8(params.Values(u"SERVER"));
        params.SetValues(u"USERNAME", u"ann");
        params.SetValues(u"PASSWORD", u"pw");
    });
    conn->Connect();
    EXPECT_EQ(seen, "host");
    EXPECT_EQ(conn->Driver()->GetUsername(), u"ann");
    EXPECT_EQ(conn->Driver()->GetPassword(), u"pw");
}

// The base class names no driver classes of its own, so connecting fails an assertion. The failure
// must leave the count and the state as any other failed connect does.
TEST(ConnectionUses, DriverClassesMustBeSupplied) {
    std::unique_ptr<TCustomDAConnection> conn(platform::Create<TCustomDAConnection>(nullptr));
    conn->SetLoginPrompt(false);
    EXPECT_THROW(conn->Connect(), platform::EAssertionFailed);
    EXPECT_EQ(conn->GetConnectCount(), 0);
    EXPECT_FALSE(conn->GetConnected());
}

TEST(ConnectionUses, StoredConnectedFollowsKeepDesignConnected) {
    for (bool keep : {false, true}) {
        auto conn = NewFake();
        conn->GetOptions().SetKeepDesignConnected(keep);
        // Between BeginLoading and EndLoading a connect is only remembered. EndLoading then
        // carries it out if KeepDesignConnected is set and drops it otherwise.
        conn->BeginLoading();
        conn->Connect();
        EXPECT_FALSE(conn->GetConnected());
        conn->EndLoading();
        EXPECT_EQ(conn->GetConnected(), keep);
    }
}

TEST(ConnectionSettings, TypeMapRulesReachTheDriverAtConnectAndDisconnectWhenChanged) {
    auto conn = NewFake();
    conn->Connect();
    // Changing the rules on an open connection closes it, because the driver takes its copy of the
    // rules when it connects.
    conn->GetDataTypeMap().AddRule(u"price", 0, -1, -1, -1, -1, platform::ftString, 20, -1, false,
                                   u"0.00");
    EXPECT_FALSE(conn->GetConnected()) << "new rules apply from the next connect";
    conn->Connect();
    TCRMapRules* driverRules = conn->Driver()->GetDataTypeMap();
    // An assertion, since item 0 is used right after.
    ASSERT_EQ(driverRules->Count(), 1);
    auto* rule = static_cast<TCRMapRule*>(driverRules->GetItems(0));
    EXPECT_EQ(rule->GetFieldName(), u"price");
    // The driver's rule holds the driver-side data type, so the component's ftString has to be
    // translated through the base type map before comparing. The length and format pass unchanged.
    EXPECT_EQ(rule->GetDataType(), TFieldTypeMap::Base()->GetDataType(platform::ftString, 0));
    EXPECT_EQ(rule->GetFieldLength(), 20);
    EXPECT_EQ(rule->GetFormat(), u"0.00");
}

TEST(ConnectionSettings, AssignCopiesSettingsButNotOnConnectionLost) {
    auto source = NewFake();
    source->SetServer(u"db");
    source->SetUsername(u"ann");
    source->SetPassword(u"pw");
    // The settings on the source are chosen to differ from what a fresh connection has, so a value
    // left uncopied would show in dest.
    source->SetAutoCommit(false);
    source->GetOptions().SetLocalFailover(true);
    source->GetOptions().SetDefaultSortType(stCaseInsensitive);
    source->GetPoolingOptions().MaxPoolSize = 7;
    source->SetOnConnectionLost(
        [](platform::TObject*, platform::TComponent*, TConnLostCause, TRetryMode&) {});
    source->SetOnError([](platform::TObject*, EDAError&, bool&) {});
    auto dest = NewFake();
    dest->Assign(source.get());
    EXPECT_EQ(dest->GetServer(), u"db");
    EXPECT_EQ(dest->GetUsername(), u"ann");
    EXPECT_EQ(dest->GetPassword(), u"pw");
    EXPECT_FALSE(dest->GetAutoCommit());
    EXPECT_TRUE(dest->GetOptions().GetLocalFailover());
    // This option does not travel with Assign: the source has stCaseInsensitive, while dest still
    // reads stCaseSensitive. LocalFailover, from the same options object, is copied.
    EXPECT_EQ(dest->GetOptions().GetDefaultSortType(), stCaseSensitive);
    EXPECT_EQ(dest->GetPoolingOptions().MaxPoolSize, 7);
    EXPECT_TRUE(bool(dest->GetOnError()));
    // The error handler is copied, the connection-lost handler is not; code that assigns
    // connections must set the latter on each one.
    EXPECT_FALSE(bool(dest->GetOnConnectionLost()));
    // Options can be assigned only from a matching kind of object; pooling options given to
    // connection options raise a conversion error.
    EXPECT_THROW(dest->GetOptions().Assign(&source->GetPoolingOptions()), platform::EConvertError);
}

// A client that throws while being told of the disconnect must not keep the connection open. A
// fatal error makes the notification run again, so the client is called twice and Disconnect
// returns normally. Another error reaches the caller after one call, yet the connection is closed
// and the after event has fired once.
TEST(ConnectionSettings, ClientErrorsDuringDisconnectStillCloseTheConnection) {
    for (bool fatal : {true, false}) {
        auto conn = NewFake();
        conn->Connect();
        int calls = 0;
        platform::TObject client;
        conn->RegisterClient(&client, [&](platform::TObject*, bool connecting) {
            if (connecting) return;
            // Throws on the first disconnect notice only, so the repeated one after a fatal error
            // can pass.
            if (++calls == 1) throw FakeError(fatal, nullptr);
        });
        int afterDisconnect = 0;
        conn->SetAfterDisconnect([&](platform::TObject*) { ++afterDisconnect; });
        if (fatal) {
            conn->Disconnect();  // the notification runs again and passes
        } else {
            EXPECT_THROW(conn->Disconnect(), FakeError);
        }
        EXPECT_EQ(calls, fatal ? 2 : 1);
        EXPECT_FALSE(conn->GetConnected());
        EXPECT_EQ(afterDisconnect, 1);
        // The client goes out of scope at the end of the pass, before the connection does.
        conn->UnRegisterClient(&client);
    }
}

// A transport handler that is a component, as a user's handler on a form is.
class HandlerComponent : public platform::TComponent, public TCRIOHandler {
    PLATFORM_CLASS(HandlerComponent, platform::TComponent)

    HandlerComponent() : platform::TComponent(nullptr) {}
    // Hands back no handle: the test needs the handler only for its address and its list of
    // clients.
    std::unique_ptr<TCRIOHandle> Connect(const String&, int) override { return nullptr; }
};

// The pool key a connection fills, as the pool manager gets it.
class KeyedConnection : public FakeDAConnection {
    PLATFORM_CLASS(KeyedConnection, FakeDAConnection)

    KeyedConnection() : FakeDAConnection(nullptr) {}
    using FakeDAConnection::FillConnectionParameters;
};

// The handler reaches the driver connection and the pool key, so that connections through
// different handlers never share a pooled connection; it knows the connection as its client
// until either goes, and a new handler closes the connection that used the old one.
TEST(ConnectionSettings, IOHandlerReachesTheDriverAndThePoolKeyUntilEitherGoes) {
    std::unique_ptr<KeyedConnection> conn(platform::Create<KeyedConnection>());
    conn->SetLoginPrompt(false);
    auto* handler = platform::Create<HandlerComponent>();
    conn->SetIOHandler(handler);
    EXPECT_EQ(handler->GetClients(), std::vector<void*>{conn.get()});
    conn->Connect();
    EXPECT_EQ(conn->Driver()->GetIOHandler(), handler);
    TCRConnectionParameters key;
    // Callable from here because KeyedConnection brings the method in with a using declaration.
    conn->FillConnectionParameters(key);
    EXPECT_EQ(key.IOHandler, handler);

    auto* other = platform::Create<HandlerComponent>();
    // The open connection was made through the old handler, so it is closed and leaves that
    // handler's client list; the new handler takes effect at the next connect.
    conn->SetIOHandler(other);
    EXPECT_FALSE(conn->GetConnected());
    EXPECT_TRUE(handler->GetClients().empty());
    conn->Connect();
    EXPECT_EQ(conn->Driver()->GetIOHandler(), other);
    // Nothing refers to the old handler any more, so freeing it must not disturb the open
    // connection.
    platform::Free(handler);

    // This handler is still in use. Its destruction has to clear the pointer in the connection and
    // the one in the driver connection, or either would be left dangling.
    platform::Free(other);
    EXPECT_EQ(conn->GetIOHandler(), nullptr);
    EXPECT_EQ(conn->Driver()->GetIOHandler(), nullptr);

    std::unique_ptr<HandlerComponent> kept(platform::Create<HandlerComponent>());
    conn->SetIOHandler(kept.get());
    // The opposite order: the connection goes first and must take itself off the handler's list,
    // which holds bare pointers.
    conn.reset();
    EXPECT_TRUE(kept->GetClients().empty());
}

TEST(ConnectionSettings, AssignCopiesTheConnectDialog) {
    auto source = NewFake();
    auto dest = NewFake();
    TCustomConnectDialog dialog(nullptr);
    source->SetConnectDialog(&dialog);
    dest->Assign(source.get());
    // Both connections end up with the same dialog object; Assign copies the pointer, not the
    // dialog.
    EXPECT_EQ(dest->GetConnectDialog(), &dialog);
}

// A connection taken out of its owner closes.
TEST(ConnectionSettings, RemovedFromItsOwnerTheConnectionCloses) {
    std::unique_ptr<platform::TComponent> owner(platform::Create<platform::TComponent>(nullptr));
    auto* conn = platform::Create<FakeDAConnection>(owner.get());
    conn->SetLoginPrompt(false);
    conn->Connect();
    owner->RemoveComponent(conn);
    EXPECT_FALSE(conn->GetConnected());
    // Once removed, the connection is no longer freed by its owner, so the test has to do it.
    platform::Free(conn);
}

}  // namespace
}  // namespace dal::test
