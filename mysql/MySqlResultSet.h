#pragma once

// Reads what follows a result-set header: column definitions, then text or binary rows. Values
// are not copied: the binds say where each lies in the row's packet buffer.

#include <cstdint>
#include <memory>
#include <vector>

#include "mysql/MyCall.h"
#include "mysql/MySqlBind.h"
#include "platform/Exceptions.h"

namespace dal {

class TMySqlSession;

// A result's column definitions, shared with the session's cache of the last ones read, so
// that a result of the same columns takes them without a copy. Read-only once made.
class TMySqlColumns {
public:
    TMySqlColumns() = default;
    explicit TMySqlColumns(TMySqlFieldInfos infos)
        : fInfos(std::make_shared<const TMySqlFieldInfos>(std::move(infos))) {}

    const TMySqlFieldInfos& Infos() const { return fInfos ? *fInfos : NoInfos(); }
    size_t size() const { return Infos().size(); }
    bool empty() const { return Infos().empty(); }
    const TMySqlFieldInfo& operator[](size_t index) const { return Infos()[index]; }
    void clear() { fInfos.reset(); }
    // Both hold the very same definitions.
    bool SameAs(const TMySqlColumns& other) const { return fInfos && fInfos == other.fInfos; }

private:
    static const TMySqlFieldInfos& NoInfos();

    std::shared_ptr<const TMySqlFieldInfos> fInfos;
};

// The column definitions of the last result a session read, as bytes and as parsed: a
// statement run again gets the same bytes from the server, which then need no second parse.
struct TMySqlColumnCache {
    // Each definition as it came over the wire, its packet header first.
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> ends;  // where each definition ends in bytes
    TMySqlColumns fields;
    bool protocol41 = false;
    bool longFlag = false;
    // Definitions of the result being read, kept for the cache once all of them parsed.
    std::vector<uint8_t> pendingBytes;
    std::vector<uint32_t> pendingEnds;

    // Definition `index` of the cached ones is exactly these bytes.
    bool Holds(size_t index, const uint8_t* packet, int length) const;
    // A definition of the result being read, received with sequence number `number`.
    void AddPending(const uint8_t* packet, int length, uint8_t number);
};

class TMySqlResultSet {
public:
    // Takes over the session's pending column definitions, leaving its list empty.
    explicit TMySqlResultSet(TMySqlSession* session);
    TMySqlResultSet(TMySqlSession* session, TMySqlFieldInfos fields, int fieldCount);
    TMySqlResultSet(TMySqlSession* session, TMySqlColumns fields, int fieldCount);
    TMySqlResultSet(const TMySqlResultSet&) = delete;
    TMySqlResultSet& operator=(const TMySqlResultSet&) = delete;
    ~TMySqlResultSet();
    // A result set done with (ClearBuffer) serves again for the session's pending result,
    // as a new one made for it would.
    void Restart(TMySqlSession* session);
    // Serves again for a statement's next result, as a new one made of these would.
    void Restart(TMySqlSession* session, TMySqlColumns fields, int fieldCount);

    int GetFieldCount() const { return ffieldCount; }
    const TMySqlFieldInfos& GetFields() const { return ffields.Infos(); }
    const TMySqlColumns& GetColumns() const { return ffields; }
    TMySqlSession* GetSession() const { return fsession; }
    void SetSession(TMySqlSession* value) { fsession = value; }
    bool GetEof() const { return feof; }
    TMySqlBinds* GetBinds() const { return FBinds.get(); }
    bool GetIsPrepared() const { return FIsPrepared; }
    void SetIsPrepared(bool value) { FIsPrepared = value; }

    void ClearBuffer();
    void SkipRows(int count) { ReadPackets(count); }
    TMySqlColumns ReadFieldsInfo(int fieldCount) { return ReadColumns(*fsession, fieldCount); }
    // The column definitions of a result as the session receives them, up to the end marker;
    // needs no result set, so a query's start builds none.
    static TMySqlColumns ReadColumns(TMySqlSession& session, int fieldCount);
    // Null resultBinds means the result set's own binds.
    bool Fetch(TMySqlBinds*& resultBinds);
    bool ReadRow(TMySqlBinds*& resultBinds, int index);
    // The packet of the current row; HasRow is false before the first and after the last.
    bool HasRow() const { return frowBuffer != nullptr; }
    // The current row's bytes, which stay where they are until the next row is read.
    const uint8_t* GCHandleData() const {
        platform::Assert(frowBuffer != nullptr);
        return frowBuffer;
    }

    // Decoders over a given packet; exposed for the statement reader, tests and fuzz targets
    // (column definitions: ParseColumnDefinition in MySqlProtocol.h). A value reaching beyond
    // the packet, or a length marker 0xFF, raises client error 2027.
    static void DecodeTextRow(const uint8_t* row, int length, TMySqlBinds* binds);
    static void DecodeBinaryRow(const uint8_t* row, int length, const TMySqlFieldInfos& fields,
                                TMySqlBinds* binds);

private:
    void ReadPackets(int count);
    bool ReadNextRow();
    void Decode(TMySqlBinds*& resultBinds, int rowLength);

    int ffieldCount = 0;
    const uint8_t* frowBuffer = nullptr;
    int frowLength = 0;
    TMySqlColumns ffields;
    TMySqlSession* fsession = nullptr;
    bool feof = false;
    std::unique_ptr<TMySqlBinds> FBinds;
    bool FIsPrepared = false;
};

}  // namespace dal
