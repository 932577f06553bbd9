#include "components/tools/MyDump.h"

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

#include "components/access/DBAccessDataSetOptions.h"
#include "components/tools/MyScript.h"
#include "mysql/MyClasses.h"
#include "mysql/MyProps.h"
#include "platform/DateUtils.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

using platform::String;

namespace {

constexpr const char16_t* DelimiterBlock = u"DELIMITER $$";
constexpr const char16_t* DelimiterEnd = u"DELIMITER ;";
constexpr char16_t BackQuote = u'`';

// The name without the quotes of any of its parts.
String Unquoted(const String& name) {
    return MySQLInfo()->NormalizeName(name, false, true);
}

// The order in which views are written, as positions in `names` (bare view names) and
// `creates` (their CREATE texts): each view after the views its text names, otherwise in list
// order, so that a view over a later view restores. The server writes the names a view uses
// quoted; a column or alias that carries another view's name only moves that view earlier, and
// a circle, which the server refuses anyway, keeps list order.
std::vector<size_t> ViewCreationOrder(const std::vector<String>& names,
                                      const std::vector<String>& creates) {
    const size_t count = names.size();
    std::vector<String> needles;
    for (const String& name : names) {
        String needle(1, BackQuote);
        for (char16_t c : platform::LowerCase(name)) {
            needle += c;
            if (c == BackQuote) needle += c;
        }
        needles.push_back(needle + BackQuote);
    }
    std::vector<std::vector<size_t>> uses(count);
    for (size_t i = 0; i < count; ++i) {
        const String text = platform::LowerCase(creates[i]);
        for (size_t j = 0; j < count; ++j)
            if (j != i && text.find(needles[j]) != String::npos) uses[i].push_back(j);
    }
    std::vector<bool> written(count, false);
    auto ready = [&](size_t i) {
        return !written[i] &&
               std::all_of(uses[i].begin(), uses[i].end(), [&](size_t j) { return written[j]; });
    };
    std::vector<size_t> order;
    while (order.size() < count) {
        size_t next = 0;
        while (next < count && !ready(next)) ++next;
        if (next == count)
            next = size_t(std::find(written.begin(), written.end(), false) - written.begin());
        written[next] = true;
        order.push_back(next);
    }
    return order;
}

// A routine's or trigger's text with the block delimiter behind it. After a line comment the
// delimiter would be part of the comment: it goes on a line of its own where the last line
// may hold one.
String WithBlockEnd(const String& text) {
    const size_t lineEnd = text.find_last_of(u"\r\n");
    const platform::StringView last =
        platform::StringView(text).substr(lineEnd == String::npos ? 0 : lineEnd + 1);
    const bool comment = last.find(u'#') != platform::StringView::npos ||
                         last.find(u"--") != platform::StringView::npos;
    return text + (comment ? u"\r\n$$" : u" $$");
}

// Around an object's CREATE in a $$ block: the sql_mode it was made with, under which the
// server reads its text (SHOW CREATE quotes names in double quotes under ANSI_QUOTES) and
// keeps it for the body (|| joins under PIPES_AS_CONCAT); then the file's own mode again.
String OwnSqlModeLine(const String& modeLiteral) {
    return u"/*!50003 SET @SAVED_SQL_MODE=@@SQL_MODE, SQL_MODE=" + modeLiteral + u" */ $$";
}
constexpr const char16_t* FileSqlModeLine = u"/*!50003 SET SQL_MODE=@SAVED_SQL_MODE */ $$";

}  // namespace

// ---------------------------------------------------------------------------------------
// Options

TMyDumpOptions::TMyDumpOptions(TMyDump* owner) : TDADumpOptions(owner), FMyOwner(owner) {}

template <class T>
void TMyDumpOptions::Set(T& field, T value, int prop) {
    if (field == value) return;
    field = value;
    if (FMyOwner != nullptr && FMyOwner->GetProcessor() != nullptr)
        FMyOwner->GetProcessor()->SetProp(prop, value);
}

template void TMyDumpOptions::Set<bool>(bool&, bool, int);
template void TMyDumpOptions::Set<int32_t>(int32_t&, int32_t, int);

void TMyDumpOptions::SetInsertType(TMyInsertType value) {
    if (FInsertType == value) return;
    FInsertType = value;
    if (FMyOwner != nullptr && FMyOwner->GetProcessor() != nullptr)
        FMyOwner->GetProcessor()->SetProp(prInsertType, int(value));
}

void TMyDumpOptions::AssignTo(platform::TPersistent* dest) const {
    TDADumpOptions::AssignTo(dest);
    auto* other = dynamic_cast<TMyDumpOptions*>(dest);
    if (other == nullptr) return;
    other->SetAddLock(FAddLock);
    other->SetDisableKeys(FDisableKeys);
    other->SetHexBlob(FHexBlob);
    other->SetUseExtSyntax(FUseExtSyntax);
    other->SetUseDelayedIns(FUseDelayedIns);
    other->SetCommitBatchSize(FCommitBatchSize);
    other->SetInsertType(FInsertType);
    other->SetFieldsAsString(FFieldsAsString);
}

