#include "club/uMemoList.h"

#include <cmath>
#include <string>
#include <string_view>

#include "club/uDM.h"
#include "platform/Lists.h"
#include "platform/Streams.h"
#include "platform/TextConvert.h"
#include "platform/gui/Boxes.h"

namespace club {

namespace gui = platform::gui;

TfMemoList* fMemoList = nullptr;

namespace {

constexpr int DesignWidth = 800;
constexpr int DesignHeight = 600;
constexpr int ButtonHeight = 30;
constexpr int ButtonWidth = 100;
constexpr int Gap = 8;

constexpr char16_t LineFeed = 10;
constexpr char16_t CarriageReturn = 13;
constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";
const char16_t* const ExportFilter = u"CSV files (*.csv);;All files (*)";

}  // namespace

TfMemoList::TfMemoList(platform::TComponent* owner) : gui::TForm(owner) {
    SetName(u"fMemoList");
    SetCaption(u"Lists");
    SetBounds(0, 0, DesignWidth, DesignHeight);
    SetBorderIcons(gui::biSystemMenu | gui::biMinimize);

    mMemo = platform::Create<gui::TMemo>(this);
    mMemo->SetParent(this);
    mMemo->SetName(u"mMemo");
    mMemo->SetBounds(0, 0, DesignWidth, DesignHeight - ButtonHeight - 2 * Gap);
    mMemo->SetScrollBars(gui::ssBoth);

    bExport = platform::Create<gui::TButton>(this);
    bExport->SetParent(this);
    bExport->SetName(u"bExport");
    bExport->SetCaption(u"Export");
    bExport->SetBounds(Gap, DesignHeight - ButtonHeight - Gap, ButtonWidth, ButtonHeight);
    bExport->OnClick = [this](platform::TObject* sender) { bExportClick(sender); };

    Printer = platform::Create<gui::TPrinterSetupDialog>(this);
    Printer->SetName(u"Printer");

    OnCreate = [this](platform::TObject*) {
        SetBounds(static_cast<int>(std::nearbyint((gui::Screen().GetWidth() - GetWidth()) / 2.0)),
                  static_cast<int>(std::nearbyint((gui::Screen().GetHeight() - GetHeight()) / 2.0)),
                  GetWidth(), GetHeight());
    };
}

void TfMemoList::Clear() {
    mMemo->ClearLines();
}

void TfMemoList::AddLine(const String& line) {
    mMemo->AddLine(line);
}

void TfMemoList::AddText(const String& text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(LineFeed, start);
        String line = text.substr(start, end == String::npos ? String::npos : end - start);
        if (!line.empty() && line.back() == CarriageReturn) line.pop_back();
        AddLine(line);
        if (end == String::npos) break;
        start = end + 1;
    }
}

std::vector<String> TfMemoList::Lines() const {
    return mMemo->GetLines();
}

void TfMemoList::SetReportFont(const String& fontName) {
    mMemo->SetFontName(fontName);
}

void TfMemoList::bExportClick(platform::TObject* /*sender*/) {
    String eventName;
    // The event selected on the Events or Registration tab, when there is one.
    if (dm != nullptr && dm->tblEventsYearClub->GetActive() && !dm->tblEventsYearClub->IsEmpty())
        eventName = dm->tblEventsYearClub->FieldByName(u"EventName")->GetAsString();
    Export(ExportFileName(eventName));
}

String TfMemoList::ExportFileName(const String& eventName) {
    return eventName.substr(0, eventName.find(u'/')) + u".csv";
}

void TfMemoList::Export(const String& fileName) {
    String chosen = fileName;
    // A cancelled dialog has no file to write to: the lines stay in the window.
    if (!gui::PromptSaveFileName(chosen, ExportFilter)) return;
    // Plain text as the office's other programs read it: the process code page, CR LF.
    String text;
    for (const String& line : Lines()) text += line + u"\r\n";
    platform::AnsiString bytes = platform::UnicodeToAnsi(text);
    // A letter the code page lacks (a macron, a Polish or Greek name) would come out as "?":
    // such a list is written as UTF-8 behind its byte-order mark, which the readers of these
    // lists recognise, and loses nothing.
    if (platform::AnsiToUnicode(bytes) != text)
        bytes = std::string(Utf8Bom) + platform::Utf16ToUtf8(text);
    platform::TFileStream file(chosen, platform::fmCreate);
    file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    Close();
}

void TfMemoList::PrintLines() {
    Printer->Execute();
    gui::Printer().PrintLines(Lines());
}

}  // namespace club
