// libFuzzer target: the lexers over a text and over a stream of the same text must agree.
// The input's bytes are lexed once decoded as a whole (text mode) and once read through a
// stream in small blocks, so that block boundaries fall inside characters and tokens. The
// first byte picks the encoding, the lexer and its options, the second the block size and
// whether the SQL lexer speaks the MySQL dialect.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/CLRClasses.h"
#include "foundation/CRParser.h"
#include "mysql/MyParser.h"
#include "platform/Streams.h"
#include "platform/TextConvert.h"

namespace {

using dal::Encoding;
using dal::TParser;
using platform::String;

constexpr uint8_t EncodingBits = 0x03;
constexpr uint8_t SqlLexer = 0x04;
constexpr uint8_t KeepBlanks = 0x08;
constexpr uint8_t KeepComments = 0x10;
constexpr uint8_t QuotedStrings = 0x20;
// Text mode counts line ends inside strings only with advanced string parsing; stream mode
// always counts them, so lines and columns are compared only with it on.
constexpr uint8_t AdvancedStrings = 0x40;
constexpr uint8_t RereadTokens = 0x80;
// The second byte: the block size in its low bits, and whether the SELECT clause routines
// also read and rewrite the text.
constexpr int MaxBlockSize = 16;
constexpr uint8_t EditClauses = 0x10;
constexpr uint8_t MySqlDialect = 0x20;
constexpr size_t MaxTokens = 100000;

Encoding* EncodingOf(uint8_t mode) {
    switch (mode & EncodingBits) {
        case 0:
            return Encoding::UTF8();
        case 1:
            return Encoding::Unicode();
        case 2:
            return Encoding::BigEndianUnicode();
        default:
            return Encoding::Default();
    }
}

struct Token {
    int code;
    String lexem;
    int64_t currPos, prevPos, currLine, currCol, prevLine, prevCol;
    bool operator==(const Token&) const = default;
};

// The tokens up to the end, and the message of an error that stopped the scan as a last
// token of code 1 (no table has it as a symbol's code with that text).
std::vector<Token> Lex(TParser& parser, uint8_t mode) {
    parser.SetOmitBlank(!(mode & KeepBlanks));
    parser.SetOmitComment(!(mode & KeepComments));
    parser.SetQuotedString(mode & QuotedStrings);
    parser.SetAdvancedStringParsing(mode & AdvancedStrings);
    const bool withLines = mode & AdvancedStrings;
    std::vector<Token> tokens;
    fuzz::LibraryErrorsOnly([&] {
        try {
            String lexem;
            for (;;) {
                const int code = parser.GetNext(lexem);
                tokens.push_back(
                    {code, lexem, parser.CurrPos(), parser.PrevPos(),
                     withLines ? parser.CurrLine() : 0, withLines ? parser.CurrCol() : 0,
                     withLines ? parser.PrevLine() : 0, withLines ? parser.PrevCol() : 0});
                if (code == dal::tokEnd) return;
                if (tokens.size() > MaxTokens) fuzz::Fail("the lexer does not come to an end");
                // Every other token is read again, so that Back works across block ends.
                if ((mode & RereadTokens) && tokens.size() % 2 == 0) {
                    parser.Back();
                    parser.GetNext(lexem);
                }
            }
        } catch (const platform::EAssertionFailed&) {
            throw;
        } catch (const platform::Exception& e) {
            tokens.push_back({1, e.Message(), 0, 0, 0, 0, 0, 0});
            throw;
        }
    });
    return tokens;
}

enum class Lexer { Plain, Sql, MySql };

std::unique_ptr<TParser> TextLexer(Lexer lexer, const String& text) {
    if (lexer == Lexer::MySql) return std::make_unique<dal::TMyParser>(text);
    if (lexer == Lexer::Sql) return std::make_unique<dal::TSQLParser>(text);
    return std::make_unique<TParser>(text);
}

std::unique_ptr<TParser> StreamLexer(Lexer lexer, platform::TStream* stream, Encoding* encoding) {
    if (lexer == Lexer::MySql) return std::make_unique<dal::TMyParser>(stream, encoding);
    if (lexer == Lexer::Sql) return std::make_unique<dal::TSQLParser>(stream, encoding);
    return std::make_unique<TParser>(stream, encoding);
}

// The SELECT clause routines over the text, and the text as a condition; a text without a
// SELECT comes back as it was.
void EditClausesOf(const String& sql, bool keepComments, Lexer lexer) {
    const dal::TSQLParserClass* sqlClass =
        lexer == Lexer::MySql ? dal::TMyParser::Class() : dal::TSQLParser::Class();
    const bool omitComment = !keepComments;
    const String macro = u"&";
    fuzz::LibraryErrorsOnly([&] {
        dal::GetFromText(sql, sqlClass, omitComment, macro);
        dal::GetOrderByText(sql, sqlClass);
        const String where = dal::GetWhereText(sql, sqlClass, omitComment, macro);
        dal::AddWhereText(sql, u"a = 1", sqlClass, omitComment, macro);
        // The text as the condition added to a statement.
        dal::AddWhereText(u"SELECT * FROM t WHERE a = 1 ORDER BY a", sql, sqlClass, omitComment,
                          macro);
        dal::SetWhereText(sql, where.empty() ? String(u"b = 2") : String(), sqlClass, omitComment);
        dal::SetOrderByText(sql, u"a;b DESC", sqlClass);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::TInput input(data, size);
    const uint8_t mode = input.Byte();
    const uint8_t second = input.Byte();
    const int blockSize = 1 + second % MaxBlockSize;
    const dal::TBytes bytes = input.Rest();
    Encoding* encoding = EncodingOf(mode);
    const Lexer lexer = !(mode & SqlLexer)        ? Lexer::Plain
                        : (second & MySqlDialect) ? Lexer::MySql
                                                  : Lexer::Sql;

    String text;
    if (!fuzz::LibraryErrorsOnly([&] { text = encoding->GetString(bytes); })) return 0;
    std::unique_ptr<TParser> fromText = TextLexer(lexer, text);
    const std::vector<Token> expected = Lex(*fromText, mode);

    platform::TBytesStream stream(bytes);
    // The ANSI encoding is the stream lexer's default when none is given.
    std::unique_ptr<TParser> fromStream =
        StreamLexer(lexer, &stream, encoding == Encoding::Default() ? nullptr : encoding);
    fromStream->SetStreamBlockSize(blockSize);
    const std::vector<Token> actual = Lex(*fromStream, mode);

    if (actual != expected) {
        for (size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
            if (actual[i] == expected[i]) continue;
            std::fprintf(stderr, "token %zu: text %d '%s' at %lld, stream %d '%s' at %lld\n", i,
                         expected[i].code, platform::Utf16ToUtf8(expected[i].lexem).c_str(),
                         (long long)expected[i].currPos, actual[i].code,
                         platform::Utf16ToUtf8(actual[i].lexem).c_str(),
                         (long long)actual[i].currPos);
            break;
        }
        fuzz::Fail("text and stream mode give different tokens");
    }
    if (second & EditClauses) EditClausesOf(text, mode & KeepComments, lexer);
    return 0;
}
