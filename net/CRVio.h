/*
 * Sets out what a channel class has to supply and what it gets in return: with Connect, ReadNoWait
 * and WriteNoWait in place, TCRVio adds buffered reads, repeated writes and background receives. A
 * background receive runs from BeginReceive through the callback to EndReceive, with TAsyncThread
 * holding the buffer range in between. TCRVioHandler fits a TCRIOHandler into the same interface
 * and keeps its own copies of the settings, so later changes to the originals do not reach it.
 */
#pragma once

// The byte-stream channel under every database connection, its exception, the settings
// classes that connection components publish, and the seam for a user-supplied transport.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace dal {

using platform::String;

// Library message texts of the transport layer.
inline constexpr const char16_t* SSocketNotConnected = u"Socket not connected";
inline constexpr const char16_t* SSocketError = u"Socket error";
inline constexpr const char16_t* SUnknownSocketError = u"Unknown socket error";
// Thrown when BeginReceive and EndReceive are not called in turn.
inline constexpr const char16_t* SIOError = u"Input/Output error";
inline constexpr const char16_t* SNotOverriden = u"Not overriden in an inherited class";
inline constexpr const char16_t* SNotImplemented = u"Not implemented";

enum TIPVersion { ivIPv4, ivIPv6, ivIPBoth };

// An error code of 0, the default, stands for no code.
class SocketException : public platform::Exception {
public:
    explicit SocketException(String msg, int errorCode = 0)
        : platform::Exception(std::move(msg)), FErrorCode(errorCode) {}
    const char* ClassName() const override { return "SocketException"; }
    int ErrorCode() const { return FErrorCode; }

private:
    int FErrorCode;
};

// Result of a background operation; the channels never produce one (always null).
class IScAsyncResult {
public:
    virtual ~IScAsyncResult() = default;
};
using AsyncCallback = std::function<void(IScAsyncResult*)>;

class TCRVio;

// Background receive: waits for data on the channel and calls back; the read itself is done
// by EndReceive on the caller's thread. The callback may free the channel, and this object
// with it: the thread then finds the stop request in the state it shares and ends without
// touching either.
class TAsyncThread {
public:
    // Starts the thread at once. The buffer is stored as a pointer for EndReceive; the thread
    // itself does not write to it.
    TAsyncThread(TCRVio* vio, uint8_t* buffer, int offset, int size, AsyncCallback callback);
    ~TAsyncThread();

    void Restart(uint8_t* buffer, int offset, int size, AsyncCallback callback);
    // Sets a flag and no more: callers follow it with SetDataAvailable to wake a sleeping thread.
    void Terminate();
    // Lets the thread start its next wait; it does not say that bytes have arrived.
    void SetDataAvailable();
    void WaitFor();
    bool IsCurrentThread() const { return std::this_thread::get_id() == FThread.get_id(); }
    bool Finished() const;
    void MarkFinished();
    // A stop was asked for: the thread ends at its next wake-up and runs no more callbacks.
    bool Terminated() const;

    uint8_t* FBuffer;
    int FOffset;
    int FSize;
    int FSent = -1;

private:
    struct TSharedState;
    // Static, so that it has no this to reach for once the owner is gone.
    static void Execute(const std::shared_ptr<TSharedState>& state);

    std::shared_ptr<TSharedState> FState;  // shared with the thread, which may outlive us
    std::thread FThread;
};

// Reading, writing and the last error have no lock, so one thread at a time may use them; FEvClose
// orders the callers of Close alone.
class TCRVio {
public:
    TCRVio();
    // Not copyable: a receive thread holds a raw pointer to its channel.
    TCRVio(const TCRVio&) = delete;
    TCRVio& operator=(const TCRVio&) = delete;
    // Descendants call Close in their own destructor, while their overrides still exist.
    virtual ~TCRVio();

