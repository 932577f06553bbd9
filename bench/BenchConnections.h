#pragma once

// The two connections the component benchmarks compare over TCP on loopback with a utf8
// session: MariaDB's client library and our TMyConnection. Each skips the case with its
// reason when the server is not set or refuses.

#include <benchmark/benchmark.h>

#include <memory>

#include "BenchServer.h"
#include "components/mysql/ZoViridi.h"
#include "peers/MariaDbClient.h"
#include "platform/TextConvert.h"

namespace benchsupport {

inline std::unique_ptr<fetchbench::MariaDbClient> ConnectTheirs(benchmark::State& state) {
    auto server = BenchServer();
    if (!server) {
        state.SkipWithError("QV_BENCH_PORT is not set: run scripts/bench");
        return nullptr;
    }
    server->socket.clear();  // TCP, as ours
    auto client = std::make_unique<fetchbench::MariaDbClient>();
    if (!client->Connect(*server)) {
        state.SkipWithError(client->Error().c_str());
        return nullptr;
    }
    return client;
}

inline std::unique_ptr<dal::TMyConnection> ConnectOurs(benchmark::State& state,
                                                       bool useUnicode = true) {
    auto server = BenchServer();
    if (!server) {
        state.SkipWithError("QV_BENCH_PORT is not set: run scripts/bench");
        return nullptr;
    }
    using platform::Utf8ToUtf16;
    std::unique_ptr<dal::TMyConnection> c(platform::Create<dal::TMyConnection>());
    c->SetServer(Utf8ToUtf16(server->host));
    c->SetPort(int(server->port));
    c->SetUsername(Utf8ToUtf16(server->user));
    c->SetPassword(Utf8ToUtf16(server->password));
    c->SetDatabase(Utf8ToUtf16(server->database));
    c->GetOptions().SetCharset(u"utf8");
    c->GetOptions().SetUseUnicode(useUnicode);
    c->SetLoginPrompt(false);
    try {
        c->Connect();
    } catch (const platform::Exception& e) {
        state.SkipWithError(platform::Utf16ToUtf8(e.Message()).c_str());
        return nullptr;
    }
    return c;
}

}  // namespace benchsupport
