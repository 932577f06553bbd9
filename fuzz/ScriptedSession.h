#pragma once

// A session of the direct API whose link plays the fuzzer's bytes as the server's answers,
// for the targets that drive the C-style API against a hostile server.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "mysql/MySqlApiDirect.h"
#include "tests/support/ScriptedChannel.h"

namespace fuzz {

struct TScriptedLink {
    bool smallPieces = false;  // the answers arrive 7 bytes at a time
    bool startTls = false;     // the link "switches" to TLS and goes on in clear
};

// A new session handle (null when none could be made) that reads script as the server's
// bytes; the script must outlive the session.
inline dal::PMYSQL NewScriptedSession(dal::TMySQLAPIDirect& api, const uint8_t* script,
                                      size_t scriptSize, TScriptedLink link) {
    dal::PMYSQL mysql = api.mysql_init(nullptr);
    if (!mysql) return nullptr;
    static_cast<dal::TMySqlSession*>(mysql)->SetTransportFactory([script, scriptSize, link] {
        auto channel = std::make_unique<testsupport::ScriptedChannel>();
        channel->Supply(testsupport::ScriptedChannel::Bytes(script, script + scriptSize));
        if (link.smallPieces) channel->chunk = 7;
        dal::TMySqlTransport transport;
        transport.vio = std::move(channel);
        transport.hostInfo = u"fuzz";
        if (link.startTls) transport.startTls = [] {};
        return transport;
    });
    return mysql;
}

}  // namespace fuzz
