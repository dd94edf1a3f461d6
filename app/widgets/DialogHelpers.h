// Small helpers the program's dialogs share: where a dialog opens, the password edit field, the OK and Cancel row,
// and Return for the default button.
#pragma once

#include <QString>

class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QWidget;

namespace pandrel::app {

// Centres a dialog on the window it belongs to (call it as the dialog is shown).
void CentreOnParent(QWidget* dialog);
// A password edit: each character shown as "●"; nothing can be copied or dragged out of it.
QLineEdit* NewPasswordEdit(QWidget* parent, const QString& name);
// The row of a dialog's "OK" (the default button) and "Cancel" buttons, right-aligned, with their object names;
// Return presses OK wherever the focus is in the dialog (ReturnPressesDefaultButton).
QHBoxLayout* NewOkCancelRow(QWidget* dialog, QPushButton*& ok, QPushButton*& cancel,
                            const QString& okName = QStringLiteral("btnOk"));
// Makes Return (and Enter) press the dialog's default button on every desktop, from any of its controls but a
// push button (which presses itself) and an edit field or spin box (which take their text first and then pass the
// key on). Qt's GNOME platform theme counts Return among the keys that press a button, so there a group box, a
// check box, a radio button or a combo box would keep the key (the combo box opening its list) and it would never
// reach the default button; with other themes these controls pass it on. Call it once per dialog; main thread.
void ReturnPressesDefaultButton(QWidget* dialog);

}  // namespace pandrel::app
