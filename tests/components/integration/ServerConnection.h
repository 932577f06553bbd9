#pragma once

// The MySQL connection component pointed at the test database as the admin account.

#include <memory>
#include <vector>

#include "components/mysql/ZoViridi.h"
#include "platform/TextConvert.h"
#include "support/TestServer.h"

namespace dal::test {

// A connection (or one of a subclass) to the test database, not yet connected; the session
// speaks the server's default character set unless the test turns UseUnicode on.
template <class T = TMyConnection>
std::unique_ptr<T> NewServerConnection(const testsupport::TestServer& server) {
    std::unique_ptr<T> c(platform::Create<T>());
    c->SetServer(platform::Utf8ToUtf16(server.host));
    c->SetUsername(platform::Utf8ToUtf16(server.user));
    c->SetPassword(platform::Utf8ToUtf16(server.password));
    c->SetPort(server.port);
    c->SetDatabase(platform::Utf8ToUtf16(server.database));
    c->SetConnectionTimeout(30);
    c->SetLoginPrompt(false);
    return c;
}

// Answers every lost connection with a reconnect and a repeat of the operation, noting the
// cause of each.
inline void ReconnectAndRepeat(TCustomDAConnection& connection,
                               std::vector<TConnLostCause>& causes) {
    connection.SetOnConnectionLost([&causes](platform::TObject*, platform::TComponent*,
                                             TConnLostCause cause, TRetryMode& mode) {
        causes.push_back(cause);
        mode = rmReconnectExecute;
    });
}

}  // namespace dal::test
