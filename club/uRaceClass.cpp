/*
 * Edits the current row of tblRaceClassesClub. The controls are bound to its data source, FormShow
 * starts the edit, and FormClose posts it and brings the grid in the main window up to date.
 */
#include "club/uRaceClass.h"

#include "club/uDM.h"
#include "club/uDialogControls.h"
#include "club/uMain.h"

namespace club {

using dialog::Left;
using dialog::RowStep;

TFRaceClass* FRaceClass = nullptr;

namespace {

// 0.4 x 0.5 of a 1280 x 800 screen.
constexpr int DesignWidth = 512;
constexpr int DesignHeight = 400;
constexpr int MemoWidth = 340;
constexpr int MemoHeight = 80;
constexpr int MemoStep = MemoHeight + 8;

}  // namespace

TFRaceClass::TFRaceClass(platform::TComponent* owner) : platform::gui::TForm(owner) {
    SetName(u"FRaceClass");
    SetCaption(u"Race Classes");
    SetBounds(0, 0, DesignWidth, DesignHeight);
    int top = 12;
    dialog::Edit(this, u"Race  Class", u"RaceClassName", Left, top);
    // "top += RowStep" moves down a row and passes the new position in one step, so the order of
    // these calls is the order on screen. After a memo the step is MemoStep, 88, to clear its
    // height.
    dialog::Edit(this, u"Up to Year", u"Year", Left, top += RowStep, 100);
    dialog::Memo(this, u"Description", u"Description", Left, top += RowStep, MemoWidth, MemoHeight);
    dialog::Memo(this, u"Notes", u"Notes", Left, top += MemoStep, MemoWidth, MemoHeight);
    dialog::Edit(this, u"Colours", u"Colours", Left, top += MemoStep, 300);
    dialog::Edit(this, u"VZT Pages", u"VZTPages", Left, top += RowStep, 300);
    bUpdate = dialog::UpdateButton(this, u"Update", Left, top += RowStep + 16);
    LinkData();
    OnCreate = [this](platform::TObject*) { ScaleForm(this, 0.5, 0.4); };
    OnShow = [this](platform::TObject* sender) { FormShow(sender); };
    OnClose = [this](platform::TObject* sender, platform::gui::TCloseAction& action) {
        FormClose(sender, action);
    };
}

// Finds the controls by type, so a new TDBEdit or TDBMemo is bound without a change here, while
// other kinds need their own line. It runs again on every show, since dm may not exist yet when
// the form is built.
void TFRaceClass::LinkData() {
    if (!dm) return;
    for (int i = 0; i < ComponentCount(); ++i) {
        if (auto* edit = dynamic_cast<platform::gui::TDBEdit*>(Components(i)))
            edit->SetDataSource(dm->dsRaceClassesClub);
        if (auto* memo = dynamic_cast<platform::gui::TDBMemo*>(Components(i)))
            memo->SetDataSource(dm->dsRaceClassesClub);
    }
}

void TFRaceClass::FormShow(platform::TObject*) {
    LinkData();
    dialog::BeginEdit(*dm->tblRaceClassesClub);
}

void TFRaceClass::FormClose(platform::TObject*, platform::gui::TCloseAction&) {
    // The post comes before the refresh, so that the rows read again already hold the change.
    dialog::PostIfEditing(*dm->tblRaceClassesClub);
    dm->tblRaceClassesClub->Refresh();
    if (fMain) fMain->dbgRaceClasses->Repaint();
}

}  // namespace club
