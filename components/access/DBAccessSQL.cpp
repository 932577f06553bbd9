/*
 * Runs SQL statements and stored procedure calls through a driver command. The SQL lines are
 * trimmed, their macros expanded, and the result handed to the driver command, whose parameter
 * descriptors then rebuild the parameter collection; values go from the parameters to the
 * descriptors before an execution and back after it. A change of the lines or of a macro
 * unprepares the statement and sends the text again. Prepare and Execute each take a use of the
 * connection: UnPrepare returns the first, the after-execute call or a guard on failure the
 * second. The lock flags FLockMacros, FLockScanParams and FLockAssembleSQL keep text that this
 * code writes itself from setting off the reactions meant for user changes.
 */
#include "components/access/DBAccessSQL.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "driver/CRProps.h"
#include "platform/Guards.h"
#include "platform/MessageLoop.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

using platform::Restore;
using platform::ScopeExit;
using platform::Variant;

namespace {

// WaitExecuting sleeps this long between looks at the executing flag when no message loop
// is installed: the driver offers no event to wait on.
constexpr auto ExecutingPollInterval = std::chrono::milliseconds(5);

// The types for which AssignParam works out a size when the parameter gives none; byte types
// belong here because their length varies as well.
bool IsStringParamType(platform::TFieldType type) {
    using namespace platform;
    return type == ftString || type == ftBytes || type == ftVarBytes || type == ftFixedChar ||
           type == ftWideString || type == ftFixedWideChar;
}

// The types whose line ends are converted when the connection asks for it. A plain ftBlob counts
// as text only with blobAsMemo, since dropping CR bytes would damage binary data.
bool IsMemoParamType(platform::TFieldType type, bool blobAsMemo) {
    using namespace platform;
    return type == ftMemo || type == ftFmtMemo || type == ftOraClob || type == ftWideMemo ||
           (type == ftBlob && blobAsMemo);
}

bool IsByteArray(const Variant& v) {
    // The mask removes the array flag from the type code, leaving the element type to compare.
    return v.IsArray() && (v.Type() & platform::varTypeMask) == platform::varByte;
}

}  // namespace

// Returned by reference so that a caller can install the hook; it is empty until then, which is
// why Execute tests it before calling.
std::function<void(int cursor)>& ChangeCursorHook() {
    static std::function<void(int)> hook;
    return hook;
}

TStatementType UpdateKindToStatementType(platform::TUpdateKind updateKind) {
    switch (updateKind) {
        case platform::ukModify:
            return stUpdate;
        case platform::ukInsert:
            return stInsert;
        case platform::ukDelete:
            return stDelete;
    }
    // Reached only with a value outside the three kinds handled above.
    platform::Assert(false);
    return stCustom;
}

// ---------------------------------------------------------------------------------------
// The SQL lines

namespace {

// The lines of text as SetText cuts them, each followed by CR LF: what Text() gives after it.
String LinesText(platform::StringView text) {
    String result;
    // Room for the text and one added CR LF, which is enough when the breaks are CR LF already;
    // text with bare LF breaks may grow past it.
    result.reserve(text.size() + 2);
    size_t pos = 0;
    // A break at the very end starts no further line: "a" and "a\n" both give one line, and empty
    // text gives none.
    while (pos < text.size()) {
        size_t end = pos;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n') ++end;
        result.append(text, pos, end - pos);
        result += u"\r\n";
        pos = end;
        // CR LF together is one break, but a lone CR or LF is one too: "a\r\rb" gives "a", an
        // empty line and "b", and so does "a\n\rb".
        if (pos < text.size() && text[pos] == u'\r') ++pos;
        if (pos < text.size() && text[pos] == u'\n') ++pos;
    }
    return result;
}

}  // namespace

// The joined text is built at the first call after a change and then kept, so repeated scans of
// the same SQL do not join the lines again. The reference shows later changes of the lines once
// the text is rebuilt.
const String& TSQLTextLines::JoinedText() const {
    if (!fJoinedKnown) {
        fJoined = Text();
        fJoinedKnown = true;
    }
    return fJoined;
}

// Builds just the joined form and leaves the list empty; CutLines fills it when a member needs
// single lines. SQL that is merely passed to the driver is thus not cut at all.
void TSQLTextLines::SetText(platform::StringView text) {
    // Declared first, so that it still holds when the update section reports the change.
    Restore<bool> keep(fKeepJoined, true);
    auto update = platform::UpdateSection(*this);
    // Dropped before the list is cleared, so that pending lines of the previous text are not cut
    // just to be thrown away.
    fLinesPending = false;
    platform::TStringList::Clear();
    fJoined = LinesText(text);
    fJoinedKnown = true;
    // Empty text has no lines to cut, and the cleared list already stands for it.
    fLinesPending = !fJoined.empty();
}

// Moves the pending text into the base list. It is const because the reading members need it too;
// what a caller sees of the object stays the same.
void TSQLTextLines::CutLines() const {
    if (!fLinesPending) return;
    // Reset before the base is filled, so that an override reached from there returns from
    // CutLines at once instead of starting over.
    fLinesPending = false;
    auto* self = const_cast<TSQLTextLines*>(this);
    Restore<bool> keep(self->fKeepJoined, true);
    // Cutting is no change of the text, so both events are silenced; otherwise reading Count()
    // would reach SQLChanged and unprepare the statement.
    Restore<platform::TNotifyEvent> quietChanging(self->OnChanging, nullptr);
    Restore<platform::TNotifyEvent> quietChange(self->OnChange, nullptr);
    self->platform::TStringList::SetText(fJoined);
}

// Drops the kept text before the listeners run, so that SQLChanged, reading JoinedText, gets the
// new lines. With fKeepJoined set the kept text is already the right one.
void TSQLTextLines::Changed() {
    if (!fKeepJoined) fJoinedKnown = false;
    platform::TStringList::Changed();
}

// This override and those below cut the pending lines first, because until then the base list is
// empty and indexes into it would fail.
int TSQLTextLines::Count() const {
    CutLines();
    return platform::TStringList::Count();
}

String TSQLTextLines::Strings(int index) const {
    CutLines();
    return platform::TStringList::Strings(index);
}

