#pragma once

// The MySQL driver classes: the server error, the connection, its transactions and the
// command, with the MySQL dialect of the SQL information (backquoted names, a database in
// front of an object, SHOW statements that return rows) and the MySQL table information of a
// record set with its full name and TIMESTAMP field.
//
// Files: MyClasses.cpp (SQL information, error, connection, transaction),
// MyClassesCommand.cpp (command), MyClassesRoutines.cpp (calls of stored routines),
// MyClassesRecordSet.cpp (record set, result description, the command's additional
// connection), MyClassesFetch.cpp (row values into records),
// MyClassesLoader.cpp (bulk loader), MyClassesMetaData.cpp (metadata queries).

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "driver/CRAccess.h"
#include "driver/CRAccessSQLInfo.h"
#include "mysql/MyClassesLiterals.h"
#include "mysql/MyDataTypeMap.h"
#include "mysql/MyParser.h"
#include "mysql/MyProps.h"
#include "mysql/MySqlApi.h"
#include "mysql/MySqlResultSet.h"
#include "platform/DateUtils.h"
#include "platform/Lists.h"
#include "platform/Text.h"

namespace dal {

class TMySQLAPIDirect;
class TMySQLFieldDesc;

class TMySQLInfo : public TSQLInfo {
    PLATFORM_CLASS(TMySQLInfo, TSQLInfo)

    explicit TMySQLInfo(const TSQLParserClass* parserClass) : TSQLInfo(parserClass) {}

    using TSQLInfo::Quote;
    using TSQLInfo::SplitObjectName;

    char16_t LeftQuote() const override { return u'`'; }
    char16_t RightQuote() const override { return u'`'; }
    bool IsCursorSQLType(int code) const override { return code == lxMySHOW; }
    // In backquotes with inner backquotes doubled, whatever quotes are asked for; a value
    // already quoted comes back unchanged.
    String Quote(const String& value, char16_t leftQ, char16_t rightQ) const override;
    // Also a name spelled like a reserved word ("order", "key") needs quotes.
    bool QuotesNeeded(const String& value) const override;
    // Strips the quotes the value starts and ends with and undoubles them inside.
    String UnQuote(const String& value) const override;
    // Between two backquotes, double quotes or single quotes.
    bool IsQuoted(const String& value) const override;
    // The part in front of the point is the database, kept as the catalog.
    void SplitObjectName(const String& name, TSQLObjectInfo& info) const override;
    void SplitObjectName(const String& name, String& database, String& objectName) const;
    // The name as a user's table name is kept: each part without its quotes, but for a part
    // whose name holds a point, which bare would read as a database and a table.
    String UnQuoteObjectName(const String& name) const;
    // MySQL lists are comma separated, whatever delimiter is asked for.
    String NamesFromList(const platform::TStrings* list, bool normalizedName,
                         const String& delimiter) const override;

protected:
    // Steps over a PARTITION list, a FOR SYSTEM_TIME period and USE, FORCE or IGNORE index
    // hints, which are no alias.
    void ParseExtendedTableName(TSQLParser& parser, int& code, String& name,
                                String& lexem) const override;
};

// The MySQL dialect object for code without a command, lexing with TMyParser.
const TMySQLInfo* MySQLInfo();

class TMyTableInfo : public TCRTableInfo {
    PLATFORM_CLASS(TMyTableInfo, TCRTableInfo)

    explicit TMyTableInfo(TCRTablesInfo* owner) : TCRTableInfo(owner) {}

    const String& GetTableNameFull() const override { return FTableNameFull; }
    void SetTableNameFull(const String& value) override { FTableNameFull = value; }

    platform::TDateTime FMaxTimestamp = 0;
    // The table's TIMESTAMP column, not owned: the record set's field list holds it.
    TMySQLFieldDesc* FTimestampField = nullptr;

protected:
    String FTableNameFull;
};

// ---------------------------------------------------------------------------------------
// Server error

// Server error codes the driver tells apart.
inline constexpr int ER_DUP_ENTRY = 1062;
inline constexpr int ER_SERVER_SHUTDOWN = 1053;
inline constexpr int ER_PARSE_ERROR = 1064;
// MariaDB's answer to a connection that killed itself.
inline constexpr int ER_CONNECTION_KILLED = 1927;

// A server or client error of the MySQL driver. A syntax error keeps the line number that
// ends its text.
class EMyError : public EDAError {
public:
    EMyError(int32_t errorCode, const String& msg);
    const char* ClassName() const override { return "EMyError"; }

    // Lost link: 1053, 1927, 2003, 2006, 2013.
    bool IsFatalError() const override;
    bool IsKeyViolation() const override { return FErrorCode == ER_DUP_ENTRY; }

    int32_t GetLineNumber() const { return FLineNumber; }

protected:
    int32_t FLineNumber = 0;
};

// ---------------------------------------------------------------------------------------
// Connection

enum TMyProtocol {
    mpDefault = 0,
    mpTCP = 1,
    mpPipe = 2,
    mpMemory = 3,
    mpSSL = 4,
    mpHttp = 5,
    mpSSLHttp = 6,
};

inline constexpr const char16_t* SUnsupportedIsolationLevel =
    u"Unsupported transaction isolation level";
inline constexpr const char16_t* SWrongProtocol = u"Wrong protocol";

// The charset of an ANSI code page; empty for a code page no charset matches.
String CharsetOfCodePage(unsigned codePage);
// The most bytes one character takes in the charset; 1 for a name it does not know.
uint16_t DBCharLengthOf(const String& charset);
// UTF-8 under any of the server's names for it.
bool IsUtf8Charset(const String& charset);

class TMySQLCommand;

// The MySQL driver connection over one connection handle of a TMySQLAPI back end: connect
// options, the session charset, the isolation level, errors as EMyError and the numbered
// properties of the MySQL components.
class TMySQLConnection : public TCRConnection {
    PLATFORM_CLASS(TMySQLConnection, TCRConnection)

    TMySQLConnection();
    ~TMySQLConnection() override;

    const TCRCommandClass* GetCommandClass() override;
    TCRRecordSetClass GetRecordSetClass() override;
    TCRTransactionClass GetTransactionClass() override;
    TCRLoaderClass GetLoaderClass() override;
    TCRMetaDataClass GetMetaDataClass() override;
    TCRMapRulesClass GetMapRulesClass() override;

