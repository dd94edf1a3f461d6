// The disc backup organizer.
#include "app/DiscBackupOrganizerForm.h"

namespace pandrel::app {

TDiscBackupOrganizerForm::TDiscBackupOrganizerForm(TarvoGlobal& global, TPrompter& prompter, QWidget* parent)
    : QDialog(parent, Qt::Dialog), FGlobal(global), FPrompter(prompter) {
    setObjectName(QStringLiteral("DiscBackupOrganizerForm"));
    setWindowTitle(QStringLiteral("Disc Backup Organizer"));
    resize(640, 520);
}

}  // namespace pandrel::app
