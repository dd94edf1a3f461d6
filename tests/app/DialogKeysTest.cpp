// Return and Escape in the program's dialogs and questions as a user presses them: on the platform the tests run
// on, and again in a run of these tests on X11 (an Xvfb server) under the GNOME and KDE desktops and under none,
// since Qt's GNOME platform theme lets group boxes, check boxes and combo boxes take Return.
#include "AppTestUtil.h"
#include "BrowseFixture.h"
#include "ModalDialog.h"
#include "TestUtil.h"
#include "app/AddPasswordDialog.h"
#include "app/DiscBackupOrganizerForm.h"
#include "app/ImageViewerForm.h"
#include "app/ImageViewerOptionsDialog.h"
#include "app/RemovePasswordDialog.h"
#include "app/RenameFilesDialog.h"
#include "app/StartUp.h"
#include "app/TarvoGlobal.h"
#include "app/widgets/EnginePrompt.h"
#include "app/widgets/FileOperations.h"
#include "app/widgets/PasswordDialog.h"
#include "app/widgets/ProgressDialog.h"
#include "app/widgets/QtPrompter.h"
#include "app/widgets/ScriptedPrompter.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pandrel::app;
using namespace pandrel::test;

// Declared for posix_spawnp below, which hands the Xvfb child this process's whole environment.
extern char** environ;

namespace {

// These tests say something about the GNOME desktop only where Qt's GNOME theme is in force: there Return
// presses a lone check box, as it does no button under the other themes.
void ExpectTheDesktopsTheme() {
    // Off X11, or on X11 under any desktop but GNOME, this returns at once and checks nothing.
    if (QGuiApplication::platformName() != QLatin1String("xcb") || qgetenv("XDG_CURRENT_DESKTOP") != "GNOME") return;
    // A lone check box with the focus: under Qt's GNOME theme Return checks it, and under the
    // other themes it stays unchecked.
    QCheckBox probe(QStringLiteral("probe"));
    probe.show();
    QTest::keyClick(&probe, Qt::Key_Return);
    // A failed ASSERT here marks the test failed and returns from this helper only; the calling
    // test goes on with its cases.
    ASSERT_TRUE(probe.isChecked()) << "Qt's GNOME platform theme is not in force";
}

// Copies by data and size, so the comparison needs no terminator and keeps any zero byte inside
// the string.
std::string Bytes(const pandrel::TSecureString& s) { return std::string(s.data(), s.size()); }

// One row of the Return table. Make builds the dialog on the loop's fresh TarvoGlobal and
// TScriptedPrompter, so a row sees only what its own dialog stored.
struct TDialogCase {
    const char* What;
    std::function<std::unique_ptr<QDialog>(TarvoGlobal&, TPrompter&)> Make;
    // With the dialog up: fills it in as the user would and gives the control that has the focus.
    std::function<QWidget*(QDialog&)> Prepare;
    // After Return: what the dialog took in.
    std::function<void(QDialog&, TarvoGlobal&, TScriptedPrompter&)> Check;
    // Return pressed OK, which closed the dialog as accepted (1, mrOk) unless OK's own check kept it open (the
    // test then closes it with Cancel).
    bool StaysOpen = false;
};

template <class T>
T& As(QDialog& d) {
    // Unchecked cast: each row may only use As with the class its own Make built.
    return static_cast<T&>(d);
}

}  // namespace

