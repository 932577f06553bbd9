#pragma once

// Building blocks of the record dialogs: labelled data-aware controls placed at design
// coordinates, the "Update" button that closes the dialog, and the edit bracket of the row a
// dialog shows.

#include "platform/DataSet.h"
#include "platform/gui/DBControls.h"
#include "platform/gui/Forms.h"

namespace club {

namespace dialog {

namespace gui = platform::gui;
using platform::String;

// The layout the simple dialogs share: the controls' left edge and the distance from one
// labelled row to the next. Each dialog is laid out at the size it takes on a 1280 x 800
// screen, the smallest the office uses, so that scaling to a larger screen only makes rows
// higher and never lower than their text.
constexpr int Left = 12;
constexpr int RowStep = 34;

gui::TLabel* Label(gui::TForm* form, const String& caption, int left, int top, int width = 120);

// A data edit with its label to the left (none for an empty caption); the dialog links the
// data source.
gui::TDBEdit* Edit(gui::TForm* form, const String& caption, const String& field, int left, int top,
                   int width = 200);

gui::TDBMemo* Memo(gui::TForm* form, const String& caption, const String& field, int left, int top,
                   int width, int height);

// A drop-down of the ListField values of a list source whose choice writes the data field,
// with its label to the left (none for an empty caption).
gui::TDBLookupComboBox* Lookup(gui::TForm* form, const String& caption, const String& field,
                               const String& listField, int left, int top, int width = 200);

// The button that closes the dialog; the close handler posts, so a refused post keeps it open.
gui::TButton* UpdateButton(gui::TForm* form, const String& caption, int left, int top);

// Puts the dialog's row into edit mode; a list without a row is left alone, so that nothing
// inserts an orphan row.
void BeginEdit(platform::TDataSet& dataSet);

// Posts the row when it is being edited or inserted.
void PostIfEditing(platform::TDataSet& dataSet);

}  // namespace dialog

}  // namespace club
