/*
 * Builds the main window in code, ties its controls to the data module and answers their events.
 * The constructor creates the tabs and what stands on them; each data-aware control leaves a
 * closure in fDataLinks, and LinkDataModule runs these once the module exists. FormCreate fits the
 * window to the screen, and FormShow reads the logged-in user's row through dm to decide which
 * tabs appear, so dm has to be set before the window is shown. After that, focus handlers put the
 * club and user rows into edit state and post them, key handlers search tblMaster, whose current
 * rider several tabs share, and a timer pings the database connection.
 */
#include "club/uMain.h"

#include <cmath>
#include <set>

#include "mysql/MyClasses.h"
#include "platform/DateUtils.h"
#include "platform/Guards.h"
#include "platform/MessageLoop.h"
#include "platform/StringUtils.h"

namespace club {

using gui::Application;
using platform::TObject;

TfMain* fMain = nullptr;

namespace {

// Design size of the window; ScaleForm fits it to the screen.
constexpr int DesignWidth = 1200;
// The Build methods place their controls in these design units, relative to the parent page, and
// ScaleForm converts them once. A new control needs design units too, not screen pixels, or it is
// scaled wrongly.
constexpr int DesignHeight = 800;
// Used for both directions, so a margin of 5 percent of the screen stays free on each side of the
// centred window.
constexpr double MainFraction = 0.9;
// The time between two pings of tTimerTimer; it has to stay well below the time after which the
// database server drops an idle connection.
constexpr uint32_t KeepAliveInterval = 2000;
constexpr const char16_t* MainFont = u"Tarzan";
constexpr int MainPixelsPerInch = 96;
// The strip above the page control, which holds the club, the year and the date. The page control
// gets what is left: 800 - 40 - 8 = 752 high, with 8 units free below it.
constexpr int TabTop = 40;

// Round half to even, the rounding of the layout arithmetic.
int RoundEven(double value) {
    // nearbyint follows the current floating-point rounding mode, which is half to even unless
    // something changes it: 48.5 gives 48 and 49.5 gives 50.
    return static_cast<int>(std::nearbyint(value));
}

// The captions of the pages a user's rights flags reveal ("Incidence" names no page, so the
// Incident tab stays hidden).
std::set<String> GrantedCaptions(platform::TDataSet& users) {
    // A right that was never filled in (null) counts as not granted, and is tested first so that a
    // null is not read as a boolean.
    auto flag = [&](const char16_t* name) {
        platform::TField* field = users.FieldByName(name);
        return !field->GetIsNull() && field->GetAsBoolean();
    };
    // FormShow compares these texts with the page captions set in the constructor. A tab renamed
    // there but not here stays hidden for every user.
    std::set<String> granted = {u"Incidence"};
    if (flag(u"Membership")) granted.insert(u"Membership");
    if (flag(u"Details")) granted.insert(u"Details");
    if (flag(u"Events")) granted.insert(u"Events");
    // One flag opens two pages here, as Maintenance does below; the Transponder page has no flag
    // of its own in this list.
    if (flag(u"Registration")) granted.insert({u"Registration", u"Transponder"});
    if (flag(u"Series")) granted.insert(u"Series");
    // The field name and the caption differ: the flag is RaceClasses, the tab reads "Classes".
    if (flag(u"RaceClasses")) granted.insert(u"Classes");
    if (flag(u"Club")) granted.insert(u"Club");
    if (flag(u"Maintenance")) granted.insert({u"Maint", u"Transfer"});
    return granted;
}

// The first club year of the Club tab's list; it runs on to the year after the current one.
constexpr int FirstClubYear = 2015;

// Covers the plain Latin letters alone. Accented letters, digits, hyphens and apostrophes are not
// letters here, so the rider search passes over them.
bool IsLetter(char16_t key) {
    return (key >= u'A' && key <= u'Z') || (key >= u'a' && key <= u'z');
}

}  // namespace

// Any day of 2024 gives eleven entries, "2015-16" to "2025-26", because the loop runs to the year
// after today's. A date before 2014 gives an empty list.
std::vector<String> ClubYears(platform::TDateTime today) {
    int year = 0, month = 0, day = 0;
    platform::DecodeDate(today, year, month, day);
    std::vector<String> years;
    // The year that starts next year is offered too, so that the office can move on to it.
    for (int start = FirstClubYear; start <= year + 1; ++start) {
        // The second half has two digits: 2015 gives 16, hence "2015-16". At the turn of a century
        // 2099 gives 0, and the "-0" below pads it to "2099-00".
        const int next = (start + 1) % 100;
        years.push_back(platform::IntToStr(start) + (next < 10 ? u"-0" : u"-") +
                        platform::IntToStr(next));
    }
    return years;
}

void ScaleForm(gui::TForm* form, double heightFraction, double widthFraction) {
    const double screenWidth = gui::Screen().GetWidth();
    const double screenHeight = gui::Screen().GetHeight();
    // Both factors are taken from the form's old size, so they must be computed before SetBounds
    // changes it; the controls below are scaled with the same two factors.
    const double hf = screenHeight / form->GetHeight() * heightFraction;
    const double wf = screenWidth / form->GetWidth() * widthFraction;
    const int height = RoundEven(form->GetHeight() * hf);
    const int width = RoundEven(form->GetWidth() * wf);
    form->SetBounds(RoundEven((screenWidth - width) / 2), RoundEven((screenHeight - height) / 2),
                    width, height);
    // Goes through the components the form owns, not through its direct children, so controls
    // nested in pages are reached as well, each one once. As positions are relative to the parent,
    // the same factors are right at every depth. Menus and timers are no controls and are skipped.
    for (int i = 0; i < form->ComponentCount(); ++i) {
        auto* control = dynamic_cast<gui::TControl*>(form->Components(i));
        if (!control) continue;
        control->SetTop(RoundEven(hf * control->GetTop()));
        control->SetWidth(RoundEven(wf * control->GetWidth()));
        control->SetHeight(RoundEven(hf * control->GetHeight()));
        control->SetLeft(RoundEven(wf * control->GetLeft()));
    }
}

// The order matters: the page control comes before its pages, the pages before the Build methods
// that use them as parents, and the grids and buttons before the Create actions. No table is read
// here, since the data module does not exist yet.
TfMain::TfMain(platform::TComponent* owner) : gui::TForm(owner) {
    SetName(u"fMain");
    SetCaption(u"Membership");
    SetBorderIcons(gui::biSystemMenu | gui::biMinimize);
    SetBounds(0, 0, DesignWidth, DesignHeight);

    // The empty caption here and "Club Year" below are placeholders; FormShow replaces them with
    // the user's club name and the club's current year.
    lClub = NewLabel(this, u"lClub", u"", 16, 8, 400, 24);
    lClub->SetFontBold(true);
    lYear = NewLabel(this, u"lYear", u"Club Year", 440, 8, 160, 24);
    eDate = platform::Create<gui::TEdit>(this);
    eDate->SetName(u"eDate");
    eDate->SetReadOnly(true);
    eDate->SetBounds(1040, 8, 140, 24);

    pcMain = platform::Create<gui::TPageControl>(this);
    pcMain->SetName(u"pcMain");
    pcMain->SetBounds(8, TabTop, DesignWidth - 16, DesignHeight - TabTop - 8);
    pcMain->OnEnter = [this](TObject* sender) { pcMainEnter(sender); };
    pcMain->OnExit = [this](TObject* sender) { pcMainExit(sender); };

    // The order of these calls gives the page indexes. Home must stay first: FormCreate activates
    // index 0, and FormShow starts hiding at index 1, so Home is the page every user sees.
    tsHome = NewPage(u"tsHome", u"Home");
    tsMembership = NewPage(u"tsMembership", u"Membership");
    tsBikes = NewPage(u"tsBikes", u"Details");
    tsIncident = NewPage(u"tsIncident", u"Incident");
    tsEvents = NewPage(u"tsEvents", u"Events");
    tsRegistration = NewPage(u"tsRegistration", u"Registration");
    tsTransponders = NewPage(u"tsTransponders", u"Transponder");
    tsSeries = NewPage(u"tsSeries", u"Series");
    tsRaceClasses = NewPage(u"tsRaceClasses", u"Classes");
    tsClub = NewPage(u"tsClub", u"Club");
    tsTransfer = NewPage(u"tsTransfer", u"Transfer");
    tsMaintenance = NewPage(u"tsMaintenance", u"Maint");
    BuildHome();
    BuildMembership();
    BuildDetails();
    // Has to run before BuildSeries and BuildTransfer: both take the event menu from
    // dbgEventsClubYear, which is created here.
    BuildEvents();
    BuildRegistration();
    BuildTransponders();
    BuildSeries();
    BuildClasses();
    BuildClub();
    BuildTransfer();
    BuildMaintenance();
    CreateMembersActions();
    CreateSeriesActions();
    CreateFeesActions();

    tTimer = platform::Create<platform::TTimer>(this);
    tTimer->SetName(u"tTimer");
    tTimer->SetInterval(KeepAliveInterval);
    // A tick can come while there is no data module yet; the handler tests dm for that reason.
    tTimer->SetOnTimer([this](TObject* sender) { tTimerTimer(sender); });

    CreateListsActions();

    OnCreate = [this](TObject* sender) { FormCreate(sender); };
    OnShow = [this](TObject* sender) { FormShow(sender); };
    OnCloseQuery = [this](TObject* sender, bool& canClose) { FormCloseQuery(sender, canClose); };
}

TfMain::~TfMain() {
    // The controls go after this part of the window: pages that become active on the way
    // must not call handlers of a window that is half gone.
    tTimer->SetOnTimer(nullptr);
    // The handlers are closures holding this window's pointer. The owned controls are destroyed by
    // the base class, after the members used by the handlers are gone, so every hook that could
    // still fire on the way has to be emptied first. A new kind of event hooked in a Build method
    // needs its line in the loop below.
    OnShow = nullptr;
    OnCloseQuery = nullptr;
    for (int i = 0; i < ComponentCount(); ++i) {
        auto* control = dynamic_cast<gui::TControl*>(Components(i));
        if (!control) continue;
        control->OnEnter = nullptr;
        control->OnExit = nullptr;
        control->OnKeyPress = nullptr;
        control->OnClick = nullptr;
        // A page's OnShow belongs to the tab sheet and not to the common control class, hence the
        // second cast. BuildMembership sets one, which would otherwise try to focus dbgMaster
        // during the teardown.
        if (auto* page = dynamic_cast<gui::TTabSheet*>(control)) page->OnShow = nullptr;
    }
}

// ---- Building the window -------------------------------------------------------------------

gui::TLabel* TfMain::NewLabel(gui::TWinControl* parent, const String& name, const String& caption,
                              int left, int top, int width, int height) {
    // The form is the owner and `parent` merely the place where the label is drawn. Ownership by
    // the form is what lets ScaleForm and the destructor find the control through Components, and
    // what frees it; the other New methods follow the same rule.
    auto* label = platform::Create<gui::TLabel>(this);
    label->SetParent(parent);
    label->SetName(name);
    label->SetCaption(caption);
    label->SetBounds(left, top, width, height);
    return label;
}

// The button comes without a click handler. It has to be set separately, as BuildRegistration does
// for bQR.
gui::TButton* TfMain::NewButton(gui::TWinControl* parent, const String& name, const String& caption,
                                int left, int top, int width, int height) {
    auto* button = platform::Create<gui::TButton>(this);
    button->SetParent(parent);
    button->SetName(name);
    button->SetCaption(caption);
    button->SetBounds(left, top, width, height);
    return button;
}

// Each column is a pair of field name and title. A null title says that none is given, and is
// turned into an empty text so that no null pointer reaches AddColumn.
gui::TDBGrid* TfMain::NewGrid(
    gui::TWinControl* parent, const String& name, const char16_t* source,
    std::initializer_list<std::pair<const char16_t*, const char16_t*>> columns, int left, int top,
    int width, int height) {
    auto* grid = platform::Create<gui::TDBGrid>(this);
    grid->SetParent(parent);
    grid->SetName(name);
    grid->SetBounds(left, top, width, height);
    for (const auto& [field, title] : columns) grid->AddColumn(field, title ? title : u"");
    // The source is looked up by name only when LinkDataModule runs. The closure keeps the bare
    // `source` pointer, so callers must pass a string literal or something else that lives as long
    // as the window. A name that belongs to another kind of component ends as a null data source,
    // without an error, so a misspelt name shows up as an empty grid.
    fDataLinks.push_back([grid, source](Tdm& module) {
        grid->SetDataSource(dynamic_cast<platform::TDataSource*>(module.FindComponent(source)));
    });
    return grid;
}

// The body stands in this .cpp, so the template can be used for further control types only from
// here. It works for a class that has both SetDataField and SetDataSource. The field is set at
// once, the source later by the stored closure, with the same rule for the `source` pointer as in
// NewGrid.
template <class Control>
Control* TfMain::NewDataControl(gui::TWinControl* parent, const String& name,
                                const char16_t* source, const String& field, int left, int top,
                                int width, int height) {
    auto* control = platform::Create<Control>(this);
    control->SetParent(parent);
    control->SetName(name);
    control->SetBounds(left, top, width, height);
    control->SetDataField(field);
    fDataLinks.push_back([control, source](Tdm& module) {
        control->SetDataSource(dynamic_cast<platform::TDataSource*>(module.FindComponent(source)));
    });
    return control;
}

gui::TDBEdit* TfMain::NewDBEdit(gui::TWinControl* parent, const String& name,
                                const char16_t* source, const String& field, int left, int top,
                                int width, int height) {
    return NewDataControl<gui::TDBEdit>(parent, name, source, field, left, top, width, height);
}

gui::TDBText* TfMain::NewDBText(gui::TWinControl* parent, const String& name,
                                const char16_t* source, const String& field, int left, int top,
                                int width, int height) {
    return NewDataControl<gui::TDBText>(parent, name, source, field, left, top, width, height);
}

// The items get a caption and nothing else: neither a name nor a handler. Their order in the list
// is their order in the menu, so inserting one in the middle shifts the positions of those after
// it.
gui::TPopupMenu* TfMain::NewMenu(const String& name, std::initializer_list<const char16_t*> items) {
    auto* menu = platform::Create<gui::TPopupMenu>(this);
    menu->SetName(name);
    for (const char16_t* caption : items) {
        auto* item = platform::Create<gui::TMenuItem>(this);
        item->SetCaption(caption);
        menu->Items()->Add(item);
    }
    return menu;
}

// Needs pcMain to exist. The page is added behind those already there, and its caption is also the
// key by which FormShow matches it with the user's rights.
gui::TTabSheet* TfMain::NewPage(const String& name, const String& caption) {
    auto* page = platform::Create<gui::TTabSheet>(this);
    page->SetName(name);
    page->SetCaption(caption);
    page->SetPageControl(pcMain);
    return page;
}

// Fixed text and colours only: nothing here goes into fDataLinks, so the picture does not follow
// the real tables.
void TfMain::BuildHome() {
    // Coloured boxes that picture the database.
    struct Box {
        const char16_t* name;
        const char16_t* caption;
        int left, top, width, height;
        gui::TColor color;
    };
    const Box boxes[] = {
        {u"stMaster", u"Master Database", 40, 40, 220, 60, gui::clSkyBlue},
        {u"stIncidence", u"Incidence", 40, 140, 220, 40, gui::clSilver},
        {u"stClubDatabase", u"Club Database", 340, 80, 220, 40, gui::clMoneyGreen},
        {u"stMember", u"Member ", 340, 130, 220, 30, gui::clCream},
        {u"stDetails", u"Details", 340, 170, 220, 30, gui::clCream},
        {u"stRaceNumbers", u"Race Numbers", 340, 210, 220, 30, gui::clCream},
        {u"stSubs", u"Subs", 600, 80, 160, 40, gui::clAqua},
        {u"stBikesOwned", u"Bikes Owned", 600, 140, 160, 40, gui::clAqua},
        {u"stSeries", u"Series ", 800, 80, 160, 40, gui::clLime},
        {u"stRaceClasses", u"Race Classes", 800, 140, 160, 40, gui::clLime},
        {u"stEvents", u"Events", 800, 200, 160, 40, gui::clLime},
        {u"stEventDays", u"Event Days", 800, 260, 160, 40, gui::clLime},
        {u"stTransponder", u"Transponder", 600, 260, 160, 40, gui::clYellow},
    };
    auto* panel = platform::Create<gui::TPanel>(this);
    panel->SetParent(tsHome);
    panel->SetName(u"pClub");
    panel->SetCaption(u"CLUB ");
    panel->SetBounds(320, 320, 660, 40);
    for (const Box& box : boxes) {
        gui::TLabel* label =
            NewLabel(tsHome, box.name, box.caption, box.left, box.top, box.width, box.height);
        label->SetColor(box.color);
        label->SetAlignmentCenter(true);
    }
}

void TfMain::BuildMembership() {
    NewLabel(tsMembership, u"lVZTRiders", u"VZT Riders", 8, 4, 200, 20);
    // Shares dsMaster with the Registration tab's rider grid and the name on the Details tab, so
    // choosing a rider in one place changes the current rider in all of them.
    dbgMaster = NewGrid(tsMembership, u"dbgMaster", u"dsMaster",
                        {{u"MemName", nullptr},
                         {u"LicenceNo", nullptr},
                         {u"RaceNo", nullptr},
                         {u"TransponderA", u"Trans"},
                         {u"LastRaced", nullptr},
                         {u"Club", nullptr},
                         {u"Address3", nullptr},
                         {u"User", nullptr}},
                        8, 26, 760, 380);
    dbgMaster->SetHint(u"Right Click for options");
    dbgMaster->SetShowHint(true);
    dbgMaster->SetPopupMenu(NewMenu(u"pmMaster", {u"Add Rider", u"Delete Rider"}));
    dbgMaster->OnKeyPress = [this](TObject* sender, char16_t& key) {
        dbgMasterKeyPress(sender, key);
    };
    NewLabel(tsMembership, u"lSubsPaid", u"Subs Paid", 8, 412, 200, 20);
    dbgSubs = NewGrid(tsMembership, u"dbgSubs", u"dsSubsMem",
                      {{u"Year", nullptr},
                       {u"Dat", nullptr},
                       {u"Method", nullptr},
                       {u"Amount", nullptr},
                       {u"CardSent", nullptr},
                       {u"User", nullptr}},
                      8, 434, 760, 230);
    dbgSubs->SetPopupMenu(
        NewMenu(u"pmSubs", {u"Add Subs", u"Delete Subs", u"List to Printer", u"List To Screen",
                            u"Membership Cards Not Sent", u"Email Members"}));
    // Letters typed in the subscriptions grid search the riders too: this grid, dbgMaster and
    // dbgMasterReg call the same handler and add to the same sKey.
    dbgSubs->OnKeyPress = [this](TObject* sender, char16_t& key) {
        dbgMasterKeyPress(sender, key);
    };
    bSearch = NewButton(tsMembership, u"bSearch", u"Search", 790, 26, 100, 28);
    eSearch = platform::Create<gui::TEdit>(this);
    eSearch->SetParent(tsMembership);
    eSearch->SetName(u"eSearch");
    eSearch->SetBounds(900, 26, 260, 28);
    auto* help = platform::Create<gui::TMemo>(this);
    help->SetParent(tsMembership);
    help->SetName(u"mHelp");
    help->SetReadOnly(true);
    help->SetBounds(790, 160, 370, 260);
    help->SetLines({u"Select the window by clicking on the interior. ",
                    u"Right Click brings up the options. Double Click ", u"record to edit. ", u"",
                    u"In VZT riders, entering letters will search the ", u"database and ",
                    u"bring you close to the record you need. ",
                    u"If you make a mistake, press the space bar ",
                    u"twice to clear the buffer and start again.", u"",
                    u"Similarly to do a new search press the space ", u"bar twice. "});
    auto* searchHelp = platform::Create<gui::TMemo>(this);
    searchHelp->SetParent(tsMembership);
    searchHelp->SetName(u"mSearchHelp");
    searchHelp->SetReadOnly(true);
    searchHelp->SetBounds(900, 60, 260, 90);
    searchHelp->SetLines(
        {u"Search on Name ", u"Address Email Address ", u"Cell number or  ", u"Busines name "});
    // Hooked to both events, so that the rider grid gets the focus whether the page is entered or
    // merely shown, and typed letters go straight to the search.
    tsMembership->OnEnter = [this](TObject* sender) { tsMembershipEnter(sender); };
    tsMembership->OnShow = [this](TObject* sender) { tsMembershipEnter(sender); };
}

void TfMain::BuildDetails() {
    NewDBText(tsBikes, u"dbtMemName", u"dsMaster", u"MemName", 8, 4, 400, 24);
    dbgBikesMem = NewGrid(tsBikes, u"dbgBikesMem", u"dsBikesMem",
                          {{u"Make", nullptr},
                           {u"Model", nullptr},
                           {u"Year", nullptr},
                           {u"Size", nullptr},
                           {u"RaceClass", nullptr},
                           {u"User", nullptr}},
                          8, 32, 700, 260);
    dbgBikesMem->SetPopupMenu(NewMenu(u"pmBikes", {u"Add Bike", u"Delete Bike"}));
    dbgEventsMem = NewGrid(tsBikes, u"dbgEventsMem", u"dsFeesClubMem",
                           {{u"SeriesName", nullptr}, {u"EventName", nullptr}, {u"Dat", nullptr}},
                           720, 32, 440, 260);
    NewLabel(tsBikes, u"lIncidence", u"Incidence", 8, 300, 200, 20);
    dbgIncident = NewGrid(tsBikes, u"dbgIncident", u"dsIncidentMem",
                          {{u"Dat", nullptr}, {u"Summary", nullptr}}, 8, 322, 700, 300);
}

void TfMain::BuildEvents() {
    // One menu serves the three event grids.
    gui::TPopupMenu* events = NewMenu(u"pmEvents", {u"Add Event", u"Delete Event"});
    dbgEventsClubYear = NewGrid(tsEvents, u"dbgEventsClubYear", u"dsEventsYearClub",
                                {{u"EventName", nullptr}}, 8, 8, 300, 600);
    dbgEventsClubYear->SetPopupMenu(events);
    // Uses the same source as the Registration tab's entry grid, so both tabs list the same
    // entries.
    dbgFeesEvent = NewGrid(tsEvents, u"dbgFeesEvent", u"dsFeesEvent",
                           {{u"MemName", nullptr},
                            {u"RaceNo", nullptr},
                            {u"Amount", nullptr},
                            {u"Method", nullptr},
                            {u"Dat", nullptr},
                            {u"TransponderA", nullptr}},
                           320, 40, 840, 570);
    NewDBText(tsEvents, u"dbtEventName", u"dsEventsYearClub", u"EventName", 320, 8, 400, 24);
    NewButton(tsEvents, u"bProgram", u"Program", 740, 6, 100, 28);
    NewButton(tsEvents, u"bCount", u"Count", 850, 6, 100, 28);
}

void TfMain::BuildRegistration() {
    NewLabel(tsRegistration, u"lSeries", u"Series", 8, 8, 60, 22);
    NewDBText(tsRegistration, u"dbtSeriesName", u"dsSeries", u"SeriesName", 70, 8, 300, 22);
    NewLabel(tsRegistration, u"lEvent", u"Event", 380, 8, 60, 22);
    // Shows the current row of the source behind the Events tab's list: the event is chosen there
    // and only displayed here.
    NewDBText(tsRegistration, u"dbtRegEventName", u"dsEventsYearClub", u"EventName", 440, 8, 300,
              22);
    dbgMasterReg = NewGrid(tsRegistration, u"dbgMasterReg", u"dsMaster",
                           {{u"MemName", nullptr},
                            {u"LicenceNo", nullptr},
                            {u"RaceNo", nullptr},
                            {u"TransponderA", u"Trans"},
                            {u"LastRaced", nullptr},
                            {u"Club", nullptr}},
                           8, 40, 560, 570);
    dbgMasterReg->SetHint(u"Right Click for options");
    dbgMasterReg->SetShowHint(true);
    dbgMasterReg->SetPopupMenu(NewMenu(u"pmMasterReg", {u"Add Fees"}));
    dbgMasterReg->OnKeyPress = [this](TObject* sender, char16_t& key) {
        dbgMasterKeyPress(sender, key);
    };
    dbgFeesRegistration = NewGrid(tsRegistration, u"dbgFeesRegistration", u"dsFeesEvent",
                                  {{u"MemName", nullptr},
                                   {u"RaceNo", u"Race#"},
                                   {u"Amount", u"Amt"},
                                   {u"Recon", u"Banked"},
                                   {u"Method", nullptr},
                                   {u"Dat", nullptr},
                                   {u"TransponderA", u"TransA"},
                                   {u"User", nullptr}},
                                  580, 40, 580, 520);
    int left = 580;
    // The buttons are 90 wide with a gap of 6, so each starts 96 further right: 580, 676, 772, 868
    // and 964.
    for (const char16_t* caption : {u"MyLaps", u"Count", u"ReadQR", u"Tickets", u"Email"}) {
        gui::TButton* button =
            NewButton(tsRegistration, u"bReg" + String(caption), caption, left, 570, 90, 28);
        // The comparison goes through String because comparing two char16_t pointers would compare
        // addresses, not text. "ReadQR" must stay in the list above, as bQR is used right after
        // the loop and is set nowhere else.
        if (String(caption) == u"ReadQR") bQR = button;
        left += 96;
    }
    // Replaces the name "bRegReadQR" that the loop gave it.
    bQR->SetName(u"bQR");
    bQR->OnClick = [this](TObject* sender) { bQRClick(sender); };
    eQR = platform::Create<gui::TEdit>(this);
    eQR->SetParent(tsRegistration);
    eQR->SetName(u"eQR");
    eQR->SetBounds(760, 8, 400, 24);
    eQR->OnKeyPress = [this](TObject* sender, char16_t& key) { eQRKeyPress(sender, key); };
}

void TfMain::BuildTransponders() {
    dbgTransponders = NewGrid(tsTransponders, u"dbgTransponders", u"dsTransponders",
                              {{u"TranCode", u"Code"},
                               {u"TranNumber", u"Number"},
                               {u"MemName", u"Member"},
                               {u"RaceNo", u"Race No"},
                               {u"LastUsed", nullptr},
                               {u"Comment", nullptr}},
                              8, 8, 1000, 600);
    NewButton(tsTransponders, u"bTranPrint", u"Print", 1020, 8, 100, 28);
}

void TfMain::BuildSeries() {
    dbgSeriesClub = NewGrid(tsSeries, u"dbgSeriesClub", u"dsSeriesClub", {{u"SeriesName", nullptr}},
                            8, 8, 400, 600);
    dbgSeriesClub->SetPopupMenu(NewMenu(u"pmSeries", {u"Add Series", u"Delete series"}));
    dbgEventSeries = NewGrid(
        tsSeries, u"dbgEventSeries", u"dsEventsSeries",
        {{u"EventName", nullptr}, {u"Dat", nullptr}, {u"Venue", nullptr}, {u"EventState", nullptr}},
        420, 8, 740, 600);
    // The same menu object as on the Events tab, not a copy: an item changed for one grid changes
    // for all three.
    dbgEventSeries->SetPopupMenu(dbgEventsClubYear->GetPopupMenu());
}

void TfMain::BuildClasses() {
    dbgRaceClasses = NewGrid(
        tsRaceClasses, u"dbgRaceClasses", u"dsRaceClassesClub",
        {{u"RaceClassName", nullptr}, {u"Year", nullptr}, {u"Colours", nullptr}}, 8, 8, 800, 600);
    dbgRaceClasses->SetPopupMenu(NewMenu(u"pmRaceClasses", {u"Add Class", u"Delete Class"}));
}

// Lays out one row per entry, 32 units apart from 16 on: CurrYear, the eighth, stands at 16 + 7 *
// 32 = 240. A null field marks the row that gets the year list instead of an edit box.
void TfMain::BuildClub() {
    struct Row {
        const char16_t* label;
        const char16_t* field;
    };
    const Row rows[] = {
        {u"Name", u"ClubName"},
        {u"Address", u"Address1"},
        {u"Address", u"Address2"},
        {u"Membership", u"EmailMembership"},
        {u"Treasurer", u"EmailTreasurer"},
        {u"President", u"EmailPresident"},
        {u"Secretary", u"EmailSecretary"},
        {u"CurrYear", nullptr},
        {u"SubsSnr", u"SubsSnr"},
        {u"SubsJnr", u"SubsJnr"},
        {u"SubsAss", u"SubsAss"},
    };
    int top = 16;
    for (const Row& row : rows) {
        // Named after the field and not after the label, because "Address" occurs twice and the
        // names have to differ.
        NewLabel(tsClub, u"lClub" + String(row.field ? row.field : u"CurrYear"), row.label, 16, top,
                 120, 24);
        if (row.field) {
            NewDBEdit(tsClub, u"dbe" + String(row.field), u"dsClubs", row.field, 140, top, 400, 24);
        } else {
            dbcbCurrYear = platform::Create<gui::TDBComboBox>(this);
            dbcbCurrYear->SetParent(tsClub);
            dbcbCurrYear->SetName(u"dbcbCurrYear");
            // With this style a year can be picked but not typed, so what is stored from here has
            // the form that ClubYears produces.
            dbcbCurrYear->SetStyle(gui::csDropDownList);
            // Filled once, when the window is built; a program left running into a new year keeps
            // the old list until it is started again.
            dbcbCurrYear->SetItems(ClubYears(platform::Date()));
            dbcbCurrYear->SetDataField(u"CurrYear");
            dbcbCurrYear->SetBounds(140, top, 160, 24);
            fDataLinks.push_back(
                [this](Tdm& module) { dbcbCurrYear->SetDataSource(module.dsClubs); });
        }
        top += 32;
    }
    NewButton(tsClub, u"bEmailList", u"Email List", 560, 16, 120, 28);
    // Entering the tab opens the club row for editing and leaving it posts the row, so the tab
    // needs no save button.
    tsClub->OnEnter = [this](TObject* sender) { tsClubEnter(sender); };
    tsClub->OnExit = [this](TObject* sender) { tsClubExit(sender); };
}

void TfMain::BuildTransfer() {
    dbgTransfer =
        NewGrid(tsTransfer, u"dbgTransfer", u"dsEvents", {{u"EventName", nullptr}}, 8, 8, 400, 600);
    dbgTransfer->SetPopupMenu(dbgEventsClubYear->GetPopupMenu());
}

void TfMain::BuildMaintenance() {
    NewLabel(tsMaintenance, u"lDBName", u"DB Name", 16, 16, 80, 24);
    NewDBEdit(tsMaintenance, u"dbeClubDBName", u"dsClubs", u"Club_DBName", 100, 16, 200, 24);
    NewLabel(tsMaintenance, u"lMaintYear", u"Year", 320, 16, 60, 24);
    // A plain edit box on the same field as the Club tab's year list, so here a year outside that
    // list can be typed.
    NewDBEdit(tsMaintenance, u"dbeMaintYear", u"dsClubs", u"CurrYear", 380, 16, 120, 24);
    dbgUsers = NewGrid(tsMaintenance, u"dbgUsers", u"dsUsers",
                       {{u"LoginName", nullptr}, {u"ClubName", nullptr}, {u"Password", nullptr}},
                       16, 56, 600, 400);
    // Caption and field are separate because some differ: "RaceClass" stands for RaceClasses and
    // "Details/Incident" for Details. The field is the one GrantedCaptions reads, and it also
    // gives the box its name.
    const std::pair<const char16_t*, const char16_t*> rights[] = {
        {u"Membership", u"Membership"},
        {u"RaceClass", u"RaceClasses"},
        {u"Registration", u"Registration"},
        {u"Maintenance", u"Maintenance"},
        {u"Transponders", u"Transponders"},
        {u"Club", u"Club"},
        {u"Events", u"Events"},
        {u"Series", u"Series"},
        {u"Details/Incident", u"Details"},
    };
    int top = 56;
    for (const auto& [caption, field] : rights) {
        auto* box = platform::Create<gui::TDBCheckBox>(this);
        box->SetParent(tsMaintenance);
        box->SetName(u"cb" + String(field));
        box->SetCaption(caption);
        box->SetDataField(field);
        box->SetBounds(640, top, 200, 24);
        // Each box has the page's enter and exit handlers, so a changed right is saved when the
        // focus leaves the box and not first when it leaves the tab. The tabs of the running
        // window do not follow, as FormShow alone sets them.
        box->OnEnter = [this](TObject* sender) { tsMaintenanceEnter(sender); };
        box->OnExit = [this](TObject* sender) { tsMaintenanceExit(sender); };
        fDataLinks.push_back([box](Tdm& module) { box->SetDataSource(module.dsUsers); });
        rightsBoxes.push_back(box);
        top += 30;
    }
    NewButton(tsMaintenance, u"bLastRaced", u"Last Raced", 16, 480, 120, 28);
    NewButton(tsMaintenance, u"bBackup", u"Backup", 146, 480, 120, 28);
    NewButton(tsMaintenance, u"bRestore", u"Restore", 276, 480, 120, 28);
    tsMaintenance->OnEnter = [this](TObject* sender) { tsMaintenanceEnter(sender); };
    tsMaintenance->OnExit = [this](TObject* sender) { tsMaintenanceExit(sender); };
}

// Runs the links in the order in which the controls were built. The closures point to controls
// owned by this form, so they stay valid as long as the window does. Until this call the controls
// have no data source and show no data.
void TfMain::LinkDataModule(Tdm& module) {
    for (const auto& link : fDataLinks) link(module);
}

// ---- Handlers -------------------------------------------------------------------------------

void TfMain::FormCreate(TObject*) {
    ScaleForm(this, MainFraction, MainFraction);
    SetPixelsPerInch(MainPixelsPerInch);
    SetFontName(MainFont);
    // Home is the one page that FormShow never hides, so the window cannot open on a page the user
    // has no right to.
    pcMain->SetActivePageIndex(0);
    // Set once at creation; the date shown does not move on when the program runs past midnight.
    eDate->SetText(platform::DateToStr(platform::Date()));
}

void TfMain::FormShow(TObject*) {
    // Relies on tblUsers standing on the row of the user who logged in. With the Registration flag
    // alone the set is Incidence, Registration and Transponder, and the window shows Home,
    // Registration and Transponder.
    const std::set<String> granted = GrantedCaptions(*dm->tblUsers);
    for (int i = 1; i < pcMain->PageCount(); ++i) {
        gui::TTabSheet* page = pcMain->Pages(i);
        // Each page is hidden first and shown again only when granted, so the result does not
        // depend on what was visible before and a second showing of the window gives the right
        // tabs.
        page->SetTabVisible(false);
        if (granted.count(page->GetCaption())) page->SetTabVisible(true);
    }
    fLoggedInUser = dm->tblUsers->FieldByName(u"LoginName")->GetAsString();
    lClub->SetCaption(dm->tblUsers->FieldByName(u"ClubName")->GetAsString());
    lYear->SetCaption(dm->tblClubs->FieldByName(u"CurrYear")->GetAsString());
}

void TfMain::FormCloseQuery(TObject*, bool& canClose) {
    // Without a data module there is no row that could hold unsaved input, so the window may
    // close.
    if (!dm) return;
    // Closing takes the focus off no tab, so no exit saves what was typed on the Club or Maint
    // tab: it is saved here. When the save fails the user chooses: the window stays open with
    // the value to be put right, or closes without it, as a server gone away must not keep
    // the program from ending.
    for (platform::TDataSet* table : {dm->tblClubs, dm->tblUsers}) {
        // The handlers for entering the tabs leave these tables in edit state even when nothing
        // was typed; a table in any other state is passed over.
        if (table->GetState() != platform::dsEdit) continue;
        try {
            // Brings what the focused control still holds into the record. It must come before
            // GetModified, which would otherwise not know of a value typed last, and the value
            // would be lost without a question.
            table->UpdateRecord();
            if (table->GetModified()) table->Post();
        } catch (const platform::Exception& e) {
            // No keeps the window open and returns at once, with the row still in edit state and
            // the second table not yet tried. Yes drops the change with Cancel, and the loop goes
            // on, so a failure on the club row does not stop the user row from being saved.
            if (!gui::AskYesNo(e.Message() + u"\r\n\r\nClose without saving this change?")) {
                canClose = false;
                return;
            }
            table->Cancel();
        }
    }
}

void TfMain::dbgMasterKeyPress(TObject*, char16_t& key) {
    // Typing "s" and then "m" searches for "S" and then for "SM", each time for a name that begins
    // with the letters so far. As a space empties sKey, the search text never holds a blank and
    // can match a name up to its first blank only.
    if (IsLetter(key)) {
        sKey += platform::UpperCase(String(1, key));
        // The result is not looked at: after a letter that matches nothing, sKey keeps that
        // letter, and further ones cannot match either until a space clears it.
        dm->tblMaster->Locate(u"MemName", platform::Variant(sKey),
                              platform::loPartialKey | platform::loCaseInsensitive);
    } else if (key == u' ') {
        sKey.clear();
    }
}

void TfMain::eQRKeyPress(TObject*, char16_t& key) {
    // The characters gather in the edit box; the Enter at the end of the code starts the lookup.
    if (key != gui::KeyEnter) return;
    String code = eQR->GetText();
    // Keeps what follows the last slash, so a code that comes as a web address is reduced to its
    // last part: "a/b/X12" becomes "b/X12" and then "X12". A text without a slash stays whole, and
    // one that ends in a slash becomes empty.
    for (size_t slash = code.find(u'/'); slash != String::npos; slash = code.find(u'/'))
        code.erase(0, slash + 1);
    platform::TDataSet& master = *dm->tblMaster;
    // A scan without a code is nobody's: an empty one stored would make the next such scan
    // pick that rider.
    if (!code.empty() && master.Locate(u"QRCode", platform::Variant(code), 0)) return;
    Application().Beep();
    gui::ShowMessage(u"Member not Found");
    if (code.empty()) return;
    // The rider meant from here on is the current one in the grid. One who already has a code
    // keeps it: two more beeps, and the focus goes to the rider grid so that another can be
    // chosen.
    if (!master.FieldByName(u"QRCode")->GetAsString().empty()) {
        Application().Beep();
        Application().Beep();
        dbgMasterReg->SetFocus();
        return;
    }
    platform::TField* qrCode = master.FieldByName(u"QRCode");
    // Cut short to what the field keeps, the code would never find the rider again.
    if (qrCode->GetSize() > 0 && code.size() > size_t(qrCode->GetSize())) {
        gui::ShowMessage(u"The code has more than the " + platform::IntToStr(qrCode->GetSize()) +
                         u" characters a rider's QR code keeps: not written");
        return;
    }
    // Reached only when the code is not empty, belongs to nobody, fits the field and the current
    // rider has none. The row is edited and posted in one go, so the next scan of this code finds
    // the rider.
    if (gui::AskYesNo(u"Write Number?")) {
        master.Edit();
        qrCode->SetAsString(code);
        master.Post();
    }
}

void TfMain::bQRClick(TObject*) {
    // The old code has to go first, or the next scan would be added to it and the lookup would
    // search for a mixture.
    eQR->Clear();
    eQR->SetFocus();
}

void TfMain::pcMainEnter(TObject*) {
    // Runs whenever the focus comes into the tabs, whichever page is open. It also covers the two
    // club fields on the Maint tab, whose own handler puts only the user row into edit state.
    dm->tblClubs->Edit();
}

void TfMain::pcMainExit(TObject*) {
    // Leaving the Club tab may have posted the row already; the test keeps this from posting a row
    // that is no longer being edited.
    if (dm->tblClubs->GetState() == platform::dsEdit) dm->tblClubs->Post();
}

void TfMain::tsClubEnter(TObject*) {
    dm->tblClubs->Edit();
}

void TfMain::tsClubExit(TObject*) {
    dm->tblClubs->Post();
}

void TfMain::tsMaintenanceEnter(TObject*) {
    // Edits the row on which tblUsers stands now, which is the one selected in the users grid and
    // not necessarily the logged-in user's.
    dm->tblUsers->Edit();
}

void TfMain::tsMaintenanceExit(TObject*) {
    // Serves the rights boxes as well as the page. When the focus leaves a box and the tab
    // together, the first call posts and the second finds nothing in edit state.
    if (dm->tblUsers->GetState() == platform::dsEdit) dm->tblUsers->Post();
}

void TfMain::tsMembershipEnter(TObject*) {
    // The page's OnShow can come at a moment when the grid cannot take the focus yet; the call
    // then does nothing instead of failing.
    if (dbgMaster->CanFocus()) dbgMaster->SetFocus();
}

void TfMain::tTimerTimer(TObject*) {
    // The error box runs its own loop, where this timer fires again: while it is open the
    // ticks skip the ping, so one failure shows one box.
    if (fKeepAliveBoxOpen || !dm) return;
    try {
        // The answer is not needed; the traffic alone keeps the server from closing the connection
        // as idle.
        dm->Quorvantis->Ping();
    } catch (const std::exception& error) {
        // The flag goes back to its old value when the block ends, even if showing the error
        // throws. With the box closed the next tick pings again, so a lasting failure is reported
        // again.
        platform::Restore open(fKeepAliveBoxOpen, true);
        platform::HandleApplicationException(this, error);
    }
}

}  // namespace club
