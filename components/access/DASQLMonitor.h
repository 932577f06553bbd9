#pragma once

// The SQL monitor. Components never hold a monitor: they call the notifications of the monitor
// class their connection names, and the class finds its active monitor instance. Without one
// the notifications return at once (prepares and executions still reach the debug hook). An
// active monitor builds a text per event and hands it to the monitor viewer over TCP and to
// its OnSQL event.

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "components/access/DBMonitorMessages.h"
#include "driver/CRAccess.h"
#include "platform/Objects.h"
#include "platform/Text.h"

namespace dal {

class TDAParam;
class TDAParams;
class TCustomDASQLMonitor;
class TDBMonitor;

enum TDATraceFlag : uint8_t {
    tfQPrepare,
    tfQExecute,
    tfQFetch,
    tfError,
    tfStmt,
    tfConnect,
    tfTransact,
    tfBlob,
    tfService,
    tfMisc,
    tfParams,
    tfObjDestroy,
    tfPool
};
using TDATraceFlags = uint16_t;  // a set of TDATraceFlag
constexpr TDATraceFlags TraceFlag(TDATraceFlag flag) {
    return static_cast<TDATraceFlags>(1u << flag);
}
inline constexpr TDATraceFlags DefaultTraceFlags =
    TraceFlag(tfQPrepare) | TraceFlag(tfQExecute) | TraceFlag(tfError) | TraceFlag(tfConnect) |
    TraceFlag(tfTransact) | TraceFlag(tfMisc) | TraceFlag(tfParams);
static_assert(DefaultTraceFlags == 1643);

enum TMonitorOption : uint8_t { moDialog, moSQLMonitor, moDBMonitor, moCustom, moHandled };
using TMonitorOptions = uint8_t;  // a set of TMonitorOption
constexpr TMonitorOptions MonitorOption(TMonitorOption option) {
    return static_cast<TMonitorOptions>(1u << option);
}
inline constexpr TMonitorOptions DefaultMonitorOptions =
    MonitorOption(moDialog) | MonitorOption(moSQLMonitor) | MonitorOption(moDBMonitor) |
    MonitorOption(moCustom);

// Object types the viewer shows.
inline constexpr int32_t otOther = 0;
inline constexpr int32_t otConnection = 1;
inline constexpr int32_t otTransaction = 2;
inline constexpr int32_t otCommand = 3;
inline constexpr int32_t otDataSet = 4;
inline constexpr int32_t otPool = 5;

// Event types of the viewer.
inline constexpr int32_t etConnect = 2;
inline constexpr int32_t etDisconnect = 3;
inline constexpr int32_t etTransactStart = 4;
inline constexpr int32_t etCommit = 5;
inline constexpr int32_t etRollback = 6;
inline constexpr int32_t etSavepoint = 7;
inline constexpr int32_t etPrepare = 8;
inline constexpr int32_t etUnprepare = 9;
inline constexpr int32_t etExecute = 10;
inline constexpr int32_t etObjectDestroyed = 14;
inline constexpr int32_t etPool = 15;
inline constexpr int32_t etMisc = 16;

using TOnSQLEvent =
    std::function<void(platform::TObject* sender, const String& text, TDATraceFlag flag)>;

// Process-wide hooks that nothing in the library sets: the debug window of prepares and
// executions, and the call stack of a viewer event. Tests set them through a Restore.
using TDAShowDebugProc = std::function<void(platform::TObject* obj, const String& sql,
                                            TDAParams* params, const String& caption)>;
using TDACallStackProc = std::function<std::vector<String>()>;
TDAShowDebugProc& ShowDebugHook();
TDACallStackProc& CallStackHook();

// What the monitor reads of a connection pool; a pool class implements it beside its own base.
class TMonitoredPool {
public:
    virtual ~TMonitoredPool() = default;
    virtual int MonitorPooledConnectionsCount() const = 0;
    // The pool's connection settings as text.
    virtual String MonitorConnectionParameters() const = 0;
    // The manager the pool belongs to (its parent for the viewer).
    virtual platform::TObject* MonitorManager() const = 0;
};

// The class side of a monitor: the notifications the components call, each finding the
// active monitor of the class. The base class never has a monitor.
class TCustomDASQLMonitorClass {
public:
    virtual ~TCustomDASQLMonitorClass() = default;

    virtual TCustomDASQLMonitor* GetActiveMonitor() const { return nullptr; }
    virtual bool HasMonitor() const { return GetActiveMonitor() != nullptr; }
    virtual String GetCaption() const { return u"DataAccess"; }

