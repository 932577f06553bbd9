/*
 * Turns request properties into HTTP text, sends it over a TScSecureConnection and parses the
 * reply. GetResponse drives it all: it splits the address, connects (through a proxy tunnel if one
 * is set), sends head and body, reads the reply's head, and then retries, follows a redirect,
 * throws or hands out the response. The body stays on the connection until the caller reads it
 * through the response. Request and response each hold a counted reference to that connection, so
 * either can let go first. FContentLength and FContentRead carry the body's position between
 * reads, for plain and chunked bodies alike.
 */
#include "net/CRHttp.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "net/CRBase64.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"
#include "platform/Sync.h"
#include "platform/TextConvert.h"

namespace dal {

using platform::Format;
using platform::IntToStr;
using platform::SameText;

namespace {

// Indexed directly by the request method, so the order has to match the values of
// TScRequestMethod.
constexpr const char16_t* Verbs[] = {u"GET", u"HEAD",   u"OPTIONS", u"POST",
                                     u"PUT", u"DELETE", u"TRACE",   u"CONNECT"};

constexpr const char16_t* PropertyHeaders[] = {u"Accept",
                                               u"Connection",
                                               u"Content-Length",
                                               u"Content-Type",
                                               u"Expect",
                                               u"Date",
                                               u"Host",
                                               u"If-Modified-Since",
                                               u"Range",
                                               u"Referer",
                                               u"Transfer-Encoding",
                                               u"User-Agent",
                                               u"Proxy-Connection",
                                               u"Port",
                                               u"Cache-Control",
                                               u"Pragma",
                                               u"From",
                                               u"Cookie"};

struct TSchemePort {
    const char16_t* scheme;
    int port;
};
// Schemes keep their colon here because the parsed URL parts they are compared with carry it too.
constexpr TSchemePort SchemePorts[] = {
    {u"http:", 80},  {u"https:", 443}, {u"ftp:", 21},     {u"telnet:", 23},
    {u"smtp:", 25},  {u"whois:", 43},  {u"whois++:", 63}, {u"gopher:", 70},
    {u"pop3:", 110}, {u"nntp:", 119},  {u"news:", 119},   {u"imap2:", 143},
    {u"irc:", 194},  {u"wais:", 210},  {u"imap3:", 220},  {u"ldap:", 389}};
constexpr int UnknownSchemePort = 80;

constexpr const char16_t* DayNames[] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
constexpr const char16_t* MonthNames[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                          u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};

// GetResponse tests the gateway range before ErrorFirst; the other way round 502 to 504 would be
// raised at once instead of retried.
constexpr int GatewayFirst = 502;
constexpr int GatewayLast = 504;
constexpr int RedirectFirst = 300;
constexpr int RedirectLast = 307;
constexpr int ErrorFirst = 400;

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Decimal digits only; False for anything else or a value past int64.
bool ParseDecimal64(platform::StringView text, int64_t& value) {
    if (text.empty()) return false;
    int64_t result = 0;
    for (char16_t c : text) {
        if (!IsDigit(c)) return false;
        // Tests before multiplying, as signed overflow is undefined. With 922337203685477580
        // collected so far, a next digit 7 gives exactly INT64_MAX and passes, while 8 lowers the
        // limit to 922337203685477579 and is refused.
        if (result > (INT64_MAX - (c - u'0')) / 10) return false;
        result = result * 10 + (c - u'0');
    }
    // Written only on success, so a caller's variable keeps its old content when the text is
    // refused.
    value = result;
    return true;
}

// Decides whether Content-Type, Content-Length and the buffered bytes go out. GET, HEAD and
// CONNECT send none of them, even if the properties are set.
bool HasBody(TScRequestMethod method) {
    return method == rmOPTIONS || method == rmPOST || method == rmPUT || method == rmDELETE ||
           method == rmTRACE;
}

// Joins name and password with a colon and converts the pair to bytes before the Base64 step,
// since the encoding works on bytes and not on UTF-16 text.
String BasicAuthorization(const TScNetworkCredential& credentials) {
    std::string pair = platform::UnicodeToAnsi(credentials.UserName + u":" + credentials.Password);
    TBytes encoded = TBase64::Encode(TBytes(pair.begin(), pair.end()));
    return u"Basic " + platform::AnsiToUnicode(std::string_view(
                           reinterpret_cast<const char*>(encoded.data()), encoded.size()));
}

// A line break inside a value would end the line early and let the rest pass for headers
// or a request of its own.
void CheckNoLineBreak(platform::StringView text) {
    if (text.find_first_of(u"\r\n") != platform::StringView::npos)
        throw HttpException(SLineBreakInRequest);
}

void AddHeaderLine(String& head, platform::StringView name, const String& value) {
    // An empty value leaves the whole line out, which lets BuildRequestHead pass unset properties
    // without testing each one.
    if (value.empty()) return;
    CheckNoLineBreak(name);
    CheckNoLineBreak(value);
    head += name;
    head += u": ";
    head += value;
    head += u"\r\n";
}

[[noreturn]] void RaiseInvalidDate() {
    throw platform::EConvertError(SInvalidDateFormat);
}

int DateNumber(platform::StringView text) {
    int64_t value;
    // Trimming lets the blank-padded day " 6" through as 6. The limit of 9999 also keeps the cast
    // to int in range.
    if (!ParseDecimal64(platform::Trim(text), value) || value > 9999) RaiseInvalidDate();
    return int(value);
}

int MonthNumber(platform::StringView text) {
    // Ignores case and counts from 1, so "nov" gives 11. A name not in the table throws instead of
    // returning a number.
    for (int i = 0; i < 12; ++i)
        if (SameText(text, MonthNames[i])) return i + 1;
    RaiseInvalidDate();
}

// "hh:mm:ss" at the start of text.
platform::TDateTime DateTimeOf(int year, int month, int day, platform::StringView time) {
    // Works on fixed positions and ignores what follows the eighth character, so the callers can
    // pass "08:49:37 GMT" or "08:49:37 1994" without cutting it.
    if (time.size() < 8 || time[2] != u':' || time[5] != u':') RaiseInvalidDate();
    platform::TDateTime value;
    if (!platform::TryEncodeDateTime(year, month, day, DateNumber(time.substr(0, 2)),
                                     DateNumber(time.substr(3, 2)), DateNumber(time.substr(6, 2)),
                                     0, value))
        RaiseInvalidDate();
    return value;
}

String TwoDigits(int value) {
    String text = IntToStr(value);
    return text.size() < 2 ? u"0" + text : text;
}

}  // namespace

// The enum values equal the status numbers, so a listed number is simply cast. The list keeps
// numbers without an enumerator, such as 0 or 418, from being cast; they become scUnknown.
TScHttpStatusCode HttpStatusCodeOf(int number) {
    constexpr int Known[] = {100, 101, 200, 201, 202, 203, 204, 205, 206, 300, 301, 302, 303, 304,
                             305, 306, 307, 400, 401, 402, 403, 404, 405, 406, 407, 408, 409, 410,
                             411, 412, 413, 414, 415, 416, 417, 426, 500, 501, 502, 503, 504, 505};
    return std::find(std::begin(Known), std::end(Known), number) != std::end(Known)
               ? TScHttpStatusCode(number)
               : scUnknown;
}

// Expects the scheme with its colon, in either case: "HTTPS:" gives 443, but "https" without the
// colon matches nothing and falls back to UnknownSchemePort.
int HttpDefaultPort(const String& scheme) {
    for (const TSchemePort& entry : SchemePorts)
        if (SameText(scheme, entry.scheme)) return entry.port;
    return UnknownSchemePort;
}

// ---------------------------------------------------------------- headers

String TScWebHeaderCollection::ToString() const {
    String text;
    for (int i = 0; i < GetCount(); ++i) text += GetKey(i) + u": " + GetValue(i) + u"\r\n";
    return text;
}

// Writes the "name=value" form that SetText reads back, unlike ToString, which uses the colon form
// of an HTTP head.
String TScWebHeaderCollection::GetText() const {
    String text;
    for (int i = 0; i < GetCount(); ++i) text += GetKey(i) + u"=" + GetValue(i) + u"\r\n";
    return text;
}

void TScWebHeaderCollection::SetText(const String& text) {
    // The old content goes first, so an empty text just empties the list.
    Clear();
    size_t start = 0;
    while (start < text.size()) {
        // Either CR or LF ends a line. A CR LF pair therefore leaves an empty piece between the
        // two, which the empty test below skips together with blank lines.
        size_t end = text.find_first_of(u"\r\n", start);
        if (end == String::npos) end = text.size();
        platform::StringView line(text.data() + start, end - start);
        if (!line.empty()) {
            // Only the first equals sign splits: "a=b=c" gives the name "a" and the value "b=c". A
            // line without one becomes a name with an empty value.
            size_t equals = line.find(u'=');
            if (equals == String::npos)
                Add(String(line), String());
            else
                Add(String(line.substr(0, equals)), String(line.substr(equals + 1)));
        }
        start = end + 1;
    }
}

// Gives the first match, ignoring case, so of several headers with one name the lookups by name
// see only the earliest.
int TScWebHeaderCollection::IndexOfName(const String& name) const {
    for (int i = 0; i < GetCount(); ++i)
        if (SameText(GetKey(i), name)) return i;
    return -1;
}

// A missing header and one with an empty value both give an empty string; IndexOfName tells them
// apart.
String TScWebHeaderCollection::GetValue(const String& name) const {
    int index = IndexOfName(name);
    return index >= 0 ? KeyValueList<String>::GetValue(index) : String();
}

// Refuses names that have a property of their own, whatever their case. The value plays no part in
// the decision.
void TScWebRequestHeaderCollection::CheckItem(const String& key, const String&) {
    for (const char16_t* name : PropertyHeaders)
        if (SameText(key, name))
            throw platform::Exception(Format(SHeaderMustBeModifiedByProperty, {key}));
}

// ---------------------------------------------------------------- pure parsers

THttpStatusLine ParseHttpStatusLine(const String& line) {
    constexpr size_t PrefixLength = 5;
    if (line.size() < PrefixLength ||
        platform::UpperCase(platform::StringView(line).substr(0, PrefixLength)) != u"HTTP/")
        throw HttpException(SUnknownProtocol);
    THttpStatusLine status;
    // In "HTTP/1.1 404 Not Found" the first blank is at 8 and the second at 12: the version is the
    // 3 characters from 5, the number the 3 from 9, and the description starts at 13.
    size_t first = line.find(u' ', PrefixLength);
    status.ProtocolVersion.Parse(platform::Trim(platform::StringView(line).substr(
        PrefixLength, first == String::npos ? String::npos : first - PrefixLength)));
    // A bare version without a status is accepted here; GetResponse is the one that judges the
    // status code.
    if (first == String::npos) return status;
    size_t second = line.find(u' ', first + 1);
    if (second == String::npos) {
        status.StatusDescription = line.substr(first + 1);
        return status;
    }
    int64_t number;
    // A number that is not decimal or does not fit an int is no error: StatusCode then keeps the
    // value THttpStatusLine gave it.
    if (ParseDecimal64(platform::StringView(line).substr(first + 1, second - first - 1), number) &&
        number <= INT_MAX)
        status.StatusCode = int(number);
    status.StatusDescription = line.substr(second + 1);
    return status;
}

bool ParseHttpHeaderLine(const String& line, String& name, String& value) {
    size_t colon = line.find(u':');
    if (colon == String::npos) return false;
    name = line.substr(0, colon);
    value = platform::Trim(platform::StringView(line).substr(colon + 1));
    return true;
}

// Reads the hexadecimal size that precedes a chunk: "1a;x=y" gives 26. contentLength is the total
// of the chunks before it and serves only the overflow test at the end.
int64_t ParseHttpChunkSize(const String& line, int64_t contentLength) {
    platform::StringView text(line);
    // Cuts off chunk extensions. Without a semicolon find returns npos, and substr then keeps the
    // whole line.
    text = text.substr(0, text.find(u';'));
    String digits = platform::Trim(text);
    if (digits.empty()) throw HttpException(SInvalidMessage);
    int64_t size = 0;
    for (char16_t c : digits) {
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            throw HttpException(SInvalidMessage);
        // The limit is 2^59 - 1: times 16 plus the largest digit 15 it gives exactly INT64_MAX, so
        // the next line cannot overflow.
        if (size > (INT64_MAX >> 4)) throw HttpException(SInvalidMessage);
        size = size * 16 + digit;
    }
    // Guards the sum that ReadBody forms when it adds this size to FContentLength.
    if (size > INT64_MAX - contentLength) throw HttpException(SInvalidMessage);
    return size;
}

// Writes the clock time as given and appends GMT without any conversion, so the caller has to pass
// a GMT value. The English names come from the tables above, because the header must not follow
// the system's language.
String FormatHttpDate(platform::TDateTime value) {
    int year, month, day, hour, minute, second, msec;
    platform::DecodeDateTime(value, year, month, day, hour, minute, second, msec);
    return Format(u"%s, %s %s %s %s:%s:%s GMT",
                  {DayNames[platform::DayOfWeek(value) - 1], TwoDigits(day), MonthNames[month - 1],
                   IntToStr(year), TwoDigits(hour), TwoDigits(minute), TwoDigits(second)});
}

// Accepts the three date forms of HTTP, told apart by the ending and the place of the comma, then
// picks fields by position. That is why each form's exact length is checked before any substr. The
// name of the weekday is not compared with the date.
platform::TDateTime ParseHttpDate(const String& text) {
    constexpr size_t AscTimeLength = 24;
    constexpr size_t Rfc1123Length = 29;
    constexpr size_t Rfc850AfterComma = 23;
    platform::StringView t(text);
    if (!t.ends_with(u"GMT")) {
        // "Sun Nov  6 08:49:37 1994"
        if (t.size() != AscTimeLength) RaiseInvalidDate();
        // Days below ten are padded with a blank, which DateNumber trims away.
        if (t[8] != u' ' && !IsDigit(t[8])) RaiseInvalidDate();
        return DateTimeOf(DateNumber(t.substr(20, 4)), MonthNumber(t.substr(4, 3)),
                          DateNumber(t.substr(8, 2)), t.substr(11));
    }
    // A comma at index 3 means a three-letter weekday; the older form spells the day out, so its
    // comma comes later.
    if (t.size() > 3 && t[3] == u',') {
        // "Sun, 06 Nov 1994 08:49:37 GMT"
        if (t.size() != Rfc1123Length) RaiseInvalidDate();
        return DateTimeOf(DateNumber(t.substr(12, 4)), MonthNumber(t.substr(8, 3)),
                          DateNumber(t.substr(5, 2)), t.substr(17));
    }
    // "Sunday, 06-Nov-94 08:49:37 GMT"
    size_t comma = t.find(u',');
    // The weekday's length varies, so all positions count from the comma. In the sample it is at
    // 6, which puts the day at 8, the month at 11, the year at 15 and the time at 18.
    if (comma == String::npos || t.size() != comma + 1 + Rfc850AfterComma) RaiseInvalidDate();
    int year = DateNumber(t.substr(comma + 9, 2));
    constexpr int CenturyPivot = 52;
    // Two-digit years below the pivot belong to this century: 94 becomes 1994, 51 becomes 2051 and
    // 52 becomes 1952.
    year += year < CenturyPivot ? 2000 : 1900;
    return DateTimeOf(year, MonthNumber(t.substr(comma + 5, 3)), DateNumber(t.substr(comma + 2, 2)),
                      t.substr(comma + 12));
}

// ---------------------------------------------------------------- request

TCRHttpWebRequest::TCRHttpWebRequest(const String& url) : FRequestUri(url), FAddress(url) {
    // Reads FAddress, which the initializer list has set. FRequestUri keeps the address the caller
    // asked for, while FAddress moves along with redirects.
    ApplyURL();
}

// Gives back only the request's own reference, so a response still in use keeps its connection.
// Exceptions stop here because one leaving a destructor would end the program.
TCRHttpWebRequest::~TCRHttpWebRequest() {
    try {
        ReleaseConnection(false);
    } catch (...) {
    }
}

void TCRHttpWebRequest::SetRequestUri(const String& v) {
    // Saved before ApplyURL overwrites them, for the comparison that decides whether the
    // connection can stay.
    String scheme = FScheme, host = FNetworkLocation;
    int port = FPortNo;
    FRequestUri = v;
    FAddress = v;
    ApplyURL();
    // A connection kept alive leads to the server of the old address; a reply still being
    // read keeps its own reference.
    if (!SameText(scheme, FScheme) || !SameText(host, FNetworkLocation) || port != FPortNo)
        ReleaseConnection(false);
}

void TCRHttpWebRequest::SetReadWriteTimeout(int seconds) {
    // The stored value reaches later connections through the parameters in GetResponse; the call
    // below changes the timeout of one already in use.
    FReadWriteTimeout = seconds;
    std::lock_guard<std::mutex> lock(FConnectionLock);
    if (FSecureConnection) FSecureConnection->SetReadWriteTimeout(seconds);
}

// Only collects the body, and SendRequest writes it later. Calls append one after another, and
// offset counts within the caller's buffer, not within FBuffer.
int TCRHttpWebRequest::WriteBuffer(const uint8_t* buffer, int offset, int count) {
    if (count > 0) FBuffer.insert(FBuffer.end(), buffer + offset, buffer + offset + count);
    return count;
}

std::vector<uint8_t> TCRHttpWebRequest::ReadBuffer() const {
    size_t size = FBuffer.size();
    // Cuts the copy to the announced length, which is as much as SendRequest would send. A
    // negative length means none was set and returns all bytes.
    if (FContentLength >= 0) size = std::min<size_t>(size, size_t(FContentLength));
    return std::vector<uint8_t>(FBuffer.begin(), FBuffer.begin() + std::ptrdiff_t(size));
}

void TCRHttpWebRequest::Abort() {
    // Holding the lock keeps ReleaseConnection from taking the pointer, so the request's reference
    // lasts until Abort returns.
    std::lock_guard<std::mutex> lock(FConnectionLock);
    if (FSecureConnection) FSecureConnection->Abort();
}

void TCRHttpWebRequest::Disconnect() {
    ReleaseConnection(true);
    FBuffer.clear();
}

// Takes the pointer out under the lock and does the rest outside it, so a slow disconnect does not
// block Abort or the timeout setter on another thread. A second call finds null and does nothing,
// so the reference is released once.
void TCRHttpWebRequest::ReleaseConnection(bool disconnect) {
    TScSecureConnection* connection;
    {
        std::lock_guard<std::mutex> lock(FConnectionLock);
        connection = FSecureConnection;
        FSecureConnection = nullptr;
    }
    if (!connection) return;
    // Set up before the disconnect, so the reference is given back even if that throws.
    platform::ScopeExit release([connection] { TScSecureConnection::Release(connection); });
    if (disconnect) connection->Disconnect();
}

void TCRHttpWebRequest::FireConnected() {
    if (FOnConnected) FOnConnected(*this);
}

// Splits FAddress into the fields the request is built from. GetResponse calls it again on every
// turn of its loop, because a redirect changes only FAddress.
void TCRHttpWebRequest::ApplyURL() {
    TScURLParts parts = TScSecureConnection::ParseURL(FAddress);
    FScheme = parts.Scheme.empty() ? String(u"http:") : parts.Scheme;
    FFragment = parts.Fragment;
    FQuery = parts.Query;
    FParameters = parts.Parameters;
    FResource = parts.Resource;
    FPath = parts.Path;
    FPort = parts.Port;
    FNetworkLocation = parts.NetworkLocation;
    // A name or password in the address replaces both stored values; an address without them
    // leaves the credentials set earlier in place.
    if (!parts.User.empty() || !parts.Password.empty()) {
        FCredentials.UserName = parts.User;
        FCredentials.Password = parts.Password;
    }
    int64_t port;
    // The port text starts with its colon, hence the substr: ":8080" gives 8080. A lone colon, a
    // non-number or a value above 65535 falls back to the scheme's default.
    if (FPort.size() > 1 && ParseDecimal64(platform::StringView(FPort).substr(1), port) &&
        port <= 65535)
        FPortNo = int(port);
    else
        FPortNo = HttpDefaultPort(FScheme);
}

void TCRHttpWebRequest::CheckBody() const {
    // -1 stands for no length set, so even a length of 0 is refused for GET and HEAD.
    if ((FMethod == rmGET || FMethod == rmHEAD) && FContentLength != -1)
        throw HttpException(Format(SContentBodyNotAllowed, {String(Verbs[FMethod])}));
    // SendRequest takes FContentLength bytes from FBuffer without looking at its size; a longer
    // announcement would read past the end.
    if (FContentLength > 0 && uint64_t(FContentLength) > FBuffer.size())
        throw HttpException(SNotEnoughContent);
}

String TCRHttpWebRequest::RequestTarget() const {
    if (FMethod == rmCONNECT) return FNetworkLocation + u":" + IntToStr(FPortNo);
    String target = FPath + FResource + FParameters + FQuery + FFragment;
    // A blank would end the target early, as the request line uses blanks to separate its three
    // parts.
    std::replace(target.begin(), target.end(), u' ', u'+');
    return target;
}

std::string TCRHttpWebRequest::BuildRequestHead(const String& verb, const String& target) const {
    // The target goes into the first line directly and not through AddHeaderLine, so it needs its
    // own check.
    CheckNoLineBreak(target);
    String head = verb + u" " + target + u" HTTP/" + FProtocolVersion.ToString() + u"\r\n";
    bool viaProxy = !FProxy.Address.empty();
    if (viaProxy) AddHeaderLine(head, u"Proxy-Connection", u"Keep-Alive");
    AddHeaderLine(head, u"Host", FHost.empty() ? FNetworkLocation : FHost);
    if (viaProxy) AddHeaderLine(head, u"Port", IntToStr(FPortNo));
    switch (FCachePolicy.GetLevel()) {
        case clNoCacheNoStore:
            AddHeaderLine(head, u"Cache-Control", u"no-store,no-cache");
            AddHeaderLine(head, u"Pragma", u"no-cache");
            break;
        case clReload:
            AddHeaderLine(head, u"Cache-Control", u"no-cache");
            AddHeaderLine(head, u"Pragma", u"no-cache");
            break;
        case clDefault:
            break;
    }
    AddHeaderLine(head, u"Connection", FConnection);
    // Zero means no date was set; FormatHttpDate would otherwise turn it into a real one.
    if (FDate != 0) AddHeaderLine(head, u"Date", FormatHttpDate(FDate));
    AddHeaderLine(head, u"Transfer-Encoding", FTransferEncoding);
    AddHeaderLine(head, u"Accept", FAccept);
    if (!FCredentials.UserName.empty() && !FCredentials.Password.empty())
        AddHeaderLine(head, u"Authorization", BasicAuthorization(FCredentials));
    // The proxy's credentials go only into the CONNECT request: everything after it travels
    // through the tunnel to the web server, which must not see them.
    AddHeaderLine(head, u"Expect", FExpect);
    AddHeaderLine(head, u"From", FFrom);
    if (FIfModifiedSince != 0)
        AddHeaderLine(head, u"If-Modified-Since", FormatHttpDate(FIfModifiedSince));
    AddHeaderLine(head, u"Referer", FReferer);
    AddHeaderLine(head, u"User-Agent", FUserAgent);
    AddHeaderLine(head, u"Cookie", FCookies);
    if (HasBody(FMethod)) {
        AddHeaderLine(head, u"Content-Type", FContentType);
        // A length of 0 is still announced, which tells the server that no body follows. Only the
        // unset -1 leaves the header out.
        if (FContentLength >= 0) AddHeaderLine(head, u"Content-Length", IntToStr(FContentLength));
    }
    for (int i = 0; i < FHeaders.GetCount(); ++i)
        AddHeaderLine(head, FHeaders.GetKey(i), FHeaders.GetValue(i));
    // The empty line ends the head; without it the server would go on waiting for headers.
    head += u"\r\n";
    return platform::UnicodeToAnsi(head);
}

void TCRHttpWebRequest::SendRequest(TScSecureConnection& connection) {
    // Checked here as well, right before the buffer is read by its announced length. FBuffer
    // itself is left as it is, so a retry or a redirect can send the same body again.
    CheckBody();
    std::string head = BuildRequestHead(Verbs[FMethod], RequestTarget());
    connection.Write(reinterpret_cast<const uint8_t*>(head.data()), 0, int(head.size()));
    if (HasBody(FMethod) && FContentLength > 0)
        connection.Write(FBuffer.data(), 0, int(FContentLength));
}

// Asks the proxy for a tunnel to host and port and reads its answer into the response. The status
// found there decides in GetResponse whether the real request is sent at all.
void TCRHttpWebRequest::SendConnectRequest(TScSecureConnection& connection,
                                           TCRHttpWebResponse& response) {
    String target = FNetworkLocation + u":" + IntToStr(FPortNo);
    CheckNoLineBreak(target);
    String head = u"CONNECT " + target + u" HTTP/" + FProtocolVersion.ToString() + u"\r\n";
    AddHeaderLine(head, u"Host", target);
    const TScNetworkCredential& proxyCredentials = FProxy.Credentials;
    if (!proxyCredentials.UserName.empty() && !proxyCredentials.Password.empty())
        AddHeaderLine(head, u"Proxy-Authorization", BasicAuthorization(proxyCredentials));
    head += u"\r\n";
    std::string bytes = platform::UnicodeToAnsi(head);
    connection.Write(reinterpret_cast<const uint8_t*>(bytes.data()), 0, int(bytes.size()));
    response.ReadResponseHead();
}

// Checks the new address and stores it in FAddress, without connecting. The loop in GetResponse
// does that on its next turn, after ApplyURL has split the address.
void TCRHttpWebRequest::FollowRedirect(TCRHttpWebResponse& response) {
    int status = response.FStatusCode;
    // A reply must not choose our proxy: it could read everything we send afterwards.
    if (status == scUseProxy) throw HttpException(status, SRedirectRefused);
    String location = response.FLocation;
    if (location.starts_with(u"/") && location.find(u"//") == String::npos)
        location = FScheme + u"//" + FNetworkLocation + FPort + location;

    TScURLParts target = TScSecureConnection::ParseURL(location);
    String scheme = target.Scheme.empty() ? String(u"http:") : target.Scheme;
    // A request that began on https may not go on over another scheme, where its content would
    // travel unencrypted.
    if (FIsSecure && !SameText(scheme, u"https:")) throw HttpException(status, SRedirectRefused);
    // Works out the effective port, so that an address without a port and one with ":443" count as
    // the same server under https. It follows the same rules as ApplyURL.
    int port;
    int64_t portNumber;
    if (target.Port.size() > 1 &&
        ParseDecimal64(platform::StringView(target.Port).substr(1), portNumber) &&
        portNumber <= 65535)
        port = int(portNumber);
    else
        port = HttpDefaultPort(scheme);
    // Our credentials and cookies are for the host and port we were asked to reach, not for
    // any the reply names; a cookie the reply sets belongs to the host that set it.
    if (!SameText(target.NetworkLocation, FNetworkLocation) || port != FPortNo) {
        FCredentials.UserName.clear();
        FCredentials.Password.clear();
        FCredentials.Domain.clear();
        FCookies.clear();
    } else if (!response.FCookies.empty()) {
        FCookies = response.FCookies;
    }
    if (FMethod == rmCONNECT) FMethod = rmGET;
    // Comes last, so a refused redirect leaves the old address in place.
    FAddress = location;
}

// Each turn of the loop is one attempt on one address. It ends by returning a response that the
// caller owns and must free, or by throwing; retries and redirects start the next turn with a new
// connection.
TCRHttpWebResponse* TCRHttpWebRequest::GetResponse() {
    FStatusCode = 0;
    FStatusDescription.clear();
    auto response = std::make_unique<TCRHttpWebResponse>(nullptr);
    int retries = 0;
    int redirects = 0;
    try {
        // Run before connecting, so a missing body is reported without any network traffic.
        CheckBody();
        for (;;) {
            // After a redirect this address comes from the reply's Location header and not from
            // the caller.
            CheckNoLineBreak(FAddress);
            ApplyURL();
            bool viaProxy = !FProxy.Address.empty();
            FIsSecure = SameText(FScheme, u"https:");
            // Set on every turn because a redirect can change the host. It names the web server
            // even behind a proxy, since the proxy only forwards the tunnel.
            FSSLOptions.SetIdentityDNSName(FNetworkLocation);

            TScSecureConnectionParameters parameters;
            parameters.ConnectionGroupName = FConnectionGroupName;
            parameters.Hostname = viaProxy ? FProxy.Address : FNetworkLocation;
            parameters.Port = viaProxy ? FProxy.Port : FPortNo;
            parameters.IPVersion = FIPVersion;
            parameters.Timeout = FReadWriteTimeout;
            parameters.IsSecure = FIsSecure;
            parameters.FSSLOptions.Assign(FSSLOptions);
            parameters.IOHandler = FIOHandler;

            // Sharing needs both a group name and keep-alive. The flag also decides whether a
            // socket error may be retried and who keeps the connection at the end.
            bool pooled = !FConnectionGroupName.empty() && FKeepAlive;
            // A connection left over from an earlier call is used again; after a retry or redirect
            // the pointer is null and a new one is made.
            if (!FSecureConnection) {
                TScSecureConnection* connection;
                if (pooled) {
                    connection = TScConnectionPoolManager::GetConnection(parameters);
                } else {
                    connection = new TScSecureConnection();
                    try {
                        connection->CreateVio(parameters);
                    } catch (...) {
                        // The pointer is not stored in the request yet, so nobody else would give
                        // back this reference.
                        TScSecureConnection::Release(connection);
                        throw;
                    }
                }
                std::lock_guard<std::mutex> lock(FConnectionLock);
                FSecureConnection = connection;
            }
            TScSecureConnection& connection = *FSecureConnection;
            // The response takes a reference of its own, which is what lets the request drop its
            // one before the body has been read.
            response->SetConnection(&connection);
            response->FMethod = FMethod;

            bool staleConnection = false;
            try {
                // Sets the status to 0, and the test before sending relies on it: 0 there means
                // that no CONNECT was made on this turn.
                response->ResetHead();
                if (!connection.GetIsConnected()) {
                    connection.Connect();
                    if (viaProxy && FMethod != rmCONNECT) {
                        SendConnectRequest(connection, *response);
                        // Only the proxy's status opens the tunnel: a reply without one must
                        // not pass for it, or the request would go to the proxy itself.
                        if (response->FStatusCode == 0) throw HttpException(SUnknownProtocol);
                    }
                }
                // Goes on without a tunnel (0) or with one the proxy has granted (200). With
                // another proxy status nothing more is sent, and the branches below handle that
                // status like a server's.
                if (response->FStatusCode == 0 || response->FStatusCode == scOK) {
                    // Placed after the CONNECT exchange, because the proxy has to read that before
                    // the tunnel leads to the web server.
                    connection.SetIsSecure(true);
                    SendRequest(connection);
                    // The handler runs once the request is out and again when the reply is
                    // accepted or the attempt fails, so it must bear several calls for one
                    // GetResponse.
                    FireConnected();
                    response->ReadResponseHead();
                }
            } catch (const SocketException&) {
                if (!pooled) throw;
                // A kept connection the server has closed meanwhile: try a fresh one.
                response->FStatusCode = scServiceUnavailable;
                staleConnection = true;
            }
            // The 503 put in for a broken pooled connection reaches the gateway branch this way
            // and shares its retry limit and pause.
            int status = response->FStatusCode;
            FStatusCode = status;
            FStatusDescription = response->FStatusDescription;

            bool again = false;
            if (status >= GatewayFirst && status <= GatewayLast) {
                // A gateway may give up on a request it has passed on already: sent again, a POST
                // or a request that is not repeatable (a tunnel's write or read of the database
                // link) would do its work twice.
                const bool once = FMethod == rmPOST || !FRepeatable;
                if (++retries > MaxGatewayRetries || (once && !staleConnection))
                    throw HttpException(status, response->FStatusDescription);
                // The pause grows with each retry: one, two, then three times the base. The
                // counter covers the whole call and does not start again after a redirect.
                platform::Sleep(GatewayRetryPauseMs * uint32_t(retries));
                again = true;
            } else if (status >= RedirectFirst && status <= RedirectLast) {
                // Counted before the comparison, so a maximum of 0 refuses the first redirect. A
                // 304 falls into this range too; without a Location it ends as an exception with
                // that status. A Location equal to the current address would only lead back here.
                if (++redirects > FMaximumAutomaticRedirections || response->FLocation.empty() ||
                    response->FLocation == FAddress)
                    throw HttpException(status, response->FStatusDescription);
                FollowRedirect(*response);
                again = true;
            } else if (status == scUnauthorized && FOnAuthenticationNeeded) {
                FOnAuthenticationNeeded(*this);
                return response.release();
            } else if (status >= ErrorFirst) {
                // Reads a body only where its length was announced: a chunked reply stands at 0
                // here and one without a length at -1, and both give an empty text.
                String body = response->FContentLength > 0 ? response->ReadErrorBody() : String();
                throw HttpException(status, body, response->FStatusDescription);
            }
            if (again) {
                // The response lets go first; then the request disconnects and clears its pointer,
                // which makes the next turn open a new connection.
                response->SetConnection(nullptr);
                ReleaseConnection(true);
                continue;
            }
            FireConnected();
            response->FResponseUri = FAddress;
            // A pooled connection belongs to the reply from now on: it goes back to its pool
            // when the reply is freed, and must not be reached through this request any more.
            if (pooled || !FKeepAlive) ReleaseConnection(false);
            // With keep-alive but no group name the request holds on to the connection too, and
            // the next GetResponse uses it again.
            return response.release();
        }
    } catch (const platform::Exception& e) {
        FireConnectedQuietly();
        // Still 0 if no head arrived, since ResetHead clears the status and ReadResponseHead sets
        // it last. The description then falls back to the error's own message.
        FStatusCode = response->FStatusCode;
        FStatusDescription =
            response->FStatusDescription.empty() ? e.Message() : response->FStatusDescription;
        response->SetConnection(nullptr);
        try {
            ReleaseConnection(true);
        } catch (...) {
        }
        auto* http = dynamic_cast<const HttpException*>(&e);
        // Once a reply has given a status, an error that carries none is replaced by an
        // HttpException with that status. Errors that have their own status, and those before any
        // reply, are rethrown with their type unchanged.
        if (FStatusCode != 0 && !(http && http->StatusNumber() != 0))
            throw HttpException(FStatusCode, http ? http->ServerMessage() : String(),
                                FStatusDescription);
        throw;
    }
}

void TCRHttpWebRequest::FireConnectedQuietly() {
    // The handler tells a waiting thread that the attempt is over; its own failure must not
    // replace the error that ends the attempt.
    try {
        FireConnected();
    } catch (...) {
    }
}

// ---------------------------------------------------------------- response

TCRHttpWebResponse::TCRHttpWebResponse(TScSecureConnection* connection)
    : FSecureConnection(nullptr) {
    // The member starts as null because SetConnection releases whatever it held before.
    SetConnection(connection);
}

TCRHttpWebResponse::~TCRHttpWebResponse() {
    if (!FSecureConnection) return;
    try {
        // Reads the rest of the body, as bytes left on a kept connection would be taken for the
        // start of the next reply. Freeing an unfinished response can therefore wait for the
        // network.
        uint8_t discard[4096];
        while (ReadBuffer(discard, 0, int(sizeof discard)) > 0) {
        }
    } catch (...) {
    }
    try {
        FSecureConnection->TryReturnToPool();
    } catch (...) {
    }
    // Comes after both guarded steps, so the reference is given back even when reading or pooling
    // failed.
    TScSecureConnection::Release(FSecureConnection);
}

void TCRHttpWebResponse::SetConnection(TScSecureConnection* connection) {
    // Adds the new reference before dropping the old one: setting the same connection again could
    // otherwise free it in between.
    if (connection) connection->AddRef();
    TScSecureConnection::Release(FSecureConnection);
    FSecureConnection = connection;
}

void TCRHttpWebResponse::Abort() {
    if (FSecureConnection) FSecureConnection->Abort();
}

void TCRHttpWebResponse::ResetHead() {
    FStatusCode = 0;
    FStatusDescription.clear();
    FCookies.clear();
    FLocation.clear();
    // -1 means that no length is known, so the body runs until the connection closes.
    FContentLength = -1;
    FContentRead = 0;
    FChunked = false;
    FHeaders.Clear();
}

String TCRHttpWebResponse::ReadHeadLine(int& headLength) {
    String line;
    if (!FSecureConnection->TryReadLine(line, MaxHttpLineLength))
        throw HttpException(SInvalidMessage);
    // The 2 stands for the line break, which is not part of line. The caller passes the same
    // counter for all lines, so the limit covers the head as a whole and an endless head cannot
    // fill the memory.
    headLength += int(line.size()) + 2;
    if (headLength > MaxHttpHeadLength) throw HttpException(SInvalidMessage);
    return line;
}

void TCRHttpWebResponse::ReadResponseHead() {
    // Drops bytes still buffered from an earlier reply, which would otherwise be parsed as this
    // one's status line.
    FSecureConnection->ClearBuffer();
    ResetHead();
    int headLength = 0;
    THttpStatusLine status = ParseHttpStatusLine(ReadHeadLine(headLength));
    for (;;) {
        String line = ReadHeadLine(headLength);
        // The empty line ends the head. The bytes after it belong to the body and stay on the
        // connection.
        if (line.empty()) break;
        String name, value;
        if (ParseHttpHeaderLine(line, name, value)) AddHeader(name, value);
    }
    // The status counts only once the whole head has arrived.
    FProtocolVersion = status.ProtocolVersion;
    FStatusCode = status.StatusCode;
    FStatusDescription = status.StatusDescription;
}

void TCRHttpWebResponse::AddHeader(const String& name, const String& value) {
    FHeaders.Add(name, value);
    if (SameText(name, u"Set-Cookie")) {
        // Keeps just the pair before the attributes: "id=7; Path=/" gives "id=7". A later
        // Set-Cookie replaces an earlier one.
        FCookies = value.substr(0, value.find(u';'));
    } else if (SameText(name, u"Location")) {
        FLocation = value;
    } else if (SameText(name, u"Content-Length")) {
        // A chunked body ignores Content-Length whichever header comes first: here when it
        // follows, and by the reset to 0 below when it precedes. A length that is not a plain
        // number counts as 0.
        if (!FChunked) {
            int64_t length;
            FContentLength = ParseDecimal64(value, length) ? length : 0;
        }
    } else if (SameText(name, u"Transfer-Encoding")) {
        FChunked = true;
        // For chunked bodies this field is the sum of the chunk sizes read so far, so it starts at
        // 0 and grows in ReadBody.
        FContentLength = 0;
    }
}

String TCRHttpWebResponse::GetResponseHeader(const String& name) const {
    int index = FHeaders.IndexOfName(name);
    // Throws for a missing header, where GetValue by name would return an empty string.
    if (index < 0) throw platform::Exception(SHeaderNotFound);
    return FHeaders.KeyValueList<String>::GetValue(index);
}

// Gives 0 when the header is missing, but a malformed date throws from ParseHttpDate.
platform::TDateTime TCRHttpWebResponse::GetLastModified() const {
    String value = FHeaders.GetValue(u"Last-Modified");
    return value.empty() ? 0 : ParseHttpDate(value);
}

int TCRHttpWebResponse::ReadBuffer(uint8_t* buffer, int offset, int count) {
    // A reply to HEAD announces the length a GET would get but never carries a body: waiting
    // for one would stall until the timeout and take the next reply's bytes.
    if (count <= 0 || FMethod == rmHEAD) return 0;
    // The last chunk switches FChunked off. Later calls then take the plain path, where read and
    // total length are equal, and return 0.
    return FChunked ? ReadBody(buffer, offset, count) : ReadPlainBody(buffer, offset, count);
}

int TCRHttpWebResponse::ReadPlainBody(uint8_t* buffer, int offset, int count) {
    if (!FSecureConnection || !FSecureConnection->IsValid()) return 0;
    if (FContentLength >= 0) {
        int64_t remaining = FContentLength - FContentRead;
        if (remaining <= 0) return 0;
        // Stops at the end of this body, so the bytes of a following reply stay on the connection.
        count = int(std::min<int64_t>(count, remaining));
    }
    TScSecureConnection& connection = *FSecureConnection;
    int buffered = connection.BufferedCount();
    int total = 0;
    if (buffered > 0) total = connection.Read(buffer, offset, std::min(count, buffered));
    // Waits for more if nothing was buffered or the length is known. With an unknown length and
    // some bytes in hand it reads on only while data is ready, and otherwise returns what it has
    // instead of blocking.
    while (total < count && (buffered == 0 || FContentLength >= 0 || connection.WaitForData(0))) {
        int n = connection.Read(buffer, buffer ? offset + total : 0, count - total);
        if (n <= 0) break;
        total += n;
    }
    // Counted before the throw below, because ReadErrorBody works out from it how many bytes
    // arrived.
    FContentRead += total;
    // A body that ends before the length its head announced was cut off: its bytes must not
    // pass for the whole body.
    if (total < count && FContentLength >= 0) throw HttpException(SInvalidMessageLength);
    return total;
}

// Repeats the read because one call may bring fewer bytes than asked for. It returns a short total
// when the connection ends, and the caller has to check for that.
int TCRHttpWebResponse::ReadExact(uint8_t* buffer, int offset, int count) {
    int total = 0;
    while (total < count) {
        int n = FSecureConnection->Read(buffer, buffer ? offset + total : 0, count - total);
        if (n <= 0) break;
        total += n;
    }
    return total;
}

int TCRHttpWebResponse::ReadBody(uint8_t* buffer, int offset, int count) {
    if (!FSecureConnection || !FSecureConnection->IsValid()) return 0;
    // Equal counters mean that a chunk boundary is reached, also at the very start with 0 and 0.
    // For chunks of 5 and 3 bytes the total goes from 0 to 5 and then 8, and a new size line is
    // read each time FContentRead catches up.
    if (FContentRead == FContentLength) {
        int headLength = 0;
        String line = ReadHeadLine(headLength);
        int64_t size = ParseHttpChunkSize(line, FContentLength);
        if (size == 0) {
            FChunked = false;
            for (;;) {
                String trailer = ReadHeadLine(headLength);
                if (trailer.empty()) break;
                String name, value;
                // Trailers go straight into the list and not through AddHeader, so they cannot
                // change the length, location or cookie taken from the head.
                if (ParseHttpHeaderLine(trailer, name, value)) FHeaders.Add(name, value);
            }
            return 0;
        }
        FContentLength += size;
    }
    // One call stays within one chunk, so it may return less than count before the body ends; only
    // 0 means the end.
    int wanted = int(std::min<int64_t>(count, FContentLength - FContentRead));
    int n = ReadExact(buffer, offset, wanted);
    FContentRead += n;
    if (n < wanted) throw HttpException(SInvalidMessageLength);
    if (FContentRead == FContentLength) {
        uint8_t end[2];
        if (ReadExact(end, 0, 2) != 2 || end[0] != '\r' || end[1] != '\n') {
            // The position in the stream is lost. With the flag off, later reads, such as those of
            // the destructor, return 0 and do not parse body bytes as a chunk size.
            FChunked = false;
            throw HttpException(SInvalidMessage);
        }
    }
    return n;
}

bool TCRHttpWebResponse::WaitForData(int milliseconds) {
    if (!FSecureConnection || FMethod == rmHEAD) return false;
    // A chunked body answers true without looking at the connection, so the read that follows may
    // still wait, or return 0 at the last chunk.
    if (FSecureConnection->BufferedCount() > 0 || FChunked) return true;
    if (FContentLength < 0) return FSecureConnection->WaitForData(milliseconds);
    // With a known length nothing is waited for either: the answer only says whether bytes are
    // still due.
    return FContentRead < FContentLength;
}

String TCRHttpWebResponse::ReadAsString() {
    std::vector<uint8_t> data;
    size_t used = 0;
    for (;;) {
        // Keeps free space ahead of every read, because a read with no room returns 0 and would
        // look like the end of the body.
        if (data.size() - used < size_t(ReadAsStringMinFree))
            data.resize(data.size() + ReadAsStringStep);
        int n = ReadBuffer(data.data(), int(used), int(data.size() - used));
        if (n <= 0) break;
        used += size_t(n);
    }
    // Converted in one piece at the end, as a UTF-8 character may be split between two reads.
    return platform::Utf8ToUtf16(
        std::string_view(reinterpret_cast<const char*>(data.data()), used));
}

String TCRHttpWebResponse::ReadErrorBody() {
    // The fixed size is also the limit: a longer error text is cut there and the rest is not read.
    std::vector<uint8_t> data(static_cast<size_t>(MaxHttpErrorBodyLength));
    size_t used = 0;
    // The text only explains the status the reply already gave: a body cut short keeps what
    // arrived.
    const int64_t start = FContentRead;
    try {
        while (used < data.size()) {
            int n = ReadBuffer(data.data(), int(used), int(data.size() - used));
            if (n <= 0) break;
            used += size_t(n);
        }
    } catch (const HttpException&) {
        // The read that threw returned no count, so it is taken from FContentRead: with 100 bytes
        // stored and 30 more before the break, used goes from 100 to 130.
        used = size_t(FContentRead - start);
    }
    return platform::Utf8ToUtf16(
        std::string_view(reinterpret_cast<const char*>(data.data()), used));
}

}  // namespace dal