// Each row gives the focus to one control, often one inside a group box, presses Return there, and
// expects OK to be pressed rather than the control.
TEST(DialogKeys, ReturnPressesOkWhereverTheFocusIs) {
    ExpectTheDesktopsTheme();
    // Builders shared by several rows; each call gives a new dialog.
    auto addPassword = [](TarvoGlobal& g, TPrompter& p) -> std::unique_ptr<QDialog> {
        return std::make_unique<TAddPasswordDialog>(g, p);
    };
    auto renameFiles = [](TarvoGlobal& g, TPrompter& p) -> std::unique_ptr<QDialog> {
        return std::make_unique<TRenameFilesDialog>(g, p);
    };
    auto viewerOptions = [](TarvoGlobal& g, TPrompter& p) -> std::unique_ptr<QDialog> {
        return std::make_unique<TImageViewerOptionsDialog>(g, p);
    };
    const TDialogCase cases[] = {
        {"password protected copy: the password field, inside the group box", addPassword,
         [](QDialog& d) {
             auto& a = As<TAddPasswordDialog>(d);
             // Both fields get the same text so that OK's own check lets the dialog close; Check
             // then finds "secret" in g.sAddPassword.
             a.edtPassword->setText("secret");
             a.edtPasswordConfirmation->setText("secret");
             return a.edtPasswordConfirmation;
         },
         [](QDialog&, TarvoGlobal& g, TScriptedPrompter&) { EXPECT_EQ(Bytes(g.sAddPassword), "secret"); }},
        {"password protected copy: the delete check box", addPassword,
         [](QDialog& d) {
             auto& a = As<TAddPasswordDialog>(d);
             a.edtPassword->setText("secret");
             a.edtPasswordConfirmation->setText("secret");
             // The focus is on the check box. Return must press OK and not toggle the box, so
             // Check expects it still unchecked.
             return a.cbDeleteZipFiles;
         },
         [](QDialog& d, TarvoGlobal& g, TScriptedPrompter&) {
             EXPECT_EQ(Bytes(g.sAddPassword), "secret");
             EXPECT_FALSE(As<TAddPasswordDialog>(d).cbDeleteZipFiles->isChecked());
         }},
        {"unprotected copy: the password field, inside the group box",
         [](TarvoGlobal& g, TPrompter& p) -> std::unique_ptr<QDialog> { return std::make_unique<TRemovePasswordDialog>(g, p); },
         [](QDialog& d) { return As<TRemovePasswordDialog>(d).edtPassword; },
         [](QDialog&, TarvoGlobal&, TScriptedPrompter& p) {
             // OK's check ran: a blank password is refused and the dialog stays.
             const auto calls = p.Calls();
             // Exactly one call to the prompter, the error, shows that OK's check ran once and
             // that nothing else was asked.
             ASSERT_EQ(calls.size(), 1u);
             EXPECT_EQ(calls[0].Caption, "Error");
             EXPECT_EQ(calls[0].Text, "The password cannot be blank.");
         },
         true},
        {"rename: the name field, inside the group box", renameFiles,
         [](QDialog& d) {
             auto& r = As<TRenameFilesDialog>(d);
             r.edtNewFileName->setText("Trip");
             return r.edtNewFileName;
         },
         [](QDialog& d, TarvoGlobal&, TScriptedPrompter&) {
             EXPECT_EQ(As<TRenameFilesDialog>(d).NewFileName, "Trip");
         }},
        {"rename: a spin box, inside the group box", renameFiles,
         [](QDialog& d) {
             auto& r = As<TRenameFilesDialog>(d);
             r.edtNewFileName->setText("Trip");
             // Check expects StartingNumber to be 7 after OK, which shows the value was taken from
             // the spin box that had the focus.
             r.edtStartingNumber->setValue(7);
             return r.edtStartingNumber;
         },
         [](QDialog& d, TarvoGlobal&, TScriptedPrompter&) { EXPECT_EQ(As<TRenameFilesDialog>(d).StartingNumber, 7); }},
        {"viewer options: the delay slider, inside the group box", viewerOptions,
         [](QDialog& d) {
             auto& o = As<TImageViewerOptionsDialog>(d);
             // Check expects SlideShowDelayPosition to be 10, which shows the slider's value was
             // taken in.
             o.tbSlideShowDelay->setValue(10);
             return o.tbSlideShowDelay;
         },
         [](QDialog& d, TarvoGlobal&, TScriptedPrompter&) {
             EXPECT_EQ(As<TImageViewerOptionsDialog>(d).Settings().SlideShowDelayPosition, 10);
         }},
        {"viewer options: the transition box, whose list stays shut", viewerOptions,
         [](QDialog& d) {
             auto& o = As<TImageViewerOptionsDialog>(d);
             // The combo box has the focus. The loop below fails the row if Return opened its
             // list, and Check expects index 5 to be kept.
             o.cboTransitionType->setCurrentIndex(5);
             return o.cboTransitionType;
         },
         [](QDialog& d, TarvoGlobal&, TScriptedPrompter&) {
             EXPECT_EQ(As<TImageViewerOptionsDialog>(d).Settings().TransitionItem, 5);
         }},
        {"viewer options: the loop group's own check box", viewerOptions,
         [](QDialog& d) { return As<TImageViewerOptionsDialog>(d).grpLoopSlideShow; },
         [](QDialog& d, TarvoGlobal& g, TScriptedPrompter&) {
             // The group box's own check stays off, and the setting stored in g stays off with it,
             // so Return did not toggle the group.
             EXPECT_FALSE(As<TImageViewerOptionsDialog>(d).grpLoopSlideShow->isChecked());
             EXPECT_FALSE(g.bLoopSlideShow);
         }},
        {"viewer options: a loop radio button", viewerOptions,
         [](QDialog& d) {
             auto& o = As<TImageViewerOptionsDialog>(d);
             // The group is checked first so that its radio buttons are enabled and one of them
             // can take the focus.
             o.grpLoopSlideShow->setChecked(true);
             return o.rbLoopDirectory;
         },
         [](QDialog& d, TarvoGlobal& g, TScriptedPrompter&) {
             EXPECT_TRUE(g.bLoopSlideShow);
             // The loop is on, but Return did not pick the radio button that had the focus, so
             // LoopDirectory stays false.
             EXPECT_FALSE(As<TImageViewerOptionsDialog>(d).Settings().LoopDirectory);
         }},
        {"password dialog: its plain-text check box",
         [](TarvoGlobal&, TPrompter&) -> std::unique_ptr<QDialog> {
             // Built from the request alone; this row does not use the loop's global or prompter.
             TPasswordRequest request;
             request.Title = "This File is Password Protected";
             request.Instruction = "\"album.zip\"";
             return std::make_unique<TPasswordDialog>(request);
         },
         [](QDialog& d) {
             // The first line edit and the first check box the dialog holds. The space in "pa ss"
             // shows that Password() gives back the text as typed.
             d.findChild<QLineEdit*>()->setText("pa ss");
             return d.findChild<QCheckBox*>();
         },
         [](QDialog& d, TarvoGlobal&, TScriptedPrompter&) {
             EXPECT_EQ(static_cast<TPasswordDialog&>(d).Password(), "pa ss");
             EXPECT_FALSE(d.findChild<QCheckBox*>()->isChecked());
         }},
    };
    // Each row gets its own global, prompter and dialog, so nothing one row stores reaches the
    // next.
    for (const TDialogCase& c : cases) {
        SCOPED_TRACE(c.What);
        TarvoGlobal global;
        TScriptedPrompter prompter;
        const std::unique_ptr<QDialog> dialog = c.Make(global, prompter);
        bool stillOpen = false, listOpened = false;
        // Set up before exec(); the callback gets the dialog once it is shown and does the whole
        // user's part there.
        WhenShown<QDialog>([&](QDialog& d) {
            QWidget* control = c.Prepare(d);
            control->setFocus();
            QTest::keyClick(control, Qt::Key_Return);
            // An open combo box list would be the active popup. It is noted and closed so that the
            // dialog can still be checked and ended.
            if (QWidget* popup = QApplication::activePopupWidget()) {
                listOpened = true;
                popup->close();
            }
            // A dialog still showing after Return is rejected so that exec() returns; stillOpen
            // must then match the row's StaysOpen.
            if (d.isVisible()) {
                stillOpen = true;
                d.reject();
            }
        });
        // Blocks until the callback or the Return key closes the dialog.
        const int result = dialog->exec();
        EXPECT_FALSE(listOpened);
        EXPECT_EQ(stillOpen, c.StaysOpen);
        if (!c.StaysOpen) {
            // 1 is QDialog::Accepted, which the dialog returns when Return pressed OK.
            EXPECT_EQ(result, 1);
        }
        // Runs after exec() returns, so it sees what OK stored.
        c.Check(*dialog, global, prompter);
    }
}

