// Data-aware controls over the vector-backed dataset: what each shows, how typing puts the
// dataset into edit mode, and what a post or a cancel leaves in the field and the control.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "GuiTestSupport.h"
#include "platform/gui/DBControls.h"

namespace qvtest {
namespace {

// A lookup list of three clubs. The pointers are not deleted here, as both components are created
// with the given owner.
struct Clubs {
    explicit Clubs(TComponent* owner) {
        data = new VectorDataSet(owner, {{u"CLUBID", ftInteger}, {u"CLUBNAME", ftString, 20}});
        source = new TDataSource(owner);
        source->SetDataSet(data);
        // Must come before AddRows, which writes through the fields of an open dataset.
        data->Open();
        data->AddRows({{Variant(10), Variant(u"Hill")},
                       {Variant(20), Variant(u"Track")},
                       {Variant(30), Variant(u"Sand")}});
        // Adding rows leaves the cursor on the last one; the tests expect "Hill" to be current.
        data->First();
    }
    VectorDataSet* data;
    TDataSource* source;
};

// One control type with its way of being made, read and edited, so that the same five tests run
// over each of them.
struct ControlCase {
    const char* name;
    // Used by the fixture to read the field back; it must name the same field that `make` binds.
    const char16_t* field;
    // Makes the control on the form, bound to the member table's field.
    std::function<TControl*(TForm*, TDataSource*, Clubs&)> make;
    // What the control shows.
    std::function<String(TControl*)> shown;
    // Edits as a user would: keys or a click.
    std::function<void(TControl*)> userEdit;
    String firstRow;    // shown on the first row
    String secondRow;   // shown on the second row
    String afterEdit;   // shown after the user's edit
    String fieldAfter;  // the field's text after the edit is posted
};

// Creates a control on the form and binds it. The source is set first and the field second, and
// any list or style is left to the caller.
template <class Control>
Control* Bound(TForm* form, TDataSource* source, const char16_t* field) {
    auto* control = new Control(form);
    control->SetBounds(10, 10, 200, 60);
    control->SetDataSource(source);
    control->SetDataField(field);
    return control;
}

const ControlCase ControlCases[] = {
    {"Edit", u"NAME",
     [](TForm* f, TDataSource* s, Clubs&) { return Bound<TDBEdit>(f, s, u"NAME"); },
     [](TControl* c) { return static_cast<TDBEdit*>(c)->GetText(); },
     [](TControl* c) { QTest::keyClicks(static_cast<TDBEdit*>(c)->LineEdit(), "x"); }, u"Anna",
     u"Bert", u"Annax", u"Annax"},
    {"Memo", u"NOTES",
     [](TForm* f, TDataSource* s, Clubs&) { return Bound<TDBMemo>(f, s, u"NOTES"); },
     [](TControl* c) { return static_cast<TDBMemo*>(c)->GetText(); },
     [](TControl* c) {
         QPlainTextEdit* edit = static_cast<TDBMemo*>(c)->TextEdit();
         // Moves the caret to the end of the whole text, so the typed character follows "first"
         // and does not precede it.
         QTest::keyClick(edit, Qt::Key_End, Qt::ControlModifier);
         QTest::keyClicks(edit, "!");
     },
     u"first", u"second", u"first!", u"first!"},
    {"CheckBox", u"ACTIVE",
     [](TForm* f, TDataSource* s, Clubs&) { return Bound<TDBCheckBox>(f, s, u"ACTIVE"); },
     [](TControl* c) {
         return String(static_cast<TDBCheckBox*>(c)->GetChecked() ? u"on" : u"off");
     },
     // On the box itself: the caption is empty.
     [](TControl* c) {
         // Six pixels from the left edge and halfway down falls on the box. A click in the middle
         // of the 200 pixel wide control could miss it.
         QTest::mouseClick(c->Widget(), Qt::LeftButton, {}, QPoint(6, c->GetHeight() / 2));
     },
     u"on", u"off", u"off", u"False"},
    {"ComboBoxTyped", u"NAME",
     [](TForm* f, TDataSource* s, Clubs&) {
         auto* box = Bound<TDBComboBox>(f, s, u"NAME");
         // The items are set after binding, so the box must still show the field's text when its
         // list changes.
         box->SetItems({u"Anna", u"Bert", u"Cleo"});
         return box;
     },
     [](TControl* c) { return static_cast<TDBComboBox*>(c)->GetText(); },
     [](TControl* c) { QTest::keyClicks(static_cast<TDBComboBox*>(c)->Combo()->lineEdit(), "y"); },
     u"Anna", u"Bert", u"Annay", u"Annay"},
    {"ComboBoxPicked", u"NAME",
     [](TForm* f, TDataSource* s, Clubs&) {
         auto* box = Bound<TDBComboBox>(f, s, u"NAME");
         // The list style takes no typed text, so the edit is a Down key that goes from "Anna" to
         // "Bert".
         box->SetStyle(csDropDownList);
         box->SetItems({u"Anna", u"Bert", u"Cleo"});
         return box;
     },
     [](TControl* c) { return static_cast<TDBComboBox*>(c)->GetText(); },
     [](TControl* c) { QTest::keyClick(static_cast<TDBComboBox*>(c)->Combo(), Qt::Key_Down); },
     u"Anna", u"Bert", u"Bert", u"Bert"},
    {"LookupComboBox", u"CLUBID",
     [](TForm* f, TDataSource* s, Clubs& clubs) {
         // The box shows CLUBNAME but stores CLUBID. Down goes from "Hill" to "Track", so the
         // control shows "Track" while the field reads "20".
         auto* box = Bound<TDBLookupComboBox>(f, s, u"CLUBID");
         box->SetListSource(clubs.source);
         box->SetKeyField(u"CLUBID");
         box->SetListField(u"CLUBNAME");
         return box;
     },
     [](TControl* c) { return static_cast<TDBLookupComboBox*>(c)->GetText(); },
     [](TControl* c) {
         QTest::keyClick(static_cast<TDBLookupComboBox*>(c)->Combo(), Qt::Key_Down);
     },
     u"Hill", u"Track", u"Track", u"20"},
};

class DBControlTest : public GuiTest, public ::testing::WithParamInterface<ControlCase> {
protected:
    void SetUp() override {
        // The base set-up comes first because the tables and controls below use its owner and
        // form.
        GuiTest::SetUp();
        members = std::make_unique<MemberTable>(owner.get());
        clubs = std::make_unique<Clubs>(owner.get());
        control = GetParam().make(form.get(), members->source, *clubs);
        // A second control outside the bound one's area, needed only as a place for the focus to
        // go.
        other = new TEdit(form.get());
        other->SetBounds(10, 100, 100, 24);
        // Shown after both controls exist, because a widget must be visible to take the focus and
        // receive the user's input.
        ShowForm();
    }
    String Shown() const { return GetParam().shown(control); }
    String FieldText() const { return members->Field(GetParam().field)->GetAsString(); }

