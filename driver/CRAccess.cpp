// The driver connection, its connector and the property helpers shared by the driver
// classes.

#include "driver/CRAccess.h"

#include "platform/Guards.h"
#include "platform/StringUtils.h"
#include "platform/Sync.h"
#include "platform/TextConvert.h"

namespace dal {

using platform::Variant;

namespace {

// A property value as a member of an enumeration of `count` members from 0.
int EnumOrdinalFromVariant(const Variant& value, int count, const char16_t* typeName) {
    // The range is checked on the plain number, before a caller casts it to the enumeration, so no
    // later switch meets a value without a name.
    int32_t ordinal = value.AsInteger();
    if (ordinal < 0 || ordinal >= count)
        throw platform::EConvertError(String(u"Invalid ") + typeName + u" value " +
                                      platform::IntToStr(ordinal));
    return ordinal;
}

// Both counts derive from the last enumerator: ilCustom is 5, so there are six levels, 5 passes
// and 6 raises. A member added behind the last one must take its place here, or its value is
// refused.
constexpr int IsolationLevelCount = ilCustom + 1;
constexpr int SortTypeCount = stBinary + 1;

}  // namespace

void UnknownPropError(int prop) {
    platform::AssertionFailed(platform::IntToStr(prop));
}

TCRIsolationLevel IsolationLevelFromVariant(const Variant& value) {
    return TCRIsolationLevel(
        EnumOrdinalFromVariant(value, IsolationLevelCount, u"isolation level"));
}

// ----- TCRConnector

std::unique_ptr<platform::Exception> TCRConnector::CloneException(const platform::Exception& e) {
    // Only the text survives: an EDAError passed in comes out without its error code and
    // component.
    return std::make_unique<platform::Exception>(e.Message());
}

void TCRConnector::Enlist(TMTSTransaction*) {
    throw platform::Exception(SDTCNotSupported);
}

void TCRConnector::UnEnlist(TMTSTransaction*) {
    throw platform::Exception(SDTCNotSupported);
}

// ----- TCRConnection: life cycle

TCRConnection::TCRConnection()
    : FHttpOptions(std::make_unique<THttpOptions>()),
      FSSLOptions(std::make_unique<TSSLOptions>()) {}

void TCRConnection::AfterConstruction() {
    platform::TObject::AfterConstruction();
    TCRTransactionClass transactionClass = GetTransactionClass();
    platform::Assert(transactionClass.Create != nullptr);
    FInternalTransaction.reset(transactionClass.Create());
    // The transaction keeps a plain pointer back to this connection, which owns it.
    FInternalTransaction->AddConnection(this);
    FDataTypeMap = CreateDataTypeMap();
}

void TCRConnection::BeforeDestruction() {
    Disconnect();
    platform::TObject::BeforeDestruction();
}

// The system's ANSI code page; a driver whose session uses another 8-bit encoding overrides this.
unsigned TCRConnection::TextCodePage() const {
    return platform::GetACP();
}

// The resets set an order that member destruction would not give. Left to itself, it would free
// the options first and the transaction, whose list points back here, after them.
TCRConnection::~TCRConnection() {
    FInternalTransaction.reset();
    FSQLinfo.reset();
    FSSLOptions.reset();
    FHttpOptions.reset();
    FDataTypeMap.reset();
}

// ----- TCRConnection: partner classes

TSQLInfo* TCRConnection::CreateSQLInfo() {
    // No command object is made for this: the class object alone names the SQL information class
    // and the lexer it works with.
    const TCRCommandClass* commandClass = GetCommandClass();
    return commandClass->GetSQLInfoClass().Create(commandClass->GetParserClass());
}

std::unique_ptr<TCRMapRules> TCRConnection::CreateDataTypeMap() {
    return std::unique_ptr<TCRMapRules>(GetMapRulesClass().Create());
}

TCRMapRulesClass TCRConnection::GetMapRulesClass() {
    return TCRMapRulesClass::Of<TCRMapRules>();
}

void TCRConnection::ExecCommand(const String& sql) {
    std::unique_ptr<TCRCommand> command(GetCommandClass()->Create());
    command->SetConnection(this);
    command->SetComponent(FComponent);
    command->SetSQL(sql);
    // Comes after SetSQL, so a driver's settings reach Execute but are too late for the parameter
    // parsing that the base SetSQL does.
    InitCommandProp(command.get());
    command->Execute();
}

TSQLInfo* TCRConnection::GetSQLInfo() {
    if (!FSQLinfo) FSQLinfo.reset(CreateSQLInfo());
    return FSQLinfo.get();
}

void TCRConnection::Enlist(TMTSTransaction*) {
    throw platform::Exception(SDTCNotSupported);
}

void TCRConnection::UnEnlist(TMTSTransaction*) {
    throw platform::Exception(SDTCNotSupported);
}

platform::TObject* TCRConnection::CreateObject(uint16_t, TCRTransaction*) {
    throw platform::Exception(SOperationNotSupported);
}

// ----- TCRConnection: connecting and errors

void TCRConnection::Connect(const String&) {
    // A 32-bit millisecond count that wraps after about 49.7 days. An age must be an unsigned
    // difference: 5 minus 4294967290 gives 11.
    FConnectionTime = platform::GetTickCount();
    FIsValid = true;
}

// The current state is not compared first: true on an open connection calls the driver's Connect
// again.
void TCRConnection::SetConnected(bool value) {
    if (value)
        Connect(String());
    else
        Disconnect();
}

// Asks the handler what to do and, when it wants a reconnect, closes the link once and tries to
// open it. After a failed try the handler is asked again with the next attempt number, until a
// connect succeeds or it declines. A handler that declines at attempt 3 has seen three failed
// tries, those of attempts 0 to 2. Without a handler nothing is reconnected and fail stays as the
// caller set it.
void TCRConnection::DoError(platform::Exception& e, bool& fail) {
    // A handler or a reconnect is already running: this call comes from inside it.
    if (FInProcessError) return;

    int32_t attempt = 0;
    bool reconnect = false;
    do {
        // False for the first call and true from then on, so a handler that leaves the flag alone
        // keeps the retries going and must clear it to stop them.
        reconnect = attempt > 0;
        // This and the cause start afresh each round: only the answer given right before the
        // successful connect decides whether EFailOver is raised and what it carries.
        bool reexecute = false;
        TConnLostCause connLostCause = clUnknown;
        if (FOnError) {
            // The guard puts the flag back even when the handler throws; a flag left set would
            // make the check at the top ignore all later errors.
            platform::Restore inProcess(FInProcessError, true);
            FOnError(e, fail, reconnect, reexecute, attempt, connLostCause);
        }

        if (reconnect) {
            // Cleared before each try, so that the tests below see this try's result and not one
            // left from an earlier error.
            FReconnected = false;
            {
                platform::Restore inProcess(FInProcessError, true);
                // Later rounds follow a failed connect, so the old link is given up only once.
                if (attempt == 0) {
                    // A dead link must not keep the disconnect waiting for long.
                    try {
                        Variant timeout;
                        GetProp(prConnectionTimeout, timeout);
                        SetProp(prConnectionTimeout, 1);
                        // Runs at the end of the try block, also when Disconnect throws, so the
                        // Connect below works with the configured timeout and not with 1.
                        platform::ScopeExit restoreTimeout(platform::QuietOnUnwind(
                            [&] { SetProp(prConnectionTimeout, timeout); }));
                        Disconnect();
                    } catch (...) {
                    }
                }
                // A failure here is not passed on: the handler learns of it through the next
                // attempt number, while e remains the error that started it all.
                try {
                    Connect(String());
                    if (FOnReconnectSuccess) FOnReconnectSuccess();
                    // Set last, so an exception from the success handler counts as a failed try as
                    // well.
                    FReconnected = true;
                } catch (...) {
                }
            }
            // Thrown outside the inner block, so FInProcessError is back to its old value before
            // the components repeat the operation. Without reexecute the loop simply ends, and
            // fail stays as the handler left it.
            if (FReconnected && reexecute) throw EFailOver(connLostCause);
            ++attempt;
        }

        // Holds when the handler gave up after at least one failed try. An error for which it
        // never wanted a reconnect ends with attempt 0 and skips this.
        if (!reconnect && attempt > 0 && !FReconnected && FOnReconnectError) {
            // The handler may look at the connection as if it were still open.
            FInProcessError = true;
            FConnected = true;
            // The pretended state has to be taken back whatever the handler does, so its
            // exceptions stop here.
            try {
                FOnReconnectError();
            } catch (...) {
            }
            FConnected = false;
            FInProcessError = false;
        }
    } while (reconnect && !FReconnected);
}

void TCRConnection::InitRecordSetProp(TCRRecordSet* recordSet) {
    recordSet->SetProp(prFlatBuffers, false);
    recordSet->SetProp(prLongStrings, true);
    recordSet->SetProp(prFetchAll, true);
}

std::unique_ptr<TCRRecordSet> TCRConnection::OpenRecordSet(const String& sql) {
    TCRRecordSetClass recordSetClass = GetRecordSetClass();
    platform::Assert(recordSetClass.Create != nullptr);
    std::unique_ptr<TCRRecordSet> recordSet(recordSetClass.Create());
    recordSet->SetConnection(this);
    recordSet->SetSQL(sql);
    // Must precede Open: prFetchAll makes Open load all rows, so the count tested below covers the
    // whole result.
    InitRecordSetProp(recordSet.get());
    recordSet->Open();
    // The empty record set is freed on this return; callers have to test for null before reading.
    if (recordSet->GetRecordCount() == 0) return nullptr;
    return recordSet;
}

// Copies the fields directly, past the virtual setters. Database, auto-commit, isolation level and
// map rules keep their values here, so a driver that needs them carried over does that in its
// override.
void TCRConnection::Assign(TCRConnection* source) {
    FServer = source->FServer;
    FUsername = source->FUsername;
    FPassword = source->FPassword;
    FEnableBCD = source->FEnableBCD;
    FEnableFMTBCD = source->FEnableFMTBCD;
    FOnError = source->FOnError;
    FIOHandler = source->FIOHandler;
    // Each connection keeps its own two option objects, whereas the I/O handler above is one
    // object that both point to.
    FHttpOptions->Assign(*source->FHttpOptions);
    FSSLOptions->Assign(*source->FSSLOptions);
}

void TCRConnection::ReturnToPool() {
    platform::Assert(FPool != nullptr);
    // Cleared before the pool takes over, since the component may be gone by the time the idle
    // connection reports an error or serves another one.
    FOnError = nullptr;
    FComponent = nullptr;
    // A pool that refuses the connection frees it: nothing here may touch it afterwards.
    if (FPool->PutConnection(this) && FIOHandler)
        TCRIOHandlerUtils::RegisterClient(FIOHandler, this);
}

// ----- TCRConnection: numbered properties

bool TCRConnection::SetProp(int prop, const Variant& value) {
    // Login values go through the virtual setters, where a driver's override sees them; the switch
    // therefore has no cases for them.
    if (SetLoginProp(*this, prop, value)) return true;
    switch (prop) {
        // DoError sets this id on whatever connection it reconnects. Were it refused here, the
        // failure would skip the Disconnect there.
        case prConnectionTimeout:
        case prDatabase:
        case prPort:
            // The driver's to use; the base keeps nothing.
            break;
        case prAutoCommit:
            FAutoCommit = value.AsBoolean();
            break;
        case prConvertEOL:
            FConvertEOL = value.AsBoolean();
            break;
        case prDisconnectedMode:
            FDisconnectedMode = value.AsBoolean();
            break;
        case prIsolationLevel:
            // The conversion raises before the setter is called, so a bad number leaves the old
            // level in place.
            SetIsolationLevel(IsolationLevelFromVariant(value));
            break;
        case prEnableBCD:
            FEnableBCD = value.AsBoolean();
            break;
        case prEnableFMTBCD:
            FEnableFMTBCD = value.AsBoolean();
            break;
        case prDefaultSortType:
            FDefaultSortType =
                TSortType(EnumOrdinalFromVariant(value, SortTypeCount, u"sort type"));
            break;
        // From here on the values only go into the option objects; nothing in these cases touches
        // a link that is already open.
        case prUseHttp:
            FHttpOptions->SetEnabled(value.AsBoolean());
            break;
        case prHttpUrl:
            FHttpOptions->SetUrl(value.AsString());
            break;
        case prHttpUsername:
            FHttpOptions->SetUsername(value.AsString());
            break;
        case prHttpPassword:
            FHttpOptions->SetPassword(value.AsString());
            break;
        case prHttpTrustServerCertificate:
            FHttpOptions->SetTrustServerCertificate(value.AsBoolean());
            break;
        case prProxyHostname:
            FHttpOptions->GetProxyOptions().SetHostname(value.AsString());
            break;
        case prProxyPort:
            FHttpOptions->GetProxyOptions().SetPort(value.AsInteger());
            break;
        case prProxyUsername:
            FHttpOptions->GetProxyOptions().SetUsername(value.AsString());
            break;
        case prProxyPassword:
            FHttpOptions->GetProxyOptions().SetPassword(value.AsString());
            break;
        case prUseSSL:
            FSSLOptions->SetEnabled(value.AsBoolean());
            break;
        case prSSLCA:
            FSSLOptions->SetCA(value.AsString());
            break;
        case prSSLCert:
            FSSLOptions->SetCert(value.AsString());
            break;
        case prSSLKey:
            FSSLOptions->SetKey(value.AsString());
            break;
        case prSSLCipher:
            FSSLOptions->SetCipher(value.AsString());
            break;
        case prSSLIgnoreServerCertificateValidity:
            FSSLOptions->SetIgnoreServerCertificateValidity(value.AsBoolean());
            break;
        case prSSLIgnoreServerCertificateConstraints:
            FSSLOptions->SetIgnoreServerCertificateConstraints(value.AsBoolean());
            break;
        case prSSLTrustServerCertificate:
            FSSLOptions->SetTrustServerCertificate(value.AsBoolean());
            break;
        default:
            // Does not return, so the true below is reached for known ids only.
            UnknownPropError(prop);
    }
    return true;
}

bool TCRConnection::GetProp(int prop, Variant& value) {
    // An id that fails below thus leaves an empty value and not the caller's old one.
    value.Clear();
    switch (prop) {
        case prUsername:
            value = FUsername;
            break;
        case prPassword:
            value = FPassword;
            break;
        case prServer:
            value = FServer;
            break;
        // The base stores none of these three and answers 0, which lets DoError read a timeout and
        // write it back on a driver that has none.
        case prConnectionTimeout:
        case prMaxStringSize:
        case prLastInsertId:
            value = uint8_t(0);
            break;
        case prAutoCommit:
            value = FAutoCommit;
            break;
        case prIsolationLevel:
            // Stored as its number, which SetProp takes back: ilSnapshot reads as 4, and 4 sets
            // ilSnapshot.
            value = uint8_t(FIsolationLevel);
            break;
        case prUseHttp:
            value = FHttpOptions->GetEnabled();
            break;
        case prHttpUrl:
            value = FHttpOptions->GetUrl();
            break;
        case prHttpUsername:
            value = FHttpOptions->GetUsername();
            break;
        case prHttpPassword:
            value = FHttpOptions->GetPassword();
            break;
        case prHttpTrustServerCertificate:
            value = FHttpOptions->GetTrustServerCertificate();
            break;
        case prProxyHostname:
            value = FHttpOptions->GetProxyOptions().GetHostname();
            break;
        case prProxyPort:
            value = int32_t(FHttpOptions->GetProxyOptions().GetPort());
            break;
        case prProxyUsername:
            value = FHttpOptions->GetProxyOptions().GetUsername();
            break;
        case prProxyPassword:
            value = FHttpOptions->GetProxyOptions().GetPassword();
            break;
        case prUseSSL:
            value = FSSLOptions->GetEnabled();
            break;
        case prSSLCA:
            value = FSSLOptions->GetCA();
            break;
        case prSSLCert:
            value = FSSLOptions->GetCert();
            break;
        case prSSLKey:
            value = FSSLOptions->GetKey();
            break;
        case prSSLCipher:
            value = FSSLOptions->GetCipher();
            break;
        case prSSLIgnoreServerCertificateValidity:
            value = FSSLOptions->GetIgnoreServerCertificateValidity();
            break;
        case prSSLIgnoreServerCertificateConstraints:
            value = FSSLOptions->GetIgnoreServerCertificateConstraints();
            break;
        case prSSLTrustServerCertificate:
            value = FSSLOptions->GetTrustServerCertificate();
            break;
        default:
            // Some ids that SetProp accepts end here, among them prDatabase, prPort, prConvertEOL
            // and prEnableBCD. A driver that wants them readable has to answer them before it
            // calls this method.
            UnknownPropError(prop);
    }
    return true;
}

}  // namespace dal
