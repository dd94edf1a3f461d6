// The disc backup organizer: spreads a folder's zip files over disc-sized folders.
#pragma once

#include <QDialog>

namespace pandrel::app {

struct TarvoGlobal;
class TPrompter;

// Created once at start-up and reused; main thread only.
class TDiscBackupOrganizerForm : public QDialog {
    Q_OBJECT
public:
    TDiscBackupOrganizerForm(TarvoGlobal& global, TPrompter& prompter, QWidget* parent = nullptr);

private:
    TarvoGlobal& FGlobal;
    TPrompter& FPrompter;
};

}  // namespace pandrel::app
