#pragma once

// Data-aware controls. Each shows one field of a data source's current record through a
// TFieldDataLink: the control shows the record when the cursor moves or the record changes;
// typing puts the dataset into edit mode (when the source's AutoEdit allows, else the key is
// refused); the control's value goes into the field when the focus leaves it and when the
// dataset asks its controls for their edits (the update-record event before a post).
//
// TDBGrid shows the link's window of records in a read-only table: choosing a row moves the
// cursor there, and a cursor moved elsewhere moves the window and the selection with it.

#include <memory>
#include <vector>

#include "platform/DataSet.h"
#include "platform/gui/ComCtrls.h"
#include "platform/gui/Controls.h"

class QTableView;

namespace platform::gui {

// The link of a data-aware control to one field.
class TFieldDataLink : public TDataLink {
    PLATFORM_CLASS(TFieldDataLink, TDataLink)
    TFieldDataLink() = default;

    const String& GetFieldName() const { return FFieldName; }
    void SetFieldName(const String& value);
    // The field, while the dataset is open and has it; null otherwise.
    TField* GetField() const { return FField; }
    // The field can be written: the link, the dataset and the field allow it.
    bool GetCanModify() const;
    // Puts the dataset into edit mode when AutoEdit allows; answers whether it is editing.
    bool Edit();
    // The control's value differs from the field's: it will be written.
    void Modified() { fModified = true; }
    bool GetModified() const { return fModified; }
    // Shows the field's value again, dropping the control's change.
    void Reset();
    // Writes a pending change through OnUpdateData (when leaving the control).
    void UpdateRecord();

    // Show the field (the record changed, the cursor moved, the dataset opened or closed).
    TNotifyEvent OnDataChange;
    // Write the control's value into the field.
    TNotifyEvent OnUpdateData;
    // Editing began or ended.
    TNotifyEvent OnEditingChange;
    // The dataset opened or closed.
    TNotifyEvent OnActiveChange;

protected:
    void ActiveChanged() override;
    void EditingChanged() override;
    void LayoutChanged() override;
    void RecordChanged(TField* field) override;
    void UpdateData() override;
    void FocusControl(TField* field) override;

private:
    void UpdateField();

    String FFieldName;
    TField* FField = nullptr;  // not owned; refreshed when the dataset's layout changes
    bool fModified = false;

public:
    // The control focused on the field's FocusControl.
    TControl* Control = nullptr;  // not owned; the control owns this link
};

// What the data-aware controls share: the data source and field they show.
class TDBControlLink {
public:
    TDataSource* GetDataSource() const { return fLink.GetDataSource(); }
    void SetDataSource(TDataSource* value) { fLink.SetDataSource(value); }
    const String& GetDataField() const { return fLink.GetFieldName(); }
    void SetDataField(const String& value) { fLink.SetFieldName(value); }
    TField* GetField() const { return fLink.GetField(); }
    bool GetReadOnlyLink() const { return fLink.GetReadOnly(); }
    TFieldDataLink& DataLink() { return fLink; }

protected:
    TFieldDataLink fLink;
};

class TDBEdit : public TEdit, public TDBControlLink {
    PLATFORM_CLASS(TDBEdit, TEdit)
    explicit TDBEdit(TComponent* owner);
    ~TDBEdit() override;
    // A read-only edit never writes (the link's read-only flag).
    void SetReadOnly(bool value);

protected:
    bool KeyPress(char16_t& key) override;
    bool KeyDown(uint16_t& key, TShiftState shift) override;
    void Change() override;
    void DoExit() override;

private:
    void DataChange();
    void UpdateData();
    bool fShowing = false;
};

class TDBMemo : public TMemo, public TDBControlLink {
    PLATFORM_CLASS(TDBMemo, TMemo)
    explicit TDBMemo(TComponent* owner);
    ~TDBMemo() override;
    void SetReadOnly(bool value);

protected:
    bool KeyPress(char16_t& key) override;
    void Change() override;
    void DoExit() override;

private:
    void DataChange();
    void UpdateData();
    bool fShowing = false;
};

// Checked when the field holds ValueChecked (true for a Boolean field, else the text
// "True" unless set); a Null field shows unchecked.
class TDBCheckBox : public TCheckBox, public TDBControlLink {
    PLATFORM_CLASS(TDBCheckBox, TCheckBox)
    explicit TDBCheckBox(TComponent* owner);
    ~TDBCheckBox() override;
    const String& GetValueChecked() const { return FValueChecked; }
    void SetValueChecked(const String& value) { FValueChecked = value; }
    const String& GetValueUnchecked() const { return FValueUnchecked; }
    void SetValueUnchecked(const String& value) { FValueUnchecked = value; }
    void Click() override;

protected:
    void DoExit() override;

private:
    void DataChange();
    void UpdateData();
    void UserToggled();
    String FValueChecked = u"True";
    String FValueUnchecked = u"False";
    bool fShowing = false;
};

// A combo box whose text is the field's text.
class TDBComboBox : public TComboBox, public TDBControlLink {
    PLATFORM_CLASS(TDBComboBox, TComboBox)
    explicit TDBComboBox(TComponent* owner);
    ~TDBComboBox() override;

protected:
    void Change() override;
    void Select() override;
    void ListChanged() override { DataChange(); }
    bool KeyPress(char16_t& key) override;
    void DoExit() override;

private:
    void DataChange();
    void UpdateData();
    bool fShowing = false;
};

// A list of the ListField values of ListSource's rows; choosing one writes its KeyField value
// into the data field. With no DataSource it only selects KeyValue.
class TDBLookupComboBox : public TControl, public TDBControlLink {
    PLATFORM_CLASS(TDBLookupComboBox, TControl)
    explicit TDBLookupComboBox(TComponent* owner);
    ~TDBLookupComboBox() override;

