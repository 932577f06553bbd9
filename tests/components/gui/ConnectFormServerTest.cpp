// The installed login window on the test server: typed into and clicked as a user would, it
// connects, shows why a login failed, and leaves the connection as it was when cancelled.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "../../platform/TestSwitches.h"
#include "../integration/ServerObjects.h"
#include "components/access/DBAccessConnectDialog.h"
#include "components/gui/ConnectForm.h"
#include "components/mysql/ZoViridi.h"
#include "platform/Guards.h"
#include "platform/Registry.h"
#include "platform/TextConvert.h"
#include "platform/gui/Application.h"

namespace dal::test {
namespace {

namespace pg = platform::gui;
using gui::TConnectForm;
using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

// The timer looks every 10 ms, up to 1000 times again after the first look, so a window that never
// shows is given up after about ten seconds.
constexpr int PollMs = 10;
constexpr int PollTries = 1000;

// Finds the login window among Qt's top-level widgets by mapping each visible one back to its
// control. A window that has been closed is no longer visible and gives null, which is how the
// tests tell whether it is still open.
TConnectForm* ShownForm() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible()) continue;
        if (auto* form = dynamic_cast<TConnectForm*>(pg::TControl::FromWidget(widget))) return form;
    }
    return nullptr;
}

// Runs user once the window shows; a window the user left open is cancelled, so a failed
// expectation never leaves the test waiting.
void WhenShown(std::function<void(TConnectForm&)> user, int tries = PollTries) {
    // Connect() does not return while the window is open, so the user's part must be scheduled
    // before it; the timer then fires inside the window's own event loop. The lambda is mutable so
    // that user can be moved on to the next try.
    QTimer::singleShot(PollMs, [user = std::move(user), tries]() mutable {
        TConnectForm* form = ShownForm();
        if (!form) {
            if (tries > 0)
                WhenShown(std::move(user), tries - 1);
            else
                ADD_FAILURE() << "the login window never showed";
            return;
        }
        user(*form);
        // The window is looked up again because user may have closed it; form is touched only if
        // it is still the one shown. Without the cancel, Connect() would wait forever.
        if (ShownForm() == form) form->SetModalResult(pg::mrCancel);
    });
}

// The old text is removed first, since the key clicks would otherwise add to what the window
// offers. A missing edit ends only this function, and the caller goes on with its next step.
void Type(pg::TEdit* edit, const std::string& text) {
    ASSERT_NE(edit, nullptr);
    edit->LineEdit()->clear();
    QTest::keyClicks(edit->LineEdit(), QString::fromStdString(text));
}

// The click is delivered before the call returns, so the tests can read the error text or look for
// the window on the very next line.
void Click(pg::TButton* button) {
    QTest::mouseClick(button->Widget(), Qt::LeftButton);
}

// A connection whose login prompt is due and whose stored login is wrong, with the window
// installed and a private settings store.
class ConnectFormServer : public ServerObjectsTest {
protected:
    // Without a test server there is nothing to prepare, so the connection is left alone.
    // Otherwise it gets a login that cannot work, so a connection that succeeds can only have used
    // what was typed into the window.
    void SetUp() override {
        ServerObjectsTest::SetUp();
        if (!server) return;
        pg::Application();
        gui::InstallConnectForm();
        c->SetUsername(u"nobody");
        c->SetPassword(u"not the password");
        c->SetServer(u"no-such-host.invalid");
        c->SetDatabase(u"");
        c->SetLoginPrompt(true);
    }
    void TearDown() override {
        gui::UninstallConnectForm();
        ServerObjectsTest::TearDown();
    }
    // Types the test server's login into the window.
    void TypeLogin(TConnectForm& form, const std::string& password) {
        // The password is a parameter so that a test can type a wrong one, while the other values
        // are the test server's. The server goes in as the text of its box, not key by key.
        Type(form.UserNameEdit(), server->user);
        Type(form.PasswordEdit(), password);
        ASSERT_NE(form.ServerBox(), nullptr);
        form.ServerBox()->SetText(Utf8ToUtf16(server->host));
        Type(form.PortEdit(), std::to_string(server->port));
        Type(form.DatabaseEdit(), server->database);
    }

    // As a member it is set up before SetUp runs and lasts until after TearDown, so everything the
    // window saves during a test lands in the private store.
    qvtest::ScopedSwitch home = qvtest::ScopedPrivateConfigHome();
};

