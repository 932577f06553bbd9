// The SQL dataset: connection bracket, driver record set, prepare, open, execute, fetch and
// close.

#include "components/access/DBAccessDataSet.h"

#include <memory>
#include <utility>
#include <vector>

#include "components/access/DBAccessConditions.h"
#include "components/access/DBAccessDataSetOptions.h"
#include "components/access/DBAccessDataSetService.h"
#include "components/access/DBAccessEncryption.h"
#include "components/access/DBAccessUpdateSQL.h"
#include "components/access/DBAccessUpdater.h"
#include "driver/CRProps.h"
#include "platform/Exceptions.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"

namespace dal {

using platform::QuietOnUnwind;
using platform::ScopeExit;
using platform::Variant;

// The dataset's own command: its text, connection, preparation and executions are the
// dataset's; it keeps the parameters and macros and assembles the statement.
class TDataSetCommand : public TCustomDASQL {
    PLATFORM_CLASS(TDataSetCommand, TCustomDASQL)

    explicit TDataSetCommand(TCustomDADataSet* dataSet) : TCustomDASQL(nullptr), fOwner(dataSet) {
        FDataSet = dataSet;
    }

    // Callers of the command get the dataset's statement. CommandFinalSQL names the base method
    // explicitly and so gets past this override to the command's own text.
    String FinalSQL() override { return fOwner->FinalSQL(); }
    // The SQL text trimmed, macros expanded.
    String CommandFinalSQL() { return TCustomDASQL::FinalSQL(); }
    // Preparing, unpreparing and executing through the command run the dataset's methods, so the
    // connection use, the tracing and the cursor state are handled the same way from either side.
    bool GetPrepared() const override { return fOwner->GetPrepared(); }
    void Prepare() override { fOwner->Prepare(); }
    void UnPrepare() override {
        // A new text or macro value: the rows and the prepared statement are of the old one.
        if (fOwner->GetActive()) fOwner->Close();
        fOwner->UnPrepare();
    }
    void Execute(int iters, int offset) override { fOwner->Execute(iters, offset); }

