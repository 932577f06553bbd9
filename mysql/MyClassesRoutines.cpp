// Calls of stored procedures and functions: the routine's declaration looked up on the
// server, its parameter list parsed, and the call built with OUT and INOUT values carried
// through user variables.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "mysql/MyClasses.h"
#include "mysql/MySqlApiDirect.h"
#include "mysql/MySqlStmt.h"
#include "platform/Exceptions.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

namespace {

// Turns a routine name into an executable call and brings its output values back into the
// command's parameters. The declaration is read from the server, cut into a parameter list and a
// returned type, and parsed into parameter infos, which then shape the SQL: an optional SET for
// INOUT values, the CALL, and a closing SELECT of the user variables. A function becomes a single
// SELECT instead. After execution one of two readers, for text results or for a prepared
// statement, keeps one row and hands it to AssignOutRow. The aliases written into the closing
// SELECT are what that method matches parameters by, so both sides must build them alike.
constexpr int lxDollar = 4;
constexpr int lxSET = 148;

std::unique_ptr<TMyParser> DeclarationLexer(const String& text) {
    auto parser = std::make_unique<TMyParser>(text);
    // Blanks and comments never reach the parsing loops, so these can treat the next token as the
    // next meaningful word. Lexemes keep the case of the text, which preserves parameter names;
    // keywords are therefore upper-cased by the callers before they are compared.
    parser->SetOmitBlank(true);
    parser->SetOmitComment(true);
    parser->SetQuotedString(true);
    parser->SetUppered(false);
    return parser;
}

// The position just behind the ")" that closes the bracket whose "(" was just read; the end
// of the text when it never closes.
size_t SkipBracket(TMyParser& parser, const String& text) {
    // Counting starts at 1 for the bracket the caller has already read. In "a DECIMAL(10,2), b
    // INT)" the inner pair takes the depth to 2 and back to 1, and the last ")" brings it to 0 and
    // ends the scan.
    int depth = 1;
    for (int code = parser.GetNextToken(); code != tokEnd; code = parser.GetNextToken()) {
        if (code == lxLeftBracket) ++depth;
        if (code == lxRightBracket && --depth == 0) return size_t(parser.CurrPos());
    }
    return text.size();
}

struct TTypeOfName {
    const char16_t* name;
    uint16_t dataType;
};

// Keys are bare upper-case type names, without length or UNSIGNED, and are compared whole. A type
// absent here makes ParseParamList refuse the parameter list. Character types are entered in their
// ANSI form; ParseParamList switches them to the wide form when Unicode is in use.
constexpr TTypeOfName ParamTypes[] = {
    {u"BIT", dtBool},
    {u"TINYINT", dtInt8},
    {u"BOOL", dtInt8},
    {u"BOOLEAN", dtInt8},
    {u"SMALLINT", dtInt16},
    {u"MEDIUMINT", dtInt32},
    {u"INT", dtInt32},
    {u"INTEGER", dtInt32},
    {u"BIGINT", dtInt64},
    {u"DOUBLE", dtFloat},
    {u"FLOAT", dtFloat},
    {u"DECIMAL", dtFloat},
    {u"NUMERIC", dtFloat},
    {u"CHAR", dtAStr},
    {u"NCHAR", dtAStr},
    {u"VARCHAR", dtAStr},
    {u"NVARCHAR", dtAStr},
    {u"ENUM", dtAStr},
    {u"SET", dtAStr},
    {u"DATE", dtDate},
    {u"TIME", dtTime},
    {u"TIMESTAMP", dtDateTime},
    {u"DATETIME", dtDateTime},
    {u"YEAR", dtUInt16},
    {u"BINARY", dtBytes},
    {u"VARBINARY", dtVarBytes},
    {u"TINYBLOB", dtBlob},
    {u"BLOB", dtBlob},
    {u"MEDIUMBLOB", dtBlob},
    {u"LONGBLOB", dtBlob},
    {u"GEOMETRY", dtBlob},
    {u"POINT", dtBlob},
    {u"LINESTRING", dtBlob},
    {u"POLYGON", dtBlob},
    {u"GEOMETRYCOLLECTION", dtBlob},
    {u"MULTIPOINT", dtBlob},
    {u"MULTILINESTRING", dtBlob},
    {u"MULTIPOLYGON", dtBlob},
    {u"TINYTEXT", dtMemo},
    {u"TEXT", dtMemo},
    {u"MEDIUMTEXT", dtMemo},
    {u"LONGTEXT", dtMemo},
};

// A prefix test, because ParseParamList appends precision and scale to the type name: both
// "DECIMAL" and "DECIMAL(10,2)" have to match.
bool IsDecimalType(const String& type) {
    return type.starts_with(u"DECIMAL") || type.starts_with(u"NUMERIC");
}

// The rows of a look-up query, read through the connection's API: the first row's columns
// as text (NULL as an absent value); every result is consumed.
struct TLookupRow {
    bool found = false;
    std::vector<std::optional<String>> columns;
};

// Runs one statement on the connection's own handle and leaves the link ready for the next
// command. Rows are streamed, not buffered, so the server accepts no new command until they and
// any further results have been read.
TLookupRow QueryFirstRow(TMySQLConnection& connection, const String& sql) {
    TMySQLAPI& api = *connection.GetMySQLAPI();
    const PMYSQL handle = connection.GetMySQL();
    const bool utf8 = connection.GetIsUtf8();
    const AnsiString bytes = utf8 ? platform::Utf16ToUtf8(sql) : platform::UnicodeToAnsi(sql);
    platform::TObject* const noComponent = nullptr;
    connection.Check(api.mysql_real_query(handle, bytes.data(), uint32_t(bytes.size())),
                     noComponent);
    TLookupRow first;
    PMYSQL_RES result = api.mysql_use_result(handle);
    // A null result can mean either an error or a statement without columns; Check raises in the
    // first case, and in the second the row is returned as not found.
    if (!result) connection.Check(noComponent);
    if (result) {
        platform::ScopeExit freeResult([&] { api.mysql_free_result(result); });
        const uint32_t count = api.mysql_num_fields(result);
        while (PMYSQL_ROW row = api.mysql_fetch_row(result)) {
            if (first.found) continue;  // the rest is read to free the link
            first.found = true;
            for (uint32_t i = 0; i < count; ++i) {
                // NULL is stored as an absent value, so column positions stay aligned with the
                // select list.
                if (api._mysql_fetch_value_is_null(row, i)) {
                    first.columns.emplace_back();
                    continue;
                }
                const AnsiString value = api._mysql_fetch_value_str(row, i);
                first.columns.emplace_back(utf8 ? platform::Utf8ToUtf16(value)
                                                : platform::AnsiToUnicode(value));
            }
        }
        // mysql_fetch_row returns null both at the end of the rows and on a failure, so the error
        // state has to be asked for once the loop ends.
        connection.Check(noComponent);
    }
    int32_t next;
    // mysql_next_result gives 0 while another result follows, -1 when there is none and a positive
    // code on failure. That is why just the positive value is passed to Check.
    while ((next = api.mysql_next_result(handle)) == 0)
        if (PMYSQL_RES more = api.mysql_use_result(handle)) api.mysql_free_result(more);
    if (next > 0) connection.Check(next, noComponent);
    return first;
}

// A missing column and a NULL one both read as an empty string. A caller that must tell NULL apart
// looks at the columns directly, as GetProcInfo does for the create text.
String Column(const TLookupRow& row, size_t index) {
    return index < row.columns.size() && row.columns[index] ? *row.columns[index] : String();
}

// The first row of the query with `column = 'value'`, retried with the value in lower case
// against LOWER(column), as a server with case-insensitive names may store it.
TLookupRow LookupInDatabase(TMySQLConnection& connection, const String& query, const String& column,
                            const String& database) {
    auto literal = [&](const String& value) {
        return connection.EscapeAndQuoteWideStr(value, int(value.size()));
    };
    // The condition is appended with AND, so the query passed in must already end in a WHERE
    // clause. For the database "Sales" the first attempt asks for column = 'Sales' and the second
    // for LOWER(column) = 'sales'; trying the exact spelling first lets it win over a name that
    // differs in case.
    TLookupRow row =
        QueryFirstRow(connection, query + u" AND (" + column + u" = " + literal(database) + u")");
    if (row.found) return row;
    return QueryFirstRow(connection, query + u" AND (LOWER(" + column + u") = " +
                                         literal(platform::LowerCase(database)) + u")");
}

}  // namespace