void TSQLTextLines::SetStrings(int index, const String& s) {
    CutLines();
    platform::TStringList::SetStrings(index, s);
}

platform::TObject* TSQLTextLines::Objects(int index) const {
    CutLines();
    return platform::TStringList::Objects(index);
}

void TSQLTextLines::SetObjects(int index, platform::TObject* obj) {
    CutLines();
    platform::TStringList::SetObjects(index, obj);
}

int TSQLTextLines::Add(const String& s) {
    CutLines();
    return platform::TStringList::Add(s);
}

int TSQLTextLines::AddObject(const String& s, platform::TObject* obj) {
    CutLines();
    return platform::TStringList::AddObject(s, obj);
}

void TSQLTextLines::Insert(int index, const String& s) {
    CutLines();
    platform::TStringList::Insert(index, s);
}

void TSQLTextLines::Delete(int index) {
    CutLines();
    platform::TStringList::Delete(index);
}

void TSQLTextLines::Clear() {
    CutLines();  // so that clearing kept lines is reported as a change
    platform::TStringList::Clear();
}

void TSQLTextLines::Exchange(int index1, int index2) {
    CutLines();
    platform::TStringList::Exchange(index1, index2);
}

int TSQLTextLines::IndexOf(const String& s) const {
    CutLines();
    return platform::TStringList::IndexOf(s);
}

bool TSQLTextLines::Find(const String& s, int& index) const {
    CutLines();
    return platform::TStringList::Find(s, index);
}

void TSQLTextLines::Sort() {
    CutLines();
    platform::TStringList::Sort();
}

void TSQLTextLines::CustomSort(const platform::TStringListSortCompare& compare) {
    CutLines();
    platform::TStringList::CustomSort(compare);
}

// ---------------------------------------------------------------------------------------
// Life cycle

TCustomDASQL::TCustomDASQL(platform::TComponent* owner) : platform::TComponent(owner) {
    FSQL = std::make_unique<TSQLTextLines>();
    FSQL->OnChange = [this](platform::TObject*) { SQLChanged(); };
    FParams = std::make_unique<TDAParams>(this);
    FMacros = std::make_unique<TMacros>(this);
    // Gets the changed macro, or null when the change is not tied to one macro; with null the test
    // for an unused name is skipped and the text is sent again.
    FMacros->SetOnChanged([this](TMacro* macro) {
        // A macro value is part of the final text: the driver must get it again.
        if (FLockMacros) return;
        // An open dataset whose text never names the macro keeps its rows.
        if (macro && FDataSet && FDataSet->GetActive() &&
            FSQL->Text().find(u"&" + macro->Name()) == String::npos)
            return;
        UnPrepare();
        // When CheckSQL finds no driver command it returns early, and the flag stays set until a
        // command has taken the text.
        FSQLModified = true;
        Restore<bool> noScan(FLockMacros, true);
        CheckSQL();
    });
    // Set while the component is being created in the designer; Loaded clears it.
    FDesignCreate = HasState(platform::csDesigning);
}

TCustomDASQL::~TCustomDASQL() {
    // Both handlers go first, so that nothing below can call back into an object that is being
    // taken apart.
    FSQL->OnChange = {};
    FMacros->SetOnChanged({});
    // A destructor must not throw: the server's answer to the unprepare is dropped.
    try {
        UnPrepare();
    } catch (...) {
    }
    // Comes after the unprepare, which still needs the connection to give its use back.
    if (FConnection) FConnection->UnRegisterClient(this);
    FMacros.reset();
    FParams->Clear();
    FParams.reset();
    FSQL.reset();
    // With a dataset the driver command is the one of its record set, so it is freed here only
    // when it is this object's own.
    if (!FDataSet) {
        if (FICommand) platform::Free(FICommand);
        FICommand = nullptr;
    }
}

// The monitor is told here and not in the destructor, while the object is still whole and its
// connection can be asked for the monitor class.
void TCustomDASQL::BeforeDestruction() {
    platform::TComponent::BeforeDestruction();
    if (!FDataSet) SQLMonitorClass().ObjectDestroyed(this);
}

// Makes the temporary collection in which CheckSQL keeps the old values while the parameters are
// rebuilt.
std::unique_ptr<TDAParams> TCustomDASQL::CreateParamsObject() {
    return std::make_unique<TDAParams>(this);
}

void TCustomDASQL::Loaded() {
    platform::TComponent::Loaded();
    FDesignCreate = false;
}

void TCustomDASQL::Notification(platform::TComponent* component, platform::TOperation operation) {
    platform::TComponent::Notification(component, operation);
    if (operation != platform::opRemove) return;
    // The connection is going away: this unprepares, frees the driver command and clears the
    // pointer before it dangles.
    if (component == FConnection) SetConnection(nullptr);
}

// ---------------------------------------------------------------------------------------
// Properties

bool TCustomDASQL::GetPrepared() const {
    // The driver command alone holds the prepared state. Without a command, as before the first
    // use of a connection, the answer is false.
    return FICommand && FICommand->GetPrepared();
}

bool TCustomDASQL::GetExecuting() const {
    return FICommand && FICommand->GetExecuting();
}

void TCustomDASQL::SetConnection(TCustomDAConnection* value) {
    if (value == FConnection) return;
    if (FConnection) {
        // Done while FConnection is still the old one, so that the unprepare and the returned use
        // reach it and not its successor.
        ConnectChange(true);
        FConnection->UnRegisterClient(this);
        FConnection->RemoveFreeNotification(this);
    }
    FConnection = value;
    if (value) {
        value->RegisterClient(this, [this](platform::TObject* sender, bool connecting) {
            ClientConnectEvent(sender, connecting);
        });
        value->FreeNotification(this);
    }
    // Without a command there is nothing to rebind; CheckICommand makes one when it is first
    // needed.
    if (!FICommand) return;
    // A command works with its own driver, so it is replaced when the new connection has another
    // command class. With the same class it is kept, along with its text and descriptors, and just
    // bound to the new connection.
    if (!value || FICommand->CommandClass()->Info() != value->GetICommandClass()->Info()) {
        platform::Free(FICommand);
        FICommand = nullptr;
        if (value) SetICommand(CreateICommand());
        return;
    }
    BindICommand();
}