    virtual void DBConnect(platform::TObject* connection, int& messageID, bool before) const;
    virtual void DBDisconnect(platform::TObject* connection, int& messageID, bool before) const;
    virtual void DBError(const EDAError& e) const;
    virtual void TRStart(platform::TObject* obj, int& messageID, bool before) const;
    virtual void TRCommit(platform::TObject* obj, int& messageID, bool before) const;
    virtual void TRRollback(platform::TObject* obj, int& messageID, bool before) const;
    virtual void TRCommitRetaining(platform::TObject* obj, int& messageID, bool before) const;
    virtual void TRRollbackRetaining(platform::TObject* obj, int& messageID, bool before) const;
    virtual void TRSavepoint(platform::TObject* obj, const String& name, int& messageID,
                             bool before) const;
    virtual void TRReleaseSavepoint(platform::TObject* obj, const String& name, int& messageID,
                                    bool before) const;
    virtual void TRRollbackToSavepoint(platform::TObject* obj, const String& name, int& messageID,
                                       bool before) const;
    // Statements of datasets and commands, before and after; an empty caption is "Execute".
    virtual void SQLPrepare(platform::TObject* obj, const String& sql, TDAParams* params,
                            int& messageID, bool before) const;
    virtual void SQLUnprepare(platform::TObject* obj, const String& sql, TDAParams* params,
                              int& messageID, bool before) const;
    virtual void SQLExecute(platform::TObject* obj, const String& sql, TDAParams* params,
                            const String& caption, int& messageID, bool before) const;
    virtual void CustomMessage(platform::TObject* sender, const String& msg) const;
    virtual void ObjectDestroyed(platform::TObject* sender) const;
    // A pool's message, with its idle connection count and its settings when asked.
    virtual void PoolMessage(platform::TObject* pool, const String& msg, bool withCount,
                             bool withParams) const;

    // The parameter texts of the traces.
    virtual String GetParamDataType(const TDAParam& param) const;
    virtual String GetParamParamType(const TDAParam& param) const;
    virtual String GetParamValue(const TDAParam& param) const;

    // The debug hook, when one is set.
    static void ShowDebug(platform::TObject* obj, const String& sql, TDAParams* params,
                          const String& caption);
};

// The base monitor class: it never has a monitor.
const TCustomDASQLMonitorClass& CustomDASQLMonitorClass();

class TDBMonitorOptions : public platform::TPersistent {
    PLATFORM_CLASS(TDBMonitorOptions, platform::TPersistent)

    TDBMonitorOptions() = default;

    const String& GetHost() const { return FHost; }
    void SetHost(const String& value) { FHost = value; }
    int GetPort() const { return FPort; }
    void SetPort(int value) { FPort = value; }
    uint32_t GetReconnectTimeout() const { return FReconnectTimeout; }
    void SetReconnectTimeout(uint32_t value) { FReconnectTimeout = value; }
    uint32_t GetSendTimeout() const { return FSendTimeout; }
    void SetSendTimeout(uint32_t value) { FSendTimeout = value; }

protected:
    // Copies the four values to other options; any other target is left alone.
    void AssignTo(platform::TPersistent* dest) const override;

private:
    String FHost;
    int FPort = 1000;
    uint32_t FReconnectTimeout = 5000;
    uint32_t FSendTimeout = 1000;
};

class TCustomDASQLMonitor : public platform::TComponent {
    PLATFORM_CLASS(TCustomDASQLMonitor, platform::TComponent)
    PLATFORM_CREATE_ONLY

    explicit TCustomDASQLMonitor(platform::TComponent* owner = nullptr);
    ~TCustomDASQLMonitor() override;
    // Becomes its class's monitor and activates when it can.
    void AfterConstruction() override;
    void BeforeDestruction() override;

    // The class side this monitor belongs to.
    virtual const TCustomDASQLMonitorClass& MonitorClass() const {
        return CustomDASQLMonitorClass();
    }

    bool GetActive() const { return FActive; }
    void SetActive(bool value);
    TMonitorOptions GetOptions() const { return FOptions; }
    void SetOptions(TMonitorOptions value);
    TDATraceFlags GetTraceFlags() const { return FTraceFlags; }
    void SetTraceFlags(TDATraceFlags value) { FTraceFlags = value; }
    TDBMonitorOptions& GetDBMonitorOptions() { return *FDBMonitorOptions; }
    // The values reach the viewer client at its next start.
    void SetDBMonitorOptions(const TDBMonitorOptions& value) { FDBMonitorOptions->Assign(&value); }
    const TOnSQLEvent& GetOnSQL() const { return FOnSQLEvent; }
    void SetOnSQL(TOnSQLEvent value) { FOnSQLEvent = std::move(value); }