// For "CREATE FUNCTION f(a INT) RETURNS VARCHAR(20)" this yields Params "a INT" and Returns
// "VARCHAR(20)". The first bracket is taken as the parameter list, and scanning stops after the
// returned type, so a function's body is not examined.
TMyParamBlockResult ParseRoutineDeclaration(const String& createText) {
    TMyParamBlockResult block;
    std::unique_ptr<TMyParser> parser = DeclarationLexer(createText);
    size_t paramsFrom = String::npos;
    size_t paramsTo = String::npos;
    for (int code = parser->GetNextToken(); code != tokEnd; code = parser->GetNextToken()) {
        if (code == lxLeftBracket && paramsFrom == String::npos) {
            paramsFrom = size_t(parser->CurrPos());
            // Jumping over the whole list keeps a parameter that happens to be called "returns"
            // from being taken for the RETURNS keyword.
            paramsTo = SkipBracket(*parser, createText);
            continue;
        }
        if (code != tokIdent || platform::UpperCase(parser->GetLexem()) != u"RETURNS") continue;
        if (parser->GetNextToken() == tokEnd) break;
        // The position lies behind the type word just read, so its start is found by stepping back
        // over the lexeme. If a bracket follows, the end moves behind its closing ")", which keeps
        // a length such as "(20)" with the type.
        const size_t from = size_t(parser->CurrPos()) - parser->GetLexem().size();
        size_t to = size_t(parser->CurrPos());
        if (parser->GetNextToken() == lxLeftBracket) to = SkipBracket(*parser, createText);
        block.Returns = createText.substr(from, to - from);
        break;
    }
    // A "(" after RETURNS belongs to the returned type: the routine has no parameter list.
    if (paramsFrom != String::npos && paramsTo > paramsFrom)
        block.Params = createText.substr(paramsFrom, paramsTo - 1 - paramsFrom);
    return block;
}

