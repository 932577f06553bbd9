// libFuzzer target: the dialect object over any text. Reading the tables and columns of a
// statement never fails and gives consistent answers (every listed table is found again by
// its name and alias, every column has a name or an expression taken from the text), and
// the name routines keep their round trips. The first byte picks the identifier case, or
// the MySQL dialect.

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "driver/CRAccessSQLInfo.h"
#include "mysql/MyClasses.h"
#include "platform/Lists.h"
#include "platform/StringUtils.h"

namespace {

using platform::String;

class CaseSQLInfo : public dal::TSQLInfo {
    PLATFORM_CLASS(CaseSQLInfo, dal::TSQLInfo)

    CaseSQLInfo(dal::TIdentCase identCase)
        : dal::TSQLInfo(dal::TSQLParser::Class()), fCase(identCase) {}
    dal::TIdentCase IdentCase() const override { return fCase; }

private:
    dal::TIdentCase fCase;
};

void CheckTables(const dal::TSQLInfo& info, const String& sql) {
    dal::TCRTablesInfo tables;
    fuzz::LibraryErrorsOnly([&] { info.ParseTablesInfo(sql, &tables); });
    if (tables.GetUpdateCount() != 0) fuzz::Fail("the table list stays in its update");
    fuzz::LibraryErrorsOnly([&] {
        for (const String& alias : info.ParseDerivedTables(sql))
            if (alias.empty()) fuzz::Fail("a derived table without an alias");
    });
    for (int i = 0; i < tables.GetCount(); ++i) {
        const dal::TCRTableInfo* table = tables.GetItem(i);
        if (table->GetTableName().empty()) fuzz::Fail("a table without a name");
        if (table->GetIndex() != i) fuzz::Fail("a table's index is not its place");
        const int byName = tables.IndexByName(table->GetTableName());
        if (byName < 0 || byName > i) fuzz::Fail("a table is not found by its name");
        const int byAlias = tables.IndexByAlias(table->GetTableAlias());
        if (byAlias < 0 || byAlias > i) fuzz::Fail("a table is not found by its alias");
        if (!tables.FindByNameAndAlias(table->GetTableName(), table->GetTableAlias()))
            fuzz::Fail("a table is not found by its name and alias");
    }
}

void CheckColumns(const dal::TSQLInfo& info, const String& sql) {
    dal::TCRColumnsInfo columns;
    fuzz::LibraryErrorsOnly([&] { info.ParseColumnsInfo(sql, &columns); });
    for (int i = 0; i < columns.Count(); ++i) {
        const dal::TCRColumnInfo* column = columns.GetItem(i);
        if (column->Name.empty() == column->Expr.empty())
            fuzz::Fail("a column needs a name or an expression, not both");
        if (!column->Expr.empty() && sql.find(column->Expr) == String::npos)
            fuzz::Fail("an expression that is not in the text");
    }
}

void CheckNames(const dal::TSQLInfo& info, const String& text) {
    fuzz::LibraryErrorsOnly([&] {
        info.NormalizeName(text, false, false);
        info.NormalizeName(text, true, false);
        info.NormalizeName(text, false, true);
        dal::TSQLObjectInfo parts;
        info.SplitObjectName(text, parts);
        platform::TStringList list;
        info.NamesToList(text, &list, true);
        for (int i = 0; i < list.Count(); ++i)
            if (list.Strings(i).empty()) fuzz::Fail("an empty name in the list");
        info.NamesFromList(&list, true, u",");
        if (!info.IsQuoted(text) && info.UnQuote(info.Quote(text)) != text)
            fuzz::Fail("quoting does not come back");
        if (!info.QuotesNeeded(text) && info.QuoteIfNeed(text) != text)
            fuzz::Fail("a name that needs no quotes was quoted");
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::TInput input(data, size);
    const uint8_t mode = input.Byte();
    const auto identCase = static_cast<dal::TIdentCase>(mode % 4);
    constexpr uint8_t MySqlDialect = 0x04;
    const std::string bytes(reinterpret_cast<const char*>(input.RestData()), input.RestSize());
    // Every byte one character, so that control characters and Latin-1 letters reach the lexer.
    String sql;
    sql.reserve(bytes.size());
    for (unsigned char byte : bytes) sql += static_cast<char16_t>(byte);

    const CaseSQLInfo caseInfo(identCase);
    const dal::TSQLInfo& info =
        (mode & MySqlDialect) ? static_cast<const dal::TSQLInfo&>(*dal::MySQLInfo()) : caseInfo;
    CheckTables(info, sql);
    CheckColumns(info, sql);
    CheckNames(info, sql);
    return 0;
}
