/*
 * Lays out the dialog for one event and ties it to the data module, which must exist by the time
 * the form is shown. Showing links the edits and puts the current row of tblEventsSeries into edit
 * mode; closing posts that row and then has the events read again.
 */
#include "club/uEvents.h"

#include "club/uDM.h"
#include "club/uDialogControls.h"
#include "club/uMain.h"

namespace club {

using dialog::Left;
using dialog::RowStep;

TfEvents* fEvents = nullptr;

namespace {

// 0.5 x 0.5 of a 1280 x 800 screen.
constexpr int DesignWidth = 640;
constexpr int DesignHeight = 400;

}  // namespace

TfEvents::TfEvents(platform::TComponent* owner) : platform::gui::TForm(owner) {
    SetName(u"fEvents");
    SetCaption(u"Events");
    SetBounds(0, 0, DesignWidth, DesignHeight);
    int top = 12;
    dbeSeriesName = dialog::Edit(this, u"Series Name", u"SeriesName", Left, top, 300);
    dbeSeriesName->SetName(u"dbeSeriesNameOfSeries");
    dbeSeriesName->SetReadOnly(true);
    dialog::Edit(this, u"Event Name", u"EventName", Left, top += RowStep, 300);
    dialog::Edit(this, u"Date", u"Dat", Left, top += RowStep, 120);
    dialog::Edit(this, u"Steward", u"Steward", Left, top += RowStep);
    dialog::Edit(this, u"Starter", u"Starter", Left, top += RowStep);
    dialog::Edit(this, u"Venue", u"Venue", Left, top += RowStep);
    dialog::Edit(this, u"State", u"EventState", Left, top += RowStep, 60);
    // Shares the State row, as top is unchanged: that edit ends at 140 + 60 = 200 and this starts
    // at 12 + 200 = 212.
    dialog::Label(this, u"Created 0, Active 1 ,Archive 2", Left + 200, top, 300);
    bUpdate = dialog::UpdateButton(this, u"Update", Left, top += RowStep + 16);
    LinkData();
    OnCreate = [this](platform::TObject*) { ScaleForm(this, 0.5, 0.5); };
    OnShow = [this](platform::TObject* sender) { FormShow(sender); };
    OnClose = [this](platform::TObject* sender, platform::gui::TCloseAction& action) {
        FormClose(sender, action);
    };
}

void TfEvents::LinkData() {
    // Without a data module the constructor leaves the edits unlinked; FormShow links them later.
    if (!dm) return;
    for (int i = 0; i < ComponentCount(); ++i) {
        if (auto* edit = dynamic_cast<platform::gui::TDBEdit*>(Components(i)))
            edit->SetDataSource(dm->dsEventsSeries);
    }
    // Must follow the loop, which has just linked this edit to the event as well.
    dbeSeriesName->SetDataSource(dm->dsSeriesClub);
}

void TfEvents::FormShow(platform::TObject*) {
    LinkData();
    dialog::BeginEdit(*dm->tblEventsSeries);
}

void TfEvents::FormClose(platform::TObject*, platform::gui::TCloseAction&) {
    // Runs however the dialog is closed, not just by Update; if the post raises, the events are
    // not read again.
    dialog::PostIfEditing(*dm->tblEventsSeries);
    ReadEventsAgain(*dm);
}

}  // namespace club