void ParseParamList(const String& text, bool isResult, TCRCommand* command, TParamInfos& infos,
                    bool useUnicode) {
    // Each pass of the loop consumes one declaration up to its separating comma, and an empty text
    // adds nothing. With a null command only infos is filled. Parameters are added to the command
    // as they are parsed, so when a later one is refused, the earlier ones are already there.
    std::unique_ptr<TMyParser> parser = DeclarationLexer(text);
    int code = parser->GetNextToken();
    while (code != tokEnd) {
        TParamInfo info;
        if (isResult) {
            info.Direction = pdResult;
            info.Name = u"Result";
        } else {
            const String word = platform::UpperCase(parser->GetLexem());
            info.Direction = word == u"IN"      ? pdInput
                             : word == u"OUT"   ? pdOutput
                             : word == u"INOUT" ? pdInputOutput
                                                : pdUnknown;
            // The direction word is optional and defaults to IN. When it is absent, the current
            // token is already the name and must not be skipped.
            if (info.Direction == pdUnknown)
                info.Direction = pdInput;
            else
                code = parser->GetNextToken();
            String name = parser->GetLexem();
            // The lexer splits off a leading lxDollar token, so the name is put together from that
            // token and the next one.
            if (code == lxDollar) {
                code = parser->GetNextToken();
                name += parser->GetLexem();
            }
            // The name is kept without quotes, because it serves as parameter name, placeholder
            // and result alias. CreateProcCallByParams puts quotes back where the name is used as
            // a variable.
            info.Name = MySQLInfo()->UnQuote(name);
            code = parser->GetNextToken();
            // The text comes from the server: a list that fits no parameter is refused, not
            // asserted.
            if (code != tokIdent && code != lxSET && code != lxMySTATUS)
                throw platform::Exception(platform::Format(SUnexpectedParamLexeme,
                                                           {parser->GetLexem(), text, info.Name}));
        }
        info.ParamType = platform::UpperCase(parser->GetLexem());
        uint16_t dataType = dtUnknown;
        for (const TTypeOfName& entry : ParamTypes)
            if (info.ParamType == entry.name) dataType = entry.dataType;
        if (dataType == dtUnknown)
            throw platform::Exception(platform::Format(SUnknownColumnType, {info.ParamType, text}));
        // YEAR is the one type mapped to dtUInt16, so it counts as unsigned without the keyword;
        // other types need UNSIGNED to follow, which the loop below looks for.
        info.Unsigned = dataType == dtUInt16;
        const bool isDecimal = IsDecimalType(info.ParamType);

        int depth = 0;
        String bracket;
        // A comma separates parameters only at depth 0: the one inside DECIMAL(10,2) belongs to
        // the type. Words after the type, such as a character set, are passed over, apart from
        // UNSIGNED.
        for (code = parser->GetNextToken(); code != tokEnd && !(code == lxComma && depth == 0);
             code = parser->GetNextToken()) {
            if (code == lxLeftBracket) ++depth;
            // For decimals the bracket text is collected and joined to the type, turning "DECIMAL"
            // into "DECIMAL(10,2)", so that OutParamExpr can cast to the declared precision and
            // scale.
            if (depth > 0 && isDecimal) bracket += parser->GetLexem();
            if (code == lxRightBracket && depth > 0 && --depth == 0 && isDecimal) {
                info.ParamType += bracket;
                bracket.clear();
            }
            // The first number in the bracket becomes the size; once it is set, later ones are
            // ignored. DECIMAL(10,2) gives 10.
            if (code == tokNumber && depth > 0 && info.Size < 0)
                info.Size = platform::StrToIntDef(parser->GetLexem(), -1);
            if (code == tokIdent && platform::UpperCase(parser->GetLexem()) == u"UNSIGNED")
                info.Unsigned = true;
        }
        // Steps over the separator so that the next pass starts on a direction word or a name. At
        // the end of the text the code stays tokEnd and the outer loop ends.
        if (code == lxComma) code = parser->GetNextToken();

        if (info.Size >= 0) {
            if (dataType == dtInt8) dataType = dtBool;
        }
        if (useUnicode && dataType == dtAStr) dataType = dtWStr;
        if (useUnicode && dataType == dtMemo) dataType = dtWideMemo;
        if (command) {
            TParamDesc* param = command->AddParam();
            param->SetName(info.Name);
            param->SetParamType(info.Direction);
            param->SetDataType(dataType);
            // Only character parameters receive the declared length; for other types it stays in
            // the info.
            if ((dataType == dtAStr || dataType == dtWStr) && info.Size >= 0)
                param->SetSize(info.Size);
        }
        infos.push_back(std::move(info));
    }
}