// A disabled default button takes Return all the same: the rename dialog's OK while no name is typed.
TEST(DialogKeys, ReturnDoesNothingWhileOkIsDisabled) {
    TarvoGlobal global;
    TScriptedPrompter prompter;
    // No name is typed, so OK is disabled from the start.
    TRenameFilesDialog dialog(global, prompter);
    bool stillOpen = false;
    WhenShown<QDialog>([&](QDialog& d) {
        dialog.edtStartingNumber->setFocus();
        QTest::keyClick(dialog.edtStartingNumber, Qt::Key_Return);
        // Read before reject() hides the dialog: Return must have left it showing.
        stillOpen = d.isVisible();
        d.reject();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_TRUE(stillOpen);
    // No call to the prompter at all, so OK's own check never ran.
    EXPECT_TRUE(prompter.Calls().empty());
}

// Every question's answer to Return and to Escape is fixed by the question, not by the desktop's button order.
TEST(QuestionKeys, ReturnAndEscapeGiveTheSameAnswerOnEveryDesktop) {
    ExpectTheDesktopsTheme();
    // Default 0 names no default button. Return and Escape hold the answer each key must give
    // whatever the desktop's button order.
    const struct {
        const char* What;
        TMsgButtons Buttons;
        TMsgButtons Default;
        TModalResult Return, Escape;
    } cases[] = {
        {"a question that names no default", mbYes | mbNo, 0, TModalResult::mrNo, TModalResult::mrNo},
        {"a question whose Yes can be undone", mbYes | mbNo, mbYes, TModalResult::mrYes, TModalResult::mrNo},
        {"a question whose Yes deletes for good", mbYes | mbNo, mbNo, TModalResult::mrNo, TModalResult::mrNo},
        {"OK or Cancel", mbOK | mbCancel, 0, TModalResult::mrOk, TModalResult::mrCancel},
        {"replace a file", mbYes | mbYesToAll | mbNo | mbNoToAll | mbCancel, 0, TModalResult::mrCancel,
         TModalResult::mrCancel},
        {"the engine's overwrite question", mbYes | mbNo | mbNoToAll | mbYesToAll, 0, TModalResult::mrNo,
         TModalResult::mrNo},
        {"an engine failure", mbAbort | mbRetry | mbIgnore, 0, TModalResult::mrRetry, TModalResult::mrAbort},
        {"a message", mbOK, 0, TModalResult::mrOk, TModalResult::mrOk},
    };
    // One prompter for every row; each MessageBox call shows a new real QMessageBox.
    TQtPrompter prompter;
    for (const auto& c : cases) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
            SCOPED_TRACE(std::string(c.What) + (key == Qt::Key_Return ? ", Return" : ", Escape"));
            bool stillOpen = false;
            // Presses the key in the real box. A box the key left open is closed with done(0) and
            // noted, so the call still returns.
            WhenShown<QMessageBox>([&](QMessageBox& box) {
                PressKey(box, key);
                if (box.isVisible()) {
                    stillOpen = true;
                    box.done(0);
                }
            });
            // The button set and the default come from the row; the caption, text and icon are the
            // same for every row.
            const TModalResult answer =
                prompter.MessageBox({"Confirmation", "Sure?", TMsgIcon::Question, c.Buttons, c.Default});
            EXPECT_FALSE(stillOpen);
            EXPECT_EQ(answer, key == Qt::Key_Return ? c.Return : c.Escape);
        }
    }
}