    // On an additional connection only the handler runs: it never reconnects.
    void DoError(platform::Exception& e, bool& fail) override;
    void Connect(const String& connectString) override;
    // Closes the handle only when this connection opened it.
    void Disconnect() override;
    void Ping() override;
    void Assign(TCRConnection* source) override;
    // Shares the source's open handle, which this connection never closes.
    void AssignConnect(TCRConnection* source) override;
    void InitCommandProp(TCRCommand* command) override;
    // Runs the session statement when connected; ilSnapshot and ilCustom are refused.
    void SetIsolationLevel(TCRIsolationLevel value) override;
    // Two answered pings in a row.
    bool CheckIsValid() override;
    bool GetInServerTransaction() override;
    bool GetServerAutoCommit() override;
    String GetServerVersion() override;
    String GetServerVersionFull() override { return FServerVer; }
    String GetClientVersion() override;
    bool SetProp(int prop, const platform::Variant& value) override;
    bool GetProp(int prop, platform::Variant& value) override;

    // Raise the connection's error (MySQLError) for a null handle, a non-zero status, or a
    // non-zero mysql_errno.
    void Check(void* handle, platform::TObject* component);
    void Check(int32_t status, platform::TObject* component);
    void Check(platform::TObject* component);
    // The last error of the handle as EMyError, through the error handler: raised, or the
    // silent abort when the handler cleared Fail.
    [[noreturn]] void MySQLError(platform::TObject* component);
    // The same for a statement handle, with its own code, text and server flag.
    void CheckStmt(PMYSQL_STMT stmt, int32_t status, platform::TObject* component);
    [[noreturn]] void MySQLStmtError(PMYSQL_STMT stmt, platform::TObject* component);

    // MySQL literals and escaping under this session's backslash mode and charset.
    void AppendValueToSQL(AnsiStringBuilder& builder, uint16_t dataType,
                          const platform::Variant& value, bool isNull, bool useUnicode,
                          bool compressBlob) const;
    void AppendValueToSQL(WideStringBuilder& builder, uint16_t dataType,
                          const platform::Variant& value, bool isNull, bool useUnicode,
                          bool compressBlob) const;
    // The same literals for every row of one placeholder of a batch.
    TMyColumnLiteralWriter ColumnLiteralWriter(uint16_t dataType, bool useUnicode,
                                               bool compressBlob) const {
        return TMyColumnLiteralWriter(LiteralSettings(), dataType, useUnicode, compressBlob);
    }
    AnsiString EscapeAndQuoteStr(const char* data, int length) const;
    AnsiString EscapeAndQuoteStr(const AnsiString& value, int length) const;
    WideString EscapeAndQuoteWideStr(const char16_t* data, int length) const;
    WideString EscapeAndQuoteWideStr(const WideString& value, int length) const;

    uint32_t GetThreadId();
    bool IsClient41() const;
    bool IsServer41() const;
    bool IsFractionSupported() const;
    void CheckMySQLLib();

    TMySQLAPI* GetMySQLAPI() const { return FMySQLAPI; }
    // Another back end for this connection; the object must outlive it.
    void SetMySQLAPI(TMySQLAPI* value) { FMySQLAPI = value; }
    PMYSQL GetMySQL() const { return FMySQL; }
    bool GetIsUtf8() const { return FIsUtf8; }
    bool GetUseUnicode() const { return FUseUnicode; }
    // 8-bit values hold the session's bytes: on a UTF-8 session they are UTF-8 text.
    unsigned TextCodePage() const override;
    // The literal the text protocol writes for a parameter, under this session's settings.
    bool AppendLiteral(WideStringBuilder& builder, uint16_t dataType,
                       const platform::Variant& value) const override;
    // How text travels for a while, without telling the server: a script read from a
    // Unicode file sends its statements as UTF-8 and names its character set itself.
    void SetTextFlags(bool useUnicode, bool isUtf8) {
        FUseUnicode = useUnicode;
        FIsUtf8 = isUtf8;
    }
    const String& GetCharset() const { return FCharset; }
    const String& GetUsedCharset() const { return FUsedCharset; }
    uint16_t GetDBCharLength() const { return FDBCharLength; }
    bool GetNeedBackslashes() const { return FNeedBackslashes; }
    bool GetOptimizedBigInt() const { return FOptimizedBigInt; }
    bool GetCheckPrecision() const { return FCheckPrecision; }
    bool GetNullForZeroTesvanDate() const { return FNullForZeroTesvanDate; }
    const platform::TStringList& GetEmbParams() const { return *FEmbParams; }
    int32_t GetServerPrimaryVer() const { return FServerPrimaryVer; }
    int32_t GetServerMinorVer() const { return FServerMinorVer; }
    int32_t GetServerReleaseVer() const { return FServerReleaseVer; }
    bool GetIsMariaDB() const { return FIsMariaDB; }

protected:
    void SelectMySQLAPI();
    void SetConnectOptions();
    void UpdateUsedCharset();
    // Announces the charset to the server and takes its character width.
    void InitCharset();
    void CheckNoBackslashEscapes();
    // The session's sql_mode, through a record set; empty for no row or Null.
    String ReadSqlMode();
    void SetDatabase(const String& value);
    void SetEmbParams(const String& value);
    // A login text (user name, password, database) as the bytes the server gets: UTF-8 on a
    // UTF-8 connection, else the ANSI code page.
    AnsiString LoginText(const String& value) const;
    [[noreturn]] void RaiseError(int32_t code, const String& text, platform::TObject* component);
    TMyLiteralSettings LiteralSettings() const { return {FNeedBackslashes, FUsedCharset}; }