// ---------------------------------------------------------------------------------------
// The component

void TMyDump::SetObjects(TMyDumpObjects value) {
    if (value == FObjects) return;
    FObjects = value;
    if (FProcessor) PassObjects();
}

void TMyDump::PassObjects() {
    auto has = [this](TMyDumpObject o) { return (FObjects & DumpObject(o)) != 0; };
    FProcessor->SetProp(prBackupTables, has(doTables));
    FProcessor->SetProp(prBackupViews, has(doViews));
    FProcessor->SetProp(prBackupData, has(doData));
    FProcessor->SetProp(prBackupTriggers, has(doTriggers));
    FProcessor->SetProp(prBackupStoredProcs, has(doStoredProcs));
}

void TMyDump::SetProcessor(TDADumpProcessor* value) {
    TDADump::SetProcessor(value);
    if (!FProcessor) return;
    PassObjects();
    TMyDumpOptions& o = GetOptions();
    FProcessor->SetProp(prAddLock, o.GetAddLock());
    FProcessor->SetProp(prDisableKeys, o.GetDisableKeys());
    FProcessor->SetProp(prHexBlob, o.GetHexBlob());
    FProcessor->SetProp(prUseExtSyntax, o.GetUseExtSyntax());
    FProcessor->SetProp(prUseDelayedIns, o.GetUseDelayedIns());
    FProcessor->SetProp(prCommitBatchSize, o.GetCommitBatchSize());
    FProcessor->SetProp(prInsertType, int(o.GetInsertType()));
    FProcessor->SetProp(prFieldsAsString, o.GetFieldsAsString());
}

std::unique_ptr<TDADumpOptions> TMyDump::CreateOptions() {
    return std::make_unique<TMyDumpOptions>(this);
}

String TMyDump::GetTableNames() const {
    return MySQLInfo()->NamesFromList(FTables.get(), true, u";");
}
void TMyDump::SetTableNames(const String& value) {
    MySQLInfo()->NamesToList(platform::Trim(value), FTables.get(), false);
    for (int i = FTables->Count(); i-- > 0;) {
        const String name = MySQLInfo()->UnQuoteObjectName(FTables->Strings(i));
        if (name.empty())
            FTables->Delete(i);
        else
            FTables->SetStrings(i, name);
    }
}
String TMyDump::GetStoredProcNames() const {
    return MySQLInfo()->NamesFromList(FStoredProcs.get(), true, u";");
}
void TMyDump::SetStoredProcNames(const String& value) {
    MySQLInfo()->NamesToList(platform::Trim(value), FStoredProcs.get(), true);
}
String TMyDump::GetTriggerNames() const {
    return MySQLInfo()->NamesFromList(FTriggers.get(), true, u";");
}
void TMyDump::SetTriggerNames(const String& value) {
    MySQLInfo()->NamesToList(platform::Trim(value), FTriggers.get(), true);
}

TDAScript* TMyDump::CreateScript() {
    return platform::Create<TMyScript>(nullptr);
}

String TMyDump::GetHeader() {
    TCustomMyConnection* connection = GetConnection();
    auto* full = dynamic_cast<TMyConnection*>(connection);
    return platform::Format(SDumpHeaderFormat,
                            {String(SDumpLibraryVersion), connection->GetServerVersion(),
                             full != nullptr ? full->GetClientVersion() : String(),
                             platform::DateTimeToStr(platform::Now()), connection->GetServer(),
                             connection->GetDatabase()});
}

namespace {

// The session settings that a dump's prologue changes and its epilogue puts back; the
// numeric ones are written back bare, which the server wants of them.
struct PrologueSetting {
    const char16_t* Name;
    bool Numeric;
};
constexpr PrologueSetting PrologueSettings[] = {
    {u"FOREIGN_KEY_CHECKS", true},
    {u"SQL_MODE", false},
    {u"TIME_ZONE", false},
    {u"CHARACTER_SET_CLIENT", false},
    {u"CHARACTER_SET_RESULTS", false},
    {u"COLLATION_CONNECTION", false},
};

// What a restore that stops partway puts back.
struct SessionBeforeRestore {
    String Assignments;  // the SET statement of the settings' values
    bool InTransaction = false;
};

SessionBeforeRestore ReadSession(TCustomMyConnection& connection) {
    TMySQLConnection& driver = connection.OpenIConnection();
    SessionBeforeRestore session;
    session.InTransaction = driver.GetInServerTransaction();
    String select;
    for (const PrologueSetting& setting : PrologueSettings)
        select += (select.empty() ? u"SELECT @@SESSION." : u", @@SESSION.") + String(setting.Name);
    std::unique_ptr<TCustomDADataSet> query(connection.CreateDataSet());
    query->SetConnection(&connection);
    query->SetReadOnly(true);
    query->GetSQL().SetText(select);
    query->Open();
    for (int i = 0; i < query->GetFields()->Count(); ++i) {
        platform::TField* field = query->GetFields()->Fields(i);
        const PrologueSetting& setting = PrologueSettings[size_t(i)];
        const String value = field->GetAsString();
        session.Assignments +=
            (i ? u", " : u"SET ") + String(setting.Name) + u" = " +
            (field->GetIsNull() ? String(u"NULL")
             : setting.Numeric  ? value
                                : driver.EscapeAndQuoteWideStr(value, int(value.size())));
    }
    return session;
}

// Each step on its own, and quietly: the error the restore reports is the one that stopped
// it, and a session that is gone has nothing left to put back.
void PutSessionBack(TCustomMyConnection& connection, const SessionBeforeRestore& session) {
    auto run = [&connection](const String& sql) {
        if (!connection.GetConnected()) return;
        try {
            connection.ExecSQL(sql);
        } catch (...) {
        }
    };
    // The file's open batch goes first: UNLOCK TABLES would commit it. A transaction open
    // before the restore is the caller's.
    if (!session.InTransaction) run(u"ROLLBACK");
    run(u"UNLOCK TABLES");
    run(session.Assignments);
}

}  // namespace

