#pragma once

// A driver made of fakes for the tests of the abstract driver classes: connections,
// transactions, a pool and a transaction coordinator that write what is done to them into a
// call log and fail where a test scripts them to.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/CRAccess.h"
#include "driver/MTSCall.h"
#include "net/CREncryption.h"
#include "platform/Exceptions.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"
#include "platform/Text.h"
#include "platform/TextConvert.h"
#include "platform/Variants.h"

namespace dal::test {

// One entry per call, "<object>.<operation>[ <argument>]", in call order.
using CallLog = std::vector<std::string>;

// The message of the exception of class E that action raises; a test failure when it raises
// none or another class.
template <class E = platform::Exception, class Action>
String MessageOf(Action&& action) {
    try {
        action();
    } catch (const E& e) {
        return e.Message();
    }
    ADD_FAILURE() << "nothing was raised";
    return String();
}

// The internal transaction of the fake connections: start, commit, rollback and savepoints
// only change the active flag and are logged.
class FakeTransaction : public TCRTransaction {
    PLATFORM_CLASS(FakeTransaction, TCRTransaction)

    FakeTransaction() = default;

    void StartTransaction() override {
        CheckInactive();
        log.push_back("StartTransaction");
        FActive = true;
    }
    void Commit() override {
        CheckActive();
        log.push_back("Commit");
        FActive = false;
    }
    void Rollback() override {
        CheckActive();
        log.push_back("Rollback");
        FActive = false;
    }
    void Savepoint(const String& name) override {
        log.push_back("Savepoint " + platform::Utf16ToUtf8(name));
    }
    void ReleaseSavepoint(const String& name) override {
        log.push_back("ReleaseSavepoint " + platform::Utf16ToUtf8(name));
    }
    void RollbackToSavepoint(const String& name) override {
        log.push_back("RollbackToSavepoint " + platform::Utf16ToUtf8(name));
    }

    CallLog log;
};

// A connection that opens nothing. Connect fails `connectFailures` times before it
// succeeds; Disconnect fails while `disconnectFails`. Enlisting succeeds unless the
// connection's name is in `refuseEnlist`; unenlisting one that is not enlisted fails as a
// server would. prConnectionTimeout is kept, as drivers do.
class FakeConnection : public TCRConnection {
    PLATFORM_CLASS(FakeConnection, TCRConnection)

    FakeConnection(std::string name, CallLog* log) : name(std::move(name)), log(log) {}
    ~FakeConnection() override { Note("destroyed"); }

    const TCRCommandClass* GetCommandClass() override { return commandClass; }
    TCRRecordSetClass GetRecordSetClass() override { return recordSetClass; }
    TCRTransactionClass GetTransactionClass() override {
        return TCRTransactionClass::Of<FakeTransaction>();
    }
    TCRLoaderClass GetLoaderClass() override { return {}; }
    TCRMetaDataClass GetMetaDataClass() override { return {}; }

    void Connect(const String& connectString) override {
        Note("Connect");
        if (connectFailures > 0) {
            --connectFailures;
            throw platform::Exception(u"connect refused");
        }
        TCRConnection::Connect(connectString);
        FConnected = true;
    }
    void Disconnect() override {
        Note("Disconnect timeout=" + std::to_string(connectionTimeout));
        FConnected = false;
        if (disconnectFails) throw platform::Exception(u"disconnect failed");
    }
    void Ping() override {}
    void InitCommandProp(TCRCommand* command) override {
        if (onInitCommand) onInitCommand(command);
    }
    void AssignConnect(TCRConnection*) override {}
    bool CheckIsValid() override { return FIsValid; }
    String GetServerVersion() override { return u"1.0"; }
    String GetServerVersionFull() override { return u"Fake 1.0"; }
    String GetClientVersion() override { return u"1.0"; }

    void Enlist(TMTSTransaction* transaction) override {
        Note("Enlist");
        if (refuseEnlist) TCRConnection::Enlist(transaction);
        enlisted = true;
    }
    void UnEnlist(TMTSTransaction*) override {
        Note("UnEnlist");
        if (!enlisted) throw platform::Exception(u"not enlisted");
        enlisted = false;
    }

    void InitRecordSetProp(TCRRecordSet* recordSet) override {
        TCRConnection::InitRecordSetProp(recordSet);
        if (onRecordSetProp) onRecordSetProp(recordSet);
    }

