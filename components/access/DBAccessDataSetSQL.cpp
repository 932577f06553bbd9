// The SQL dataset's statement text: the final text with FilterSQL and the master/detail
// condition, and the rewriting of its own SQL that keeps the text it started from.

#include "components/access/DBAccessDataSet.h"
#include "components/access/DBAccessDataSetOptions.h"
#include "foundation/CRParser.h"
#include "platform/Fields.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"

namespace dal {

namespace {

// Composes the statement text at two levels. FinalSQL leaves the stored SQL alone and adds
// FilterSQL and the master/detail condition to the command's final text, while AddWhere,
// DeleteWhere and SetOrderBy change the stored SQL through ReplaceSQLText, which keeps the
// starting text in FBaseSQL for RestoreSQL. SetFilterSQL changes one input of FinalSQL, so it
// closes, unprepares and, if the dataset was active, reopens it.
const String& MacroCharText() {
    static const String text(1, MacroChar);
    return text;
}

// Removes what trails the statement below the blank: line ends, tabs, control characters.
String TrimTrailingControls(String text) {
    // The exclamation mark directly follows the blank in character order, so trailing blanks go as
    // well: "SELECT 1" followed by a blank and a line end becomes "SELECT 1".
    constexpr char16_t FirstPrintable = u'!';
    while (!text.empty() && text.back() < FirstPrintable) text.pop_back();
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The final text

const TSQLInfo* TCustomDADataSet::SQLInfo() {
    // The driver command knows its own naming rules; the defaults serve until there is one.
    if (FICommand) return FICommand->GetSQLInfo();
    return DefaultSQLInfo();
}

const TSQLParserClass* TCustomDADataSet::GetParserClass() const {
    return TSQLParser::Class();
}

String TCustomDADataSet::MasterDetailCondition() {
    if (!HasMasterLink()) return {};
    const TSQLInfo* info = SQLInfo();
    const bool quoteNames = OptionQuoteNames();
    const bool nullable = OptionMasterFieldsNullable();
    const String& masterFields = GetMasterFields();
    const String& detailFields = GetDetailFields();
    String condition;
    size_t masterPos = 0;
    size_t detailPos = 0;
    // Both lists are walked in step. Master fields "id;line" with detail fields "order_id;line_no"
    // give "order_id = :id AND line_no = :line", provided the names need no quoting.
    while (masterPos < masterFields.size() && detailPos < detailFields.size()) {
        String master = platform::ExtractFieldName(masterFields, masterPos);
        String detail = platform::ExtractFieldName(detailFields, detailPos);
        // A longer list loses its tail.
        if (master.empty() || detail.empty()) break;
        // The master name becomes a parameter name, so it is quoted only where the SQL dialect
        // allows quoted parameters.
        master = info->NormalizeName(master, info->ParamQuoteAllowed() && quoteNames);
        detail = info->NormalizeName(detail, quoteNames);
        if (!condition.empty()) condition += u" AND ";
        // In SQL a comparison with NULL is not true, so a plain equality finds no details for a
        // master whose field is NULL. The longer form pairs NULL with NULL.
        if (nullable)
            condition += u" ( ( " + detail + u" = :" + master + u" ) OR ( ( " + detail +
                         u" IS NULL ) AND ( :" + master + u" IS NULL ) ) )";
        else
            condition += detail + u" = :" + master;
    }
    return condition;
}

String TCustomDADataSet::FinalSQL() {
    String text = TrimTrailingControls(CommandFinalSQL());
    if (!FFilterSQL.empty()) text = SQLAddWhere(text, FFilterSQL);
    // With local master/detail the condition stays out of the text, so the statement does not
    // depend on the master's current row.
    if (!OptionLocalMasterDetail()) {
        const String condition = MasterDetailCondition();
        if (!condition.empty()) text = SQLAddWhere(text, condition);
    }
    return text;
}

bool TCustomDADataSet::FinalSQLIs(platform::StringView text) {
    // Where FinalSQL adds no condition and expands no macro it is the text trimmed, and
    // TrimTrailingControls finds nothing left after the trim.
    const bool noMasterCondition = OptionLocalMasterDetail() || !HasMasterLink();
    // This shortcut must stay in step with FinalSQL: anything new added to the text there needs a
    // test here, or an outdated text would be taken for the current one.
    if (noMasterCondition && FFilterSQL.empty() && (FMacros == nullptr || FMacros->Count() == 0))
        return platform::SameChars(text, platform::TrimmedView(FCommand->GetSQLText()));
    return platform::SameChars(text, FinalSQL());
}

// ---------------------------------------------------------------------------------------
// Clause routines

String TCustomDADataSet::SQLGetFrom(const String& sql) {
    return GetFromText(sql, GetParserClass(), false, MacroCharText());
}

String TCustomDADataSet::SQLGetWhere(const String& sql) {
    return GetWhereText(sql, GetParserClass(), false, MacroCharText());
}

String TCustomDADataSet::SQLAddWhere(const String& sql, const String& condition) {
    return AddWhereText(sql, condition, GetParserClass(), false, MacroCharText());
}

String TCustomDADataSet::SQLDeleteWhere(const String& sql) {
    return SetWhereText(sql, String(), GetParserClass(), true);
}

String TCustomDADataSet::SQLGetOrderBy(const String& sql) {
    return GetOrderByText(sql, GetParserClass());
}

String TCustomDADataSet::SQLSetOrderBy(const String& sql, const String& fields) {
    return SetOrderByText(sql, fields, GetParserClass());
}

// ---------------------------------------------------------------------------------------
// Rewriting the SQL text

void TCustomDADataSet::ReplaceSQLText(const String& text) {
    const String current = GetSQL().Text();
    // The clause routines work on the trimmed text, so the comparison is trimmed too. A rewrite
    // that changes nothing leaves the dataset open and the saved text as it was.
    if (text == platform::Trim(current)) return;
    // The earliest text wins: after AddWhere and then SetOrderBy, FBaseSQL still holds the SQL
    // from before AddWhere.
    String base = FBaseSQL.empty() ? current : FBaseSQL;
    // The text change closes, unprepares and forgets the saved text: it comes back after.
    GetSQL().SetText(text);
    FBaseSQL = std::move(base);
}

void TCustomDADataSet::AddWhere(const String& condition) {
    CheckSQL();
    ReplaceSQLText(SQLAddWhere(platform::Trim(GetSQL().Text()), condition));
}

void TCustomDADataSet::DeleteWhere() {
    CheckSQL();
    ReplaceSQLText(SQLDeleteWhere(platform::Trim(GetSQL().Text())));
}

void TCustomDADataSet::SetOrderBy(const String& fields) {
    CheckSQL();
    ReplaceSQLText(SQLSetOrderBy(platform::Trim(GetSQL().Text()), fields));
}

String TCustomDADataSet::GetOrderBy() {
    CheckSQL();
    return SQLGetOrderBy(platform::Trim(GetSQL().Text()));
}

void TCustomDADataSet::SaveSQL() {
    // Makes the present text the one RestoreSQL returns to, replacing any text kept by an earlier
    // rewrite.
    FBaseSQL = GetSQL().Text();
}

void TCustomDADataSet::RestoreSQL() {
    if (FBaseSQL.empty()) return;
    GetSQL().SetText(FBaseSQL);
    // With nothing saved, the next rewrite starts from the restored text.
    FBaseSQL.clear();
}

String TCustomDADataSet::BaseSQL() {
    String text = FBaseSQL.empty() ? GetSQL().Text() : FBaseSQL;
    if (FCommand) FCommand->FollowCommandLexer();
    // Macros are expanded in the local copy; neither the stored SQL nor FBaseSQL changes.
    if (FMacros && FMacros->Count() > 0) FMacros->Expand(text);
    return text;
}

String TCustomDADataSet::QuoteName(const String& name) {
    const TSQLInfo* info = SQLInfo();
    // Names that cannot stand unquoted are quoted even when the QuoteNames option is off.
    if (!OptionQuoteNames() && !info->QuotesNeeded(name)) return name;
    return info->Quote(name);
}

// ---------------------------------------------------------------------------------------
// FilterSQL

void TCustomDADataSet::SetFilterSQL(const String& value) {
    if (value == FFilterSQL) return;
    const String old = FFilterSQL;
    FFilterSQL = platform::Trim(value);
    // Taken before Close, which would otherwise hide that a reopen is due.
    const bool wasActive = GetActive();
    // While the component is being read from a stream, the condition is just stored. Otherwise the
    // prepared statement still contains the old condition and has to go.
    if (!HasState(platform::csReading)) {
        Close();
        UnPrepare();
    }
    MarkSQLModified();
    if (!wasActive) return;
    try {
        Open();
    } catch (...) {
        // The old condition comes back; the dataset stays closed.
        FFilterSQL = old;
        MarkSQLModified();
        throw;
    }
    // The local filter runs over the new rows, from the first one.
    if (GetFiltered() && !platform::Trim(GetFilter()).empty()) {
        CheckStore();
        Data->FilterUpdated();
        Resync(0);
        First();
    }
}

}  // namespace dal
