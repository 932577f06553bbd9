// libFuzzer target: the texts of stored routines and statements the MySQL command reads. A
// CREATE text gives a parameter text and a RETURNS type taken from it; a parameter list is
// read or refused with an error naming what does not fit; a statement limited to no rows
// keeps the whole of its text. The first byte picks the parts the rest goes to.

#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "mysql/MyClasses.h"

namespace {

using platform::String;

void CheckDeclaration(const String& text) {
    fuzz::LibraryErrorsOnly([&] {
        const dal::TMyParamBlockResult block = dal::ParseRoutineDeclaration(text);
        if (text.find(block.Params) == String::npos) fuzz::Fail("parameters not from the text");
        if (text.find(block.Returns) == String::npos) fuzz::Fail("a type not from the text");
    });
}

void CheckParamList(const String& text, bool isResult) {
    std::unique_ptr<dal::TMySQLCommand> command(platform::Create<dal::TMySQLCommand>());
    dal::TParamInfos infos;
    fuzz::LibraryErrorsOnly([&] {
        dal::ParseParamList(text, isResult, command.get(), infos, isResult);
        if (size_t(command->GetParams().Count()) != infos.size())
            fuzz::Fail("a parameter without its descriptor");
    });
}

void CheckLimitZero(const String& sql) {
    fuzz::LibraryErrorsOnly([&] {
        const String described = dal::AddLimitZero(sql);
        // Text is only added, or a number's digits replaced: every other character stays, in
        // its order.
        size_t at = 0;
        for (const char16_t c : sql) {
            if (c >= u'0' && c <= u'9') continue;
            at = described.find(c, at);
            if (at == String::npos) fuzz::Fail("the statement lost text");
            ++at;
        }
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::TInput input(data, size);
    const uint8_t mode = input.Byte();
    // Every byte one character, so that control characters and Latin-1 letters reach the lexer.
    String text;
    text.reserve(input.RestSize());
    for (size_t i = 0; i < input.RestSize(); ++i) text += char16_t(input.RestData()[i]);
    CheckDeclaration(text);
    CheckLimitZero(text);
    if (mode & 1) CheckParamList(text, (mode & 2) != 0);
    return 0;
}