    TMySQLAPI* FMySQLAPI;     // not owned: a process-wide back end
    PMYSQL FMySQL = nullptr;  // shared, not owned, while FNativeConnection is off
    int32_t FPort = 3306;
    bool FCompress = false;
    bool FUseUnicode = false;
    String FCharset;
    String FUsedCharset;
    bool FIsUtf8 = false;
    int32_t FConnectionTimeout = 15;
    TMyProtocol FProtocol = mpDefault;
    bool FOptimizedBigInt = false;
    bool FNullForZeroTesvanDate = false;
    bool FEmbedded = false;
    bool FDirect = true;
    TIPVersion FIPVersion = ivIPv4;
    bool FCheckPrecision = false;
    bool FCheckBackslashes = false;
    bool FNeedBackslashes = true;
    bool FInteractive = false;
    std::unique_ptr<platform::TStringList> FEmbParams;
    uint16_t FDBCharLength = 1;
    String FServerVer;
    int32_t FServerPrimaryVer = 0;
    int32_t FServerMinorVer = 0;
    int32_t FServerReleaseVer = 0;
    bool FIsMariaDB = false;
};

// ---------------------------------------------------------------------------------------
// Transaction

inline constexpr const char16_t* SNoConnectionsInTransaction =
    u"There are no connections in the transaction";
inline constexpr const char16_t* SMultiConnectionsInTransaction =
    u"There are more than one connection in the transaction";
inline constexpr const char16_t* SReadOnlyTransactionNotSupported =
    u"Readonly transactions are not supported by the database";

// Transaction control as SQL statements on the transaction's one MySQL connection.
class TMySQLTransaction : public TCRTransaction {
    PLATFORM_CLASS(TMySQLTransaction, TCRTransaction)

    TMySQLTransaction() = default;

    void StartTransaction() override;
    // Both send their statement only for a transaction this object began.
    void Commit() override;
    void Rollback() override;
    void Savepoint(const String& name) override;
    void ReleaseSavepoint(const String& name) override;
    void RollbackToSavepoint(const String& name) override;

private:
    // The one connected MySQL connection of the transaction, else a general exception.
    TMySQLConnection* Connection();
};

// ---------------------------------------------------------------------------------------
// Command

class TMySQLCommandClass : public TCRCommandClassOf<TMySQLCommand> {
public:
    TSQLInfoClass GetSQLInfoClass() const override;
    const TSQLParserClass* GetParserClass() const override;
    TTableInfoClass GetTableInfoClass() const override;
    // TMyMapRules, which know the MySQL column types.
    TCRMapRulesClass GetMapRulesClass() const override;
};

using TOnExecuteProc = std::function<void(const String& sql)>;

inline constexpr const char16_t* SIncorrectParamCount =
    u"Incorrect parameter count. Expected: %d; Actual: %d";
inline constexpr const char16_t* SPrepareNotSupportedByClient =
    u"Prepare/UnPrepare is not supported by this MySQL client version";
inline constexpr const char16_t* SPrepareNotSupportedByServer =
    u"Prepare/UnPrepare is not supported by this MySQL server version";

// The statement with its SELECT limited to no rows, for describing its result: the count of
// its LIMIT becomes 0, else " LIMIT 0 " goes before PROCEDURE, FOR, LOCK or ";" or at the
// end. Any other statement comes back unchanged. Strings are read as a session with or
// without backslash escapes reads them.
String AddLimitZero(const String& sql, bool backslashEscapes = true);

// One parameter of a stored routine as its declaration gives it.
struct TParamInfo {
    String Name;
    TParamDirection Direction = pdUnknown;
    // Upper case; DECIMAL and NUMERIC with their precision and scale: "DECIMAL(10,2)".
    String ParamType;
    bool Unsigned = false;
    int32_t Size = -1;  // the first number in the type's brackets; -1 when none
};
using TParamInfos = std::vector<TParamInfo>;

// The parameter list and the RETURNS type of a routine's declaration.
struct TMyParamBlockResult {
    String Params;
    String Returns;
};

inline constexpr const char16_t* SUnknownColumnType = u"Unknown column type \"%s\" in \"%s\"";
inline constexpr const char16_t* SUnexpectedParamLexeme =
    u"Unexpected \"%s\" in \"%s\" after \"%s\"";
inline constexpr const char16_t* SRoutineNotReadable =
    u"The definition of routine %s cannot be read: the account may execute it but not see "
    u"its parameters";

// The parameter text and the RETURNS type of a CREATE PROCEDURE or CREATE FUNCTION text.
TMyParamBlockResult ParseRoutineDeclaration(const String& createText);
// Appends an info per parameter of a routine's parameter text (or its RETURNS type, as the
// parameter "Result", with isResult), and a descriptor made by the command when one is
// given; useUnicode makes text parameters UTF-16. An unknown type raises SUnknownColumnType,
// a lexeme that fits no parameter SUnexpectedParamLexeme.
void ParseParamList(const String& text, bool isResult, TCRCommand* command, TParamInfos& infos,
                    bool useUnicode);
// The select-list expression that reads an OUT or INOUT parameter's variable back in its
// type, named after rawName ("@" and the name).
String OutParamExpr(const String& rawName, const String& variable, const TParamInfo& info);
// One column of the row that carries a call's OUT values, as the server sent it.
struct TOutColumn {
    TMYSQL_FIELD field;
    std::optional<AnsiString> text;  // absent for NULL
};
// The value of that column for a parameter of the data type; NULL and a zero date are Null.
platform::Variant OutParamValue(uint16_t dataType, const TOutColumn& column, bool utf8,
                                bool binary);

// How a routine is declared on the server.
struct TMyProcInfo {
    bool IsFunction = false;
    String Params;
    String Returns;
};
// Looks the routine up on the connection's server; a routine not found counts as a
// procedure without parameters.
TMyProcInfo GetProcInfo(TMySQLConnection& connection, const String& name);

// One SQL text on a TMySQLConnection, as a text query with parameter values written as
// literals or as a server-side prepared statement: its results are walked and consumed, its
// affected rows counted; batches of rows become one text.
class TMySQLCommand : public TCRCommand {
    PLATFORM_CLASS(TMySQLCommand, TCRCommand)

    TMySQLCommand();
    ~TMySQLCommand() override;

    static const TMySQLCommandClass* Class();
    const TCRCommandBaseClass* CommandClass() const override { return Class(); }

