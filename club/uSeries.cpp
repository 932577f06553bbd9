/*
 * Edits the current row of tblSeriesClub: the name, dates and charges on the left, thirty
 * race-class slots on the right. FormShow links the controls and starts the edit; FormClose posts
 * it and then re-reads tblSeries, a second dataset of series, without losing its place.
 */
#include "club/uSeries.h"

#include "club/uDM.h"
#include "club/uDialogControls.h"
#include "club/uMain.h"
#include "platform/StringUtils.h"

namespace club {

TfSeries* fSeries = nullptr;

namespace {

constexpr int DesignWidth = 800;
constexpr int DesignHeight = 600;
constexpr int RaceFeeCount = 5;
constexpr int ClassSlotCount = 30;
constexpr int MiscFeeCount = 4;
constexpr int MerchFieldCount = 2;  // the third merchandise item has no field here
constexpr int RowStep = 28;
constexpr int ClassRows = 15;
constexpr int ClassRowStep = 34;
constexpr int ClassLeft = 344;
constexpr int ClassColumnWidth = 228;
constexpr int ClassLabelWidth = 92;
constexpr int ClassBoxWidth = 120;

// Builds the names of numbered fields: "RaceFee" and 3 give "RaceFee3". The numbers start at 1, as
// the loops below do.
String Numbered(const char16_t* stem, int n) {
    return stem + platform::IntToStr(n);
}

}  // namespace

TfSeries::TfSeries(platform::TComponent* owner) : platform::gui::TForm(owner) {
    SetName(u"fSeries");
    SetCaption(u"Series");
    SetBounds(0, 0, DesignWidth, DesignHeight);
    // The left column runs downwards from here: the race fees take rows 120 to 232, the other
    // charges 288 to 372 and the merchandise 428 and 456. One more fee row pushes everything below
    // it down by 28.
    int top = 8;
    dialog::Edit(this, u"SERIES NAME", u"SeriesName", 8, top, 200);
    dialog::Edit(this, u"START DATE", u"DatStart", 8, top += RowStep, 100);
    dialog::Edit(this, u"END DATE", u"DatEnd", 8, top += RowStep, 100);
    dialog::Label(this, u"Race Fees", 8, top += RowStep);
    for (int n = 1; n <= RaceFeeCount; ++n) {
        top += RowStep;
        dialog::Edit(this, u"", Numbered(u"RaceFeeDesc", n), 8, top, 140);
        dialog::Edit(this, u"", Numbered(u"RaceFee", n), 160, top, 60);
    }
    dialog::Label(this, u"Other Charges", 8, top += RowStep);
    for (int n = 1; n <= MiscFeeCount; ++n) {
        top += RowStep;
        dialog::Edit(this, u"", Numbered(u"MiscFeeDesc", n), 8, top, 140);
        dialog::Edit(this, u"", Numbered(u"MiscFee", n), 160, top, 60);
    }
    dialog::Label(this, u"Merchanise", 8, top += RowStep);
    for (int n = 1; n <= MerchFieldCount; ++n) {
        top += RowStep;
        dialog::Edit(this, u"", Numbered(u"MerchFeeDesc", n), 8, top, 140);
        dialog::Edit(this, u"", Numbered(u"MerchFee", n), 160, top, 60);
    }
    // The class slots in two columns beside the fees, each box wide enough for a class name.
    for (int n = 1; n <= ClassSlotCount; ++n) {
        // Slots fill the first column before the second. Slot 15 is column 0, row 14; slot 16 is
        // column 1, row 0, at left 344 + 228 = 572 and top 8.
        const int column = (n - 1) / ClassRows;
        const int row = (n - 1) % ClassRows;
        const int left = ClassLeft + column * ClassColumnWidth;
        // This top hides the outer one, so the class slots leave the left column's running
        // position alone.
        const int top = 8 + row * ClassRowStep;
        dialog::Label(this, u"RACE CLASS " + platform::IntToStr(n), left, top, ClassLabelWidth);
        classBoxes.push_back(dialog::Lookup(this, u"", Numbered(u"RaceClassName", n),
                                            u"RaceClassName", left + ClassLabelWidth + 4, top,
                                            ClassBoxWidth));
    }
    // Stands at 8 + 15 * 34 + 16 = 534, below the last class row at 484.
    bUpdate = dialog::UpdateButton(this, u"Update", ClassLeft, 8 + ClassRows * ClassRowStep + 16);
    LinkData();
    OnCreate = [this](platform::TObject*) { ScaleForm(this, 0.8, 0.8); };
    OnShow = [this](platform::TObject* sender) { FormShow(sender); };
    OnClose = [this](platform::TObject* sender, platform::gui::TCloseAction& action) {
        FormClose(sender, action);
    };
}

void TfSeries::LinkData() {
    if (!dm) return;
    for (int i = 0; i < ComponentCount(); ++i) {
        if (auto* edit = dynamic_cast<platform::gui::TDBEdit*>(Components(i)))
            edit->SetDataSource(dm->dsSeriesClub);
    }
    // Each box needs two sources: the series row that keeps the chosen name, and the club's race
    // classes that fill the list. That is why the boxes are kept in classBoxes and not just found
    // by type like the edits.
    for (platform::gui::TDBLookupComboBox* box : classBoxes) {
        box->SetDataSource(dm->dsSeriesClub);
        box->SetListSource(dm->dsRaceClassesClub);
    }
}

void TfSeries::FormShow(platform::TObject*) {
    LinkData();
    dialog::BeginEdit(*dm->tblSeriesClub);
}

void TfSeries::FormClose(platform::TObject*, platform::gui::TCloseAction&) {
    dialog::PostIfEditing(*dm->tblSeriesClub);
    // tblSeries, where picking an event finds the series its entries and reports take fees,
    // classes and descriptions from, was read at start-up: read again, it holds a series
    // added or changed here. It stays on the series it showed.
    platform::TDataSet& eventSeries = *dm->tblSeries;
    if (!eventSeries.GetActive()) return;
    // The id is taken before the refresh, which may leave the cursor on another row. With no rows
    // there is no id, and the Locate below is skipped.
    const platform::Variant shown = eventSeries.IsEmpty()
                                        ? platform::Variant()
                                        : eventSeries.FieldByName(u"SeriesID")->GetAsVariant();
    eventSeries.Refresh();
    if (!shown.IsEmpty() && !shown.IsNull()) eventSeries.Locate(u"SeriesID", shown, 0);
}

}  // namespace club
