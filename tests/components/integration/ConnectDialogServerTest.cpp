// The connect dialog asked by a connection whose login prompt is due: a window stand-in
// fills the login the user would type and connects, and the dialog saves it.

#include <gtest/gtest.h>

#include <memory>

#include "../../platform/TestSwitches.h"
#include "ServerObjects.h"
#include "components/access/DBAccessConnectDialog.h"
#include "components/mysql/ZoViridi.h"
#include "platform/Registry.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

using platform::Utf8ToUtf16;

TEST_F(ServerObjectsTest, ConnectDialogTakesTheTypedLoginConnectsAndSavesUserAndServer) {
    auto home = qvtest::ScopedPrivateConfigHome();
    platform::ScopeExit noWindow([] { ShowConnectFormProc() = nullptr; });
    c->SetPassword(u"not the password");
    c->SetLoginPrompt(true);
    TCustomConnectDialog dialog(nullptr);
    c->SetConnectDialog(&dialog);
    int shown = 0;
    ShowConnectFormProc() = [&](TCustomConnectDialog* d) {
        ++shown;
        TCustomDAConnection* connection = d->GetConnection();
        connection->SetUsername(Utf8ToUtf16(server->user));
        connection->SetPassword(Utf8ToUtf16(server->password));
        connection->SetServer(Utf8ToUtf16(server->host));
        connection->PerformConnect(false);
        return connection->GetConnected();
    };
    c->Connect();
    EXPECT_EQ(shown, 1);
    ASSERT_TRUE(c->GetConnected());

    platform::TRegistry registry;
    ASSERT_TRUE(registry.OpenKeyReadOnly(u"Connect\\"));
    EXPECT_EQ(registry.ReadString(u"Username"), Utf8ToUtf16(server->user));
    EXPECT_EQ(registry.ReadString(u"Server"), Utf8ToUtf16(server->host));
    EXPECT_FALSE(registry.ValueExists(u"Password"));
    platform::TStringList history;
    dialog.GetServerList(history);
    ASSERT_EQ(history.Count(), 1);
    EXPECT_EQ(history.Strings(0), Utf8ToUtf16(server->host));

    // Without a prompt due the dialog stays closed.
    c->Disconnect();
    c->SetLoginPrompt(false);
    c->Connect();
    EXPECT_EQ(shown, 1);
    c->SetConnectDialog(nullptr);
}

}  // namespace
}  // namespace dal::test