void TMyDump::RunScript(TDAScript& script, int64_t total, platform::TStream* stream) {
    TCustomMyConnection* connection = GetConnection();
    if (connection == nullptr) return TDADump::RunScript(script, total, stream);
    // The session is held for the run: the one read now is the one a failure puts back.
    connection->InternalConnect();
    platform::ScopeExit release(
        platform::QuietOnUnwind([connection] { connection->InternalDisconnect(); }));
    const SessionBeforeRestore session = ReadSession(*connection);
    // An error handler that aborts stops the run without raising.
    bool aborted = false;
    script.SetOnError(
        [&aborted, handler = script.GetOnError()](platform::TObject* sender, platform::Exception& e,
                                                  const String& sql, TErrorAction& action) {
            if (handler) handler(sender, e, sql, action);
            aborted = aborted || action == eaAbort;
        });
    try {
        TDADump::RunScript(script, total, stream);
    } catch (...) {
        PutSessionBack(*connection, session);
        throw;
    }
    if (aborted) PutSessionBack(*connection, session);
}

void TMyDump::AssignTo(platform::TPersistent* dest) const {
    TDADump::AssignTo(dest);
    auto* other = dynamic_cast<TMyDump*>(dest);
    if (other == nullptr) return;
    other->SetObjects(FObjects);
    other->SetStoredProcNames(GetStoredProcNames());
    other->SetTriggerNames(GetTriggerNames());
}

// ---------------------------------------------------------------------------------------
// The writer: settings, lines, prologue and epilogue

TCustomMyDumpProcessor::~TCustomMyDumpProcessor() = default;

void TCustomMyDumpProcessor::SetProp(int prop, const platform::Variant& value) {
    switch (prop) {
        case prFieldsAsString:
            FFieldsAsString = value.AsBoolean();
            break;
        case prBackupTables:
            FBackupTables = value.AsBoolean();
            break;
        case prBackupViews:
            FBackupViews = value.AsBoolean();
            break;
        case prBackupData:
            FBackupData = value.AsBoolean();
            break;
        case prAddLock:
            FAddLock = value.AsBoolean();
            break;
        case prDisableKeys:
            FDisableKeys = value.AsBoolean();
            break;
        case prHexBlob:
            FHexBlob = value.AsBoolean();
            break;
        case prUseExtSyntax:
            FUseExtSyntax = value.AsBoolean();
            break;
        case prUseDelayedIns:
            FUseDelayedIns = value.AsBoolean();
            break;
        case prCommitBatchSize:
            FCommitBatchSize = value.AsInteger();
            break;
        case prInsertType:
            FInsertType = TMyInsertType(value.AsInteger());
            break;
        case prBackupTriggers:
            FBackupTriggers = value.AsBoolean();
            break;
        case prBackupStoredProcs:
            FBackupStoredProcs = value.AsBoolean();
            break;
        default:
            TDADumpProcessor::SetProp(prop, value);
    }
}

bool TCustomMyDumpProcessor::GetProp(int prop, platform::Variant& value) {
    switch (prop) {
        case prFieldsAsString:
            value = FFieldsAsString;
            break;
        case prBackupTables:
            value = FBackupTables;
            break;
        case prBackupViews:
            value = FBackupViews;
            break;
        case prBackupData:
            value = FBackupData;
            break;
        case prAddLock:
            value = FAddLock;
            break;
        case prDisableKeys:
            value = FDisableKeys;
            break;
        case prHexBlob:
            value = FHexBlob;
            break;
        case prUseExtSyntax:
            value = FUseExtSyntax;
            break;
        case prUseDelayedIns:
            value = FUseDelayedIns;
            break;
        case prCommitBatchSize:
            value = FCommitBatchSize;
            break;
        case prInsertType:
            value = int(FInsertType);
            break;
        case prBackupTriggers:
            value = FBackupTriggers;
            break;
        case prBackupStoredProcs:
            value = FBackupStoredProcs;
            break;
        default:
            return TDADumpProcessor::GetProp(prop, value);
    }
    return true;
}

