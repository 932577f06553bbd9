/*
 * Frames the MySQL wire protocol over the channel Fvio: it builds outgoing packets in a row
 * stream, splits and optionally compresses them, and receives packets into a ring of row streams.
 * A command starts with NewCommand, is filled by the writers and leaves through Send; answers come
 * in through the receive methods and are taken apart by the readers. With a single row stream, a
 * packet that lies whole in the channel's read-ahead is read in place, and FInPlace then stands in
 * for the stream until the next receive or Clear. FPacketNumber and FComprPacketNumber are shared
 * by both directions, so sends and receives must follow the protocol's order.
 */
#include "mysql/MySqlNet.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "foundation/MemUtils.h"
#include "mysql/MySqlProtocol.h"
#include "platform/Guards.h"
#include "platform/TextConvert.h"

namespace dal {

using platform::Format;

namespace {

constexpr int SkipBufferSize = 65536;
// A compressed frame's header is a packet header, holding the compressed length and sequence
// number, followed by the three-byte uncompressed length.
constexpr int CompressedHeaderSize = NET_HEADER_SIZE + COMP_HEADER_SIZE;
constexpr int ReceivePieceSize = 1 << 16;
constexpr int MaxInflateRatio = 1032;

// Writes the low 24 bits, lowest byte first; higher bits are dropped, so callers keep the value
// within MAX_PACKET_LENGTH.
void PutInt24(uint8_t* p, int value) {
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
    p[2] = uint8_t(value >> 16);
}

int GetInt24(const uint8_t* p) {
    return int(ReadLE(p, 3));
}

}  // namespace

TMySqlNet::TMySqlNet() {
    // One row stream exists from the start, since the writers and Clear work on the current row
    // without a check; SetRowCount refuses a count below one.
    FRows.push_back(std::make_unique<MemoryStream>(NET_BUFFER_SIZE));
}

TMySqlNet::~TMySqlNet() {
    // An exception leaving a destructor would end the process.
    try {
        Close();
    } catch (...) {
    }
}

void TMySqlNet::Close() {
    // The pointer leads into the channel's read-ahead, which must not be used once Fvio is let go
    // below.
    FInPlace = nullptr;
    for (auto& row : FRows) {
        row->Close();
        row->SetPosition(0);
        row->SetLength(0);
    }
    FCompressBuffer = {};
    FCompressPos = 0;
    FCompressIn = {};
    FCompressOut = {};
    FRowNo = 0;
    FReceivedRowCount = 0;
    Fvio.reset();
}

void TMySqlNet::Clear() {
    FInPlace = nullptr;
    FPacketContinues = false;
    SetRowCount(1);
    // Leaves room for the packet header in front of the payload. WriteHeader fills it in when the
    // length is known, so header and payload can go out in one write.
    Current().SetLength(NET_HEADER_SIZE);
    Current().SetPosition(NET_HEADER_SIZE);
}

void TMySqlNet::NewCommand() {
    // Each command restarts the numbering at 0, for packets and for compressed frames alike; the
    // answer carries on from there.
    FPacketNumber = 0;
    FComprPacketNumber = 0;
    Clear();
}

// Moves the packet read in place into its row stream together with the read position, so that
// readers carry on where they were.
void TMySqlNet::KeepInStream() {
    const uint8_t* packet = FInPlace;
    FInPlace = nullptr;
    MemoryStream& row = *FRows[FRowNo];
    row.SetPosition(0);
    row.SetLength(0);
    if (FInPlaceLength > 0)
        std::memcpy(row.ExtendForOverwrite(FInPlaceLength), packet, size_t(FInPlaceLength));
    row.SetPosition(FInPlacePosition);
}

void TMySqlNet::SetPosition(int value) {
    if (FInPlace && value >= 0 && value <= FInPlaceLength)
        FInPlacePosition = value;
    else
        Current().SetPosition(value);
}

void TMySqlNet::SetRowCount(int value) {
    // The packet read last stays readable in the first row stream. One read in place is the
    // first one's already (it is read in place only while there is one), and stays so while
    // there is still one.
    if (FInPlace && value != 1) KeepInStream();
    if (value != int(FRows.size())) {
        if (value <= 0) throw ArgumentException();
        // Shrinking destroys the streams at the end and growing leaves null entries, which the
        // loop below fills.
        FRows.resize(size_t(value));
        for (auto& row : FRows)
            if (!row) row = std::make_unique<MemoryStream>(0);
    }
    FRowNo = 0;
    FReceivedRowCount = 0;
    // Makes the next receive fill row 0 instead of stepping on to row 1.
    FFirstPacket = true;
}

const uint8_t* TMySqlNet::GetRows(int index) {
    platform::Assert(index >= 0 && index < int(FRows.size()));
    // A row that exists but has not been filled since the ring last started over is refused, so
    // old contents are not handed out as a new record.
    if (index >= FReceivedRowCount) throw ArgumentException(u"Invalid record number");
    if (FInPlace && index == FRowNo) return FInPlace;
    return FRows[size_t(index)]->GetBuffer().data();
}

int TMySqlNet::GetRowLength(int index) {
    // Called for its index checks alone.
    GetRows(index);
    if (FInPlace && index == FRowNo) return FInPlaceLength;
    return FRows[size_t(index)]->GetLength();
}

// ---------------------------------------------------------------- writers

void TMySqlNet::WriteLE(uint64_t value, int size) {
    uint8_t bytes[8];
    // Lowest byte first whatever the machine's own byte order; size may be at most 8.
    for (int i = 0; i < size; ++i) bytes[i] = uint8_t(value >> (8 * i));
    Current().Write(bytes, 0, size);
}

void TMySqlNet::WriteDouble(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    WriteLE(bits, 8);
}

void TMySqlNet::WriteBytes(const TBytes& value, int offset, int count) {
    Current().Write(value, offset, count);
}

// The text is converted to the ANSI code page first, so the bytes sent can differ in number from
// the characters given.
void TMySqlNet::WriteString(const String& value) {
    WriteString(platform::UnicodeToAnsi(value));
}

void TMySqlNet::WriteString(const AnsiString& bytes) {
    Current().Write(bytes.data(), 0, int(bytes.size()));
    WriteByte(0);
}

void TMySqlNet::WriteFieldLength(int64_t length) {
    // Picks the shortest form: a length of 300 goes out as the two-byte marker, 0x2C, 0x01. The
    // limits are inclusive, so 65535 still takes two bytes, 65536 takes three and 16777216 takes
    // eight.
    if (length <= MaxOneByteLength) {
        WriteByte(uint8_t(length));
    } else if (length <= 0xFFFF) {
        WriteByte(TwoByteMarker);
        WriteLE(uint64_t(length), 2);
    } else if (length > 0xFFFFFF) {
        WriteByte(EightByteMarker);
        WriteLE(uint64_t(length), 8);
    } else {
        WriteByte(ThreeByteMarker);
        WriteLE(uint64_t(length), 3);
    }
}

void TMySqlNet::Fill(uint8_t pattern, int count) {
    if (count <= 0) return;
    std::vector<uint8_t> bytes(size_t(count), pattern);
    Current().Write(bytes.data(), 0, count);
}

// ---------------------------------------------------------------- readers

TPacketReader TMySqlNet::Reader() {
    // The reader works on its own copy of the position. A method that uses it must store the new
    // position with SetReadPosition, or the next read starts at the same place again.
    if (FInPlace) return TPacketReader(FInPlace, FInPlaceLength, FInPlacePosition);
    MemoryStream& row = Current();
    int end = std::min(row.GetLength(), int(row.GetBuffer().size()));
    int position = row.GetPosition();
    // A position outside the received bytes would make the reader start beyond the buffer.
    if (position < 0 || position > end) RaiseMalformedPacket();
    return TPacketReader(row.GetBuffer().data(), end, position);
}

void TMySqlNet::SetReadPosition(int position) {
    if (FInPlace)
        FInPlacePosition = position;
    else
        Current().SetPosition(position);
}

// The result points into the packet itself, so it must be used or copied before the next receive
// or change of the row. The position is stored after the reader has succeeded; an exception leaves
// it where it was.
const uint8_t* TMySqlNet::Take(int count) {
    TPacketReader reader = Reader();
    const uint8_t* p = reader.Take(count);
    SetReadPosition(reader.Position());
    return p;
}

uint64_t TMySqlNet::ReadLE(int size) {
    return dal::ReadLE(Take(size), size);
}

uint8_t TMySqlNet::ReadByte() {
    return *Take(1);
}

double TMySqlNet::ReadDouble() {
    uint64_t bits = ReadLE(8);
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

void TMySqlNet::ReadBytes(TBytes& buffer, int offset, int count) {
    // The sum is formed in size_t, because offset 2147483647 plus count 1 would overflow an int.
    if (offset < 0 || count < 0 || size_t(offset) + size_t(count) > buffer.size())
        throw ArgumentException();
    ReadBytes(buffer.data(), offset, count);
}

// This overload cannot check the target: the caller guarantees room for offset + count bytes.
void TMySqlNet::ReadBytes(void* buffer, int offset, int count) {
    const uint8_t* p = Take(count);
    if (count > 0) std::memcpy(static_cast<uint8_t*>(buffer) + offset, p, size_t(count));
}

AnsiString TMySqlNet::ReadString(int length) {
    const uint8_t* p = Take(length);
    return AnsiString(reinterpret_cast<const char*>(p), size_t(length));
}

AnsiString TMySqlNet::ReadString() {
    TPacketReader reader = Reader();
    AnsiString text = reader.ReadZeroTerminated();
    SetReadPosition(reader.Position());
    return text;
}

int64_t TMySqlNet::ReadFieldLength() {
    TPacketReader reader = Reader();
    int64_t length = reader.ReadLengthEncoded();
    SetReadPosition(reader.Position());
    return length;
}

int64_t TMySqlNet::ReadFieldCount() {
    TPacketReader reader = Reader();
    const uint64_t count = reader.ReadLengthEncodedCount();
    SetReadPosition(reader.Position());
    return int64_t(count);
}

void TMySqlNet::ReadError() {
    // The first byte is consumed even when it is no error marker, so a caller that goes on reading
    // starts at the second byte.
    if (ReadByte() != ErrorMarker) return;
    int code = ReadUInt16();
    String message = ServerMessageText(ReadString());
    // The flag marks the error as the server's own, unlike the link errors raised in this layer.
    throw EMySqlException(code, message, true);
}

// ---------------------------------------------------------------- transfer

void TMySqlNet::CheckLink() const {
    // This is also the state after Close: a later transfer raises "gone away" instead of reaching
    // through a null channel.
    if (!Fvio) throw EMySqlException(CR_SERVER_GONE_ERROR);
}

void TMySqlNet::ReadExact(void* buffer, int offset, int count) {
    CheckLink();
    int n;
    try {
        n = Fvio->Read(static_cast<uint8_t*>(buffer), offset, count);
    } catch (const SocketException& e) {
        // A channel closed under the reader: the connection is lost like on a short read.
        throw EMySqlException(CR_SERVER_LOST, e.Message());
    }
    // A short read counts as a lost connection, so callers can rely on having all count bytes once
    // this returns.
    if (n != count) throw EMySqlException(CR_SERVER_LOST, Fvio->GetLastError());
}

void TMySqlNet::WriteExact(const void* buffer, int offset, int count) {
    CheckLink();
    int n;
    try {
        n = Fvio->Write(static_cast<const uint8_t*>(buffer), offset, count);
    } catch (const SocketException& e) {
        throw EMySqlException(CR_SERVER_LOST, e.Message());
    }
    if (n != count) throw EMySqlException(CR_SERVER_LOST, Fvio->GetLastError());
}

void TMySqlNet::WriteHeader(int length) {
    uint8_t* p = Current().GetBuffer().data();
    PutInt24(p, length);
    // The number is one byte on the wire, so 255 is followed by 0.
    p[3] = FPacketNumber++;
}

void TMySqlNet::WritePacket(const void* buffer, int offset, int count) {
    if (!FCompress) {
        WriteExact(buffer, offset, count);
        return;
    }
    // A frame's lengths have 24 bits: a packet just under the maximum with its header, or a
    // longer run, goes out in several frames.
    do {
        // A payload of MAX_PACKET_LENGTH - 1 with its 4-byte header makes one frame of
        // MAX_PACKET_LENGTH bytes and one of 3. The loop tests at the end, so a count of 0 still
        // sends one empty frame.
        int part = std::min(count, MAX_PACKET_LENGTH);
        WriteFrame(buffer, offset, part);
        offset += part;
        count -= part;
    } while (count > 0);
}

void TMySqlNet::WriteFrame(const void* buffer, int offset, int count) {
    const uint8_t* source = static_cast<const uint8_t*>(buffer) + offset;
    int stored = 0;  // uncompressed length for the header, 0 when stored
    int blockSize = CompressedHeaderSize + count;
    // Short data is stored as it is; compressing it would hardly pay for the effort.
    if (count > MIN_COMPRESS_LENGTH) {
        CheckCompressorLinked();
        // Deflate can make incompressible data slightly larger, hence the spare room: 1000 bytes
        // get a capacity of 1212.
        int capacity = count + count / 5 + 12;
        FCompressOut.resize(size_t(CompressedHeaderSize) + size_t(capacity));
        int compressed = capacity;
        try {
            CompressBuffer(FCompressOut.data() + CompressedHeaderSize, compressed, source, count);
        } catch (const platform::Exception&) {
            // A failed compression is not an error for the caller: the zero sends the frame
            // stored.
            compressed = 0;
        }
        // A frame's length field has 24 bits: output that cannot fit goes out stored.
        if (compressed > 0 && compressed <= MAX_PACKET_LENGTH) {
            stored = count;
            blockSize = CompressedHeaderSize + compressed;
        }
    }
    // Rebuilds the frame from the source, overwriting whatever a failed or oversized compression
    // left in the buffer.
    if (stored == 0) {
        FCompressOut.resize(size_t(blockSize));
        if (count > 0)
            std::memcpy(FCompressOut.data() + CompressedHeaderSize, source, size_t(count));
    }
    uint8_t* header = FCompressOut.data();
    // For 1000 bytes compressed to 300, the header holds 300, the frame number and 1000; a stored
    // frame has 0 in the last field, which tells the receiver not to inflate.
    PutInt24(header, blockSize - CompressedHeaderSize);
    header[3] = FComprPacketNumber++;
    PutInt24(header + 4, stored);
    WriteExact(FCompressOut.data(), 0, blockSize);
}

void TMySqlNet::SendStream() {
    MemoryStream& row = Current();
    int payload = row.GetLength() - NET_HEADER_SIZE;
    const uint8_t* data = row.GetBuffer().data();
    if (payload < MAX_PACKET_LENGTH) {
        WriteHeader(payload);
        WritePacket(data, 0, row.GetLength());
        return;
    }
    // A payload built with the plain writers may pass one packet: split it as the protocol
    // requires, ending with a shorter (possibly empty) packet.
    int offset = NET_HEADER_SIZE;
    for (;;) {
        // A payload of 2 * MAX_PACKET_LENGTH + 5 goes out as two full packets and one of 5 bytes.
        // An exact multiple ends with an empty packet, since a full one tells the receiver that
        // more follows.
        int part = std::min(payload, MAX_PACKET_LENGTH);
        uint8_t header[NET_HEADER_SIZE];
        PutInt24(header, part);
        header[3] = FPacketNumber++;
        // The stream has room for just one header, at its front, so the split packets send theirs
        // separately.
        WritePacket(header, 0, NET_HEADER_SIZE);
        WritePacket(data, offset, part);
        offset += part;
        payload -= part;
        if (part < MAX_PACKET_LENGTH) break;
    }
}

void TMySqlNet::Send() {
    // After a packet of the maximum length the payload ends with a shorter one, even empty.
    if (Current().GetLength() > NET_HEADER_SIZE || FPacketContinues) {
        SendStream();
        Clear();
    }
    // The reply's first packet carries the next compressed sequence number.
    if (FCompress) FPacketNumber = FComprPacketNumber;
}

void TMySqlNet::SendEmpty() {
    // Acts only when nothing has been written; the server then gets a bare header with length 0,
    // which Send would have held back.
    if (Current().GetLength() == NET_HEADER_SIZE) {
        SendStream();
        Clear();
    }
    if (FCompress) FPacketNumber = FComprPacketNumber;
}

// Sends one packet of exactly MAX_PACKET_LENGTH, so the caller must pass the count that completes
// what the stream already holds. The start of the data is copied behind the header up to
// NET_BUFFER_SIZE, to leave in one write; the rest goes straight from the caller's buffer.
void TMySqlNet::SendFullPacket(const uint8_t* buffer, int offset, int count) {
    MemoryStream& row = Current();
    if (row.GetLength() < NET_BUFFER_SIZE) {
        int n = std::min(NET_BUFFER_SIZE - row.GetLength(), count);
        row.SetPosition(row.GetLength());
        row.Write(buffer, offset, n);
        offset += n;
        count -= n;
    }
    // Announces the full packet although the stream holds only its beginning; the write after
    // Clear must deliver the remainder.
    WriteHeader(MAX_PACKET_LENGTH);
    WritePacket(row.GetBuffer().data(), 0, row.GetLength());
    Clear();
    if (count > 0) WritePacket(buffer, offset, count);
}

void TMySqlNet::WriteOrSendBytes(const void* buffer, int offset, int count) {
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    int64_t held = Current().GetLength() - NET_HEADER_SIZE;
    // Plain writes already passed one packet: Send splits the whole.
    if (held >= MAX_PACKET_LENGTH) {
        WriteBytes(bytes, offset, count);
        return;
    }
    // Summed in 64 bits, as held and count together can pass the range of int.
    int64_t total = held + count;
    bool fullPacketSent = false;
    while (total >= MAX_PACKET_LENGTH) {
        // With 10 bytes held and count = MAX_PACKET_LENGTH + 5, the first MAX_PACKET_LENGTH - 10
        // bytes complete a packet and the remaining 15 are kept in the stream for the next one.
        int n = int(MAX_PACKET_LENGTH - held);
        SendFullPacket(bytes, offset, n);
        offset += n;
        total -= MAX_PACKET_LENGTH;
        held = 0;
        fullPacketSent = true;
    }
    // The length of the packet that holds the rest is known only once the command is
    // written whole: what a caller writes next belongs to it too.
    if (total > held) WriteBytes(bytes, offset, int(total - held));
    // Must come after the loop, because SendFullPacket clears the flag through Clear. Send relies
    // on it to end the payload with a shorter packet even when no bytes remain.
    if (fullPacketSent) FPacketContinues = true;
}

namespace {

// Apart from the check, so that the check stays small enough to inline on every packet.
[[noreturn]] void RaiseOutOfOrder(uint8_t received, uint8_t expected) {
    throw EMySqlException(
        ER_NET_PACKETS_OUT_OF_ORDER,
        Format(u"ReceiveHeader: Net packets out of order: received[%d], expected[%d]",
               {int(received), int(expected)}));
}

}  // namespace

void TMySqlNet::CheckPacketNumber(uint8_t received) {
    uint8_t expected = FPacketNumber;
    // The counters move on before the comparison, and the compressed counter follows, so a packet
    // sent next within the same command continues the received numbering.
    ++FPacketNumber;
    FComprPacketNumber = FPacketNumber;
    if (received != expected) RaiseOutOfOrder(received, expected);
}

int TMySqlNet::ReceiveHeader() {
    CheckLink();
    ReadPacketData(FHeader, 0, NET_HEADER_SIZE);
    // Under compression the frame's number is checked in ReceiveCompHeader instead, and
    // FPacketNumber counts frames rather than the packets inside them.
    if (!FCompress) CheckPacketNumber(FHeader[3]);
    return GetInt24(FHeader);
}

int TMySqlNet::ReceiveCompHeader(int& uncompressedLength) {
    CheckLink();
    platform::Assert(FCompress);
    // Read straight from the channel: ReadPacketData would look for these bytes inside a frame.
    ReadExact(FCompressHeader, 0, CompressedHeaderSize);
    uint8_t expected = FPacketNumber;
    uint8_t received = FCompressHeader[3];
    ++FPacketNumber;
    FComprPacketNumber = FPacketNumber;
    if (received != expected)
        throw EMySqlException(
            ER_NET_PACKETS_OUT_OF_ORDER,
            Format(u"ReceiveCompHeader: Net packets out of order: received[%d], expected[%d]",
                   {int(received), int(expected)}));
    uncompressedLength = GetInt24(FCompressHeader + 4);
    return GetInt24(FCompressHeader);
}

void TMySqlNet::ReadCompressedFrame() {
    int uncompressed = 0;
    int length = ReceiveCompHeader(uncompressed);
    FCompressPos = 0;
    // Grows with the bytes that arrive, so a header alone cannot claim a large buffer.
    auto readFrame = [this, length](std::vector<uint8_t>& into) {
        into.clear();
        for (int left = length; left > 0;) {
            int piece = std::min(left, ReceivePieceSize);
            size_t at = into.size();
            into.resize(at + size_t(piece));
            ReadExact(into.data(), int(at), piece);
            left -= piece;
        }
    };
    // An uncompressed length of 0 marks a stored frame, whose bytes are the data themselves.
    if (uncompressed < 1) {
        readFrame(FCompressBuffer);
        return;
    }
    // Deflate cannot expand data by more than about 1032 times: a larger claim is bogus.
    if (int64_t(uncompressed) > int64_t(length) * MaxInflateRatio + 64) RaiseMalformedPacket();
    readFrame(FCompressIn);
    FCompressBuffer.resize(size_t(uncompressed));
    int produced = uncompressed;
    try {
        UncompressBuffer(FCompressBuffer.data(), produced, FCompressIn.data(), length);
    } catch (const platform::Exception&) {
        FCompressBuffer.clear();
        throw EMySqlException(ER_NET_UNCOMPRESS_ERROR);
    }
    // Fewer bytes than the header announced would leave stale bytes posing as data.
    if (produced != uncompressed) {
        FCompressBuffer.clear();
        RaiseMalformedPacket();
    }
}

void TMySqlNet::ReadPacketData(void* buffer, int offset, int count) {
    if (!FCompress) {
        ReadExact(buffer, offset, count);
        return;
    }
    // A packet may span several frames, and one frame may hold several packets.
    uint8_t* out = static_cast<uint8_t*>(buffer) + offset;
    while (count > 0) {
        // If a header needs 4 bytes and the frame has 3 left, those are copied, the next frame is
        // read and the last byte comes from there. An empty frame just leads to another round.
        int available = int(FCompressBuffer.size()) - FCompressPos;
        if (available == 0) {
            try {
                ReadCompressedFrame();
            } catch (...) {
                // Half a frame must not be served as data by a later read.
                FCompressBuffer.clear();
                FCompressPos = 0;
                throw;
            }
            continue;
        }
        int n = std::min(available, count);
        std::memcpy(out, FCompressBuffer.data() + FCompressPos, size_t(n));
        FCompressPos += n;
        out += n;
        count -= n;
    }
    if (FCompressPos == int(FCompressBuffer.size())) {
        FCompressBuffer.clear();
        FCompressPos = 0;
    }
}

void TMySqlNet::ReceiveRow() {
    ReceiveRowUpTo(MAX_ALLOWED_PACKET, CR_NET_PACKET_TOO_LARGE);
}

void TMySqlNet::ReceiveSmallRow(int maxLength) {
    ReceiveRowUpTo(maxLength, CR_MALFORMED_PACKET);
}

void TMySqlNet::ReceiveRowUpTo(int maxLength, int tooLargeCode) {
    FInPlace = nullptr;
    // Rows are filled in turn. Stepping past the last one returns to row 0 and resets the count,
    // so the records of the previous round can no longer be fetched.
    if (FFirstPacket) {
        FFirstPacket = false;
    } else if (++FRowNo >= int(FRows.size())) {
        FRowNo = 0;
        FReceivedRowCount = 0;
    }
    // Stays -1 unless TakeBufferedPacket has already consumed the header; ReceivePacketPieces must
    // then not read another.
    int length = -1;
    const uint8_t* packet = TakeBufferedPacket(maxLength, tooLargeCode, length);
    // The read-ahead keeps its bytes until the next receive, as long as one row stream does.
    if (packet && FRows.size() == 1) {
        FInPlace = packet;
        FInPlaceLength = length;
        FInPlacePosition = 0;
    } else {
        // With several rows the packet is copied even if it was buffered whole, because a later
        // receive may reuse the read-ahead while this row is still in use.
        MemoryStream& row = *FRows[FRowNo];
        row.SetPosition(0);
        row.SetLength(0);
        if (packet) {
            if (length > 0) std::memcpy(row.ExtendForOverwrite(length), packet, size_t(length));
        } else {
            ReceivePacketPieces(row, maxLength, tooLargeCode, length);
        }
        row.SetPosition(0);
    }
    // The error is raised before the row is counted, so GetRows does not offer an error packet as
    // a record.
    if (GetLength() > 0 && GetRow()[0] == ErrorMarker) {
        ReadError();
        return;
    }
    ++FReceivedRowCount;
}

// Returns the payload when the whole packet lies in the read-ahead, otherwise null. On null,
// length tells how far it got: -1 means nothing was consumed, any other value that the header is
// read and the payload still waits in the channel.
const uint8_t* TMySqlNet::TakeBufferedPacket(int maxLength, int tooLargeCode, int& length) {
    // The read-ahead then holds compressed frames, not packets.
    if (FCompress) return nullptr;
    CheckLink();
    int available = 0;
    const uint8_t* packet = Fvio->PeekBuffered(available);
    if (available == 0) {
        // The first packet of an answer: reading its header receives what follows it as well,
        // mostly the whole packet. A failed read leaves the row empty, as a piecewise one does.
        try {
            length = ReceiveHeader();
            if (length > maxLength) throw EMySqlException(tooLargeCode);
        } catch (...) {
            FRows[FRowNo]->SetPosition(0);
            FRows[FRowNo]->SetLength(0);
            throw;
        }
        // Looked up again, since reading the header has refilled and advanced the read-ahead.
        packet = Fvio->PeekBuffered(available);
        if (length >= MAX_PACKET_LENGTH || length > available) return nullptr;
        Fvio->SkipBuffered(length);
        return packet;
    }
    // Not even a whole header is there; nothing is consumed and the reading path takes over.
    if (available < NET_HEADER_SIZE) return nullptr;
    const int buffered = GetInt24(packet);
    // A split packet, or one not yet whole, takes the reading path with its bound checks.
    if (buffered >= MAX_PACKET_LENGTH || buffered > available - NET_HEADER_SIZE) return nullptr;
    // Leaves FHeader as ReceiveHeader would, so both paths have the same effect on the object.
    std::memcpy(FHeader, packet, NET_HEADER_SIZE);
    Fvio->SkipBuffered(NET_HEADER_SIZE);
    CheckPacketNumber(FHeader[3]);
    if (buffered > maxLength) throw EMySqlException(tooLargeCode);
    Fvio->SkipBuffered(buffered);
    length = buffered;
    return packet + NET_HEADER_SIZE;
}

// Consumes a run of packets known in advance with a single comparison. On false nothing has been
// consumed and no counter has moved, so the caller can receive the packets the usual way.
bool TMySqlNet::SkipBufferedPacketsEqualTo(const uint8_t* expected, int size, int count) {
    if (FCompress || !Fvio || count <= 0 || size <= 0) return false;
    int available = 0;
    const uint8_t* buffered = Fvio->PeekBuffered(available);
    if (available < size) return false;
    // The run must be `count` whole packets numbered as the receiver would check them; the
    // walk reads only the expected headers, the comparison then covers the received ones.
    uint8_t number = FPacketNumber;
    int at = 0, last = 0;
    for (int i = 0; i < count; ++i, ++number) {
        // The numbers are tested against the receiver's own counter, so a run prepared for another
        // place in the sequence does not match.
        if (size - at < NET_HEADER_SIZE || expected[at + 3] != number) return false;
        const int length = GetInt24(expected + at);
        if (length >= MAX_PACKET_LENGTH || length > size - at - NET_HEADER_SIZE) return false;
        last = at;
        at += NET_HEADER_SIZE + length;
    }
    // The packets must fill the expected bytes exactly: two with 5-byte payloads need a size of
    // 18. Equal bytes then prove the received headers good as well.
    if (at != size || std::memcmp(buffered, expected, size_t(size)) != 0) return false;
    std::memcpy(FHeader, expected + last, NET_HEADER_SIZE);
    Fvio->SkipBuffered(size);
    // The counters end up as if the packets had been received one by one.
    FPacketNumber = number;
    FComprPacketNumber = number;
    return true;
}

void TMySqlNet::ReceivePacketPieces(MemoryStream& row, int maxLength, int tooLargeCode,
                                    int headerLength) {
    int total = 0;
    // Room taken for a piece that never arrived must not be served as data.
    platform::ScopeExit trim([&] { row.SetLength(total); });
    int length;
    do {
        // The header handed in serves the first packet only; the exchange resets it, so
        // continuation packets have theirs read here.
        length = headerLength >= 0 ? std::exchange(headerLength, -1) : ReceiveHeader();
        // The limit covers the joined payload, not each packet, and subtracting avoids an overflow
        // of total + length.
        if (length > maxLength - total) throw EMySqlException(tooLargeCode);
        // Grows with the bytes that arrive, so a header alone cannot claim 16 MB.
        for (int left = length; left > 0;) {
            int piece = std::min(left, ReceivePieceSize);
            ReadPacketData(row.ExtendForOverwrite(piece), 0, piece);
            // Raised only after the piece has arrived, which is what lets the trim above cut off
            // room that was never filled.
            total += piece;
            left -= piece;
        }
    } while (length == MAX_PACKET_LENGTH);
    trim.Release();
}

// Reads a row and discards it, continuation packets included, while still raising a server error.
// row0 gets the first byte, or 0 for an empty row. The result is the length of the last packet, so
// a row of MAX_PACKET_LENGTH + 5 bytes returns 5.
int TMySqlNet::SkipRow(uint8_t& row0) {
    FInPlace = nullptr;
    // Allocated on the first skip and kept for later ones.
    if (FSkipBuffer.empty()) FSkipBuffer.resize(SkipBufferSize);
    row0 = 0;
    bool first = true;
    int length;
    do {
        length = ReceiveHeader();
        int left = length;
        while (left > 0) {
            int piece = std::min(left, SkipBufferSize);
            ReadPacketData(FSkipBuffer.data(), 0, piece);
            left -= piece;
            if (first) {
                row0 = FSkipBuffer[0];
                if (row0 == ErrorMarker) {
                    // ReadError takes its bytes from the current row, so the piece is moved there
                    // first; with FInPlace cleared above, the readers do use the stream.
                    MemoryStream& row = Current();
                    row.SetPosition(0);
                    row.SetLength(0);
                    row.Write(FSkipBuffer.data(), 0, piece);
                    row.SetPosition(0);
                    ReadError();
                }
            }
            first = false;
        }
        // Also covers a packet without bytes, where the inner loop does not run.
        first = false;
    } while (length == MAX_PACKET_LENGTH);
    return length;
}

}  // namespace dal
