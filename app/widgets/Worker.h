// Runs one job on a worker thread behind its modal progress dialog, and hands steps to the main thread.
#pragma once

#include "app/widgets/ProgressDialog.h"

#include <QObject>
#include <QPointer>
#include <atomic>
#include <exception>
#include <functional>
#include <thread>

namespace pandrel::app {

class TPrompter;

// Run is called on the main thread and returns when the job has ended; the job runs on its own thread and
// reaches the windows only through Synchronize and the dialog's setters. One job at a time per worker.
class TWorker : public QObject {
    Q_OBJECT
public:
    explicit TWorker(TPrompter& prompter, QWidget* dialogParent = nullptr);
    ~TWorker() override;

    TProgressDialog& Dialog() { return *FDialog; }

    // Runs the job while the progress dialog is shown modally. `abortFlag` (may be null) is cleared here,
    // before the job starts, and set by the dialog's Cancel; the job tests it. An exception that ends the
    // job is shown in an error box after the dialog has closed. Returns false, running nothing, when this
    // worker's job is still running.
    bool Run(std::function<void()> job, std::atomic<bool>* abortFlag = nullptr);
    bool Running() const { return FRunning; }
    // The message of the exception that ended the last job; empty when it ended normally.
    const QString& LastError() const { return FLastError; }

    // Runs fn on the main thread and waits for it (from the job; on the main thread it just runs fn).
    static void Synchronize(const std::function<void()>& fn);
    // True while any worker's job runs; the main window refuses to close meanwhile.
    static bool AnyRunning() { return FRunningCount.load() > 0; }

    // Runs on the main thread just before the dialog is shown (after the job has started); for tests.
    std::function<void()> OnBeforeShowModal;

private:
    void JobEnded();

    TPrompter& FPrompter;
    QPointer<TProgressDialog> FDialog;  // the worker's own; deleted with it
    std::thread FThread;
    bool FRunning = false;
    bool FEnded = false;
    bool FInModal = false;
    std::exception_ptr FError;
    QString FLastError;
    static std::atomic<int> FRunningCount;
};

// The text of an exception, as the error box shows it.
QString ExceptionMessage(const std::exception_ptr& error);

}  // namespace pandrel::app
