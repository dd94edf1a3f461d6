// The dialog that takes the password for password-protected copies.
#include "app/AddPasswordDialog.h"

namespace pandrel::app {

TAddPasswordDialog::TAddPasswordDialog(TarvoGlobal& global, TPrompter& prompter, QWidget* parent)
    : QDialog(parent, Qt::Dialog), FGlobal(global), FPrompter(prompter) {
    setObjectName(QStringLiteral("AddPasswordDialog"));
    setWindowTitle(QStringLiteral("Create Password Protected Copy of Zip Files"));
    resize(460, 240);
}

}  // namespace pandrel::app
