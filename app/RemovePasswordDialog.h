// The dialog that takes the password for unprotected copies.
#pragma once

#include <QDialog>

namespace pandrel::app {

struct TarvoGlobal;
class TPrompter;

// Created once at start-up and reused; main thread only.
class TRemovePasswordDialog : public QDialog {
    Q_OBJECT
public:
    TRemovePasswordDialog(TarvoGlobal& global, TPrompter& prompter, QWidget* parent = nullptr);

private:
    TarvoGlobal& FGlobal;
    TPrompter& FPrompter;
};

}  // namespace pandrel::app
