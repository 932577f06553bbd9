/*
 * Writes MySQL statements as text. Table reads and record counts are returned as whole strings,
 * and the count is made by splitting the query into tokens and cutting the original text at their
 * positions. Lock statements and WHERE conditions are appended to builders instead:
 * AddKeyCondition picks the columns, and the field and value methods write single comparisons,
 * falling back on the base generator where MySQL needs nothing special. Server version, protocol
 * and row format are asked of the command and its connection, so the same settings can give
 * different text on different servers.
 */
#include "components/mysql/MySQLGenerator.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "driver/CRProps.h"
#include "foundation/CRParser.h"
#include "mysql/MyCall.h"
#include "mysql/MyClasses.h"
#include "mysql/MyParser.h"
#include "platform/StringUtils.h"
#include "platform/Variants.h"

namespace dal {

namespace {

constexpr const char16_t* CRLF = u"\r\n";
constexpr const char16_t* ConditionJoin = u" AND ";
// The row count a LIMIT clause names when only an offset is set.
constexpr int32_t NoLimitCount = 2147483647;
// Has to stay equal to the initial value of FLimit in the class, or a generator nobody configured
// would start adding LIMIT.
constexpr int32_t NoLimit = -1;
// Highest field number that AddKeyCondition can mark as already compared.
constexpr int MaxNotedFieldNo = 255;

// One token of a statement outside blanks and comments, with its bracket depth.
struct Token {
    int code;
    String lexem;
    size_t start;  // 0-based
    size_t end;    // 0-based, one past the token
    // Both brackets of a pair carry the depth outside them and their content is one deeper: in
    // "MAX(a)" the name and the brackets have depth 0 and the a has depth 1.
    int depth;
};

// Blanks and comments are left out, so neighbours in the list are neighbours in the syntax. The
// positions still refer to the full text, which means that pieces cut from it keep their comments
// and spacing.
std::vector<Token> Tokens(const String& sql, const TSQLParserClass* parserClass) {
    std::unique_ptr<TSQLParser> parser(parserClass->Create(sql));
    std::vector<Token> tokens;
    int depth = 0;
    String lexem;
    for (;;) {
        const int code = parser->GetNext(lexem);
        if (code == tokEnd) break;
        if (code == tokBlank || code == tokComment) continue;
        // A closing bracket steps out before it is stored, an opening one steps in after. The test
        // keeps a surplus closing bracket from taking the depth below 0.
        if (code == lxRightBracket && depth > 0) --depth;
        // Only keywords and symbols are cut at, whose text is their lexeme.
        const size_t end = size_t(parser->CurrPos());
        tokens.push_back({code, lexem, end - lexem.size(), end, depth});
        if (code == lxLeftBracket) ++depth;
    }
    return tokens;
}

// Whether the name is one of the server's aggregate functions.
bool IsAggregateFunction(const String& name) {
    static const char16_t* const names[] = {
        u"AVG",           u"BIT_AND",        u"BIT_OR", u"BIT_XOR",  u"COUNT",   u"GROUP_CONCAT",
        u"JSON_ARRAYAGG", u"JSON_OBJECTAGG", u"MAX",    u"MIN",      u"STD",     u"STDDEV",
        u"STDDEV_POP",    u"STDDEV_SAMP",    u"SUM",    u"VARIANCE", u"VAR_POP", u"VAR_SAMP"};
    for (const char16_t* candidate : names)
        if (platform::SameText(name, candidate)) return true;
    return false;
}

// The cast is unchecked, so each field passed in has to be a TMySQLFieldDesc.
TMySQLFieldDesc* AsMyField(TFieldDesc* field) {
    return static_cast<TMySQLFieldDesc*>(field);
}

bool IsTimestamp(TFieldDesc* field) {
    return AsMyField(field)->FMySQLType == FIELD_TYPE_TIMESTAMP;
}

}  // namespace

TCustomMySQLGenerator::TCustomMySQLGenerator(std::unique_ptr<TSQLGeneratorService> service)
    : TDASQLGenerator(std::move(service)) {}

// The offset comes first, as MySQL's comma form wants it. Offset 10 without a limit gives " LIMIT
// 10, 2147483647", and limit 20 without an offset gives " LIMIT 0, 20".
String TCustomMySQLGenerator::LimitClause() const {
    return u" LIMIT " + platform::IntToStr(FOffset) + u", " +
           platform::IntToStr(FLimit == NoLimit ? NoLimitCount : FLimit);
}

// Without a command, or on another kind of connection, the answer is no. GenerateTableSQL then
// writes only the READ, which relies on the handler having been opened beforehand.
bool TCustomMySQLGenerator::HandlerBatchAllowed() const {
    if (FICommand == nullptr) return false;
    auto* connection = dynamic_cast<TMySQLConnection*>(FICommand->GetConnection());
    return connection != nullptr && connection->IsClient41() && connection->IsServer41();
}

String TCustomMySQLGenerator::GenerateTableSQL(const String& tableName, const String& orderFields) {
    const String table = MySQLInfo()->NormalizeName(tableName, QuoteNames());
    if (!FUseHandler) {
        String sql = u"SELECT * FROM " + table;
        if (!orderFields.empty()) sql += u" ORDER BY " + orderFields;
        // The clause is left out only when neither a limit nor an offset is set.
        if (FLimit != NoLimit || FOffset != 0) sql += LimitClause();
        return sql;
    }
    const bool batch = HandlerBatchAllowed();
    String sql;
    if (batch) sql += u"HANDLER " + table + u" OPEN; ";
    sql += u"HANDLER " + table + u" READ";
    // The trimmed text is stored back, so GetHandlerIndex returns it without outer blanks
    // afterwards.
    FHandlerIndex = platform::Trim(FHandlerIndex);
    if (!FHandlerIndex.empty()) {
        sql += u" " + FHandlerIndex;
        // "idx = (5)" reads by value; a bare index name reads from its first row.
        std::unique_ptr<TSQLParser> parser(TMyParser::Class()->Create(FHandlerIndex));
        parser->SetOmitBlank(true);
        parser->SetOmitComment(true);
        String lexem;
        parser->GetNext(lexem);
        // The first token is the index name and the second decides: for "idx" the text ends there
        // and FIRST is added, for "idx = (5)" the operator is found and nothing is added.
        const int code = parser->GetNext(lexem);
        if (code == tokEnd || (lexem != u"=" && lexem != u"<" && lexem != u">")) sql += u" FIRST";
    } else {
        sql += u" FIRST";
    }
    const String filter = FService->FilterSQL();
    if (!filter.empty()) sql += u" WHERE " + filter;
    // Added even when no limit is set, because HANDLER ... READ returns a single row unless LIMIT
    // says otherwise. The orderFields argument plays no part in this branch, as HANDLER has no
    // ORDER BY.
    sql += LimitClause();
    if (batch) sql += u"; HANDLER " + table + u" CLOSE";
    return sql;
}

// Turns a query into one that counts its rows. It finds the main SELECT and its FROM, notes the
// clauses that affect the number of rows, and then either replaces the select list or wraps the
// query as a derived table. An empty string means that no SELECT or no matching FROM was found,
// and the caller has to allow for that.
String TCustomMySQLGenerator::GenerateRecCountSQL(bool useBaseSQL) {
    Clear();
    const String sql =
        SetOrderByText(useBaseSQL ? FService->BaseSQL() : FService->FinalSQL(), String());
    // Strings end as the session reads them, once the connection knows its sql_mode: the
    // MySQL command's lexer follows it.
    auto* command = dynamic_cast<TMySQLCommand*>(FICommand);
    const std::vector<Token> tokens =
        Tokens(sql, command != nullptr ? command->GetParserClass() : TMyParser::Class());
    // The rows are those of the top-level SELECT: one inside a common-table expression in
    // front of it is not the statement.
    size_t i = 0;
    while (i < tokens.size() && !(tokens[i].code == lxSELECT && tokens[i].depth == 0)) ++i;
    // With no SELECT outside brackets, as in "(SELECT a FROM t)", the first one at any depth is
    // taken. The scans below then compare against its depth instead of 0.
    if (i == tokens.size()) {
        i = 0;
        while (i < tokens.size() && tokens[i].code != lxSELECT) ++i;
    }
    if (i == tokens.size()) return String();
    const int depth = tokens[i].depth;
    const size_t selectEnd = tokens[i].end;
    ++i;
    const bool distinct =
        i < tokens.size() && (tokens[i].code == lxDISTINCT || tokens[i].code == lxMyDISTINCTROW);
    // An alias matters only with DISTINCT, where the select list would move into COUNT(...), and
    // AS is not allowed there.
    bool aliased = false, aggregated = false;
    for (; i < tokens.size(); ++i) {
        // Deeper tokens belong to subqueries or function arguments, whose FROM, LIMIT or GROUP BY
        // say nothing about this SELECT.
        if (tokens[i].depth != depth) continue;
        if (tokens[i].code == lxFROM) break;
        if (distinct && tokens[i].code == lxAS) aliased = true;
        aggregated = aggregated || (i + 1 < tokens.size() && tokens[i + 1].code == lxLeftBracket &&
                                    IsAggregateFunction(tokens[i].lexem));
    }
    if (i == tokens.size()) return String();
    const size_t fromStart = tokens[i].start;
    bool limited = false, grouped = false, having = false, united = false;
    size_t end = sql.size();
    for (++i; i < tokens.size(); ++i) {
        if (tokens[i].depth != depth) continue;
        const int code = tokens[i].code;
        // The scan stops at the semicolon, so clauses of a later statement set no flags. Text from
        // the semicolon on goes into tail and stays outside the derived table.
        if (code == lxSemicolon) {
            end = tokens[i].start;
            break;
        }
        limited = limited || code == lxLIMIT;
        grouped = grouped || code == lxGROUP;
        having = having || code == lxHAVING;
        united = united || code == lxUNION;
    }
    // Runs through the SELECT keyword, so a WITH clause in front of it stays in front of the
    // count.
    const String head = sql.substr(0, selectEnd);
    const String tail = sql.substr(end);
    // A grouped statement counts its groups, so it is counted as a derived table; its select
    // list may name one column twice (a join's t.id and u.id), so it gives way to 1 unless
    // HAVING, UNION or DISTINCT read it.
    // An aggregate without GROUP BY makes the rows one, whatever FROM reads: counted the same.
    const bool oneRow = aggregated && !grouped;
    // "SELECT a FROM t GROUP BY a" becomes "SELECT COUNT(*) FROM (SELECT 1 FROM t GROUP BY a) q",
    // which gives one row per group to count.
    if (grouped && !having && !united && !distinct && !aliased)
        return head + u" COUNT(*) FROM (SELECT 1 " + sql.substr(fromStart, end - fromStart) +
               u") q" + tail;
    // Here the select list is kept whole. "SELECT MAX(a) FROM t" is wrapped this way and counts 1,
    // where COUNT(*) put in place of the list would count the rows of t.
    if (aliased || limited || grouped || having || united || oneRow)
        return head + u" COUNT(*) FROM (SELECT " + sql.substr(selectEnd, end - selectEnd) + u") q" +
               tail;
    // Starting one character earlier keeps the blank before FROM: in "SELECT a FROM t" FROM starts
    // at 9, the cut is at 8, and the result is "SELECT COUNT(*) FROM t".
    const size_t beforeFrom = fromStart - 1;
    if (!distinct) return head + u" COUNT(*)" + sql.substr(beforeFrom);
    // The slice from SELECT to FROM still contains the word DISTINCT, so "SELECT DISTINCT a FROM
    // t" turns into "SELECT COUNT( DISTINCT a ) FROM t".
    return head + u" COUNT(" + sql.substr(selectEnd, fromStart - selectEnd) + u")" +
           sql.substr(beforeFrom);
}

// The name goes in as given, without the NormalizeName step of GenerateTableSQL, so the caller has
// to quote it where needed. In MySQL, TRUNCATE commits implicitly and resets AUTO_INCREMENT.
String TCustomMySQLGenerator::GenerateEmptyTableSQL(const String& tableName) {
    return u"TRUNCATE TABLE " + tableName;
}

String TCustomMySQLGenerator::GenerateSmartFetchMetaInfoSQL() {
    return FIRecordSet->GetOriginalSQL();
}

void TCustomMySQLGenerator::AddFieldCondition(TDAParamsInfo& paramsInfo, WideStringBuilder& builder,
                                              int index, TStatementType statementType,
                                              TCRFieldDesc* field) {
    if (field->GetTableInfo() == nullptr) return;
    // A null TIMESTAMP is matched against a zero literal, since a plain "=" with NULL is never
    // true in SQL.
    if (statementType == stRefresh && IsTimestamp(field) && FieldIsNull(field, true)) {
        // The caller has joined it to the condition before it.
        builder.Append(GetFieldNameForSQL(field, RefreshThroughBaseSQL()) + u" = '00000000'");
        return;
    }
    TDASQLGenerator::AddFieldCondition(paramsInfo, builder, index, statementType, field);
}

// Without a MySQL command the row format is unknown and the value is taken to be rounded.
bool TCustomMySQLGenerator::ReadRounded(TFieldDesc* field) const {
    if (AsMyField(field)->FMySQLType != FIELD_TYPE_FLOAT) return false;
    auto* command = dynamic_cast<TMySQLCommand*>(FICommand);
    return command == nullptr || !command->GetReadsBinaryRows();
}

bool TCustomMySQLGenerator::FloatCastAllowed() const {
    auto* connection = FICommand != nullptr
                           ? dynamic_cast<TMySQLConnection*>(FICommand->GetConnection())
                           : nullptr;
    if (connection == nullptr) return false;
    const int32_t version[] = {connection->GetServerPrimaryVer(), connection->GetServerMinorVer(),
                               connection->GetServerReleaseVer()};
    static constexpr int32_t MariaDBFloatCast[] = {10, 4, 5};
    static constexpr int32_t MySQLFloatCast[] = {8, 0, 17};
    const int32_t* least = connection->GetIsMariaDB() ? MariaDBFloatCast : MySQLFloatCast;
    // The three parts are compared from left to right and an equal version passes. On MySQL 8.0.16
    // fails because 16 is below 17, while 8.1.0 passes at the second part.
    return !std::lexicographical_compare(version, version + 3, least, least + 3);
}

void TCustomMySQLGenerator::AddValueComparison(TDAParamsInfo& paramsInfo,
                                               WideStringBuilder& builder, int index,
                                               TStatementType statementType, TCRFieldDesc* field,
                                               const String& name, bool oldValue) {
    if (FDesignMode || !ReadRounded(field) || !FloatCastAllowed()) {
        TDASQLGenerator::AddValueComparison(paramsInfo, builder, index, statementType, field, name,
                                            oldValue);
        return;
    }
    // The record holds the single of the server's six digits, which the FLOAT itself rarely
    // equals: the row read is the one whose text reads as that single. A value this client
    // wrote is held whole, and found as itself.
    builder.Append(u"CAST(");
    AddFieldParam(paramsInfo, builder, field, index, oldValue, pdInput, statementType);
    // A stored 0.1234567 arrives in a text row as 0.123457. Sent back, that value misses the
    // column itself but equals the second entry, because CONCAT makes the server produce the same
    // six-digit text.
    builder.Append(u" AS FLOAT) IN (" + name + u", CAST(CONCAT(" + name + u") AS FLOAT))");
}

// Fills three builders: the SELECT up to WHERE, the key condition, and the locking clause. Delayed
// locking takes a shared lock, which lets others read the row but not change it; otherwise the
// lock is exclusive.
void TCustomMySQLGenerator::GenerateLockSQL(TDAParamsInfo& paramsInfo,
                                            const TKeyAndDataFields& keyAndDataFields, int index) {
    FHeaderSB.Append(u"SELECT * FROM " + NormalizedTableName() + CRLF + u"WHERE" + CRLF + u"  ");
    AddKeyCondition(paramsInfo, FCondSB, index, keyAndDataFields, stLock);
    FFooterSB.Append(String(CRLF) +
                     (FLockRecordType == ilrDelayed ? u"LOCK IN SHARE MODE" : u"FOR UPDATE"));
}

TMySQLFieldDesc* TCustomMySQLGenerator::ChangeMarker(
    const TKeyAndDataFields& keyAndDataFields) const {
    TMySQLFieldDesc* first = nullptr;
    TMySQLFieldDesc* current = nullptr;
    // The last column flagged as current timestamp wins, and the first TIMESTAMP serves only when
    // none is flagged. With a plain column "created" followed by a flagged "updated", the result
    // is "updated".
    for (TFieldDesc* field : keyAndDataFields.DataFieldDescs) {
        if (!IsTimestamp(field)) continue;
        if (first == nullptr) first = AsMyField(field);
        if (AsMyField(field)->FIsCurrentTimestamp) current = AsMyField(field);
    }
    return current != nullptr ? current : first;
}

// Handles three cases: quick refresh compares one TIMESTAMP with the newest value noted for its
// table, updates and deletes with row version checking compare the key plus a version, and the
// rest is left to the base class.
void TCustomMySQLGenerator::AddKeyCondition(TDAParamsInfo& paramsInfo, WideStringBuilder& builder,
                                            int index, const TKeyAndDataFields& keyAndDataFields,
                                            TStatementType statementType) {
    if (statementType == stRefreshQuick) {
        TMySQLFieldDesc* marker = ChangeMarker(keyAndDataFields);
        // RaiseError has to leave the method by throwing, as the next line dereferences marker.
        if (marker == nullptr) FService->RaiseError(STimestampFieldRequired);
        auto* table = static_cast<TMyTableInfo*>(marker->GetTableInfo());
        auto* connection = dynamic_cast<TMySQLConnection*>(FICommand->GetConnection());
        platform::Assert(table != nullptr && connection != nullptr);
        // With ">=" rows stamped exactly at the noted maximum are fetched again, so a change made
        // within that same instant is not missed. The value is written into the text itself.
        builder.Append(GetFieldNameForSQL(marker, RefreshThroughBaseSQL()) + u" >= ");
        connection->AppendValueToSQL(builder, dtDateTime,
                                     platform::Variant::FromDateTime(table->FMaxTimestamp), false,
                                     true, false);
        return;
    }
    if (!FCheckRowVersion || (statementType != stUpdate && statementType != stDelete)) {
        TDASQLGenerator::AddKeyCondition(paramsInfo, builder, index, keyAndDataFields,
                                         statementType);
        return;
    }
    std::vector<bool> used(MaxNotedFieldNo + 1, false);
    for (TFieldDesc* field : keyAndDataFields.KeyFieldDescs) {
        if (builder.GetLength() > 0) builder.Append(ConditionJoin);
        // The base method is called directly, past the override above, whose early return for a
        // field without table info would leave the " AND " just written with nothing after it.
        TDASQLGenerator::AddFieldCondition(paramsInfo, builder, index, statementType,
                                           static_cast<TCRFieldDesc*>(field));
        // Numbers above 255 are not noted. Such a key column may be compared a second time below,
        // which does not alter what the condition means.
        if (field->GetFieldNo() <= MaxNotedFieldNo) used[field->GetFieldNo()] = true;
    }
    TMySQLFieldDesc* marker = ChangeMarker(keyAndDataFields);
    // A marker with a value stands for the whole row, so the key and this one comparison are
    // enough. When it is null, the loop below compares the data columns instead.
    if (marker != nullptr && !FieldIsNull(marker, false)) {
        if (builder.GetLength() > 0) builder.Append(ConditionJoin);
        TDASQLGenerator::AddFieldCondition(paramsInfo, builder, index, statementType, marker);
        return;
    }
    platform::Assert(!keyAndDataFields.DataFieldDescs.empty());
    for (TFieldDesc* field : keyAndDataFields.DataFieldDescs) {
        // BLOB columns take no part in the comparison, and key columns noted above are not
        // repeated.
        if (field->GetIsBlob()) continue;
        if (field->GetFieldNo() <= MaxNotedFieldNo && used[field->GetFieldNo()]) continue;
        if (builder.GetLength() > 0) builder.Append(ConditionJoin);
        TDASQLGenerator::AddFieldCondition(paramsInfo, builder, index, statementType,
                                           static_cast<TCRFieldDesc*>(field));
    }
}

}  // namespace dal
