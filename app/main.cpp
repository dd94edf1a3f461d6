// The program's entry point.
#include "app/StartUp.h"
#include "app/TarvoGlobal.h"
#include "app/Version.h"
#include "app/widgets/EnginePrompt.h"
#include "app/widgets/ImageDecoder.h"
#include "app/widgets/QtPrompter.h"

#include <QDir>

using namespace pandrel::app;

int main(int argc, char* argv[]) {
    // The shared state exists before the application object and any window.
    TarvoGlobal global;

    TApplication app(argc, argv);
    NameApplication();
    TImageDecoder::RaiseAllocationLimit();

    TQtPrompter prompter;
    app.SetPrompter(&prompter);
    // The engine's own questions appear as the program's dialogs, on the main thread.
    pandrel::TZFPromptScope enginePrompt(std::make_shared<TEnginePrompt>(prompter));

    TStartUpOptions options;
    options.Version = QString::fromLatin1(BuildVersion());
    // This platform's counterpart of the desktop, where the folder tree starts.
    options.MainForm.StartFolder = QDir::homePath();
    std::unique_ptr<TMainForm> mainForm = CreateProgramWindows(global, prompter, options);
    prompter.SetParent(mainForm.get());
    // Closing the main window ends the program, even while a modeless window is still open.
    QObject::connect(mainForm.get(), &TMainForm::Closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    mainForm->show();
    const int result = app.exec();
    mainForm.reset();
    return result;
}
