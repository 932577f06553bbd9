// The catalogue of a MySQL server: tables, columns, routines and their parameters, indexes,
// constraints and databases, from information_schema where the server has it and from SHOW
// statements where it has not (and for indexes, whose columns only SHOW INDEX lists).

#include <array>
#include <functional>
#include <memory>

#include "mysql/MyClasses.h"
#include "platform/Exceptions.h"
#include "platform/StringUtils.h"

namespace dal {

namespace {

// Answers catalogue requests in one of two ways, mostly chosen by this major version. From it on,
// a method builds a WHERE text from the restrictions and hands back the live record set of one
// information_schema query. Otherwise a method creates a field layout, opens an in-memory result
// and fills it row by row from a SHOW statement, or leaves it empty where the server has no such
// objects. Indexes and databases take the SHOW way on every version, and routine parameters are
// parsed from the routine's own declaration. FRecordSet holds the one query open at a time, so
// every new query replaces the rows of the last.
constexpr int ServerWithSchemaViews = 5;

// 1-based columns of the SHOW statements read and of the result layouts written.
namespace show_names {  // SHOW TABLES, SHOW DATABASES
constexpr int Name = 1;
}
namespace show_columns {
// Position 4, the Key column of SHOW COLUMNS, is not read, hence the step from 3 to 5.
constexpr int Field = 1, Type = 2, Null = 3, Default = 5;
}
namespace show_index {
constexpr int Table = 1, NonUnique = 2, KeyName = 3, SeqInIndex = 4, ColumnName = 5, Collation = 6;
}
namespace layout {
// Positions 2 and 3 are shared by the table, column, index and parameter layouts; position 1 is
// the catalogue, which the copying methods leave unset.
constexpr int Schema = 2, Table = 3;
// The SELECT in GetColumns must keep the same order: its fourth column is COLUMN_NAME, its tenth
// NULLABLE and its eleventh DEFAULT_VALUE.
constexpr int ColumnName = 4, ColumnPosition = 5, ColumnType = 6, ColumnNullable = 10,
              ColumnDefault = 11;
// IndexUnique and IndexColumnName are both 7 because they belong to different layouts: the first
// to the one GetIndexes fills, the second to that of GetIndexColumns.
constexpr int IndexSchema = 5, IndexName = 6, IndexUnique = 7, IndexColumnName = 7,
              IndexColumnPosition = 8, IndexColumnOrder = 9;
constexpr int ParamRoutine = 3, ParamName = 4, ParamPosition = 5, ParamDirection = 6, ParamType = 7,
              ParamLength = 8;
constexpr int DatabaseName = 1;
}  // namespace layout

// Restriction names the catalogue reads.
constexpr const char16_t* TableSchema = u"TABLE_SCHEMA";
constexpr const char16_t* TableName = u"TABLE_NAME";
constexpr const char16_t* ScopeName = u"SCOPE";
constexpr const char16_t* ProcedureSchema = u"PROCEDURE_SCHEMA";
constexpr const char16_t* ProcedureName = u"PROCEDURE_NAME";

// A null list and a value of blanks both come out as an empty string, which the callers read as
// "not restricted".
String Restriction(const platform::TStrings* restrictions, const String& name) {
    return platform::Trim(restrictions != nullptr ? restrictions->Values(name) : String());
}

// Trimmed and compared in upper case, so " local " counts as LOCAL too.
bool IsLocalScope(const platform::TStrings* restrictions) {
    return platform::UpperCase(Restriction(restrictions, ScopeName)) == u"LOCAL";
}

// The query must carry one %s where the clause belongs. A condition such as TABLE_NAME = 'a'
// becomes WHERE TABLE_NAME = 'a'; an empty one leaves no WHERE behind. The condition goes in as an
// argument, not as part of the pattern, so a percent sign in a restriction's value is not read as
// a placeholder.
String WithWhere(const String& query, const String& where) {
    const String clause = where.empty() ? String() : u"WHERE " + where;
    return platform::Format(query, {clause});
}

}  // namespace

TCRMetaDataClass TMySQLConnection::GetMetaDataClass() {
    return TCRMetaDataClass::Of<TMySQLMetaData>();
}

std::unique_ptr<TCRRecordSet> TMySQLMetaData::CreateRecordSet() {
    std::unique_ptr<TCRRecordSet> recordSet(platform::Create<TMySQLRecordSet>());
    recordSet->SetTrimFixedChar(true);
    return recordSet;
}

// Looked up through the record set's command at every call rather than kept, so it follows the
// connection the command currently has.
TMySQLConnection* TMySQLMetaData::Connection() const {
    TMySQLConnection* connection = GetMySQLRecordSet()->GetMySQLCommand()->GetMySQLConnection();
    platform::Assert(connection != nullptr);
    return connection;
}

bool TMySQLMetaData::IsServer5() const {
    return Connection()->GetServerPrimaryVer() >= ServerWithSchemaViews;
}

// Quoting goes through the connection, which knows the escaping its session needs.
String TMySQLMetaData::ConditionLiteral(const String& value) {
    return Connection()->EscapeAndQuoteWideStr(value, int(value.size()));
}

// Replaces whatever FRecordSet held. The helper's row buffer fits the columns of one open result,
// so it is freed before the close and allocated again only once the new statement is open and its
// columns are known.
void TMySQLMetaData::OpenQuery(const String& sql) {
    FRecordSetHelper->FreeBuffer();
    FRecordSet->Close();
    FRecordSet->SetSQL(sql);
    FRecordSet->Open();
    FRecordSetHelper->AllocBuffer();
}

// The pointer returned is still owned by this object, and its rows last only until the next
// OpenQuery. Nothing is copied, so the column order and aliases of the SELECT are what the caller
// sees.
TData* TMySQLMetaData::QueryResult(const String& query, const String& where) {
    OpenQuery(WithWhere(query, where));
    FRecordSet->SetToBegin();
    return FRecordSet.get();
}

// Adds "column IN (...)" for a list of names, joined with AND to what is there already. With the
// mapping GetTables passes, a list of TABLE and VIEW gives TABLE_TYPE IN ('BASE TABLE', 'VIEW').
// Without a mapping the names are used as they stand.
void TMySQLMetaData::AppendListCondition(String& whereText, const String& columnName,
                                         const String& list,
                                         const std::function<String(const String&)>& entry) {
    platform::TStringList names;
    SplitNameList(list, &names);
    String items;
    for (int i = 0; i < names.Count(); ++i) {
        if (names[i].empty()) continue;
        // Tests the text built so far, not the index: when the first entry is empty and skipped,
        // the second must not start with a comma.
        if (!items.empty()) items += u", ";
        items += ConditionLiteral(entry ? entry(names[i]) : names[i]);
    }
    // A list without a single name adds no condition, since IN () is a syntax error in MySQL.
    if (items.empty()) return;
    if (!whereText.empty()) whereText += u" AND ";
    whereText += columnName + u" IN (" + items + u")";
}

// Each ConditionColumn pairs a column of the view with the restriction that filters it, as the two
// may differ in name: ROUTINE_SCHEMA is filtered by PROCEDURE_SCHEMA.
String TMySQLMetaData::ObjectCondition(platform::TStrings* restrictions,
                                       const ConditionColumn& schema, const ConditionColumn& name,
                                       ScopeRule scope) {
    String where;
    // With LOCAL scope the schema restriction is passed over and the server compares with its own
    // current database. If the session has none, DATABASE() is NULL and no row matches. Callers
    // passing another rule never have SCOPE looked at.
    if (scope == ScopeRule::LocalScope && IsLocalScope(restrictions))
        where = String(schema.column) + u" = DATABASE()";
    else
        AppendCondition(where, schema.column, Restriction(restrictions, schema.restriction));
    AppendCondition(where, name.column, Restriction(restrictions, name.restriction));
    return where;
}

String TMySQLMetaData::TableCondition(platform::TStrings* restrictions, ScopeRule scope) {
    return ObjectCondition(restrictions, {u"TABLE_SCHEMA", TableSchema}, {u"TABLE_NAME", TableName},
                           scope);
}

// The schema as it is written into result rows, unquoted; ShowFromSchema gives the form for SQL
// text. Without a restriction it is the connection's database, the same one a SHOW statement
// without FROM reads, so rows and statement agree.
String TMySQLMetaData::SchemaValue(platform::TStrings* restrictions,
                                   const String& schemaName) const {
    const String schema = Restriction(restrictions, schemaName);
    if (schema.empty()) return Connection()->GetDatabase();
    return FRecordSet->GetCommand()->GetSQLInfo()->NormalizeName(schema, false, true);
}

// Starts with a blank because callers append it straight to the statement, as in SHOW INDEX FROM t
// FROM db. Empty when no schema is given, which leaves the choice to the session's current
// database.
String TMySQLMetaData::ShowFromSchema(platform::TStrings* restrictions) const {
    const String schema = Restriction(restrictions, TableSchema);
    if (schema.empty()) return String();
    return u" FROM " + FRecordSet->GetCommand()->GetSQLInfo()->NormalizeName(schema);
}

// For requests that cannot be put to the server without a name. Callers run it before OpenResult,
// so a missing name raises before the result is opened.
String TMySQLMetaData::RequiredRestriction(platform::TStrings* restrictions,
                                           const String& name) const {
    String value = Restriction(restrictions, name);
    if (value.empty()) throw platform::Exception(platform::Format(SRestrictionMustBeSet, {name}));
    return value;
}

// ----- Tables and columns

TData* TMySQLMetaData::GetTables(platform::TStrings* restrictions) {
    if (!IsServer5()) {
        CreateTablesFields();
        OpenResult();
        // SHOW TABLES fails when no database is selected, so with neither a restriction nor a
        // connection database the result stays empty instead.
        if (!SchemaValue(restrictions, TableSchema).empty()) CopyTablesData(restrictions);
        return Result();
    }
    String where = TableCondition(restrictions, ScopeRule::LocalScope);
    // Callers say TABLE where information_schema says BASE TABLE. The match is exact; other
    // entries, such as VIEW, pass unchanged.
    AppendListCondition(
        where, u"TABLE_TYPE", Restriction(restrictions, u"TABLE_TYPE"),
        [](const String& type) { return type == u"TABLE" ? String(u"BASE TABLE") : type; });
    // The cast column stands in for the catalogue and keeps schema and name at positions 2 and 3,
    // as in the in-memory layout. The collation sorts table names without regard to case.
    return QueryResult(
        u"SELECT cast('' as char(1)) TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, TABLE_TYPE FROM "
        u"information_schema.TABLES %s ORDER BY TABLE_SCHEMA, TABLE_NAME COLLATE utf8_unicode_ci ",
        where);
}

void TMySQLMetaData::CopyTablesData(platform::TStrings* restrictions) {
    const String schema = SchemaValue(restrictions, TableSchema);
    OpenQuery(u"SHOW TABLES" + ShowFromSchema(restrictions));
    // The two arrays run in parallel: the SHOW column at from[i] goes to the result column at
    // to[i], so entries must be added to both in the same place.
    static constexpr std::array from{show_names::Name};
    static constexpr std::array to{layout::Table};
    while (FRecordSetHelper->NextRecord()) {
        FMemDataHelper->InitRecord();
        CopyRecordValues(from, to);
        FMemDataHelper->SetFieldValue(layout::Schema, schema);
        FMemDataHelper->AppendRecord();
    }
}

TData* TMySQLMetaData::GetColumns(platform::TStrings* restrictions) {
    if (!IsServer5()) {
        CreateColumnsFields();
        // SHOW COLUMNS reads one table, so the name is compulsory here; the information_schema
        // query below can do without it.
        RequiredRestriction(restrictions, TableName);
        OpenResult();
        CopyColumnsData(restrictions);
        return Result();
    }
    String where = TableCondition(restrictions, ScopeRule::LocalScope);
    AppendCondition(where, u"COLUMN_NAME", Restriction(restrictions, u"COLUMN_NAME"));
    // Fractional seconds have a precision from 5.6 on, MariaDB's 10 and later included.
    const TMySQLConnection& connection = *Connection();
    // The minor version counts only when the major one is exactly 5: 5.5 gives false, 5.6 true,
    // and 8.0 true although its minor number is 0.
    const bool datetimePrecision =
        connection.GetServerPrimaryVer() > 5 ||
        (connection.GetServerPrimaryVer() == 5 && connection.GetServerMinorVer() >= 6);
    // An older server would reject the query for naming a column its view lacks. Either form
    // yields a single DATA_PRECISION column, so the positions after it do not move.
    const String precision = datetimePrecision
                                 ? u"IF(DATETIME_PRECISION IS NULL, NUMERIC_PRECISION, "
                                   u"DATETIME_PRECISION) DATA_PRECISION"
                                 : u"NUMERIC_PRECISION DATA_PRECISION";
    return QueryResult(
        u"SELECT cast('' as char(1)) TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, "
        u"ORDINAL_POSITION POSITION, DATA_TYPE, CHARACTER_MAXIMUM_LENGTH DATA_LENGTH, " +
            precision +
            u", NUMERIC_SCALE DATA_SCALE, (case IS_NULLABLE when 'YES' then 1 else 0 end) "
            u"NULLABLE, COLUMN_DEFAULT DEFAULT_VALUE FROM information_schema.COLUMNS %s ORDER BY "
            u"TABLE_SCHEMA, TABLE_NAME, ORDINAL_POSITION ",
        where);
}

void TMySQLMetaData::CopyColumnsData(platform::TStrings* restrictions) {
    const TSQLInfo& info = *FRecordSet->GetCommand()->GetSQLInfo();
    const String table = Restriction(restrictions, TableName);
    const String schema = SchemaValue(restrictions, TableSchema);
    // The unquoted name for the rows; the statement below uses the normalized form of the same
    // restriction instead.
    const String tableValue = info.NormalizeName(table, false, true);
    OpenQuery(u"SHOW COLUMNS FROM " + info.NormalizeName(table) + ShowFromSchema(restrictions));
    static constexpr std::array from{show_columns::Field, show_columns::Type,
                                     show_columns::Default};
    static constexpr std::array to{layout::ColumnName, layout::ColumnType, layout::ColumnDefault};
    // SHOW COLUMNS lists columns in table order but gives no number, so the position is counted
    // here, from 1.
    int32_t position = 0;
    while (FRecordSetHelper->NextRecord()) {
        FMemDataHelper->InitRecord();
        CopyRecordValues(from, to);
        FMemDataHelper->SetFieldValue(layout::Schema, schema);
        FMemDataHelper->SetFieldValue(layout::Table, tableValue);
        FMemDataHelper->SetFieldValue(layout::ColumnPosition, ++position);
        // Tested for Null before it is read as text. YES or Y gives 1; NO, Null and anything else
        // give 0.
        const platform::Variant isNull = FRecordSetHelper->GetFieldValue(show_columns::Null);
        const String nullText = isNull.IsNull() ? String() : platform::UpperCase(isNull.AsString());
        FMemDataHelper->SetFieldValue(layout::ColumnNullable,
                                      int32_t(nullText == u"Y" || nullText == u"YES"));
        FMemDataHelper->AppendRecord();
    }
}

// ----- Routines

TData* TMySQLMetaData::GetProcedures(platform::TStrings* restrictions) {
    // Stored routines came with version 5, so an older server gets an empty result that still has
    // its columns.
    if (!IsServer5()) {
        CreateProceduresFields();
        OpenResult();
        return Result();
    }
    String where = ObjectCondition(restrictions, {u"ROUTINE_SCHEMA", ProcedureSchema},
                                   {u"ROUTINE_NAME", ProcedureName}, ScopeRule::LocalScope);
    AppendListCondition(where, u"ROUTINE_TYPE", Restriction(restrictions, u"PROCEDURE_TYPE"));
    return QueryResult(
        u"SELECT cast('' as char(1)) PROCEDURE_CATALOG, ROUTINE_SCHEMA PROCEDURE_SCHEMA, "
        u"ROUTINE_NAME PROCEDURE_NAME, ROUTINE_TYPE PROCEDURE_TYPE FROM "
        u"information_schema.ROUTINES %s ORDER BY ROUTINE_SCHEMA, ROUTINE_NAME ",
        where);
}

// Reads the routine's declaration through GetProcInfo and parses its parameter list into rows,
// instead of querying a view. The fields are created before the version test because both ways out
// return the in-memory result.
TData* TMySQLMetaData::GetProcedureParameters(platform::TStrings* restrictions) {
    CreateProcedureParametersFields();
    if (!IsServer5()) {
        OpenResult();
        return Result();
    }
    const String name = RequiredRestriction(restrictions, ProcedureName);
    OpenResult();
    TMySQLConnection& connection = *Connection();
    const TSQLInfo& info = *FRecordSet->GetCommand()->GetSQLInfo();
    const String schema = SchemaValue(restrictions, ProcedureSchema);
    const String routine = info.NormalizeName(name, false, true);
    const String schemaRestriction = Restriction(restrictions, ProcedureSchema);
    // Qualified only when the caller named a schema; otherwise the bare name is left to the
    // current database. Each part is quoted by itself, so a dot inside a name is not taken for the
    // separator.
    const String qualified = schemaRestriction.empty()
                                 ? info.QuoteIfNeed(routine)
                                 : info.QuoteIfNeed(schema) + u"." + info.QuoteIfNeed(routine);
    const TMyProcInfo proc = GetProcInfo(connection, qualified);
    TParamInfos params;
    // The return type must be parsed before the parameters, so that it is the first entry of
    // params and gets position 0 below.
    if (proc.IsFunction) ParseParamList(proc.Returns, true, nullptr, params, false);
    ParseParamList(proc.Params, false, nullptr, params, false);
    // A function's result is parameter 0; a procedure counts its parameters from 1.
    const int32_t firstPosition = proc.IsFunction ? 0 : 1;
    for (size_t i = 0; i < params.size(); ++i) {
        const TParamInfo& param = params[i];
        FMemDataHelper->InitRecord();
        FMemDataHelper->SetFieldValue(layout::Schema, schema);
        FMemDataHelper->SetFieldValue(layout::ParamRoutine, routine);
        FMemDataHelper->SetFieldValue(layout::ParamName, param.Name);
        // A function with parameters a and b yields 0 for its result, then 1 and 2; a procedure
        // with the same two yields 1 and 2.
        FMemDataHelper->SetFieldValue(layout::ParamPosition, int32_t(firstPosition + int32_t(i)));
        // A function's result is reported as OUT, and any direction not tested for here as IN.
        const char16_t* direction = param.Direction == pdInputOutput ? u"IN/OUT"
                                    : param.Direction == pdOutput || param.Direction == pdResult
                                        ? u"OUT"
                                        : u"IN";
        FMemDataHelper->SetFieldValue(layout::ParamDirection, String(direction));
        FMemDataHelper->SetFieldValue(layout::ParamType, param.ParamType);
        // A negative size means the type has no length to report, so the field is left unset
        // rather than filled with a false number.
        if (param.Size >= 0) FMemDataHelper->SetFieldValue(layout::ParamLength, param.Size);
        FMemDataHelper->AppendRecord();
    }
    return Result();
}

// ----- Indexes

TData* TMySQLMetaData::GetIndexes(platform::TStrings* restrictions) {
    // There is no version test: SHOW INDEX serves old and new servers alike. The table name is
    // checked before the result is opened.
    CreateIndexesFields();
    RequiredRestriction(restrictions, TableName);
    OpenResult();
    CopyIndexesData(restrictions);
    return Result();
}

TData* TMySQLMetaData::GetIndexColumns(platform::TStrings* restrictions) {
    CreateIndexColumnsFields();
    RequiredRestriction(restrictions, TableName);
    OpenResult();
    CopyIndexColumnsData(restrictions);
    return Result();
}

// Folds the rows of SHOW INDEX into one per index. With PRIMARY on a and b and a second index on
// c, three rows come in and two go out, each taken from the index's first row.
void TMySQLMetaData::CopyIndexesData(platform::TStrings* restrictions) {
    const String schema = SchemaValue(restrictions, TableSchema);
    const String table = Restriction(restrictions, TableName);
    OpenQuery(u"SHOW INDEX FROM " + FRecordSet->GetCommand()->GetSQLInfo()->NormalizeName(table) +
              ShowFromSchema(restrictions));
    static constexpr std::array from{show_index::Table, show_index::KeyName};
    static constexpr std::array to{layout::Table, layout::IndexName};
    String previous;
    // Kept apart from previous, whose initial empty text could otherwise equal the first key name
    // and drop that row.
    bool first = true;
    while (FRecordSetHelper->NextRecord()) {
        // SHOW INDEX lists an index once per column, its columns together.
        const String keyName = FRecordSetHelper->GetFieldValue(show_index::KeyName).AsString();
        if (!first && keyName == previous) continue;
        first = false;
        previous = keyName;
        FMemDataHelper->InitRecord();
        CopyRecordValues(from, to);
        FMemDataHelper->SetFieldValue(layout::Schema, schema);
        FMemDataHelper->SetFieldValue(layout::IndexSchema, schema);
        const platform::Variant nonUnique = FRecordSetHelper->GetFieldValue(show_index::NonUnique);
        // The server reports the opposite, Non_unique, so 0 there becomes 1 here. Comparing as
        // trimmed text works whatever type the column is fetched as; Null counts as not unique.
        FMemDataHelper->SetFieldValue(
            layout::IndexUnique,
            int32_t(!nonUnique.IsNull() && platform::Trim(nonUnique.AsString()) == u"0"));
        FMemDataHelper->AppendRecord();
    }
}

// Runs the same statement as CopyIndexesData but keeps every row, one per column of an index, with
// the server's Seq_in_index as the position.
void TMySQLMetaData::CopyIndexColumnsData(platform::TStrings* restrictions) {
    const String schema = SchemaValue(restrictions, TableSchema);
    const String table = Restriction(restrictions, TableName);
    OpenQuery(u"SHOW INDEX FROM " + FRecordSet->GetCommand()->GetSQLInfo()->NormalizeName(table) +
              ShowFromSchema(restrictions));
    static constexpr std::array from{show_index::Table, show_index::KeyName, show_index::ColumnName,
                                     show_index::SeqInIndex};
    static constexpr std::array to{layout::Table, layout::IndexName, layout::IndexColumnName,
                                   layout::IndexColumnPosition};
    while (FRecordSetHelper->NextRecord()) {
        FMemDataHelper->InitRecord();
        CopyRecordValues(from, to);
        FMemDataHelper->SetFieldValue(layout::Schema, schema);
        FMemDataHelper->SetFieldValue(layout::IndexSchema, schema);
        const platform::Variant collation = FRecordSetHelper->GetFieldValue(show_index::Collation);
        // Collation is Null for an index without an order, such as a FULLTEXT one, and the order
        // field then stays unset. A and D become ASC and DESC, and other text goes through as it
        // is.
        if (!collation.IsNull()) {
            const String text = collation.AsString();
            FMemDataHelper->SetFieldValue(layout::IndexColumnOrder, text == u"A"   ? String(u"ASC")
                                                                    : text == u"D" ? String(u"DESC")
                                                                                   : text);
        }
        FMemDataHelper->AppendRecord();
    }
}

// ----- Constraints and databases

TData* TMySQLMetaData::GetConstraints(platform::TStrings* restrictions) {
    if (!IsServer5()) {
        CreateConstraintsFields();
        OpenResult();
        return Result();
    }
    // AnySchema means a SCOPE of LOCAL has no effect on constraints; only the schema restriction
    // narrows them.
    String where = TableCondition(restrictions, ScopeRule::AnySchema);
    AppendCondition(where, u"CONSTRAINT_NAME", Restriction(restrictions, u"CONSTRAINT_NAME"));
    AppendListCondition(where, u"CONSTRAINT_TYPE", Restriction(restrictions, u"CONSTRAINT_TYPE"));
    // The three INDEX_ columns are blank placeholders that keep the result's shape, as this view
    // does not name an index.
    return QueryResult(
        u"SELECT cast('' as char(1)) TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME, "
        u"CONSTRAINT_TYPE, cast('' as char(1)) INDEX_CATALOG, cast('' as char(1)) INDEX_OWNER, "
        u"cast('' as char(1)) INDEX_NAME FROM information_schema.table_constraints %s ORDER BY "
        u"TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME",
        where);
}

TData* TMySQLMetaData::GetConstraintColumns(platform::TStrings* restrictions) {
    if (!IsServer5()) {
        CreateConstraintColumnsFields();
        OpenResult();
        return Result();
    }
    String where = TableCondition(restrictions, ScopeRule::AnySchema);
    AppendCondition(where, u"CONSTRAINT_NAME", Restriction(restrictions, u"CONSTRAINT_NAME"));
    AppendCondition(where, u"COLUMN_NAME", Restriction(restrictions, u"COLUMN_NAME"));
    // A key's columns tie on the other sort keys; the server's sort leaves ties in any order.
    return QueryResult(
        u"SELECT cast('' as char(1)) TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME, "
        u"COLUMN_NAME, ORDINAL_POSITION AS COLUMN_POSITION FROM "
        u"information_schema.KEY_COLUMN_USAGE %s ORDER BY TABLE_SCHEMA, TABLE_NAME, "
        u"CONSTRAINT_NAME, ORDINAL_POSITION",
        where);
}

// Takes no restrictions and works on any server version. SHOW DATABASES lists what the connected
// account is allowed to see, which may be fewer databases than the server holds.
TData* TMySQLMetaData::GetDatabases(platform::TStrings* /*restrictions*/) {
    CreateDatabasesFields();
    OpenResult();
    OpenQuery(u"SHOW DATABASES");
    static constexpr std::array from{show_names::Name};
    static constexpr std::array to{layout::DatabaseName};
    while (FRecordSetHelper->NextRecord()) {
        FMemDataHelper->InitRecord();
        CopyRecordValues(from, to);
        FMemDataHelper->AppendRecord();
    }
    return Result();
}

}  // namespace dal