// Deleting zip files: Return moves them to the trash, but a file the trash cannot take would go for good, and
// there Return answers No and the file stays.
TEST(QuestionKeys, ReturnNeverDeletesAZipFileForGood) {
    const struct {
        const char* What;
        bool Trash;
        const char* Asked;
        bool Deleted;
    } cases[] = {
        {"into the trash", true, "Are you sure you want to move \"a.zip\" to the trash?", true},
        {"for good", false,
         "The trash cannot take \"a.zip\".\n\nAre you sure you want to delete it permanently? It cannot be brought back.",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // A fresh folder for each row, holding a.zip and the file that stands in the way of a
        // trash folder.
        TTempDir dir;
        WriteFile(dir / "a.zip", "a");
        // A file where the trash folder would be: no trash to be had.
        WriteFile(dir / "blocker", "x");
        // For the row that uses the trash, its folder lies in the test's folder under data, where
        // the last check looks. For the other row it points at a plain file, so there is no trash
        // to be had.
        TEnv data("XDG_DATA_HOME", c.Trash ? dir / "data" : dir / "blocker");
        TQtPrompter prompter;
        TFileOperations ops(prompter);
        TReturnAnswer answer;
        // The next message box gets Return. answer records whether the box stayed open and what
        // text it asked.
        PressReturnInNextMessageBox(answer);
        // Delete reports true only when the file went, whether into the trash or for good.
        EXPECT_EQ(ops.Delete({QString::fromStdString(dir / "a.zip")}), c.Deleted);
        EXPECT_FALSE(answer.StillOpen);
        EXPECT_EQ(answer.Asked, c.Asked);
        // After Yes the file is gone from the folder and lies in the trash; after No it stays
        // where it was and the trash has no copy.
        EXPECT_EQ(std::filesystem::exists(dir / "a.zip"), !c.Deleted);
        EXPECT_EQ(std::filesystem::exists(dir / "data/Trash/files/a.zip"), c.Deleted);
    }
}

namespace {

// The real message boxes, with the folder and file pickers answered by the test; notes each answer a box gave.
class TKeysPrompter : public TQtPrompter {
public:
    // Shows the real box and notes its text with the answer it gave.
    TModalResult MessageBox(const TMessage& m) override { return Note(m, TQtPrompter::MessageBox(m)); }
    TModalResult VerifyMessage(const TMessage& m, const QString& verificationText, bool& verified) override {
        return Note(m, TQtPrompter::VerifyMessage(m, verificationText, verified));
    }
    // An empty Folder answers as a cancelled picker would; a case sets Folder when its action
    // needs a destination.
    bool BrowseForFolder(const QString&, QString& folder) override {
        if (Folder.isEmpty()) return false;
        folder = Folder;
        return true;
    }
    // The same for the file picker: Files empty is a cancel, and otherwise these are the chosen
    // files.
    bool OpenFiles(const QString&, const QString&, const QString&, QStringList& files) override {
        if (Files.isEmpty()) return false;
        files = Files;
        return true;
    }
    QString Folder;
    QStringList Files;
    // In the order the boxes were answered. The test looks its question up by text, and the last
    // match wins.
    std::vector<std::pair<QString, TModalResult>> Answers;

private:
    TModalResult Note(const TMessage& m, TModalResult r) {
        Answers.emplace_back(m.Text, r);
        return r;
    }
};

// While it lives, presses `key` in the box that asks `question` and Return in every other box on the way (the
// program's own answer there); fills in and accepts the rename dialog, closes any other dialog, and leaves
// progress dialogs to their work. A box that a key did not close is closed, and noted.
class TKeyAtTheQuestion {
public:
    // Every 5 ms the timer looks at the active modal widget. Since a modal box or dialog runs its
    // own event loop, the timer still fires while the action under test waits on one.
    TKeyAtTheQuestion(const QString& question, Qt::Key key, const QString& newName) {
        QObject::connect(&FTimer, &QTimer::timeout, [this, question, key, newName] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                // Only an exact match of the box's text counts as the question under test. Every
                // other box gets Return, the answer the program itself would take there.
                const bool asked = box->text() == question;
                // Sticky: once the question has been seen, Asked stays true for the rest of the
                // object's life.
                Asked = Asked || asked;
                PressKey(*box, asked ? key : Qt::Key_Return);
                // A box the key did not close is closed with done(0), so the action can go on, and
                // StillOpen is noted for the test to check.
                if (box->isVisible()) {
                    StillOpen = true;
                    box->done(0);
                }
            } else if (auto* rename = qobject_cast<TRenameFilesDialog*>(modal)) {
                // The rename dialog gets the name given to the constructor, and OK is clicked as a
                // user would.
                rename->edtNewFileName->setText(newName);
                rename->btnOk->click();
            } else if (modal && !qobject_cast<TProgressDialog*>(modal)) {
                static_cast<QDialog*>(modal)->reject();
            }
        });
        FTimer.start(5);
    }
    bool Asked = false;
    bool StillOpen = false;

private:
    // A member, so the timer stops and its slot goes when the object is destroyed, at the end of
    // the block in the test below.
    QTimer FTimer;
};

// The main window on a folder of zip files, asking through the real boxes; the trash lies in the test's folder.
struct TQuestionRig {
    TQuestionRig() {
        // The folder path with a trailing slash, as the main window's global holds it.
        Window.Global.sCurrentFolder = Q(Window.FolderPath()) + "/";
        std::filesystem::create_directories(Window.Dir / "elsewhere");
    }
    static QString Q(const std::string& s) { return QString::fromStdString(s); }
    // A path in the elsewhere folder, which lies beside the listed folder and is what the pickers
    // return.
    std::string Elsewhere(const std::string& name) const { return Window.Dir / ("elsewhere/" + name); }
    void Listed() { Window.OpenFolder(); }
    void Choose(const std::string& zip) {
        // IndexOf gives a negative row when the zip file is not listed, and the ASSERT then ends
        // the case.
        const int row = Window.Form.ZipFileList->IndexOf(Q(Window.ZipPath(zip)));
        ASSERT_GE(row, 0) << zip;
        Window.Form.ZipFileList->SetChecked(row, true);
    }

    // Members are built in the order they are declared: Prompter comes first, before Window takes
    // its address, and Data comes after Window because it uses Window.Dir.
    TKeysPrompter Prompter;
    TBrowse Window{&Prompter};
    // The trash is the data/Trash folder inside the test's folder, where the cases' checks look
    // for trashed files.
    TEnv Data{"XDG_DATA_HOME", Window.Dir / "data"};
    QString NewName = QStringLiteral("Trip");  // typed in the rename dialog
};

// The cases use different numbers (10, 20, 99) so that an image kept in a zip file can be told
// from the one offered in its place.
QByteArray Picture(int red) { return Encode(Coloured(red), "png"); }

}  // namespace

