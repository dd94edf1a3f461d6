// Small helpers the program's dialogs share: where a dialog opens, the password edit field, the OK and Cancel row.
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
// The row of a dialog's "OK" (the default button) and "Cancel" buttons, right-aligned, with their object names.
QHBoxLayout* NewOkCancelRow(QWidget* dialog, QPushButton*& ok, QPushButton*& cancel,
                            const QString& okName = QStringLiteral("btnOk"));

}  // namespace pandrel::app
