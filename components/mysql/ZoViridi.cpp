/*
 * Keeps the MySQL connection's settings and passes them to the driver connection as numbered
 * properties. A changed setting takes one of two routes: a setter stores it and forwards it at
 * once if a driver connection exists, and the fill methods write the stored values to the driver
 * connection they are given. Options that shape the session go through a check that refuses them,
 * or disconnects, while the connection is open. The query helpers hold the connection for the
 * length of a call and then work through the driver's client API, a dataset or a metadata
 * component. The derived connection adds port, TLS and HTTP tunnel settings by extending the same
 * methods, each calling its base.
 */
#include "components/mysql/ZoViridi.h"

#include "components/access/DBAccessDataSet.h"
#include "components/mysql/VorloMonitor.h"
#include "mysql/MyProps.h"
#include "platform/Guards.h"
#include "platform/TextConvert.h"

namespace dal {

using platform::QuietOnUnwind;
using platform::ScopeExit;
using platform::Variant;

namespace {

// An implicit use of the connection for the length of a call.
auto HoldConnection(TCustomDAConnection& connection) {
    // Connecting comes before the guard exists, so a failed connect raises without a disconnect to
    // match it. The guard refers to the connection by reference and must not outlive it. Callers
    // keep it in a named local: a discarded result would release the connection at once.
    connection.InternalConnect();
    return ScopeExit(QuietOnUnwind([&connection] { connection.InternalDisconnect(); }));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Options

TCustomMyConnectionOptions::TCustomMyConnectionOptions(TCustomMyConnection* owner)
    : TDAConnectionOptions(owner) {}

// The cast is unchecked and relies on the constructor, which accepts only a TCustomMyConnection.
// FOwner may be null for options that stand alone, so callers test it first.
TCustomMyConnection& TCustomMyConnectionOptions::MyOwner() const {
    return *static_cast<TCustomMyConnection*>(FOwner);
}

// The order matters. An equal value returns before the check, so setting "utf8" again on an open
// connection is accepted. The check runs before the store, so a refused change leaves the field as
// it was. The driver connection is told last, and without an owner the value is just stored. T
// must be a type that Variant takes directly, which is why the enum options repeat these steps by
// hand with a cast to int32_t.
template <class T>
void TCustomMyConnectionOptions::SetClosedOnly(T& field, const T& value, int prop) {
    if (field == value) return;
    if (FOwner) MyOwner().CheckClosedOnlyChange();
    field = value;
    if (FOwner) MyOwner().SetIProp(prop, Variant(value));
}

void TCustomMyConnectionOptions::SetUseUnicode(bool value) {
    SetClosedOnly(FUseUnicode, value, prUseUnicode);
}

void TCustomMyConnectionOptions::SetCharset(const String& value) {
    SetClosedOnly(FCharset, value, prCharset);
}

void TCustomMyConnectionOptions::SetOptimizedBigInt(bool value) {
    SetClosedOnly(FOptimizedBigInt, value, prOptimizedBigInt);
}

void TCustomMyConnectionOptions::SetNullForZeroTesvanDate(bool value) {
    SetClosedOnly(FNullForZeroTesvanDate, value, prNullForZeroTesvanDate);
}

// FEnableFMTBCD wins when both flags are on, so the pair true, true reads as ntFmtBCD.
TDANumericType TCustomMyConnectionOptions::GetNumericType() const {
    if (FEnableFMTBCD) return ntFmtBCD;
    return FEnableBCD ? ntBCD : ntFloat;
}

// Both flags are written each time, so the previous choice is cleared: ntBCD gives true and false,
// ntFloat gives false and false.
void TCustomMyConnectionOptions::SetNumericType(TDANumericType value) {
    SetEnableBCD(value == ntBCD);
    SetEnableFMTBCD(value == ntFmtBCD);
}

// Copying goes through the setters, so on an open connection equal values pass and a differing one
// meets the closed-only check. A source of another options class contributes only what the base
// method copies.
void TCustomMyConnectionOptions::Assign(const platform::TPersistent* source) {
    TDAConnectionOptions::Assign(source);
    if (!source->InheritsFrom(TCustomMyConnectionOptions::StaticClassInfo())) return;
    auto* other = static_cast<const TCustomMyConnectionOptions*>(source);
    SetUseUnicode(other->FUseUnicode);
    SetCharset(other->FCharset);
    SetOptimizedBigInt(other->FOptimizedBigInt);
    SetNullForZeroTesvanDate(other->FNullForZeroTesvanDate);
}

void TMyConnectionOptions::SetCompress(bool value) {
    SetClosedOnly(FCompress, value, prCompress);
}

// Same steps as SetClosedOnly, written out because the driver property takes the enum as an
// int32_t.
void TMyConnectionOptions::SetProtocol(TMyProtocol value) {
    if (value == FProtocol) return;
    if (FOwner) MyOwner().CheckClosedOnlyChange();
    FProtocol = value;
    if (FOwner) MyOwner().SetIProp(prProtocol, int32_t(value));
}

void TMyConnectionOptions::SetEmbedded(bool value) {
    SetClosedOnly(FEmbedded, value, prEmbedded);
}

void TMyConnectionOptions::SetDirect(bool value) {
    SetClosedOnly(FDirect, value, prDirect);
}

void TMyConnectionOptions::SetIPVersion(TIPVersion value) {
    if (value == FIPVersion) return;
    if (FOwner) MyOwner().CheckClosedOnlyChange();
    FIPVersion = value;
    if (FOwner) MyOwner().SetIProp(prIPVersion, int32_t(value));
}

// Unlike its neighbours this skips CheckClosedOnlyChange, so the value can change during a session
// and reaches the driver connection at once.
void TMyConnectionOptions::SetCheckBackslashes(bool value) {
    if (value == FCheckBackslashes) return;
    FCheckBackslashes = value;
    if (FOwner) MyOwner().SetIProp(prCheckBackslashes, value);
}

void TMyConnectionOptions::SetInteractive(bool value) {
    SetClosedOnly(FInteractive, value, prInteractive);
}

void TMyConnectionOptions::Assign(const platform::TPersistent* source) {
    TCustomMyConnectionOptions::Assign(source);
    if (!source->InheritsFrom(TMyConnectionOptions::StaticClassInfo())) return;
    auto* other = static_cast<const TMyConnectionOptions*>(source);
    SetCompress(other->FCompress);
    SetProtocol(other->FProtocol);
    SetCheckBackslashes(other->FCheckBackslashes);
    SetInteractive(other->FInteractive);
}

// The SSL counterpart of SetClosedOnly, with the same order of compare, check, store and forward.
// It is separate because these options derive from TPersistent and keep their own typed owner
// pointer.
template <class T>
void TMyConnectionSSLOptions::Set(T& field, const T& value, int prop) {
    if (field == value) return;
    if (FOwner) FOwner->CheckClosedOnlyChange();
    field = value;
    if (FOwner) FOwner->SetIProp(prop, Variant(value));
}

// The header's inline setters call Set from other translation units, while its body is defined
// only here, so each value type needs an explicit instantiation. A setting of a third type needs
// its own line, or its users fail to link.
template void TMyConnectionSSLOptions::Set<String>(String&, const String&, int);
template void TMyConnectionSSLOptions::Set<bool>(bool&, const bool&, int);

void TMyConnectionSSLOptions::AssignTo(platform::TPersistent* dest) const {
    if (!dest->InheritsFrom(TMyConnectionSSLOptions::StaticClassInfo())) {
        platform::TPersistent::AssignTo(dest);
        return;
    }
    // The destination's setters do the work, so it is the destination's connection that is checked
    // for being open and whose driver connection receives the values.
    auto* d = static_cast<TMyConnectionSSLOptions*>(dest);
    d->SetChipherList(FChipherList);
    d->SetCACert(FCACert);
    d->SetKey(FKey);
    d->SetCert(FCert);
    d->SetIgnoreServerCertificateValidity(FIgnoreServerCertificateValidity);
    d->SetIgnoreServerCertificateConstraints(FIgnoreServerCertificateConstraints);
    d->SetTrustServerCertificate(FTrustServerCertificate);
}

// ---------------------------------------------------------------------------------------
// TCustomMyConnection

TCustomMyConnection::TCustomMyConnection(platform::TComponent* owner)
    : TCustomDAConnection(owner) {}

// GetOptions casts FOptions without a check, so an override must return this options class or one
// derived from it, as TMyConnection does.
std::unique_ptr<TDAConnectionOptions> TCustomMyConnection::CreateOptions() {
    return std::make_unique<TCustomMyConnectionOptions>(this);
}

void TCustomMyConnection::CheckClosedOnlyChange() {
    if (!GetConnected()) return;
    // The designer and a component being updated may reopen; a running program must not
    // lose its session behind its back.
    if (HasState(platform::csDesigning) || HasState(platform::csUpdating))
        Disconnect();
    else
        platform::DatabaseError(String(SConnectionOpen), this);
}

void TCustomMyConnection::SetDatabase(const String& value) {
    if (value == FDatabase) return;
    // The open session refuses a database the server does not have; the old name stays then.
    SetIProp(prDatabase, value);
    FDatabase = value;
}

void TCustomMyConnection::SetConnectionTimeout(int32_t value) {
    if (value == FConnectionTimeout) return;
    FConnectionTimeout = value;
    SetIProp(prConnectionTimeout, value);
}

// The internal default transaction keeps a level of its own and has to follow, or it would go on
// with the old one.
void TCustomMyConnection::SetIsolationLevel(TMyIsolationLevel value) {
    if (value == FIsolationLevel) return;
    FIsolationLevel = value;
    SetIProp(prIsolationLevel, int32_t(value));
    if (FInternalDefTransaction) FInternalDefTransaction->SetIsolationLevel(value);
}

const TCustomDASQLMonitorClass& TCustomMyConnection::SQLMonitorClass() const {
    return MySQLMonitorClass();
}

// SetIProp does nothing while there is no driver connection, so a value set earlier exists only in
// the fields and options until it is written here. A setting that has a setter but no line here
// would be lost to a driver connection made later.
void TCustomMyConnection::FillConnectionProps(TCRConnection& conn) {
    TCustomDAConnection::FillConnectionProps(conn);
    const TCustomMyConnectionOptions& options = GetOptions();
    conn.SetProp(prDatabase, FDatabase);
    conn.SetProp(prConnectionTimeout, FConnectionTimeout);
    conn.SetProp(prIsolationLevel, int32_t(FIsolationLevel));
    conn.SetProp(prUseUnicode, options.GetUseUnicode());
    conn.SetProp(prCharset, options.GetCharset());
}

void TCustomMyConnection::SetBaseConnectionProps(TCRConnection& conn) {
    TCustomDAConnection::SetBaseConnectionProps(conn);
    const TCustomMyConnectionOptions& options = GetOptions();
    conn.SetProp(prAutoCommit, FAutoCommit);
    conn.SetProp(prConvertEOL, FConvertEOL);
    conn.SetProp(prOptimizedBigInt, options.GetOptimizedBigInt());
    conn.SetProp(prNullForZeroTesvanDate, options.GetNullForZeroTesvanDate());
    conn.SetProp(prDefaultSortType, int32_t(options.GetDefaultSortType()));
}

// The database is copied only from another MySQL connection; any other source supplies just the
// generic settings.
void TCustomMyConnection::AssignConnectProps(TCustomDAConnection* source) {
    TCustomDAConnection::AssignConnectProps(source);
    if (source->InheritsFrom(TCustomMyConnection::StaticClassInfo()))
        SetDatabase(static_cast<TCustomMyConnection*>(source)->FDatabase);
}

void TCustomMyConnection::AssignTo(platform::TPersistent* dest) const {
    if (dest->InheritsFrom(TCustomMyConnection::StaticClassInfo())) {
        auto* d = static_cast<TCustomMyConnection*>(dest);
        d->SetDatabase(FDatabase);
        d->SetConnectionTimeout(FConnectionTimeout);
        d->SetIsolationLevel(FIsolationLevel);
    }
    TCustomDAConnection::AssignTo(dest);
}

// Connects without a matching disconnect, unlike HoldConnection, so the connection is left open
// for the caller. The cast relies on CreateDriverConnection making a TMySQLConnection.
TMySQLConnection& TCustomMyConnection::OpenIConnection() {
    Connect();
    return *static_cast<TMySQLConnection*>(FIConnection);
}

// Both paths return Null, so rows and output values do not come back through the result. The
// choice depends on whether values were passed, not on whether the text has parameters.
Variant TCustomMyConnection::ExecSQL(const String& text, const std::vector<Variant>& params) {
    if (!params.empty()) {
        CheckCommand();
        // CreateSQL can be overridden to make another command class, and the timeout setter
        // belongs to TMyCommand. FConnectionTimeout limits the statement on this path as it does
        // on the direct one below.
        if (FCommand->InheritsFrom(TMyCommand::StaticClassInfo()))
            static_cast<TMyCommand*>(FCommand)->SetCommandTimeout(FConnectionTimeout);
        FCommand->GetSQL().Clear();
        FCommand->GetSQL().SetText(text);
        TDAParams& commandParams = FCommand->GetParams();
        // The text decides how many parameters there are. With three parameters and two values the
        // third is set to Null; with two parameters and three values the last value is ignored.
        for (int i = 0; i < commandParams.Count(); ++i)
            commandParams.Items(i)->SetValue(i < int(params.size()) ? params[size_t(i)]
                                                                    : Variant::Null());
        FCommand->Execute();
        return Variant::Null();
    }
    auto use = HoldConnection(*this);
    TMySQLConnection& conn = OpenIConnection();
    TMySQLAPI& api = *conn.GetMySQLAPI();
    PMYSQL handle = conn.GetMySQL();
    api.SetTimeout(handle, FConnectionTimeout);
    // The bytes must be in the encoding the session uses, so the driver connection's UTF-8 state
    // picks the conversion. The length passed to mysql_real_query is that of the converted bytes,
    // not of the UTF-16 text.
    const AnsiString query =
        conn.GetIsUtf8() ? platform::Utf16ToUtf8(text) : platform::UnicodeToAnsi(text);
    conn.Check(api.mysql_real_query(handle, query.data(), uint32_t(query.size())), this);
    // Every result goes, not only the first: a CALL ends with a status result of its own,
    // and whatever stays on the link would be read by the next command as its answer.
    for (;;) {
        // A null result means either a statement without rows or an error, and the check that
        // follows tells them apart. Freeing an unbuffered result also reads off its remaining
        // rows. A CALL whose procedure runs one SELECT takes two rounds: the rows, then the
        // status, after which mysql_more_results ends the loop.
        if (PMYSQL_RES result = api.mysql_use_result(handle)) api.mysql_free_result(result);
        conn.Check(this);
        if (!api.mysql_more_results(handle)) break;
        conn.Check(api.mysql_next_result(handle), this);
    }
    return Variant::Null();
}

// The list is cleared before connecting, so it is empty after a failure as well as for a server
// older than 4.1.
void TCustomMyConnection::GetCharsetNames(platform::TStrings* list) {
    list->Clear();
    auto use = HoldConnection(*this);
    if (!static_cast<TMySQLConnection*>(FIConnection)->IsServer41()) return;
    // Locals are destroyed in reverse order, so the query goes while the connection is still held.
    // The guard therefore has to be declared before it.
    std::unique_ptr<TCustomDADataSet> query(CreateDataSet());
    query->GetSQL().SetText(u"SHOW CHARSET");
    query->SetFetchAll(true);
    query->Open();
    auto update = platform::UpdateSection(*list);
    for (; !query->GetEof(); query->Next()) list->Add(query->GetFields()->Fields(0)->GetAsString());
}

// The list is cleared only after the metadata has opened, so a failed request leaves the caller's
// old content in place. The table name is normalised first because it serves as a restriction
// value.
void TCustomMyConnection::GetIndexNames(platform::TStrings* list, const String& tableName) {
    auto use = HoldConnection(*this);
    std::unique_ptr<TDAMetaData> metaData(CreateMetaData());
    metaData->SetMetaDataKind(u"indexes");
    metaData->GetRestrictions()->Add(u"table_name=" +
                                     FIConnection->GetSQLInfo()->NormalizeName(tableName));
    metaData->Open();
    auto update = platform::UpdateSection(*list);
    list->Clear();
    for (; !metaData->GetEof(); metaData->Next())
        list->Add(metaData->FieldByName(u"INDEX_NAME")->GetAsString());
}

String TCustomMyConnection::GetServerVersion() {
    // The hold is what makes FIConnection usable on the next line, where it is dereferenced
    // without a test.
    auto use = HoldConnection(*this);
    return FIConnection->GetServerVersionFull();
}

uint32_t TCustomMyConnection::GetThreadId() {
    auto use = HoldConnection(*this);
    return static_cast<TMySQLConnection*>(FIConnection)->GetThreadId();
}

// The text belongs to the session's last statement, so it has to be read before anything else runs
// on this connection.
String TCustomMyConnection::GetExecuteInfo() {
    TMySQLConnection& conn = OpenIConnection();
    return conn.GetMySQLAPI()->mysql_info(conn.GetMySQL());
}

// Made without a component owner, so whoever calls this has to take charge of the object. The same
// goes for CreateTransaction and CreateMetaData; GetIndexNames, for one, puts its metadata
// component in a unique_ptr.
TCustomDASQL* TCustomMyConnection::CreateSQL() {
    TMyCommand* command = platform::Create<TMyCommand>(nullptr);
    command->SetConnection(this);
    return command;
}

TDATransaction* TCustomMyConnection::CreateTransaction() {
    TDATransaction* t = platform::Create<TMyTransaction>(nullptr);
    t->SetDefaultConnection(this);
    return t;
}

TDAMetaData* TCustomMyConnection::CreateMetaData() {
    TMyMetaData* metaData = platform::Create<TMyMetaData>(nullptr);
    metaData->SetConnection(this);
    return metaData;
}

// ---------------------------------------------------------------------------------------
// TMyConnection

TMyConnection::TMyConnection(platform::TComponent* owner)
    : TCustomMyConnection(owner),
      FSSLOptions(std::make_unique<TMyConnectionSSLOptions>(this)),
      FHttpOptions(std::make_unique<THttpOptions>()) {}

std::unique_ptr<TDAConnectionOptions> TMyConnection::CreateOptions() {
    return std::make_unique<TMyConnectionOptions>(this);
}

// A new port closes an open session even in a running program, where the closed-only options would
// raise instead. Going from 3306 to 3307 disconnects first, then stores 3307 and passes it to the
// driver connection if there is one.
void TMyConnection::SetPort(int32_t value) {
    if (value == FPort) return;
    Disconnect();
    FPort = value;
    SetIProp(prPort, value);
}

String TMyConnection::GetClientVersion() {
    TMyConnectionOptions& options = GetOptions();
    // Embedded outweighs Direct. With both on, this test fails and the version comes from the
    // driver connection or from the probe.
    if (options.GetDirect() && !options.GetEmbedded()) return SDirectClientVersion;
    if (GetConnected()) return FIConnection->GetClientVersion();
    // With no open connection, a temporary driver connection answers and is freed on return. It is
    // not connected here, and Direct is forced off so that the client library is asked rather than
    // the direct back end.
    std::unique_ptr<TMySQLConnection> probe(platform::Create<TMySQLConnection>());
    probe->SetProp(prEmbedded, options.GetEmbedded());
    probe->SetProp(prDirect, false);
    return probe->GetClientVersion();
}

void TMyConnection::SetHttpProps(TCRConnection& conn) const {
    const TProxyOptions& proxy = FHttpOptions->GetProxyOptions();
    conn.SetProp(prHttpUrl, FHttpOptions->GetUrl());
    conn.SetProp(prHttpUsername, FHttpOptions->GetUsername());
    conn.SetProp(prHttpPassword, FHttpOptions->GetPassword());
    conn.SetProp(prHttpTrustServerCertificate, FHttpOptions->GetTrustServerCertificate());
    conn.SetProp(prProxyHostname, proxy.GetHostname());
    conn.SetProp(prProxyPort, int32_t(proxy.GetPort()));
    conn.SetProp(prProxyUsername, proxy.GetUsername());
    conn.SetProp(prProxyPassword, proxy.GetPassword());
}

// The base call writes the general MySQL settings; the ones added here exist only in
// TMyConnectionOptions, the SSL options and the tunnel options.
void TMyConnection::FillConnectionProps(TCRConnection& conn) {
    TCustomMyConnection::FillConnectionProps(conn);
    const TMyConnectionOptions& options = GetOptions();
    conn.SetProp(prPort, FPort);
    conn.SetProp(prEmbedded, options.GetEmbedded());
    conn.SetProp(prDirect, options.GetDirect());
    conn.SetProp(prIPVersion, int32_t(options.GetIPVersion()));
    conn.SetProp(prCompress, options.GetCompress());
    conn.SetProp(prProtocol, int32_t(options.GetProtocol()));
    conn.SetProp(prCheckBackslashes, options.GetCheckBackslashes());
    conn.SetProp(prInteractive, options.GetInteractive());
    const TMyConnectionSSLOptions& ssl = *FSSLOptions;
    conn.SetProp(prSSLCipher, ssl.GetChipherList());
    conn.SetProp(prSSLCA, ssl.GetCACert());
    conn.SetProp(prSSLKey, ssl.GetKey());
    conn.SetProp(prSSLCert, ssl.GetCert());
    conn.SetProp(prSSLIgnoreServerCertificateValidity, ssl.GetIgnoreServerCertificateValidity());
    conn.SetProp(prSSLIgnoreServerCertificateConstraints,
                 ssl.GetIgnoreServerCertificateConstraints());
    conn.SetProp(prSSLTrustServerCertificate, ssl.GetTrustServerCertificate());
    SetHttpProps(conn);
}

void TMyConnection::EstablishConnection() {
    // The tunnel settings are plain members that change without a setter.
    if (FIConnection) SetHttpProps(*FIConnection);
    // Has to follow the refresh above, since the tunnel settings must be in the driver connection
    // before it connects.
    TCustomMyConnection::EstablishConnection();
}

void TMyConnection::AssignTo(platform::TPersistent* dest) const {
    if (dest->InheritsFrom(TMyConnection::StaticClassInfo())) {
        auto* d = static_cast<TMyConnection*>(dest);
        // A differing port disconnects the destination, after which its SSL options can change
        // freely. With equal ports an open destination stays open, and a differing SSL setting
        // then meets the closed-only check.
        d->SetPort(FPort);
        d->FSSLOptions->Assign(FSSLOptions.get());
        d->FHttpOptions->Assign(*FHttpOptions);
    }
    // Runs for other destination classes too, so the base methods decide what such an object can
    // take over.
    TCustomMyConnection::AssignTo(dest);
}

}  // namespace dal
