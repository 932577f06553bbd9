/*
 * Decodes the server's greeting and its column definitions from payloads already received, and
 * holds the out-of-line parts of the packet reader. Both parsers walk a TPacketReader from front
 * to back, so the order of the reads is the wire layout and a skipped field still has to be
 * consumed. Bytes that run out in the middle of a field raise client error 2027, while a greeting
 * that ends at one of two defined points is accepted with defaults for the rest. No state is kept
 * between calls.
 */
#include "mysql/MySqlProtocol.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "mysql/MySqlErrors.h"

namespace dal {

namespace {

// The greeting's nonce takes 21 bytes unless the server says otherwise; its second part is at
// least 13 bytes with the closing 0.
constexpr int DefaultAuthDataLength = 21;
constexpr int MinScrambleSecondPart = 13;
constexpr int GreetingReservedBytes = 10;
// Language, status, upper capabilities, auth data length and the reserved bytes.
constexpr int GreetingExtensionLength = 1 + 2 + 2 + 1 + GreetingReservedBytes;

constexpr const char* DefaultAuthPlugin = "mysql_native_password";

}  // namespace

void RaiseMalformedPacket() {
    throw EMySqlException(CR_MALFORMED_PACKET);
}

// ---------------------------------------------------------------- TPacketReader

TPacketReader::TLongLength TPacketReader::DecodeLongLength(uint8_t marker, const uint8_t* p,
                                                           int left) {
    int size = 0;
    switch (marker) {
        case NullMarker:
            return {-1, 0};
        case TwoByteMarker:
            size = 2;
            break;
        case ThreeByteMarker:
            size = 3;
            break;
        case EightByteMarker:
            size = 8;
            break;
        default:  // ErrorMarker
            RaiseMalformedPacket();
    }
    // Checked here because dal::ReadLE reads without bounds. For example, marker 0xFC followed by
    // 0x2C 0x01 needs two bytes left and gives {300, 2}; the caller then moves its position by the
    // 2.
    if (size > left) RaiseMalformedPacket();
    uint64_t value = dal::ReadLE(p, size);
    // A larger value would turn negative in int64_t, and callers take a negative length for NULL.
    if (value > uint64_t(std::numeric_limits<int64_t>::max())) RaiseMalformedPacket();
    return {int64_t(value), size};
}

// The terminator is consumed but not returned; without one the text is all that is left and the
// position stops at the end.
AnsiString TPacketReader::ReadZeroTerminated() {
    const uint8_t* start = FData + FPosition;
    const void* zero = std::memchr(start, 0, size_t(Left()));
    int length = zero ? int(static_cast<const uint8_t*>(zero) - start) : Left();
    FPosition += length + (zero ? 1 : 0);
    return AnsiString(reinterpret_cast<const char*>(start), size_t(length));
}

// pos is written only after a successful read, so a raise leaves it where it was.
int64_t ReadLengthEncoded(const uint8_t* data, int length, int& pos) {
    TPacketReader reader(data, length, pos);
    int64_t value = reader.ReadLengthEncoded();
    pos = reader.Position();
    return value;
}

// ---------------------------------------------------------------- greeting

TMySqlGreeting ParseGreeting(const uint8_t* data, int length) {
    if (length > MaxGreetingLength) RaiseMalformedPacket();
    TPacketReader in(data, length);
    TMySqlGreeting g;
    g.protocolVersion = in.ReadByte();
    if (g.protocolVersion != GreetingProtocolVersion)
        throw EMySqlException(CR_VERSION_ERROR, {g.protocolVersion, GreetingProtocolVersion},
                              String());
    g.serverVersion = in.ReadZeroTerminated();
    if (g.serverVersion.size() > size_t(MaxServerVersionLength)) RaiseMalformedPacket();
    g.threadId = int32_t(in.ReadLE(4));
    std::memcpy(g.scramble, in.Take(ScrambleFirstPart), ScrambleFirstPart);
    in.Skip(1);  // filler
    if (in.Left() >= 2) g.capabilities = uint32_t(in.ReadLE(2));
    // A short greeting ends here with only the lower 16 capability bits, no plugin name and the
    // second part of the nonce still zero.
    if (in.Left() < GreetingExtensionLength) return g;
    g.serverLanguage = in.ReadByte();
    g.serverStatus = int16_t(in.ReadLE(2));
    g.capabilities |= uint32_t(in.ReadLE(2)) << 16;
    int authDataLength = in.ReadByte();
    if (!(g.capabilities & CLIENT_PLUGIN_AUTH)) authDataLength = DefaultAuthDataLength;
    // The extended capabilities are the last of the reserved bytes.
    in.Skip(GreetingReservedBytes - ExtendedCapabilityBytes);
    // Read even when the value is dropped, since this moves the position past the reserved bytes
    // to the rest of the nonce.
    const uint32_t extended = uint32_t(in.ReadLE(ExtendedCapabilityBytes));
    if (!(g.capabilities & CLIENT_MYSQL)) g.extendedCapabilities = extended;
    // Nonce bytes still to come, without the closing 0. An announced 21 gives max(13, 13) - 1 =
    // 12; an announced 0 also gives 12, through the minimum.
    int rest = std::max(MinScrambleSecondPart, authDataLength - ScrambleFirstPart) - 1;
    if (in.Left() < rest + 1) return g;
    // Only 12 bytes fit beside the first part; a longer nonce is not ours to keep.
    int kept = std::min(rest, ScrambleLength - ScrambleFirstPart);
    std::memcpy(g.scramble + ScrambleFirstPart, in.Take(kept), size_t(kept));
    // Passes the nonce bytes not kept and the closing 0, so that the plugin name is read from its
    // start. An announced 30 gives rest 21 and kept 12, so 10 bytes are skipped.
    in.Skip(rest - kept + 1);
    g.authPluginName = DefaultAuthPlugin;
    if (g.capabilities & CLIENT_PLUGIN_AUTH) g.authPluginName = in.ReadZeroTerminated();
    return g;
}

// ---------------------------------------------------------------- column definition

namespace {

// A view into the payload, not a copy: data is usable only as long as the packet's bytes are.
struct Value {
    const uint8_t* data = nullptr;
    int length = 0;
    bool isNull = true;
};

inline Value ReadValue(TPacketReader& in) {
    Value v;
    v.data = in.ReadLengthEncodedBytes(v.length, v.isNull);
    return v;
}

// Assigned in place: a temporary string per value would cost a copy of each short name.
void AssignText(AnsiString& to, const Value& v) {
    // NULL and empty values leave the target untouched, which is why the info must start out
    // default-constructed.
    if (v.isNull || v.length == 0) return;
    to.assign(reinterpret_cast<const char*>(v.data), size_t(v.length));
}

// A fixed-size number inside a value; a value too short for it is malformed.
uint32_t Number(const Value& v, int at, int size) {
    // The 4.1 layout reads up to offset 9 + 1, so its fixed block needs at least 10 bytes; further
    // bytes are ignored.
    if (v.isNull || at + size > v.length) RaiseMalformedPacket();
    return uint32_t(ReadLE(v.data + at, size));
}

}  // namespace

TMySqlFieldInfo ParseColumnDefinition(const uint8_t* data, int length, bool protocol41,
                                      bool longFlag) {
    TMySqlFieldInfo info;
    ParseColumnDefinition(data, length, protocol41, longFlag, info);
    return info;
}

void ParseColumnDefinition(const uint8_t* data, int length, bool protocol41, bool longFlag,
                           TMySqlFieldInfo& info) {
    TPacketReader in(data, length);
    if (protocol41) {
        ReadValue(in);  // catalog, always "def"
        AssignText(info.Database, ReadValue(in));
        AssignText(info.Table, ReadValue(in));
        AssignText(info.OrgTable, ReadValue(in));
        AssignText(info.Name, ReadValue(in));
        AssignText(info.OrgName, ReadValue(in));
        Value fixed = ReadValue(in);
        info.CharsetNr = int16_t(Number(fixed, 0, 2));
        info.Length = Number(fixed, 2, 4);
        info.MyType = TMySqlFieldType(Number(fixed, 6, 1));
        info.Flags = int16_t(Number(fixed, 7, 2));
        info.Scale = int32_t(Number(fixed, 9, 1));
    } else {
        AssignText(info.Table, ReadValue(in));
        // The older layout carries no separate original table name, so the table's name serves for
        // both; Database and OrgName are not filled.
        info.OrgTable = info.Table;
        AssignText(info.Name, ReadValue(in));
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
    // Runs after Flags is assigned in either layout, as an earlier bit would be overwritten. The
    // range up to FIELD_TYPE_INT24 needs the timestamp taken out: one of length 14 or 8 counts as
    // a number, one of length 19 does not.
    if ((t <= FIELD_TYPE_INT24 && t != FIELD_TYPE_TIMESTAMP) ||
        (t == FIELD_TYPE_TIMESTAMP && (info.Length == 14 || info.Length == 8)) ||
        t == FIELD_TYPE_YEAR)
        info.Flags |= NUM_FLAG;
}

}  // namespace dal
