#pragma once

// The working window: a page control whose tabs the logged-in user's rights reveal, the
// rider letter search, the QR-code lookup, edit handling of the club and user rows, and the
// connection keep-alive.

#include <functional>
#include <vector>

#include "club/uDM.h"
#include "platform/Timer.h"
#include "platform/gui/ComCtrls.h"
#include "platform/gui/DBControls.h"
#include "platform/gui/Forms.h"
#include "platform/gui/Menus.h"
#include "platform/gui/Printing.h"

namespace club {

using platform::String;
namespace gui = platform::gui;

// Sizes a form to fractions of the screen and scales its controls with it; the form ends
// centred. A second call finds factors of 1.
void ScaleForm(gui::TForm* form, double heightFraction, double widthFraction);

class TfMain : public gui::TForm {
    PLATFORM_CLASS(TfMain, gui::TForm)

    explicit TfMain(platform::TComponent* owner);
    ~TfMain() override;

    void FormCreate(platform::TObject* sender);
    void FormShow(platform::TObject* sender);
    void dbgMasterKeyPress(platform::TObject* sender, char16_t& key);
    void eQRKeyPress(platform::TObject* sender, char16_t& key);
    void bQRClick(platform::TObject* sender);
    void pcMainEnter(platform::TObject* sender);
    void pcMainExit(platform::TObject* sender);
    void tsClubEnter(platform::TObject* sender);
    void tsClubExit(platform::TObject* sender);
    void tsMaintenanceEnter(platform::TObject* sender);
    void tsMaintenanceExit(platform::TObject* sender);
    void tsMembershipEnter(platform::TObject* sender);
    void tTimerTimer(platform::TObject* sender);

    // Points the data-aware controls at the data module's sources: the window is created
    // before the module, as the program's start-up order has it.
    void LinkDataModule(Tdm& module);

    // The name that logged in: new rows are stamped with it, whichever user row the Maint
    // tab's grid has moved tblUsers to since.
    const String& LoggedInUser() const { return fLoggedInUser; }

    // ---- Series actions: subscriptions, bikes, race classes, series and events
    // (uMainSeries.cpp).
    void CreateSeriesActions();
    void AddSubs();
    void DeleteSubs();
    void SubsListToPrinter();
    void SubsListToScreen();
    void CardsNotSent();
    void AddBike();
    void DeleteBike();
    void AddClass();
    void DeleteClass();
    void AddSeries();
    void DeleteSeries();
    void AddEvent();
    void DeleteEvent();
    // Points tblSeries at the series of the event chosen on the Events tab.
    void SelectEventSeries();
    gui::TPrinterSetupDialog* SubsPrinter;  // the subscription list's printer setup
    // ---- end of Series actions

    String sKey;  // the letters typed for the rider search so far

    gui::TLabel* lClub;
    gui::TLabel* lYear;
    gui::TEdit* eDate;
    gui::TPageControl* pcMain;
    gui::TTabSheet* tsHome;
    gui::TTabSheet* tsMembership;
    gui::TTabSheet* tsBikes;
    gui::TTabSheet* tsIncident;
    gui::TTabSheet* tsEvents;
    gui::TTabSheet* tsRegistration;
    gui::TTabSheet* tsTransponders;
    gui::TTabSheet* tsSeries;
    gui::TTabSheet* tsRaceClasses;
    gui::TTabSheet* tsClub;
    gui::TTabSheet* tsTransfer;
    gui::TTabSheet* tsMaintenance;

    gui::TDBGrid* dbgMaster;
    gui::TDBGrid* dbgSubs;
    gui::TButton* bSearch;
    gui::TEdit* eSearch;
    gui::TDBGrid* dbgBikesMem;
    gui::TDBGrid* dbgEventsMem;
    gui::TDBGrid* dbgIncident;
    gui::TDBGrid* dbgEventsClubYear;
    gui::TDBGrid* dbgFeesEvent;
    gui::TDBGrid* dbgMasterReg;
    gui::TDBGrid* dbgFeesRegistration;
    gui::TButton* bQR;
    gui::TEdit* eQR;
    gui::TDBGrid* dbgTransponders;
    gui::TDBGrid* dbgSeriesClub;
    gui::TDBGrid* dbgEventSeries;
    gui::TDBGrid* dbgRaceClasses;
    gui::TDBComboBox* dbcbCurrYear;
    gui::TDBGrid* dbgTransfer;
    gui::TDBGrid* dbgUsers;
    std::vector<gui::TDBCheckBox*> rightsBoxes;
    platform::TTimer* tTimer;

private:
    gui::TLabel* NewLabel(gui::TWinControl* parent, const String& name, const String& caption,
                          int left, int top, int width, int height);
    gui::TButton* NewButton(gui::TWinControl* parent, const String& name, const String& caption,
                            int left, int top, int width, int height);
    gui::TDBGrid* NewGrid(
        gui::TWinControl* parent, const String& name, const char16_t* source,
        std::initializer_list<std::pair<const char16_t*, const char16_t*>> columns, int left,
        int top, int width, int height);
    gui::TDBEdit* NewDBEdit(gui::TWinControl* parent, const String& name, const char16_t* source,
                            const String& field, int left, int top, int width, int height);
    gui::TPopupMenu* NewMenu(const String& name, std::initializer_list<const char16_t*> items);
    gui::TTabSheet* NewPage(const String& name, const String& caption);
    void BuildHome();
    void BuildMembership();
    void BuildDetails();
    void BuildEvents();
    void BuildRegistration();
    void BuildTransponders();
    void BuildSeries();
    void BuildClasses();
    void BuildClub();
    void BuildTransfer();
    void BuildMaintenance();

    std::vector<std::function<void(Tdm&)>> fDataLinks;
    String fLoggedInUser;
    bool fKeepAliveBoxOpen = false;
};

// The program's one main window; null outside a run.
extern TfMain* fMain;

}  // namespace club
