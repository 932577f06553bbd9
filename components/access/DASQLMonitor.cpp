/*
 * Turns database activity such as prepares, executes, connects, transaction steps, errors and pool
 * messages into trace output. The class side, reached through one shared instance, hands each call
 * to the active monitor; without one, prepares, unprepares and executes still reach the debug
 * hook. The monitor checks its trace flags, builds the texts, packs a message for the DBMonitor
 * client and raises the SQL event. A traced operation calls twice, before and after, with the same
 * messageID variable: the start message stores an id there and the end message writes it back, so
 * the two can be matched. Activation is held back while the component is read from a stream and is
 * applied later.
 */
#include "components/access/DASQLMonitor.h"

#include <string_view>
#include <type_traits>

#include "components/access/DBAccess.h"
#include "components/access/DBAccessDataSet.h"
#include "components/access/DBAccessParams.h"
#include "components/access/DBAccessSQL.h"
#include "components/access/DBAccessTransaction.h"
#include "components/access/DBAccessUtils.h"
#include "components/access/DBMonitorClient.h"
#include "foundation/CRFunctions.h"
#include "platform/DataSetTypes.h"
#include "platform/DateUtils.h"
#include "platform/StringUtils.h"

namespace dal {

namespace {

constexpr const char16_t* CRLF = u"\r\n";
// An id is a uint32_t, so eight hex digits hold it whole; an address is padded to sixteen, the
// width of a 64-bit pointer.
constexpr int IdDigits = 8;
constexpr int AddressDigits = 16;

bool IsDataSetOrCommand(platform::TObject* obj) {
    return platform::ObjectAs<TCustomDADataSet>(obj) || platform::ObjectAs<TCustomDASQL>(obj);
}

// Gives null both for an object of another kind and for a dataset or command whose connection is
// not set, so callers test the result before use.
TCustomDAConnection* ConnectionOf(platform::TObject* obj) {
    if (auto* dataSet = platform::ObjectAs<TCustomDADataSet>(obj)) return dataSet->GetConnection();
    if (auto* command = platform::ObjectAs<TCustomDASQL>(obj)) return command->GetConnection();
    return nullptr;
}

// The two classes are matched by their name as text, so renaming one of them means changing the
// string here as well.
bool IsPoolOrManager(platform::TObject* obj) {
    return platform::IsClassByName(obj, "TCRConnectionPool") ||
           platform::IsClassByName(obj, "TCRConnectionPoolManager");
}

String Hex(uint32_t value) {
    return platform::IntToHex(value, IdDigits);
}

// These types get a length after their type name and quotes around their value in the parameter
// texts.
bool IsStringType(platform::TFieldType type) {
    return type == platform::ftString || type == platform::ftFixedChar ||
           type == platform::ftWideString || type == platform::ftFixedWideChar;
}

// The object's id: its address, hashed with its name when it is a named component.
uint32_t ObjectIDOf(platform::TObject* obj, const platform::TComponent* component) {
    // An unnamed object keeps only the low 32 bits of its address: 0x00007F120012ABCD gives
    // 0x0012ABCD. Such an id can therefore repeat among objects that lie 4 GB apart.
    auto address = reinterpret_cast<uintptr_t>(obj);
    if (!component || component->Name().empty()) return static_cast<uint32_t>(address);
    // The address is padded to a fixed width before the name is added, so address and name cannot
    // run into each other. The hash takes a length in bytes, hence the factor sizeof(char16_t).
    // Renaming a component changes its id.
    String key = platform::IntToHex(address, AddressDigits) + component->Name();
    return HashBuffer(key.data(), static_cast<int>(key.size() * sizeof(char16_t)), 0);
}

// The name of an object that has none of its own, "TClass ($0012ABCD)", to `append` in pieces.
template <class Append>
void UnnamedObjectName(const char* className, uint32_t id, Append&& append) {
    // The digits live in this local buffer, so `append` has to copy or write each piece at once; a
    // view kept after the return would dangle.
    char hex[platform::HexRoom];
    append(std::string_view(className));
    append(std::string_view(" ($"));
    append(std::string_view(hex, static_cast<size_t>(platform::FormatHex(hex, id, IdDigits))));
    append(std::string_view(")"));
}

// Chooses between own name and made-up name by the same test as WriteObjectFields, so that the
// texts and the messages call an object by the same name.
String ObjectNameOf(const platform::TComponent* component, const char* className, uint32_t id) {
    if (component && !component->Name().empty()) return component->Name();
    String name;
    UnnamedObjectName(className, id, [&name](std::string_view piece) {
        name.append(piece.begin(), piece.end());  // ASCII
    });
    return name;
}

// An object's four fields of a start message: id, name, type, class name; zeros and empty
// texts for none.
void WriteObjectFields(TBytesMessagePacker& out, platform::TObject* obj, int32_t type) {
    // The type argument is ignored for a null object: its place is taken by one of the four zeros,
    // so the reader still finds the same number of fields.
    if (!obj) {
        for (int i = 0; i < 4; ++i) out.WriteInteger(0);  // an empty text is a zero count
        return;
    }
    auto* component = platform::ObjectAs<platform::TComponent>(obj);
    const uint32_t id = ObjectIDOf(obj, component);
    // The cast keeps all 32 bits; an id with the top bit set merely travels as a negative integer.
    out.WriteInteger(static_cast<int32_t>(id));
    if (component && !component->Name().empty()) {
        out.WriteString(component->Name());
    } else {
        // The pieces appended between BeginString and EndString make up one text field, which
        // spares building the name as a String first.
        out.BeginString();
        UnnamedObjectName(obj->ClassNameA(), id,
                          [&out](std::string_view p) { out.AppendAscii(p); });
        out.EndString();
    }
    out.WriteInteger(type);
    out.BeginString();
    out.AppendAscii(obj->ClassNameA());
    out.EndString();
}

// The parameter lines GetParams joins, as pieces to `append`: its own texts as ASCII
// std::string_views, the records' as StringViews. The last line's end is left to the caller's
// trim.
template <class Append>
void ForEachParamLinePiece(const TMsgSQLParams& records, Append&& append) {
    using namespace std::string_view_literals;
    // Records with the texts ID, Integer, IN and 5 give ":ID(Integer,IN)=5 \r\n". With an empty
    // value the "=" goes too, leaving ":ID(Integer,IN) \r\n".
    for (const TMsgSQLParam& record : records) {
        append(":"sv);
        // The two view types are a signal to `append`: SendDBMonitorEvent chooses its ASCII or its
        // wide write by the type of the piece, so a record's text must not be passed as a
        // std::string_view.
        append(platform::StringView(record.Name));
        append("("sv);
        append(platform::StringView(record.DataType));
        if (!record.ParamType.empty()) {
            // The comma stands only between two present parts: without a data type the result is
            // "(IN)", without a parameter type "(Integer)".
            if (!record.DataType.empty()) append(","sv);
            append(platform::StringView(record.ParamType));
        }
        append(")"sv);
        if (!record.Value.empty()) {
            append("="sv);
            append(platform::StringView(record.Value));
        }
        append(" \r\n"sv);
    }
}

// Values of these types are shown by size alone. ftBytes and ftVarBytes are not listed because
// GetParamValue reads their size from the byte array instead of from a blob.
bool IsBlobValueType(platform::TFieldType type) {
    return type == platform::ftBlob || type == platform::ftMemo || type == platform::ftOraBlob ||
           type == platform::ftOraClob || type == platform::ftWideMemo;
}

}  // namespace

TDAShowDebugProc& ShowDebugHook() {
    // The hook is built on the first call, so it can be set from another file's static
    // initialiser. The reference lets callers assign it; an empty function means no hook is
    // installed.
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
    // Never destroyed: a connection held in a global or static is destroyed later, and
    // still reports its disconnect and its end to the class.
    static const TCustomDASQLMonitorClass* instance = new TCustomDASQLMonitorClass();
    return *instance;
}

void TCustomDASQLMonitorClass::ShowDebug(platform::TObject* obj, const String& sql,
                                         TDAParams* params, const String& caption) {
    // An uninstalled hook makes this do nothing, so callers need no test of their own.
    if (const TDAShowDebugProc& hook = ShowDebugHook()) hook(obj, sql, params, caption);
}

void TCustomDASQLMonitorClass::SQLPrepare(platform::TObject* obj, const String& sql,
                                          TDAParams* params, int& messageID, bool before) const {
    // Trailing blanks and line ends are cut because the monitor puts its own line end and the
    // parameter lines after the statement. SQLExecute passes its statement on as it came.
    String trimmed = platform::TrimRight(sql);
    if (TCustomDASQLMonitor* monitor = GetActiveMonitor())
        monitor->TraceSQLPrepare(obj, trimmed, params, messageID, before, false);
    else if (before)
        ShowDebug(obj, trimmed, params, u"Prepare");
}

void TCustomDASQLMonitorClass::SQLUnprepare(platform::TObject* obj, const String& sql,
                                            TDAParams* params, int& messageID, bool before) const {
    String trimmed = platform::TrimRight(sql);
    if (TCustomDASQLMonitor* monitor = GetActiveMonitor())
        monitor->TraceSQLPrepare(obj, trimmed, params, messageID, before, true);
    else if (before)
        ShowDebug(obj, trimmed, params, u"Unprepare");
}

void TCustomDASQLMonitorClass::SQLExecute(platform::TObject* obj, const String& sql,
                                          TDAParams* params, const String& caption, int& messageID,
                                          bool before) const {
    if (TCustomDASQLMonitor* monitor = GetActiveMonitor())
        monitor->InternalSQLExecute(obj, sql, params, caption, messageID, before);
    else if (before)
        ShowDebug(obj, sql, params, caption.empty() ? String(u"Execute") : caption);
}

void TCustomDASQLMonitorClass::DBConnect(platform::TObject* connection, int& messageID,
                                         bool before) const {
    // Connects, like all the calls below, have no fallback to the debug hook: without an active
    // monitor they leave no trace.
    if (TCustomDASQLMonitor* monitor = GetActiveMonitor())
        monitor->TraceConnect(connection, messageID, before, true);
}

void TCustomDASQLMonitorClass::DBDisconnect(platform::TObject* connection, int& messageID,
                                            bool before) const {
    if (TCustomDASQLMonitor* monitor = GetActiveMonitor())
        monitor->TraceConnect(connection, messageID, before, false);
}

void TCustomDASQLMonitorClass::DBError(const EDAError& e) const {
    // An error comes as a single call without a messageID; the monitor attaches it to the most
    // recent event.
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

void TCustomDASQLMonitorClass::TRSavepoint(platform::TObject* obj, const String& name,
                                           int& messageID, bool before) const {
    // The prefix ends in a blank because the savepoint's name is joined directly to it.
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
    // Custom, destroyed and pool messages describe a moment, not a span, so there is no before
    // flag; the monitor sends the start and the end itself.
    if (TCustomDASQLMonitor* monitor = GetActiveMonitor()) monitor->TraceCustomMessage(sender, msg);
}

void TCustomDASQLMonitorClass::ObjectDestroyed(platform::TObject* sender) const {
    if (TCustomDASQLMonitor* monitor = GetActiveMonitor()) monitor->TraceObjectDestroyed(sender);
}

void TCustomDASQLMonitorClass::PoolMessage(platform::TObject* pool, const String& msg,
                                           bool withCount, bool withParams) const {
    if (TCustomDASQLMonitor* monitor = GetActiveMonitor())
        monitor->TracePoolMessage(pool, msg, withCount, withParams);
}

String TCustomDASQLMonitorClass::GetParamDataType(const TDAParam& param) const {
    // A single text value adds its length, so a three-letter value gives the type name followed by
    // "[3]". The length counts UTF-16 units, so a character outside the basic plane counts as two.
    // An array of values gets no length.
    String text = platform::FieldTypeName(param.GetDataType());
    if (IsStringType(param.GetDataType()) && param.GetValueCount() <= 1)
        text += u"[" + platform::IntToStr(static_cast<int64_t>(param.GetAsString().size())) + u"]";
    return text;
}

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
            // The empty text makes the parameter line drop this part together with its comma.
            return String();
    }
}

