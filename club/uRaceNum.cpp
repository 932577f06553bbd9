/*
 * Fills the whole window with a grid of race numbers, names and Address3 values taken from
 * dsMemRaceNo.
 */
#include "club/uRaceNum.h"

#include "club/uDM.h"
#include "club/uMain.h"

namespace club {

TfRaceNumb* fRaceNumb = nullptr;

namespace {

constexpr int DesignWidth = 800;
constexpr int DesignHeight = 600;

}  // namespace

TfRaceNumb::TfRaceNumb(platform::TComponent* owner) : platform::gui::TForm(owner) {
    SetName(u"fRaceNumb");
    SetCaption(u"Race Numbers");
    SetBounds(0, 0, DesignWidth, DesignHeight);
    dbgRaceNo = platform::Create<gui::TDBGrid>(this);
    dbgRaceNo->SetName(u"dbgRaceNo");
    dbgRaceNo->SetBounds(0, 0, DesignWidth, DesignHeight);
    dbgRaceNo->AddColumn(u"RaceNo");
    dbgRaceNo->AddColumn(u"MemName");
    dbgRaceNo->AddColumn(u"Address3");
    // The source is set only here, so dm must exist before this form is created for the grid to
    // show rows.
    if (dm) dbgRaceNo->SetDataSource(dm->dsMemRaceNo);
    // Sized again on every show: the screen may have changed since.
    OnShow = [this](platform::TObject*) { ScaleForm(this, 0.9, 0.3); };
}

}  // namespace club
