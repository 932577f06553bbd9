#pragma once

// The login dialog component of a connection: it fills the connection's server, user name
// and password from the values saved in the current user's settings store, keeps a history
// of servers, offers captions in eight languages and saves the values back after a login.
// The window is not part of it: Execute shows one through a process-wide hook that a user
// interface module installs, and without one answers false.

#include <cstdint>
#include <functional>
#include <memory>

#include "components/access/CRServerEnumerator.h"
#include "platform/Lists.h"
#include "platform/Objects.h"
#include "platform/Text.h"

namespace platform {
class TRegistry;
}

namespace dal {

class TCustomDAConnection;
class TCustomConnectDialog;

enum TConnectDialogOptionKind {
    okServer,
    okUserName,
    okPassword,
    okDatabase,
    okPort,
    okDirect,
    okAuthentication,
    okRole,
    okClientLibrary,
    okProtocol,
    okSchema,
    okHome
};

enum TLabelSet {
    lsCustom,
    lsEnglish,
    lsFrench,
    lsGerman,
    lsItalian,
    lsPolish,
    lsPortuguese,
    lsRussian,
    lsSpanish
};

// The program's string table: the dialog captions by resource id, each at most 49
// characters; an id without a text gives an empty text.
String LoadResourceString(int id);

class TConnectDialogOption : public platform::TPersistent {
    PLATFORM_CLASS(TConnectDialogOption, platform::TPersistent)

    TConnectDialogOption(TCustomConnectDialog* owner, TConnectDialogOptionKind kind, int32_t order,
                         bool visible = true);

    TConnectDialogOptionKind GetKind() const { return FKind; }
    const String& GetCaption() const { return FCaption; }
    // A different caption tells the dialog, which leaves its label set for lsCustom.
    void SetCaption(const String& value);
    bool GetVisible() const { return FVisible; }
    void SetVisible(bool value) { FVisible = value; }
    int32_t GetOrder() const { return FOrder; }
    // Negative orders are ignored.
    void SetOrder(int32_t value);

protected:
    // Into another option: the caption and the visibility.
    void AssignTo(platform::TPersistent* dest) const override;

private:
    TCustomConnectDialog* FOwner;  // not owned: the dialog owns its options
    TConnectDialogOptionKind FKind;
    String FCaption;
    bool FVisible;
    int32_t FOrder;
};

// Shows the window of a dialog and answers whether the user connected.
using TShowConnectFormProc = std::function<bool(TCustomConnectDialog* dialog)>;
// The run-time window; empty until a user interface module installs one.
TShowConnectFormProc& ShowConnectFormProc();
// The design environment's window; nothing here installs one.
TShowConnectFormProc& DesignShowConnectFormProc();

class TCustomConnectDialog : public platform::TComponent {
    PLATFORM_CLASS(TCustomConnectDialog, platform::TComponent)

    explicit TCustomConnectDialog(platform::TComponent* owner);
    ~TCustomConnectDialog() override;

    TCustomDAConnection* GetConnection() const { return FConnection; }
    // Set by the connection when the dialog becomes its ConnectDialog.
    void SetConnection(TCustomDAConnection* value);

    uint16_t GetRetries() const { return FRetries; }
    void SetRetries(uint16_t value) { FRetries = value; }
    const String& GetDialogClass() const { return FDialogClass; }
    void SetDialogClass(const String& value) { FDialogClass = value; }
    bool GetSavePassword() const { return FSavePassword; }
    void SetSavePassword(bool value) { FSavePassword = value; }
    bool GetStoreLogInfo() const { return FStoreLogInfo; }
    void SetStoreLogInfo(bool value) { FStoreLogInfo = value; }
    bool GetUseServerHistory() const { return FUseServerHistory; }
    void SetUseServerHistory(bool value) { FUseServerHistory = value; }
    bool GetNeedConnect() const { return FNeedConnect; }
    void SetNeedConnect(bool value) { FNeedConnect = value; }