    virtual int GetTimeout();
    virtual void SetTimeout(int value);
    virtual int GetConnectionTimeout() { return 0; }
    virtual void SetConnectionTimeout(int) {}
    virtual int GetSendTimeout() { return 0; }
    virtual void SetSendTimeout(int) {}
    virtual int GetReceiveTimeout() { return 0; }
    virtual void SetReceiveTimeout(int) {}
    virtual bool GetConnected() { return !FClosing; }
    virtual void ShutdownSend() {}
    // Has to make a blocked WaitForData return: Close calls this from another thread and then
    // joins the waiting one.
    virtual void CloseConnection() {}
    // A yes or no, not a byte count; bytes held in the read-ahead buffer are left out.
    virtual int GetAvailable() { return WaitForData(0) ? 1 : 0; }

    virtual bool TryConnect();
    virtual void Connect() = 0;
    virtual void Close();
    // One receive / send of at most count bytes; 0 on failure or end of stream.
    virtual int ReadNoWait(uint8_t* buffer, int offset, int count) = 0;
    // A result of 0 with no error code set makes Write try again.
    virtual int WriteNoWait(const uint8_t* buffer, int offset, int count) = 0;
    virtual int Read(uint8_t* buffer, int offset, int count);
    virtual int Write(const uint8_t* buffer, int offset, int count);
    // -1 waits without limit.
    virtual bool WaitForData(int millisecondsTimeout);

    // The callback runs on the background thread. The returned pointer is null and state is not
    // used; the pairing with EndReceive is kept by FBeginReceive.
    IScAsyncResult* BeginReceive(uint8_t* buffer, int offset, int count, AsyncCallback callback,
                                 void* state);
    int EndReceive(IScAsyncResult* asyncResult);
    void StopAsync();

    const String& GetLastError() const { return FLastError; }
    int GetLastErrorCode() const { return FLastErrorCode; }

    // The bytes received ahead of the reader, there to be used in place until the next read;
    // SkipBuffered drops what the caller used of them.
    const uint8_t* PeekBuffered(int& count) const {
        // After 300 received and 5 read bytes, count is 295 and the pointer stands 5 bytes into
        // the buffer; at a count of 0 there is nothing to read through it.
        count = FBufferLen - FBufferPos;
        return FBuffer.data() + FBufferPos;
    }
    void SkipBuffered(int count) {
        platform::Assert(count >= 0 && count <= FBufferLen - FBufferPos);
        FBufferPos += count;
        if (FBufferPos == FBufferLen) FBufferPos = FBufferLen = 0;
    }

    static constexpr int ReadAheadSize = 32768;
    // A read still short of this many bytes or more goes straight into the caller's buffer, which
    // saves a copy: 2047 uses the read-ahead buffer, 2048 does not.
    static constexpr int DirectReadThreshold = 2048;

protected:
    void WaitForReceiveThread();

    std::atomic<bool> FClosing{false};
    bool FBeginReceive = false;
    // Kept between receives and re-armed, so a run of them does not start a thread each time.
    std::unique_ptr<TAsyncThread> FReceiveThread;
    // Not recursive: a descendant that locks it in its own Close has to release it before calling
    // the base one.
    std::mutex FEvClose;
    String FLastError;
    int FLastErrorCode = 0;
    std::vector<uint8_t> FBuffer;
    // Unread bytes lie in FBuffer from FBufferPos up to, but not including, FBufferLen; both
    // return to 0 once the last one is taken.
    int FBufferLen = 0;
    int FBufferPos = 0;

private:
    int CopyFromReadAhead(uint8_t* buffer, int offset, int count);
};

// Settings classes. Assign copies every property; the HTTP settings own their proxy settings.
class TProxyOptions {
public:
    void Assign(const TProxyOptions& source) { *this = source; }

    const String& GetHostname() const { return FHostname; }
    void SetHostname(const String& v) { FHostname = v; }
    int GetPort() const { return FPort; }
    void SetPort(int v) { FPort = v; }
    const String& GetUsername() const { return FUsername; }
    void SetUsername(const String& v) { FUsername = v; }
    const String& GetPassword() const { return FPassword; }
    void SetPassword(const String& v) { FPassword = v; }

private:
    String FHostname;
    // 0 until set; no default port is put in, and SetPort checks no range.
    int FPort = 0;
    String FUsername;
    String FPassword;
};

