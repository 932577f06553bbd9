// Plain controls: what a program reads back after setting their values, and what reaches
// the widget the user sees.

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "GuiTestSupport.h"

namespace qvtest {
namespace {

// `act` runs on a box that already holds the five items of the test below; `index` and `text` are
// what must be read back afterwards, with -1 for no item.
struct ComboCase {
    const char* name;
    TComboBoxStyle style;
    std::function<void(TComboBox*)> act;
    int index;
    const char* text;
};

// Indexes count from 0 in the test's list, so "Cheque" is 3 and "Poli" is 4. "CASH" differs from
// the item "Cash" only in case, which shows that an item is matched exactly: the editable style
// keeps it as typed text, the list style drops it.
const ComboCase ComboCases[] = {
    {"ItemByText", csDropDown, [](TComboBox* c) { c->SetText(u"Cheque"); }, 3, "Cheque"},
    {"TextOfNoItemIsTyped", csDropDown, [](TComboBox* c) { c->SetText(u"CASH"); }, -1, "CASH"},
    {"ListStyleRefusesTextOfNoItem", csDropDownList, [](TComboBox* c) { c->SetText(u"CASH"); }, -1,
     ""},
    {"ListStyleItemByText", csDropDownList, [](TComboBox* c) { c->SetText(u"Poli"); }, 4, "Poli"},
    {"IndexGivesText", csDropDownList, [](TComboBox* c) { c->SetItemIndex(1); }, 1,
     "Direct Credit"},
    {"NoIndexEmptiesTheText", csDropDown,
     [](TComboBox* c) {
         // Selects an item first, so that there is a text for the -1 to remove.
         c->SetItemIndex(2);
         c->SetItemIndex(-1);
     },
     -1, ""},
    {"IndexOutOfRangeSelectsNothing", csDropDown, [](TComboBox* c) { c->SetItemIndex(9); }, -1, ""},
    {"TypedAwayFromTheItem", csDropDown,
     [](TComboBox* c) {
         c->SetItemIndex(0);
         // The key lands behind "Cash". The result is the text of no item, so the index must fall
         // back to -1.
         QTest::keyClicks(c->Combo()->lineEdit(), "!");
     },
     -1, "Cash!"},
    {"NewListKeepsTheText", csDropDown,
     [](TComboBox* c) {
         c->SetText(u"Cheque");
         // "Cheque" moves from index 3 to 0 in the new list, so the index has to be found again
         // from the text.
         c->SetItems({u"Cheque", u"COD"});
     },
     0, "Cheque"},
};

class ComboBoxTest : public GuiTest, public ::testing::WithParamInterface<ComboCase> {};

TEST_P(ComboBoxTest, IndexAndTextAgree) {
    auto* box = new TComboBox(form.get());
    // The style is set before the items and the action, so each case runs under its own rules from
    // the start.
    box->SetStyle(GetParam().style);
    box->SetItems({u"Cash", u"Direct Credit", u"Credit Card", u"Cheque", u"Poli"});
    GetParam().act(box);
    EXPECT_EQ(box->GetItemIndex(), GetParam().index);
    EXPECT_EQ(Narrow(box->GetText()), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Controls, ComboBoxTest, ::testing::ValuesIn(ComboCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GuiTest, ComboBox_OnChangeAndOnSelectComeFromTheUser) {
    auto* box = new TComboBox(form.get());
    box->SetStyle(csDropDownList);
    box->SetItems({u"2018-19", u"2019-20", u"2020-21"});
    box->SetItemIndex(0);
    std::vector<std::string> events;
    // The handlers are attached after the index is set, so the log holds only what the key press
    // causes. Each entry includes the text at the time of the call, which shows that the new item
    // is already in place in both.
    box->OnChange = [&](TObject*) { events.push_back("change " + Narrow(box->GetText())); };
    box->OnSelect = [&](TObject*) { events.push_back("select " + Narrow(box->GetText())); };
    QTest::keyClick(box->Combo(), Qt::Key_Down);
    EXPECT_EQ(events, (std::vector<std::string>{"change 2019-20", "select 2019-20"}));
}

// An empty memo must count 0 lines, although a text widget itself has one empty block. An empty
// line between others is kept and counted.
TEST_F(GuiTest, Memo_LinesRoundTripAndAnEmptyMemoHasNone) {
    auto* memo = new TMemo(form.get());
    EXPECT_EQ(memo->LineCount(), 0);
    EXPECT_TRUE(memo->GetLines().empty());
    memo->SetLines({u"Transponders 2026", u"", u"X12, Dave  2026-01-02"});
    EXPECT_EQ(memo->LineCount(), 3);
    EXPECT_EQ(memo->GetLines(),
              (std::vector<String>{u"Transponders 2026", u"", u"X12, Dave  2026-01-02"}));
    EXPECT_EQ(Narrow(memo->Line(2)), "X12, Dave  2026-01-02");
    // An index past the last line gives an empty string and no exception.
    EXPECT_EQ(Narrow(memo->Line(3)), "");
    memo->ClearLines();
    memo->AddLine(u"one");
    memo->AddLine(u"two");
    EXPECT_EQ(memo->GetLines(), (std::vector<String>{u"one", u"two"}));
    // Lines are joined by a single line feed, with none after the last.
    EXPECT_EQ(Narrow(memo->GetText()), "one\ntwo");
}

TEST_F(GuiTest, Edit_ColourPasswordAndReadOnlyReachTheWidget) {
    auto* edit = new TEdit(form.get());
    edit->SetColor(RGB(255, 128, 0));
    EXPECT_EQ(edit->LineEdit()->palette().color(QPalette::Base), QColor(255, 128, 0));
    edit->SetColor(clDefault);
    // clDefault has to take the earlier colour off the widget again, and not merely be stored.
    EXPECT_NE(edit->LineEdit()->palette().color(QPalette::Base), QColor(255, 128, 0));
    edit->SetPasswordChar(u'*');
    EXPECT_EQ(edit->LineEdit()->echoMode(), QLineEdit::Password);
    edit->SetReadOnly(true);
    // The keys go to the widget itself, so this checks that the read-only setting was passed on.
    QTest::keyClicks(edit->LineEdit(), "abc");
    EXPECT_EQ(Narrow(edit->GetText()), "");
    edit->SetFontSize(14);
    EXPECT_EQ(edit->GetFontSize(), 14);
}

TEST_F(GuiTest, KeyPress_AHandlerCanSwallowOrReplaceTheKey) {
    auto* edit = new TEdit(form.get());
    edit->OnKeyPress = [](TObject*, char16_t& key) {
        // A key set to 0 is not entered. It also lies outside the range tested next, so it stays
        // 0.
        if (key == u' ') key = 0;                            // swallowed
        if (key >= u'a' && key <= u'z') key -= u'a' - u'A';  // upper-cased
    };
    QTest::keyClicks(edit->LineEdit(), "qv 01");
    EXPECT_EQ(Narrow(edit->GetText()), "QV01");
}

TEST_F(GuiTest, Controls_AreTheFormsComponentsForScaling) {
    ScopedScreenSize screen(1920, 1080);
    auto* panel = new TPanel(form.get());
    panel->SetBounds(10, 20, 200, 100);
    auto* label = new TLabel(form.get());
    label->SetParent(panel);
    // The label's parent is the panel but its owner is the form, so it still appears in the form's
    // component list, in order of creation.
    label->SetBounds(4, 6, 50, 16);
    std::vector<TControl*> controls;
    for (int i = 0; i < form->ComponentCount(); ++i)
        if (auto* control = dynamic_cast<TControl*>(form->Components(i)))
            controls.push_back(control);
    EXPECT_EQ(controls, (std::vector<TControl*>{panel, label}));
    // Scaled bounds are the widgets' bounds inside their parents.
    label->SetBounds(8, 12, 100, 32);
    EXPECT_EQ(label->Widget()->parentWidget(), panel->Widget());
    // The position is relative to the panel: the panel's own offset of 10, 20 is not added.
    EXPECT_EQ(label->Widget()->geometry(), QRect(8, 12, 100, 32));
}

}  // namespace
}  // namespace qvtest
