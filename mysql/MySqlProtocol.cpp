#include "mysql/MySqlProtocol.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "mysql/MySqlErrors.h"

namespace dal {

namespace {

[[noreturn]] void RaiseMalformed() {
    throw EMySqlException(CR_MALFORMED_PACKET);
}

// The greeting's nonce takes 21 bytes unless the server says otherwise; its second part is at
// least 13 bytes with the closing 0.
constexpr int DefaultAuthDataLength = 21;
constexpr int MinScrambleSecondPart = 13;
constexpr int GreetingReservedBytes = 10;
// Language, status, upper capabilities, auth data length and the reserved bytes.
constexpr int GreetingExtensionLength = 1 + 2 + 2 + 1 + GreetingReservedBytes;

constexpr const char* DefaultAuthPlugin = "mysql_native_password";

}  // namespace

uint64_t ReadLE(const uint8_t* p, int size) {
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

bool IsEofPacket(const uint8_t* row, int length) {
    return length > 0 && length <= MaxEofPacketLength && row[0] == EofMarker;
}

// ---------------------------------------------------------------- TPacketReader

TPacketReader::TPacketReader(const uint8_t* data, int length, int position)
    : FData(data), FLength(std::max(length, 0)), FPosition(position) {
    if (position < 0 || position > FLength) RaiseMalformed();
}

const uint8_t* TPacketReader::Take(int count) {
    if (count < 0 || count > FLength - FPosition) RaiseMalformed();
    const uint8_t* p = FData + FPosition;
    FPosition += count;
    return p;
}

int64_t TPacketReader::ReadLengthEncoded() {
    uint8_t first = ReadByte();
    switch (first) {
        case NullMarker:
            return -1;
        case TwoByteMarker:
            return int64_t(ReadLE(2));
        case ThreeByteMarker:
            return int64_t(ReadLE(3));
        case EightByteMarker: {
            uint64_t value = ReadLE(8);
            if (value > uint64_t(std::numeric_limits<int64_t>::max())) RaiseMalformed();
            return int64_t(value);
        }
        case ErrorMarker:
            RaiseMalformed();
        default:
            return first;
    }
}

const uint8_t* TPacketReader::ReadLengthEncodedBytes(int& count, bool& isNull) {
    int64_t length = ReadLengthEncoded();
    isNull = length < 0;
    if (isNull) {
        count = 0;
        return nullptr;
    }
    if (length > Left()) RaiseMalformed();
    count = int(length);
    return Take(count);
}

AnsiString TPacketReader::ReadZeroTerminated() {
    const uint8_t* start = FData + FPosition;
    const void* zero = std::memchr(start, 0, size_t(Left()));
    int length = zero ? int(static_cast<const uint8_t*>(zero) - start) : Left();
    FPosition += length + (zero ? 1 : 0);
    return AnsiString(reinterpret_cast<const char*>(start), size_t(length));
}

int64_t ReadLengthEncoded(const uint8_t* data, int length, int& pos) {
    TPacketReader reader(data, length, pos);
    int64_t value = reader.ReadLengthEncoded();
    pos = reader.Position();
    return value;
}

// ---------------------------------------------------------------- greeting

TMySqlGreeting ParseGreeting(const uint8_t* data, int length) {
    if (length > MaxGreetingLength) RaiseMalformed();
    TPacketReader in(data, length);
    TMySqlGreeting g;
    g.protocolVersion = in.ReadByte();
    if (g.protocolVersion != GreetingProtocolVersion)
        throw EMySqlException(CR_VERSION_ERROR, {g.protocolVersion, GreetingProtocolVersion},
                              String());
    g.serverVersion = in.ReadZeroTerminated();
    if (g.serverVersion.size() > size_t(MaxServerVersionLength)) RaiseMalformed();
    g.threadId = int32_t(in.ReadLE(4));
    std::memcpy(g.scramble, in.Take(ScrambleFirstPart), ScrambleFirstPart);
    in.Skip(1);  // filler
    if (in.Left() >= 2) g.capabilities = uint32_t(in.ReadLE(2));
    if (in.Left() < GreetingExtensionLength) return g;
    g.serverLanguage = in.ReadByte();
    g.serverStatus = int16_t(in.ReadLE(2));
    g.capabilities |= uint32_t(in.ReadLE(2)) << 16;
    int authDataLength = in.ReadByte();
    if (!(g.capabilities & CLIENT_PLUGIN_AUTH)) authDataLength = DefaultAuthDataLength;
    in.Skip(GreetingReservedBytes);
    int rest = std::max(MinScrambleSecondPart, authDataLength - ScrambleFirstPart) - 1;
    if (in.Left() < rest + 1) return g;
    // Only 12 bytes fit beside the first part; a longer nonce is not ours to keep.
    int kept = std::min(rest, ScrambleLength - ScrambleFirstPart);
    std::memcpy(g.scramble + ScrambleFirstPart, in.Take(kept), size_t(kept));
    in.Skip(rest - kept + 1);
    g.authPluginName = DefaultAuthPlugin;
    if (g.capabilities & CLIENT_PLUGIN_AUTH) g.authPluginName = in.ReadZeroTerminated();
    return g;
}

// ---------------------------------------------------------------- column definition

namespace {

struct Value {
    const uint8_t* data = nullptr;
    int length = 0;
    bool isNull = true;
};

Value ReadValue(TPacketReader& in) {
    Value v;
    v.data = in.ReadLengthEncodedBytes(v.length, v.isNull);
    return v;
}

AnsiString Text(const Value& v) {
    if (v.isNull || v.length == 0) return AnsiString();
    return AnsiString(reinterpret_cast<const char*>(v.data), size_t(v.length));
}

// A fixed-size number inside a value; a value too short for it is malformed.
uint32_t Number(const Value& v, int at, int size) {
    if (v.isNull || at + size > v.length) RaiseMalformed();
    return uint32_t(ReadLE(v.data + at, size));
}

}  // namespace

TMySqlFieldInfo ParseColumnDefinition(const uint8_t* data, int length, bool protocol41,
                                      bool longFlag) {
    TPacketReader in(data, length);
    TMySqlFieldInfo info;
    if (protocol41) {
        ReadValue(in);  // catalog, always "def"
        info.Database = Text(ReadValue(in));
        info.Table = Text(ReadValue(in));
        info.OrgTable = Text(ReadValue(in));
        info.Name = Text(ReadValue(in));
        info.OrgName = Text(ReadValue(in));
        Value fixed = ReadValue(in);
        info.CharsetNr = int16_t(Number(fixed, 0, 2));
        info.Length = Number(fixed, 2, 4);
        info.MyType = TMySqlFieldType(Number(fixed, 6, 1));
        info.Flags = int16_t(Number(fixed, 7, 2));
        info.Scale = int32_t(Number(fixed, 9, 1));
    } else {
        info.Table = Text(ReadValue(in));
        info.OrgTable = info.Table;
        info.Name = Text(ReadValue(in));
        info.Length = Number(ReadValue(in), 0, 3);
        info.MyType = TMySqlFieldType(Number(ReadValue(in), 0, 1));
        Value flags = ReadValue(in);
        if (longFlag) {
            info.Flags = int16_t(Number(flags, 0, 2));
            info.Scale = int32_t(Number(flags, 2, 1));
        } else {
            info.Flags = int32_t(Number(flags, 0, 1));
            info.Scale = int32_t(Number(flags, 1, 1));
        }
    }
    TMySqlFieldType t = info.MyType;
    if ((t <= FIELD_TYPE_INT24 && t != FIELD_TYPE_TIMESTAMP) ||
        (t == FIELD_TYPE_TIMESTAMP && (info.Length == 14 || info.Length == 8)) ||
        t == FIELD_TYPE_YEAR)
        info.Flags |= NUM_FLAG;
    return info;
}

}  // namespace dal
