/*
 * Shows a dataset link's window of records in a read-only QTableView. The model stores nothing:
 * counts, cells and titles are read through the grid when Qt asks, and a link notice resets the
 * model and selects the cursor's row again. In the other direction, a chosen row, a navigation key
 * or the wheel moves the dataset's cursor, and the view follows. fSelecting marks selection
 * changes made by the grid itself, so that they do not move the cursor in turn. The window's size
 * follows the height of the viewport.
 */
#include <QAbstractTableModel>
#include <QHeaderView>
#include <QTableView>
#include <QWheelEvent>
#include <algorithm>

#include "platform/Guards.h"
#include "platform/gui/DBControls.h"

namespace platform::gui {

// The grid's link: every change of the window's records redraws the rows.
class TDBGrid::Link : public TDataLink {
public:
    explicit Link(TDBGrid* grid) : fGrid(grid) {}

protected:
    void ActiveChanged() override { fGrid->LinkChanged(); }
    void DataSetChanged() override { fGrid->LinkChanged(); }
    // A scroll needs a full redraw too: when the window moves, the same row number stands for
    // another record.
    void DataSetScrolled(int) override { fGrid->LinkChanged(); }
    void LayoutChanged() override { fGrid->LinkChanged(); }
    void RecordChanged(TField*) override { fGrid->LinkChanged(); }
    void EditingChanged() override { fGrid->LinkChanged(); }

private:
    TDBGrid* fGrid;  // not owned; it owns this link
};

// The link's window as a read-only table.
class TDBGrid::Model : public QAbstractTableModel {
public:
    explicit Model(TDBGrid* grid) : fGrid(grid) {}

    int rowCount(const QModelIndex& parent) const override {
        // Qt asks for the children of cells as well; a flat table must answer 0 for any valid
        // parent.
        return parent.isValid() ? 0 : fGrid->RowCount();
    }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : fGrid->ColumnCount();
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid()) return QVariant();
        return ToQString(fGrid->CellText(index.row(), index.column()));
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return QVariant();
        return ToQString(fGrid->TitleText(section));
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }
    // With no stored rows the empty pair is enough: the view drops its indexes and asks for counts
    // and cells again.
    void Reset() {
        beginResetModel();
        endResetModel();
    }

private:
    TDBGrid* fGrid;  // not owned; it owns this model
};

TDBGrid::TDBGrid(TComponent* owner)
    : TControl(owner, new QTableView()),
      fModel(std::make_unique<Model>(this)),
      fLink(std::make_unique<Link>(this)) {
    fView = static_cast<QTableView*>(Widget());
    fView->setModel(fModel.get());
    fView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fView->setSelectionBehavior(QAbstractItemView::SelectRows);
    fView->setSelectionMode(QAbstractItemView::SingleSelection);
    fView->verticalHeader()->setVisible(false);
    // The window of records is the dataset's: the dataset scrolls, not the view.
    fView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab leaves the grid instead of walking through its cells.
    fView->setTabKeyNavigation(false);
    // A scroll area receives wheel events at its viewport, and the viewport's size decides how
    // many rows fit, so FilterEvent has to watch that inner widget.
    WatchWidget(fView->viewport());
    // Must follow setModel, which gives the view a new selection model; a connection made earlier
    // would stay on the old one.
    QObject::connect(fView->selectionModel(), &QItemSelectionModel::currentRowChanged, fView,
                     [this](const QModelIndex& current) {
                         // Skips rows selected by ShowCurrentRow and the invalid index that comes
                         // when the selection has no current row.
                         if (fSelecting || !current.isValid()) return;
                         Guarded(this, [&] { RowChosen(current.row()); });
                     });
    QObject::connect(fView, &QTableView::clicked, fView, [this] {
        Guarded(this, [&] {
            if (OnCellClick) OnCellClick(this);
        });
    });
}

TDBGrid::~TDBGrid() {
    Detach();
    fLink->SetDataSource(nullptr);
    // fModel is destroyed with the grid's members, before the TControl base that was handed the
    // view, so the view has to let go of it here.
    fView->setModel(nullptr);
}

