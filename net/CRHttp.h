#pragma once

// A small HTTP/1.x client: a request collects URL, verb, headers, credentials, proxy and
// body; GetResponse sends it over a secure client connection, follows redirects, retries on
// gateway errors, tunnels through a proxy with CONNECT, and hands back a response whose body
// is read by length, until the peer closes, or chunked. The reply head and chunk-size parsers
// are pure functions over text, so that tests and fuzzing reach them without a socket.

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "foundation/CRTypes.h"
#include "net/CRSecureConnection.h"
#include "platform/DateUtils.h"

namespace dal {

inline constexpr const char16_t* SUnknownProtocol = u"Unknown protocol";
inline constexpr const char16_t* SInvalidMessage = u"Protocol error: message is invalid";
inline constexpr const char16_t* SInvalidMessageLength =
    u"Protocol error: message length is invalid";
inline constexpr const char16_t* SContentBodyNotAllowed =
    u"Cannot send a content-body with the %s verb-type";
inline constexpr const char16_t* SNotEnoughContent =
    u"You must write ContentLength bytes to the request stream before calling GetResponse";
inline constexpr const char16_t* SHeaderMustBeModifiedByProperty =
    u"The '%s' header must be modified using the appropriate property or method";
inline constexpr const char16_t* SHeaderNotFound = u"Header name is not found";
inline constexpr const char16_t* SInvalidDateFormat = u"Invalid date format";
inline constexpr const char16_t* SLineBreakInRequest =
    u"Invalid request: a line break in the URL or a header value";
inline constexpr const char16_t* SRedirectRefused =
    u"Redirect refused: the reply would leave a secure connection or choose the proxy";

enum TScRequestMethod { rmGET, rmHEAD, rmOPTIONS, rmPOST, rmPUT, rmDELETE, rmTRACE, rmCONNECT };
enum TScRequestCacheLevel { clDefault, clNoCacheNoStore, clReload };

enum TScHttpStatusCode {
    scUnknown = 0,
    scContinue = 100,
    scSwitchingProtocols = 101,
    scOK = 200,
    scCreated = 201,
    scAccepted = 202,
    scNonAuthoritativeInformation = 203,
    scNoContent = 204,
    scResetContent = 205,
    scPartialContent = 206,
    scAmbiguous = 300,
    scMultipleChoices = 300,
    scMoved = 301,
    scMovedPermanently = 301,
    scFound = 302,
    scRedirect = 302,
    scRedirectMethod = 303,
    scSeeOther = 303,
    scNotModified = 304,
    scUseProxy = 305,
    scUnused = 306,
    scRedirectKeepVerb = 307,
    scTemporaryRedirect = 307,
    scBadRequest = 400,
    scUnauthorized = 401,
    scPaymentRequired = 402,
    scForbidden = 403,
    scNotFound = 404,
    scMethodNotAllowed = 405,
    scNotAcceptable = 406,
    scProxyAuthenticationRequired = 407,
    scRequestTimeout = 408,
    scConflict = 409,
    scGone = 410,
    scLengthRequired = 411,
    scPreconditionFailed = 412,
    scRequestEntityTooLarge = 413,
    scRequestUriTooLong = 414,
    scUnsupportedMediaType = 415,
    scRequestedRangeNotSatisfiable = 416,
    scExpectationFailed = 417,
    scUpgradeRequired = 426,
    scInternalServerError = 500,
    scNotImplemented = 501,
    scBadGateway = 502,
    scServiceUnavailable = 503,
    scGatewayTimeout = 504,
    scHttpVersionNotSupported = 505,
};

// The status name of a number; scUnknown for a number without one.
TScHttpStatusCode HttpStatusCodeOf(int number);

class HttpException : public platform::Exception {
public:
    explicit HttpException(String message)
        : platform::Exception(std::move(message)), FStatusCode(0) {}
    HttpException(int statusCode, String message)
        : platform::Exception(std::move(message)), FStatusCode(statusCode) {}
    HttpException(TScHttpStatusCode statusCode, String message)
        : HttpException(int(statusCode), std::move(message)) {}
    HttpException(int statusCode, String serverMessage, String message)
        : platform::Exception(std::move(message)),
          FStatusCode(statusCode),
          FServerMessage(std::move(serverMessage)) {}
    const char* ClassName() const override { return "HttpException"; }