    bool SetProp(int prop, const platform::Variant& value) override {
        if (prop != prConnectionTimeout) return TCRConnection::SetProp(prop, value);
        connectionTimeout = value.AsInteger();
        return true;
    }
    bool GetProp(int prop, platform::Variant& value) override {
        if (prop != prConnectionTimeout) return TCRConnection::GetProp(prop, value);
        value = int32_t(connectionTimeout);
        return true;
    }

    void SetConnectedFlag(bool value) { FConnected = value; }
    FakeTransaction* InternalTransaction() {
        return static_cast<FakeTransaction*>(GetInternalTransaction());
    }
    void Note(const std::string& call) {
        if (log) log->push_back(name + "." + call);
    }

    std::string name;
    CallLog* log;  // not owned; may be null
    const TCRCommandClass* commandClass = nullptr;
    TCRRecordSetClass recordSetClass;
    // Fills in a record set that OpenRecordSet made, before it opens.
    std::function<void(TCRRecordSet*)> onRecordSetProp;
    std::function<void(TCRCommand*)> onInitCommand;
    int connectFailures = 0;
    bool disconnectFails = false;
    bool refuseEnlist = false;
    bool enlisted = false;
    int32_t connectionTimeout = 15;
};

// A connection made the way the components make one: whole, on the heap.
inline std::unique_ptr<FakeConnection> MakeConnection(const std::string& name,
                                                      CallLog* log = nullptr) {
    return std::unique_ptr<FakeConnection>(platform::Create<FakeConnection>(name, log));
}

// A pool that keeps what it is given back, or frees it when `keep` is off.
class FakePool : public ICRConnectionPool {
public:
    explicit FakePool(CallLog* log) : log(log) {}

    bool PutConnection(TCRConnection* connection) override {
        platform::Assert(connection->GetPool() == this);
        connection->SetPool(nullptr);
        log->push_back(keep ? "pool.keep" : "pool.free");
        if (keep) return true;
        platform::Free(connection);
        return false;
    }

    CallLog* log;  // not owned
    bool keep = true;
};

// A transaction coordinator behind the loader's entry-point cell, marked loaded for the
// length of its life. Commit and Abort answer the scripted codes.
class FakeCoordinator {
public:
    class Transaction : public ICRTransactionSC {
    public:
        explicit Transaction(FakeCoordinator* owner) : fOwner(owner) {}
        ~Transaction() override { fOwner->log.push_back("coordinator.release"); }
        TResultCode Commit(bool, uint32_t, uint32_t) override {
            fOwner->log.push_back("coordinator.Commit");
            return fOwner->commitResult;
        }
        TResultCode Abort(const uint8_t*, bool, bool) override {
            fOwner->log.push_back("coordinator.Abort");
            return fOwner->abortResult;
        }
        TResultCode GetTransactionInfo(TXactTransInfo& info) override {
            info = TXactTransInfo{};
            return S_OK;
        }

    private:
        FakeCoordinator* fOwner;
    };

    class Dispenser : public ICRTransactionDispenserSC {
    public:
        explicit Dispenser(FakeCoordinator* owner) : fOwner(owner) {}
        TResultCode GetOptionsObject(std::unique_ptr<ICRTransactionOptionsSC>&) override {
            return S_OK;
        }
        TResultCode BeginTransaction(void*, int32_t isoLevel, uint32_t, ICRTransactionOptionsSC*,
                                     std::unique_ptr<ICRTransactionSC>& transaction) override {
            fOwner->log.push_back("coordinator.Begin " + std::to_string(isoLevel));
            transaction = std::make_unique<Transaction>(fOwner);
            return S_OK;
        }

    private:
        FakeCoordinator* fOwner;
    };

    FakeCoordinator() {
        TTransactionCoordinatorLoader& loader = TransactionCoordinatorLoader();
        std::lock_guard lock(loader.Lock);
        fSavedLoaded = loader.Loaded;
        fSavedEntryPoint = loader.DtcGetTransactionManagerEx;
        loader.Loaded = true;
        loader.DtcGetTransactionManagerEx =
            [this](const char16_t*, const char16_t*, const platform::TGUID& riid, uint32_t, void*,
                   std::unique_ptr<ICRTransactionDispenserSC>& dispenser) {
                EXPECT_TRUE(riid == IID_ITransactionDispenser);
                log.push_back("coordinator.GetTransactionManager");
                dispenser = std::make_unique<Dispenser>(this);
                return S_OK;
            };
    }
    ~FakeCoordinator() {
        TTransactionCoordinatorLoader& loader = TransactionCoordinatorLoader();
        std::lock_guard lock(loader.Lock);
        loader.Loaded = fSavedLoaded;
        loader.DtcGetTransactionManagerEx = fSavedEntryPoint;
    }
    FakeCoordinator(const FakeCoordinator&) = delete;
    FakeCoordinator& operator=(const FakeCoordinator&) = delete;

