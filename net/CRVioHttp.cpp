/*
 * Carries the database byte stream as a series of HTTP requests to a script on a web server, with
 * one letter in the URL naming the action. Connect runs the start request on a helper thread and
 * repeats test requests until one brings back the port that later requests quote. Reads, writes,
 * waits and the closing notice are then separate requests, whose replies begin with a three-byte
 * flag. After an idle spell a timer thread sends a keep-alive; its failure is stored and raised by
 * a later operation on the caller's thread.
 */
#include "net/CRVioHttp.h"

#include <algorithm>
#include <limits>

#include "net/CRDECUtil.h"
#include "net/CRVioSocket.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

namespace {

constexpr int SuccessFlagLength = 3;
constexpr uint32_t MaxWaitMs = 2147483647;
constexpr int ConnectionIdLimit = 1000000;
// Multiples of ConnectionIdLimit below 2^32: words at or above it are drawn again, so that
// every number is equally likely.
constexpr uint32_t ConnectionIdWordLimit =
    uint32_t(0x100000000ULL / ConnectionIdLimit * ConnectionIdLimit);
// A receive timeout below one second counts as this many for the keep-alive interval.
constexpr int FallbackReceiveTimeout = 7;
constexpr int TimerSteps = 10;

// Multiplies in 64 bits and then clamps: 3000000 seconds give 3000000000, which becomes MaxWaitMs,
// and a negative value gives 0.
uint32_t SecondsToMs(int64_t seconds) {
    return uint32_t(std::clamp<int64_t>(seconds * 1000, 0, MaxWaitMs));
}

// Upper-cases the reply's bytes and not the flag, so flag has to be given in capitals; "ok:" then
// matches "OK:".
bool IsFlag(const uint8_t* bytes, const char* flag) {
    for (int i = 0; i < SuccessFlagLength; ++i)
        if (std::toupper(bytes[i]) != flag[i]) return false;
    return true;
}

// Reads until count bytes or the end of the body.
int ReadAtMost(TCRHttpWebResponse& reply, uint8_t* buffer, int offset, int count) {
    int total = 0;
    while (total < count) {
        int n = reply.ReadBuffer(buffer, offset + total, count - total);
        if (n <= 0) break;
        total += n;
    }
    return total;
}

// The message a script wrote after its "ER:" flag: the rest of the body, cut at
// MaxScriptErrorLength bytes.
String ReadScriptMessage(TCRHttpWebResponse& reply) {
    uint8_t message[TCRVioHttp::MaxScriptErrorLength];
    int length = ReadAtMost(reply, message, 0, TCRVioHttp::MaxScriptErrorLength);
    return platform::AnsiToUnicode(
        std::string_view(reinterpret_cast<char*>(message), size_t(length)));
}

bool TryParseDecimal(const String& text, int& value) {
    size_t start = !text.empty() && (text[0] == u'-' || text[0] == u'+') ? 1 : 0;
    if (start == text.size()) return false;
    for (size_t i = start; i < text.size(); ++i)
        if (text[i] < u'0' || text[i] > u'9') return false;
    return platform::TryStrToInt(text, value);
}

// The word limit works out at 4294 * 1000000 = 4294000000: a word of 4294000005 is drawn again,
// while 4293000005 gives 5.
uint32_t ConnectionIdNumber() {
    uint32_t word;
    do {
        FillSecureRandom(reinterpret_cast<uint8_t*>(&word), sizeof word);
    } while (word >= ConnectionIdWordLimit);
    return word % ConnectionIdLimit;
}

// A new exception of the same class and message, to be raised on another thread.
std::exception_ptr CopyOfCurrentFailure() {
    try {
        // Picks the handler by type, so it has to run inside a catch block: a bare throw with no
        // current exception ends the program. SocketException comes before its base
        // platform::Exception, or the error code would be lost.
        throw;
    } catch (const HttpException& e) {
        return std::make_exception_ptr(
            HttpException(e.StatusNumber(), e.ServerMessage(), e.Message()));
    } catch (const SocketException& e) {
        return std::make_exception_ptr(SocketException(e.Message(), e.ErrorCode()));
    } catch (const platform::Exception& e) {
        return std::make_exception_ptr(platform::Exception(e.Message()));
    } catch (const std::exception& e) {
        return std::make_exception_ptr(platform::Exception(platform::AnsiToUnicode(e.what())));
    } catch (...) {
        return std::make_exception_ptr(platform::Exception(SUnknownSocketError));
    }
}

}  // namespace