namespace {

// Tells a Unicode session's new character set to the server: the setting alone is told only
// to an 8-bit session, so the session takes it as one and turns Unicode again.
void SetUnicodeSessionCharset(TMySQLConnection& connection, const String& charset) {
    connection.SetProp(prCharset, charset);
    try {
        connection.SetProp(prUseUnicode, false);
    } catch (...) {
        // The flag is kept before the server is told: the session stays a Unicode one.
        connection.SetProp(prUseUnicode, true);
        throw;
    }
    connection.SetProp(prUseUnicode, true);
}

}  // namespace

void TCustomMyDumpProcessor::Backup(String query) {
    FIConnection = &static_cast<TCustomMyConnection*>(GetConnection())->OpenIConnection();
    FUseUnicode = FIConnection->GetUseUnicode();
    // Over "utf8" the server sends "?" for every character of four bytes, which a backup
    // would lose: a Unicode session reads its rows over utf8mb4, which its UTF-16 text holds
    // whole, and is set back afterwards.
    String sessionCharset;
    const bool toUtf8mb4 =
        FUseUnicode && !platform::SameText(FIConnection->GetUsedCharset(), u"utf8mb4");
    if (toUtf8mb4) sessionCharset = FIConnection->GetCharset();
    auto restoreCharset = platform::ScopeExit([this, toUtf8mb4, &sessionCharset] {
        if (!toUtf8mb4) return;
        // The driver connection of now: a lost session may have been replaced.
        auto* connection = dynamic_cast<TMySQLConnection*>(GetConnection()->GetIConnection());
        if (connection == nullptr) return;
        try {
            SetUnicodeSessionCharset(*connection, sessionCharset);
        } catch (...) {
            // A session that is gone takes the setting at its next connect.
        }
    });
    if (toUtf8mb4) SetUnicodeSessionCharset(*FIConnection, u"utf8mb4");
    // Without a character set asked for, rows still come in the session's one: the script
    // names it so that a client of another default reads them as they are. A Unicode session
    // of utf8mb4 names that: under "utf8" the characters of four bytes would not restore.
    if (FUseUnicode)
        FCharset =
            platform::SameText(FIConnection->GetUsedCharset(), u"utf8mb4") ? u"utf8mb4" : u"utf8";
    else
        FCharset = platform::LowerCase(FIConnection->GetCharset());
    if (FCharset.empty() && !FUseUnicode)
        FCharset = platform::LowerCase(FIConnection->GetUsedCharset());
    FEncoding = TDumpEncoding::CodePage;
    if (GetStream() != nullptr) {
        if (FUseUnicode) {
            FEncoding = TDumpEncoding::Utf16LE;
            WriteBytes("\xFF\xFE");
        } else if (IsUtf8Charset(FCharset)) {
            // Rows in UTF-8 under any of its names: a code page would leave some of their
            // bytes undefined when the file is read back.
            FEncoding = TDumpEncoding::Utf8;
            WriteBytes("\xEF\xBB\xBF");
        }
    }
    // Lines kept in memory read the rows as the session sent them: UTF-8 bytes through the
    // code page would restore double-encoded, some of them as '?'.
    fRowsUtf8 = FUseUnicode || FIConnection->GetIsUtf8() || FEncoding == TDumpEncoding::Utf8;
    // The literals of the rows follow the sql_mode that the file's prologue sets, which keeps
    // backslash escapes, whatever the dump session's mode: escaped for NO_BACKSLASH_ESCAPES, a
    // value "a\nb" would restore with a newline and one ending in a backslash would not restore.
    fRowLiterals = {.FNeedBackslashes = true, .FUsedCharset = FIConnection->GetUsedCharset()};
    // TIMESTAMP values are read in UTC, which the file's prologue sets for their restore: in
    // the session's own zone they would restore shifted in a session of another zone, and
    // those of an hour that a clock turned back over would be ambiguous.
    String sessionZone;
    if (AnyTableObjects()) {
        const auto zone = QueryRows(u"SELECT @@SESSION.TIME_ZONE");
        sessionZone = zone.empty() ? String() : zone[0].at(0);
    }
    auto restoreZone = platform::ScopeExit([this, &sessionZone] {
        if (sessionZone.empty()) return;
        try {
            GetConnection()->ExecSQL(u"SET TIME_ZONE = " + Literal(sessionZone));
        } catch (...) {
            // A session that is gone starts its next one in the server's zone.
        }
    });
    if (!sessionZone.empty()) GetConnection()->ExecSQL(u"SET TIME_ZONE = '+00:00'");
    TDADumpProcessor::Backup(std::move(query));
}

void TCustomMyDumpProcessor::Add(const String& line) {
    if (GetStream() == nullptr) {
        GetSQL().Add(line);
        return;
    }
    switch (FEncoding) {
        case TDumpEncoding::Utf16LE: {
            std::string bytes;
            bytes.reserve((line.size() + 2) * 2);
            auto put = [&bytes](char16_t c) {
                bytes.push_back(char(c & 0xFF));
                bytes.push_back(char(c >> 8));
            };
            for (char16_t c : line) put(c);
            put(u'\r');
            put(u'\n');
            WriteBytes(bytes);
            break;
        }
        case TDumpEncoding::Utf8:
            WriteBytes(platform::Utf16ToUtf8(line) + "\r\n");
            break;
        case TDumpEncoding::CodePage:
            WriteBytes(platform::UnicodeToAnsi(line) + "\r\n");
            break;
    }
}

