// The full-size image viewer with its slideshow.
#pragma once

#include <QDialog>

namespace pandrel::app {

struct TarvoGlobal;
class TPrompter;

// Created once at start-up and reused; main thread only.
class TImageViewerForm : public QDialog {
    Q_OBJECT
public:
    TImageViewerForm(TarvoGlobal& global, TPrompter& prompter, QWidget* parent = nullptr);

private:
    TarvoGlobal& FGlobal;
    TPrompter& FPrompter;
};

}  // namespace pandrel::app