    TScHttpStatusCode StatusCode() const { return HttpStatusCodeOf(FStatusCode); }
    int StatusNumber() const { return FStatusCode; }
    const String& ServerMessage() const { return FServerMessage; }

private:
    int FStatusCode;
    String FServerMessage;
};

// Headers in the order they were added.
class TScWebHeaderCollection : public TStrValueStringList {
public:
    using TStrValueStringList::GetValue;

    // "Name: value" lines, each ending with CR LF.
    String ToString() const;
    // "Name=value" lines (the stored form).
    String GetText() const;
    void SetText(const String& text);
    // The value of the first entry of that name (ignoring case); empty when absent.
    String GetValue(const String& name) const;
    bool Contains(const String& name) const { return IndexOfName(name) >= 0; }
    int IndexOfName(const String& name) const;
};

// Refuses the headers that the request's own properties produce.
class TScWebRequestHeaderCollection : public TScWebHeaderCollection {
protected:
    void CheckItem(const String& key, const String& value) override;
};

class TScWebResponseHeaderCollection : public TScWebHeaderCollection {};

class TScRequestCachePolicy {
public:
    TScRequestCacheLevel GetLevel() const { return FLevel; }
    void SetLevel(TScRequestCacheLevel value) { FLevel = value; }

private:
    TScRequestCacheLevel FLevel = clDefault;
};

// The parsed status line of a reply.
struct THttpStatusLine {
    TScVersion ProtocolVersion;
    int StatusCode = 0;
    String StatusDescription;
};

// Limits on what a reply may make us hold: longer lines or heads are refused as invalid.
inline constexpr int MaxHttpLineLength = 64 * 1024;
inline constexpr int MaxHttpHeadLength = 1024 * 1024;
// An error body kept in an exception is cut here.
inline constexpr int MaxHttpErrorBodyLength = 64 * 1024;

// "Unknown protocol" unless the line starts with "HTTP/" (ignoring case).
THttpStatusLine ParseHttpStatusLine(const String& line);
// Name before the first ':', value the trimmed rest; False for a line without ':'.
bool ParseHttpHeaderLine(const String& line, String& name, String& value);
// The chunk size before ';' in hexadecimal: "Protocol error: message is invalid" when it is
// not hexadecimal or would take contentLength past the 64-bit range.
int64_t ParseHttpChunkSize(const String& line, int64_t contentLength);

String FormatHttpDate(platform::TDateTime value);
// The three forms of a reply date; EConvertError "Invalid date format" for a wrong length.
platform::TDateTime ParseHttpDate(const String& text);

// The default port of a URL scheme ("https:" 443), 80 for unknown schemes.
int HttpDefaultPort(const String& scheme);

class TCRHttpWebResponse;
class TCRHttpWebRequest;

using THttpRequestEvent = std::function<void(TCRHttpWebRequest& sender)>;

class TCRHttpWebRequest {
public:
    static constexpr int DefaultReadWriteTimeout = 15;  // s
    static constexpr int DefaultMaximumAutomaticRedirections = 50;
    static constexpr int MaxGatewayRetries = 10;
    static constexpr uint32_t GatewayRetryPauseMs = 50;

    explicit TCRHttpWebRequest(const String& url);
    ~TCRHttpWebRequest();
    TCRHttpWebRequest(const TCRHttpWebRequest&) = delete;
    TCRHttpWebRequest& operator=(const TCRHttpWebRequest&) = delete;

    int WriteBuffer(const uint8_t* buffer, int offset, int count);
    int WriteBuffer(const std::vector<uint8_t>& data) {
        return WriteBuffer(data.data(), 0, int(data.size()));
    }
    // The body, up to ContentLength when it is set.
    std::vector<uint8_t> ReadBuffer() const;

    // The caller owns the response.
    TCRHttpWebResponse* GetResponse();
    // Closes the connection from any thread.
    void Abort();
    // Disconnects, releases the connection and empties the body.
    void Disconnect();

