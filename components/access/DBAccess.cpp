/*
 * Implements the component side of a database connection: its options, its data type map rules,
 * and the connection that wraps a driver connection (FIConnection). A connect runs from
 * SetConnected through a login step to PerformConnect and EstablishConnection, which obtains the
 * driver connection, new or from a pool, and hands it the current settings. Closing first tells
 * the clients, then TearDownConnection ends the transactions and either returns the driver
 * connection to its pool or disconnects it. Implicit uses pair InternalConnect with
 * InternalDisconnect over the shared FConnectCount, which decides when disconnected mode may
 * close. Setters whose value matters at connect time close the connection before they change it,
 * while the others pass the value on to a live driver connection.
 */
#include "components/access/DBAccess.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "components/access/CRConnectionPool.h"
#include "components/access/CRConnectionString.h"
#include "components/access/DBAccessConnectDialog.h"
#include "components/access/DBAccessFieldTypes.h"
#include "components/access/DBAccessSQL.h"
#include "foundation/CRFunctions.h"
#include "net/CREncryption.h"
#include "platform/Collections.h"
#include "platform/Guards.h"
#include "platform/Variants.h"

namespace dal {

using platform::Restore;
using platform::ScopeExit;
using platform::Variant;

// ---------------------------------------------------------------------------------------
// Options

void TDAConnectionOptions::SetDisconnectedMode(bool value) {
    if (value == FDisconnectedMode) return;
    // The owner closes while the old mode is still in force; the driver connection, if one is
    // kept, then learns the new mode. Options made without an owner merely store the value.
    if (FOwner) FOwner->Disconnect();
    FDisconnectedMode = value;
    if (FOwner && FOwner->FIConnection) FOwner->FIConnection->SetProp(prDisconnectedMode, value);
}

// Takes effect on a live driver connection without closing it, unlike SetDisconnectedMode.
void TDAConnectionOptions::SetDefaultSortType(TSortType value) {
    if (value == FDefaultSortType) return;
    FDefaultSortType = value;
    if (FOwner && FOwner->FIConnection)
        FOwner->FIConnection->SetProp(prDefaultSortType, int32_t(value));
}

void TDAConnectionOptions::SetEnableBCD(bool value) {
    FEnableBCD = value;
    if (FOwner && FOwner->FIConnection) FOwner->FIConnection->SetProp(prEnableBCD, value);
}

void TDAConnectionOptions::SetEnableFMTBCD(bool value) {
    FEnableFMTBCD = value;
    if (FOwner && FOwner->FIConnection) FOwner->FIConnection->SetProp(prEnableFMTBCD, value);
}

// Goes through the setters so that the owner's driver connection follows each value. A differing
// DisconnectedMode therefore closes the destination's connection. A null source, or one of another
// class, is left to the platform's Assign.
void TDAConnectionOptions::Assign(const platform::TPersistent* source) {
    auto* other = source && source->InheritsFrom(TDAConnectionOptions::StaticClassInfo())
                      ? static_cast<const TDAConnectionOptions*>(source)
                      : nullptr;
    if (!other) {
        TPersistent::Assign(source);
        return;
    }
    SetKeepDesignConnected(other->FKeepDesignConnected);
    SetDisconnectedMode(other->FDisconnectedMode);
    SetLocalFailover(other->FLocalFailover);
    SetEnableBCD(other->FEnableBCD);
    SetEnableFMTBCD(other->FEnableFMTBCD);
    SetAllowImplicitConnect(other->FAllowImplicitConnect);
}

void TPoolingOptions::Assign(const platform::TPersistent* source) {
    auto* other = source && source->InheritsFrom(TPoolingOptions::StaticClassInfo())
                      ? static_cast<const TPoolingOptions*>(source)
                      : nullptr;
    if (!other) {
        TPersistent::Assign(source);
        return;
    }
    MaxPoolSize = other->MaxPoolSize;
    MinPoolSize = other->MinPoolSize;
    ConnectionLifetime = other->ConnectionLifetime;
    Validate = other->Validate;
}

// ---------------------------------------------------------------------------------------
// Map rules

void TDAMapRule::AssignTo(platform::TPersistent* dest) const {
    // The base part is copied first, then the field type, which belongs to this class. A target of
    // another class gets the base part alone.
    TMapRule::AssignTo(dest);
    if (!dest->InheritsFrom(TDAMapRule::StaticClassInfo())) return;
    auto* rule = static_cast<TDAMapRule*>(dest);
    rule->FFieldType = FFieldType;
    // A rule that sits in a collection reports the change, which for a connection's rules closes
    // the connection. A rule standing alone, such as the temporary ones of DefineRulesEntry, has
    // nobody to tell.
    if (auto* rules = dynamic_cast<TDAMapRules*>(rule->GetCollection())) rules->Changed();
}

namespace {
// The platform's field types that the stored "FieldType" enumeration holds.
constexpr int StoredFieldTypeCount = 52;
// Ties the limit to the enumeration: if the platform's types shift, the build stops here instead
// of stored numbers changing their meaning.
static_assert(platform::ftSingle + 1 == StoredFieldTypeCount);
}  // namespace

// Reads the entry for types past the stored enumeration. ftLibTimeStampOffset is the one value
// accepted; another number is refused before FFieldType is touched.
void TDAMapRule::ReadExtFieldType(const Variant& value) {
    const int64_t type = platform::StoredInteger(value, u"ExtFieldType");
    if (type != platform::ftLibTimeStampOffset) platform::InvalidStoredValue(u"ExtFieldType");
    FFieldType = static_cast<platform::TFieldType>(type);
}

Variant TDAMapRule::WriteExtFieldType() const {
    return Variant(static_cast<int>(FFieldType));
}

// Declares the stored form of one rule. Each entry is written only when it differs from its unset
// value, so a rule read back must start from those same defaults.
void TDAMapRule::DefineProperties(platform::TFiler* filer) {
    // Builds one 32-bit entry from a getter and setter pair. The value is read once, here, and
    // serves both the test against unset and the writing. With unset at -1, a length of 0 is
    // written and a length of -1 is left out.
    auto integer = [this, filer](const char16_t* name, auto get, auto set, int32_t unset) {
        const int32_t value = (this->*get)();
        filer->DefineProperty(
            name,
            [this, name, set](const Variant& v) {
                const int64_t stored = platform::StoredInteger(v, name);
                // The stored number is 64 bits wide and is checked before it is narrowed:
                // 2147483648 is refused rather than wrapping to a negative length.
                if (stored < INT32_MIN || stored > INT32_MAX) platform::InvalidStoredValue(name);
                (this->*set)(static_cast<int32_t>(stored));
            },
            [value] { return Variant(value); }, value != unset);
    };
    filer->DefineProperty(
        u"FieldName",
        [this](const Variant& v) { SetFieldName(platform::StoredText(v, u"FieldName")); },
        [this] { return Variant(GetFieldName()); }, !GetFieldName().empty());
    filer->DefineProperty(
        u"DBType",
        [this](const Variant& v) {
            const int64_t type = platform::StoredInteger(v, u"DBType");
            // The type must fit 16 bits, so 65535 is the highest accepted; 0 stands for unset and
            // is not written.
            if (type < 0 || type > UINT16_MAX) platform::InvalidStoredValue(u"DBType");
            SetDBType(static_cast<uint16_t>(type));
        },
        [this] { return Variant(static_cast<int>(GetDBType())); }, GetDBType() != 0);
    integer(u"DBLengthMin", &TMapRule::GetDBLengthMin, &TMapRule::SetDBLengthMin, -1);
    integer(u"DBLengthMax", &TMapRule::GetDBLengthMax, &TMapRule::SetDBLengthMax, -1);
    integer(u"DBScaleMin", &TMapRule::GetDBScaleMin, &TMapRule::SetDBScaleMin, -1);
    integer(u"DBScaleMax", &TMapRule::GetDBScaleMax, &TMapRule::SetDBScaleMax, -1);
    filer->DefineProperty(
        u"FieldType",
        [this](const Variant& v) {
            const int64_t type = platform::StoredInteger(v, u"FieldType");
            // Accepts 0 to 51. Types from 52 up use ExtFieldType, and the two write conditions
            // exclude each other, so a rule never stores both entries.
            if (type < 0 || type >= StoredFieldTypeCount)
                platform::InvalidStoredValue(u"FieldType");
            FFieldType = static_cast<platform::TFieldType>(type);
        },
        [this] { return Variant(static_cast<int>(FFieldType)); },
        FFieldType != platform::ftUnknown && FFieldType < StoredFieldTypeCount);
    filer->DefineProperty(
        u"ExtFieldType", [this](const Variant& v) { ReadExtFieldType(v); },
        [this] { return WriteExtFieldType(); }, FFieldType >= StoredFieldTypeCount);
    integer(u"FieldLength", &TMapRule::GetFieldLength, &TMapRule::SetFieldLength, -1);
    integer(u"FieldScale", &TMapRule::GetFieldScale, &TMapRule::SetFieldScale, -1);
    filer->DefineProperty(
        u"IgnoreErrors",
        [this](const Variant& v) { SetIgnoreErrors(platform::StoredBoolean(v, u"IgnoreErrors")); },
        [this] { return Variant(GetIgnoreErrors()); }, GetIgnoreErrors());
    filer->DefineProperty(
        u"Format", [this](const Variant& v) { SetFormat(platform::StoredText(v, u"Format")); },
        [this] { return Variant(GetFormat()); }, !GetFormat().empty());
}

// Stores the rules as a list of items under the name the caller gives. An empty collection writes
// no entry.
void TDAMapRules::DefineRulesEntry(platform::TFiler* filer, platform::StringView name) {
    filer->DefineItemList(
        name, Count(), [this](int index) -> platform::TPersistent& { return *GetItems(index); },
        [this](int count, const platform::TFiler::TReadItem& readItem) {
            // A damaged entry leaves the rules as they were.
            std::vector<std::unique_ptr<TDAMapRule>> read;
            for (int i = 0; i < count; ++i) {
                // These rules belong to no collection, so filling them neither alters the current
                // rules nor closes a connection.
                read.push_back(std::make_unique<TDAMapRule>());
                readItem(i, *read.back());
            }
            // Reached once all items have been read: an exception from readItem leaves before this
            // point.
            Clear();
            for (auto& rule : read) Add()->Assign(rule.get());
            // Each Assign above has reported its own rule already; this call also covers a stored
            // list with no items, where the loop does not run.
            Changed();
        },
        Count() > 0);
}

TDAMapRule* TDAMapRules::AddRule(const String& fieldName, uint16_t dbType, int32_t dbLengthMin,
                                 int32_t dbLengthMax, int32_t dbScaleMin, int32_t dbScaleMax,
                                 platform::TFieldType fieldType, int32_t fieldLength,
                                 int32_t fieldScale, bool ignoreErrors, const String& format) {
    // The check comes before Add, so an invalid rule never enters the collection. It either
    // raises, or with FIgnoreInvalidRules set yields nullptr, which the caller must be ready for.
    auto error = CheckRule(fieldName, dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax,
                           fieldType, fieldLength, fieldScale);
    if (error) {
        if (!FIgnoreInvalidRules) error->Raise();
        return nullptr;
    }
    auto* rule = static_cast<TDAMapRule*>(Add());
    rule->SetFieldName(fieldName);
    rule->SetDBType(dbType);
    rule->SetDBLengthMin(dbLengthMin);
    rule->SetDBLengthMax(dbLengthMax);
    rule->SetDBScaleMin(dbScaleMin);
    rule->SetDBScaleMax(dbScaleMax);
    rule->SetFieldType(fieldType);
    rule->SetFieldLength(fieldLength);
    rule->SetFieldScale(fieldScale);
    rule->SetIgnoreErrors(ignoreErrors);
    rule->SetFormat(format);
    // Reported once, after the last field is set, so a listener does not see a half-filled rule.
    Changed();
    return rule;
}

std::unique_ptr<EDataTypeMappingError> TDAMapRules::CheckRule(
    const String& fieldName, uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
    int32_t dbScaleMin, int32_t dbScaleMax, platform::TFieldType fieldType, int32_t fieldLength,
    int32_t fieldScale) const {
    // The field side is checked first and its error wins; the database side is looked at only when
    // that passes. The last argument there tells whether the rule lacks a field name. A null
    // result means the rule is acceptable.
    if (auto error =
            TDAFieldTypeMap::GetFieldTypeInfos()->Check(fieldType, fieldLength, fieldScale))
        return error;
    return DBTypeInfos().Check(dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax,
                               fieldName.empty());
}

void TDAMapRules::Assign(const platform::TPersistent* source) {
    // The rules are replaced before the change is reported; for a connection's rules that report
    // closes the connection.
    TMapRules::Assign(source);
    Changed();
}

uint16_t TDAMapRules::GetDataType(platform::TFieldType fieldType) const {
    return TFieldTypeMap::Base()->GetDataType(fieldType, 0);
}

// Rebuilds the driver's rules from scratch, so calling it again does not pile up duplicates.
// Everything is copied as it stands except the field type, which GetDataType turns into the
// driver's data type.
void TDAMapRules::CopyToDriverRules(TCRMapRules& target) const {
    target.Clear();
    // Set ahead of the loop, so that the flag is already in force while the rules are added.
    target.SetIgnoreInvalidRules(FIgnoreInvalidRules);
    for (int i = 0; i < Count(); ++i) {
        const TDAMapRule* rule = GetItems(i);
        target.AddRule(rule->GetFieldName(), rule->GetDBType(), rule->GetDBLengthMin(),
                       rule->GetDBLengthMax(), rule->GetDBScaleMin(), rule->GetDBScaleMax(),
                       GetDataType(rule->GetFieldType()), rule->GetFieldLength(),
                       rule->GetFieldScale(), rule->GetIgnoreErrors(), rule->GetFormat());
    }
}

void TDAConnectionMapRules::Changed() {
    // The driver receives the rules in EstablishConnection, so an open connection would go on with
    // the old ones. Closing makes the next connect copy them.
    if (FConnection) FConnection->Disconnect();
}

// ---------------------------------------------------------------------------------------
// Connection: life cycle

TCustomDAConnection::TCustomDAConnection(platform::TComponent* owner)
    : platform::TCustomConnection(owner) {
    FLoginPrompt = true;
    // Constructors call no virtual operation: the factories below are the base's.
    FOptions = std::make_unique<TDAConnectionOptions>(this);
    FPoolingOptions = std::make_unique<TPoolingOptions>();
    FDataTypeMap = std::make_unique<TDAConnectionMapRules>(this);
}

TCustomDAConnection::~TCustomDAConnection() {
    // A destructor must not throw: what the disconnect meets is dropped.
    try {
        // By now the calls resolve to this class's own versions. BeforeDestruction has done the
        // same work through the descendant's overrides, so these steps mostly find nothing left.
        Disconnect();
    } catch (...) {
    }
    platform::FreeAndNil(FCommand);
    ReleaseTransactions();
    FSQLs.clear();
    // Names the base monitor class directly, which never has a monitor; the event a viewer can see
    // is the one sent in BeforeDestruction.
    CustomDASQLMonitorClass().ObjectDestroyed(this);
    try {
        // The driver connection is given up last, after the command and the transactions that may
        // refer to it.
        ReleaseIConnection();
    } catch (...) {
    }
}

void TCustomDAConnection::AfterConstruction() {
    platform::TCustomConnection::AfterConstruction();
    // The objects made in the constructor are replaced here, now that the factories reach the
    // descendant's versions. Whatever was set on the earlier objects is lost with them, so
    // settings belong after this point.
    FOptions = CreateOptions();
    FPoolingOptions = CreatePoolingOptions();
    FDataTypeMap = CreateDataTypeMap();
    FConnectionStringBuilder = CreateConnectionStringBuilder();
    // The internal default transaction belongs to this connection: it needs no free
    // notification of it.
    TDATransaction* t = CreateTransaction();
    t->RemoveFreeNotification(this);
    // A connection named Main gives its transaction the name trMain; an unnamed connection leaves
    // it unnamed.
    if (!Name().empty()) t->SetName(u"tr" + Name());
    // Marks it so that DetachTransactions frees its driver transaction whole instead of just
    // taking this connection out of it.
    t->FShareTransaction = true;
    FInternalDefTransaction = t;
}

void TCustomDAConnection::BeforeDestruction() {
    platform::TCustomConnection::BeforeDestruction();
    // Disconnect while the descendant's overrides still answer.
    try {
        Disconnect();
    } catch (...) {
    }
    platform::FreeAndNil(FCommand);
    ClearRefs();
    ReleaseTransactions();
    // Sent after the close and the release of the transactions, so their own events reach the
    // monitor first.
    SQLMonitorClass().ObjectDestroyed(this);
    // The field is emptied before the handler is called, so nothing reached from that call finds
    // the old handler here.
    if (FIOHandler) TCRIOHandlerUtils::UnRegisterClient(std::exchange(FIOHandler, nullptr), this);
}

void TCustomDAConnection::ReleaseTransactions() {
    auto remove = [this](TDATransaction* t) {
        try {
            RemoveTransaction(t);
        } catch (...) {
            // A transaction that fails to let go is struck from the list directly. The loop below
            // ends only because each pass shortens the list.
            RemoveTransactionFromList(t);
        }
    };
    if (TDATransaction* t = FInternalDefTransaction) {
        // Cleared before the transaction is freed, so the field never points at a dead object.
        FInternalDefTransaction = nullptr;
        remove(t);
        platform::Free(t);
    }
    while (!FTransactions.empty()) remove(FTransactions.back());
}

// Drops the references to commands and metadata clients. FSQLs holds plain pointers, so clearing
// it frees no command.
void TCustomDAConnection::ClearRefs() {
    FSQLs.clear();
    DetachMetaDataClients();
}

// ---------------------------------------------------------------------------------------
// The driver connection

TCRConnection* TCustomDAConnection::CreateDriverConnection() {
    // A descendant has to supply both the driver connection and the command class; the base
    // versions merely fail.
    platform::AssertionFailed(String(SMustBeOverrided));
}

const TCRCommandClass* TCustomDAConnection::GetICommandClass() {
    platform::AssertionFailed(String(SMustBeOverrided));
}

// A descendant names its own monitor class here. The notifications of connecting, disconnecting,
// messages and destruction all go through this call, except the one in the destructor.
const TCustomDASQLMonitorClass& TCustomDAConnection::SQLMonitorClass() const {
    return CustomDASQLMonitorClass();
}

TCRCommand* TCustomDAConnection::CreateICommand() {
    return GetICommandClass()->Create();
}

// Used for connections made outside a pool. User, password and server are set once more in
// EstablishConnection, because they may change between creation and connect.
void TCustomDAConnection::FillConnectionProps(TCRConnection& conn) {
    conn.SetUsername(FUsername);
    conn.SetPassword(FPassword);
    conn.SetServer(FServer);
    conn.SetIOHandler(FIOHandler);
}

void TCustomDAConnection::SetBaseConnectionProps(TCRConnection& conn) {
    conn.SetProp(prDisconnectedMode, FOptions->GetDisconnectedMode());
    conn.SetProp(prEnableBCD, FOptions->GetEnableBCD());
    conn.SetProp(prEnableFMTBCD, FOptions->GetEnableFMTBCD());
    // The callback holds a plain pointer to this object, so SetIConnection clears it when the
    // driver connection is let go.
    conn.SetGetPooledConnection([this] {
        // An additional connection's errors are not this connection's: a pooled one made
        // anew comes with this connection's handler, which would close this one on its loss.
        TCRConnection* additional = AcquireIConnection();
        additional->SetOnError({});
        return additional;
    });
}

// Hands out a driver connection, not yet connected through this class and owned by the caller
// until it is stored or released. Pooling needs both the option and a manager class; lacking
// either, a private connection is made.
TCRConnection* TCustomDAConnection::AcquireIConnection() {
    TCRConnection* conn;
    const TCRConnectionPoolManagerClass* manager = GetConnectionPoolingManagerClass();
    if (FPooling && manager) {
        // The key object is made once, but it is filled again at each request so that the pool is
        // chosen by the current settings.
        if (!fPoolKey) fPoolKey = CreateConnectionParameters();
        FillConnectionParameters(*fPoolKey);
        conn = manager->GetConnection(*fPoolKey, &SQLMonitorClass());
        if (conn->GetIOHandler()) TCRIOHandlerUtils::UnRegisterClient(conn->GetIOHandler(), conn);
    } else {
        conn = CreateDriverConnection();
        try {
            FillConnectionProps(*conn);
        } catch (...) {
            // Nobody else holds the new connection yet, so it must be freed here or it would leak.
            platform::Free(conn);
            throw;
        }
    }
    try {
        SetBaseConnectionProps(*conn);
    } catch (...) {
        // The same choice as in ReleaseIConnection: a connection that has a pool goes back to it,
        // a private one is freed.
        if (conn->GetPool())
            conn->ReturnToPool();
        else
            platform::Free(conn);
        throw;
    }
    return conn;
}

std::unique_ptr<TCRConnectionParameters> TCustomDAConnection::CreateConnectionParameters() {
    return std::make_unique<TCRConnectionParameters>();
}

// Copies everything that a pool needs to open connections by itself. The server is the one from
// GetConnectServer, as in EstablishConnection, so pooled and private connections reach the same
// place.
void TCustomDAConnection::FillConnectionParameters(TCRConnectionParameters& params) {
    params.MinPoolSize = FPoolingOptions->MinPoolSize;
    params.MaxPoolSize = FPoolingOptions->MaxPoolSize;
    params.ConnectionLifeTime = FPoolingOptions->ConnectionLifetime;
    params.Validate = FPoolingOptions->Validate;
    params.Username = FUsername;
    params.Password = FPassword;
    params.Server = GetConnectServer();
    params.IOHandler = FIOHandler;
    params.OnError = [this](platform::Exception& e, bool& fail, bool& reconnect, bool& reexecute,
                            int32_t attempt, TConnLostCause& cause) {
        DoError(e, fail, reconnect, reexecute, attempt, cause);
    };
}

// ---------------------------------------------------------------------------------------
// Connection strings

std::unique_ptr<TConnectionStringBuilder> TCustomDAConnection::CreateConnectionStringBuilder() {
    // The builder keeps no values of its own for these parameters: it reads and writes them
    // through the two callbacks, each parameter known by its code.
    return std::unique_ptr<TConnectionStringBuilder>(platform::Create<TCRConnectionStringBuilder>(
        [this](int32_t code) { return GetConnectionStringParam(code); },
        [this](int32_t code, const Variant& value) { SetConnectionStringParam(code, value); }));
}

String TCustomDAConnection::GetConnectString() {
    return FConnectionStringBuilder->GetConnectionString();
}

void TCustomDAConnection::SetConnectString(const String& value) {
    FConnectionStringBuilder->SetConnectionString(value);
}

// Answers the current value behind a parameter code. Its cases must match those of
// SetConnectionStringParam, and an unknown code throws in both.
Variant TCustomDAConnection::GetConnectionStringParam(int32_t code) {
    switch (code) {
        case cpLoginPrompt:
            return Variant(FLoginPrompt);
        case cpPooling:
            return Variant(FPooling);
        case cpConnectionLifetime:
            return Variant(FPoolingOptions->ConnectionLifetime);
        case cpMaxPoolSize:
            return Variant(FPoolingOptions->MaxPoolSize);
        case cpMinPoolSize:
            return Variant(FPoolingOptions->MinPoolSize);
        case cpValidateConnection:
            return Variant(FPoolingOptions->Validate);
        default:
            throw platform::Exception(String(SConnectionParameterUnknown));
    }
}

void TCustomDAConnection::SetConnectionStringParam(int32_t code, const Variant& value) {
    switch (code) {
        case cpLoginPrompt:
            FLoginPrompt = value.AsBoolean();
            break;
        case cpPooling:
            // Goes through the setter: a changed value closes the connection and gives up the
            // driver connection.
            SetPooling(value.AsBoolean());
            break;
        case cpConnectionLifetime:
            FPoolingOptions->ConnectionLifetime = value.AsInteger();
            break;
        case cpMaxPoolSize:
            FPoolingOptions->MaxPoolSize = value.AsInteger();
            break;
        case cpMinPoolSize:
            FPoolingOptions->MinPoolSize = value.AsInteger();
            break;
        case cpValidateConnection:
            FPoolingOptions->Validate = value.AsBoolean();
            break;
        default:
            throw platform::Exception(String(SConnectionParameterUnknown));
    }
}

// Keeps an existing driver connection. A private one survives a disconnect and is connected again,
// while a pooled one was given back in TearDownConnection and is requested anew.
void TCustomDAConnection::CreateIConnection() {
    if (!FIConnection) SetIConnection(AcquireIConnection());
}

// Swaps the driver connection and the callbacks that bind it to this object. The old connection is
// unhooked but neither freed nor returned: its release is the caller's duty, as in
// ReleaseIConnection.
void TCustomDAConnection::SetIConnection(TCRConnection* value) {
    if (FIConnection && FIConnection != value) {
        // The old connection may live on in a pool: it must not call back into this one.
        FIConnection->SetOnError({});
        FIConnection->SetOnReconnectError({});
        FIConnection->SetOnReconnectSuccess({});
        FIConnection->SetGetPooledConnection({});
        FIConnection->SetComponent(nullptr);
    }
    FIConnection = value;
    if (!value) return;
    // The callbacks are installed even when the same connection is passed again. A failed
    // reconnect closes this component, and a successful one fires AfterConnect without a full
    // PerformConnect.
    value->SetOnError([this](platform::Exception& e, bool& fail, bool& reconnect, bool& reexecute,
                             int32_t attempt, TConnLostCause& cause) {
        DoError(e, fail, reconnect, reexecute, attempt, cause);
    });
    value->SetOnReconnectError([this] { Disconnect(); });
    value->SetOnReconnectSuccess([this] {
        if (FAfterConnect) FAfterConnect(this);
    });
    value->SetComponent(this);
}

void TCustomDAConnection::ReleaseIConnection() {
    if (!FIConnection) return;
    TCRConnection* conn = FIConnection;
    // Takes effect when the function ends, after the transactions are detached and the callbacks
    // cleared, so a pool does not receive a connection that still calls back here.
    ScopeExit giveBack([conn] {
        if (conn->GetPool())
            conn->ReturnToPool();
        else
            platform::Free(conn);
    });
    // Must precede SetIConnection(nullptr), because DetachTransactions needs FIConnection to name
    // the connection it removes.
    DetachTransactions();
    SetIConnection(nullptr);
}

// A shared transaction loses its driver transaction entirely. Another one may span several
// connections, so just this connection is taken out of it and the rest goes on.
void TCustomDAConnection::DetachTransactions() {
    for (TDATransaction* t : FTransactions) {
        if (!t->FITransaction) continue;
        if (t->FShareTransaction)
            t->FreeITransaction();
        else if (FIConnection)
            t->FITransaction->RemoveConnection(FIConnection);
    }
}

void TCustomDAConnection::RemoveFromPool() {
    // Closes nothing by itself. The mark makes TearDownConnection disconnect the driver connection
    // instead of returning it to the pool for reuse.
    if (FIConnection) FIConnection->SetIsValid(false);
}

void TCustomDAConnection::MonitorMessage(const String& msg) {
    SQLMonitorClass().CustomMessage(this, msg);
}

std::unique_ptr<TDAMapRules> TCustomDAConnection::CreateDataTypeMap() {
    return std::make_unique<TDAConnectionMapRules>(this);
}

std::unique_ptr<TDAConnectionOptions> TCustomDAConnection::CreateOptions() {
    return std::make_unique<TDAConnectionOptions>(this);
}

std::unique_ptr<TPoolingOptions> TCustomDAConnection::CreatePoolingOptions() {
    return std::make_unique<TPoolingOptions>();
}

// ---------------------------------------------------------------------------------------
// Transactions

TDATransaction* TCustomDAConnection::CreateTransaction() {
    // Made without an owner, so the connection must free its internal transaction itself, which
    // ReleaseTransactions does.
    TDATransaction* t = platform::Create<TDATransaction>(nullptr);
    t->SetDefaultConnection(this);
    return t;
}

// Passing null or the internal transaction means the same: no explicit default, so the internal
// one serves again.
void TCustomDAConnection::SetDefaultTransaction(TDATransaction* value) {
    if (value == FInternalDefTransaction) value = nullptr;
    if (value == FDefaultTransaction) return;
    if (TDATransaction* old = FDefaultTransaction) {
        RemoveTransaction(old);
        RemoveFreeNotification(old);
        // Empty until the new transaction has been added, so an exception on the way leaves no
        // default rather than a wrong one.
        FDefaultTransaction = nullptr;
    }
    if (value) {
        AddTransaction(value);
        FreeNotification(value);
    }
    FDefaultTransaction = value;
}

// The request goes to the transaction, which keeps its own connections. The list of this side
// changes through AddTransactionToList and RemoveTransactionFromList.
void TCustomDAConnection::AddTransaction(TDATransaction* transaction) {
    transaction->AddConnection(this);
}

void TCustomDAConnection::RemoveTransaction(TDATransaction* transaction) {
    transaction->RemoveConnection(this);
}

void TCustomDAConnection::AddTransactionToList(TDATransaction* transaction) {
    // A transaction is entered once, however often it is added, so loops over the list meet it a
    // single time.
    if (std::find(FTransactions.begin(), FTransactions.end(), transaction) == FTransactions.end())
        FTransactions.push_back(transaction);
}

void TCustomDAConnection::RemoveTransactionFromList(TDATransaction* transaction) {
    std::erase(FTransactions, transaction);
    // A transaction that leaves the list cannot remain the default; its free notification goes
    // with it.
    if (FDefaultTransaction == transaction) {
        RemoveFreeNotification(transaction);
        FDefaultTransaction = nullptr;
    }
}

// Picks the transaction that work runs in. Where the database allows one transaction at a time,
// the first active one in the list takes precedence over the default, since it already covers the
// connection.
TDATransaction* TCustomDAConnection::UsedTransaction() {
    if (!IsMultipleTransactionsSupported())
        for (TDATransaction* t : FTransactions)
            if (t->GetActive()) return t;
    return DefaultOrInternalTransaction();
}

void TCustomDAConnection::StartTransaction() {
    // Like the transaction calls below, this acts on the default or internal transaction and does
    // nothing when there is neither.
    if (TDATransaction* t = DefaultOrInternalTransaction()) t->StartTransaction();
}

void TCustomDAConnection::Commit() {
    if (TDATransaction* t = DefaultOrInternalTransaction()) t->Commit();
}

void TCustomDAConnection::Rollback() {
    if (TDATransaction* t = DefaultOrInternalTransaction()) t->Rollback();
}

void TCustomDAConnection::CommitRetaining() {
    if (TDATransaction* t = DefaultOrInternalTransaction()) t->CommitRetaining();
}

void TCustomDAConnection::RollbackRetaining() {
    if (TDATransaction* t = DefaultOrInternalTransaction()) t->RollbackRetaining();
}

void TCustomDAConnection::Savepoint(const String& name) {
    if (TDATransaction* t = DefaultOrInternalTransaction()) t->Savepoint(name);
}

void TCustomDAConnection::RollbackToSavepoint(const String& name) {
    if (TDATransaction* t = DefaultOrInternalTransaction()) t->RollbackToSavepoint(name);
}

void TCustomDAConnection::ReleaseSavepoint(const String& name) {
    if (TDATransaction* t = DefaultOrInternalTransaction()) t->ReleaseSavepoint(name);
}

// Asks the transactions in list order and stops at the first that reports one. The permission to
// activate is passed to the internal transaction alone; the others are only asked.
bool TCustomDAConnection::DetectInTransaction(bool canActivate) {
    for (TDATransaction* t : FTransactions) {
        const bool in = t == FInternalDefTransaction ? t->DetectInTransaction(canActivate)
                                                     : t->DetectInTransaction(false);
        if (in) return true;
    }
    return false;
}

void TCustomDAConnection::DisconnectTransaction() {
    // A closing transaction may leave the list: walk a copy.
    const TDATransactions transactions = FTransactions;
    // Closing comes before detaching, as a transaction needs its driver transaction to end it.
    for (TDATransaction* t : transactions) t->CloseTransaction(true);
    DetachTransactions();
}

// ---------------------------------------------------------------------------------------
// Connect and disconnect

bool TCustomDAConnection::GetConnected() const {
    // Having no driver connection counts as closed.
    return FIConnection && FIConnection->GetConnected();
}

void TCustomDAConnection::SetConnected(bool value) {
    if (HasState(platform::csLoading)) {
        // While the component is being loaded its other properties may not be set yet, so the wish
        // is only noted; Loaded decides about it.
        FStreamedConnected = value;
        return;
    }
    if (value == GetConnected()) return;
    if (value) {
        ++FConnectCount;
        // PerformConnect raises the count too, so the wanted value is kept aside. From 0 the count
        // goes to 1 here, to 2 in PerformConnect, and back to 1 at the end: one explicit open
        // holds one use.
        int32_t saved = FConnectCount;
        try {
            // The login handler takes precedence over a dialog. It edits a list of name=value
            // lines, which then go back through the setters before the connect.
            if (FLoginPrompt && !HasState(platform::csDesigning) && FOnLogin) {
                platform::TStringList params;
                GetLoginParams(params);
                FOnLogin(this, params);
                SetLoginParams(params);
                PerformConnect(false);
            } else if (NeedPrompt() && (FConnectDialog || ConnectDialogClass().Create)) {
                PromptWithDialog();
            } else {
                PerformConnect(false);
            }
        } catch (...) {
            // When the connection opened but a later step failed, such as AfterConnect, the use
            // still counts. When it did not open, the count returns to its former value.
            FConnectCount = GetConnected() ? saved : saved - 1;
            throw;
        }
        FConnectCount = saved;
        return;
    }

    // An explicit close ends all uses at once, however many are counted, and lets the next
    // implicit connect prompt again.
    FConnectCount = 0;
    FShouldShowPrompt = true;
    if (FBeforeDisconnect) FBeforeDisconnect(this);
    std::exception_ptr notifyError;
    try {
        // Clients hear of the close while the connection is still open. An error from them is held
        // back until the connection has closed, then raised again.
        NotifyClientsOfDisconnect();
    } catch (...) {
        notifyError = std::current_exception();
    }
    {
        // BeforeDisconnect has fired already; the platform's sequence must not fire it again.
        Restore<platform::TNotifyEvent> before(FBeforeDisconnect, platform::TNotifyEvent{});
        platform::TCustomConnection::SetConnected(false);
    }
    if (notifyError) std::rethrow_exception(notifyError);
}

void TCustomDAConnection::NotifyClientsOfDisconnect() {
    // A fatal error of a client restarts the round, as often as there are clients.
    for (int round = 0; round <= ClientCount(); ++round) {
        {
            platform::TCriticalSectionGuard lock(hRegisterClient);
            // A client may answer the notice by closing the connection itself; that inner call
            // returns here instead of starting another round. The lock covers the flag alone, not
            // the notifications.
            if (FInProcessDisconnecting) return;
            FInProcessDisconnecting = true;
        }
        ScopeExit clear([this] { FInProcessDisconnecting = false; });
        try {
            // Calls the platform's version directly, because this class's override ignores
            // disconnects.
            platform::TCustomConnection::SendConnectEvent(false);
            return;
        } catch (const EDAError& e) {
            if (!e.IsFatalError()) throw;
        }
    }
}

void TCustomDAConnection::SendConnectEvent(bool connecting) {
    // Clients heard of the disconnect in NotifyClientsOfDisconnect already.
    if (!connecting) return;
    platform::TCriticalSectionGuard lock(hRegisterClient);
    platform::TCustomConnection::SendConnectEvent(true);
}

// The connect itself, reached directly, after the login handler, or from the dialog. A retry skips
// BeforeConnect, so that event fires once for a series of attempts.
void TCustomDAConnection::PerformConnect(bool retry) {
    if (HasState(platform::csLoading)) {
        FStreamedConnected = true;
        return;
    }
    if (GetConnected()) return;
    if (!retry && FBeforeConnect) FBeforeConnect(this);
    EstablishConnection();
    ++FConnectCount;
    // Clients are told after the driver has connected and before AfterConnect, so a handler of
    // that event finds them informed.
    SendConnectEvent(true);
    if (FAfterConnect) FAfterConnect(this);
}

// Opens the driver connection between two monitor events that share one message id. If the connect
// throws, the second event is not sent.
void TCustomDAConnection::EstablishConnection() {
    int messageID = 0;
    SQLMonitorClass().DBConnect(this, messageID, true);
    CreateIConnection();
    if (FInternalDefTransaction) FInternalDefTransaction->InitITransaction();
    PushOperation(clConnect, true);
    NotifyOperationStart();
    {
        // Undoes the operation mark on success and on failure alike; a mark left behind would
        // unbalance the operations that follow.
        ScopeExit end(platform::QuietOnUnwind([this] {
            NotifyOperationEnd();
            PopOperation();
        }));
        // The rules and the login values are handed over at each connect, because the driver
        // connection may be one kept from earlier, created under other settings.
        if (TCRMapRules* driverRules = FIConnection->GetDataTypeMap())
            FDataTypeMap->CopyToDriverRules(*driverRules);
        FIConnection->SetUsername(FUsername);
        FIConnection->SetPassword(FPassword);
        FIConnection->SetServer(GetConnectServer());
        FIConnection->Connect(String());
    }
    SQLMonitorClass().DBConnect(this, messageID, false);
}

void TCustomDAConnection::TearDownConnection() {
    // Ending a transaction may release an implicit use. The flag keeps InternalDisconnect from
    // starting a second close inside this one.
    Restore<bool> tearingDown(fTearingDown, true);
    try {
        DisconnectTransaction();
        // Tested after the transactions have closed, since that may itself have lost the
        // connection.
        if (!GetConnected()) return;
        int messageID = 0;
        SQLMonitorClass().DBDisconnect(this, messageID, true);
        // A valid pooled connection stays open and goes back to its pool, with its callbacks
        // cleared first. An invalid or private one is disconnected and kept in FIConnection.
        if (FIConnection->GetPool() && FIConnection->GetIsValid()) {
            TCRConnection* conn = FIConnection;
            ScopeExit giveBack([conn] { conn->ReturnToPool(); });
            SetIConnection(nullptr);
        } else {
            FIConnection->Disconnect();
        }
        SQLMonitorClass().DBDisconnect(this, messageID, false);
    } catch (const EDAError& e) {
        // A lost connection is no obstacle to destroying the component. In other states, and for
        // errors that are not fatal, the caller gets the exception.
        if (!(HasState(platform::csDestroying) && e.IsFatalError())) throw;
    }
}

void TCustomDAConnection::Loaded() {
    // Past TCustomConnection::Loaded, which would connect whatever the options say: the
    // streamed state is applied here by this class's own rule.
    platform::TComponent::Loaded();  // NOLINT(bugprone-parent-virtual-call)
    // The flag is cleared at the end, not before the connect: PromptWithDialog reads it to choose
    // how a cancelled login is reported.
    ScopeExit clear([this] { FStreamedConnected = false; });
    // At run time a stored open state is honoured only with KeepDesignConnected; otherwise it is
    // forgotten and the connection stays closed.
    if (FStreamedConnected &&
        (FOptions->GetKeepDesignConnected() || HasState(platform::csDesigning)))
        SetConnected(true);
}

void TCustomDAConnection::Notification(platform::TComponent* component,
                                       platform::TOperation operation) {
    platform::TCustomConnection::Notification(component, operation);
    // Each component this object points to is forgotten when it goes away, so no dangling pointer
    // remains.
    if (operation == platform::opRemove && component && component == FDefaultTransaction)
        FDefaultTransaction = nullptr;
    if (operation == platform::opRemove && component && component == FConnectDialog)
        FConnectDialog = nullptr;
    if (operation == platform::opRemove && component && component == fIOHandlerComponent) {
        // Both fields refer to the same object, once as handler and once as component, so they are
        // cleared together, along with the driver connection's reference.
        FIOHandler = nullptr;
        fIOHandlerComponent = nullptr;
        if (FIConnection) FIConnection->SetIOHandler(nullptr);
    }
    // Taken out of its owner: the connection closes.
    if (operation == platform::opRemove && component == this) Disconnect();
}

void TCustomDAConnection::SetIOHandler(TCRIOHandler* value) {
    if (value == FIOHandler) return;
    if (FIOHandler) {
        TCRIOHandlerUtils::UnRegisterClient(FIOHandler, this);
        if (fIOHandlerComponent) RemoveFreeNotification(fIOHandlerComponent);
    }
    // The connection closes before the handler changes, since an open one runs over the old
    // handler.
    Disconnect();
    FIOHandler = value;
    // Null when the handler is no component. Such a handler gives no notice of its end, so its
    // owner must keep it alive while it is set here.
    fIOHandlerComponent = dynamic_cast<platform::TComponent*>(value);
    if (value) {
        TCRIOHandlerUtils::RegisterClient(value, this);
        if (fIOHandlerComponent) FreeNotification(fIOHandlerComponent);
    }
    if (FIConnection) FIConnection->SetIOHandler(value);
}

TConnectDialogClass& ConnectDialogClassHook() {
    // Made on first use. While its Create is empty and no dialog is assigned, SetConnected
    // connects without a dialog.
    static TConnectDialogClass dialogClass;
    return dialogClass;
}

TConnectDialogClass TCustomDAConnection::ConnectDialogClass() {
    return ConnectDialogClassHook();
}

void TCustomDAConnection::SetConnectDialog(TCustomConnectDialog* value) {
    if (value == FConnectDialog) return;
    if (TCustomConnectDialog* old = FConnectDialog) {
        // The old dialog is detached only if it still belongs to this connection; it may have been
        // given to another one since.
        if (old->GetConnection() == this) old->SetConnection(nullptr);
        RemoveFreeNotification(old);
    }
    FConnectDialog = value;
    if (value) {
        value->SetConnection(this);
        FreeNotification(value);
    }
}

void TCustomDAConnection::PromptWithDialog() {
    std::unique_ptr<TCustomConnectDialog> made;
    TCustomConnectDialog* dialog = FConnectDialog;
    if (dialog == nullptr) {
        // Made for this one prompt and without an owner; the unique_ptr destroys it on return or
        // exception.
        made.reset(ConnectDialogClass().Create(nullptr));
        dialog = made.get();
    }
    // Set at each prompt, because a dialog shared by two connections points to the one it was last
    // assigned to.
    dialog->SetConnection(this);
    // The window connects through PerformConnect; Execute answers whether it did.
    if (dialog->Execute()) return;
    // A refused login is an error with a message during loading or design; otherwise EAbort ends
    // the attempt.
    if (FStreamedConnected || HasState(platform::csDesigning))
        platform::DatabaseError(SCannotConnect);
    throw platform::EAbort();
}

bool TCustomDAConnection::NeedPrompt() {
    // InternalConnect lowers FLoginPrompt for its duration, so a repeated implicit connect passes
    // here without a prompt.
    if (FLockLoginPrompt || !FLoginPrompt) return false;
    return !(HasState(platform::csDesigning) && HasState(platform::csLoading));
}

// ---------------------------------------------------------------------------------------
// Implicit uses

void TCustomDAConnection::InternalConnect() {
    ++FConnectCount;
    int32_t saved = FConnectCount;
    // The prompt appears for the first implicit connect. Once connected, FShouldShowPrompt is off,
    // so reopening in disconnected mode does not ask the user again.
    Restore<bool> prompt(FLoginPrompt, FLoginPrompt && FShouldShowPrompt);
    ScopeExit after([&] {
        // Sets aside the counting done inside Connect. Opening from 0 ends at 1, whatever
        // SetConnected and PerformConnect added; a failed connect ends at 0 again, through the
        // decrement below.
        FConnectCount = saved;
        FShouldShowPrompt = !GetConnected();
    });
    try {
        Connect();
    } catch (const EFailOver&) {
        // The reconnect that raised it has connected: nothing is left to repeat.
    } catch (...) {
        if (!GetConnected()) --saved;
        throw;
    }
}

void TCustomDAConnection::InternalDisconnect() {
    // Never goes below 0, because an explicit close may already have reset the count while this
    // use was running.
    FConnectCount = std::max(FConnectCount - 1, 0);
    // Runs after the Disconnect below, which turns the prompt on as for an explicit close.
    ScopeExit quiet([this] { FShouldShowPrompt = false; });
    // Closes only when the last use ends in disconnected mode, and not during a teardown, error
    // handling or an open transaction. An explicit open holds a use of its own: an implicit use
    // takes the count from 1 to 2 and back to 1, so the connection stays open.
    if (FConnectCount == 0 && FOptions->GetDisconnectedMode() && !fTearingDown && !fHandlingError &&
        !GetInTransaction())
        Disconnect();
}

void TCustomDAConnection::CheckImplicitConnect() const {
    // InternalConnect does not make this test itself, so code that must respect the option calls
    // this first.
    if (!GetConnected() && !FOptions->GetAllowImplicitConnect())
        throw platform::Exception(String(SConnectionIsClosed));
}

void TCustomDAConnection::Ping() {
    // A closed connection is opened for the ping, and in disconnected mode it may close again
    // afterwards.
    InternalConnect();
    ScopeExit release(platform::QuietOnUnwind([this] { InternalDisconnect(); }));
    // A fatal error may have closed and released the driver connection.
    if (FIConnection) FIConnection->Ping();
}

void TCustomDAConnection::SuppressAutoCommit() {
    // Changes the driver's setting only. FAutoCommit keeps the configured value, which
    // RestoreAutoCommit puts back. The calls are not counted, so one restore ends several
    // suppressions.
    if (FIConnection) FIConnection->SetProp(prAutoCommit, false);
}

void TCustomDAConnection::RestoreAutoCommit() {
    if (FIConnection) FIConnection->SetProp(prAutoCommit, FAutoCommit);
}

// ---------------------------------------------------------------------------------------
// Clients

void TCustomDAConnection::RegisterClient(platform::TObject* client,
                                         platform::TConnectChangeEvent connectEvent) {
    platform::TCriticalSectionGuard lock(hRegisterClient);
    platform::TCustomConnection::RegisterClient(client, std::move(connectEvent));
    // Commands are kept in a second, typed list as well, each entered once even when it registers
    // again.
    if (client && client->InheritsFrom(TCustomDASQL::StaticClassInfo())) {
        auto* sql = static_cast<TCustomDASQL*>(client);
        if (std::find(FSQLs.begin(), FSQLs.end(), sql) == FSQLs.end()) FSQLs.push_back(sql);
    }
}

void TCustomDAConnection::UnRegisterClient(platform::TObject* client) {
    platform::TCriticalSectionGuard lock(hRegisterClient);
    platform::TCustomConnection::UnRegisterClient(client);
    // Compares the addresses as plain objects, without asking for the client's class, which a
    // client in destruction may no longer report.
    std::erase_if(FSQLs, [client](TCustomDASQL* sql) {
        return static_cast<platform::TObject*>(sql) == client;
    });
}

// ---------------------------------------------------------------------------------------
// Settings

void TCustomDAConnection::SetUsername(const String& value) {
    if (value == FUsername) return;
    // Closed first, because user, password and server take effect at a connect; setting the same
    // value leaves the connection open. If the close throws, the old value stays.
    Disconnect();
    FUsername = value;
}

void TCustomDAConnection::SetPassword(const String& value) {
    if (value == FPassword) return;
    Disconnect();
    FPassword = value;
}

void TCustomDAConnection::SetServer(const String& value) {
    if (value == FServer) return;
    Disconnect();
    FServer = value;
}

// Needs no reconnect: the value goes straight to the driver connection, if there is one.
// SetAutoCommit works the same way.
void TCustomDAConnection::SetConvertEOL(bool value) {
    FConvertEOL = value;
    if (FIConnection) FIConnection->SetProp(prConvertEOL, value);
}

void TCustomDAConnection::SetAutoCommit(bool value) {
    FAutoCommit = value;
    if (FIConnection) FIConnection->SetProp(prAutoCommit, value);
}

void TCustomDAConnection::SetPooling(bool value) {
    if (value == FPooling) return;
    SetConnected(false);
    // The driver connection was obtained under the old setting, so it is given up before the flag
    // changes; the next connect then obtains one under the new setting.
    ReleaseIConnection();
    FPooling = value;
}

void TCustomDAConnection::GetLoginParams(platform::TStrings& list) {
    list.Add(String(SServer) + u"=" + FServer);
    list.Add(String(SUsername) + u"=" + FUsername);
    list.Add(String(SPassword) + u"=" + FPassword);
}

// Reads back the names written by GetLoginParams, so the two must use the same ones. A changed
// value closes the connection.
void TCustomDAConnection::SetLoginParams(const platform::TStrings& list) {
    SetServer(list.Values(SServer));
    SetUsername(list.Values(SUsername));
    SetPassword(list.Values(SPassword));
}

void TCustomDAConnection::AssignConnectProps(TCustomDAConnection* source) {
    SetUsername(source->FUsername);
    SetPassword(source->FPassword);
    SetServer(source->FServer);
}

void TCustomDAConnection::AssignConnect(TCustomDAConnection* source) {
    if (source == this) return;
    // The own connection closes before the checks, so it is closed even when the pooling test
    // throws.
    Disconnect();
    if (FPooling || (source && source->FPooling))
        throw platform::EDatabaseError(String(SPoolingNotAllowed));
    if (!source) {
        // Without a source, the driver connection lets go of what it was sharing.
        if (FIConnection) FIConnection->AssignConnect(nullptr);
        return;
    }
    AssignConnectProps(source);
    // Brings both sides in line: a driver connection is made when the source has one and released
    // when it has none.
    if (source->FIConnection && !FIConnection) CreateIConnection();
    if (!source->FIConnection) ReleaseIConnection();
    if (FIConnection && source->FIConnection) {
        // Must come before the driver's AssignConnect: a change of the rules closes this
        // connection, which would undo the sharing just set up.
        FDataTypeMap->Assign(source->FDataTypeMap.get());
        FIConnection->AssignConnect(source->FIConnection);
        // The source may be inside a transaction already; this side's transaction is then prepared
        // to take part.
        if (source->DetectInTransaction(false))
            if (TDATransaction* t = DefaultOrInternalTransaction()) t->PrepareTransaction(false);
    }
}

void TCustomDAConnection::AssignTo(platform::TPersistent* dest) const {
    if (!dest->InheritsFrom(TCustomDAConnection::StaticClassInfo())) {
        platform::TCustomConnection::AssignTo(dest);
        return;
    }
    // Settings that concern an open connection go through the setters, so the destination closes
    // or updates as needed. The open state, the transactions and the IO handler are not copied.
    auto* d = static_cast<TCustomDAConnection*>(dest);
    d->SetUsername(FUsername);
    d->SetPassword(FPassword);
    d->SetServer(FServer);
    d->FLoginPrompt = FLoginPrompt;
    d->FPoolingOptions->Assign(FPoolingOptions.get());
    d->SetPooling(FPooling);
    d->SetConnectDialog(FConnectDialog);
    d->FOnError = FOnError;
    d->SetConvertEOL(FConvertEOL);
    d->FOptions->Assign(FOptions.get());
    d->SetAutoCommit(FAutoCommit);
    d->FDataTypeMap->Assign(FDataTypeMap.get());
    d->FAfterConnect = FAfterConnect;
    d->FBeforeConnect = FBeforeConnect;
    d->FAfterDisconnect = FAfterDisconnect;
    d->FBeforeDisconnect = FBeforeDisconnect;
    d->FOnLogin = FOnLogin;
}

// ---------------------------------------------------------------------------------------
// Stored password

namespace {

constexpr char16_t HexDigits[] = u"0123456789ABCDEF";

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    // Marks a character that is no hexadecimal digit, which callers detect by the sign.
    return -1;
}

}  // namespace

