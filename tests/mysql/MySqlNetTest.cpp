#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mysql/MySqlNet.h"
#include "platform/TextConvert.h"
#include "support/MySqlPackets.h"
#include "support/ScriptedChannel.h"

namespace {

using dal::EMySqlException;
using dal::TMySqlNet;
using testsupport::ScriptedChannel;
using Bytes = std::vector<uint8_t>;

constexpr int kMax = 0xFFFFFF;

std::string Utf8(const platform::String& s) {
    return platform::Utf16ToUtf8(s);
}

Bytes Payload(size_t n) {
    Bytes p(n);
    for (size_t i = 0; i < n; ++i) p[i] = uint8_t((i * 7 + i / 251) & 0xFF);
    return p;
}

// One compressed frame holding `content` (a run of ordinary packets or part of one).
Bytes CompressedFrame(uint8_t seq, const Bytes& content, bool deflate, int announced = -1) {
    Bytes body = content;
    int uncompressed = 0;
    if (deflate) {
        uLongf len = compressBound(content.size());
        body.resize(len);
        compress(body.data(), &len, content.data(), content.size());
        body.resize(len);
        uncompressed = int(content.size());
    }
    if (announced >= 0) uncompressed = announced;
    Bytes b = {uint8_t(body.size()),  uint8_t(body.size() >> 8),  uint8_t(body.size() >> 16), seq,
               uint8_t(uncompressed), uint8_t(uncompressed >> 8), uint8_t(uncompressed >> 16)};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

struct WirePacket {
    int length;
    int seq;
};

// Splits a plain packet stream into its headers; `payload` gets the joined payloads.
std::vector<WirePacket> ParsePackets(const Bytes& wire, Bytes* payload = nullptr) {
    std::vector<WirePacket> packets;
    size_t pos = 0;
    while (pos + 4 <= wire.size()) {
        int len = wire[pos] | (wire[pos + 1] << 8) | (wire[pos + 2] << 16);
        packets.push_back({len, wire[pos + 3]});
        if (pos + 4 + size_t(len) > wire.size()) {
            ADD_FAILURE() << "a packet passes the end of the stream";
            return packets;
        }
        if (payload)
            payload->insert(payload->end(), wire.begin() + pos + 4, wire.begin() + pos + 4 + len);
        pos += 4 + size_t(len);
    }
    EXPECT_EQ(pos, wire.size()) << "trailing bytes";
    return packets;
}

// Undoes the compressed framing with zlib itself; checks frame sequence numbers.
Bytes Inflate(const Bytes& wire, std::vector<int>* uncompressedLengths = nullptr) {
    Bytes plain;
    size_t pos = 0;
    int seq = 0;
    while (pos + 7 <= wire.size()) {
        int len = wire[pos] | (wire[pos + 1] << 8) | (wire[pos + 2] << 16);
        EXPECT_EQ(wire[pos + 3], uint8_t(seq++));
        int ulen = wire[pos + 4] | (wire[pos + 5] << 8) | (wire[pos + 6] << 16);
        if (uncompressedLengths) uncompressedLengths->push_back(ulen);
        if (pos + 7 + size_t(len) > wire.size()) {
            ADD_FAILURE() << "a frame passes the end of the stream";
            return plain;
        }
        const uint8_t* body = wire.data() + pos + 7;
        if (ulen == 0) {
            plain.insert(plain.end(), body, body + len);
        } else {
            Bytes out(static_cast<size_t>(ulen));
            uLongf outLen = out.size();
            EXPECT_EQ(uncompress(out.data(), &outLen, body, uLong(len)), Z_OK);
            EXPECT_EQ(outLen, uLongf(ulen));
            plain.insert(plain.end(), out.begin(), out.end());
        }
        pos += 7 + size_t(len);
    }
    EXPECT_EQ(pos, wire.size());
    return plain;
}

struct Net {
    TMySqlNet net;
    ScriptedChannel* channel;
    explicit Net(Bytes input = {}, bool compress = false) {
        auto ch = std::make_unique<ScriptedChannel>();
        if (!input.empty()) ch->Supply(std::move(input));
        channel = ch.get();
        net.SetVio(std::move(ch));
        net.NewCommand();
        net.SetCompress(compress);
    }
    Bytes Received() { return Bytes(net.GetRow(), net.GetRow() + net.GetLength()); }
};

int ErrorCodeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EMySqlException& e) {
        return e.ErrorCode();
    }
    return 0;
}

