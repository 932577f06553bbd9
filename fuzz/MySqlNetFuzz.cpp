// libFuzzer target: packet receive from an arbitrary byte stream, plain and compressed.
// The first byte picks the mode; the rest is what the server would have sent.

#include <cstdint>
#include <cstring>
#include <memory>

#include "FuzzSupport.h"
#include "mysql/MySqlNet.h"
#include "tests/support/ScriptedChannel.h"

namespace {

void DecodeRow(dal::TMySqlNet& net) {
    // Walks the packet the way result decoding does, until it runs off the end.
    for (int i = 0; i < 64; ++i) {
        int64_t len = net.ReadFieldLength();
        if (len > 0 && len < 1 << 20) net.ReadString(int(len));
        net.ReadString();
        if (net.GetLength() - net.GetPosition() >= 8) net.ReadDouble();
        net.ReadInt24();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint8_t mode = data[0];
    dal::TMySqlNet net;
    auto channel = std::make_unique<testsupport::ScriptedChannel>();
    channel->Supply(testsupport::ScriptedChannel::Bytes(data + 1, data + size));
    // Arrives in small pieces so that the read-ahead and the joins are exercised.
    channel->chunk = 97;
    net.SetVio(std::move(channel));
    net.NewCommand();
    net.SetCompress(mode & 1);
    if (mode & 4) net.SetRowCount(3);
    for (int packets = 0; packets < 32; ++packets) {
        bool lost = false;
        fuzz::LibraryErrorsOnly([&] {
            try {
                if (mode & 2) {
                    uint8_t first = 0;
                    net.SkipRow(first);
                } else {
                    net.ReceiveRow();
                    DecodeRow(net);
                }
            } catch (const dal::EMySqlException& e) {
                lost = e.ErrorCode() == dal::CR_SERVER_LOST;  // the script ran out
                throw;
            }
        });
        if (lost) break;
    }
    return 0;
}
