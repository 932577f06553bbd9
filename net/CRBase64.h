#pragma once

// Base64 (RFC 4648 standard alphabet, "=" padding) for byte arrays and streams.

#include <cstddef>
#include <cstdint>

#include "net/CRDECUtil.h"
#include "platform/Streams.h"

namespace dal {

class TBase64 {
public:
    static TBytes Encode(const TBytes& data);
    static TBytes Encode(const TBytes& data, int offset, int count);
    static TBytes Decode(const TBytes& data);
    static TBytes Decode(const TBytes& data, int offset, int count);

    // Encodes from the input's position to its end.
    static void Encode(platform::TStream* inStream, platform::TStream* outStream);
    // Decodes from the input's position and truncates the output at its final position.
    static void Decode(platform::TStream* inStream, platform::TStream* outStream);

    static size_t EncodedLength(size_t count) { return (count + 2) / 3 * 4; }
    // Writes EncodedLength(count) characters to output.
    static size_t InternalEncode(const uint8_t* data, size_t count, uint8_t* output);

    struct TDecodeResult {
        size_t outputCount;   // bytes in output that are final
        size_t pendingStart;  // input index of the first character of an unfinished group
        bool padSeen;         // "=" ended the text
    };
    // Decodes count characters into output (room for count * 3 / 4 bytes). Characters outside
    // the alphabet are skipped; "=" ends decoding. Unless isFinal, the bytes of an unfinished
    // group of 4 characters are held back and pendingStart tells where that group began.
    static TDecodeResult InternalDecode(const uint8_t* data, size_t count, uint8_t* output,
                                        bool isFinal);

    static bool IsBase64Char(uint8_t c);

    static constexpr size_t kStreamChunk = 65535;  // a multiple of 3: only the last chunk pads
};

}  // namespace dal
