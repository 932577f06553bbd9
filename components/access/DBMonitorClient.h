#pragma once

// The process-wide client of the external monitor viewer. Traced threads only queue messages,
// already in their wire form, in a ring; one sender thread writes them to the viewer over TCP,
// so that tracing never waits on the network. The stream is one-way: nothing is ever read back.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/access/DBMonitorMessages.h"
#include "net/CRVioTcp.h"
#include "platform/Sync.h"

namespace dal {

inline constexpr int DefaultDBMonitorPort = 1000;
inline constexpr uint32_t DefaultReconnectTimeout = 5000;  // ms
inline constexpr uint32_t DefaultSendTimeout = 1000;       // ms
inline constexpr const char16_t* SMonitoringStarted = u"%s monitoring is started";
inline constexpr const char16_t* SMonitoringFinished = u"%s monitoring is finished";

// Writes messages to the viewer through one reused buffer that grows to at most
// MaxBufferSize; a larger message leaves in several writes.
class TSocketMessagePacker : public TMessagePacker {
public:
    static constexpr int InitialBufferSize = 1024;
    static constexpr int MaxBufferSize = 32768;

    TSocketMessagePacker();
    ~TSocketMessagePacker() override;

    void WriteByte(uint8_t value) override;
    void WriteInteger(int32_t value) override;
    void WriteString(const String& value) override;
    void WriteBytes(const uint8_t* data, size_t count) override;

    // The whole message and a flush; a socket error closes the channel and drops it.
    void WriteMessage(const TMonitorMessage& message);
    // The message after those already buffered, sent when the buffer fills or at FlushPending:
    // a sender with more messages waiting writes them in as few writes as the buffer allows.
    void AppendMessage(const TMonitorMessage& message);
    void FlushPending();
    // Connects unless the last attempt failed less than ReconnectTimeout ms ago.
    bool Open();
    void Close();
    bool IsActive();
    // Sends a probe: whether the channel is connected and still takes writes.
    bool CheckActive();
    void ClearBuffer() { FBufferOffset = 0; }

    // A new address is tried at once: the back-off belongs to the address that failed.
    const String& GetHost() const { return FHost; }
    void SetHost(const String& value);
    int GetPort() const { return FPort; }
    void SetPort(int value);
    uint32_t GetReconnectTimeout() const { return FReconnectTimeout; }
    void SetReconnectTimeout(uint32_t value) { FReconnectTimeout = value; }
    uint32_t GetSendTimeout() const { return FSendTimeout; }
    void SetSendTimeout(uint32_t value) { FSendTimeout = value; }

    // For the tests: the buffer's size now, the socket writes and connect attempts so far.
    int BufferLength() const { return static_cast<int>(FBuffer.size()); }
    int WriteCount() const { return fWriteCount; }
    int ConnectAttempts() const { return fConnectAttempts; }

private:
    void CheckAndRealloc(int count);
    void Flush();

    String FHost;
    int FPort = 0;
    uint32_t FReconnectTimeout = DefaultReconnectTimeout;
    uint32_t FSendTimeout = DefaultSendTimeout;
    std::unique_ptr<TCRVioTcp> FVioTcp;
    uint32_t FLastConnectTime = 0;
    bool FLastConnectFailed = false;
    std::vector<uint8_t> FBuffer;
    int FBufferOffset = 0;
    int fWriteCount = 0;
    int fConnectAttempts = 0;
};

class TDBMonitor;

class TEventSendThread : public platform::TThread {
    PLATFORM_CLASS(TEventSendThread, platform::TThread)

    explicit TEventSendThread(TDBMonitor* monitor);
    ~TEventSendThread() override;
    // Sets the terminate flag and wakes the thread; the owner then waits for it.
    void Terminate();

protected:
    void Execute() override;

private:
    friend class TDBMonitor;

    TDBMonitor* FDBMonitor;  // not owned: the monitor owns this thread
    platform::TEvent FConnectEvent{true, false};
    platform::TEvent FEndEvent{true, false};
    platform::TEvent fStopEvent{true, false};  // set by Terminate: ends a pause at once
};

class TDBMonitor {
public:
    static constexpr int EventCacheSize = 1001;

