#pragma once

// SQL scripts: TDAScript runs a text, a stream or a file statement by statement through its
// own command (or a dataset the caller attaches), with events around each statement, an
// error event that chooses how to go on, macros, optional batching of statements into one
// multi-statement text, a break usable from another thread, and the collection of the
// parsed statements with their positions. TDAScriptProcessor cuts the text into statements:
// delimiters (two-character ones the lexer returns as two tokens included), "/" lines,
// leading blanks, positions, and the byte-order mark of a stream.
//
// Files of the unit: DAScript.cpp (the script component and its statements),
// DAScriptProcessor.cpp (the splitting loop).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "components/access/DBAccess.h"
#include "components/access/DBAccessMacros.h"
#include "components/access/DBAccessParams.h"
#include "components/access/DBAccessSQL.h"
#include "driver/CRAccess.h"
#include "foundation/CLRClasses.h"
#include "foundation/CRParser.h"
#include "platform/Collections.h"
#include "platform/Lists.h"
#include "platform/Streams.h"
#include "platform/Sync.h"

namespace dal {

class TCustomDADataSet;
class TDAScript;

inline constexpr const char16_t* SShouldBeOverriden = u"Should be overriden";

// Where the client command "DELIMITER" stands while its statement is read.
enum TDelimiterState { dsNone, dsDelimiter, dsBlank, dsValue, dsSet };

// The kind of a script statement, kept per statement.
constexpr int StatementTypeOrdinary = 0;
constexpr int StatementTypeDelimiter = 1;   // a DELIMITER command
constexpr int StatementTypeComments = 2;    // comments only
constexpr int StatementTypeBlock = 0x8000;  // CREATE/ALTER PROCEDURE, FUNCTION or TRIGGER
static_assert(StatementTypeBlock == 32768);

// A batch of joined statements stays below this many characters.
constexpr int64_t MaxBatchLength = 65535;

// How a script goes on after a statement failed.
enum TErrorAction { eaAbort, eaFail, eaException, eaContinue };

using TBeforeStatementExecuteEvent =
    std::function<void(platform::TObject* sender, String& sql, bool& omit)>;
using TAfterStatementExecuteEvent =
    std::function<void(platform::TObject* sender, const String& sql)>;
using TOnErrorEvent = std::function<void(platform::TObject* sender, platform::Exception& e,
                                         const String& sql, TErrorAction& action)>;

// ---------------------------------------------------------------------------------------
// The statement processor

// A stretch of a statement body that a processor passed over without the lexer's tokens,
// with what the splitting loop would have learnt from those tokens. Offsets count from the
// stretch's first character.
struct TPlainBody {
    TParser::TPassedText passed;  // where the lexer goes on; length 0 when nothing was passed
    int significantEnd = 0;       // behind the last token that is no blank; 0 when none
    int64_t lineEndsBeforeSignificantEnd = 0;
    int significantLineStart = 0;  // only read with lineEndsBeforeSignificantEnd > 0
    // The last token that is neither blank nor comment; start == end when none.
    int solidStart = 0;
    int solidEnd = 0;
    int lastCode = tokBlank;  // tokBlank, tokComment or the code of another kind of token
    bool colon = false;       // a colon outside literals and comments
};

class TDAScriptProcessor;
using TDAScriptProcessorClass = TClassDescriptor<TDAScriptProcessor, TDAScript*>;

class TDAScriptProcessor : public platform::TObject {
    PLATFORM_CLASS(TDAScriptProcessor, platform::TObject)

    explicit TDAScriptProcessor(TDAScript* owner);
    ~TDAScriptProcessor() override;

    // Cuts and hands over the next statement; false when the text is exhausted (or a break
    // stopped it). Holds the owner's break lock for the whole call.
    virtual bool ExecuteNext();
    // Hands one statement over: into the statements collection while it is populated, else
    // to the owner's command (or its batch).
    virtual void ExecuteStatement(const String& sql, int statementType, TDAParams* params,
                                  bool& breakExec, bool& omit);
    // Frees the lexer: the next ExecuteNext starts from the beginning of the text.
    virtual void Reset();
    // An id the class does not know fails an assertion whose message is the id.
    virtual bool SetProp(int prop, const platform::Variant& value);
    virtual bool GetProp(int prop, platform::Variant& value);