// Builds one item of the closing SELECT. A user variable doesn't keep the declared type of a
// routine's parameter (a date comes back as a string, for example), so a CAST restores it where
// one is listed. An unsigned INT named p gives CAST(@p AS UNSIGNED) AS '@p'. Types without an
// entry are selected as the plain variable.
String OutParamExpr(const String& rawName, const String& variable, const TParamInfo& info) {
    static constexpr const char16_t* Integers[] = {u"TINYINT", u"SMALLINT", u"MEDIUMINT",
                                                   u"INT",     u"INTEGER",  u"BIGINT"};
    const String& type = info.ParamType;
    String cast;
    for (const char16_t* name : Integers)
        if (type == name) cast = info.Unsigned ? u" AS UNSIGNED)" : u" AS SIGNED)";
    if (type == u"YEAR") cast = u" AS UNSIGNED)";
    if (type == u"DATE") cast = u" AS DATE)";
    if (type == u"TIME") cast = u" AS TIME)";
    if (type == u"DATETIME") cast = u" AS DATETIME)";
    if (type == u"TINYBLOB" || type == u"BLOB" || type == u"MEDIUMBLOB" || type == u"LONGBLOB")
        cast = u" AS BINARY)";
    // The type text already holds its precision, so "DECIMAL(10,2)" becomes " AS DECIMAL(10,2))".
    // The final ")" closes the CAST, which is opened only when a cast was chosen.
    if (IsDecimalType(type)) cast = u" AS " + type + u")";
    const String expr = cast.empty() ? variable : u"CAST(" + variable + cast;
    return expr + u" AS '" + rawName + u"'";
}

TMyProcInfo GetProcInfo(TMySQLConnection& connection, const String& name) {
    // The look-up queries the handle itself: a closed link is the connection's own error.
    platform::TObject* const noComponent = nullptr;
    if (connection.GetMySQL() == nullptr) connection.Check(noComponent);
    const TSQLInfo& sqlInfo = *connection.GetSQLInfo();
    const auto& myInfo = static_cast<const TMySQLInfo&>(sqlInfo);
    String database;
    String routine;
    myInfo.SplitObjectName(name, database, routine);
    // A name without a database part is looked up in the connection's current database. Both parts
    // lose their quotes here, because the look-ups compare them as string literals.
    database = database.empty() ? connection.GetDatabase() : myInfo.UnQuote(database);
    routine = myInfo.UnQuote(routine);
    auto literal = [&](const String& value) {
        return connection.EscapeAndQuoteWideStr(value, int(value.size()));
    };

    TMyProcInfo proc;
    platform::Variant embedded;
    connection.GetProp(prEmbedded, embedded);
    // Embedded servers and releases 5.0.0 to 5.0.3 are read through mysql.proc, which holds the
    // parameter list and the returned type in separate columns. From 5.0.4 on, the declaration is
    // parsed out of SHOW CREATE.
    const bool fromProcTable = embedded.AsBoolean() || (connection.GetServerPrimaryVer() == 5 &&
                                                        connection.GetServerMinorVer() == 0 &&
                                                        connection.GetServerReleaseVer() <= 3);
    if (fromProcTable) {
        const TLookupRow row =
            LookupInDatabase(connection,
                             u"SELECT type, returns, param_list FROM mysql.proc WHERE (name = " +
                                 literal(routine) + u")",
                             u"db", database);
        // An unknown routine is no error here: the caller gets the info as it was constructed.
        if (!row.found) return proc;
        proc.IsFunction = platform::UpperCase(Column(row, 0)) == u"FUNCTION";
        proc.Returns = Column(row, 1);
        proc.Params = Column(row, 2);
        return proc;
    }
    // The kind has to be known first, since SHOW CREATE needs the word FUNCTION or PROCEDURE.
    const TLookupRow kind = LookupInDatabase(
        connection,
        u"SELECT ROUTINE_TYPE FROM INFORMATION_SCHEMA.ROUTINES WHERE (ROUTINE_NAME = " +
            literal(routine) + u")",
        u"ROUTINE_SCHEMA", database);
    if (!kind.found) return proc;
    proc.IsFunction = platform::UpperCase(Column(kind, 0)) == u"FUNCTION";
    const TLookupRow create = QueryFirstRow(
        connection, String(proc.IsFunction ? u"SHOW CREATE FUNCTION " : u"SHOW CREATE PROCEDURE ") +
                        myInfo.QuoteIfNeed(database) + u"." + myInfo.QuoteIfNeed(routine));
    constexpr size_t CreateTextColumn = 2;
    // The server returns NULL as the create text when the user may not see the routine's
    // definition. This is reported as an error, because a call built without the parameter list
    // would be wrong.
    if (!create.found || CreateTextColumn >= create.columns.size() ||
        !create.columns[CreateTextColumn])
        throw platform::EDatabaseError(platform::Format(SRoutineNotReadable, {name}));
    const TMyParamBlockResult block = ParseRoutineDeclaration(*create.columns[CreateTextColumn]);
    proc.Params = block.Params;
    proc.Returns = block.Returns;
    return proc;
}