    void Assemble() { AssembleSQL(FBatchIters); }
    void WriteParamValues(bool values) { WriteParams(values); }
    void ReadParamValues() { ReadParams(); }
    void AttachDriverCommand(TCRCommand* value) {
        // Cleared first so that SetICommand does not see the previous driver command, which
        // belongs to a record set and not to this object.
        FICommand = nullptr;
        SetICommand(value);
        if (value) value->SetComponent(fOwner);
    }
    void MarkModified() { FSQLModified = true; }
    void SetBatch(int iters, int offset) {
        FBatchIters = iters;
        FBatchOffset = offset;
    }
    void SetLockDebug(bool value) { FLockDebug = value; }
    // The parameters scanned again from the text, keeping values by name.
    void RescanParams() { TCustomDASQL::CheckSQL(); }

protected:
    // The dataset's map, so that its parameters are typed as its fields are.
    const TFieldTypeMap* GetFieldTypeMapClass() override { return fOwner->GetFieldTypeMapClass(); }
    TCustomDAConnection* UsedConnection() override { return fOwner->UsedConnection(); }
    TDATransaction* UsedTransaction() override { return fOwner->UsedTransaction(); }
    void DoAfterExecute(bool result) override { fOwner->DoAfterExecute(result); }
    void SQLChanged() override {
        // Any text change but a rewriting ends the saved text; ReplaceSQLText puts it back.
        fOwner->FBaseSQL.clear();
        TCustomDASQL::SQLChanged();
    }
    // The record set is settled before the scan because CheckIRecordSet may exchange the driver
    // command attached here. RescanParams calls the base check directly and leaves this step out.
    void CheckSQL() override {
        if (fOwner->UsedConnection()) fOwner->CheckIRecordSet();
        TCustomDASQL::CheckSQL();
    }

private:
    TCustomDADataSet* fOwner;  // not owned: the dataset owns this command
};

namespace {

constexpr int32_t MinFetchRows = 1;

// The cast holds as long as CreateCommand returns a TDataSetCommand; an override must return that
// class or one derived from it. The pointer must not be null, which is why code that can run
// before AfterConstruction tests FCommand first.
TDataSetCommand& CommandOf(const std::unique_ptr<TCustomDASQL>& command) {
    return static_cast<TDataSetCommand&>(*command);
}

}  // namespace

// The result can be null, for instance before a service has been created, so callers test it.
TDADataSetService* TCustomDADataSet::DAService() const {
    return platform::ObjectAs<TDADataSetService>(FDataSetService);
}

String TCustomDADataSet::CommandFinalSQL() {
    return CommandOf(FCommand).CommandFinalSQL();
}

void TCustomDADataSet::PrepareStatementText() {
    // The final text follows settings (FilterSQL, the master link, options) that may have
    // changed since the driver last took it; its parameters follow the text.
    // The driver keeps the text it was given apart from the one it parsed (markers in place
    // of parameter names): comparing with the parsed one would scan the parameters anew at
    // every open of a statement that has any.
    if (FICommand && !GetPrepared() && !FinalSQLIs(FICommand->GetUserSQL())) {
        // The modified mark has to precede the scan, which works on a text flagged as changed.
        TDataSetCommand& command = CommandOf(FCommand);
        command.MarkModified();
        command.RescanParams();
    }
    // Master values go in after the scan, since the scan may rebuild the parameter list. With
    // local master/detail the detail rows are not selected through parameters, so nothing is
    // assigned.
    if (!OptionLocalMasterDetail() && IsMasterActive()) SetMasterParams(*FParams);
}

// Unlike PrepareStatementText this compares nothing: the text counts as changed, the parameters
// are scanned again, and an open cursor and the prepared statement are dropped.
void TCustomDADataSet::MarkSQLModified() {
    TDataSetCommand& command = CommandOf(FCommand);
    command.MarkModified();
    command.RescanParams();
    UnPrepare();
}

// ---------------------------------------------------------------------------------------
// Life cycle

TCustomDADataSet::TCustomDADataSet(platform::TComponent* owner) : TMemDataSet(owner) {
    // Statement types without a bit in the mask leave a null slot in FUpdateSQL, so loops over the
    // array test each entry.
    for (int type = 0; type <= stRecCount; ++type)
        if (GetUpdateSQLStatementTypes() & StatementTypeBit(TStatementType(type)))
            FUpdateSQL[size_t(type)] = std::make_unique<platform::TStringList>();
    // Stays set until FinishLoading; meanwhile HandleFieldListChange does not fill default values.
    FDesignCreate = HasState(platform::csDesigning);
    FWhereConditions = new TDAConditions(this);
}

void TCustomDADataSet::AfterConstruction() {
    TMemDataSet::AfterConstruction();
    FCommand = CreateCommand();
    // Both pointers are borrowed from the command and are valid for as long as FCommand is; the
    // destructor clears them together with it.
    FParams = &FCommand->GetParams();
    FMacros = &FCommand->GetMacros();
    // The handlers are attached after the command exists, because ScanMacros reads its text and
    // its macros.
    for (auto& list : FUpdateSQL)
        if (list) list->OnChange = [this](platform::TObject*) { ScanMacros(); };
    FOptions = CreateOptions();
    FSmartFetchOptions = CreateSmartFetchOptions();
    FDataTypeMap = CreateDataTypeMap();
    CreateEncryption();
}

TCustomDADataSet::~TCustomDADataSet() {
    // Each step has its own handler, so a failing close does not keep the dataset from letting go
    // of its update object and connection, and no exception leaves the destructor.
    try {
        if (GetActive()) Close();
        UnPrepare();
    } catch (...) {
    }
    try {
        SetUpdateObject(nullptr);
    } catch (...) {
    }
    try {
        SetConnection(nullptr);
    } catch (...) {
    }
    // The handlers capture this dataset and are removed before the command and macros they use are
    // gone.
    for (auto& list : FUpdateSQL)
        if (list) list->OnChange = {};
    // The record set owns the driver command the internal command shows.
    if (FCommand) CommandOf(FCommand).AttachDriverCommand(nullptr);
    FCommand.reset();
    FParams = nullptr;
    FMacros = nullptr;
    platform::FreeAndNil(FEncryption);
    platform::FreeAndNil(FWhereConditions);
}

void TCustomDADataSet::BeforeDestruction() {
    TMemDataSet::BeforeDestruction();
    // Traced while the connection still names the monitor class.
    SQLMonitorClass().ObjectDestroyed(this);
    // An error while disconnecting does not stop the destruction; the destructor calls
    // SetConnection again, which returns at once if nothing is left to release.
    try {
        SetConnection(nullptr);
    } catch (...) {
    }
}

std::unique_ptr<TCustomDASQL> TCustomDADataSet::CreateCommand() {
    std::unique_ptr<TCustomDASQL> command(platform::Create<TDataSetCommand>(this));
    return command;
}

std::unique_ptr<TDAMapRules> TCustomDADataSet::CreateDataTypeMap() {
    return std::make_unique<TDADataSetMapRules>(this);
}

std::unique_ptr<TDADataSetOptions> TCustomDADataSet::CreateOptions() {
    return std::make_unique<TDADataSetOptions>(this);
}

std::unique_ptr<TSmartFetchOptions> TCustomDADataSet::CreateSmartFetchOptions() {
    return std::make_unique<TSmartFetchOptions>(this);
}

void TCustomDADataSet::Loaded() {
    // The framework refused the stored Active while loading; it opens here.
    TMemDataSet::Loaded();
    FinishLoading();
}

void TCustomDADataSet::FinishLoading() {
    {
        // The flag covers just this one call, which lets SetActive tell an open that comes from
        // stored properties from one requested by code.
        platform::Restore<bool> streamed(FStreamedOpen, true);
        if (fStreamedActive) SetActive(true);
    }
    fStreamedActive = false;
    FDesignCreate = false;
}

void TCustomDADataSet::SetActive(bool value) {
    // While properties are being read the wish to open is merely noted, since the statement or
    // connection may not have been read yet. FinishLoading acts on it.
    if (HasState(platform::csLoading)) {
        fStreamedActive = value;
        return;
    }
    // A dataset stored open stays closed at run time unless its connection is meant to
    // keep the design-time connection.
    if (value && FStreamedOpen && !HasState(platform::csDesigning)) {
        TCustomDAConnection* connection = UsedConnection();
        if (connection && !connection->GetOptions().GetKeepDesignConnected()) return;
    }
    TMemDataSet::SetActive(value);
}

void TCustomDADataSet::Notification(platform::TComponent* component,
                                    platform::TOperation operation) {
    TMemDataSet::Notification(component, operation);
    if (operation != platform::opRemove || component == nullptr) return;
    // The connection goes through SetConnection, which closes the cursor and unregisters; the
    // transactions are plain references and are just cleared.
    if (component == FConnection) SetConnection(nullptr);
    if (component == FTransaction) FTransaction = nullptr;
    if (component == FUpdateTransaction) FUpdateTransaction = nullptr;
    if (FEncryption != nullptr && component == FEncryption->GetEncryptor())
        FEncryption->SetEncryptor(nullptr);
}

TStatementTypes TCustomDADataSet::GetUpdateSQLStatementTypes() const {
    return StatementTypeBit(stInsert) | StatementTypeBit(stUpdate) | StatementTypeBit(stDelete) |
           StatementTypeBit(stLock) | StatementTypeBit(stRefresh) | StatementTypeBit(stRecCount);
}

TCustomDADataSet* TCustomDAConnection::CreateDataSet() {
    // Created without an owner component, so whoever receives the dataset has to free it.
    TCustomDADataSet* dataSet = platform::Create<TCustomDADataSet>(nullptr);
    dataSet->SetConnection(this);
    return dataSet;
}

// ---------------------------------------------------------------------------------------
// Options

bool TCustomDADataSet::OptionLocalMasterDetail() const {
    // FOptions is null until AfterConstruction has made it; until then this option and the ones
    // below count as off.
    return FOptions && FOptions->GetLocalMasterDetail();
}

bool TCustomDADataSet::OptionQuoteNames() const {
    return FOptions && FOptions->GetQuoteNames();
}

bool TCustomDADataSet::OptionMasterFieldsNullable() const {
    return FOptions && FOptions->GetMasterFieldsNullable();
}

bool TCustomDADataSet::OptionAutoPrepare() const {
    return FOptions && FOptions->GetAutoPrepare();
}

bool TCustomDADataSet::OptionQueryRecCount() const {
    return FOptions && FOptions->GetQueryRecCount();
}

bool TCustomDADataSet::SmartFetchEnabled() const {
    return FSmartFetchOptions && FSmartFetchOptions->GetEnabled();
}

bool TCustomDADataSet::SmartFetchLiveBlock() const {
    return FSmartFetchOptions && FSmartFetchOptions->GetLiveBlock();
}

bool TCustomDADataSet::IsLocalMasterDetail() const {
    return OptionLocalMasterDetail() && HasMasterLink();
}

// ---------------------------------------------------------------------------------------
// Connection and transactions

void TCustomDADataSet::SetConnection(TCustomDAConnection* value) {
    // Matching FConnection alone is not enough to return. UsedConnection can name a connection
    // while FConnection is null, and setting null must then still detach the record set below.
    if (value == FConnection && value == UsedConnection()) return;
    if (FConnection) {
        // Closing comes before unregistering and before FConnection changes, because Close and
        // UnPrepare still work through the old connection.
        Disconnect(true);
        FConnection->UnRegisterClient(this);
        FConnection->RemoveFreeNotification(this);
        fRegistered = false;
    }
    FConnection = value;
    if (value) {
        RegisterWith(value);
        value->FreeNotification(this);
        // The record set is made here only if the driver connection already exists; otherwise it
        // waits for BeginConnection, and assigning a connection creates no driver objects.
        if (value->GetIConnection()) CheckIRecordSet();
    }
    if (FIRecordSet) FIRecordSet->SetConnection(value ? value->GetIConnection() : nullptr);
    DataEvent(platform::dePropertyChange, 0);
}

// The callback carries this dataset's address. fRegistered keeps BeginConnection from registering
// a second time with a connection that was not assigned through SetConnection.
void TCustomDADataSet::RegisterWith(TCustomDAConnection* connection) {
    connection->RegisterClient(this, [this](platform::TObject* sender, bool connecting) {
        ConnectChange(sender, connecting);
    });
    fRegistered = true;
}

void TCustomDADataSet::SetTransaction(TDATransaction* value) {
    if (value == FTransaction) return;
    if (FTransaction) FTransaction->RemoveFreeNotification(this);
    FTransaction = value;
    if (value) value->FreeNotification(this);
}

// The dataset's own transaction counts only where the connection supports several at once;
// otherwise the connection's transaction is used even if FTransaction is set. Without a connection
// the result is null.
TDATransaction* TCustomDADataSet::UsedTransaction() const {
    TCustomDAConnection* connection = UsedConnection();
    if (!connection) return nullptr;
    if (connection->IsMultipleTransactionsSupported() && FTransaction) return FTransaction;
    return connection->UsedTransaction();
}

TDATransaction* TCustomDADataSet::UsedUpdateTransaction() const {
    TCustomDAConnection* connection = UsedConnection();
    if (connection && connection->IsMultipleTransactionsSupported() && FUpdateTransaction)
        return FUpdateTransaction;
    return UsedTransaction();
}

// Takes one use of the connection and, where supported, of the transaction; a call with true must
// be matched by one EndConnection. With false it merely makes sure that the connection is open and
// takes no counted use. On the way it brings the record set, the service and the registration up
// to date, so callers may rely on them afterwards.
void TCustomDADataSet::BeginConnection(bool noConnectCheck) {
    TCustomDAConnection* connection = UsedConnection();
    if (!connection) platform::DatabaseError(SConnectionNotDefined);
    connection->CheckImplicitConnect();
    platform::TCriticalSectionGuard lock(connection->hRegisterClient);
    // Tested under the lock, so a disconnect already in progress is not answered with a new use.
    if (connection->FInProcessDisconnecting) throw platform::Exception(String(SConnectionIsClosed));
    if (noConnectCheck)
        connection->InternalConnect();
    else if (!connection->GetConnected())
        connection->Connect();
    // Whatever fails below gives back the use this call took.
    ScopeExit release(QuietOnUnwind([&] {
        if (noConnectCheck) connection->InternalDisconnect();
    }));
    // Determined before the steps below and acted on after them, so a failure in between leaves no
    // registration behind.
    const bool registerNow = !FConnection && !fRegistered;
    CheckIRecordSet();
    CheckDataSetService();
    if (connection->IsMultipleTransactionsSupported()) {
        TDATransaction* transaction = UsedTransaction();
        if (!transaction) platform::DatabaseError(STransactionNotAssigned);
        // The flag tells the transaction whether the caller will give this use back, in step with
        // the connection use above.
        transaction->UseForStatement(noConnectCheck);
        if (FIRecordSet) FIRecordSet->SetTransaction(transaction->GetITransaction());
    }
    if (registerNow) RegisterWith(connection);
    // A reconnect may have brought another driver connection. An open or prepared record
    // set may read through a connection of its own meanwhile: it keeps that.
    if (FIRecordSet && FICommand && FICommand->GetCursorState() == csInactive &&
        FIRecordSet->GetConnection() != connection->GetIConnection())
        FIRecordSet->SetConnection(connection->GetIConnection());
    release.Release();
}

// Gives back what BeginConnection(true) took, in reverse order: the transaction first, while the
// connection is still held, then the connection.
void TCustomDADataSet::EndConnection() {
    TCustomDAConnection* connection = UsedConnection();
    if (!connection) return;
    if (connection->IsMultipleTransactionsSupported())
        if (TDATransaction* transaction = UsedTransaction()) transaction->ReleaseTransaction();
    connection->InternalDisconnect();
}

void TCustomDADataSet::ReleaseCursorUse() {
    if (!fCursorUse) return;
    // The flag is cleared before the use is given back, so a nested call or an error in
    // EndConnection cannot give it back twice. fPrepareUse and fExecuteUse follow the same
    // pattern: each stands for one outstanding use.
    fCursorUse = false;
    EndConnection();
}

void TCustomDADataSet::ConnectChange(platform::TObject* sender, bool connecting) {
    TCustomDAConnection* connection = UsedConnection();
    if (!connecting) {
        // In disconnected mode the dataset stays open with the rows it has, and Disconnect(false)
        // merely detaches the record set. Otherwise it is closed and unprepared.
        const bool keep =
            (connection && connection->GetOptions().GetDisconnectedMode()) || FDisconnected;
        if (!keep && fOwnRequests > 0) {
            // The uses go with the connection now; the fields, record set and command the
            // running request holds go once it has returned.
            fCursorUse = fPrepareUse = fExecuteUse = false;
            fCloseAfterRequests = true;
            return;
        }
        Disconnect(!keep);
        return;
    }
    // A driver connection passed on without the component: the record set follows it.
    if (sender && sender->InheritsFrom(TCustomDAConnection::StaticClassInfo())) return;
    if (FIRecordSet && connection) FIRecordSet->SetConnection(connection->GetIConnection());
}

void TCustomDADataSet::EndOwnRequest() {
    // With two nested requests the first end brings the count to 1 and returns, leaving the close
    // pending; the second reaches 0, clears the mark and disconnects once. The short-circuit keeps
    // the mark from being cleared too early.
    if (--fOwnRequests > 0 || !std::exchange(fCloseAfterRequests, false)) return;
    Disconnect(true);
}

// Clearing the three flags first means that Close and UnPrepare below find no use to give back and
// do not call EndConnection on a connection that is going away.
void TCustomDADataSet::Disconnect(bool needClose) {
    // The uses of a connection that goes are gone with it.
    fCursorUse = false;
    fPrepareUse = false;
    fExecuteUse = false;
    if (needClose) {
        Close();
        UnPrepare();
        GetFieldDefs()->SetUpdated(false);
    } else if (FIRecordSet) {
        FIRecordSet->Disconnect();
    }
    if (FParams) FParams->DisconnectObjects();
}

// ---------------------------------------------------------------------------------------
// Driver record set

void TCustomDADataSet::CreateIRecordSet() {
    // Without a connection the record set becomes null, and SetIRecordSet clears the driver
    // command with it. A missing driver connection is created, since it decides the record set's
    // class.
    TCustomDAConnection* connection = UsedConnection();
    TCRRecordSet* recordSet = nullptr;
    if (connection) {
        if (!connection->GetIConnection()) connection->CreateIConnection();
        recordSet = connection->GetIConnection()->GetRecordSetClass().Create();
    }
    SetIRecordSet(recordSet);
}

// Replaces the record set only when the driver connection asks for a different class, so repeated
// calls are cheap and keep the current cursor.
void TCustomDADataSet::CheckIRecordSet() {
    TCustomDAConnection* connection = UsedConnection();
    if (!connection) return;
    if (!connection->GetIConnection()) connection->CreateIConnection();
    const TCRRecordSetClass wanted = connection->GetIConnection()->GetRecordSetClass();
    if (FIRecordSet && FIRecordSet->ClassInfo() == wanted.Info) return;
    // The old record set is freed last: the row storage, FIRecordSet and FICommand point into it
    // until SetIRecordSet has moved them to the new one.
    TCRRecordSet* old = FIRecordSet;
    CreateIRecordSet();
    platform::Free(old);
}

// Hands the dataset over to a record set: row storage, connection, transaction, settings and
// callbacks all follow it. It does not free the previous one; that is left to the caller, as
// CheckIRecordSet does.
void TCustomDADataSet::SetIRecordSet(TCRRecordSet* value) {
    AttachRecordStore(value);
    FIRecordSet = value;
    if (value) {
        TCustomDAConnection* connection = UsedConnection();
        value->SetConnection(connection ? connection->GetIConnection() : nullptr);
        TDATransaction* transaction = UsedTransaction();
        value->SetTransaction(transaction ? transaction->GetITransaction() : nullptr);
        FICommand = value->GetCommand();
        PassRecordSetProps();
        // The callbacks capture this dataset, so the record set must not call them once the
        // dataset is gone. DoAfterExecute also tests this one to decide who raises AfterExecute.
        value->AfterExecFetch = [this](bool result) { DoAfterExecFetch(result); };
        value->AfterFetchAll = [this](bool result) { DoAfterFetchAll(result); };
        value->OnBeforeFetch = [this](bool& cancel) { DoBeforeFetch(cancel); };
        value->OnAfterFetch = [this] { DoAfterFetch(); };
        // The driver can ask for a connection use of its own through this pair; each request must
        // be followed by a release, as with BeginConnection and EndConnection elsewhere.
        value->OnConnectRequest = [this] { BeginConnection(true); };
        value->OnDisconnectRequest = [this] { EndConnection(); };
        value->SetComponent(this);
    } else {
        FICommand = nullptr;
    }
    if (FCommand) CommandOf(FCommand).AttachDriverCommand(FICommand);
    if (FICommand) FICommand->SetProp(prAutoCommit, FAutoCommit);
}

// The dataset's fields are the lasting copy of these settings. A new record set knows none of
// them, so they are passed on here as a whole, while the setters pass on single changes.
void TCustomDADataSet::PassRecordSetProps() {
    if (!FIRecordSet) return;
    FIRecordSet->SetProp(prUniDirectional, FUniDirectional);
    FIRecordSet->SetProp(prFetchRows, FFetchRows);
    FIRecordSet->SetProp(prFetchAll, FFetchAll);
    FIRecordSet->SetProp(prReadOnly, FReadOnly);
    FIRecordSet->SetProp(prRefreshAfterUpdate,
                         (FRefreshOptions & RefreshOptionBit(roAfterUpdate)) != 0);
    FIRecordSet->SetProp(prKeyFields, FKeyFields);
    FIRecordSet->SetProp(prUpdatingTable, FUpdatingTable);
    if (FEncryption) {
        FIRecordSet->SetProp(prEncryptedFields, FEncryption->GetFields());
        FIRecordSet->SetEncryptor(FEncryption->GetEncryptor());
    }
    if (FICommand) FICommand->SetProp(prQuoteNames, OptionQuoteNames());
    // With smart fetch on, a record set starts by reading column information; otherwise the mode
    // is off.
    FIRecordSet->SetSmartFetchState(SmartFetchEnabled() ? sfMetaInfo : sfNone);
    // Options and service hook-up: the options' own properties and the service's generator.
    if (FOptions) FOptions->PassToDriver();
    if (FSmartFetchOptions) FSmartFetchOptions->PassToDriver();
    if (auto* service = dynamic_cast<TDADataSetService*>(FDataSetService)) service->BindRecordSet();
}

void TCustomDADataSet::SetDataSetService(TDataSetService* value) {
    TMemDataSet::SetDataSetService(value);
}

// ---------------------------------------------------------------------------------------
// Settings

void TCustomDADataSet::SetFetchRows(int32_t value) {
    // Equal values return before the activity check, so setting the current number on an open
    // dataset raises nothing. A changed value needs a closed dataset and must lie between
    // MinFetchRows and MaxFetchRows.
    if (value == FFetchRows) return;
    CheckInactive();
    if (value < MinFetchRows || value > MaxFetchRows) platform::DatabaseError(SInvalidFetchRows);
    FFetchRows = value;
    if (FIRecordSet) FIRecordSet->SetProp(prFetchRows, value);
}

void TCustomDADataSet::SetFetchAll(bool value) {
    if (value == FFetchAll) return;
    // Fetching everything and one-way reading exclude each other. SetUniDirectional raises on an
    // open one-way dataset, and since it runs first, FFetchAll is then unchanged.
    if (value) SetUniDirectional(false);
    FFetchAll = value;
    if (FIRecordSet) FIRecordSet->SetProp(prFetchAll, value);
    // On an open dataset the remaining rows are read at once, and the visible buffers are then
    // matched to the larger row store.
    if (value && GetActive() && FIRecordSet) {
        FIRecordSet->FetchAll();
        Resync(0);
    }
}

void TCustomDADataSet::SetUniDirectional(bool value) {
    if (value == FUniDirectional) return;
    CheckInactive();
    FUniDirectional = value;
    if (FIRecordSet) FIRecordSet->SetProp(prUniDirectional, value);
    // This does not loop: SetFetchAll(false) does not call back here, just as
    // SetUniDirectional(false) does not call SetFetchAll.
    if (value) SetFetchAll(false);
}

void TCustomDADataSet::SetReadOnly(bool value) {
    FReadOnly = value;
    if (FIRecordSet) FIRecordSet->SetProp(prReadOnly, value);
}

void TCustomDADataSet::SetAutoCommit(bool value) {
    FAutoCommit = value;
    if (FICommand) FICommand->SetProp(prAutoCommit, value);
}

void TCustomDADataSet::SetCheckMode(TCheckMode value) {
    FCheckMode = value;
    // The value is kept in the dataset as well, because the service or its updater may not exist
    // yet.
    if (auto* updater = dynamic_cast<TDADataSetUpdater*>(
            GetDataSetService() ? GetDataSetService()->GetUpdater() : nullptr))
        updater->SetCheckMode(value);
}

void TCustomDADataSet::SetKeyFields(const String& value) {
    FKeyFields = value;
    if (FIRecordSet) FIRecordSet->SetProp(prKeyFields, value);
}

void TCustomDADataSet::SetUpdatingTable(const String& value) {
    FUpdatingTable = value;
    if (FIRecordSet) FIRecordSet->SetProp(prUpdatingTable, value);
    // Service hook-up: the open fields' read-only marks follow the new updating table.
    if (auto* service = dynamic_cast<TDADataSetService*>(FDataSetService); service && GetActive()) {
        service->SetFieldsReadOnly();
        service->InitUpdatingTable();
    }
}

void TCustomDADataSet::SetRefreshOptions(TRefreshOptions value) {
    FRefreshOptions = value;
    if (FIRecordSet)
        FIRecordSet->SetProp(prRefreshAfterUpdate, (value & RefreshOptionBit(roAfterUpdate)) != 0);
}

void TCustomDADataSet::SetNonBlocking(bool value) {
    FNonBlocking = value;
    if (FICommand) FICommand->SetProp(prNonBlocking, value);
}

bool TCustomDADataSet::GetIsQuery() {
    return FIRecordSet && FIRecordSet->RowsReturn();
}

// The main text and the update statements are scanned as one text, so a macro that occurs just in
// an update statement stays in the list. FMacros is null before AfterConstruction, hence the early
// return.
void TCustomDADataSet::ScanMacros() {
    if (!FMacros) return;
    String text = FCommand->GetSQL().Text();
    for (const auto& list : FUpdateSQL)
        if (list) text += list->Text();
    FCommand->FollowCommandLexer();
    FMacros->Scan(text);
}

// ---------------------------------------------------------------------------------------
// Prepare

void TCustomDADataSet::Prepare() {
    // Takes a connection use that outlives this call: fPrepareUse records it and UnPrepare gives
    // it back. The order inside matters: the text and parameters are settled first, then
    // assembled, and the base class prepares with the result.
    if (SmartFetchEnabled())
        throw platform::Exception(platform::Format(SSmartFetchCall, {u"Prepare"}));
    if (GetPrepared() || GetActive()) return;
    BeginConnection(true);
    ScopeExit release(QuietOnUnwind([this] { EndConnection(); }));
    PrepareStatementText();
    const bool traced = SQLMonitorActive();
    int messageID = 0;
    // The messageID set by this first call is passed again after the prepare, which lets the
    // monitor join the two events.
    if (traced) SQLMonitorClass().SQLPrepare(this, FinalSQL(), FParams, messageID, true);
    TDataSetCommand& command = CommandOf(FCommand);
    command.Assemble();
    TDADataSetService* service = DAService();
    command.WriteParamValues(service && service->NeedParamValuesOnPrepare());
    // The type mapping rules must reach the driver before the base prepare, which is where the
    // columns can be described.
    if (FIRecordSet) FDataTypeMap->CopyToDriverRules(*FIRecordSet->GetDataTypeMap());
    TMemDataSet::Prepare();
    // From here on success is certain, so the use is no longer given back on exit but noted in
    // fPrepareUse.
    release.Release();
    fPrepareUse = true;
    if (traced) SQLMonitorClass().SQLPrepare(this, FinalSQL(), FParams, messageID, false);
}

void TCustomDADataSet::UnPrepare() {
    // Decided before the work, since GetPrepared no longer answers true at the end, when the
    // second event is sent.
    const bool traced = GetPrepared() && SQLMonitorActive();
    int messageID = 0;
    if (traced) SQLMonitorClass().SQLUnprepare(this, FinalSQL(), FParams, messageID, true);
    {
        // The use Prepare took goes back also when the driver's unprepare raises.
        ScopeExit release([this] {
            if (!fPrepareUse) return;
            fPrepareUse = false;
            EndConnection();
        });
        // The cursor is closed before its statement is released. The use goes back when this block
        // ends, after both steps.
        if (GetActive()) Close();
        TMemDataSet::UnPrepare();
    }
    // The table information belongs to the statement just dropped; it stays if the dataset is
    // still prepared.
    if (FIRecordSet && FIRecordSet->GetTablesInfo() && !GetPrepared())
        FIRecordSet->GetTablesInfo()->Clear();
    if (traced) SQLMonitorClass().SQLUnprepare(this, FinalSQL(), FParams, messageID, false);
}

// ---------------------------------------------------------------------------------------
// Open

void TCustomDADataSet::BeforeOpenCursor(bool /*infoQuery*/) {}

void TCustomDADataSet::AfterOpenCursor(bool /*infoQuery*/) {}

// Opens the driver cursor under a connection use of its own, marked by fCursorUse. That use stays
// after a normal open, because later fetches need the connection, and is returned by DoAfterFetch,
// DeactivateCursor or DoAfterExecute. An info query returns it right away.
void TCustomDADataSet::ActivateCursor(bool infoQuery) {
    TCustomDAConnection* connection = UsedConnection();
    if (connection) connection->PushOperation(clOpen, connection->IsFailOverAllowed());
    ScopeExit pop([connection] {
        if (connection) connection->PopOperation();
    });
    FOldKeyFields.clear();
    BeginConnection(true);
    fCursorUse = true;
    // Any failure, before or after the driver ran the statement, gives the use back; an
    // info query (field definitions only) keeps no cursor.
    ScopeExit release(QuietOnUnwind([this] { ReleaseCursorUse(); }));
    // If the dataset is open by now, there is no cursor to make and the use just taken goes back.
    // The guard is switched off first, since ReleaseCursorUse is called directly.
    if (GetActive()) {
        release.Release();
        ReleaseCursorUse();
        return;
    }
    TDataSetCommand& command = CommandOf(FCommand);
    // A lost connection restarts the whole sequence, not just the open, because the text,
    // parameters and mapping rules must be given again to the restored connection. Success leaves
    // by the break, and any other exception leaves the loop.
    for (;;) {
        try {
            BeforeOpenCursor(infoQuery);
            PrepareStatementText();
            UpdateRecordCount();
            // A prepared statement skips the BeforeExecute event here.
            if (!GetPrepared()) DoBeforeExecute();
            command.Assemble();
            command.WriteParamValues(true);
            if (FIRecordSet) FDataTypeMap->CopyToDriverRules(*FIRecordSet->GetDataTypeMap());
            TMemDataSet::ActivateCursor(infoQuery);
            break;
        } catch (const EFailOver&) {
            connection->RestoreAfterFailOver();
            // The failed execution gave its use back through the after-execute call.
            if (!fCursorUse) {
                BeginConnection(true);
                fCursorUse = true;
            }
        }
    }
    // Stays at -1 for an ordinary query; a driver that reports prIsSelectParams supplies a real
    // count.
    FRowsAffected = -1;
    if (FICommand) {
        Variant selectParams;
        FICommand->GetProp(prIsSelectParams, selectParams);
        if (selectParams.AsBoolean()) {
            Variant rows;
            FICommand->GetProp(prRowsAffected, rows);
            FRowsAffected = rows.AsInteger();
        }
    }
    FParamsProcessed = 0;
    AfterOpenCursor(infoQuery);
    release.Release();
    // An info query or a record set that can do without the connection, for example with its rows
    // already in, does not hold the use any longer.
    if (infoQuery || (FIRecordSet && FIRecordSet->CanDisconnect())) ReleaseCursorUse();
}

// Holds a second, short use while the base class opens, apart from the cursor's. It ends with the
// block, so the connection remains in use afterwards just as far as the cursor or a prepare needs
// it.
void TCustomDADataSet::OpenData() {
    if (OptionAutoPrepare()) Prepare();
    const bool traced = SQLMonitorActive();
    int messageID = 0;
    if (traced) SQLMonitorClass().SQLExecute(this, FinalSQL(), FParams, {}, messageID, true);
    BeginConnection(true);
    {
        ScopeExit end([this] { EndConnection(); });
        TMemDataSet::OpenData();
        // Service hook-up: the new cursor's fields.
        if (TDADataSetService* service = DAService()) service->InitCursor();
    }
    if (traced) SQLMonitorClass().SQLExecute(this, FinalSQL(), FParams, {}, messageID, false);
    // Buffers hold references to their records only where records are let go while open.
    SetNeedAddRef(FUniDirectional || (SmartFetchEnabled() && SmartFetchLiveBlock()));
}

void TCustomDADataSet::UpdateRecordCount() {
    // With FetchAll every row comes at once: a count would only cost a statement.
    FRecordCount = 0;
    // With FetchAll the count is still asked for in non-blocking mode. It also needs the
    // QueryRecCount option and a service of the expected class; otherwise it stays 0.
    if ((!FFetchAll || GetNonBlocking()) && OptionQueryRecCount())
        if (TDADataSetService* service = DAService()) FRecordCount = service->GetRecCount();
}

void TCustomDADataSet::WriteCommandParams(bool values) {
    CommandOf(FCommand).WriteParamValues(values);
}

void TCustomDADataSet::NotifyAfterOpen() {
    TMemDataSet::NotifyAfterOpen();
    // The table name found by the driver takes precedence over the UpdatingTable setting.
    const TCRTableInfo* info = FIRecordSet ? FIRecordSet->GetUpdatingTableInfo() : nullptr;
    FOldTableName = info != nullptr ? info->GetTableName() : FUpdatingTable;
}

// ---------------------------------------------------------------------------------------
// Execute

bool TCustomDADataSet::Executing() {
    // A running count statement also counts as executing, although the main command is idle at
    // that time.
    if (TDADataSetService* service = DAService(); service && service->InGetRecCount()) return true;
    return FICommand && FICommand->GetExecuting();
}

void TCustomDADataSet::DoBeforeExecute() {
    if (BeforeExecute) BeforeExecute(this);
}

void TCustomDADataSet::InternalExecute(int iters, int offset) {
    if (FIRecordSet) FIRecordSet->ExecCommand(iters, offset);
}

// Runs a statement, or opens the dataset if it returns rows. Which of the two applies may be known
// beforehand through GetIsQuery or turn out only after the run, so there are two paths to Open.
// The connection use changes hands on the way, and held and fExecuteUse tell who must give it
// back.
void TCustomDADataSet::Execute(int iters, int offset) {
    if (SmartFetchEnabled())
        throw platform::Exception(platform::Format(SSmartFetchCall, {u"Execute"}));
    TCustomDAConnection* connection = UsedConnection();
    if (connection) connection->PushOperation(clExecute, true);
    ScopeExit pop([connection] {
        if (connection) connection->PopOperation();
    });
    // A call during a running execution ends without doing anything and before a use is taken; the
    // operation pushed above is still popped.
    if (Executing()) return;
    BeginConnection(true);
    // Execute's own use: a query gives it back after its open, a statement without rows in
    // DoAfterExecute (fExecuteUse); whatever fails before either gives it back here.
    bool held = true;
    ScopeExit release(QuietOnUnwind([&] {
        if (held) {
            EndConnection();
        } else if (fExecuteUse) {
            fExecuteUse = false;
            EndConnection();
        }
    }));
    if (GetActive()) Close();
    TDataSetCommand& command = CommandOf(FCommand);
    for (;;) {
        try {
            // Placed inside the loop so that the statement is prepared again after a fail-over.
            if (OptionAutoPrepare()) Prepare();
            if (GetIsQuery()) {
                // While Open runs the use is still held, so an error in it gives the use back.
                // Afterwards held is cleared before EndConnection, so that a failure there does
                // not give it back twice.
                Open();
                held = false;
                EndConnection();
                return;
            }
            DoBeforeExecute();
            PrepareStatementText();
            command.SetBatch(iters, offset);
            command.Assemble();
            command.WriteParamValues(true);
            const bool traced = SQLMonitorActive();
            int messageID = 0;
            if (traced)
                SQLMonitorClass().SQLExecute(this, FinalSQL(), FParams, {}, messageID, true);
            {
                // Switches SQLMonitorActive off for the inner steps, which would otherwise report
                // the same statement again; traced was read earlier and still governs the closing
                // event.
                platform::Restore<bool> lockDebug(FLockDebug, true);
                // From here DoAfterExecute owns the use: it runs when the driver has finished,
                // clears fExecuteUse and gives the use back. Both changes come before the call
                // because that can happen inside it.
                held = false;
                fExecuteUse = true;
                InternalExecute(iters, offset);
            }
            if (fExecuteUse) {
                // The statement brought rows after all: the use goes with their open.
                fExecuteUse = false;
                // Takes the use back under this method's control for the duration of Open, as on
                // the query path above.
                held = true;
                Open();
                held = false;
                EndConnection();
            }
            if (traced)
                SQLMonitorClass().SQLExecute(this, FinalSQL(), FParams, {}, messageID, false);
            return;
        } catch (const EFailOver& e) {
            // Only a loss during an execution is retried here. One that happened during an open
            // carries another cause and is passed on, since ActivateCursor has its own loop for
            // it.
            if (e.GetConnLostCause() != clExecute) throw;
            connection->RestoreAfterFailOver();
            // If DoAfterExecute already gave the use back, a new one is needed for the next round;
            // otherwise the existing one carries over and taking another would leave one too many.
            if (!held && !fExecuteUse) {
                BeginConnection(true);
                held = true;
            }
        }
    }
}

// Called when the driver has run the command, for Execute as well as for an open. It collects the
// results, settles the transaction, gives back the connection use and raises AfterExecute, in that
// order, so the handler finds the counters already up to date.
void TCustomDADataSet::DoAfterExecute(bool result) {
    TCustomDAConnection* connection = UsedConnection();
    const bool rows = GetIsQuery();
    if (result) {
        CommandOf(FCommand).ReadParamValues();
        if (FICommand) {
            Variant value;
            FICommand->GetProp(prRowsAffected, value);
            FRowsAffected = value.AsInteger();
            FICommand->GetProp(prParamsProcessed, value);
            FParamsProcessed = value.AsInteger();
        }
        // Asked for only after a statement without rows; a query leaves the previous FLastInsertId
        // in place.
        if (!rows && connection && connection->GetIConnection()) {
            Variant id;
            connection->GetIConnection()->GetProp(prLastInsertId, id);
            FLastInsertId = id.AsInt64();
        }
    }
    if (!rows && connection) {
        // Both the connection and the dataset must have AutoCommit on for the statement to be
        // committed; a failed statement is passed through here as well.
        const bool needCommit = connection->GetAutoCommit() && FAutoCommit;
        if (connection->GetOptions().GetDisconnectedMode() && connection->GetConnected())
            connection->DetectInTransaction(!needCommit);
        if (connection->IsMultipleTransactionsSupported())
            if (TDATransaction* transaction = UsedTransaction())
                transaction->AutoCommitTransaction(needCommit);
    }
    // A successful query keeps its use, because the rows are still to be fetched.
    if (!result || !rows) {
        // The use of the execution that ended: Execute's for a statement, else the cursor's.
        if (fExecuteUse) {
            fExecuteUse = false;
            EndConnection();
        } else {
            ReleaseCursorUse();
        }
    }
    // For a successful query with the AfterExecFetch callback set, the event is left to
    // DoAfterExecFetch; raising it here too would call the handler twice.
    if (AfterExecute && !(FIRecordSet && FIRecordSet->AfterExecFetch && rows && result))
        AfterExecute(this, result);
}

void TCustomDADataSet::DoBeforeUpdateExecute(TStatementTypes types, TDAParams* params) {
    if (BeforeUpdateExecute) BeforeUpdateExecute(this, types, params);
}

void TCustomDADataSet::DoAfterUpdateExecute(TStatementTypes types, TDAParams* params) {
    if (AfterUpdateExecute) AfterUpdateExecute(this, types, params);
}

void TCustomDADataSet::DoAfterExecFetch(bool result) {
    // Parameters are read again after the first fetch of a query, as values may have arrived with
    // the rows.
    if (result) CommandOf(FCommand).ReadParamValues();
    if (AfterExecute) AfterExecute(this, result);
}

void TCustomDADataSet::DoAfterFetchAll(bool /*result*/) {}

// ---------------------------------------------------------------------------------------
// Fetch

void TCustomDADataSet::DoBeforeFetch(bool& cancel) {
    if (BeforeFetch) BeforeFetch(this, cancel);
    // Remembered for NotifyAfterScroll, which then brings the buffers back in line with the rows
    // that did arrive.
    FFetchCanceled = cancel;
}

void TCustomDADataSet::DoAfterFetch() {
    // With FetchAll the event waits until the cursor reports csFetched, so the handler is not
    // called for each block on the way.
    if (AfterFetch && (!FFetchAll || (FICommand && FICommand->GetCursorState() == csFetched)))
        AfterFetch(this);
    // Once the driver can work without the connection, the cursor's use is given back although the
    // dataset stays open.
    if (FIRecordSet && FIRecordSet->CanDisconnect()) ReleaseCursorUse();
}

void TCustomDADataSet::NotifyAfterScroll() {
    // The flag is cleared before Resync, so a scroll notification raised from within it does not
    // start another one.
    if (FFetchCanceled) {
        FFetchCanceled = false;
        Resync(0);
    }
    TMemDataSet::NotifyAfterScroll();
}

bool TCustomDADataSet::FetchNextRecord() {
    // If the base brings no further record, no buffer has moved and none may be released.
    if (!TMemDataSet::FetchNextRecord()) return false;
    // The buffer that scrolled out of the window lets go of its record, so that the store
    // can drop the rows a one-way walk or a live block no longer shows.
    if (FUniDirectional || (SmartFetchEnabled() && SmartFetchLiveBlock()))
        ReleaseBufferRef(Buffers(GetBufferCount()));
    return true;
}

bool TCustomDADataSet::FetchPriorRecord() {
    if (!TMemDataSet::FetchPriorRecord()) return false;
    // A one-way dataset plays no part here, unlike in FetchNextRecord: only the live block walks
    // backwards and drops rows at the other end.
    if (SmartFetchEnabled() && SmartFetchLiveBlock()) ReleaseBufferRef(Buffers(GetBufferCount()));
    return true;
}

bool TCustomDADataSet::Fetching() {
    if (!FICommand) return false;
    const TCursorState state = FICommand->GetCursorState();
    return state == csFetching || state == csFetchingAll;
}

bool TCustomDADataSet::FetchingAll() {
    return FICommand && FICommand->GetCursorState() == csFetchingAll;
}

bool TCustomDADataSet::Fetched() {
    if (!FICommand) return false;
    const TCursorState state = FICommand->GetCursorState();
    // An open dataset whose driver cursor is inactive also counts as fetched: no cursor is left
    // that could bring more rows. While a statement runs or the dataset is closed, the same
    // inactive state says nothing and the answer is false.
    if (state == csFetched) return true;
    if (Executing() || !GetActive()) return false;
    return state == csInactive;
}

void TCustomDADataSet::BreakExec() {
    // The count statement, the main command and the fetch are separate activities, any of which
    // may be the one running, so each gets the request.
    if (TDADataSetService* service = DAService()) service->BreakExec();
    if (FICommand) FICommand->BreakExec();
    if (FIRecordSet) FIRecordSet->BreakFetch();
}

bool TCustomDADataSet::HoldsServerCursor() {
    // A prepared statement counts even while the dataset is closed. Otherwise it takes an open
    // dataset that does not fetch everything and still has rows to come.
    if (GetPrepared()) return true;
    return GetActive() && !FFetchAll && !Fetched();
}

// With 1000 rows counted and 25 fetched the answer is 1000; when the cursor reaches csFetched it
// becomes the number of rows actually held, which may differ if rows changed in between.
int TCustomDADataSet::GetRecordCount() const {
    // Until every row is in, the server's count stands for the rows still to come.
    if (FIRecordSet && OptionQueryRecCount() && FRecordCount > 0 && FICommand &&
        FICommand->GetCursorState() != csFetched)
        return FRecordCount;
    return TMemDataSet::GetRecordCount();
}

// ---------------------------------------------------------------------------------------
// Close

void TCustomDADataSet::DeactivateCursor() {
    // The use is given back after the steps below, and also if one of them raises, because closing
    // the driver cursor still needs the connection.
    ScopeExit release([this] { ReleaseCursorUse(); });
    TMemDataSet::DeactivateCursor();
    // The update statements were prepared for this cursor's fields.
    if (FDataSetService != nullptr) {
        if (auto* updater = platform::ObjectAs<TDADataSetUpdater>(FDataSetService->GetUpdater()))
            updater->ReleaseUpdateQueries();
    }
    // Service hook-up: the next cursor reads its field information anew.
    if (TDADataSetService* service = DAService()) {
        service->CloseCursor();
        service->ClearFieldDescRefs();
    }
    // Field definitions of a prepared statement remain valid for the next open; without one they
    // must be read again.
    if (!GetPrepared()) GetFieldDefs()->SetUpdated(false);
}

void TCustomDADataSet::CloseData() {
    // Runs on both the normal and the failing path. The table information is kept when the
    // statement is still prepared or when the record set asks to keep it over a close.
    ScopeExit tables([this] {
        if (FIRecordSet && !GetPrepared() && FIRecordSet->GetTablesInfo() &&
            !FIRecordSet->KeepTablesOverClose())
            FIRecordSet->GetTablesInfo()->Clear();
    });
    try {
        TMemDataSet::CloseData();
    } catch (const EDAError& e) {
        // The connection is already gone: the dataset ends closed all the same.
        if (!e.IsFatalError()) throw;
    }
}

void TCustomDADataSet::HandleDataEvent(platform::TDataEvent event, intptr_t info) {
    // Only a field list change has more to do here: every other event goes on as the last call.
    if (event == platform::deFieldListChange && FIRecordSet) {
        HandleFieldListChange(info);
        return;
    }
    TMemDataSet::HandleDataEvent(event, info);
}

void TCustomDADataSet::HandleFieldListChange(intptr_t info) {
    TMemDataSet::HandleDataEvent(platform::deFieldListChange, info);
    // Tested again because handlers reached through the base call may have taken the record set
    // away.
    if (!FIRecordSet) return;
    TFieldDescs* descs = FIRecordSet->GetFields();
    if (HasState(platform::csDesigning)) {
        // New fields in the designer show the columns' default values.
        TDADataSetService* service = DAService();
        // Default values are shown only for a closed dataset whose creation is complete, with a
        // service and the DefaultValues option on.
        if (FDesignCreate || GetActive() || !service || !FOptions || !FOptions->GetDefaultValues())
            return;
        if (descs->Count() == 0) GetFieldDefs()->Update();
        service->FillFieldsDefaultValues();
        return;
    }
    // A field the prepared descriptors do not cover: the next fetch describes the columns anew.
    platform::TFields* fields = GetFields();
    if (!GetPrepared() || fields->Count() == 0) return;
    const int lastIndex = fields->Count() - 1;
    const platform::TField* last = fields->Fields(lastIndex);
    // Three descriptors and four fields mean that at least one field has no description. Passing
    // this test also guarantees that lastIndex is a valid descriptor position for the name
    // comparison below.
    if (descs->Count() < fields->Count()) {
        FIRecordSet->SetForceInitFieldsOnFetch(true);
        return;
    }
    // A re-open adds every field in its descriptor's place: that one has its name, no search.
    if (platform::SameChars(descs->GetItems(lastIndex)->GetName(), last->GetFieldName())) return;
    if (!descs->FindField(last->GetFieldName())) FIRecordSet->SetForceInitFieldsOnFetch(true);
}

// ---------------------------------------------------------------------------------------
// Quick open

void TCustomDADataSet::QuickOpen(TQuickOpenInfo& info, bool refresh) {
    // The old state is stored before the early return, so the caller can pass info to Restore
    // whichever way this ends.
    info.OldActive = GetActive();
    info.OldDebug = FDebug;
    info.OldFetchAll = FFetchAll;
    info.OldFetchRows = FFetchRows;
    if (!refresh && GetActive()) return;
    try {
        FDebug = false;
        // FetchAll is turned off before the run so that a single row is read instead of the whole
        // result. SetFetchRows comes after Close because it refuses an open dataset.
        SetFetchAll(false);
        Close();
        SetFetchRows(1);
        Execute();
    } catch (...) {
        // An error in the quick open is not passed on: the old settings are put back as far as
        // possible, and the caller has to look at the dataset's state to learn whether it is open.
        try {
            Restore(info, true);
        } catch (...) {
        }
    }
}

void TCustomDADataSet::Restore(const TQuickOpenInfo& info, bool restoreActive) {
    // Setting FetchAll back to true on a dataset that is still open reads the remaining rows here.
    FDebug = info.OldDebug;
    SetFetchAll(info.OldFetchAll);
    if (!restoreActive) return;
    // The row number can change only while closed, so the dataset is closed first and opened again
    // below if it was open. Without restoreActive this step is skipped, and the number QuickOpen
    // set remains.
    if (FFetchRows != info.OldFetchRows) {
        Close();
        SetFetchRows(info.OldFetchRows);
    }
    SetActive(info.OldActive);
}

// ---------------------------------------------------------------------------------------
// Master/detail parameters

void TCustomDADataSet::SetParamObject(TDAParam& param, platform::TField* field) {
    // The type is set first, then the parameter refers to the master's own blob object instead of
    // receiving its value. If the master is no TMemDataSet or has no blob for the field, only the
    // type is set.
    param.SetDataType(field->GetDataType());
    auto* master = dynamic_cast<TMemDataSet*>(field->GetDataSet());
    TBlob* blob = master ? master->GetBlob(field) : nullptr;
    if (blob) param.SetAsBlobRef(blob);
}

// Gives each parameter the value of the master field of the same name and answers whether any was
// written. It works in three passes: find the fields, resolve double claims, assign. Without an
// open master nothing is touched and the answer is false.
bool TCustomDADataSet::SetMasterParams(TDAParams& params, platform::TField* /*masterField*/) {
    platform::TDataSource* source = GetMasterSource();
    platform::TDataSet* master = source ? source->GetDataSet() : nullptr;
    if (!master || !master->GetActive()) return false;
    const TSQLInfo* info = SQLInfo();
    // A name that is no master field may still name a column of the master's record set.
    auto* daMaster = dynamic_cast<TCustomDADataSet*>(master);
    // Both vectors run parallel to the parameters; byDescriptor marks fields found through their
    // column rather than by their own name.
    std::vector<platform::TField*> fields(size_t(params.Count()), nullptr);
    std::vector<bool> byDescriptor(fields.size(), false);
    for (int i = 0; i < params.Count(); ++i) {
        const String name = info->UnQuote(params.Items(i)->GetName());
        fields[size_t(i)] = master->FindField(name);
        // The column search is needed only if no field has the name. It helps when a field is
        // named differently from its column: the parameter then names the column, and the field
        // bound to that descriptor supplies the value.
        if (fields[size_t(i)] || !daMaster || !daMaster->FIRecordSet) continue;
        TFieldDesc* desc = daMaster->FIRecordSet->FindField(name);
        if (!desc) continue;
        for (platform::TField* field : *master->GetFields())
            if (field->GetFieldKind() == platform::fkData &&
                daMaster->GetFieldDesc(field) == desc) {
                fields[size_t(i)] = field;
                byDescriptor[size_t(i)] = true;
                break;
            }
    }
    // A field that already serves a parameter by name serves no other through its column.
    for (size_t i = 0; i < fields.size(); ++i)
        if (byDescriptor[i])
            for (size_t j = 0; j < fields.size(); ++j)
                if (!byDescriptor[j] && fields[j] == fields[i]) fields[i] = nullptr;
    bool changed = false;
    for (int i = 0; i < params.Count(); ++i) {
        TDAParam* param = params.Items(i);
        platform::TField* field = fields[size_t(i)];
        if (!field) continue;
        if (param->GetParamType() == platform::ptUnknown) param->SetParamType(platform::ptInput);
        // Shared objects are not compared by content, so each counts as a change, even if it is
        // the same object as before.
        if (param->IsSharedObjectDataType(field->GetDataType())) {
            SetParamObject(*param, field);
            changed = true;
            continue;
        }
        const Variant value = field->GetValue();
        // Values are compared only while this dataset is open: equal ones, or null on both sides,
        // are then skipped and do not count as a change. On a closed dataset each matched
        // parameter is assigned, equal or not.
        if (GetActive() &&
            ((!param->GetIsNull() && platform::VarSameValue(param->GetValue(), value)) ||
             (param->GetIsNull() && field->GetIsNull())))
            continue;
        param->AssignFieldValue(field, value);
        changed = true;
    }
    return changed;
}

const TCustomDASQLMonitorClass& TCustomDADataSet::SQLMonitorClass() const {
    TCustomDAConnection* connection = UsedConnection();
    return connection ? connection->SQLMonitorClass() : CustomDASQLMonitorClass();
}

bool TCustomDADataSet::SQLMonitorActive() const {
    // The lock wins over both the dataset's own Debug setting and an installed monitor.
    return !FLockDebug && (FDebug || SQLMonitorClass().HasMonitor());
}

}  // namespace dal
