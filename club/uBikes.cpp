/*
 * Shows and edits the bike row of the current rider. The constructor lays out the controls and
 * hooks the events; LinkData ties the controls to the data module, once at construction and again
 * on each show. Showing the dialog starts an edit of the bikes table, and closing it posts the
 * edit and re-reads the table.
 */
#include "club/uBikes.h"

#include "club/uDM.h"
#include "club/uDialogControls.h"
#include "club/uMain.h"

namespace club {

TfBikes* fBikes = nullptr;

namespace {

constexpr int MakeDropDownRows = 15;
// Laid out at the size the dialog takes on a 1280 x 800 screen (0.4 x 0.3 of it), so that
// scaling never makes a row lower than its text; Year and Size share a row.
constexpr int DesignWidth = 512;
constexpr int DesignHeight = 240;
constexpr int Left = 12;
constexpr int Top = 12;
constexpr int RowStep = 36;
constexpr int SecondColumn = 264;

}  // namespace

TfBikes::TfBikes(platform::TComponent* owner) : platform::gui::TForm(owner) {
    SetName(u"fBikes");
    SetCaption(u"Bikes");
    SetBounds(0, 0, DesignWidth, DesignHeight);
    // Each row adds RowStep to top: Name is at 12, Make at 48, Model at 84, Year and Size at 120,
    // Race Class at 156 and the button at 196, which fits the design height of 240.
    int top = Top;
    dbeName = dialog::Edit(this, u"Name", u"MemName", Left, top, 360);
    dbeName->SetName(u"dbeName");
    dbeName->SetReadOnly(true);
    dblcMake = dialog::Lookup(this, u"Make", u"Make", u"BikeMake", Left, top += RowStep, 240);
    dblcMake->SetDropDownRows(MakeDropDownRows);
    dialog::Edit(this, u"Model", u"Model", Left, top += RowStep, 240);
    dialog::Edit(this, u"Year", u"Year", Left, top += RowStep, 100);
    dialog::Edit(this, u"Size", u"Size", SecondColumn, top, 100);
    dblcRaceClass = dialog::Lookup(this, u"Race Class", u"RaceClass", u"RaceClassName", Left,
                                   top += RowStep, 240);
    bUpdate = dialog::UpdateButton(this, u"Update", Left, top += RowStep + 4);
    LinkData();
    OnCreate = [this](platform::TObject*) { ScaleForm(this, 0.3, 0.4); };
    OnShow = [this](platform::TObject* sender) { FormShow(sender); };
    OnClose = [this](platform::TObject* sender, platform::gui::TCloseAction& action) {
        FormClose(sender, action);
    };
}

// Without a data module this does nothing, which lets the form be built first and linked when
// shown. The loop may also reach dbeName, so its own source, the rider's table, has to be set
// after it.
void TfBikes::LinkData() {
    if (!dm) return;
    for (int i = 0; i < ComponentCount(); ++i) {
        auto* edit = dynamic_cast<platform::gui::TDBEdit*>(Components(i));
        if (edit) edit->SetDataSource(dm->dsBikesMem);
    }
    dbeName->SetDataSource(dm->dsMaster);
    dblcMake->SetDataSource(dm->dsBikesMem);
    dblcMake->SetListSource(dm->dsBikeMake);
    dblcRaceClass->SetDataSource(dm->dsBikesMem);
    dblcRaceClass->SetListSource(dm->dsRaceClassesClub);
}

void TfBikes::FormShow(platform::TObject*) {
    LinkData();
    platform::TDataSet& bikes = *dm->tblBikesMem;
    // The row must be in edit state before a field is written. The rider's name is then copied
    // into the bike row's own MemName column, which dbeName does not show.
    dialog::BeginEdit(bikes);
    if (bikes.GetState() == platform::dsEdit)
        bikes.FieldByName(u"MemName")
            ->SetAsString(dm->tblMaster->FieldByName(u"MemName")->GetAsString());
}

void TfBikes::FormClose(platform::TObject*, platform::gui::TCloseAction&) {
    // The edit is posted before the refresh, which reads the rows again.
    dialog::PostIfEditing(*dm->tblBikesMem);
    dm->tblBikesMem->Refresh();
}

}  // namespace club
