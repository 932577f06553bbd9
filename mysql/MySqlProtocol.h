#pragma once

// The protocol's packets decoded by pure functions over a received payload, with no channel
// and no session: the greeting, a column definition, length-encoded integers, the end-of-data
// packet. A read that would pass the end of the payload raises client error 2027.

#include <cstdint>

#include "mysql/MyCall.h"

namespace dal {

// Client capability flags of the protocol.
inline constexpr uint32_t CLIENT_LONG_PASSWORD = 0x1;
inline constexpr uint32_t CLIENT_FOUND_ROWS = 0x2;
inline constexpr uint32_t CLIENT_LONG_FLAG = 0x4;
inline constexpr uint32_t CLIENT_CONNECT_WITH_DB = 0x8;
inline constexpr uint32_t CLIENT_COMPRESS = 0x20;
inline constexpr uint32_t CLIENT_LOCAL_FILES = 0x80;
inline constexpr uint32_t CLIENT_PROTOCOL_41 = 0x200;
inline constexpr uint32_t CLIENT_INTERACTIVE = 0x400;
inline constexpr uint32_t CLIENT_SSL = 0x800;
inline constexpr uint32_t CLIENT_TRANSACTIONS = 0x2000;
inline constexpr uint32_t CLIENT_SECURE_CONNECTION = 0x8000;
inline constexpr uint32_t CLIENT_MULTI_STATEMENTS = 0x10000;
inline constexpr uint32_t CLIENT_MULTI_RESULTS = 0x20000;
inline constexpr uint32_t CLIENT_PLUGIN_AUTH = 0x80000;
// A MariaDB server leaves this bit out of its greeting; a client that leaves it out of its
// answer too is read as speaking MariaDB's extended capabilities.
inline constexpr uint32_t CLIENT_MYSQL = CLIENT_LONG_PASSWORD;

// MariaDB's extended capabilities, the upper half of a 64-bit set, sent in the last four
// reserved bytes of the greeting and of the client's answer.
// An execution of a prepared statement whose columns have not changed since the server last
// sent them answers without their definitions.
inline constexpr uint32_t MARIADB_CLIENT_CACHE_METADATA = 1u << 4;
inline constexpr int ExtendedCapabilityBytes = 4;

// Length of the nonce a scramble is computed over; the greeting sends it in two parts.
inline constexpr int ScrambleLength = 20;
inline constexpr int ScrambleFirstPart = 8;
// The only greeting layout this client speaks.
inline constexpr int GreetingProtocolVersion = 10;
// A real greeting is under 1 KB; anything larger is refused before its payload is read.
inline constexpr int MaxGreetingLength = 65536;
inline constexpr int MaxServerVersionLength = 256;

// First bytes of the server's answers.
inline constexpr uint8_t OkMarker = 0x00;
inline constexpr uint8_t MoreDataMarker = 0x01;
inline constexpr uint8_t NullMarker = 0xFB;  // a NULL value in a text row
inline constexpr uint8_t EofMarker = 0xFE;
inline constexpr uint8_t ErrorMarker = 0xFF;
// Length-encoded integers: one byte up to 250, else a marker and 2, 3 or 8 bytes.
inline constexpr int MaxOneByteLength = 250;
inline constexpr uint8_t TwoByteMarker = 0xFC;
inline constexpr uint8_t ThreeByteMarker = 0xFD;
inline constexpr uint8_t EightByteMarker = 0xFE;
// A packet that starts with EofMarker and is no longer than this ends a list of rows; a
// longer one is a row whose first value has an 8-byte length.
inline constexpr int MaxEofPacketLength = 8;

// Server status flags.
inline constexpr int SERVER_STATUS_IN_TRANS = 1;
inline constexpr int SERVER_STATUS_AUTOCOMMIT = 2;
inline constexpr int SERVER_MORE_RESULTS_EXISTS = 8;

// Character set numbers the handshake response names.
inline constexpr uint8_t CharsetUtf8GeneralCi = 33;
inline constexpr uint8_t CharsetLatin1SwedishCi = 8;

// A little-endian number of `size` (1..8) bytes at p; the caller has checked the bytes exist.
inline uint64_t ReadLE(const uint8_t* p, int size) {
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

// Raises client error 2027.
[[noreturn]] void RaiseMalformedPacket();

// The length-encoded integer at data[pos], pos moved past it; -1 for the NULL marker. The
// marker 0xFF, a value cut short and an 8-byte value above 2^63 - 1 raise 2027.
int64_t ReadLengthEncoded(const uint8_t* data, int length, int& pos);

inline bool IsEofPacket(const uint8_t* row, int length) {
    return length > 0 && length <= MaxEofPacketLength && row[0] == EofMarker;
}

// A bounds-checked reader over one payload, the one the packet layer reads with too. Row
// decoding reads every value through it, so the common paths are inline.
class TPacketReader {
public:
    TPacketReader(const uint8_t* data, int length, int position = 0)
        : FData(data), FLength(length > 0 ? length : 0), FPosition(position) {
        if (position < 0 || position > FLength) RaiseMalformedPacket();
    }

    int Position() const { return FPosition; }
    int Left() const { return FLength - FPosition; }
    // `count` bytes from the position, which moves past them.
    const uint8_t* Take(int count) {
        if (count < 0 || count > FLength - FPosition) RaiseMalformedPacket();
        const uint8_t* p = FData + FPosition;
        FPosition += count;
        return p;
    }
    void Skip(int count) { Take(count); }
    uint8_t ReadByte() {
        if (FPosition >= FLength) RaiseMalformedPacket();
        return FData[FPosition++];
    }
    uint64_t ReadLE(int size) { return dal::ReadLE(Take(size), size); }
    // -1 for the NULL marker.
    int64_t ReadLengthEncoded() {
        uint8_t first = ReadByte();
        if (first <= MaxOneByteLength) [[likely]]
            return first;
        // Out of line and apart from the reader, so that the common path keeps the position
        // in a register.
        TLongLength wide = DecodeLongLength(first, FData + FPosition, Left());
        FPosition += wide.size;
        return wide.value;
    }
    // A count of an OK packet (affected rows, insert id): the whole unsigned 64-bit range, as
    // an unsigned BIGINT key may pass 2^63 - 1. No NULL marker stands for one.
    uint64_t ReadLengthEncodedCount() {
        const uint8_t first = ReadByte();
        if (first <= MaxOneByteLength) return first;
        if (first == EightByteMarker) return ReadLE(8);
        if (first == NullMarker) RaiseMalformedPacket();
        const TLongLength wide = DecodeLongLength(first, FData + FPosition, Left());
        FPosition += wide.size;
        return uint64_t(wide.value);
    }
    // A length-encoded string of this payload; isNull tells the NULL marker from "".
    const uint8_t* ReadLengthEncodedBytes(int& count, bool& isNull) {
        int64_t length = ReadLengthEncoded();
        isNull = length < 0;
        if (isNull) {
            count = 0;
            return nullptr;
        }
        if (length > Left()) RaiseMalformedPacket();
        count = int(length);
        const uint8_t* value = FData + FPosition;
        FPosition += count;
        return value;
    }
    // Up to a 0 byte (consumed) or the end of the payload.
    AnsiString ReadZeroTerminated();

private:
    struct TLongLength {
        int64_t value;  // -1 for NULL
        int size;       // bytes after the marker
    };
    // The NULL marker, or a length of 2, 3 or 8 bytes at p after its marker.
    static TLongLength DecodeLongLength(uint8_t marker, const uint8_t* p, int left);

    const uint8_t* FData;
    int FLength;
    int FPosition;
};

// What the server's first packet says. The plugin name is empty when the greeting names none
// and has no room for the second part of the nonce.
struct TMySqlGreeting {
    int protocolVersion = 0;
    AnsiString serverVersion;
    int32_t threadId = 0;
    uint8_t scramble[ScrambleLength] = {};
    uint32_t capabilities = 0;
    // MariaDB's extended capabilities; 0 from a server that sets CLIENT_MYSQL.
    uint32_t extendedCapabilities = 0;
    int32_t serverLanguage = 0;
    int32_t serverStatus = SERVER_STATUS_AUTOCOMMIT;
    AnsiString authPluginName;
};

// Raises 2007 for another protocol version and 2027 for a greeting over MaxGreetingLength, a
// server version over MaxServerVersionLength or one cut short.
TMySqlGreeting ParseGreeting(const uint8_t* data, int length);

// One column definition of a result: the 4.1 layout with seven values, or the older one with
// five (flags and scale in two or three bytes by CLIENT_LONG_FLAG). Raises 2027 when a value
// passes the end or the fixed block is too short.
TMySqlFieldInfo ParseColumnDefinition(const uint8_t* data, int length, bool protocol41,
                                      bool longFlag);
// The same into a default-constructed info where it lies, so that a column list is filled
// without moving each definition; on a raise the info holds what was read before.
void ParseColumnDefinition(const uint8_t* data, int length, bool protocol41, bool longFlag,
                           TMySqlFieldInfo& info);

}  // namespace dal