    // ----- Trace routines, called by the class side on the traced thread.
    void TraceSQLPrepare(platform::TObject* obj, const String& sql, TDAParams* params,
                         int& messageID, bool before, bool unprepare);
    virtual void InternalSQLExecute(platform::TObject* obj, const String& sql, TDAParams* params,
                                    const String& caption, int& messageID, bool before);
    void TraceConnect(platform::TObject* connection, int& messageID, bool before, bool connect);
    virtual void InternalTRStart(platform::TObject* obj, int& messageID, bool before);
    virtual void InternalTRCommit(platform::TObject* obj, int& messageID, bool before);
    virtual void InternalTRRollback(platform::TObject* obj, int& messageID, bool before);
    void TraceRetaining(platform::TObject* obj, int& messageID, bool before, bool commit);
    void TraceSavepoint(platform::TObject* obj, const char16_t* what, const String& name,
                        int& messageID, bool before);
    void TraceError(const EDAError& e);
    void TraceCustomMessage(platform::TObject* obj, const String& msg);
    void TraceObjectDestroyed(platform::TObject* obj);
    void TracePoolMessage(platform::TObject* pool, const String& msg, bool withCount,
                          bool withParams);

    // ----- Object texts
    // " [Name$id; Connection$id] " with moHandled, else empty.
    String GetObjectHandleText(platform::TObject* obj) const;
    static uint32_t GetObjectID(platform::TObject* obj);
    static String GetObjectName(platform::TObject* obj);
    virtual platform::TObject* GetParentObject(platform::TObject* obj) const;
    virtual int32_t GetObjectType(platform::TObject* obj) const;
    virtual bool IsMultiTransaction(platform::TObject* obj) const;
    // Every parameter as ":Name(type,direction)=value", lines joined by " \r\n", right-trimmed;
    // the records for the viewer are filled alongside.
    String GetParams(TDAParams* params, TMsgSQLParams& records) const;
    // The records alone; ParamsText joins their lines.
    void GetParamRecords(TDAParams* params, TMsgSQLParams& records) const;
    static String ParamsText(const TMsgSQLParams& records);

protected:
    void Loaded() override;
    virtual bool CanActivate() const;
    // The class's monitor becomes this one (the MySQL class keeps the first).
    virtual void SetActiveMonitor() {}
    // The external COM monitor does not exist here: registration fails silently.
    virtual void RegisterSMClient() {}
    virtual void UnregisterSMClient() {}

    void ApplyStreamedActive();
    // Active and the flag set; applies the streamed state first.
    bool CanTrace(TDATraceFlag flag);
    void CallOnSQL(platform::TObject* sender, const String& text, TDATraceFlag flag);
    // An event's description in pieces, joined only where the message is written; the
    // parameter lines, when given, follow them as ParamsText writes them.
    struct TEventDescription {
        static constexpr size_t MaxPieces = 6;
        TEventDescription(const String& text) : Pieces{text}, Count(1) {}
        TEventDescription(std::initializer_list<platform::StringView> pieces,
                          const TMsgSQLParams* paramLines);
        std::array<platform::StringView, MaxPieces> Pieces;
        size_t Count;
        const TMsgSQLParams* ParamLines = nullptr;
    };
    // A start event when before, else an end event; the start stores its new id.
    void SendDBMonitorEvent(bool before, platform::TObject* obj, int32_t eventType,
                            const TEventDescription& description, const String& sql,
                            const TMsgSQLParams& params, int& messageID, int32_t rowsAffected = 0,
                            bool failed = false, const String& errorText = String(),
                            bool withParent = true);
    bool Sends(TMonitorOption option) const { return (FOptions & MonitorOption(option)) != 0; }

    bool FActive = false;
    TDATraceFlags FTraceFlags = DefaultTraceFlags;
    TMonitorOptions FOptions = DefaultMonitorOptions;
    bool FStreamedActive = true;
    bool FRegistered = false;
    TDBMonitor* FDBMonitor = nullptr;  // not owned: the process-wide client while active
    std::unique_ptr<TDBMonitorOptions> FDBMonitorOptions;
    TOnSQLEvent FOnSQLEvent;

private:
    void StartDBMonitor();
    void FinishDBMonitor();
    // The user and server of a connection, or of a transaction's connection: "user@server".
    static String UserAtServer(platform::TObject* obj);
    String TransactionText(platform::TObject* obj) const;
    void MaybeShowDebug(platform::TObject* obj, const String& sql, TDAParams* params,
                        const String& caption, bool before);
};

}  // namespace dal
