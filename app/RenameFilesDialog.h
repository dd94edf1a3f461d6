// The dialog that renames zip files as a numbered series.
#pragma once

#include <QDialog>

namespace pandrel::app {

struct TarvoGlobal;
class TPrompter;

// Created once at start-up and reused; main thread only.
class TRenameFilesDialog : public QDialog {
    Q_OBJECT
public:
    TRenameFilesDialog(TarvoGlobal& global, TPrompter& prompter, QWidget* parent = nullptr);

private:
    TarvoGlobal& FGlobal;
    TPrompter& FPrompter;
};

}  // namespace pandrel::app
