// The engine's built-in prompts reach the user through the program's prompter, from a worker too.
#include "AppTestUtil.h"
#include "app/widgets/EnginePrompt.h"
#include "app/widgets/PasswordDialog.h"
#include "app/widgets/QtPrompter.h"
#include "app/widgets/ScriptedPrompter.h"
#include "app/widgets/Worker.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

using namespace pandrel::app;
using pandrel::TZFPromptButton;

// Each answer is pushed in the order the worker's prompts take them: Yes to All for the first
// confirmation, OK with "geheim" for the first password, Cancel for the second, and nothing left
// for the last confirmation.
TEST(EnginePrompt, PromptFromAWorkerReturnsTheScriptedAnswer) {
    auto scripted = std::make_shared<TScriptedPrompter>();
    // The scope sets an engine prompt built over the scripted prompter as the one the engine's
    // ZFConfirm and ZFInputPassword calls below reach.
    pandrel::TZFPromptScope scope(std::make_shared<TEnginePrompt>(*scripted));
    scripted->Push(TModalResult::mrYesToAll);
    scripted->Push({TModalResult::mrOk, "geheim", {}, false});
    scripted->Push(TModalResult::mrCancel);

    // The expectations after Run read the captured results, so they rely on Run returning only
    // once the lambda has finished.
    TWorker worker(*scripted);
    // Each result starts at a value other than its expected one, so an answer that never arrives
    // fails its check: closed starts at OK but must end as Abort.
    TZFPromptButton overwrite = TZFPromptButton::pbNone, closed = TZFPromptButton::pbOK;
    // untouched must still hold "keep" after the Cancel answer, so a cancelled prompt leaves its
    // string as it was.
    pandrel::TSecureString password = pandrel::ToSecure("old"), untouched = pandrel::ToSecure("keep");
    bool typed = false, cancelled = true;
    worker.Run([&] {
        using B = TZFPromptButton;
        overwrite = pandrel::ZFConfirm({"Confirmation", "Overwrite file \"/x/a.jpg\" with \"a.jpg\"",
                                        {B::pbYes, B::pbNo, B::pbNoToAll, B::pbYesToAll}});
        typed = pandrel::ZFInputPassword("Password for \"a.jpg\"", "Enter password: ", password);
        cancelled = pandrel::ZFInputPassword("Password for \"b.jpg\"", "Enter password: ", untouched);
        // The script is used up: the window is closed, which answers neither Retry nor Ignore.
        closed = pandrel::ZFConfirm({"Confirmation", "Disk full", {B::pbAbort, B::pbRetry, B::pbIgnore}});
    });
    EXPECT_EQ(overwrite, TZFPromptButton::pbYesToAll);
    EXPECT_TRUE(typed);
    EXPECT_EQ(std::string(password.begin(), password.end()), "geheim");
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(std::string(untouched.begin(), untouched.end()), "keep");
    // With the script empty, the closed window maps to Abort, the only offered button that is
    // neither Retry nor Ignore.
    EXPECT_EQ(closed, TZFPromptButton::pbAbort);

    const auto calls = scripted->Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].Caption, "Confirmation");
    // A confirmation reaches the prompter with the Question icon.
    EXPECT_EQ(calls[0].Icon, TMsgIcon::Question);
    // The four offered prompt buttons arrive as the matching mb flags combined into one mask.
    EXPECT_EQ(calls[0].Buttons, unsigned(mbYes | mbNo | mbNoToAll | mbYesToAll));
    EXPECT_EQ(calls[1].Caption, "Password for \"a.jpg\"");
    EXPECT_EQ(calls[1].Text, "Enter password: ");
    for (const auto& c : calls) EXPECT_FALSE(c.OnMainThread);  // asked on the worker, answered there
}

TEST(EnginePrompt, PasswordWindowIsShownOnTheMainThreadWhileTheWorkerWaits) {
    TQtPrompter qt;
    TScriptedPrompter errors;
    pandrel::TZFPromptScope scope(std::make_shared<TEnginePrompt>(qt));
    TWorker worker(errors);
    QString title, startText;
    bool hasPlainTextBox = true, onMain = false;
    int maxLength = 0;
    // The timer acts as the user: each tick looks for the modal password dialog and does nothing
    // until it is up, then stops itself so it acts once.
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<TPasswordDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        user.stop();
        // This shows the dialog runs on the application's thread, not on the worker's.
        onMain = QThread::currentThread() == qApp->thread();
        title = dialog->windowTitle();
        // The selected text shows that the previous value "prev" is put in the box already
        // selected.
        startText = dialog->PasswordEdit()->selectedText();
        maxLength = dialog->PasswordEdit()->maxLength();
        hasPlainTextBox = dialog->PlainTextBox()->isVisibleTo(dialog);
        dialog->PasswordEdit()->setText("s\u00e9same");
        dialog->reject();  // Escape or the close box: Cancel
    });
    // OnBeforeShowModal starts the timer just before the modal window opens, so its ticks come
    // while the window waits for input.
    worker.OnBeforeShowModal = [&] { user.start(5); };
    pandrel::TSecureString value = pandrel::ToSecure("prev");
    bool answered = true;
    worker.Run([&] { answered = pandrel::ZFInputPassword("Password for \"a.jpg\"", "Enter password: ", value); });
    EXPECT_TRUE(onMain);
    EXPECT_EQ(title, "Password for \"a.jpg\"");
    EXPECT_EQ(startText, "prev");
    // The password box takes at most 255 characters.
    EXPECT_EQ(maxLength, 255);
    EXPECT_FALSE(hasPlainTextBox);
    EXPECT_FALSE(answered);
    // Cancel leaves value as it was, even though text had been typed.
    EXPECT_EQ(std::string(value.begin(), value.end()), "prev");

    // OK hands the typed text back as UTF-8.
    QTimer user2;
    QObject::connect(&user2, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<TPasswordDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        user2.stop();
        dialog->PasswordEdit()->setText(QString::fromUtf8("s\u00e9same"));
        // The OK button is found by its text with any & mnemonic marker removed.
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->text().remove('&') == "OK") b->click();
    });
    worker.OnBeforeShowModal = [&] { user2.start(5); };
    worker.Run([&] { answered = pandrel::ZFInputPassword("Password for \"a.jpg\"", "Enter password: ", value); });
    EXPECT_TRUE(answered);
    // The é comes back as its two UTF-8 bytes, C3 A9.
    EXPECT_EQ(std::string(value.begin(), value.end()), "s\xc3\xa9same");
}