class THttpOptions {
public:
    void Assign(const THttpOptions& source) { *this = source; }
    // Enabled is deliberately not compared: the connection pool keys on the rest.
    bool Equals(const THttpOptions* other) const;

    bool GetEnabled() const { return FEnabled; }
    void SetEnabled(bool v) { FEnabled = v; }
    const String& GetUrl() const { return FUrl; }
    void SetUrl(const String& v) { FUrl = v; }
    const String& GetUsername() const { return FUsername; }
    void SetUsername(const String& v) { FUsername = v; }
    const String& GetPassword() const { return FPassword; }
    void SetPassword(const String& v) { FPassword = v; }
    const TProxyOptions& GetProxyOptions() const { return FProxyOptions; }
    TProxyOptions& GetProxyOptions() { return FProxyOptions; }
    void SetProxyOptions(const TProxyOptions& v) { FProxyOptions.Assign(v); }
    bool GetTrustServerCertificate() const { return FTrustServerCertificate; }
    void SetTrustServerCertificate(bool v) { FTrustServerCertificate = v; }

private:
    bool FEnabled = false;
    String FUrl;
    String FUsername;
    String FPassword;
    TProxyOptions FProxyOptions;
    bool FTrustServerCertificate = false;
};

class TSSLOptions {
public:
    void Assign(const TSSLOptions& source) { *this = source; }

    bool GetEnabled() const { return FEnabled; }
    void SetEnabled(bool v) { FEnabled = v; }
    const String& GetCA() const { return FCA; }
    void SetCA(const String& v) { FCA = v; }
    const String& GetCert() const { return FCert; }
    void SetCert(const String& v) { FCert = v; }
    const String& GetKey() const { return FKey; }
    void SetKey(const String& v) { FKey = v; }
    const String& GetCipher() const { return FCipher; }
    void SetCipher(const String& v) { FCipher = v; }
    bool GetIgnoreServerCertificateValidity() const { return FIgnoreValidity; }
    void SetIgnoreServerCertificateValidity(bool v) { FIgnoreValidity = v; }
    bool GetIgnoreServerCertificateConstraints() const { return FIgnoreConstraints; }
    void SetIgnoreServerCertificateConstraints(bool v) { FIgnoreConstraints = v; }
    bool GetTrustServerCertificate() const { return FTrustServerCertificate; }
    void SetTrustServerCertificate(bool v) { FTrustServerCertificate = v; }
    const String& GetIdentityDNSName() const { return FIdentityDNSName; }
    void SetIdentityDNSName(const String& v) { FIdentityDNSName = v; }

private:
    bool FEnabled = false;
    String FCA;
    String FCert;
    String FKey;
    String FCipher;
    // These two and FTrustServerCertificate are independent here; the HTTP tunnel sets all three
    // from its single trust setting.
    bool FIgnoreValidity = false;
    bool FIgnoreConstraints = false;
    bool FTrustServerCertificate = false;
    String FIdentityDNSName;
};

// Stores what it is given: enabled with an empty host name is possible, so the user of the
// settings has to check.
class TSSHOptions {
public:
    void Assign(const TSSHOptions& source) { *this = source; }

    bool GetEnabled() const { return FEnabled; }
    void SetEnabled(bool v) { FEnabled = v; }
    const String& GetHostname() const { return FHostname; }
    void SetHostname(const String& v) { FHostname = v; }
    int GetPort() const { return FPort; }
    void SetPort(int v) { FPort = v; }
    const String& GetUsername() const { return FUsername; }
    void SetUsername(const String& v) { FUsername = v; }
    const String& GetPassword() const { return FPassword; }
    void SetPassword(const String& v) { FPassword = v; }
    const String& GetClientKey() const { return FClientKey; }
    void SetClientKey(const String& v) { FClientKey = v; }
    const String& GetServerKey() const { return FServerKey; }
    void SetServerKey(const String& v) { FServerKey = v; }
    const String& GetPath() const { return FPath; }
    void SetPath(const String& v) { FPath = v; }

private:
    bool FEnabled = false;
    String FHostname;
    int FPort = 0;
    String FUsername;
    String FPassword;
    String FClientKey;
    String FServerKey;
    String FPath;
};

