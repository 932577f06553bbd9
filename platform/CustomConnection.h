#pragma once

// The base of connection components: the Connected switch with its four events, the login
// settings and the clients (datasets, commands) that are told when the connection opens and
// closes. A descendant supplies the connect and disconnect steps.

#include <functional>
#include <vector>

#include "platform/Objects.h"
#include "platform/Text.h"

namespace platform {

// Told with true after the connection opened and with false before it closes.
using TConnectChangeEvent = std::function<void(TObject* sender, bool connecting)>;
using TLoginEvent =
    std::function<void(TObject* sender, const String& username, const String& password)>;

class TCustomConnection : public TComponent {
    PLATFORM_CLASS(TCustomConnection, TComponent)

    explicit TCustomConnection(TComponent* owner);
    ~TCustomConnection() override;

    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }

    virtual bool GetConnected() const { return false; }
    // While the component is loaded from a stored description the value is only remembered
    // and applied in Loaded; otherwise a change runs the connect or disconnect sequence.
    virtual void SetConnected(bool value);

    bool GetLoginPrompt() const { return FLoginPrompt; }
    void SetLoginPrompt(bool value) { FLoginPrompt = value; }
    const TLoginEvent& GetOnLogin() const { return FOnLogin; }
    void SetOnLogin(TLoginEvent value) { FOnLogin = std::move(value); }

    const TNotifyEvent& GetBeforeConnect() const { return FBeforeConnect; }
    void SetBeforeConnect(TNotifyEvent value) { FBeforeConnect = std::move(value); }
    const TNotifyEvent& GetAfterConnect() const { return FAfterConnect; }
    void SetAfterConnect(TNotifyEvent value) { FAfterConnect = std::move(value); }
    const TNotifyEvent& GetBeforeDisconnect() const { return FBeforeDisconnect; }
    void SetBeforeDisconnect(TNotifyEvent value) { FBeforeDisconnect = std::move(value); }
    const TNotifyEvent& GetAfterDisconnect() const { return FAfterDisconnect; }
    void SetAfterDisconnect(TNotifyEvent value) { FAfterDisconnect = std::move(value); }

    // A client is registered once; registering it again replaces its callback.
    virtual void RegisterClient(TObject* client, TConnectChangeEvent connectEvent = {});
    virtual void UnRegisterClient(TObject* client);
    int ClientCount() const { return static_cast<int>(fClients.size()); }
    TObject* Clients(int index) const;  // EListError when out of range

protected:
    // The connect and disconnect steps proper; the base does nothing.
    virtual void EstablishConnection() {}
    virtual void TearDownConnection() {}
    // Runs every client's callback; a dataset client also receives deConnectChange.
    virtual void SendConnectEvent(bool connecting);
    // Applies the remembered Connected value.
    void Loaded() override;

    bool FStreamedConnected = false;
    bool FLoginPrompt = false;
    TLoginEvent FOnLogin;
    TNotifyEvent FBeforeConnect;
    TNotifyEvent FAfterConnect;
    TNotifyEvent FBeforeDisconnect;
    TNotifyEvent FAfterDisconnect;

private:
    struct Client {
        TObject* object;  // not owned: a client unregisters before it goes
        TConnectChangeEvent connectEvent;
    };
    std::vector<Client> fClients;
};

}  // namespace platform