    CallLog log;
    TResultCode commitResult = S_OK;
    TResultCode abortResult = S_OK;

private:
    bool fSavedLoaded;
    TDtcGetTransactionManagerEx fSavedEntryPoint;
};

// ---------------------------------------------------------------------------------------
// Encryptor and command fakes

// Encrypts by putting a tag in front and XOR-ing every byte, so that a test can read what the
// encryptor was given and see that a value went through it. Text kinds come back as text of
// their own width, the others as byte arrays; every call is logged.
class FakeEncryptor : public TCREncryptor {
public:
    struct Call {
        uint16_t DataType;
        std::vector<uint8_t> Plain;
    };
    using Bytes = std::vector<uint8_t>;

    static constexpr uint8_t Mask = 0x5A;
    static inline const std::string Tag = "ENC:";
    // A value that begins with this fails to decrypt and gives nothing back.
    static inline const std::string ErrorTag = "ERR:";

    FakeEncryptor() : TCREncryptor(nullptr) {}

    std::vector<Call> Calls;
    std::vector<Bytes> Decrypted;  // what DecryptValue was given
    bool Decline = false;          // answer length 0: the value is not encrypted

    static Bytes Seal(const Bytes& plain) {
        Bytes sealed(Tag.begin(), Tag.end());
        for (uint8_t b : plain) sealed.push_back(uint8_t(b ^ Mask));
        return sealed;
    }
    static Bytes Seal(const std::string& plain) { return Seal(Bytes(plain.begin(), plain.end())); }

protected:
    platform::Variant EncryptValue(const uint8_t* data, uint16_t dataType,
                                   uint32_t& length) override {
        Bytes plain(data, data + length);
        Calls.push_back({dataType, plain});
        if (Decline) {
            length = 0;
            return platform::Variant();
        }
        Bytes sealed = Seal(plain);
        length = uint32_t(sealed.size());
        switch (dataType) {
            case dtAStr:
            case dtMemo:
                return platform::Variant(platform::AnsiString(sealed.begin(), sealed.end()));
            case dtWStr:
            case dtWideMemo: {
                if (sealed.size() % 2 != 0) sealed.push_back(0);
                String text(sealed.size() / 2, u'\0');
                std::memcpy(text.data(), sealed.data(), sealed.size());
                return platform::Variant(text);
            }
            case dtBytes:
            case dtBlob:
                return platform::VarArrayOfBytes(sealed.data(), sealed.size());
            default:
                throw platform::Exception(u"Data type cannot be encrypted");
        }
    }

    // Undoes Seal in a byte buffer of `length` bytes; anything without the tag is left alone.
    // Every call is logged in Decrypted.
    void DecryptValue(void* data, uint16_t, uint32_t& length,
                      TCRDecryptedDataType& decryptedDataType) override {
        auto* bytes = static_cast<uint8_t*>(data);
        Decrypted.push_back(Bytes(bytes, bytes + length));
        if (length >= ErrorTag.size() &&
            std::memcmp(bytes, ErrorTag.data(), ErrorTag.size()) == 0) {
            length = 0;
            decryptedDataType = ddtError;
            return;
        }
        if (length < Tag.size() || std::memcmp(bytes, Tag.data(), Tag.size()) != 0) {
            decryptedDataType = ddtNonEncrypted;
            return;
        }
        length -= uint32_t(Tag.size());
        for (uint32_t i = 0; i < length; ++i) bytes[i] = uint8_t(bytes[i + Tag.size()] ^ Mask);
        decryptedDataType = ddtDecrypted;
    }
};

// A dialect that quotes names in back quotes, as the MySQL one does.
class FakeParser : public TSQLParser {
    PLATFORM_CLASS(FakeParser, TSQLParser)

