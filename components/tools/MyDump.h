#pragma once

// The MySQL dump component and its writer: the script text byte by byte (encoding and
// byte-order mark, header, prologue and epilogue of session settings, database, accounts,
// routines, tables, views, rows and triggers).
//
// Files of the unit: MyDump.cpp (component, options, writer sections), MyDumpRows.cpp (the
// rows of a table and their literals).

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "components/mysql/ZoViridi.h"
#include "components/tools/DADump.h"
#include "mysql/MyClassesLiterals.h"

namespace dal {

// Writer settings by property id.
inline constexpr int prBackupTables = 104;
inline constexpr int prBackupViews = 105;
inline constexpr int prBackupData = 106;
inline constexpr int prAddLock = 107;
inline constexpr int prDisableKeys = 108;
inline constexpr int prHexBlob = 109;
inline constexpr int prUseExtSyntax = 110;
inline constexpr int prUseDelayedIns = 111;
inline constexpr int prCommitBatchSize = 112;
inline constexpr int prInsertType = 113;
inline constexpr int prBackupTriggers = 115;
inline constexpr int prBackupStoredProcs = 116;

inline constexpr const char16_t* SDumpHeaderFormat =
    u"-- Vorlo version: %s\r\n-- MySQL server version: %s\r\n-- MySQL client version: %s\r\n"
    u"-- Script date %s\r\n"
    u"-- ---------------------------------------------------------------------- \r\n"
    u"-- Server: %s\r\n-- Database: %s\r\n\r\n";
inline constexpr const char16_t* SDumpLibraryVersion = u"9.2.6";

enum TMyDumpObject { doDatabase, doUsers, doStoredProcs, doTables, doData, doViews, doTriggers };
using TMyDumpObjects = uint8_t;
constexpr TMyDumpObjects DumpObject(TMyDumpObject o) {
    return TMyDumpObjects(1u << o);
}
inline constexpr TMyDumpObjects DefaultDumpObjects =
    DumpObject(doTables) | DumpObject(doData) | DumpObject(doViews);

enum TMyInsertType { itInsert, itInsertIgnore, itReplaceInto };

class TMyDump;

class TMyDumpOptions : public TDADumpOptions {
    PLATFORM_CLASS(TMyDumpOptions, TDADumpOptions)

    explicit TMyDumpOptions(TMyDump* owner);

    bool GetAddLock() const { return FAddLock; }
    void SetAddLock(bool value) { Set(FAddLock, value, prAddLock); }
    bool GetDisableKeys() const { return FDisableKeys; }
    void SetDisableKeys(bool value) { Set(FDisableKeys, value, prDisableKeys); }
    bool GetHexBlob() const { return FHexBlob; }
    void SetHexBlob(bool value) { Set(FHexBlob, value, prHexBlob); }
    bool GetUseExtSyntax() const { return FUseExtSyntax; }
    void SetUseExtSyntax(bool value) { Set(FUseExtSyntax, value, prUseExtSyntax); }
    bool GetUseDelayedIns() const { return FUseDelayedIns; }
    void SetUseDelayedIns(bool value) { Set(FUseDelayedIns, value, prUseDelayedIns); }
    int32_t GetCommitBatchSize() const { return FCommitBatchSize; }
    void SetCommitBatchSize(int32_t value) { Set(FCommitBatchSize, value, prCommitBatchSize); }
    TMyInsertType GetInsertType() const { return FInsertType; }
    void SetInsertType(TMyInsertType value);
    bool GetFieldsAsString() const { return FFieldsAsString; }
    void SetFieldsAsString(bool value) { Set(FFieldsAsString, value, prFieldsAsString); }

protected:
    void AssignTo(platform::TPersistent* dest) const override;
    template <class T>
    void Set(T& field, T value, int prop);

    TMyDump* FMyOwner;  // not owned: the dump owns its options
    bool FAddLock = true;
    bool FDisableKeys = false;
    bool FHexBlob = false;
    bool FUseExtSyntax = true;
    bool FUseDelayedIns = false;
    int32_t FCommitBatchSize = 0;
    TMyInsertType FInsertType = itInsert;
    bool FFieldsAsString = false;
};

// How the lines of a dump reach its stream.
enum class TDumpEncoding { CodePage, Utf8, Utf16LE };

// Writes tables, views, rows, stored routines and triggers.
class TCustomMyDumpProcessor : public TDADumpProcessor {
    PLATFORM_CLASS(TCustomMyDumpProcessor, TDADumpProcessor)

    explicit TCustomMyDumpProcessor(TDADump* owner) : TDADumpProcessor(owner) {}
    ~TCustomMyDumpProcessor() override;

    void Add(const String& line) override;
    void Backup(String query) override;
    void SetProp(int prop, const platform::Variant& value) override;
    bool GetProp(int prop, platform::Variant& value) override;

protected:
    TCustomDADataSet* CreateQuery() override;
    void WriteProlog() override;
    void WriteEpilog() override;
    void BackupObjects(const String& query) override;

