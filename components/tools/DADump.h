#pragma once

// The dump component: writes the objects and rows of a database as an SQL script and plays
// such a script back. Everything that depends on the server lives in the writer object
// (TDADumpProcessor or a descendant), which the component creates from an overridable
// class-returning operation; the generic writer here writes DELETE and INSERT statements.
//
// Files of the unit: DADump.cpp (component, options, generic writer), DADumpRestore.cpp
// (playing a script back through the script component).

#include <cstdint>
#include <functional>
#include <memory>

#include "components/access/DBAccess.h"
#include "components/access/DBAccessDataSet.h"
#include "components/tools/DAScript.h"
#include "platform/Lists.h"
#include "platform/Objects.h"
#include "platform/Streams.h"

namespace dal {

inline constexpr const char16_t* SBackupQueryWrongTableCount =
    u"To execute BackupQuery TableNames must have not more than one table";
inline constexpr const char16_t* SWrongTblCount = u"Query must contain one table";

class TDADump;
class TDADumpProcessor;

using TDABackupProgressEvent =
    std::function<void(platform::TObject* sender, const String& objectName, int objectNum,
                       int objectCount, int percent)>;
using TDARestoreProgressEvent = std::function<void(platform::TObject* sender, int percent)>;

// The writer class a dump component asks for: a name to compare and a constructor.
struct TDADumpProcessorClass {
    const platform::TClassInfo* Info = nullptr;
    std::function<TDADumpProcessor*(TDADump* owner)> Create;
    template <class T>
    static TDADumpProcessorClass Of() {
        return {T::StaticClassInfo(), [](TDADump* owner) { return new T(owner); }};
    }
};

class TDADumpOptions : public platform::TPersistent {
    PLATFORM_CLASS(TDADumpOptions, platform::TPersistent)

    explicit TDADumpOptions(TDADump* owner) : FOwner(owner) {}

    bool GetGenerateHeader() const { return FGenerateHeader; }
    void SetGenerateHeader(bool value) { FGenerateHeader = value; }
    bool GetAddDrop() const { return FAddDrop; }
    void SetAddDrop(bool value) { FAddDrop = value; }
    bool GetQuoteNames() const { return FQuoteNames; }
    void SetQuoteNames(bool value) { FQuoteNames = value; }
    bool GetCompleteInsert() const { return FCompleteInsert; }
    void SetCompleteInsert(bool value) { FCompleteInsert = value; }

protected:
    void AssignTo(platform::TPersistent* dest) const override;

    TDADump* FOwner;  // not owned: the dump owns its options
    bool FGenerateHeader = true;
    bool FAddDrop = true;
    bool FQuoteNames = false;
    bool FCompleteInsert = false;
};

// The writer: line output, header, prologue and epilogue hooks, progress, and the generic
// table and value rules that descendants may replace.
class TDADumpProcessor : public platform::TObject {
    PLATFORM_CLASS(TDADumpProcessor, platform::TObject)

    explicit TDADumpProcessor(TDADump* owner) : FOwner(owner) {}
    ~TDADumpProcessor() override;

    // One line: to the owner's stream with CR LF in the ANSI code page, else to its SQL lines.
    virtual void Add(const String& line);
    virtual void Backup(String query);
    // Settings by property id; the base knows none.
    virtual void SetProp(int prop, const platform::Variant& value);
    virtual bool GetProp(int prop, platform::Variant& value);

    void AddLines(const platform::TStrings& lines);
    // Splits at CR LF, CR and LF and writes each line.
    void AddText(const String& text);
    void AddHeader();
    // Bytes buffered for the stream go out; a backup calls it before it returns or fails.
    void FlushStream();

protected:
    virtual void CheckQuery(const String& query);
    virtual TCustomDADataSet* CreateQuery();
    virtual TCustomDADataSet* CreateDataQuery() { return CreateQuery(); }
    virtual void WriteProlog() {}
    virtual void WriteEpilog() {}
    virtual void BackupObjects(const String& query);
    virtual void BackupData(const String& tableName, const String& query, int objectNum,
                            int objectCount);
    virtual String ValueToSQL(platform::TField* field);
    virtual const TSQLInfo* GetSQLInfo();
    virtual String QuoteName(const String& name);