    // Lexes strings as the session does once the connection knows its sql_mode.
    const TSQLParserClass* GetParserClass() const override;
    // Whether the session reads a backslash in a string as an escape: true until the
    // connection has read its sql_mode (CheckBackslashes).
    bool GetBackslashEscapes() const;
    // A colon between an identifier and BEGIN, LOOP, REPEAT or WHILE ends a statement label.
    bool IsLabelSyntax(int code, int prevCode) override;
    // The statement of iters rows from offset with their values as literals: one INSERT
    // with a value tuple per row, else a statement per row.
    String GetBatchSQL(int iters, int offset) override;
    // Each statement of a batch text stands on its own.
    bool NeedBatchTransaction() override { return false; }
    void ExecuteBatchCommand(int iters, int offset) override;
    void Prepare() override;
    void Unprepare() override;
    bool GetPrepared() override { return FPrepared; }
    // Runs only from csInactive or csPrepared; a break turns the failure into the silent
    // abort.
    void Execute() override;
    // Frees the open result and consumes every result still pending on the link.
    void Close() override;
    void SetConnection(TCRConnection* value) override;
    TCursorState GetCursorState() override { return FCursorState; }
    void SetCursorState(TCursorState value) override { FCursorState = value; }
    // Looks the routine up (with needDescribe its parameters are built anew) and sets the
    // call as the SQL; answers the user SQL.
    String CreateProcCall(const String& name, bool needDescribe, bool isQuery) override;
    bool ForceCreateSPParams() override { return true; }
    bool SetProp(int prop, const platform::Variant& value) override;
    bool GetProp(int prop, platform::Variant& value) override;
    // May come from another thread: kills the running statement's connection through a
    // connection of its own.
    void BreakExec() override;

    // The call of a routine with these parameters: FSQL with "?" for input values, FUserSQL
    // with ":name"; OUT and INOUT values travel through user variables that a final SELECT
    // returns.
    void CreateProcCallByParams(const String& name, bool isFunction, const TParamInfos& infos);
    // The result opened ahead becomes the current one.
    void TakeNextResult();

    // The connection, which SetConnection keeps a TMySQLConnection.
    TMySQLConnection* GetMySQLConnection() const {
        return static_cast<TMySQLConnection*>(FConnection);
    }
    PMYSQL_RES GetSQLResult() const { return FSQLResult; }
    PMYSQL_STMT GetStmt() const { return Fstmt; }
    // The rows come in the binary protocol, which holds every value whole (a FLOAT too): the
    // statement is prepared on the server.
    bool GetReadsBinaryRows() const { return FPrepared && Fstmt != nullptr; }
    bool GetRequestResultset() const { return FRequestResultset; }
    void SetRequestResultset(bool value) { FRequestResultset = value; }
    const TOnExecuteProc& GetOnExecute() const { return FOnExecute; }
    void SetOnExecute(TOnExecuteProc value) { FOnExecute = std::move(value); }

protected:
    void Check(void* value);
    void Check(int32_t status);
    void Check();
    void CheckStmt(int32_t status);
    void InternalExecute();
    void ExecuteText();
    void ExecutePrepared();
    // The SQL with every placeholder replaced by its parameter's literal, in the bytes the
    // session reads.
    void BuildSQLWithValues(AnsiStringBuilder& builder);
    // Cuts the SQL at its "?" placeholders into FCachedSQL, unless it holds the cut of this
    // very text already.
    void SplitAtPlaceholders();
    // The parameter of the n-th placeholder; null when there is none.
    TParamDesc* ParamOfPlaceholder(int n);
    // The counts of the current result; the cursor state follows whether it has columns.
    int32_t GetRowsAffected();
    // Opens the next results until one has columns or none is left, adding their counts.
    void WalkResults();
    // A plain call's results: every one consumed, the OUT values and a function's result
    // taken from the last row set into the parameters.
    void ReadCallResults();
    // A prepared call's row (a function's value) into the parameters.
    void ReadPreparedCallRow();
    void AssignOutRow(const std::vector<TOutColumn>& row, bool binary);
    bool HasOutParams();
    bool IsBatch() const { return FBatchIters > 1 || FBatchOffset > 0; }
    bool CompressBlobOn() const {
        return FCompressBlob == cbServer || FCompressBlob == cbClientServer;
    }
    TMySQLAPI& Api() const;
    PMYSQL Handle() const;

    std::vector<String> FCachedSQL;
    // The text FCachedSQL was cut from: a statement given again keeps its cut.
    String FCachedSQLSource;
    int32_t FCommandTimeout = 0;
    TCursorState FCursorState = csInactive;
    int32_t FRowsAffected = -1;
    int32_t FRowsAffectedPrev = 0;
    int32_t FRowsAffectedNext = 0;
    PMYSQL_RES FSQLResult = nullptr;
    PMYSQL_RES FSQLResultNext = nullptr;
    bool FOpenNext = false;
    bool FStoredProc = false;
    bool FCanReadParams = false;
    bool FIsSelectParams = false;
    bool FRequestResultset = false;
    bool FPrepared = false;
    PMYSQL_STMT Fstmt = nullptr;  // owned: closed by Unprepare
    TOnExecuteProc FOnExecute;
    std::mutex FBreakExecCS;
    bool FWaitForBreak = false;

    // Additional connection
    // A record set's cursor without FetchAll runs on a connection of its own (pooled, or a
    // copy of this one) so that this one stays usable; FConnectionSwap keeps it meanwhile.
    void UseSwapConnection();
    // Back to the command's own connection; a killed link is not committed and not pooled.
    void ReleaseSwapConnection(bool killed);
    TMySQLConnection* FConnectionSwap = nullptr;  // not owned: the command's own connection
    friend class TMySQLRecordSet;

private:
    // The batch text of rows offset .. offset + iters - 1 into either builder.
    template <class TBuilder>
    void BuildBatch(TBuilder& builder, int iters, int offset);
    // Hands the batch text to the batch command and runs it; answers its affected rows.
    int32_t RunBatch(int iters, int offset);