TEST(MySqlNetSend, LargePayloadsSplitAtTheMaximumPacketLength) {
    struct Case {
        size_t size;
        std::vector<int> lengths;
    };
    const Case cases[] = {
        {kMax, {kMax, 0}},
        {size_t(kMax) + 10, {kMax, 10}},
        {size_t(2) * kMax, {kMax, kMax, 0}},
        {8188, {8188}},  // fits the buffer: leaves with Send
        {20000, {20000}},
        {0, {0}},
    };
    for (bool compress : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.size) + (compress ? " compressed" : ""));
            Bytes payload = Payload(c.size);
            Net out({}, compress);
            out.net.WriteOrSendBytes(payload.data(), 0, int(payload.size()));
            if (c.size == 0)
                out.net.SendEmpty();
            else
                out.net.Send();
            Bytes wire = compress ? Inflate(out.channel->written) : out.channel->written;
            Bytes joined;
            auto packets = ParsePackets(wire, &joined);
            ASSERT_EQ(packets.size(), c.lengths.size());
            for (size_t i = 0; i < packets.size(); ++i) {
                EXPECT_EQ(packets[i].length, c.lengths[i]);
                EXPECT_EQ(packets[i].seq, int(i));
            }
            EXPECT_TRUE(joined == payload);

            // The other direction: what we sent reads back as one payload.
            Net in(out.channel->written, compress);
            in.channel->chunk = 70000;  // frames and packets arrive in pieces
            in.net.ReceiveRow();
            EXPECT_TRUE(in.Received() == payload);
        }
    }
}

// A large value may stand anywhere in a command: a statement's parameter is followed by the
// next ones, a BLOB goes out piece by piece. The bytes written after it belong to the same
// payload, which the packets carry whole and split only at the maximum length.
TEST(MySqlNetSend, BytesWrittenAfterALargeValueStayInItsPacket) {
    struct Piece {
        int size;
        bool large;  // through WriteOrSendBytes, else the plain writer
    };
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
        std::vector<int> lengths;
    };
    const Case cases[] = {
        {"value, then a parameter", {{1, false}, {20000, true}, {4, false}}, {20005}},
        {"BLOB pieces, then a parameter",
         {{1, false}, {20000, true}, {30000, true}, {4, false}},
         {50005}},
        {"value ending one byte short of a packet",
         {{1, false}, {kMax - 2, true}, {4, false}},
         {kMax, 3}},
        {"value filling a packet with the parameter",
         {{1, false}, {kMax - 5, true}, {4, false}},
         {kMax, 0}},
        {"value longer than a packet", {{1, false}, {kMax, true}, {4, false}}, {kMax, 5}},
        {"parameters pushing the buffer past a packet, then a value",
         {{1, false}, {kMax - 3, true}, {8, false}, {100, true}},
         {kMax, 106}},
    };
    for (bool compress : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (compress ? " compressed" : ""));
            Net out({}, compress);
            Bytes payload;
            uint8_t fill = 0;
            for (const Piece& p : c.pieces) {
                Bytes bytes = Payload(size_t(p.size));
                for (uint8_t& b : bytes) b ^= fill;
                ++fill;
                if (p.large)
                    out.net.WriteOrSendBytes(bytes.data(), 0, p.size);
                else
                    out.net.WriteBytes(bytes.data(), 0, p.size);
                payload.insert(payload.end(), bytes.begin(), bytes.end());
            }
            out.net.Send();
            Bytes wire = compress ? Inflate(out.channel->written) : out.channel->written;
            Bytes joined;
            auto packets = ParsePackets(wire, &joined);
            std::vector<int> lengths;
            lengths.reserve(packets.size());
            for (const WirePacket& p : packets) lengths.push_back(p.length);
            EXPECT_EQ(lengths, c.lengths);
            EXPECT_TRUE(joined == payload);

            Net in(out.channel->written, compress);
            in.net.ReceiveRow();
            EXPECT_TRUE(in.Received() == payload);
        }
    }
}

