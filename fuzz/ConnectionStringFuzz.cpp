// libFuzzer target: connection strings over any text. The parser answers bad text with the
// library's errors only; pairs whose keys the parser can read back survive being written
// with quoted values and parsed again; and a text a MySQL connection accepts reads back as a
// text that a second connection accepts and reads back unchanged.

#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "components/access/CRConnectionString.h"
#include "components/mysql/ZoViridi.h"
#include "platform/TextConvert.h"

namespace {

using platform::String;

constexpr uint8_t ThroughConnection = 0x01;

// Keys made of these characters read back as written.
bool PlainKey(const String& key) {
    for (char16_t ch : key)
        if (ch < u' ' || ch == u'"' || ch == u'\'' || ch == u'/' || ch == u';' || ch == u'=')
            return false;
    return true;
}

void CheckPairsRoundTrip(const dal::TConnectionStringPairs& pairs) {
    String text;
    for (const dal::TConnectionStringPair& pair : pairs) {
        if (!PlainKey(pair.Name)) return;
        if (!text.empty()) text += u';';
        text += pair.Name + u"=" + dal::QuoteConnectionStringValue(pair.Value);
    }
    dal::TConnectionStringPairs again;
    if (!fuzz::LibraryErrorsOnly([&] { again = dal::ParseConnectionString(text, true); }))
        fuzz::Fail("written pairs were refused");
    if (again.size() != pairs.size()) fuzz::Fail("written pairs read back in another count");
    for (size_t i = 0; i < pairs.size(); ++i)
        if (again[i].Name != pairs[i].Name || again[i].Value != pairs[i].Value)
            fuzz::Fail("a written pair read back changed");
}

std::unique_ptr<dal::TMyConnection> NewConnection() {
    return std::unique_ptr<dal::TMyConnection>(platform::Create<dal::TMyConnection>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::TInput input(data, size);
    const uint8_t mode = input.Byte();
    const std::string bytes(reinterpret_cast<const char*>(input.RestData()), input.RestSize());
    String text;
    if (!fuzz::LibraryErrorsOnly([&] { text = platform::Utf8ToUtf16(bytes); })) return 0;

    if (!(mode & ThroughConnection)) {
        dal::TConnectionStringPairs pairs;
        if (fuzz::LibraryErrorsOnly([&] { pairs = dal::ParseConnectionString(text, true); }))
            CheckPairsRoundTrip(pairs);
        return 0;
    }

    auto first = NewConnection();
    if (!fuzz::LibraryErrorsOnly([&] { first->SetConnectString(text); })) {
        // A refused text leaves the defaults in place.
        if (!first->GetConnectString().empty()) fuzz::Fail("a refused text changed settings");
        return 0;
    }
    const String written = first->GetConnectString();
    auto second = NewConnection();
    if (!fuzz::LibraryErrorsOnly([&] { second->SetConnectString(written); }))
        fuzz::Fail("a written connection string was refused");
    if (second->GetConnectString() != written) fuzz::Fail("a written connection string changed");
    return 0;
}
