/*
 * Builds the incident dialog in code and edits the current row of dm's tblIncidentMem through it.
 * Showing the form puts that row in edit state and loads its date into the picker, picker events
 * write the date back, and closing derives the summary from the notes and posts. The table must
 * therefore stand on the wanted row before the form is shown.
 */
#include "club/uIncident.h"

#include "club/uDM.h"
#include "platform/DateUtils.h"

namespace club {

TfIncident* fIncident = nullptr;

namespace {

constexpr int DesignWidth = 800;
constexpr int DesignHeight = 600;

}  // namespace

TfIncident::TfIncident(platform::TComponent* owner) : platform::gui::TForm(owner) {
    namespace gui = platform::gui;
    SetName(u"fIncident");
    SetCaption(u"Incident");
    SetBounds(0, 0, DesignWidth, DesignHeight);
    auto* dateLabel = platform::Create<gui::TLabel>(this);
    dateLabel->SetCaption(u"Date");
    dateLabel->SetBounds(8, 8, 80, 24);
    dtpIncident = platform::Create<gui::TDateTimePicker>(this);
    dtpIncident->SetName(u"dtpIncident");
    dtpIncident->SetBounds(90, 8, 160, 24);
    dtpIncident->OnExit = [this](platform::TObject* sender) { dtpIncidentExit(sender); };
    // Leaving the picker stores its date too, so a suggested date that the user accepts unchanged
    // still reaches the row.
    dtpIncident->OnChange = [this](platform::TObject* sender) { dtpIncidentExit(sender); };
    auto* notesLabel = platform::Create<gui::TLabel>(this);
    notesLabel->SetCaption(u"Notes");
    notesLabel->SetBounds(8, 40, 80, 24);
    dbmNotes = platform::Create<gui::TDBMemo>(this);
    dbmNotes->SetName(u"dbmNotes");
    dbmNotes->SetDataField(u"Notes");
    dbmNotes->SetBounds(90, 40, DesignWidth - 100, DesignHeight - 100);
    if (dm) dbmNotes->SetDataSource(dm->dsIncidentMem);
    bUpdate = platform::Create<gui::TButton>(this);
    bUpdate->SetName(u"bUpdate");
    bUpdate->SetCaption(u"Update");
    bUpdate->SetBounds(8, DesignHeight - 44, 100, 30);
    // The button only closes; the saving is in FormClose.
    bUpdate->OnClick = [this](platform::TObject*) { Close(); };
    OnShow = [this](platform::TObject* sender) { FormShow(sender); };
    OnClose = [this](platform::TObject* sender, gui::TCloseAction& action) {
        FormClose(sender, action);
    };
}

void TfIncident::FormShow(platform::TObject*) {
    platform::TDataSet& incident = *dm->tblIncidentMem;
    incident.Edit();
    platform::TField* dat = incident.FieldByName(u"Dat");
    if (dat->GetIsNull())
        dtpIncident->SetDate(platform::Date());
    else
        dtpIncident->SetDate(dat->GetAsDateTime());
}

void TfIncident::dtpIncidentExit(platform::TObject*) {
    platform::TDataSet& incident = *dm->tblIncidentMem;
    // Picker events may come while the row is not being edited, and a field write needs edit
    // state.
    if (incident.GetState() != platform::dsEdit) return;
    incident.FieldByName(u"Dat")->SetAsDateTime(dtpIncident->GetDate());
}

void TfIncident::FormClose(platform::TObject*, platform::gui::TCloseAction&) {
    platform::TDataSet& incident = *dm->tblIncidentMem;
    if (incident.GetState() != platform::dsEdit) return;
    // The memo's text reaches the field before the summary is taken from it.
    incident.UpdateRecord();
    platform::TField* summary = incident.FieldByName(u"Summary");
    String first = incident.FieldByName(u"Notes")->GetAsString();
    // Without a line break find_first_of gives npos and substr keeps the whole text;
    // "Fell\r\nAnkle hurt" gives "Fell", and notes that begin with a break give an empty summary.
    first = first.substr(0, first.find_first_of(u"\r\n"));
    // The column holds so many characters; the whole text stays in the notes.
    if (summary->GetSize() > 0 && static_cast<int>(first.size()) > summary->GetSize())
        first.resize(summary->GetSize());
    summary->SetAsString(first);
    // Posting ends the edit state, so a further FormClose returns at the state check.
    incident.Post();
}

}  // namespace club
