// LOAD DATA LOCAL INFILE: the server names a client file and the client uploads it. Only a
// file that the client's own last query named is sent, so that a server cannot read others.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "mysql/MySqlSession.h"
#include "platform/Streams.h"
#include "platform/TextConvert.h"

namespace dal {

namespace {

// Finds the files a query text offers for upload and answers the server's requests for them.
// LocalInfileNames runs a StatementScanner over the text and follows the tokens of each statement
// with a small state machine. SendLocalFile serves a request only if its name is in
// FLocalInfileNames, and otherwise hands over to RefuseLocalFile. Both finish the exchange first
// and return their own failure afterwards, with the server's reply as the current packet.
// DiscardRemainingResults starts from that reply and reads until no results are left, answering
// further file requests on the way.
constexpr int UploadBufferSize = 8192;

// Bytes from 0x80 up count as letters, so a multi-byte character does not split a word. The cast
// matters, as std::isalnum is undefined for negative values.
bool IsWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Only the word is raised to upper case, so the keyword must be given in capitals.
bool SameWord(const std::string& word, const char* keyword) {
    if (word.size() != std::strlen(keyword)) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(word[i])) != keyword[i]) return false;
    return true;
}

// The tokens of a statement text that matter here: words, quoted strings and the statement
// separator. Comments vanish, except executable ones, whose text is code.
class StatementScanner {
public:
    enum Kind { tkWord, tkString, tkSeparator, tkOther, tkEnd };
    struct Token {
        Kind kind = tkEnd;
        std::string text;     // a word, or a string's value with escapes applied
        std::string rawText;  // a string's value with backslashes kept
    };

    // Keeps the pointer and makes no copy: the text must outlive the scanner.
    StatementScanner(const char* sql, size_t length) : s(sql), n(length) {}