// Every question the program asks, with the answer Return and Escape give in the real box, on the platform the
// tests run on and, in the X11 run of DesktopKeys.OnX11UnderEachDesktop, under the GNOME and KDE themes and none.
// A question whose Yes replaces or deletes something for good answers No, or Cancel where it offers it, to both
// keys, and what it would have replaced or deleted is left byte for byte as it was.
TEST(QuestionKeys, EveryQuestionOfTheProgram) {
    // Every case runs twice, once with Return and once with Escape pressed at its question. Check
    // gets whether the answer was Yes.
    ExpectTheDesktopsTheme();
    using R = TModalResult;
    // Prepare sets up the files and pickers, Question gives the exact text of the box, Ask starts
    // the action that asks it, and Return and Escape are the answers each key must give.
    struct TCase {
        const char* What;
        std::function<void(TQuestionRig&)> Prepare;
        std::function<QString(TQuestionRig&)> Question;
        std::function<void(TQuestionRig&)> Ask;
        R Return, Escape;
        // What the answer left; `yes` when it was Yes.
        std::function<void(TQuestionRig&, bool yes)> Check;
    };
    // A path or name in double quotes, as the program's questions show it.
    auto quoted = [](const std::string& s) { return "\"" + QString::fromStdString(s) + "\""; };
    // Written as a plain file's bytes. A check that reads the same bytes back shows the file was
    // neither replaced nor touched.
    const std::string oldZip = "an older zip file that no trash holds";
    // "a.zip" chosen, and the folder the picker gives holding another zip file of that name.
    const auto ontoAnOlderZip = [&](TQuestionRig& r) {
        r.Window.Zip("a.zip", {{"new.png", Picture(1)}});
        WriteFile(r.Elsewhere("a.zip"), oldZip);
        r.Listed();
        r.Choose("a.zip");
        // The folder picker now gives elsewhere, where an older a.zip already waits.
        r.Prompter.Folder = TQuestionRig::Q(r.Window.Dir / "elsewhere");
    };
    // "a.zip" listed and chosen.
    const auto oneZipChosen = [](TQuestionRig& r) {
        r.Window.Zip("a.zip", {{"a.txt", "A"}});
        r.Listed();
        r.Choose("a.zip");
    };
    const TCase cases[] = {
        {"copying a zip file onto a file of its name", ontoAnOlderZip,
         [&](TQuestionRig& r) {
             // The folder is shown with a trailing slash in the question.
             return "The folder " + quoted(r.Window.Dir / "elsewhere/") + " already holds a file named \"a.zip\".\n\n"
                    "Do you want to replace it with the one you are copying?";
         },
         [](TQuestionRig& r) { r.Window.Form.mnuCopyZipFilesToNewLocationClick(); }, R::mrCancel, R::mrCancel,
         [&](TQuestionRig& r, bool) { EXPECT_EQ(ReadFile(r.Elsewhere("a.zip")), oldZip); }},
        {"moving a zip file onto a file of its name", ontoAnOlderZip,
         [&](TQuestionRig& r) {
             return "The folder " + quoted(r.Window.Dir / "elsewhere/") + " already holds a file named \"a.zip\".\n\n"
                    "Do you want to replace it with the one you are moving?";
         },
         [](TQuestionRig& r) { r.Window.Form.mnuMoveZipFilesToNewLocationClick(); }, R::mrCancel, R::mrCancel,
         [&](TQuestionRig& r, bool) {
             EXPECT_EQ(ReadFile(r.Elsewhere("a.zip")), oldZip);
             // A move that was cancelled also leaves the source zip file in the listed folder.
             EXPECT_TRUE(fs::exists(r.Window.ZipPath("a.zip")));
         }},
        {"adding an image whose name the zip file holds",
         [](TQuestionRig& r) {
             r.Window.Zip("album.zip", {{"one.png", Picture(10)}, {"two.png", Picture(20)}});
             // The image offered has one.png's name but different bytes from the one in the zip
             // file.
             WriteFile(r.Elsewhere("one.png"), Picture(99).toStdString());
             r.Listed();
             r.Window.Click("album.zip");
             // The file picker gives the one.png from elsewhere.
             r.Prompter.Files = {TQuestionRig::Q(r.Elsewhere("one.png"))};
         },
         [&](TQuestionRig& r) {
             return "The zip file \"album.zip\" already holds \"one.png\". Do you want to replace it with " +
                    quoted(r.Elsewhere("one.png")) + "?";
         },
         [](TQuestionRig& r) { r.Window.Form.mnuAddImagesToZipFileClick(); }, R::mrNo, R::mrNo,
         [](TQuestionRig& r, bool) {
             // Python's zipfile reads one.png out of the archive. It must still be Picture(10),
             // not the Picture(99) that was offered.
             EXPECT_EQ(RunPython("import sys,zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read('one.png'))",
                                 {r.Window.ZipPath("album.zip")}),
                       Picture(10).toStdString());
         }},
        {"deleting an image from a zip file",
         [](TQuestionRig& r) {
             r.Window.Zip("album.zip", {{"one.png", Picture(10)}, {"two.png", Picture(20)}});
             r.Listed();
             // Clicking album.zip shows its images, which the delete action then works on, and
             // Captions lists them.
             r.Window.Click("album.zip");
         },
         [](TQuestionRig&) {
             return QStringLiteral("Are you sure you want to permanently delete this image from the zip file?\n\n\"one.png\"");
         },
         [](TQuestionRig& r) { r.Window.Form.mnuDeleteImagesFromZipFileClick(); }, R::mrNo, R::mrNo,
         [](TQuestionRig& r, bool) { EXPECT_EQ(r.Window.Captions(), (QStringList{"one.png", "two.png"})); }},
        {"extracting a zip file and then moving it to the trash",
         [](TQuestionRig& r) {
             r.Window.Zip("whole.zip", {{"w.txt", "W"}});
             r.Listed();
             r.Choose("whole.zip");
             // The delete check box is set, so extracting asks whether the zip file should go to
             // the trash afterwards.
             r.Window.Form.cbDeleteZipFiles->setChecked(true);
         },
         [](TQuestionRig&) {
             return QStringLiteral("Are you sure you want to move this zip file to the trash after successfully "
                                   "extracting all the files from it?");
         },
         [](TQuestionRig& r) { r.Window.Form.btnExtractFilesClick(); }, R::mrNo, R::mrNo,
         [](TQuestionRig& r, bool) {
             EXPECT_TRUE(fs::exists(r.Window.ZipPath("whole.zip")));
             // After No, not only does the zip file stay, but no folder named whole is found in
             // the listed folder.
             EXPECT_FALSE(fs::exists(r.Window.FolderPath() + "/whole"));
         }},
        {"moving a zip file to the trash", oneZipChosen,
         [](TQuestionRig&) { return QStringLiteral("Are you sure you want to move \"a.zip\" to the trash?"); },
         [](TQuestionRig& r) { r.Window.Form.mnuDeleteSelectedZipFilesClick(); }, R::mrYes, R::mrNo,
         [](TQuestionRig& r, bool yes) {
             EXPECT_EQ(fs::exists(r.Window.ZipPath("a.zip")), !yes);
             EXPECT_EQ(fs::exists(r.Window.Dir / "data/Trash/files/a.zip"), yes);
         }},
        {"deleting a zip file that the trash cannot take",
         [](TQuestionRig& r) {
             r.Window.Zip("a.zip", {{"a.txt", "A"}});
             WriteFile(r.Window.Dir / "blocker", "x");  // where the trash would be: no trash to be had
             // Replaces, for this case, the XDG_DATA_HOME the rig set with the path of the plain
             // file, so there is no trash to be had.
             qputenv("XDG_DATA_HOME", QByteArray::fromStdString(r.Window.Dir / "blocker"));
             r.Listed();
             r.Choose("a.zip");
         },
         [](TQuestionRig&) {
             return QStringLiteral("The trash cannot take \"a.zip\".\n\nAre you sure you want to delete it permanently? "
                                   "It cannot be brought back.");
         },
         [](TQuestionRig& r) { r.Window.Form.mnuDeleteSelectedZipFilesClick(); }, R::mrNo, R::mrNo,
         [](TQuestionRig& r, bool) { EXPECT_TRUE(fs::exists(r.Window.ZipPath("a.zip"))); }},
        {"renaming zip files", oneZipChosen,
         [](TQuestionRig&) { return QStringLiteral("Are you certain that you want to rename the selected files?"); },
         [](TQuestionRig& r) { r.Window.Form.mnuRenameSelectedZipFilesClick(); }, R::mrYes, R::mrNo,
         [](TQuestionRig& r, bool yes) {
             // With Yes, the rename dialog that TKeyAtTheQuestion fills in with "Trip" renames
             // a.zip to Trip1.zip; with No, a.zip keeps its name.
             EXPECT_EQ(fs::exists(r.Window.ZipPath("Trip1.zip")), yes);
             EXPECT_EQ(fs::exists(r.Window.ZipPath("a.zip")), !yes);
         }},
        {"renaming zip files, one of which has gone",
         [](TQuestionRig& r) {
             r.Window.Zip("a.zip", {{"a.txt", "A"}});
             r.Window.Zip("b.zip", {{"b.txt", "B"}});
             r.Listed();
             r.Choose("a.zip");
             r.Choose("b.zip");
             // Removed after it was listed and chosen, so the rename finds it missing and asks
             // whether to go on.
             fs::remove(r.Window.ZipPath("a.zip"));
         },
         [&](TQuestionRig& r) { return quoted(r.Window.ZipPath("a.zip")) + " cannot be found. Continue with the remaining files?"; },
         [](TQuestionRig& r) { r.Window.Form.mnuRenameSelectedZipFilesClick(); }, R::mrYes, R::mrNo,
         [](TQuestionRig& r, bool yes) { EXPECT_EQ(fs::exists(r.Window.ZipPath("Trip1.zip")), yes); }},
        {"renaming zip files, one of which cannot be renamed",
         [](TQuestionRig& r) {
             r.Window.Zip("a.zip", {{"a.txt", "A"}});
             r.Window.Zip("b.zip", {{"b.txt", "B"}});
             r.Listed();
             r.Choose("a.zip");
             r.Choose("b.zip");
             // TKeyAtTheQuestion types this name into the rename dialog; renaming to it fails,
             // which raises the question.
             r.NewName = QString(300, QLatin1Char('x'));  // longer than a name may be
         },
         [&](TQuestionRig& r) {
             return "Error occurred renaming " + quoted(r.Window.ZipPath("a.zip")) + ". Continue with the remaining files?";
         },
         [](TQuestionRig& r) { r.Window.Form.mnuRenameSelectedZipFilesClick(); }, R::mrYes, R::mrNo,
         [](TQuestionRig& r, bool) {
             EXPECT_TRUE(fs::exists(r.Window.ZipPath("a.zip")));
             EXPECT_TRUE(fs::exists(r.Window.ZipPath("b.zip")));
         }},
        {"a password protected copy of a file that is no zip archive",
         [](TQuestionRig& r) {
             // A plain text file with a zip name, which the program cannot read as an archive.
             WriteFile(r.Window.ZipPath("bad.zip"), "not a zip archive");
             r.Listed();
             r.Choose("bad.zip");
         },
         [](TQuestionRig&) { return QStringLiteral("\"bad.zip\" is not a valid zip archive."); },
         [](TQuestionRig& r) { r.Window.Form.mnuAddPasswordProtectionClick(); }, R::mrOk, R::mrCancel,
         [](TQuestionRig& r, bool) { EXPECT_EQ(ReadFile(r.Window.ZipPath("bad.zip")), "not a zip archive"); }},
        {"a password protected copy of a zip file that is protected already",
         [](TQuestionRig& r) {
             WriteFile(r.Elsewhere("s.txt"), "secret");
             // The zip tool stores s.txt encrypted with a password. It runs inside elsewhere, so
             // the name stored in the archive is s.txt alone.
             ASSERT_EQ(RunCommand("cd " + ShellQuote(r.Window.Dir / "elsewhere") + " && zip -q -P pw " +
                                  ShellQuote(r.Window.ZipPath("locked.zip")) + " s.txt"),
                       0);
             r.Listed();
             r.Choose("locked.zip");
         },
         [](TQuestionRig&) {
             return QStringLiteral("\"locked.zip\" contains 1 file(s) that are already password protected. A password "
                                   "protected copy of this zip file will not be created.");
         },
         [](TQuestionRig& r) { r.Window.Form.mnuAddPasswordProtectionClick(); }, R::mrOk, R::mrCancel,
         [](TQuestionRig& r, bool) {
             // Only locked.zip is left in the listed folder: no protected copy was written beside
             // it.
             EXPECT_EQ(std::distance(fs::directory_iterator(r.Window.FolderPath()), fs::directory_iterator()), 1);
         }},
        {"the disc backup organizer's first question",
         [](TQuestionRig& r) { WriteFile(r.Window.ZipPath("a.zip"), "a"); },
         [](TQuestionRig&) {
             return QStringLiteral("Are you certain that you have not selected any operating system or program files "
                                   "that might cause your operating system or applications to malfunction or stop "
                                   "working?");
         },
         [](TQuestionRig& r) {
             // Built on the rig's global and prompter, so its questions come up in real boxes and
             // their answers are noted.
             TDiscBackupOrganizerForm organizer(r.Window.Global, r.Prompter);
             organizer.SetDirectory(TQuestionRig::Q(r.Window.FolderPath()));
             organizer.FileListBox->item(0)->setSelected(true);
             // Both organizer cases share this action. In the second case the first question gets
             // Return, which answers Yes as the case above shows, so the second question is
             // reached.
             organizer.btnStartClick();
         },
         R::mrYes, R::mrNo,
         [](TQuestionRig& r, bool yes) { EXPECT_EQ(fs::exists(r.Window.FolderPath() + "/DISC_FOLDER_1/a.zip"), yes); }},
        {"the disc backup organizer's second question",
         [](TQuestionRig& r) { WriteFile(r.Window.ZipPath("a.zip"), "a"); },
         [](TQuestionRig&) { return QStringLiteral("Are you certain that you have specified the correct disc backup folder size?"); },
         [](TQuestionRig& r) {
             TDiscBackupOrganizerForm organizer(r.Window.Global, r.Prompter);
             organizer.SetDirectory(TQuestionRig::Q(r.Window.FolderPath()));
             organizer.FileListBox->item(0)->setSelected(true);
             organizer.btnStartClick();
         },
         R::mrYes, R::mrNo,
         [](TQuestionRig& r, bool yes) { EXPECT_EQ(fs::exists(r.Window.FolderPath() + "/DISC_FOLDER_1/a.zip"), yes); }},
        {"the archive engine's own question before it writes over a file",
         [&](TQuestionRig& r) {
             // The archive holds a.txt with new content, and elsewhere already holds an a.txt with
             // the old bytes.
             r.Window.Zip("a.zip", {{"a.txt", "new"}});
             WriteFile(r.Elsewhere("a.txt"), oldZip);
         },
         [&](TQuestionRig& r) {
             return "Overwrite file " + quoted(r.Elsewhere("a.txt")) + " with \"a.txt\"";
         },
         [](TQuestionRig& r) {
             // The Answers check below finds the overwrite question only if it reached the rig's
             // prompter through this TEnginePrompt.
             const pandrel::TZFPromptScope prompt(std::make_shared<TEnginePrompt>(r.Prompter));
             pandrel::TZipArchiver zip;
             zip.SetFileName(r.Window.ZipPath("a.zip"));
             zip.SetBaseDir(r.Window.Dir / "elsewhere");
             // Set to prompt, so that an existing a.txt in the base folder raises the question
             // rather than being written over.
             zip.Options().OverwriteMode = pandrel::TZFOverwriteMode::omPrompt;
             zip.OpenArchive(pandrel::fmOpenRead);
             // Extracts into the base folder, where a.txt already lies.
             zip.ExtractFiles("*.*", pandrel::TZFSearchAttr::EveryItem);
             zip.CloseArchive();
         },
         R::mrNo, R::mrNo, [&](TQuestionRig& r, bool) { EXPECT_EQ(ReadFile(r.Elsewhere("a.txt")), oldZip); }},
    };
    for (const TCase& c : cases) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
            SCOPED_TRACE(std::string(c.What) + (key == Qt::Key_Return ? ", Return" : ", Escape"));
            // A fresh rig for each case and key, so files, answers and the chosen name from one
            // run never reach the next.
            TQuestionRig rig;
            c.Prepare(rig);
            // Computed after Prepare, because the question's text holds paths that Prepare made.
            const QString question = c.Question(rig);
            {
                // Scoped to this block, so the timer stops before the answers are looked up and
                // Check looks at the files.
                TKeyAtTheQuestion keys(question, key, rig.NewName);
                c.Ask(rig);
                EXPECT_TRUE(keys.Asked);
                EXPECT_FALSE(keys.StillOpen);
            }
            // Stays mrNone when no box with the question's text was ever answered.
            TModalResult answer = TModalResult::mrNone;
            for (const auto& [text, result] : rig.Prompter.Answers)
                if (text == question) answer = result;
            const TModalResult expected = key == Qt::Key_Return ? c.Return : c.Escape;
            EXPECT_EQ(answer, expected) << question.toStdString();
            // Yes is the only answer that lets the action go ahead; Check uses it to know what
            // must have changed.
            c.Check(rig, answer == TModalResult::mrYes);
        }
    }
}