// ----- OUT values

namespace {

// The slot type a column's text is decoded into; dtUnknown for text and bytes.
uint16_t ScalarTypeOfColumn(const TMYSQL_FIELD& field) {
    switch (field.MyType) {
        case FIELD_TYPE_TINY:
        case FIELD_TYPE_SHORT:
        case FIELD_TYPE_LONG:
        case FIELD_TYPE_INT24:
        case FIELD_TYPE_LONGLONG:
        case FIELD_TYPE_YEAR:
            // Integers of all widths are decoded as 64-bit values, so one path serves them;
            // OutParamValue narrows the result again.
            return (field.Flags & UNSIGNED_FLAG) ? dtUInt64 : dtInt64;
        case FIELD_TYPE_DECIMAL:
        case FIELD_TYPE_NEWDECIMAL:
        case FIELD_TYPE_FLOAT:
        case FIELD_TYPE_DOUBLE:
            return dtFloat;
        case FIELD_TYPE_DATE:
        case FIELD_TYPE_NEWDATE:
            return dtDate;
        case FIELD_TYPE_TIME:
            return dtTime;
        case FIELD_TYPE_DATETIME:
        case FIELD_TYPE_TIMESTAMP:
            return dtDateTime;
        default:
            return dtUnknown;
    }
}

bool IsBytesParamType(uint16_t dataType) {
    return dataType == dtBytes || dataType == dtVarBytes || dataType == dtBlob;
}

bool IsTextParamType(uint16_t dataType) {
    return dataType == dtAStr || dataType == dtWStr || dataType == dtMemo || dataType == dtWideMemo;
}

}  // namespace

