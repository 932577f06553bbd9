#pragma once

// Framing of the MySQL client/server protocol over a transport channel: packets of at most
// 0xFFFFFF bytes with a 3-byte length and a sequence byte, the optional compressed protocol,
// and little-endian readers and writers over the current packet.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CLRClasses.h"
#include "mysql/MySqlErrors.h"
#include "mysql/MySqlProtocol.h"
#include "net/CRVio.h"

namespace dal {

inline constexpr int NET_HEADER_SIZE = 4;
inline constexpr int COMP_HEADER_SIZE = 3;  // extra bytes: a compressed header has 7
inline constexpr int NET_BUFFER_SIZE = 8192;
inline constexpr int MAX_ALLOWED_PACKET = 0x40000000;  // announced in the handshake
inline constexpr int MAX_PACKET_LENGTH = 0xFFFFFF;
inline constexpr uint32_t NULL_LENGTH = 0xFFFFFFFF;
// Payloads of this size or less go out stored in a compressed frame.
inline constexpr int MIN_COMPRESS_LENGTH = 50;

class TMySqlNet {
public:
    TMySqlNet();
    TMySqlNet(const TMySqlNet&) = delete;
    TMySqlNet& operator=(const TMySqlNet&) = delete;
    ~TMySqlNet();

    void Close();
    void Clear();
    void NewCommand();

    bool GetCompress() const { return FCompress; }
    void SetCompress(bool value) { FCompress = value; }
    TCRVio* GetVio() const { return Fvio.get(); }
    // A packet read in place in the old channel's read-ahead is kept in the row stream first.
    void SetVio(std::unique_ptr<TCRVio> value) {
        if (FInPlace) KeepInStream();
        Fvio = std::move(value);
    }

    // The current packet: its bytes, length and position. With one row stream a packet that
    // arrived whole is read where it lies in the channel's read-ahead, valid until the next
    // receive; anything that writes or keeps several packets copies it into the row stream.
    const uint8_t* GetRow() const {
        return FInPlace ? FInPlace : FRows[FRowNo]->GetBuffer().data();
    }
    int GetLength() const { return FInPlace ? FInPlaceLength : FRows[FRowNo]->GetLength(); }
    void SetLength(int value) { Current().SetLength(value); }
    int GetPosition() const { return FInPlace ? FInPlacePosition : FRows[FRowNo]->GetPosition(); }
    void SetPosition(int value);
    int GetRowCount() const { return int(FRows.size()); }
    void SetRowCount(int value);
    // A received packet kept in row stream `index`.
    const uint8_t* GetRows(int index);
    int GetRowLength(int index);
    int GetReceivedRowCount() const { return FReceivedRowCount; }
    void SetEof() { --FReceivedRowCount; }

    // Writers append at the position of the current row stream.
    void WriteByte(uint8_t value) { Current().WriteByte(value); }
    void WriteBool(bool value) { WriteByte(value ? 1 : 0); }
    void WriteInt16(int32_t value) { WriteLE(uint64_t(uint32_t(value)), 2); }
    void WriteInt24(int32_t value) { WriteLE(uint64_t(uint32_t(value)), 3); }
    void WriteInt32(int32_t value) { WriteLE(uint64_t(uint32_t(value)), 4); }
    void WriteInt64(int64_t value) { WriteLE(uint64_t(value), 8); }
    void WriteDouble(double value);
    void WriteBytes(const TBytes& value) { WriteBytes(value.data(), 0, int(value.size())); }
    void WriteBytes(const TBytes& value, int offset, int count);
    void WriteBytes(const void* buffer, int offset, int count) {
        Current().Write(buffer, offset, count);
    }
    // The text in the ANSI code page, then a 0 byte.
    void WriteString(const String& value);
    // The bytes as they are, then a 0 byte.
    void WriteString(const AnsiString& bytes);
    void WriteFieldLength(int64_t length);
    void Fill(uint8_t pattern, int count);
    // Appends with packet splitting: each packet of the maximum length leaves at once, its
    // bytes beyond the 8 KB buffer without a copy; the rest waits in the buffer for Send.
    void WriteOrSendBytes(const void* buffer, int offset, int count);

