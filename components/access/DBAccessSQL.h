#pragma once

// The command component: one SQL statement that returns no rows, with its parameters and
// macros, bound to a driver command of the connection's driver. It connects on demand (one
// connection use per execution and one while prepared), runs once or as a batch over the
// parameters' value arrays, repeats an execution interrupted by a lost connection when the
// connection's failover asks for it, and reads output parameters back.

#include <cstdint>
#include <functional>
#include <memory>

#include "components/access/DBAccess.h"
#include "components/access/DBAccessMacros.h"
#include "components/access/DBAccessParams.h"
#include "driver/DASQLGenerator.h"
#include "platform/DataSet.h"
#include "platform/Lists.h"

namespace dal {

inline constexpr const char16_t* SStoredProcNotDefined = u"StoredProcName must be defined";
inline constexpr const char16_t* SInvalidParamsArray =
    u"Invalid Params array. Valid format: <Name1>,<Value1>[,<Name2>,<Value2>[...]]";

// The busy-cursor code that datasets and commands announce before they open or execute.
inline constexpr int BusyCursorCode = -30;

// The process-wide busy-cursor hook; empty unless a GUI installs one.
std::function<void(int cursor)>& ChangeCursorHook();

TStatementType UpdateKindToStatementType(platform::TUpdateKind updateKind);

class TDATransaction;

// The lines of a command's SQL. A text set whole is kept whole, as Text() would give it: its
// lines are cut only when someone asks for them, and the command reads the text without
// joining the lines again.
class TSQLTextLines : public platform::TStringList {
    PLATFORM_CLASS(TSQLTextLines, platform::TStringList)

    TSQLTextLines() = default;

    // Text(), without building it again while the lines are as they were set.
    const String& JoinedText() const;

    void SetText(platform::StringView text) override;
    int Count() const override;
    String Strings(int index) const override;
    void SetStrings(int index, const String& s) override;
    platform::TObject* Objects(int index) const override;
    void SetObjects(int index, platform::TObject* obj) override;
    int Add(const String& s) override;
    int AddObject(const String& s, platform::TObject* obj) override;
    void Insert(int index, const String& s) override;
    void Delete(int index) override;
    void Clear() override;
    void Exchange(int index1, int index2) override;
    int IndexOf(const String& s) const override;
    bool Find(const String& s, int& index) const override;
    void Sort() override;
    void CustomSort(const platform::TStringListSortCompare& compare) override;

protected:
    void Changed() override;

private:
    // Cuts the kept text into the list's lines, quietly: they hold what it held.
    void CutLines() const;

    mutable String fJoined;              // Text(), while fJoinedKnown
    mutable bool fJoinedKnown = true;    // an empty list's text is empty
    mutable bool fLinesPending = false;  // the lines are still only in fJoined
    bool fKeepJoined = false;            // set while SetText reports its change
};

using TAfterExecuteEvent = std::function<void(platform::TObject* sender, bool result)>;

class TCustomDASQL : public platform::TComponent {
    PLATFORM_CLASS(TCustomDASQL, platform::TComponent)

    explicit TCustomDASQL(platform::TComponent* owner);
    ~TCustomDASQL() override;
    // Traces the end of a command of its own while its connection still names the monitor.
    void BeforeDestruction() override;

    // Statement state the connection asks of its commands.
    virtual bool GetPrepared() const;
    virtual bool GetExecuting() const;