    bool fBreakAsked = false;  // FWaitForBreak as the last execution ended
    // The batch text as sent, in the owner's builder: set by the owner of a batch command for
    // the length of its execution.
    std::string_view fBatchBytes;
    // The text of the last execution with values, whose room serves the next one.
    std::optional<AnsiStringBuilder> fTextBuilder;
    // What a text execution asks of the SQL each time, kept for the very text it was found in
    // (compared whole before use): whether it holds a "?", and its bytes when it is all ASCII,
    // which are the same in UTF-8.
    struct TSQLTextFacts {
        String SQL;
        std::string AsciiBytes;
        bool IsAscii = false;
        bool HasMarker = false;
        bool Known = false;
    };
    TSQLTextFacts fSQLFacts;
    const TSQLTextFacts& SQLTextFacts();
};

// ---------------------------------------------------------------------------------------
// Record set

inline constexpr const char16_t* SNotRows = u"SQL statement doesn't return rows";
inline constexpr const char16_t* STableNameEmpty = u"TableName cannot be empty";
inline constexpr const char16_t* SInvalidTimestampLength =
    u"Invalid FIELD_TYPE_TIMESTAMP Field.Length (%d)";
inline constexpr const char16_t* SInvalidDateTimeLength =
    u"Invalid FIELD_TYPE_DATETIME Length = %d";
inline constexpr const char16_t* SInvalidBinaryLength = u"Invalid binary value length %d";
inline constexpr const char16_t* SWrongTimeFormat = u"Wrong time format at field %s";
inline constexpr const char16_t* SInvalidFloatText = u"'%s' is not a valid floating point value";
inline constexpr const char16_t* SInvalidIntegerText = u"'%s' is not a valid integer value";

// One result column of a MySQL record set: the wire type and the column flags the reader and
// the updater need.
class TMySQLFieldDesc : public TCRFieldDesc {
    PLATFORM_CLASS(TMySQLFieldDesc, TCRFieldDesc)

    explicit TMySQLFieldDesc(const TDataClass* recordSetClass) : TCRFieldDesc(recordSetClass) {}

    TMySqlFieldType FMySQLType = 0;
    bool FIsUnsigned = false;
    bool FIsPrimaryKey = false;
    // A one-column unique key that holds no Null: its value alone finds one row.
    bool FIsUniqueKey = false;
    bool FIsBinary = false;
    bool FIsCurrentTimestamp = false;
    // Where a record holds the value as the server sent it, for a field whose slot cannot
    // hold every value of its column exactly (a DECIMAL as a double, microseconds, a zero
    // date, a string with a zero byte or bytes its text loses); -1: nowhere.
    int32_t fKeptOffset = -1;
};

class TMySQLRecordSetDataClass : public TCRRecordSetDataClass {
public:
    static const TMySQLRecordSetDataClass* Instance();
    TFieldDesc* CreateFieldDesc() const override;
};

enum TMyOpenNextState { osNotChecked = 0, osMoreResults = 1, osNoMoreResults = 2, osError = 3 };

// ----- Row values, read from the bytes of one value apart from any result or record.

// The whole text rounded once to the nearest double (single); anything but a sign, digits
// with one point and an exponent raises EConvertError SInvalidFloatText.
double ParseMyFloatText(std::string_view text);
float ParseMySingleText(std::string_view text);
// An optional "-" and decimal digits as sign and magnitude; false for anything else and for
// a magnitude beyond 2^64 - 1.
bool ParseMyIntegerText(std::string_view text, bool& negative, uint64_t& magnitude);
// A binary integer of its wire width (1, 2, 4 or 8 bytes, little endian) as sign and
// magnitude; another width raises EDatabaseError SInvalidBinaryLength.
void ReadMyBinaryInteger(const uint8_t* data, int32_t length, bool isUnsigned, bool& negative,
                         uint64_t& magnitude);
// Stores an integer in the field's slot. A 64-bit field of a 64-bit column keeps the value's
// 64 bits as they are (an unsigned value above 2^63 - 1 in dtInt64 reads as that value minus
// 2^64); any other value beyond the field's type raises EConvertError.
void StoreMyInteger(const TMySQLFieldDesc& field, bool negative, uint64_t magnitude, void* slot);

enum class TMyValueOutcome { Stored, NoDate };

// Reads a value of every data type that fits the record slot (numbers, dates, fixed strings
// and bytes; not heap, BLOB or Unicode-decoded text): a text value, or the binary value of a
// prepared statement's row. NoDate: a date that does not encode (the zero date). Bad values
// raise the conversion or database errors; nothing is written beyond the slot.
TMyValueOutcome ReadMyScalarValue(const TMySQLFieldDesc& field, bool binary, const uint8_t* data,
                                  int32_t length, void* slot, bool trimFixedChar);

// How a row's value reaches its slot: the common types straight, every other one through
// ReadValue. It depends only on the field, the row form (text or binary) and the record set's
// settings, so it is chosen once per block.
enum class TMyRowReader : uint8_t {
    Value,          // ReadValue
    Integer,        // text of an integer or Boolean field of a column other than BIT
    Float,          // text of a double field of a DOUBLE or DECIMAL column (either row form)
    Date,           // text of a date field of a DATE column
    DateTime,       // text of a date-time field of a DATETIME column
    BinaryInteger,  // an integer or Boolean field of a binary integer column
    BinaryDouble,   // a double field of a binary DOUBLE column
    BinaryDate,     // a date, time or date-time field of a binary row (its column no NEWDATE)
    HeldBlob,       // a BLOB or TEXT field, uncompressed
    HeapAnsi,       // a heap string field read as its bytes
};

// A data field that a row fills, its result column and its reader.
struct TMyRowColumn {
    TMySQLFieldDesc* Field;
    uint32_t Column;
    TMyRowReader Reader;
};

// A prepared statement's result columns bound to one fetch buffer of the client library;
// each fetched value is read back in the binary row format the direct back end gives.
class TMyBoundColumns {
public:
    // Binds every column of the statement's result (meta); the library's answer.
    uint8_t Bind(TMySQLAPI& api, PMYSQL_STMT stmt, PMYSQL_RES meta);
    uint32_t Count() const { return uint32_t(FBinds.size()); }
    bool IsNull(uint32_t column) const { return FNulls[column] != 0; }
    // A value of the fetched row, valid until the next call; a value longer than its slot
    // is read in full first, status being the library's answer to that.
    const uint8_t* Value(TMySQLAPI& api, PMYSQL_STMT stmt, uint32_t column, int32_t& length,
                         int32_t& status);

private:
    TMYSQL_BINDS FBinds;
    std::vector<uint8_t> FBuffer;
    std::vector<unsigned long> FLengths;
    std::vector<TMyBool> FNulls;
    std::vector<uint8_t> FValue;
};

// The MySQL record set: the results of its TMySQLCommand described as TMySQLFieldDesc and
// fetched in blocks into the record store; without FetchAll the query runs on an additional
// connection that a close cuts short with a KILL.
class TMySQLRecordSet : public TCRRecordSet {
    PLATFORM_CLASS(TMySQLRecordSet, TCRRecordSet)

