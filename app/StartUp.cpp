// The start-up order of the program's windows.
#include "app/StartUp.h"

#include "app/AboutDialog.h"
#include "app/AddPasswordDialog.h"
#include "app/DiscBackupOrganizerForm.h"
#include "app/ImageExifDialog.h"
#include "app/ImageViewerForm.h"
#include "app/ImageViewerOptionsDialog.h"
#include "app/RemovePasswordDialog.h"
#include "app/RenameFilesDialog.h"
#include "app/SplashScreenForm.h"
#include "app/TarvoGlobal.h"
#include "app/Version.h"
#include "app/widgets/Prompter.h"
#include "app/widgets/Worker.h"

namespace pandrel::app {

std::unique_ptr<TMainForm> CreateProgramWindows(TarvoGlobal& global, TPrompter& prompter,
                                                const TStartUpOptions& options) {
    // Reports each window's object name to OnCreated, when one is set, in the order the windows
    // are created.
    auto created = [&](QObject* w) {
        if (options.OnCreated) options.OnCreated(w->objectName());
    };
    auto splash = std::make_unique<TSplashScreenForm>(options.Version);
    created(splash.get());
    // The splash screen is painted before the main window is constructed, so it is visible while
    // that construction runs.
    splash->ShowAndPaint();

    auto main = std::make_unique<TMainForm>(global, prompter, options.MainForm);
    created(main.get());
    TProgramWindows& w = main->Windows;
    // Each dialog gets the main window as its Qt parent, so it is destroyed together with the main
    // window.
    w.ImageExifDialog = new TImageExifDialog(global, prompter, main.get());
    created(w.ImageExifDialog);
    w.ImageViewerForm = new TImageViewerForm(global, prompter, main.get());
    created(w.ImageViewerForm);
    // Opened only from the viewer: it belongs to the viewer, over which it opens and which it keeps in front.
    w.ImageViewerOptionsDialog = new TImageViewerOptionsDialog(global, prompter, w.ImageViewerForm);
    created(w.ImageViewerOptionsDialog);
    // The viewer is created first because it is the options dialog's parent; only then can it be
    // given the dialog.
    w.ImageViewerForm->SetOptionsDialog(w.ImageViewerOptionsDialog);
    w.AboutDialog = new TAboutDialog(global, prompter, main.get());
    created(w.AboutDialog);
    w.DiscBackupOrganizerForm = new TDiscBackupOrganizerForm(global, prompter, main.get());
    created(w.DiscBackupOrganizerForm);
    w.RenameFilesDialog = new TRenameFilesDialog(global, prompter, main.get());
    created(w.RenameFilesDialog);
    w.AddPasswordDialog = new TAddPasswordDialog(global, prompter, main.get());
    created(w.AddPasswordDialog);
    w.RemovePasswordDialog = new TRemovePasswordDialog(global, prompter, main.get());
    created(w.RemovePasswordDialog);

    splash->hide();
    // Resetting the pointer deletes the splash screen before the main window is handed back.
    splash.reset();
    return main;
}

void NameApplication() {
    QCoreApplication::setApplicationName(ProductName);
    QCoreApplication::setApplicationVersion(QString::fromLatin1(BuildVersion()));
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        // An exception thrown by any event handler is caught here instead of passing through Qt's
        // event loop.
        return QApplication::notify(receiver, event);
    } catch (...) {
        const QString message = ExceptionMessage(std::current_exception());
        if (FPrompter) FPrompter->ShowError(message);
        // The event is reported as unhandled; when no prompter has been set, the error is dropped
        // without a message.
        return false;
    }
}

}  // namespace pandrel::app
