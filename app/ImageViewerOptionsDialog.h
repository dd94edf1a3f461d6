// The image viewer's options: slideshow delay, transition, loop and background.
#pragma once

#include <QDialog>

namespace pandrel::app {

struct TarvoGlobal;
class TPrompter;

// Created once at start-up and reused; main thread only.
class TImageViewerOptionsDialog : public QDialog {
    Q_OBJECT
public:
    TImageViewerOptionsDialog(TarvoGlobal& global, TPrompter& prompter, QWidget* parent = nullptr);

private:
    TarvoGlobal& FGlobal;
    TPrompter& FPrompter;
};

}  // namespace pandrel::app
