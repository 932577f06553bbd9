/*
 * Turns database activity into trace messages. The class-side methods forward each call to the
 * active monitor; without one, prepare, unprepare and execute fall back to the debug hook and the
 * others do nothing. The monitor drops calls whose trace flag is off, builds the text and delivers
 * it to the debug dialog hook, the DBMonitor client or the OnSQL event. Calls with a `before` flag
 * come in pairs around the operation, and both must get the same messageID variable: the first
 * fills it with the event id that the second sends back.
 */
#include "components/DASQLMonitor.h"

#include "components/DBAccess.h"
#include "components/DBAccessDataSet.h"
#include "components/DBAccessParams.h"
#include "components/DBAccessSQL.h"
#include "components/DBAccessTransaction.h"
#include "components/DBAccessUtils.h"
#include "components/DBMonitorClient.h"
#include "foundation/CRFunctions.h"
#include "platform/DataSetTypes.h"
#include "platform/DateUtils.h"
#include "platform/StringUtils.h"

namespace dal {

namespace {

constexpr const char16_t* CRLF = u"\r\n";
// Eight hex digits hold a 32-bit id and sixteen a 64-bit address, so both print at full width with
// leading zeros.
constexpr int IdDigits = 8;
constexpr int AddressDigits = 16;

bool IsDataSetOrCommand(platform::TObject* obj) {
    return platform::ObjectAs<TCustomDADataSet>(obj) || platform::ObjectAs<TCustomDASQL>(obj);
}

// Null for any other kind of object, and also when the dataset or command has no connection, so
// the result must be tested.
TCustomDAConnection* ConnectionOf(platform::TObject* obj) {
    if (auto* dataSet = platform::ObjectAs<TCustomDADataSet>(obj)) return dataSet->GetConnection();
    if (auto* command = platform::ObjectAs<TCustomDASQL>(obj)) return command->GetConnection();
    return nullptr;
}

bool IsPoolOrManager(platform::TObject* obj) {
    return platform::IsClassByName(obj, "TCRConnectionPool") ||
           platform::IsClassByName(obj, "TCRConnectionPoolManager");
}

String Hex(uint32_t value) {
    return platform::IntToHex(value, IdDigits);
}

// These types get a length in GetParamDataType and quotes in GetParamValue.
bool IsStringType(platform::TFieldType type) {
    return type == platform::ftString || type == platform::ftFixedChar ||
           type == platform::ftWideString || type == platform::ftFixedWideChar;
}

// The object's id: its address, hashed with its name when it is a named component.
uint32_t ObjectIDOf(platform::TObject* obj, const platform::TComponent* component) {
    auto address = reinterpret_cast<uintptr_t>(obj);
    // Without a name the id is the low 32 bits of the address: 0x00007FF612345678 becomes
    // 0x12345678.
    if (!component || component->Name().empty()) return static_cast<uint32_t>(address);
    // The name is part of the key, so renaming a component changes its id.
    String key = platform::IntToHex(address, AddressDigits) + component->Name();
    // The length is in bytes, not characters: 16 digits plus "Query1" are 22 characters, so 44
    // bytes.
    return HashBuffer(key.data(), static_cast<int>(key.size() * sizeof(char16_t)), 0);
}

// A named component gives its name; anything else gives its class and id, such as "TThing
// ($12345678)".
String ObjectNameOf(const platform::TComponent* component, const String& className, uint32_t id) {
    if (component && !component->Name().empty()) return component->Name();
    String name;
    // The 4 covers " ($" and ")", so the appends below need no further allocation.
    name.reserve(className.size() + IdDigits + 4);
    name.append(className).append(u" ($");
    platform::AppendHex(name, id, IdDigits);
    name.push_back(u')');
    return name;
}

// ftBytes and ftVarBytes are not in this set: GetParamValue handles them earlier, taking their
// size from GetAsBytes.
bool IsBlobValueType(platform::TFieldType type) {
    return type == platform::ftBlob || type == platform::ftMemo || type == platform::ftOraBlob ||
           type == platform::ftOraClob || type == platform::ftWideMemo;
}

}  // namespace

// The hook is a function-local static, so it is constructed on first use even when another unit's
// static initializer asks for it. The returned reference serves both to read the hook and to
// install one.
TDAShowDebugProc& ShowDebugHook() {
    static TDAShowDebugProc hook;
    return hook;
}

TDACallStackProc& CallStackHook() {
    static TDACallStackProc hook;
    return hook;
}

// ---------------------------------------------------------------------------------------
// The class side

const TCustomDASQLMonitorClass& CustomDASQLMonitorClass() {
    static const TCustomDASQLMonitorClass instance;
    return instance;
}

void TCustomDASQLMonitorClass::ShowDebug(platform::TObject* obj, const String& sql,
                                         TDAParams* params, const String& caption) {
    // With no hook installed this does nothing, so the callers on the class side need not test for
    // it.
    if (const TDAShowDebugProc& hook = ShowDebugHook()) hook(obj, sql, params, caption);
}

// Trailing blanks are cut for the monitor and the hook alike. Without a monitor only the call
// before the operation reaches the hook, so one prepare shows once, and messageID stays as it was.
void TCustomDASQLMonitorClass::SQLPrepare(platform::TObject* obj, const String& sql,
                                          TDAParams* params, int& messageID, bool before) const {
    String trimmed = platform::TrimRight(sql);
    if (TCustomDASQLMonitor* monitor = GetActiveMonitor())
        monitor->TraceSQLPrepare(obj, trimmed, params, messageID, before, false);
    else if (before)
        ShowDebug(obj, trimmed, params, u"Prepare");
}

// Shares the monitor's prepare routine; the last argument, true here, turns it into an unprepare.
void TCustomDASQLMonitorClass::SQLUnprepare(platform::TObject* obj, const String& sql,
                                            TDAParams* params, int& messageID, bool before) const {
    String trimmed = platform::TrimRight(sql);
    if (TCustomDASQLMonitor* monitor = GetActiveMonitor())
        monitor->TraceSQLPrepare(obj, trimmed, params, messageID, before, true);
    else if (before)
        ShowDebug(obj, trimmed, params, u"Unprepare");
}

// The statement is passed on untrimmed, unlike in SQLPrepare, and an empty caption is shown as
// "Execute".
void TCustomDASQLMonitorClass::SQLExecute(platform::TObject* obj, const String& sql,
                                          TDAParams* params, const String& caption, int& messageID,
                                          bool before) const {
    if (TCustomDASQLMonitor* monitor = GetActiveMonitor())
        monitor->InternalSQLExecute(obj, sql, params, caption, messageID, before);
    else if (before)
        ShowDebug(obj, sql, params, caption.empty() ? String(u"Execute") : caption);
}

// Connect and disconnect share one trace routine, told apart by its last argument.
void TCustomDASQLMonitorClass::DBConnect(platform::TObject* connection, int& messageID,
                                         bool before) const {
    if (TCustomDASQLMonitor* monitor = GetActiveMonitor())
        monitor->TraceConnect(connection, messageID, before, true);
}

void TCustomDASQLMonitorClass::DBDisconnect(platform::TObject* connection, int& messageID,
                                            bool before) const {
    if (TCustomDASQLMonitor* monitor = GetActiveMonitor())
        monitor->TraceConnect(connection, messageID, before, false);
}

void TCustomDASQLMonitorClass::DBError(const EDAError& e) const {
    if (TCustomDASQLMonitor* monitor = GetActiveMonitor()) monitor->TraceError(e);
}

void TCustomDASQLMonitorClass::TRStart(platform::TObject* obj, int& messageID, bool before) const {
    if (TCustomDASQLMonitor* monitor = GetActiveMonitor())
        monitor->InternalTRStart(obj, messageID, before);
}

void TCustomDASQLMonitorClass::TRCommit(platform::TObject* obj, int& messageID, bool before) const {
    if (TCustomDASQLMonitor* monitor = GetActiveMonitor())
        monitor->InternalTRCommit(obj, messageID, before);
}

void TCustomDASQLMonitorClass::TRRollback(platform::TObject* obj, int& messageID,
                                          bool before) const {
    if (TCustomDASQLMonitor* monitor = GetActiveMonitor())
        monitor->InternalTRRollback(obj, messageID, before);
}

void TCustomDASQLMonitorClass::TRCommitRetaining(platform::TObject* obj, int& messageID,
                                                 bool before) const {
    if (TCustomDASQLMonitor* monitor = GetActiveMonitor())
        monitor->TraceRetaining(obj, messageID, before, true);
}

void TCustomDASQLMonitorClass::TRRollbackRetaining(platform::TObject* obj, int& messageID,
                                                   bool before) const {
    if (TCustomDASQLMonitor* monitor = GetActiveMonitor())
        monitor->TraceRetaining(obj, messageID, before, false);
}

// The prefix given to TraceSavepoint must end in a blank, because the name is appended to it
// directly.
void TCustomDASQLMonitorClass::TRSavepoint(platform::TObject* obj, const String& name,
                                           int& messageID, bool before) const {
    if (TCustomDASQLMonitor* monitor = GetActiveMonitor())
        monitor->TraceSavepoint(obj, u"Savepoint ", name, messageID, before);
}

void TCustomDASQLMonitorClass::TRReleaseSavepoint(platform::TObject* obj, const String& name,
                                                  int& messageID, bool before) const {
    if (TCustomDASQLMonitor* monitor = GetActiveMonitor())
        monitor->TraceSavepoint(obj, u"Release savepoint ", name, messageID, before);
}

void TCustomDASQLMonitorClass::TRRollbackToSavepoint(platform::TObject* obj, const String& name,
                                                     int& messageID, bool before) const {
    if (TCustomDASQLMonitor* monitor = GetActiveMonitor())
        monitor->TraceSavepoint(obj, u"Rollback to savepoint ", name, messageID, before);
}

void TCustomDASQLMonitorClass::CustomMessage(platform::TObject* sender, const String& msg) const {
    if (TCustomDASQLMonitor* monitor = GetActiveMonitor()) monitor->TraceCustomMessage(sender, msg);
}

// The object must still be readable when this is called: the trace takes its class, name and id
// from it.
void TCustomDASQLMonitorClass::ObjectDestroyed(platform::TObject* sender) const {
    if (TCustomDASQLMonitor* monitor = GetActiveMonitor()) monitor->TraceObjectDestroyed(sender);
}

void TCustomDASQLMonitorClass::PoolMessage(platform::TObject* pool, const String& msg,
                                           bool withCount, bool withParams) const {
    if (TCustomDASQLMonitor* monitor = GetActiveMonitor())
        monitor->TracePoolMessage(pool, msg, withCount, withParams);
}

String TCustomDASQLMonitorClass::GetParamDataType(const TDAParam& param) const {
    String text = platform::FieldTypeName(param.GetDataType());
    // Only a single value has a length to show: "abc" adds [3], while an array parameter shows the
    // bare type name.
    if (IsStringType(param.GetDataType()) && param.GetValueCount() <= 1)
        text += u"[" + platform::IntToStr(static_cast<int64_t>(param.GetAsString().size())) + u"]";
    return text;
}

// An unlisted parameter type gives an empty text, which GetParams then leaves out together with
// its comma.
String TCustomDASQLMonitorClass::GetParamParamType(const TDAParam& param) const {
    switch (param.GetParamType()) {
        case platform::ptInput:
            return u"IN";
        case platform::ptOutput:
            return u"OUT";
        case platform::ptInputOutput:
            return u"IN/OUT";
        case platform::ptResult:
            return u"RESULT";
        default:
            return String();
    }
}

// The order of the tests matters. Arrays come first, because the rest reads one single value (five
// values give "<ARRAY[5]>"), and null comes before any typed read.
String TCustomDASQLMonitorClass::GetParamValue(const TDAParam& param) const {
    if (param.GetValueCount() > 1)
        return u"<ARRAY[" + platform::IntToStr(param.GetValueCount()) + u"]>";
    if (param.GetIsNull()) return u"<NULL>";
    platform::TFieldType type = param.GetDataType();
    if (type == platform::ftDate) return platform::DateToStr(param.GetAsDateTime());
    if (type == platform::ftDateTime) return platform::DateTimeToStr(param.GetAsDateTime());
    if (type == platform::ftBytes || type == platform::ftVarBytes)
        return u"<BLOB:" + platform::IntToStr(static_cast<int64_t>(param.GetAsBytes().size())) +
               u">";
    if (IsBlobValueType(type)) {
        // The blob is only read here, although GetAsBlobRef is called through a non-const
        // reference. A null blob counts as size 0.
        TBlob* blob = const_cast<TDAParam&>(param).GetAsBlobRef();
        return u"<BLOB:" + platform::IntToStr(blob ? blob->GetSize() : 0) + u">";
    }
    if (type == platform::ftCursor) return u"<CURSOR>";
    // The quotes mark where the text begins and ends, so blanks at its end stay visible; quotes
    // inside the value are not doubled.
    if (IsStringType(type)) return u"'" + param.GetAsString() + u"'";
    return param.GetAsString();
}

// ---------------------------------------------------------------------------------------
// Options

void TDBMonitorOptions::AssignTo(platform::TPersistent* dest) const {
    // A null destination, or one of another type, is left alone without an error.
    auto* target = dynamic_cast<TDBMonitorOptions*>(dest);
    if (!target) return;
    target->FHost = FHost;
    target->FPort = FPort;
    target->FReconnectTimeout = FReconnectTimeout;
    target->FSendTimeout = FSendTimeout;
}

// ---------------------------------------------------------------------------------------
// The monitor component

TCustomDASQLMonitor::TCustomDASQLMonitor(platform::TComponent* owner)
    : platform::TComponent(owner), FDBMonitorOptions(std::make_unique<TDBMonitorOptions>()) {}

TCustomDASQLMonitor::~TCustomDASQLMonitor() = default;

// Makes this the active monitor first, so that class-side calls find it, and starts tracing only
// if CanActivate allows it. When the owner is still being read, the start is left to the streamed
// value, applied in Loaded.
void TCustomDASQLMonitor::AfterConstruction() {
    platform::TComponent::AfterConstruction();
    SetActiveMonitor();
    if (CanActivate()) SetActive(true);
}

void TCustomDASQLMonitor::BeforeDestruction() {
    // Stops the clients while the component is still whole, before the base class begins to take
    // it down.
    SetActive(false);
    platform::TComponent::BeforeDestruction();
}

// Decides about the automatic start only. At run time a monitor without an owner, or with an owner
// still being read, does not start by itself; setting Active can still start it.
bool TCustomDASQLMonitor::CanActivate() const {
    if (HasState(platform::csDesigning)) return true;
    return Owner() && !Owner()->HasState(platform::csReading);
}

void TCustomDASQLMonitor::SetActive(bool value) {
    // The wish is stored before the early return, so a value set during reading is not lost;
    // ApplyStreamedActive carries it out later.
    FStreamedActive = value;
    if (HasState(platform::csReading) || value == FActive) return;
    // Set before the clients are switched, so a nested call with the same value returns at once.
    FActive = value;
    if (Sends(moSQLMonitor)) value ? RegisterSMClient() : UnregisterSMClient();
    if (Sends(moDBMonitor)) value ? StartDBMonitor() : FinishDBMonitor();
}

// While the monitor is inactive only the set is stored, and SetActive starts the chosen clients
// later. While it is active, the clients whose option changed are switched at once.
void TCustomDASQLMonitor::SetOptions(TMonitorOptions value) {
    if (value != FOptions && FActive) {
        // The exclusive or keeps just the options that differ. Going from SQLMonitor and Dialog to
        // DBMonitor and Dialog leaves the SQLMonitor and DBMonitor bits: the first client is
        // unregistered, the second started, and Dialog needs no action.
        TMonitorOptions changed = value ^ FOptions;
        bool on = false;
        if (changed & MonitorOption(moSQLMonitor)) {
            on = value & MonitorOption(moSQLMonitor);
            on ? RegisterSMClient() : UnregisterSMClient();
        }
        if (changed & MonitorOption(moDBMonitor)) {
            on = value & MonitorOption(moDBMonitor);
            on ? StartDBMonitor() : FinishDBMonitor();
        }
    }
    // Stored last, so FOptions still holds the old set while the clients are being switched.
    FOptions = value;
}

void TCustomDASQLMonitor::StartDBMonitor() {
    TDBMonitor& client = GetDBMonitor();
    // Kept before the startup is tried, so FinishDBMonitor can still finish the client when
    // Startup aborts. The monitor only borrows this pointer and does not delete it.
    FDBMonitor = &client;
    try {
        // The caption, address and timeouts are handed over before Startup, so the client has them
        // when it starts.
        client.SetCaption(MonitorClass().GetCaption());
        client.SetHost(FDBMonitorOptions->GetHost());
        client.SetPort(FDBMonitorOptions->GetPort());
        client.SetReconnectTimeout(FDBMonitorOptions->GetReconnectTimeout());
        client.SetSendTimeout(FDBMonitorOptions->GetSendTimeout());
        client.SetIsDesigning(HasState(platform::csDesigning));
        client.Startup();
    } catch (const platform::EAbort&) {
    }
}

void TCustomDASQLMonitor::FinishDBMonitor() {
    // Makes a finish without a start, or a second finish, harmless.
    if (!FDBMonitor) return;
    FDBMonitor->Finish();
    // With the pointer cleared, SendDBMonitorEvent drops every later event until the next start.
    FDBMonitor = nullptr;
}

void TCustomDASQLMonitor::Loaded() {
    platform::TComponent::Loaded();
    ApplyStreamedActive();
}

// Called from Loaded and again from CanTrace, so an Active value stored during reading takes
// effect at the first trace at the latest, once reading is over. When both flags agree it does
// nothing.
void TCustomDASQLMonitor::ApplyStreamedActive() {
    if (FStreamedActive != FActive && !HasState(platform::csReading)) SetActive(FStreamedActive);
}

// Each trace routine asks this first and returns before building any text when it says no. It is
// not const, because it may activate the monitor on the way.
bool TCustomDASQLMonitor::CanTrace(TDATraceFlag flag) {
    ApplyStreamedActive();
    return FActive && (FTraceFlags & TraceFlag(flag)) != 0;
}

void TCustomDASQLMonitor::CallOnSQL(platform::TObject* sender, const String& text,
                                    TDATraceFlag flag) {
    if (FOnSQLEvent) FOnSQLEvent(sender, text, flag);
}

// ----- Object texts

uint32_t TCustomDASQLMonitor::GetObjectID(platform::TObject* obj) {
    return ObjectIDOf(obj, platform::ObjectAs<platform::TComponent>(obj));
}

String TCustomDASQLMonitor::GetObjectName(platform::TObject* obj) {
    if (!obj) return String();
    auto* component = platform::ObjectAs<platform::TComponent>(obj);
    return ObjectNameOf(component, obj->ClassName(), ObjectIDOf(obj, component));
}

// With moHandled on, a query Query1 on connection Conn1 gives " [Query1$12345678; Conn1$0000ABCD]
// ", the digits being the ids. An unnamed object has nothing before its $, and without the option
// the text is empty.
String TCustomDASQLMonitor::GetObjectHandleText(platform::TObject* obj) const {
    if (!Sends(moHandled)) return String();
    auto* component = platform::ObjectAs<platform::TComponent>(obj);
    String text = u" [" + (component ? component->Name() : String()) + u"$" + Hex(GetObjectID(obj));
    if (IsDataSetOrCommand(obj))
        if (TCustomDAConnection* connection = ConnectionOf(obj))
            text += u"; " + connection->Name() + u"$" + Hex(GetObjectID(connection));
    return text + u"] ";
}

// Supplies the parent fields of a start event. A connection falls through to null, as it is the
// top of its own tree.
platform::TObject* TCustomDASQLMonitor::GetParentObject(platform::TObject* obj) const {
    // The kinds are apart from each other: the most traced ones are looked for first.
    if (auto* dataSet = platform::ObjectAs<TCustomDADataSet>(obj)) return dataSet->GetConnection();
    if (auto* command = platform::ObjectAs<TCustomDASQL>(obj)) return command->GetConnection();
    if (auto* transaction = platform::ObjectAs<TDATransaction>(obj))
        return transaction->GetDefaultConnection();
    if (auto* pool = dynamic_cast<TMonitoredPool*>(obj)) return pool->MonitorManager();
    return nullptr;
}

int32_t TCustomDASQLMonitor::GetObjectType(platform::TObject* obj) const {
    // The kinds are apart from each other: the most traced ones are looked for first.
    if (platform::ObjectAs<TCustomDADataSet>(obj)) return otDataSet;
    if (platform::ObjectAs<TCustomDAConnection>(obj)) return otConnection;
    if (platform::ObjectAs<TCustomDASQL>(obj)) return otCommand;
    if (platform::ObjectAs<TDATransaction>(obj)) return otTransaction;
    if (IsPoolOrManager(obj) || dynamic_cast<TMonitoredPool*>(obj)) return otPool;
    return otOther;
}

// True only for a transaction that has a default connection whose server supports several;
// TransactionText relies on this for its cast.
bool TCustomDASQLMonitor::IsMultiTransaction(platform::TObject* obj) const {
    auto* transaction = platform::ObjectAs<TDATransaction>(obj);
    if (!transaction || !transaction->GetDefaultConnection()) return false;
    return transaction->GetDefaultConnection()->IsMultipleTransactionsSupported();
}

// Takes a connection or a transaction; a transaction speaks through its default connection. The
// result looks like "rider@db1", or is empty when there is no connection.
String TCustomDASQLMonitor::UserAtServer(platform::TObject* obj) {
    auto* connection = platform::ObjectAs<TCustomDAConnection>(obj);
    if (auto* transaction = platform::ObjectAs<TDATransaction>(obj))
        connection = transaction->GetDefaultConnection();
    if (!connection) return String();
    return connection->GetUsername() + u"@" + connection->GetServer();
}

// A connection's own transaction, or a transaction of a server with one transaction per
// connection, is named by its connection's user and server.
String TCustomDASQLMonitor::TransactionText(platform::TObject* obj) const {
    // The static_cast below is valid because IsMultiTransaction has already established that the
    // object is a transaction.
    if (IsMultiTransaction(obj))
        return u"Transaction ID = " +
               platform::IntToStr(
                   TDBAccessUtils::GetMultiTransactionID(static_cast<TDATransaction*>(obj))) +
               u" ";
    return UserAtServer(obj);
}

// Fills `records` for the DBMonitor event and returns the same data as text, one parameter to a
// line. An input parameter Id with value 5 reads ":Id(", its type name, ",IN)=5". Null params
// leave both results empty, and old records are dropped first.
String TCustomDASQLMonitor::GetParams(TDAParams* params, TMsgSQLParams& records) const {
    records.clear();
    if (!params) return String();
    const TCustomDASQLMonitorClass& cls = MonitorClass();
    String text;
    for (int i = 0; i < params->Count(); ++i) {
        const TDAParam& param = *params->Items(i);
        TMsgSQLParam record{param.GetName(), cls.GetParamDataType(param),
                            cls.GetParamParamType(param), cls.GetParamValue(param)};
        text.append(u":").append(record.Name).append(u"(").append(record.DataType);
        if (!record.ParamType.empty()) {
            // The comma goes in only when there is text on both sides of it.
            if (!record.DataType.empty()) text.append(u",");
            text.append(record.ParamType);
        }
        text.append(u")");
        if (!record.Value.empty()) text.append(u"=").append(record.Value);
        text.append(u" \r\n");
        // Moved only now, since the text above was still built from the record's fields.
        records.push_back(std::move(record));
    }
    while (!text.empty() && text.back() <= u' ') text.pop_back();  // as TrimRight, in place
    return text;
}

// ----- Delivery

void TCustomDASQLMonitor::SendDBMonitorEvent(bool before, platform::TObject* obj, int32_t eventType,
                                             String description, const String& sql,
                                             TMsgSQLParams params, int& messageID,
                                             int32_t rowsAffected, bool failed,
                                             const String& errorText, bool withParent) {
    // When the event is dropped here, messageID keeps its value.
    if (!Sends(moDBMonitor) || !FDBMonitor) return;
    TMonitorEvent event;
    // On the end call this is the id that the start call stored, which ties the two events
    // together. On a start call the value is whatever the caller's variable held.
    event.EventID = messageID;
    event.EventType = eventType;
    // Only the start event describes the object and its parent; the end event refers to them
    // through EventID. That is also why a null object is allowed.
    if (before && obj) {
        auto* component = platform::ObjectAs<platform::TComponent>(obj);
        const uint32_t id = ObjectIDOf(obj, component);
        // The cast keeps the bits and changes only the sign: 0xFFFFFFFF travels as -1.
        event.ObjectID = static_cast<int32_t>(id);
        event.ObjectTypeName = obj->ClassName();
        event.ObjectName = ObjectNameOf(component, event.ObjectTypeName, id);
        event.ObjectType = GetObjectType(obj);
        // Callers pass withParent as false when the object's link to its parent must not be
        // followed, as during destruction.
        platform::TObject* parent = withParent ? GetParentObject(obj) : nullptr;
        if (parent) {
            auto* parentComponent = platform::ObjectAs<platform::TComponent>(parent);
            const uint32_t parentID = ObjectIDOf(parent, parentComponent);
            event.ParentID = static_cast<int32_t>(parentID);
            event.ParentTypeName = parent->ClassName();
            event.ParentName = ObjectNameOf(parentComponent, event.ParentTypeName, parentID);
            event.ParentType = GetObjectType(parent);
        }
    }
    event.Description = std::move(description);
    event.Params = std::move(params);
    // The end message carries no statement, error or call stack of its own.
    if (before) {
        event.SQL = sql;
        if (const TDACallStackProc& hook = CallStackHook()) event.CallStack = hook();
    } else {
        // The outcome is known only once the operation has ended, so the failure flag, the error
        // text and the row count go with the end event.
        event.Failed = failed ? 1 : 0;
        event.ErrorText = errorText;
        if (eventType == etExecute) event.RowsAffected = rowsAffected;
    }
    // An EAbort from the client is swallowed, so that tracing does not interrupt the traced
    // operation; other exceptions pass through. If the start aborts, messageID is not assigned.
    try {
        if (before)
            messageID = FDBMonitor->SendEventStart(std::move(event));
        else
            FDBMonitor->SendEventEnd(std::move(event));
    } catch (const platform::EAbort&) {
    }
}

void TCustomDASQLMonitor::MaybeShowDebug(platform::TObject* obj, const String& sql,
                                         TDAParams* params, const String& caption, bool before) {
    // Without a debug hook there is nothing to show.
    if (!before || !Sends(moDialog) || !ShowDebugHook()) return;
    // Stays false for objects that are neither a dataset nor a command, such as a connection.
    bool debugObject = false;
    if (auto* dataSet = platform::ObjectAs<TCustomDADataSet>(obj))
        debugObject = dataSet->GetDebug();
    if (auto* command = platform::ObjectAs<TCustomDASQL>(obj)) debugObject = command->GetDebug();
    // An object with its own Debug on is shown in either case. With moCustom sent, or at design
    // time, that is the only way; otherwise every object is shown.
    if ((!Sends(moCustom) && !HasState(platform::csDesigning)) || debugObject)
        TCustomDASQLMonitorClass::ShowDebug(obj, sql, params, caption);
}

// ----- Trace routines

void TCustomDASQLMonitor::TraceSQLPrepare(platform::TObject* obj, const String& sql,
                                          TDAParams* params, int& messageID, bool before,
                                          bool unprepare) {
    // Leaves before any text is built, so a switched-off flag costs little.
    if (!CanTrace(tfQPrepare)) return;
    const String caption = unprepare ? u"Unprepare" : u"Prepare";
    MaybeShowDebug(obj, sql, params, caption, before);
    TMsgSQLParams records;
    String p = GetParams(params, records);
    // The DBMonitor description includes the object handle and the parameters; the OnSQL text
    // below is built apart from it and has no handle.
    String text = u"SQL " + caption + GetObjectHandleText(obj) + u": " + sql;
    SendDBMonitorEvent(before, obj, unprepare ? etUnprepare : etPrepare, text + CRLF + p, sql,
                       std::move(records), messageID);
    // The event fires once per operation, on the first call; the second call only completes the
    // DBMonitor event.
    if (!before || !FOnSQLEvent) return;
    String shown = caption + u": " + sql;
    // The parameters go into the OnSQL text only when tfParams is set too, while the DBMonitor
    // event above carries them regardless.
    if (!p.empty() && (FTraceFlags & TraceFlag(tfParams))) shown += CRLF + p;
    CallOnSQL(obj, shown, tfQPrepare);
}

void TCustomDASQLMonitor::InternalSQLExecute(platform::TObject* obj, const String& sql,
                                             TDAParams* params, const String& caption,
                                             int& messageID, bool before) {
    if (!CanTrace(tfQExecute)) return;
    // Runs ahead of the sink test below, so the dialog appears even when neither the event nor
    // DBMonitor is in use.
    MaybeShowDebug(obj, sql, params, caption.empty() ? String(u"Execute") : caption, before);
    if (!FOnSQLEvent && !(Sends(moDBMonitor) && FDBMonitor)) return;  // no sink for the texts
    TMsgSQLParams records;
    String p = GetParams(params, records);
    int32_t rowsAffected = 0;
    // The row count is read only after the execution; before it, the object could still hold the
    // count of an earlier run.
    if (!before) {
        if (auto* dataSet = platform::ObjectAs<TCustomDADataSet>(obj))
            rowsAffected = dataSet->GetRowsAffected();
        else if (auto* command = platform::ObjectAs<TCustomDASQL>(obj))
            rowsAffected = command->GetRowsAffected();
    }
    String description = u"SQL Execute" + GetObjectHandleText(obj);
    // The 4 covers ": " and the line break, so the description grows in one allocation.
    description.reserve(description.size() + sql.size() + p.size() + 4);
    description.append(u": ").append(sql).append(CRLF).append(p);
    SendDBMonitorEvent(before, obj, etExecute, std::move(description), sql, std::move(records),
                       messageID, rowsAffected);
    if (!before || !FOnSQLEvent) return;
    // Unlike in TraceSQLPrepare, the statement is shown without a caption in front.
    String shown = sql;
    if (!p.empty() && (FTraceFlags & TraceFlag(tfParams))) shown += CRLF + p;
    CallOnSQL(obj, shown, tfQExecute);
}

void TCustomDASQLMonitor::TraceConnect(platform::TObject* connection, int& messageID, bool before,
                                       bool connect) {
    if (!CanTrace(tfConnect)) return;
    String text = (connect ? u"Connect: " : u"Disconnect: ") + UserAtServer(connection) +
                  GetObjectHandleText(connection);
    // A connection has no statement, so the SQL field carries its user name and server on two
    // lines instead. It stays empty for an object that is not a connection.
    String sql;
    if (auto* c = platform::ObjectAs<TCustomDAConnection>(connection))
        sql = u"Username=" + c->GetUsername() + u"\r\nServer=" + c->GetServer();
    SendDBMonitorEvent(before, connection, connect ? etConnect : etDisconnect, text, sql, {},
                       messageID);
    if (before) CallOnSQL(connection, text, tfConnect);
}

// The start text names user and server only when the server has one transaction per connection.
// Otherwise the transaction's id follows in messages of its own after the start.
void TCustomDASQLMonitor::InternalTRStart(platform::TObject* obj, int& messageID, bool before) {
    if (!CanTrace(tfTransact)) return;
    String text = u"Start: " + (IsMultiTransaction(obj) ? String() : UserAtServer(obj)) +
                  GetObjectHandleText(obj);
    SendDBMonitorEvent(before, obj, etTransactStart, text, String(), {}, messageID);
    if (!before && IsMultiTransaction(obj)) {
        // A separate variable takes the id of the extra messages, so the caller's messageID keeps
        // the id of the start event.
        int idMessage = 0;
        String idText = TransactionText(obj);
        SendDBMonitorEvent(true, obj, etCommit, idText, String(), {}, idMessage);
        SendDBMonitorEvent(false, obj, etCommit, idText, String(), {}, idMessage);
    }
    if (before) CallOnSQL(obj, text, tfTransact);
}

void TCustomDASQLMonitor::InternalTRCommit(platform::TObject* obj, int& messageID, bool before) {
    if (!CanTrace(tfTransact)) return;
    String text = u"Commit: " + TransactionText(obj) + GetObjectHandleText(obj);
    SendDBMonitorEvent(before, obj, etCommit, text, String(), {}, messageID);
    // Listeners hear of the commit once, before it runs; the call after it only ends the DBMonitor
    // event.
    if (before) CallOnSQL(obj, text, tfTransact);
}

void TCustomDASQLMonitor::InternalTRRollback(platform::TObject* obj, int& messageID, bool before) {
    if (!CanTrace(tfTransact)) return;
    String text = u"Rollback: " + TransactionText(obj) + GetObjectHandleText(obj);
    SendDBMonitorEvent(before, obj, etRollback, text, String(), {}, messageID);
    if (before) CallOnSQL(obj, text, tfTransact);
}

// Uses the same event types as a plain commit or rollback, so only the text tells them apart. The
// transaction id is shown where the server supports several; user and server are left out.
void TCustomDASQLMonitor::TraceRetaining(platform::TObject* obj, int& messageID, bool before,
                                         bool commit) {
    if (!CanTrace(tfTransact)) return;
    String id = IsMultiTransaction(obj) ? TransactionText(obj) : String();
    String text =
        (commit ? u"CommitRetaining: " : u"RollbackRetaining: ") + id + GetObjectHandleText(obj);
    SendDBMonitorEvent(before, obj, commit ? etCommit : etRollback, text, String(), {}, messageID);
    if (before) CallOnSQL(obj, text, tfTransact);
}

void TCustomDASQLMonitor::TraceSavepoint(platform::TObject* obj, const char16_t* what,
                                         const String& name, int& messageID, bool before) {
    if (!CanTrace(tfTransact)) return;
    // "Savepoint " and SP1 give "Savepoint SP1 ", followed by the handle text when moHandled is
    // on.
    String text = what + name + u" " + GetObjectHandleText(obj);
    SendDBMonitorEvent(before, obj, etSavepoint, text, String(), {}, messageID);
    CallOnSQL(obj, text, tfTransact);
}

void TCustomDASQLMonitor::TraceError(const EDAError& e) {
    if (!CanTrace(tfError)) return;
    String text = u"Error: " + e.Message();
    int latest = 0;  // the end of the most recent event
    // Sent as an end event, because only that kind carries the failure flag and error text. Object
    // fields belong to start events, so null is passed, and the component behind the error is
    // given to OnSQL alone.
    SendDBMonitorEvent(false, nullptr, etMisc, text, String(), {}, latest, 0, true, e.Message());
    CallOnSQL(e.GetComponent(), text, tfError);
}

// A message has no duration, so its start and end are sent back to back; the local messageID
// carries the id from one to the other.
void TCustomDASQLMonitor::TraceCustomMessage(platform::TObject* obj, const String& msg) {
    if (!CanTrace(tfMisc)) return;
    String text = msg + GetObjectHandleText(obj);
    int messageID = 0;
    SendDBMonitorEvent(true, obj, etMisc, text, String(), {}, messageID);
    SendDBMonitorEvent(false, obj, etMisc, text, String(), {}, messageID);
    CallOnSQL(obj, text, tfMisc);
}

void TCustomDASQLMonitor::TraceObjectDestroyed(platform::TObject* obj) {
    if (!CanTrace(tfObjDestroy)) return;
    String text = u"Object destroyed: " + GetObjectName(obj);
    int messageID = 0;
    // The last argument keeps the parent out, so the connection of an object being destroyed is
    // not asked for. The end event below needs no such argument, as it skips the object fields
    // anyway.
    SendDBMonitorEvent(true, obj, etObjectDestroyed, text, String(), {}, messageID, 0, false,
                       String(), false);
    SendDBMonitorEvent(false, obj, etObjectDestroyed, text, String(), {}, messageID);
    CallOnSQL(obj, text, tfObjDestroy);
}

// The count and the parameters need a TMonitoredPool; for any other object both are left out and
// the message goes out without them.
void TCustomDASQLMonitor::TracePoolMessage(platform::TObject* pool, const String& msg,
                                           bool withCount, bool withParams) {
    if (!CanTrace(tfPool)) return;
    auto* monitored = dynamic_cast<TMonitoredPool*>(pool);
    String text = msg;
    // "Closed" with three pooled connections becomes "Closed. Pool has 3 connection(s)".
    if (withCount && monitored)
        text += platform::Format(u". Pool has %d connection(s)",
                                 {monitored->MonitorPooledConnectionsCount()});
    text += GetObjectHandleText(pool);
    // The connection parameters travel in the SQL field, which only the start event fills; OnSQL
    // listeners get the message text without them.
    String sql = withParams && monitored ? monitored->MonitorConnectionParameters() : String();
    int messageID = 0;
    SendDBMonitorEvent(true, pool, etPool, text, sql, {}, messageID);
    SendDBMonitorEvent(false, pool, etPool, text, sql, {}, messageID);
    CallOnSQL(pool, text, tfPool);
}

}  // namespace dal