void TCustomDASQL::SetSQL(const platform::TStrings& value) {
    // Equal text leaves a prepared statement and the parameter values untouched.
    if (FSQL->JoinedText() == value.Text()) return;
    // Joins the clearing and adding done by Assign into one change report, so that the SQL is
    // scanned and sent once.
    auto update = platform::UpdateSection(*FSQL);
    FSQL->Assign(&value);
}

void TCustomDASQL::SetParamCheck(bool value) {
    FParamCheck = value;
    // In the designer the parameters are scanned even with the check off.
    const bool scan = value || HasState(platform::csDesigning);
    if (FICommand) FICommand->SetProp(prScanParams, scan);
    if (scan) CheckSQL();
}

void TCustomDASQL::SetAutoCommit(bool value) {
    FAutoCommit = value;
    if (FICommand) FICommand->SetProp(prAutoCommit, value);
}

void TCustomDASQL::SetNonBlocking(bool value) {
    if (value == FNonBlocking) return;
    FNonBlocking = value;
    if (FICommand) FICommand->SetProp(prNonBlocking, value);
}

void TCustomDASQL::SetStoredProcName(const String& value) {
    FStoredProcName = value;
    if (FICommand) FICommand->SetProp(prIsStoredProc, !value.empty());
    // What was set up for the previous procedure no longer holds; InitProcParams sets the flag
    // again once a call has been built.
    FIsSPInit = false;
}

int32_t TCustomDASQL::GetRowsAffected() {
    if (!FICommand) return 0;
    // Asked of the driver at each call, so the count follows its latest execution; without a
    // command it is 0.
    Variant v;
    FICommand->GetProp(prRowsAffected, v);
    return v.AsInteger();
}

int32_t TCustomDASQL::GetParamsProcessed() {
    if (!FICommand) return 0;
    Variant v;
    FICommand->GetProp(prParamsProcessed, v);
    return v.AsInteger();
}

Variant TCustomDASQL::GetParamValues(const String& name) const {
    return FParams->GetParamValues(name);
}

void TCustomDASQL::SetParamValues(const String& name, const Variant& value) {
    FParams->SetParamValues(name, value);
}

// ---------------------------------------------------------------------------------------
// The driver command

TCRCommand* TCustomDASQL::CreateICommand() {
    TCustomDAConnection* connection = UsedConnection();
    return connection ? connection->CreateICommand() : nullptr;
}

void TCustomDASQL::CheckICommand() {
    // A dataset's command shows its record set's driver command.
    if (FDataSet) return;
    TCustomDAConnection* connection = UsedConnection();
    if (!connection) return;
    // A command of the same driver is kept; one of another driver is replaced, and SetICommand
    // passes its settings, handlers and text on to the new one.
    if (FICommand && FICommand->CommandClass()->Info() == connection->GetICommandClass()->Info())
        return;
    if (FICommand) platform::Free(FICommand);
    FICommand = nullptr;
    SetICommand(CreateICommand());
}

// Gives a new command what this object holds, since it starts without settings, handlers or text.
// The text goes last, when the scan flag is set and the macros use the command's parser class.
void TCustomDASQL::SetICommand(TCRCommand* value) {
    FICommand = value;
    if (!value) return;
    if (!FDataSet) BindICommand();
    value->SetProp(prAutoCommit, FAutoCommit);
    value->SetAfterExecute([this](bool result) { DoAfterExecute(result); });
    platform::TComponent* owner = Owner();
    // A command owned by a dataset or a connection presents that owner to the driver as its
    // component; otherwise it presents itself.
    const bool ownerServes = owner && (owner->InheritsFrom(platform::TDataSet::StaticClassInfo()) ||
                                       owner->InheritsFrom(TCustomDAConnection::StaticClassInfo()));
    value->SetComponent(ownerServes ? static_cast<platform::TObject*>(owner) : this);
    value->SetProp(prScanParams, FParamCheck);
    value->SetProp(prIsStoredProc, !FStoredProcName.empty());
    value->SetReadParams([this] { ReadParams(); });
    FMacros->SetParserClass(value->GetParserClass());
    SetICommandSQL();
}

void TCustomDASQL::BindICommand() {
    if (!FICommand) return;
    TCustomDAConnection* connection = UsedConnection();
    TCRConnection* driver = connection ? connection->GetIConnection() : nullptr;
    // Without a driver connection both links are set to null, so the command does not hold on to
    // one it had before.
    FICommand->SetConnection(driver);
    // One transaction per connection: the driver connection's own.
    FICommand->SetTransaction(driver ? driver->GetInternalTransaction() : nullptr);
}

// Sends the final text in one of three ways: with the parameter scan switched off while
// FLockScanParams is set, by the short path for text already found to have no parameters, or with
// a full scan.
void TCustomDASQL::SetICommandSQL() {
    if (!FICommand) return;
    const String text = !FSQL->JoinedText().empty() ? FinalSQL() : String();
    if (FLockScanParams) {
        FICommand->SetProp(prDisableParamScan, true);
        // A guard, so that the scan is switched on again even when SetSQL throws.
        ScopeExit scanAgain([this] { FICommand->SetProp(prDisableParamScan, false); });
        FICommand->SetSQL(text);
    } else if (fLexedWithoutParams && FMacros->Count() == 0) {
        // Macro values were not in the text that was lexed.
        FICommand->SetSQLWithoutParams(text);
    } else {
        FICommand->SetSQL(text);
    }
    // Cleared only after the driver has taken the text: if SetSQL throws, the flag keeps its value
    // and AssembleSQL can try again.
    FSQLModified = false;
}

// ---------------------------------------------------------------------------------------
// SQL text

String TCustomDASQL::FinalSQL() {
    // Trimming and macro expansion work on a copy, so the user's lines keep their macro names and
    // can be expanded again with other values.
    String text = platform::Trim(FSQL->JoinedText());
    FollowCommandLexer();
    if (FMacros->Count() > 0) FMacros->Expand(text);
    return text;
}