// The connection a user-supplied I/O handler hands back; the channel owns it.
class TCRIOHandle {
public:
    // Virtual, since the channel deletes the handler's own handle type through this base.
    virtual ~TCRIOHandle() = default;
};

// Calls on an open connection receive its handle, so data of one connection belongs there, and one
// handler can serve several channels.
class TCRIOHandler {
public:
    virtual ~TCRIOHandler() = default;

    // A handler without encryption can leave this pair as it is: setting is ignored, asking gives
    // false.
    virtual void SetIsSecure(TCRIOHandle*, bool) {}
    virtual bool GetIsSecure(TCRIOHandle*) { return false; }
    virtual void Renegotiate(TCRIOHandle* handle);
    virtual String GetHandlerType() { return String(); }
    virtual std::unique_ptr<TCRIOHandle> Connect(const String& server, int port) = 0;
    virtual void Disconnect(TCRIOHandle* handle);
    // Small reads arrive here as requests for TCRVio::ReadAheadSize bytes, so return what has
    // come: waiting until count is full would hold up a reader who needs 5 bytes.
    virtual int ReadNoWait(TCRIOHandle* handle, uint8_t* buffer, int offset, int count);
    virtual int Read(TCRIOHandle* handle, uint8_t* buffer, int offset, int count);
    virtual int Write(TCRIOHandle* handle, const uint8_t* buffer, int offset, int count);
    virtual bool WaitForData(TCRIOHandle* handle, int millisecondsTimeout);
    virtual int GetTimeout(TCRIOHandle* handle);
    virtual void SetTimeout(TCRIOHandle* handle, int value);

    // The objects registered through TCRIOHandlerUtils.
    const std::vector<void*>& GetClients() const { return FList; }

private:
    friend class TCRIOHandlerUtils;
    // Addresses for identification, not owned; a client has to unregister before it is destroyed,
    // or its pointer stays in the list.
    std::vector<void*> FList;
};

class TCRIOHandlerUtils {
public:
    static void RegisterClient(TCRIOHandler* handler, void* client);
    static void UnRegisterClient(TCRIOHandler* handler, void* client);
};

// Without a handle, Read and Write return 0 and WaitForData returns false instead of failing.
// Background receives are ruled out: BeginReceive throws, as the constructor leaves FBeginReceive
// set.
class TCRVioHandler : public TCRVio {
public:
    TCRVioHandler(const String& hostname, int port, TCRIOHandler* ioHandler,
                  const THttpOptions* httpOptions, const TSSLOptions* sslOptions,
                  const TSSHOptions* sshOptions, TIPVersion ipVersion);
    ~TCRVioHandler() override;

    int GetTimeout() override;
    void SetTimeout(int value) override;
    int GetReceiveTimeout() override { return GetTimeout(); }
    // SetTimeout is overridden as well, so this does not loop through the base version, which
    // calls SetReceiveTimeout.
    void SetReceiveTimeout(int value) override { SetTimeout(value); }

    void Connect() override;
    void Close() override;
    int ReadNoWait(uint8_t* buffer, int offset, int count) override;
    int WriteNoWait(const uint8_t* buffer, int offset, int count) override;
    int Read(uint8_t* buffer, int offset, int count) override;
    int Write(const uint8_t* buffer, int offset, int count) override;
    bool WaitForData(int millisecondsTimeout) override;
    void Renegotiate();

    bool GetIsSecure();
    void SetIsSecure(bool value);
    const String& GetHost() const { return FHostname; }
    int GetPort() const { return FPort; }

private:
    // Not owned, and has to outlive the channel: the destructor still disconnects through it.
    TCRIOHandler* FIOHandler;
    std::unique_ptr<TCRIOHandle> FHandle;
    String FHostname;
    int FPort;
    int FTimeout = 0;
    TIPVersion FIPVersion;
    THttpOptions FHttpOptions;
    TSSLOptions FSSLOptions;
    TSSHOptions FSSHOptions;
};

}  // namespace dal