    TMySQLRecordSet();
    ~TMySQLRecordSet() override;
    void BeforeDestruction() override;
    const TDataClass* GetDataClass() const override { return TMySQLRecordSetDataClass::Instance(); }

    void Reopen() override;
    void ExplicitInitFields() override;
    void SetToEnd() override;
    void CreateCommand() override;
    void AttachCommand(TCRCommand* value) override;
    bool CanUseAllKeyFields() override;
    bool IdentityFieldIsData() override { return true; }
    void FillKeyFieldDescs(TFieldDescList& keyFieldDescs, bool forceUseAllFields) override;
    void DropPartialPrimaryKeys(TFieldDescList& keyFieldDescs);
    void AddUnflaggedPrimaryKey(TFieldDescList& keyFieldDescs);
    // The columns of the table's primary key; false where the server cannot list them.
    bool ListPrimaryKey(TCRTableInfo* table, String& columns);
    void FillDataFieldDescs(TFieldDescList& dataFieldDescs, bool forceUseAllFields) override;
    void AllocFetchBuffer() override;
    void FillFetchBlock(PBlockHeader block, bool fetchBack, int32_t& rowsObtained) override;
    // The one record a procedure call's last SELECT returns holds its OUT values.
    void AfterFetchBlock(PBlockHeader block, bool fetchBack) override;
    // A prepared statement also describes its fields anew when a column's type changed.
    bool NeedInitFieldsOnFetch() override;
    bool ForceCheckFieldDescs() override;
    // The open result's columns are not those the fields were described from: fewer, more,
    // or one of another type. Needs the command's result and the back end.
    bool ResultColumnsChanged();
    void Disconnect() override;
    void ExecCommand(int32_t iters = 1, int32_t offset = 0) override;
    void BreakFetch() override;
    bool CanDisconnect() override;
    bool KeepTablesOverClose() override;
    bool RowsReturn() override;
    bool SetProp(int prop, const platform::Variant& value) override;
    bool GetProp(int prop, platform::Variant& value) override;
    bool IsCaseSensitive() override { return false; }
    using TCRRecordSet::GetMapOnDemandConverter;
    TOnDemandConverter* GetMapOnDemandConverter(const String& fieldName, uint16_t dataType,
                                                uint16_t dbType, int32_t dbLength, int32_t dbScale,
                                                TCRMapRule*& mapRule) override;

    // The next result of the statement is waiting.
    bool CheckNextResult() const { return FOpenNextState == osMoreResults; }
    // The error of a later statement of the text, met when the rows before it ended: raised
    // (once) when the next result is asked for.
    bool HasNextResultError() const { return fNextResultError != nullptr; }
    void RaiseNextResultError();
    // Ends the current result and every further one.
    void SkipAllResults();
    TMyOpenNextState GetOpenNextState() const { return FOpenNextState; }
    TMySQLFieldDesc* GetTimestampField() const;
    int32_t GetSQLObjectIndex(const String& name, bool& isAlias);
    int32_t AddSQLObjectIfNeed(const String& name, bool isView);
    // The base's command, which CreateCommand makes a TMySQLCommand.
    TMySQLCommand* GetMySQLCommand() const { return static_cast<TMySQLCommand*>(FCommand.get()); }
    // Reads one value into the field's slot of record: text, or binary for a prepared
    // statement's row. data is null for Null.
    void ReadValue(TMySQLFieldDesc* field, void* record, const uint8_t* data, int32_t length,
                   bool binary);
    bool GetFetchedValue(TFieldDesc* field, const void* recBuf, AnsiString& bytes) override;

protected:
    void InitRecordSize() override;
    // After the field's value was read: the server's bytes kept beside the slot when the slot
    // lost some of them, so that an unedited value goes back as it came.
    void KeepFetchedValue(const TMySQLFieldDesc& field, void* record, const uint8_t* data,
                          int32_t length, bool binary);
    void InternalPrepare() override;
    void InternalUnPrepare() override;
    void InternalOpen(bool disableInitFields) override;
    void InternalClose() override;
    void CreateFieldDescs() override;
    void ClearFields() override;

    // Raise the connection's last error.
    void Check(void* value);
    void Check(int32_t status);
    void Check();
    // The end of a result: its rows drained (or cut short by a KILL), the next one opened
    // when advance.
    void ReleaseResult(bool advance, bool drain);
    void TakeNextResult();
    void DescribeFields();
    void DescribeField(TMySQLFieldDesc* field, const TMYSQL_FIELD& column, bool isShow,
                       bool oldDescribe);
    int32_t FieldLengthInChars(const TMYSQL_FIELD& column, bool isShow, bool oldDescribe);
    void ParseFromClause();
    // ReadRow reads the columns GatherRowColumns found for the block's row form.
    void GatherRowColumns(bool binary);
    TMyRowReader RowReaderOf(const TMySQLFieldDesc& field, bool binary) const;
    void ReadRow(void* record, PMYSQL_ROW row, bool binary);
    void ReadColumn(const TMyRowColumn& column, void* record, const uint8_t* data, int32_t length,
                    bool binary);
    // ReadValue of a BLOB or TEXT field; isNull is the value's null flag, which data that does
    // not decompress sets.
    void ReadBlobValue(TMySQLFieldDesc* field, void* record, void* slot, const uint8_t* data,
                       int32_t length, uint8_t& isNull);
    // A short BLOB or TEXT value into the string heap, held until a caller asks for its TBlob.
    void StoreHeldBlob(TMySQLFieldDesc* field, void* slot, const uint8_t* data, int32_t length);
    // A heap string field's bytes, blank-padded for a fixed field unless trimmed.
    void StoreHeapAnsi(TMySQLFieldDesc* field, void* slot, std::string_view bytes);
    // A date value read into slot: the zero date and a zero value become Null where the
    // settings say so; a TIMESTAMP raises its table's latest value.
    void FinishDate(TMySQLFieldDesc* field, void* slot, TMyValueOutcome outcome, uint8_t& isNull);
    // A prepared statement on the client library: its columns are bound to FFetchBnd once
    // per result, and each fetched row is read from there.
    void BindResultColumns();
    void ReadBoundRow(void* record);
    // Copies FNulls behind the record's data.
    void StoreNullFlags(void* record);
    // Copies the fields named "@" and a parameter's name (field 0 for a result parameter)
    // into the command's OUT, INOUT and result parameters.
    void ReadOutParams(void* record);
    // Copies the connection's values while the command has a connection.
    void RefreshConnectionValues();
    TMyFieldTypeOptions FieldTypeOptions() const;
    // The fields named for encryption, while an encryptor is set.
    String EncryptedFieldNames() const;
    bool NamedForEncryption(const TMySQLFieldDesc& field) const;
    TMySQLConnection* Connection() const { return GetMySQLCommand()->GetMySQLConnection(); }
    TBlob* NewFieldBlob(TFieldDesc* field, uint32_t size);