    // Each pass moves p forward or returns, so the scan ends even on malformed text. At the end of
    // the text it returns a default token, whose kind is tkEnd.
    Token Next() {
        for (;;) {
            SkipBlanksAndComments();
            if (p >= n) return {};
            char c = s[p];
            if (c == '*' && inExecutableComment && p + 1 < n && s[p + 1] == '/') {
                inExecutableComment = false;
                p += 2;
                continue;
            }
            if (c == '\'' || c == '"') return ReadString(c);
            // A quoted identifier is never a keyword, so `LOAD` in backquotes cannot begin a
            // match.
            if (c == '`') {
                SkipQuoted('`');
                return {tkOther, {}, {}};
            }
            if (c == ';') {
                ++p;
                return {tkSeparator, {}, {}};
            }
            if (IsWordChar(c)) {
                size_t start = p;
                while (p < n && IsWordChar(s[p])) ++p;
                return {tkWord, std::string(s + start, p - start), {}};
            }
            ++p;
            return {tkOther, {}, {}};
        }
    }

private:
    // Stops at the first byte that is code, or at the end of the text. Two dashes open a comment
    // only before a blank, a control character or the end, so "5--1" stays code.
    void SkipBlanksAndComments() {
        while (p < n) {
            char c = s[p];
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++p;
            } else if (c == '#' ||
                       (c == '-' && p + 1 < n && s[p + 1] == '-' &&
                        (p + 2 == n || std::isspace(static_cast<unsigned char>(s[p + 2])) ||
                         std::iscntrl(static_cast<unsigned char>(s[p + 2]))))) {
                SkipLine();
            } else if (c == '/' && p + 1 < n && s[p + 1] == '*') {
                size_t q = p + 2;
                bool executable = false;
                if (q < n && s[q] == '!') {
                    executable = true;
                    ++q;
                } else if (q + 1 < n && s[q] == 'M' && s[q + 1] == '!') {
                    executable = true;
                    q += 2;
                }
                // Steps over the opening mark and the version digits, leaving the content for Next
                // to read. Inside an executable comment a further one is skipped like a plain
                // comment.
                if (executable && !inExecutableComment) {
                    while (q < n && std::isdigit(static_cast<unsigned char>(s[q]))) ++q;
                    inExecutableComment = true;
                    p = q;
                } else {
                    size_t end = std::string_view(s, n).find("*/", p + 2);
                    p = end == std::string_view::npos ? n : end + 2;
                }
            } else {
                return;
            }
        }
    }

    void SkipLine() {
        while (p < n && s[p] != '\n') ++p;
    }

    // Starts on the opening quote and ends after the closing one. A doubled quote belongs to the
    // content, and a backslash has no special meaning here.
    void SkipQuoted(char quote) {
        ++p;
        while (p < n) {
            if (s[p] == quote) {
                if (p + 1 < n && s[p + 1] == quote) {
                    p += 2;
                    continue;
                }
                ++p;
                return;
            }
            ++p;
        }
    }

    // Builds two readings of the same string, because the meaning of a backslash depends on the
    // server's SQL mode. 'C:\\tmp' gives C:\tmp as text and C:\\tmp as rawText. A doubled quote
    // becomes one quote in both.
    Token ReadString(char quote) {
        Token t{tkString, {}, {}};
        ++p;
        while (p < n) {
            char c = s[p];
            if (c == quote) {
                if (p + 1 < n && s[p + 1] == quote) {
                    t.text += quote;
                    t.rawText += quote;
                    p += 2;
                    continue;
                }
                ++p;
                return t;
            }
            if (c == '\\' && p + 1 < n) {
                char e = s[p + 1];
                t.rawText += c;
                // With NO_BACKSLASH_ESCAPES a backslash before the quote ends the string;
                // the raw reading then stops being meaningful, which only costs a refusal.
                t.rawText += e;
                switch (e) {
                    case '0':
                        t.text += '\0';
                        break;
                    case 'b':
                        t.text += '\b';
                        break;
                    case 'n':
                        t.text += '\n';
                        break;
                    case 'r':
                        t.text += '\r';
                        break;
                    case 't':
                        t.text += '\t';
                        break;
                    case 'Z':
                        t.text += '\x1A';
                        break;
                    // The backslash stays before % and _, so both readings are equal here.
                    case '%':
                        t.text += "\\%";
                        break;
                    case '_':
                        t.text += "\\_";
                        break;
                    default:
                        t.text += e;
                        break;
                }
                p += 2;
                continue;
            }
            t.text += c;
            t.rawText += c;
            ++p;
        }
        return {tkOther, {}, {}};  // unterminated: names nothing
    }

    const char* s;
    size_t n;
    // Index of the next unread byte; it never passes n.
    size_t p = 0;
    // Lasts across calls of Next, since the content of one executable comment can span many
    // tokens.
    bool inExecutableComment = false;
};

}  // namespace

// Every statement of the text is checked, as a separator resets the match. A null text names
// nothing. A file appears once for each statement that names it, and with both readings if they
// differ.
std::vector<AnsiString> LocalInfileNames(const char* sql, size_t length) {
    std::vector<AnsiString> names;
    if (!sql) return names;
    StatementScanner scanner(sql, length);
    // Position in LOAD DATA [LOW_PRIORITY|CONCURRENT] LOCAL INFILE 'name'; -1 outside one.
    int state = 0;
    for (;;) {
        StatementScanner::Token t = scanner.Next();
        if (t.kind == StatementScanner::tkEnd) break;
        if (t.kind == StatementScanner::tkSeparator) {
            state = 0;
            continue;
        }
        bool word = t.kind == StatementScanner::tkWord;
        switch (state) {
            case 0:
                // LOAD must be the first token of its statement. On any mismatch the state becomes
                // -1 and the rest is ignored up to the next separator.
                state = word && SameWord(t.text, "LOAD") ? 1 : -1;
                break;
            case 1:
                state = word && SameWord(t.text, "DATA") ? 2 : -1;
                break;
            case 2:
                if (word && (SameWord(t.text, "LOW_PRIORITY") || SameWord(t.text, "CONCURRENT")))
                    state = 3;
                else
                    state = word && SameWord(t.text, "LOCAL") ? 4 : -1;
                break;
            case 3:
                state = word && SameWord(t.text, "LOCAL") ? 4 : -1;
                break;
            case 4:
                state = word && SameWord(t.text, "INFILE") ? 5 : -1;
                break;
            case 5:
                if (t.kind == StatementScanner::tkString) {
                    names.push_back(t.text);
                    // Which reading the server uses is not known here, so a request for either is
                    // accepted.
                    if (t.rawText != t.text) names.push_back(t.rawText);
                }
                state = -1;
                break;
            default:
                break;
        }
    }
    return names;
}