    std::unique_ptr<MemberTable> members;
    std::unique_ptr<Clubs> clubs;
    TControl* control = nullptr;
    TEdit* other = nullptr;
};

TEST_P(DBControlTest, ShowsTheCurrentRecordAndFollowsTheCursor) {
    EXPECT_EQ(Narrow(Shown()), Narrow(GetParam().firstRow));
    members->data->Next();
    EXPECT_EQ(Narrow(Shown()), Narrow(GetParam().secondRow));
    members->data->Prior();
    EXPECT_EQ(Narrow(Shown()), Narrow(GetParam().firstRow));
}

TEST_P(DBControlTest, UserEditPutsTheDataSetIntoEditAndPostWritesTheField) {
    GetParam().userEdit(control);
    EXPECT_EQ(members->data->GetState(), dsEdit);
    // Checked before the post, so the control must keep the user's text while the dataset is in
    // edit mode.
    EXPECT_EQ(Narrow(Shown()), Narrow(GetParam().afterEdit));
    members->data->Post();
    EXPECT_EQ(members->data->GetState(), dsBrowse);
    EXPECT_EQ(Narrow(FieldText()), Narrow(GetParam().fieldAfter));
    EXPECT_EQ(Narrow(Shown()), Narrow(GetParam().afterEdit));
    // The posted value is the row's, not just the buffer's.
    members->data->Next();
    members->data->Prior();
    EXPECT_EQ(Narrow(FieldText()), Narrow(GetParam().fieldAfter));
}

TEST_P(DBControlTest, CancelShowsTheStoredValueAgain) {
    // Read before the edit, so the comparison does not depend on how the field formats its text.
    String before = FieldText();
    GetParam().userEdit(control);
    members->data->Cancel();
    EXPECT_EQ(Narrow(FieldText()), Narrow(before));
    EXPECT_EQ(Narrow(Shown()), Narrow(GetParam().firstRow));
}

TEST_P(DBControlTest, LeavingTheControlWritesTheFieldBeforeAnyPost) {
    // The bound control needs the focus first; otherwise moving to the other one would not be a
    // leave.
    control->SetFocus();
    GetParam().userEdit(control);
    other->SetFocus();
    // Still in edit mode: leaving the control hands the value to the field but does not post the
    // record.
    EXPECT_EQ(members->data->GetState(), dsEdit);
    EXPECT_EQ(Narrow(FieldText()), Narrow(GetParam().fieldAfter));
}

TEST_P(DBControlTest, WithoutAutoEditTheUserCannotChangeTheRecord) {
    // The edit is still attempted. The dataset has to stay in browse mode, and the control must go
    // back to the stored value and not keep the rejected input.
    members->source->SetAutoEdit(false);
    GetParam().userEdit(control);
    EXPECT_EQ(members->data->GetState(), dsBrowse);
    EXPECT_EQ(Narrow(Shown()), Narrow(GetParam().firstRow));
}

INSTANTIATE_TEST_SUITE_P(Controls, DBControlTest, ::testing::ValuesIn(ControlCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GuiTest, DBEdit_MaxLengthIsTheFieldSize) {
    MemberTable members(owner.get());
    auto* edit = Bound<TDBEdit>(form.get(), members.source, u"NAME");
    EXPECT_EQ(edit->GetMaxLength(), 10);
    // Behind "Anna", so that the typed digits are appended. Four characters of the ten are taken,
    // which leaves room for "012345"; the other four digits are refused.
    edit->LineEdit()->setCursorPosition(4);
    QTest::keyClicks(edit->LineEdit(), "0123456789");
    EXPECT_EQ(Narrow(edit->GetText()), "Anna012345");
    members.data->Post();
    EXPECT_EQ(Narrow(members.Field(u"NAME")->GetAsString()), "Anna012345");
}

TEST_F(GuiTest, DBEdit_EscapeDropsTheTypedText) {
    MemberTable members(owner.get());
    auto* edit = Bound<TDBEdit>(form.get(), members.source, u"NAME");
    QTest::keyClicks(edit->LineEdit(), "zz");
    QTest::keyClick(edit->LineEdit(), Qt::Key_Escape);
    EXPECT_EQ(Narrow(edit->GetText()), "Anna");
    // Posting after Escape proves that the dropped text does not reach the field either.
    members.data->Post();
    EXPECT_EQ(Narrow(members.Field(u"NAME")->GetAsString()), "Anna");
}

TEST_F(GuiTest, DBControls_ShowNothingWhenTheDataSetCloses) {
    MemberTable members(owner.get());
    auto* edit = Bound<TDBEdit>(form.get(), members.source, u"NAME");
    members.data->Close();
    EXPECT_EQ(Narrow(edit->GetText()), "");
    // With the dataset closed there is no record to edit, so the key must leave no text behind.
    QTest::keyClicks(edit->LineEdit(), "x");
    EXPECT_EQ(Narrow(edit->GetText()), "");
    members.data->Open();
    EXPECT_EQ(Narrow(edit->GetText()), "Anna");
}

TEST_F(GuiTest, DBLookupComboBox_ShowsTheListTextOfTheKeyAndWritesTheKey) {
    MemberTable members(owner.get());
    Clubs clubs(owner.get());
    auto* box = Bound<TDBLookupComboBox>(form.get(), members.source, u"CLUBID");
    // The list is described by its source, the field compared with the bound value and the field
    // shown. The bound field and the key field share the name CLUBID but belong to different
    // datasets.
    box->SetListSource(clubs.source);
    box->SetKeyField(u"CLUBID");
    box->SetListField(u"CLUBNAME");
    box->SetDropDownRows(12);
    EXPECT_EQ(box->Combo()->maxVisibleItems(), 12);
    EXPECT_EQ(box->Items(), (std::vector<String>{u"Hill", u"Track", u"Sand"}));
    EXPECT_EQ(Narrow(box->GetText()), "Hill");
    EXPECT_EQ(box->GetKeyValue().AsInteger(), 10);
    // Reading the list leaves the list's cursor where it was.
    EXPECT_EQ(Narrow(clubs.data->FieldByName(u"CLUBNAME")->GetAsString()), "Hill");

    // Index 2 is "Sand" with key 30. The text changes at once, and the post then leaves the key,
    // not the text, in the member record.
    box->SelectIndex(2);
    EXPECT_EQ(Narrow(box->GetText()), "Sand");
    members.data->Post();
    EXPECT_EQ(members.Field(u"CLUBID")->GetAsInteger(), 30);

    // A key that no list row has shows no text.
    members.data->Edit();
    // The value is set through the field and not through the box, so the box has to follow a
    // change it did not make.
    members.Field(u"CLUBID")->SetAsInteger(99);
    EXPECT_EQ(Narrow(box->GetText()), "");
    members.data->Cancel();
    EXPECT_EQ(Narrow(box->GetText()), "Sand");
}

// Counts the change notices of a data source.
class ChangeCounter : public TDataLink {
public:
    int changes = 0;

protected:
    void DataSetChanged() override { ++changes; }
};

TEST_F(GuiTest, DBLookupComboBox_BoxesSharingAListReadItOnceEachPerChange) {
    MemberTable members(owner.get());
    Clubs clubs(owner.get());
    ChangeCounter counter;
    counter.SetDataSource(clubs.source);
    // Six boxes on one list: each walk's closing notice used to make every other box walk the
    // list again, which notified the rest in turn.
    constexpr int BoxCount = 6;
    std::vector<TDBLookupComboBox*> boxes;
    for (int i = 0; i < BoxCount; ++i) {
        auto* box = Bound<TDBLookupComboBox>(form.get(), members.source, u"CLUBID");
        box->SetKeyField(u"CLUBID");
        box->SetListField(u"CLUBNAME");
        // The list source is set last, when key and list field are known, so a box need not read
        // the list with half its settings.
        box->SetListSource(clubs.source);
        boxes.push_back(box);
    }
    // For six boxes at most 12 notices: one for linking and one for reading per box. Boxes that
    // set each other off would go past this.
    EXPECT_LE(counter.changes, 2 * BoxCount);  // linking the list and reading it
    counter.changes = 0;
    clubs.data->Refresh();
    // At most 7: one for the refresh itself and one for each of the six boxes that reads the list
    // again.
    EXPECT_LE(counter.changes, 1 + BoxCount);
    clubs.data->AddRows({{Variant(40), Variant(u"Mud")}});
    for (TDBLookupComboBox* box : boxes)
        EXPECT_EQ(box->Items(), (std::vector<String>{u"Hill", u"Track", u"Sand", u"Mud"}));
    // The added row is current after AddRows, and six boxes reading the list must not have moved
    // the cursor away from it.
    EXPECT_EQ(Narrow(clubs.data->FieldByName(u"CLUBNAME")->GetAsString()), "Mud");
    // A row being added to the list stays in insert mode until it is posted.
    clubs.data->Append();
    // A box that walked the list now would take the dataset out of insert mode and end the
    // unfinished row.
    EXPECT_EQ(clubs.data->GetState(), dsInsert);
    clubs.data->FieldByName(u"CLUBID")->SetAsInteger(50);
    clubs.data->FieldByName(u"CLUBNAME")->SetAsString(u"Ice");
    clubs.data->Post();
    // The post is what makes the boxes read the list again; the new row comes last because it was
    // appended.
    EXPECT_EQ(boxes.front()->Items().back(), u"Ice");
    // Detaches the counter while the data source still exists.
    counter.SetDataSource(nullptr);
}

TEST_F(GuiTest, DBText_ShowsTheDisplayTextAndNeverEdits) {
    MemberTable members(owner.get());
    auto* text = new TDBText(form.get());
    text->SetDataSource(members.source);
    text->SetDataField(u"NAME");
    EXPECT_EQ(Narrow(text->GetCaption()), "Anna");
    // The caption must follow the cursor without any input, here to the last member.
    members.data->Last();
    EXPECT_EQ(Narrow(text->GetCaption()), "Cleo");
}

}  // namespace
}  // namespace qvtest
