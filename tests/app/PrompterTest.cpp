// The prompters: scripted answers for tests, and Qt dialogs shown on the main thread for a worker.
#include "AppTestUtil.h"
#include "app/widgets/Guarded.h"
#include "app/widgets/PasswordDialog.h"
#include "app/widgets/QtPrompter.h"
#include "app/widgets/ScriptedPrompter.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>
#include <thread>

using namespace pandrel::app;
using pandrel::test::WaitUntil;

namespace {
// Sets only the title, the instruction and the abort flag; every other field keeps the value a
// default TPasswordRequest gives it.
TPasswordRequest Request(const QString& title, const QString& instruction, bool withAbort) {
    TPasswordRequest r;
    r.Title = title;
    r.Instruction = instruction;
    r.WithAbort = withAbort;
    return r;
}
}  // namespace

// The answers are used up in the order they were pushed, one per prompt call, and each prompt
// reads its own part of the answer: the result, the text (password or folder), the file list, or
// the check box state.
TEST(ScriptedPrompter, AnswersInOrderAndRecordsEveryQuestion) {
    TScriptedPrompter p;
    p.Push(TModalResult::mrYes);
    p.Push({TModalResult::mrOk, "secret", {}, false});
    p.Push({TModalResult::mrOk, "/tmp/target", {}, false});
    p.Push({TModalResult::mrOk, {}, {"/a.png", "/b.jpg"}, false});
    p.Push({TModalResult::mrOk, {}, {}, true});

    EXPECT_EQ(p.MessageBox({"Confirmation", "Sure?", TMsgIcon::Question, mbYes | mbNo}), TModalResult::mrYes);
    QString password;
    EXPECT_EQ(p.AskPassword(Request("This File is Password Protected", "\"a.zip\"", false), password), TModalResult::mrOk);
    EXPECT_EQ(password, "secret");
    QString folder;
    EXPECT_TRUE(p.BrowseForFolder("Select the folder", folder));
    EXPECT_EQ(folder, "/tmp/target");
    QStringList files;
    EXPECT_TRUE(p.OpenFiles("Open", "Supported Graphics Files|*.png", "/tmp", files));
    EXPECT_EQ(files, (QStringList{"/a.png", "/b.jpg"}));
    bool verified = false;
    EXPECT_EQ(p.VerifyMessage({"Error", "x", TMsgIcon::Error, mbOK | mbCancel}, "Skip remaining", verified),
              TModalResult::mrOk);
    EXPECT_TRUE(verified);

    // With the script used up the user closes whatever comes: Cancel, No, nothing chosen.
    EXPECT_EQ(p.MessageBox({"Confirmation", "Again?", TMsgIcon::Question, mbYes | mbNo}), TModalResult::mrNo);
    // Asking with abort is recorded as OK|Cancel|Abort, against OK|Cancel for the first request
    // without it; that is the difference checked in calls[6] and calls[1].
    EXPECT_EQ(p.AskPassword(Request("t", "i", true), password), TModalResult::mrCancel);
    EXPECT_FALSE(p.BrowseForFolder("again", folder));

    // Five scripted answers and three unanswered prompts make eight calls: every prompt is
    // recorded, including those made after the script ran out. Index 6 is the second password
    // prompt.
    const auto calls = p.Calls();
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls[0].Kind, TScriptedPrompter::TKind::Message);
    EXPECT_EQ(calls[0].Caption, "Confirmation");
    EXPECT_EQ(calls[1].Kind, TScriptedPrompter::TKind::Password);
    EXPECT_EQ(calls[1].Caption, "This File is Password Protected");
    EXPECT_EQ(calls[1].Buttons, unsigned(mbOK | mbCancel));
    EXPECT_EQ(calls[6].Buttons, unsigned(mbOK | mbCancel | mbAbort));
    EXPECT_EQ(p.Remaining(), 0);
}