    // A result's description, kept to be reused while everything it was made from is the
    // same: the statement text, the result's columns, the options and the tables it left.
    struct TDescribedTable {
        String Name, Alias, NameFull;
        bool IsView = false;
        bool operator==(const TDescribedTable&) const = default;
    };
    struct TDescriptionKey {
        String SQL;
        std::vector<TMYSQL_FIELD> Columns;
        TMyFieldTypeOptions Options;
        const TSQLInfo* SQLInfo = nullptr;
        bool IsUtf8 = false;
        int32_t ServerVer[3] = {};
        uint16_t DBCharLength = 0;
        String Database;
        std::vector<TDescribedTable> Tables;
        String EncryptedFields;
        bool operator==(const TDescriptionKey&) const = default;
    };
    struct TDescribedField {
        String Name, ActualName;
        int32_t TableIndex = -1;
        TMySqlFieldType MyType = 0;
        uint16_t DBType = 0, DataType = 0, SubDataType = 0, Length = 0, Scale = 0;
        int32_t DBLength = 0, DBScale = 0, Size = 0;
        bool Fixed = false, IsUnsigned = false, ReadOnly = false, IsAutoIncrement = false;
        bool Required = false, IsBinary = false, IsKey = false, IsPrimaryKey = false,
             IsUniqueKey = false;
        bool IsCurrentTimestamp = false;
    };
    struct TDescribedResult {
        TDescriptionKey Key;
        std::vector<TDescribedField> Fields;
        // No name needs a suffix to be unique.
        bool NamesUnique = false;
        // The direct back end's columns the key's were read from: a result that shares
        // them has the same columns without reading them again.
        TMySqlColumns Columns;
    };
    std::vector<TDescribedTable> DescribedTables() const;
    // The tables as they are equal those of the key, compared where they lie.
    bool TablesAre(const std::vector<TDescribedTable>& tables) const;
    // Everything but the columns equals the key's, compared without building a key.
    bool SameBesidesColumns(const TDescriptionKey& key, const String& sql) const;
    // What the statement text says about describing its result, worked out once per text.
    struct TSqlTraits {
        String SQL;
        bool Known = false;
        bool IsShow = false;
        bool NamesDescribe = false;  // EXPLAIN or DESCRIBE
        bool HasSelect = false;
    };
    const TSqlTraits& SqlTraits(const String& sql);
    TSqlTraits fSqlTraits;
    // Whether a description of this result may be kept: none that depends on anything but
    // the key (no map rules, no SHOW, HANDLER or old DESCRIBE).
    bool CanKeepDescription(const TSqlTraits& sql, bool oldDescribe) const;
    void KeepDescription(TDescriptionKey key);
    void ApplyDescription(const TDescribedResult& described);
    // A result described only to be compared with the record set's fields (a run read by
    // key) goes right after: its descriptors name no table's timestamp field.
    bool DescribingOwnFields() const { return FFields != FTmpFields.get(); }
    std::unique_ptr<TDescribedResult> FDescribed;
    // The direct back end's columns the fields were last described from; empty when the
    // fields came from elsewhere or another back end described them.
    TMySqlColumns fFieldColumns;
    // The descriptors of the kept description, parked by ClearFields for the next opening
    // that applies it; any other description frees them.
    std::vector<std::unique_ptr<TMySQLFieldDesc>> fSpareFields;
    // The close left the kept description's tables in place; the next describing reuses
    // them as it would make them again, or clears them first.
    bool fTablesKeptOverClose = false;
    void ParkDescribedFields();
    // A parked descriptor as a new one is, before the description is applied to it.
    static void ResetSpareField(TMySQLFieldDesc& field);

    bool FIsClient41 = false;
    bool FUseUnicode = false;
    bool FIsUtf8 = false;
    bool FOptimizedBigInt = false;
    bool FNullForZeroTesvanDate = false;
    int32_t FServerPrimaryVer = 0;
    int32_t FServerMinorVer = 0;
    int32_t FServerReleaseVer = 0;
    uint16_t FDBCharLength = 1;
    bool FCheckPrecision = false;
    bool FFractionSupported = false;
    String FDatabase;
    TMySQLAPI* FMySQLAPI = nullptr;  // not owned: the connection's back end
    // FMySQLAPI when it is this library's own back end, whose row accessors inline.
    TMySQLAPIDirect* fDirectAPI = nullptr;  // not owned, as FMySQLAPI
    std::vector<uint8_t> FNulls;
    TLenArr FValueLens;
    String FWsBuff;
    // The data fields ReadRow fills, with their result columns: gathered once per block.
    std::vector<TMyRowColumn> fRowColumns;
    TMyBoundColumns FFetchBnd;
    bool fBoundFetch = false;
    bool FCreateConnection = true;
    bool FNullForZeroDate = true;
    bool FFieldsAsString = false;
    bool FNumberFieldsAsString = false;
    bool FEnableBoolean = true;
    bool FBinaryAsString = true;
    bool FUseHandler = false;
    bool fStringsAsBytes = false;
    TMyOpenNextState FOpenNextState = osNotChecked;
    bool FIsCanFastClose = false;
    std::exception_ptr fNextResultError;
    // The statement went with its lost additional connection: the next execution prepares
    // it again on a new one.
    bool fPrepareAgain = false;
};

// ---------------------------------------------------------------------------------------
// Loader

// What a loaded row does to a row with the same key.
enum _TMyDuplicateKeys {
    _dkNone = 0,     // the statement fails
    _dkIgnore = 1,   // the loaded row is dropped
    _dkReplace = 2,  // the loaded row replaces it
};

// Rows put column by column are sent as multi-row INSERT (or REPLACE) texts with the values
// as literals: a text is sent before it would pass MaxQuerySize bytes or, with RowsPerQuery
// above 0, every RowsPerQuery rows.
class TMySQLLoader : public TCRLoader {
    PLATFORM_CLASS(TMySQLLoader, TCRLoader)