    explicit FakeParser(const String& text) : TSQLParser(text) {}
    FakeParser(platform::TStream* stream, Encoding* encoding) : TSQLParser(stream, encoding) {}

protected:
    bool IsIdentQuote(char16_t ch) override { return ch == u'`' || TSQLParser::IsIdentQuote(ch); }
};

class FakeSQLInfo : public TSQLInfo {
    PLATFORM_CLASS(FakeSQLInfo, TSQLInfo)

    explicit FakeSQLInfo(const TSQLParserClass* parserClass) : TSQLInfo(parserClass) {}
    char16_t LeftQuote() const override { return u'`'; }
    char16_t RightQuote() const override { return u'`'; }
    bool DetectReturningSQLType() const override { return true; }
};

class FakeCommand;

// Map rules whose converters are the base matrix between the internal types.
class FakeMapRules : public TCRMapRules {
    PLATFORM_CLASS(FakeMapRules, TCRMapRules)

    FakeMapRules() = default;
    TConverterManager* GetConverterManager() const override {
        static TConverterManager manager;
        return &manager;
    }
};

class FakeCommandClass : public TCRCommandClassOf<FakeCommand> {
public:
    TCRMapRulesClass GetMapRulesClass() const override {
        return TCRMapRulesClass::Of<FakeMapRules>();
    }
    TSQLInfoClass GetSQLInfoClass() const override { return SQLInfoClassOf<FakeSQLInfo>(); }
    const TSQLParserClass* GetParserClass() const override {
        static const TSQLParserClassOf<FakeParser> parserClass;
        return &parserClass;
    }
};

// A command that executes nothing: Execute logs "<name>.Execute <SQL> iters=<n> offset=<n>"
// and fails while `executeFailures` is above 0. A batch command takes its log and its
// failures from the command it works for.
class FakeCommand : public TCRCommand {
    PLATFORM_CLASS(FakeCommand, TCRCommand)

    FakeCommand() = default;

    static const FakeCommandClass* Class() {
        static const FakeCommandClass commandClass;
        return &commandClass;
    }
    const TCRCommandBaseClass* CommandClass() const override { return Class(); }

    bool GetPrepared() override { return cursorState >= csPrepared; }
    void Execute() override {
        FakeCommand& script = Script();
        script.Note((GetBatchOwner() ? "batch.Execute " : "Execute ") +
                    platform::Utf16ToUtf8(FSQL) + " iters=" + std::to_string(FBatchIters) +
                    " offset=" + std::to_string(FBatchOffset));
        if (script.executeFailures > 0) {
            --script.executeFailures;
            throw platform::Exception(u"execute failed");
        }
        if (opensCursor) {
            cursorState = csExecuted;
            FCommandType = ctCursor;
        }
    }
    TCursorState GetCursorState() override { return cursorState; }
    void SetCursorState(TCursorState value) override { cursorState = value; }
    String CreateProcCall(const String&, bool, bool) override { return FUserSQL; }
    bool NeedBatchTransaction() override { return needBatchTransaction; }
    bool NeedBatchSavepoint() override { return needBatchSavepoint; }
    bool IsLabelSyntax(int code, int prevCode) override {
        return isLabel && isLabel(code, prevCode);
    }

    void Note(const std::string& call) {
        if (log) log->push_back(call);
    }
    // The command whose settings a batch command follows.
    FakeCommand& Script() {
        return GetBatchOwner() ? static_cast<FakeCommand&>(*GetBatchOwner()) : *this;
    }

    CallLog* log = nullptr;  // not owned; may be null
    TCursorState cursorState = csInactive;
    int executeFailures = 0;
    bool needBatchTransaction = true;
    bool needBatchSavepoint = false;
    std::function<bool(int code, int prevCode)> isLabel;  // none: no colon is a label
    bool opensCursor = false;  // Execute leaves a result to fetch, as a SELECT does
};

// ---------------------------------------------------------------------------------------
// Record set fake

struct FakeColumn {
    String Name;
    uint16_t DataType;
    uint16_t Length = 0;
    bool Encrypted = false;  // the column gets a decryptor
};

// A record set over canned rows: its command opens a cursor, its descriptors come from
// `columns`, and FillFetchBlock writes the next rows into the block through the record
// store's field writing. A driver that meets the end of the rows marks the cursor fetched, as
// a driver that reads the end of the result does. The `failOnBlock`-th block (1-based) raises
// after writing half of its rows. With `leavesStaleItems` every item of a block first holds
// bytes of 0x5A, as memory an earlier use left would.
class FakeRecordSet : public TCRRecordSet {
    PLATFORM_CLASS(FakeRecordSet, TCRRecordSet)