    const String& GetAccept() const { return FAccept; }
    void SetAccept(const String& v) { FAccept = v; }
    TScRequestCachePolicy& GetCachePolicy() { return FCachePolicy; }
    const String& GetConnection() const { return FConnection; }
    void SetConnection(const String& v) { FConnection = v; }
    const String& GetConnectionGroupName() const { return FConnectionGroupName; }
    void SetConnectionGroupName(const String& v) { FConnectionGroupName = v; }
    int64_t GetContentLength() const { return FContentLength; }
    void SetContentLength(int64_t v) { FContentLength = v; }
    const String& GetContentType() const { return FContentType; }
    void SetContentType(const String& v) { FContentType = v; }
    const String& GetCookies() const { return FCookies; }
    void SetCookies(const String& v) { FCookies = v; }
    TScNetworkCredential& GetCredentials() { return FCredentials; }
    platform::TDateTime GetDate() const { return FDate; }
    void SetDate(platform::TDateTime v) { FDate = v; }
    const String& GetExpect() const { return FExpect; }
    void SetExpect(const String& v) { FExpect = v; }
    const String& GetFrom() const { return FFrom; }
    void SetFrom(const String& v) { FFrom = v; }
    TScWebRequestHeaderCollection& GetHeaders() { return FHeaders; }
    String GetHeadersText() const { return FHeaders.GetText(); }
    void SetHeadersText(const String& v) { FHeaders.SetText(v); }
    const String& GetHost() const { return FHost; }
    void SetHost(const String& v) { FHost = v; }
    platform::TDateTime GetIfModifiedSince() const { return FIfModifiedSince; }
    void SetIfModifiedSince(platform::TDateTime v) { FIfModifiedSince = v; }
    bool GetKeepAlive() const { return FKeepAlive; }
    void SetKeepAlive(bool v) { FKeepAlive = v; }
    TScRequestMethod GetMethod() const { return FMethod; }
    void SetMethod(TScRequestMethod v) { FMethod = v; }
    TScVersion& GetProtocolVersion() { return FProtocolVersion; }
    TScWebProxy& GetProxy() { return FProxy; }
    int GetReadWriteTimeout() const { return FReadWriteTimeout; }
    // Passed on to an open connection.
    void SetReadWriteTimeout(int seconds);
    const String& GetReferer() const { return FReferer; }
    void SetReferer(const String& v) { FReferer = v; }
    const String& GetTransferEncoding() const { return FTransferEncoding; }
    void SetTransferEncoding(const String& v) { FTransferEncoding = v; }
    const String& GetUserAgent() const { return FUserAgent; }
    void SetUserAgent(const String& v) { FUserAgent = v; }
    const String& GetRequestUri() const { return FRequestUri; }
    // Also sets Address.
    void SetRequestUri(const String& v);
    TIPVersion GetIPVersion() const { return FIPVersion; }
    void SetIPVersion(TIPVersion v) { FIPVersion = v; }
    int GetMaximumAutomaticRedirections() const { return FMaximumAutomaticRedirections; }
    void SetMaximumAutomaticRedirections(int v) { FMaximumAutomaticRedirections = v; }
    // False for a request that does work each time it is served, though its method says it
    // may be repeated: a gateway's 502 to 504 then ends it instead of sending it again.
    bool GetRepeatable() const { return FRepeatable; }
    void SetRepeatable(bool v) { FRepeatable = v; }
    void SetOnConnected(THttpRequestEvent handler) { FOnConnected = std::move(handler); }
    void SetOnAuthenticationNeeded(THttpRequestEvent handler) {
        FOnAuthenticationNeeded = std::move(handler);
    }
    TSSLOptions& GetSSLOptions() { return FSSLOptions; }
    TCRIOHandler* GetIOHandler() const { return FIOHandler; }
    void SetIOHandler(TCRIOHandler* v) { FIOHandler = v; }

    const String& GetAddress() const { return FAddress; }
    TScHttpStatusCode GetStatusCode() const { return HttpStatusCodeOf(FStatusCode); }
    int GetStatusNumber() const { return FStatusCode; }
    const String& GetStatusDescription() const { return FStatusDescription; }

    // The request line and head as they go on the wire (pure: no connection needed).
    std::string BuildRequestHead(const String& verb, const String& target) const;

private:
    friend class TCRHttpWebResponse;

    void ApplyURL();
    // The verb and body checks, made before anything is sent.
    void CheckBody() const;
    void SendRequest(TScSecureConnection& connection);
    void SendConnectRequest(TScSecureConnection& connection, TCRHttpWebResponse& response);
    String RequestTarget() const;
    void ReleaseConnection(bool disconnect);
    void FireConnected();
    void FireConnectedQuietly();
    // A redirect's target, made absolute; raises for what must not be followed.
    void FollowRedirect(TCRHttpWebResponse& response);

