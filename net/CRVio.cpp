/*
 * Builds buffered reads, repeated writes and a background wait for data on top of the single
 * receive and send that a channel class supplies. BeginReceive starts a thread, or re-arms the one
 * it has; the thread waits in WaitForData and runs the callback, and EndReceive then does the read
 * itself. Thread and owner meet in a shared state block. Close raises a flag, stops the thread and
 * closes the connection, in that order. TCRVioHandler sends the same calls to a handler supplied
 * by the user.
 */
#include "net/CRVio.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace dal {

using platform::Assert;

// ---------------------------------------------------------------- TAsyncThread

struct TAsyncThread::TSharedState {
    TCRVio* vio;  // not owned; only used while no stop is requested
    AsyncCallback callback;
    std::atomic<bool> finished{false};
    // Goes from false to true and is not reset, so a stopped thread cannot be re-armed;
    // BeginReceive makes a new one.
    std::atomic<bool> terminated{false};
    std::mutex lock;
    std::condition_variable changed;
    bool dataAvailable = true;  // a new thread starts waiting for data at once
};

TAsyncThread::TAsyncThread(TCRVio* vio, uint8_t* buffer, int offset, int size,
                           AsyncCallback callback)
    : FBuffer(buffer), FOffset(offset), FSize(size), FState(std::make_shared<TSharedState>()) {
    FState->vio = vio;
    FState->callback = std::move(callback);
    FThread = std::thread([state = FState] { Execute(state); });
}

TAsyncThread::~TAsyncThread() {
    Terminate();
    // The sleeping thread tests dataAvailable and not the stop flag, so without this wake-up the
    // join below could wait forever.
    SetDataAvailable();
    if (FThread.joinable()) {
        // Destroyed from its own callback: the thread cannot join itself; it ends on its own
        // once the callback returns, holding its own reference to the state.
        if (IsCurrentThread())
            FThread.detach();
        else
            FThread.join();
    }
}

bool TAsyncThread::Finished() const {
    return FState->finished;
}

bool TAsyncThread::Terminated() const {
    return FState->terminated;
}

void TAsyncThread::MarkFinished() {
    FState->finished = true;
}

// Hands a sleeping thread its next receive. The callback is replaced before the wake-up, so the
// thread picks up the new one.
void TAsyncThread::Restart(uint8_t* buffer, int offset, int size, AsyncCallback callback) {
    {
        std::lock_guard<std::mutex> lock(FState->lock);
        FBuffer = buffer;
        FOffset = offset;
        FSize = size;
        FSent = -1;
        FState->callback = std::move(callback);
    }
    // Called after the block above has let go of the lock: SetDataAvailable takes the same mutex,
    // which is not recursive.
    SetDataAvailable();
}

void TAsyncThread::Terminate() {
    FState->terminated = true;
}

void TAsyncThread::SetDataAvailable() {
    std::lock_guard<std::mutex> lock(FState->lock);
    FState->dataAvailable = true;
    FState->changed.notify_all();
}

void TAsyncThread::WaitFor() {
    if (FThread.joinable() && !IsCurrentThread()) FThread.join();
}

// One pass serves one receive: sleep until armed, wait for data, disarm, call back. If WaitForData
// returns false, the thread stays armed and waits again.
void TAsyncThread::Execute(const std::shared_ptr<TSharedState>& state) {
    while (!state->terminated) {
        AsyncCallback callback;
        {
            std::unique_lock<std::mutex> lock(state->lock);
            state->changed.wait(lock, [&] { return state->dataAvailable; });
            // Copied out because the callback may call BeginReceive, which assigns a new function
            // to state->callback while this one is still running.
            callback = state->callback;
        }
        // Tested before vio is touched: the wake-up may come from a destructor, and the channel
        // may be gone by then.
        if (state->terminated) break;
        bool ready = false;
        try {
            ready = state->vio->WaitForData(-1);
        } catch (const platform::Exception&) {
            ready = true;  // EndReceive reports the failure on the caller's thread
        }
        if (ready && !state->terminated) {
            {
                std::lock_guard<std::mutex> lock(state->lock);
                // Cleared before the callback runs; cleared afterwards, it would wipe out a
                // Restart made from inside the callback, and the new receive would not start.
                state->dataAvailable = false;
            }
            if (callback) callback(nullptr);
        }
    }
    state->finished = true;
}

