#pragma once

// A transport channel over memory that plays the server's side of an exchange from a script
// of steps taken in order: bytes the client must write next, bytes it may read, a failed
// receive, a short write. The link can be cut at any step: from there on reads end as on a
// closed socket and writes fail, so a client under test must give up, never wait.
//
// Without any Expect step the channel only records what the client writes.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "net/CRVio.h"

namespace testsupport {

class ScriptedChannel : public dal::TCRVio {
public:
    using Bytes = std::vector<uint8_t>;

    // The error code a write on the cut link reports (EPIPE): a closed socket's.
    static constexpr int BrokenPipe = 32;

    ScriptedChannel() { TryConnect(); }
    ~ScriptedChannel() override { Close(); }

    // Steps of the script.
    ScriptedChannel& Supply(Bytes bytes) { return Add(MakeStep(Kind::Supply, std::move(bytes))); }
    ScriptedChannel& Expect(Bytes bytes) {
        fChecksWrites = true;
        return Add(MakeStep(Kind::Expect, std::move(bytes)));
    }
    // The client writes one plain protocol packet numbered `seq`, any payload; `check`, if
    // given, looks at the payload.
    ScriptedChannel& ExpectPacket(uint8_t seq,
                                  std::function<void(const Bytes& payload)> check = {}) {
        fChecksWrites = true;
        Step step = MakeStep(Kind::Expect);
        step.packetSeq = seq;
        step.check = std::move(check);
        return Add(std::move(step));
    }
    // One receive returns 0 and sets the error code (0: an empty receive, nothing more).
    ScriptedChannel& FailReceive(int errorCode) {
        return Add(MakeStep(Kind::FailReceive, {}, errorCode));
    }
    // The next write takes at most `accepted` bytes and sets the error code.
    ScriptedChannel& ShortWrite(int accepted, int errorCode) {
        return Add(MakeStep(Kind::ShortWrite, {}, errorCode, accepted));
    }
    // Drops step `index` and all after it; the link is cut there.
    ScriptedChannel& CutAt(size_t index) {
        if (index < fSteps.size()) fSteps.resize(index);
        return Add(MakeStep(Kind::Cut));
    }

    size_t StepCount() const { return fSteps.size(); }
    // Steps not yet played; a cut counts as played.
    size_t StepsLeft() const {
        size_t left = 0;
        for (const Step& s : fSteps)
            if (s.kind != Kind::Cut) ++left;
        return left;
    }
    // What differed from the script, one line each; empty when all went as written.
    std::string Faults() const { return fFaults.str(); }
    // Also appends every fault to *sink, which may outlive the channel.
    void ReportFaultsTo(std::string* sink) { fSink = sink; }

    void Connect() override { TryConnect(); }

    int ReadNoWait(uint8_t* buffer, int offset, int count) override {
        requested.push_back(count);
        FLastErrorCode = 0;
        FLastError = u"end of the script";
        if (fSteps.empty() || fCut) return 0;
        Step& next = fSteps.front();
        switch (next.kind) {
            case Kind::Supply: {
                int n = std::min({count, chunk, int(next.bytes.size() - next.done)});
                if (n > 0) std::memcpy(buffer + offset, next.bytes.data() + next.done, size_t(n));
                next.done += size_t(n);
                if (next.done == next.bytes.size()) fSteps.pop_front();
                return n;
            }
            case Kind::FailReceive:
                FLastErrorCode = next.errorCode;
                FLastError = next.errorCode ? u"receive failed" : u"";
                fSteps.pop_front();
                return 0;
            case Kind::Cut:
                FLastError = u"the scripted server closed the link";
                return 0;
            case Kind::Expect:
                Fault("the client reads while the script waits for it to write " +
                      Hex(next.bytes, next.done));
                return 0;
            case Kind::ShortWrite:
                Fault("the client reads while the script waits for a write");
                return 0;
        }
        return 0;
    }

