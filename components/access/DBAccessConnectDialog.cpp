/*
 * Runs the login step of a connection: it prefills the credentials, lets the installed window hook
 * ask the user, then either stores the result or puts the old values back. Execute drives that
 * path and works on the connection's own fields, so the window and the registry methods share
 * state through FConnection. The option objects hold the field captions and report changes back to
 * the dialog, which thereby leaves its label set. Server history and login values are stored under
 * separate keys, and derived dialogs redirect them by overriding the key and value name methods.
 */
#include "components/access/DBAccessConnectDialog.h"

#include <algorithm>
#include <array>

#include "components/access/DBAccess.h"
#include "foundation/CRFunctions.h"
#include "platform/Collections.h"
#include "platform/DataSetTypes.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include "platform/StringUtils.h"

namespace dal {

namespace {

// Every text is read into a buffer of 50 characters with its terminator.
constexpr size_t ResourceTextLimit = 49;
constexpr int LabelCount = 6;
// These indexes are offsets from a set's BaseId and at the same time positions in its Texts array,
// so a change of order here must be made in each row of LabelSetTable as well.
constexpr int CaptionIndex = 0;
constexpr int UserNameIndex = 1;
constexpr int PasswordIndex = 2;
constexpr int ServerIndex = 3;
constexpr int ConnectIndex = 4;
constexpr int CancelIndex = 5;

struct LabelSetTexts {
    int BaseId;
    std::array<const char16_t*, LabelCount> Texts;
};

// Bases lie 100 apart and a set uses six ids, so the id ranges cannot overlap. A new set needs a
// free base here and its entry in LabelSetBase at the position of its TLabelSet value.
const LabelSetTexts LabelSetTable[] = {
    {0, {u"Соединение", u"Имя", u"Пароль", u"Сервер", u"Соединить", u"Отмена"}},
    {100, {u"Connect", u"User Name", u"Password", u"Server", u"Connect", u"Cancel"}},
    {200,
     {u"Ouverture de session", u"Nom utilisateur", u"Mot de passe", u"Serveur", u"Ok", u"Annuler"}},
    {300, {u"Anmeldung", u"Benutzername", u"Kennwort", u"Host-Zeichenfolge", u"Ok", u"Abbrechen"}},
    {400,
     {u"Connessione", u"Nome Utente", u"Parola d'ordine", u"Stringa Conn.Host", u"Ok", u"Elimina"}},
    {500, {u"Rejestracja", u"Użytkownik", u"Hasło", u"Opis hosta", u"Ok", u"Anuluj"}},
    {600, {u"Iniciar Sessão", u"Nome do Usuário", u"Senha", u"Servidor", u"Ok", u"Cancelar"}},
    {700, {u"Conectar", u"Usuario", u"Clave", u"Cadena Conexiyn", u"Ok", u"Cancelar"}},
};

// The resource base of each label set; lsCustom loads nothing.
constexpr int LabelSetBase[] = {-1, 100, 200, 300, 400, 500, 600, 0, 700};

constexpr const char16_t* ConnectKeyName = u"Connect";
constexpr const char16_t* UsernameValue = u"Username";
constexpr const char16_t* PasswordValue = u"Password";
constexpr const char16_t* HistoryValueFormat = u"%s %d";

// The name and the number are joined by a space: "Server" with 1 gives "Server 1".
String HistoryValueName(const String& serverValue, int number) {
    return platform::Format(HistoryValueFormat, {serverValue, number});
}

}  // namespace

// Finds the set whose six ids cover the id: 304 gives index 204 for base 100 and 104 for base 200,
// both out of range, then 4 for base 300, hence "Ok". An id between two sets, such as 106, matches
// none.
String LoadResourceString(int id) {
    for (const LabelSetTexts& set : LabelSetTable) {
        const int index = id - set.BaseId;
        if (index >= 0 && index < LabelCount)
            return String(set.Texts[index]).substr(0, ResourceTextLimit);
    }
    return String();
}

// The static is built on the first call, so a module may install its window during start-up in any
// order. The result is a reference, and assigning to it is how a window is installed.
TShowConnectFormProc& ShowConnectFormProc() {
    static TShowConnectFormProc proc;
    return proc;
}

TShowConnectFormProc& DesignShowConnectFormProc() {
    static TShowConnectFormProc proc;
    return proc;
}

// ---------------------------------------------------------------------------------------
// Option

TConnectDialogOption::TConnectDialogOption(TCustomConnectDialog* owner,
                                           TConnectDialogOptionKind kind, int32_t order,
                                           bool visible)
    : FOwner(owner), FKind(kind), FVisible(visible), FOrder(order) {}

// Setting the caption it already has returns before LabelChanged, so the dialog keeps its label
// set.
void TConnectDialogOption::SetCaption(const String& value) {
    if (value == FCaption) return;
    FCaption = value;
    if (FOwner) FOwner->LabelChanged();
}

void TConnectDialogOption::SetOrder(int32_t value) {
    if (value >= 0) FOrder = value;
}

// Kind and order stay those of the target. The caption goes through SetCaption, so a different
// text makes the target's dialog leave its label set, while the visibility is written directly.
void TConnectDialogOption::AssignTo(platform::TPersistent* dest) const {
    if (!dest->InheritsFrom(TConnectDialogOption::StaticClassInfo())) {
        platform::TPersistent::AssignTo(dest);
        return;
    }
    auto* option = static_cast<TConnectDialogOption*>(dest);
    option->SetCaption(FCaption);
    option->FVisible = FVisible;
}

// ---------------------------------------------------------------------------------------
// Dialog

TCustomConnectDialog::TCustomConnectDialog(platform::TComponent* owner)
    : platform::TComponent(owner),
      FServerOption(std::make_unique<TConnectDialogOption>(this, okServer, 0)),
      FUserNameOption(std::make_unique<TConnectDialogOption>(this, okUserName, 1)),
      FPasswordOption(std::make_unique<TConnectDialogOption>(this, okPassword, 2)) {
    // SetLabelSet writes captions into the three options, which the initializer list has already
    // made. A derived override is not reached from here, because the derived part does not exist
    // yet.
    SetLabelSet(lsEnglish);
    // The English captions are in place, but nothing was chosen yet.
    FLabelSet = lsCustom;
}

TCustomConnectDialog::~TCustomConnectDialog() = default;

// The free notification moves from the old connection to the new one; Notification relies on it to
// clear FConnection when the connection is destroyed.
void TCustomConnectDialog::SetConnection(TCustomDAConnection* value) {
    if (value == FConnection) return;
    if (FConnection) RemoveFreeNotification(FConnection);
    FConnection = value;
    if (FConnection) FreeNotification(FConnection);
}

void TCustomConnectDialog::Notification(platform::TComponent* component,
                                        platform::TOperation operation) {
    platform::TComponent::Notification(component, operation);
    if (operation == platform::opRemove && component && component == FConnection)
        FConnection = nullptr;
}

// Two cases keep the label set: captions written by SetLabelSet itself, and captions read while
// the component is loading, which would otherwise turn a stored label set into lsCustom.
void TCustomConnectDialog::LabelChanged() {
    if (!InSetLabelSet && !HasState(platform::csLoading)) FLabelSet = lsCustom;
}

void TCustomConnectDialog::SetCaption(const String& value) {
    FCaption = value;
    LabelChanged();
}

void TCustomConnectDialog::SetConnectButton(const String& value) {
    FConnectButton = value;
    LabelChanged();
}

void TCustomConnectDialog::SetCancelButton(const String& value) {
    FCancelButton = value;
    LabelChanged();
}

// The value indexes LabelSetBase: lsGerman is 3, its base is 300, and the password caption is
// therefore id 302, "Kennwort". lsCustom stops before the lookup because its entry of -1 is no
// base; the current captions then stay as they are.
void TCustomConnectDialog::SetLabelSet(TLabelSet value) {
    FLabelSet = value;
    if (value == lsCustom) return;
    const int base = LabelSetBase[value];
    // The flag must be set before the options get their captions: each SetCaption calls
    // LabelChanged, which would otherwise reset FLabelSet to lsCustom halfway through.
    platform::Restore<bool> applying(InSetLabelSet, true);
    FCaption = LoadResourceString(base + CaptionIndex);
    FUserNameOption->SetCaption(LoadResourceString(base + UserNameIndex));
    FPasswordOption->SetCaption(LoadResourceString(base + PasswordIndex));
    FServerOption->SetCaption(LoadResourceString(base + ServerIndex));
    FConnectButton = LoadResourceString(base + ConnectIndex);
    FCancelButton = LoadResourceString(base + CancelIndex);
}

TCRServerEnumeratorClass TCustomConnectDialog::GetServerEnumeratorClass() {
    return TCRServerEnumeratorClass::Of<TCRServerEnumerator>();
}

void TCustomConnectDialog::SetServerEnumerator(TCRServerEnumerator* value) {
    FServerEnumerator.reset(value);
}

String TCustomConnectDialog::GetKeyPath() {
    return String();
}

String TCustomConnectDialog::GetServerValueName() {
    return u"Server";
}

String TCustomConnectDialog::GetServerHistoryKey() {
    return GetKeyPath() + ConnectKeyName;
}

// Login values live in a subkey of the Connect key, named by CallTextHook. The path is built from
// GetKeyPath, so overriding GetServerHistoryKey moves the history but not the login values.
String TCustomConnectDialog::LoginKey() {
    return GetKeyPath() + ConnectKeyName + u"\\" + CallTextHook(String());
}

// Tries the key as given, then once more with each occurrence of one path name replaced by
// another. The search runs on an upper-case copy, so it ignores case, while the pieces between
// matches are taken from the original key; positions must therefore agree in both texts.
bool TCustomConnectDialog::OpenKeyForReading(platform::TRegistry& registry, const String& key) {
    if (registry.OpenKeyReadOnly(key)) return true;
    const String upper = platform::UpperCase(key);
    constexpr StringView from = u"HALVEX";
    constexpr StringView to = u"Tessmar";
    String retry;
    size_t start = 0;
    for (size_t found = upper.find(from); found != String::npos; found = upper.find(from, start)) {
        retry += key.substr(start, found - start);
        retry += to;
        start = found + from.size();
    }
    // A match moves start past the six characters found, so even a match at position 0 leaves 6
    // here. Zero means nothing was replaced and a second attempt would repeat the first.
    if (start == 0) return false;
    retry += key.substr(start);
    return registry.OpenKeyReadOnly(retry);
}

// If the key does not open, the list keeps what it held; otherwise its content is replaced.
void TCustomConnectDialog::LoadServerListFromRegistry(platform::TStrings& list) {
    platform::TRegistry registry;
    if (!OpenKeyForReading(registry, GetServerHistoryKey())) return;
    list.Clear();
    const String valueName = GetServerValueName();
    for (int number = 1;; ++number) {
        const String name = HistoryValueName(valueName, number);
        // Numbering must have no gaps: with values 1, 2 and 4 present, reading ends at 3 and
        // returns two servers.
        if (!registry.ValueExists(name)) break;
        list.Add(registry.ReadString(name));
    }
}

void TCustomConnectDialog::SaveServerListToRegistry() {
    if (FConnection == nullptr || FConnection->FServer.empty()) return;
    platform::TStringList history;
    // The old history has to be in memory before the first write, since the new entries reuse the
    // same value names. With A, B, C stored and B as the current server, the result is B, A, C;
    // the comparison ignores case, so "b" counts as B.
    LoadServerListFromRegistry(history);
    platform::TRegistry registry;
    if (!registry.OpenKey(GetServerHistoryKey(), true)) return;
    const String valueName = GetServerValueName();
    const String& server = FConnection->FServer;
    int number = 1;
    registry.WriteString(HistoryValueName(valueName, number++), server);
    for (int i = 0; i < history.Count(); ++i)
        if (!platform::SameText(history.Strings(i), server))
            registry.WriteString(HistoryValueName(valueName, number++), history.Strings(i));
}

// Hidden options and missing values leave the connection's fields untouched. FConnection must be
// set, which Execute checks beforehand.
void TCustomConnectDialog::LoadInfoFromRegistry(platform::TRegistry& registry) {
    const String serverValue = GetServerValueName();
    if (FServerOption->GetVisible() && registry.ValueExists(serverValue))
        FConnection->FServer = registry.ReadString(serverValue);
    if (FUserNameOption->GetVisible() && registry.ValueExists(UsernameValue))
        FConnection->FUsername = registry.ReadString(UsernameValue);
    if (FPasswordOption->GetVisible() && FSavePassword && registry.ValueExists(PasswordValue)) {
        const String saved = FConnection->FPassword;
        try {
            FConnection->ReadEncryptedPasswordEntry(registry.ReadString(PasswordValue));
        } catch (const platform::Exception&) {
            // A damaged saved password is not used: the user types it again.
            FConnection->FPassword = saved;
        }
    }
}

// Values that are hidden or not to be kept are deleted rather than skipped, so a password stored
// earlier disappears at the next successful login after FSavePassword is turned off.
void TCustomConnectDialog::SaveInfoToRegistry(platform::TRegistry& registry) {
    if (FUserNameOption->GetVisible())
        registry.WriteString(UsernameValue, FConnection->FUsername);
    else
        registry.DeleteValue(UsernameValue);
    const String serverValue = GetServerValueName();
    if (FServerOption->GetVisible())
        registry.WriteString(serverValue, FConnection->FServer);
    else
        registry.DeleteValue(serverValue);
    if (FPasswordOption->GetVisible() && FSavePassword)
        registry.WriteString(PasswordValue, FConnection->EncryptedPasswordEntry());
    else
        registry.DeleteValue(PasswordValue);
}

// The three credentials are copied first because both the registry and the window write straight
// into the connection. A cancelled window and an exception put the copies back; an accepted login
// keeps the new values.
bool TCustomConnectDialog::Execute() {
    if (FConnection == nullptr) platform::DatabaseError(SConnectionNotDefined);
    const String oldUsername = FConnection->FUsername;
    const String oldPassword = FConnection->FPassword;
    const String oldServer = FConnection->FServer;
    // No design environment runs here: the title hook never names one.
    const bool designMode = false;
    bool result = false;
    try {
        if (FStoreLogInfo) {
            platform::TRegistry registry;
            if (OpenKeyForReading(registry, LoginKey()) &&
                (!designMode || FConnection->FUsername.empty()))
                LoadInfoFromRegistry(registry);
            // With login storage on but password storage off, the window starts with an empty
            // password, even if the connection had one; the copy above brings it back if the user
            // cancels.
            if (!designMode && !FSavePassword) FConnection->FPassword.clear();
        }
        if (designMode && DesignShowConnectFormProc())
            result = DesignShowConnectFormProc()(this);
        else if (ShowConnectFormProc())
            result = ShowConnectFormProc()(this);
        if (result && FStoreLogInfo) {
            SaveServerListToRegistry();
            platform::TRegistry registry;
            if (registry.OpenKey(LoginKey(), true)) SaveInfoToRegistry(registry);
        }
    } catch (...) {
        // Notification clears FConnection if the connection is destroyed while the window is open,
        // so it is tested again before anything is written back.
        if (FConnection) {
            FConnection->FUsername = oldUsername;
            FConnection->FPassword = oldPassword;
            FConnection->FServer = oldServer;
        }
        throw;
    }
    if (!result && FConnection) {
        FConnection->FUsername = oldUsername;
        FConnection->FPassword = oldPassword;
        FConnection->FServer = oldServer;
    }
    return result;
}

// History mode reads the registry and nothing else. Otherwise the enumerator is asked, and the
// history serves as a fallback when it finds no server.
void TCustomConnectDialog::GetServerList(platform::TStrings& list) {
    if (FUseServerHistory) {
        LoadServerListFromRegistry(list);
        return;
    }
    const TCRServerEnumeratorClass enumeratorClass = GetServerEnumeratorClass();
    // The enumerator is kept between calls and replaced only when its class no longer matches the
    // wanted one exactly.
    if (!FServerEnumerator || FServerEnumerator->ClassInfo() != enumeratorClass.Info)
        SetServerEnumerator(enumeratorClass.Create());
    FServerEnumerator->GetServerList(list);
    if (list.Count() == 0) LoadServerListFromRegistry(list);
}

// The base adds no options and sorts the vector it was given in place. The sort is stable, so
// options with equal Order keep their relative position.
void TCustomConnectDialog::GetOptions(std::vector<TConnectDialogOption*>& options, bool ordered) {
    if (!ordered) return;
    std::stable_sort(options.begin(), options.end(),
                     [](const TConnectDialogOption* a, const TConnectDialogOption* b) {
                         return a->GetOrder() < b->GetOrder();
                     });
}

void TCustomConnectDialog::DefineProperties(platform::TFiler* filer) {
    platform::TComponent::DefineProperties(filer);
    // The reader keeps a reference to the option, which stays valid because the dialog owns its
    // options for its whole life.
    auto caption = [filer](const char16_t* name, TConnectDialogOption& option) {
        filer->DefineProperty(
            name,
            [name, &option](const platform::Variant& v) {
                option.SetCaption(platform::StoredText(v, name));
            },
            {}, false);
    };
    caption(u"ServerLabel", *FServerOption);
    caption(u"UsernameLabel", *FUserNameOption);
    caption(u"PasswordLabel", *FPasswordOption);
    // The stored value is converted but its result is not used, so FSavePassword keeps its current
    // setting.
    filer->DefineProperty(
        u"SavePassword",
        [](const platform::Variant& v) { platform::StoredBoolean(v, u"SavePassword"); }, {}, false);
}

}  // namespace dal
