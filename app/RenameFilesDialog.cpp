// The dialog that renames zip files as a numbered series.
#include "app/RenameFilesDialog.h"

namespace pandrel::app {

TRenameFilesDialog::TRenameFilesDialog(TarvoGlobal& global, TPrompter& prompter, QWidget* parent)
    : QDialog(parent, Qt::Dialog), FGlobal(global), FPrompter(prompter) {
    setObjectName(QStringLiteral("RenameFilesDialog"));
    setWindowTitle(QStringLiteral("Rename Files"));
    resize(420, 360);
}

}  // namespace pandrel::app