    FakeRecordSet() = default;

    void CreateCommand() override {
        auto* command = platform::Create<FakeCommand>();
        command->opensCursor = true;
        AttachCommand(command);
    }

    FakeCommand* Command() const { return static_cast<FakeCommand*>(GetCommand()); }

    // Rows of a single integer column "Id" with the values 1..count.
    void SetIdRows(int count) {
        columns = {{u"Id", dtInt32}};
        rows.clear();
        for (int i = 1; i <= count; ++i) rows.push_back({platform::Variant(int32_t(i))});
    }

    // The value of column `column` of the current record.
    platform::Variant CurrentValue(int column = 0) {
        platform::Variant value;
        GetFieldAsVariant(FFields->GetItems(column), TBlockManager::GetRecordPtr(CurrentItem),
                          value);
        return value;
    }
    // Reads on until the current record is the n-th read from the start.
    void ReadTo(int n) {
        SetToBegin();
        for (int i = 0; i < n; ++i) GetNextRecord(nullptr);
    }
    int BlockCount() const {
        int count = 0;
        for (PBlockHeader block = BlockMan->FirstBlock; block; block = block->Next) ++count;
        return count;
    }
    PItemHeader First() const { return FirstItem; }
    bool EofFlag() const { return FEOF; }
    bool BofFlag() const { return FBOF; }

    bool HandleFetchError(const std::exception_ptr&) override { return swallowFetchErrors; }
    bool SkipExtTablesInfo() override { return !readsSelectList; }
    void RequestFieldsInfo(TCRTablesInfo*, TCRColumnsInfo* columns) override {
        fieldsInfoRequests.push_back(columns->Count());
    }

    std::vector<FakeColumn> columns = {{u"Id", dtInt32}};
    std::vector<std::vector<platform::Variant>> rows;
    size_t nextRow = 0;
    int failOnBlock = 0;  // 0: never
    int blocksFilled = 0;
    bool leavesStaleItems = false;
    bool swallowFetchErrors = false;
    bool readsSelectList = false;         // the fields' tables come from the select list
    std::vector<int> fieldsInfoRequests;  // the column count of each RequestFieldsInfo

protected:
    void CreateFieldDescs() override {
        for (size_t i = 0; i < columns.size(); ++i) {
            const FakeColumn& c = columns[i];
            auto* field = static_cast<TCRFieldDesc*>(CreateFieldDesc());
            field->SetName(c.Name);
            field->SetActualName(c.Name);
            field->SetDataType(c.DataType);
            field->SetLength(c.Length);
            field->SetSize(GetBufferSize(c.DataType, c.Length));
            field->SetFieldNo(uint16_t(i + 1));
            if (c.Encrypted)
                field->SetDecryptor([](void*, uint16_t, uint32_t&, TCRDecryptedDataType& state) {
                    state = ddtNonEncrypted;
                });
            FFields->Add(field);
        }
    }

    void FillFetchBlock(PBlockHeader block, bool, int32_t& rowsObtained) override {
        rowsObtained = 0;
        if (leavesStaleItems)
            for (int i = 0; i < block->ItemCount; ++i)
                std::memset(TBlockManager::GetRecordPtr(BlockMan->GetItem(block, i)), 0x5A,
                            size_t(GetRecordSize()));
        const bool failing = ++blocksFilled == failOnBlock;
        const size_t left = rows.size() - nextRow;
        const int failAt = int(std::min(left, size_t(FFetchRows)) / 2);
        for (int i = 0; i < FFetchRows; ++i) {
            if (nextRow >= rows.size()) {
                Command()->SetCursorState(csFetched);
                break;
            }
            if (failing && i == failAt) throw platform::Exception(u"fetch failed");
            void* record = TBlockManager::GetRecordPtr(BlockMan->GetItem(block, i));
            InitRecord(record, false);
            for (size_t c = 0; c < columns.size(); ++c)
                PutFieldAsVariant(FFields->GetItems(int(c)), record, rows[nextRow][c]);
            ++nextRow;
            ++rowsObtained;
        }
    }
};

inline std::unique_ptr<FakeRecordSet> MakeRecordSet() {
    return std::unique_ptr<FakeRecordSet>(platform::Create<FakeRecordSet>());
}

// ---------------------------------------------------------------------------------------
// Metadata and loader fakes

// A connection to one table: the record sets it makes (TableRecordSet) describe `columns`,
// with the fields named in `readOnly` read-only, and log each statement as "SQL <text>".
// The next `queryFailures` statements fail when executed.
class TableConnection : public FakeConnection {
    PLATFORM_CLASS(TableConnection, FakeConnection)

