#include "club/uRaceClass.h"

#include "club/uDM.h"
#include "club/uDialogControls.h"
#include "club/uMain.h"

namespace club {

using dialog::DesignHeight;
using dialog::DesignWidth;
using dialog::Left;
using dialog::RowStep;

TFRaceClass* FRaceClass = nullptr;

TFRaceClass::TFRaceClass(platform::TComponent* owner) : platform::gui::TForm(owner) {
    SetName(u"FRaceClass");
    SetCaption(u"Race Classes");
    SetBounds(0, 0, DesignWidth, DesignHeight);
    int top = 24;
    dialog::Edit(this, u"Race  Class", u"RaceClassName", Left, top);
    dialog::Edit(this, u"Up to Year", u"Year", Left, top += RowStep, 100);
    dialog::Memo(this, u"Description", u"Description", Left, top += RowStep, 500, 100);
    dialog::Memo(this, u"Notes", u"Notes", Left, top += 110, 500, 100);
    dialog::Edit(this, u"Colours", u"Colours", Left, top += 110, 300);
    dialog::Edit(this, u"VZT Pages", u"VZTPages", Left, top += RowStep, 300);
    bUpdate = dialog::UpdateButton(this, u"Update", Left, top += RowStep + 16);
    LinkData();
    OnCreate = [this](platform::TObject*) { ScaleForm(this, 0.5, 0.4); };
    OnShow = [this](platform::TObject* sender) { FormShow(sender); };
    OnClose = [this](platform::TObject* sender, platform::gui::TCloseAction& action) {
        FormClose(sender, action);
    };
}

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
    dialog::PostIfEditing(*dm->tblRaceClassesClub);
    dm->tblRaceClassesClub->Refresh();
    if (fMain) fMain->dbgRaceClasses->Repaint();
}

}  // namespace club
