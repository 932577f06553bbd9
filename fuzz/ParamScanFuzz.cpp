// libFuzzer target: the driver command's parameter scan over any text. Every placeholder it
// records stands on a "?" of the parsed text, in order, with a descriptor of its own while
// the scan makes descriptors; a text without a colon comes back as it was; the statement type
// and the rename form never fail with anything but the library's errors. The first byte
// picks the settings, the rest is the text in UTF-8.

#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "driver/CRAccess.h"
#include "platform/TextConvert.h"

namespace {

using platform::String;

constexpr uint8_t ScanOff = 0x01;
constexpr uint8_t LabelsBeforeKeywords = 0x02;

class ScanCommand;

class ScanCommandClass : public dal::TCRCommandClassOf<ScanCommand> {
public:
    const dal::TSQLParserClass* GetParserClass() const override { return dal::TSQLParser::Class(); }
};

class ScanCommand : public dal::TCRCommand {
    PLATFORM_CLASS(ScanCommand, dal::TCRCommand)

    const dal::TCRCommandBaseClass* CommandClass() const override {
        static const ScanCommandClass commandClass;
        return &commandClass;
    }
    bool GetPrepared() override { return false; }
    void Execute() override {}
    dal::TCursorState GetCursorState() override { return dal::csInactive; }
    void SetCursorState(dal::TCursorState) override {}
    String CreateProcCall(const String&, bool, bool) override { return String(); }
    bool IsLabelSyntax(int code, int) override { return labels && code >= 100; }

    bool labels = false;
};

void CheckPlaceholders(ScanCommand& command, bool scanning) {
    const String& sql = command.GetSQL();
    dal::TDAParamsInfo& infos = command.GetParamsInfo();
    if (scanning && infos.Count() != command.GetParams().Count())
        fuzz::Fail("a placeholder without a descriptor of its own");
    int32_t previous = 0;
    for (int i = 0; i < infos.Count(); ++i) {
        const dal::TDAParamInfo* info = infos.GetItem(i);
        if (info->StartPosition <= previous) fuzz::Fail("placeholders out of order");
        if (info->EndPosition != info->StartPosition + 1)
            fuzz::Fail("a placeholder is not one character");
        if (size_t(info->StartPosition) > sql.size() ||
            sql[size_t(info->StartPosition - 1)] != u'?')
            fuzz::Fail("a placeholder does not stand on a question mark");
        if (scanning && info->ParamRef != command.GetParams().GetItems(i))
            fuzz::Fail("a placeholder names another descriptor");
        previous = info->StartPosition;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::TInput input(data, size);
    const uint8_t mode = input.Byte();
    const std::string bytes(reinterpret_cast<const char*>(input.RestData()), input.RestSize());
    String text;
    if (!fuzz::LibraryErrorsOnly([&] { text = platform::Utf8ToUtf16(bytes); })) return 0;

    std::unique_ptr<ScanCommand> command(platform::Create<ScanCommand>());
    command->labels = mode & LabelsBeforeKeywords;
    const bool scanning = !(mode & ScanOff);
    if (!scanning) {
        // Descriptors from an earlier text, which the placeholders of this one reuse in order.
        command->SetSQL(u"SELECT :a, :b");
        command->SetProp(dal::prScanParams, false);
    }
    if (!fuzz::LibraryErrorsOnly([&] { command->SetSQL(text); })) return 0;
    CheckPlaceholders(*command, scanning);
    if (text.find(u':') == String::npos &&
        (command->GetSQL() != text || command->GetParamsInfo().Count() != 0 ||
         command->GetParsedSQLType() != dal::qtUnparsed))
        fuzz::Fail("a text without a colon was changed");

    fuzz::LibraryErrorsOnly([&] { command->IsValidBatchSQL(); });
    fuzz::LibraryErrorsOnly([&] { command->ParseSQLType(); });
    const int descriptors = command->GetParams().Count();
    fuzz::LibraryErrorsOnly([&] {
        command->ParseSQL(text, nullptr, u":OLD_");
        if (command->GetParams().Count() != descriptors || command->GetParamsInfo().Count() != 0)
            fuzz::Fail("the rename form touched the descriptors or recorded placeholders");
    });
    return 0;
}