    TCustomDAConnection* GetConnection() const { return FConnection; }
    void SetConnection(TCustomDAConnection* value);
    platform::TStringList& GetSQL() { return *FSQL; }
    // The lines as one text, kept while they stay as they are.
    const String& GetSQLText() const { return FSQL->JoinedText(); }
    void SetSQL(const platform::TStrings& value);
    bool GetParamCheck() const { return FParamCheck; }
    void SetParamCheck(bool value);
    TDAParams& GetParams() { return *FParams; }
    void SetParams(const TDAParams& value) { FParams->AssignValues(&value); }
    TMacros& GetMacros() { return *FMacros; }
    // Has the macros read with the driver command's lexer, which reads strings as the
    // session does once the connection knows its sql_mode.
    void FollowCommandLexer();
    void SetMacros(const TMacros& value) { FMacros->Assign(&value); }
    bool GetDebug() const { return FDebug; }
    void SetDebug(bool value) { FDebug = value; }
    bool GetChangeCursor() const { return FChangeCursor; }
    void SetChangeCursor(bool value) { FChangeCursor = value; }
    bool GetAutoCommit() const { return FAutoCommit; }
    void SetAutoCommit(bool value);
    void SetPrepared(bool value) { value ? Prepare() : UnPrepare(); }
    int GetParamCount() const { return FParams->Count(); }
    int GetMacroCount() const { return FMacros->Count(); }
    int32_t GetRowsAffected();
    int32_t GetParamsProcessed();
    int64_t GetLastInsertId() const { return FLastInsertId; }
    platform::Variant GetParamValues(const String& name) const;
    void SetParamValues(const String& name, const platform::Variant& value);
    const platform::TNotifyEvent& GetBeforeExecute() const { return FBeforeExecute; }
    void SetBeforeExecute(platform::TNotifyEvent value) { FBeforeExecute = std::move(value); }
    const TAfterExecuteEvent& GetAfterExecute() const { return FAfterExecute; }
    void SetAfterExecute(TAfterExecuteEvent value) { FAfterExecute = std::move(value); }
    const String& GetStoredProcName() const { return FStoredProcName; }
    void SetStoredProcName(const String& value);
    bool GetStoredProcIsQuery() const { return FStoredProcIsQuery; }
    void SetStoredProcIsQuery(bool value) { FStoredProcIsQuery = value; }
    TCRCommand* GetICommand() const { return FICommand; }

    virtual String FinalSQL();
    virtual void Prepare();
    virtual void UnPrepare();
    // Every value of the parameters' value arrays.
    void Execute() { Execute(FParams->GetValueCount(), 0); }
    virtual void Execute(int iters, int offset);
    // Usable from another thread while Execute runs.
    void BreakExec();
    // Until the execution ends, or timeOut seconds (0: no limit); true when it ended.
    bool WaitExecuting(int timeOut = 0);

    TDAParam* FindParam(platform::StringView name) const { return FParams->FindParam(name); }
    TDAParam* ParamByName(platform::StringView name) const { return FParams->ParamByName(name); }
    TMacro* FindMacro(platform::StringView name) const { return FMacros->FindMacro(name); }
    TMacro* MacroByName(platform::StringView name) const { return FMacros->MacroByName(name); }

    // The call text of a stored procedure and its parameters, as the connection's ExecProc
    // and the stored-procedure components build them.
    void CreateProcCall(const String& name, bool needDescribe, bool isQuery);
    // Whether ExecSQL makes a positional parameter input/output.
    virtual bool IsInOutParamSupported() { return true; }
    TDAParam* FindResultParam();

