/*
 * Checks the connect dialog without showing a window: its captions, its option order, the login
 * and server list it keeps in the registry, and how it takes part in a connect. The store tests
 * share a fixture with a connection, a dialog attached to it and a private configuration home.
 * They seed registry values, run Execute or Connect, then look at the connection and the registry.
 * A function put in ShowConnectFormProc plays the user: it sees the login as the form would and
 * returns whether it was accepted. That hook outlives a single test, so TearDown clears it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../platform/TestSwitches.h"
#include "components/access/DBAccessConnectDialog.h"
#include "components/mysql/ZoViridi.h"
#include "platform/Collections.h"
#include "platform/Guards.h"
#include "platform/Lists.h"
#include "platform/Registry.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

using platform::TRegistry;
using platform::TStringList;

// The texts must stay in the order in which the label test collects the dialog's captions, since
// the two arrays are compared by index.
struct LabelSetCase {
    TLabelSet set;
    const char16_t* texts[6];  // caption, user name, password, server, connect, cancel
};

const LabelSetCase LabelSets[] = {
    {lsEnglish, {u"Connect", u"User Name", u"Password", u"Server", u"Connect", u"Cancel"}},
    {lsFrench,
     {u"Ouverture de session", u"Nom utilisateur", u"Mot de passe", u"Serveur", u"Ok", u"Annuler"}},
    {lsGerman,
     {u"Anmeldung", u"Benutzername", u"Kennwort", u"Host-Zeichenfolge", u"Ok", u"Abbrechen"}},
    {lsItalian,
     {u"Connessione", u"Nome Utente", u"Parola d'ordine", u"Stringa Conn.Host", u"Ok", u"Elimina"}},
    {lsPolish, {u"Rejestracja", u"Użytkownik", u"Hasło", u"Opis hosta", u"Ok", u"Anuluj"}},
    {lsPortuguese,
     {u"Iniciar Sessão", u"Nome do Usuário", u"Senha", u"Servidor", u"Ok", u"Cancelar"}},
    {lsRussian, {u"Соединение", u"Имя", u"Пароль", u"Сервер", u"Соединить", u"Отмена"}},
    {lsSpanish, {u"Conectar", u"Usuario", u"Clave", u"Cadena Conexiyn", u"Ok", u"Cancelar"}},
};

TEST(ConnectDialog, LabelSetsFillEveryCaptionAndAHandSetCaptionMakesTheSetCustom) {
    for (const LabelSetCase& c : LabelSets) {
        SCOPED_TRACE(int(c.set));
        TCustomConnectDialog dialog(nullptr);
        EXPECT_EQ(dialog.GetLabelSet(), lsCustom);
        dialog.SetLabelSet(c.set);
        EXPECT_EQ(dialog.GetLabelSet(), c.set);
        const String got[] = {dialog.GetCaption(),       dialog.GetUsernameLabel(),
                              dialog.GetPasswordLabel(), dialog.GetServerLabel(),
                              dialog.GetConnectButton(), dialog.GetCancelButton()};
        // Both sides are turned into UTF-8 so that a mismatch in an accented or Cyrillic caption
        // is reported as text.
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(platform::Utf16ToUtf8(got[i]), platform::Utf16ToUtf8(c.texts[i]));
        dialog.SetCaption(u"Login");
        EXPECT_EQ(dialog.GetLabelSet(), lsCustom);
        // Puts the set back first; otherwise the next check would pass merely because of the
        // caption changed before it.
        dialog.SetLabelSet(c.set);
        // Here the caption is changed on the option object, not through the dialog, so the option
        // has to make its dialog drop the label set.
        dialog.GetServer().SetCaption(u"Host");
        EXPECT_EQ(dialog.GetLabelSet(), lsCustom);
    }
}

TEST(ConnectDialog, OptionsSortByOrderAndIgnoreANegativeOrder) {
    TCustomConnectDialog dialog(nullptr);
    dialog.GetServer().SetOrder(5);
    // The order -1 is refused and the password keeps the order it had. Had it been taken, the
    // password would sort ahead of the user name instead of between it and the server, whose order
    // is 5.
    dialog.GetPassword().SetOrder(-1);
    // Deliberately out of order, so the expected sequence can only come from the sort.
    std::vector<TConnectDialogOption*> options{&dialog.GetServer(), &dialog.GetUserName(),
                                               &dialog.GetPassword()};
    dialog.GetOptions(options, true);
    EXPECT_EQ(options[0]->GetKind(), okUserName);
    EXPECT_EQ(options[1]->GetKind(), okPassword);
    EXPECT_EQ(options[2]->GetKind(), okServer);
}

// Members are destroyed in reverse order: the dialog first, then the connection, and the private
// configuration home last, so neither object outlives the store it may use.
class ConnectDialogStoreTest : public testing::Test {
protected:
    void SetUp() override {
        connection.reset(platform::Create<TMyConnection>());
        // The starting login; tests of a failed or cancelled dialog compare against these values
        // to show that nothing was changed.
        connection->SetServer(u"db.example");
        connection->SetUsername(u"member");
        connection->SetPassword(u"secret");
        dialog = std::make_unique<TCustomConnectDialog>(nullptr);
        // Links both ways: Execute finds its connection afterwards though no test calls
        // SetConnection on this dialog.
        connection->SetConnectDialog(dialog.get());
    }
    // The hook may hold a lambda that captures a test's locals by reference, so it must not
    // survive into the next test.
    void TearDown() override { ShowConnectFormProc() = nullptr; }

    // The true lets OpenKey create a missing key. A failed assertion here leaves only this helper;
    // the calling test runs on.
    void WriteValues(const String& key, std::initializer_list<std::pair<String, String>> values) {
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(key, true));
        for (const auto& [name, value] : values) registry.WriteString(name, value);
    }
    // Reads through the dialog's own loader rather than by value names, so the tests see the list
    // as the dialog would offer it.
    std::vector<String> History() {
        TStringList list;
        dialog->LoadServerListFromRegistry(list);
        std::vector<String> servers;
        for (int i = 0; i < list.Count(); ++i) servers.push_back(list.Strings(i));
        return servers;
    }

    qvtest::ScopedSwitch home = qvtest::ScopedPrivateConfigHome();
    std::unique_ptr<TMyConnection> connection;
    std::unique_ptr<TCustomConnectDialog> dialog;
};

// With no form function set, Execute cannot be accepted and returns false. The stored server and
// user name must not stay on the connection, and no history is saved: the single "Server" value
// does not count as a history entry.
TEST_F(ConnectDialogStoreTest, WithoutAWindowExecuteAnswersFalseAndLeavesTheLoginAsItWas) {
    WriteValues(u"Connect\\", {{u"Server", u"other"}, {u"Username", u"someone"}});
    dialog->SetSavePassword(true);
    EXPECT_FALSE(dialog->Execute());
    EXPECT_EQ(connection->GetServer(), u"db.example");
    EXPECT_EQ(connection->GetUsername(), u"member");
    EXPECT_EQ(connection->GetPassword(), u"secret");
    EXPECT_TRUE(History().empty());
}

TEST_F(ConnectDialogStoreTest, ExecuteWithoutAConnectionIsAnError) {
    TCustomConnectDialog alone(nullptr);
    try {
        alone.Execute();
        ADD_FAILURE() << "no error";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(), u"Connection is not defined");
    }
}

TEST_F(ConnectDialogStoreTest, SavingAServerPutsItFirstAndKeepsTheOthersInOrder) {
    WriteValues(u"Connect", {{u"Server 1", u"A"}, {u"Server 2", u"B"}, {u"Server 3", u"C"}});
    // Lower case on purpose. It matches the stored "B" ignoring case, so that entry moves to the
    // front in the new spelling instead of being listed twice: A, B, C becomes b, A, C.
    connection->SetServer(u"b");
    dialog->SaveServerListToRegistry();
    EXPECT_EQ(History(), (std::vector<String>{u"b", u"A", u"C"}));
    TStringList list;
    dialog->GetServerList(list);
    EXPECT_EQ(list.Count(), 3);
}

TEST_F(ConnectDialogStoreTest, ASavedPasswordIsUsedAndKeptOnlyWithSavePassword) {
    // The second pass starts from the registry the first one left and writes the password again,
    // so its absence at the end shows that it was removed.
    for (bool savePassword : {true, false}) {
        SCOPED_TRACE(savePassword);
        connection->SetPassword(u"typed");
        WriteValues(u"Connect\\", {{u"Server", u"saved.host"}, {u"Username", u"saved"}});
        {
            // The stored form of "old": UTF-16LE bytes inverted, in hexadecimal.
            WriteValues(u"Connect\\", {{u"Password", u"90FF93FF9BFF"}});
        }
        String shownServer, shownUser, shownPassword;
        // Captures the login at the moment the form would open, after the stored values have been
        // loaded into the connection.
        ShowConnectFormProc() = [&](TCustomConnectDialog* d) {
            shownServer = d->GetConnection()->GetServer();
            shownUser = d->GetConnection()->GetUsername();
            shownPassword = d->GetConnection()->GetPassword();
            return true;
        };
        dialog->SetSavePassword(savePassword);
        ASSERT_TRUE(dialog->Execute());
        EXPECT_EQ(shownServer, u"saved.host");
        EXPECT_EQ(shownUser, u"saved");
        // Neither pass shows "typed": with saving on, the stored password replaces it; with saving
        // off, the stored one is ignored and the field starts empty.
        EXPECT_EQ(shownPassword, savePassword ? u"old" : u"");
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKeyReadOnly(u"Connect\\"));
        EXPECT_EQ(registry.ValueExists(u"Password"), savePassword);
        if (savePassword) {
            // The accepted password goes back in the same stored form, so loading and saving
            // without an edit leaves the value unchanged.
            EXPECT_EQ(registry.ReadString(u"Password"), u"90FF93FF9BFF");
        }
        EXPECT_EQ(History().front(), u"saved.host");
    }
}

TEST_F(ConnectDialogStoreTest, KeysOfOneNameAreReadFromTheOtherWhenMissing) {
    class RenamedDialog : public TCustomConnectDialog {
    public:
        using TCustomConnectDialog::TCustomConnectDialog;
        // Only the key path differs from the base dialog. The server list is written under the
        // other path, so it can be found only by the fallback.
        String GetKeyPath() override { return u"Software\\halvex\\Club\\"; }
    };
    RenamedDialog renamed(nullptr);
    renamed.SetConnection(connection.get());
    WriteValues(u"Software\\Tessmar\\Club\\Connect", {{u"Server 1", u"kept"}});
    TStringList list;
    renamed.LoadServerListFromRegistry(list);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Strings(0), u"kept");
    // The connection belongs to the fixture and outlives this local dialog, so the two are
    // separated before the dialog goes.
    renamed.SetConnection(nullptr);
}

TEST_F(ConnectDialogStoreTest, ACancelledDialogAbortsTheConnectWithoutAServerRequest) {
    connection->SetLoginPrompt(true);
    connection->SetPort(1);  // nothing listens there: a connect attempt would fail otherwise
    // A refusal from the form becomes EAbort in Connect, before the driver tries to reach a
    // server.
    ShowConnectFormProc() = [](TCustomConnectDialog*) { return false; };
    EXPECT_THROW(connection->Connect(), platform::EAbort);
    EXPECT_FALSE(connection->GetConnected());
    EXPECT_EQ(connection->GetServer(), u"db.example");
}

// The connection keeps only a plain pointer to the dialog, so it has to be cleared when the dialog
// is destroyed first.
TEST_F(ConnectDialogStoreTest, AFreedDialogIsForgottenByItsConnection) {
    dialog.reset();
    EXPECT_EQ(connection->GetConnectDialog(), nullptr);
}

// An older stored form names the captions and SavePassword as entries of their own: the
// captions come back, SavePassword is dropped, and a new form writes none of them.
TEST(ConnectDialog, OlderStoredEntriesGiveTheCaptionsAndDropSavePassword) {
    TCustomConnectDialog dialog(nullptr);
    platform::TStoredNode node;
    node.Put(u"ServerLabel", platform::TStoredEntry::ekValue).Value = platform::Variant(u"Host");
    node.Put(u"UsernameLabel", platform::TStoredEntry::ekValue).Value = platform::Variant(u"Who");
    node.Put(u"PasswordLabel", platform::TStoredEntry::ekValue).Value =
        platform::Variant(u"Secret");
    node.Put(u"SavePassword", platform::TStoredEntry::ekValue).Value = platform::Variant(true);
    platform::ReadStoredProperties(dialog, node);
    EXPECT_EQ(dialog.GetServerLabel(), u"Host");
    EXPECT_EQ(dialog.GetUsernameLabel(), u"Who");
    EXPECT_EQ(dialog.GetPasswordLabel(), u"Secret");
    // The stored true is accepted without an error yet has no effect.
    EXPECT_FALSE(dialog.GetSavePassword());

    platform::TStoredNode written;
    platform::WriteStoredProperties(dialog, written);
    for (const char16_t* name :
         {u"ServerLabel", u"UsernameLabel", u"PasswordLabel", u"SavePassword"})
        EXPECT_EQ(written.Find(name), nullptr);

    platform::TStoredNode damaged;
    // A number where a caption belongs raises a read error; it is not converted to text or
    // skipped.
    damaged.Put(u"ServerLabel", platform::TStoredEntry::ekValue).Value = platform::Variant(7);
    EXPECT_THROW(platform::ReadStoredProperties(dialog, damaged), platform::EReadError);
}

}  // namespace
}  // namespace dal::test