// ---------------------------------------------------------------- TCRVio

TCRVio::TCRVio() = default;

TCRVio::~TCRVio() {
    try {
        TCRVio::Close();
    } catch (...) {
    }
    FReceiveThread.reset();
}

int TCRVio::GetTimeout() {
    return GetReceiveTimeout();
}

void TCRVio::SetTimeout(int value) {
    SetReceiveTimeout(value);
    SetConnectionTimeout(value);
}

// Prepares the base state for a new connection: bytes read ahead from an earlier one are dropped
// and the closing flag is cleared. It opens nothing itself, hence the false result.
bool TCRVio::TryConnect() {
    FClosing = false;
    FBufferLen = 0;
    FBufferPos = 0;
    FBuffer.assign(ReadAheadSize, 0);
    return false;
}

void TCRVio::WaitForReceiveThread() {
    if (FReceiveThread && !FReceiveThread->IsCurrentThread() && !FReceiveThread->Finished())
        FReceiveThread->WaitFor();
}

// The first caller does the shutdown; a later one just waits for the receive thread, and on that
// thread itself returns at once.
void TCRVio::Close() {
    if (FClosing) {
        WaitForReceiveThread();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(FEvClose);
        if (FClosing) {
            WaitForReceiveThread();
            return;
        }
        FClosing = true;
    }
    ShutdownSend();
    if (FReceiveThread) {
        FReceiveThread->Terminate();
        FReceiveThread->SetDataAvailable();
        // False when the callback itself closes the channel: the thread cannot wait for itself,
        // and the connection is closed by the last line.
        if (!FReceiveThread->IsCurrentThread()) {
            CloseConnection();  // wakes a thread blocked in WaitForData
            FReceiveThread->WaitFor();
            FReceiveThread->MarkFinished();
        }
    }
    // After a stop from another thread this is the second CloseConnection call, so overrides have
    // to accept a repeated call.
    CloseConnection();
}

// With FBufferLen 100, FBufferPos 90 and a count of 25, 10 bytes are copied and both positions go
// back to 0; the caller has to fetch the other 15.
int TCRVio::CopyFromReadAhead(uint8_t* buffer, int offset, int count) {
    int n = std::min(FBufferLen - FBufferPos, count);
    if (n <= 0) return 0;
    std::memcpy(buffer + offset, FBuffer.data() + FBufferPos, size_t(n));
    FBufferPos += n;
    if (FBufferPos == FBufferLen) {
        FBufferPos = 0;
        FBufferLen = 0;
    }
    return n;
}

// Takes what is left in the read-ahead buffer, then fills a small remainder through that buffer
// and a large one directly. With nothing buffered, a request for 5 bytes may receive 300: 5 are
// handed out and 295 wait for the next call. A result below count means the stream ended or a
// receive failed.
int TCRVio::Read(uint8_t* buffer, int offset, int count) {
    int result = CopyFromReadAhead(buffer, offset, count);
    offset += result;
    count -= result;
    if (count == 0) return result;

    // Small requests (packet headers, short packets) are served from one large receive.
    if (count < DirectReadThreshold) {
        if (int(FBuffer.size()) < ReadAheadSize) FBuffer.assign(ReadAheadSize, 0);
        int n = ReadNoWait(FBuffer.data(), 0, ReadAheadSize);
        FBufferLen = std::max(n, 0);
        FBufferPos = 0;
        // A failure without a code (a tunnel's failed request) ends the read too: asking again
        // would read on past bytes the failed receive may have taken.
        if (FBufferLen == 0 && (FLastErrorCode != 0 || !FLastError.empty())) return result;
        int copied = CopyFromReadAhead(buffer, offset, count);
        offset += copied;
        count -= copied;
        result += copied;
    }
    // Runs after a short read-ahead too: if 40 of 100 bytes came, the other 60 are received
    // straight into the caller's buffer.
    while (count > 0) {
        int n = ReadNoWait(buffer, offset, count);
        if (n <= 0) break;
        offset += n;
        count -= n;
        result += n;
    }
    return result;
}