    // Written by the owner directly.
    String FCurrDelimiter;
    int FCurrDelimiterLength = 1;
    TDelimiterState FDelimiterState = dsNone;
    int FCurrentStatementIdx = -1;  // -1 when not iterating the statements collection
    bool FStatementsPopulating = false;

    // The lexer over the owner's text or stream; null between runs.
    TSQLParser* GetParser() const { return FParser.get(); }
    // The lexer class of the dialect; the base has none.
    virtual const TSQLParserClass* GetParserClass();

protected:
    virtual void AddStatement(int statementType, bool omit, int64_t startPos, int64_t endPos,
                              int64_t startLine, int64_t endLine, int64_t startOffset,
                              int64_t endOffset);
    virtual void InitStatement() {}
    virtual void CheckLexem(int code, int& statementType, bool& omit);
    virtual bool IsTerminator(int /*code*/) { return false; }
    virtual bool IsBlockOpen(int statementType);
    virtual bool CanOptimize(const String& sql, int statementType);
    virtual bool DelimiterEndsAtBlank() { return false; }
    virtual bool NoSlashTerminator() { return false; }
    virtual void BeforeStatement(const String& sql, int statementType, bool& omit);
    virtual void AfterStatement(const String& /*sql*/, int /*statementType*/) {}
    // Whether the rest of the statement's body until its end is only looked at for where it
    // ends, so that ScanPlainBody may pass over it; the base always lexes.
    virtual bool CanPassPlainBody(int /*statementType*/) { return false; }
    // Passes over the tokens at the start of ahead that end nothing and that CheckLexem would
    // not look at, stopping before any that may run on past ahead's end.
    virtual void ScanPlainBody(platform::StringView /*ahead*/, TPlainBody& /*body*/) {}

    // Whether the token completes the current delimiter, which for a two-character one may
    // be its second character behind its first.
    bool IsDelimiter(const String& token) const;
    // The lexer over a stream: FF FE reads UTF-16LE, EF BB (and one more byte) UTF-8, any
    // other start the ANSI code page from the first byte.
    TSQLParser* CreateStreamParser(platform::TStream* stream);
    TSQLParser* CreateTextParser(const String& text);
    // Whether the lexer reads a stream in another encoding than the ANSI code page.
    bool StreamIsUnicode() const;
    // While a statement the splitter read is handed over: whether it holds no colon outside
    // its literals and comments, i.e. no parameter.
    bool LexedWithoutParams() const { return fLexedWithoutParams; }

    TDAScript* FOwner;  // not owned: the script owns its processor
    std::unique_ptr<TSQLParser> FParser;
    String FSt;               // text of the token just read
    String FPrevSignificant;  // text of the last token that was neither blank nor comment
    std::unique_ptr<WideStringBuilder> FSQL;

private:
    // Whether the word just read ends with the current delimiter (a delimiter of letters
    // that the lexer joined to the word in front of it).
    bool EndsWithDelimiter(int code) const;
    // The code the dialect's lexer gives a text read alone.
    int LexemCode(const String& text);
    class TStatementScanner;
    // Reads the next statement of the text or stream and runs it; false at the end.
    bool SplitNext();
    bool ExecuteListItem();
    // Takes a stretch ScanPlainBody passed over into the statement as its tokens would be.
    void PassPlainBody(platform::StringView ahead, const TPlainBody& body, int& significantLength,
                       bool& colonOutsideLiterals);

    // Set while the statement being handed over is the one the splitter lexed and it holds
    // no colon outside its literals and comments, i.e. no parameter.
    bool fLexedWithoutParams = false;
};

// ---------------------------------------------------------------------------------------
// The parsed statements

class TDAStatements;

class TDAStatement : public platform::TCollectionItem {
    PLATFORM_CLASS(TDAStatement, platform::TCollectionItem)

    explicit TDAStatement(platform::TCollection* collection = nullptr)
        : platform::TCollectionItem(collection) {}
    ~TDAStatement() override;

    TDAScript* GetScript() const;
    // The script text from the start line and column to the end line and column, lines
    // joined by CR LF.
    String GetSQL() const;
    bool GetOmit() const { return FOmit; }
    void SetOmit(bool value) { FOmit = value; }
    int GetStatementType() const { return FStatementType; }
    int GetStartPos() const { return FStartPos; }
    int GetEndPos() const { return FEndPos; }
    int GetStartLine() const { return FStartLine; }
    int GetEndLine() const { return FEndLine; }
    int GetStartOffset() const { return FStartOffset; }
    int GetEndOffset() const { return FEndOffset; }
    // The statement's parameters, parsed from its SQL by the script's command on first use.
    TDAParams& GetParams();
    // Runs the statement alone through the script's processor.
    void Execute();

protected:
    friend class TDAScriptProcessor;

