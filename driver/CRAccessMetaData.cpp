// The record builder, the bulk loader and the catalogue reader of the driver interface.

#include <utility>
#include <vector>

#include "driver/CRAccess.h"
#include "foundation/MemDataHeap.h"
#include "platform/Exceptions.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"

namespace dal {

using platform::String;
using platform::TStringList;
using platform::TStrings;
using platform::Variant;

// ===========================================================================================
// TDataHelper

TDataHelper::~TDataHelper() {
    // FData must still be alive at this point if a buffer is held, because both the values and the
    // buffer are given back through it.
    FreeBuffer();
}

// Any earlier buffer goes first, so repeated calls do not leak. The new buffer has no field values
// yet: InitRecord or NextRecord must fill it before fields are read.
void TDataHelper::AllocBuffer() {
    FreeBuffer();
    FData->AllocRecBuf(FRecBuf);
}

// Does nothing without a buffer, so it may be called at any time and more than once. The values
// are dropped before the buffer, because the references to them lie inside it.
void TDataHelper::FreeBuffer() {
    if (FRecBuf == nullptr) return;
    DropOwnedValues();
    FData->FreeRecBuf(FRecBuf);
    FRecBuf = nullptr;
}

void TDataHelper::DropOwnedValues() {
    if (!fOwnsComplexValues) return;
    // Cleared before the call, so that an exception while freeing cannot lead to a second release
    // of the same values from FreeBuffer or the destructor.
    fOwnsComplexValues = false;
    FData->FreeComplexFields(FRecBuf, true);
}

// Starts a fresh record in the same buffer. Values still owned from a record that was never
// appended are freed first, since initialising over them would lose the only references to them.
void TDataHelper::InitRecord() {
    platform::Assert(FRecBuf != nullptr);
    DropOwnedValues();
    FData->InitRecord(FRecBuf, false);
    if (FData->GetHasComplexFields()) {
        FData->CreateComplexFields(FRecBuf, true);
        // Set only after the complex values exist. From here until AppendRecord succeeds, this
        // helper has to free them.
        fOwnsComplexValues = true;
    }
}

void TDataHelper::AppendRecord() {
    platform::Assert(FRecBuf != nullptr);
    // If this throws, the flag below stays set and the helper still frees the values later. After
    // it succeeds, the same buffer can be reused through InitRecord without touching the stored
    // record.
    FData->AppendRecord(FRecBuf);
    // The store's record holds the values now.
    fOwnsComplexValues = false;
}

// Reads the next record into the buffer and returns false once the data is at its end; the field
// values are meant to be read only after true. Values made by InitRecord are dropped first, and
// the flag stays off, so values fetched here are not freed by DropOwnedValues.
bool TDataHelper::NextRecord() {
    platform::Assert(FRecBuf != nullptr);
    DropOwnedValues();
    FData->GetNextRecord(FRecBuf);
    return !FData->GetEof();
}

TFieldDesc* TDataHelper::Field(int index) const {
    platform::Assert(FRecBuf != nullptr);
    // Field numbers count from 1 here while the descriptor list counts from 0: field 1 is item 0.
    return FData->GetFields()->GetItems(index - 1);
}

Variant TDataHelper::GetFieldValue(int index) {
    Variant value;
    FData->GetFieldAsVariant(Field(index), FRecBuf, value, false);
    return value;
}

void TDataHelper::SetFieldValue(int index, const Variant& value) {
    FData->PutFieldAsVariant(Field(index), FRecBuf, value, false);
}

// ===========================================================================================
// TCRLoaderColumns

int TCRLoaderColumns::GetColumnIndexByName(const String& name) const {
    // Names are compared in upper case on both sides, so "Id" finds "ID". If two columns differ
    // only in case, the first one wins; -1 means no match.
    const String wanted = platform::AnsiUpperCase(name);
    for (int i = 0; i < Count(); ++i)
        if (platform::AnsiUpperCase(GetColumn(i)->GetName()) == wanted) return i;
    return -1;
}

TCRLoaderColumn* TCRLoaderColumns::FindColumnByName(const String& name) const {
    const int index = GetColumnIndexByName(name);
    return index >= 0 ? GetColumn(index) : nullptr;
}

// The strict form of FindColumnByName: an unknown name throws here instead of giving null, so the
// result needs no check.
TCRLoaderColumn* TCRLoaderColumns::GetColumnByName(const String& name) const {
    TCRLoaderColumn* column = FindColumnByName(name);
    if (column == nullptr) throw platform::Exception(SInvalidColumnName);
    return column;
}

// ===========================================================================================
// TCRLoader

bool TCRLoader::SetProp(int prop, const Variant& value) {
    switch (prop) {
        case prQuoteNames:
            FQuoteNames = value.AsBoolean();
            return true;
        case prUseBlankValues:
            FUseBlankValues = value.AsBoolean();
            return true;
        default:
            UnknownPropError(prop);
    }
}

bool TCRLoader::GetProp(int prop, Variant& value) {
    switch (prop) {
        case prQuoteNames:
            value = FQuoteNames;
            return true;
        case prUseBlankValues:
            value = FUseBlankValues;
            return true;
        default:
            UnknownPropError(prop);
    }
}

// The table name is checked before Reset, so a missing name throws with the row counters
// unchanged. DoPrepare then starts with the counters already back at their initial values.
void TCRLoader::Prepare() {
    FObjectReleaseNeeded = false;
    CheckTableName();
    Reset();
    DoPrepare();
}

// The record count is ignored here; the call does the same as Prepare without arguments.
void TCRLoader::Prepare(int32_t /*recordCount*/) {
    Prepare();
}

void TCRLoader::Reset() {
    // FLastRow is the zero-based number of the row being filled, and -1 means none has been
    // started. PutColumnData then accepts row 1 only, since -1 + 2 is 1.
    FLastRow = -1;
    FLoadedRows = 0;
}

// Columns count from 0 and rows from 1. After a value for row 3, FLastRow is 2, so the next call
// may name row 3 again or row 4; row 2 and row 5 both throw. All checks come before any change of
// state.
void TCRLoader::PutColumnData(int32_t col, int32_t row, const Variant& value) {
    if (col < 0 || col >= FColumns.Count()) throw platform::Exception(SInvalidColumnNumber);
    // The row being filled (FLastRow + 1) or the one after it; going back is refused.
    if (row < 1 || row < FLastRow + 1 || row > FLastRow + 2)
        throw platform::Exception(SInvalidRowNumber);
    if (!IsPutColumnDataAllowed()) throw platform::Exception(SPutColumnDataOutsideEvent);
    // Stored before the value is handed on, so a row counts as started even when DoPutColumnData
    // throws; DiscardRow can then step back over it.
    FLastRow = row - 1;
    DoPutColumnData(col, row, value);
}

// Gives up the row being filled unless it is already counted as loaded. With two rows loaded and
// row 3 begun, FLastRow is 2 and drops to 1, so row 3 can be filled again. With FLastRow at 1
// nothing is pending and it stays.
void TCRLoader::DiscardRow() {
    if (FLastRow >= FLoadedRows) --FLastRow;
}

void TCRLoader::CheckTableName() const {
    if (platform::Trim(FTableName).empty()) throw platform::Exception(STableNameNotDefined);
}

// Runs visit on an open record set that describes the table's columns. The condition 1=0 is never
// true, so the query brings the field descriptors but no rows. The record set is destroyed on
// return, so visit must copy what it needs and keep no pointer to its fields.
template <class Visit>
void TCRLoader::QueryTable(Visit&& visit) {
    CheckTableName();
    platform::Assert(FConnection != nullptr);
    std::unique_ptr<TCRRecordSet> recordSet(FConnection->GetRecordSetClass().Create());
    recordSet->SetConnection(FConnection);
    recordSet->SetTransaction(FTransaction);
    recordSet->SetProp(prFetchAll, true);
    // The name goes in as the caller wrote it: quoting is the caller's to choose.
    recordSet->SetSQL(u"SELECT * FROM " + FTableName + u" WHERE 1=0");
    recordSet->Open();
    // Declared after recordSet, so it runs before the record set is destroyed, also when visit
    // throws. If Open itself throws, no guard exists yet and only the destructor runs.
    platform::ScopeExit close(platform::QuietOnUnwind([&recordSet] { recordSet->Close(); }));
    visit(*recordSet);
}

void TCRLoader::CreateColumns() {
    // Built aside, so that a failing query leaves the columns as they were.
    std::vector<std::unique_ptr<TCRLoaderColumn>> columns;
    QueryTable([&](TCRRecordSet& recordSet) {
        TFieldDescs* fields = recordSet.GetFields();
        for (int i = 0; i < fields->Count(); ++i) {
            TFieldDesc* field = fields->GetItems(i);
            // Skipped fields leave no gap in the column list, but the actual field numbers are
            // kept. If the middle one of three fields is skipped, columns 0 and 1 carry the
            // numbers of the first and third fields.
            if (field->GetReadOnly() && FSkipReadOnlyFieldDescs) continue;
            std::unique_ptr<TCRLoaderColumn> column(GetColumnClass().Create());
            FillColumn(column.get(), field);
            columns.push_back(std::move(column));
        }
    });
    FColumns.Clear();
    // Each column passes from its unique_ptr to FColumns here, in field order.
    for (auto& column : columns) FColumns.Add(column.release());
}

// Completes columns that were set up without a field number, matching them to the table by name. A
// number of 0 or more is left alone, and a column the table does not have keeps its negative
// number without an error.
void TCRLoader::CheckColumnsInfo() {
    QueryTable([&](TCRRecordSet& recordSet) {
        for (int i = 0; i < FColumns.Count(); ++i) {
            TCRLoaderColumn* column = FColumns.GetColumn(i);
            if (column->GetActualFieldNo() >= 0) continue;
            if (TFieldDesc* field = recordSet.FindField(column->GetName()))
                column->SetActualFieldNo(field->GetActualFieldNo());
        }
    });
}

// Copies a field's description into a column. The descriptor's length means different things by
// type: for a numeric type it is the precision, for others the size. So a decimal field with
// length 10 and scale 2 gives precision 10 and scale 2, while a text of length 10 gives size 10.
void TCRLoader::FillColumn(TCRLoaderColumn* column, TFieldDesc* fieldDesc) {
    column->SetActualFieldNo(fieldDesc->GetActualFieldNo());
    column->SetName(fieldDesc->GetName());
    column->SetDataType(fieldDesc->GetDataType());
    column->SetSubDataType(fieldDesc->GetSubDataType());
    const uint16_t type = fieldDesc->GetDataType();
    // Integers, dtSingle, dtFloat, dtCurrency and the two decimals have a precision;
    // dtExtended is held like a text.
    const bool numeric =
        (type >= dtInt8 && type <= dtFloat) || (type >= dtCurrency && type <= dtFMTBCD);
    if (numeric) {
        column->SetPrecision(fieldDesc->GetLength());
        column->SetScale(fieldDesc->GetScale());
    } else {
        column->SetSize(fieldDesc->GetLength());
        column->SetDataSize(fieldDesc->GetSize());
    }
}

// Takes a reference to a shared object passed in a by-reference variant, so that it lives on after
// the caller lets go of it. Other variants need nothing. Each hold must be paired with one
// ReleaseObjectValue; the flag records that at least one was taken since Prepare cleared it.
void TCRLoader::HoldObjectValue(const Variant& value) {
    if (value.Type() != platform::varByRef) return;
    if (TSharedObject* object = TSharedObject::FromVariant(value)) {
        object->AddRef();
        FObjectReleaseNeeded = true;
    }
}

void TCRLoader::ReleaseObjectValue(const Variant& value) {
    if (value.Type() != platform::varByRef) return;
    TSharedObject::Release(TSharedObject::FromVariant(value));
}

// ===========================================================================================
// TCRMetaData

namespace {

constexpr const char16_t* MetaInfoNameRestriction = u"METAINFO_NAME";
constexpr const char16_t* MetaDataNameRestriction = u"METADATA_NAME";

// The restriction names of a kind, in order; none for a kind without restrictions.
std::span<const char16_t* const> RestrictionNames(const String& kind) {
    // These arrays are static because the returned span only points at them; a local array would
    // be gone when the caller reads it.
    static constexpr const char16_t* restrictions[] = {u"METADATA_NAME"};
    static constexpr const char16_t* tables[] = {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME",
                                                 u"TABLE_TYPE"};
    static constexpr const char16_t* columns[] = {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME",
                                                  u"COLUMN_NAME"};
    static constexpr const char16_t* procedures[] = {u"PROCEDURE_CATALOG", u"PROCEDURE_SCHEMA",
                                                     u"PROCEDURE_NAME", u"PROCEDURE_TYPE"};
    static constexpr const char16_t* procedureParameters[] = {
        u"PROCEDURE_CATALOG", u"PROCEDURE_SCHEMA", u"PROCEDURE_NAME", u"PARAMETER_NAME"};
    static constexpr const char16_t* indexes[] = {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME",
                                                  u"INDEX_NAME"};
    static constexpr const char16_t* constraints[] = {
        u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"CONSTRAINT_NAME", u"CONSTRAINT_TYPE"};
    static constexpr const char16_t* constraintColumns[] = {
        u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"CONSTRAINT_NAME", u"COLUMN_NAME"};
    // The lookup is exact, so kind must already be trimmed and in lower case. Both index kinds
    // share one list of names.
    static const struct {
        const char16_t* Kind;
        std::span<const char16_t* const> Names;
    } kinds[] = {
        {u"restrictions", restrictions},
        {u"tables", tables},
        {u"columns", columns},
        {u"procedures", procedures},
        {u"procedureparameters", procedureParameters},
        {u"indexes", indexes},
        {u"indexcolumns", indexes},
        {u"constraints", constraints},
        {u"constraintcolumns", constraintColumns},
    };
    for (const auto& entry : kinds)
        if (kind == entry.Kind) return entry.Names;
    return {};
}

// Marked noreturn so that functions with a result can end in this call without a return statement.
[[noreturn]] void UnsupportedKind() {
    throw platform::Exception(SUnsupportedMetaDataKind);
}

// Brings a kind to the form the lookup tables use: " Tables " becomes "tables".
String NormalizedKind(const String& kind) {
    return platform::AnsiLowerCase(platform::Trim(kind));
}

}  // namespace

TCRMetaData::TCRMetaData() : FMemData(platform::Create<TMemData>()) {
    // SetLayout calls InitFields itself once a layout is complete, so the automatic call is turned
    // off.
    FMemData->SetAutoInitFields(false);
}

TCRMetaData::~TCRMetaData() = default;

// Sets up the query side and both helpers. The helpers keep plain pointers to the two data
// objects, so neither object may be replaced while its helper is in use.
void TCRMetaData::AfterConstruction() {
    platform::TObject::AfterConstruction();
    FMemDataHelper = std::make_unique<TDataHelper>(FMemData.get());
    FRecordSet = CreateRecordSet();
    platform::Assert(FRecordSet != nullptr);
    // Catalogue values are read as the server stores them.
    FRecordSet->GetDataTypeMap()->SetEnabled(false);
    FRecordSet->SetProp(prFetchAll, true);
    FRecordSet->SetProp(prFlatBuffers, false);
    FRecordSetHelper = std::make_unique<TDataHelper>(FRecordSet.get());
}

TData* TCRMetaData::GetMetaData(TCRConnection* connection, TCRTransaction* transaction,
                                const String& metaDataKind, TStrings* restrictions) {
    // The record set is kept between calls, so the connection and transaction are set anew for
    // each request.
    FRecordSet->SetConnection(connection);
    FRecordSet->SetTransaction(transaction);
    return InternalGetMetaData(NormalizedKind(metaDataKind), restrictions);
}

void TCRMetaData::GetMetaDataKindsList(TStrings* list) {
    // Filled in a local list first, so the caller's list stays unchanged if building the names
    // throws.
    TStringList kinds;
    InternalGetMetaDataKindsList(&kinds);
    list->Assign(&kinds);
}

void TCRMetaData::GetRestrictionsList(TStrings* list, const String& metaDataKind) {
    TStringList names;
    InternalGetRestrictionsList(&names, NormalizedKind(metaDataKind));
    list->Assign(&names);
}

// Picks the method that answers a kind and passes the restrictions on. The kind must already be
// normalised, and one not in the table throws.
TData* TCRMetaData::InternalGetMetaData(const String& kind, TStrings* restrictions) {
    using Answer = TData* (TCRMetaData::*)(TStrings*);
    static const struct {
        const char16_t* Kind;
        Answer Get;
    } answers[] = {
        {u"restrictions", &TCRMetaData::GetRestrictions},
        {u"tables", &TCRMetaData::GetTables},
        {u"columns", &TCRMetaData::GetColumns},
        {u"procedures", &TCRMetaData::GetProcedures},
        {u"procedureparameters", &TCRMetaData::GetProcedureParameters},
        {u"indexes", &TCRMetaData::GetIndexes},
        {u"indexcolumns", &TCRMetaData::GetIndexColumns},
        {u"constraints", &TCRMetaData::GetConstraints},
        {u"constraintcolumns", &TCRMetaData::GetConstraintColumns},
        {u"databases", &TCRMetaData::GetDatabases},
        {u"datatypes", &TCRMetaData::GetDataTypes},
        {u"users", &TCRMetaData::GetUsers},
        {u"roles", &TCRMetaData::GetRoles},
        {u"userdefinedtypes", &TCRMetaData::GetUDTs},
        {u"packages", &TCRMetaData::GetPackages},
    };
    // An empty kind asks for the list of kinds. This case stands outside the table because
    // GetMetaDataKinds takes no restrictions and so does not fit the method pointer type.
    if (kind.empty() || kind == u"metadatakinds") return GetMetaDataKinds();
    for (const auto& answer : answers)
        if (kind == answer.Kind) return (this->*answer.Get)(restrictions);
    UnsupportedKind();
}

void TCRMetaData::InternalGetMetaDataKindsList(TStringList* list) {
    list->Clear();
    for (const char16_t* kind : {u"MetaDataKinds", u"Restrictions", u"Tables", u"Columns",
                                 u"Procedures", u"ProcedureParameters", u"Indexes", u"IndexColumns",
                                 u"Constraints", u"ConstraintColumns"})
        list->Add(kind);
    // Sorting sets the order in which the kinds appear, both in the caller's list and in the rows
    // built from it.
    list->Sort();
}

// The names stay in the order of the table, and a kind without restrictions, or an unknown one,
// leaves the list empty rather than throwing.
void TCRMetaData::InternalGetRestrictionsList(TStringList* list, const String& kind) {
    list->Clear();
    for (const char16_t* name : RestrictionNames(kind)) list->Add(name);
}

// Shows the steps for building a result: set the layout, open the store, then InitRecord, set
// values and AppendRecord for each row, and finally rewind. InitRecord needs the buffer that
// OpenResult allocates.
TData* TCRMetaData::GetMetaDataKinds() {
    TStringList kinds;
    InternalGetMetaDataKindsList(&kinds);
    CreateMetaDataKindsFields();
    OpenResult();
    for (int i = 0; i < kinds.Count(); ++i) {
        FMemDataHelper->InitRecord();
        FMemDataHelper->SetFieldValue(1, kinds[i]);
        FMemDataHelper->AppendRecord();
    }
    return Result();
}

TData* TCRMetaData::GetRestrictions(TStrings* restrictions) {
    // METADATA_NAME is the restriction this kind advertises; METAINFO_NAME is kept for
    // callers that learned that name.
    String kind = NormalizedKind(RestrictionValue(restrictions, MetaInfoNameRestriction));
    if (kind.empty())
        kind = NormalizedKind(RestrictionValue(restrictions, MetaDataNameRestriction));
    CreateRestrictionsFields();
    OpenResult();
    if (!kind.empty()) {
        // A kind that was asked for by name is shown in its normalised form, so "Tables" gives
        // four rows marked "tables". An unknown kind gives an open result with no rows.
        AppendRestrictions(kind, kind);
    } else {
        // Without a kind, the listed kinds are all expanded, shown in their mixed case but looked
        // up in lower case. With the names above that makes 35 rows: one for restrictions, four
        // for each of six kinds and five for each of the two constraint kinds. MetaDataKinds adds
        // none.
        TStringList kinds;
        InternalGetMetaDataKindsList(&kinds);
        for (int i = 0; i < kinds.Count(); ++i)
            AppendRestrictions(NormalizedKind(kinds[i]), kinds[i]);
    }
    return Result();
}

void TCRMetaData::AppendRestrictions(const String& kind, const String& shownKind) {
    TStringList names;
    InternalGetRestrictionsList(&names, kind);
    for (int i = 0; i < names.Count(); ++i) {
        FMemDataHelper->InitRecord();
        FMemDataHelper->SetFieldValue(1, shownKind);
        FMemDataHelper->SetFieldValue(2, names[i]);
        FMemDataHelper->AppendRecord();
    }
}

// The order of entries in a layout matters: the first is field 1 for SetFieldValue, so moving an
// entry means changing the numbers in the code that fills it.
void TCRMetaData::CreateMetaDataKindsFields() {
    SetLayout({{u"METADATA_NAME", dtAStr, 50}});
}

void TCRMetaData::CreateRestrictionsFields() {
    SetLayout({{u"METADATA_NAME", dtAStr, 50}, {u"RESTRICTION_NAME", dtAStr, 50}});
}

void TCRMetaData::CreateTablesFields() {
    SetLayout({{u"TABLE_CATALOG", dtAStr, 100},
               {u"TABLE_SCHEMA", dtAStr, 100},
               {u"TABLE_NAME", dtAStr, 100},
               {u"TABLE_TYPE", dtAStr, 50}});
}

// A length of 0 means that AddField sets no length on the descriptor and takes the slot size from
// the type.
void TCRMetaData::CreateColumnsFields() {
    SetLayout({{u"TABLE_CATALOG", dtAStr, 100},
               {u"TABLE_SCHEMA", dtAStr, 100},
               {u"TABLE_NAME", dtAStr, 100},
               {u"COLUMN_NAME", dtAStr, 100},
               {u"POSITION", dtInt32, 0},
               {u"DATA_TYPE", dtAStr, 50},
               {u"DATA_LENGTH", dtInt32, 0},
               {u"DATA_PRECISION", dtInt32, 0},
               {u"DATA_SCALE", dtInt32, 0},
               {u"NULLABLE", dtInt32, 0},
               {u"DEFAULT_VALUE", dtMemo, 0}});
}

void TCRMetaData::CreateProceduresFields() {
    SetLayout({{u"PROCEDURE_CATALOG", dtAStr, 100},
               {u"PROCEDURE_SCHEMA", dtAStr, 100},
               {u"PROCEDURE_NAME", dtAStr, 100},
               {u"PROCEDURE_TYPE", dtAStr, 50}});
}

void TCRMetaData::CreateProcedureParametersFields() {
    SetLayout({{u"PROCEDURE_CATALOG", dtAStr, 100},
               {u"PROCEDURE_SCHEMA", dtAStr, 100},
               {u"PROCEDURE_NAME", dtAStr, 100},
               {u"PARAMETER_NAME", dtAStr, 100},
               {u"POSITION", dtInt32, 0},
               {u"DIRECTION", dtAStr, 10},
               {u"DATA_TYPE", dtAStr, 50},
               {u"DATA_LENGTH", dtInt32, 0},
               {u"DATA_PRECISION", dtInt32, 0},
               {u"DATA_SCALE", dtInt32, 0}});
}

void TCRMetaData::CreateIndexesFields() {
    SetLayout({{u"TABLE_CATALOG", dtAStr, 100},
               {u"TABLE_SCHEMA", dtAStr, 100},
               {u"TABLE_NAME", dtAStr, 100},
               {u"INDEX_CATALOG", dtAStr, 100},
               {u"INDEX_SCHEMA", dtAStr, 100},
               {u"INDEX_NAME", dtAStr, 100},
               {u"UNIQUE", dtInt32, 0}});
}

void TCRMetaData::CreateIndexColumnsFields() {
    SetLayout({{u"TABLE_CATALOG", dtAStr, 100},
               {u"TABLE_SCHEMA", dtAStr, 100},
               {u"TABLE_NAME", dtAStr, 100},
               {u"INDEX_CATALOG", dtAStr, 100},
               {u"INDEX_SCHEMA", dtAStr, 100},
               {u"INDEX_NAME", dtAStr, 100},
               {u"COLUMN_NAME", dtAStr, 100},
               {u"COLUMN_POSITION", dtInt32, 0},
               {u"SORT_ORDER", dtAStr, 4}});
}

void TCRMetaData::CreateConstraintsFields() {
    SetLayout({{u"TABLE_CATALOG", dtAStr, 100},
               {u"TABLE_SCHEMA", dtAStr, 100},
               {u"TABLE_NAME", dtAStr, 100},
               {u"CONSTRAINT_NAME", dtAStr, 100},
               {u"CONSTRAINT_TYPE", dtAStr, 100},
               {u"INDEX_CATALOG", dtAStr, 100},
               {u"INDEX_SCHEMA", dtAStr, 100},
               {u"INDEX_NAME", dtAStr, 100}});
}

void TCRMetaData::CreateConstraintColumnsFields() {
    SetLayout({{u"TABLE_CATALOG", dtAStr, 100},
               {u"TABLE_SCHEMA", dtAStr, 100},
               {u"TABLE_NAME", dtAStr, 100},
               {u"CONSTRAINT_NAME", dtAStr, 100},
               {u"COLUMN_NAME", dtAStr, 100},
               {u"COLUMN_POSITION", dtInt32, 0}});
}

void TCRMetaData::CreateDatabasesFields() {
    SetLayout({{u"DATABASE_NAME", dtAStr, 100}});
}

// Throws before any layout is set, so the rows of an earlier result are left in place. The other
// methods of this form below do the same.
TData* TCRMetaData::GetConstraintColumns(TStrings*) {
    UnsupportedKind();
}
TData* TCRMetaData::GetDatabases(TStrings*) {
    UnsupportedKind();
}
TData* TCRMetaData::GetDataTypes(TStrings*) {
    UnsupportedKind();
}
TData* TCRMetaData::GetUsers(TStrings*) {
    UnsupportedKind();
}
TData* TCRMetaData::GetRoles(TStrings*) {
    UnsupportedKind();
}
TData* TCRMetaData::GetUDTs(TStrings*) {
    UnsupportedKind();
}
TData* TCRMetaData::GetPackages(TStrings*) {
    UnsupportedKind();
}

// Replaces the layout of the result store, which also discards the previous result's rows. A
// result handed out earlier is the same store, so its reader must be finished by now. No record
// buffer exists afterwards until OpenResult allocates one.
void TCRMetaData::SetLayout(std::initializer_list<TFieldSpec> fields) {
    // The old layout's records and buffer go before the descriptors they were built on.
    FMemDataHelper->FreeBuffer();
    FMemData->Close();
    FMemData->ClearFields();
    for (const TFieldSpec& field : fields) AddField(field.Name, field.DataType, field.Length);
    // Runs once, after the last field is added, so it sees the complete layout.
    FMemData->InitFields();
}

void TCRMetaData::AddField(const String& name, uint16_t dataType, int32_t length) {
    // The descriptor is made by the record set but added to the memory store's list.
    TFieldDesc* field = FRecordSet->CreateFieldDesc();
    field->SetName(name);
    field->SetActualName(name);
    field->SetDataType(dataType);
    if (length > 0) field->SetLength(uint16_t(length));
    // Count is read before the field is added, so the first field gets number 1, in line with the
    // numbers TDataHelper uses.
    field->SetFieldNo(uint16_t(FMemData->GetFields()->Count() + 1));
    // One-byte integers take one byte; every other slot is the size the record store reads
    // and writes for the type (a Boolean two bytes, a BLOB a handle).
    const bool oneByte = dataType == dtInt8 || dataType == dtUInt8;
    field->SetSize(oneByte ? 1 : FMemData->GetDataClass()->GetBufferSize(dataType, length));
    FMemData->GetFields()->Add(field);
}

// Must follow SetLayout, so that the buffer is allocated for the new fields.
void TCRMetaData::OpenResult() {
    FMemData->Open();
    FMemDataHelper->AllocBuffer();
}

// Rewinds after the appends so that the caller reads from the start. The store stays owned by this
// object and is reused by the next request, so the caller must not free it.
TData* TCRMetaData::Result() {
    FMemData->SetToBegin();
    return FMemData.get();
}

// Copies fields by pairs from the current query record to the result record being built, with
// numbers from 1. With {2, 3} and {1, 4}, query field 2 goes to result field 1 and query field 3
// to result field 4. Both helpers need a buffer, and the call belongs between InitRecord and
// AppendRecord of the result.
void TCRMetaData::CopyRecordValues(std::span<const int> fromFields, std::span<const int> toFields) {
    platform::Assert(fromFields.size() == toFields.size());
    for (size_t i = 0; i < fromFields.size(); ++i)
        FMemDataHelper->SetFieldValue(toFields[i], FRecordSetHelper->GetFieldValue(fromFields[i]));
}

// Splits a comma-separated list into trimmed upper-case names, sorted and without repeats. "b,
// A,,a" yields B, A, an empty piece that is skipped, and A again, so the list ends as A, B.
void TCRMetaData::SplitNameList(const String& text, TStringList* list) {
    list->Clear();
    // Sorting must be on before names are added, because a string list ignores duplicates only
    // while it is sorted.
    list->SetSorted(true);
    list->SetDuplicates(platform::dupIgnore);
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(u',', start);
        const String name = platform::Trim(platform::StringView(text).substr(
            start, comma == String::npos ? String::npos : comma - start));
        if (!name.empty()) list->Add(platform::AnsiUpperCase(name));
        if (comma == String::npos) break;
        // After a trailing comma, start equals the text length; substr then gives an empty piece,
        // which is skipped, and the loop ends.
        start = comma + 1;
    }
    // The list is never left empty: a single empty name stands for no restriction, so a loop over
    // the list still runs once.
    if (list->Count() == 0) list->Add(String());
}