TDataSource* TDBGrid::GetDataSource() const {
    return fLink->GetDataSource();
}

void TDBGrid::SetDataSource(TDataSource* value) {
    fLink->SetDataSource(value);
    // The buffer is sized before the redraw, so that LinkChanged counts rows in a window that
    // already fits the view.
    ResizeWindow();
    LinkChanged();
}

TDataLink& TDBGrid::DataLink() {
    return *fLink;
}

void TDBGrid::AddColumn(const String& fieldName, const String& title, int width) {
    fColumns.push_back({fieldName, title, width});
    LinkChanged();
}

void TDBGrid::ClearColumns() {
    fColumns.clear();
    LinkChanged();
}

// Builds a new list on each call, so field changes show at once; CellText calls it for each cell,
// so it should stay cheap. Added columns are returned even while the dataset is closed, otherwise
// only visible fields of an open one.
std::vector<TColumn> TDBGrid::Columns() const {
    if (!fColumns.empty()) return fColumns;
    std::vector<TColumn> columns;
    TDataSet* dataSet = fLink->GetDataSet();
    if (dataSet == nullptr || !fLink->GetActive()) return columns;
    for (int i = 0; i < dataSet->GetFieldCount(); ++i) {
        TField* field = dataSet->GetFields()->Fields(i);
        if (field->GetVisible()) columns.push_back({field->GetFieldName(), String(), -1});
    }
    return columns;
}

int TDBGrid::ColumnCount() const {
    return static_cast<int>(Columns().size());
}

// The title falls back from the column's own text to the field's display label and then to the
// field name, so added columns keep a heading while the dataset is closed.
String TDBGrid::TitleText(int column) const {
    std::vector<TColumn> columns = Columns();
    if (column < 0 || column >= static_cast<int>(columns.size())) return String();
    if (!columns[column].Title.empty()) return columns[column].Title;
    TDataSet* dataSet = fLink->GetDataSet();
    TField* field = dataSet != nullptr && fLink->GetActive()
                        ? dataSet->FindField(columns[column].FieldName)
                        : nullptr;
    return field != nullptr ? field->GetDisplayLabel() : columns[column].FieldName;
}

int TDBGrid::RowCount() const {
    return fLink->GetActive() ? fLink->GetRecordCount() : 0;
}

int TDBGrid::GetRow() const {
    return fLink->GetActive() ? fLink->GetActiveRecord() : -1;
}

String TDBGrid::CellText(int row, int column) const {
    if (row < 0 || row >= RowCount()) return String();
    std::vector<TColumn> columns = Columns();
    if (column < 0 || column >= static_cast<int>(columns.size())) return String();
    TField* field = fLink->GetDataSet()->FindField(columns[column].FieldName);
    if (field == nullptr) return String();
    // The field reads the active record: point it at the row for the length of the read.
    int active = fLink->GetActiveRecord();
    fLink->SetActiveRecord(row);
    // The returned text is built before this guard runs, so it belongs to the wanted row. With the
    // cursor on row 2, reading row 5 sets 5, reads, and sets 2 again, even if the read throws.
    // Left at 5, RowChosen would count its distance from the wrong row.
    ScopeExit back([&] { fLink->SetActiveRecord(active); });
    return field->GetDisplayText();
}

TField* TDBGrid::GetSelectedField() const {
    std::vector<TColumn> columns = Columns();
    // With no current cell the column is -1, which is taken as the first column.
    int column = std::max(fView->currentIndex().column(), 0);
    if (column >= static_cast<int>(columns.size()) || !fLink->GetActive()) return nullptr;
    return fLink->GetDataSet()->FindField(columns[column].FieldName);
}

void TDBGrid::SelectRow(int row) {
    if (row < 0 || row >= RowCount()) return;
    RowChosen(row);
}