    int WriteNoWait(const uint8_t* buffer, int offset, int count) override {
        ++writeCalls;
        FLastErrorCode = 0;
        if (fCut || (!fSteps.empty() && fSteps.front().kind == Kind::Cut)) {
            FLastErrorCode = BrokenPipe;
            FLastError = u"the scripted server closed the link";
            return 0;
        }
        if (!fSteps.empty() && fSteps.front().kind == Kind::ShortWrite) {
            Step step = fSteps.front();
            fSteps.pop_front();
            int n = std::min(step.accepted, count);
            written.insert(written.end(), buffer + offset, buffer + offset + n);
            FLastErrorCode = step.errorCode;
            return n;
        }
        const uint8_t* data = buffer + offset;
        int left = count;
        while (fChecksWrites && left > 0) {
            if (fSteps.empty() || fSteps.front().kind != Kind::Expect) {
                Fault("the client writes " + Hex(Bytes(data, data + left), 0) +
                      " where the script has no write");
                return 0;
            }
            Step& next = fSteps.front();
            if (next.packetSeq >= 0) {
                int n = TakePacketBytes(next, data, left);
                if (n < 0) return 0;
                data += n;
                left -= n;
                continue;
            }
            int n = std::min(left, int(next.bytes.size() - next.done));
            if (std::memcmp(data, next.bytes.data() + next.done, size_t(n)) != 0) {
                Fault("the client writes " + Hex(Bytes(data, data + n), 0) +
                      " where the script has " + Hex(next.bytes, next.done));
                return 0;
            }
            written.insert(written.end(), data, data + n);
            next.done += size_t(n);
            if (next.done == next.bytes.size()) fSteps.pop_front();
            data += n;
            left -= n;
        }
        if (!fChecksWrites) written.insert(written.end(), data, data + left);
        return count;
    }

    // A cut link is readable, as a closed socket is: the read returns its end.
    bool WaitForData(int) override {
        return fCut || fSteps.empty() || fSteps.front().kind != Kind::Expect;
    }

    Bytes written;               // every byte the client wrote and the script took
    std::vector<int> requested;  // the count of every receive
    int chunk = 1 << 20;         // most bytes one receive returns
    int writeCalls = 0;

private:
    enum class Kind { Supply, Expect, FailReceive, ShortWrite, Cut };
    struct Step {
        Kind kind = Kind::Cut;
        Bytes bytes;
        int errorCode = 0;
        int accepted = 0;
        size_t done = 0;
        int packetSeq = -1;  // an ExpectPacket step
        std::function<void(const Bytes&)> check;
    };

    static Step MakeStep(Kind kind, Bytes bytes = {}, int errorCode = 0, int accepted = 0) {
        Step step;
        step.kind = kind;
        step.bytes = std::move(bytes);
        step.errorCode = errorCode;
        step.accepted = accepted;
        return step;
    }

    static bool PacketComplete(const Bytes& b) {
        return b.size() >= 4 && b.size() == 4 + size_t(b[0] | (b[1] << 8) | (b[2] << 16));
    }

    // Collects the bytes of an expected packet; -1 after a fault.
    int TakePacketBytes(Step& step, const uint8_t* data, int left) {
        int taken = 0;
        while (taken < left && !PacketComplete(step.bytes)) {
            size_t want = 4;
            if (step.bytes.size() >= 4)
                want += size_t(step.bytes[0] | (step.bytes[1] << 8) | (step.bytes[2] << 16));
            int n = std::min(left - taken, int(want - step.bytes.size()));
            step.bytes.insert(step.bytes.end(), data + taken, data + taken + n);
            written.insert(written.end(), data + taken, data + taken + n);
            taken += n;
        }
        if (!PacketComplete(step.bytes)) return taken;
        if (step.bytes[3] != step.packetSeq) {
            Fault("the client's packet has number " + std::to_string(step.bytes[3]) +
                  " where the script has " + std::to_string(step.packetSeq));
            return -1;
        }
        Step done = std::move(fSteps.front());
        fSteps.pop_front();
        if (done.check) done.check(Bytes(done.bytes.begin() + 4, done.bytes.end()));
        return taken;
    }

    ScriptedChannel& Add(Step step) {
        // Nothing follows a cut.
        if (fSteps.empty() || fSteps.back().kind != Kind::Cut) fSteps.push_back(std::move(step));
        return *this;
    }

    // A fault ends the exchange: the client sees a closed link and the test reads Faults().
    void Fault(const std::string& text) {
        fFaults << text << "\n";
        if (fSink) *fSink += text + "\n";
        fCut = true;
        FLastErrorCode = BrokenPipe;
        FLastError = u"the exchange left the script";
    }

    static std::string Hex(const Bytes& bytes, size_t from) {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (size_t i = from; i < bytes.size() && i < from + 48; ++i) {
            out += digits[bytes[i] >> 4];
            out += digits[bytes[i] & 15];
        }
        if (bytes.size() > from + 48) out += "...";
        return out.empty() ? "(nothing)" : out;
    }

    std::deque<Step> fSteps;
    bool fChecksWrites = false;
    bool fCut = false;
    std::ostringstream fFaults;
    std::string* fSink = nullptr;
};

}  // namespace testsupport
