/*
 * Ties an SQL dataset to its driver record set: builds the statement generator, prepares the
 * fields after an open and looks up key columns. The constructor makes the generator, and
 * BindRecordSet hands it to the current record set; the generator then reads the dataset back
 * through TDASQLGeneratorService. InitCursor works on the fields and descriptors of the cursor
 * just opened, so it has to follow the open. FFieldsExtInited links the rest: binding or clearing
 * descriptors resets it, and the next UpdateFieldsUpdateable reads the field information again.
 */
#include "components/access/DBAccessDataSetService.h"

#include <algorithm>

#include "components/access/DBAccessDataSet.h"
#include "components/access/DBAccessDataSetOptions.h"
#include "components/access/DBAccessMetaData.h"
#include "components/access/DBAccessUpdater.h"
#include "components/access/DBAccessUtils.h"
#include "driver/CRAccessSQLInfo.h"
#include "foundation/CRXml.h"
#include "platform/DataSetTypes.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"

namespace dal {

using platform::TField;
using platform::Variant;

namespace {

// A descriptor's topmost parent: a field of a structure belongs where its structure does.
TFieldDesc* TopmostParent(TFieldDesc* desc) {
    while (desc->GetParentField() != nullptr) desc = desc->GetParentField();
    return desc;
}

constexpr const char16_t* IndexColumnsKind = u"indexcolumns";

}  // namespace

// ---------------------------------------------------------------------------------------
// The generator's view of the dataset

void TDASQLGeneratorService::RaiseError(const String& message) {
    platform::DatabaseError(message);
}

void* TDASQLGeneratorService::GetOldRecBuf() {
    return FDataSet->GetOldValueBuffer();
}

void* TDASQLGeneratorService::GetNewRecBuf() {
    return FDataSet->GetNewValueBuffer();
}

bool TDASQLGeneratorService::BlobFieldModified(TFieldDesc* field) {
    // A number that leads to no BLOB field object counts as unmodified.
    auto* f = platform::ObjectAs<platform::TBlobField>(
        FDataSet->GetFields()->FieldByNumber(field->GetFieldNo()));
    return f != nullptr && f->GetModified();
}

platform::TObject* TDASQLGeneratorService::GetFieldObject(TFieldDesc* field) {
    // Only BLOBs are shared objects of a generic record set.
    platform::TRecordBuffer recBuf = nullptr;
    // GetActiveRecBuf fills recBuf and must stay the last test: once it succeeds, the store is
    // known to exist and the buffer can be used below.
    if (!field->GetIsBlob() || FDataSet->GetData() == nullptr || !FDataSet->GetActiveRecBuf(recBuf))
        return nullptr;
    return FDataSet->GetData()->GetBlob(field, recBuf);
}

TCRCommand* TDASQLGeneratorService::GetUpdateCommand() {
    TDataSetService* service = FDataSet->GetDataSetService();
    // The plain TDataSetUpdater that CreateDataSetUpdater makes by default fails this cast, so
    // such a dataset has no update command. Only a TDADataSetUpdater can supply a query.
    auto* updater =
        service != nullptr ? dynamic_cast<TDADataSetUpdater*>(service->GetUpdater()) : nullptr;
    platform::TComponent* query = updater != nullptr ? updater->GetUpdateQuery() : nullptr;
    return query != nullptr ? TDBAccessUtils::GetICommand(query) : nullptr;
}

String TDASQLGeneratorService::GetDBKeyList(const String& tableName, const String& indexName) {
    // The unchecked cast relies on GetDataSetServiceClass naming TDADataSetService or a
    // descendant. The call is virtual, so a descendant's own lookup answers the generator too.
    auto* service = static_cast<TDADataSetService*>(FDataSet->GetDataSetService());
    return service != nullptr ? service->GetDBKeyList(tableName, indexName) : String();
}

bool TDASQLGeneratorService::ParamExists(const String& paramName) {
    return FDataSet->FindParam(paramName) != nullptr;
}

String TDASQLGeneratorService::BaseSQL() {
    return FDataSet->BaseSQL();
}

String TDASQLGeneratorService::FinalSQL() {
    return FDataSet->FinalSQL();
}

String TDASQLGeneratorService::FilterSQL() {
    // Its one reader is a statement that takes no WHERE from outside (HANDLER ... READ): the
    // link to a master that the server evaluates goes in with the filter.
    const String& filter = FDataSet->GetFilterSQL();
    // With local master/detail the link counts as empty and the filter is returned alone.
    const String link =
        FDataSet->OptionLocalMasterDetail() ? String() : FDataSet->MasterDetailCondition();
    if (link.empty()) return filter;
    // The parentheses keep an OR inside the filter from escaping the link: "a = 1 OR a = 2" with
    // the link "m = 5" gives "(a = 1 OR a = 2) AND m = 5".
    return filter.empty() ? link : u"(" + filter + u") AND " + link;
}

// ---------------------------------------------------------------------------------------
// Dataset service

TDADataSetService::TDADataSetService(TMemDataSet* dataSet)
    : TDataSetService(dataSet), FDataSet(static_cast<TCustomDADataSet*>(dataSet)) {
    // The static_cast in the initializer list checks nothing, so the class is asserted here,
    // before FDataSet is first used.
    platform::Assert(dataSet->InheritsFrom(TCustomDADataSet::StaticClassInfo()));
    // Virtual calls made during construction stop at this class: a descendant's CreateSQLGenerator
    // is not reached from here.
    SetSQLGenerator(CreateSQLGenerator());
}

TDADataSetService::~TDADataSetService() {
    // The dataset may be past its own destructor here: only its store is asked for.
    auto* recordSet = dynamic_cast<TCRRecordSet*>(GetDataSet()->GetData());
    if (recordSet == nullptr) return;
    // The record set holds a bare pointer to the generator and may outlive this service. A
    // generator that someone else has set since is left in place.
    if (recordSet->GetSQLGenerator() == FSQLGenerator.get()) recordSet->SetSQLGenerator(nullptr);
    // The callback captures this service and would dangle after it.
    recordSet->GetDBKeyList = {};
}

TCRRecordSet* TDADataSetService::IRecordSet() const {
    return FDataSet->GetIRecordSet();
}

// The generator owns its helper service, which has no dataset until SetSQLGenerator gives it one.
std::unique_ptr<TDASQLGenerator> TDADataSetService::CreateSQLGenerator() {
    return std::make_unique<TDASQLGenerator>(std::make_unique<TDASQLGeneratorService>());
}

void TDADataSetService::SetSQLGenerator(std::unique_ptr<TDASQLGenerator> value) {
    FSQLGenerator = std::move(value);
    if (FSQLGenerator == nullptr) return;
    // A generator passed in must carry a TDASQLGeneratorService, as CreateSQLGenerator's does,
    // because the cast is unchecked. The dataset and its settings are handed over before the
    // record set gets to see the generator.
    static_cast<TDASQLGeneratorService*>(FSQLGenerator->GetService())->SetDataSet(FDataSet);
    FSQLGenerator->SetDesignMode(FDataSet->HasState(platform::csDesigning));
    FSQLGenerator->SetDMLRefresh(FDataSet->FDMLRefresh);
    BindRecordSet();
}

void TDADataSetService::BindRecordSet() {
    TCRRecordSet* recordSet = IRecordSet();
    // Passed on even when null, so that the generator does not keep a former record set.
    if (FSQLGenerator) FSQLGenerator->SetIRecordSet(recordSet);
    // A newly bound record set has descriptors whose extended information has not been read
    // through this service yet.
    FFieldsExtInited = false;
    if (recordSet == nullptr) return;
    recordSet->SetSQLGenerator(FSQLGenerator.get());
    // Goes through the virtual GetDBKeyList, so a descendant's override serves the record set as
    // well. The destructor removes the callback.
    recordSet->GetDBKeyList = [this](const String& tableName, const String& indexName) {
        return GetDBKeyList(tableName, indexName);
    };
}

void TDADataSetService::UpdateFieldsUpdateable() {
    if (!FFieldsExtInited) {
        if (TCRRecordSet* recordSet = IRecordSet()) {
            recordSet->InitExtFieldsInfo();
            recordSet->SetFieldsReadOnly();
        }
        // Set even when there was no record set: BindRecordSet clears the flag as soon as one
        // arrives.
        FFieldsExtInited = true;
    }
    TDataSetService::UpdateFieldsUpdateable();
}

void TDADataSetService::ClearFieldDescRefs() {
    // The flag falls together with the cached descriptors, so the next UpdateFieldsUpdateable
    // fills in their extended information again.
    FFieldsExtInited = false;
    if (TCRRecordSet* recordSet = IRecordSet()) recordSet->ClearCachedFieldDescs();
}

bool TDADataSetService::SetProp(int prop, const Variant& value) {
    // Numbers other than prKeySequence belong to the base class, whose result is returned
    // unchanged.
    if (prop != prKeySequence) return TDataSetService::SetProp(prop, value);
    FSQLGenerator->SetKeySequence(value.AsString());
    return true;
}

bool TDADataSetService::GetProp(int prop, Variant& value) {
    if (prop != prKeySequence) return TDataSetService::GetProp(prop, value);
    value = FSQLGenerator->GetKeySequence();
    return true;
}

void TDADataSetService::WriteFieldAttributes(TField* field, TFieldDesc* fieldDesc,
                                             XmlTextWriter& writer, const String& alias) {
    TDataSetService::WriteFieldAttributes(field, fieldDesc, writer, alias);
    auto* desc = dynamic_cast<TCRFieldDesc*>(fieldDesc);
    // A column without a known table, such as a computed one, gets just the base attributes.
    if (desc != nullptr && desc->GetTableInfo() != nullptr)
        writer.WriteAttributeString(u"rs:basetable", desc->GetTableInfo()->GetTableName());
}

TCRFieldDesc* TDADataSetService::CRFieldDescOf(const TField* field, TCRRecordSet* recordSet) const {
    const int fieldNo = field->GetFieldNo();
    // Field numbers start at 1 and the record set's list at 0, so field 3 is read from index 2.
    // The number is a valid index only while the store is this very record set; otherwise, or when
    // out of range, the dataset's general lookup is used.
    if (recordSet != nullptr && FDataSet->GetData() == recordSet && fieldNo >= 1 &&
        fieldNo <= recordSet->GetFields()->Count())
        return recordSet->CRFieldAt(fieldNo - 1);
    return platform::ObjectAs<TCRFieldDesc>(FDataSet->GetFieldDesc(field));
}

void TDADataSetService::InitCursor() {
    // Comes first because it samples the fields' read-only marks, which the hidden-field step
    // below changes.
    InitUpdatingTable();
    const TDADataSetOptions* options = FDataSet->GetOptions();
    const bool origins = options != nullptr && options->GetFieldsOrigin();
    TCRRecordSet* recordSet = IRecordSet();
    for (TField* field : *FDataSet->GetFields()) {
        // Calculated and lookup fields have no column behind them.
        if (field->GetFieldKind() != platform::fkData) continue;
        TCRFieldDesc* desc = CRFieldDescOf(field, recordSet);
        if (desc == nullptr) continue;
        if (origins) SetFieldOrigin(field, desc);
        if (desc->GetIsAutoIncrement()) field->SetAutoGenerateValue(platform::arAutoInc);
    }
    // Fields that the application defined itself keep their own visibility and read-only settings.
    if (FDataSet->GetDefaultFields()) {
        std::vector<TField*> hidden;
        GetHiddenFields(hidden);
        for (TField* field : hidden) {
            field->SetVisible(false);
            field->SetReadOnly(true);
        }
    }
    if (recordSet == nullptr) return;
    // A key sequence of blanks counts as none. Clearing the field then keeps one detected earlier
    // from lingering.
    if (platform::TrimmedView(FSQLGenerator->GetKeySequence()).empty()) {
        recordSet->ClearKeyGeneratorField();
        return;
    }
    recordSet->DetectKeyGeneratorField();
    // The key may come from the sequence, so a record whose key is still blank must not be refused
    // for a missing required value.
    if (TFieldDesc* keyDesc = recordSet->GetKeyGeneratorField())
        if (TField* field = FDataSet->FindField(keyDesc->GetName())) field->SetRequired(false);
}

void TDADataSetService::InitUpdatingTable() {
    // A snapshot of the marks at this moment; later changes do not update it. A dataset without
    // fields gives false.
    FIsAnyFieldCanBeModified =
        std::any_of(FDataSet->GetFields()->begin(), FDataSet->GetFields()->end(),
                    [](const TField* f) { return !f->GetReadOnly(); });
    TCRRecordSet* recordSet = IRecordSet();
    // The key fields are remembered only when the statement names at least one table; otherwise
    // FOldKeyFields keeps its former value.
    if (recordSet != nullptr && recordSet->GetTablesInfo() != nullptr &&
        recordSet->GetTablesInfo()->GetCount() > 0)
        FDataSet->FOldKeyFields = FDataSet->GetKeyFields();
    const TDADataSetOptions* options = FDataSet->GetOptions();
    if (options != nullptr && options->GetDefaultValues()) FillFieldsDefaultValues();
}

void TDADataSetService::SetFieldOrigin(TField* field, TCRFieldDesc* fieldDesc) {
    if (fieldDesc->GetTableInfo() == nullptr) {
        field->SetOrigin(fieldDesc->GetActualName());
        return;
    }
    // Only the table name is normalised and, depending on the option, quoted; the column's actual
    // name is appended as it is.
    const String table = FDataSet->SQLInfo()->NormalizeName(
        fieldDesc->GetTableInfo()->GetTableName(), FDataSet->OptionQuoteNames());
    field->SetOrigin(table + u"." + fieldDesc->GetActualName());
}

void TDADataSetService::FillFieldsDefaultValues() {
    for (TField* field : *FDataSet->GetFields()) {
        if (field->GetFieldKind() != platform::fkData) continue;
        // A field's previous default expression is overwritten, also by an empty one.
        if (auto* desc = platform::ObjectAs<TCRFieldDesc>(FDataSet->GetFieldDesc(field)))
            field->SetDefaultExpression(desc->GetDefaultExpr());
    }
}

void TDADataSetService::SetFieldsReadOnly() {
    const TDADataSetOptions* options = FDataSet->GetOptions();
    TCRRecordSet* recordSet = IRecordSet();
    // On this early return the marks stay as they are; nothing is reset.
    if (FDataSet->GetReadOnly() || options == nullptr || !options->GetSetFieldsReadOnly() ||
        recordSet == nullptr)
        return;
    // Works by exclusion: data fields are locked first, and those found among the record set's
    // data descriptors are unlocked at the end.
    for (TField* field : *FDataSet->GetFields())
        if (field->GetFieldKind() == platform::fkData) field->SetReadOnly(true);
    TFieldDescs* descs = recordSet->GetFields();
    // Marks on the descriptors are lifted before the record set is asked which of them are its
    // data fields.
    for (int i = 0; i < descs->Count(); ++i) descs->GetItems(i)->SetReadOnly(false);
    TFieldDescList writable;
    recordSet->GetDataFieldDescs(writable);
    for (TField* field : *FDataSet->GetFields()) {
        if (field->GetFieldKind() != platform::fkData) continue;
        // For a field city inside a structure address, the climb ends at address; if address is in
        // the list, city becomes writable.
        TFieldDesc* desc = TopmostParent(FDataSet->GetFieldDesc(field));
        if (std::find(writable.begin(), writable.end(), desc) != writable.end())
            field->SetReadOnly(false);
    }
}

bool TDADataSetService::CanModify() {
    // These two settings outrank the update routes below. Cached updates alone are not enough:
    // they need an OnUpdateRecord handler to carry them out.
    if (FDataSet->GetReadOnly() || FDataSet->GetUniDirectional()) return false;
    return FDataSet->GetLocalUpdate() ||
           (FDataSet->GetCachedUpdates() && bool(FDataSet->OnUpdateRecord)) ||
           FDataSet->GetUpdateObject() != nullptr;
}

String TDADataSetService::GetDBKeyList(const String& tableName, const String& indexName) {
    // The connection is held for the whole query and given back on exceptions too. The metadata
    // object is declared after the guard, so it is destroyed before the connection is released.
    FDataSet->BeginConnection(true);
    platform::ScopeExit endConnection([this] { FDataSet->EndConnection(); });
    TSQLObjectInfo info;
    FDataSet->SQLInfo()->SplitObjectName(tableName, info);
    // An unqualified table name is looked up in the current schema, which is empty here unless a
    // descendant supplies one.
    if (info.Schema.empty()) info.Schema = GetCurrentSchema();

    // Owned by the dataset it serves: a lost connection met by this query is met by the
    // dataset's own request.
    std::unique_ptr<TDAMetaData> metaData(platform::Create<TDAMetaData>(FDataSet));
    metaData->SetConnection(FDataSet->UsedConnection());
    metaData->SetTransaction(FDataSet->UsedTransaction());
    metaData->SetMetaDataKind(IndexColumnsKind);
    // One name=value pair per line. For catalog shop, schema sales, table orders and index
    // pk_orders: table_catalog=shop, table_schema=sales, table_name=orders, index_name=pk_orders,
    // unique=1.
    metaData->GetRestrictions()->SetText(
        u"table_catalog=" + info.Catalog + u"\r\n" + u"table_schema=" + info.Schema + u"\r\n" +
        u"table_name=" + info.Name + u"\r\n" + u"index_name=" + indexName + u"\r\n" + u"unique=1");
    metaData->Open();
    TField* columnField = metaData->FieldByName(u"COLUMN_NAME");
    TField* indexNameField = metaData->FieldByName(u"INDEX_NAME");
    TField* indexSchemaField = metaData->FieldByName(u"INDEX_SCHEMA");
    String result;
    String firstIndexName;
    String firstIndexSchema;
    // Takes columns up to the first row of another index, so an index's rows must arrive together
    // and in column order. Rows (pk, id), (pk, line), (uq, code) give "id;line". The schema is
    // compared too, as index names can repeat across schemas.
    for (bool first = true; !metaData->GetEof(); metaData->Next(), first = false) {
        const String name = indexNameField->GetAsString();
        const String schema = indexSchemaField->GetAsString();
        if (first) {
            firstIndexName = name;
            firstIndexSchema = schema;
        } else if (name != firstIndexName || schema != firstIndexSchema) {
            break;
        }
        if (!result.empty()) result += u";";
        result += columnField->GetAsString();
    }
    return result;
}

bool TDADataSetService::OpenNext() {
    throw platform::Exception(SOperationNotSupported);
}

TFieldDesc* TDADataSetService::GetIdentityField() const {
    TCRRecordSet* recordSet = IRecordSet();
    return recordSet != nullptr ? recordSet->GetIdentityField() : nullptr;
}

TFieldDesc* TDADataSetService::GetKeyGeneratorField() const {
    TCRRecordSet* recordSet = IRecordSet();
    return recordSet != nullptr ? recordSet->GetKeyGeneratorField() : nullptr;
}

void TDADataSetService::SetKeyGeneratorValue(const Variant& value) {
    TFieldDesc* desc = GetKeyGeneratorField();
    if (desc == nullptr) return;
    // The descriptor belongs to the record set, so the dataset's field is found by name. Without a
    // matching field the value is dropped silently.
    if (TField* field = FDataSet->FindField(desc->GetName())) field->SetNewValue(value);
}

// ---------------------------------------------------------------------------------------
// The dataset's service class

TDataSetServiceClass TCustomDADataSet::GetDataSetServiceClass() const {
    // Descendants that override this should name a class derived from TDADataSetService, since the
    // generator's service casts to it unchecked.
    return DataSetServiceClassOf<TDADataSetService>();
}

}  // namespace dal
