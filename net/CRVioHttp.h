#pragma once

// The database byte stream carried through a server-side HTTP script, for hosts that only
// HTTP(S) reaches. Every operation is one HTTP request to the script URL ("?a=" and a letter),
// identified by the connection id the script hands out; replies start with "OK:" or "ER:". A
// timer thread sends keep-alive requests while the channel is idle so that the script keeps
// the connection. The test reply and the keep-alive arithmetic are pure functions, reachable
// by tests and fuzzing without a socket.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "net/CRHttp.h"
#include "net/CRVio.h"
#include "platform/Sync.h"

namespace dal {

inline constexpr const char16_t* SCannotEstablishHttpConnection =
    u"Cannot establish HTTP connection";
inline constexpr const char16_t* SInvalidScriptResponseFlag =
    u"Invalid script response. Failed to read success flag";
inline constexpr const char16_t* SInvalidHttpScriptResponse =
    u"Invalid HTTP script response on connection";
inline constexpr const char16_t* SHttpScriptUnknownError = u"HTTP script unknown error: ";
inline constexpr const char16_t* SHttpScriptReportedError = u"HTTP script reported error";

// What the script's test action tells a new connection.
struct THttpTunnelTestReply {
    int PortID = 0;
    int NotificationTime = 0;  // seconds
};

// The script URL as the channel uses it: trimmed, and "/" appended unless it ends with "/" or
// ".php" (case-sensitive: a script named ".PHP" is taken for a folder).
String NormalizeHttpTunnelUrl(const String& url);
// A value for the script's query string: its UTF-8 bytes, each but the unreserved ones
// (letters, digits, "-", ".", "_", "~") and ":" as %XX, so that no host name can end its
// parameter or add one.
String EncodeHttpTunnelQueryValue(const String& value);
// The test reply after "OK:": two LF-terminated decimal lines within the bytes given (the
// caller reads at most 64); HttpException "Invalid HTTP script response on connection" else.
THttpTunnelTestReply ParseHttpTunnelTestReply(const uint8_t* data, int count);
// Keep-alive interval in ms for a receive timeout and a notification time in seconds: well
// inside the notification time, at least one second.
uint32_t HttpTunnelKeepAliveInterval(int receiveTimeout, int notificationTime);
// A new connection id: two numbers below 1000000 joined by "_", from the system's
// cryptographic generator, because the test action hands whoever names the id its port.
String MakeHttpTunnelConnectionId();

class TCRVioHttp : public TCRVio {
public:
    static constexpr int DefaultConnectionTimeout = 30;  // s
    static constexpr int DefaultReceiveTimeout = 30;     // s
    static constexpr int MaxWriteChunk = 2097152;
    static constexpr int WaitRequestTimeout = 15;  // s
    static constexpr int ConnectAttempts = 3;
    // "ER:" replies or failed requests in a row that end a wait for data.
    static constexpr int MaxFailedWaits = 3;
    static constexpr int MaxTestReplyLength = 64;
    static constexpr int MaxScriptErrorLength = 1024;

    TCRVioHttp(TCRIOHandler* ioHandler, const THttpOptions& httpOptions, const String& hostname,
               int port, TIPVersion ipVersion);
    ~TCRVioHttp() override;

    int GetConnectionTimeout() override { return FConnectionTimeout; }
    void SetConnectionTimeout(int value) override { FConnectionTimeout = value; }
    int GetSendTimeout() override { return FSendTimeout; }
    void SetSendTimeout(int value) override { FSendTimeout = value; }
    int GetReceiveTimeout() override { return FReceiveTimeout; }
    // 0 would mean no limit to the HTTP client; the channel keeps at least a second.
    void SetReceiveTimeout(int value) override { FReceiveTimeout = value == 0 ? 1 : value; }
    bool GetConnected() override { return !FClosed; }

    void Connect() override;
    void Close() override;
    int ReadNoWait(uint8_t* buffer, int offset, int count) override;
    int WriteNoWait(const uint8_t* buffer, int offset, int count) override;
    // One pass over WriteNoWait: a failed chunk is not worth repeating.
    int Write(const uint8_t* buffer, int offset, int count) override;
    bool WaitForData(int millisecondsTimeout) override;

    TIPVersion GetIPVersion() const { return FIPVersion; }
    // SocketException while connected.
    void SetIPVersion(TIPVersion value);

    const String& GetUrl() const { return FUrl; }
    const String& GetTestUrl() const { return FTestUrl; }
    int GetPortID() const { return FPortID; }
    uint32_t GetScriptNotificationTime() const { return FScriptNotificationTime; }
    // A keep-alive failure is waiting for the next operation to raise it.
    bool HasPendingError();

private:
    class TTimerThread;
    class THttpConnector;

    std::unique_ptr<TCRHttpWebRequest> MakeRequest(const String& baseUrl, char16_t letter);
    // GET of the action; the reply comes back positioned after "OK:".
    std::unique_ptr<TCRHttpWebResponse> SendAction(const String& url, char16_t letter,
                                                   bool raisePending);
    // Raises the script's error; closes the channel first when asked.
    void CheckReply(TCRHttpWebResponse& reply, bool closeOnFailure = true);
    void ParseTestReply(TCRHttpWebResponse& reply);
    void RaisePendingError();
    void KeepPendingError(std::exception_ptr error);
    void SendKeepAlive(TTimerThread& timer);
    void MarkActivity();
    void StopTimer();
    // The kept read reply's next bytes, or a new read action's.
    int ReadReply(uint8_t* buffer, int offset, int count);

    TCRIOHandler* FIOHandler;  // not owned
    THttpOptions FHttpOptions;
    String FUrl;
    String FTestUrl;
    int FPortID = 0;
    std::atomic<bool> FClosed{true};
    std::unique_ptr<TCRHttpWebRequest> FStartServerScriptRequest;
    std::unique_ptr<TCRHttpWebResponse> FLastReadResponse;
    int FConnectionTimeout = DefaultConnectionTimeout;
    int FSendTimeout = 0;
    int FReceiveTimeout = DefaultReceiveTimeout;
    uint32_t FScriptNotificationTime = 0;
    std::mutex FExceptionLock;
    std::exception_ptr FThreadException;
    TIPVersion FIPVersion;
    platform::TEvent FIsConnectedEvent;
    std::unique_ptr<TTimerThread> FTimerThread;
    // The keep-alive request in flight, aborted by Close so that it does not hold it up.
    std::mutex FKeepAliveLock;
    TCRHttpWebRequest* FKeepAliveRequest = nullptr;  // not owned; SendKeepAlive's own
};

}  // namespace dal