TEST(QtPrompter, PasswordDialogFromAWorkerIsShownOnTheMainThread) {
    TQtPrompter prompter;
    QString password;
    TModalResult result = TModalResult::mrNone;
    // Atomic because the worker writes it while the test thread polls it in WaitUntil.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result = prompter.AskPassword(Request("Enter Password", "Enter your password", true), password);
        done = true;
    });
    // The user: once the dialog is up (inside its own modal loop), looks at it, types and presses OK.
    QString title;
    bool hidden = false, plainAfterTick = false, hasAbort = false;
    QTimer user;
    // Fires every 10 ms and does nothing until a TPasswordDialog is the active modal widget;
    // stopping first makes the user act only once.
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<TPasswordDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        user.stop();
        title = dialog->windowTitle();
        hidden = dialog->PasswordEdit()->echoMode() == QLineEdit::Password;
        dialog->PlainTextBox()->setChecked(true);
        // Ticking the plain-text box must switch the edit from Password to Normal echo mode.
        plainAfterTick = dialog->PasswordEdit()->echoMode() == QLineEdit::Normal;
        dialog->PasswordEdit()->setText("pa ss");
        QPushButton* ok = nullptr;
        for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
            // remove('&') drops mnemonic markers, so a button labelled "&OK" still matches.
            if (b->text().remove('&') == "OK") ok = b;
            if (b->text().remove('&') == "Abort") hasAbort = true;
        }
        // Rejecting when no OK button is found still ends the modal loop, so the worker's call
        // returns and the wait cannot hang.
        if (ok) ok->click(); else dialog->reject();
    });
    user.start(10);
    // The worker is joined only after it has flagged that its prompt returned.
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(title, "Enter Password");
    EXPECT_TRUE(hidden);
    EXPECT_TRUE(plainAfterTick);
    EXPECT_TRUE(hasAbort);
    EXPECT_EQ(result, TModalResult::mrOk);
    EXPECT_EQ(password, "pa ss");
}

// Here the prompt runs on the test thread itself; the zero-delay timer fires inside the message
// box's own modal loop and presses Cancel after ticking the check box.
TEST(QtPrompter, MessageBoxAnswersWithTheButtonPressed) {
    TQtPrompter prompter;
    bool verified = false;
    QTimer::singleShot(0, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        box->checkBox()->setChecked(true);
        box->button(QMessageBox::Cancel)->click();
    });
    // After 20 s the guard closes any message box still open, so a missed single shot cannot leave
    // the test blocked in the modal loop.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->done(0);
    });
    guard.start(20000);
    const TModalResult r = prompter.VerifyMessage({"Confirmation", "\"a.zip\" is not a valid zip archive.",
                                                   TMsgIcon::Question, mbOK | mbCancel},
                                                  "Skip remaining password protected files", verified);
    EXPECT_EQ(r, TModalResult::mrCancel);
    EXPECT_TRUE(verified);
}

// Each pattern is listed in lower and upper case, ';' becomes a space and the description is
// followed by the patterns in parentheses instead of '|'.
TEST(QtPrompter, FileFilterTakesBothLetterCases) {
    EXPECT_EQ(TQtPrompter::QtFilter("Supported Graphics Files|*.tif;*.png"),
              "Supported Graphics Files (*.tif *.TIF *.png *.PNG)");
}

// Guarded returns true and shows nothing when the command returns normally; when it throws, it
// returns false and shows an Error box with the exception's message, or "Unknown error" for a
// thrown value that is no std::exception.
TEST(Guarded, ExceptionOfACommandEndsInTheErrorBox) {
    TScriptedPrompter p;
    EXPECT_TRUE(Guarded(p, [] {}));
    EXPECT_TRUE(p.Calls().empty());
    EXPECT_FALSE(Guarded(p, [] { throw std::runtime_error("Archive is damaged"); }));
    EXPECT_FALSE(Guarded(p, [] { throw 42; }));
    const auto calls = p.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].Caption, "Error");
    EXPECT_EQ(calls[0].Text, "Archive is damaged");
    EXPECT_EQ(calls[0].Icon, TMsgIcon::Error);
    EXPECT_EQ(calls[1].Text, "Unknown error");
}
