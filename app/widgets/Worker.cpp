// The worker and its modal progress dialog.
#include "app/widgets/Worker.h"

#include "archive/ZipArchiver.h"

#include "app/widgets/MainThread.h"
#include "app/widgets/Prompter.h"

#include <QMetaObject>

namespace pandrel::app {

std::atomic<int> TWorker::FRunningCount{0};

QString ExceptionMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // The engine's fixed message, and under it what exactly went wrong.
        return QString::fromStdString(pandrel::ZFErrorText(e));
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

TWorker::TWorker(TPrompter& prompter, QWidget* dialogParent)
    : QObject(dialogParent), FPrompter(prompter), FDialog(new TProgressDialog(dialogParent)) {}

TWorker::~TWorker() {
    if (FThread.joinable()) FThread.join();
    delete FDialog;  // null when its parent window has already taken it down
}

bool TWorker::Run(std::function<void()> job, std::atomic<bool>* abortFlag) {
    if (FRunning) return false;
    FRunning = true;
    ++FRunningCount;
    FEnded = false;
    FError = nullptr;
    FLastError.clear();
    // Cleared here, not by the job: a Cancel pressed before the job's first step must not be lost.
    if (abortFlag) abortFlag->store(false);
    FDialog->OnPressCancel = [abortFlag] {
        if (abortFlag) abortFlag->store(true);
    };

    FThread = std::thread([this, job = std::move(job)] {
        try {
            job();
        } catch (...) {
            FError = std::current_exception();
        }
        QMetaObject::invokeMethod(this, &TWorker::JobEnded, Qt::QueuedConnection);
    });

    if (OnBeforeShowModal) OnBeforeShowModal();
    // The end of the job arrives as a queued call; when something ran the event loop before this point
    // it may have come already, and then there is nothing to wait for.
    if (!FEnded) {
        FInModal = true;
        FDialog->exec();
        FInModal = false;
    }
    FThread.join();
    FDialog->OnPressCancel = nullptr;
    --FRunningCount;
    FRunning = false;
    if (FError) {
        FLastError = ExceptionMessage(FError);
        FError = nullptr;
        FPrompter.ShowError(FLastError);
    }
    return true;
}

void TWorker::JobEnded() {
    FEnded = true;
    if (FInModal) FDialog->Finish();
}

void TWorker::Synchronize(const std::function<void()>& fn) { RunOnMainThread(fn); }

}  // namespace pandrel::app
