/*
 * Shows the transponder table in a grid and passes a double-clicked row on to the race-fee dialog.
 * The form builds its grid in the constructor, binds it to the data module when shown, and closes
 * itself after a pick.
 */
#include "club/uTransponders.h"

#include "club/uDM.h"
#include "club/uFeesEvent.h"

namespace club {

TfTransponders* fTransponders = nullptr;

namespace {

constexpr int DesignWidth = 800;
constexpr int DesignHeight = 600;

}  // namespace

TfTransponders::TfTransponders(platform::TComponent* owner) : platform::gui::TForm(owner) {
    SetName(u"fTransponders");
    SetCaption(u"Transponders");
    SetBounds(0, 0, DesignWidth, DesignHeight);
    dbgTransponders = platform::Create<platform::gui::TDBGrid>(this);
    dbgTransponders->SetParent(this);
    dbgTransponders->SetName(u"dbgTransponders");
    // Leaves a margin of 8 on each side: the grid is 784 by 584.
    dbgTransponders->SetBounds(8, 8, DesignWidth - 16, DesignHeight - 16);
    for (const char16_t* field : {u"TranCode", u"MemName", u"LastUsed", u"Comment"})
        dbgTransponders->AddColumn(field);
    dbgTransponders->OnDblClick = [this](platform::TObject* sender) {
        dbgTranspondersDblClick(sender);
    };
    OnShow = [this](platform::TObject*) {
        // Bound on each show, not at construction, so the form can be created before the data
        // module.
        if (dm) dbgTransponders->SetDataSource(dm->dsTransponders);
    };
}

void TfTransponders::dbgTranspondersDblClick(platform::TObject*) {
    // A grid without a current row picks nothing.
    if (!dm || !dm->tblTransponders->GetActive() || dm->tblTransponders->GetRecordCount() == 0)
        return;
    // The pick is handed over before Close, while the grid's row is still the chosen one.
    fFeesEvent->TransponderPicked();
    Close();
}

}  // namespace club