    TDBMonitor();
    TDBMonitor(const TDBMonitor&) = delete;
    TDBMonitor& operator=(const TDBMonitor&) = delete;
    // Stops the sender thread and waits for it; messages still queued are not sent.
    ~TDBMonitor();

    void Startup();
    void Finish();
    // Gives the event a new id (stored into it) and queues its start.
    void SendEventStart(TMonitorEvent& event);
    // The same for an event not used afterwards: its texts move into the message, and the
    // new id is the answer.
    int32_t SendEventStart(TMonitorEvent&& event);
    // Queues the end of the event, of the latest event when its id is 0.
    void SendEventEnd(const TMonitorEvent& event);
    void SendEventEnd(TMonitorEvent&& event);
    // Both, the new id stored into the event.
    void SendEvent(TMonitorEvent& event);
    // For a start or end message its maker writes in the wire form itself, the fields after
    // the message type: the process id the messages carry, a new event id, and the queueing
    // of the bytes.
    int32_t GetProcessId() const { return fProcessId; }
    int32_t NewEventID() { return ++FLastEventID; }
    void SendPacked(int32_t messageType, int32_t eventType, std::string&& bytes);
    // Sender thread only: whether the socket is usable, connecting when needed.
    bool IsMonitorActive();

    const String& GetCaption() const { return FCaption; }
    void SetCaption(const String& value);
    const String& GetHost() const { return FHost; }
    void SetHost(const String& value);
    int GetPort() const { return FPort; }
    void SetPort(int value);
    uint32_t GetReconnectTimeout() const { return FReconnectTimeout; }
    void SetReconnectTimeout(uint32_t value);
    uint32_t GetSendTimeout() const { return FSendTimeout; }
    void SetSendTimeout(uint32_t value);
    void SetIsDesigning(bool value) { FIsDesigning = value; }

    // Messages waiting in the ring, the one being sent included.
    int QueuedCount() const;
    // Messages lost to a full ring so far.
    int DroppedCount() const { return fDropped.load(); }
    // Connect attempts of the sender so far.
    int ConnectAttempts() const { return fConnectAttempts.load(); }
    int32_t LastEventID() const { return FLastEventID.load(); }

private:
    friend class TEventSendThread;

    // Takes the message; a full ring frees it (the startup message is kept).
    void QueueMessage(TMonitorMessage* message);
    TStartupMessage* GetStartupMessage();
    // The sender thread's wait for a message in the ring (or the end).
    void SleepUntilQueued();
    // The sender thread's work: every message queued, until told to stop; whether there was any.
    bool SendQueued(TEventSendThread& thread);
    void SendOne(TEventSendThread& thread, TMonitorMessage* message);
    // Tells whether a new connection was opened for the answer.
    bool IsMonitorActive(bool& opened);

    std::unique_ptr<TSocketMessagePacker> FPacker;  // the sender thread's alone
    String FCaption;
    String FHost;
    int FPort = DefaultDBMonitorPort;
    uint32_t FReconnectTimeout = DefaultReconnectTimeout;
    uint32_t FSendTimeout = DefaultSendTimeout;
    std::atomic<int32_t> FLastEventID{0};
    std::array<TMonitorMessage*, EventCacheSize> FEventCache{};  // owned but the startup one
    // Producers read the head under the lock while the sender advances it without: both
    // indexes are atomics.
    std::atomic<int> FCacheHead{0};
    std::atomic<int> FCacheTail{0};
    // Under FAddEventLock: the first slot that may still hold a sent message, not yet freed.
    int fFreedTo = 0;
    std::unique_ptr<TStartupMessage> FStartupMessage;
    platform::TCriticalSection FAddEventLock;  // the ring's slots, tail, settings, thread
    platform::TEvent FNewMesEvent{false, false};
    // Set by the sender before its last look at the ring ahead of sleeping: only then does a
    // producer need to wake it.
    std::atomic<bool> fSenderSleeps{false};
    std::unique_ptr<TEventSendThread> FSendThread;
    bool FIsDesigning = false;
    bool fTrusted = false;  // the sender's: its connection was checked and has not failed since
    std::atomic<int> fDropped{0};
    std::atomic<int> fConnectAttempts{0};
    const int32_t fProcessId;  // a forked child keeps its parent's monitor asleep: no refresh
};

// The process-wide client, made on first call and freed at exit.
TDBMonitor& GetDBMonitor();

}  // namespace dal