    // Statement text beyond which the rows go in a new statement.
    static constexpr int MaxQuerySize = 163840;

    TMySQLLoader();
    ~TMySQLLoader() override;

    void SetConnection(TCRConnection* value) override;
    // prLock, prDelayed, prRowsPerQuery and prDuplicateKeys; other ids go to the base.
    bool SetProp(int prop, const platform::Variant& value) override;
    bool GetProp(int prop, platform::Variant& value) override;
    // Empties the statement; the rows not sent yet are dropped.
    void Reset() override;
    // Sends the rows not sent yet.
    void DoLoad() override;
    // UNLOCK TABLES after a LOCK, then Reset.
    void Finish() override;

    TMySQLConnection* GetMySQLConnection() const {
        return static_cast<TMySQLConnection*>(FConnection);
    }

protected:
    // A dtBool column is loaded as dtInt32.
    void FillColumn(TCRLoaderColumn* column, TFieldDesc* fieldDesc) override;
    // Builds the statement head; with FLock sends LOCK TABLES.
    void DoPrepare() override;
    // A value of the next row first writes the finished row.
    void DoPutColumnData(int32_t col, int32_t row, const platform::Variant& value) override;
    // Only once Prepare built the head.
    bool IsPutColumnDataAllowed() override { return !FInsHeader.empty(); }

    String FInsHeader;
    int32_t FInsHeaderLen = 0;
    AnsiStringBuilder FBuffer;
    AnsiStringBuilder FRowBuffer;
    // The row being filled; each shared object in it is held once while it is there.
    std::vector<platform::Variant> FValues;
    bool FLock = false;
    bool FDelayed = false;
    int32_t FRowsPerQuery = 0;
    _TMyDuplicateKeys FDuplicateKeys = _dkNone;

private:
    // The row in FValues as literals into FRowBuffer, then into FBuffer; sends when the
    // batch is full.
    void AppendRow();
    void BuildRowText();
    // Sends the statement in FBuffer; FBuffer returns to the head whatever the outcome.
    void SendBuffer();
    // A statement of the loader's own (LOCK, UNLOCK).
    void ExecuteText(const String& sql);
    void SetValue(int32_t col, const platform::Variant& value);
    void ClearValues();
    // Text in the bytes the session reads: UTF-8 on a UTF-8 session, else the code page.
    AnsiString SessionBytes(const String& text) const;
};

// ---------------------------------------------------------------------------------------
// Metadata

inline constexpr const char16_t* SRestrictionMustBeSet = u"%s restriction must be set";

// The catalogue of a MySQL server: information_schema queries whose record set is the
// answer, or SHOW statements (older servers, indexes) copied into the base's layouts.
// Restriction values enter the SQL as the connection's literals.
class TMySQLMetaData : public TCRMetaData {
    PLATFORM_CLASS(TMySQLMetaData, TCRMetaData)

    TMySQLMetaData() = default;

protected:
    std::unique_ptr<TCRRecordSet> CreateRecordSet() override;
    TData* GetTables(platform::TStrings* restrictions) override;
    TData* GetColumns(platform::TStrings* restrictions) override;
    TData* GetProcedures(platform::TStrings* restrictions) override;
    TData* GetProcedureParameters(platform::TStrings* restrictions) override;
    TData* GetIndexes(platform::TStrings* restrictions) override;
    TData* GetIndexColumns(platform::TStrings* restrictions) override;
    TData* GetConstraints(platform::TStrings* restrictions) override;
    TData* GetConstraintColumns(platform::TStrings* restrictions) override;
    TData* GetDatabases(platform::TStrings* restrictions) override;
    // Escaped for the session's backslash mode and charset.
    String ConditionLiteral(const String& value) override;

    void CopyTablesData(platform::TStrings* restrictions);
    void CopyColumnsData(platform::TStrings* restrictions);
    void CopyIndexesData(platform::TStrings* restrictions);
    void CopyIndexColumnsData(platform::TStrings* restrictions);

    TMySQLRecordSet* GetMySQLRecordSet() const {
        return static_cast<TMySQLRecordSet*>(FRecordSet.get());
    }
    TMySQLConnection* Connection() const;

private:
    // The record set re-opened on sql, its rows then read through FRecordSetHelper.
    void OpenQuery(const String& sql);
    // The record set itself, re-opened on the query with "WHERE " + where for %s.
    TData* QueryResult(const String& query, const String& where);
    // Appends "column IN ('A', 'B')" for the entries of a comma list; nothing for none.
    void AppendListCondition(String& whereText, const String& columnName, const String& list,
                             const std::function<String(const String&)>& entry = {});
    // A column of information_schema and the restriction that sets its condition.
    struct ConditionColumn {
        const char16_t* column;
        const char16_t* restriction;
    };
    // Whether the restriction SCOPE=LOCAL narrows a listing to the current database.
    enum class ScopeRule { LocalScope, AnySchema };
    // The conditions a listing starts with: its schema (the current database for the local
    // scope where the rule allows it), then its object name.
    String ObjectCondition(platform::TStrings* restrictions, const ConditionColumn& schema,
                           const ConditionColumn& name, ScopeRule scope);
    // ObjectCondition on TABLE_SCHEMA and TABLE_NAME.
    String TableCondition(platform::TStrings* restrictions, ScopeRule scope);
    // The normalised TABLE_SCHEMA (or schemaName) restriction, else the connection's database;
    // unquoted, as a value.
    String SchemaValue(platform::TStrings* restrictions, const String& schemaName) const;
    // " FROM <schema>" for a SHOW statement when the restriction names one.
    String ShowFromSchema(platform::TStrings* restrictions) const;
    // The trimmed restriction; SRestrictionMustBeSet naming it when it is blank.
    String RequiredRestriction(platform::TStrings* restrictions, const String& name) const;
    bool IsServer5() const;
};

}  // namespace dal