// A compressed frame says its lengths in 24 bits each: a packet just under the maximum length
// with its header passes that, deflated or stored, and must go out in two frames.
TEST(MySqlNetSend, CompressedFramesStayWithinTheirLengthFields) {
    Bytes noise(static_cast<size_t>(kMax));
    uint32_t state = 12345;
    for (uint8_t& b : noise) {
        state = state * 1103515245u + 12345u;
        b = uint8_t(state >> 24);
    }
    for (int size : {kMax - 3, kMax - 2, kMax - 1}) {
        for (bool deflatable : {true, false}) {
            SCOPED_TRACE(std::to_string(size) + (deflatable ? " deflatable" : " stored"));
            Bytes payload =
                deflatable ? Bytes(size_t(size), 'a') : Bytes(noise.begin(), noise.begin() + size);
            Net out({}, true);
            out.net.WriteBytes(payload.data(), 0, size);
            out.net.Send();
            Bytes joined;
            auto packets = ParsePackets(Inflate(out.channel->written), &joined);
            ASSERT_EQ(packets.size(), 1u);
            EXPECT_EQ(packets[0].length, size);
            EXPECT_TRUE(joined == payload);

            Net in(out.channel->written, true);
            in.net.ReceiveRow();
            EXPECT_TRUE(in.Received() == payload);
        }
    }
}

TEST(MySqlNetReceive, SequenceErrorsNameReceivedAndExpected) {
    Bytes plain =
        packets::Cat({packets::Frame(0, {1}), packets::Frame(1, {2}), packets::Frame(3, {3})});
    Net n(plain);
    n.net.ReceiveRow();
    n.net.ReceiveRow();
    try {
        n.net.ReceiveRow();
        FAIL();
    } catch (const EMySqlException& e) {
        EXPECT_EQ(e.ErrorCode(), 1156);
        EXPECT_EQ(Utf8(e.Message()),
                  "ReceiveHeader: Net packets out of order: received[3], expected[2]");
    }

    Net c(packets::Cat({CompressedFrame(0, packets::Frame(0, {1}), false),
                        CompressedFrame(2, packets::Frame(1, {2}), false)}),
          true);
    c.net.ReceiveRow();
    try {
        c.net.ReceiveRow();
        FAIL();
    } catch (const EMySqlException& e) {
        EXPECT_EQ(Utf8(e.Message()),
                  "ReceiveCompHeader: Net packets out of order: received[2], expected[1]");
    }
}

TEST(MySqlNetReceive, SequenceWrapsFrom255To0) {
    Bytes plain, framed;
    for (int i = 0; i < 300; ++i) {
        Bytes packet = packets::Frame(uint8_t(i), {1, uint8_t(i)});
        plain.insert(plain.end(), packet.begin(), packet.end());
        Bytes frame = CompressedFrame(uint8_t(i), packet, false);
        framed.insert(framed.end(), frame.begin(), frame.end());
    }
    for (bool compress : {false, true}) {
        Net n(compress ? framed : plain, compress);
        for (int i = 0; i < 300; ++i) {
            ASSERT_NO_THROW(n.net.ReceiveRow()) << i;
            n.net.ReadByte();
            EXPECT_EQ(n.net.ReadByte(), uint8_t(i));
        }
    }
}

TEST(MySqlNetReceive, OnePacketMaySpanSeveralFramesAndOneFrameHoldSeveralPackets) {
    Bytes big = Payload(1000);
    Bytes stream = packets::Cat({packets::Frame(0, big), packets::Frame(1, {7, 8})});
    // Cut the packet stream at odd places, mixing stored and deflated frames.
    Bytes a(stream.begin(), stream.begin() + 3), b(stream.begin() + 3, stream.begin() + 600),
        c(stream.begin() + 600, stream.end());
    Net n(packets::Cat({CompressedFrame(0, a, false), CompressedFrame(1, b, true),
                        CompressedFrame(2, c, true)}),
          true);
    n.net.ReceiveRow();
    EXPECT_TRUE(n.Received() == big);
    n.net.ReceiveRow();
    EXPECT_EQ(n.Received(), (Bytes{7, 8}));
}

TEST(MySqlNetReceive, BadCompressedFramesAreRefused) {
    Bytes packet = packets::Frame(0, Payload(200));
    struct Case {
        const char* name;
        Bytes wire;
        int code;
    };
    Bytes garbage = CompressedFrame(0, Payload(100), false, 300);  // "deflated" bytes that are not
    Bytes cut = CompressedFrame(0, packet, true);
    cut.resize(cut.size() - 5);
    const Case cases[] = {
        {"inflates to less than announced",
         CompressedFrame(0, packet, true, int(packet.size()) + 50), 2027},
        {"inflates to more than announced",
         CompressedFrame(0, packet, true, int(packet.size()) - 50), 1157},
        {"not deflate data", garbage, 1157},
        {"frame cut short", cut, 2013},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Net n(c.wire, true);
        EXPECT_EQ(ErrorCodeOf([&] { n.net.ReceiveRow(); }), c.code);
    }
}