    explicit TableConnection(CallLog* log);

    std::vector<FakeColumn> columns;
    std::vector<String> readOnly;
    int queryFailures = 0;
};

// A record set whose columns are those of its TableConnection's table, numbered as the
// server numbers result columns.
class TableRecordSet : public FakeRecordSet {
    PLATFORM_CLASS(TableRecordSet, FakeRecordSet)

    TableRecordSet() = default;

    TableConnection* Table() const { return static_cast<TableConnection*>(GetConnection()); }
    void SetSQL(const String& value) override {
        FakeRecordSet::SetSQL(value);
        Table()->Note("SQL " + platform::Utf16ToUtf8(value));
        if (Table()->queryFailures > 0) {
            --Table()->queryFailures;
            Command()->executeFailures = 1;
        }
    }

protected:
    void CreateFieldDescs() override {
        columns = Table()->columns;
        FakeRecordSet::CreateFieldDescs();
        for (int i = 0; i < FFields->Count(); ++i) {
            TFieldDesc* field = FFields->GetItems(i);
            field->SetActualFieldNo(i + 1);
            const auto& readOnly = Table()->readOnly;
            field->SetReadOnly(std::find(readOnly.begin(), readOnly.end(), field->GetName()) !=
                               readOnly.end());
        }
    }
};

inline TableConnection::TableConnection(CallLog* log) : FakeConnection("table", log) {
    commandClass = FakeCommand::Class();
    recordSetClass = TCRRecordSetClass::Of<TableRecordSet>();
}

// A loader whose driver part logs what it is given: "put <col> <row> <value>", "prepare",
// "load". DoLoad hands every filled row over. While `putAllowed` is off values are refused
// as outside the data-supplying event. A value holding a shared object is held as drivers
// hold it until the load.
class FakeLoader : public TCRLoader {
    PLATFORM_CLASS(FakeLoader, TCRLoader)

    FakeLoader() = default;

    void DoLoad() override {
        log.push_back("load");
        FLoadedRows = FLastRow + 1;
    }

    CallLog log;
    bool putAllowed = true;
    std::vector<platform::Variant> held;  // values whose objects are held

    using TCRLoader::ReleaseObjectValue;

protected:
    void DoPrepare() override { log.push_back("prepare"); }
    void DoPutColumnData(int32_t col, int32_t row, const platform::Variant& value) override {
        log.push_back(
            "put " + std::to_string(col) + " " + std::to_string(row) + " " +
            platform::Utf16ToUtf8(value.IsByRef() ? String(u"object") : platform::VarToStr(value)));
        if (value.IsByRef()) {
            HoldObjectValue(value);
            held.push_back(value);
        }
    }
    bool IsPutColumnDataAllowed() override { return putAllowed; }
};

// A catalogue reader over FakeRecordSet. Tables are read from the record set's canned rows,
// whose columns are TABLE_NAME, TABLE_SCHEMA, TABLE_TYPE (catalog none), and filtered by the
// restrictions TABLE_SCHEMA and TABLE_NAME; Columns copies its canned rows whole. The other
// catalogue kinds answer their layout with no rows.
class FakeMetaData : public TCRMetaData {
    PLATFORM_CLASS(FakeMetaData, TCRMetaData)

    FakeMetaData() = default;

    FakeRecordSet* Catalogue() const { return static_cast<FakeRecordSet*>(FRecordSet.get()); }
    void SetOperator(const String& value) { FOperator = value; }

    using TCRMetaData::AppendCondition;
    using TCRMetaData::SplitNameList;

protected:
    std::unique_ptr<TCRRecordSet> CreateRecordSet() override {
        return std::unique_ptr<TCRRecordSet>(platform::Create<FakeRecordSet>());
    }

