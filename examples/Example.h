#pragma once

// What the examples share: the server's address and account from the environment, and a main
// that reports a failure with its message and the server's error code.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "components/mysql/ZoViridi.h"
#include "platform/TextConvert.h"

namespace example {

inline std::string Env(const char* name, const char* fallback = "") {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// A connection to QV_HOST:QV_PORT as QV_USER, database QV_DATABASE, not yet connected.
inline std::unique_ptr<dal::TMyConnection> NewConnection() {
    std::unique_ptr<dal::TMyConnection> db(platform::Create<dal::TMyConnection>());
    db->SetServer(platform::Utf8ToUtf16(Env("QV_HOST", "127.0.0.1")));
    db->SetPort(std::stoi(Env("QV_PORT", "3306")));
    db->SetUsername(platform::Utf8ToUtf16(Env("QV_USER", "root")));
    db->SetPassword(platform::Utf8ToUtf16(Env("QV_PASSWORD")));
    db->SetDatabase(platform::Utf8ToUtf16(Env("QV_DATABASE", "test")));
    db->SetLoginPrompt(false);             // no dialog: a wrong password raises instead
    db->GetOptions().SetUseUnicode(true);  // utf8mb4 on the wire: any letter round-trips
    return db;
}

// Fails the example when a check does not hold.
inline void Check(bool holds, const char* what) {
    if (!holds)
        throw platform::Exception(platform::Utf8ToUtf16(std::string("check failed: ") + what));
}

// Runs body; prints what went wrong and returns 1 when it throws.
template <class Body>
int Main(Body body) {
    try {
        body();
        return 0;
    } catch (const dal::EDAError& e) {
        // EMyError, the MySQL error, derives from EDAError: the server's (or client's) code.
        std::fprintf(stderr, "database error %d: %s\n", e.GetErrorCode(), e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
    }
    return 1;
}

}  // namespace example