    // Readers consume from the position of the current row stream. A read past the end of
    // the packet raises client error 2027 ("Malformed packet").
    uint8_t ReadByte();
    int16_t ReadInt16() { return int16_t(ReadLE(2)); }
    uint16_t ReadUInt16() { return uint16_t(ReadLE(2)); }
    int32_t ReadInt24() { return int32_t(ReadLE(3)); }
    int32_t ReadInt32() { return int32_t(ReadLE(4)); }
    int64_t ReadInt64() { return int64_t(ReadLE(8)); }
    double ReadDouble();
    void ReadBytes(TBytes& buffer, int offset, int count);
    void ReadBytes(void* buffer, int offset, int count);
    AnsiString ReadString(int length);
    // Up to a 0 byte (consumed) or the end of the packet.
    AnsiString ReadString();
    // -1 for the NULL marker; 0xFF raises 2027.
    int64_t ReadFieldLength();
    // An OK packet's count, its unsigned value in the signed type's bits as the client
    // library's calls give it.
    int64_t ReadFieldCount();
    void ReadError();

    void Send();
    void SendEmpty();
    void ReceiveRow();
    // ReceiveRow for a packet that must not pass maxLength bytes: a longer one is refused
    // with 2027 before its payload is read.
    void ReceiveSmallRow(int maxLength);
    // Reads one packet without keeping it; row0 is its first byte. Returns the length of the
    // last physical packet.
    int SkipRow(uint8_t& row0);
    // Consumes the next `count` packets at once when they lie whole in the channel's
    // read-ahead and their bytes, headers included, are exactly `expected`: a run the caller
    // knows already needs no parse. Anything else consumes nothing and returns false, leaving
    // the packets to ReceiveRow. The expected headers must number the packets on from the
    // next sequence number, as received ones must.
    bool SkipBufferedPacketsEqualTo(const uint8_t* expected, int size, int count);
    // The sequence number of the packet received last.
    uint8_t GetLastPacketNumber() const { return FHeader[3]; }

private:
    // The current row stream, holding the current packet.
    MemoryStream& Current() {
        if (FInPlace) KeepInStream();
        return *FRows[FRowNo];
    }
    // Copies a packet read in place into the current row stream, position included.
    void KeepInStream();
    TPacketReader Reader();
    void SetReadPosition(int position);
    const uint8_t* Take(int count);
    uint64_t ReadLE(int size);
    void WriteLE(uint64_t value, int size);

    // Without a channel (closed after a failure) every transfer reports 2006.
    void CheckLink() const;
    void ReceiveRowUpTo(int maxLength, int tooLargeCode);
    // The payload of a plain packet lying whole in the channel's read-ahead, consumed there and
    // valid until the next receive; null leaves the rest to ReceivePacketPieces. With nothing
    // read ahead the header is read first, which fills the read-ahead: length is then the
    // packet's (also when null is returned), else -1.
    const uint8_t* TakeBufferedPacket(int maxLength, int tooLargeCode, int& length);
    // The packet's payload, after the header of its first piece when headerLength is not -1.
    void ReceivePacketPieces(MemoryStream& row, int maxLength, int tooLargeCode, int headerLength);
    void CheckPacketNumber(uint8_t received);
    void ReadExact(void* buffer, int offset, int count);
    void WriteExact(const void* buffer, int offset, int count);
    void WriteHeader(int length);
    void WritePacket(const void* buffer, int offset, int count);
    // One compressed frame of at most MAX_PACKET_LENGTH bytes.
    void WriteFrame(const void* buffer, int offset, int count);
    void SendStream();
    // A packet of the maximum length: the bytes held, then count bytes of the buffer.
    void SendFullPacket(const uint8_t* buffer, int offset, int count);
    int ReceiveHeader();
    int ReceiveCompHeader(int& uncompressedLength);
    void ReadPacketData(void* buffer, int offset, int count);
    void ReadCompressedFrame();

    std::unique_ptr<TCRVio> Fvio;
    std::vector<std::unique_ptr<MemoryStream>> FRows;
    // The current packet where it lies in the channel's read-ahead, or null when the row
    // stream holds it. Not owned: valid until the next receive.
    const uint8_t* FInPlace = nullptr;
    int FInPlaceLength = 0;
    int FInPlacePosition = 0;
    int FReceivedRowCount = 0;
    int FRowNo = 0;
    bool FFirstPacket = true;
    // A packet of the maximum length has left: Send ends the payload, with an empty packet
    // when nothing was written after it.
    bool FPacketContinues = false;
    // Uncompressed bytes of received frames not yet consumed.
    std::vector<uint8_t> FCompressBuffer;
    int FCompressPos = 0;
    std::vector<uint8_t> FCompressIn;   // compressed bytes of the frame being read
    std::vector<uint8_t> FCompressOut;  // frame being sent
    std::vector<uint8_t> FSkipBuffer;
    uint8_t FPacketNumber = 0;
    uint8_t FComprPacketNumber = 0;
    uint8_t FHeader[NET_HEADER_SIZE] = {};
    uint8_t FCompressHeader[NET_HEADER_SIZE + COMP_HEADER_SIZE] = {};
    bool FCompress = false;
};

}  // namespace dal
