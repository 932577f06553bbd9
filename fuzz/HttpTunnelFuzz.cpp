// libFuzzer target: the tunnel script's test reply (port id and notification time, as the
// channel reads it: at most 64 bytes) with the keep-alive interval it leads to, and the
// script URL's normalisation. The first byte is the receive timeout in seconds.

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "net/CRVioHttp.h"
#include "platform/TextConvert.h"

namespace {

constexpr uint32_t MinIntervalMs = 1000;
constexpr uint32_t MaxIntervalMs = 2147483647;

bool EndsWith(const platform::String& text, std::u16string_view tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::TInput input(data, size);
    const int receiveTimeout = int(input.Byte()) - 1;  // -1 .. 254
    const std::vector<uint8_t> rest = input.Rest();
    const int replyLength = int(std::min<size_t>(rest.size(), dal::TCRVioHttp::MaxTestReplyLength));

    dal::THttpTunnelTestReply reply;
    if (fuzz::LibraryErrorsOnly(
            [&] { reply = dal::ParseHttpTunnelTestReply(rest.data(), replyLength); })) {
        uint32_t interval =
            dal::HttpTunnelKeepAliveInterval(receiveTimeout, reply.NotificationTime);
        if (interval < MinIntervalMs || interval > MaxIntervalMs)
            fuzz::Fail("keep-alive interval out of range");
        // The values read back from their plain form.
        std::string plain =
            std::to_string(reply.PortID) + "\n" + std::to_string(reply.NotificationTime) + "\n";
        dal::THttpTunnelTestReply again = dal::ParseHttpTunnelTestReply(
            reinterpret_cast<const uint8_t*>(plain.data()), int(plain.size()));
        if (again.PortID != reply.PortID || again.NotificationTime != reply.NotificationTime)
            fuzz::Fail("a test reply does not read back");
    }

    platform::String url = platform::AnsiToUnicode(
        std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
    platform::String normalized = dal::NormalizeHttpTunnelUrl(url);
    if (!EndsWith(normalized, u"/") && !EndsWith(normalized, u".php"))
        fuzz::Fail("a script URL ends neither with / nor with .php");
    if (dal::NormalizeHttpTunnelUrl(normalized) != normalized)
        fuzz::Fail("normalising a script URL twice changes it");
    return 0;
}