String TCustomDASQLMonitorClass::GetParamValue(const TDAParam& param) const {
    // The order of the tests matters: arrays and nulls are settled first, so the typed reads below
    // meet one value that is present.
    if (param.GetValueCount() > 1)
        return u"<ARRAY[" + platform::IntToStr(param.GetValueCount()) + u"]>";
    if (param.GetIsNull()) return u"<NULL>";
    platform::TFieldType type = param.GetDataType();
    if (type == platform::ftDate) return platform::DateToStr(param.GetAsDateTime());
    if (type == platform::ftDateTime) return platform::DateTimeToStr(param.GetAsDateTime());
    // Binary values appear as their size only, so ten bytes give "<BLOB:10>" and the content does
    // not reach the trace.
    if (type == platform::ftBytes || type == platform::ftVarBytes)
        return u"<BLOB:" + platform::IntToStr(static_cast<int64_t>(param.GetAsBytes().size())) +
               u">";
    if (IsBlobValueType(type)) {
        // The cast is needed because the parameter comes in as const while the blob is fetched
        // through a non-const call. A missing blob is shown with size 0.
        TBlob* blob = const_cast<TDAParam&>(param).GetAsBlobRef();
        return u"<BLOB:" + platform::IntToStr(blob ? blob->GetSize() : 0) + u">";
    }
    if (type == platform::ftCursor) return u"<CURSOR>";
    // The quotes tell the text '5' from the number 5. Quotes inside the value are not doubled, so
    // the result is meant for reading and is not a ready SQL literal.
    if (IsStringType(type)) return u"'" + param.GetAsString() + u"'";
    return param.GetAsString();
}