void TCustomMyDumpProcessor::WriteDataLine(std::string_view line) {
    if (GetStream() == nullptr) {
        GetSQL().Add(fRowsUtf8 ? platform::Utf8ToUtf16(line) : platform::AnsiToUnicode(line));
    } else if (FUseUnicode) {
        Add(platform::Utf8ToUtf16(line));
    } else {
        WriteBytes(line);
        WriteBytes("\r\n");
    }
}

void TCustomMyDumpProcessor::WriteProlog() {
    if (!FCharset.empty()) {
        Add(u"/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;");
        Add(u"/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */;");
        Add(u"/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */;");
        Add(u"/*!40101 SET NAMES " + FCharset + u" */;");
    }
    if (AnyTableObjects()) {
        Add(u"/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;");
        Add(u"/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;");
        Add(u"/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE, TIME_ZONE='+00:00' */;");
    }
}

void TCustomMyDumpProcessor::WriteEpilog() {
    if (AnyTableObjects()) {
        Add(u"/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;");
        Add(u"/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;");
        Add(u"/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;");
    }
    if (!FCharset.empty()) {
        Add(u"/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;");
        Add(u"/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */;");
        Add(u"/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;");
    }
}

// ---------------------------------------------------------------------------------------
// Catalogue access

TCustomDADataSet* TCustomMyDumpProcessor::CreateQuery() {
    TCustomDADataSet* query = GetConnection()->CreateDataSet();
    query->SetConnection(GetConnection());
    query->SetReadOnly(true);
    query->SetUniDirectional(true);
    // Rows stream through one record: memory stays flat whatever the table holds.
    query->SetFetchAll(false);
    query->GetOptions()->SetQueryRecCount(false);
    query->GetOptions()->SetLongStrings(false);
    auto& options = static_cast<TMyDataSetOptions&>(*query->GetOptions());
    options.SetNullForZeroDate(false);
    options.SetCreateConnection(false);
    options.SetEnableBoolean(false);
    options.SetBinaryAsString(false);
    return query;
}

std::vector<std::vector<String>> TCustomMyDumpProcessor::QueryRows(const String& sql) {
    std::unique_ptr<TCustomDADataSet> query(GetConnection()->CreateDataSet());
    query->SetConnection(GetConnection());
    query->SetReadOnly(true);
    query->GetSQL().SetText(sql);
    query->Open();
    std::vector<std::vector<String>> rows;
    platform::TFields* fields = query->GetFields();
    while (!query->GetEof()) {
        std::vector<String>& row = rows.emplace_back();
        for (int i = 0; i < fields->Count(); ++i)
            row.push_back(fields->Fields(i)->GetIsNull() ? String()
                                                         : fields->Fields(i)->GetAsString());
        query->Next();
    }
    return rows;
}

String TCustomMyDumpProcessor::Literal(const String& value) const {
    return FIConnection->EscapeAndQuoteWideStr(value, int(value.size()));
}

const String& TCustomMyDumpProcessor::Database() const {
    return static_cast<TCustomMyConnection*>(GetConnection())->GetDatabase();
}

String TCustomMyDumpProcessor::SchemaLiteral() const {
    if (Database().empty()) return u"'mysql'";
    return Literal(platform::LowerCase(Unquoted(Database())));
}

// ---------------------------------------------------------------------------------------
// Sections

void TCustomMyDumpProcessor::BackupObjects(const String& query) {
    platform::Assert(FIConnection != nullptr);
    InitQuery();
    auto close = platform::ScopeExit([this] {
        try {
            FQuery->Close();
        } catch (...) {
        }
    });
    if (FBackupStoredProcs) BackupStoredProcs();
    if (AnyTableObjects()) BackupTables(query);
    if (FBackupTriggers) BackupTriggers();
}

