#pragma once

// The working window: a page control whose tabs the logged-in user's rights reveal, the
// rider letter search, the QR-code lookup, edit handling of the club and user rows, and the
// connection keep-alive.

#include <functional>
#include <vector>

#include "club/uDM.h"
#include "components/tools/MyDump.h"
#include "platform/DateUtils.h"
#include "platform/Timer.h"
#include "platform/gui/ComCtrls.h"
#include "platform/gui/DBControls.h"
#include "platform/gui/Forms.h"
#include "platform/gui/Menus.h"
#include "platform/gui/Printing.h"

namespace club {

using platform::String;
namespace gui = platform::gui;

// The message of a row the office cannot be helped with here: a rider without the club record,
// series or event the step needs.
inline constexpr const char16_t* DataError = u"Data Error. Please contact support";

// Sizes a form to fractions of the screen and scales its controls with it; the form ends
// centred. A second call finds factors of 1.
void ScaleForm(gui::TForm* form, double heightFraction, double widthFraction);

// The Club tab's club years: "2015-16" up to the one that starts in the year after `today`'s.
std::vector<String> ClubYears(platform::TDateTime today);

class TfMain : public gui::TForm {
    PLATFORM_CLASS(TfMain, gui::TForm)

    explicit TfMain(platform::TComponent* owner);
    ~TfMain() override;

    void FormCreate(platform::TObject* sender);
    void FormShow(platform::TObject* sender);
    void FormCloseQuery(platform::TObject* sender, bool& canClose);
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

    // ---- Fees actions
    // Hooks "Add Fees" and the Registration tab's entry grid to the race-fee dialog.
    void CreateFeesActions();
    // Opens the race-fee dialog on the rider's entry at the selected event, made first when
    // there is none.
    void AddFeesClick(platform::TObject* sender);
    void dbgFeesRegistrationDblClick(platform::TObject* sender);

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

    // ---- Members actions
    void CreateMembersActions();
    void miAddRiderClick(platform::TObject* sender);
    void miDeleteRiderClick(platform::TObject* sender);
    void dbgMasterDblClick(platform::TObject* sender);
    void dbgIncidentDblClick(platform::TObject* sender);
    void bSearchClick(platform::TObject* sender);
    void bLastRacedClick(platform::TObject* sender);
    // ---- end of Members actions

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

    // ---- Lists actions
    void CreateListsActions();
    void bBackupClick(platform::TObject* sender);
    dal::TMyDump* myBackup = nullptr;
    // "Tickets": the setup dialog, then the tickets to the printer.
    void TicketsClick();
    gui::TPrinterSetupDialog* TicketsPrinter = nullptr;  // the tickets' printer setup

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
    gui::TDBText* NewDBText(gui::TWinControl* parent, const String& name, const char16_t* source,
                            const String& field, int left, int top, int width, int height);
    // A data-aware control on `field` of the data module's source named `source`, linked
    // when the module exists.
    template <class Control>
    Control* NewDataControl(gui::TWinControl* parent, const String& name, const char16_t* source,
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

// The member search's lines: members whose name, cell, e-mail, address or business name
// holds `text` (letter case counts), then bikes whose model or make holds it, each in table
// order. An empty text matches nothing.
std::vector<String> MemberSearchLines(platform::TDataSet& members, platform::TDataSet& bikes,
                                      const String& text);

class TfMemoList;

// The list reports, built into the list window. A CSV field holding a comma, a double quote
// or a line break is quoted with its quotes doubled; others stand as they are.
String CsvField(const String& value);
// The first name is the part of a name before its first blank (empty without one); the last
// name is the rest (the whole name without one).
String FirstName(const String& memName);
String LastName(const String& memName);
void BuildLapTimingList(Tdm& module, TfMemoList& list);
void BuildEventEmailList(Tdm& module, TfMemoList& list);
// Each address of the club once, in address order.
void BuildClubEmailList(Tdm& module, TfMemoList& list);
void BuildTransponderList(Tdm& module, TfMemoList& list);
// The selected event's reports; descriptions come from the event's series.
// The printed tickets of the entries whose money was received, a form feed after every sixth.
std::vector<String> TicketLines(Tdm& module);
void BuildRaceCount(Tdm& module, TfMemoList& list);
// Also turns the commas of each listed member's sponsors into semicolons and saves the row.
void BuildRaceProgramme(Tdm& module, TfMemoList& list);
// Reads a table again (or opens it) before it is walked or searched: the windows save club
// records, bikes and entries through other components, so rows read earlier would miss them
// (and a sponsor written back from them would undo a newer one).
void ReadAgain(platform::TDataSet& table);
// Reads the Events tab's years and events again, staying on the year and event shown: events
// are added, changed and deleted through the Series tab's list, which these were read apart
// from.
void ReadEventsAgain(Tdm& module);

// The file "Backup" writes: [Backup] BackupFile of the settings file, else "sqldump1.dmp"
// beside that file.
String BackupFilePath(const String& settingsFile);
extern String BackupFile;
// Writes the dump to a temporary file beside `fileName` and renames it over the target only
// when the dump succeeded: a failing backup leaves the last good one as it was.
void BackupToFileKeepingThePrevious(dal::TMyDump& dump, const String& fileName);

// The program's one main window; null outside a run.
extern TfMain* fMain;

}  // namespace club
