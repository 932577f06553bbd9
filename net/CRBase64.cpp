/*
 * Converts bytes to Base64 text and back, for whole arrays and for streams. The array and stream
 * forms of each direction share one core routine, InternalEncode or InternalDecode, which writes
 * into a buffer the caller has sized beforehand. Decoding is lenient: characters outside the
 * alphabet are skipped, and the first "=" ends the input. The stream decoder works chunk by chunk
 * and carries the characters of an unfinished group of four over to the next chunk.
 */
#include "net/CRBase64.h"

#include <array>

#include "platform/Exceptions.h"

namespace dal {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> BuildDecodeTable() {
    std::array<int8_t, 256> table{};
    for (auto& entry : table) entry = -1;
    // Stops at 64 so that the string's terminating zero keeps its -1.
    for (int i = 0; i < 64; ++i) table[uint8_t(kAlphabet[i])] = int8_t(i);
    return table;
}

constexpr std::array<int8_t, 256> kDecodeTable = BuildDecodeTable();

// Signs are tested first because a negative int cast to size_t would turn huge; adding as size_t
// keeps the sum from overflowing int. An empty range at the very end passes.
void CheckRange(const TBytes& data, int offset, int count) {
    if (offset < 0 || count < 0 || size_t(offset) + size_t(count) > data.size())
        throw platform::Exception(u"Invalid input arguments");
}

}  // namespace

bool TBase64::IsBase64Char(uint8_t c) {
    return kDecodeTable[c] >= 0;
}

size_t TBase64::InternalEncode(const uint8_t* data, size_t count, uint8_t* output) {
    uint8_t* out = output;
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        uint32_t group = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        *out++ = uint8_t(kAlphabet[group >> 18]);
        *out++ = uint8_t(kAlphabet[(group >> 12) & 63]);
        *out++ = uint8_t(kAlphabet[(group >> 6) & 63]);
        *out++ = uint8_t(kAlphabet[group & 63]);
    }
    size_t rest = count - i;
    // One or two bytes left over still give four characters: 4D 61 makes the group 4D6100, indexes
    // 19, 22 and 4, hence "TWE=".
    if (rest > 0) {
        uint32_t group = uint32_t(data[i]) << 16;
        if (rest == 2) group |= uint32_t(data[i + 1]) << 8;
        *out++ = uint8_t(kAlphabet[group >> 18]);
        *out++ = uint8_t(kAlphabet[(group >> 12) & 63]);
        *out++ = rest == 2 ? uint8_t(kAlphabet[(group >> 6) & 63]) : uint8_t('=');
        *out++ = '=';
    }
    return size_t(out - output);
}

TBase64::TDecodeResult TBase64::InternalDecode(const uint8_t* data, size_t count, uint8_t* output,
                                               bool isFinal) {
    uint32_t bits = 0;
    int bitCount = 0;
    size_t produced = 0;
    size_t groupChars = 0;
    size_t lastGroupOutput = 0;
    size_t pendingStart = count;
    for (size_t i = 0; i < count; ++i) {
        uint8_t c = data[i];
        // Tested before the table, where "=" is -1 and would be skipped like a line break. The
        // bytes of a partial group count here: "TWE=" yields two.
        if (c == '=') return {produced, count, true};
        int value = kDecodeTable[c];
        if (value < 0) continue;
        if (groupChars == 0) pendingStart = i;
        bits = (bits << 6) | uint32_t(value);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            // The cast keeps the low eight bits, so older bits left in the accumulator do no harm.
            output[produced++] = uint8_t(bits >> bitCount);
        }
        if (++groupChars == 4) {
            groupChars = 0;
            lastGroupOutput = produced;
            pendingStart = count;
        }
    }
    if (isFinal) return {produced, count, false};
    // Only whole groups are reported. "TWFuTW" returns 3 bytes and pendingStart 4; the fourth byte
    // already written is not counted and is decoded again with the carried "TW".
    return {lastGroupOutput, groupChars == 0 ? count : pendingStart, false};
}

TBytes TBase64::Encode(const TBytes& data) {
    return Encode(data, 0, int(data.size()));
}

TBytes TBase64::Encode(const TBytes& data, int offset, int count) {
    CheckRange(data, offset, count);
    TBytes result(EncodedLength(size_t(count)));
    InternalEncode(data.data() + offset, size_t(count), result.data());
    return result;
}

TBytes TBase64::Decode(const TBytes& data) {
    return Decode(data, 0, int(data.size()));
}

TBytes TBase64::Decode(const TBytes& data, int offset, int count) {
    CheckRange(data, offset, count);
    // Room for an unfinished last group too; the surplus is cut off below.
    TBytes result(size_t(count) * 3 / 4 + 3);
    TDecodeResult decoded =
        InternalDecode(data.data() + offset, size_t(count), result.data(), true);
    result.resize(decoded.outputCount);
    return result;
}

static void CheckStreams(const platform::TStream* inStream, const platform::TStream* outStream) {
    if (inStream == nullptr || outStream == nullptr || inStream == outStream)
        throw platform::Exception(u"Invalid input arguments");
}

void TBase64::Encode(platform::TStream* inStream, platform::TStream* outStream) {
    CheckStreams(inStream, outStream);
    TBytes input(kStreamChunk);
    TBytes output(EncodedLength(kStreamChunk));
    for (;;) {
        int64_t got = inStream->Read(input.data(), int64_t(kStreamChunk));
        if (got <= 0) break;
        // Padding closes each call's output, so chunks join into one unbroken text only if
        // kStreamChunk is a multiple of 3.
        size_t written = InternalEncode(input.data(), size_t(got), output.data());
        outStream->WriteBuffer(output.data(), int64_t(written));
        if (size_t(got) < kStreamChunk) break;
    }
}

void TBase64::Decode(platform::TStream* inStream, platform::TStream* outStream) {
    CheckStreams(inStream, outStream);
    // An unfinished group is carried into the next chunk instead of seeking back, so a chunk
    // of nothing but line breaks cannot stall the loop.
    TBytes input(kStreamChunk + 4);
    TBytes output((kStreamChunk + 4) * 3 / 4 + 3);
    size_t carried = 0;
    for (;;) {
        int64_t got = inStream->Read(input.data() + carried, int64_t(kStreamChunk));
        if (got < 0) got = 0;
        // A short read is taken as the end of the stream, which also flushes an unfinished group.
        bool isFinal = size_t(got) < kStreamChunk;
        size_t available = carried + size_t(got);
        TDecodeResult result = InternalDecode(input.data(), available, output.data(), isFinal);
        if (result.outputCount > 0)
            outStream->WriteBuffer(output.data(), int64_t(result.outputCount));
        if (isFinal || result.padSeen) break;
        carried = 0;
        // Keeps alphabet characters only, so at most three are carried and the four spare bytes of
        // the buffer suffice. Moving them in place is safe, as carried never passes i.
        for (size_t i = result.pendingStart; i < available; ++i)
            if (IsBase64Char(input[i])) input[carried++] = input[i];
    }
    // Cuts off whatever an already longer output stream held beyond the decoded data.
    outStream->SetSize(outStream->Position());
}

}  // namespace dal