// Converts one column into the value of a parameter. Character and byte parameters take the
// column's bytes as they are, and other types are decoded by the column's own type. The protocol
// matters: for a VARCHAR parameter over an integer column, a text row gives the string "42", while
// a binary row holds a packed number and gives the integer 42.
platform::Variant OutParamValue(uint16_t dataType, const TOutColumn& column, bool utf8,
                                bool binary) {
    if (!column.text || column.field.MyType == FIELD_TYPE_NULL) return platform::Variant::Null();
    const AnsiString& text = *column.text;
    // A binary row's number or date is never text, whatever the parameter's type.
    const uint16_t columnType = ScalarTypeOfColumn(column.field);
    const uint16_t scalarType = (IsTextParamType(dataType) || IsBytesParamType(dataType)) &&
                                        !(binary && columnType != dtUnknown)
                                    ? dtUnknown
                                    : columnType;
    if (scalarType == dtUnknown) {
        // The parameter's type decides between bytes and text; the column's binary character set
        // is consulted only for a parameter that is neither.
        const bool bytes =
            IsBytesParamType(dataType) ||
            (!IsTextParamType(dataType) && column.field.CharsetNr == BinaryCharsetNr);
        if (bytes) return platform::VarArrayOfBytes(text.data(), text.size());
        return platform::Variant(utf8 ? platform::Utf8ToUtf16(text)
                                      : platform::AnsiToUnicode(text));
    }
    TMySQLFieldDesc field(TMySQLRecordSetDataClass::Instance());
    field.SetName(platform::AnsiToUnicode(column.field.Name));
    field.FMySQLType = column.field.MyType;
    field.FIsUnsigned = scalarType == dtUInt64;
    field.SetDataType(scalarType);
    // Clamped, since a plain conversion would wrap: 65536 decimals would turn into 0.
    field.SetScale(uint16_t(std::min<uint32_t>(column.field.Decimals, UINT16_MAX)));
    alignas(8) uint8_t slot[sizeof(double) + sizeof(int64_t)] = {};
    const bool trimFixedChar = false;
    // An outcome of NoDate becomes NULL; going on would build a date from whatever the slot holds.
    if (ReadMyScalarValue(field, binary, reinterpret_cast<const uint8_t*>(text.data()),
                          int32_t(text.size()), slot, trimFixedChar) == TMyValueOutcome::NoDate)
        return platform::Variant::Null();
    switch (scalarType) {
        case dtInt64: {
            int64_t value;
            std::memcpy(&value, slot, sizeof value);
            // The smallest signed type that fits is used, starting at 32 bits: 5 is returned as
            // int32 and 3000000000 as int64.
            if (value >= INT32_MIN && value <= INT32_MAX) return platform::Variant(int32_t(value));
            return platform::Variant(value);
        }
        case dtUInt64: {
            uint64_t value;
            std::memcpy(&value, slot, sizeof value);
            // Unsigned values go to signed types while they fit: 3000000000 becomes int64, and
            // only values from 2^63 upwards stay uint64.
            if (value <= uint64_t(INT32_MAX)) return platform::Variant(int32_t(value));
            if (value <= uint64_t(INT64_MAX)) return platform::Variant(int64_t(value));
            return platform::Variant(value);
        }
        case dtFloat: {
            double value;
            std::memcpy(&value, slot, sizeof value);
            return platform::Variant(value);
        }
        // Date, time and date-time columns arrive here; the slot then holds a date-time number as
        // a double.
        default: {
            double value;
            std::memcpy(&value, slot, sizeof value);
            return platform::VarFromDateTime(value);
        }
    }
}

// A function's result counts as an output too, so a function call whose parameters were described
// needs its row read back even when its arguments are all IN.
bool TMySQLCommand::HasOutParams() {
    for (int i = 0; i < FParams.Count(); ++i) {
        const TParamDirection direction = FParams.GetItems(i)->GetParamType();
        if (direction == pdOutput || direction == pdInputOutput || direction == pdResult)
            return true;
    }
    return false;
}

// Reads a call sent as text, after its first statement has run. SET, CALL and SELECT each produce
// a result, and the procedure may add result sets of its own, so all are walked in order. If the
// last result with columns has no row, the parameters keep their values.
void TMySQLCommand::ReadCallResults() {
    TMySQLAPI& api = Api();
    const PMYSQL handle = Handle();
    // The first row of the last result with columns: the OUT SELECT ends the call's text,
    // and a function's call is that SELECT alone.
    std::vector<TOutColumn> row;
    int32_t changed = FRowsAffected;
    for (;;) {
        if (PMYSQL_RES result = api.mysql_use_result(handle)) {
            platform::ScopeExit freeResult([&] { api.mysql_free_result(result); });
            // Drops the row of an earlier result, so that a result set returned by the procedure
            // itself is not taken for the OUT values.
            row.clear();
            const uint32_t count = api.mysql_num_fields(result);
            // Every row is read, so that the link is ready for the next result.
            while (PMYSQL_ROW fetched = api.mysql_fetch_row(result)) {
                if (!row.empty() || count == 0) continue;
                for (uint32_t i = 0; i < count; ++i) {
                    TOutColumn column{api._mysql_fetch_field_direct(result, i, false), {}};
                    if (!api._mysql_fetch_value_is_null(fetched, i))
                        column.text = api._mysql_fetch_value_str(fetched, i);
                    row.push_back(std::move(column));
                }
            }
            Check();
        }
        const int32_t next = api.mysql_next_result(handle);
        if (next > 0) {
            // The cursor is marked inactive before Check raises, so a failed call doesn't leave
            // the command in its former cursor state.
            SetCursorState(csInactive);
            Check(next);
        }
        if (next != 0) break;
        const int32_t count = int32_t(api.mysql_affected_rows(handle));
        // Only statements without columns add to the count, and only when it is positive. Starting
        // from 0, counts of 3 and 2 give 5; starting from -1, the first count replaces the value,
        // giving 3 and not 2.
        if (api.mysql_field_count(handle) == 0 && count > 0)
            changed = changed > 0 ? changed + count : count;
    }
    SetCursorState(csInactive);
    FRowsAffected = changed;
    FRowsAffectedPrev = changed;
    if (!row.empty()) AssignOutRow(row, false);
}

