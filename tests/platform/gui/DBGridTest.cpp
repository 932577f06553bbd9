// The data-aware grid: the window of records it shows, and the cursor and the selected row
// following each other.

#include <QHeaderView>
#include <QTableView>

#include "GuiTestSupport.h"
#include "platform/gui/DBControls.h"
#include "platform/gui/Menus.h"

namespace qvtest {
namespace {

// Starts each test from the same state: eight records with ID 1 to 8 and NAME row1 to row8, and
// the cursor on row1. The grid shows NAME in column 0 and ID in column 1, the reverse of the
// dataset's field order, so a test that reads column 0 gets names.
class DBGridTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        data = new VectorDataSet(owner.get(), {{u"ID", ftInteger}, {u"NAME", ftString, 20}});
        source = new TDataSource(owner.get());
        source->SetDataSet(data);
        data->Open();
        for (int i = 1; i <= 8; ++i)
            data->AppendRecord({Variant(i), Variant(u"row" + IntToStr(i))});
        // Appending moves the cursor, so it goes back to row1, where the tests expect to begin.
        data->First();
        grid = new TDBGrid(form.get());
        grid->SetBounds(0, 0, 300, 200);
        grid->AddColumn(u"NAME", u"Rider");
        // No title is given here, so this column exercises the fallback to the field's label.
        grid->AddColumn(u"ID");
        grid->SetDataSource(source);
        ShowForm();
    }
    // Sizes the grid's window to `rows` records.
    void WindowOf(int rows) { grid->DataLink().SetBufferCount(rows); }
    // A row of the view's window, not a record number. With no current index Qt gives -1.
    int ViewRow() const { return grid->View()->currentIndex().row(); }
    // Reads the record under the cursor, so it shows where the dataset stands at the moment of the
    // call.
    String Name() const { return data->FieldByName(u"NAME")->GetAsString(); }
    // visualRect answers in viewport coordinates, so clicks at this point must go to the viewport
    // and not to the view itself.
    QPoint CellCentre(int row) const {
        return grid->View()->visualRect(grid->View()->model()->index(row, 0)).center();
    }

    // The fixture deletes none of these. The dataset and its source are constructed with owner,
    // the grid with the form.
    VectorDataSet* data;
    TDataSource* source;
    TDBGrid* grid;
};

TEST_F(DBGridTest, TitlesAreTheColumnTitlesOrTheFieldLabels) {
    EXPECT_EQ(Narrow(grid->TitleText(0)), "Rider");
    EXPECT_EQ(Narrow(grid->TitleText(1)), "ID");
    QAbstractItemModel* model = grid->View()->model();
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "Rider");
    EXPECT_EQ(model->columnCount(), 2);
    // Without explicit columns the grid falls back to the dataset's own field order, so column 0
    // changes from "Rider" to "ID".
    grid->ClearColumns();
    EXPECT_EQ(grid->ColumnCount(), 2);  // every field of the dataset
    EXPECT_EQ(Narrow(grid->TitleText(0)), "ID");
}

TEST_F(DBGridTest, ShowsTheWindowOfRecordsAsReadOnlyRows) {
    WindowOf(3);
    ASSERT_EQ(grid->RowCount(), 3);
    // The window starts at the cursor's record, so row 0 holds row1 and row 2 holds row3.
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(Narrow(grid->CellText(row, 0)), "row" + std::to_string(row + 1));
    QModelIndex cell = grid->View()->model()->index(1, 0);
    EXPECT_FALSE(grid->View()->model()->flags(cell) & Qt::ItemIsEditable);
    EXPECT_EQ(grid->View()->model()->data(cell).toString(), "row2");
    // Reading cells leaves the cursor where it was.
    EXPECT_EQ(Narrow(Name()), "row1");
}

TEST_F(DBGridTest, ClickingARowMovesTheCursorToIt) {
    WindowOf(4);
    // Window row 2 is the third record, as the window still begins at row1.
    QTest::mouseClick(grid->View()->viewport(), Qt::LeftButton, {}, CellCentre(2));
    EXPECT_EQ(Narrow(Name()), "row3");
    EXPECT_EQ(ViewRow(), 2);
    grid->SelectRow(0);
    EXPECT_EQ(Narrow(Name()), "row1");
    EXPECT_EQ(ViewRow(), 0);
}

TEST_F(DBGridTest, ACursorMovedElsewhereMovesTheWindowAndTheSelection) {
    // Three rows for eight records, so Last cannot be reached without scrolling the window.
    WindowOf(3);
    struct Move {
        const char* what;
        std::function<void()> act;
        const char* name;
        // Null where the test leaves open which record heads the window.
        const char* firstShown;  // the window's first row
    };
    // The moves run in this order on one dataset: Prior gives row4 only because Locate left the
    // cursor on row5. After Last, a window of three ends at row8 and so begins at row6.
    const Move moves[] = {
        {"Last", [&] { data->Last(); }, "row8", "row6"},
        {"First", [&] { data->First(); }, "row1", "row1"},
        {"Locate", [&] { data->Locate(u"ID", Variant(5), 0); }, "row5", nullptr},
        {"Prior", [&] { data->Prior(); }, "row4", nullptr},
    };
    for (const Move& move : moves) {
        SCOPED_TRACE(move.what);
        move.act();
        ASSERT_EQ(Narrow(Name()), move.name);
        // The row is asked for rather than fixed, so the checks hold wherever the window has
        // settled around the cursor.
        int row = grid->GetRow();
        EXPECT_EQ(ViewRow(), row);
        EXPECT_EQ(Narrow(grid->CellText(row, 0)), move.name);
        if (move.firstShown != nullptr) {
            EXPECT_EQ(Narrow(grid->CellText(0, 0)), move.firstShown);
        }
    }
}