void TCustomDAConnection::EncryptPasswordBytes(std::vector<uint8_t>& bytes) const {
    // Flips each bit, so 0x41 becomes 0xBE. DecryptPasswordBytes must stay the exact inverse, or
    // stored entries no longer read back.
    for (uint8_t& b : bytes) b = uint8_t(~b);
}

void TCustomDAConnection::DecryptPasswordBytes(std::vector<uint8_t>& bytes) const {
    for (uint8_t& b : bytes) b = uint8_t(~b);
}

// Each character gives two bytes, low byte first, and each byte two hexadecimal digits. The
// password A (0x0041) becomes the bytes 41 00, flipped BE FF, and the entry BEFF.
String TCustomDAConnection::EncryptedPasswordEntry() const {
    if (FPassword.empty()) return String();
    std::vector<uint8_t> bytes;
    bytes.reserve(FPassword.size() * 2);
    for (char16_t c : FPassword) {
        bytes.push_back(uint8_t(c & 0xFF));
        bytes.push_back(uint8_t(c >> 8));
    }
    EncryptPasswordBytes(bytes);
    String text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        text.push_back(HexDigits[b >> 4]);
        text.push_back(HexDigits[b & 0xF]);
    }
    return text;
}

void TCustomDAConnection::ReadEncryptedPasswordEntry(StringView text) {
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    // An odd trailing character is ignored; any other digit that is not hexadecimal means the
    // entry is damaged, and a shortened password would lock the user out without a word.
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int high = HexValue(text[i]);
        const int low = HexValue(text[i + 1]);
        // Thrown before SetPassword is reached, so a damaged entry leaves the present password and
        // connection alone.
        if (high < 0 || low < 0) throw platform::EReadError(SInvalidStoredPassword);
        bytes.push_back(uint8_t(high << 4 | low));
    }
    DecryptPasswordBytes(bytes);
    String password;
    // A lone trailing byte is half a character: it is dropped.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        password.push_back(char16_t(bytes[i] | bytes[i + 1] << 8));
    // Goes through the setter: a password that differs closes the connection, an equal one changes
    // nothing.
    SetPassword(password);
}

void TCustomDAConnection::DefineProperties(platform::TFiler* filer) {
    platform::TCustomConnection::DefineProperties(filer);
    FDataTypeMap->DefineRulesEntry(filer, u"DataTypeMap");
    DefinePasswordEntries(
        filer, [this](const String& plain) { SetPassword(plain); },
        [this](const String& entry) { ReadEncryptedPasswordEntry(entry); },
        [this] { return EncryptedPasswordEntry(); }, !FPassword.empty());
}

}  // namespace dal
