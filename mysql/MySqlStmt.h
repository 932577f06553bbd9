#pragma once

// A server-side prepared statement on a session: prepare, execute with typed parameter values
// in the binary format, binary result rows, long data for a parameter, close.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mysql/MyCall.h"
#include "mysql/MySqlBind.h"
#include "mysql/MySqlResultSet.h"
#include "platform/Variants.h"

namespace dal {

class TMySqlSession;
class TParamDesc;
class TParamDescs;
class TBlob;

// The two type bytes of each parameter as last sent: the wire type in the low byte and the
// unsigned flag in the high one, so that a switch between a signed and an unsigned 64-bit
// value also counts as a change of types.
using TMySqlFieldTypes = std::vector<uint16_t>;

// Set in the second type byte of a parameter whose value is unsigned.
inline constexpr uint16_t ParamUnsignedFlag = 0x8000;

// What Fetch answers.
inline constexpr int32_t StmtFetchRow = 0;
inline constexpr int32_t MYSQL_NO_DATA = 100;
// A fetched row with a value longer than its bind; the row is still read.
inline constexpr int32_t MYSQL_DATA_TRUNCATED = 101;

class TMySqlStmt {
public:
    // A statement whose session was freed reports 2006 to every command.
    explicit TMySqlStmt(TMySqlSession* session);
    TMySqlStmt(const TMySqlStmt&) = delete;
    TMySqlStmt& operator=(const TMySqlStmt&) = delete;
    ~TMySqlStmt();

    void Prepare(const char* query, int length);
    void Execute(TParamDescs* params, bool unicode);
    void BindResult();
    // StmtFetchRow with the row's binds, or MYSQL_NO_DATA at the end.
    int32_t Fetch(TMySqlBinds*& binds);
    void SendLongData(uint32_t paramNumber, const void* data, uint32_t count);
    void FreeResult();
    // Reads the next result the server announced, its rows binary as the first one's; false
    // when none is left.
    bool NextResult();
    void Close();

    // Null once the session was freed.
    TMySqlSession* GetSession() const { return fsession; }
    // Called by the session as it goes: the statement died with the connection.
    void SessionGone();
    TMySqlResultSet* GetResult() const { return fresult.get(); }
    // Frees the previous result set.
    void SetResult(std::unique_ptr<TMySqlResultSet> value);
    int32_t GetParamCount() const { return fparamCount; }
    int32_t GetFieldCount() const { return ffieldCount; }
    int64_t GetAffectedRows() const { return faffectedRows; }
    TPrepStmtState GetState() const { return fstate; }
    const TMySqlFieldTypes& GetSendedTypes() const { return FSendedTypes; }

    uint32_t GetErrno() const { return Ferrno; }
    const String& GetError() const { return Ferror; }
    bool GetIsServerError() const { return FIsServerError; }
    void SetError(uint32_t code, const String& text, bool isServerError) {
        Ferrno = code;
        Ferror = text;
        FIsServerError = isServerError;
    }
    void ClearError() { SetError(0, String(), false); }

    // A parameter's value converted for the wire, before anything is written; the client
    // library's back end lays out its binds from it too.
    struct TParamValue {
        int64_t integer = 0;
        double real = 0;
        double when = 0;          // a date-time value
        std::string text;         // bytes sent as they are
        platform::Variant bytes;  // a byte array, sent from where it lies
        TBlob* blob = nullptr;    // not owned: the parameter's BLOB, sent piece by piece
    };
    // sessionUtf8: the session speaks UTF-8, where 8-bit mode sends UTF-16 text as UTF-8.
    static TParamValue ConvertParamValue(TParamDesc* param, bool unicode, bool sessionUtf8 = false);
    // The bytes a BLOB parameter sends when they are not its own as they lie: a Unicode BLOB's
    // text, or an 8-bit BLOB's text on a Unicode connection. False: send the BLOB's bytes.
    static bool ConvertBlobParam(TBlob* blob, uint16_t dataType, bool unicode, bool sessionUtf8,
                                 std::string& bytes);
    bool SessionIsUtf8() const;

private:
    void WriteParamValue(uint16_t dataType, const TParamValue& value, bool unicode);
    void WriteBlobParam(TBlob* blob, uint16_t dataType, bool unicode);
    void WriteLengthPrefixed(const void* data, size_t length);
    // The answer to an execution or the next result: its columns become the result.
    void TakeResult(bool firstResult);
    // The session, or client error 2006 when it is gone.
    TMySqlSession& Session() const;
    // The session's link, or client error 2006 when it is closed.
    void CheckLink() const;

    uint32_t Ferrno = 0;
    String Ferror;
    bool FIsServerError = false;
    TMySqlSession* fsession;  // not owned; the session clears it when it goes
    std::unique_ptr<TMySqlResultSet> fresult;
    int32_t fstmtId = 0;
    TPrepStmtState fstate = psUnknown;
    int32_t fparamCount = 0;
    int32_t ffieldCount = 0;
    int64_t faffectedRows = 0;
    TMySqlFieldTypes FSendedTypes;
    // The statement's columns as the server last described them, at the prepare or in an
    // execution's first result: an execution may answer without them.
    TMySqlColumns FColumns;
    // Buffers of Execute, kept for the next one.
    std::vector<uint8_t> fNullBitmap;
    TMySqlFieldTypes fTypes;
    std::vector<TParamValue> fValues;
};

}  // namespace dal
