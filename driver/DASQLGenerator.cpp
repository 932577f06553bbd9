/*
 * Builds the SQL text and parameter list for writing, locking, re-reading and counting records,
 * and for fetching rows by key. A statement grows in six string builders that are joined in a
 * fixed order; a parameter remembers its builder and its position there, and GetParamOffset turns
 * that into a position in the whole text. SetIRecordSet must come before GenerateSQL, as the
 * record set supplies fields, values and the command. Record buffers are fetched from the service
 * at first use and forgotten by Clear, so a new statement reads the current record. GenerateSQL
 * may reuse an UPDATE text while its inputs stay the same.
 */
#include "driver/DASQLGenerator.h"

#include <cmath>
#include <cstring>

#include "driver/CRProps.h"
#include "foundation/CRParser.h"
#include "foundation/MemDataBlob.h"
#include "foundation/MemDataHeap.h"
#include "foundation/MemDataSlots.h"
#include "platform/StringUtils.h"
#include "platform/Variants.h"

namespace dal {

namespace {

constexpr const char16_t* CRLF = u"\r\n";
// The components' macro prefix: a clause keyword right behind it is a macro name.
constexpr const char16_t* MacroChar = u"&";
constexpr const char16_t* ConditionJoin = u" AND ";
constexpr const char16_t* ListJoin = u", ";
// Marks a parameter that carries the value from before the edit, so that one statement can bind
// both values of a field, as in ID and Old_ID.
constexpr const char16_t* OldPrefix = u"Old_";

// The cast is unchecked: the field lists handed to the generator must hold TCRFieldDesc objects.
TCRFieldDesc* AsCRField(TFieldDesc* field) {
    return static_cast<TCRFieldDesc*>(field);
}

bool IsBlank(const String& text) {
    return platform::Trim(text).empty();
}

// Whether two slots of the type hold one value as the comparison reads it, and that value
// compares equal to itself: then the comparison would find the field unchanged. False leaves
// the answer to the comparison. Inline texts (read to their terminator on one side, to their
// length on the other) are left to it; a date is its own equal only while finite, as the
// comparison's tolerance test fails for a NaN or an infinity.
bool SameSlotValue(uint16_t dataType, const void* a, const void* b, size_t size) {
    if (slots::IsIntegerType(dataType)) return std::memcmp(a, b, size) == 0;
    switch (dataType) {
        case dtSingle:
        case dtFloat:
        case dtCurrency:
        case dtBCD:
        case dtBool:
            // Zero and minus zero differ in their bytes, so such a pair gets false here and goes
            // on to the full comparison.
            return std::memcmp(a, b, size) == 0;
        case dtDate:
        case dtTime:
        case dtDateTime:
            // The size is tested before the load, which reads a whole double from the slot.
            return std::memcmp(a, b, size) == 0 && size == sizeof(double) &&
                   std::isfinite(slots::Load<double>(a));
        // The slot holds a pointer to the text. Equal pointers, two nulls included, settle the
        // question at once; otherwise the characters are compared up to the terminator, and a null
        // on one side alone gives false.
        case dtExtAStr: {
            const auto* x = static_cast<const char*>(slots::LoadPtr(a));
            const auto* y = static_cast<const char*>(slots::LoadPtr(b));
            return x == y || (x != nullptr && y != nullptr && std::strcmp(x, y) == 0);
        }
        case dtExtWStr: {
            const auto* x = static_cast<const char16_t*>(slots::LoadPtr(a));
            const auto* y = static_cast<const char16_t*>(slots::LoadPtr(b));
            return x == y ||
                   (x != nullptr && y != nullptr &&
                    platform::SameChars(platform::StringView(x), platform::StringView(y)));
        }
        default:
            return false;
    }
}

}  // namespace

// Must not return: callers such as WrapConditionInto use the value they have just checked right
// after the call, without a branch of their own.
void TSQLGeneratorService::RaiseError(const String& message) {
    throw platform::Exception(message);
}

TDASQLGenerator::TDASQLGenerator(std::unique_ptr<TSQLGeneratorService> service)
    : FService(std::move(service)) {
    // The parameter is already moved from at this point, so the test has to look at the member.
    platform::Assert(FService != nullptr);
}

TDASQLGenerator::~TDASQLGenerator() = default;

// The command is taken from the record set at this moment; one that the record set gets later
// isn't picked up until another call. Null detaches both, and names and parsing then fall back to
// the defaults.
void TDASQLGenerator::SetIRecordSet(TCRRecordSet* value) {
    FIRecordSet = value;
    FICommand = value != nullptr ? value->GetCommand() : nullptr;
}

// ---------------------------------------------------------------------------------------
// Names and support

const TSQLInfo& TDASQLGenerator::SQLInfo() const {
    // Without a command the default rules apply, so a table name can be normalized before a record
    // set is attached.
    if (FICommand != nullptr) return *FICommand->GetSQLInfo();
    return *DefaultSQLInfo();
}

const TSQLParserClass* TDASQLGenerator::ParserClass() const {
    return FICommand != nullptr ? FICommand->GetParserClass() : TSQLParser::Class();
}

// FQuoteNamesOfStatement has three states: -1 asks the command, while 0 and 1 are the answer held
// during GenerateSQLforUpdTable. A command that doesn't answer the property counts as not quoting.
bool TDASQLGenerator::QuoteNames() const {
    // A statement asks for every name it writes; the command cannot change meanwhile.
    if (FQuoteNamesOfStatement >= 0) return FQuoteNamesOfStatement != 0;
    platform::Variant value;
    return FICommand != nullptr && FICommand->GetProp(prQuoteNames, value) && value.AsBoolean();
}

// Decides how a refresh finds its row: true adds the key condition to the base query, false
// selects from the updating table alone. Either property is enough, and without a record set the
// answer is false.
bool TDASQLGenerator::RefreshThroughBaseSQL() const {
    if (FIRecordSet == nullptr) return false;
    platform::Variant fullRefresh, readOnly;
    return (FIRecordSet->GetProp(prFullRefresh, fullRefresh) && fullRefresh.AsBoolean()) ||
           (FIRecordSet->GetProp(prReadOnly, readOnly) && readOnly.AsBoolean());
}

// With a single table, or no table list, column names are written without a qualifier.
bool TDASQLGenerator::ReadsSeveralTables() const {
    return FIRecordSet != nullptr && FIRecordSet->GetTablesInfo() != nullptr &&
           FIRecordSet->GetTablesInfo()->GetCount() > 1;
}

String TDASQLGenerator::NormalizedTableName() const {
    // Every statement of a table writes its name alike: the last one is kept.
    const String name = FTableInfo->GetTableNameFull();
    const bool quote = QuoteNames();
    const TSQLInfo* info = &SQLInfo();
    // These three are the inputs of NormalizeName, so a change in one of them rebuilds the text.
    // The SQL info is compared by address, not by content.
    if (name != FNormalizedName.from || quote != FNormalizedName.quoted ||
        info != FNormalizedName.info) {
        FNormalizedName.text = info->NormalizeName(name, quote);
        FNormalizedName.from = name;
        FNormalizedName.quoted = quote;
        FNormalizedName.info = info;
    }
    return FNormalizedName.text;
}

// With qualify set and several tables in the query, a column Name of table Dept with alias d
// becomes d.Name, and Dept.Name if there is no alias. A field tied to no table stays unqualified.
String TDASQLGenerator::GetFieldNameForSQL(TCRFieldDesc* field, bool qualify) const {
    String name = field->ActualNameQuoted(SQLInfo(), QuoteNames());
    if (qualify && ReadsSeveralTables() && field->GetTableInfo() != nullptr) {
        const TCRTableInfo* table = field->GetTableInfo();
        const String& qualifier =
            table->GetTableAlias().empty() ? table->GetTableNameFull() : table->GetTableAlias();
        name = SQLInfo().NormalizeName(qualifier, QuoteNames()) + u"." + name;
    }
    return name;
}

// A column whose field name differs from its actual name, letter case aside, gets an alias so that
// the result carries the field name: field EmpId over column ID gives ID AS EmpId.
String TDASQLGenerator::KeyFieldForSelect(TCRFieldDesc* field) const {
    String text = GetFieldNameForSQL(field, true);
    if (!platform::SameText(field->GetActualName(), field->GetName())) {
        const String& alias = field->GetName();
        // An alias that can't be written bare is quoted even when quoting is switched off in
        // general.
        const bool quoted = QuoteNames() || SQLInfo().QuotesNeeded(alias);
        text += u" AS " + (quoted ? SQLInfo().QuoteRawName(alias) : alias);
    }
    return text;
}

String TDASQLGenerator::GetFieldTableName(TCRFieldDesc* field) {
    return field->GetTableInfo() != nullptr ? field->GetTableInfo()->GetTableNameFull() : String();
}

// Names a result column by the field's index, so index 5 gives _5. DecodeFieldIndex reads it back,
// so the two must change together.
String TDASQLGenerator::IndexToAlias(int index) const {
    return u"_" + platform::IntToStr(index);
}

// Turns _12 into 12. A name without the leading underscore, a lone underscore and a tail that is
// no number, as in _x, give -1.
int TDASQLGenerator::DecodeFieldIndex(const String& fieldName) const {
    if (fieldName.size() <= 1 || fieldName[0] != u'_') return -1;
    int index = -1;
    if (!platform::TryStrToInt(platform::StringView(fieldName).substr(1), index)) return -1;
    return index;
}

// The dal:: qualifier reaches the free function; the bare name would find this method instead.
String TDASQLGenerator::SetOrderByText(const String& sql, const String& orderBy) const {
    return dal::SetOrderByText(sql, orderBy, ParserClass());
}

// Resets what belongs to a single statement. Dropping the buffer pointers makes the next OldRecBuf
// and NewRecBuf ask the service again; kept ones could point to the record handled before.
// FKeptUpdate and FNormalizedName survive, as their users compare the inputs before reusing them.
void TDASQLGenerator::Clear() {
    for (WideStringBuilder* builder :
         {&FHeaderSB, &FFldSB, &FMiddleSB, &FFldParamSB, &FCondSB, &FFooterSB})
        builder->SetLength(0);
    FRefreshSQLFields.clear();
    // The flag tells of the statement built last: a lock's SELECT * after a refresh names
    // its columns as the table does.
    FIsUsedIndexNameForFields = false;
    FOldRecBuf = nullptr;
    FNewRecBuf = nullptr;
}

// Asks the service at first use and keeps the pointer until Clear. A null answer isn't remembered,
// so the next call asks again.
void* TDASQLGenerator::OldRecBuf() {
    if (FOldRecBuf == nullptr) FOldRecBuf = FService->GetOldRecBuf();
    return FOldRecBuf;
}

void* TDASQLGenerator::NewRecBuf() {
    if (FNewRecBuf == nullptr) FNewRecBuf = FService->GetNewRecBuf();
    return FNewRecBuf;
}

// ---------------------------------------------------------------------------------------
// Field state

bool TDASQLGenerator::FieldIsNull(TFieldDesc* field, bool oldValue, void* oldRecBuf,
                                  void* newRecBuf) {
    // Just the buffer that oldValue selects is read, so a caller may pass null for the other. For
    // an object the test calls itself on each attribute, which covers nested objects, and an
    // object without attributes counts as Null.
    void* recBuf = oldValue ? oldRecBuf : newRecBuf;
    if (!field->GetIsObject()) return FIRecordSet->GetNull(field, recBuf);
    // An object is Null when all of its attributes are.
    TFieldDescs* fields = FIRecordSet->GetFields();
    for (int i = 0; i < fields->Count(); ++i) {
        TFieldDesc* attribute = fields->GetItems(i);
        if (attribute->GetParentField() == field &&
            !FieldIsNull(attribute, oldValue, oldRecBuf, newRecBuf))
            return false;
    }
    return true;
}

// The unused side is passed as null, so the service isn't asked for a buffer that nothing would
// read.
bool TDASQLGenerator::FieldIsNull(TFieldDesc* field, bool oldValue) {
    return FieldIsNull(field, oldValue, oldValue ? OldRecBuf() : nullptr,
                       oldValue ? nullptr : NewRecBuf());
}

bool TDASQLGenerator::FieldModified(TFieldDesc* field, void* oldRecBuf, void* newRecBuf) {
    if (field->GetIsBlob()) {
        TBlob* newBlob = FIRecordSet->GetBlob(field, newRecBuf);
        // While cached changes are being processed, two buffers that refer to different blob
        // objects already mean a change, and the contents needn't be looked at.
        if (FIRecordSet->GetInCacheProcessing() &&
            FIRecordSet->GetBlob(field, oldRecBuf) != newBlob)
            return true;
        // A blob that can be rolled back counts as changed. When neither test decides, the service
        // has the last word.
        if (newBlob != nullptr && newBlob->CanRollback()) return true;
        return FService->BlobFieldModified(field);
    }
    // An object is modified as soon as one of its attributes is; the call goes down through nested
    // objects in the same way.
    if (field->GetIsObject()) {
        TFieldDescs* fields = FIRecordSet->GetFields();
        for (int i = 0; i < fields->Count(); ++i) {
            TFieldDesc* attribute = fields->GetItems(i);
            if (attribute->GetParentField() == field &&
                FieldModified(attribute, oldRecBuf, newRecBuf))
                return true;
        }
        return false;
    }
    // The comparison itself tells a Null from a value and two Nulls apart, except for an
    // attribute, whose value may be missing from the buffer.
    if (!field->GetHasParent()) {
        // Every post asks this of every field, and most fields are as the edit found them:
        // equal slots answer without the comparison. The Null tests come first, as in the
        // comparison, which asks them again when the slots differ.
        if (!field->GetFixed() && field->GetSize() > 0) {
            // The slots may be read only after both sides are known to hold a value. Fixed fields
            // and fields without a size don't take this shortcut.
            const bool oldNull = FIRecordSet->GetNull(field, oldRecBuf);
            const bool newNull = FIRecordSet->GetNull(field, newRecBuf);
            // Two Nulls are unchanged, while a Null against a value is a change.
            if (oldNull || newNull) return oldNull != newNull;
            if (SameSlotValue(field->GetDataType(), slots::At(oldRecBuf, field->GetOffset()),
                              slots::At(newRecBuf, field->GetOffset()), size_t(field->GetSize())))
                return false;
        }
        return FIRecordSet->CompareFields(oldRecBuf, newRecBuf, field, coOrdinalCompare, false) !=
               0;
    }
    const bool oldNull = FIRecordSet->GetNull(field, oldRecBuf);
    const bool newNull = FIRecordSet->GetNull(field, newRecBuf);
    if (oldNull != newNull) return true;
    // Both flags are equal by now, so testing one covers both: two Nulls are unchanged and their
    // missing values are never compared.
    return !oldNull &&
           FIRecordSet->CompareFields(oldRecBuf, newRecBuf, field, coOrdinalCompare, false) != 0;
}

bool TDASQLGenerator::FieldModified(TFieldDesc* field) {
    return FieldModified(field, OldRecBuf(), NewRecBuf());
}

// ---------------------------------------------------------------------------------------
// Placeholders and conditions

void TDASQLGenerator::AddFieldParam(TDAParamsInfo& paramsInfo, WideStringBuilder& builder,
                                    TCRFieldDesc* field, int index, bool oldValue,
                                    TParamDirection direction, TStatementType statementType,
                                    bool addUnconditionally) {
    // The parameter name is put together from the field name, the Old_ mark and the index; then
    // the placeholder is appended to the builder and the parameter is recorded with its position.
    const TSQLInfo& info = SQLInfo();
    String name = field->GetName();
    // A name that can't be quoted must not contain a blank, so Order Date becomes Order_Date. With
    // substituted placeholders the name doesn't appear in the text and stays as it is.
    if (!info.ParamQuoteAllowed() && !GetSubstituteParamName())
        for (char16_t& ch : name)
            if (ch == u' ') ch = u'_';
    String prefix = oldValue ? String(OldPrefix) : String();
    // A refresh can be built on a query with parameters of its own. A name that the service
    // already knows gets index 1, and with it a prefix that sets it apart.
    if (statementType == stRefresh && FService->ParamExists(prefix + name)) index = 1;
    // Index 2 with an old value of field ID gives IndexedPrefix followed by 2_Old_ID. A negative
    // index adds nothing, and the name is plain Old_ID.
    if (index >= 0) prefix = IndexedPrefix + platform::IntToStr(index) + u"_" + prefix;

    String paramName;
    bool fromFieldName = true;
    // The length is taken before any quotes are added. A name that is too long uses the field
    // number instead: with prefix Old_ and field number 7 it becomes Old_7.
    if (int64_t(prefix.size() + name.size()) > MaxParamNameLength()) {
        paramName = prefix + platform::IntToStr(field->GetFieldNo());
        fromFieldName = false;
    } else {
        paramName = prefix + name;
    }
    // With quoting on, the name is always quoted. With it off, only a name made from the field
    // name can need quotes, not the one made from a field number.
    if (info.ParamQuoteAllowed() &&
        (QuoteNames() || (fromFieldName && info.QuotesNeeded(paramName))))
        paramName = info.Quote(paramName);

    // Positions count from 1 within this builder, and the end is one past the last character: a
    // placeholder of three characters at the start of an empty builder gets 1 and 4.
    const int start = builder.GetLength() + 1;
    if (GetSubstituteParamName())
        builder.Append(SubstitutedParamText());
    else
        builder.Append(ParamPrefix() + paramName);
    const int end = builder.GetLength() + 1;

    if (!addUnconditionally) {
        // A field that is met again under the same name shares one entry, which keeps the position
        // of its first placeholder. The second placeholder is already in the text by now. An input
        // parameter that is also needed for output is widened to both directions.
        for (int i = 0; i < paramsInfo.Count(); ++i) {
            TDAParamInfo* existing = paramsInfo.Items(i);
            if (existing->FieldDesc == field && existing->ParamName == paramName) {
                if (direction == pdInputOutput) existing->ParamType = pdInputOutput;
                return;
            }
        }
    }
    TDAParamInfo* param = paramsInfo.Add();
    param->FieldDesc = field;
    param->Old = oldValue;
    param->ParamName = paramName;
    param->ParamType = direction;
    // The builder is remembered by its address, which GetParamOffset later compares with the six
    // members.
    param->SB = &builder;
    param->StartPosition = start;
    param->EndPosition = end;
}

void TDASQLGenerator::AddFieldCondition(TDAParamsInfo& paramsInfo, WideStringBuilder& builder,
                                        int index, TStatementType statementType,
                                        TCRFieldDesc* field) {
    // Writes one column's part of a WHERE clause. A Null needs IS NULL, because in SQL a
    // comparison with a Null parameter is never true and the row wouldn't be found.
    const bool refresh = statementType == stRefresh;
    const String name = GetFieldNameForSQL(field, refresh && RefreshThroughBaseSQL());
    // Apart from a refresh, a row is looked for by the values it had before the edit, since those
    // are the ones the table still holds. A refresh tests the new buffer.
    const bool nullTestsOld = !refresh;
    // Design mode has no use for a record's values, so it gets a placeholder for each field.
    if (!FDesignMode && ConditionIsNull(field, nullTestsOld)) {
        builder.Append(name);
        builder.Append(u" IS NULL");
        return;
    }
    // A delete by ID binds Old_ID and a plain refresh binds ID. With cached updates a refresh also
    // uses the old value, except while the cache is being processed, as the edited value may not
    // have reached the table yet.
    const bool oldValue =
        !refresh || (FIRecordSet->GetCachedUpdates() && !FIRecordSet->GetInCacheProcessing());
    AddValueComparison(paramsInfo, builder, index, statementType, field, name, oldValue);
}

void TDASQLGenerator::AddValueComparison(TDAParamsInfo& paramsInfo, WideStringBuilder& builder,
                                         int index, TStatementType statementType,
                                         TCRFieldDesc* field, const String& name, bool oldValue) {
    builder.Append(name);
    builder.Append(u" = ");
    AddFieldParam(paramsInfo, builder, field, index, oldValue, pdInput, statementType);
}

bool TDASQLGenerator::ConditionIsNull(TFieldDesc* field, bool oldValue) {
    if (!FieldIsNull(field, oldValue)) return false;
    // The parameter of such a field carries the server's text of the value.
    AnsiString fetched;
    // Only the presence of a fetched text matters here; the text itself is dropped. A field that
    // is Null in the buffer but has such a text is compared through a parameter, not with IS NULL.
    return !FIRecordSet->GetFetchedValue(field, oldValue ? OldRecBuf() : NewRecBuf(), fetched);
}

// Chooses what identifies the row: the key fields, else the identity field, else the data fields
// together. The parts are joined with AND in the order of the list, and UpdateTextBits repeats the
// same choice.
void TDASQLGenerator::AddKeyCondition(TDAParamsInfo& paramsInfo, WideStringBuilder& builder,
                                      int index, const TKeyAndDataFields& keyAndDataFields,
                                      TStatementType statementType) {
    TFieldDescList fields = keyAndDataFields.KeyFieldDescs;
    if (fields.empty() && FIRecordSet->GetIdentityField() != nullptr)
        fields.push_back(FIRecordSet->GetIdentityField());
    if (fields.empty()) {
        if (keyAndDataFields.DataFieldDescs.empty()) FService->RaiseError(SKeyFieldsNotFound);
        // Blobs can't be relied on in an equality test, so they are left out of the condition.
        for (TFieldDesc* field : keyAndDataFields.DataFieldDescs)
            if (!field->GetIsBlob()) fields.push_back(field);
    }
    const int before = builder.GetLength();
    bool first = true;
    for (TFieldDesc* field : fields) {
        if (!first) builder.Append(ConditionJoin);
        first = false;
        AddFieldCondition(paramsInfo, builder, index, statementType, AsCRField(field));
    }
    // This is reached with nothing written when the data fields are all blobs. Going on would
    // leave a statement that ends in a bare WHERE.
    if (builder.GetLength() == before) FService->RaiseError(SKeyFieldsNotFound);
}

// ---------------------------------------------------------------------------------------
// Statements

void TDASQLGenerator::AddFieldToInsertSQL(TDAParamsInfo& paramsInfo, TCRFieldDesc* field,
                                          int index) {
    // Both lists grow in step, so that the nth placeholder belongs to the nth column, and the
    // length of one tells for both whether a comma is due.
    if (FFldSB.GetLength() > 0) {
        FFldSB.Append(ListJoin);
        FFldParamSB.Append(ListJoin);
    }
    FFldSB.Append(field->ActualNameQuoted(SQLInfo(), QuoteNames()));
    AddFieldParam(paramsInfo, FFldParamSB, field, index, false, pdInput, stInsert);
}

// The column names and the placeholders are collected in two builders, and the middle text falls
// between them when the parts are joined. With a colon as prefix, columns ID and Name give INSERT
// INTO T (ID, Name) VALUES (:ID, :Name), apart from line breaks.
void TDASQLGenerator::GenerateInsertSQL(TDAParamsInfo& paramsInfo,
                                        const TKeyAndDataFields& keyAndDataFields,
                                        bool modifiedFieldsOnly, int index) {
    for (TFieldDesc* field : keyAndDataFields.DataFieldDescs) {
        // A Null that isn't flagged as changed is left out, so the server can apply the column's
        // default. A Null that is flagged is written as a value.
        if (modifiedFieldsOnly && FieldIsNull(field, false) &&
            !FIRecordSet->GetChanged(field, NewRecBuf()))
            continue;
        AddFieldToInsertSQL(paramsInfo, AsCRField(field), index);
    }
    FHeaderSB.Append(u"INSERT INTO " + NormalizedTableName() + CRLF + u"  (");
    FMiddleSB.Append(String(u")") + CRLF + u"VALUES" + CRLF + u"  (");
    FFooterSB.Append(u")");
}

void TDASQLGenerator::AddFieldToUpdateSQL(TDAParamsInfo& paramsInfo, TCRFieldDesc* field,
                                          int index) {
    if (FFldSB.GetLength() > 0) FFldSB.Append(ListJoin);
    FFldSB.Append(field->ActualNameQuoted(SQLInfo(), QuoteNames()));
    FFldSB.Append(u" = ");
    AddFieldParam(paramsInfo, FFldSB, field, index, false, pdInput, stUpdate);
}

void TDASQLGenerator::GenerateUpdateSQL(TDAParamsInfo& paramsInfo,
                                        const TKeyAndDataFields& keyAndDataFields,
                                        bool modifiedFieldsOnly, int index) {
    // With modifiedFieldsOnly set, only changed fields are assigned. Without it, each field is
    // assigned except one that ReadRounded reports, which must still have changed to be written.
    // UpdateTextBits follows these tests and must change with them.
    for (TFieldDesc* field : keyAndDataFields.DataFieldDescs)
        if ((!modifiedFieldsOnly && !ReadRounded(field)) || FieldModified(field))
            AddFieldToUpdateSQL(paramsInfo, AsCRField(field), index);
    if (FFldSB.GetLength() == 0) {
        // Nothing to assign: no statement, and no parameters for one.
        paramsInfo.Clear();
        Clear();
        return;
    }
    // Piece by piece: this runs on every post.
    FHeaderSB.Append(u"UPDATE ");
    FHeaderSB.Append(NormalizedTableName());
    FHeaderSB.Append(u"\r\nSET\r\n  ");
    FMiddleSB.Append(u"\r\nWHERE\r\n  ");
    // The assignments come before the condition, so the parameter list has the new values first
    // and the key values after them, in the order of their placeholders in the text.
    AddKeyCondition(paramsInfo, FCondSB, index, keyAndDataFields, stUpdate);
}

// The statement is just header and condition. As stDelete is no refresh, the condition compares
// the old values under unqualified names.
void TDASQLGenerator::GenerateDeleteSQL(TDAParamsInfo& paramsInfo,
                                        const TKeyAndDataFields& keyAndDataFields, int index) {
    FHeaderSB.Append(u"DELETE FROM ");
    FHeaderSB.Append(NormalizedTableName());
    FHeaderSB.Append(u"\r\nWHERE\r\n  ");
    AddKeyCondition(paramsInfo, FCondSB, index, keyAndDataFields, stDelete);
}

void TDASQLGenerator::AddFieldToRefreshSQL(TCRFieldDesc* field) {
    if (FFldSB.GetLength() > 0) FFldSB.Append(ListJoin);
    FFldSB.Append(GetFieldNameForSQL(field, false));
    if (FDesignMode) return;
    // The alias comes from the field's index in the whole field list and not from its place in
    // this SELECT: the third field is _2 even when it is the only one read.
    const String alias = IndexToAlias(FIRecordSet->GetFields()->IndexOf(field));
    FFldSB.Append(u" AS " + alias);
    // Aliases of fields with an encryptor are collected with a semicolon before each one, as in
    // ;_2;_5.
    if (field->GetEncryptor()) FRefreshSQLFields += u";" + alias;
}

void TDASQLGenerator::GenerateRefreshSelectSQL(const TKeyAndDataFields& keyAndDataFields) {
    // Without data fields the key fields are read, so that the SELECT list isn't empty.
    const TFieldDescList& fields = keyAndDataFields.DataFieldDescs.empty()
                                       ? keyAndDataFields.KeyFieldDescs
                                       : keyAndDataFields.DataFieldDescs;
    for (TFieldDesc* field : fields) AddFieldToRefreshSQL(AsCRField(field));
    FIsUsedIndexNameForFields = true;
    FHeaderSB.Append(u"SELECT ");
}

void TDASQLGenerator::GenerateRefreshFromSQL() {
    FMiddleSB.Append(u" FROM " + NormalizedTableName());
    if (!FTableInfo->GetTableAlias().empty())
        FMiddleSB.Append(u" " + SQLInfo().NormalizeName(FTableInfo->GetTableAlias(), QuoteNames()));
    // The text ends at WHERE because the condition lies in FCondSB, which follows this builder
    // when the parts are joined.
    FMiddleSB.Append(String(CRLF) + u"WHERE" + CRLF + u"  ");
}

// Adds the condition to a complete query and splits the result around it, so that the condition
// itself stays in FCondSB. The parameter positions count from the start of that builder, and
// moving the condition into the header would make them wrong. For SELECT * FROM T ORDER BY A, the
// header runs up to the condition and the footer holds the rest from ORDER BY on.
void TDASQLGenerator::WrapConditionInto(const String& sql, const String& lead) {
    const String condition = FCondSB.ToString();
    const String text = AddWhereText(sql, lead + condition, ParserClass(), false, MacroChar);
    // FindWhereInsertPos can change the text it is given, so it gets a copy; just the positions
    // are used here.
    String probe = lead + condition;
    int wherePos = -1, startPos = -1;
    FindWhereInsertPos(sql, probe, ParserClass(), false, MacroChar, wherePos, startPos);
    // The condition goes in at the insertion point, behind its connecting text; a bracket
    // put in front of an existing condition moves it by at most one.
    // A text that is no SELECT cannot take the key condition.
    if (startPos < 0) FService->RaiseError(SOnlySelectAllowed);
    // The search starts at the insertion point, as the same text may also occur earlier in the
    // query.
    const size_t at = text.find(condition, size_t(startPos));
    platform::Assert(at != String::npos);
    FHeaderSB.Append(platform::StringView(text).substr(0, at));
    FFooterSB.Append(platform::StringView(text).substr(at + condition.size()));
}

void TDASQLGenerator::GenerateRefreshSQL(TDAParamsInfo& paramsInfo,
                                         const TKeyAndDataFields& keyAndDataFields) {
    // The condition must exist before WrapConditionInto reads FCondSB. Index -1 keeps the
    // parameter names without an index unless AddFieldParam finds the name taken.
    AddKeyCondition(paramsInfo, FCondSB, -1, keyAndDataFields, stRefresh);
    if (RefreshThroughBaseSQL()) {
        if (FCondSB.GetLength() == 0) {
            FHeaderSB.Append(FService->FinalSQL());
            return;
        }
        WrapConditionInto(FService->BaseSQL(), String(CRLF) + u"  ");
        return;
    }
    GenerateRefreshSelectSQL(keyAndDataFields);
    GenerateRefreshFromSQL();
}

void TDASQLGenerator::GenerateRefreshQuickSQL(TDAParamsInfo& paramsInfo,
                                              const TKeyAndDataFields& keyAndDataFields) {
    // As stRefreshQuick isn't stRefresh, the condition uses old values and unqualified names. It
    // is put into the final SQL, where a refresh through the query takes the base SQL.
    AddKeyCondition(paramsInfo, FCondSB, -1, keyAndDataFields, stRefreshQuick);
    WrapConditionInto(FService->FinalSQL(), String());
}

// Selects only the keys of the rows that the final SQL finds, sorted by those keys. For SELECT *
// FROM T WHERE A > 1 with key ID it gives SELECT ID FROM T WHERE A > 1 ORDER BY ID. The original
// select list and order are dropped.
void TDASQLGenerator::GenerateRefreshCheckDeletedSQL(const TKeyAndDataFields& keyAndDataFields) {
    const String finalSQL = FService->FinalSQL();
    String selectList, orderList;
    for (TFieldDesc* field : keyAndDataFields.KeyFieldDescs) {
        if (!selectList.empty()) {
            selectList += ListJoin;
            orderList += ListJoin;
        }
        selectList += KeyFieldForSelect(AsCRField(field));
        // Sorting goes by the column itself, so the alias that KeyFieldForSelect may add is left
        // out.
        orderList += GetFieldNameForSQL(AsCRField(field), true);
    }
    FHeaderSB.Append(u"SELECT " + selectList + u" FROM " +
                     GetFromText(finalSQL, ParserClass(), false, MacroChar));
    const String where = GetWhereText(finalSQL, ParserClass(), false, MacroChar);
    if (!where.empty()) FHeaderSB.Append(u" WHERE " + where);
    FHeaderSB.Append(u" ORDER BY " + orderList);
}

// ---------------------------------------------------------------------------------------
// Entry points

String TDASQLGenerator::GenerateSQL(TDAParamsInfo& paramsInfo, TStatementType statementType,
                                    bool modifiedFieldsOnly, int index) {
    // An empty result means that there is no statement to run, so a caller has to test for it
    // before executing.
    platform::Assert(FIRecordSet != nullptr);
    TCRTableInfo* table = FIRecordSet->GetUpdatingTableInfo();
    // A derived table exists only inside the query: no statement can name it.
    if (table == nullptr || table->GetIsDerived()) return String();
    TKeyAndDataFields fields;
    const bool forceAll =
        statementType == stRefresh && RefreshThroughBaseSQL() && ReadsSeveralTables();
    FIRecordSet->GetKeyAndDataFields(fields, forceAll);
    // Without a column of the table to assign or to find the row by, nothing can be written.
    if (fields.KeyFieldDescs.empty() && fields.DataFieldDescs.empty() &&
        FIRecordSet->GetIdentityField() == nullptr)
        return String();
    // An UPDATE of the same fields of the same table reads alike for every record: it is made
    // once and kept until anything it was made from changes.
    const bool keepable =
        statementType == stUpdate && index < 0 && UpdateTextFollowsChangesAndNulls();
    // An index becomes part of the parameter names, so a text made with one isn't kept, and
    // neither is a statement other than an UPDATE.
    if (!keepable)
        return GenerateSQLforUpdTable(paramsInfo, table, fields, statementType, modifiedFieldsOnly,
                                      index);
    // This has to come before UpdateTextBits, which reads the record buffers: without it they
    // could still be those of the record handled before.
    Clear();
    UpdateTextBits(fields, modifiedFieldsOnly, FBitsScratch);
    TKeptUpdate& kept = FKeptUpdate;
    const bool quote = QuoteNames();
    // Version 0 marks an empty store. The kept parameters refer to field descriptions by pointer,
    // so the version must match before they are used. The flags are compared as well, since
    // another record may have changed other fields or have a Null in its key.
    if (kept.FieldDescsVersion != 0 &&
        kept.FieldDescsVersion == FIRecordSet->GetFieldDescsVersion() &&
        kept.RecordSet == FIRecordSet && kept.Table == table &&
        kept.ModifiedFieldsOnly == modifiedFieldsOnly &&
        kept.SubstituteParamName == GetSubstituteParamName() && kept.QuoteNames == quote &&
        kept.DesignMode == FDesignMode && kept.Bits == FBitsScratch &&
        kept.TableName == table->GetTableNameFull()) {
        paramsInfo.Clear();
        for (const TKeptUpdate::Param& param : kept.Params) {
            TDAParamInfo* info = paramsInfo.Add();
            info->FieldDesc = param.FieldDesc;
            info->Old = param.Old;
            info->ParamName = param.ParamName;
            info->ParamType = param.ParamType;
            info->StartPosition = param.StartPosition;
            info->EndPosition = param.EndPosition;
        }
        return kept.Text;
    }
    // The store is invalid while it is being filled, and the version is set last. An exception in
    // between then leaves nothing that a later call could take for a finished text.
    kept.FieldDescsVersion = 0;
    String text =
        GenerateSQLforUpdTable(paramsInfo, table, fields, statementType, modifiedFieldsOnly, index);
    kept.Params.clear();
    for (int i = 0; i < paramsInfo.Count(); ++i) {
        const TDAParamInfo* info = paramsInfo.Items(i);
        kept.Params.push_back({info->FieldDesc, info->Old, info->ParamName, info->ParamType,
                               info->StartPosition, info->EndPosition});
    }
    kept.RecordSet = FIRecordSet;
    kept.Table = table;
    kept.TableName = table->GetTableNameFull();
    kept.ModifiedFieldsOnly = modifiedFieldsOnly;
    kept.SubstituteParamName = GetSubstituteParamName();
    kept.QuoteNames = quote;
    kept.DesignMode = FDesignMode;
    // The swap hands the old vector back as scratch space, so its memory is used again by the next
    // call.
    kept.Bits.swap(FBitsScratch);
    kept.Text = text;
    kept.FieldDescsVersion = FIRecordSet->GetFieldDescsVersion();
    return text;
}

// Two records with equal flags get the same UPDATE text. With modifiedFieldsOnly, fields A and B
// and only B changed, the list starts with false, true, and two flags for each condition field
// follow. A new test of record values in the UPDATE code needs its flag here as well, or a text
// made for another record could be returned.
void TDASQLGenerator::UpdateTextBits(const TKeyAndDataFields& keyAndDataFields,
                                     bool modifiedFieldsOnly, std::vector<bool>& bits) {
    // What GenerateUpdateSQL and AddKeyCondition read of the record, in their order.
    bits.clear();
    for (TFieldDesc* field : keyAndDataFields.DataFieldDescs) {
        if (modifiedFieldsOnly) {
            bits.push_back(FieldModified(field));
            continue;
        }
        // The second flag is present only when the first is true, so the list can still be read in
        // one way only.
        const bool rounded = ReadRounded(field);
        bits.push_back(rounded);
        if (rounded) bits.push_back(FieldModified(field));
    }
    // In design mode the condition doesn't depend on the record's values, so it adds no flags.
    if (FDesignMode) return;
    auto addCondition = [&](TFieldDesc* field) {
        bits.push_back(ConditionIsNull(field, true));
        bits.push_back(ReadRounded(field));
    };
    // The choice between key, identity and data fields is the one that AddKeyCondition makes and
    // has to stay the same.
    if (!keyAndDataFields.KeyFieldDescs.empty()) {
        for (TFieldDesc* field : keyAndDataFields.KeyFieldDescs) addCondition(field);
    } else if (TFieldDesc* identity = FIRecordSet->GetIdentityField()) {
        addCondition(identity);
    } else {
        for (TFieldDesc* field : keyAndDataFields.DataFieldDescs)
            if (!field->GetIsBlob()) addCondition(field);
    }
}

// Runs one statement from a cleared state: it sets the table, holds the quoting answer, lets the
// method for the statement type fill the builders, and joins them. A builder that was left empty
// adds nothing to the text.
String TDASQLGenerator::GenerateSQLforUpdTable(TDAParamsInfo& paramsInfo,
                                               TCRTableInfo* updatingTableInfo,
                                               const TKeyAndDataFields& keyAndDataFields,
                                               TStatementType statementType,
                                               bool modifiedFieldsOnly, int index) {
    platform::Assert(updatingTableInfo != nullptr);
    if (updatingTableInfo->GetTableNameFull().empty()) FService->RaiseError(STableInfoNameRequired);
    Clear();
    paramsInfo.Clear();
    // Must be set before the branches below, as NormalizedTableName and GenerateRefreshFromSQL
    // read it.
    FTableInfo = updatingTableInfo;
    // Set to -1 first, so that QuoteNames asks the command instead of returning a held answer.
    FQuoteNamesOfStatement = -1;
    FQuoteNamesOfStatement = QuoteNames() ? 1 : 0;
    // Runs on an exception too, so a failed statement doesn't leave its quoting answer behind for
    // the next one.
    platform::ScopeExit askAgain([this] { FQuoteNamesOfStatement = -1; });
    switch (statementType) {
        case stInsert:
            GenerateInsertSQL(paramsInfo, keyAndDataFields, modifiedFieldsOnly, index);
            break;
        case stUpdate:
            GenerateUpdateSQL(paramsInfo, keyAndDataFields, modifiedFieldsOnly, index);
            break;
        case stDelete:
            GenerateDeleteSQL(paramsInfo, keyAndDataFields, index);
            break;
        case stLock:
            GenerateLockSQL(paramsInfo, keyAndDataFields, index);
            break;
        case stRefresh:
            GenerateRefreshSQL(paramsInfo, keyAndDataFields);
            break;
        case stRefreshQuick:
            GenerateRefreshQuickSQL(paramsInfo, keyAndDataFields);
            break;
        case stRefreshCheckDeleted:
            GenerateRefreshCheckDeletedSQL(keyAndDataFields);
            break;
        case stRecCount:
            FHeaderSB.Append(GenerateRecCountSQL(true));
            break;
        default:
            FService->RaiseError(SBadStatementType);
    }
    String result;
    // The order must match the one in GetParamOffset, or the computed parameter positions would
    // point to the wrong text.
    for (const WideStringBuilder* builder :
         {&FHeaderSB, &FFldSB, &FMiddleSB, &FFldParamSB, &FCondSB, &FFooterSB})
        result += builder->View();
    return result;
}

// Adds up the lengths of the builders in front of the parameter's own. With 20 characters in the
// header and 10 in the field list, a parameter in FMiddleSB gets 30, which is then added to its
// position. The answer holds only until the builders are next changed or cleared.
int TDASQLGenerator::GetParamOffset(const TDAParamInfo* paramInfo) const {
    const WideStringBuilder* builders[] = {&FHeaderSB,   &FFldSB,  &FMiddleSB,
                                           &FFldParamSB, &FCondSB, &FFooterSB};
    int offset = 0;
    for (const WideStringBuilder* builder : builders) {
        if (builder == paramInfo->SB) {
            // The header holds no parameters.
            platform::Assert(builder != &FHeaderSB);
            return offset;
        }
        offset += builder->GetLength();
    }
    // A parameter whose builder is none of the six, null included, ends here; positions that are
    // already absolute must not be passed in.
    platform::AssertionFailed();
}

String TDASQLGenerator::GenerateTableSQL(const String& tableName, const String& orderFields) {
    String sql = u"SELECT * FROM " + SQLInfo().NormalizeName(tableName, QuoteNames()) + CRLF;
    // The order text is used as given apart from trimming, so names that need quotes must already
    // have them. A blank one adds no clause.
    const String order = platform::Trim(orderFields);
    if (!order.empty()) sql += u"ORDER BY " + order + CRLF;
    return sql;
}

String TDASQLGenerator::GenerateRecCountSQL(bool useBaseSQL) {
    const String sql = useBaseSQL ? FService->BaseSQL() : FService->FinalSQL();
    // A blank query would leave nothing between the brackets of the derived table, so it is
    // refused before the text is made.
    if (IsBlank(sql)) FService->RaiseError(SNoSQLStatement);
    return u"SELECT COUNT(*) FROM (" + sql + u")";
}

String TDASQLGenerator::GenerateSelectValues(const String& valuesList) {
    return u"SELECT " + valuesList;
}

// There is no WHERE, so the statement removes all rows of the table.
String TDASQLGenerator::GenerateEmptyTableSQL(const String& tableName) {
    return u"DELETE FROM " + SQLInfo().NormalizeName(tableName, QuoteNames());
}

String TDASQLGenerator::GenerateSmartFetchMetaInfoSQL() {
    platform::Assert(FICommand != nullptr);
    // No row meets 1=0, so the query yields the description of its columns without data.
    return AddWhereText(FICommand->GetSQL(), u"1=0", ParserClass(), false, MacroChar);
}

// Replaces the select list of the query with its keys and the prefetched fields and leaves the
// rest as it is: SELECT * FROM T WHERE A > 1 with key ID becomes SELECT ID FROM T WHERE A > 1.
// Missing keys raise an error, while a text in which no SELECT and FROM are found gives an empty
// string.
String TDASQLGenerator::GenerateSmartFetchKeyOnlySQL(const TFieldDescList& prefetchedFields) {
    platform::Assert(FIRecordSet != nullptr && FICommand != nullptr);
    TFieldDescList keys;
    FIRecordSet->GetKeyFieldDescs(keys);
    if (keys.empty()) throw ESmartFetchError(SKeyFieldsNotFound);
    String list;
    auto add = [&](TFieldDesc* field) {
        if (!list.empty()) list += ListJoin;
        list += KeyFieldForSelect(AsCRField(field));
    };
    for (TFieldDesc* field : keys) add(field);
    // A prefetched field that is also a key is already in the list and isn't repeated.
    for (TFieldDesc* field : prefetchedFields)
        if (std::find(keys.begin(), keys.end(), field) == keys.end()) add(field);

    const String sql = FICommand->GetSQL();
    std::unique_ptr<TSQLParser> parser(ParserClass()->Create(sql));
    parser->SetOmitBlank(true);
    parser->SetOmitComment(true);
    int code = parser->ToLexem({lxWITH, lxSELECT}, false);
    // In a query that opens with WITH, the main SELECT comes after the common table expressions,
    // so the scan goes on to it.
    if (code == lxWITH) code = parser->ToLexem(lxSELECT, true);
    if (code != lxSELECT) return String();
    // The text up to this position is copied unchanged, which keeps a WITH clause in front of the
    // new list.
    const size_t selectEnd = size_t(parser->CurrPos());
    if (parser->ToLexem(lxFROM, true) != lxFROM) return String();
    // The scan of a token begins at the blanks in front of it.
    size_t fromStart = size_t(parser->PrevPos());
    while (fromStart < sql.size() && sql[fromStart] <= u' ') ++fromStart;
    return sql.substr(0, selectEnd) + u" " + list + u" " + sql.substr(fromStart);
}

// Splits the query at the place where a key condition belongs, so that
// GenerateSmartFetchDataByKeySQL can put new conditions between the halves without parsing again.
// The positions of the query's parameters are adjusted to the half they fall into.
void TDASQLGenerator::PrepareSmartFetchDataByKeySQL(const String& sql,
                                                    TSmartFetchInfo& smartFetchInfo) {
    String connector;
    int wherePos = -1, startPos = -1;
    // The connector starts empty and comes back with the text that joins a condition to the query
    // at startPos.
    FindWhereInsertPos(sql, connector, ParserClass(), false, MacroChar, wherePos, startPos);
    if (wherePos == -1) throw ESmartFetchError(SOnlySelectAllowed);
    String before = sql.substr(0, size_t(startPos));
    // An existing condition is bracketed, as adding to a WHERE clause does: the key
    // condition ANDed behind it must not bind to a part of it.
    const bool anded = wherePos <= startPos;
    int bracketAt = -1;
    if (anded) {
        // With wherePos 20 the bracket goes in at index 19, or at 18 if the character at index 18
        // isn't blank, so that this character is inside the bracket too. Only the opening bracket
        // is added here; the closing one is expected in the connector.
        bracketAt = wherePos - 1;
        if (wherePos >= 2 && sql[size_t(wherePos - 2)] > u' ') --bracketAt;
        before.insert(size_t(bracketAt), u"(");
    }
    smartFetchInfo.SqlBeforeWhere = before + connector;
    smartFetchInfo.SqlAfterWhere = sql.substr(size_t(startPos));
    TDAParamsInfo& params = smartFetchInfo.GetParamsInfo();
    for (int i = 0; i < params.Count(); ++i) {
        TDAParamInfo* param = params.Items(i);
        const int start = param->StartPosition - 1;  // 0-based
        // A placeholder behind the split counts from the start of SqlAfterWhere: with startPos 40,
        // a start position of 46 becomes 6. FFooterSB is noted as its builder because that text is
        // put there later.
        if (start >= startPos) {
            param->SB = &FFooterSB;
            param->StartPosition -= startPos;
            param->EndPosition -= startPos;
            continue;
        }
        param->SB = nullptr;  // absolute in SqlBeforeWhere
        // The inserted bracket moves a placeholder at or behind it by one character.
        if (bracketAt >= 0 && start >= bracketAt) {
            ++param->StartPosition;
            ++param->EndPosition;
        }
    }
}

// Makes a query for up to rowCount records, following the Next links from firstItem. With one key
// ID, two records and a question mark as placeholder, the condition is ((ID=?) OR (ID=?)). There
// must be at least one record, as the outer brackets would otherwise be empty.
String TDASQLGenerator::GenerateSmartFetchDataByKeySQL(TSmartFetchInfo& smartFetchInfo,
                                                       TDAParamsInfo& paramsInfo,
                                                       PItemHeader firstItem, int rowCount) {
    platform::Assert(FIRecordSet != nullptr && FICommand != nullptr);
    Clear();
    // Placeholders are now written as the substituted text, so the names made by AddFieldParam
    // serve only the parameter list.
    SetSubstituteParamName(true);
    paramsInfo.Assign(&smartFetchInfo.GetParamsInfo());
    FHeaderSB.Append(smartFetchInfo.SqlBeforeWhere);
    FFooterSB.Append(smartFetchInfo.SqlAfterWhere);

    const TFieldDescList& keys = smartFetchInfo.KeyFieldDescs;
    const bool severalKeys = keys.size() > 1;
    FCondSB.Append(u"(");
    PItemHeader item = firstItem;
    for (int row = 0; row < rowCount && item != nullptr; ++row, item = item->Next) {
        if (row > 0) FCondSB.Append(u" OR ");
        // With several keys, each record's parts get brackets of their own around the AND, which
        // keeps the records apart in the OR chain.
        if (severalKeys) FCondSB.Append(u"(");
        void* rec = TBlockManager::GetRecordPtr(item);
        bool firstPart = true;
        for (TFieldDesc* key : keys) {
            TCRFieldDesc* field = AsCRField(key);
            if (!firstPart) FCondSB.Append(ConditionJoin);
            firstPart = false;
            FCondSB.Append(u"(" + GetFieldNameForSQL(field, true));
            // A Null key is written as IS NULL and gets no parameter, so the number of parameters
            // can differ from record to record.
            if (FIRecordSet->GetNull(field, rec)) {
                FCondSB.Append(u" IS NULL)");
                continue;
            }
            FCondSB.Append(u"=");
            // The row number goes into the name, so the third record uses index 3. The entry is
            // added even if an equal one exists, because each placeholder needs its own value.
            AddFieldParam(paramsInfo, FCondSB, field, row + 1, false, pdInput, stQuery, true);
            FCondSB.Append(u")");
            AddKeyParamDesc(paramsInfo.Items(paramsInfo.Count() - 1), field, rec);
        }
        if (severalKeys) FCondSB.Append(u")");
    }
    FCondSB.Append(u") ");

    // Positions become absolute, and both parameter lists follow the text: the query's
    // parameters behind the condition go to their ends.
    std::vector<int> footer;
    for (int i = 0; i < paramsInfo.Count(); ++i) {
        TDAParamInfo* param = paramsInfo.Items(i);
        // A parameter without a builder lies in SqlBeforeWhere, where its position is already
        // absolute.
        if (param->SB == nullptr) continue;
        if (param->SB == &FFooterSB) footer.push_back(i);
        const int offset = GetParamOffset(param);
        param->StartPosition += offset;
        param->EndPosition += offset;
        param->SB = nullptr;
    }
    TParamDescs& commandParams = FICommand->GetParams();
    // Each footer parameter is copied to the end here and its first entry is deleted below. From
    // q1, q2, k1, k2 with q2 in the footer, this makes q1, k1, k2, q2. The command's own list gets
    // the same order, as unnamed placeholders are matched by position.
    for (int index : footer) {
        TDAParamInfo* moved = paramsInfo.Items(index);
        paramsInfo.Add()->Assign(moved);
        const int descIndex = commandParams.IndexOf(moved->ParamRef);
        if (moved->ParamRef != nullptr && descIndex >= 0)
            commandParams.Move(descIndex, commandParams.Count() - 1);
    }
    // Deleting from the highest index down keeps the lower indexes valid.
    for (auto index = footer.rbegin(); index != footer.rend(); ++index) paramsInfo.Delete(*index);
    String result;
    // The other three builders have been empty since Clear, so leaving them out doesn't disturb
    // the offsets computed above.
    for (const WideStringBuilder* builder : {&FHeaderSB, &FCondSB, &FFooterSB})
        result += builder->View();
    return result;
}

// Creates the command parameter for one key value of a record. ParamRef links it to the entry in
// the parameter list.
void TDASQLGenerator::AddKeyParamDesc(TDAParamInfo* paramInfo, TCRFieldDesc* field, void* rec) {
    TParamDesc* param = FICommand->AddParam();
    paramInfo->ParamRef = param;
    param->SetName(paramInfo->ParamName);
    param->SetParamType(pdInput);
    // The Ext types keep their value behind a pointer in the slot. The parameter gets the value
    // itself, so it is described by the plain type.
    uint16_t dataType = field->GetDataType();
    if (dataType == dtExtAStr)
        dataType = dtAStr;
    else if (dataType == dtExtWStr)
        dataType = dtWStr;
    else if (dataType == dtExtVarBytes)
        dataType = dtVarBytes;
    param->SetDataType(dataType);
    param->SetSubDataType(field->GetSubDataType());
    param->SetNational(field->GetIsNational());
    param->SetSize(field->GetLength());
    param->SetConvertEOL(FIRecordSet->NeedConvertEOL());
    param->SetEncryptor(field->GetEncryptor());
    if (field->GetIsBlob()) {
        // Blobs and objects are handed over as the object that the record's slot refers to; other
        // values go through a variant.
        param->SetObject(BlobOfSlotValue(slots::LoadPtr(slots::At(rec, field->GetOffset()))));
        return;
    }
    if (field->GetIsObject()) {
        param->SetObject(
            static_cast<TSharedObject*>(slots::LoadPtr(slots::At(rec, field->GetOffset()))));
        return;
    }
    platform::Variant value;
    FIRecordSet->GetFieldAsVariant(field, rec, value);
    param->SetValue(value);
}

}  // namespace dal