void TMySQLCommand::ReadPreparedCallRow() {
    TMySQLAPI& api = Api();
    // The metadata is the statement's own.
    PMYSQL_RES meta = api.mysql_stmt_result_metadata(Fstmt);
    if (!meta) Check();
    const uint32_t count = api.mysql_num_fields(meta);
    // The client library's rows come through result binds, the direct back end's as rows.
    const bool bound = !api.AsDirect();
    TMyBoundColumns binds;
    CheckStmt(bound ? binds.Bind(api, Fstmt, meta) : api._mysql_stmt_bind_result(Fstmt, nullptr));
    std::vector<TOutColumn> row;
    for (;;) {
        PMYSQL_ROW fetched = nullptr;
        const int32_t status = api._mysql_stmt_fetch(Fstmt, fetched);
        // Truncation is let through, because the value is fetched afterwards with its own length;
        // other non-zero codes, apart from the end of data, are raised.
        if (status != 0 && status != MYSQL_NO_DATA && status != MYSQL_DATA_TRUNCATED)
            CheckStmt(status);
        // With result binds the fetched row pointer is no sign of success, so a null one ends the
        // loop only for the direct back end.
        if (status == MYSQL_NO_DATA || (!fetched && !bound)) break;
        // Only the first row is kept, but fetching goes on until the end so that the statement has
        // no unread rows.
        if (!row.empty() || count == 0) continue;
        for (uint32_t i = 0; i < count; ++i) {
            TOutColumn column{api._mysql_fetch_field_direct(meta, i, false), {}};
            if (bound && !binds.IsNull(i)) {
                int32_t length = 0, read = 0;
                const uint8_t* bytes = binds.Value(api, Fstmt, i, length, read);
                CheckStmt(read);
                column.text = AnsiString(reinterpret_cast<const char*>(bytes), size_t(length));
            } else if (!bound && !api._mysql_fetch_value_is_null(fetched, i)) {
                int32_t offset = 0, length = 0;
                const uint8_t* bytes = api._mysql_fetch_value_arr(fetched, i, offset, length);
                column.text =
                    AnsiString(reinterpret_cast<const char*>(bytes + offset), size_t(length));
            }
            row.push_back(std::move(column));
        }
    }
    FRowsAffectedPrev = FRowsAffected;
    if (!row.empty()) AssignOutRow(row, true);
}

// The row must not be empty, since a function's result is taken from its front; both readers check
// this first. A parameter that matches no column keeps its value.
void TMySQLCommand::AssignOutRow(const std::vector<TOutColumn>& row, bool binary) {
    const bool utf8 = GetMySQLConnection()->GetIsUtf8();
    auto columnOf = [&](TParamDesc* param) -> const TOutColumn* {
        if (param->GetParamType() == pdResult) return &row.front();
        if (param->GetParamType() != pdOutput && param->GetParamType() != pdInputOutput)
            return nullptr;
        // Has to be the alias OutParamExpr wrote, "@" plus the unquoted name, encoded as the
        // server returns column names. A difference in spelling leaves the parameter unassigned.
        const String alias = u"@" + param->GetName();
        const AnsiString name =
            utf8 ? platform::Utf16ToUtf8(alias) : platform::UnicodeToAnsi(alias);
        for (const TOutColumn& column : row)
            if (column.field.Name == name) return &column;
        return nullptr;
    };
    for (int i = 0; i < FParams.Count(); ++i) {
        TParamDesc* param = FParams.GetItems(i);
        const TOutColumn* column = columnOf(param);
        if (!column) continue;
        // A BLOB parameter's object receives the bytes in place.
        auto* blob = param->IsObjectValue() && param->GetValue().Type() == platform::varByRef
                         ? dynamic_cast<TBlob*>(param->GetObject())
                         : nullptr;
        if (blob) {
            // Cleared first, so that a shorter value leaves no tail of the old one and a NULL
            // leaves the object empty.
            blob->Clear();
            if (column->text) {
                const AnsiString& bytes = *column->text;
                if (blob->GetIsUnicode()) {
                    const String wide =
                        utf8 ? platform::Utf8ToUtf16(bytes) : platform::AnsiToUnicode(bytes);
                    // The length is given in bytes: three UTF-16 units are written as 6.
                    blob->Write(0, uint32_t(wide.size() * sizeof(char16_t)), wide.data());
                } else {
                    blob->Write(0, uint32_t(bytes.size()), bytes.data());
                }
            }
            param->SetNull(!column->text);
            continue;
        }
        const platform::Variant value = OutParamValue(param->GetDataType(), *column, utf8, binary);
        if (value.IsNull())
            param->SetNull(true);
        else
            param->SetValue(value);
    }
    FCanReadParams = true;
    FIsSelectParams = true;
}