String TCRMetaData::ConditionLiteral(const String& value) {
    return FRecordSet->GetCommand()->GetSQLInfo()->ToStringConst(value);
}

// Adds one condition to whereText, with AND in front only if there is text already; the word WHERE
// is left to the caller. For column C, value X and "=" in FOperator, it adds "C = " and the
// literal for the normalised X. An empty value adds nothing, or "C IS NULL" when addNull is set.
void TCRMetaData::AppendCondition(String& whereText, const String& columnName, const String& value,
                                  bool addNull) {
    if (!addNull && value.empty()) return;
    const String normalized =
        FRecordSet->GetCommand()->GetSQLInfo()->NormalizeName(value, false, true);
    // Normalising can leave nothing of a value that was not empty; without addNull, that too
    // counts as no restriction.
    if (!addNull && normalized.empty()) return;
    if (!whereText.empty()) whereText += u" AND ";
    if (!value.empty())
        whereText += columnName + u" " + FOperator + u" " + ConditionLiteral(normalized);
    else
        whereText += columnName + u" IS NULL";
}

// A null list reads as no restrictions, so callers can pass on what they were given without a
// check.
String TCRMetaData::RestrictionValue(const TStrings* restrictions, const String& name) {
    return restrictions != nullptr ? restrictions->Values(name) : String();
}

}  // namespace dal