    // The stored entries "CommandStoredProcName" and "StoredProcIsQuery".
    void DefineProperties(platform::TFiler* filer) override;

protected:
    virtual TCRCommand* CreateICommand();
    virtual void SetICommand(TCRCommand* value);
    virtual std::unique_ptr<TDAParams> CreateParamsObject();
    virtual const TFieldTypeMap* GetFieldTypeMapClass() { return TFieldTypeMap::Base(); }
    virtual bool GetNonBlocking() { return FNonBlocking; }
    virtual void SetNonBlocking(bool value);
    virtual TCustomDAConnection* UsedConnection() { return FConnection; }
    void BeginConnectionDefault() { BeginConnection(false); }
    virtual void BeginConnection(bool noConnectCheck);
    virtual void EndConnection();
    virtual void ConnectChange(bool disconnecting);
    virtual void ClientConnectEvent(platform::TObject* sender, bool connecting);
    virtual TDATransaction* GetTransaction() { return FTransaction; }
    virtual TDATransaction* UsedTransaction();
    virtual void InternalPrepare();
    const TCustomDASQLMonitorClass& SQLMonitorClass();
    // A monitor is active or Debug is on, and the command is not one the caller traces.
    bool SQLMonitorActive();
    virtual void InternalUnPrepare();
    virtual void InternalExecute(int iters, int offset);
    virtual void InitProcParams(const String& name, bool needDescribe, bool isQuery);
    virtual void DoBeforeExecute();
    virtual void DoAfterExecute(bool result);
    virtual void ScanMacros();
    virtual void CheckSQL();
    virtual bool NeedRecreateProcCall() { return false; }
    virtual void AssembleSQL(int iters);
    virtual bool IsBlobAsMemo() { return false; }
    virtual void AssignParam(TParamDesc& paramDesc, TDAParam& param);
    virtual void AssignParamValue(TParamDesc& paramDesc, TDAParam& param);
    virtual void AssignParamDesc(TDAParam& param, TParamDesc& paramDesc);
    virtual void AssignParamDescValue(TDAParam& param, TParamDesc& paramDesc);
    virtual void CreateParams();
    virtual void CreateParams(TDAParams& params, TParamDescs& paramDescs);
    // The driver's parse of sql: the text with its parameter references rewritten, and params
    // (when given) rebuilt from fresh descriptors.
    virtual String ParseSQL(const String& sql, TDAParams* params, const String& renamePrefix);
    virtual void WriteParams(bool writeValues);
    virtual void ReadParams();

    void CheckICommand();
    virtual void SQLChanged();
    // The SQL text to the driver command.
    void SetICommandSQL();
    // The driver command to the used connection's driver connection and its transaction.
    virtual void BindICommand();
    void Loaded() override;
    void Notification(platform::TComponent* component, platform::TOperation operation) override;
    void AssignTo(platform::TPersistent* dest) const override;

    TCustomDAConnection* FConnection = nullptr;  // not owned: unregisters before it goes
    TDATransaction* FTransaction = nullptr;      // not owned: free-notified
    std::unique_ptr<TSQLTextLines> FSQL;
    std::unique_ptr<TDAParams> FParams;
    bool FParamCheck = true;
    std::unique_ptr<TMacros> FMacros;
    bool FDebug = false;
    bool FChangeCursor = true;
    bool FSQLModified = false;
    int32_t FBatchIters = 1;
    int32_t FBatchOffset = 0;
    platform::TNotifyEvent FBeforeExecute;
    TAfterExecuteEvent FAfterExecute;
    bool FAutoCommit = true;
    TCRCommand* FICommand = nullptr;         // owned
    platform::TDataSet* FDataSet = nullptr;  // the dataset this command serves; none yet
    bool FDesignCreate = false;
    bool FNonBlocking = false;
    bool FLockDebug = false;
    bool FLockAssembleSQL = false;
    bool FLockMacros = false;
    bool FLockScanParams = false;
    String FStoredProcName;
    bool FStoredProcIsQuery = false;
    bool FIsSPInit = false;
    int64_t FLastInsertId = 0;

private:
    friend class TDBAccessUtils;  // the updater's statement text and tracing switch
    friend class TDATransaction;  // a transaction that ends or goes disconnects its commands
    // The connection did not list this command before BeginConnection registered it.
    bool fUnknownToConnection = false;
    // Set while a text that its giver lexed and found without parameters is taken in.
    bool fLexedWithoutParams = false;
    // Execute holds a connection use that the driver's after-execute call gives back.
    bool fUseHeld = false;
    void ReleaseUse();
    // The transaction calls of BeginConnection and EndConnection for servers that run
    // several transactions on one connection (MySQL runs one, and never takes them).
    void GainUsedTransaction(bool noConnectCheck);
    void ReleaseUsedTransaction();
};

// A data source that remembers whether it was created at design time.
class TCRDataSource : public platform::TDataSource {
    PLATFORM_CLASS(TCRDataSource, platform::TDataSource)

    explicit TCRDataSource(platform::TComponent* owner);

    bool GetDesignCreate() const { return FDesignCreate; }

protected:
    void Loaded() override;
    void AssignTo(platform::TPersistent* dest) const override;
    friend class TDBAccessUtils;

    bool FDesignCreate = false;
};

}  // namespace dal
