// The SELECT clause editing routines of the lexer unit.

#include <memory>

#include "foundation/CRParser.h"
#include "platform/StringUtils.h"

namespace dal {

namespace {

std::unique_ptr<TSQLParser> CreateLexer(const String& sql, const TSQLParserClass* parserClass,
                                        bool omitBlank, bool omitComment) {
    platform::Assert(parserClass != nullptr);
    std::unique_ptr<TSQLParser> parser(parserClass->Create(sql));
    parser->SetOmitBlank(omitBlank);
    parser->SetOmitComment(omitComment);
    return parser;
}

// Moves behind the statement's SELECT, also behind a WITH list; false without one.
bool FindSelect(TSQLParser& parser) {
    int code = parser.ToLexem({lxWITH, lxSELECT}, false);
    if (code == lxWITH) code = parser.ToLexem(lxSELECT, true);
    return code != tokEnd;
}

bool IsMacroPrefix(const TSQLParser& parser, int code, const String& lexem,
                   const String& macroChar) {
    return !macroChar.empty() && (code == tokSymbol || parser.IsSymbolCode(code)) &&
           lexem == macroChar;
}

bool IsBlankChar(char16_t ch) {
    return ch == u' ' || ch == u'\t' || ch == u'\r' || ch == u'\n';
}

// A condition ANDed onto another needs brackets when it has an OR of its own outside
// brackets (also MySQL's XOR and ||): AND binds tighter, so the old condition would no
// longer restrict the rows. Answers the bracketed text, or empty when none are needed.
String BracketedIfOred(const String& condition, const TSQLParserClass* parserClass) {
    bool ored = false;
    try {
        std::unique_ptr<TSQLParser> parser = CreateLexer(condition, parserClass, true, false);
        const int orIndex = parser->GetKeywordLexems()->IndexOf(u"OR");
        const int orCode = orIndex >= 0 ? parser->GetKeywordLexems()->GetValue(orIndex) : 0;
        int depth = 0;
        int64_t pipeEnd = -1;
        String lexem;
        for (int code = parser->GetNext(lexem); code != tokEnd; code = parser->GetNext(lexem)) {
            if (code == lxLeftBracket) {
                ++depth;
            } else if (code == lxRightBracket) {
                --depth;
            } else if (depth == 0) {
                if (code == orCode || (code == tokIdent && platform::SameText(lexem, u"XOR"))) {
                    ored = true;
                } else if (code == tokSymbol && lexem == u"|") {
                    if (parser->CurrPos() - 1 == pipeEnd) ored = true;
                    pipeEnd = parser->CurrPos();
                }
            }
        }
    } catch (const platform::Exception&) {
        // What our lexer cannot read is bracketed all the same: brackets never hurt.
        ored = true;
    }
    if (!ored) return String();
    return u"(" + condition + u")";
}

// A clause added behind the first `end` characters of `sql`: a statement that is already
// written over several lines gets it on a line of its own.
String NewClauseText(const String& sql, int64_t end, const String& clause) {
    if (sql.find(u'\r') < static_cast<size_t>(end)) return u"\r\n " + clause;
    return clause;
}

}  // namespace

String GetClauseText(const String& sql, const TSQLParserClass* parserClass, bool omitComment,
                     int clauseCode, const String& macroChar) {
    std::unique_ptr<TSQLParser> parser = CreateLexer(sql, parserClass, true, omitComment);
    if (!FindSelect(*parser)) return String();
    int depth = 0;
    int64_t start = 0;
    int64_t end = static_cast<int64_t>(sql.size());
    bool afterMacroPrefix = false;
    String lexem;
    for (int code = parser->GetNext(lexem); code != tokEnd; code = parser->GetNext(lexem)) {
        if (code == lxLeftBracket) {
            ++depth;
        } else if (code == lxRightBracket) {
            --depth;
        } else if (depth == 0 && !afterMacroPrefix) {
            if (code == clauseCode) {
                if (start == 0) start = parser->CurrPos() + 2;
            } else if (parser->IsClauseLexem(code) &&
                       // a clause that precedes the wanted one may stand in front of it
                       (start > 0 || parser->CompareClauseLexems(code, clauseCode) != -1)) {
                parser->Back();
                end = parser->PrevPos();
                break;
            }
        }
        afterMacroPrefix = IsMacroPrefix(*parser, code, lexem, macroChar);
    }
    if (start == 0 || start > end) return String();
    return sql.substr(static_cast<size_t>(start - 1), static_cast<size_t>(end - start + 1));
}

String GetFromText(const String& sql, const TSQLParserClass* parserClass, bool omitComment,
                   const String& macroChar) {
    return GetClauseText(sql, parserClass, omitComment, lxFROM, macroChar);
}

String GetWhereText(const String& sql, const TSQLParserClass* parserClass, bool omitComment,
                    const String& macroChar) {
    return GetClauseText(sql, parserClass, omitComment, lxWHERE, macroChar);
}

String GetOrderByText(const String& sql, const TSQLParserClass* parserClass) {
    std::unique_ptr<TSQLParser> parser = CreateLexer(sql, parserClass, true, true);
    if (!FindSelect(*parser)) return String();
    if (parser->ToLexem(lxORDER, true) == tokEnd) return String();
    if (parser->GetNextToken() != lxBY) return String();
    const int64_t start = parser->CurrPos() + 2;
    int64_t end = static_cast<int64_t>(sql.size());
    int depth = 0;
    for (int code = parser->GetNextToken(); code != tokEnd; code = parser->GetNextToken()) {
        if (code == lxLeftBracket) {
            ++depth;
        } else if (code == lxRightBracket) {
            --depth;
        } else if (depth == 0 && parser->IsClauseLexem(code)) {
            parser->Back();
            end = parser->PrevPos();
            break;
        }
    }
    if (start > end) return String();
    return platform::Trim(platform::StringView(sql).substr(static_cast<size_t>(start - 1),
                                                           static_cast<size_t>(end - start + 1)));
}

void FindWhereInsertPos(const String& sql, String& condition, const TSQLParserClass* parserClass,
                        bool omitComment, const String& macroChar, int& wherePos, int& startPos) {
    wherePos = -1;
    startPos = -1;
    std::unique_ptr<TSQLParser> parser = CreateLexer(sql, parserClass, true, omitComment);
    if (!FindSelect(*parser)) return;
    int depth = 0;
    int prevCode = lxSELECT;
    bool afterMacroPrefix = false;
    bool ended = false;
    int64_t where = -1;
    String lexem;
    for (;;) {
        const int code = parser->GetNext(lexem);
        if (code == tokEnd) {
            ended = true;
            break;
        }
        if (code == lxLeftBracket) {
            ++depth;
        } else if (code == lxRightBracket) {
            --depth;
        } else if (depth == 0 && !afterMacroPrefix) {
            if (code == lxWHERE) {
                if (where < 0) where = parser->CurrPos() + 2;
            } else if (parser->IsClauseLexem(code) && prevCode != lxWITHIN) {
                // WITHIN GROUP belongs to the clause it stands in.
                break;
            }
        }
        afterMacroPrefix = IsMacroPrefix(*parser, code, lexem, macroChar);
        prevCode = code;
    }
    const bool found = where >= 0;
    int64_t start = parser->PrevPos();
    if (ended && prevCode == lxSemicolon) start = parser->PrevPrevPos();
    if (found && prevCode == tokComment) {
        // On a new line, out of the reach of a trailing inline comment.
        condition = u"\r\n) AND " + condition + u" ";
    } else if (found && start < where) {
        condition = u" " + condition;
        where = start + 1;
    } else if (found) {
        condition = u") AND " + condition + u" ";
    } else {
        condition = u"\r\nWHERE " + condition + u" ";
        where = start + 1;
    }
    wherePos = static_cast<int>(where);
    startPos = static_cast<int>(start);
}

// Whether the text's last token is a comment that runs to the end of its line.
bool EndsInLineComment(const String& text, const TSQLParserClass* parserClass) {
    try {
        std::unique_ptr<TSQLParser> parser = CreateLexer(text, parserClass, true, false);
        int last = tokEnd;
        String lexem, lastLexem;
        for (int code = parser->GetNext(lexem); code != tokEnd; code = parser->GetNext(lexem)) {
            last = code;
            lastLexem = lexem;
        }
        return last == tokComment && !lastLexem.starts_with(u"/*");
    } catch (const platform::Exception&) {
        return false;
    }
}

String AddWhereText(const String& sql, const String& statementCondition,
                    const TSQLParserClass* parserClass, bool omitComment, const String& macroChar) {
    String result = sql;
    if (platform::Trim(statementCondition).empty()) return result;
    // What follows the condition on its line (ORDER BY, LIMIT, a bracket) would be commented out.
    const String condition = EndsInLineComment(statementCondition, parserClass)
                                 ? statementCondition + u"\r\n"
                                 : statementCondition;
    String text = condition;
    int wherePos;
    int startPos;
    FindWhereInsertPos(sql, text, parserClass, omitComment, macroChar, wherePos, startPos);
    if (wherePos == -1) return result;
    const bool anded = wherePos <= startPos;
    if (anded) {
        const String bracketed = BracketedIfOred(condition, parserClass);
        if (!bracketed.empty()) {
            // The rewritten text is its prefix, the condition and one blank.
            const size_t prefix = text.size() - condition.size() - 1;
            text = text.substr(0, prefix) + bracketed + u" ";
        }
    }
    result.insert(static_cast<size_t>(startPos), text);
    if (anded) {
        // wherePos counts on one blank behind WHERE; when the condition follows WHERE
        // directly (a quote, a sign, a comment), the bracket goes right behind the keyword
        // instead of into the condition's first token.
        size_t bracketAt = static_cast<size_t>(wherePos - 1);
        if (wherePos >= 2 && !IsBlankChar(sql[static_cast<size_t>(wherePos - 2)])) --bracketAt;
        result.insert(bracketAt, u"(");
    }
    return result;
}

String SetWhereText(const String& sql, const String& condition, const TSQLParserClass* parserClass,
                    bool omitComment) {
    String result = sql;
    std::unique_ptr<TSQLParser> parser = CreateLexer(sql, parserClass, false, omitComment);
    if (!FindSelect(*parser)) return result;
    int depth = 0;
    int prevCode = lxSELECT;
    int64_t blankStart = 0;
    int64_t start = 0;
    bool whereFound = false;
    bool blankAfterWhere = true;
    bool stoppedAtClause = false;
    int64_t semicolonAt = 0;
    for (;;) {
        const int code = parser->GetNextToken();
        if (code == tokEnd) break;
        if (code == lxSemicolon) {
            semicolonAt = parser->CurrPos();
        } else if (code != tokBlank && code != tokComment) {
            semicolonAt = 0;
        }
        if (code == lxWHERE && depth == 0 && !whereFound) {
            whereFound = true;
            if (!condition.empty()) {
                if (parser->GetNextToken() != tokBlank) {
                    // The old condition follows WHERE directly: keep its first token.
                    parser->Back();
                    blankAfterWhere = false;
                }
                start = parser->CurrPos() + 1;
            } else {
                start = prevCode == tokBlank ? parser->PrevPrevPos() + 1 : parser->PrevPos() + 1;
            }
            prevCode = code;
            blankStart = 0;
            continue;
        }
        if (code == lxLeftBracket) {
            ++depth;
        } else if (code == lxRightBracket) {
            --depth;
        } else if (depth == 0 && code != lxWHERE && parser->IsClauseLexem(code)) {
            stoppedAtClause = true;
            break;
        }
        // Comments count with the blanks, as they do when the lexer omits them, so that a
        // comment in front of the next clause stays with it.
        if (code == tokBlank || code == tokComment) {
            if (blankStart == 0) blankStart = parser->PrevPos();
        } else {
            blankStart = 0;
        }
        prevCode = code;
    }
    // The blanks in front of the next clause stay; a clause right behind the condition
    // bounds it as well, and so does a final semicolon.
    const int64_t end = semicolonAt > 0 && !stoppedAtClause ? semicolonAt - 1
                        : blankStart > 0                    ? blankStart
                        : stoppedAtClause                   ? parser->PrevPos()
                                                            : static_cast<int64_t>(sql.size());
    if (start > 0 && end >= start)
        result.erase(static_cast<size_t>(start - 1), static_cast<size_t>(end - start + 1));
    if (!condition.empty()) {
        String text = condition;
        if (!whereFound) {
            text = NewClauseText(result, end, u" WHERE " + condition);
            start = end + 1;
        } else {
            if (!blankAfterWhere) text = u" " + text;
            if (stoppedAtClause && end < start) text += u" ";
        }
        result.insert(static_cast<size_t>(start - 1), text);
    }
    return result;
}

String SetOrderByText(const String& sql, const String& orderBy,
                      const TSQLParserClass* parserClass) {
    String list = orderBy;
    for (char16_t& ch : list)
        if (ch == u';') ch = u',';
    String result = sql;
    std::unique_ptr<TSQLParser> parser = CreateLexer(sql, parserClass, false, true);
    if (!FindSelect(*parser)) return result;
    int depth = 0;
    int prevCode = lxSELECT;
    int64_t blankStart = 0;
    int64_t start = 0;
    int64_t end = 0;
    bool found = false;
    bool ended = false;
    bool keywordBehindList = false;
    for (;;) {
        const int code = parser->GetNextToken();
        if (code == tokEnd) {
            ended = true;
            break;
        }
        if (code == lxLeftBracket) {
            ++depth;
        } else if (code == lxRightBracket) {
            if (depth > 0) --depth;
        } else if (depth == 0 && code == lxORDER) {
            const int64_t orderStart =
                prevCode == tokBlank ? parser->PrevPrevPos() + 1 : parser->PrevPos() + 1;
            int next = parser->GetNextToken();
            if (next == tokBlank) next = parser->GetNextToken();
            if (next != lxBY) {
                parser->Back();
                prevCode = code;
                blankStart = 0;
                continue;
            }
            found = true;
            if (list.empty()) {
                start = orderStart;
            } else {
                if (parser->GetNextToken() != tokBlank) parser->Back();
                start = parser->CurrPos() + 1;
            }
            int caseDepth = 0;
            int listPrev = lxBY;
            keywordBehindList = false;
            for (;;) {
                const int item = parser->GetNextToken();
                if (item == tokEnd) {
                    ended = true;
                    prevCode = listPrev;
                    break;
                }
                if (item == lxLeftBracket) {
                    ++depth;
                } else if (item == lxRightBracket) {
                    if (depth > 0) --depth;
                } else if (item == lxCASE) {
                    ++caseDepth;
                } else if (item == lxEND && caseDepth > 0) {
                    --caseDepth;
                } else if (item != lxDESC && item >= 100 && depth == 0 && caseDepth == 0) {
                    // The list ends in front of the blank that separates it from the
                    // keyword, or right in front of the keyword.
                    end = listPrev == tokBlank ? parser->PrevPos() - 1 : parser->PrevPos();
                    keywordBehindList = listPrev != tokBlank;
                    break;
                }
                listPrev = item;
            }
            break;
        } else if (depth == 0 && parser->IsClauseLexem(code) &&
                   parser->CompareClauseLexems(code, lxORDER) > 0) {
            // An ORDER BY goes in front of the clauses that follow it.
            end = blankStart > 0 ? blankStart : parser->PrevPos();
            break;
        }
        if (code == tokBlank) {
            if (blankStart == 0) blankStart = parser->PrevPos();
        } else {
            blankStart = 0;
        }
        prevCode = code;
    }
    if (ended && prevCode == lxSemicolon) end = parser->PrevPrevPos();
    if (end == 0) end = static_cast<int64_t>(sql.size());
    if (found && end >= start)
        result.erase(static_cast<size_t>(start - 1), static_cast<size_t>(end - start + 1));
    if (!list.empty()) {
        String text = list;
        if (!found) {
            text = NewClauseText(result, end, u" ORDER BY " + list);
            start = end + 1;
        } else if (keywordBehindList) {
            text += u" ";
        }
        result.insert(static_cast<size_t>(start - 1), text);
    }
    return result;
}

}  // namespace dal