    void BackupStoredProcs();
    void BackupTables(const String& query);
    void BackupTable(const String& query, String name, bool isView, int objectNum, int objectCount);
    void BackupRows(const String& query, const String& name, int objectNum, int objectCount,
                    int64_t count);
    // The query of a table's rows where SELECT * would not give every value back; empty
    // where it would.
    String RowsQuery(const String& name);
    void BackupTriggers();
    void BackupTriggersOf(const String& showTriggers);
    bool IsView(const String& name);
    // A row line (8-bit: UTF-8 on a Unicode or UTF-8 connection, else the connection's
    // bytes).
    void WriteDataLine(std::string_view line);
    // The literal of one value of the current row, appended to row.
    void AppendFieldValue(std::string& row, TFieldDesc* field, void* recBuf);
    // The rows of a catalogue statement, each value as text (Null as empty).
    std::vector<std::vector<String>> QueryRows(const String& sql);
    // A string literal under the session's escaping rules.
    String Literal(const String& value) const;
    // The schema literal of the catalogue queries: the database in lower case, or 'mysql'.
    String SchemaLiteral() const;
    const String& Database() const;
    bool AnyTableObjects() const { return FBackupTables || FBackupData || FBackupViews; }

    bool FUseUnicode = false;
    String FCharset;
    TMySQLConnection* FIConnection = nullptr;  // not owned: the connection's driver object
    std::unique_ptr<TCustomDADataSet> FQueryView;
    std::string FTmpBuf;
    bool FBackupTables = false;
    bool FBackupViews = false;
    bool FBackupData = true;
    bool FBackupTriggers = false;
    bool FBackupStoredProcs = false;
    bool FAddLock = false;
    bool FDisableKeys = false;
    bool FHexBlob = false;
    bool FUseExtSyntax = false;
    bool FUseDelayedIns = false;
    int32_t FCommitBatchSize = 0;
    TMyInsertType FInsertType = itInsert;
    bool FFieldsAsString = false;
    TDumpEncoding FEncoding = TDumpEncoding::CodePage;

private:
    // The row lines hold UTF-8, else ANSI code page bytes: the session's text, or the file's
    // encoding.
    bool fRowsUtf8 = false;
    // How the rows' literals are escaped: for the file's own sql_mode.
    TMyLiteralSettings fRowLiterals;
    // SHOW TABLE STATUS of the section: the engine of each object, by lower-case name.
    std::map<String, String> fObjectEngines;
    bool fStatusRead = false;
};

// Adds the database and account sections.
class TMyDumpProcessor : public TCustomMyDumpProcessor {
    PLATFORM_CLASS(TMyDumpProcessor, TCustomMyDumpProcessor)

    explicit TMyDumpProcessor(TDADump* owner);

protected:
    void BackupObjects(const String& query) override;

    TMyDump* FMyOwner;  // not owned: the dump owns its writer
};

class TMyDump : public TDADump {
    PLATFORM_CLASS(TMyDump, TDADump)

    explicit TMyDump(platform::TComponent* owner = nullptr) : TDADump(owner) {}

    TMyDumpObjects GetObjects() const { return FObjects; }
    void SetObjects(TMyDumpObjects value);
    TCustomMyConnection* GetConnection() const {
        return static_cast<TCustomMyConnection*>(TDADump::GetConnection());
    }
    void SetConnection(TCustomMyConnection* value) { TDADump::SetConnection(value); }
    // Names joined by ";"; a text is split at "," and ";", each piece trimmed and normalised.
    String GetTableNames() const override;
    void SetTableNames(const String& value) override;
    String GetStoredProcNames() const;
    void SetStoredProcNames(const String& value);
    String GetTriggerNames() const;
    void SetTriggerNames(const String& value);
    TMyDumpOptions& GetOptions() { return static_cast<TMyDumpOptions&>(TDADump::GetOptions()); }

protected:
    friend class TMyDumpOptions;
    friend class TMyDumpProcessor;

    TDADumpProcessorClass GetProcessorClass() override {
        return TDADumpProcessorClass::Of<TMyDumpProcessor>();
    }
    void SetProcessor(TDADumpProcessor* value) override;
    std::unique_ptr<TDADumpOptions> CreateOptions() override;
    TDAScript* CreateScript() override;
    String GetHeader() override;
    // A run that stops on an error leaves the session as it found it: no table locked, no
    // transaction of the file open, the settings of the file's prologue put back.
    void RunScript(TDAScript& script, int64_t total, platform::TStream* stream) override;
    void AssignTo(platform::TPersistent* dest) const override;
    void PassObjects();

    TMyDumpObjects FObjects = DefaultDumpObjects;
};

}  // namespace dal