void TCustomDASQL::ScanMacros() {
    FollowCommandLexer();
    FMacros->Scan(FSQL->JoinedText());
}

// Run before each scan and expansion, since the driver command may have been made or replaced in
// the meantime and its parser class decides how the text is read.
void TCustomDASQL::FollowCommandLexer() {
    if (FICommand) FMacros->SetParserClass(FICommand->GetParserClass());
}

void TCustomDASQL::SQLChanged() {
    UnPrepare();
    if (!FLockMacros) {
        // The scan changes the macro collection, and without the lock those changes would come
        // back through the macro handler and send the text too early.
        Restore<bool> quiet(FLockMacros, true);
        ScanMacros();
    }
    // While this lock is set, the text is a procedure call that the driver itself has just built.
    // Sending it back would rebuild the parameters, and clearing the name would turn the procedure
    // into plain SQL.
    if (!FLockAssembleSQL) {
        FSQLModified = true;
        CheckSQL();
        SetStoredProcName(String());
    }
}

void TCustomDASQL::CheckSQL() {
    // A command that CheckICommand makes now has received the text in SetICommand already, so only
    // one that existed before is sent it below.
    const bool had = FICommand != nullptr;
    CheckICommand();
    if (!FICommand) return;
    if (had) SetICommandSQL();
    if ((FParamCheck || HasState(platform::csDesigning)) && !FLockScanParams) {
        // CreateParams empties the collection, so the old values are kept aside first. When ":a"
        // becomes ":a, :b", a gets its value and bound state back, while b starts as a new
        // parameter.
        std::unique_ptr<TDAParams> old = CreateParamsObject();
        old->Assign(FParams.get());
        CreateParams();
        FParams->AssignValues(old.get());
        // Assigning sets a value even where the old one was never given: it stays unbound.
        for (int i = 0; i < FParams->Count(); ++i) {
            TDAParam* param = FParams->Items(i);
            // A name that the old text did not have finds nothing here, and the parameter keeps
            // the state it was created with.
            if (auto* before = old->FindParam(param->GetName()))
                param->SetBound(before->GetBound());
        }
    }
}

// Sends text still waiting and, for a single execution of a stored procedure, lets the driver
// build the call again where that is required. Batches keep the call they have.
void TCustomDASQL::AssembleSQL(int iters) {
    if (FSQLModified) SetICommandSQL();
    if (iters != 1 || FStoredProcName.empty() || !NeedRecreateProcCall()) return;
    const String before = FICommand->GetSQL();
    FICommand->CreateProcCall(FStoredProcName, false, FStoredProcIsQuery);
    // The same call text means that the prepared statement still fits; only a different text is
    // worth an unprepare and a new prepare.
    if (FICommand->GetSQL() == before) return;
    const bool wasPrepared = GetPrepared();
    if (wasPrepared) UnPrepare();
    {
        // Without the lock, SQLChanged would take the new lines for user SQL and clear
        // FStoredProcName.
        Restore<bool> lock(FLockAssembleSQL, true);
        FSQL->SetText(FICommand->GetUserSQL());
    }
    if (wasPrepared) Prepare();
}

// ---------------------------------------------------------------------------------------
// Connection use

TDATransaction* TCustomDASQL::UsedTransaction() {
    TCustomDAConnection* connection = UsedConnection();
    if (!connection) return nullptr;
    // A transaction assigned here counts only on a connection that supports several; otherwise it
    // is passed over for the connection's own.
    if (connection->IsMultipleTransactionsSupported() && FTransaction) return FTransaction;
    return connection->UsedTransaction();
}

void TCustomDASQL::GainUsedTransaction(bool noConnectCheck) {
    TDATransaction* t = UsedTransaction();
    if (!t) throw platform::EDatabaseError(String(STransactionNotAssigned));
    t->UseForStatement(noConnectCheck);
    if (FICommand && t->GetITransaction()) FICommand->SetTransaction(t->GetITransaction());
}

void TCustomDASQL::ReleaseUsedTransaction() {
    if (TDATransaction* t = UsedTransaction()) t->ReleaseTransaction();
}

// Readies the connection, the driver command and the transaction for a statement. After a call
// with noConnectCheck true, the caller owes one EndConnection.
void TCustomDASQL::BeginConnection(bool noConnectCheck) {
    TCustomDAConnection* connection = UsedConnection();
    if (!connection) throw platform::EDatabaseError(String(SConnectionNotDefined));
    connection->CheckImplicitConnect();
    // InternalConnect takes a use even of an open connection, which InternalDisconnect gives back;
    // the other branch merely opens a closed one.
    if (noConnectCheck)
        connection->InternalConnect();
    else if (!connection->GetConnected())
        connection->Connect();
    // If a later step throws, the use just taken is returned here, because the caller's own guard
    // does not exist yet.
    ScopeExit release(platform::QuietOnUnwind([&] {
        if (noConnectCheck) connection->InternalDisconnect();
    }));
    // SetConnection registered this object with FConnection. With FConnection null the connection
    // came from elsewhere and does not know this object, so it is registered below.
    fUnknownToConnection = !FConnection;
    CheckICommand();
    if (connection->IsMultipleTransactionsSupported()) GainUsedTransaction(noConnectCheck);
    if (fUnknownToConnection) connection->RegisterClient(this);
    // A reconnect or a pooled connection may have brought another driver connection.
    BindICommand();
    release.Release();
}

void TCustomDASQL::EndConnection() {
    TCustomDAConnection* connection = UsedConnection();
    if (!connection) return;
    // The transaction is given back first, while the connection is still held, since
    // InternalDisconnect may close the session.
    if (connection->IsMultipleTransactionsSupported()) ReleaseUsedTransaction();
    connection->InternalDisconnect();
}

// Called before the connection is replaced or lost. The statement is unprepared first, then the
// BLOBs held by the parameters are cut from the session but keep their data.
void TCustomDASQL::ConnectChange(bool /*disconnecting*/) {
    UnPrepare();
    FParams->DisconnectObjects();
    TCustomDAConnection* connection = UsedConnection();
    if (connection && connection->GetOptions().GetDisconnectedMode()) FIsSPInit = false;
}

