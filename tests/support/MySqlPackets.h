#pragma once

// Builders of what a MySQL server sends, kept apart from the client's code so that a test and
// the client cannot share one misunderstanding of the protocol:
// `OkPacket{.affected = 1, .insertId = 7}.Build()`, greeting, error, column definition, row,
// end-of-data, and the framing with sequence numbers.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace packets {

using Bytes = std::vector<uint8_t>;

inline Bytes B(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

inline Bytes Le(uint64_t v, int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return b;
}

inline Bytes LenInt(uint64_t v) {
    if (v < 251) return {uint8_t(v)};
    if (v < 65536) return Cat({{0xFC}, Le(v, 2)});
    if (v < 16777216) return Cat({{0xFD}, Le(v, 3)});
    return Cat({{0xFE}, Le(v, 8)});
}

inline Bytes LenEnc(const Bytes& s) {
    return Cat({LenInt(s.size()), s});
}

// One packet on the wire: 3-byte length, sequence number, payload.
inline Bytes Frame(uint8_t seq, const Bytes& payload) {
    return Cat({Le(payload.size(), 3), {seq}, payload});
}

// Consecutive packets numbered from `firstSeq`.
inline Bytes Frames(uint8_t firstSeq, std::initializer_list<Bytes> payloads) {
    Bytes all;
    for (const Bytes& p : payloads) {
        Bytes f = Frame(firstSeq++, p);
        all.insert(all.end(), f.begin(), f.end());
    }
    return all;
}

// What MariaDB and MySQL 8 offer, without TLS and compression.
constexpr uint32_t DefaultCaps =
    0x1 | 0x2 | 0x4 | 0x8 | 0x80 | 0x200 | 0x2000 | 0x8000 | 0x10000 | 0x20000 | 0x80000;
constexpr uint32_t CapSsl = 0x800;
constexpr uint32_t CapPluginAuth = 0x80000;
constexpr uint32_t CapMySql = 0x1;  // left out by a MariaDB server
constexpr uint32_t ExtCapCacheMetadata = 0x10;

struct Greeting {
    uint8_t protocol = 10;
    std::string version = "8.0.30";
    uint32_t threadId = 7;
    Bytes nonce = B("0123456789abcdefghij");  // 20 bytes; longer when authLength says so
    uint32_t caps = DefaultCaps;
    std::string plugin = "mysql_native_password";
    int authLength = 21;
    uint32_t extendedCaps = 0;  // MariaDB's, in the last reserved bytes

    Bytes Build() const {
        Bytes g = Cat({{protocol}, B(version), {0}, Le(threadId, 4)});
        g.insert(g.end(), nonce.begin(), nonce.begin() + 8);
        g = Cat({g,
                 {0},
                 Le(caps & 0xFFFF, 2),
                 {45},
                 Le(2, 2),
                 Le(caps >> 16, 2),
                 {uint8_t((caps & CapPluginAuth) ? authLength : 0)},
                 Bytes(6, 0),
                 Le(extendedCaps, 4)});
        size_t rest = size_t(std::max(13, authLength - 8) - 1);
        Bytes second(nonce.begin() + 8, nonce.end());
        second.resize(rest, 'z');
        g = Cat({g, second, {0}});
        if (caps & CapPluginAuth) g = Cat({g, B(plugin), {0}});
        return g;
    }
};

struct OkPacket {
    uint64_t affected = 0;
    uint64_t insertId = 0;
    uint16_t status = 2;  // autocommit
    uint16_t warnings = 0;
    std::string info = {};

    Bytes Build() const {
        return Cat(
            {{0}, LenInt(affected), LenInt(insertId), Le(status, 2), Le(warnings, 2), B(info)});
    }
};

struct ErrPacket {
    uint16_t code = 1064;
    std::string state = "28000";
    std::string text = "error";

    Bytes Build() const { return Cat({{0xFF}, Le(code, 2), B("#" + state), B(text)}); }
};

struct EofPacket {
    uint16_t warnings = 0;
    uint16_t status = 2;

    Bytes Build() const { return Cat({{0xFE}, Le(warnings, 2), Le(status, 2)}); }
};

// A 4.1 column definition.
struct ColumnDef {
    std::string name = "a";
    std::string table = "t";
    std::string database = "db";
    uint8_t type = 253;  // VAR_STRING
    uint16_t charset = 33;
    uint32_t length = 80;
    uint16_t flags = 0;
    uint8_t decimals = 0;

    Bytes Build() const {
        return Cat({Names(),
                    {0x0C},
                    Le(charset, 2),
                    Le(length, 4),
                    {type},
                    Le(flags, 2),
                    {decimals},
                    Le(0, 2)});
    }
    // A definition whose fixed block announces 3 bytes and holds only the character set and
    // the first byte of the length: malformed.
    Bytes BuildCutFixedBlock() const { return Cat({Names(), {3}, Le(charset, 2), {80}}); }

private:
    Bytes Names() const {
        return Cat({LenEnc(B("def")), LenEnc(B(database)), LenEnc(B(table)), LenEnc(B(table)),
                    LenEnc(B(name)), LenEnc(B(name))});
    }
};

// A text row; nullopt is NULL.
struct TextRow {
    std::vector<std::optional<std::string>> values = {};

    Bytes Build() const {
        Bytes row;
        for (const auto& v : values) {
            Bytes value = v ? LenEnc(B(*v)) : Bytes{0xFB};
            row.insert(row.end(), value.begin(), value.end());
        }
        return row;
    }
};

// The first packet of a prepare answer.
struct PrepareOk {
    uint32_t statementId = 1;
    uint16_t columns = 0;
    uint16_t params = 0;
    uint16_t warnings = 0;

    Bytes Build() const {
        return Cat({{0}, Le(statementId, 4), Le(columns, 2), Le(params, 2), {0}, Le(warnings, 2)});
    }
};

// A binary result row: each value as its wire bytes (length prefix included where the type
// has one); nullopt is NULL.
struct BinaryRow {
    std::vector<std::optional<Bytes>> values = {};

    Bytes Build() const {
        // Two bits of the NULL bitmap are reserved ahead of the first column.
        Bytes bitmap((values.size() + 9) / 8, 0);
        Bytes data;
        for (size_t i = 0; i < values.size(); ++i) {
            if (!values[i]) {
                bitmap[(i + 2) / 8] |= uint8_t(1 << ((i + 2) % 8));
                continue;
            }
            data.insert(data.end(), values[i]->begin(), values[i]->end());
        }
        return Cat({{0}, bitmap, data});
    }
};

// The packet that announces a result of `columns` columns.
inline Bytes ResultHeader(uint64_t columns) {
    return LenInt(columns);
}

}  // namespace packets
