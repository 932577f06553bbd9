/*
 * Turns the packets after a result-set header into column definitions and row positions.
 * ReadColumns comes first and takes the definitions up to their end marker; Fetch then receives
 * one packet per row, while ReadRow picks a row the session's net object already holds. Both hand
 * the packet to Decode, which chooses the binary or text decoder by FIsPrepared and fills binds
 * with offsets counted from the row's start. The net object, the end status and the column cache
 * belong to the session and are shared with it, so one result must be read to its end before the
 * next command.
 */
#include "mysql/MySqlResultSet.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "foundation/CLRClasses.h"
#include "mysql/MySqlProtocol.h"
#include "mysql/MySqlSession.h"

namespace dal {

namespace {

// The length-encoded value at the reader's position: where it lies in the packet, or NULL.
void ReadLengthPrefixed(TPacketReader& in, const uint8_t* row, TMySqlBind& bind) {
    int valueLength = 0;
    bool isNull = false;
    const uint8_t* value = in.ReadLengthEncodedBytes(valueLength, isNull);
    bind.IsNull = isNull;
    bind.Offset = isNull ? 0 : int32_t(value - row);
    bind.Length = valueLength;
}

// Width of a value in a binary row. A type not listed yields 0, which DecodeBinaryRow takes to
// mean that a length prefix precedes the value. INT24 travels in four bytes although its values
// need three.
int BinaryValueSize(TMySqlFieldType type) {
    switch (type) {
        case FIELD_TYPE_TINY:
            return 1;
        case FIELD_TYPE_SHORT:
        case FIELD_TYPE_YEAR:
            return 2;
        case FIELD_TYPE_LONG:
        case FIELD_TYPE_FLOAT:
        case FIELD_TYPE_INT24:
            return 4;
        case FIELD_TYPE_DOUBLE:
        case FIELD_TYPE_LONGLONG:
            return 8;
        default:
            return 0;  // length-encoded
    }
}

}  // namespace

// A null session is passed on with empty columns, so that it reaches the assertion in the last
// constructor and is not dereferenced here.
TMySqlResultSet::TMySqlResultSet(TMySqlSession* session)
    : TMySqlResultSet(session, session ? std::move(session->fields) : TMySqlColumns(),
                      session ? session->fieldCount : 0) {}

TMySqlResultSet::TMySqlResultSet(TMySqlSession* session, TMySqlFieldInfos fields, int fieldCount)
    : TMySqlResultSet(session, TMySqlColumns(std::move(fields)), fieldCount) {}

TMySqlResultSet::TMySqlResultSet(TMySqlSession* session, TMySqlColumns fields, int fieldCount)
    : ffieldCount(fieldCount), ffields(std::move(fields)), fsession(session) {
    platform::Assert(session != nullptr);
    FBinds = std::make_unique<TMySqlBinds>(fieldCount);
}

TMySqlResultSet::~TMySqlResultSet() = default;

void TMySqlResultSet::Restart(TMySqlSession* session) {
    // A result set still bound to a session may have rows left to drain, so ClearBuffer must have
    // run. The overload below makes no such demand and can move on to the next result while bound.
    platform::Assert(session != nullptr && fsession == nullptr);
    Restart(session, std::move(session->fields), session->fieldCount);
}

void TMySqlResultSet::Restart(TMySqlSession* session, TMySqlColumns fields, int fieldCount) {
    platform::Assert(session != nullptr);
    ffieldCount = fieldCount;
    ffields = std::move(fields);
    fsession = session;
    frowBuffer = nullptr;
    frowLength = 0;
    feof = false;
    FIsPrepared = false;
    // Resets each bind and sizes the list for the new columns. A negative count must become 0
    // first, since size_t(-1) would ask for an enormous list.
    FBinds->Items.assign(size_t(std::max(fieldCount, 0)), TMySqlBind());
    FBinds->Buffer = nullptr;
}

void TMySqlResultSet::ClearBuffer() {
    frowBuffer = nullptr;
    frowLength = 0;
    ffields.clear();
    if (fsession) {
        TMySqlSession* session = fsession;
        // Detached before FreeQuery, which reads the remaining rows off the wire and may throw:
        // even then this object no longer refers to the session, and a second call leaves it
        // alone.
        fsession = nullptr;
        if (session->GetResultSet() == this) session->SetResultSet(nullptr);
        session->FreeQuery();
    }
}

// Reads on to the end marker even when the number of rows is wrong, and only then throws, so that
// no row is left for the next command to read. For count 3 the net is told of four packets: three
// rows and the marker.
void TMySqlResultSet::ReadPackets(int count) {
    TMySqlNet& net = fsession->net;
    net.SetRowCount(count + 1);
    int received = 0;
    for (;;) {
        net.ReceiveRow();
        if (IsEofPacket(net.GetRow(), net.GetLength())) break;
        ++received;
    }
    // Takes its values from the packet the net holds now, the end marker, so it must run before
    // anything else is received.
    fsession->ReadEofStatus();
    net.SetEof();
    if (received != count) throw EMySqlException(CR_UNKNOWN_ERROR);
}

const TMySqlFieldInfos& TMySqlColumns::NoInfos() {
    // Infos returns a reference, so the empty list has to outlive the call.
    static const TMySqlFieldInfos none;
    return none;
}

bool TMySqlColumnCache::Holds(size_t index, const uint8_t* packet, int length) const {
    if (index >= ends.size()) return false;
    // Skips the stored packet header, so a different sequence number does not spoil a match. With
    // a 4-byte header and ends of 30 and 64, definition 1 starts at 34 and only a packet of 30
    // bytes is compared.
    const uint32_t start = (index == 0 ? 0 : ends[index - 1]) + NET_HEADER_SIZE;
    return ends[index] - start == uint32_t(length) &&
           (length == 0 || std::memcmp(bytes.data() + start, packet, size_t(length)) == 0);
}

void TMySqlColumnCache::AddPending(const uint8_t* packet, int length, uint8_t number) {
    // Rebuilds the header as it was on the wire, length in three bytes with the lowest first,
    // because ReadColumns compares whole packets with these bytes. Length 300 with number 2 gives
    // 2C 01 00 02.
    const uint8_t header[NET_HEADER_SIZE] = {uint8_t(length), uint8_t(length >> 8),
                                             uint8_t(length >> 16), number};
    pendingBytes.insert(pendingBytes.end(), header, header + NET_HEADER_SIZE);
    pendingBytes.insert(pendingBytes.end(), packet, packet + length);
    pendingEnds.push_back(uint32_t(pendingBytes.size()));
}

// Tries the cheapest way first: one comparison of all buffered packets, then packet by packet
// through Holds, then parsing from the first difference on. A full match returns the cached
// definitions themselves; otherwise a new list is built.
TMySqlColumns TMySqlResultSet::ReadColumns(TMySqlSession& session, int fieldCount) {
    TMySqlNet& net = session.net;
    bool protocol41 = session.GetProtocol41();
    bool longFlag = (session.serverCapabilities & CLIENT_LONG_FLAG) != 0;
    TMySqlColumnCache& cache = session.columnCache;
    // The leading definitions that equal the cached ones are taken from it, not parsed.
    size_t same = 0;
    // Both flags are inputs of the parser, so equal bytes read under other flags need not give
    // equal definitions.
    const bool cacheFits = fieldCount > 0 && cache.protocol41 == protocol41 &&
                           cache.longFlag == longFlag && cache.ends.size() == size_t(fieldCount);
    bool matching = cacheFits;
    // May still hold the leftovers of a read that failed, or the older cache swapped out below.
    cache.pendingBytes.clear();
    cache.pendingEnds.clear();
    TMySqlFieldInfos result;
    if (!matching) result.reserve(size_t(fieldCount > 0 ? fieldCount : 0));
    // Each definition is decoded as it arrives in the one row stream. A malformed one is
    // reported only after the end marker, so that the link stays in step for the next command.
    std::exception_ptr malformed;
    int received = 0;
    net.SetRowCount(1);
    // The usual repeat: all definitions arrived with the result header and equal the cached
    // ones, numbers included, so they are recognised in one comparison.
    if (matching &&
        net.SkipBufferedPacketsEqualTo(cache.bytes.data(), int(cache.bytes.size()), fieldCount)) {
        // Only the end marker should be left for the loop. A further packet would raise received
        // above fieldCount and fail the count check.
        same = size_t(fieldCount);
        received = fieldCount;
    }
    try {
        for (;;) {
            net.ReceiveRow();
            const uint8_t* packet = net.GetRow();
            const int length = net.GetLength();
            if (IsEofPacket(packet, length)) break;
            if (received < fieldCount && !malformed) {
                if (matching && cache.Holds(same, packet, length)) {
                    ++same;
                } else {
                    if (matching) {
                        // The first difference: what matched so far comes from the cache.
                        matching = false;
                        // If the third of five definitions differs, same is 2: two parsed entries,
                        // two ends and the bytes up to ends[1] are copied, and the third is then
                        // parsed and appended.
                        result.reserve(size_t(fieldCount));
                        const TMySqlFieldInfos& cached = cache.fields.Infos();
                        result.assign(cached.begin(), cached.begin() + ptrdiff_t(same));
                        const uint32_t end = same == 0 ? 0 : cache.ends[same - 1];
                        cache.pendingBytes.assign(cache.bytes.begin(),
                                                  cache.bytes.begin() + ptrdiff_t(end));
                        cache.pendingEnds.assign(cache.ends.begin(),
                                                 cache.ends.begin() + ptrdiff_t(same));
                    }
                    try {
                        // A failed parse leaves a half-filled entry in result, which does no harm:
                        // the stored exception is rethrown before result is used.
                        ParseColumnDefinition(packet, length, protocol41, longFlag,
                                              result.emplace_back());
                        cache.AddPending(packet, length, net.GetLastPacketNumber());
                    } catch (...) {
                        malformed = std::current_exception();
                    }
                }
            }
            ++received;
        }
        session.ReadEofStatus();
        net.SetEof();
    } catch (...) {
        net.SetRowCount(1);
        throw;
    }
    net.SetRowCount(1);
    if (received != fieldCount) throw EMySqlException(CR_UNKNOWN_ERROR);
    if (malformed) std::rethrow_exception(malformed);
    if (matching) return cache.fields;
    TMySqlColumns columns(std::move(result));
    if (fieldCount <= 0) return columns;
    // Only definitions that all parsed are kept for the next result.
    cache.bytes.swap(cache.pendingBytes);
    cache.ends.swap(cache.pendingEnds);
    // Shares the list rather than copying it, so a later full match returns columns for which
    // SameAs holds.
    cache.fields = columns;
    cache.protocol41 = protocol41;
    cache.longFlag = longFlag;
    return columns;
}

// The binds, not the packet, decide how many values are read. For the bytes 03 61 62 63 and one
// bind, the offset is 1 and the length 3.
void TMySqlResultSet::DecodeTextRow(const uint8_t* row, int length, TMySqlBinds* binds) {
    if (!binds) throw EMySqlException(CR_NULL_POINTER);
    // Values under 251 bytes, the usual case, are decoded here with the position in a
    // register; longer ones and NULL take the reader.
    const int end = length > 0 ? length : 0;
    int position = 0;
    for (TMySqlBind& bind : binds->Items) {
        if (position >= end) RaiseMalformedPacket();
        int first = row[position];
        if (first <= MaxOneByteLength) [[likely]] {
            ++position;
            // Compared with what is left of the packet: with end 10 and position 8, a length of 3
            // exceeds the remaining 2 and raises.
            if (first > end - position) RaiseMalformedPacket();
            bind.IsNull = false;
            bind.Offset = position;
            bind.Length = first;
            position += first;
        } else {
            // Position still stands on the prefix byte, which the reader needs to tell NULL from a
            // longer length.
            TPacketReader in(row, end, position);
            ReadLengthPrefixed(in, row, bind);
            position = in.Position();
        }
    }
}

void TMySqlResultSet::DecodeBinaryRow(const uint8_t* row, int length,
                                      const TMySqlFieldInfos& fields, TMySqlBinds* binds) {
    int count = int(binds->Items.size());
    // A header byte, then the NULL bitmap with two bits reserved ahead of the first column.
    TPacketReader in(row, length, 1 + (count + 9) / 8);
    for (int i = 0; i < count; ++i) {
        TMySqlBind& bind = binds->Items[size_t(i)];
        int bit = i + 2;
        if (row[1 + bit / 8] & (1 << (bit % 8))) {
            // No place in the row: a value pointer must not point at the previous row's value.
            bind.IsNull = true;
            bind.Offset = 0;
            bind.Length = 0;
            continue;
        }
        TMySqlFieldType type = i < int(fields.size()) ? fields[size_t(i)].MyType : 0;
        int size = BinaryValueSize(type);
        if (size > 0) {
            bind.IsNull = false;
            bind.Offset = int32_t(in.Take(size) - row);
            bind.Length = size;
        } else {
            ReadLengthPrefixed(in, row, bind);
        }
    }
}

// Gives true with the new row in frowBuffer, or false at the end marker. The marker and a failed
// receive both set feof, after which Fetch returns false without reading.
bool TMySqlResultSet::ReadNextRow() {
    TMySqlNet& net = fsession->net;
    try {
        net.ReceiveRow();
    } catch (...) {
        // The server sends nothing after an error packet in place of a row, a lost link
        // nothing at all: a further fetch must not wait for a row.
        feof = true;
        throw;
    }
    if (!IsEofPacket(net.GetRow(), net.GetLength())) {
        frowBuffer = net.GetRow();
        frowLength = net.GetLength();
        return true;
    }
    fsession->ReadEofStatus();
    net.SetEof();
    // WriteCommand refuses any command while the status is not msReady, and FreeQuery would
    // otherwise wait for rows that have already ended.
    fsession->status = msReady;
    frowBuffer = nullptr;
    frowLength = 0;
    feof = true;
    return false;
}

// A prepared result points the caller at its own FBinds, whatever was passed in. A text result
// fills the caller's binds, and null there raises CR_NULL_POINTER.
void TMySqlResultSet::Decode(TMySqlBinds*& resultBinds, int rowLength) {
    if (FIsPrepared) {
        resultBinds = FBinds.get();
        DecodeBinaryRow(frowBuffer, rowLength, ffields.Infos(), resultBinds);
    } else {
        DecodeTextRow(frowBuffer, rowLength, resultBinds);
    }
    resultBinds->Buffer = frowBuffer;
}

bool TMySqlResultSet::Fetch(TMySqlBinds*& resultBinds) {
    platform::Assert(fsession != nullptr);
    if (feof || !ReadNextRow()) return false;
    Decode(resultBinds, frowLength);
    return true;
}

// Receives nothing and leaves feof alone: index must name a row the net already holds.
bool TMySqlResultSet::ReadRow(TMySqlBinds*& resultBinds, int index) {
    platform::Assert(fsession != nullptr);
    frowBuffer = fsession->net.GetRows(index);
    frowLength = fsession->net.GetRowLength(index);
    Decode(resultBinds, frowLength);
    return true;
}

}  // namespace dal