// Expects a row that is not negative; both callers make sure of that. With the cursor on row 1,
// choosing row 4 moves it by 3. The selection is then set from the cursor's real place, which also
// corrects the view if the cursor did not get there.
void TDBGrid::RowChosen(int row) {
    TDataSet* dataSet = fLink->GetDataSet();
    if (dataSet == nullptr || !fLink->GetActive() || row >= RowCount()) return;
    int distance = row - fLink->GetActiveRecord();
    if (distance != 0) dataSet->MoveBy(distance);
    ShowCurrentRow();
}

void TDBGrid::LinkChanged() {
    {
        // The reset clears the current index, which must not be taken for a user's choice. The
        // guard ends with the block, as ShowCurrentRow sets its own.
        Restore selecting(fSelecting, true);
        fModel->Reset();
        std::vector<TColumn> columns = Columns();
        for (size_t i = 0; i < columns.size(); ++i)
            if (columns[i].Width >= 0) fView->setColumnWidth(static_cast<int>(i), columns[i].Width);
    }
    ShowCurrentRow();
}

void TDBGrid::ShowCurrentRow() {
    Restore selecting(fSelecting, true);
    int row = GetRow();
    // True for a closed dataset, where GetRow() is -1, and for an open one without records.
    if (row < 0 || row >= RowCount()) {
        fView->clearSelection();
        return;
    }
    int column = std::max(fView->currentIndex().column(), 0);
    // The columns may have become fewer since the cell was focused.
    if (column >= ColumnCount()) column = 0;
    QModelIndex index = fModel->index(row, column);
    fView->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TDBGrid::ResizeWindow() {
    int rowHeight = std::max(fView->verticalHeader()->defaultSectionSize(), 1);
    int height = fView->viewport()->height();
    // The viewport may have no height yet, so the control's own height less the header stands in.
    // A height of 205 with rows of 24 gives 8 whole rows; the buffer is never less than one.
    if (height <= 0) height = GetHeight() - fView->horizontalHeader()->height();
    fLink->SetBufferCount(std::max(height / rowHeight, 1));
}

bool TDBGrid::KeyPress(char16_t& key) {
    TControl::KeyPress(key);
    // No type-ahead: the grid is read-only, letters are for the key handlers alone.
    return true;
}

// Left to itself the view would stop at the edge of the window, as it knows no other rows. Moving
// the dataset instead lets the window scroll, and true keeps the view from handling the key too.
// With a buffer of 8 rows, page up moves by -8. Home and End without Ctrl are left unhandled.
bool TDBGrid::KeyDown(uint16_t& key, TShiftState shift) {
    if (TControl::KeyDown(key, shift)) return true;
    TDataSet* dataSet = fLink->GetDataSet();
    if (dataSet == nullptr || !fLink->GetActive()) return false;
    int page = std::max(fLink->GetBufferCount(), 1);
    switch (key) {
        case VK_UP:
            dataSet->Prior();
            return true;
        case VK_DOWN:
            dataSet->Next();
            return true;
        case VK_PRIOR:
            dataSet->MoveBy(-page);
            return true;
        case VK_NEXT:
            dataSet->MoveBy(page);
            return true;
        case VK_HOME:
            if ((shift & ssCtrl) == 0) return false;
            dataSet->First();
            return true;
        case VK_END:
            if ((shift & ssCtrl) == 0) return false;
            dataSet->Last();
            return true;
        default:
            return false;
    }
}

bool TDBGrid::FilterEvent(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && watched == fView->viewport()) {
        ResizeWindow();
        // False lets the viewport still process its own resize.
        return false;
    }
    if (event->type() == QEvent::Wheel) {
        TDataSet* dataSet = fLink->GetDataSet();
        if (dataSet == nullptr || !fLink->GetActive()) return true;
        // One wheel notch is 120 units, positive when turned away from the user. Two notches up
        // give 240, so 2 steps and a move of -2 records. The event is then swallowed, since the
        // dataset scrolls and not the view.
        int steps = static_cast<QWheelEvent*>(event)->angleDelta().y() / 120;
        if (steps != 0) dataSet->MoveBy(-steps);
        return true;
    }
    return TControl::FilterEvent(watched, event);
}

}  // namespace platform::gui