void TCustomDASQL::ClientConnectEvent(platform::TObject* /*sender*/, bool connecting) {
    // Only the loss of a connection needs work; a new driver connection is picked up by
    // BeginConnection at the next use.
    if (!connecting) ConnectChange(true);
}

// ---------------------------------------------------------------------------------------
// Prepare and execute

void TCustomDASQL::InternalPrepare() {
    // Preparing needs the names, types and sizes in the descriptors, but not the values, which
    // Execute writes.
    WriteParams(false);
    FICommand->Prepare();
}

void TCustomDASQL::InternalUnPrepare() {
    FICommand->Unprepare();
}

void TCustomDASQL::Prepare() {
    if (GetPrepared()) return;
    BeginConnection(true);
    ScopeExit release(platform::QuietOnUnwind([this] { EndConnection(); }));
    const bool traced = SQLMonitorActive();
    int messageID = 0;
    if (traced) SQLMonitorClass().SQLPrepare(this, FinalSQL(), FParams.get(), messageID, true);
    InternalPrepare();
    // From here on the prepared statement holds the use of the connection, until UnPrepare gives
    // it back.
    release.Release();
    // Closes the trace on the early return below as well as at the end.
    ScopeExit after([&] {
        if (traced) SQLMonitorClass().SQLPrepare(this, FinalSQL(), FParams.get(), messageID, false);
    });
    Variant describes;
    FICommand->GetProp(prPrepareDescribesParams, describes);
    if (!describes.AsBoolean()) return;
    TParamDescs& descs = FICommand->GetParams();
    // The descriptors now come from the prepared statement; the lock keeps a text change from
    // scanning the SQL and replacing them.
    Restore<bool> quiet(FLockScanParams, true);
    auto update = platform::UpdateSection(*FParams);
    // Parameters are refilled by position: with two parameters and three descriptors a third is
    // added, and with three and two the last is deleted below.
    for (int i = 0; i < descs.Count(); ++i) {
        TDAParam* param =
            i < FParams->Count() ? FParams->Items(i) : static_cast<TDAParam*>(FParams->Add());
        AssignParamDesc(*param, *descs.GetItems(i));
    }
    while (FParams->Count() > descs.Count()) FParams->Delete(FParams->Count() - 1);
}

void TCustomDASQL::UnPrepare() {
    if (!GetPrepared()) return;
    // A guard, so that the use taken by Prepare goes back even when the driver's unprepare throws.
    ScopeExit release([this] { EndConnection(); });
    InternalUnPrepare();
}

void TCustomDASQL::Execute(int iters, int offset) {
    // A call during a running execution returns without doing anything and without an error.
    if (GetExecuting()) return;
    // Kept in members because the results are read later, in the after-execute call, where
    // AssignParamDescValue needs the range to find the array elements.
    FBatchIters = iters;
    FBatchOffset = offset;
    BeginConnection(true);
    // Marks the use as owed; ReleaseUse clears the mark, so that the after-execute call and the
    // guard cannot both give it back.
    fUseHeld = true;
    // Whatever fails before the driver's after-execute call gives the use back here.
    ScopeExit release(platform::QuietOnUnwind([this] { ReleaseUse(); }));
    // Asked once and remembered, so that the start and end events come as a pair even if FDebug
    // changes in between.
    const bool traced = SQLMonitorActive();
    int messageID = 0;
    if (traced) SQLMonitorClass().SQLExecute(this, FinalSQL(), FParams.get(), {}, messageID, true);
    if (FChangeCursor && GetNonBlocking() && ChangeCursorHook()) ChangeCursorHook()(BusyCursorCode);
    // Runs before the parameters are written, so that values set by the user's handler are still
    // sent.
    DoBeforeExecute();
    WriteParams(true);
    AssembleSQL(iters);
    InternalExecute(iters, offset);
    // The after-execute call is now the one to give the use back; for a non-blocking command that
    // may be after this method has returned.
    release.Release();
    if (traced) SQLMonitorClass().SQLExecute(this, FinalSQL(), FParams.get(), {}, messageID, false);
}

const TCustomDASQLMonitorClass& TCustomDASQL::SQLMonitorClass() {
    TCustomDAConnection* connection = UsedConnection();
    return connection ? connection->SQLMonitorClass() : CustomDASQLMonitorClass();
}

bool TCustomDASQL::SQLMonitorActive() {
    return !FLockDebug && (FDebug || SQLMonitorClass().HasMonitor());
}

// Runs the command and repeats it after a connection loss that was repaired. The caller must
// already hold a use of the connection.
void TCustomDASQL::InternalExecute(int iters, int offset) {
    TCustomDAConnection* connection = UsedConnection();
    // The cause pushed here is the one that the fail-over handler below tests for; the guard takes
    // it off again on return and on error.
    connection->PushOperation(clExecute, connection->IsFailOverAllowed());
    ScopeExit pop([connection] { connection->PopOperation(); });
    // A failed attempt gives its use back before it is repeated; in DisconnectedMode that
    // would close the session the reconnect has just opened, so a repeat holds one more.
    TDAConnectionOptions& options = connection->GetOptions();
    const bool holdForRepeat = options.GetLocalFailover() && options.GetDisconnectedMode();
    if (holdForRepeat) connection->InternalConnect();
    ScopeExit releaseHeld(platform::QuietOnUnwind([connection, holdForRepeat] {
        if (holdForRepeat) connection->InternalDisconnect();
    }));
    // Left by the return after a successful execution or by a throw; only a handled fail-over goes
    // round again.
    for (;;) {
        try {
            // A parameter with a value array forces a batch even for one iteration, since a plain
            // execution takes one value per parameter.
            if (iters != 1 || offset != 0 ||
                (FParams->Count() > 0 && FParams->GetValueCount() > 1)) {
                FICommand->ExecuteBatch(iters, offset);
            } else {
                // Set back explicitly, because an earlier batch may have left another range in the
                // command.
                FICommand->SetProp(prBatchIters, 1);
                FICommand->SetProp(prBatchOffset, 0);
                FICommand->Execute();
            }
            return;
        } catch (const EDAError& e) {
            // A prepared statement dies with its server session: the session the connection
            // may have come back with knows nothing of it, so it is prepared anew when asked.
            if (e.IsFatalError() && GetPrepared()) {
                // An error of the unprepare itself is swallowed, so that the caller gets the fatal
                // error that came first.
                try {
                    UnPrepare();
                } catch (const platform::Exception&) {
                }
            }
            throw;
        } catch (const EFailOver& e) {
            // Only a loss during the execution itself is answered by a repeat; one with another
            // cause is passed on.
            if (e.GetConnLostCause() != clExecute) throw;
            connection->RestoreAfterFailOver();
            // The failed attempt gave its use back through the after-execute call.
            if (!fUseHeld) {
                connection->InternalConnect();
                fUseHeld = true;
            }
            // After the repair the connection may hold another driver connection, and the command
            // must not run on the lost one.
            BindICommand();
        }
    }
}