void TCustomMyDumpProcessor::BackupStoredProcs() {
    const bool header = FOwner->GetOptions().GetGenerateHeader();
    const bool addDrop = FOwner->GetOptions().GetAddDrop();
    const bool quoteNames = FOwner->GetOptions().GetQuoteNames();
    const int major = FIConnection->GetServerPrimaryVer();
    const int minor = FIConnection->GetServerMinorVer();
    const int release = FIConnection->GetServerReleaseVer();
    // A procedure and a function may share a name: each routine is its name with its kind.
    std::vector<std::pair<String, String>> routines;
    if (GetStoredProcs().Count() > 0) {
        for (int i = 0; i < GetStoredProcs().Count(); ++i) {
            const String name = MySQLInfo()->NormalizeName(GetStoredProcs()[i], quoteNames);
            const auto kinds =
                QueryRows(u"SELECT type FROM mysql.proc WHERE (name = " + Literal(Unquoted(name)) +
                          u") AND (LOWER(db) = " +
                          Literal(platform::LowerCase(Unquoted(Database()))) + u") ORDER BY type");
            if (kinds.empty()) routines.emplace_back(name, u"PROCEDURE");
            for (const auto& kind : kinds) routines.emplace_back(name, kind.at(0));
        }
    } else if (major >= 5) {
        String sql;
        if (major == 5 && minor == 0 && release == 0)
            sql = u"SELECT name, type FROM mysql.proc ORDER BY name, type";
        else if (major > 5 || minor > 0 || release > 3)
            sql =
                u"SELECT ROUTINE_NAME, ROUTINE_TYPE FROM information_schema.routines WHERE "
                u"LOWER(routine_schema) = " +
                SchemaLiteral() + u" ORDER BY ROUTINE_NAME, ROUTINE_TYPE";
        else
            sql = u"SELECT name, type FROM mysql.proc WHERE LOWER(db) = " + SchemaLiteral() +
                  u" ORDER BY name, type";
        for (const auto& row : QueryRows(sql))
            routines.emplace_back(QuoteName(row.at(0)), row.at(1));
    }
    const int count = int(routines.size());
    for (int i = 0; i < count; ++i) {
        const auto& [name, kind] = routines[size_t(i)];
        DoBackupProgress(name, i, count, 0);
        if (header) AddText(u"-- \r\n-- StoredProc " + name + u"\r\n-- \r\n\r\n");
        Add(DelimiterBlock);
        if (addDrop) Add(u"DROP " + kind + u" IF EXISTS " + QuoteName(name) + u" $$");
        // SHOW CREATE: the name, sql_mode, the text, ...
        const auto create = QueryRows(u"SHOW CREATE " + kind + u" " + name);
        if (!create.empty() && create[0].size() > 2) {
            Add(OwnSqlModeLine(Literal(create[0][1])));
            AddText(WithBlockEnd(create[0][2]));
            Add(FileSqlModeLine);
        }
        Add(DelimiterEnd);
        Add(String());
        Add(String());
    }
}

bool TCustomMyDumpProcessor::IsView(const String& name) {
    if (FIConnection->GetServerPrimaryVer() < 5 || name.empty()) return false;
    TSQLObjectInfo info;
    MySQLInfo()->SplitObjectName(name, info);
    const String object = Unquoted(info.Name);
    if (!fStatusRead) {
        const String schema = info.Schema.empty() ? Database() : Unquoted(info.Schema);
        String sql = u"SHOW TABLE STATUS FROM " + QuoteName(schema);
        if (GetTables().Count() > 0) {
            sql += u"\rWHERE NAME IN (";
            for (int i = 0; i < GetTables().Count(); ++i) {
                TSQLObjectInfo listed;
                MySQLInfo()->SplitObjectName(GetTables()[i], listed);
                sql += (i ? u"," : u"") + Literal(Unquoted(listed.Name));
            }
            sql += u")";
        }
        for (const auto& row : QueryRows(sql))
            fObjectEngines[platform::LowerCase(row.at(0))] = row.size() > 1 ? row[1] : String();
        fStatusRead = true;
    }
    auto found = fObjectEngines.find(platform::LowerCase(object));
    return found != fObjectEngines.end() && found->second.empty();
}

void TCustomMyDumpProcessor::BackupTables(const String& query) {
    fObjectEngines.clear();
    fStatusRead = false;
    auto done = platform::ScopeExit([this] {
        fObjectEngines.clear();
        fStatusRead = false;
        FTmpBuf.clear();
        FTmpBuf.shrink_to_fit();
    });
    if (!query.empty()) {
        std::unique_ptr<TCustomDADataSet> probe(GetConnection()->CreateDataSet());
        probe->SetConnection(GetConnection());
        probe->GetSQL().SetText(query);
        probe->AddWhere(u"0=1");
        probe->Open();
        TCRTablesInfo* tables = probe->GetIRecordSet()->GetTablesInfo();
        const String name = tables != nullptr && tables->GetCount() > 0
                                ? QuoteName(tables->GetItem(0)->GetTableName())
                                : String();
        probe->Close();
        return BackupTable(query, name, IsView(name), 0, 1);
    }
    std::vector<String> names;
    if (GetTables().Count() > 0) {
        for (int i = 0; i < GetTables().Count(); ++i)
            names.push_back(
                MySQLInfo()->NormalizeName(GetTables()[i], FOwner->GetOptions().GetQuoteNames()));
    } else {
        platform::TStringList all;
        GetConnection()->GetTableNames(&all, false, false);
        for (int i = 0; i < all.Count(); ++i) names.push_back(QuoteName(all[i]));
    }
    std::vector<bool> views;
    views.reserve(names.size());
    for (const String& name : names) views.push_back(IsView(name));
    const int count = int(names.size());
    if (FBackupTables || FBackupData) {
        for (int i = 0; i < count; ++i) {
            if (views[size_t(i)]) continue;
            DoBackupProgress(names[size_t(i)], i, count, 0);
            BackupTable(String(), names[size_t(i)], false, i, count);
        }
    }
    if (FBackupViews) {
        std::vector<size_t> listed;
        for (size_t i = 0; i < names.size(); ++i)
            if (views[i]) listed.push_back(i);
        std::vector<size_t> order(listed.size());
        std::iota(order.begin(), order.end(), size_t(0));
        if (listed.size() > 1) {
            std::vector<String> bare, creates;
            for (size_t i : listed) {
                TSQLObjectInfo info;
                MySQLInfo()->SplitObjectName(names[i], info);
                bare.push_back(Unquoted(info.Name));
                const auto create = QueryRows(u"SHOW CREATE TABLE " + names[i]);
                creates.push_back(!create.empty() && create[0].size() > 1 ? create[0][1]
                                                                          : String());
            }
            order = ViewCreationOrder(bare, creates);
        }
        for (size_t k : order) {
            const int i = int(listed[k]);
            DoBackupProgress(names[size_t(i)], i, count, 0);
            BackupTable(String(), names[size_t(i)], true, i, count);
        }
    }
}

