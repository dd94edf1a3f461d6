// The worker and its progress dialog: closing, Cancel, refusal of a second start, synchronize, errors.
#include "AppTestUtil.h"
#include "app/widgets/MainThread.h"
#include "app/widgets/ProgressDialog.h"
#include "app/widgets/ScriptedPrompter.h"
#include "app/widgets/Worker.h"
#include "base/Error.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <future>
#include <gtest/gtest.h>

using namespace pandrel::app;

namespace {

// Fails the test (instead of hanging it) when a modal loop does not end.
struct TWatchdog {
    QTimer Timer;
    bool Fired = false;
    explicit TWatchdog(int ms = 20000) {
        Timer.setSingleShot(true);
        QObject::connect(&Timer, &QTimer::timeout, [this] {
            Fired = true;
            if (QWidget* w = QApplication::activeModalWidget()) w->hide();
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->done(0);
        });
        Timer.start(ms);
    }
};

}  // namespace

TEST(Worker, JobThatEndsBeforeTheDialogLoopStillClosesIt) {
    TScriptedPrompter prompter;
    TWorker worker(prompter);
    std::promise<void> ended;
    auto endedFuture = ended.get_future();
    // The dialog's loop starts only after the job has ended (and had time to post its end).
    worker.OnBeforeShowModal = [&] {
        endedFuture.wait();
        QThread::msleep(50);
    };
    TWatchdog guard;
    bool ran = false;
    EXPECT_TRUE(worker.Run([&] {
        ran = true;
        ended.set_value();
    }));
    EXPECT_FALSE(guard.Fired);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(worker.Running());
    EXPECT_FALSE(worker.Dialog().isVisible());

    // And the other order: the end is already delivered by an event loop that ran before the dialog.
    std::promise<void> ended2;
    auto ended2Future = ended2.get_future();
    worker.OnBeforeShowModal = [&] {
        ended2Future.wait();
        QThread::msleep(50);
        QCoreApplication::processEvents();
    };
    EXPECT_TRUE(worker.Run([&] { ended2.set_value(); }));
    EXPECT_FALSE(guard.Fired);
}

TEST(Worker, CancelBeforeTheFirstStepIsNotLost) {
    TScriptedPrompter prompter;
    TWorker worker(prompter);
    std::atomic<bool> abort{false};
    std::promise<void> pressed;
    auto pressedFuture = pressed.get_future();
    worker.OnBeforeShowModal = [&] {
        // Cancel is pressed as soon as the dialog is up, before the job looks at the flag.
        QTimer::singleShot(0, [&] {
            worker.Dialog().CancelButton()->click();
            pressed.set_value();
        });
    };
    bool seenAbort = false;
    TWatchdog guard;
    worker.Run(
        [&] {
            pressedFuture.wait();
            seenAbort = abort.load();
        },
        &abort);
    EXPECT_FALSE(guard.Fired);
    EXPECT_TRUE(seenAbort);

    // A new run starts with the flag cleared, and Cancel does not close the dialog by itself.
    bool seenAtStart = true;
    std::atomic<bool> jobLooked{false};
    std::promise<void> go;
    auto goFuture = go.get_future();
    bool visibleAfterCancel = false;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (!jobLooked) return;
        user.stop();
        worker.Dialog().CancelButton()->click();
        QCoreApplication::processEvents();
        visibleAfterCancel = worker.Dialog().isVisible();
        go.set_value();
    });
    worker.OnBeforeShowModal = [&] { user.start(5); };
    worker.Run(
        [&] {
            seenAtStart = abort.load();
            jobLooked = true;
            goFuture.wait();
        },
        &abort);
    EXPECT_FALSE(seenAtStart);
    EXPECT_TRUE(visibleAfterCancel);
    EXPECT_TRUE(abort.load());
}

TEST(Worker, SecondStartIsRefusedAndSynchronizeRunsOnTheMainThread) {
    TScriptedPrompter prompter;
    TWorker worker(prompter);
    bool secondStarted = true, jobOnMain = true, syncOnMain = false;
    int order = 0, syncAt = -1, afterSyncAt = -1;
    TWatchdog guard;
    EXPECT_TRUE(worker.Run([&] {
        jobOnMain = IsMainThread();
        TWorker::Synchronize([&] {
            syncOnMain = IsMainThread();
            syncAt = order++;
            // The window's commands are blocked meanwhile; a second start of the same worker is refused.
            secondStarted = worker.Run([] {});
        });
        afterSyncAt = order++;  // the job goes on only after the main thread has run the step
    }));
    EXPECT_FALSE(guard.Fired);
    EXPECT_FALSE(jobOnMain);
    EXPECT_TRUE(syncOnMain);
    EXPECT_FALSE(secondStarted);
    EXPECT_EQ(syncAt, 0);
    EXPECT_EQ(afterSyncAt, 1);
}

TEST(Worker, ExceptionIsShownOnTheMainThreadAfterTheJob) {
    TScriptedPrompter prompter;
    TWorker worker(prompter);
    TWatchdog guard;
    EXPECT_TRUE(worker.Run([&] {
        // An exception raised inside a synchronize step comes back to the job, which lets it go.
        TWorker::Synchronize([] { throw pandrel::EPandrelError("Entry is damaged - Native error: 00042"); });
    }));
    EXPECT_FALSE(guard.Fired);
    EXPECT_EQ(worker.LastError(), "Entry is damaged - Native error: 00042");
    const auto calls = prompter.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Caption, "Error");
    EXPECT_EQ(calls[0].Text, "Entry is damaged - Native error: 00042");
    EXPECT_EQ(calls[0].Icon, TMsgIcon::Error);
    EXPECT_TRUE(calls[0].OnMainThread);
    EXPECT_FALSE(worker.Dialog().isVisible());

    // The next run starts clean.
    EXPECT_TRUE(worker.Run([] {}));
    EXPECT_TRUE(worker.LastError().isEmpty());
}

TEST(Worker, DialogTextsSetFromTheJobReachTheWindow) {
    TScriptedPrompter prompter;
    TWorker worker(prompter);
    worker.Dialog().SetCaption("album.zip");
    worker.Dialog().SetMaximum(3);
    worker.Dialog().SetPosition(0);
    QString shownTitle;
    TWatchdog guard;
    worker.Run([&] {
        for (int i = 1; i <= 3; ++i) {
            worker.Dialog().SetPosition(i);
            worker.Dialog().SetInfoText(QString("Loading %1 of %2 thumbnail images").arg(i).arg(3));
        }
        // Queued updates run before this synchronize step (same queue, earlier).
        TWorker::Synchronize([&] { shownTitle = worker.Dialog().windowTitle(); });
    });
    EXPECT_FALSE(guard.Fired);
    EXPECT_EQ(shownTitle, "album.zip");
    EXPECT_EQ(worker.Dialog().InfoText(), "Loading 3 of 3 thumbnail images");
    EXPECT_EQ(worker.Dialog().Position(), 3);
    EXPECT_EQ(worker.Dialog().CancelButton()->text(), "Cancel");
}

TEST(ProgressDialog, NeverClosesItselfAtItsMaximumOrOnEscape) {
    TProgressDialog dialog;
    int cancels = 0;
    dialog.OnPressCancel = [&] { ++cancels; };
    dialog.SetMaximum(2);
    dialog.show();
    dialog.SetPosition(2);
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog.isVisible());
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    dialog.close();  // the close box
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(cancels, 2);
    dialog.Finish();
    EXPECT_FALSE(dialog.isVisible());
}
