#include "mysql/MyClasses.h"

#include "platform/Guards.h"
#include "platform/StringUtils.h"

namespace dal {

namespace {

constexpr char16_t kBackquote = u'`';
constexpr int lxComma = 12;
constexpr int lxAS = 102;

bool IsNameQuote(char16_t ch) {
    return ch == u'`' || ch == u'"' || ch == u'\'';
}

}  // namespace

String TMySQLInfo::Quote(const String& value, char16_t, char16_t) const {
    if (IsQuoted(value)) return value;
    String result;
    result.reserve(value.size() + 2);
    result += kBackquote;
    for (char16_t ch : value) {
        if (ch == kBackquote) result += kBackquote;
        result += ch;
    }
    result += kBackquote;
    return result;
}

String TMySQLInfo::UnQuote(const String& value) const {
    if (!IsQuoted(value)) return value;
    const char16_t quote = value.front();
    String result;
    result.reserve(value.size() - 2);
    for (size_t i = 1; i + 1 < value.size(); ++i) {
        result += value[i];
        if (value[i] == quote && i + 2 < value.size() && value[i + 1] == quote) ++i;
    }
    return result;
}

bool TMySQLInfo::IsQuoted(const String& value) const {
    return value.size() >= 2 && IsNameQuote(value.front()) && value.back() == value.front();
}

void TMySQLInfo::SplitObjectName(const String& name, TSQLObjectInfo& info) const {
    TSQLInfo::SplitObjectName(name, info);
    info.Catalog = info.Schema;
    info.Schema.clear();
}

void TMySQLInfo::SplitObjectName(const String& name, String& database, String& objectName) const {
    database.clear();
    objectName.clear();
    TSQLObjectInfo info;
    TSQLInfo::SplitObjectName(name, info);
    database = info.Schema;
    objectName = info.Name;
}

String TMySQLInfo::NamesFromList(const platform::TStrings* list, bool normalizedName,
                                 const String&) const {
    return TSQLInfo::NamesFromList(list, normalizedName, u",");
}

void TMySQLInfo::ParseExtendedTableName(TSQLParser& parser, int& code, String& /*name*/,
                                        String& lexem) const {
    auto next = [&] {
        code = parser.GetNextToken();
        lexem = parser.GetLexem();
    };
    // Steps over a bracketed list from its "(": false when the text ends inside it.
    auto skipList = [&] {
        int depth = 0;
        for (;;) {
            if (code == lxLeftBracket) ++depth;
            if (code == lxRightBracket && --depth == 0) break;
            if (code == tokEnd) return false;
            next();
        }
        next();
        return true;
    };

    if (code == tokIdent && platform::SameText(lexem, u"PARTITION")) {
        next();
        if (code != lxLeftBracket) {
            // A table aliased PARTITION: give the alias back to the caller.
            if (code != tokEnd) parser.Back();
            code = tokIdent;
            lexem = u"PARTITION";
            return;
        }
        if (!skipList()) return;
        if (code == lxAS) next();
    }
    // An alias, if any, stands in front of the hints; the caller reads it.
    if (code != lxMyUSE && code != lxMyFORCE && code != lxMyIGNORE) return;
    while (code == lxMyUSE || code == lxMyFORCE || code == lxMyIGNORE) {
        next();
        if (!(code == tokIdent &&
              (platform::SameText(lexem, u"INDEX") || platform::SameText(lexem, u"KEY"))))
            return;
        next();
        if (code == lxMyFOR) {
            next();  // JOIN, ORDER or GROUP
            next();
            if (code == lxBY) next();
        }
        if (code != lxLeftBracket || !skipList()) return;
        if (code == lxComma) {
            next();
            if (code != lxMyUSE && code != lxMyFORCE && code != lxMyIGNORE) {
                // The comma separated the next table: leave it for the caller.
                parser.Back();
                code = lxComma;
                lexem = u",";
                return;
            }
        }
    }
}

const TMySQLInfo* MySQLInfo() {
    static const TMySQLInfo instance(TMyParser::Class());
    return &instance;
}

}  // namespace dal
