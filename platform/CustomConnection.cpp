/*
 * Drives the connect and disconnect sequences and tells the registered clients about them.
 * SetConnected is the one entry: it runs the before event, the descendant's step and the client
 * callbacks, then the after event. Clients hear of an opening after the connection is established
 * and of a closing before it is torn down, so they can still use it. While the component loads,
 * the wish is only stored, and Loaded replays it.
 */
#include "platform/CustomConnection.h"

#include <algorithm>

#include "platform/DataSet.h"
#include "platform/Lists.h"
#include "platform/StringUtils.h"

namespace platform {

TCustomConnection::TCustomConnection(TComponent* owner) : TComponent(owner) {}

TCustomConnection::~TCustomConnection() = default;

void TCustomConnection::SetConnected(bool value) {
    if (HasState(csLoading)) {
        FStreamedConnected = value;
        return;
    }
    // The comparison asks the virtual GetConnected, so a descendant has to report its real state
    // there; the base class answers false.
    if (value == GetConnected()) return;
    if (value) {
        // An exception from this event leaves the sequence before anything is opened.
        if (FBeforeConnect) FBeforeConnect(this);
        EstablishConnection();
        SendConnectEvent(true);
        if (FAfterConnect) FAfterConnect(this);
    } else {
        if (FBeforeDisconnect) FBeforeDisconnect(this);
        SendConnectEvent(false);
        TearDownConnection();
        if (FAfterDisconnect) FAfterDisconnect(this);
    }
}

void TCustomConnection::RegisterClient(TObject* client, TConnectChangeEvent connectEvent) {
    auto it = std::find_if(fClients.begin(), fClients.end(),
                           [client](const Client& c) { return c.object == client; });
    if (it != fClients.end()) {
        it->connectEvent = std::move(connectEvent);
        return;
    }
    fClients.push_back({client, std::move(connectEvent)});
}

void TCustomConnection::UnRegisterClient(TObject* client) {
    std::erase_if(fClients, [client](const Client& c) { return c.object == client; });
}

TObject* TCustomConnection::Clients(int index) const {
    if (index < 0 || index >= ClientCount())
        throw EListError(Format(u"List index out of bounds (%d)", {index}));
    return fClients[size_t(index)].object;
}

void TCustomConnection::SendConnectEvent(bool connecting) {
    // A callback may unregister its client: walk a copy.
    const std::vector<Client> clients = fClients;
    for (const Client& c : clients) {
        if (c.connectEvent) c.connectEvent(this, connecting);
        // A dataset gets the event in addition to its callback, with 1 for connecting and 0 for
        // disconnecting.
        if (c.object && c.object->InheritsFrom(TDataSet::StaticClassInfo()))
            static_cast<TDataSet*>(c.object)->DataEvent(deConnectChange, connecting ? 1 : 0);
    }
}

void TCustomConnection::Loaded() {
    TComponent::Loaded();
    // Only a stored true needs work. The inherited Loaded comes first, because with csLoading
    // still set SetConnected would merely store the value again.
    if (!FStreamedConnected) return;
    SetConnected(true);
}

}  // namespace platform
