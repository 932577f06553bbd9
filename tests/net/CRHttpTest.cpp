/*
 * Exercises an HTTP client from both ends: pure parsing functions are called directly, and whole
 * requests run against scripted peers on the local machine. A peer is built from a list of
 * scripts, each driving one connection, and keeps the heads and bodies it received, so a test can
 * check what the client sent as well as what it returned. The usual path is to build the peer,
 * point a request at its URL, run it through Get or FailureOf, then look at the peer's record. A
 * script list that is empty or longer than needed is deliberate, since it lets a test show that a
 * connection was not made.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "net/CRHttp.h"
#include "net/CRVioTcp.h"
#include "platform/DateUtils.h"
#include "platform/TextConvert.h"
#include "support/ScriptedHttpPeer.h"

namespace {

using dal::HttpException;
using dal::TCRHttpWebRequest;
using dal::TCRHttpWebResponse;
using platform::String;
using testsupport::ScriptedHttpPeer;
using Connection = ScriptedHttpPeer::Connection;

// Expected values are mostly narrow literals, so the client's UTF-16 results are converted before
// being compared or printed.
std::string Utf8(const String& s) {
    return platform::Utf16ToUtf8(s);
}

String Utf16(const std::string& s) {
    return platform::Utf8ToUtf16(s);
}

// Reads the reply to its end, so faults in the body, such as bad chunking or a missing tail,
// surface here and not in Get, which has already returned by then.
std::string Body(TCRHttpWebResponse& response) {
    return Utf8(response.ReadAsString());
}

// Runs the request and hands back the response it owns.
std::unique_ptr<TCRHttpWebResponse> Get(TCRHttpWebRequest& request) {
    // The raw pointer from GetResponse becomes the caller's to delete. In calls like
    // Body(*Get(request)) the temporary owner lives until the full expression ends, so the
    // response outlasts the read.
    return std::unique_ptr<TCRHttpWebResponse>(request.GetResponse());
}

// Builds a complete reply whose length is computed from the body, so the client can tell the end
// without the connection closing: Ok("body") announces Content-Length: 4.
std::string Ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The message of the HttpException the request raises, and its status number.
struct Failure {
    // Stays -1 when nothing was raised, which keeps that case apart from an HttpException carrying
    // status 0, as raised when the reply has no usable status line.
    int status = -1;
    std::string message;
    // Text of the error reply's body, as opposed to message, which holds the reason phrase or the
    // client's own wording.
    std::string serverMessage;
};

// Runs the request for its failure alone and drops a successful response. Exceptions of other
// types are not caught, so they leave this function and fail the test instead of passing for an
// HTTP error.
Failure FailureOf(TCRHttpWebRequest& request) {
    try {
        Get(request);
    } catch (const HttpException& e) {
        return {e.StatusNumber(), Utf8(e.Message()), Utf8(e.ServerMessage())};
    }
    // Reached only when the request succeeded: status is -1 and both texts are empty, so a
    // comparison with an expected message fails.
    return {};
}

// ---------------------------------------------------------------- values

TEST(HttpClientValues, StatusLinesGiveVersionNumberAndDescription) {
    struct Case {
        const char* line;
        int status;
        const char* description;
        const char* version;
    };
    // The space after the code decides how it is read. "HTTP/1.1 200 " gives 200 and an empty
    // description, but without that space "200" is taken as the description and the code is 0. A
    // code that is not a number, or too large for an int, also gives 0 and does not raise.
    const Case cases[] = {
        {"HTTP/1.1 200 OK", 200, "OK", "1.1"},
        {"HTTP/1.1 200 ", 200, "", "1.1"},
        {"HTTP/1.1 200", 0, "200", "1.1"},
        {"http/1.0 404 Not Found", 404, "Not Found", "1.0"},
        {"HTTP/1.1 abc Odd", 0, "Odd", "1.1"},
        {"HTTP/1.1 99999999999999999999 Big", 0, "Big", "1.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        dal::THttpStatusLine status = dal::ParseHttpStatusLine(Utf16(c.line));
        EXPECT_EQ(status.StatusCode, c.status);
        EXPECT_EQ(Utf8(status.StatusDescription), c.description);
        EXPECT_EQ(Utf8(status.ProtocolVersion.ToString()), c.version);
    }
    // Only a line that does not start as HTTP with a version raises; the empty line belongs to
    // this group too.
    for (const char* line : {"FTP/1.0 200 OK", "HTTP", ""}) {
        SCOPED_TRACE(line);
        try {
            dal::ParseHttpStatusLine(Utf16(line));
            // Reached only if the parser returned normally. FAIL also returns from the test body,
            // so the remaining lines are not tried after the first miss.
            FAIL();
        } catch (const HttpException& e) {
            EXPECT_EQ(Utf8(e.Message()), "Unknown protocol");
        }
    }
}

TEST(HttpClientValues, ChunkSizesAreHexadecimalAndCannotOverflow) {
    struct Case {
        const char* line;
        // Body bytes already counted before this chunk; the parser needs it to keep the running
        // total within int64_t.
        int64_t before;
        int64_t size;  // -1: refused
    };
    // "1A;name=value" is 1 * 16 + 10 = 26, with the part from the semicolon on ignored, and blanks
    // around "ff" are skipped. The largest int64_t passes with 0 bytes before it but is refused
    // with 1, because the sum would overflow. A sign, a 0x prefix or a missing number is refused,
    // even when an extension follows.
    const Case cases[] = {
        {"5", 0, 5},
        {"1A;name=value", 0, 26},
        {" ff ", 0, 255},
        {"0", 0, 0},
        {"7FFFFFFFFFFFFFFF", 0, INT64_MAX},
        {"7FFFFFFFFFFFFFFF", 1, -1},
        {"10000000000000000", 0, -1},
        {"-5", 0, -1},
        {"0x10", 0, -1},
        {"zz", 0, -1},
        {"", 0, -1},
        {";ext", 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A negative size in the table marks a line that must raise, so the comparison applies to
        // the other rows only.
        if (c.size >= 0) {
            EXPECT_EQ(dal::ParseHttpChunkSize(Utf16(c.line), c.before), c.size);
            continue;
        }
        try {
            dal::ParseHttpChunkSize(Utf16(c.line), c.before);
            FAIL();
        } catch (const HttpException& e) {
            EXPECT_EQ(Utf8(e.Message()), "Protocol error: message is invalid");
        }
    }
}

TEST(HttpClientValues, ReplyDatesInTheirThreeFormsAndWrongLengths) {
    // One moment that each of the four spellings below must give, so the forms are checked against
    // each other as well.
    const platform::TDateTime expected = platform::EncodeDateTime(1994, 11, 6, 8, 49, 37, 0);
    // These are the three date forms HTTP/1.1 lets a server send. The third pads a one-digit day
    // with a second space, which keeps its length fixed, and the last entry shows that the case of
    // day and month names does not matter.
    for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                             "Sun Nov  6 08:49:37 1994", "sun, 06 NOV 1994 08:49:37 GMT"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(dal::ParseHttpDate(Utf16(text)), expected);
    }
    // Two-digit years need a century: 04 becomes 2004, while 70 becomes 1970 and 94 above becomes
    // 1994. A change to the rule that picks the century must keep these three results.
    EXPECT_EQ(dal::ParseHttpDate(u"Thursday, 01-Jan-04 00:00:00 GMT"),
              platform::EncodeDate(2004, 1, 1));
    EXPECT_EQ(dal::ParseHttpDate(u"Thursday, 01-Jan-70 00:00:00 GMT"),
              platform::EncodeDate(1970, 1, 1));
    // Three of these have a one-digit day without padding, which makes the text one character too
    // short for its form. "Xyz" and "4x" keep the right length but fail on the month name and on a
    // digit, and all end in the same conversion error.
    for (const char* text : {"Sun, 6 Nov 1994 08:49:37 GMT", "Sun Nov 6 08:49:37 1994",
                             "Sunday, 6-Nov-94 08:49:37 GMT", "Sun, 06 Xyz 1994 08:49:37 GMT",
                             "GMT", "Sun, 06 Nov 1994 08:4x:37 GMT"}) {
        SCOPED_TRACE(text);
        try {
            dal::ParseHttpDate(Utf16(text));
            FAIL();
        } catch (const platform::EConvertError& e) {
            EXPECT_EQ(Utf8(e.Message()), "Invalid date format");
        }
    }
    // Output uses the first of the three forms, whichever one the date was read from.
    EXPECT_EQ(Utf8(dal::FormatHttpDate(expected)), "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(HttpClientValues, StatusNumbersMapToTheirFirstNameOrUnknown) {
    EXPECT_EQ(dal::HttpStatusCodeOf(200), dal::scOK);
    EXPECT_EQ(dal::HttpStatusCodeOf(301), dal::scMoved);
    EXPECT_EQ(dal::HttpStatusCodeOf(426), dal::scUpgradeRequired);
    // A number without a name of its own maps to scUnknown instead of raising, so callers that
    // need the exact value must use the number and not the enum.
    EXPECT_EQ(dal::HttpStatusCodeOf(299), dal::scUnknown);
    EXPECT_EQ(dal::HttpStatusCodeOf(-1), dal::scUnknown);
}

// ---------------------------------------------------------------- requests

TEST(HttpClientRequest, BodyChecksRefuseBeforeAnythingIsSent) {
    // The peer has no scripts because no connection is expected; its Accepted count is the proof
    // at the end.
    ScriptedHttpPeer peer({});
    struct Case {
        dal::TScRequestMethod method;
        int64_t contentLength;
        int written;
        const char* message;
    };
    // The POST declares 10 bytes but writes 5. The GET is refused although it declares 0 and
    // writes nothing, so setting a length of zero already counts as having a body. The HEAD is
    // refused even though its 3 declared bytes were all written.
    const Case cases[] = {
        {dal::rmPOST, 10, 5,
         "You must write ContentLength bytes to the request stream before calling GetResponse"},
        {dal::rmGET, 0, 0, "Cannot send a content-body with the GET verb-type"},
        {dal::rmHEAD, 3, 3, "Cannot send a content-body with the HEAD verb-type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TCRHttpWebRequest request(Utf16(peer.Url()));
        request.SetMethod(c.method);
        request.SetContentLength(c.contentLength);
        request.WriteBuffer(std::vector<uint8_t>(size_t(c.written), 'x'));
        EXPECT_EQ(FailureOf(request).message, c.message);
    }
    // Zero accepted connections shows that the checks run before the client connects, not merely
    // before it sends.
    EXPECT_EQ(peer.Accepted(), 0);
}

TEST(HttpClientRequest, HeadersOfPropertiesAreRefusedInTheCollection) {
    TCRHttpWebRequest request(u"http://example.com/");
    // The lower-case "content-length" shows that reserved names are matched without regard to
    // case, while the message repeats the name as the caller spelled it.
    for (const char16_t* name : {u"Host", u"content-length", u"Cookie", u"Port"}) {
        SCOPED_TRACE(Utf8(name));
        try {
            request.GetHeaders().Add(name, u"x");
            FAIL();
        } catch (const platform::Exception& e) {
            EXPECT_EQ(Utf8(e.Message()), "The '" + Utf8(name) +
                                             "' header must be modified using the appropriate "
                                             "property or method");
        }
    }
    // A name without a property of its own is accepted, and the count of 1 also proves that the
    // refused names above left no entry behind.
    request.GetHeaders().Add(u"X-Trace", u"1");
    EXPECT_EQ(request.GetHeaders().Count(), 1);
}

// Builds the head directly, with no connection. The method and path are arguments, so the URL
// given to the constructor does not supply them here. The comparison is exact: headers from
// properties come first in a fixed order, entries of the collection follow, and an empty line
// closes the head.
TEST(HttpClientRequest, HeadCarriesThePropertiesInOrder) {
    TCRHttpWebRequest request(u"http://example.com:8080/dir/a b.php?x=1");
    request.SetMethod(dal::rmPOST);
    request.SetContentType(u"application/octet-stream");
    request.SetContentLength(3);
    request.GetCachePolicy().SetLevel(dal::clNoCacheNoStore);
    request.SetUserAgent(u"agent");
    request.GetCredentials().UserName = u"u";
    request.GetCredentials().Password = u"p";
    request.GetHeaders().Add(u"X-Trace", u"1");
    EXPECT_EQ(request.BuildRequestHead(u"POST", u"/dir/a+b.php?x=1"),
              "POST /dir/a+b.php?x=1 HTTP/1.1\r\n"
              "Host: example.com\r\n"
              "Cache-Control: no-store,no-cache\r\n"
              "Pragma: no-cache\r\n"
              "Authorization: Basic dTpw\r\n"
              "User-Agent: agent\r\n"
              "Content-Type: application/octet-stream\r\n"
              "Content-Length: 3\r\n"
              "X-Trace: 1\r\n"
              "\r\n");
}

// Basic credentials are sent only when both parts are present. For u and p the header value is the
// base64 of "u:p", which is dTpw; with either part empty the request still goes out and succeeds,
// just without the header.
TEST(HttpClientRequest, AuthorizationOnlyWithUserAndPassword) {
    struct Case {
        const char16_t* user;
        const char16_t* password;
        const char* expected;  // null: no header
    };
    const Case cases[] = {
        {u"u", u"", nullptr},
        {u"", u"p", nullptr},
        {u"u", u"p", "Authorization: Basic dTpw\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.user) + ":" + Utf8(c.password));
        // Each row gets a new peer, so Requests() holds that row's head alone and index 0 is the
        // right one.
        ScriptedHttpPeer peer({ScriptedHttpPeer::Reply(Ok("body"))});
        TCRHttpWebRequest request(Utf16(peer.Url("/s.php")));
        request.GetCredentials().UserName = c.user;
        request.GetCredentials().Password = c.password;
        EXPECT_EQ(Body(*Get(request)), "body");
        // ASSERT rather than EXPECT, because the next line indexes the vector and must not run if
        // it is empty.
        ASSERT_EQ(peer.Requests().size(), 1u);
        std::string head = peer.Requests()[0];
        EXPECT_TRUE(head.starts_with("GET /s.php HTTP/1.1\r\n")) << head;
        if (c.expected)
            EXPECT_NE(head.find(c.expected), std::string::npos) << head;
        else
            EXPECT_EQ(head.find("Authorization"), std::string::npos) << head;
    }
}

TEST(HttpClientRequest, PostSendsItsBodyAndReadsTheReply) {
    ScriptedHttpPeer peer({ScriptedHttpPeer::Reply(Ok("OK:"))});
    TCRHttpWebRequest request(Utf16(peer.Url("/t.php?a=w&port=7")));
    request.SetMethod(dal::rmPOST);
    request.SetContentType(u"application/octet-stream");
    request.SetContentLength(5);
    // Six bytes are written for a declared length of 5. Writing more than declared is allowed, but
    // only the declared count is sent, so the peer receives "hello" without the exclamation mark.
    request.WriteBuffer(std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '!'});
    auto response = Get(request);
    EXPECT_EQ(response->GetStatusCode(), dal::scOK);
    EXPECT_EQ(Body(*response), "OK:");
    ASSERT_EQ(peer.Bodies().size(), 1u);
    EXPECT_EQ(peer.Bodies()[0], "hello");
}

TEST(HttpClientRequest, LineBreaksInUrlOrHeaderValuesAreRefused) {
    struct Case {
        const char* name;
        std::string path;  // after "http://127.0.0.1"
        const char16_t* userAgent;
        const char16_t* headerValue;
    };
    // A line break would end its header line early and let the rest be read as further headers or
    // as a second request. The rows cover the places where caller text enters the head: host,
    // path, query, a property and a collection entry, using CR LF, a lone LF and a lone CR.
    const Case cases[] = {
        {"Host", "\r\n\r\nGET /other HTTP/1.1\r\n:PORT/", u"", u""},
        {"Path", ":PORT/a\r\nX-Injected: 1\r\n/b.php", u"", u""},
        {"Query", ":PORT/a.php?x=\n", u"", u""},
        {"Property", ":PORT/", u"agent\r\nX-Injected: 1", u""},
        {"HeaderEntry", ":PORT/", u"", u"v\rX-Injected: 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpPeer peer({ScriptedHttpPeer::Reply(Ok("x"))});
        std::string url = "http://127.0.0.1" + c.path;
        // The port is known only once the peer exists, so the rows carry the marker PORT. A new
        // row must contain it, since replace throws when find returns npos.
        url.replace(url.find("PORT"), 4, std::to_string(peer.Port()));
        TCRHttpWebRequest request(Utf16(url));
        request.SetUserAgent(c.userAgent);
        // Adding the value is expected to succeed; the refusal comes from running the request. A
        // check moved into Add would raise outside FailureOf and break this test.
        if (*c.headerValue) request.GetHeaders().Add(u"X-Value", c.headerValue);
        EXPECT_EQ(FailureOf(request).message,
                  "Invalid request: a line break in the URL or a header value");
        EXPECT_TRUE(peer.Requests().empty());
    }
}

// A caller waiting for the request to go out (the tunnel's connect) is told on every path.
TEST(HttpClientRequest, OnConnectedFiresOnceSentAndWheneverAnAttemptFails) {
    // The inner block creates a peer only to learn a port and destroys it again, leaving a port
    // where nothing is expected to listen, so that connecting to it fails.
    int refusedPort;
    {
        ScriptedHttpPeer gone({});
        refusedPort = gone.Port();
    }
    struct Case {
        const char* name;
        std::vector<ScriptedHttpPeer::Script> scripts;
        bool useRefusedPort;
        int64_t contentLength;
        int expectedCalls;
        bool fails;
    };
    // One successful request already makes two calls, so handlers must cope with being called
    // again. A refused connection and a refused body make one call each, which keeps a waiting
    // caller from hanging. Length -1 leaves the GET without a body, while 0 triggers the body
    // check before anything is sent.
    const Case cases[] = {
        {"Answered", {ScriptedHttpPeer::Reply(Ok("x"))}, false, -1, 2, false},
        {"ClosedWithoutReply", {[](Connection& c) { c.ReadRequest(); }}, false, -1, 2, true},
        {"ConnectRefused", {}, true, -1, 1, true},
        {"BodyRefused", {}, false, 0, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpPeer peer(c.scripts);
        std::string url =
            c.useRefusedPort ? "http://127.0.0.1:" + std::to_string(refusedPort) + "/" : peer.Url();
        TCRHttpWebRequest request(Utf16(url));
        request.SetContentLength(c.contentLength);
        int calls = 0;
        request.SetOnConnected([&calls](TCRHttpWebRequest&) { ++calls; });
        bool failed = false;
        try {
            Get(request);
        } catch (const platform::Exception&) {
            failed = true;
        }
        EXPECT_EQ(failed, c.fails);
        EXPECT_EQ(calls, c.expectedCalls);
    }
}

TEST(HttpClientRequest, AbortFromAnotherThreadEndsAWaitingGetResponse) {
    // Reading the request and then waiting leaves the client blocked on a reply, which is the
    // state Abort has to end.
    ScriptedHttpPeer peer({[](Connection& c) {
        c.ReadRequest();
        c.WaitClosed();  // never answers
    }});
    TCRHttpWebRequest request(Utf16(peer.Url()));
    request.SetReadWriteTimeout(60);  // only the abort can end the wait this soon
    std::promise<void> sent;
    // The handler can run more than once per request, and a second set_value on the same promise
    // would throw. The flag lives inside the lambda, hence mutable.
    request.SetOnConnected([&sent, fired = false](TCRHttpWebRequest&) mutable {
        if (!std::exchange(fired, true)) sent.set_value();
    });
    // Waiting for the signal makes the abort hit a request that is under way rather than one not
    // yet started. Since the handler also runs on failed attempts, this thread is released even if
    // the request goes wrong early.
    std::thread aborter([&] {
        sent.get_future().wait();
        request.Abort();
    });
    try {
        Get(request);
        ADD_FAILURE() << "answered";
    } catch (const platform::Exception& e) {
        // The exact error is left open, but it must not be a timeout, which would mean that the
        // wait ran its full time and the abort had no effect.
        EXPECT_EQ(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
    }
    // Must come before the end of the test: the thread uses sent and request by reference, and
    // destroying a thread that is still joinable terminates the program.
    aborter.join();
}

// ---------------------------------------------------------------- replies

TEST(HttpClientReply, ChunkedBodyGivesItsBytesThenZero) {
    ScriptedHttpPeer peer({[](Connection& c) {
        c.ReadRequest();
        // One chunk of five bytes with an extension, then the zero chunk, a trailer field and the
        // closing empty line. The connection stays open afterwards, so the client has to find the
        // end from the zero chunk.
        c.Send(
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
            "5;ext\r\nhello\r\n0\r\nX-Trailer: t\r\n\r\n");
        c.WaitClosed();
    }});
    TCRHttpWebRequest request(Utf16(peer.Url()));
    auto response = Get(request);
    uint8_t buffer[16];
    EXPECT_TRUE(response->WaitForData(0));
    // A read may return fewer bytes than asked for: 16 are requested and the 5 available come
    // back. Only a result of 0 means the end, so callers must loop until they see it.
    EXPECT_EQ(response->ReadBuffer(buffer, 0, 16), 5);
    EXPECT_EQ(std::string(buffer, buffer + 5), "hello");
    EXPECT_EQ(response->ReadBuffer(buffer, 0, 16), 0);
    EXPECT_FALSE(response->WaitForData(0));
    // The trailer follows the last chunk, so it is looked up after the body was read to its end.
    // The name matches in any case.
    EXPECT_EQ(Utf8(response->GetResponseHeader(u"x-trailer")), "t");
    // Asking for a header the reply does not have raises; it does not give an empty string.
    EXPECT_THROW(response->GetResponseHeader(u"Missing"), platform::Exception);
}

TEST(HttpClientReply, ChunkedBodyOverManyChunksAndReads) {
    std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string expected;
    for (int i = 1; i <= 40; ++i) {
        std::string chunk(size_t(i * 997), char('a' + i % 26));
        char size[16];
        snprintf(size, sizeof size, "%zx", chunk.size());
        chunked += std::string(size) + "\r\n" + chunk + "\r\n";
        expected += chunk;
    }
    chunked += "0\r\n\r\n";
    ScriptedHttpPeer peer({ScriptedHttpPeer::Reply(chunked)});
    TCRHttpWebRequest request(Utf16(peer.Url()));
    EXPECT_EQ(Body(*Get(request)), expected);
}

TEST(HttpClientReply, MalformedChunkingRaises) {
    struct Case {
        const char* body;
        const char* message;
    };
    // In the first row XX stands where the line break after the five bytes belongs. The second
    // ends after 3 of 5 bytes and the fourth after 2 of a huge size, so both report the length and
    // not the syntax. In the third, g is no hexadecimal digit.
    const Case cases[] = {
        {"5\r\nhelloXX0\r\n\r\n", "Protocol error: message is invalid"},
        {"5\r\nhel", "Protocol error: message length is invalid"},
        {"g\r\n", "Protocol error: message is invalid"},
        {"7FFFFFFFFFFFFFFF\r\nab", "Protocol error: message length is invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ScriptedHttpPeer peer({ScriptedHttpPeer::Reply(
            std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") + c.body)});
        TCRHttpWebRequest request(Utf16(peer.Url()));
        // Kept outside the try on purpose: the head is valid, so the response must be returned and
        // the error must appear only while its body is read.
        auto response = Get(request);
        try {
            Body(*response);
            FAIL();
        } catch (const HttpException& e) {
            EXPECT_EQ(Utf8(e.Message()), c.message);
        }
    }
}

TEST(HttpClientReply, BodyWithoutLengthRunsUntilThePeerCloses) {
    ScriptedHttpPeer peer({ScriptedHttpPeer::Reply("HTTP/1.0 200 OK\r\n\r\nto the end")});
    TCRHttpWebRequest request(Utf16(peer.Url()));
    auto response = Get(request);
    // -1 stands for a length the reply did not announce, which differs from 0, an announced empty
    // body.
    EXPECT_EQ(response->GetContentLength(), -1);
    EXPECT_EQ(Body(*response), "to the end");
}

// A body that stops before its Content-Length was cut off: its bytes must not pass for the
// whole, while an error body keeps what arrived to explain the status.
TEST(HttpClientReply, ABodyCutShortOfItsLengthRaises) {
    // The scripts are used in order, one for each request below. Both announce 10 bytes and send
    // 3, so only the status explains the different outcomes.
    ScriptedHttpPeer peer(
        {ScriptedHttpPeer::Reply("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"),
         ScriptedHttpPeer::Reply("HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n\r\nabc")});
    TCRHttpWebRequest request(Utf16(peer.Url()));
    auto response = Get(request);
    try {
        std::string body = Body(*response);
        FAIL() << "a cut body read as " << body;
    } catch (const HttpException& e) {
        EXPECT_EQ(Utf8(e.Message()), "Protocol error: message length is invalid");
    }

    TCRHttpWebRequest missing(Utf16(peer.Url()));
    // The status error takes precedence over the short body: the caller gets 404 with "abc" as the
    // server's text, not the length error seen above.
    Failure failure = FailureOf(missing);
    EXPECT_EQ(failure.status, 404);
    EXPECT_EQ(failure.message, "Not Found");
    EXPECT_EQ(failure.serverMessage, "abc");
}

// A reply to HEAD announces the length of the body a GET would get, but sends none: reading
// it must end at once, not wait for bytes that never come on a connection kept open.
TEST(HttpClientReply, AHeadReplyHasNoBodyWhateverItsHeadAnnounces) {
    struct Case {
        const char* head;
        int status;  // 0: the reply is returned
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", 0},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", 0},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\n", 404},
    };
    // Long enough for a slow machine and short enough for a test. A client that waited for a body
    // would need these 3 seconds to give up, so finishing within 2, the bound checked below, shows
    // that it did not wait.
    constexpr int ReadWriteTimeout = 3;  // s
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        std::string head = c.head;
        ScriptedHttpPeer peer({[head](Connection& conn) {
            conn.ReadRequest();
            conn.Send(head);
            // Holding the connection open takes away the easy way out: the client cannot learn
            // from a close that no body follows.
            conn.WaitClosed();
        }});
        auto start = std::chrono::steady_clock::now();
        {
            TCRHttpWebRequest request(Utf16(peer.Url()));
            request.SetMethod(dal::rmHEAD);
            request.SetReadWriteTimeout(ReadWriteTimeout);
            if (c.status == 0) {
                auto response = Get(request);
                EXPECT_EQ(response->GetStatusNumber(), 200);
                EXPECT_FALSE(response->WaitForData(0));
                EXPECT_EQ(Body(*response), "");
            } else {
                Failure failure = FailureOf(request);
                EXPECT_EQ(failure.status, c.status);
                EXPECT_EQ(failure.serverMessage, "");
            }
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start,
                  std::chrono::seconds(ReadWriteTimeout - 1));
    }
}

TEST(HttpClientReply, StatusLineWithoutReasonPhrase) {
    struct Case {
        const char* statusLine;
        int status;
        const char* description;
    };
    // Without the trailing space the status is 0, as in the parser's own test. The reply is still
    // returned and its body can be read, so status 0 is not handled as an error here.
    const Case cases[] = {{"HTTP/1.1 200 ", 200, ""}, {"HTTP/1.1 200", 0, "200"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statusLine);
        ScriptedHttpPeer peer({ScriptedHttpPeer::Reply(std::string(c.statusLine) +
                                                       "\r\nContent-Length: 2\r\n\r\nhi")});
        TCRHttpWebRequest request(Utf16(peer.Url()));
        auto response = Get(request);
        EXPECT_EQ(response->GetStatusNumber(), c.status);
        EXPECT_EQ(Utf8(response->GetStatusDescription()), c.description);
        EXPECT_EQ(Body(*response), "hi");
    }
}

TEST(HttpClientReply, UnknownProtocolIsRefused) {
    ScriptedHttpPeer peer({ScriptedHttpPeer::Reply("SSH-2.0-OpenSSH\r\n\r\n")});
    TCRHttpWebRequest request(Utf16(peer.Url()));
    Failure failure = FailureOf(request);
    // Status 0 means that an HttpException was raised before any status was known; FailureOf would
    // give -1 had nothing been raised.
    EXPECT_EQ(failure.status, 0);
    EXPECT_EQ(failure.message, "Unknown protocol");
}

TEST(HttpClientReply, GatewayStatusesAreRetriedUpToTenTimes) {
    // A single GetResponse call goes through all four scripts: three 503 replies are swallowed and
    // the fourth answer is the one the caller sees.
    ScriptedHttpPeer peer({ScriptedHttpPeer::Reply("HTTP/1.1 503 Busy\r\n\r\n"),
                           ScriptedHttpPeer::Reply("HTTP/1.1 503 Busy\r\n\r\n"),
                           ScriptedHttpPeer::Reply("HTTP/1.1 503 Busy\r\n\r\n"),
                           ScriptedHttpPeer::Reply(Ok("done"))});
    TCRHttpWebRequest request(Utf16(peer.Url()));
    EXPECT_EQ(Body(*Get(request)), "done");
    EXPECT_EQ(peer.Requests().size(), 4u);

    std::vector<ScriptedHttpPeer::Script> gateway;
    const char* statuses[] = {"502 Bad Gateway", "503 Service Unavailable", "504 Gateway Timeout"};
    // Twelve scripts are offered but only eleven may be used, the first attempt and ten retries,
    // so one more retry would show in the count. The eleventh has i = 10, and 10 % 3 = 1 selects
    // the 503 line.
    for (int i = 0; i < 12; ++i)
        gateway.push_back(
            ScriptedHttpPeer::Reply(std::string("HTTP/1.1 ") + statuses[i % 3] + "\r\n\r\n"));
    ScriptedHttpPeer failing(std::move(gateway));
    TCRHttpWebRequest refused(Utf16(failing.Url()));
    Failure failure = FailureOf(refused);
    EXPECT_EQ(failure.status, 503);  // the eleventh
    EXPECT_EQ(failure.message, "Service Unavailable");
    EXPECT_EQ(failing.Requests().size(), 11u);
    // The request itself keeps the last status, so it can be read even though no response object
    // was returned.
    EXPECT_EQ(refused.GetStatusNumber(), 503);
}

TEST(HttpClientReply, ErrorStatusRaisesWithTheBodyCutToItsLimit) {
    struct Case {
        size_t bodySize;
        size_t kept;
    };
    // A body of 12 bytes is kept whole, while 200000 bytes are cut to MaxHttpErrorBodyLength. If
    // that limit is ever raised to 200000 or more, the second row no longer tests the cut.
    const Case cases[] = {{12, 12}, {200000, size_t(dal::MaxHttpErrorBodyLength)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bodySize);
        std::string body(c.bodySize, 'e');
        // The lambda holds its own copy of the body, so the script does not depend on the loop's
        // variable.
        ScriptedHttpPeer peer({[body](Connection& conn) {
            conn.ReadRequest();
            conn.Send("HTTP/1.1 404 Not Found\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\n\r\n" + body);
        }});
        TCRHttpWebRequest request(Utf16(peer.Url()));
        Failure failure = FailureOf(request);
        EXPECT_EQ(failure.status, 404);
        EXPECT_EQ(failure.message, "Not Found");
        EXPECT_EQ(failure.serverMessage.size(), c.kept);
        EXPECT_EQ(Utf8(request.GetStatusDescription()), "Not Found");
    }
}

TEST(HttpClientReply, HostileHeadsAreRefusedAsInvalid) {
    // Ten characters over the limit for a line, so the line is too long even before its name or
    // status is added.
    const std::string longText(dal::MaxHttpLineLength + 10, 'a');
    std::string manyHeaders;
    // Adds lines of 1012 bytes, line break included, until their sum passes the limit for a whole
    // head.
    while (manyHeaders.size() <= size_t(dal::MaxHttpHeadLength))
        manyHeaders += "X-Filler: " + std::string(1000, 'f') + "\r\n";
    // The rows put the excess in the status line, in a header, in a line that does not end, and in
    // the total of many headers. Each must give the same error with status 0, even though three of
    // them begin with a good status line.
    const std::string cases[] = {
        "HTTP/1.1 200 " + longText + "\r\n\r\n",
        "HTTP/1.1 200 OK\r\nX-Long: " + longText + "\r\n\r\n",
        "HTTP/1.1 200 OK\r\n" + longText,  // never ends its line
        "HTTP/1.1 200 OK\r\n" + manyHeaders + "\r\n",
    };
    for (const std::string& reply : cases) {
        // Names the case by its length, because the text itself would flood the log.
        SCOPED_TRACE(reply.size());
        ScriptedHttpPeer peer({[reply](Connection& c) {
            c.ReadRequest();
            c.Send(reply);
            // The connection is left open, so the refusal has to come from the limit and not from
            // the data running out.
            c.WaitClosed();
        }});
        TCRHttpWebRequest request(Utf16(peer.Url()));
        Failure failure = FailureOf(request);
        EXPECT_EQ(failure.message, "Protocol error: message is invalid");
        EXPECT_EQ(failure.status, 0);
    }
}

// ---------------------------------------------------------------- redirects

std::string Redirect(int status, const std::string& location) {
    // The reason phrase is "Moved" for every status passed in, which is the message that tests of
    // a refused redirect see. The zero length ends the body at once.
    return "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + location +
           "\r\nContent-Length: 0\r\n\r\n";
}

TEST(HttpClientRedirect, ARedirectToItselfRaisesWithItsStatus) {
    // The Location must hold the peer's own URL, whose port exists only after the peer was built.
    // The script therefore shares a string that is filled in before the request starts the
    // exchange.
    auto self = std::make_shared<std::string>();
    ScriptedHttpPeer peer({[self](Connection& c) {
        c.ReadRequest();
        c.Send(Redirect(302, *self));
    }});
    *self = peer.Url("/here.php");
    TCRHttpWebRequest request(Utf16(*self));
    Failure failure = FailureOf(request);
    EXPECT_EQ(failure.status, 302);
    EXPECT_EQ(failure.message, "Moved");
    // One request shows that the loop is recognised from the address itself, without going round
    // even once.
    EXPECT_EQ(peer.Requests().size(), 1u);
}

TEST(HttpClientRedirect, FollowsRelativeAndAbsoluteLocations) {
    // Built first because the other peer's script contains its URL.
    ScriptedHttpPeer other({ScriptedHttpPeer::Reply(Ok("there"))});
    ScriptedHttpPeer peer({ScriptedHttpPeer::Reply(Redirect(301, "/new/place.php?x=1")),
                           ScriptedHttpPeer::Reply(Redirect(307, other.Url("/final.php")))});
    // The first Location is only a path: it keeps the peer's host and port and replaces
    // /dir/old.php as a whole. The second is a full URL and leads to the other peer.
    TCRHttpWebRequest request(Utf16(peer.Url("/dir/old.php")));
    auto response = Get(request);
    EXPECT_EQ(Body(*response), "there");
    // The response reports the address that finally answered, not the one the request was created
    // with.
    EXPECT_EQ(Utf8(response->GetResponseUri()), other.Url("/final.php"));
    ASSERT_EQ(peer.Requests().size(), 2u);
    EXPECT_TRUE(peer.Requests()[1].starts_with("GET /new/place.php?x=1 HTTP/1.1\r\n"))
        << peer.Requests()[1];
    ASSERT_EQ(other.Requests().size(), 1u);
    EXPECT_TRUE(other.Requests()[0].starts_with("GET /final.php HTTP/1.1\r\n"));
}

TEST(HttpClientRedirect, CredentialsStayWithTheHostAndPortTheyWereGivenFor) {
    // The two peers differ in port, so this covers the port as well as the host: a redirect within
    // the first peer keeps the credentials, and the step to this one drops them.
    ScriptedHttpPeer other({ScriptedHttpPeer::Reply(Ok("elsewhere"))});
    ScriptedHttpPeer peer({ScriptedHttpPeer::Reply(Redirect(302, "/same-host.php")),
                           ScriptedHttpPeer::Reply(Redirect(302, other.Url("/x.php")))});
    TCRHttpWebRequest request(Utf16(peer.Url("/start.php")));
    request.GetCredentials().UserName = u"u";
    request.GetCredentials().Password = u"secret";
    EXPECT_EQ(Body(*Get(request)), "elsewhere");
    ASSERT_EQ(peer.Requests().size(), 2u);
    for (const std::string& head : peer.Requests())
        EXPECT_NE(head.find("Authorization: Basic"), std::string::npos) << head;
    ASSERT_EQ(other.Requests().size(), 1u);
    EXPECT_EQ(other.Requests()[0].find("Authorization"), std::string::npos) << other.Requests()[0];
}

// A session cookie is as much a secret as a password: it stays with its host, and so does a
// cookie the redirecting host sets.
TEST(HttpClientRedirect, CookiesStayWithTheirHost) {
    ScriptedHttpPeer other({ScriptedHttpPeer::Reply(Ok("elsewhere"))});
    ScriptedHttpPeer peer(
        {ScriptedHttpPeer::Reply("HTTP/1.1 302 Moved\r\nLocation: /same-host.php\r\n"
                                 "Set-Cookie: step=one; Path=/\r\nContent-Length: 0\r\n\r\n"),
         ScriptedHttpPeer::Reply("HTTP/1.1 302 Moved\r\nLocation: " + other.Url("/x.php") +
                                 "\r\nSet-Cookie: step=two\r\nContent-Length: 0\r\n\r\n")});
    TCRHttpWebRequest request(Utf16(peer.Url("/start.php")));
    request.SetCookies(u"session=secret");
    EXPECT_EQ(Body(*Get(request)), "elsewhere");
    ASSERT_EQ(peer.Requests().size(), 2u);
    EXPECT_NE(peer.Requests()[0].find("Cookie: session=secret\r\n"), std::string::npos);
    // The cookie set by the first redirect is sent on the next request to the same host. The
    // search string includes the line break, so it also proves that "; Path=/" was not sent back
    // and that nothing follows step=one.
    EXPECT_NE(peer.Requests()[1].find("Cookie: step=one\r\n"), std::string::npos);
    ASSERT_EQ(other.Requests().size(), 1u);
    // Covers both cookies at once: neither the caller's nor the step=two set by the redirecting
    // reply may appear here.
    EXPECT_EQ(other.Requests()[0].find("Cookie"), std::string::npos) << other.Requests()[0];
}

// A request kept alive and then pointed at another server must reach that server, not the
// one its kept connection still leads to.
TEST(HttpClientRequest, AKeptConnectionIsNotReusedForAnotherServer) {
    ScriptedHttpPeer second({ScriptedHttpPeer::Reply(Ok("second"))});
    ScriptedHttpPeer first({[](Connection& conn) {
        // Ready to answer a second request on the same connection, so a wrongly kept connection
        // would show up as "first" instead of a hang. An empty read means that the client closed,
        // and ends the loop.
        for (int i = 0; i < 2 && !conn.ReadRequest().empty(); ++i) conn.Send(Ok("first"));
    }});
    TCRHttpWebRequest request(Utf16(first.Url("/a.php")));
    // The test means something only if the connection is kept, so that default is checked first.
    ASSERT_TRUE(request.GetKeepAlive());
    EXPECT_EQ(Body(*Get(request)), "first");
    request.SetRequestUri(Utf16(second.Url("/b.php")));
    EXPECT_EQ(Body(*Get(request)), "second");
    EXPECT_EQ(first.Requests().size(), 1u);
    ASSERT_EQ(second.Requests().size(), 1u);
    EXPECT_EQ(second.Requests()[0].rfind("GET /b.php ", 0), 0u) << second.Requests()[0];
}

TEST(HttpClientRedirect, UseProxyIsRefused) {
    // Would answer if it were contacted, so a client that obeyed the redirect would succeed and
    // give status -1 instead of 305.
    ScriptedHttpPeer proxy({ScriptedHttpPeer::Reply(Ok("captured"))});
    ScriptedHttpPeer peer({ScriptedHttpPeer::Reply(Redirect(305, proxy.Url()))});
    TCRHttpWebRequest request(Utf16(peer.Url()));
    request.GetCredentials().UserName = u"u";
    request.GetCredentials().Password = u"secret";
    Failure failure = FailureOf(request);
    EXPECT_EQ(failure.status, 305);
    EXPECT_EQ(proxy.Accepted(), 0);
    // The reply must not change the request's own proxy setting either, as later calls would then
    // go through that address.
    EXPECT_TRUE(request.GetProxy().Address.empty());
}

// An I/O handler that stands in for a TLS provider and passes the bytes through in clear,
// so that a scripted peer can play an https server.
class ClearIOHandler : public dal::TCRIOHandler {
public:
    // Owns the socket, so the connection lives as long as the handle that Connect gives away.
    struct Handle : dal::TCRIOHandle {
        std::unique_ptr<dal::TCRVioTcp> vio;
    };

    // Returns a handle that is already connected and belongs to the caller. If connecting throws,
    // the unfinished handle is freed on the way out.
    std::unique_ptr<dal::TCRIOHandle> Connect(const String& server, int port) override {
        auto handle = std::make_unique<Handle>();
        handle->vio = std::make_unique<dal::TCRVioTcp>(server, port, dal::ivIPv4);
        handle->vio->Connect();
        return handle;
    }
    // Closes the socket but does not free the handle, which stays with its owner.
    void Disconnect(dal::TCRIOHandle* handle) override { Of(handle).Close(); }
    int ReadNoWait(dal::TCRIOHandle* handle, uint8_t* buffer, int offset, int count) override {
        return Of(handle).ReadNoWait(buffer, offset, count);
    }
    int Read(dal::TCRIOHandle* handle, uint8_t* buffer, int offset, int count) override {
        return Of(handle).Read(buffer, offset, count);
    }
    int Write(dal::TCRIOHandle* handle, const uint8_t* buffer, int offset, int count) override {
        return Of(handle).Write(buffer, offset, count);
    }
    bool WaitForData(dal::TCRIOHandle* handle, int milliseconds) override {
        return Of(handle).WaitForData(milliseconds);
    }
    int GetTimeout(dal::TCRIOHandle* handle) override { return Of(handle).GetTimeout(); }
    void SetTimeout(dal::TCRIOHandle* handle, int value) override { Of(handle).SetTimeout(value); }
    // Latches: once any connection was asked to be secure, a later false does not clear it. The
    // test can therefore look at it after the connection has gone.
    void SetIsSecure(dal::TCRIOHandle*, bool value) override { secured = secured || value; }
    bool GetIsSecure(dal::TCRIOHandle*) override { return secured; }

    // Shared by all handles of this handler, not kept per connection.
    bool secured = false;

private:
    // The cast is unchecked, so only handles made by this class's Connect may be passed to the
    // methods above.
    static dal::TCRVioTcp& Of(dal::TCRIOHandle* handle) {
        return *static_cast<Handle*>(handle)->vio;
    }
};

// Only the scheme differs from an ordinary peer URL. The peer still speaks clear text, so such a
// request needs ClearIOHandler.
std::string SecureUrl(ScriptedHttpPeer& peer, const std::string& path) {
    return "https://127.0.0.1:" + std::to_string(peer.Port()) + path;
}

TEST(HttpClientRedirect, FromHttpsOnlyToHttps) {
    ScriptedHttpPeer clear({ScriptedHttpPeer::Reply(Ok("in clear"))});
    ScriptedHttpPeer secure({ScriptedHttpPeer::Reply(Redirect(302, clear.Url("/x.php")))});
    // Declared before the requests that hold a pointer to it, so it is destroyed after them.
    ClearIOHandler handler;
    TCRHttpWebRequest request(Utf16(SecureUrl(secure, "/login.php")));
    request.SetIOHandler(&handler);
    request.GetCredentials().UserName = u"u";
    request.GetCredentials().Password = u"secret";
    Failure failure = FailureOf(request);
    EXPECT_EQ(failure.status, 302);
    // Confirms that the first request really took the https path; otherwise the refusal below
    // would prove nothing.
    EXPECT_TRUE(handler.secured);
    // Refusing after a connect would be too late, so the target must not have seen a connection at
    // all.
    EXPECT_EQ(clear.Accepted(), 0);

    auto self = std::make_shared<std::string>();
    // The counterpart: a move from https to https is followed. The URL is filled in after the peer
    // exists, as in the test of a redirect to itself.
    ScriptedHttpPeer moving({[self](Connection& c) {
                                 c.ReadRequest();
                                 c.Send(Redirect(301, *self));
                             },
                             ScriptedHttpPeer::Reply(Ok("secure again"))});
    *self = SecureUrl(moving, "/next.php");
    TCRHttpWebRequest allowed(Utf16(SecureUrl(moving, "/first.php")));
    allowed.SetIOHandler(&handler);
    EXPECT_EQ(Body(*Get(allowed)), "secure again");
}

// ---------------------------------------------------------------- proxy

TEST(HttpClientProxy, TunnelsWithConnectAndKeepsProxyCredentialsOffTheTunnel) {
    // One script plays both roles on one connection: it answers CONNECT, then acts as the target
    // server inside the tunnel. CONNECT carries no body, so reading the head is enough there.
    ScriptedHttpPeer proxy({[](Connection& c) {
        c.ReadHead();
        c.Send("HTTP/1.1 200 Connection established\r\n\r\n");
        c.ReadRequest();
        c.Send(Ok("via proxy"));
    }});
    // This name need not resolve on the test machine, because the client connects to the proxy and
    // only names the target in its CONNECT line.
    TCRHttpWebRequest request(u"http://db.example:81/p.php?a=t");
    request.GetProxy().Address = u"127.0.0.1";
    request.GetProxy().Port = proxy.Port();
    request.GetProxy().Credentials.UserName = u"pu";
    request.GetProxy().Credentials.Password = u"pp";
    EXPECT_EQ(Body(*Get(request)), "via proxy");
    std::vector<std::string> heads = proxy.Requests();
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_TRUE(heads[0].starts_with("CONNECT db.example:81 HTTP/1.1\r\n")) << heads[0];
    // cHU6cHA= is the base64 of "pu:pp". It belongs to the CONNECT alone, since the second head
    // travels on to the target server, which must not learn the proxy's password.
    EXPECT_NE(heads[0].find("Proxy-Authorization: Basic cHU6cHA=\r\n"), std::string::npos);
    EXPECT_TRUE(heads[1].starts_with("GET /p.php?a=t HTTP/1.1\r\n")) << heads[1];
    EXPECT_EQ(heads[1].find("Proxy-Authorization"), std::string::npos) << heads[1];
}

TEST(HttpClientProxy, ARefusedConnectRaisesWithTheProxysReason) {
    ScriptedHttpPeer proxy({ScriptedHttpPeer::Reply(
        "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 6\r\n\r\ndenied")});
    TCRHttpWebRequest request(u"http://db.example/p.php");
    request.GetProxy().Address = u"127.0.0.1";
    request.GetProxy().Port = proxy.Port();
    Failure failure = FailureOf(request);
    EXPECT_EQ(failure.status, 407);
    EXPECT_EQ(failure.message, "Proxy Authentication Required");
    EXPECT_EQ(failure.serverMessage, "denied");
    // The request takes over the proxy's status text, so the reason stays readable after the
    // exception.
    EXPECT_EQ(Utf8(request.GetStatusDescription()), "Proxy Authentication Required");
    // A single head, the CONNECT, means that the refusal was not retried and that the real request
    // was not sent.
    EXPECT_EQ(proxy.Requests().size(), 1u);
}

// A CONNECT reply whose status line holds no code opens no tunnel: the request is not sent.
TEST(HttpClientProxy, AConnectReplyWithoutAStatusCodeRaises) {
    // The script would serve a request sent after this reply, so a client that went on would
    // succeed with this body and leave two heads. "Connection" is no number, and the status line
    // parser alone would give 0 for it, so the refusal depends on the tunnel's own demand for a
    // code.
    ScriptedHttpPeer proxy({[](Connection& c) {
        c.ReadHead();
        c.Send("HTTP/1.1 Connection established\r\n\r\n");
        c.ReadRequest();
        c.Send(Ok("from the proxy itself"));
    }});
    TCRHttpWebRequest request(u"http://db.example/p.php");
    request.GetProxy().Address = u"127.0.0.1";
    request.GetProxy().Port = proxy.Port();
    Failure failure = FailureOf(request);
    EXPECT_EQ(failure.message, "Unknown protocol");
    EXPECT_EQ(proxy.Requests().size(), 1u);
}

}  // namespace