// ---------------------------------------------------------------- pure parts

String EncodeHttpTunnelQueryValue(const String& value) {
    // Works on UTF-8 bytes, so one character may become several escapes. "db 1" gives "db%201"; a
    // colon stays as it is.
    String encoded;
    for (unsigned char byte : platform::Utf16ToUtf8(value)) {
        const bool unreserved = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                                (byte >= 'a' && byte <= 'z') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~' || byte == ':';
        if (unreserved) {
            encoded += char16_t(byte);
        } else {
            encoded += u'%';
            platform::AppendHex(encoded, byte, 2);
        }
    }
    return encoded;
}

// Makes the URL ready for a query: "tunnel" becomes "tunnel/", while "tunnel.php" and "tunnel/"
// stay. The comparison is case-sensitive, so "tunnel.PHP" gets a slash.
String NormalizeHttpTunnelUrl(const String& url) {
    String result = platform::Trim(url);
    auto endsWith = [&](std::u16string_view tail) {
        return result.size() >= tail.size() &&
               result.compare(result.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (!endsWith(u"/") && !endsWith(u".php")) result += u"/";
    return result;
}

// Expects two decimal lines, each ended by LF: 5012, LF, 60, LF gives port 5012 and notification
// time 60. What follows the second LF is ignored.
THttpTunnelTestReply ParseHttpTunnelTestReply(const uint8_t* data, int count) {
    if (count < 4) throw HttpException(SInvalidHttpScriptResponse);
    const uint8_t* end = data + count;
    // The first line may not be empty: its LF is looked for from the second byte on.
    const uint8_t* firstEnd = std::find(data + 1, end, uint8_t('\n'));
    if (firstEnd == end) throw HttpException(SInvalidHttpScriptResponse);
    const uint8_t* secondEnd = std::find(firstEnd + 1, end, uint8_t('\n'));
    // Without its LF the second line may have been cut short, and 60 could pass as 6.
    if (secondEnd == end) throw HttpException(SInvalidHttpScriptResponse);
    auto line = [](const uint8_t* from, const uint8_t* to) {
        return platform::Trim(platform::AnsiToUnicode(
            std::string_view(reinterpret_cast<const char*>(from), size_t(to - from))));
    };
    THttpTunnelTestReply reply;
    if (!TryParseDecimal(line(data, firstEnd), reply.PortID) ||
        !TryParseDecimal(line(firstEnd + 1, secondEnd), reply.NotificationTime))
        throw HttpException(SInvalidHttpScriptResponse);
    return reply;
}

// Picks how long the channel may idle before a keep-alive. With a notification time of 60, a
// receive timeout of 15 gives 60 - 15 = 45 seconds, and one of 40 gives 60 / 2 = 30, since 2 * 40
// is not below 60. A notification time of 1 halves to 0 and is raised to one second.
uint32_t HttpTunnelKeepAliveInterval(int receiveTimeout, int notificationTime) {
    int64_t r = receiveTimeout < 1 ? FallbackReceiveTimeout : receiveTimeout;
    int64_t t = notificationTime;
    int64_t seconds = 2 * r < t ? t - r : t / 2;
    return SecondsToMs(std::max<int64_t>(seconds, 1));
}

String MakeHttpTunnelConnectionId() {
    uint32_t first = ConnectionIdNumber();
    return platform::IntToStr(first) + u"_" + platform::IntToStr(ConnectionIdNumber());
}

// ---------------------------------------------------------------- helper threads

// Calls OnTimer once the channel has been idle for the interval; never lets a failure out.
class TCRVioHttp::TTimerThread {
public:
    TTimerThread(uint32_t interval, std::function<void(TTimerThread&)> onTimer)
        : FInterval(interval),
          FOnTimer(std::move(onTimer)),
          FPreviousTimeout(platform::GetTickCount()) {
        FThread = std::thread([this] { Execute(); });
    }
    // Must not run on the timer's own thread, which cannot join itself; SendKeepAlive calls
    // Terminate for that reason.
    ~TTimerThread() {
        Terminate();
        if (FThread.joinable()) FThread.join();
    }

    void Terminate() {
        // Without the lock the notice could fall between the wait's test of the flag and its
        // sleep, and the thread would sleep on for a whole step.
        std::lock_guard<std::mutex> lock(FLock);
        FTerminated = true;
        FEvent.notify_all();
    }
    void MarkActivity() { FPreviousTimeout = platform::GetTickCount(); }

private:
    void Execute() {
        uint32_t step = std::max<uint32_t>(FInterval / TimerSteps, 1);
        std::unique_lock<std::mutex> lock(FLock);
        while (!FTerminated) {
            FEvent.wait_for(lock, std::chrono::milliseconds(step), [this] { return FTerminated; });
            if (FTerminated) break;
            uint32_t idle = platform::TickDifference(FPreviousTimeout, platform::GetTickCount());
            // Fires when the next look could come too late: with an interval of 30000 and a step
            // of 3000, from 27000 ms of idle time on.
            if (idle + step < FInterval) continue;
            // Released while the request runs, or Terminate would block for its whole length, and
            // on this thread would lock a mutex it already holds.
            lock.unlock();
            try {
                FOnTimer(*this);
            } catch (...) {
                // SendKeepAlive keeps its failures; nothing may end the thread.
            }
            lock.lock();
        }
    }

    const uint32_t FInterval;
    std::function<void(TTimerThread&)> FOnTimer;
    std::atomic<uint32_t> FPreviousTimeout;
    std::mutex FLock;
    std::condition_variable FEvent;
    bool FTerminated = false;
    std::thread FThread;
};

// Runs the start request; freeing it aborts the request if it still runs and waits.
class TCRVioHttp::THttpConnector {
public:
    THttpConnector(std::function<void()> execute, std::function<void()> abort,
                   std::function<void()> ended)
        : FExecuteMethod(std::move(execute)), FAbortMethod(std::move(abort)) {
        FThread = std::thread([this, ended = std::move(ended)] {
            try {
                FExecuteMethod();
            } catch (...) {
            }
            // Set before ended is called, so that a waiter woken by it already sees the request as
            // finished.
            FFinished = true;
            ended();
        });
    }
    ~THttpConnector() {
        if (!FFinished) {
            try {
                FAbortMethod();
            } catch (...) {
            }
        }
        FThread.join();
    }
    bool Finished() const { return FFinished; }

private:
    std::atomic<bool> FFinished{false};
    std::function<void()> FExecuteMethod;
    std::function<void()> FAbortMethod;
    std::thread FThread;
};

// ---------------------------------------------------------------- TCRVioHttp

TCRVioHttp::TCRVioHttp(TCRIOHandler* ioHandler, const THttpOptions& httpOptions,
                       const String& hostname, int port, TIPVersion ipVersion)
    : FIOHandler(ioHandler), FIPVersion(ipVersion) {
    FHttpOptions.Assign(httpOptions);
    String id = MakeHttpTunnelConnectionId();
    FUrl = NormalizeHttpTunnelUrl(FHttpOptions.GetUrl());
    // Start and test have to name the same host, port and id, so both use one query.
    String query = u"&s=" + EncodeHttpTunnelQueryValue(hostname) + u"&p=" +
                   platform::IntToStr(port) + u"&id=" + id;
    String startUrl = FUrl + u"?a=c" + query;
    FTestUrl = FUrl + u"?a=t" + query;
    // Made once and reused by each Connect, which brings its IP version and timeout up to date;
    // the other requests are made afresh.
    FStartServerScriptRequest = MakeRequest(startUrl, u'c');
    FStartServerScriptRequest->SetOnConnected(
        [this](TCRHttpWebRequest&) { FIsConnectedEvent.SetEvent(); });
}

TCRVioHttp::~TCRVioHttp() {
    try {
        Close();
    } catch (...) {
    }
    // Close returns early on a channel already closed, so the timer thread, which uses this
    // object, is ended here in any case.
    FTimerThread.reset();
}

void TCRVioHttp::SetIPVersion(TIPVersion value) {
    if (value == FIPVersion) return;
    if (!FClosed) throw SocketException(SCannotChangeIPVersion, 0);
    FIPVersion = value;
}

// The letter becomes the action: FUrl "tunnel.php", letter w and port 5012 give
// "tunnel.php?a=w&port=5012".
std::unique_ptr<TCRHttpWebRequest> TCRVioHttp::MakeRequest(const String& baseUrl, char16_t letter) {
    String url = baseUrl;
    // The start and test URLs carry their action already.
    if (letter != u'c' && letter != u't') url += String(u"?a=") + letter;
    url += u"&port=" + platform::IntToStr(FPortID);
    auto request = std::make_unique<TCRHttpWebRequest>(url);
    // A read takes the bytes it serves off the database link: served twice, some are lost.
    request->SetRepeatable(letter != u'r');
    request->SetIOHandler(FIOHandler);
    bool trust = FHttpOptions.GetTrustServerCertificate();
    TSSLOptions& ssl = request->GetSSLOptions();
    ssl.SetIgnoreServerCertificateValidity(trust);
    ssl.SetIgnoreServerCertificateConstraints(trust);
    ssl.SetTrustServerCertificate(trust);
    request->SetIPVersion(FIPVersion);
    request->SetReadWriteTimeout(FReceiveTimeout);
    request->SetContentType(u"application/octet-stream");
    // Reads and waits repeat the same URL, so a cached reply would hand out old bytes of the
    // stream.
    request->GetCachePolicy().SetLevel(clNoCacheNoStore);
    request->GetCredentials().UserName = FHttpOptions.GetUsername();
    request->GetCredentials().Password = FHttpOptions.GetPassword();
    const TProxyOptions& proxy = FHttpOptions.GetProxyOptions();
    request->GetProxy().Address = proxy.GetHostname();
    request->GetProxy().Port = proxy.GetPort();
    request->GetProxy().Credentials.UserName = proxy.GetUsername();
    request->GetProxy().Credentials.Password = proxy.GetPassword();
    return request;
}

// Returns the reply with its flag already consumed, so the caller reads on at the data.
// raisePending is false for the closing request, which has to go out even after a failed
// keep-alive.
std::unique_ptr<TCRHttpWebResponse> TCRVioHttp::SendAction(const String& url, char16_t letter,
                                                           bool raisePending) {
    if (raisePending) RaisePendingError();
    std::unique_ptr<TCRHttpWebRequest> request = MakeRequest(url, letter);
    std::unique_ptr<TCRHttpWebResponse> reply(request->GetResponse());
    CheckReply(*reply);
    return reply;
}

void TCRVioHttp::CheckReply(TCRHttpWebResponse& reply, bool closeOnFailure) {
    auto fail = [&](const String& text) {
        // Not wanted on the timer's thread: Close stops the timer by joining that thread, which
        // would then wait for itself.
        if (closeOnFailure) {
            try {
                Close();
            } catch (...) {
            }
        }
        throw HttpException(text);
    };
    uint8_t flag[SuccessFlagLength];
    int n = 0;
    try {
        n = ReadAtMost(reply, flag, 0, SuccessFlagLength);
    } catch (const platform::Exception&) {
        n = 0;
    }
    if (n < SuccessFlagLength) fail(SInvalidScriptResponseFlag);
    if (IsFlag(flag, "OK:")) return;
    String text;
    // Without a known flag the three bytes belong to the text: a body of "Not found" is put
    // together again from "Not" and " found".
    if (!IsFlag(flag, "ER:"))
        text = SHttpScriptUnknownError +
               platform::AnsiToUnicode(std::string_view(reinterpret_cast<char*>(flag), n));
    try {
        text += ReadScriptMessage(reply);
    } catch (const platform::Exception&) {
    }
    fail(text.empty() ? String(SHttpScriptReportedError) : text);
}

void TCRVioHttp::ParseTestReply(TCRHttpWebResponse& reply) {
    uint8_t bytes[MaxTestReplyLength];
    int count = ReadAtMost(reply, bytes, 0, MaxTestReplyLength);
    THttpTunnelTestReply parsed = ParseHttpTunnelTestReply(bytes, count);
    FPortID = parsed.PortID;
    FScriptNotificationTime = HttpTunnelKeepAliveInterval(FReceiveTimeout, parsed.NotificationTime);
}

void TCRVioHttp::RaisePendingError() {
    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> lock(FExceptionLock);
        // Taken out under the lock, so a failure is raised once, and thrown after the lock is
        // released.
        std::swap(error, FThreadException);
    }
    if (error) std::rethrow_exception(error);
}

bool TCRVioHttp::HasPendingError() {
    std::lock_guard<std::mutex> lock(FExceptionLock);
    return FThreadException != nullptr;
}

void TCRVioHttp::KeepPendingError(std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(FExceptionLock);
    FThreadException = std::move(error);
}

void TCRVioHttp::MarkActivity() {
    if (FTimerThread) FTimerThread->MarkActivity();
}

// Runs on the timer's thread, which reaches the timer only through `timer`: the channel's
// pointer to it is the caller's.
void TCRVioHttp::SendKeepAlive(TTimerThread& timer) {
    if (FClosed) {
        timer.Terminate();
        return;
    }
    try {
        std::unique_ptr<TCRHttpWebRequest> request = MakeRequest(FUrl, u'l');
        {
            std::lock_guard<std::mutex> lock(FKeepAliveLock);
            FKeepAliveRequest = request.get();
        }
        // Declared after request and so run before it is freed: StopTimer cannot find a pointer to
        // a dead request.
        platform::ScopeExit forget([this] {
            std::lock_guard<std::mutex> lock(FKeepAliveLock);
            FKeepAliveRequest = nullptr;
        });
        std::unique_ptr<TCRHttpWebResponse> reply(request->GetResponse());
        // Closing is left to the caller's thread: the next operation meets the error.
        CheckReply(*reply, false);
    } catch (...) {
        KeepPendingError(CopyOfCurrentFailure());
    }
    // Also done after a failure, so the next attempt waits for a new idle spell.
    timer.MarkActivity();
}

void TCRVioHttp::StopTimer() {
    if (!FTimerThread) return;
    {
        std::lock_guard<std::mutex> lock(FKeepAliveLock);
        // Ends a running keep-alive, which the join below would otherwise sit out. The lock is
        // released before that join, because the timer's thread needs it to clear the pointer.
        if (FKeepAliveRequest) FKeepAliveRequest->Abort();
    }
    FTimerThread.reset();
}

// Each attempt starts the script, waits until that request has connected or ended, and then
// repeats the test request until it succeeds, the start request is over or the window closes. On
// success the connector's destructor aborts a start request that still runs.
void TCRVioHttp::Connect() {
    TCRVio::TryConnect();
    FLastError.clear();
    // Stopped before the stored error is cleared, since a running keep-alive could still store a
    // new one.
    StopTimer();
    KeepPendingError(nullptr);
    // No connection timeout means no limit, not a window too short for a single test.
    uint32_t window = FConnectionTimeout > 0 ? SecondsToMs(int64_t(FConnectionTimeout)) : MaxWaitMs;
    FStartServerScriptRequest->SetIPVersion(FIPVersion);
    bool connected = false;
    try {
        for (int attempt = 0; attempt < ConnectAttempts && !connected; ++attempt) {
            // Reset before the connector starts, or its signal could be wiped out and the wait
            // would not end.
            FIsConnectedEvent.ResetEvent();
            uint32_t start = platform::GetTickCount();
            TCRHttpWebRequest* startRequest = FStartServerScriptRequest.get();
            int connectionTimeout = FConnectionTimeout;
            // The connector also signals when its body ends, however it ended, so that the
            // wait below cannot outlive a start request that never reported.
            THttpConnector connector(
                [startRequest, connectionTimeout] {
                    platform::ScopeExit disconnect([startRequest] {
                        try {
                            startRequest->Disconnect();
                        } catch (...) {
                        }
                    });
                    startRequest->SetReadWriteTimeout(connectionTimeout);
                    startRequest->SetMethod(rmGET);
                    std::unique_ptr<TCRHttpWebResponse> reply(startRequest->GetResponse());
                },
                [startRequest] { startRequest->Abort(); },
                [this] { FIsConnectedEvent.SetEvent(); });
            FIsConnectedEvent.WaitFor(platform::INFINITE);
            while (platform::TickDifference(start, platform::GetTickCount()) < window) {
                try {
                    std::unique_ptr<TCRHttpWebResponse> reply = SendAction(FTestUrl, u't', true);
                    ParseTestReply(*reply);
                    connected = true;
                    break;
                } catch (const platform::Exception&) {
                    // While the start request runs, a failed test may just have come too early;
                    // once it is over, the attempt is given up.
                    if (!connector.Finished()) continue;
                    FLastError = startRequest->GetStatusNumber() == scOK
                                     ? String()
                                     : startRequest->GetStatusDescription();
                    break;
                }
            }
        }
    } catch (const platform::Exception& e) {
        FLastError = e.Message();
        throw;
    } catch (const std::exception& e) {
        // A user's I/O handler may raise anything.
        FLastError = platform::AnsiToUnicode(e.what());
        throw;
    }
    if (!connected) {
        FLastError = FLastError.empty()
                         ? String(SCannotEstablishHttpConnection)
                         : SCannotEstablishHttpConnection + String(u": ") + FLastError;
        throw HttpException(FLastError);
    }
    // A failed test on the way closed the base channel; the connection is open now.
    FClosing = false;
    FClosed = false;
    // Comes after FClosed is false: SendKeepAlive ends the timer when it finds the channel closed.
    FTimerThread = std::make_unique<TTimerThread>(
        FScriptNotificationTime, [this](TTimerThread& timer) { SendKeepAlive(timer); });
}

void TCRVioHttp::Close() {
    {
        std::unique_lock<std::mutex> lock(FEvClose);
        if (FClosed) {
            // The base Close takes the same mutex, so it has to be free by then.
            lock.unlock();
            TCRVio::Close();
            return;
        }
        // Set under the lock, so one caller sends the closing request; reads, writes and waits see
        // it and give up.
        FClosed = true;
    }
    try {
        std::unique_ptr<TCRHttpWebResponse> reply = SendAction(FUrl, u'x', false);
    } catch (...) {
        // The script drops the connection on its own once it hears nothing.
    }
    TCRVio::Close();
    StopTimer();
    KeepPendingError(nullptr);
    FLastReadResponse.reset();
}

// Serves the rest of a kept reply before asking the script again. If 5000 bytes came and 2048 were
// wanted, the reply is kept with 2952 unread; a read that does not fill the buffer means that the
// body is used up, and the reply is dropped.
int TCRVioHttp::ReadReply(uint8_t* buffer, int offset, int count) {
    std::unique_ptr<TCRHttpWebResponse> reply = std::move(FLastReadResponse);
    int n = 0;
    // A kept chunked reply may have nothing left but its last chunk.
    if (reply) n = ReadAtMost(*reply, buffer, offset, count);
    if (n == 0) {
        reply = SendAction(FUrl, u'r', true);
        MarkActivity();
        n = ReadAtMost(*reply, buffer, offset, count);
    }
    if (n == count && reply->WaitForData(0)) FLastReadResponse = std::move(reply);
    return n;
}

int TCRVioHttp::ReadNoWait(uint8_t* buffer, int offset, int count) {
    // A count of 0 has to stop here: ReadReply would take its empty result for a used-up reply and
    // send a read request.
    if (FClosed || count == 0) return 0;
    FLastError.clear();
    try {
        return ReadReply(buffer, offset, count);
    } catch (const platform::Exception& e) {
        FLastError = e.Message();
        return 0;
    }
}

// Sends blocks of up to MaxWriteChunk and counts a block once the script has answered "OK:"; if
// the third fails, the result covers the first two.
int TCRVioHttp::WriteNoWait(const uint8_t* buffer, int offset, int count) {
    if (FClosed) return 0;
    int sent = 0;
    while (sent < count) {
        int chunk = std::min(count - sent, MaxWriteChunk);
        FLastError.clear();
        try {
            RaisePendingError();
            std::unique_ptr<TCRHttpWebRequest> request = MakeRequest(FUrl, u'w');
            request->SetMethod(rmPOST);
            request->SetContentLength(chunk);
            request->WriteBuffer(buffer, offset + sent, chunk);
            std::unique_ptr<TCRHttpWebResponse> reply(request->GetResponse());
            CheckReply(*reply);
            MarkActivity();
        } catch (const platform::Exception& e) {
            FLastError = e.Message();
            break;
        }
        sent += chunk;
    }
    return sent;
}

// Skips the base retry loop: a failure here sets a text but no code, so the base would send the
// rest again.
int TCRVioHttp::Write(const uint8_t* buffer, int offset, int count) {
    return WriteNoWait(buffer, offset, count);
}

bool TCRVioHttp::WaitForData(int millisecondsTimeout) {
    if (FLastReadResponse) return true;
    if (millisecondsTimeout == 0) return false;
    int failures = 0;
    while (!FClosed) {
        String failure;
        std::unique_ptr<TCRHttpWebRequest> request = MakeRequest(FUrl, u's');
        request->SetReadWriteTimeout(WaitRequestTimeout);
        std::unique_ptr<TCRHttpWebResponse> reply;
        try {
            reply.reset(request->GetResponse());
        } catch (const platform::Exception& e) {
            failure = e.Message();
        }
        if (reply) {
            // Read here and not through CheckReply, which would close the channel at the first
            // error.
            uint8_t flag[SuccessFlagLength];
            if (ReadAtMost(*reply, flag, 0, SuccessFlagLength) < SuccessFlagLength)
                throw HttpException(SInvalidScriptResponseFlag);
            if (IsFlag(flag, "OK:")) break;
            if (!IsFlag(flag, "ER:")) {
                // Neither flag is taken as an answer that nothing has come yet: ask again, and
                // forget earlier failures.
                failures = 0;
                continue;
            }
            failure = ReadScriptMessage(*reply);
            if (failure.empty()) failure = SHttpScriptReportedError;
        }
        // A script that keeps failing, or a web server that is gone, ends the wait.
        if (++failures >= MaxFailedWaits) throw HttpException(failure);
    }
    if (!FClosed) MarkActivity();
    // Also true after a close, which lets the waiting thread go on and find its stop flag.
    return true;
}

}  // namespace dal