void TCustomDASQL::ReleaseUse() {
    if (!fUseHeld) return;
    // Cleared before the call, so that a nested call, or a second one after EndConnection threw,
    // does not return the use twice.
    fUseHeld = false;
    EndConnection();
}

void TCustomDASQL::DoBeforeExecute() {
    if (FBeforeExecute) FBeforeExecute(this);
}

// Called by the driver command when an execution has ended, with result telling whether it
// succeeded. It reads the results, settles the transaction, gives the use back and then calls the
// user's handler, in that order.
void TCustomDASQL::DoAfterExecute(bool result) {
    TCustomDAConnection* connection = UsedConnection();
    ScopeExit release(platform::QuietOnUnwind([this] { ReleaseUse(); }));
    if (result) {
        // Output values and the last inserted id are read while the connection is still held.
        // After a failure both are left as they were.
        ReadParams();
        TCRConnection* driver = connection ? connection->GetIConnection() : nullptr;
        if (driver) {
            Variant id;
            driver->GetProp(prLastInsertId, id);
            FLastInsertId = id.AsInt64();
        }
    }
    if (connection) {
        // The commit needs the automatic mode on both sides: switched off on the connection or on
        // this command, it does not take place.
        const bool needCommit = connection->GetAutoCommit() && FAutoCommit;
        if (connection->GetOptions().GetDisconnectedMode() && connection->GetConnected())
            connection->DetectInTransaction(!needCommit);
        if (connection->IsMultipleTransactionsSupported())
            if (TDATransaction* t = UsedTransaction()) t->AutoCommitTransaction(needCommit);
    }
    release.Release();
    ReleaseUse();
    // Comes last, so that the handler finds the transaction settled and the use returned, and an
    // exception from it cannot leave the connection held.
    if (FAfterExecute) FAfterExecute(this, result);
}

void TCustomDASQL::BreakExec() {
    if (FICommand) FICommand->BreakExec();
}

