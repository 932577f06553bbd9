// libFuzzer target: the MySQL script splitter over any text or stream. The first byte picks
// the mode. Text mode splits the text twice: once by running it (every statement is recorded
// and omitted, on a connection that is never opened) and once into the statements
// collection; both must give the same statements, each collection item's place must lie in
// the text, and its SQL, cut from the text by that place, must be what the run handed over.
// Both modes also run with the lexer alone, without the plain scan of statement bodies: the
// statements handed over and the error, if any, must be the same. Stream mode reads the bytes
// as a script file (byte-order mark included) and may only end in the library's errors.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "components/tools/MyScript.h"
#include "platform/Streams.h"
#include "platform/TextConvert.h"

namespace {

using platform::String;

constexpr uint8_t StreamMode = 0x01;
// A delimiter other than ";" from the start.
constexpr uint8_t DollarDelimiter = 0x02;

// The MySQL processor that lexes every token.
class LexingProcessor : public dal::TMyScriptProcessor {
    PLATFORM_CLASS(LexingProcessor, dal::TMyScriptProcessor)

    explicit LexingProcessor(dal::TDAScript* owner) : dal::TMyScriptProcessor(owner) {}

protected:
    bool CanPassPlainBody(int) override { return false; }
};

class LexingScript : public dal::TMyScript {
    PLATFORM_CLASS(LexingScript, dal::TMyScript)

    using dal::TMyScript::TMyScript;

protected:
    dal::TDAScriptProcessorClass GetProcessorClass() override {
        return dal::TDAScriptProcessorClass::Of<LexingProcessor>();
    }
};

struct Run {
    std::unique_ptr<dal::TMyConnection> connection;
    std::unique_ptr<dal::TMyScript> script;
    std::vector<String> handed;

    explicit Run(uint8_t mode, bool lexing = false) {
        connection.reset(platform::Create<dal::TMyConnection>());
        if (lexing)
            script.reset(platform::Create<LexingScript>());
        else
            script.reset(platform::Create<dal::TMyScript>());
        script->SetConnection(connection.get());
        script->SetNoPreconnect(true);
        if (mode & DollarDelimiter) script->SetDelimiter(u"$$");
        script->SetBeforeExecute([this](platform::TObject*, String& sql, bool& omit) {
            handed.push_back(sql);
            omit = true;
        });
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::TInput input(data, size);
    const uint8_t mode = input.Byte();

    // Runs a script, keeping the message of the library error it may end in.
    auto runKeepingError = [](Run& r, const auto& execute, String& error) {
        return fuzz::LibraryErrorsOnly([&] {
            try {
                execute(r);
            } catch (const platform::Exception& e) {
                error = e.Message();
                throw;
            }
        });
    };
    // The lexer alone must hand over the same statements and end in the same error.
    auto checkAgainstLexing = [&](const Run& run, bool ran, const String& error,
                                  const auto& execute) {
        Run lexing(mode, true);
        String lexingError;
        const bool lexed = runKeepingError(lexing, execute, lexingError);
        if (lexed != ran || lexing.handed != run.handed || lexingError != error)
            fuzz::Fail("the plain scan of statement bodies split differently from the lexer");
    };

    if (mode & StreamMode) {
        const std::vector<uint8_t> bytes = input.Rest();
        auto execute = [&bytes](Run& r) {
            platform::TBytesStream stream(bytes);
            r.script->ExecuteStream(&stream);
        };
        Run run(mode);
        String error;
        const bool ran = runKeepingError(run, execute, error);
        if (run.connection->GetConnected()) fuzz::Fail("a script run connected");
        checkAgainstLexing(run, ran, error, execute);
        return 0;
    }

    const std::string bytes(reinterpret_cast<const char*>(input.RestData()), input.RestSize());
    String text;
    if (!fuzz::LibraryErrorsOnly([&] { text = platform::Utf8ToUtf16(bytes); })) return 0;
    // Macro references are expanded in a run but not in the collection.
    if (text.find(dal::MacroChar) != String::npos) return 0;

    auto execute = [&text](Run& r) {
        r.script->GetSQL().SetText(text);
        r.script->Execute();
    };
    Run run(mode);
    String error;
    const bool ran = runKeepingError(run, execute, error);
    checkAgainstLexing(run, ran, error, execute);
    if (!ran) return 0;
    if (run.connection->GetConnected()) fuzz::Fail("a script run connected");
    if (run.script->GetDelimiter() != ((mode & DollarDelimiter) ? u"$$" : u";"))
        fuzz::Fail("the run changed the script's delimiter");

    Run listed(mode);
    listed.script->GetSQL().SetText(text);
    dal::TDAStatements* statements = nullptr;
    if (!fuzz::LibraryErrorsOnly([&] { statements = &listed.script->GetStatements(); }))
        fuzz::Fail("the collection failed where the run did not");
    if (statements->Count() != int(run.handed.size()))
        fuzz::Fail("the collection and the run split differently");
    const platform::TStringList& lines = listed.script->GetSQL();
    for (int i = 0; i < statements->Count(); ++i) {
        dal::TDAStatement* statement = statements->Items(i);
        if (statement->GetStartLine() < 0 || statement->GetEndLine() >= lines.Count() ||
            statement->GetStartLine() > statement->GetEndLine())
            fuzz::Fail("a statement's lines lie outside the text");
        if (statement->GetSQL() != run.handed[i]) {
            const String listedSql = statement->GetSQL();
            size_t at = 0;
            while (at < listedSql.size() && at < run.handed[i].size() &&
                   listedSql[at] == run.handed[i][at])
                ++at;
            std::fprintf(stderr, "collection: [%s]\nrun:        [%s]\nfirst difference at %zu\n",
                         platform::Utf16ToUtf8(listedSql).c_str(),
                         platform::Utf16ToUtf8(run.handed[i]).c_str(), at);
            fuzz::Fail("a statement's place does not cut out the SQL that was handed over");
        }
    }
    return 0;
}
