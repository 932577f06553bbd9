/*
 * Ties edit, memo, check box, combo, lookup and label controls to one dataset field each. Going
 * in, a link notice runs DataChange, which puts the field's value into the widget; the editable
 * controls set fShowing meanwhile, so their own change events are not taken for user input. Going
 * out, user input first asks the link for edit mode, then marks it modified, and the field is
 * written when the link calls UpdateData. RecordChanged clears the modified mark, so Edit() has to
 * come before Modified(). The lookup box has a second link, to the dataset whose rows fill its
 * list.
 */
#include "platform/gui/DBControls.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <algorithm>
#include <vector>

#include "platform/Guards.h"
#include "platform/StringUtils.h"

namespace platform::gui {

namespace {

bool IsTextField(const TField* field) {
    switch (field->GetDataType()) {
        case ftString:
        case ftFixedChar:
        case ftWideString:
        case ftFixedWideChar:
            return true;
        default:
            return false;
    }
}

// Keys that change an edit's text: they need the dataset in edit mode first.
bool IsEditingKey(char16_t key) {
    // Backspace lies below the space character, so it is named apart. Tab, Enter and Escape also
    // lie below it and do not count as editing; the memo adds Enter itself.
    return key == KeyBackspace || key >= u' ';
}

}  // namespace

// The field link.

void TFieldDataLink::SetFieldName(const String& value) {
    // Setting the same name again leaves a pending change alone. A new name drops it, because
    // RecordChanged(nullptr) clears the mark before showing the new field.
    if (value == FFieldName) return;
    FFieldName = value;
    UpdateField();
    RecordChanged(nullptr);
}

// The pointer is cached, so it is looked up again on activation, on a layout change and on a new
// name. A closed dataset, an empty name or an unknown field leaves it null.
void TFieldDataLink::UpdateField() {
    FField = nullptr;
    if (GetActive() && !FFieldName.empty()) FField = GetDataSet()->FindField(FFieldName);
}

bool TFieldDataLink::GetCanModify() const {
    return !GetReadOnly() && FField != nullptr && FField->CanModify();
}

// The answer is the link's state after the request, not the request's own result, so a source that
// declines to start editing shows up here as false.
bool TFieldDataLink::Edit() {
    if (GetCanModify()) TDataLink::Edit();
    return GetEditing();
}

void TFieldDataLink::Reset() {
    RecordChanged(nullptr);
}

void TFieldDataLink::UpdateRecord() {
    if (fModified) TDataLink::UpdateRecord();
}

// The field is looked up before the callbacks run because they read it through GetField(). With
// the dataset closed they find null and not a pointer kept from the earlier opening.
void TFieldDataLink::ActiveChanged() {
    UpdateField();
    fModified = false;
    if (OnActiveChange) OnActiveChange(Control);
    if (OnDataChange) OnDataChange(Control);
}

void TFieldDataLink::EditingChanged() {
    if (OnEditingChange) OnEditingChange(Control);
}

void TFieldDataLink::LayoutChanged() {
    UpdateField();
    TDataLink::LayoutChanged();
}

// Null stands for the whole record. A notice about another field is ignored, so a change to one
// field neither redraws this control nor drops what the user has typed in it.
void TFieldDataLink::RecordChanged(TField* field) {
    if (field != nullptr && field != FField) return;
    fModified = false;
    if (OnDataChange) OnDataChange(Control);
}

// The null test here is what lets the controls' UpdateData methods use GetField() unchecked. The
// mark is cleared after the callback, so an exception thrown while writing skips that line.
void TFieldDataLink::UpdateData() {
    if (!fModified) return;
    if (FField != nullptr && OnUpdateData) OnUpdateData(Control);
    fModified = false;
}

void TFieldDataLink::FocusControl(TField* field) {
    if (field != nullptr && field == FField && Control != nullptr) Control->SetFocus();
}

// Edit.

TDBEdit::TDBEdit(TComponent* owner) : TEdit(owner) {
    fLink.Control = this;
    fLink.OnDataChange = [this](TObject*) { DataChange(); };
    fLink.OnUpdateData = [this](TObject*) { UpdateData(); };
    fLink.OnActiveChange = [this](TObject*) { DataChange(); };
    DataChange();
}

TDBEdit::~TDBEdit() {
    Detach();
    // Dropping the source may still call back into this object through the lambdas that captured
    // it, so it is done here, while the members those callbacks use are alive.
    fLink.SetDataSource(nullptr);
}

// Two flags are needed: the link's makes GetCanModify() false, and the edit's own governs typing
// in the widget.
void TDBEdit::SetReadOnly(bool value) {
    fLink.SetReadOnly(value);
    TEdit::SetReadOnly(value);
}

void TDBEdit::DataChange() {
    Restore showing(fShowing, true);
    TField* field = fLink.GetField();
    if (field == nullptr) {
        SetMaxLength(0);
        SetText(String());
        return;
    }
    // The field's size serves as a length limit for the four string types alone; other types pass
    // 0, as an edit with no field does.
    SetMaxLength(IsTextField(field) ? field->GetSize() : 0);
    // The same text again would put the caret back: entering edit mode re-shows the record.
    String text = fLink.GetEditing() ? field->GetText() : field->GetDisplayText();
    if (text != GetText()) SetText(text);
}

void TDBEdit::UpdateData() {
    fLink.GetField()->SetText(GetText());
}

bool TDBEdit::KeyPress(char16_t& key) {
    if (TEdit::KeyPress(key)) return true;
    if (key == KeyEscape) {
        // Reset drops the typed text and shows the field again. It does not cancel the dataset's
        // edit, so changes made to other fields of the record stay.
        fLink.Reset();
        SelectAll();
        return true;
    }
    // Typing begins an edit; a dataset that cannot edit refuses the key.
    if (IsEditingKey(key) && !fLink.Edit()) return true;
    return false;
}

bool TDBEdit::KeyDown(uint16_t& key, TShiftState shift) {
    if (TEdit::KeyDown(key, shift)) return true;
    // Delete is caught here as a key code, not as a character. The test on the key comes first so
    // that arrows and other keys do not start an edit; true swallows the key when editing is
    // refused.
    return key == VK_DELETE && !fLink.Edit();
}

void TDBEdit::Change() {
    // Without this test, showing another record would mark the control modified, and leaving it
    // would write back text that the user never typed.
    if (!fShowing) fLink.Modified();
    TEdit::Change();
}

void TDBEdit::DoExit() {
    // The write comes before the base's exit handling, so whatever runs there finds the new value
    // in the field.
    fLink.UpdateRecord();
    TEdit::DoExit();
}

// Memo.

TDBMemo::TDBMemo(TComponent* owner) : TMemo(owner) {
    fLink.Control = this;
    fLink.OnDataChange = [this](TObject*) { DataChange(); };
    fLink.OnUpdateData = [this](TObject*) { UpdateData(); };
    DataChange();
}

TDBMemo::~TDBMemo() {
    Detach();
    fLink.SetDataSource(nullptr);
}

void TDBMemo::SetReadOnly(bool value) {
    fLink.SetReadOnly(value);
    TMemo::SetReadOnly(value);
}

void TDBMemo::DataChange() {
    Restore showing(fShowing, true);
    TField* field = fLink.GetField();
    // The memo reads and writes the field as a string in both states, so the text does not change
    // form when editing begins.
    String text = field != nullptr ? field->GetAsString() : String();
    if (text != GetText()) SetText(text);
}

void TDBMemo::UpdateData() {
    fLink.GetField()->SetAsString(GetText());
}

bool TDBMemo::KeyPress(char16_t& key) {
    if (TMemo::KeyPress(key)) return true;
    if (key == KeyEscape) {
        fLink.Reset();
        return true;
    }
    if ((IsEditingKey(key) || key == KeyEnter) && !fLink.Edit()) return true;
    return false;
}

void TDBMemo::Change() {
    if (!fShowing) fLink.Modified();
    TMemo::Change();
}

void TDBMemo::DoExit() {
    fLink.UpdateRecord();
    TMemo::DoExit();
}

// Check box.

TDBCheckBox::TDBCheckBox(TComponent* owner) : TCheckBox(owner) {
    fLink.Control = this;
    fLink.OnDataChange = [this](TObject*) { DataChange(); };
    fLink.OnUpdateData = [this](TObject*) { UpdateData(); };
    DataChange();
}

TDBCheckBox::~TDBCheckBox() {
    Detach();
    fLink.SetDataSource(nullptr);
}

// Any text other than ValueChecked shows unchecked. With the values Y and N, a field holding X
// shows an empty box, yet X stays in the field until the user clicks, since a write needs the
// modified mark.
void TDBCheckBox::DataChange() {
    Restore showing(fShowing, true);
    TField* field = fLink.GetField();
    bool checked = false;
    if (field != nullptr && !field->GetIsNull()) {
        if (field->GetDataType() == ftBoolean)
            checked = field->GetAsBoolean();
        else
            checked = SameText(field->GetText(), FValueChecked);
    }
    SetChecked(checked);
}

void TDBCheckBox::UpdateData() {
    TField* field = fLink.GetField();
    if (field->GetDataType() == ftBoolean)
        field->SetAsBoolean(GetChecked());
    else
        field->SetText(GetChecked() ? FValueChecked : FValueUnchecked);
}

void TDBCheckBox::Click() {
    if (fShowing) return;
    // The box has toggled already; the dataset must take the change or the box goes back.
    bool wanted = GetChecked();
    if (!fLink.Edit()) {
        DataChange();
        return;
    }
    // Entering edit mode can show the record again and undo the click. If the field is false and
    // the user ticks the box, Edit() may put it back to false; the wanted true is then set under
    // fShowing, so that a click raised by SetChecked returns at once.
    if (GetChecked() != wanted) {
        Restore showing(fShowing, true);
        SetChecked(wanted);
    }
    fLink.Modified();
    TCheckBox::Click();
}

void TDBCheckBox::DoExit() {
    fLink.UpdateRecord();
    TCheckBox::DoExit();
}

// Combo box.

TDBComboBox::TDBComboBox(TComponent* owner) : TComboBox(owner) {
    fLink.Control = this;
    fLink.OnDataChange = [this](TObject*) { DataChange(); };
    fLink.OnUpdateData = [this](TObject*) { UpdateData(); };
    DataChange();
}

TDBComboBox::~TDBComboBox() {
    Detach();
    fLink.SetDataSource(nullptr);
}

void TDBComboBox::DataChange() {
    Restore showing(fShowing, true);
    TField* field = fLink.GetField();
    String text = field != nullptr ? field->GetText() : String();
    if (text != GetText()) SetText(text);
}

void TDBComboBox::UpdateData() {
    fLink.GetField()->SetText(GetText());
}

void TDBComboBox::Change() {
    if (!fShowing) fLink.Modified();
    TComboBox::Change();
}

void TDBComboBox::Select() {
    // The pick is in the box already; entering edit mode must not show the old value over it.
    String picked = GetText();
    if (!fLink.Edit()) {
        DataChange();
        return;
    }
    if (GetText() != picked) SetText(picked);
    // Marked here as well as in Change(), because SetText is skipped when the pick survived Edit()
    // and then no change event would set the mark.
    fLink.Modified();
    TComboBox::Select();
}

bool TDBComboBox::KeyPress(char16_t& key) {
    if (TComboBox::KeyPress(key)) return true;
    if (key == KeyEscape) {
        fLink.Reset();
        return true;
    }
    return IsEditingKey(key) && !fLink.Edit();
}

void TDBComboBox::DoExit() {
    fLink.UpdateRecord();
    TComboBox::DoExit();
}

// Lookup combo box.

namespace {

// The list datasets a lookup box is walking now. The walk ends with a change notice that
// changes no row: another box on the same list must not walk it again (it would notify the
// first one in turn, and every box on the list would walk it for every other, without end).
std::vector<const TDataSet*>& ListsBeingRead() {
    // One list serves all lookup boxes and has no lock, so the boxes must live on one thread.
    // Walks are added and removed as on a stack, which lets a walk of one dataset trigger a walk
    // of another.
    static std::vector<const TDataSet*> lists;
    return lists;
}

}  // namespace

// The list source's link: any change of its rows reads the list again.
class TDBLookupComboBox::ListLink : public TDataLink {
public:
    explicit ListLink(TDBLookupComboBox* owner) : fOwner(owner) {}

protected:
    void ActiveChanged() override { fOwner->ReadList(); }
    void DataSetChanged() override { fOwner->ReadList(); }
    void LayoutChanged() override { fOwner->ReadList(); }
    // Moving the list's cursor changes no row of the list.
    void DataSetScrolled(int) override {}
    void RecordChanged(TField*) override {}

private:
    TDBLookupComboBox* fOwner;  // not owned; it owns this link
};

// The cast of Widget() holds because this constructor created the QComboBox. fListLinkOwner must
// stay declared before fListLink: members are initialised in declaration order, and the reference
// binds to the object the pointer owns.
TDBLookupComboBox::TDBLookupComboBox(TComponent* owner)
    : TControl(owner, new QComboBox()),
      fListLinkOwner(std::make_unique<ListLink>(this)),
      fListLink(*fListLinkOwner) {
    fCombo = static_cast<QComboBox*>(Widget());
    fCombo->setEditable(false);
    fCombo->setMaxVisibleItems(FDropDownRows);
    fLink.Control = this;
    fLink.OnDataChange = [this](TObject*) { DataChange(); };
    fLink.OnUpdateData = [this](TObject*) { UpdateData(); };
    // QComboBox emits activated for a user's choice and not for setCurrentIndex, so ShowKey can
    // move the selection without coming back through UserSelected.
    QObject::connect(fCombo, &QComboBox::activated, fCombo,
                     [this](int index) { Guarded(this, [&] { UserSelected(index); }); });
}

TDBLookupComboBox::~TDBLookupComboBox() {
    Detach();
    fLink.SetDataSource(nullptr);
    fListLink.SetDataSource(nullptr);
}

void TDBLookupComboBox::SetListSource(TDataSource* value) {
    fListLink.SetDataSource(value);
    // Reads the list even if the new source sends no notice; with a null source this empties the
    // box.
    ReadList();
}

void TDBLookupComboBox::SetKeyField(const String& value) {
    FKeyField = value;
    ReadList();
}

void TDBLookupComboBox::SetListField(const String& value) {
    FListField = value;
    ReadList();
}

void TDBLookupComboBox::SetDropDownRows(int value) {
    FDropDownRows = std::max(value, 1);
    fCombo->setMaxVisibleItems(FDropDownRows);
}

// Two guards stop repeated walks: fReadingList for notices that come back to this box, and the
// shared list for other boxes on the same dataset. The early returns come before the clearing, so
// a box that may not read now keeps its old rows.
void TDBLookupComboBox::ReadList() {
    if (fReadingList) return;
    Restore reading(fReadingList, true);
    TDataSet* list = fListLink.GetDataSet();
    std::vector<const TDataSet*>& beingRead = ListsBeingRead();
    if (list != nullptr && std::find(beingRead.begin(), beingRead.end(), list) != beingRead.end())
        return;
    // Walking a list whose row is being edited or inserted would post or cancel that row:
    // the list is read again when the row is done.
    if (list != nullptr && list->GetActive() && list->GetState() != dsBrowse) return;
    fKeys.clear();
    fTexts.clear();
    if (list != nullptr && list->GetActive() && !FKeyField.empty()) {
        TField* key = list->FieldByName(FKeyField);
        TField* text = list->FieldByName(FListField.empty() ? FKeyField : FListField);
        // Scope guards run in reverse order: the cursor goes back and the controls are enabled
        // first, and the dataset leaves the shared list last. The notice sent by enabling
        // therefore still finds the dataset marked as being read.
        beingRead.push_back(list);
        ScopeExit readDone([&] { beingRead.pop_back(); });
        // Walks the list without moving its cursor for anyone watching it.
        TBookmark here = list->GetBookmark();
        list->DisableControls();
        ScopeExit back(QuietOnUnwind([&] {
            if (!here.empty() && list->BookmarkValid(here)) list->GotoBookmark(here);
            list->EnableControls();
        }));
        for (list->First(); !list->GetEof(); list->Next()) {
            // Both vectors grow together, so one index names the same row in fKeys, fTexts and the
            // combo box.
            fKeys.push_back(key->GetAsVariant());
            fTexts.push_back(text->GetDisplayText());
        }
    }
    {
        Restore showing(fShowing, true);
        // Adding the first item to an empty QComboBox makes it current. That must not count as a
        // choice; DataChange below then sets the index from the key.
        QSignalBlocker quiet(fCombo);
        fCombo->clear();
        for (const String& text : fTexts) fCombo->addItem(ToQString(text));
    }
    DataChange();
}

void TDBLookupComboBox::DataChange() {
    TField* field = fLink.GetField();
    // With no field the key stays as it was, so a box without a data source keeps the value given
    // by SetKeyValue.
    if (field != nullptr) FKeyValue = field->GetAsVariant();
    ShowKey();
}

// The first matching row wins. With keys 10, 20, 20 the value 20 selects index 1; the value 30
// selects nothing (-1), but FKeyValue still holds 30, so the row is selected once a later read
// brings it in.
void TDBLookupComboBox::ShowKey() {
    Restore showing(fShowing, true);
    QSignalBlocker quiet(fCombo);
    int index = -1;
    if (!FKeyValue.IsNull() && !FKeyValue.IsEmpty()) {
        for (size_t i = 0; i < fKeys.size(); ++i) {
            if (!fKeys[i].IsNull() && VarSameValue(fKeys[i], FKeyValue)) {
                index = static_cast<int>(i);
                break;
            }
        }
    }
    fCombo->setCurrentIndex(index);
}

// Moves the selection alone: the field is not written and the link is not marked modified.
void TDBLookupComboBox::SetKeyValue(const Variant& value) {
    FKeyValue = value;
    ShowKey();
}

String TDBLookupComboBox::GetText() const {
    int index = fCombo->currentIndex();
    return index >= 0 && index < static_cast<int>(fTexts.size()) ? fTexts[index] : String();
}

std::vector<String> TDBLookupComboBox::Items() const {
    return fTexts;
}

void TDBLookupComboBox::SelectIndex(int index) {
    if (index < 0 || index >= static_cast<int>(fKeys.size())) return;
    fCombo->setCurrentIndex(index);
    // Called directly because setCurrentIndex does not emit activated.
    Guarded(this, [&] { UserSelected(index); });
}

void TDBLookupComboBox::UserSelected(int index) {
    if (fShowing || index < 0 || index >= static_cast<int>(fKeys.size())) return;
    // The key is copied before Edit(), whose notices can overwrite FKeyValue. If the field holds
    // 10 and the user picks 20, Edit() may show 10 again; then FKeyValue becomes 20, ShowKey
    // selects it and the link is marked. A refused edit returns early, so OnCloseUp is not called.
    Variant key = fKeys[index];
    if (fLink.GetDataSource() != nullptr) {
        if (!fLink.Edit()) {
            DataChange();
            return;
        }
        FKeyValue = key;
        ShowKey();
        fLink.Modified();
    } else {
        FKeyValue = key;
    }
    if (OnCloseUp) OnCloseUp(this);
}

void TDBLookupComboBox::UpdateData() {
    fLink.GetField()->SetAsVariant(FKeyValue);
}

void TDBLookupComboBox::DoExit() {
    fLink.UpdateRecord();
    TControl::DoExit();
}

// Text.

TDBText::TDBText(TComponent* owner) : TLabel(owner) {
    fLink.Control = this;
    // The label only shows: it sets no OnUpdateData, and the read-only link keeps GetCanModify()
    // false.
    fLink.SetReadOnly(true);
    fLink.OnDataChange = [this](TObject*) { DataChange(); };
    DataChange();
}

TDBText::~TDBText() {
    Detach();
    fLink.SetDataSource(nullptr);
}

void TDBText::DataChange() {
    TField* field = fLink.GetField();
    SetCaption(field != nullptr ? field->GetDisplayText() : String());
}

}  // namespace platform::gui