TEST_F(DBGridTest, ArrowKeysMoveTheDataSet) {
    WindowOf(3);
    QTest::keyClick(grid->View(), Qt::Key_Down);
    QTest::keyClick(grid->View(), Qt::Key_Down);
    EXPECT_EQ(Narrow(Name()), "row3");
    QTest::keyClick(grid->View(), Qt::Key_Up);
    EXPECT_EQ(Narrow(Name()), "row2");
    // Jumps from row2 to the last record, well outside the window, so the selection has to follow
    // a scroll.
    QTest::keyClick(grid->View(), Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(Narrow(Name()), "row8");
    EXPECT_EQ(ViewRow(), grid->GetRow());
}

TEST_F(DBGridTest, KeyPressSeesLettersFirstAndTheGridDoesNoTypeAhead) {
    std::u16string typed;
    grid->OnKeyPress = [&](TObject*, char16_t& key) { typed += key; };
    // Qt's item views search for typed text by default, and "row5" matches a record here. A cursor
    // still on row1 shows that the search is off.
    QTest::keyClicks(grid->View(), "row5 ");
    EXPECT_EQ(Narrow(typed), "row5 ");
    EXPECT_EQ(Narrow(Name()), "row1");

    // A handler that moves the cursor itself is followed by the grid.
    grid->OnKeyPress = [&](TObject*, char16_t& key) {
        if (key == u'7') data->Locate(u"ID", Variant(7), 0);
    };
    QTest::keyClicks(grid->View(), "7");
    EXPECT_EQ(Narrow(Name()), "row7");
    EXPECT_EQ(Narrow(grid->CellText(grid->GetRow(), 0)), "row7");
}

TEST_F(DBGridTest, KeyUpAndDoubleClickReachTheirHandlers) {
    WindowOf(4);
    int doubleClicks = 0;
    String nameAtDoubleClick;
    grid->OnDblClick = [&](TObject*) {
        ++doubleClicks;
        // The name is taken inside the handler, to show that the cursor is already on the clicked
        // row when the handler runs.
        nameAtDoubleClick = Name();
    };
    std::vector<uint16_t> released;
    grid->OnKeyUp = [&](TObject*, uint16_t& key, TShiftState) { released.push_back(key); };
    QTest::mouseClick(grid->View()->viewport(), Qt::LeftButton, {}, CellCentre(1));
    QTest::mouseDClick(grid->View()->viewport(), Qt::LeftButton, {}, CellCentre(1));
    EXPECT_EQ(doubleClicks, 1);
    EXPECT_EQ(Narrow(nameAtDoubleClick), "row2");
    QTest::keyClick(grid->View(), Qt::Key_Down);
    // The handler gets the virtual key code, not Qt's key value, and one key click gives exactly
    // one release.
    EXPECT_EQ(released, std::vector<uint16_t>{VK_DOWN});
}

TEST_F(DBGridTest, EmptyAndClosedDataSetsShowNoRows) {
    data->Close();
    EXPECT_EQ(grid->RowCount(), 0);
    EXPECT_EQ(grid->View()->model()->rowCount(), 0);
    grid->SelectRow(0);  // nothing to choose, nothing raised
    // An open dataset without records differs from a closed one: its fields exist, yet asking for
    // cell 0,0 must give empty text instead of failing.
    auto* empty = new VectorDataSet(owner.get(), {{u"ID", ftInteger}, {u"NAME", ftString, 20}});
    source->SetDataSet(empty);
    empty->Open();
    EXPECT_EQ(grid->RowCount(), 0);
    EXPECT_EQ(Narrow(grid->CellText(0, 0)), "");
}

TEST_F(DBGridTest, PopupMenuItemsRunTheirHandlersOnTheGrid) {
    auto* menu = new TPopupMenu(form.get());
    auto* add = new TMenuItem(form.get());
    add->SetCaption(u"Add Rider");
    std::vector<std::string> clicked;
    // Reads the cursor when the item is clicked, not when the handler is installed, so the later
    // SelectRow(1) makes it record row2.
    add->OnClick = [&](TObject*) { clicked.push_back(Narrow(Name())); };
    menu->Items()->Add(add);
    grid->SetPopupMenu(menu);
    EXPECT_EQ(grid->GetPopupMenu(), menu);
    grid->SelectRow(1);
    menu->Items()->Find(u"Add Rider")->Click();
    EXPECT_EQ(clicked, std::vector<std::string>{"row2"});
    // The menu going first leaves the grid without one.
    platform::Free(menu);
    EXPECT_EQ(grid->GetPopupMenu(), nullptr);
}

}  // namespace
}  // namespace qvtest