void TCustomMyDumpProcessor::BackupTable(const String& query, String name, bool isView,
                                         int objectNum, int objectCount) {
    const bool header = FOwner->GetOptions().GetGenerateHeader();
    const bool addDrop = FOwner->GetOptions().GetAddDrop();
    if ((!isView && FBackupTables) || (isView && FBackupViews)) {
        // A name of another database is written whole, and so is the CREATE text's name.
        String qualifiedFrom, qualifiedTo;
        if (!name.empty()) {
            size_t dot = String::npos;
            if (name[0] == BackQuote) {
                for (size_t i = 1; i + 1 < name.size(); ++i)
                    if (name[i] == BackQuote && name[i + 1] == u'.') {
                        dot = i + 1;
                        break;
                    }
            } else {
                dot = name.find(u'.');
            }
            if (dot != String::npos) {
                const String database = Unquoted(name.substr(0, dot));
                const String object = Unquoted(name.substr(dot + 1));
                if (database != Unquoted(Database())) {
                    qualifiedFrom = String(1, BackQuote) + object + BackQuote;
                    name = String(1, BackQuote) + database + BackQuote + u"." + qualifiedFrom;
                    qualifiedTo = name;
                }
            }
        }
        if (header) AddText(u"-- \r\n-- Table structure for table " + name + u"\r\n-- \r\n\r\n");
        if (addDrop)
            Add((isView ? u"DROP VIEW IF EXISTS " : u"DROP TABLE IF EXISTS ") + name + u";");
        const auto create = QueryRows(u"SHOW CREATE TABLE " + name);
        String text = !create.empty() && create[0].size() > 1 ? create[0][1] : String();
        if (!qualifiedFrom.empty()) {
            const size_t at = text.find(qualifiedFrom);
            if (at != String::npos) text.replace(at, qualifiedFrom.size(), qualifiedTo);
        }
        AddText(text + u";");
        Add(String());
        DoBackupProgress(name, objectNum, objectCount, 0);
    }
    if (isView || !FBackupData) return;

    if (header) AddText(u"-- \r\n-- Dumping data for table " + name + u"\r\n-- \r\n\r\n");
    if (addDrop && !FBackupTables) Add(u"TRUNCATE TABLE " + name + u";");
    const auto counted = QueryRows(u"SELECT COUNT(*) FROM " + name);
    const int64_t count = counted.empty() ? 0 : platform::StrToInt64(counted[0].at(0));
    DoBackupProgress(name, objectNum, objectCount, 0);
    if (count < 1) {
        if (addDrop && !FBackupTables) Add(String());
    } else {
        BackupRows(query.empty() ? RowsQuery(name) : query, name, objectNum, objectCount, count);
    }
    DoBackupProgress(name, objectNum, objectCount, 100);
}

String TCustomMyDumpProcessor::RowsQuery(const String& name) {
    // SHOW COLUMNS: Field, Type, Null, Key, Default, Extra
    const auto columns = QueryRows(u"SHOW COLUMNS FROM " + name);
    bool needed = false;
    String list;
    for (const auto& column : columns) {
        // SELECT * leaves out an invisible column, whose value a restore would then lose; an
        // invisible generated one is made again from the others, as SELECT * has it.
        const String extra = platform::LowerCase(column.at(5));
        const bool invisible = extra.find(u"invisible") != String::npos;
        const bool generated = extra.find(u"virtual generated") != String::npos ||
                               extra.find(u"stored generated") != String::npos;
        if (invisible && generated) continue;
        const String quoted = MySQLInfo()->QuoteRawName(column.at(0));
        // The server's text of a FLOAT has six digits, fewer than the value may have: as a
        // DOUBLE it has them all, and it reads back as the same FLOAT.
        const bool isFloat = platform::LowerCase(column.at(1)).starts_with(u"float");
        needed = needed || invisible || isFloat;
        list += (list.empty() ? u"" : u", ") +
                (isFloat ? u"(" + quoted + u" + 0E0) AS " + quoted : quoted);
    }
    return needed ? u"SELECT " + list + u" FROM " + name : String();
}

// ---------------------------------------------------------------------------------------
// Triggers

