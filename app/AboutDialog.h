// The about box.
#pragma once

#include <QDialog>

namespace pandrel::app {

struct TarvoGlobal;
class TPrompter;

// Created once at start-up and reused; main thread only.
class TAboutDialog : public QDialog {
    Q_OBJECT
public:
    TAboutDialog(TarvoGlobal& global, TPrompter& prompter, QWidget* parent = nullptr);

private:
    TarvoGlobal& FGlobal;
    TPrompter& FPrompter;
};

}  // namespace pandrel::app
