#include "components/access/DBMonitorClient.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <utility>

#include "platform/Guards.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

namespace {

constexpr int ProbeMessage = mtProbe;
constexpr int MillisecondsPerSecond = 1000;
constexpr uint32_t CoalescePauseMs = 5;

String ProgramPath() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return String();
    return platform::Utf8ToUtf16(std::string_view(path, static_cast<size_t>(n)));
}

bool IsFinishMessage(const TMonitorMessage& message) {
    return message.MessageType == mtEvent &&
           static_cast<const TEventMessage&>(message).EventType == etFinish;
}

int32_t EventTypeOf(const TMonitorMessage& message) {
    return message.MessageType == mtProbe ? etStartup
                                          : static_cast<const TEventMessage&>(message).EventType;
}

// A start or end message in its wire form, written by the traced thread that made it. The
// sender then copies one block of bytes instead of reading a dozen texts made on another core,
// each a transfer of cache lines there and back again when the traced thread frees them.
class TPackedEventMessage : public TEventMessage {
public:
    explicit TPackedEventMessage(const TEventMessage& message) {
        MessageType = message.MessageType;
        EventType = message.EventType;
        Bytes.reserve(UsualMonitorMessageBytes);
        TBytesMessagePacker packer(Bytes);
        message.Write(packer);
    }
    TPackedEventMessage(int32_t messageType, int32_t eventType, std::string&& bytes)
        : Bytes(std::move(bytes)) {
        MessageType = messageType;
        EventType = eventType;
    }
    void Write(TMessagePacker& packer) const override {
        packer.WriteBytes(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
    }

    std::string Bytes;  // the fields after the message type
};

// Sent messages longer than this are freed at once instead of waiting in their slots.
constexpr size_t KeptMessageBytes = 4096;

bool IsLongMessage(const TMonitorMessage& message) {
    const auto* packed = dynamic_cast<const TPackedEventMessage*>(&message);
    return packed && packed->Bytes.size() > KeptMessageBytes;
}

int NextSlot(int index) {
    return index == TDBMonitor::EventCacheSize - 1 ? 0 : index + 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TSocketMessagePacker

TSocketMessagePacker::TSocketMessagePacker()
    : FVioTcp(std::make_unique<TCRVioTcp>(String(), 0, ivIPv4)), FBuffer(InitialBufferSize) {}

TSocketMessagePacker::~TSocketMessagePacker() = default;

void TSocketMessagePacker::SetHost(const String& value) {
    if (value != FHost) FLastConnectFailed = false;
    FHost = value;
}

void TSocketMessagePacker::SetPort(int value) {
    if (value != FPort) FLastConnectFailed = false;
    FPort = value;
}

void TSocketMessagePacker::CheckAndRealloc(int count) {
    int length = static_cast<int>(FBuffer.size());
    if (length - FBufferOffset >= count) return;
    if (length < MaxBufferSize) {
        int grown = std::min(std::max(FBufferOffset + count, 2 * length), MaxBufferSize);
        FBuffer.resize(static_cast<size_t>(grown));
    }
    if (static_cast<int>(FBuffer.size()) - FBufferOffset < count) Flush();
}

void TSocketMessagePacker::Flush() {
    if (FBufferOffset == 0) return;
    ++fWriteCount;
    int written = FVioTcp->Write(FBuffer.data(), 0, FBufferOffset);
    if (written != FBufferOffset) throw SocketException(FVioTcp->GetLastError());
    FBufferOffset = 0;
}

void TSocketMessagePacker::WriteByte(uint8_t value) {
    CheckAndRealloc(1);
    FBuffer[static_cast<size_t>(FBufferOffset++)] = value;
}

void TSocketMessagePacker::WriteInteger(int32_t value) {
    CheckAndRealloc(4);
    StoreWireInteger(FBuffer.data() + FBufferOffset, value);
    FBufferOffset += 4;
}

void TSocketMessagePacker::WriteString(const String& value) {
    // ASCII, which most texts are, is its own UTF-8: it goes to the buffer without a copy.
    if (value.size() <= MaxBufferSize && platform::IsAscii(value)) {
        const int length = static_cast<int>(value.size());
        WriteInteger(length);
        CheckAndRealloc(length);
        platform::NarrowAscii(value, reinterpret_cast<char*>(FBuffer.data() + FBufferOffset));
        FBufferOffset += length;
        return;
    }
    TMessagePacker::WriteString(value);
}

void TSocketMessagePacker::WriteBytes(const uint8_t* data, size_t count) {
    size_t done = 0;
    while (done < count) {
        int remaining = static_cast<int>(std::min<size_t>(count - done, INT_MAX));
        CheckAndRealloc(std::min(remaining, MaxBufferSize));
        int piece = std::min(remaining, static_cast<int>(FBuffer.size()) - FBufferOffset);
        std::copy_n(data + done, piece, FBuffer.data() + FBufferOffset);
        FBufferOffset += piece;
        done += static_cast<size_t>(piece);
    }
}

void TSocketMessagePacker::WriteMessage(const TMonitorMessage& message) {
    FBufferOffset = 0;
    AppendMessage(message);
    FlushPending();
}

void TSocketMessagePacker::AppendMessage(const TMonitorMessage& message) {
    try {
        WriteInteger(message.MessageType);
        message.Write(*this);
    } catch (const SocketException&) {
        FBufferOffset = 0;
        FVioTcp->Close();
    }
}

void TSocketMessagePacker::FlushPending() {
    try {
        Flush();
    } catch (const SocketException&) {
        FBufferOffset = 0;
        FVioTcp->Close();
    }
}

bool TSocketMessagePacker::CheckActive() {
    if (!FVioTcp->GetConnected()) return false;
    FBufferOffset = 0;
    try {
        WriteInteger(ProbeMessage);
        Flush();
    } catch (const SocketException&) {
        FBufferOffset = 0;
        FVioTcp->Close();
    }
    return FVioTcp->GetConnected();
}

bool TSocketMessagePacker::Open() {
    if (FLastConnectFailed && platform::GetTickCount() - FLastConnectTime < FReconnectTimeout)
        return false;
    FVioTcp->SetHost(FHost.empty() ? String(u"localhost") : FHost);
    FVioTcp->SetPort(FPort == 0 ? DefaultDBMonitorPort : FPort);
    auto failed = platform::ScopeExit([this] {
        FVioTcp->Close();
        FLastConnectFailed = true;
        FLastConnectTime = platform::GetTickCount();
    });
    ++fConnectAttempts;
    if (!FVioTcp->TryConnect()) return false;
    failed.Release();
    FVioTcp->SetSendTimeout(static_cast<int>(FSendTimeout / MillisecondsPerSecond));
    FLastConnectFailed = false;
    return true;
}

void TSocketMessagePacker::Close() {
    FVioTcp->Close();
}

bool TSocketMessagePacker::IsActive() {
    return FVioTcp->GetConnected();
}

// ---------------------------------------------------------------------------------------
// TEventSendThread

TEventSendThread::TEventSendThread(TDBMonitor* monitor) : FDBMonitor(monitor) {}

TEventSendThread::~TEventSendThread() {
    Terminate();
    if (Started()) WaitFor();
}

void TEventSendThread::Terminate() {
    platform::TThread::Terminate();
    fStopEvent.SetEvent();
    FDBMonitor->FNewMesEvent.SetEvent();
}

void TEventSendThread::Execute() {
    auto signalEnd = platform::ScopeExit([this] {
        FConnectEvent.SetEvent();
        FEndEvent.SetEvent();
    });
    while (!Terminated()) {
        FDBMonitor->SleepUntilQueued();
        // While events keep coming, a short pause after each drain lets the traced threads
        // queue without waking this thread for every event, and sends them in one write.
        while (!Terminated() && FDBMonitor->SendQueued(*this)) fStopEvent.WaitFor(CoalescePauseMs);
    }
}

// ---------------------------------------------------------------------------------------
// TDBMonitor

TDBMonitor::TDBMonitor() : fProcessId(static_cast<int32_t>(getpid())) {}

TDBMonitor::~TDBMonitor() {
    if (FSendThread) {
        FSendThread->Terminate();
        FSendThread->WaitFor();
        FSendThread.reset();
    }
    // Messages waiting, and sent ones whose slots were not written again.
    for (TMonitorMessage* message : FEventCache)
        if (message != FStartupMessage.get()) delete message;
}

void TDBMonitor::SetCaption(const String& value) {
    platform::TCriticalSectionGuard lock(FAddEventLock);
    FCaption = value;
}

void TDBMonitor::SetHost(const String& value) {
    platform::TCriticalSectionGuard lock(FAddEventLock);
    FHost = value;
}

void TDBMonitor::SetPort(int value) {
    platform::TCriticalSectionGuard lock(FAddEventLock);
    FPort = value;
}

void TDBMonitor::SetReconnectTimeout(uint32_t value) {
    platform::TCriticalSectionGuard lock(FAddEventLock);
    FReconnectTimeout = value;
}

void TDBMonitor::SetSendTimeout(uint32_t value) {
    platform::TCriticalSectionGuard lock(FAddEventLock);
    FSendTimeout = value;
}

int TDBMonitor::QueuedCount() const {
    int head = FCacheHead.load();
    int tail = FCacheTail.load();
    return tail >= head ? tail - head : tail + EventCacheSize - head;
}

TStartupMessage* TDBMonitor::GetStartupMessage() {
    platform::TCriticalSectionGuard lock(FAddEventLock);
    if (!FStartupMessage) {
        auto message = std::make_unique<TStartupMessage>();
        message->ProcessId = fProcessId;
        message->EventType = etStartup;
        message->Description = platform::Format(SMonitoringStarted, {FCaption});
        message->ExeName = ProgramPath();
        FStartupMessage = std::move(message);
    }
    return FStartupMessage.get();
}

void TDBMonitor::Startup() {
    QueueMessage(GetStartupMessage());
}

void TDBMonitor::Finish() {
    auto message = std::make_unique<TEventMessage>();
    message->ProcessId = fProcessId;
    message->EventType = etFinish;
    {
        platform::TCriticalSectionGuard lock(FAddEventLock);
        message->Description = platform::Format(SMonitoringFinished, {FCaption});
    }
    QueueMessage(message.release());
}

int32_t TDBMonitor::SendEventStart(TMonitorEvent&& event) {
    TEventStartMessage message;
    const int32_t id = ++FLastEventID;
    message.ProcessId = fProcessId;
    message.EventType = event.EventType;
    message.Description = std::move(event.Description);
    message.StartTime = platform::GetTickCount();
    message.EventID = id;
    message.ObjectID = event.ObjectID;
    message.ObjectName = std::move(event.ObjectName);
    message.ObjectType = event.ObjectType;
    message.ObjectTypeName = std::move(event.ObjectTypeName);
    message.ParentID = event.ParentID;
    message.ParentName = std::move(event.ParentName);
    message.ParentType = event.ParentType;
    message.ParentTypeName = std::move(event.ParentTypeName);
    message.SQL = std::move(event.SQL);
    message.Params = std::move(event.Params);
    message.CallStack = std::move(event.CallStack);
    QueueMessage(new TPackedEventMessage(message));
    return id;
}

void TDBMonitor::SendEventEnd(TMonitorEvent&& event) {
    TEventEndMessage message;
    message.ProcessId = fProcessId;
    message.EventType = event.EventType;
    message.Description = std::move(event.Description);
    message.EndTime = platform::GetTickCount();
    message.EventID = event.EventID != 0 ? event.EventID : FLastEventID.load();
    message.Failed = event.Failed;
    message.ErrorText = std::move(event.ErrorText);
    message.Params = std::move(event.Params);
    message.RowsAffected = event.RowsAffected;
    QueueMessage(new TPackedEventMessage(message));
}

void TDBMonitor::SendPacked(int32_t messageType, int32_t eventType, std::string&& bytes) {
    QueueMessage(new TPackedEventMessage(messageType, eventType, std::move(bytes)));
}

void TDBMonitor::SendEventStart(TMonitorEvent& event) {
    TMonitorEvent copy = event;
    event.EventID = SendEventStart(std::move(copy));
}

void TDBMonitor::SendEventEnd(const TMonitorEvent& event) {
    TMonitorEvent copy = event;
    SendEventEnd(std::move(copy));
}

void TDBMonitor::SendEvent(TMonitorEvent& event) {
    SendEventStart(event);
    SendEventEnd(event);
}

void TDBMonitor::QueueMessage(TMonitorMessage* message) {
    bool startup = false;
    // Sent messages are freed here, after the lock, on a traced thread, most often the one
    // that made them: freed on the sender thread, every message would contend with the traced
    // thread's own allocations. A few go with each new message, soon after they were sent, so
    // that their memory serves the next messages while it is still in this core's cache.
    constexpr int FreedPerMessage = 2;
    std::array<std::unique_ptr<TMonitorMessage>, FreedPerMessage + 1> sent;
    {
        platform::TCriticalSectionGuard lock(FAddEventLock);
        // The sender thread may make the startup message at this moment, under this lock.
        startup = message == FStartupMessage.get();
        int tail = FCacheTail.load();
        int next = NextSlot(tail);
        const int head = FCacheHead.load();
        if (next != head) {
            // Slots from fFreedTo up to the head hold sent messages; the tail's slot is one of
            // them, or empty.
            sent[0].reset(std::exchange(FEventCache[static_cast<size_t>(tail)], message));
            if (fFreedTo == tail) fFreedTo = next;
            for (int i = 1; i <= FreedPerMessage && fFreedTo != head; ++i) {
                sent[static_cast<size_t>(i)].reset(
                    std::exchange(FEventCache[static_cast<size_t>(fFreedTo)], nullptr));
                fFreedTo = NextSlot(fFreedTo);
            }
            FCacheTail.store(next);
            // Pairs with SleepUntilQueued: either the sender sees this tail or this sees it
            // about to sleep.
            if (fSenderSleeps.load()) FNewMesEvent.SetEvent();
            if (!FSendThread) {
                FSendThread = std::make_unique<TEventSendThread>(this);
                FSendThread->Start();
            }
            return;
        }
    }
    ++fDropped;
    if (!startup) delete message;
}

void TDBMonitor::SleepUntilQueued() {
    fSenderSleeps.store(true);
    if (FCacheHead.load() == FCacheTail.load()) FNewMesEvent.WaitFor(platform::INFINITE);
    fSenderSleeps.store(false);
}

bool TDBMonitor::IsMonitorActive() {
    bool opened = false;
    return IsMonitorActive(opened);
}

bool TDBMonitor::IsMonitorActive(bool& opened) {
    opened = false;
    if (FPacker && FPacker->CheckActive()) return true;
    if (!FPacker) FPacker = std::make_unique<TSocketMessagePacker>();
    {
        platform::TCriticalSectionGuard lock(FAddEventLock);
        FPacker->SetHost(FHost);
        FPacker->SetPort(FPort);
        FPacker->SetReconnectTimeout(FReconnectTimeout);
        FPacker->SetSendTimeout(FSendTimeout);
    }
    int attempts = FPacker->ConnectAttempts();
    opened = FPacker->Open();
    fConnectAttempts += FPacker->ConnectAttempts() - attempts;
    return opened;
}

void TDBMonitor::SendOne(TEventSendThread& thread, TMonitorMessage* message) {
    bool wasActive = FPacker && FPacker->CheckActive();
    // The first probe can pass on a connection the viewer has closed and the second fail:
    // a connection opened here is new to the viewer even so.
    bool opened = false;
    bool connected = IsFinishMessage(*message) ? wasActive : IsMonitorActive(opened);
    thread.FConnectEvent.SetEvent();
    if (!connected) return;
    if ((!wasActive || opened) && EventTypeOf(*message) != etStartup)
        FPacker->WriteMessage(*GetStartupMessage());
    FPacker->WriteMessage(*message);
    if (IsFinishMessage(*message)) FPacker->Close();
}

bool TDBMonitor::SendQueued(TEventSendThread& thread) {
    // A connection is checked (probed, or opened with the startup message first) when the
    // sender has none it trusts; while it stays up, messages go into the shared buffer and
    // leave together. A write that fails closes it, and the next message checks again.
    bool any = false;
    while (!thread.Terminated()) {
        int head = FCacheHead.load();
        if (head == FCacheTail.load()) break;
        TMonitorMessage* message = FEventCache[static_cast<size_t>(head)];
        any = true;
        auto release = platform::ScopeExit([this, message, head] {
            // A sent message stays in its slot until a traced thread writes the slot again
            // (and frees it). The startup message is the client's own, and a long one would
            // hold its memory for a lap of the ring: both leave at once.
            TMonitorMessage*& slot = FEventCache[static_cast<size_t>(head)];
            if (message == FStartupMessage.get()) {
                slot = nullptr;
            } else if (IsLongMessage(*message)) {
                slot = nullptr;
                delete message;
            }
            FCacheHead.store(NextSlot(head));
        });
        if (fTrusted && FPacker->IsActive() && !IsFinishMessage(*message)) {
            FPacker->AppendMessage(*message);
            continue;
        }
        if (FPacker) FPacker->FlushPending();
        SendOne(thread, message);
        fTrusted = FPacker && FPacker->IsActive();
    }
    if (FPacker) FPacker->FlushPending();
    return any;
}

TDBMonitor& GetDBMonitor() {
    // The clock exists before the client, so it outlives the sender thread at exit.
    [[maybe_unused]] static const uint32_t clockFirst = platform::GetTickCount();
    static TDBMonitor monitor;
    return monitor;
}

}  // namespace dal