void TCustomMyDumpProcessor::BackupTriggersOf(const String& showTriggers) {
    const auto rows = QueryRows(showTriggers);
    if (rows.empty()) return;
    const bool header = FOwner->GetOptions().GetGenerateHeader();
    const bool addDrop = FOwner->GetOptions().GetAddDrop();
    Add(DelimiterBlock);
    // SHOW TRIGGERS: Trigger, Event, Table, Statement, Timing, Created, sql_mode, ...
    for (const auto& row : rows) {
        // The server gives the names bare: one that needs quotes is quoted, so that the
        // statements read back.
        const String trigger = QuoteName(row.at(0));
        if (header) AddText(u"-- \r\n-- Trigger " + trigger + u"\r\n-- \r\n\r\n");
        if (addDrop && !FBackupTables) Add(u"DROP TRIGGER IF EXISTS " + trigger + u" $$");
        const bool ownMode = row.size() > 6;
        if (ownMode) Add(OwnSqlModeLine(Literal(row[6])));
        Add(u"CREATE TRIGGER " + trigger + u" " + row.at(4) + u" " + row.at(1) + u" ON " +
            QuoteName(row.at(2)) + u" FOR EACH ROW");
        AddText(WithBlockEnd(row.at(3)));
        if (ownMode) Add(FileSqlModeLine);
        Add(String());
    }
    Add(DelimiterEnd);
    Add(String());
}

void TCustomMyDumpProcessor::BackupTriggers() {
    // A listed name keeps its object's part, unquoted; a "." inside quotes divides nothing.
    auto shorten = [](const String& name) {
        String database, object;
        MySQLInfo()->SplitObjectName(name, database, object);
        return Unquoted(object);
    };
    if (GetTables().Count() > 0 && GetTriggers().Count() == 0) {
        const int count = GetTables().Count();
        for (int i = 0; i < count; ++i) {
            const String name = shorten(GetTables()[i]);
            DoBackupProgress(name, i, count, 0);
            // LIKE has no escape character under NO_BACKSLASH_ESCAPES: compare exactly.
            BackupTriggersOf(u"SHOW TRIGGERS WHERE `Table` = " + Literal(name));
        }
        return;
    }
    std::vector<String> names;
    if (GetTriggers().Count() > 0) {
        for (int i = 0; i < GetTriggers().Count(); ++i) names.push_back(shorten(GetTriggers()[i]));
    } else if (FIConnection->GetServerPrimaryVer() >= 5) {
        // Triggers of one table and event run in the order they were made, which the restore
        // keeps only by making them in that order.
        const String sql =
            u"SELECT TRIGGER_SCHEMA, TRIGGER_NAME FROM information_schema.TRIGGERS WHERE "
            u"LOWER(TRIGGER_SCHEMA) = " +
            SchemaLiteral() + u" ORDER BY TRIGGER_SCHEMA, ACTION_ORDER, TRIGGER_NAME ";
        // The server's names are whole: a "." in one is part of it.
        for (const auto& row : QueryRows(sql)) names.push_back(row.at(1));
    }
    const int count = int(names.size());
    for (int i = 0; i < count; ++i) {
        const String& name = names[size_t(i)];
        DoBackupProgress(name, i, count, 0);
        BackupTriggersOf(u"SHOW TRIGGERS WHERE `Trigger` = " + Literal(name));
    }
}

// ---------------------------------------------------------------------------------------
// The database and account sections

TMyDumpProcessor::TMyDumpProcessor(TDADump* owner)
    : TCustomMyDumpProcessor(owner), FMyOwner(static_cast<TMyDump*>(owner)) {}

void TMyDumpProcessor::BackupObjects(const String& query) {
    InitQuery();
    const bool header = FOwner->GetOptions().GetGenerateHeader();
    if (FMyOwner->FObjects & DumpObject(doDatabase)) {
        const String name = QuoteName(Database());
        if (header) AddText(u"-- \r\n-- Database " + name + u" structure\r\n-- \r\n\r\n");
        if (FOwner->GetOptions().GetAddDrop()) {
            Add(u"USE mysql;");
            Add(u"DROP DATABASE IF EXISTS " + name + u";");
        }
        Add(u"CREATE DATABASE " + name + u";");
        Add(u"USE " + name + u";");
        Add(String());
    }
    if (FMyOwner->FObjects & DumpObject(doUsers)) {
        if (header) AddText(u"-- \r\n-- User permissions\r\n-- \r\n\r\n");
        const auto accounts = QueryRows(u"SELECT User, Host FROM mysql.user");
        for (const auto& row : accounts) {
            auto part = [](const String& value) {
                return value.empty() ? String(u"``")
                                     : MySQLInfo()->Quote(value, BackQuote, BackQuote);
            };
            const String account = part(row.at(0)) + u"@" + part(row.at(1));
            const auto grants = QueryRows(u"SHOW GRANTS FOR " + account);
            if (!grants.empty()) AddText(grants[0].at(0) + u";");
        }
        Add(String());
    }
    TCustomMyDumpProcessor::BackupObjects(query);
}

}  // namespace dal