TEST(MySqlNetSend, CompressionStartsAbove50Bytes) {
    struct Case {
        int payload;  // the frame also holds the 4-byte packet header
        bool deflated;
    };
    for (Case c : {Case{46, false}, Case{47, true}}) {
        SCOPED_TRACE(c.payload);
        Net n({}, true);
        Bytes payload(size_t(c.payload), 'a');
        n.net.WriteBytes(payload.data(), 0, c.payload);
        n.net.Send();
        std::vector<int> announced;
        Bytes plain = Inflate(n.channel->written, &announced);
        ASSERT_EQ(announced.size(), 1u);
        EXPECT_EQ(announced[0], c.deflated ? c.payload + 4 : 0);
        EXPECT_EQ(plain, packets::Frame(0, payload));
    }
}

TEST(MySqlNetSend, LargeValueGoesOutCompressed) {
    std::string text;
    while (text.size() < 100 * 1024) text += "riders, members and race entries; ";
    Net n({}, true);
    n.net.WriteByte(3);  // a query command
    n.net.WriteOrSendBytes(text.data(), 0, int(text.size()));
    n.net.Send();
    EXPECT_LT(n.channel->written.size(), text.size() / 4) << "sent without compressing";
    Bytes joined;
    auto packets = ParsePackets(Inflate(n.channel->written), &joined);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(joined[0], 3);
    EXPECT_EQ(std::string(joined.begin() + 1, joined.end()), text);

    Net back(n.channel->written, true);
    back.net.ReceiveRow();
    EXPECT_EQ(back.net.GetLength(), int(text.size()) + 1);
}

TEST(MySqlNetSend, CompressedReplyContinuesTheFrameSequence) {
    Net n({}, true);
    n.net.WriteByte(14);  // ping
    n.net.Send();
    // The reply's frame carries the next number after our one frame.
    n.channel->Supply(CompressedFrame(1, packets::Frame(1, {0, 0, 0, 2, 0, 0, 0}), false));
    EXPECT_NO_THROW(n.net.ReceiveRow());
}