    TCustomDAConnection* GetConnection() const;
    platform::TStringList& GetSQL() const;
    platform::TStringList& GetTables() const;
    platform::TStringList& GetTriggers() const;
    platform::TStringList& GetStoredProcs() const;
    platform::TStream* GetStream() const;
    void InitQuery();
    void DoBackupProgress(const String& objectName, int objectNum, int objectCount, int percent);
    // Bytes for the stream, written out in large pieces: a file stream writes at once.
    void WriteBytes(std::string_view bytes);

    TDADump* FOwner;  // not owned: the dump owns its writer
    std::unique_ptr<TCustomDADataSet> FQuery;

private:
    std::string fPending;
};

class TDADump : public platform::TComponent {
    PLATFORM_CLASS(TDADump, platform::TComponent)
    PLATFORM_CREATE_ONLY

    explicit TDADump(platform::TComponent* owner = nullptr);
    ~TDADump() override;
    void AfterConstruction() override;

    virtual String GetTableNames() const;
    virtual void SetTableNames(const String& value);
    platform::TStringList& GetSQL() { return *FSQL; }
    // Copies only a text that differs.
    void SetSQL(const platform::TStrings& value);
    bool GetDebug() const { return FDebug; }
    void SetDebug(bool value) { FDebug = value; }
    TCustomDAConnection* GetConnection() const { return FConnection; }
    void SetConnection(TCustomDAConnection* value);
    TDADumpOptions& GetOptions() { return *FOptions; }
    void SetOptions(const TDADumpOptions& value) { FOptions->Assign(&value); }
    const TDABackupProgressEvent& GetOnBackupProgress() const { return FOnBackupProgress; }
    void SetOnBackupProgress(TDABackupProgressEvent value) { FOnBackupProgress = std::move(value); }
    const TDARestoreProgressEvent& GetOnRestoreProgress() const { return FOnRestoreProgress; }
    void SetOnRestoreProgress(TDARestoreProgressEvent value) {
        FOnRestoreProgress = std::move(value);
    }
    // Handed to the restoring script.
    const TOnErrorEvent& GetOnError() const { return FOnError; }
    void SetOnError(TOnErrorEvent value) { FOnError = std::move(value); }

    void Backup();
    void BackupToStream(platform::TStream* stream, const String& query = String());
    // An existing file is truncated.
    void BackupToFile(const String& fileName, const String& query = String());
    void BackupQuery(const String& query);
    void Restore();
    void RestoreFromStream(platform::TStream* stream);
    void RestoreFromFile(const String& fileName);

    // The writer; null before the first backup.
    TDADumpProcessor* GetProcessor() const { return FProcessor.get(); }

protected:
    friend class TDADumpProcessor;
    friend class TDADumpOptions;

    virtual TDADumpProcessorClass GetProcessorClass();
    virtual void SetProcessor(TDADumpProcessor* value);
    virtual std::unique_ptr<TDADumpOptions> CreateOptions();
    virtual TDAScript* CreateScript();
    virtual void CheckConnection();
    virtual String GetHeader();
    void CheckProcessor();
    void AssignTo(platform::TPersistent* dest) const override;
    void Notification(platform::TComponent* component, platform::TOperation operation) override;
    void Loaded() override;
    void InternalBackup(const String& query);
    // The script with the connection, Debug and the error handler.
    std::unique_ptr<TDAScript> NewScript();
    // Runs the script until it ends, reporting progress against the total characters of the
    // lines or the bytes of the stream (which then reports 100 once read to its end).
    virtual void RunScript(TDAScript& script, int64_t total, platform::TStream* stream);

    std::unique_ptr<TDADumpProcessor> FProcessor;
    TCustomDAConnection* FConnection = nullptr;  // not owned: free notification clears it
    std::unique_ptr<platform::TStringList> FSQL;
    platform::TStream* FStream = nullptr;  // not owned; set while BackupToStream runs
    std::unique_ptr<TDADumpOptions> FOptions;
    bool FDebug = false;
    bool FDesignCreate = false;
    std::unique_ptr<platform::TStringList> FTables;
    std::unique_ptr<platform::TStringList> FTriggers;
    std::unique_ptr<platform::TStringList> FStoredProcs;
    TDABackupProgressEvent FOnBackupProgress;
    TDARestoreProgressEvent FOnRestoreProgress;
    TOnErrorEvent FOnError;
};

}  // namespace dal
