// libFuzzer target: macro scan and expansion over any text, and the legacy macro entry
// over any bytes. The first byte picks the lexer and which half runs. Scanning a text twice
// changes nothing the second time; a text without the macro character expands to itself;
// the legacy entry answers bad bytes with the library's errors only and never changes the
// collection's names or count.

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "components/access/DBAccessMacros.h"
#include "mysql/MyParser.h"
#include "platform/Streams.h"
#include "platform/TextConvert.h"

namespace {

using platform::String;

constexpr uint8_t UseMySQLLexer = 0x01;
constexpr uint8_t ReadLegacyEntry = 0x02;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::TInput input(data, size);
    const uint8_t mode = input.Byte();
    dal::TMacros macros;
    if (mode & UseMySQLLexer) macros.SetParserClass(dal::TMyParser::Class());

    if (mode & ReadLegacyEntry) {
        macros.Scan(u"SELECT &A, &B FROM &C");
        platform::TBytesStream stream(input.Rest());
        fuzz::LibraryErrorsOnly([&] { macros.ReadBinaryData(stream); });
        if (macros.Count() != 3 || macros.Items(0)->Name() != u"A" ||
            macros.Items(2)->Name() != u"C")
            fuzz::Fail("the legacy entry changed the macros held");
        return 0;
    }

    const std::string bytes(reinterpret_cast<const char*>(input.RestData()), input.RestSize());
    String text;
    if (!fuzz::LibraryErrorsOnly([&] { text = platform::Utf8ToUtf16(bytes); })) return 0;
    if (!fuzz::LibraryErrorsOnly([&] { macros.Scan(text); })) return 0;
    int changes = 0;
    platform::TPersistent owner;
    dal::TMacros again(&owner);
    again.SetParserClass(macros.ParserClass());
    again.Assign(&macros);
    again.SetOnChanged([&](dal::TMacro*) { ++changes; });
    fuzz::LibraryErrorsOnly([&] { again.Scan(text); });
    if (changes != 0) fuzz::Fail("a second scan of the same text changed the macros");

    for (int i = 0; i < macros.Count(); ++i) macros.Items(i)->SetValue(u"v");
    String expanded = text;
    fuzz::LibraryErrorsOnly([&] { macros.Expand(expanded); });
    if (text.find(dal::MacroChar) == String::npos && expanded != text)
        fuzz::Fail("a text without the macro character was changed");
    return 0;
}
