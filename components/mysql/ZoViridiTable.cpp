/*
 * Builds the SQL text of a table dataset from its table name, order, limit, offset and handler
 * options, and reads the table's index definitions. An empty SQL text is the sign that it must be
 * built: setters that change an input clear it, and PrepareSQL fills it again when the table is
 * prepared, executed or opened. With the handler option on, a changed filter or master link
 * discards the text too. Index definitions are fetched on demand and kept until the table name
 * changes.
 */
#include <memory>

#include "components/access/DBAccessDataSetService.h"
#include "components/mysql/ZoViridi.h"
#include "platform/Guards.h"

namespace dal {

// ---------------------------------------------------------------------------------------
// TMyTableOptions

void TMyTableOptions::SetUseHandler(bool value) {
    // An unchanged value returns before CheckInactive, so assigning the same setting again does no
    // harm on an open dataset.
    if (value == FUseHandler) return;
    FOwner->CheckInactive();
    FUseHandler = value;
    // This reaches a record set that exists now; TCustomMyTable::SetIRecordSet hands the same
    // option to one that is attached later.
    PassToMyRecordSet(prUseHandler, value);
    if (auto* table = dynamic_cast<TCustomMyTable*>(FOwner)) table->ClearGeneratedSQL();
}

// Unlike the handler switch, the index is not passed to the record set. It takes effect through
// the generator in PrepareSQL, hence the cleared text.
void TMyTableOptions::SetHandlerIndex(const String& value) {
    if (value == FHandlerIndex) return;
    FOwner->CheckInactive();
    FHandlerIndex = value;
    if (auto* table = dynamic_cast<TCustomMyTable*>(FOwner)) table->ClearGeneratedSQL();
}

void TMyTableOptions::AssignTo(platform::TPersistent* dest) const {
    TMyDataSetOptions::AssignTo(dest);
    // A destination that is not a TMyTableOptions gets the base options only.
    if (!dest->InheritsFrom(TMyTableOptions::StaticClassInfo())) return;
    auto* d = static_cast<TMyTableOptions*>(dest);
    // The setters are used so that the destination checks that its own dataset is inactive and
    // drops its own generated text.
    d->SetUseHandler(FUseHandler);
    d->SetHandlerIndex(FHandlerIndex);
}

// ---------------------------------------------------------------------------------------
// TCustomMyTable

TCustomMyTable::TCustomMyTable(platform::TComponent* owner)
    : TCustomMyDataSet(owner), FIndexDefs(std::make_unique<platform::TIndexDefs>(this)) {}

std::unique_ptr<TDADataSetOptions> TCustomMyTable::CreateOptions() {
    return std::make_unique<TMyTableOptions>(this);
}

void TCustomMyTable::SetIRecordSet(TCRRecordSet* value) {
    TCustomMyDataSet::SetIRecordSet(value);
    // The record set may be detached with null, and it may arrive while the options object does
    // not exist yet. The base accessor returns a pointer that can be tested for that.
    if (value && TCustomDADataSet::GetOptions())
        value->SetProp(prUseHandler, GetOptions().GetUseHandler());
}

void TCustomMyTable::ClearGeneratedSQL() {
    // PrepareSQL builds a new text only when it finds this one blank, so clearing is all it takes
    // to request a rebuild.
    GetSQL().Clear();
}

void TCustomMyTable::SetTableName(const String& value) {
    // While properties are being read from a stream nothing is closed or cleared, as that would
    // throw away a SQL text read before the table name.
    if (!HasState(platform::csReading)) {
        Close();
        ClearGeneratedSQL();
        // Definitions of the old table would pass for the new one's.
        FIndexDefs->Clear();
        FIndexDefs->SetUpdated(false);
    }
    // The name is kept trimmed and without quotes; QuotedTableName puts them back where they are
    // needed.
    FTableName = MySQLInfo()->UnQuoteObjectName(platform::Trim(value));
}

void TCustomMyTable::SetOrderFields(const String& value) {
    const String order = platform::Trim(value);
    if (order == FOrderFields) return;
    FOrderFields = order;
    // During loading the order is only stored; the text is built when the table is opened.
    if (HasState(platform::csLoading)) return;
    const bool wasActive = GetActive();
    ClearGeneratedSQL();
    if (wasActive) Open();
}

void TCustomMyTable::SetLimit(int32_t value) {
    // The table is closed first and stays closed: unlike SetOrderFields, this setter and SetOffset
    // do not open it again.
    Close();
    FLimit = value;
    ClearGeneratedSQL();
}

void TCustomMyTable::SetOffset(int32_t value) {
    Close();
    FOffset = value;
    ClearGeneratedSQL();
}

void TCustomMyTable::PrepareSQL() {
    // A text that is already there is kept, whether generated or set by hand. This also makes it
    // harmless that one open can come through here more than once.
    if (!platform::Trim(GetSQL().Text()).empty()) return;
    if (FTableName.empty()) platform::DatabaseError(STableNameNotDefined);
    // A HANDLER text opens and closes the handler itself only when both ends speak 4.1,
    // which the server tells when connected.
    TCustomDAConnection* connection = UsedConnection();
    if (GetOptions().GetUseHandler() && connection && !connection->GetConnected())
        connection->Connect();
    CheckIRecordSet();
    CheckDataSetService();
    // A missing service and a generator of another class both end as a null generator, which
    // raises the error below instead of being dereferenced.
    auto* service = dynamic_cast<TDADataSetService*>(GetDataSetService());
    auto* generator =
        service ? dynamic_cast<TCustomMySQLGenerator*>(service->GetSQLGenerator()) : nullptr;
    if (!generator) platform::DatabaseError(SConnectionNotDefined);
    // The generator keeps these as settings, so all four have to be set before GenerateTableSQL is
    // called.
    generator->SetLimit(FLimit);
    generator->SetOffset(FOffset);
    generator->SetUseHandler(GetOptions().GetUseHandler());
    generator->SetHandlerIndex(GetOptions().GetHandlerIndex());
    GetSQL().SetText(generator->GenerateTableSQL(FTableName, FOrderFields));
}

void TCustomMyTable::PSSetCommandText(const String& text) {
    if (!text.empty()) SetTableName(text);
}

void TCustomMyTable::PSSetParams(platform::TParams* params) {
    if (params && params->Count() != GetParams().Count()) {
        String condition;
        // Joins one equality per parameter: parameters id and code give "id = :id AND code =
        // :code".
        for (int i = 0; i < params->Count(); ++i) {
            const String& name = params->Items(i)->GetName();
            if (i > 0) condition += u" AND ";
            condition += name + u" = :" + name;
        }
        ClearGeneratedSQL();
        AddWhere(condition);
    }
    TCustomMyDataSet::PSSetParams(params);
}

void TCustomMyTable::Prepare() {
    PrepareSQL();
    TCustomMyDataSet::Prepare();
}

void TCustomMyTable::Execute(int iters, int offset) {
    PrepareSQL();
    TCustomMyDataSet::Execute(iters, offset);
}

void TCustomMyTable::SetActive(bool value) {
    // The text is built before the open starts, so that the open sees a settled SQL text.
    if (value && !GetActive() && !HasState(platform::csLoading)) PrepareSQL();
    TCustomMyDataSet::SetActive(value);
}

void TCustomMyTable::BeforeOpenCursor(bool infoQuery) {
    // Covers opens for which SetActive built nothing, such as one requested during loading.
    // Otherwise the text is already there and the call returns at once.
    PrepareSQL();
    TCustomMyDataSet::BeforeOpenCursor(infoQuery);
}

String TCustomMyTable::SQLSetOrderBy(const String& sql, const String& fields) {
    // The order is recorded so that a text built later from scratch keeps it.
    FOrderFields = platform::Trim(fields);
    return TCustomMyDataSet::SQLSetOrderBy(sql, fields);
}

void TCustomMyTable::SetFilterSQL(const String& value) {
    // Only with the handler option on does a changed filter need a new text; otherwise the base
    // class handles it on the text in place.
    if (GetOptions().GetUseHandler() && platform::Trim(value) != GetFilterSQL()) {
        const bool wasActive = GetActive();
        Close();
        ClearGeneratedSQL();
        TCustomMyDataSet::SetFilterSQL(value);
        if (wasActive) Open();
        return;
    }
    TCustomMyDataSet::SetFilterSQL(value);
}

void TCustomMyTable::MasterDetailChanged() {
    if (!TCustomDADataSet::GetOptions() || !GetOptions().GetUseHandler())
        return TCustomMyDataSet::MasterDetailChanged();
    // A HANDLER text holds the link condition itself: it is built again with the new link.
    const bool wasActive = GetActive();
    Close();
    ClearGeneratedSQL();
    TCustomMyDataSet::MasterDetailChanged();
    if (wasActive) Open();
}

void TCustomMyTable::EmptyTable() {
    TCustomDADataSet::EmptyTable(FTableName);
}

platform::TIndexDefs* TCustomMyTable::GetIndexDefs() {
    // Definitions are read at the first request and again after SetTableName has reset the updated
    // flag.
    if (!FIndexDefs->GetUpdated()) ReadIndexDefs();
    return FIndexDefs.get();
}

String TCustomMyTable::QuotedTableName() const {
    const TMySQLInfo* info = MySQLInfo();
    String database;
    String name;
    info->SplitObjectName(FTableName, database, name);
    auto part = [&](const String& value) {
        // With quoting of names off, only the parts that need it are quoted: database shop and
        // table order items become shop.`order items`.
        return OptionQuoteNames() || info->QuotesNeeded(value) ? info->Quote(value) : value;
    };
    return database.empty() ? part(name) : part(database) + u"." + part(name);
}

void TCustomMyTable::ReadIndexDefs() {
    TCustomMyConnection* connection = GetConnection();
    // Leaves the updated flag unset, so a later request tries again once there is a connection and
    // a table name.
    if (!connection || !connection->GetConnected() || FTableName.empty()) return;
    std::unique_ptr<TMyQuery> query(platform::Create<TMyQuery>(nullptr));
    query->SetConnection(connection);
    query->GetOptions().SetEnableBoolean(false);
    // A name with blanks or other non-identifier characters must reach the server quoted.
    query->GetSQL().SetText(u"SHOW INDEX FROM " + QuotedTableName());
    // A failing read leaves what was read: the definitions are a hint, never required.
    try {
        query->Open();
    } catch (const platform::Exception&) {
        // Marked as updated even after a failure, so that the failing statement is not sent again
        // at every request.
        FIndexDefs->SetUpdated(true);
        return;
    }
    // The server returns one row per index column, so rows with the same key name are merged. Rows
    // (idx, a) and (idx, b) give one definition idx with the fields "a;b".
    for (; !query->GetEof(); query->Next()) {
        const String keyName = query->FieldByName(u"Key_name")->GetAsString();
        const String column = query->FieldByName(u"Column_name")->GetAsString();
        platform::TIndexDef* def = nullptr;
        const int index = FIndexDefs->IndexOf(keyName);
        if (index >= 0)
            def = FIndexDefs->Items(index);
        else
            def = FIndexDefs->Add(keyName, String(), 0);
        def->SetFields(def->GetFields().empty() ? column : def->GetFields() + u";" + column);
        // The column is negated: 0 means that the index allows no duplicates.
        if (query->FieldByName(u"Non_unique")->GetAsInteger() == 0)
            def->SetOptions(def->GetOptions() | platform::ixUnique);
    }
    FIndexDefs->SetUpdated(true);
}

}  // namespace dal