TEST(MySqlNetRead, ReadsPastThePacketEndAreMalformed) {
    struct Case {
        const char* name;
        Bytes payload;
        std::function<void(TMySqlNet&)> read;
    };
    const Case cases[] = {
        {"8-byte integer on 7 bytes", Bytes(7, 1), [](TMySqlNet& n) { n.ReadInt64(); }},
        {"double on 7 bytes", Bytes(7, 1), [](TMySqlNet& n) { n.ReadDouble(); }},
        {"32-bit on 3 bytes", Bytes(3, 1), [](TMySqlNet& n) { n.ReadInt32(); }},
        {"byte at the end", Bytes{1}, [](TMySqlNet& n) { n.ReadByte(), n.ReadByte(); }},
        {"length byte 0xFF", Bytes{1, 0xFF, 0, 0},
         [](TMySqlNet& n) { n.ReadByte(), n.ReadFieldLength(); }},
        {"length cut short", Bytes{0xFC, 1}, [](TMySqlNet& n) { n.ReadFieldLength(); }},
        {"8-byte length cut short", Bytes{0xFE, 1, 2, 3},
         [](TMySqlNet& n) { n.ReadFieldLength(); }},
        {"string longer than packet", Bytes{'a', 'b', 'c'}, [](TMySqlNet& n) { n.ReadString(5); }},
        {"negative length", Bytes{'a'}, [](TMySqlNet& n) { n.ReadString(-1); }},
        {"bytes past end", Bytes(4, 0),
         [](TMySqlNet& n) {
             uint8_t b[8];
             n.ReadBytes(b, 0, 8);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Net n(packets::Frame(0, c.payload));
        n.net.ReceiveRow();
        EXPECT_EQ(ErrorCodeOf([&] { c.read(n.net); }), 2027);
    }
    // An error packet too short for its code.
    Net n(packets::Frame(0, {0xFF, 0x15}));
    EXPECT_EQ(ErrorCodeOf([&] { n.net.ReceiveRow(); }), 2027);
}

TEST(MySqlNetRead, LengthEncodedValuesAndStrings) {
    Net n(packets::Frame(0, {0xFB, 0xFC, 0x34, 0x12, 0xFD, 1, 2,   3,   0xFE, 1,   0,
                             0,    0,    0,    0,    0,    0, 'a', 'b', 0,    'c', 'd'}));
    n.net.ReceiveRow();
    EXPECT_EQ(n.net.ReadFieldLength(), -1);
    EXPECT_EQ(n.net.ReadFieldLength(), 0x1234);
    EXPECT_EQ(n.net.ReadFieldLength(), 0x030201);
    EXPECT_EQ(n.net.ReadFieldLength(), 1);
    EXPECT_EQ(n.net.ReadString(), "ab");
    EXPECT_EQ(n.net.ReadString(), "cd");  // no 0 byte: the rest of the packet
    EXPECT_EQ(n.net.ReadString(), "");    // at the end
}

TEST(MySqlNetWrite, FieldLengthEncodings) {
    struct Case {
        int64_t value;
        Bytes bytes;
    };
    const Case cases[] = {
        {250, {0xFA}},
        {251, {0xFC, 0xFB, 0x00}},
        {0xFFFF, {0xFC, 0xFF, 0xFF}},
        {0x10000, {0xFD, 0x00, 0x00, 0x01}},
        {0x1000000, {0xFE, 0, 0, 0, 1, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Net n;
        n.net.WriteFieldLength(c.value);
        EXPECT_EQ(Bytes(n.net.GetRow() + 4, n.net.GetRow() + n.net.GetLength()), c.bytes)
            << c.value;
    }
}

// The writers put their bytes straight into the row stream's room while it lasts and grow it
// when a value does not fit: the bytes are the same on both sides of the boundary.
TEST(MySqlNetWrite, ValuesCrossingTheEndOfTheRoomKeepTheirBytes) {
    for (int before : {0, 1, 2, 3, 4, 7, 8}) {
        SCOPED_TRACE(before);
        Net n;
        constexpr int room = dal::NET_BUFFER_SIZE - dal::NET_HEADER_SIZE;
        const Bytes fill = Payload(size_t(room - before));
        n.net.WriteBytes(fill.data(), 0, int(fill.size()));
        n.net.WriteInt32(0x11223344);
        n.net.WriteByte(0x55);
        n.net.WriteInt64(0x0102030405060708);
        n.net.WriteInt24(0xABCDEF);
        n.net.WriteBytes("xyz", 0, 3);
        const Bytes values = {0x44, 0x33, 0x22, 0x11, 0x55, 8,    7,   6,   5,  4,
                              3,    2,    1,    0xEF, 0xCD, 0xAB, 'x', 'y', 'z'};
        const Bytes expected = packets::Cat({fill, values});
        EXPECT_EQ(Bytes(n.net.GetRow() + 4, n.net.GetRow() + n.net.GetLength()), expected);
    }
}

TEST(MySqlNetReceive, ErrorPacketRaisesWithServerCodeAndKeepsThePacket) {
    std::string text = "#28000Access denied for user 'x'";
    Bytes payload = {0xFF, 0x15, 0x04};
    payload.insert(payload.end(), text.begin(), text.end());
    Net n(packets::Frame(0, payload));
    try {
        n.net.ReceiveRow();
        FAIL();
    } catch (const EMySqlException& e) {
        EXPECT_EQ(e.ErrorCode(), 1045);
        EXPECT_TRUE(e.IsServerError());
        EXPECT_EQ(Utf8(e.Message()), text);
    }
    EXPECT_EQ(n.net.GetRow()[0], 0xFF);
    EXPECT_EQ(n.net.GetLength(), int(payload.size()));
}

TEST(MySqlNetReceive, ShortReadIsALostConnection) {
    Net n(Bytes{5, 0, 0, 0, 'a', 'b'});
    try {
        n.net.ReceiveRow();
        FAIL();
    } catch (const EMySqlException& e) {
        EXPECT_EQ(e.ErrorCode(), 2013);
        EXPECT_EQ(Utf8(e.Message()),
                  "Lost connection to MySQL server during query\r\nend of the script");
    }
}

// However the bytes arrive, cut inside headers or payloads or in large receives, every packet
// comes out whole and in order: whole packets are served from the read-ahead, the rest is read.
TEST(MySqlNetReceive, PacketsOutWholeWhateverTheReceiveSizes) {
    const std::vector<Bytes> payloads = {{}, {1, 2, 3}, Payload(3000), Payload(40000), {0xFE}};
    Bytes wire;
    for (size_t i = 0; i < payloads.size(); ++i)
        wire = packets::Cat({wire, packets::Frame(uint8_t(i), payloads[i])});
    for (int chunk : {1, 3, 4, 5, 7, 2048, 1 << 20}) {
        SCOPED_TRACE(chunk);
        Net n(wire);
        n.channel->chunk = chunk;
        for (const Bytes& expected : payloads) {
            n.net.ReceiveRow();
            EXPECT_EQ(n.Received(), expected);
        }
    }
}

// One row stream serves packet after packet: a shorter packet shows only its own bytes, and
// one cut short leaves no room of unreceived bytes posing as data.
TEST(MySqlNetReceive, ReusedRowStreamHoldsOnlyWhatArrived) {
    Bytes longer = Payload(300);
    Net n(packets::Cat(
        {packets::Frame(0, longer), packets::Frame(1, {7, 8, 9}), Bytes{200, 0, 0, 2, 'x', 'y'}}));
    n.net.ReceiveRow();
    ASSERT_EQ(n.net.GetLength(), 300);
    EXPECT_EQ(Bytes(n.net.GetRow(), n.net.GetRow() + 300), longer);
    n.net.ReceiveRow();
    ASSERT_EQ(n.net.GetLength(), 3);
    EXPECT_EQ(Bytes(n.net.GetRow(), n.net.GetRow() + 3), Bytes({7, 8, 9}));
    EXPECT_EQ(ErrorCodeOf([&] { n.net.ReceiveRow(); }), 2013);
    EXPECT_EQ(n.net.GetLength(), 0);
}

// A packet that starts a receive of its own, as an answer's first packet does, is read with its
// header: whole when that receive brought it, in pieces when not. A refused or broken packet
// leaves the row empty, not showing the packet before it.
TEST(MySqlNetReceive, PacketStartingAReceiveComesWholeOrFailsEmpty) {
    struct Case {
        const char* what;
        std::vector<Bytes> receives;
        int limit;  // 0: no limit of its own
        int code;   // 0: received
        Bytes expected;
    } cases[] = {
        {"whole in its receive", {packets::Frame(1, {4, 5, 6, 7})}, 0, 0, {4, 5, 6, 7}},
        {"empty packet", {packets::Frame(1, {})}, 0, 0, {}},
        {"split inside the payload", {{4, 0, 0, 1, 4, 5}, {6, 7}}, 0, 0, {4, 5, 6, 7}},
        {"header alone first", {{4, 0, 0, 1}, {4, 5, 6, 7}}, 0, 0, {4, 5, 6, 7}},
        {"over the limit", {{11, 0, 0, 1}}, 10, 2027, {}},
        {"cut in the payload", {{4, 0, 0, 1, 4, 5}}, 0, 2013, {}},
        {"out of sequence", {packets::Frame(2, {4})}, 0, 1156, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Net n;
        // The packet before comes in two receives, so that it is copied into the row and the
        // read-ahead is empty afterwards.
        n.channel->Supply({3, 0, 0, 0, 1}).Supply({2, 3});
        for (const Bytes& bytes : c.receives) n.channel->Supply(bytes);
        n.net.ReceiveRow();
        ASSERT_EQ(n.Received(), Bytes({1, 2, 3}));
        const int code = ErrorCodeOf([&] {
            if (c.limit > 0)
                n.net.ReceiveSmallRow(c.limit);
            else
                n.net.ReceiveRow();
        });
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(n.Received(), c.expected);
    }
}

// A packet that arrives whole is read where it lies in the read-ahead; one that arrives a byte
// at a time is copied into the row stream. Every reader, writer and stream change must see the
// two alike: the same steps over the same packets give the same observations.
TEST(MySqlNetReceive, PacketReadInPlaceBehavesAsACopiedOne) {
    using Step = std::function<std::string(TMySqlNet&)>;
    auto show = [](TMySqlNet& net) {
        std::string text =
            std::to_string(net.GetPosition()) + "/" + std::to_string(net.GetLength()) + ":";
        for (int i = 0; i < net.GetLength(); ++i) text += " " + std::to_string(net.GetRow()[i]);
        return text;
    };
    auto receive = [&](TMySqlNet& net) {
        net.ReceiveRow();
        return show(net);
    };
    const Step steps[] = {
        receive,
        [](TMySqlNet& net) { return std::to_string(net.ReadByte()); },
        [](TMySqlNet& net) { return std::to_string(net.ReadFieldLength()); },
        [&](TMySqlNet& net) {
            net.SetPosition(1);
            return std::to_string(net.ReadInt16()) + show(net);
        },
        [&](TMySqlNet& net) {
            net.SetPosition(7);  // past the end: the length grows with zeros
            return show(net);
        },
        receive,
        [](TMySqlNet& net) { return std::string(net.ReadString(2)); },
        [&](TMySqlNet& net) {
            net.WriteByte(0xAA);  // over the byte at the read position
            return show(net);
        },
        receive,
        [&](TMySqlNet& net) {
            net.ReadByte();
            net.SetRowCount(1);  // the packet read last stays readable
            return show(net);
        },
        receive,
        [&](TMySqlNet& net) {
            net.SetLength(2);
            return show(net);
        },
        receive,
        [](TMySqlNet& net) { return std::string(net.ReadString()); },
        [](TMySqlNet& net) { return std::to_string(ErrorCodeOf([&] { net.ReadByte(); })); },
        [&](TMySqlNet& net) {
            net.SetRowCount(2);
            net.ReceiveRow();
            net.ReceiveRow();
            return std::to_string(net.GetRows(0)[0]) + " " + std::to_string(net.GetRows(1)[1]) +
                   " " + std::to_string(net.GetRowLength(1));
        },
        [&](TMySqlNet& net) {
            net.SetRowCount(1);
            return show(net);
        },
        receive,
        [&](TMySqlNet& net) {
            int code = ErrorCodeOf([&] { net.ReceiveRow(); });
            return std::to_string(code) + show(net);
        },
        [&](TMySqlNet& net) {
            net.SetVio(std::make_unique<ScriptedChannel>());  // the old read-ahead goes with it
            return show(net);
        },
    };
    Bytes error = {0xFF, 0x15, 0x04, '#', '2', '8', '0', '0', '0', 'n', 'o'};
    Bytes wire = packets::Frames(0, {{1, 2, 3, 4, 5},
                                     {0xFC, 0x03, 0x01, 'a', 'b', 'c'},
                                     {'h', 'i', 'j', 'k'},
                                     {9, 8, 7},
                                     {'p', 'q', 'r'},
                                     {'z', 'y', 0, 'x'},
                                     {21, 22},
                                     {31, 32, 33},
                                     error});
    std::vector<std::string> seen[2];
    for (int copied = 0; copied < 2; ++copied) {
        Net n(wire);
        if (copied) n.channel->chunk = 1;
        for (const Step& step : steps) seen[copied].push_back(step(n.net));
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0].front(), "0/5: 1 2 3 4 5");
}

TEST(MySqlNetReceive, RowStreamsKeepSeveralPacketsAndSkipRowDropsOne) {
    Bytes big = Payload(size_t(kMax) + 100000);
    Bytes split = packets::Cat({packets::Frame(2, Bytes(big.begin(), big.begin() + kMax)),
                                packets::Frame(3, Bytes(big.begin() + kMax, big.end()))});
    Net n(packets::Cat(
        {packets::Frame(0, {1}), packets::Frame(1, {2}), split, packets::Frame(4, {0xFE})}));
    n.net.SetRowCount(2);
    n.net.ReceiveRow();
    n.net.ReceiveRow();
    EXPECT_EQ(n.net.GetRows(0)[0], 1);
    EXPECT_EQ(n.net.GetRows(1)[0], 2);
    EXPECT_THROW(n.net.GetRows(2), platform::EAssertionFailed);
    uint8_t first = 0;
    EXPECT_EQ(n.net.SkipRow(first), 100000);
    EXPECT_EQ(first, big[0]);
    n.net.ReceiveRow();  // wraps to stream 0 and starts counting again
    EXPECT_EQ(n.net.GetReceivedRowCount(), 1);
    EXPECT_EQ(n.net.ReadByte(), 0xFE);
    EXPECT_THROW(n.net.GetRows(1), dal::ArgumentException);
}

}  // namespace

namespace {

// The payload of a packet over the limit is never read: a header alone is refused.
TEST(MySqlNetReceive, SmallRowOverItsLimitRefusedBeforeThePayload) {
    struct Case {
        int length;
        int code;
    } cases[] = {{1000, 2013}, {65536, 2013}, {65537, 2027}, {0xFFFFFF, 2027}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // The header only: reading any payload byte would end in a lost connection.
        Net n(Bytes{uint8_t(c.length), uint8_t(c.length >> 8), uint8_t(c.length >> 16), 0});
        EXPECT_EQ(ErrorCodeOf([&] { n.net.ReceiveSmallRow(65536); }), c.code);
    }
    // A packet already whole in the read-ahead is held to the same limit.
    Net whole(packets::Cat({packets::Frame(0, {1}), packets::Frame(1, Payload(11))}));
    whole.net.ReceiveSmallRow(10);  // brings the next packet into the read-ahead
    EXPECT_EQ(ErrorCodeOf([&] { whole.net.ReceiveSmallRow(10); }), 2027);
}

// A run of packets the caller knows (a result's column definitions sent again) is consumed in
// one step only while it lies whole in the read-ahead, equals the known bytes and is numbered
// as the receiver expects; otherwise nothing is consumed and the packets are read one by one,
// with their numbers checked as always.
TEST(MySqlNetReceive, KnownRunSkippedOnlyWhenWholeEqualAndInSequence) {
    using packets::Cat;
    using packets::Frame;
    const Bytes a = Payload(40), b = Payload(70);
    Bytes other = b;
    other[69] ^= 1;
    const Bytes run = Cat({Frame(1, a), Frame(2, b)});
    const Bytes end = {0xFE, 0, 0, 2, 0};
    struct Case {
        const char* what;
        Bytes sent;      // after a first packet numbered 0, and before the end packet
        Bytes expected;  // what the caller knows
        int count;
        int chunk;  // bytes per receive
        bool skipped;
        std::vector<Bytes> thenRead;  // payloads read one by one afterwards
        int thenError;
    } cases[] = {
        {"equal and whole", run, run, 2, 1 << 20, true, {end}, 0},
        {"last byte differs",
         Cat({Frame(1, a), Frame(2, other)}),
         run,
         2,
         1 << 20,
         false,
         {a, other, end},
         0},
        {"arriving in pieces", run, run, 2, 9, false, {a, b, end}, 0},
        {"counted one packet more", run, run, 3, 1 << 20, false, {a, b, end}, 0},
        {"known from other numbers",
         run,
         Cat({Frame(5, a), Frame(6, b)}),
         2,
         1 << 20,
         false,
         {a, b, end},
         0},
        {"equal but not numbered on",
         Cat({Frame(5, a), Frame(6, b)}),
         Cat({Frame(5, a), Frame(6, b)}),
         2,
         1 << 20,
         false,
         {},
         dal::ER_NET_PACKETS_OUT_OF_ORDER},
        {"sent out of order",
         Cat({Frame(1, a), Frame(3, b)}),
         Cat({Frame(1, a), Frame(3, b)}),
         2,
         1 << 20,
         false,
         {a},
         dal::ER_NET_PACKETS_OUT_OF_ORDER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Net n(Cat({Frame(0, {1}), c.sent, Frame(3, end)}));
        n.channel->chunk = c.chunk;
        n.net.ReceiveRow();
        EXPECT_EQ(
            n.net.SkipBufferedPacketsEqualTo(c.expected.data(), int(c.expected.size()), c.count),
            c.skipped);
        for (const Bytes& payload : c.thenRead) {
            n.net.ReceiveRow();
            EXPECT_EQ(n.Received(), payload);
        }
        if (c.thenError) {
            EXPECT_EQ(ErrorCodeOf([&] { n.net.ReceiveRow(); }), c.thenError);
        }
    }
    // Compressed packets are never taken from the read-ahead.
    Net c(CompressedFrame(0, Cat({Frame(0, {1}), run}), false), true);
    c.net.ReceiveRow();
    EXPECT_FALSE(c.net.SkipBufferedPacketsEqualTo(run.data(), int(run.size()), 2));
}

TEST(MySqlNetTransfer, WithoutAChannelEveryTransferIsServerGone) {
    TMySqlNet net;
    net.NewCommand();
    net.WriteByte(14);
    EXPECT_EQ(ErrorCodeOf([&] { net.Send(); }), dal::CR_SERVER_GONE_ERROR);
    EXPECT_EQ(ErrorCodeOf([&] { net.ReceiveRow(); }), dal::CR_SERVER_GONE_ERROR);
    uint8_t first = 0;
    EXPECT_EQ(ErrorCodeOf([&] { net.SkipRow(first); }), dal::CR_SERVER_GONE_ERROR);
}

}  // namespace
