/*
 * Makes the controls of the record dialogs and starts and ends the edit of the row behind them.
 * Each builder creates a control with the form as owner and parent, then sets its caption or field
 * and its place; no data source is set here. A dialog calls BeginEdit when it is shown and
 * PostIfEditing when it closes, which the button's click sets off.
 */
#include "club/uDialogControls.h"

namespace club::dialog {

namespace {

constexpr int RowHeight = 24;
constexpr int LabelGap = 8;
constexpr int LabelWidth = 120;

}  // namespace

gui::TLabel* Label(gui::TForm* form, const String& caption, int left, int top, int width) {
    auto* label = platform::Create<gui::TLabel>(form);
    label->SetParent(form);
    label->SetCaption(caption);
    label->SetBounds(left, top, width, RowHeight);
    return label;
}

gui::TDBEdit* Edit(gui::TForm* form, const String& caption, const String& field, int left, int top,
                   int width) {
    // Without a caption the edit stands where the label would.
    if (!caption.empty()) {
        Label(form, caption, left, top);
        // With left at 12 the edit starts at 12 + 120 + 8 = 140.
        left += LabelWidth + LabelGap;
    }
    auto* edit = platform::Create<gui::TDBEdit>(form);
    edit->SetParent(form);
    edit->SetName(u"dbe" + field);
    edit->SetDataField(field);
    edit->SetBounds(left, top, width, RowHeight);
    return edit;
}

gui::TDBMemo* Memo(gui::TForm* form, const String& caption, const String& field, int left, int top,
                   int width, int height) {
    Label(form, caption, left, top);
    auto* memo = platform::Create<gui::TDBMemo>(form);
    memo->SetParent(form);
    memo->SetName(u"dbm" + field);
    memo->SetDataField(field);
    // Unlike in Edit, the label's room is kept even for an empty caption; width covers the memo
    // alone.
    memo->SetBounds(left + LabelWidth + LabelGap, top, width, height);
    return memo;
}

gui::TDBLookupComboBox* Lookup(gui::TForm* form, const String& caption, const String& field,
                               const String& listField, int left, int top, int width) {
    // Without a caption the box stands where the label would.
    if (!caption.empty()) {
        Label(form, caption, left, top);
        left += LabelWidth + LabelGap;
    }
    auto* box = platform::Create<gui::TDBLookupComboBox>(form);
    box->SetParent(form);
    box->SetName(u"dblc" + field);
    box->SetDataField(field);
    // Key and list are the same field, so the data field receives the text shown, not a separate
    // id.
    box->SetKeyField(listField);
    box->SetListField(listField);
    box->SetBounds(left, top, width, RowHeight);
    return box;
}

gui::TButton* UpdateButton(gui::TForm* form, const String& caption, int left, int top) {
    auto* button = platform::Create<gui::TButton>(form);
    button->SetParent(form);
    button->SetName(u"bUpdate");
    button->SetCaption(caption);
    button->SetBounds(left, top, 120, 32);
    button->OnClick = [form](platform::TObject*) { form->Close(); };
    return button;
}

void BeginEdit(platform::TDataSet& dataSet) {
    if (!dataSet.GetActive() || dataSet.IsEmpty()) return;
    // A row already being edited or inserted keeps its state and pending values.
    if (dataSet.GetState() == platform::dsBrowse) dataSet.Edit();
}

void PostIfEditing(platform::TDataSet& dataSet) {
    // In any other state, such as browsing, there is nothing to post.
    const platform::TDataSetState state = dataSet.GetState();
    if (state == platform::dsEdit || state == platform::dsInsert) dataSet.Post();
}

}  // namespace club::dialog
