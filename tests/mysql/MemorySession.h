#pragma once

// A session of the direct API object whose connects take scripted in-memory channels in turn,
// and the server answers that such scripts share.

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "mysql/MySqlApiDirect.h"
#include "platform/TextConvert.h"
#include "support/MySqlPackets.h"
#include "support/ScriptedChannel.h"

namespace mysql_test {

using namespace packets;
using dal::TMySqlSession;
using testsupport::ScriptedChannel;

inline dal::TMySQLAPIDirect& Api() {
    return dal::MySQLAPIDirect();
}

// The server's packet `seq` arrives in two receives, header and payload, so that a cut can
// fall between them.
inline void Answer(ScriptedChannel& ch, uint8_t seq, const Bytes& payload) {
    Bytes frame = Frame(seq, payload);
    ch.Supply(Bytes(frame.begin(), frame.begin() + 4));
    if (!payload.empty()) ch.Supply(Bytes(frame.begin() + 4, frame.end()));
}

inline void Answers(ScriptedChannel& ch, uint8_t firstSeq, std::initializer_list<Bytes> payloads) {
    for (const Bytes& p : payloads) Answer(ch, firstSeq++, p);
}

inline void Login(ScriptedChannel& ch, const Greeting& greeting = {}) {
    Answer(ch, 0, greeting.Build());
    ch.ExpectPacket(1);
    Answer(ch, 2, OkPacket{}.Build());
}

inline void ExpectQuery(ScriptedChannel& ch, const std::string& sql) {
    ch.Expect(Frame(0, Cat({{3}, B(sql)})));
}

inline void ExpectPing(ScriptedChannel& ch) {
    ch.Expect(Frame(0, {14}));
}

// A session made by mysql_init whose connects take the scripted channels in turn.
class MemorySession {
public:
    MemorySession() : fSession(static_cast<TMySqlSession*>(Api().mysql_init(nullptr))) {
        fSession->SetTransportFactory([this] {
            dal::TMySqlTransport t;
            if (fPending.empty()) return t;
            t.vio = std::move(fPending.front());
            fPending.pop_front();
            t.hostInfo = u"memory";
            t.startTls = fStartTls;
            return t;
        });
    }
    ~MemorySession() { Api().mysql_close(fSession); }

    ScriptedChannel& NextChannel() {
        fPending.push_back(std::make_unique<ScriptedChannel>());
        fPending.back()->ReportFaultsTo(&faults);
        return *fPending.back();
    }
    // Frees the session ahead of the end of the test.
    void Close() {
        Api().mysql_close(fSession);
        fSession = nullptr;
    }
    TMySqlSession* operator->() const { return fSession; }
    TMySqlSession* get() const { return fSession; }

    bool Connect(const std::string& password = "") {
        return Api().mysql_real_connect(fSession, "h", "alice", password, "", 1, u"", 0) != nullptr;
    }
    int32_t Query(const std::string& sql) {
        return Api().mysql_real_query(fSession, sql.data(), uint32_t(sql.size()));
    }
    uint32_t Errno() const { return Api().mysql_errno(fSession); }
    std::string Error() const { return platform::Utf16ToUtf8(Api().mysql_error(fSession)); }

    std::string faults;  // of every channel, also those closed already
    std::function<void()> fStartTls;

private:
    TMySqlSession* fSession;
    std::deque<std::unique_ptr<ScriptedChannel>> fPending;
};

}  // namespace mysql_test