// The empty packet ends the upload before it began, which the server must see before it goes on.
// The exception is returned, not thrown, once the reply has been read.
std::exception_ptr TMySqlSession::RefuseLocalFile(const AnsiString& fileName) {
    net.Clear();
    net.SendEmpty();
    net.ReceiveRow();  // an error packet of the server raises here
    return std::make_exception_ptr(EMySqlException(
        CR_UNKNOWN_ERROR, u"The server asked for the local file '" +
                              platform::AnsiToUnicode(fileName) +
                              u"', which the last statement did not name in LOAD DATA LOCAL "
                              u"INFILE; the request was refused"));
}

std::exception_ptr TMySqlSession::SendLocalFile(const AnsiString& fileName) {
    // Names are compared byte for byte, with no path or case folding.
    auto allowed = std::find(FLocalInfileNames.begin(), FLocalInfileNames.end(), fileName);
    if (!FLocalInfile || fileName.empty() || allowed == FLocalInfileNames.end())
        return RefuseLocalFile(fileName);
    // Uses up one entry, so a name given by two statements can be served twice and no more.
    FLocalInfileNames.erase(allowed);

    net.Clear();
    std::exception_ptr failure;
    try {
        platform::TFileStream file(platform::AnsiToUnicode(fileName),
                                   platform::fmOpenRead | platform::fmShareDenyWrite);
        uint8_t buffer[UploadBufferSize];
        for (;;) {
            // A file of 20000 bytes goes out as 8192, 8192 and 3616. The loop leaves before
            // sending an empty chunk, as an empty packet would mean the end of the data.
            int64_t count = file.Read(buffer, UploadBufferSize);
            if (count <= 0) break;
            net.WriteBytes(buffer, 0, int(count));
            net.Send();
        }
    } catch (...) {
        // Kept for later, because the server is still waiting for the end of the upload whatever
        // happened to the file.
        failure = std::current_exception();
    }
    // Drops a chunk that was written but not sent when the loop failed, so that the end packet is
    // really empty.
    net.Clear();
    net.SendEmpty();
    net.ReceiveRow();  // the server's answer to the upload; its error packet wins
    return failure;
}

// Needs the server's reply to the failed upload as the current packet. Afterwards the session is
// ready for the next command and shows no result columns.
void TMySqlSession::DiscardRemainingResults() {
    ReadOkStatus();  // of the upload that failed on this side
    net.SetRowCount(1);
    try {
        // Each pass must renew serverStatus, through ReadOkStatus or the last end marker; the loop
        // relies on it to stop.
        while (serverStatus & SERVER_MORE_RESULTS_EXISTS) {
            net.ReceiveRow();
            // The header tells the kind of result: 0 is an OK packet, -1 a request for a file,
            // anything else the number of columns.
            const int64_t columns = net.ReadFieldLength();
            if (columns == 0) {
                ReadOkStatus();
            } else if (columns == -1) {
                // The file name starts right after the marker byte.
                net.SetPosition(1);
                SendLocalFile(net.ReadString());  // its own failure adds nothing to the first
                // SendLocalFile has left the server's reply as the current packet, whether the
                // file was sent or refused.
                ReadOkStatus();
            } else {
                ReadToEndMarker();  // the column definitions
                ReadToEndMarker();  // the rows
            }
        }
    } catch (const EMySqlException& e) {
        // A later statement's error ends the text with the link in step; the first failure
        // is the one to report. A lost or garbled link is worse and is reported instead.
        if (!e.IsServerError()) throw;
        // The server sends nothing after an error, so the flag must not make a later reader wait
        // for another result.
        serverStatus &= ~SERVER_MORE_RESULTS_EXISTS;
    }
    status = msReady;
    fieldCount = 0;
    fields.clear();
}

}  // namespace dal