    TData* GetTables(platform::TStrings* restrictions) override {
        CreateTablesFields();
        String where;
        AppendCondition(where, u"TABLE_SCHEMA", RestrictionValue(restrictions, u"TABLE_SCHEMA"));
        AppendCondition(where, u"TABLE_NAME", RestrictionValue(restrictions, u"TABLE_NAME"));
        static constexpr int from[] = {2, 1, 3};  // schema, name, type
        static constexpr int to[] = {2, 3, 4};
        return ReadCatalogue(u"SELECT TABLE_NAME, TABLE_SCHEMA, TABLE_TYPE FROM tables", where,
                             from, to);
    }
    TData* GetColumns(platform::TStrings*) override {
        CreateColumnsFields();
        std::vector<int> all;
        for (int i = 1; i <= FMemData->GetFields()->Count(); ++i) all.push_back(i);
        return ReadCatalogue(u"SELECT * FROM columns", String(), all, all);
    }
    TData* GetProcedures(platform::TStrings*) override {
        CreateProceduresFields();
        return Empty();
    }
    TData* GetProcedureParameters(platform::TStrings*) override {
        CreateProcedureParametersFields();
        return Empty();
    }
    TData* GetIndexes(platform::TStrings*) override {
        CreateIndexesFields();
        return Empty();
    }
    TData* GetIndexColumns(platform::TStrings*) override {
        CreateIndexColumnsFields();
        return Empty();
    }
    TData* GetConstraints(platform::TStrings*) override {
        CreateConstraintsFields();
        return Empty();
    }

private:
    TData* Empty() {
        OpenResult();
        return Result();
    }
    TData* ReadCatalogue(const String& select, const String& where, std::span<const int> from,
                         std::span<const int> to) {
        OpenResult();
        FakeRecordSet* catalogue = Catalogue();
        catalogue->Close();
        catalogue->nextRow = 0;
        catalogue->SetSQL(where.empty() ? select : select + u" WHERE " + where);
        catalogue->Open();
        FRecordSetHelper->AllocBuffer();
        while (FRecordSetHelper->NextRecord()) {
            FMemDataHelper->InitRecord();
            CopyRecordValues(from, to);
            FMemDataHelper->AppendRecord();
        }
        return Result();
    }
};

// The same reader for a server that reads backslash escapes inside literals.
class BackslashMetaData : public FakeMetaData {
    PLATFORM_CLASS(BackslashMetaData, FakeMetaData)

    BackslashMetaData() = default;

protected:
    String ConditionLiteral(const String& value) override {
        String escaped;
        for (char16_t c : value) {
            if (c == u'\\') escaped += u'\\';
            escaped += c;
        }
        return FakeMetaData::ConditionLiteral(escaped);
    }
};

template <class T = FakeMetaData>
std::unique_ptr<T> MakeMetaData() {
    return std::unique_ptr<T>(platform::Create<T>());
}

// ---------------------------------------------------------------------------------------
// Smart fetch fakes

// A table held in memory.
struct MemTable {
    std::vector<FakeColumn> columns;
    std::vector<std::vector<platform::Variant>> rows;

    int ColumnIndex(const String& name) const {
        for (size_t i = 0; i < columns.size(); ++i)
            if (platform::SameText(columns[i].Name, name)) return int(i);
        return -1;
    }
};

// A command over a MemTable that answers the queries smart fetch makes: the select list
// (read by ParseColumnsInfo; "*" is every column) gives the result's columns, a condition
// "1=0" gives no rows, and parameters named P_<n>_<column> select the rows whose columns
// hold the n-th set of values. Without such parameters every row comes. A statement without
// a select list (a procedure call) returns the whole table.
class MemTableCommand : public FakeCommand {
    PLATFORM_CLASS(MemTableCommand, FakeCommand)

    MemTableCommand() { opensCursor = true; }

    // The table columns of the select list, in its order.
    std::vector<int> ResultColumns() {
        TCRColumnsInfo columns;
        GetSQLInfo()->ParseColumnsInfo(FSQL, &columns);
        std::vector<int> result;
        for (int i = 0; i < columns.Count(); ++i) {
            const String& name = columns[i]->Name;
            if (name == u"*") {
                for (size_t c = 0; c < table->columns.size(); ++c) result.push_back(int(c));
            } else if (const int c = table->ColumnIndex(name); c >= 0) {
                result.push_back(c);
            }
        }
        if (columns.Count() == 0)
            for (size_t c = 0; c < table->columns.size(); ++c) result.push_back(int(c));
        return result;
    }

