// The metadata dataset, and the connection's name lists built on it.

#include "components/access/DBAccessMetaData.h"

#include <memory>
#include <utility>

#include "platform/DataSetTypes.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"

namespace dal {

using platform::QuietOnUnwind;
using platform::ScopeExit;

// ---------------------------------------------------------------------------------------
// Life cycle

TDAMetaData::TDAMetaData(platform::TComponent* owner)
    : TMemDataSet(owner), FRestrictions(std::make_unique<platform::TStringList>()) {
    // The store is the driver metadata object's; none is attached while closed.
    FRestrictions->OnChange = [this](platform::TObject*) { RestrictionsChanged(); };
    // Stays set until Loaded clears it, so a component for which Loaded never runs keeps the flag.
    FDesignCreate = HasState(platform::csDesigning);
}

// Repeats the leave that BeforeDestruction does; on the second pass SetConnection(nullptr) returns
// at once because FConnection is already null. Errors are swallowed because an exception leaving a
// destructor would end the program.
TDAMetaData::~TDAMetaData() {
    // A dataset that was never deleted closes here, while this class's hooks answer.
    try {
        if (GetActive()) Close();
        SetConnection(nullptr);
    } catch (...) {
    }
    // The store belongs to the driver object: the base must not free it.
    AttachRecordStore(nullptr);
    // The handler captures this, so it is cut before the members go: a late change would call
    // Close on a half-destroyed dataset.
    FRestrictions->OnChange = nullptr;
}

// Leaves the connection while the object is still whole, so that Close and the virtual hooks it
// reaches run on complete state. After it the connection no longer holds a callback into this
// dataset.
void TDAMetaData::BeforeDestruction() {
    TMemDataSet::BeforeDestruction();
    try {
        SetConnection(nullptr);
    } catch (...) {
    }
}

void TDAMetaData::Loaded() {
    TMemDataSet::Loaded();
    FDesignCreate = false;
}

// Hears of components registered with FreeNotification in SetConnection and SetTransaction. A
// connection needs the full ForgetConnection, while a transaction is just a pointer to clear.
void TDAMetaData::Notification(platform::TComponent* component, platform::TOperation operation) {
    TMemDataSet::Notification(component, operation);
    if (operation != platform::opRemove || component == nullptr) return;
    if (component == FConnection) ForgetConnection();
    if (component == FTransaction) FTransaction = nullptr;
}

// The order matters: the pointer goes first so that the hooks run by Close see no connection, and
// the driver object goes last. UnRegisterClient is deliberately absent, since it would call into
// the dying connection.
void TDAMetaData::ForgetConnection() {
    // The connection is being destroyed: no call may reach it any more.
    FConnection = nullptr;
    // An error while closing must not stop the removal, because the driver object still has to be
    // dropped below.
    try {
        Close();
    } catch (...) {
    }
    DropIMetaData();
}

// ---------------------------------------------------------------------------------------
// Settings

unsigned TDAMetaData::TextCodePage() const {
    // Before there is a driver connection object the base class answers, so the result can change
    // once the connection is made.
    if (FConnection != nullptr && FConnection->GetIConnection() != nullptr)
        return FConnection->GetIConnection()->TextCodePage();
    return TMemDataSet::TextCodePage();
}

// The old connection is left in a fixed order: close, unregister, drop the driver object.
// DropIMetaData keeps the object while a store is attached, so it has to follow the Close. Setting
// the same connection again does nothing and leaves an open dataset open.
void TDAMetaData::SetConnection(TCustomDAConnection* value) {
    if (value == FConnection) return;
    if (FConnection) {
        if (!HasState(platform::csReading)) Close();
        FConnection->UnRegisterClient(this);
        RemoveFreeNotification(FConnection);
        DropIMetaData();
    }
    FConnection = value;
    if (FConnection) {
        FConnection->RegisterClient(
            this, [this](platform::TObject*, bool connecting) { ConnectChanged(connecting); });
        FreeNotification(FConnection);
    }
}

// Acts on disconnects only; a connect needs nothing, as the next open builds what it wants. A
// closed dataset has no Data, so the cast below yields null and control falls through to Close and
// DropIMetaData.
void TDAMetaData::ConnectChanged(bool connecting) {
    if (connecting || !FConnection) return;
    // With DisconnectedMode the rows of a fetched record set outlive the server session.
    if (FConnection->GetOptions().GetDisconnectedMode()) {
        if (auto* recordSet = dynamic_cast<TCRRecordSet*>(Data)) {
            // The driver object is kept along with the rows, since it owns the store that the
            // dataset goes on showing.
            recordSet->Disconnect();
            return;
        }
    }
    Close();
    DropIMetaData();
}

void TDAMetaData::DropIMetaData() {
    // A lost connection disconnects from inside the driver object's own request: it goes
    // once that call has returned.
    if (fInDriverRequest) {
        // Picked up by the guard in OpenData, which calls this method again when the request is
        // over. If the request did deliver a store, Data is set by then and the object stays; if
        // it raised, the object goes.
        fDropAfterRequest = true;
        return;
    }
    // An attached store is the driver object's: it stays while the dataset shows it.
    if (!Data) FIMetaData.reset();
}

// Closes before storing the new kind, so rows of one kind are never shown under the name of
// another. The list methods below rely on it to switch kinds between two opens.
void TDAMetaData::SetMetaDataKind(const String& value) {
    if (value == FMetaDataKind) return;
    if (!HasState(platform::csReading)) Close();
    FMetaDataKind = value;
}

// Runs on each change notice of the list, so restrictions are best added before Open: one added
// afterwards closes the dataset and its rows are lost.
void TDAMetaData::RestrictionsChanged() {
    if (!HasState(platform::csReading)) Close();
}

// ---------------------------------------------------------------------------------------
// Transactions

bool TDAMetaData::IsMultipleTransactions() const {
    return FConnection && FConnection->IsMultipleTransactionsSupported();
}

// The dataset's own transaction counts only when the connection supports several; otherwise it is
// ignored even if set, and the connection's is used.
TDATransaction* TDAMetaData::UsedTransaction() const {
    if (!FConnection) return nullptr;
    if (IsMultipleTransactions() && FTransaction) return FTransaction;
    return FConnection->UsedTransaction();
}

// Does not close the dataset: the rows are already in the store, and the new transaction serves
// from the next open on.
void TDAMetaData::SetTransaction(TDATransaction* value) {
    if (value == FTransaction) return;
    if (FTransaction) RemoveFreeNotification(FTransaction);
    FTransaction = value;
    if (FTransaction) FreeNotification(FTransaction);
}

TCRTransaction* TDAMetaData::UsedITransaction() const {
    TDATransaction* transaction = UsedTransaction();
    return transaction ? transaction->GetITransaction() : nullptr;
}

// Gain and release must come in pairs, as BeginConnection and EndConnection make them. Without a
// connection IsMultipleTransactions is false, so the call does nothing.
void TDAMetaData::HoldTransaction(bool gain) {
    // Only a connection with several transactions lends one to the dataset.
    if (!IsMultipleTransactions()) return;
    TDATransaction* transaction = UsedTransaction();
    platform::Assert(transaction != nullptr);
    if (gain)
        transaction->GainTransaction();
    else
        transaction->ReleaseTransaction();
}

// ---------------------------------------------------------------------------------------
// Driver object

void TDAMetaData::CheckIMetaData() {
    // Needs a connection assigned, but makes no connect call itself: the driver class alone
    // decides whether the present object can be reused.
    platform::Assert(FConnection != nullptr);
    const TCRMetaDataClass metaDataClass = FConnection->GetIMetaDataClass();
    if (FIMetaData && FIMetaData->ClassInfo() == metaDataClass.Info) return;
    // Freed before the new one is made, so if Create raises, no object of the wrong class is left
    // behind.
    FIMetaData.reset();
    FIMetaData.reset(metaDataClass.Create());
}

void TDAMetaData::GetMetaDataKinds(platform::TStrings* list) {
    CheckIMetaData();
    FIMetaData->GetMetaDataKindsList(list);
}

void TDAMetaData::GetRestrictions(platform::TStrings* list, const String& metaDataKind) {
    CheckIMetaData();
    FIMetaData->GetRestrictionsList(list, metaDataKind);
}

// ---------------------------------------------------------------------------------------
// Open and close

void TDAMetaData::BeginConnection() {
    if (!FConnection) platform::DatabaseError(SConnectionNotDefined);
    FConnection->InternalConnect();
    // Undoes the connect if taking the transaction raises; Release cancels the undo once both have
    // succeeded, and EndConnection is then due.
    ScopeExit release(QuietOnUnwind([this] { FConnection->InternalDisconnect(); }));
    HoldTransaction(true);
    release.Release();
}

void TDAMetaData::EndConnection() {
    // The transaction goes back even when the last use closes the connection.
    ScopeExit transaction(QuietOnUnwind([this] { HoldTransaction(false); }));
    // Runs before the guard above fires, so the transaction is released after the disconnect, and
    // also when the disconnect raises.
    FConnection->InternalDisconnect();
}

// Opens the cursor inside one pushed operation and one use of the connection. The guards unwind in
// reverse: the use ends first, then the operation is popped. The push precedes BeginConnection so
// that the connect is already part of the operation.
void TDAMetaData::ActivateCursor(bool infoQuery) {
    TCustomDAConnection* connection = FConnection;
    if (connection) connection->PushOperation(clOpen, connection->IsFailOverAllowed());
    ScopeExit pop(QuietOnUnwind([connection] {
        if (connection) connection->PopOperation();
    }));
    BeginConnection();
    // Every row is in the store once the open returns: the use ends with it.
    ScopeExit end(QuietOnUnwind([this] { EndConnection(); }));
    // Ends by a successful return or by an exception other than EFailOver. On EFailOver the
    // connection is restored and the whole open is tried again within the same use.
    for (;;) {
        try {
            TMemDataSet::ActivateCursor(infoQuery);
            return;
        } catch (const EFailOver&) {
            // The pointer is not null here, because BeginConnection raises when there is no
            // connection.
            connection->RestoreAfterFailOver();
        }
    }
}

void TDAMetaData::OpenData() {
    CheckIMetaData();
    {
        // While this is set, DropIMetaData only notes the wish: freeing the object now would
        // destroy it under its own running call.
        fInDriverRequest = true;
        ScopeExit dropLate([this] {
            fInDriverRequest = false;
            // The request flag is cleared first, or DropIMetaData would postpone itself again;
            // exchange resets the second flag so that the next open starts clean.
            if (std::exchange(fDropAfterRequest, false)) DropIMetaData();
        });
        // The driver's statements raise their errors as this component's, so that a lost
        // connection knows whose request met it.
        if (TCRRecordSet* recordSet = FIMetaData->GetRecordSet()) recordSet->SetComponent(this);
        AttachRecordStore(FIMetaData->GetMetaData(FConnection->GetIConnection(), UsedITransaction(),
                                                  FMetaDataKind, FRestrictions.get()));
    }
    // Comes after the block because the base works on the store attached there, and by now the
    // driver request is over.
    TMemDataSet::OpenData();
}

void TDAMetaData::DeactivateCursor() {
    // Runs after the base has closed, and also when that raises. The filter text is removed from
    // the store because a later open may get the same one and would otherwise show rows through
    // the old filter.
    ScopeExit detach([this] {
        // The driver object answers the next request with the same store.
        if (Data) Data->SetFilterText(String());
        AttachRecordStore(nullptr);
    });
    TMemDataSet::DeactivateCursor();
    // Marks the field definitions stale, since the next open may be for another kind with other
    // columns.
    if (!HasState(platform::csDestroying)) GetFieldDefs()->SetUpdated(false);
}

// ---------------------------------------------------------------------------------------
// The connection's side

TCRMetaDataClass TCustomDAConnection::GetIMetaDataClass() {
    // A connection class without its own override stops here as soon as a metadata dataset asks
    // for its driver object.
    platform::AssertionFailed(String(SMustBeOverrided));
}

// The dataset has no owner, so the caller must free it; NewMetaData does so with a unique_ptr.
TDAMetaData* TCustomDAConnection::CreateMetaData() {
    TDAMetaData* metaData = platform::Create<TDAMetaData>(nullptr);
    metaData->SetConnection(this);
    return metaData;
}

// Walks backwards because SetConnection(nullptr) unregisters the client and shortens the list:
// taking out index 2 of three leaves 0 and 1 where they were.
void TCustomDAConnection::DetachMetaDataClients() {
    for (int i = ClientCount() - 1; i >= 0; --i) {
        platform::TObject* client = Clients(i);
        if (client->InheritsFrom(TDAMetaData::StaticClassInfo()))
            static_cast<TDAMetaData*>(client)->SetConnection(nullptr);
    }
}

namespace {

// A metadata dataset of the connection, freed when the scope ends.
std::unique_ptr<TDAMetaData> NewMetaData(TCustomDAConnection& connection) {
    return std::unique_ptr<TDAMetaData>(connection.CreateMetaData());
}

// A column the driver does not deliver reads as empty text, like an empty one, so callers need
// just one test.
String FieldText(TDAMetaData& metaData, const char16_t* name) {
    platform::TField* field = metaData.FindField(name);
    return field ? field->GetAsString() : String();
}

// An implicit use of the connection for the length of a name list.
auto HoldConnection(TCustomDAConnection& connection) {
    // Each open ends its own use of the connection, so without this outer use the session could
    // close before QuotedName reads the driver connection's SQL information.
    connection.InternalConnect();
    return ScopeExit(QuietOnUnwind([&connection] { connection.InternalDisconnect(); }));
}

// Quoted where the server needs it.
String QuotedName(TCustomDAConnection& connection, const String& name) {
    const TSQLInfo* info = connection.GetIConnection()->GetSQLInfo();
    return info->QuotesNeeded(name) ? info->Quote(name) : name;
}

// Schema, then catalog, in front of a name, each when not empty.
String Qualified(TCustomDAConnection& connection, TDAMetaData& metaData, const String& name,
                 const char16_t* schemaField, const char16_t* catalogField) {
    // Expects a name that is already quoted and quotes just the parts it adds. For T with schema S
    // and catalog C the loop gives S.T, then C.S.T; with an empty schema it gives C.T.
    String result = name;
    for (const char16_t* field : {schemaField, catalogField}) {
        const String part = FieldText(metaData, field);
        if (!part.empty()) result = QuotedName(connection, part) + u"." + result;
    }
    return result;
}

}  // namespace

void TCustomDAConnection::GetTableNames(platform::TStrings* list, bool allTables, bool onlyTables) {
    auto use = HoldConnection(*this);
    auto metaData = NewMetaData(*this);
    auto update = platform::UpdateSection(*list);
    metaData->SetMetaDataKind(u"tables");
    if (!allTables) metaData->GetRestrictions()->Add(u"SCOPE=LOCAL");
    if (onlyTables) metaData->GetRestrictions()->Add(u"TABLE_TYPE=TABLE");
    metaData->Open();
    // Cleared only after the open has succeeded, so a failing request leaves the caller's list as
    // it was.
    list->Clear();
    const String currentSchema = GetCurrentSchema();
    for (; !metaData->GetEof(); metaData->Next()) {
        String name = QuotedName(*this, FieldText(*metaData, u"TABLE_NAME"));
        if (allTables) {
            name = Qualified(*this, *metaData, name, u"TABLE_SCHEMA", u"TABLE_CATALOG");
        } else {
            // The schema is added only when it differs from the current one. With the current
            // schema "public", a row of "PUBLIC" stays plain, while a row of "sales" becomes
            // sales.orders.
            const String schema = FieldText(*metaData, u"TABLE_SCHEMA");
            if (!currentSchema.empty() && !schema.empty() &&
                platform::LowerCase(schema) != currentSchema)
                name = schema + u"." + name;
        }
        list->Add(name);
    }
}

// Takes no outer use of the connection: the names are listed unquoted, so nothing but the fetched
// rows is needed after the open.
void TCustomDAConnection::GetDatabaseNames(platform::TStrings* list) {
    auto metaData = NewMetaData(*this);
    auto update = platform::UpdateSection(*list);
    metaData->SetMetaDataKind(u"Databases");
    metaData->Open();
    list->Clear();
    for (; !metaData->GetEof(); metaData->Next()) list->Add(FieldText(*metaData, u"DATABASE_NAME"));
}

// Builds a name from the inside out: package, then schema and catalog when all procedures are
// asked for, then the overload. Procedure Q in package P of schema S with overload 2 becomes
// S.P.Q, the server's separator, and 2.
void TCustomDAConnection::GetStoredProcNames(platform::TStrings* list, bool allProcs) {
    auto use = HoldConnection(*this);
    auto metaData = NewMetaData(*this);
    auto update = platform::UpdateSection(*list);
    metaData->SetMetaDataKind(u"procedures");
    if (!allProcs) metaData->GetRestrictions()->Add(u"SCOPE=LOCAL");
    metaData->Open();
    list->Clear();
    const char16_t separator = GetIConnection()->GetSQLInfo()->ProcedureOverloadSeparator();
    for (; !metaData->GetEof(); metaData->Next()) {
        String name = QuotedName(*this, FieldText(*metaData, u"PROCEDURE_NAME"));
        const String package = FieldText(*metaData, u"PROCEDURE_PACKAGE");
        if (!package.empty()) name = QuotedName(*this, package) + u"." + name;
        if (allProcs)
            name = Qualified(*this, *metaData, name, u"PROCEDURE_SCHEMA", u"PROCEDURE_CATALOG");
        const String overload = FieldText(*metaData, u"OVERLOAD");
        if (!overload.empty()) name += String(1, separator) + overload;
        list->Add(name);
    }
}

void TCustomDAConnection::GetFieldNames(const String& tableName, platform::TStrings* list) {
    auto use = HoldConnection(*this);
    auto metaData = NewMetaData(*this);
    auto update = platform::UpdateSection(*list);
    metaData->SetMetaDataKind(u"columns");
    metaData->GetRestrictions()->Add(u"SCOPE=LOCAL");
    metaData->GetRestrictions()->Add(u"TABLE_NAME=" + tableName);
    metaData->Open();
    list->Clear();
    for (; !metaData->GetEof(); metaData->Next())
        list->Add(QuotedName(*this, FieldText(*metaData, u"COLUMN_NAME")));
}

// Works in two opens: the first finds the name of the primary key constraint, the second lists
// that constraint's columns. A table without a primary key leaves the list empty.
void TCustomDAConnection::GetKeyFieldNames(const String& tableName, platform::TStrings* list) {
    auto use = HoldConnection(*this);
    auto metaData = NewMetaData(*this);
    auto update = platform::UpdateSection(*list);
    metaData->SetMetaDataKind(u"Constraints");
    metaData->GetRestrictions()->Add(u"SCOPE=LOCAL");
    metaData->GetRestrictions()->SetValues(u"Table_Name", tableName);
    metaData->SetFilter(u"CONSTRAINT_TYPE = 'PRIMARY KEY'");
    metaData->SetFiltered(true);
    metaData->Open();
    list->Clear();
    if (metaData->GetEof()) return;
    // Must be read before the kind changes, because SetMetaDataKind closes the dataset and its row
    // is gone.
    const String constraintName = FieldText(*metaData, u"CONSTRAINT_NAME");
    // The restrictions on scope and table stay in force for the second open; only the kind and the
    // filter change.
    metaData->SetMetaDataKind(u"ConstraintColumns");
    metaData->SetFilter(u"CONSTRAINT_NAME = " + platform::QuotedStr(constraintName, u'\''));
    metaData->Open();
    for (; !metaData->GetEof(); metaData->Next())
        list->Add(QuotedName(*this, FieldText(*metaData, u"COLUMN_NAME")));
}

}  // namespace dal