// Qt puts the application's display name after every window title on X11 ("Error — Pandrel"); the program sets
// none, so its windows show their own captions. Checked on the X server, whose window names Qt writes.
TEST(WindowTitles, OnX11AreTheWindowsOwn) {
    // Window titles are read from the X server with xprop, so this test means something only in
    // the X11 run.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "the X11 run of DesktopKeys.OnX11UnderEachDesktop reads the titles from the X server";
    NameApplication();
    // xprop prints the window's _NET_WM_NAME as one line ending in a newline, which the expected
    // strings match in full.
    auto xName = [](const QWidget& w) {
        std::string out;
        RunCommand("xprop -id " + std::to_string(w.winId()) + " _NET_WM_NAME", &out);
        return out;
    };
    TarvoGlobal global;
    TScriptedPrompter scripted;
    // The viewer's caption is expected to carry this image path after the program's name.
    global.sCurrentImage = "holiday/beach.jpg";
    TImageViewerForm viewer(global, scripted);
    viewer.ImageViewerFinishWork();
    viewer.show();
    // Only a window that is shown on the X server has a name there for xprop to read.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    EXPECT_EQ(xName(viewer), "_NET_WM_NAME(UTF8_STRING) = \"Pandrel - holiday/beach.jpg\"\n");
    viewer.hide();

    TQtPrompter prompter;
    std::string errorBox;
    WhenShown<QMessageBox>([&](QMessageBox& box) {
        // errorBox stays empty when the box never becomes exposed. done(0) closes the box either
        // way, so ShowError returns.
        if (QTest::qWaitForWindowExposed(&box)) errorBox = xName(box);
        box.done(0);
    });
    prompter.ShowError("Archive is damaged");
    // The caption alone, with no application name after it.
    EXPECT_EQ(errorBox, "_NET_WM_NAME(UTF8_STRING) = \"Error\"\n");
}

