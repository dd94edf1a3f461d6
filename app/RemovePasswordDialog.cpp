// The dialog that takes the password for unprotected copies.
#include "app/RemovePasswordDialog.h"

namespace pandrel::app {

TRemovePasswordDialog::TRemovePasswordDialog(TarvoGlobal& global, TPrompter& prompter, QWidget* parent)
    : QDialog(parent, Qt::Dialog), FGlobal(global), FPrompter(prompter) {
    setObjectName(QStringLiteral("RemovePasswordDialog"));
    setWindowTitle(QStringLiteral("Create Non-Password Protected Copy of Zip Files"));
    resize(460, 240);
}

}  // namespace pandrel::app