    const String& GetCaption() const { return FCaption; }
    void SetCaption(const String& value);
    const String& GetConnectButton() const { return FConnectButton; }
    void SetConnectButton(const String& value);
    const String& GetCancelButton() const { return FCancelButton; }
    void SetCancelButton(const String& value);

    TConnectDialogOption& GetServer() { return *FServerOption; }
    TConnectDialogOption& GetUserName() { return *FUserNameOption; }
    TConnectDialogOption& GetPassword() { return *FPasswordOption; }
    void SetServer(const TConnectDialogOption& value) { FServerOption->Assign(&value); }
    void SetUserName(const TConnectDialogOption& value) { FUserNameOption->Assign(&value); }
    void SetPassword(const TConnectDialogOption& value) { FPasswordOption->Assign(&value); }
    const String& GetServerLabel() const { return FServerOption->GetCaption(); }
    void SetServerLabel(const String& value) { FServerOption->SetCaption(value); }
    const String& GetUsernameLabel() const { return FUserNameOption->GetCaption(); }
    void SetUsernameLabel(const String& value) { FUserNameOption->SetCaption(value); }
    const String& GetPasswordLabel() const { return FPasswordOption->GetCaption(); }
    void SetPasswordLabel(const String& value) { FPasswordOption->SetCaption(value); }

    // Older stored forms kept the option captions and SavePassword as entries of their own:
    // the captions are read, SavePassword is read and dropped; none is written.
    void DefineProperties(platform::TFiler* filer) override;

    TLabelSet GetLabelSet() const { return FLabelSet; }
    virtual void SetLabelSet(TLabelSet value);

    virtual TCRServerEnumeratorClass GetServerEnumeratorClass();
    // Takes the enumerator, freeing the previous one.
    virtual void SetServerEnumerator(TCRServerEnumerator* value);
    TCRServerEnumerator* GetServerEnumerator() const { return FServerEnumerator.get(); }

    // The prefix of the settings keys; empty in the base.
    virtual String GetKeyPath();
    virtual String GetServerValueName();
    virtual String GetServerHistoryKey();
    // Puts the connection's server first in the history, the others after it in their order.
    virtual void SaveServerListToRegistry();
    virtual void LoadServerListFromRegistry(platform::TStrings& list);
    virtual void SaveInfoToRegistry(platform::TRegistry& registry);
    virtual void LoadInfoFromRegistry(platform::TRegistry& registry);

    // Fills the connection from the saved values, shows the window and saves the values of a
    // successful login; answers whether the user connected. Without a window: false, and
    // the connection's server, user name and password are as before.
    virtual bool Execute();
    virtual void GetServerList(platform::TStrings& list);
    // Sorts the options by Order when ordered.
    virtual void GetOptions(std::vector<TConnectDialogOption*>& options, bool ordered);

    // Whether a label set is being applied (captions set then keep the label set).
    bool InSetLabelSet = false;

protected:
    void Notification(platform::TComponent* component, platform::TOperation operation) override;

private:
    friend class TConnectDialogOption;
    // A caption was changed by hand: the label set no longer applies.
    void LabelChanged();
    // Opens the key for reading; a path holding "Halvex" is tried again with "Tessmar".
    bool OpenKeyForReading(platform::TRegistry& registry, const String& key);
    String LoginKey();

    TCustomDAConnection* FConnection = nullptr;  // not owned; the connection clears it when it goes
    uint16_t FRetries = 3;
    String FDialogClass;
    bool FSavePassword = false;
    bool FStoreLogInfo = true;
    bool FUseServerHistory = true;
    bool FNeedConnect = true;
    String FCaption;
    String FConnectButton;
    String FCancelButton;
    std::unique_ptr<TConnectDialogOption> FServerOption;
    std::unique_ptr<TConnectDialogOption> FUserNameOption;
    std::unique_ptr<TConnectDialogOption> FPasswordOption;
    TLabelSet FLabelSet = lsEnglish;
    std::unique_ptr<TCRServerEnumerator> FServerEnumerator;
};

}  // namespace dal