// Waits at most timeOut seconds, or without limit for 0, and tells whether the execution has
// ended.
bool TCustomDASQL::WaitExecuting(int timeOut) {
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::seconds(timeOut);
    while (GetExecuting()) {
        // Tested between two looks at the flag, so the wait can overrun: with a limit of 2, false
        // comes at the first look after 2 seconds or more, later if a message handler takes long.
        if (timeOut != 0 && std::chrono::steady_clock::now() - start >= limit) return false;
        if (platform::IMessageLoop* loop = platform::MessageLoop())
            loop->ProcessMessages();
        else
            std::this_thread::sleep_for(ExecutingPollInterval);
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Stored procedures

void TCustomDASQL::InitProcParams(const String& name, bool needDescribe, bool isQuery) {
    if (name.empty()) throw platform::EDatabaseError(String(SStoredProcNotDefined));
    // Must come before the lines and FIsSPInit are set below, because it resets that flag.
    SetStoredProcName(name);
    BeginConnection(true);
    // The use is needed just for building the call, so it goes back on success as well as on
    // error.
    ScopeExit release([this] { EndConnection(); });
    if (needDescribe) {
        // With needDescribe the parameters come from the driver's description of the procedure,
        // and CreateParams replaces the present collection, values included.
        FICommand->CreateProcCall(name, true, isQuery);
        CreateParams();
    } else if (FICommand->ForceCreateSPParams() && !FIsSPInit) {
        // Here the parameters are written after the call is built, so that their settings end up
        // in its descriptors; in the last branch they are written before, so that the call is
        // built with them in place.
        FICommand->CreateProcCall(name, false, isQuery);
        WriteParams(false);
    } else {
        WriteParams(false);
        FICommand->CreateProcCall(name, false, isQuery);
    }
    {
        // Keeps SQLChanged from clearing the name set above when the driver's call text becomes
        // the SQL lines.
        Restore<bool> lock(FLockAssembleSQL, true);
        FSQL->SetText(FICommand->GetUserSQL());
    }
    FStoredProcIsQuery = isQuery;
    // Set last, so that a failure on the way leaves the procedure marked as not set up.
    FIsSPInit = true;
}

void TCustomDASQL::CreateProcCall(const String& name, bool needDescribe, bool isQuery) {
    InitProcParams(name, needDescribe, isQuery);
}

TDAParam* TCustomDASQL::FindResultParam() {
    // Searched from the end: of several result parameters the last one is found, and without one
    // the answer is null.
    for (int i = FParams->Count() - 1; i >= 0; --i)
        if (FParams->Items(i)->GetParamType() == platform::ptResult) return FParams->Items(i);
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Parameters to and from the driver

void TCustomDASQL::CreateParams() {
    if (FICommand) CreateParams(*FParams, FICommand->GetParams());
}

void TCustomDASQL::CreateParams(TDAParams& params, TParamDescs& paramDescs) {
    auto update = platform::UpdateSection(params);
    // The old parameters go together with their values; a caller that wants to keep them must copy
    // them first, as CheckSQL does.
    params.Clear();
    for (int i = 0; i < paramDescs.Count(); ++i) {
        auto* param = static_cast<TDAParam*>(params.Add());
        AssignParamDesc(*param, *paramDescs.GetItems(i));
    }
}

String TCustomDASQL::ParseSQL(const String& sql, TDAParams* params, const String& renamePrefix) {
    CheckICommand();
    // The descriptors are local, so parsing a foreign text does not disturb those of the command.
    // Without params the driver gets null and only the converted text is returned.
    TParamDescs descs;
    String parsed = FICommand->ParseSQL(sql, params ? &descs : nullptr, renamePrefix);
    if (params) CreateParams(*params, descs);
    // The placeholders the driver recorded must not point at the descriptors that go now.
    TDAParamsInfo& placeholders = FICommand->GetParamsInfo();
    for (int i = 0; i < placeholders.Count(); ++i)
        if (descs.IndexOf(placeholders.Items(i)->ParamRef) >= 0)
            placeholders.Items(i)->ParamRef = nullptr;
    return parsed;
}

void TCustomDASQL::AssignParamDesc(TDAParam& param, TParamDesc& paramDesc) {
    param.SetName(paramDesc.GetName());
    // A descriptor without a type leaves the parameter's type alone, which keeps one that the user
    // has set.
    if (paramDesc.GetDataType() != dtUnknown)
        param.SetDataType(GetFieldTypeMapClass()->GetFieldType(paramDesc.GetDataType()));
    param.SetParamType(platform::TParamType(paramDesc.GetParamType()));
    param.SetSize(paramDesc.GetSize());
}

void TCustomDASQL::WriteParams(bool writeValues) {
    TParamDescs& descs = FICommand->GetParams();
    // After a change by the user the positions may no longer agree: parameters b, a against
    // descriptors a, b must be matched by name, or the values would be swapped.
    const bool byName = FParams->GetParamsChangeType() == ctUsers;
    for (int i = 0; i < FParams->Count(); ++i) {
        TDAParam* param = FParams->Items(i);
        TParamDesc* desc = nullptr;
        if (byName && !param->GetName().empty())
            desc = descs.FindParam(param->GetName());
        else if (i < descs.Count())
            desc = descs.GetItems(i);
        // A parameter without a counterpart gets a new descriptor at the driver command.
        if (!desc) desc = FICommand->AddParam();
        AssignParam(*desc, *param);
        if (writeValues) AssignParamValue(*desc, *param);
    }
    // When matched by position, descriptors past the last parameter belong to nothing: with three
    // of them and two parameters the third goes. Matched by name, the surplus may be anywhere, so
    // none is deleted.
    if (!byName)
        while (descs.Count() > FParams->Count()) descs.Delete(descs.Count() - 1);
    // From now on parameters and descriptors are paired by position, until the type is set to
    // ctUsers again.
    FParams->SetParamsChangeType(ctGenerated);
}

void TCustomDASQL::AssignParam(TParamDesc& paramDesc, TDAParam& param) {
    const platform::TFieldType type = param.GetDataType();
    paramDesc.SetName(param.GetName());
    paramDesc.SetDataType(GetFieldTypeMapClass()->GetDataType(type, param.GetSubDataType()));
    paramDesc.SetSubDataType(param.GetSubDataType());
    paramDesc.SetNational(param.GetNational());
    paramDesc.SetEncryptor(param.GetEncryptor());
    paramDesc.SetParamType(TParamDirection(param.GetParamType()));
    paramDesc.SetIsBound(param.GetBound());
    paramDesc.SetArraySize(param.GetValueCount());
    int32_t size = param.GetSize();
    // A size of 0 means that none was given; for types of variable length one must be found before
    // the driver binds the value.
    if (size == 0 && IsStringParamType(type)) {
        const platform::TParamType direction = param.GetParamType();
        const bool input = direction == platform::ptInput ||
                           (direction == platform::ptUnknown && !IsInOutParamSupported());
        // Only a single value that is purely input can be measured. An output may come back
        // longer, and an array may hold longer elements, so these take the driver's maximum below.
        if (input && param.GetValueCount() == 1) {
            const Variant value = param.GetValue();
            if (IsByteArray(value))
                size = int32_t(param.GetAsBytes().size());
            else if (platform::VarIsStr(value))
                size = int32_t(param.GetAsAnsiString().size());
            // At least 1, so that an empty or null value does not fall through to the maximum:
            // "abc" gives 3, "" gives 1.
            size = std::max(size, 1);
        }
        if (size == 0) {
            TCustomDAConnection* connection = UsedConnection();
            size = paramDesc.GetMaxStringSize(connection ? connection->GetIConnection() : nullptr);
        }
    }
    paramDesc.SetSize(size);
}

void TCustomDASQL::AssignParamValue(TParamDesc& paramDesc, TDAParam& param) {
    TCustomDAConnection* connection = UsedConnection();
    const bool convertEOL = connection && connection->GetConvertEOL();
    const platform::TFieldType type = param.GetDataType();
    const platform::TParamType direction = param.GetParamType();
    if (param.GetValueCount() > 1) {
        // The descriptor reads the parameter's own array in place, uncopied: the parameter
        // outlives the execution that reads it.
        paramDesc.SetValue(param.GetValueArray());
        return;
    }
    if (param.IsBlobDataType(type)) {
        TBlob* blob = param.GetAsBlobRef();
        if (blob && convertEOL && IsMemoParamType(type, IsBlobAsMemo()) &&
            (direction == platform::ptInput || direction == platform::ptUnknown))
            blob->RemoveCR();
        paramDesc.SetObject(blob);
        // Set apart from the object, because a null parameter can still have a BLOB object.
        paramDesc.SetNull(param.GetIsNull());
        return;
    }
    paramDesc.SetConvertEOL(convertEOL);
    if (direction != platform::ptUnknown && direction != platform::ptInput &&
        direction != platform::ptInputOutput) {
        // An output or result parameter sends null, so that a value left from an earlier execution
        // does not go to the server.
        paramDesc.SetValue(Variant::Null());
        return;
    }
    Variant value = param.GetValue();
    // The date part is the whole days towards zero: a moment before 1899-12-30 counts its
    // time below its day, which rounding down would turn into the day before.
    if (type == platform::ftDate && !value.IsNull() && !value.IsEmpty())
        value = platform::VarFromDateTime(std::trunc(param.GetAsDateTime()));
    else if (platform::VarIsStr(value) &&
             (paramDesc.GetDataType() == dtBytes || paramDesc.GetDataType() == dtVarBytes)) {
        // Text given for a byte parameter is turned into a byte array, the form that matches the
        // descriptor's type.
        const std::vector<uint8_t> bytes = param.GetAsBytes();
        value = platform::VarArrayOfBytes(bytes.data(), bytes.size());
    }
    paramDesc.SetValue(value);
}

// Copies output values from the descriptors to the parameters. Both the driver's callback and
// DoAfterExecute call it, and the driver's flag, cleared at the end, makes the second call do
// nothing.
void TCustomDASQL::ReadParams() {
    if (!FICommand) return;
    Variant canRead;
    FICommand->GetProp(prCanReadParams, canRead);
    if (!canRead.AsBoolean()) return;
    TParamDescs& descs = FICommand->GetParams();
    for (int i = 0; i < FParams->Count(); ++i) {
        TDAParam* param = FParams->Items(i);
        const platform::TParamType direction = param->GetParamType();
        // A parameter of unknown direction counts as input unless the driver supports parameters
        // that go both ways.
        if (direction == platform::ptInput ||
            (direction == platform::ptUnknown && !IsInOutParamSupported()))
            continue;
        // The name is tried first; the position serves for parameters without a name or with one
        // the driver does not know.
        TParamDesc* desc = param->GetName().empty() ? nullptr : descs.FindParam(param->GetName());
        if (!desc && i < descs.Count()) desc = descs.GetItems(i);
        if (desc) AssignParamDescValue(*param, *desc);
    }
    FICommand->SetProp(prCanReadParams, false);
}

void TCustomDASQL::AssignParamDescValue(TDAParam& param, TParamDesc& paramDesc) {
    const platform::TFieldType type = param.GetDataType();
    if (param.GetValueCount() > 1) {
        // The driver counts its items from 0, the array from the batch offset: with 3 iterations
        // from offset 2, items 0 to 2 go to elements 2 to 4. An element past the array raises an
        // error in GetParamValue.
        for (int i = 0; i < FBatchIters; ++i)
            param.GetParamValue(FBatchOffset + i)->SetValue(paramDesc.GetItemValue(i));
        return;
    }
    if (param.IsBlobDataType(type) && paramDesc.IsObjectValue()) {
        auto* blob = dynamic_cast<TBlob*>(paramDesc.GetObject());
        // An object that is not a BLOB cannot be shared by the parameter, which is then cleared.
        if (!blob) {
            param.Clear();
            return;
        }
        // The parameter shares the driver's BLOB instead of copying it, so adding the CRs below
        // changes the one object that both see.
        param.SetAsBlobRef(blob);
        TCustomDAConnection* connection = UsedConnection();
        if (connection && connection->GetConvertEOL() && IsMemoParamType(type, IsBlobAsMemo()))
            blob->AddCR();
        return;
    }
    param.SetValue(paramDesc.GetNull() ? Variant::Null() : paramDesc.GetValue());
}

// ---------------------------------------------------------------------------------------
// Assignment and stored entries

void TCustomDASQL::AssignTo(platform::TPersistent* dest) const {
    if (!dest->InheritsFrom(TCustomDASQL::StaticClassInfo())) {
        platform::TComponent::AssignTo(dest);
        return;
    }
    auto* d = static_cast<TCustomDASQL*>(dest);
    d->SetConnection(FConnection);
    d->SetParamCheck(FParamCheck);
    // Setting the text runs SQLChanged on the target, which scans for macros and parameters and
    // clears the procedure name; macros, parameters and name must therefore be copied after it.
    d->FSQL->SetText(FSQL->JoinedText());
    // Before the parameters, because a macro change can make the target rebuild its parameter
    // collection.
    d->FMacros->Assign(FMacros.get());
    d->FParams->Assign(FParams.get());
    d->FDebug = FDebug;
    d->SetAutoCommit(FAutoCommit);
    d->SetStoredProcName(FStoredProcName);
    d->FStoredProcIsQuery = FStoredProcIsQuery;
}

void TCustomDASQL::DefineProperties(platform::TFiler* filer) {
    platform::TComponent::DefineProperties(filer);
    const auto* ancestor = dynamic_cast<const TCustomDASQL*>(filer->Ancestor());
    DefineParamsEntry(filer, u"ParamData", *FParams, ancestor ? ancestor->FParams.get() : nullptr);
    DefineMacrosEntry(filer, u"MacroData", *FMacros, ancestor ? ancestor->FMacros.get() : nullptr);
    // Written only when there is a name; reading goes through the setter, so that an existing
    // driver command learns of it too.
    filer->DefineProperty(
        u"CommandStoredProcName",
        [this](const Variant& value) { SetStoredProcName(value.AsString()); },
        [this] { return Variant(FStoredProcName); }, !FStoredProcName.empty());
    // Written only when true, so a missing entry leaves the flag as it is.
    filer->DefineProperty(
        u"StoredProcIsQuery",
        [this](const Variant& value) { FStoredProcIsQuery = value.AsBoolean(); },
        [this] { return Variant(FStoredProcIsQuery); }, FStoredProcIsQuery);
}

// ---------------------------------------------------------------------------------------
// Data source

TCRDataSource::TCRDataSource(platform::TComponent* owner) : platform::TDataSource(owner) {
    FDesignCreate = HasState(platform::csDesigning);
}

void TCRDataSource::Loaded() {
    platform::TDataSource::Loaded();
    FDesignCreate = false;
}

void TCRDataSource::AssignTo(platform::TPersistent* dest) const {
    // Accepts a plain data source as target too, because the three properties copied below belong
    // to the base class; other targets are left to the base.
    if (!dest->InheritsFrom(platform::TDataSource::StaticClassInfo())) {
        platform::TDataSource::AssignTo(dest);
        return;
    }
    auto* d = static_cast<platform::TDataSource*>(dest);
    d->SetDataSet(GetDataSet());
    d->SetAutoEdit(GetAutoEdit());
    d->SetEnabled(GetEnabled());
}

}  // namespace dal