    TDataSource* GetListSource() const { return fListLink.GetDataSource(); }
    void SetListSource(TDataSource* value);
    const String& GetKeyField() const { return FKeyField; }
    void SetKeyField(const String& value);
    const String& GetListField() const { return FListField; }
    void SetListField(const String& value);
    int GetDropDownRows() const { return FDropDownRows; }
    void SetDropDownRows(int value);

    // The selected row's key (Null when none).
    Variant GetKeyValue() const { return FKeyValue; }
    void SetKeyValue(const Variant& value);
    // The selected row's list text.
    String GetText() const;
    // The list texts shown, in the list source's order.
    std::vector<String> Items() const;
    // Chooses the row shown at `index` as the user would.
    void SelectIndex(int index);
    QComboBox* Combo() const { return fCombo; }

    TNotifyEvent OnCloseUp;

protected:
    void DoExit() override;

private:
    class ListLink;
    void DataChange();
    void UpdateData();
    void ReadList();
    void ShowKey();
    void UserSelected(int index);

    QComboBox* fCombo;
    std::unique_ptr<ListLink> fListLinkOwner;
    TDataLink& fListLink;
    String FKeyField;
    String FListField;
    int FDropDownRows = 7;
    Variant FKeyValue;
    std::vector<Variant> fKeys;  // the key of each list row
    std::vector<String> fTexts;
    bool fShowing = false;
    bool fReadingList = false;  // walking the list source notifies its links again
};

// A read-only label of the field's display text.
class TDBText : public TLabel, public TDBControlLink {
    PLATFORM_CLASS(TDBText, TLabel)
    explicit TDBText(TComponent* owner);
    ~TDBText() override;

private:
    void DataChange();
};

// A column of a grid: the field shown and its title (the field's display label unless set).
struct TColumn {
    String FieldName;
    String Title;
    int Width = -1;  // -1: the field's display width
};

class TDBGrid : public TControl {
    PLATFORM_CLASS(TDBGrid, TControl)
    explicit TDBGrid(TComponent* owner);
    ~TDBGrid() override;

    TDataSource* GetDataSource() const;
    void SetDataSource(TDataSource* value);
    // With no columns added, every field of the dataset is a column.
    void AddColumn(const String& fieldName, const String& title = String(), int width = -1);
    void ClearColumns();
    int ColumnCount() const;
    // The columns shown (the dataset's fields when none were added).
    std::vector<TColumn> Columns() const;
    String TitleText(int column) const;

    // Rows of the link's window that hold records, and the cursor's row among them.
    int RowCount() const;
    int GetRow() const;
    String CellText(int row, int column) const;
    // Chooses a row of the window as a click would: the cursor moves to its record.
    void SelectRow(int row);
    // The field of the focused column, or null.
    TField* GetSelectedField() const;
    TDataLink& DataLink();
    QTableView* View() const { return fView; }

    // A cell was clicked (after the cursor moved to its row).
    TNotifyEvent OnCellClick;

protected:
    bool KeyPress(char16_t& key) override;
    bool KeyDown(uint16_t& key, TShiftState shift) override;
    bool FilterEvent(QObject* watched, QEvent* event) override;

private:
    class Link;
    class Model;
    void LinkChanged();
    void ResizeWindow();
    void ShowCurrentRow();
    void RowChosen(int row);

    QTableView* fView;
    std::unique_ptr<Model> fModel;
    std::unique_ptr<Link> fLink;
    std::vector<TColumn> fColumns;
    bool fSelecting = false;
};

}  // namespace platform::gui