    String FAccept;
    TScRequestCachePolicy FCachePolicy;
    String FConnection;
    String FConnectionGroupName;
    int64_t FContentLength = -1;
    String FContentType;
    String FCookies;
    TScNetworkCredential FCredentials;
    platform::TDateTime FDate = 0;
    String FExpect;
    String FFrom;
    TScWebRequestHeaderCollection FHeaders;
    String FHost;
    platform::TDateTime FIfModifiedSince = 0;
    bool FKeepAlive = true;
    TScRequestMethod FMethod = rmGET;
    TScVersion FProtocolVersion{1, 1};
    TScWebProxy FProxy;
    int FReadWriteTimeout = DefaultReadWriteTimeout;
    String FReferer;
    String FTransferEncoding;
    String FUserAgent;
    String FRequestUri;
    TIPVersion FIPVersion = ivIPv4;
    int FMaximumAutomaticRedirections = DefaultMaximumAutomaticRedirections;
    bool FRepeatable = true;
    THttpRequestEvent FOnConnected;
    THttpRequestEvent FOnAuthenticationNeeded;
    TSSLOptions FSSLOptions;
    TCRIOHandler* FIOHandler = nullptr;  // not owned

    String FAddress;
    int FStatusCode = 0;
    String FStatusDescription;

    // The parsed URL.
    String FScheme;
    String FPort;
    String FQuery;
    String FResource;
    String FParameters;
    String FPath;
    String FFragment;
    String FNetworkLocation;
    int FPortNo = 0;
    std::vector<uint8_t> FBuffer;
    bool FIsSecure = false;
    // Guards FSecureConnection against an Abort from another thread.
    std::mutex FConnectionLock;
    TScSecureConnection* FSecureConnection = nullptr;  // one counted reference
};

class TCRHttpWebResponse {
public:
    static constexpr int ReadAsStringStep = 32768;
    static constexpr int ReadAsStringMinFree = 1024;

    // Takes one reference of the connection (null allowed: no body).
    explicit TCRHttpWebResponse(TScSecureConnection* connection);
    // Reads and drops the rest of the body, then hands a pooled connection back.
    ~TCRHttpWebResponse();
    TCRHttpWebResponse(const TCRHttpWebResponse&) = delete;
    TCRHttpWebResponse& operator=(const TCRHttpWebResponse&) = delete;

    // 0 at the end of the body; a body that ends before its Content-Length or inside a chunk
    // raises "Protocol error: message length is invalid".
    int ReadBuffer(uint8_t* buffer, int offset, int count);
    String ReadAsString();
    // Raises "Header name is not found".
    String GetResponseHeader(const String& name) const;
    bool WaitForData(int milliseconds);
    void Abort();

    String GetContentEncoding() const { return FHeaders.GetValue(u"Content-Encoding"); }
    String GetContentType() const { return FHeaders.GetValue(u"Content-Type"); }
    String GetServer() const { return FHeaders.GetValue(u"Server"); }
    int64_t GetContentLength() const { return FContentLength; }
    const String& GetCookies() const { return FCookies; }
    const TScWebResponseHeaderCollection& GetHeaders() const { return FHeaders; }
    platform::TDateTime GetLastModified() const;
    TScRequestMethod GetMethod() const { return FMethod; }
    const TScVersion& GetProtocolVersion() const { return FProtocolVersion; }
    const String& GetResponseUri() const { return FResponseUri; }
    TScHttpStatusCode GetStatusCode() const { return HttpStatusCodeOf(FStatusCode); }
    int GetStatusNumber() const { return FStatusCode; }
    const String& GetStatusDescription() const { return FStatusDescription; }
    const String& GetLocation() const { return FLocation; }
    bool GetChunked() const { return FChunked; }

private:
    friend class TCRHttpWebRequest;

    void ReadResponseHead();
    void ResetHead();
    // A head line within the line and head limits.
    String ReadHeadLine(int& headLength);
    void AddHeader(const String& name, const String& value);
    int ReadPlainBody(uint8_t* buffer, int offset, int count);
    int ReadBody(uint8_t* buffer, int offset, int count);
    // Up to count bytes, fewer only at the end of the stream.
    int ReadExact(uint8_t* buffer, int offset, int count);
    // The error body kept in an exception: at most MaxHttpErrorBodyLength bytes.
    String ReadErrorBody();
    void SetConnection(TScSecureConnection* connection);

    String FCookies;
    TScWebResponseHeaderCollection FHeaders;
    TScRequestMethod FMethod = rmGET;
    TScVersion FProtocolVersion;
    String FLocation;
    int FStatusCode = 0;
    String FStatusDescription;
    String FResponseUri;
    int64_t FContentLength = -1;
    int64_t FContentRead = 0;
    bool FChunked = false;
    std::vector<uint8_t> FTmpBuf;
    TScSecureConnection* FSecureConnection;  // one counted reference
};

}  // namespace dal
