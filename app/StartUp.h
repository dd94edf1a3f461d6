// Program start: the splash screen, then every window once, in a fixed order.
#pragma once

#include "app/MainForm.h"

#include <QApplication>
#include <functional>
#include <memory>

namespace pandrel::app {

struct TStartUpOptions {
    TMainFormOptions MainForm;
    QString Version;  // shown on the splash screen; empty reads "Value Not Available"
    // Called with each window's object name as it is created (the splash screen first); for tests.
    std::function<void(const QString&)> OnCreated;
};

// Shows the splash screen, creates the main window and then the other windows (owned by the main
// window), and frees the splash screen. The main window is returned hidden; the caller shows it.
std::unique_ptr<TMainForm> CreateProgramWindows(TarvoGlobal& global, TPrompter& prompter,
                                                const TStartUpOptions& options);

// The program's name and version for Qt. No display name: Qt would add it to every window's title on X11
// ("Error — Pandrel"), where the windows' own captions already say what they are.
void NameApplication();

// The application object: an exception that escapes an event handler is shown in an error box instead
// of unwinding through Qt's event loop.
class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
    void SetPrompter(TPrompter* prompter) { FPrompter = prompter; }

private:
    TPrompter* FPrompter = nullptr;
};

}  // namespace pandrel::app
