// The about box.
#include "app/AboutDialog.h"

namespace pandrel::app {

TAboutDialog::TAboutDialog(TarvoGlobal& global, TPrompter& prompter, QWidget* parent)
    : QDialog(parent, Qt::Dialog), FGlobal(global), FPrompter(prompter) {
    setObjectName(QStringLiteral("AboutDialog"));
    setWindowTitle(QStringLiteral("About Pandrel"));
    resize(500, 355);
}

}  // namespace pandrel::app
