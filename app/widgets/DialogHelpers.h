// Small helpers the program's dialogs share: where a dialog opens, and the password edit field.
#pragma once

#include <QString>

class QLineEdit;
class QWidget;

namespace pandrel::app {

// Centres a dialog on the window it belongs to (call it as the dialog is shown).
void CentreOnParent(QWidget* dialog);
// A password edit: each character shown as "●"; nothing can be copied or dragged out of it.
QLineEdit* NewPasswordEdit(QWidget* parent, const QString& name);

}  // namespace pandrel::app