// ---------------------------------------------------------------------------------------
// Options

void TDBMonitorOptions::AssignTo(platform::TPersistent* dest) const {
    // A target of another class is left untouched without an error. An option added to this class
    // has to be copied here too, or assigning would lose it.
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

void TCustomDASQLMonitor::AfterConstruction() {
    platform::TComponent::AfterConstruction();
    // Comes before activation, so the monitor is already the active one when its client starts.
    SetActiveMonitor();
    // A monitor that may activate here starts without anyone setting Active; otherwise it waits
    // for SetActive or for the streamed value.
    if (CanActivate()) SetActive(true);
}

void TCustomDASQLMonitor::BeforeDestruction() {
    // Stops the sinks before the base class begins its teardown, while the options and the client
    // pointer are still usable.
    SetActive(false);
    platform::TComponent::BeforeDestruction();
}

bool TCustomDASQLMonitor::CanActivate() const {
    if (HasState(platform::csDesigning)) return true;
    // A monitor without an owner does not start by itself. While the owner is being read, the
    // decision is left to the value in the stream.
    return Owner() && !Owner()->HasState(platform::csReading);
}

void TCustomDASQLMonitor::SetActive(bool value) {
    // The wish is stored before the early return, so a value set during reading is not lost:
    // ApplyStreamedActive puts it into effect later. Starting at once could use a host or port
    // that the stream has not delivered yet.
    FStreamedActive = value;
    if (HasState(platform::csReading) || value == FActive) return;
    FActive = value;
    if (Sends(moSQLMonitor)) value ? RegisterSMClient() : UnregisterSMClient();
    if (Sends(moDBMonitor)) value ? StartDBMonitor() : FinishDBMonitor();
}

void TCustomDASQLMonitor::SetOptions(TMonitorOptions value) {
    if (value != FOptions && FActive) {
        // The exclusive or leaves just the flags that differ. Going from moDBMonitor to
        // moDBMonitor plus moDialog changes only moDialog, so the running client is neither
        // stopped nor started again.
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
    // On an inactive monitor this is the whole effect; the chosen sinks are started when SetActive
    // turns it on.
    FOptions = value;
}

void TCustomDASQLMonitor::StartDBMonitor() {
    TDBMonitor& client = GetDBMonitor();
    // Set before the startup, so the pointer stays set even if Startup aborts, and FinishDBMonitor
    // will still call Finish. The monitor does not own the client.
    FDBMonitor = &client;
    try {
        // The settings have to be in place before Startup. They are copied from the options at
        // this point, so later changes to the options do not reach the client through this method
        // until it is started again.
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
    // Lets the method run without a preceding start. Clearing the pointer afterwards makes
    // SendDBMonitorEvent drop whatever still arrives.
    if (!FDBMonitor) return;
    FDBMonitor->Finish();
    FDBMonitor = nullptr;
}

void TCustomDASQLMonitor::Loaded() {
    platform::TComponent::Loaded();
    ApplyStreamedActive();
}

void TCustomDASQLMonitor::ApplyStreamedActive() {
    // The two values differ after SetActive was called during reading. If reading is still going
    // on, nothing happens and a later call tries again.
    if (FStreamedActive != FActive && !HasState(platform::csReading)) SetActive(FStreamedActive);
}

bool TCustomDASQLMonitor::CanTrace(TDATraceFlag flag) {
    // Asking whether to trace can itself start the monitor: a streamed Active that Loaded could
    // not apply yet takes effect at the first traced call.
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
    return ObjectNameOf(component, obj->ClassNameA(), ObjectIDOf(obj, component));
}

String TCustomDASQLMonitor::GetObjectHandleText(platform::TObject* obj) const {
    if (!Sends(moHandled)) return String();
    auto* component = platform::ObjectAs<platform::TComponent>(obj);
    // With moHandled on, a named query on a named connection gives " [Query1$1A2B3C4D;
    // Conn1$0012ABCD] ". An unnamed object shows only "$" and its id. The blanks at both ends are
    // part of the text, so callers join it without separators.
    String text = u" [" + (component ? component->Name() : String()) + u"$" + Hex(GetObjectID(obj));
    if (IsDataSetOrCommand(obj))
        if (TCustomDAConnection* connection = ConnectionOf(obj))
            text += u"; " + connection->Name() + u"$" + Hex(GetObjectID(connection));
    return text + u"] ";
}

platform::TObject* TCustomDASQLMonitor::GetParentObject(platform::TObject* obj) const {
    // The kinds are apart from each other: the most traced ones are looked for first.
    if (auto* dataSet = platform::ObjectAs<TCustomDADataSet>(obj)) return dataSet->GetConnection();
    if (auto* command = platform::ObjectAs<TCustomDASQL>(obj)) return command->GetConnection();
    if (auto* transaction = platform::ObjectAs<TDATransaction>(obj))
        return transaction->GetDefaultConnection();
    if (auto* pool = dynamic_cast<TMonitoredPool*>(obj)) return pool->MonitorManager();
    // Connections and other kinds have no parent, which the start message writes as four zeros.
    return nullptr;
}

int32_t TCustomDASQLMonitor::GetObjectType(platform::TObject* obj) const {
    // The kinds are apart from each other: the most traced ones are looked for first.
    if (platform::ObjectAs<TCustomDADataSet>(obj)) return otDataSet;
    if (platform::ObjectAs<TCustomDAConnection>(obj)) return otConnection;
    if (platform::ObjectAs<TCustomDASQL>(obj)) return otCommand;
    if (platform::ObjectAs<TDATransaction>(obj)) return otTransaction;
    // A pool is recognised either by its class name or by its TMonitoredPool side, because a
    // manager need not have that side.
    if (IsPoolOrManager(obj) || dynamic_cast<TMonitoredPool*>(obj)) return otPool;
    return otOther;
}

bool TCustomDASQLMonitor::IsMultiTransaction(platform::TObject* obj) const {
    auto* transaction = platform::ObjectAs<TDATransaction>(obj);
    // A transaction without a default connection counts as a single one, since there is no
    // connection to ask.
    if (!transaction || !transaction->GetDefaultConnection()) return false;
    return transaction->GetDefaultConnection()->IsMultipleTransactionsSupported();
}

String TCustomDASQLMonitor::UserAtServer(platform::TObject* obj) {
    // Takes a connection or a transaction; the latter is replaced by its default connection. User
    // "app" on server "db1" gives "app@db1", and no connection gives an empty text.
    auto* connection = platform::ObjectAs<TCustomDAConnection>(obj);
    if (auto* transaction = platform::ObjectAs<TDATransaction>(obj))
        connection = transaction->GetDefaultConnection();
    if (!connection) return String();
    return connection->GetUsername() + u"@" + connection->GetServer();
}

// A connection's own transaction, or a transaction of a server with one transaction per
// connection, is named by its connection's user and server.
String TCustomDASQLMonitor::TransactionText(platform::TObject* obj) const {
    // The static_cast below relies on this test: IsMultiTransaction is true only for a
    // TDATransaction that has a connection.
    if (IsMultiTransaction(obj))
        return u"Transaction ID = " +
               platform::IntToStr(
                   TDBAccessUtils::GetMultiTransactionID(static_cast<TDATransaction*>(obj))) +
               u" ";
    return UserAtServer(obj);
}

void TCustomDASQLMonitor::GetParamRecords(TDAParams* params, TMsgSQLParams& records) const {
    // Cleared before the null test, so a list used earlier does not keep old records when there
    // are no parameters.
    records.clear();
    if (!params) return;
    const TCustomDASQLMonitorClass& cls = MonitorClass();
    records.reserve(static_cast<size_t>(params->Count()));
    for (int i = 0; i < params->Count(); ++i) {
        const TDAParam& param = *params->Items(i);
        // The four texts are given in the order of the record's fields: name, data type, parameter
        // type, value.
        records.push_back({param.GetName(), cls.GetParamDataType(param),
                           cls.GetParamParamType(param), cls.GetParamValue(param)});
    }
}

String TCustomDASQLMonitor::ParamsText(const TMsgSQLParams& records) {
    String text;
    // The pieces come as narrow or wide views; the iterator append widens the narrow ones, which
    // works because they are ASCII.
    ForEachParamLinePiece(records,
                          [&text](auto piece) { text.append(piece.begin(), piece.end()); });
    while (!text.empty() && text.back() <= u' ') text.pop_back();  // as TrimRight, in place
    return text;
}

String TCustomDASQLMonitor::GetParams(TDAParams* params, TMsgSQLParams& records) const {
    GetParamRecords(params, records);
    return ParamsText(records);
}

// ----- Delivery

TCustomDASQLMonitor::TEventDescription::TEventDescription(
    std::initializer_list<platform::StringView> pieces, const TMsgSQLParams* paramLines)
    : Count(std::min(pieces.size(), MaxPieces)), ParamLines(paramLines) {
    // Pieces beyond MaxPieces are dropped without notice. Only views and the pointer to the
    // records are kept, so the texts behind them must live until the send has finished.
    std::copy_n(pieces.begin(), Count, Pieces.begin());
}

// Writes one message and hands it to the client. For a start, messageID is an output; for an end,
// an input, so a caller must pass the same variable to both. Description, statement and parameters
// are separate fields, although the description may repeat the other two.
void TCustomDASQLMonitor::SendDBMonitorEvent(bool before, platform::TObject* obj, int32_t eventType,
                                             const TEventDescription& description,
                                             const String& sql, const TMsgSQLParams& params,
                                             int& messageID, int32_t rowsAffected, bool failed,
                                             const String& errorText, bool withParent) {
    if (!Sends(moDBMonitor) || !FDBMonitor) return;
    // The message is written straight into its wire form, the fields in the order the start
    // and end messages write theirs: the texts it joins and copies are never made as strings.
    std::string bytes;
    bytes.reserve(UsualMonitorMessageBytes);
    TBytesMessagePacker out(bytes);
    // The order of the writes is the message format. A field added, removed or moved here must
    // change in the same way for whoever reads the message.
    out.WriteInteger(FDBMonitor->GetProcessId());
    out.WriteInteger(eventType);
    out.BeginString();
    for (size_t i = 0; i < description.Count; ++i) out.AppendString(description.Pieces[i]);
    if (description.ParamLines) {
        // Marks where the parameter lines begin, so the trim of their last line end has a limit
        // and does not reach back into the description before them.
        const size_t mark = out.Mark();
        ForEachParamLinePiece(*description.ParamLines, [&out](auto piece) {
            if constexpr (std::is_same_v<decltype(piece), std::string_view>)
                out.AppendAscii(piece);
            else
                out.AppendString(piece);
        });
        out.TrimStringEnd(mark);
    }
    out.EndString();
    // An EAbort from here on ends the sending quietly, so the traced database operation carries
    // on; other exceptions reach the caller.
    try {
        if (before) {
            const int32_t id = FDBMonitor->NewEventID();
            out.WriteInteger(id);
            out.WriteInteger(static_cast<int32_t>(platform::GetTickCount()));
            // No parent is looked up when withParent is false, which TraceObjectDestroyed uses.
            platform::TObject* parent = obj && withParent ? GetParentObject(obj) : nullptr;
            WriteObjectFields(out, obj, obj ? GetObjectType(obj) : 0);
            WriteObjectFields(out, parent, parent ? GetObjectType(parent) : 0);
            // Only the start carries the statement and the call stack, only the end the
            // error and the rows affected.
            out.WriteString(sql);
            WriteMsgSQLParams(out, params);
            std::vector<String> callStack;
            // Without a hook the list stays empty and a count of 0 is written, so the field is
            // present either way.
            if (const TDACallStackProc& hook = CallStackHook()) callStack = hook();
            out.WriteInteger(static_cast<int32_t>(callStack.size()));
            for (const String& line : callStack) out.WriteString(line);
            // The packer writes into these bytes, so nothing may be written through it after the
            // move.
            FDBMonitor->SendPacked(mtEventStart, eventType, std::move(bytes));
            // Stored after the send, so an aborted start leaves messageID as it was. If that is 0,
            // the end message falls back on the client's last event id.
            messageID = id;
        } else {
            // Zero means that no start stored an id, and the end is attached to the latest event.
            // TraceError passes 0 on purpose.
            out.WriteInteger(messageID != 0 ? messageID : FDBMonitor->LastEventID());
            out.WriteInteger(static_cast<int32_t>(platform::GetTickCount()));
            out.WriteInteger(failed ? 1 : 0);
            out.WriteString(errorText);
            // The parameters are sent again because their values may have changed since the start,
            // for example output parameters filled by the execution.
            WriteMsgSQLParams(out, params);
            out.WriteInteger(eventType == etExecute ? rowsAffected : 0);
            FDBMonitor->SendPacked(mtEventEnd, eventType, std::move(bytes));
        }
    } catch (const platform::EAbort&) {
    }
}

void TCustomDASQLMonitor::MaybeShowDebug(platform::TObject* obj, const String& sql,
                                         TDAParams* params, const String& caption, bool before) {
    // Without a debug hook there is nothing to show.
    if (!before || !Sends(moDialog) || !ShowDebugHook()) return;
    bool debugObject = false;
    if (auto* dataSet = platform::ObjectAs<TCustomDADataSet>(obj))
        debugObject = dataSet->GetDebug();
    if (auto* command = platform::ObjectAs<TCustomDASQL>(obj)) debugObject = command->GetDebug();
    // An object with its own Debug switch on is shown in any case. Others are shown only when
    // moCustom is off and the monitor is not at design time, so moCustom on with Debug off shows
    // nothing.
    if ((!Sends(moCustom) && !HasState(platform::csDesigning)) || debugObject)
        TCustomDASQLMonitorClass::ShowDebug(obj, sql, params, caption);
}

// ----- Trace routines

void TCustomDASQLMonitor::TraceSQLPrepare(platform::TObject* obj, const String& sql,
                                          TDAParams* params, int& messageID, bool before,
                                          bool unprepare) {
    if (!CanTrace(tfQPrepare)) return;
    const String caption = unprepare ? u"Unprepare" : u"Prepare";
    MaybeShowDebug(obj, sql, params, caption, before);
    TMsgSQLParams records;
    GetParamRecords(params, records);
    const String handle = GetObjectHandleText(obj);
    // Without a handle text the description reads "SQL Prepare: select 1\r\n", followed by the
    // parameter lines. The pieces are views of the locals above, which outlive the call.
    SendDBMonitorEvent(before, obj, unprepare ? etUnprepare : etPrepare,
                       {{u"SQL ", caption, handle, u": ", sql, CRLF}, &records}, sql, records,
                       messageID);
    // The event is raised for the first call only, so a handler sees one text per prepare. The
    // parameter text is made after this test because only the event needs it.
    if (!before || !FOnSQLEvent) return;
    const String p = ParamsText(records);
    String shown = caption + u": " + sql;
    // tfParams governs just the event's text; the message to the client carries the parameters
    // regardless.
    if (!p.empty() && (FTraceFlags & TraceFlag(tfParams))) shown += CRLF + p;
    CallOnSQL(obj, shown, tfQPrepare);
}

void TCustomDASQLMonitor::InternalSQLExecute(platform::TObject* obj, const String& sql,
                                             TDAParams* params, const String& caption,
                                             int& messageID, bool before) {
    if (!CanTrace(tfQExecute)) return;
    MaybeShowDebug(obj, sql, params, caption.empty() ? String(u"Execute") : caption, before);
    // Stands after MaybeShowDebug so the debug hook still works without other sinks. It saves
    // reading and formatting every parameter at each execution when nobody would receive the
    // texts.
    if (!FOnSQLEvent && !(Sends(moDBMonitor) && FDBMonitor)) return;  // no sink for the texts
    TMsgSQLParams records;
    GetParamRecords(params, records);
    int32_t rowsAffected = 0;
    // The count is known only after the statement has run, so the start keeps 0.
    if (!before) {
        if (auto* dataSet = platform::ObjectAs<TCustomDADataSet>(obj))
            rowsAffected = dataSet->GetRowsAffected();
        else if (auto* command = platform::ObjectAs<TCustomDASQL>(obj))
            rowsAffected = command->GetRowsAffected();
    }
    const String handle = GetObjectHandleText(obj);
    SendDBMonitorEvent(before, obj, etExecute,
                       {{u"SQL Execute", handle, u": ", sql, CRLF}, &records}, sql, records,
                       messageID, rowsAffected);
    if (!before || !FOnSQLEvent) return;
    const String p = ParamsText(records);
    // Unlike a prepare, an execution gives the event the bare statement without a caption in
    // front.
    String shown = sql;
    if (!p.empty() && (FTraceFlags & TraceFlag(tfParams))) shown += CRLF + p;
    CallOnSQL(obj, shown, tfQExecute);
}

void TCustomDASQLMonitor::TraceConnect(platform::TObject* connection, int& messageID, bool before,
                                       bool connect) {
    if (!CanTrace(tfConnect)) return;
    String text = (connect ? u"Connect: " : u"Disconnect: ") + UserAtServer(connection) +
                  GetObjectHandleText(connection);
    String sql;
    // The statement field of the message is used here for the connection's user and server, one to
    // a line; it stays empty if the object is not a connection.
    if (auto* c = platform::ObjectAs<TCustomDAConnection>(connection))
        sql = u"Username=" + c->GetUsername() + u"\r\nServer=" + c->GetServer();
    SendDBMonitorEvent(before, connection, connect ? etConnect : etDisconnect, text, sql, {},
                       messageID);
    if (before) CallOnSQL(connection, text, tfConnect);
}

void TCustomDASQLMonitor::InternalTRStart(platform::TObject* obj, int& messageID, bool before) {
    if (!CanTrace(tfTransact)) return;
    // With several transactions per connection, the user and server are left out here, and the
    // transaction's ID follows in messages of its own once the start is done.
    String text = u"Start: " + (IsMultiTransaction(obj) ? String() : UserAtServer(obj)) +
                  GetObjectHandleText(obj);
    SendDBMonitorEvent(before, obj, etTransactStart, text, String(), {}, messageID);
    if (!before && IsMultiTransaction(obj)) {
        // The extra pair uses its own id variable, so the caller's messageID still belongs to the
        // start event. The ID is read only in the second call, when the transaction has begun.
        int idMessage = 0;
        String idText = TransactionText(obj);
        SendDBMonitorEvent(true, obj, etCommit, idText, String(), {}, idMessage);
        SendDBMonitorEvent(false, obj, etCommit, idText, String(), {}, idMessage);
    }
    if (before) CallOnSQL(obj, text, tfTransact);
}

void TCustomDASQLMonitor::InternalTRCommit(platform::TObject* obj, int& messageID, bool before) {
    if (!CanTrace(tfTransact)) return;
    // For user "app" on server "db1" this gives "Commit: app@db1"; where a connection can hold
    // several transactions it is "Commit: Transaction ID = 7 ".
    String text = u"Commit: " + TransactionText(obj) + GetObjectHandleText(obj);
    SendDBMonitorEvent(before, obj, etCommit, text, String(), {}, messageID);
    if (before) CallOnSQL(obj, text, tfTransact);
}

void TCustomDASQLMonitor::InternalTRRollback(platform::TObject* obj, int& messageID, bool before) {
    if (!CanTrace(tfTransact)) return;
    String text = u"Rollback: " + TransactionText(obj) + GetObjectHandleText(obj);
    SendDBMonitorEvent(before, obj, etRollback, text, String(), {}, messageID);
    if (before) CallOnSQL(obj, text, tfTransact);
}

void TCustomDASQLMonitor::TraceRetaining(platform::TObject* obj, int& messageID, bool before,
                                         bool commit) {
    if (!CanTrace(tfTransact)) return;
    // A server with one transaction per connection gets no user and server here, unlike in a plain
    // commit. The message shares its event type with the plain commit or rollback, so the text is
    // what tells them apart.
    String id = IsMultiTransaction(obj) ? TransactionText(obj) : String();
    String text =
        (commit ? u"CommitRetaining: " : u"RollbackRetaining: ") + id + GetObjectHandleText(obj);
    SendDBMonitorEvent(before, obj, commit ? etCommit : etRollback, text, String(), {}, messageID);
    if (before) CallOnSQL(obj, text, tfTransact);
}

void TCustomDASQLMonitor::TraceSavepoint(platform::TObject* obj, const char16_t* what,
                                         const String& name, int& messageID, bool before) {
    if (!CanTrace(tfTransact)) return;
    String text = what + name + u" " + GetObjectHandleText(obj);
    SendDBMonitorEvent(before, obj, etSavepoint, text, String(), {}, messageID);
    CallOnSQL(obj, text, tfTransact);
}

void TCustomDASQLMonitor::TraceError(const EDAError& e) {
    if (!CanTrace(tfError)) return;
    String text = u"Error: " + e.Message();
    // The null object below is harmless because an end message writes no object fields; the
    // failing component is given to the event instead.
    int latest = 0;  // the end of the most recent event
    SendDBMonitorEvent(false, nullptr, etMisc, text, String(), {}, latest, 0, true, e.Message());
    CallOnSQL(e.GetComponent(), text, tfError);
}

void TCustomDASQLMonitor::TraceCustomMessage(platform::TObject* obj, const String& msg) {
    if (!CanTrace(tfMisc)) return;
    String text = msg + GetObjectHandleText(obj);
    int messageID = 0;
    SendDBMonitorEvent(true, obj, etMisc, text, String(), {}, messageID);
    // Closes the event at once with the id that the start has just stored.
    SendDBMonitorEvent(false, obj, etMisc, text, String(), {}, messageID);
    CallOnSQL(obj, text, tfMisc);
}

void TCustomDASQLMonitor::TraceObjectDestroyed(platform::TObject* obj) {
    if (!CanTrace(tfObjDestroy)) return;
    // The name, id and type are still read from the object, so this has to be called while it can
    // be used, before its memory is released.
    String text = u"Object destroyed: " + GetObjectName(obj);
    int messageID = 0;
    // The last argument leaves out the parent, so the dying object is not asked for its
    // connection. The end message needs no such argument, as it writes no objects.
    SendDBMonitorEvent(true, obj, etObjectDestroyed, text, String(), {}, messageID, 0, false,
                       String(), false);
    SendDBMonitorEvent(false, obj, etObjectDestroyed, text, String(), {}, messageID);
    CallOnSQL(obj, text, tfObjDestroy);
}

void TCustomDASQLMonitor::TracePoolMessage(platform::TObject* pool, const String& msg,
                                           bool withCount, bool withParams) {
    if (!CanTrace(tfPool)) return;
    // Null for an object that is not a TMonitoredPool; the count and the connection parameters are
    // then left out and the message is still sent.
    auto* monitored = dynamic_cast<TMonitoredPool*>(pool);
    String text = msg;
    // With three pooled connections, "Released" becomes "Released. Pool has 3 connection(s)".
    if (withCount && monitored)
        text += platform::Format(u". Pool has %d connection(s)",
                                 {monitored->MonitorPooledConnectionsCount()});
    text += GetObjectHandleText(pool);
    String sql = withParams && monitored ? monitored->MonitorConnectionParameters() : String();
    int messageID = 0;
    SendDBMonitorEvent(true, pool, etPool, text, sql, {}, messageID);
    SendDBMonitorEvent(false, pool, etPool, text, sql, {}, messageID);
    CallOnSQL(pool, text, tfPool);
}

}  // namespace dal