    bool FOmit = false;
    int FStatementType = StatementTypeOrdinary;
    int FStartPos = 0;
    int FEndPos = 0;
    int FStartLine = 0;
    int FEndLine = 0;
    int FStartOffset = 0;
    int FEndOffset = 0;
    std::unique_ptr<TDAParams> FParams;
};

class TDAStatements : public platform::TCollection {
    PLATFORM_CLASS(TDAStatements, platform::TCollection)

    explicit TDAStatements(TDAScript* script) : FScript(script) {}

    TDAStatement* Items(int index) const {
        return static_cast<TDAStatement*>(platform::TCollection::Items(index));
    }
    TDAStatement* Add() { return static_cast<TDAStatement*>(platform::TCollection::Add()); }
    TDAScript* GetScript() const { return FScript; }

protected:
    platform::TCollectionItem* NewItem() override { return new TDAStatement(); }

    TDAScript* FScript;  // not owned: the script owns the collection
};

// ---------------------------------------------------------------------------------------
// The script component

class TDAScript : public platform::TComponent {
    PLATFORM_CLASS(TDAScript, platform::TComponent)

    explicit TDAScript(platform::TComponent* owner = nullptr);
    ~TDAScript() override;

    // Runs the whole script.
    virtual void Execute();
    // Runs the next statement; false when none is left.
    virtual bool ExecuteNext();
    // Runs the script read from the stream (from its start); the stream is not owned.
    void ExecuteStream(platform::TStream* stream);
    // Opens the file for reading and runs it as a stream.
    void ExecuteFile(const String& fileName);
    // Stops a run from any thread: the running statement ends, no further one starts.
    virtual void BreakExec();

    TMacro* FindMacro(platform::StringView name) const { return FMacros->FindMacro(name); }
    TMacro* MacroByName(platform::StringView name) const { return FMacros->MacroByName(name); }
    int64_t ErrorOffset() const { return FErrorOffset; }

    platform::TStringList& GetSQL() { return *FSQL; }
    // Copies the lines only when the text differs.
    void SetSQL(const platform::TStrings& value);
    bool GetDebug() const;
    void SetDebug(bool value);
    const String& GetDelimiter() const { return FDelimiter; }
    virtual void SetDelimiter(const String& value);
    TMacros& GetMacros() { return *FMacros; }
    void SetMacros(const TMacros& value) { FMacros->Assign(&value); }
    bool GetNoPreconnect() const { return FNoPreconnect; }
    void SetNoPreconnect(bool value) { FNoPreconnect = value; }
    // The dataset's parameters when one is attached, else the command's.
    TDAParams& GetParams();
    bool GetScanParams() const { return FScanParams; }
    void SetScanParams(bool value) { FScanParams = value; }
    bool GetUseOptimization() const { return FUseOptimization; }
    void SetUseOptimization(bool value) { FUseOptimization = value; }
    bool GetAutoCommit() const { return FAutoCommit; }
    void SetAutoCommit(bool value);
    // Rows affected, summed over the statements the command ran.
    int32_t GetRowsAffected() const { return FRowsAffected; }
    TCustomDAConnection* GetConnection() const;
    void SetConnection(TCustomDAConnection* value);
    TCustomDADataSet* GetDataSet() const;
    void SetDataSet(TCustomDADataSet* value);
    // Position, line and column of the current statement's first and last character.
    int64_t GetStartPos() const { return FStartPos; }
    int64_t GetEndPos() const { return FEndPos; }
    int64_t GetStartLine() const { return FStartLine; }
    int64_t GetEndLine() const { return FEndLine; }
    int64_t GetStartOffset() const { return FStartOffset; }
    int64_t GetEndOffset() const { return FEndOffset; }
    // The parsed statements, built on first request without running anything.
    TDAStatements& GetStatements();

