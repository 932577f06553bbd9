#include "club/uBikes.h"

#include "club/uDM.h"
#include "club/uDialogControls.h"
#include "club/uMain.h"

namespace club {

using dialog::DesignHeight;
using dialog::DesignWidth;
using dialog::Left;
using dialog::RowStep;

TfBikes* fBikes = nullptr;

namespace {

constexpr int MakeDropDownRows = 15;

}  // namespace

TfBikes::TfBikes(platform::TComponent* owner) : platform::gui::TForm(owner) {
    SetName(u"fBikes");
    SetCaption(u"Bikes");
    SetBounds(0, 0, DesignWidth, DesignHeight);
    int top = 24;
    dbeName = dialog::Edit(this, u"Name", u"MemName", Left, top, 400);
    dbeName->SetName(u"dbeName");
    dbeName->SetReadOnly(true);
    dblcMake = dialog::Lookup(this, u"Make", u"Make", u"BikeMake", Left, top += RowStep);
    dblcMake->SetDropDownRows(MakeDropDownRows);
    dialog::Edit(this, u"Model", u"Model", Left, top += RowStep);
    dialog::Edit(this, u"Year", u"Year", Left, top += RowStep, 100);
    dialog::Edit(this, u"Size", u"Size", Left, top += RowStep, 100);
    dblcRaceClass =
        dialog::Lookup(this, u"Race Class", u"RaceClass", u"RaceClassName", Left, top += RowStep);
    bUpdate = dialog::UpdateButton(this, u"Update", Left, top += RowStep + 16);
    LinkData();
    OnCreate = [this](platform::TObject*) { ScaleForm(this, 0.3, 0.4); };
    OnShow = [this](platform::TObject* sender) { FormShow(sender); };
    OnClose = [this](platform::TObject* sender, platform::gui::TCloseAction& action) {
        FormClose(sender, action);
    };
}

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
    dialog::BeginEdit(bikes);
    if (bikes.GetState() == platform::dsEdit)
        bikes.FieldByName(u"MemName")
            ->SetAsString(dm->tblMaster->FieldByName(u"MemName")->GetAsString());
}

void TfBikes::FormClose(platform::TObject*, platform::gui::TCloseAction&) {
    dialog::PostIfEditing(*dm->tblBikesMem);
    dm->tblBikesMem->Refresh();
}

}  // namespace club