// ----- The command's calls

String TMySQLCommand::CreateProcCall(const String& name, bool needDescribe, bool /*isQuery*/) {
    TMySQLConnection* connection = GetMySQLConnection();
    platform::Assert(connection != nullptr);
    TMyProcInfo proc;
    const bool hasParams = FParams.Count() > 0;
    // The server is asked only when parameters are to be described or some are already set;
    // otherwise the call is built with an empty argument list. The look-up comes before the
    // clearing, so if it fails, the existing parameters are still there.
    if (needDescribe || hasParams) proc = GetProcInfo(*connection, name);
    if (needDescribe) FParams.Clear();
    TParamInfos infos;
    if (needDescribe || hasParams) {
        // Without a describe the declaration is still parsed for directions and types, but the
        // command's own parameters are left alone.
        TCRCommand* target = needDescribe ? this : nullptr;
        const bool useUnicode = connection->GetUseUnicode();
        // The returned type is parsed first, which makes Result the first parameter of a described
        // function.
        if (proc.IsFunction) ParseParamList(proc.Returns, true, target, infos, useUnicode);
        ParseParamList(proc.Params, false, target, infos, useUnicode);
        // Parameters set by hand may be fewer than the declaration has, but not more.
        platform::Assert(infos.size() >= size_t(FParams.Count()));
    }
    CreateProcCallByParams(name, proc.IsFunction, infos);
    return FUserSQL;
}

void TMySQLCommand::CreateProcCallByParams(const String& name, bool isFunction,
                                           const TParamInfos& infos) {
    TSQLInfo* info = GetSQLInfo();
    const String routine = info->NormalizeName(name, FQuoteNames);
    // Two texts grow side by side: sql with "?" and userSQL with ":name". For p(IN a INT, INOUT b
    // INT, OUT c CHAR), with names that need no quotes, userSQL ends as SET @b = :b; CALL p(:a,
    // @b, @c); SELECT CAST(@b AS SIGNED) AS '@b', @c AS '@c'.
    String sql = String(isFunction ? u"SELECT " : u"CALL ") + routine + u"(";
    String userSQL = sql;
    String setSQL;
    String setUserSQL;
    String selectList;
    bool first = true;
    for (size_t i = 0; i < infos.size(); ++i) {
        const TParamInfo& param = infos[i];
        // Skipped before the comma is considered, so the first real argument gets no separator in
        // front of it.
        if (param.Direction == pdResult) continue;  // a function's result is no argument
        if (!first) {
            sql += u", ";
            userSQL += u", ";
        }
        first = false;
        if (param.Direction == pdUnknown || param.Direction == pdInput) {
            sql += u"?";
            userSQL += u":" + param.Name;
            continue;
        }
        const String variable = u"@" + info->NormalizeName(param.Name, FQuoteNames);
        sql += variable;
        userSQL += variable;
        // An INOUT value must be in its variable before the call, whereas an OUT variable is only
        // written by the routine and needs no SET.
        if (param.Direction == pdInputOutput) {
            if (!setSQL.empty()) {
                setSQL += u", ";
                setUserSQL += u", ";
            }
            setSQL += variable + u" = ?";
            setUserSQL += variable + u" = :" + param.Name;
        }
        if (!selectList.empty()) selectList += u", ";
        selectList += OutParamExpr(u"@" + param.Name, variable, param);
    }
    sql += u")";
    userSQL += u")";
    // The SET goes in front so that the variables are filled when CALL reads them. As a result the
    // placeholders of INOUT values precede those of the IN arguments, whatever the declared order.
    if (!setSQL.empty()) {
        sql = u"SET " + setSQL + u"; " + sql;
        userSQL = u"SET " + setUserSQL + u"; " + userSQL;
    }
    if (!selectList.empty()) {
        sql += u"; SELECT " + selectList;
        userSQL += u"; SELECT " + selectList;
    }
    FSQL = sql;
    FUserSQL = userSQL;
    // The parameter positions and cached text belong to the previous statement and are discarded
    // together with it.
    FParamsInfo.Clear();
    FCachedSQL.clear();
}

}  // namespace dal
