// libFuzzer target: the HTTP client's reading of replies (status line, headers, bodies by
// length, until the end and chunked, with their limits) through a whole GetResponse over an
// in-memory peer, and the URL splitter with the request head built from its parts. The first
// byte picks the part; for replies the second gives the largest receive.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "net/CRHttp.h"
#include "platform/TextConvert.h"

namespace {

constexpr uint8_t ReplyMode = 0;
constexpr uint8_t URLMode = 1;
constexpr uint8_t ValuesMode = 2;
constexpr int ModeCount = 3;
// Bodies are read in pieces of this size, so that chunk ends fall inside reads and between.
constexpr int ReadPiece = 777;

// The reply bytes, served to the client as a peer would send them; what it writes is taken
// and dropped. Only the first connection is served: a second (a redirect, a retry) fails.
class ReplyHandler : public dal::TCRIOHandler {
public:
    ReplyHandler(const uint8_t* data, size_t size, int piece)
        : fData(data), fSize(size), fPiece(piece) {}

    std::unique_ptr<dal::TCRIOHandle> Connect(const platform::String&, int) override {
        if (fConnected) throw platform::Exception(u"the peer serves one connection");
        fConnected = true;
        return std::make_unique<dal::TCRIOHandle>();
    }
    void Disconnect(dal::TCRIOHandle*) override {}
    int ReadNoWait(dal::TCRIOHandle*, uint8_t* buffer, int offset, int count) override {
        size_t n = std::min({size_t(count), size_t(fPiece), fSize - fPos});
        if (n == 0) return 0;
        std::memcpy(buffer + offset, fData + fPos, n);
        fPos += n;
        return int(n);
    }
    int Read(dal::TCRIOHandle* handle, uint8_t* buffer, int offset, int count) override {
        return ReadNoWait(handle, buffer, offset, count);
    }
    int Write(dal::TCRIOHandle*, const uint8_t*, int, int count) override { return count; }
    bool WaitForData(dal::TCRIOHandle*, int) override { return fPos < fSize; }
    int GetTimeout(dal::TCRIOHandle*) override { return 0; }
    void SetTimeout(dal::TCRIOHandle*, int) override {}

private:
    const uint8_t* fData;
    size_t fSize;
    int fPiece;
    size_t fPos = 0;
    bool fConnected = false;
};

// Gateway statuses are retried after growing pauses: they only slow the search.
bool IsGatewayReply(const uint8_t* data, size_t size) {
    if (size == 0) return false;
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data, '\r', size));
    std::string line(data, end ? end : data + size);
    dal::THttpStatusLine status;
    if (!fuzz::LibraryErrorsOnly(
            [&] { status = dal::ParseHttpStatusLine(platform::AnsiToUnicode(line)); }))
        return false;
    return status.StatusCode >= 502 && status.StatusCode <= 504;
}

void FuzzReply(fuzz::TInput& input) {
    const int piece = 1 + input.Byte() * 64;
    const std::vector<uint8_t> reply = input.Rest();
    if (IsGatewayReply(reply.data(), reply.size())) return;
    ReplyHandler handler(reply.data(), reply.size(), piece);
    dal::TCRHttpWebRequest request(u"https://peer.test/tunnel.php?a=r&port=1");
    request.SetIOHandler(&handler);
    std::unique_ptr<dal::TCRHttpWebResponse> response;
    if (!fuzz::LibraryErrorsOnly([&] { response.reset(request.GetResponse()); })) return;
    int64_t total = 0;
    fuzz::LibraryErrorsOnly([&] {
        uint8_t buffer[ReadPiece];
        for (;;) {
            int n = response->ReadBuffer(buffer, 0, ReadPiece);
            if (n < 0 || n > ReadPiece) fuzz::Fail("a read outside its buffer");
            if (n == 0) break;
            total += n;
        }
    });
    if (total > int64_t(reply.size())) fuzz::Fail("more body than reply bytes");
}

void FuzzURL(fuzz::TInput& input) {
    const std::vector<uint8_t> bytes = input.Rest();
    const platform::String url = platform::AnsiToUnicode(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const dal::TScURLParts parts = dal::TScSecureConnection::ParseURL(url);
    if (parts.Path.empty() || parts.Path[0] != u'/') fuzz::Fail("a path without its leading slash");
    fuzz::LibraryErrorsOnly([&] {
        dal::TCRHttpWebRequest request(url);
        request.SetMethod(dal::rmPOST);
        request.SetContentLength(0);
        std::string head = request.BuildRequestHead(u"POST", u"/");
        if (head.find("\r\n\r\n") != head.size() - 4) fuzz::Fail("a head with an early end");
    });
}

void FuzzValues(fuzz::TInput& input) {
    const std::vector<uint8_t> bytes = input.Rest();
    const platform::String text = platform::AnsiToUnicode(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    fuzz::LibraryErrorsOnly([&] {
        if (dal::ParseHttpChunkSize(text, 0) < 0) fuzz::Fail("a negative chunk size");
    });
    fuzz::LibraryErrorsOnly([&] { dal::ParseHttpDate(text); });
    fuzz::LibraryErrorsOnly([&] {
        dal::TScVersion version;
        version.Parse(text);
        dal::TScVersion again;
        again.Parse(version.ToString());
        if (!again.IsEqual(version)) fuzz::Fail("a version that does not survive its text");
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::TInput input(data, size);
    switch (input.Byte() % ModeCount) {
        case ReplyMode:
            FuzzReply(input);
            break;
        case URLMode:
            FuzzURL(input);
            break;
        case ValuesMode:
            FuzzValues(input);
            break;
    }
    return 0;
}
