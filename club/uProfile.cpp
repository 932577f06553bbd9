/*
 * Shows five history memos bound to the club record in tblMemMast and locks them when the rider
 * has none. Nothing here posts: "Update" only closes the window. The members dialog, which opens
 * this one from its "Profile" button, holds the record in edit mode and posts it when it closes
 * itself.
 */
#include "club/uProfile.h"

#include "club/uDM.h"
#include "club/uMain.h"
#include "club/uMembers.h"

namespace club {

TfProfile* fProfile = nullptr;

namespace {

constexpr int DesignWidth = 800;
constexpr int DesignHeight = 600;
constexpr int MemoHeight = 100;

}  // namespace

TfProfile::TfProfile(platform::TComponent* owner) : platform::gui::TForm(owner) {
    SetName(u"fProfile");
    SetCaption(u"Profile");
    SetBounds(0, 0, DesignWidth, DesignHeight);
    // The pointer to member lets one loop create each memo and also store it in its own named
    // field, which OnShow relies on.
    struct Memo {
        gui::TDBMemo* TfProfile::*control;
        const char16_t* name;
        const char16_t* caption;
        const char16_t* field;
    };
    const Memo memos[] = {
        {&TfProfile::dbmStarted, u"dbmStarted", u"Started", u"Hist_Start"},
        {&TfProfile::dbmCircuits, u"dbmCircuits", u"Circuits", u"Hist_Circuits"},
        {&TfProfile::dbmWins, u"dbmWins", u"Wins", u"Hist_Wins"},
        {&TfProfile::dbmBikes, u"dbmBikes", u"Bikes", u"Hist_Bikes"},
        {&TfProfile::dbmOther, u"dbmOther", u"Other", u"Hist_Other"},
    };
    // The memos start at 8, 116, 224, 332 and 440. The last ends at 540, just above the button at
    // 556.
    int top = 8;
    for (const Memo& memo : memos) {
        auto* label = platform::Create<gui::TLabel>(this);
        label->SetCaption(memo.caption);
        label->SetBounds(8, top, 100, 24);
        auto* control = platform::Create<gui::TDBMemo>(this);
        control->SetName(memo.name);
        control->SetDataField(memo.field);
        control->SetBounds(110, top, DesignWidth - 120, MemoHeight);
        if (dm) control->SetDataSource(dm->dsMemMast);
        this->*memo.control = control;
        top += MemoHeight + 8;
    }
    bUpdate = platform::Create<gui::TButton>(this);
    bUpdate->SetName(u"bUpdate");
    bUpdate->SetCaption(u"Update");
    bUpdate->SetBounds(8, DesignHeight - 44, 100, 30);
    bUpdate->OnClick = [this](platform::TObject*) { Close(); };
    OnCreate = [this](platform::TObject*) { ScaleForm(this, 0.7, 0.4); };
    // A rider without a club record has no history to edit: typing would insert a row.
    OnShow = [this](platform::TObject*) {
        // Asked on every showing, because the current rider may be another one by then.
        const bool editable = RiderHasClubRecord();
        for (gui::TDBMemo* memo : {dbmStarted, dbmCircuits, dbmWins, dbmBikes, dbmOther})
            memo->SetReadOnly(!editable);
    };
}

}  // namespace club