namespace {

// An X server of our own (Xvfb) on a display number it picks itself, so that runs beside each other never meet;
// stopped when the object goes.
class TXvfb {
public:
    // When the pipe or the spawn fails, FPid stays -1 and Display() stays empty, which makes the
    // test skip.
    TXvfb() {
        int fds[2];
        // O_CLOEXEC keeps both pipe ends out of any other child; dup2 onto descriptor 9 gives the
        // Xvfb child a copy without the flag.
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        // The server writes its display number to descriptor 9 once it accepts clients.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 9);
        // The server's own output is thrown away so that it does not mix with the test's.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // -displayfd 9 has Xvfb choose a free display and write its number to descriptor 9;
        // -nolisten tcp keeps it to local clients.
        const char* argv[] = {"Xvfb", "-displayfd", "9", "-nolisten", "tcp", "-screen", "0", "1280x1024x24", nullptr};
        // posix_spawnp looks Xvfb up on PATH.
        const int rc = posix_spawnp(&FPid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            // No child to stop, so the destructor does nothing.
            FPid = -1;
            ::close(fds[0]);
            return;
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (::poll(&p, 1, 20000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        // A server that wrote no number leaves Display() empty; it was still started, and the
        // destructor stops it.
        if (!number.empty()) FDisplay = ":" + number;
    }
    ~TXvfb() {
        // Only a child that was spawned is signalled and then waited for, so no zombie process is
        // left.
        if (FPid <= 0) return;
        ::kill(FPid, SIGTERM);
        ::waitpid(FPid, nullptr, 0);
    }
    // Copying is removed: two objects would signal and wait for the same child twice.
    TXvfb(const TXvfb&) = delete;
    TXvfb& operator=(const TXvfb&) = delete;

    // ":N", or empty when no server could be started.
    const std::string& Display() const { return FDisplay; }

private:
    pid_t FPid = -1;
    std::string FDisplay;
};

}  // namespace

// The tests above and the questions whose Yes deletes for good, run again by this program on X11, where the
// desktop's platform theme is loaded: GNOME's, KDE's, and none.
TEST(DesktopKeys, OnX11UnderEachDesktop) {
    // The child run below is itself on xcb, so this test skips there and does not start servers
    // within servers.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) GTEST_SKIP() << "this is the X11 run";
    TXvfb server;
    if (server.Display().empty()) GTEST_SKIP() << "no X server (Xvfb) can be started";
    // Every name must come out passed in the child's output; a name that matches no test fails the
    // check at the end.
    const QStringList tests = {
        "DialogKeys.ReturnPressesOkWhereverTheFocusIs",
        "DialogKeys.ReturnDoesNothingWhileOkIsDisabled",
        "QuestionKeys.ReturnAndEscapeGiveTheSameAnswerOnEveryDesktop",
        "QuestionKeys.ReturnNeverDeletesAZipFileForGood",
        "QuestionKeys.EveryQuestionOfTheProgram",
        "WindowTitles.OnX11AreTheWindowsOwn",
        "DeleteImages.ReturnAtTheQuestionAnswersNo",
        "ExtractPanel.ReturnAtTheDeleteQuestionAnswersNo",
    };
    // The empty name is the run with no desktop set.
    for (const char* desktop : {"GNOME", "KDE", ""}) {
        SCOPED_TRACE(*desktop ? desktop : "no desktop");
        // A copy of this process's environment; only the copy is changed for the child.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // This run's own shard and output settings are not the child's.
        for (const char* name : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_OUTPUT", "GTEST_FILTER",
                                 "XDG_CURRENT_DESKTOP", "QT_QPA_PLATFORMTHEME", "DESKTOP_SESSION"})
            env.remove(name);
        // The child runs on X11, on the display of the server started above.
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", QString::fromStdString(server.Display()));
        if (*desktop) env.insert("XDG_CURRENT_DESKTOP", desktop);
        QProcess run;
        run.setProcessEnvironment(env);
        // Standard output and standard error come as one stream, so a failure shows everything the
        // child wrote.
        run.setProcessChannelMode(QProcess::MergedChannels);
        // This same test program, limited to the tests listed, joined with ':' as gtest's filter
        // takes them.
        run.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + tests.join(':')});
        ASSERT_TRUE(run.waitForStarted());
        // 600000 ms, ten minutes, for the whole child run.
        const bool ended = run.waitForFinished(600000);
        const std::string output = run.readAll().toStdString();
        ASSERT_TRUE(ended) << output;
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit) << output;
        EXPECT_EQ(run.exitCode(), 0) << output;
        // Each of them ran and passed there: none skipped, none left out by a name that no longer matches.
        EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
        for (const QString& test : tests)
            EXPECT_NE(output.find("[       OK ] " + test.toStdString() + " ("), std::string::npos) << test.toStdString();
    }
}
