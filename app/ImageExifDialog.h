// The EXIF information dialog: a modeless tool window beside the main window.
#pragma once

#include <QDialog>

namespace pandrel::app {

struct TarvoGlobal;
class TPrompter;

// Created once at start-up and reused; main thread only.
class TImageExifDialog : public QDialog {
    Q_OBJECT
public:
    TImageExifDialog(TarvoGlobal& global, TPrompter& prompter, QWidget* parent = nullptr);

    // Empties the information shown for the selected image.
    void ResetImageInfo() {}

private:
    TarvoGlobal& FGlobal;
    TPrompter& FPrompter;
};

}  // namespace pandrel::app
