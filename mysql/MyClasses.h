#pragma once

// The MySQL dialect of the SQL information: backquoted names, a database in front of an
// object (a MySQL database is a catalog), SHOW statements that return rows, and the MySQL
// table information of a record set with its full name and TIMESTAMP field.

#include "driver/CRAccessSQLInfo.h"
#include "mysql/MyParser.h"
#include "platform/DateUtils.h"
#include "platform/Lists.h"
#include "platform/Text.h"

namespace dal {

class TMySQLFieldDesc;

class TMySQLInfo : public TSQLInfo {
    PLATFORM_CLASS(TMySQLInfo, TSQLInfo)

    explicit TMySQLInfo(const TSQLParserClass* parserClass) : TSQLInfo(parserClass) {}

    using TSQLInfo::Quote;
    using TSQLInfo::SplitObjectName;

    char16_t LeftQuote() const override { return u'`'; }
    char16_t RightQuote() const override { return u'`'; }
    bool IsCursorSQLType(int code) const override { return code == lxMySHOW; }
    // In backquotes with inner backquotes doubled, whatever quotes are asked for; a value
    // already quoted comes back unchanged.
    String Quote(const String& value, char16_t leftQ, char16_t rightQ) const override;
    // Strips the quotes the value starts and ends with and undoubles them inside.
    String UnQuote(const String& value) const override;
    // Between two backquotes, double quotes or single quotes.
    bool IsQuoted(const String& value) const override;
    // The part in front of the point is the database, kept as the catalog.
    void SplitObjectName(const String& name, TSQLObjectInfo& info) const override;
    void SplitObjectName(const String& name, String& database, String& objectName) const;
    // MySQL lists are comma separated, whatever delimiter is asked for.
    String NamesFromList(const platform::TStrings* list, bool normalizedName,
                         const String& delimiter) const override;

protected:
    // Steps over a PARTITION list and USE, FORCE or IGNORE index hints, which are no alias.
    void ParseExtendedTableName(TSQLParser& parser, int& code, String& name,
                                String& lexem) const override;
};

// The MySQL dialect object for code without a command, lexing with TMyParser.
const TMySQLInfo* MySQLInfo();

class TMyTableInfo : public TCRTableInfo {
    PLATFORM_CLASS(TMyTableInfo, TCRTableInfo)

    explicit TMyTableInfo(TCRTablesInfo* owner) : TCRTableInfo(owner) {}

    String GetTableNameFull() const override { return FTableNameFull; }
    void SetTableNameFull(const String& value) override { FTableNameFull = value; }

    platform::TDateTime FMaxTimestamp = 0;
    // The table's TIMESTAMP column, not owned: the record set's field list holds it.
    TMySQLFieldDesc* FTimestampField = nullptr;

protected:
    String FTableNameFull;
};

}  // namespace dal