    void Execute() override {
        FakeCommand::Execute();
        resultRows.clear();
        nextRow = 0;
        if (FSQL.find(u"1=0") != String::npos) return;
        // Key sets by their number: (column, value) pairs.
        std::map<int, std::vector<std::pair<int, platform::Variant>>> keySets;
        for (int i = 0; i < FParams.Count(); ++i) {
            TParamDesc* param = FParams.GetItems(i);
            const String& name = param->GetName();
            if (name.rfind(u"P_", 0) != 0) continue;
            const size_t bar = name.find(u'_', 2);
            const int set = std::stoi(platform::Utf16ToUtf8(name.substr(2, bar - 2)));
            keySets[set].push_back({table->ColumnIndex(name.substr(bar + 1)), param->GetValue()});
        }
        const std::vector<int> columns = ResultColumns();
        for (const auto& row : table->rows) {
            bool take = keySets.empty();
            for (const auto& [set, keys] : keySets) {
                bool all = true;
                for (const auto& [column, value] : keys)
                    all = all && row[size_t(column)].AsString() == value.AsString();
                take = take || all;
            }
            if (!take) continue;
            std::vector<platform::Variant> values;
            values.reserve(columns.size());
            for (int c : columns) values.push_back(row[size_t(c)]);
            resultRows.push_back(std::move(values));
        }
    }

    MemTable* table = nullptr;  // not owned
    std::vector<std::vector<platform::Variant>> resultRows;
    size_t nextRow = 0;
};

// A record set over a MemTableCommand: it describes the select list of the command's
// current statement (logged as "describe <SQL>") and writes each result column into the
// field whose ActualFieldNo names it.
class MemTableRecordSet : public FakeRecordSet {
    PLATFORM_CLASS(MemTableRecordSet, FakeRecordSet)

    MemTableRecordSet() = default;

    void CreateCommand() override { AttachCommand(platform::Create<MemTableCommand>()); }
    MemTableCommand* TableCommand() const { return static_cast<MemTableCommand*>(GetCommand()); }
    // What the record holds now, without fetching anything.
    platform::Variant Peek(TFieldDesc* field, void* rec) {
        platform::Restore quiet(FInFetching, true);
        platform::Variant value;
        GetFieldAsVariant(field, rec, value);
        return value;
    }

protected:
    void CreateFieldDescs() override {
        MemTableCommand* command = TableCommand();
        command->Note("describe " + platform::Utf16ToUtf8(command->GetSQL()));
        columns.clear();
        for (int c : command->ResultColumns())
            columns.push_back(command->table->columns[size_t(c)]);
        const int first = FFields->Count();
        FakeRecordSet::CreateFieldDescs();
        for (int i = first; i < FFields->Count(); ++i)
            FFields->GetItems(i)->SetActualFieldNo(i - first + 1);
    }

    void FillFetchBlock(PBlockHeader block, bool, int32_t& rowsObtained) override {
        rowsObtained = 0;
        MemTableCommand* command = TableCommand();
        for (int i = 0; i < block->ItemCount; ++i) {
            if (command->nextRow >= command->resultRows.size()) {
                command->SetCursorState(csFetched);
                break;
            }
            const auto& row = command->resultRows[command->nextRow++];
            void* record = TBlockManager::GetRecordPtr(BlockMan->GetItem(block, i));
            InitRecord(record, false);
            for (int f = 0; f < FFields->Count(); ++f) {
                TFieldDesc* field = FFields->GetItems(f);
                const int32_t column = field->GetActualFieldNo();
                if (column >= 1 && size_t(column) <= row.size())
                    PutFieldAsVariant(field, record, row[size_t(column - 1)]);
            }
            ++rowsObtained;
        }
    }
};

// A new record of the record set holding the values in field order (a Null leaves its
// field Null); the caller frees it with FreeRecBuf.
inline void* NewRecordOf(TCRRecordSet& recordSet, const std::vector<platform::Variant>& values) {
    void* rec = nullptr;
    recordSet.AllocRecBuf(rec);
    recordSet.InitRecord(rec, false);
    recordSet.CreateComplexFields(rec, true);
    for (size_t i = 0; i < values.size(); ++i)
        if (!values[i].IsNull())
            recordSet.PutFieldAsVariant(recordSet.GetFields()->GetItems(int(i)), rec, values[i]);
    return rec;
}

}  // namespace dal::test