// Sends until count bytes are gone. A send of nothing without an error code is tried again after
// 10 ms; the third in a row ends the loop, so a stalled channel costs two pauses. Progress sets
// the counter back to 3.
int TCRVio::Write(const uint8_t* buffer, int offset, int count) {
    int result = 0;
    int retries = 3;
    while (count > 0) {
        int n = WriteNoWait(buffer, offset, count);
        if (n > 0) {
            offset += n;
            count -= n;
            result += n;
            retries = 3;
            continue;
        }
        if (FLastErrorCode != 0) break;
        if (--retries == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return result;
}

bool TCRVio::WaitForData(int) {
    Assert(false);
    return false;
}

// Arms one receive; the buffer is kept as a pointer and has to stay valid until EndReceive has
// filled it.
IScAsyncResult* TCRVio::BeginReceive(uint8_t* buffer, int offset, int count, AsyncCallback callback,
                                     void*) {
    if (FBeginReceive) throw platform::Exception(SIOError);
    FBeginReceive = true;
    // A thread told to stop would end without calling back: a new receive needs a new one
    // (the old one is joined, or left to end by itself when this runs on it).
    if (FReceiveThread && !FReceiveThread->Finished() && !FReceiveThread->Terminated())
        FReceiveThread->Restart(buffer, offset, count, std::move(callback));
    else
        FReceiveThread =
            std::make_unique<TAsyncThread>(this, buffer, offset, count, std::move(callback));
    return nullptr;
}

// Reads into the range given to BeginReceive. A result below 1 also stops the thread; without an
// error text it is returned as the end of the stream.
int TCRVio::EndReceive(IScAsyncResult*) {
    if (!FBeginReceive) throw platform::Exception(SIOError);
    int result = 0;
    if (FReceiveThread) {
        result =
            ReadNoWait(FReceiveThread->FBuffer, FReceiveThread->FOffset, FReceiveThread->FSize);
        if (result < 1) {
            FReceiveThread->Terminate();
            FReceiveThread->SetDataAvailable();
            if (!FLastError.empty()) {
                // Cleared before the throw, or the next BeginReceive would be refused as a second
                // one.
                FBeginReceive = false;
                throw SocketException(FLastError, FLastErrorCode);
            }
        }
    }
    FBeginReceive = false;
    return result;
}

void TCRVio::StopAsync() {
    if (FReceiveThread) {
        FReceiveThread->Terminate();
        FReceiveThread->SetDataAvailable();
    }
}

// ---------------------------------------------------------------- settings

bool THttpOptions::Equals(const THttpOptions* other) const {
    if (!other) return false;
    // A property added to the class has to be added here too, or settings that differ in it
    // compare equal.
    return FUrl == other->FUrl && FUsername == other->FUsername && FPassword == other->FPassword &&
           FTrustServerCertificate == other->FTrustServerCertificate &&
           FProxyOptions.GetHostname() == other->FProxyOptions.GetHostname() &&
           FProxyOptions.GetPort() == other->FProxyOptions.GetPort() &&
           FProxyOptions.GetUsername() == other->FProxyOptions.GetUsername() &&
           FProxyOptions.GetPassword() == other->FProxyOptions.GetPassword();
}

// ---------------------------------------------------------------- I/O handler seam

void TCRIOHandler::Renegotiate(TCRIOHandle*) {
    Assert(false, SNotOverriden);
}
void TCRIOHandler::Disconnect(TCRIOHandle*) {
    Assert(false, SNotOverriden);
}

int TCRIOHandler::ReadNoWait(TCRIOHandle*, uint8_t*, int, int) {
    Assert(false, SNotOverriden);
    return 0;
}

int TCRIOHandler::Read(TCRIOHandle*, uint8_t*, int, int) {
    Assert(false, SNotOverriden);
    return 0;
}

int TCRIOHandler::Write(TCRIOHandle*, const uint8_t*, int, int) {
    Assert(false, SNotOverriden);
    return 0;
}

bool TCRIOHandler::WaitForData(TCRIOHandle*, int) {
    Assert(false, SNotOverriden);
    return false;
}

int TCRIOHandler::GetTimeout(TCRIOHandle*) {
    Assert(false, SNotOverriden);
    return 0;
}

void TCRIOHandler::SetTimeout(TCRIOHandle*, int) {
    Assert(false, SNotOverriden);
}

// Adds a client once; a null handler or a pointer already in the list changes nothing, so a single
// UnRegisterClient undoes repeated calls.
void TCRIOHandlerUtils::RegisterClient(TCRIOHandler* handler, void* client) {
    if (handler &&
        std::find(handler->FList.begin(), handler->FList.end(), client) == handler->FList.end())
        handler->FList.push_back(client);
}

void TCRIOHandlerUtils::UnRegisterClient(TCRIOHandler* handler, void* client) {
    if (!handler) return;
    auto& list = handler->FList;
    list.erase(std::remove(list.begin(), list.end(), client), list.end());
}

TCRVioHandler::TCRVioHandler(const String& hostname, int port, TCRIOHandler* ioHandler,
                             const THttpOptions* httpOptions, const TSSLOptions* sslOptions,
                             const TSSHOptions* sshOptions, TIPVersion ipVersion)
    : FIOHandler(ioHandler), FHostname(hostname), FPort(port), FIPVersion(ipVersion) {
    Assert(ioHandler != nullptr);
    if (httpOptions) FHttpOptions.Assign(*httpOptions);
    if (sslOptions) FSSLOptions.Assign(*sslOptions);
    if (sshOptions) FSSHOptions.Assign(*sshOptions);
    FBeginReceive = true;  // the handler does its own I/O: no background receive
}

TCRVioHandler::~TCRVioHandler() {
    try {
        Close();
    } catch (...) {
    }
    FClosing = true;  // the base destructor must not run the shutdown steps again
}

int TCRVioHandler::GetTimeout() {
    return FHandle ? FIOHandler->GetTimeout(FHandle.get()) : FTimeout;
}

// Before Connect the value is kept in FTimeout and handed over there; with a handle it goes to the
// handler, and FTimeout keeps its old value.
void TCRVioHandler::SetTimeout(int value) {
    if (FHandle)
        FIOHandler->SetTimeout(FHandle.get(), value);
    else
        FTimeout = value;
}

void TCRVioHandler::Connect() {
    TryConnect();
    FHandle.reset();
    FHandle = FIOHandler->Connect(FHostname, FPort);
    if (FTimeout >= 1) FIOHandler->SetTimeout(FHandle.get(), FTimeout);
}

// Keeps the handle, so the destructor calls Disconnect again after an explicit Close; handlers
// have to accept that.
void TCRVioHandler::Close() {
    if (FHandle) FIOHandler->Disconnect(FHandle.get());
}

int TCRVioHandler::ReadNoWait(uint8_t* buffer, int offset, int count) {
    return FHandle ? FIOHandler->ReadNoWait(FHandle.get(), buffer, offset, count) : 0;
}

// Not reached by Write, which is overridden below and hands the whole block to the handler.
int TCRVioHandler::WriteNoWait(const uint8_t*, int, int) {
    Assert(false, SNotImplemented);
    return 0;
}

int TCRVioHandler::Read(uint8_t* buffer, int offset, int count) {
    return FHandle ? TCRVio::Read(buffer, offset, count) : 0;
}

int TCRVioHandler::Write(const uint8_t* buffer, int offset, int count) {
    return FHandle ? FIOHandler->Write(FHandle.get(), buffer, offset, count) : 0;
}

bool TCRVioHandler::WaitForData(int millisecondsTimeout) {
    return FHandle ? FIOHandler->WaitForData(FHandle.get(), millisecondsTimeout) : false;
}

void TCRVioHandler::Renegotiate() {
    if (FHandle) FIOHandler->Renegotiate(FHandle.get());
}

bool TCRVioHandler::GetIsSecure() {
    return FHandle ? FIOHandler->GetIsSecure(FHandle.get()) : false;
}

void TCRVioHandler::SetIsSecure(bool value) {
    if (FHandle) FIOHandler->SetIsSecure(FHandle.get(), value);
}

}  // namespace dal