    const TBeforeStatementExecuteEvent& GetBeforeExecute() const { return FBeforeExecute; }
    void SetBeforeExecute(TBeforeStatementExecuteEvent value) { FBeforeExecute = std::move(value); }
    const TAfterStatementExecuteEvent& GetAfterExecute() const { return FAfterExecute; }
    void SetAfterExecute(TAfterStatementExecuteEvent value) { FAfterExecute = std::move(value); }
    const TOnErrorEvent& GetOnError() const { return FOnError; }
    void SetOnError(TOnErrorEvent value) { FOnError = std::move(value); }

    TDAScriptProcessor* GetProcessor() const { return FProcessor.get(); }

    // The stored entry "MacroData".
    void DefineProperties(platform::TFiler* filer) override;

protected:
    friend class TDAScriptProcessor;
    friend class TDAStatement;
    friend class TDAScriptUtils;

    virtual TDAScriptProcessorClass GetProcessorClass();
    virtual void SetProcessor(TDAScriptProcessor* value);
    virtual TCustomDAConnection* UsedConnection();
    virtual TCustomDASQL* CreateCommand();
    virtual void SetErrorOffset(int64_t value) { FErrorOffset = value; }
    virtual std::unique_ptr<TDAStatements> CreateStatements();

    // The processor of GetProcessorClass, made when missing or of another class.
    void CheckProcessor();
    // The script's command, made on first use (CreateCommand answers the most derived
    // class only after construction).
    TCustomDASQL* Command();
    // Runs one statement (or a batch) on the dataset or the command, applying the error
    // action when it fails.
    // lexedWithoutParams: the splitter found no parameter in the text, which so is not scanned.
    void InternalExecute(const String& sql, bool& breakExec, TDAParams* params,
                         bool lexedWithoutParams = false);
    // Runs the collected batch, if any, and empties it.
    void FlushBuffer(bool& breakExec);
    void SQLChanged(platform::TObject* sender);
    void Notification(platform::TComponent* component, platform::TOperation operation) override;
    void Loaded() override;
    void AssignTo(platform::TPersistent* dest) const override;
    platform::TStream* GetStream() const { return FStream; }

    std::unique_ptr<TDAScriptProcessor> FProcessor;
    std::unique_ptr<platform::TStringList> FSQL;
    bool FSQLActual = true;
    platform::TStream* FStream = nullptr;  // not owned: set for the length of a stream run
    TCustomDASQL* FCommand = nullptr;      // owned; made by CreateCommand on first use
    std::unique_ptr<TMacros> FMacros;
    int64_t FErrorOffset = 0;
    int64_t FStartPos = 0;
    int64_t FEndPos = 0;
    int64_t FStartLine = 0;
    int64_t FEndLine = 0;
    int64_t FStartOffset = 0;
    int64_t FEndOffset = 0;
    TCustomDADataSet* FDataSet = nullptr;  // not owned: free-notified
    TBeforeStatementExecuteEvent FBeforeExecute;
    TAfterStatementExecuteEvent FAfterExecute;
    TOnErrorEvent FOnError;
    int64_t FStmtOffset = 0;
    bool FDesignCreate = false;
    String FDelimiter = u";";
    std::unique_ptr<TDAStatements> FStatements;
    bool FScanParams = true;
    bool FUseOptimization = false;
    bool FAllowOptimization = false;
    WideStringBuilder FBuffer;
    bool FAutoCommit = false;
    std::atomic<bool> FBreakExecution = false;
    platform::TCriticalSection FcsBreakMultiThread;
    bool FNoPreconnect = false;
    int32_t FRowsAffected = 0;
};

// Class-level access to a script for the other components (the dump's restore).
class TDAScriptUtils {
public:
    static void SetDesignCreate(TDAScript* obj, bool value) { obj->FDesignCreate = value; }
    static bool GetDesignCreate(TDAScript* obj) { return obj->FDesignCreate; }
    static void SetCommand(TDAScript* obj, TCustomDASQL* value);
    static TCustomDASQL* GetCommand(TDAScript* obj) { return obj->Command(); }
    // Sets the input stream; one already set fails an assertion.
    static void Open(TDAScript* obj, platform::TStream* stream);
    static void Close(TDAScript* obj) { obj->FStream = nullptr; }
    static TCustomDAConnection* UsedConnection(TDAScript* obj) { return obj->UsedConnection(); }
    // The attached dataset's used transaction, else the command's.
    static TDATransaction* UsedTransaction(TDAScript* obj);
};

}  // namespace dal
