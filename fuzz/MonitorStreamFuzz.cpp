// libFuzzer target: the monitor viewer stream over any bytes. The reader answers bad bytes
// with the library's errors only and never reads past the end; every message it reads is
// written again in the wire format, and those bytes read back into a message that writes
// the same bytes.

#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "components/access/DBMonitorMessages.h"

namespace {

std::string Written(const dal::TMonitorMessage& message) {
    std::string bytes;
    dal::TBytesMessagePacker packer(bytes);
    packer.WriteInteger(message.MessageType);
    message.Write(packer);
    return bytes;
}

void CheckWrittenAgain(const dal::TMonitorMessage& message) {
    // A probe is its type alone on the wire.
    if (message.MessageType == dal::mtProbe) return;
    const std::string first = Written(message);
    dal::TBufferMessageUnPacker again(reinterpret_cast<const uint8_t*>(first.data()), first.size());
    std::unique_ptr<dal::TMonitorMessage> reread;
    if (!fuzz::LibraryErrorsOnly([&] { reread = dal::ReadMonitorMessage(again); }))
        fuzz::Fail("a written message was refused");
    if (again.Remaining() != 0) fuzz::Fail("a written message left bytes behind");
    if (Written(*reread) != first) fuzz::Fail("a written message read back changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dal::TBufferMessageUnPacker unpacker(data, size);
    while (unpacker.Remaining() > 0) {
        const size_t start = unpacker.Position();
        std::unique_ptr<dal::TMonitorMessage> message;
        if (!fuzz::LibraryErrorsOnly([&] { message = dal::ReadMonitorMessage(unpacker); }))
            return 0;
        if (unpacker.Position() <= start) fuzz::Fail("a message took no bytes");
        CheckWrittenAgain(*message);
    }
    return 0;
}