TEST_F(ConnectFormServer, TypedLoginConnectsAndSavesUserAndServer) {
    std::string caption, connectCaption;
    WhenShown([&](TConnectForm& form) {
        caption = Utf16ToUtf8(form.GetCaption());
        connectCaption = Utf16ToUtf8(form.ConnectButton()->GetCaption());
        EXPECT_EQ(Utf16ToUtf8(form.PasswordEdit()->GetText()), "");  // no password is kept
        TypeLogin(form, server->password);
        Click(form.ConnectButton());
    });
    // The lambda above runs during this call, which is why it may capture the locals by reference.
    c->Connect();
    ASSERT_TRUE(c->GetConnected());
    EXPECT_EQ(caption, "Connect");
    EXPECT_EQ(connectCaption, "Connect");
    EXPECT_EQ(Utf16ToUtf8(c->GetDatabase()), server->database);
    // The server is asked as well: the property alone would only show that the typed name was
    // stored, not that the session uses that database.
    EXPECT_EQ(driver_test::QueryValue(*static_cast<TMySQLConnection*>(c->GetIConnection()),
                                      "SELECT DATABASE()"),
              server->database);

    // The user and the server are kept for the next prompt, but the password must not even have an
    // entry.
    platform::TRegistry registry;
    ASSERT_TRUE(registry.OpenKeyReadOnly(u"Connect\\"));
    EXPECT_EQ(Utf16ToUtf8(registry.ReadString(u"Username")), server->user);
    EXPECT_EQ(Utf16ToUtf8(registry.ReadString(u"Server")), server->host);
    EXPECT_FALSE(registry.ValueExists(u"Password"));
    c->Disconnect();

    // The next prompt offers what was saved.
    std::string offeredUser, offeredServer;
    std::vector<String> history;
    WhenShown([&](TConnectForm& form) {
        offeredUser = Utf16ToUtf8(form.UserNameEdit()->GetText());
        offeredServer = Utf16ToUtf8(form.ServerBox()->GetText());
        history = form.ServerBox()->GetItems();
        Click(form.CancelButton());
    });
    // Cancelling the prompt ends Connect() with EAbort. The values the window offered were copied
    // out before the click, since they are compared only after it has closed.
    EXPECT_THROW(c->Connect(), platform::EAbort);
    EXPECT_EQ(offeredUser, server->user);
    EXPECT_EQ(offeredServer, server->host);
    // One successful login leaves exactly one entry in the server list.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(Utf16ToUtf8(history[0]), server->host);
}

TEST_F(ConnectFormServer, FailedLoginShowsTheServersMessageAndTheWindowStaysForTheNextTry) {
    std::string firstError;
    bool openAfterFailure = false;
    WhenShown([&](TConnectForm& form) {
        TypeLogin(form, "wrong password");
        Click(form.ConnectButton());
        // The error is read between the two tries, as the second one succeeds and closes the
        // window.
        firstError = Utf16ToUtf8(form.GetErrorText());
        openAfterFailure = ShownForm() == &form;
        // Only the password is typed again; user, server, port and database must still stand in
        // the window from the first try.
        Type(form.PasswordEdit(), server->password);
        Click(form.ConnectButton());
    });
    c->Connect();
    EXPECT_NE(firstError.find("Access denied"), std::string::npos) << firstError;
    EXPECT_TRUE(openAfterFailure);
    EXPECT_TRUE(c->GetConnected());
}

TEST_F(ConnectFormServer, SpentRetriesCloseTheWindowAndLeaveTheConnectionAsItWas) {
    // The window types the port and database too: a port that differs from the typed one.
    c->SetPort(1);
    int clicks = 0;
    WhenShown([&](TConnectForm& form) {
        TypeLogin(form, "wrong password");
        // The limit of 10 keeps a window that never closes from trapping the test here; the count
        // checked below would then be 10 instead of 3.
        while (ShownForm() == &form && clicks < 10) {
            Click(form.ConnectButton());
            ++clicks;
        }
    });
    EXPECT_THROW(c->Connect(), platform::EAbort);
    EXPECT_EQ(clicks, 3);  // the dialog's default retries
    EXPECT_FALSE(c->GetConnected());
    // These are the values from SetUp and the port set above. The window typed other ones for each
    // try, so after giving up all of them must have been put back.
    EXPECT_EQ(Utf16ToUtf8(c->GetUsername()), "nobody");
    EXPECT_EQ(Utf16ToUtf8(c->GetPassword()), "not the password");
    EXPECT_EQ(Utf16ToUtf8(c->GetServer()), "no-such-host.invalid");
    EXPECT_EQ(c->GetPort(), 1);
    EXPECT_EQ(Utf16ToUtf8(c->GetDatabase()), "");
}

struct BadPortCase {
    const char* name;
    const char* port;
};

class ConnectFormBadPort : public ConnectFormServer,
                           public testing::WithParamInterface<BadPortCase> {};

TEST_P(ConnectFormBadPort, IsRefusedBeforeAnyConnectAndTheWindowStays) {
    std::string error;
    bool stillOpen = false;
    WhenShown([&](TConnectForm& form) {
        // Everything but the port is a valid login, so the port alone can be the reason for the
        // refusal.
        TypeLogin(form, server->password);
        Type(form.PortEdit(), GetParam().port);
        Click(form.ConnectButton());
        error = Utf16ToUtf8(form.GetErrorText());
        stillOpen = ShownForm() == &form;
        Click(form.CancelButton());
    });
    EXPECT_THROW(c->Connect(), platform::EAbort);
    // The text is the window's own message about the port, not one from the server.
    EXPECT_EQ(error, Utf16ToUtf8(gui::SInvalidPort));
    EXPECT_TRUE(stillOpen);
    EXPECT_FALSE(c->GetConnected());
}

// "0" and "65536" lie directly outside the range 1 to 65535, and "33o6" has a letter among its
// digits, so a parser that stopped at the first bad character and took 33 would be caught.
INSTANTIATE_TEST_SUITE_P(Ports, ConnectFormBadPort,
                         testing::Values(BadPortCase{"Empty", ""}, BadPortCase{"Letters", "33o6"},
                                         BadPortCase{"Zero", "0"},
                                         BadPortCase{"AboveTheRange", "65536"},
                                         BadPortCase{"Negative", "-1"}),
                         [](const testing::TestParamInfo<BadPortCase>& info) {
                             // The name becomes part of the test's name, where GoogleTest accepts
                             // only letters, digits and underscores; the port text itself, such as
                             // "-1" or an empty one, could not be used.
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace dal::test
