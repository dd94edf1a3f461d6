// The extract panel and the extract-images command on zip files made at test time, checked against the files
// on disk: the three "Extract Where?" forms with each duplicate rule, the password prompt, deletion to the
// trash, the helpers for target folders, and the trash itself.
#include "BrowseFixture.h"
#include "ModalDialog.h"
#include "app/widgets/FileOperations.h"
#include "app/widgets/QtPrompter.h"
#include "app/widgets/Trash.h"
#include "app/widgets/Worker.h"
#include "archive/ZFJournal.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pandrel::test;
using pandrel::app::TFileOperations;
using pandrel::app::TTrash;
namespace fs = std::filesystem;

namespace {

using TKind = TScriptedPrompter::TKind;

std::string Read(const std::string& path) { return ReadFile(path); }

// A folder of zip files with text entries, and the extract panel set as a test case asks.
struct TExtract : TBrowse {
    explicit TExtract(TPrompter* prompter = nullptr) : TBrowse(prompter), Trash("XDG_DATA_HOME", Dir / "data") {}

    // The panel's settings: where (0 single folder, 1 separate folders), same location or a chosen folder,
    // duplicate rule (0 rename, 1 replace, 2 skip).
    void Panel(int where, bool sameLocation, int duplicate, const std::string& chosen = {}) {
        Form.cboExtractToZipFileFolder->setCurrentIndex(where);
        Form.cbExtractToZipFileFolder->setChecked(sameLocation);
        Form.cboDuplicateFileAction->setCurrentIndex(duplicate);
        Form.sBrowseForBaseDirectory = chosen.empty() ? QString() : QString::fromStdString(chosen) + "/";
        Global.sCurrentFolder = QString::fromStdString(FolderPath()) + "/";
    }
    void Check(const std::string& zip) {
        const int row = Form.ZipFileList->IndexOf(QString::fromStdString(ZipPath(zip)));
        ASSERT_GE(row, 0) << zip;
        Form.ZipFileList->SetChecked(row, true);
    }
    std::string In(const std::string& rel) const { return FolderPath() + "/" + rel; }

    TEnv Trash;  // the trash lives inside the test's folder
};

}  // namespace

TEST(ExtractPanel, WhereAndDuplicateRulesOnDisk) {
    const char* rules[] = {"rename", "replace", "skip"};
    for (int where = 0; where < 3; ++where) {
        for (int rule = 0; rule < 3; ++rule) {
            SCOPED_TRACE(std::string("where ") + std::to_string(where) + ", " + rules[rule]);
            TExtract e;
            e.Zip("album1.zip", {{"photo.jpg", "one-photo"}, {"sub/a.png", "one-a"}});
            e.Zip("album2.zip", {{"photo.jpg", "two-photo"}});
            e.Zip("other.zip", {{"x.txt", "not chosen"}});
            const std::string chosen = e.Dir / "chosen";
            fs::create_directories(chosen);
            // where 0: single folder next to the zip files; 1: a folder per zip file next to them; 2: a folder
            // per zip file in a chosen folder. A file stands in the way of each zip file's photo.jpg.
            const std::string base = where == 2 ? chosen : e.FolderPath();
            std::string t1 = base + "/album1", t2 = base + "/album2";
            if (where == 0) t1 = t2 = base;
            WriteFile(t1 + "/photo.jpg", "old");
            if (t2 != t1) WriteFile(t2 + "/photo.jpg", "old");
            e.OpenFolder();
            e.Check("album1.zip");
            e.Check("album2.zip");
            e.Panel(where == 0 ? 0 : 1, where != 2, rule, chosen);
            e.Form.btnExtractFilesClick();
            EXPECT_TRUE(e.Prompter.Calls().empty());
            EXPECT_EQ(e.Form.ExtractFilesThread->Dialog().InfoText(), "Extracting 2 of 2 files");
            EXPECT_EQ(Read(t1 + "/sub/a.png"), "one-a");
            EXPECT_FALSE(fs::exists(base + "/other") || fs::exists(base + "/x.txt"));
            if (rule == 0) {  // rename: the old file stays, the new ones get the first free numbers
                EXPECT_EQ(Read(t1 + "/photo.jpg"), "old");
                EXPECT_EQ(Read(t1 + "/photo(1).jpg"), "one-photo");
                EXPECT_EQ(Read(t2 + (t1 == t2 ? "/photo(2).jpg" : "/photo(1).jpg")), "two-photo");
            } else if (rule == 1) {  // replace
                EXPECT_EQ(Read(t2 + "/photo.jpg"), "two-photo");
                if (t1 != t2) {
                    EXPECT_EQ(Read(t1 + "/photo.jpg"), "one-photo");
                }
                EXPECT_FALSE(fs::exists(t1 + "/photo(1).jpg"));
            } else {  // skip
                EXPECT_EQ(Read(t1 + "/photo.jpg"), "old");
                EXPECT_EQ(Read(t2 + "/photo.jpg"), "old");
                EXPECT_FALSE(fs::exists(t1 + "/photo(1).jpg"));
            }
        }
    }
}

TEST(ExtractPanel, WhatAllZipFilesOfTheFolderAndItsSubfolders) {
    TExtract e;
    e.Zip("a.zip", {{"a.txt", "A"}});
    fs::create_directories(e.In("sub/deeper"));
    const std::string sub = e.In("sub/b.zip");
    ASSERT_EQ(RunCommand("cd " + ShellQuote(e.Dir / "") + " && printf B > b.txt && zip -q " + ShellQuote(sub) + " b.txt"), 0);
    fs::copy_file(sub, e.In("sub/deeper/c.ZIP"));
    e.OpenFolder();
    e.Panel(1, true, 0);

    e.Form.rgExtractWhat->SetItemIndex(1);  // this folder: nothing needs to be chosen
    e.Form.btnExtractFilesClick();
    EXPECT_EQ(Read(e.In("a/a.txt")), "A");
    EXPECT_FALSE(fs::exists(e.In("sub/b")));

    e.Form.rgExtractWhat->SetItemIndex(2);  // and its subfolders, each next to its zip file
    e.Form.cboDuplicateFileAction->setCurrentIndex(1);
    e.Form.btnExtractFilesClick();
    EXPECT_EQ(Read(e.In("sub/b/b.txt")), "B");
    EXPECT_EQ(Read(e.In("sub/deeper/c/b.txt")), "B");
    EXPECT_TRUE(e.Prompter.Calls().empty());

    // A read-only subfolder refuses the run before anything is written, naming that folder.
    fs::remove_all(e.In("sub/b"));
    fs::remove_all(e.In("a"));
    fs::permissions(e.In("sub/deeper"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    e.Form.btnExtractFilesClick();
    const auto calls = e.Calls(TKind::Message);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Text, "Zip files cannot be extracted to \"" + QString::fromStdString(e.In("sub/deeper/")) +
                                 "\". This is a read-only directory. Select a different location to extract the files to.");
    EXPECT_FALSE(fs::exists(e.In("a")) || fs::exists(e.In("sub/b")));

    // Nothing chosen with the first choice: the user is told to choose.
    e.Prompter.Clear();
    e.Form.rgExtractWhat->SetItemIndex(0);
    e.Form.btnExtractFilesClick();
    ASSERT_EQ(e.Calls(TKind::Message).size(), 1u);
    EXPECT_EQ(e.Calls(TKind::Message)[0].Text, "Select the zip files that you want to extract.");
    EXPECT_EQ(e.Calls(TKind::Message)[0].Caption, "Information");
}

TEST(ExtractPanel, PasswordsRightWrongCancelAndAbort) {
    TExtract e;
    const std::string src = e.Dir / "src";
    fs::create_directories(src);
    WriteFile(src + "/f.txt", "secret text");
    auto make = [&](const std::string& zip, const std::string& password) {
        ASSERT_EQ(RunCommand("cd " + ShellQuote(src) + " && zip -q -P " + password + " " + ShellQuote(e.ZipPath(zip)) + " f.txt"), 0);
    };
    make("p1.zip", "one");
    make("p2.zip", "two");
    make("p3.zip", "two");
    make("p4.zip", "one");
    e.OpenFolder();
    for (const char* z : {"p1.zip", "p2.zip", "p3.zip"}) e.Check(z);
    e.Panel(1, true, 1);

    // p1: a wrong password asks again; p2 asks, p3 then opens with the password typed for p2.
    e.Prompter.Push({TModalResult::mrOk, "wrong", {}, false});
    e.Prompter.Push({TModalResult::mrOk, "one", {}, false});
    e.Prompter.Push({TModalResult::mrOk, "two", {}, false});
    e.Form.btnExtractFilesClick();
    const auto asked = e.Calls(TKind::Password);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].Caption, "This File is Password Protected");
    EXPECT_EQ(asked[0].Text, "\"p1.zip\"");
    EXPECT_EQ(asked[2].Text, "\"p2.zip\"");
    EXPECT_TRUE(asked[0].OnMainThread);
    EXPECT_NE(asked[0].Buttons & mbAbort, 0u);
    for (const char* t : {"p1", "p2", "p3"}) EXPECT_EQ(Read(e.In(std::string(t) + "/f.txt")), "secret text") << t;
    EXPECT_TRUE(e.Calls(TKind::Message).empty());

    // Cancel skips one zip file and goes on; Abort in the second of three extracts the first only.
    for (const char* t : {"p1", "p2", "p3"}) fs::remove_all(e.In(t));
    e.Check("p4.zip");
    e.Form.sFileToExtractPassword = pandrel::TSecureString();
    e.Prompter.Clear();
    e.Prompter.Push({TModalResult::mrOk, "one", {}, false});    // p1
    e.Prompter.Push(TModalResult::mrCancel);                     // p2 skipped
    e.Prompter.Push({TModalResult::mrOk, "two", {}, false});    // p3
    e.Prompter.Push(TModalResult::mrAbort);                      // p4: asked, aborted
    e.Form.btnExtractFilesClick();
    EXPECT_TRUE(fs::exists(e.In("p1/f.txt")));
    EXPECT_FALSE(fs::exists(e.In("p2/f.txt")));
    EXPECT_TRUE(fs::exists(e.In("p3/f.txt")));
    EXPECT_FALSE(fs::exists(e.In("p4/f.txt")));

    for (const char* t : {"p1", "p2", "p3"}) fs::remove_all(e.In(t));
    e.Form.sFileToExtractPassword = pandrel::TSecureString();
    e.Prompter.Clear();
    e.Prompter.Push({TModalResult::mrOk, "one", {}, false});  // p1
    e.Prompter.Push(TModalResult::mrAbort);                   // p2: the run stops
    e.Form.btnExtractFilesClick();
    EXPECT_EQ(e.Calls(TKind::Password).size(), 2u);
    EXPECT_TRUE(fs::exists(e.In("p1/f.txt")));
    EXPECT_FALSE(fs::exists(e.In("p2")) && fs::exists(e.In("p2/f.txt")));
    EXPECT_FALSE(fs::exists(e.In("p3/f.txt")));
}

TEST(ExtractPanel, DeleteAfterExtractingSendsOnlyWholeZipFilesToTheTrash) {
    TExtract e;
    e.Zip("whole.zip", {{"w.txt", "W"}});
    e.Zip("clash.zip", {{"c.txt", "C"}});
    const std::string src = e.Dir / "src";
    fs::create_directories(src);
    WriteFile(src + "/m0.txt", "first");
    WriteFile(src + "/m1.txt", "second");
    // The first entry opens with "one", the second only with "two".
    ASSERT_EQ(RunCommand("cd " + ShellQuote(src) + " && zip -q -P one " + ShellQuote(e.ZipPath("mixed.zip")) +
                         " m0.txt && zip -q -P two " + ShellQuote(e.ZipPath("mixed.zip")) + " m1.txt"),
              0);
    const std::string mixedBefore = Read(e.ZipPath("mixed.zip"));
    WriteFile(e.In("c.txt"), "in the way");
    e.OpenFolder();
    for (const char* z : {"clash.zip", "whole.zip"}) e.Check(z);
    e.Panel(0, true, 2);  // single folder, skip
    e.Form.cbDeleteZipFiles->setChecked(true);

    // No at the question: nothing happens.
    e.Prompter.Push(TModalResult::mrNo);
    e.Form.btnExtractFilesClick();
    ASSERT_EQ(e.Calls(TKind::Message).size(), 1u);
    EXPECT_EQ(e.Calls(TKind::Message)[0].Caption, "Confirmation");
    EXPECT_EQ(e.Calls(TKind::Message)[0].Text,
              "Are you sure you want to move each zip file to the trash after successfully extracting all the files from it?");
    EXPECT_FALSE(fs::exists(e.In("w.txt")));

    e.Prompter.Clear();
    e.Prompter.Push(TModalResult::mrYes);
    e.Form.btnExtractFilesClick();
    EXPECT_EQ(Read(e.In("w.txt")), "W");
    EXPECT_EQ(Read(e.In("c.txt")), "in the way");
    // The whole one went to the trash with its record; the one whose entry was skipped stays.
    EXPECT_FALSE(fs::exists(e.ZipPath("whole.zip")));
    const std::string trash = e.Dir / "data/Trash";
    EXPECT_EQ(Read(trash + "/files/whole.zip").substr(0, 2), "PK");
    const std::string info = Read(trash + "/info/whole.zip.trashinfo");
    EXPECT_NE(info.find("[Trash Info]\nPath=" + e.ZipPath("whole.zip") + "\nDeletionDate="), std::string::npos) << info;
    EXPECT_TRUE(fs::exists(e.ZipPath("clash.zip")));
    const auto notes = e.Calls(TKind::Message);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_TRUE(notes[1].Text.contains("\"clash.zip\" was not deleted")) << notes[1].Text.toStdString();
    // The folder's zip files were counted again and listed anew.
    ASSERT_TRUE(WaitUntil([&] { return !e.Form.ZipFileList->Searching() && e.Form.ZipFileList->Count() == 2; }));

    // A zip file whose second entry needs another password ends the run with a message naming it, and stays.
    e.Prompter.Clear();
    e.Check("mixed.zip");
    e.Prompter.Push(TModalResult::mrYes);
    e.Prompter.Push({TModalResult::mrOk, "one", {}, false});
    e.Form.btnExtractFilesClick();
    const auto errors = e.Calls(TKind::Message);
    ASSERT_GE(errors.size(), 2u);
    EXPECT_EQ(errors[1].Icon, TMsgIcon::Error);
    EXPECT_TRUE(errors[1].Text.contains("\"mixed.zip\"")) << errors[1].Text.toStdString();
    EXPECT_TRUE(errors[1].Text.contains("not deleted")) << errors[1].Text.toStdString();
    EXPECT_EQ(Read(e.ZipPath("mixed.zip")), mixedBefore);
}

// A zip file with a file of the user's own in its journal's place is extracted but stays where it is: in the
// trash the journal would be left behind, where no open of the zip file looks again.
TEST(ExtractPanel, AZipWithAJournalBesideItIsExtractedButKept) {
    TExtract e;
    e.Zip("kept.zip", {{"k.txt", "K"}});
    const std::string journal = pandrel::ZFJournalFileName(e.ZipPath("kept.zip"));
    WriteFile(journal, "my notes");
    const std::string before = Read(e.ZipPath("kept.zip"));
    e.OpenFolder();
    e.Check("kept.zip");
    e.Panel(0, true, 2);  // single folder, skip
    e.Form.cbDeleteZipFiles->setChecked(true);
    e.Prompter.Push(TModalResult::mrYes);
    e.Form.btnExtractFilesClick();
    EXPECT_EQ(Read(e.In("k.txt")), "K");
    EXPECT_EQ(Read(e.ZipPath("kept.zip")), before);
    EXPECT_EQ(Read(journal), "my notes");
    EXPECT_FALSE(fs::exists(e.Dir / "data/Trash/files/kept.zip"));
    const auto notes = e.Calls(TKind::Message);
    ASSERT_EQ(notes.size(), 2u);
    const std::string note = notes[1].Text.toStdString();
    EXPECT_NE(note.find("\"kept.zip\" was extracted but kept: A file that is not the archive's own journal stands "
                        "in its place: \"" + journal + "\" - Native error: 00075"),
              std::string::npos) << note;
}

// Yes takes the zip file away once extracted, so Return, pressed as a reflex in the real question box, answers No
// and nothing is extracted; the X11 run of DesktopKeys.OnX11UnderEachDesktop repeats this under the GNOME and KDE
// themes, whose button orders differ.
TEST(ExtractPanel, ReturnAtTheDeleteQuestionAnswersNo) {
    TQtPrompter prompter;
    TExtract e(&prompter);
    e.Zip("whole.zip", {{"w.txt", "W"}});
    const std::string before = Read(e.ZipPath("whole.zip"));
    e.OpenFolder();
    e.Check("whole.zip");
    e.Panel(0, true, 2);
    e.Form.cbDeleteZipFiles->setChecked(true);
    TReturnAnswer answer;
    PressReturnInNextMessageBox(answer);
    e.Form.btnExtractFilesClick();
    EXPECT_FALSE(answer.StillOpen);
    EXPECT_EQ(answer.Asked, "Are you sure you want to move this zip file to the trash after successfully extracting all the files from it?");
    EXPECT_FALSE(fs::exists(e.In("w.txt")));
    EXPECT_EQ(Read(e.ZipPath("whole.zip")), before);
    EXPECT_FALSE(fs::exists(e.Dir / "data/Trash/files/whole.zip"));
}

TEST(ExtractPanel, AnEntryNamedLikeItsZipNeverReplacesIt) {
    TExtract e;
    e.Zip("self.zip", {{"self.zip", "not a zip at all"}, {"other.txt", "O"}});
    const std::string before = Read(e.ZipPath("self.zip"));
    e.OpenFolder();
    e.Check("self.zip");
    e.Panel(0, true, 1);  // single folder next to it, replace
    e.Form.cbDeleteZipFiles->setChecked(true);
    e.Prompter.Push(TModalResult::mrYes);
    e.Form.btnExtractFilesClick();
    EXPECT_EQ(Read(e.ZipPath("self.zip")), before);
    EXPECT_EQ(Read(e.In("other.txt")), "O");
    const auto calls = e.Calls(TKind::Message);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[1].Text.contains("would replace the zip file itself")) << calls[1].Text.toStdString();
}

TEST(ExtractPanel, LocationButtonAndItsLabel) {
    TExtract e;
    const std::string chosen = e.Dir / "chosen";
    fs::create_directories(chosen);
    e.Global.sCurrentFolder = QString::fromStdString(e.FolderPath()) + "/";
    EXPECT_FALSE(e.Form.btnLocation->isEnabled());
    e.Form.cbExtractToZipFileFolder->setChecked(false);
    EXPECT_TRUE(e.Form.btnLocation->isEnabled());
    EXPECT_TRUE(e.Form.lblLocation->isEnabled());
    EXPECT_TRUE(e.Form.lblLocation->Caption().isEmpty());  // nothing chosen yet

    e.Prompter.Push({TModalResult::mrOk, QString::fromStdString(chosen), {}, false});
    e.Form.btnLocationClick();
    EXPECT_EQ(e.Form.sBrowseForBaseDirectory, QString::fromStdString(chosen) + "/");
    EXPECT_EQ(e.Form.lblLocation->Caption(), e.Form.sBrowseForBaseDirectory);
    EXPECT_EQ(e.Calls(TKind::Folder)[0].Caption,
              "Select the folder where the files should be extracted to, then click the OK button.");
    // A missing folder changes nothing and says nothing.
    e.Prompter.Push({TModalResult::mrOk, QString::fromStdString(e.Dir / "missing"), {}, false});
    e.Form.btnLocationClick();
    EXPECT_EQ(e.Form.sBrowseForBaseDirectory, QString::fromStdString(chosen) + "/");
    EXPECT_TRUE(e.Calls(TKind::Message).empty());

    e.Form.cbExtractToZipFileFolder->setChecked(true);
    EXPECT_FALSE(e.Form.btnLocation->isEnabled());
    EXPECT_EQ(e.Form.lblLocation->Caption(), e.Global.sCurrentFolder);
    // Unchecked again with the chosen folder gone read-only: the label shows nothing.
    fs::permissions(chosen, fs::perms::owner_write, fs::perm_options::remove);
    e.Form.cbExtractToZipFileFolder->setChecked(false);
    EXPECT_TRUE(e.Form.lblLocation->Caption().isEmpty());
}

TEST(ExtractHelpers, IsFolderWritableLeavesNothingBehind) {
    TTempDir dir;
    const std::string ok = dir / "ok", held = dir / "held", readOnly = dir / "ro", file = dir / "file";
    fs::create_directories(ok);
    fs::create_directories(held);
    fs::create_directories(readOnly);
    WriteFile(held + "/chk.tmp", "mine");
    WriteFile(file, "x");
    fs::permissions(readOnly, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const struct {
        std::string path;
        bool writable;
    } cases[] = {{ok, true}, {ok + "/", true}, {held, true}, {readOnly, false}, {dir / "missing", false}, {file, false}, {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(TFileOperations::IsFolderWritable(QString::fromStdString(c.path)), c.writable) << c.path;
    // The probe depends on no name a user may hold, and leaves nothing behind.
    EXPECT_TRUE(fs::is_empty(ok));
    EXPECT_EQ(Read(held + "/chk.tmp"), "mine");
    EXPECT_EQ(std::distance(fs::directory_iterator(held), fs::directory_iterator()), 1);
}

// Why a folder may not be written, as each refusal words it: what the folder is, what cannot be done, and what
// the user can do; the cases of another account are asked as that account, of the folders of root and of its own.
TEST(ExtractHelpers, WhyAFolderMayNotBeWritten) {
    TTempDir dir;
    const std::string ok = dir / "ok", readOnly = dir / "ro", file = dir / "file", theirs = dir / "theirs";
    fs::create_directories(ok);
    fs::create_directories(readOnly);
    fs::create_directories(theirs);
    WriteFile(file, "x");
    fs::permissions(readOnly, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const QString then = "Files cannot be moved from this location.";
    auto why = [&](const std::string& folder, const QString& readOnlyText = {}) {
        return TFileOperations::WhyFolderIsNotWritable(QString::fromStdString(folder), then, readOnlyText).toStdString();
    };
    const struct {
        std::string Folder, ReadOnlyText, Said;
    } cases[] = {
        {ok, "", ""},
        {readOnly, "", "\"" + readOnly + "\" is a read-only directory. Files cannot be moved from this location."},
        {readOnly, "Its own words.", "Its own words."},
        {ok, "Its own words.", ""},
        {dir / "missing", "", "\"" + (dir / "missing") + "\" cannot be found. Files cannot be moved from this location."},
        {file, "", "\"" + file + "\" is not a folder. Files cannot be moved from this location."},
    };
    for (const auto& c : cases) EXPECT_EQ(why(c.Folder, QString::fromStdString(c.ReadOnlyText)), c.Said) << c.Folder;

    if (::geteuid() != 0) GTEST_SKIP() << "another account's folders need a second account, which root can take";
    fs::permissions(dir.Path(), fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
    // Its own folder, which it may not enter: no other account to ask, the system's reason instead.
    ASSERT_EQ(::chown(theirs.c_str(), kOtherAccount, kOtherAccount), 0);
    fs::permissions(theirs, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    EXPECT_EQ(AsAnotherAccount([&] { return why(ok) + "\n" + why(theirs) + "\n" + why(readOnly); }),
              "\"" + ok + "\" belongs to root and may not be written by this user. Files cannot be moved from this "
              "location. Ask root for write permission.\n"
              "\"" + theirs + "\" cannot be written: Permission denied. Files cannot be moved from this location.\n"
              "\"" + readOnly + "\" is a read-only directory. Files cannot be moved from this location.");
    // Root's look at the same folders.
    EXPECT_EQ(why(ok), "");
    EXPECT_EQ(why(theirs), "");
    EXPECT_TRUE(fs::is_empty(ok));
    EXPECT_TRUE(fs::is_empty(theirs));
}

TEST(ExtractHelpers, RenamedDuplicatePassesOverAnythingThatStands) {
    TTempDir dir;
    const std::string d = dir.Path().string();
    WriteFile(d + "/photo(1).jpg", "x");
    fs::create_directories(d + "/photo(2).jpg");
    fs::create_symlink(d + "/nowhere", d + "/photo(3).jpg");  // points nowhere, and is still taken
    WriteFile(d + "/.profile(1)", "x");
    const struct {
        std::string source, expected;
    } cases[] = {{"sub/photo.jpg", "photo(4).jpg"},
                 {"a.b/notes", "notes(1)"},
                 {".profile", ".profile(2)"},
                 {"archive.tar.gz", "archive.tar(1).gz"}};
    for (const auto& c : cases)
        EXPECT_EQ(pandrel::app::RenamedDuplicate(QString::fromStdString(c.source), QString::fromStdString(d + "/any")),
                  QString::fromStdString(d + "/" + c.expected))
            << c.source;
}

TEST(ExtractHelpers, BrowseForTargetFolderRefusesAndExplains) {
    TExtract e;
    const std::string good = e.Dir / "good", readOnly = e.Dir / "ro", link = e.Dir / "link";
    fs::create_directories(good);
    fs::create_directories(readOnly);
    fs::permissions(readOnly, fs::perms::owner_write, fs::perm_options::remove);
    fs::create_directory_symlink(e.FolderPath(), link);
    e.Global.sCurrentFolder = QString::fromStdString(e.FolderPath()) + "/";
    // The current folder under another spelling, a missing folder, a read-only one, then a good one.
    for (const std::string& f : {link, e.Dir / "missing", readOnly}) {
        e.Prompter.Push({TModalResult::mrOk, QString::fromStdString(f), {}, false});
        e.Prompter.Push(TModalResult::mrOk);  // the error box
    }
    e.Prompter.Push({TModalResult::mrOk, QString::fromStdString(" " + good + " "), {}, false});
    EXPECT_EQ(e.Form.BrowseForTargetFolder("Where to?"), QString::fromStdString(good) + "/");
    const auto calls = e.Calls(TKind::Message);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].Text, "The selected folder cannot be the same as the current folder. Please select a different folder.");
    EXPECT_EQ(calls[1].Text, "\"" + QString::fromStdString(e.Dir / "missing") + "/\" does not exists. Please select a different folder.");
    EXPECT_EQ(calls[2].Text, "\"" + QString::fromStdString(readOnly) + "/\" is a read-only directory. Please select a different folder.");
    EXPECT_EQ(e.Calls(TKind::Folder).at(0).Caption, "Where to?");
    // Cancel: empty.
    EXPECT_TRUE(e.Form.BrowseForTargetFolder("Where to?").isEmpty());

    e.Zip("a.zip", {{"a.txt", "A"}});
    e.Zip("b.zip", {{"b.txt", "B"}});
    e.OpenFolder();
    e.Check("b.zip");
    EXPECT_EQ(e.Form.CountCheckedZipFiles(), 1);
}

TEST(ExtractImages, ExactlyTheChosenEntriesByTheirOwnNames) {
    TExtract e;
    e.Zip("covers.zip", {{"cover.png", Encode(Coloured(10), "png")},
                         {"COVER.PNG", Encode(Coloured(20), "png")},
                         {"sub/cover.png", Encode(Coloured(30), "png")},
                         {"c*.png", Encode(Coloured(40), "png")}});
    const std::string zipBytes = Read(e.ZipPath("covers.zip"));
    e.OpenFolder();
    e.Click("covers.zip");
    ASSERT_EQ(e.Form.ThumbnailViewer->ImageCount(), 4);
    auto index = [&](const QString& name) { return static_cast<int>(e.Global.slImageFiles.Items().indexOf(name)); };
    auto entry = [&](const char* name) {
        std::string data;
        EXPECT_EQ(RunCommand(std::string(PANDREL_PYTHON) + " -c " +
                                 ShellQuote("import sys,zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))") +
                                 " " + ShellQuote(e.ZipPath("covers.zip")) + " " + ShellQuote(name),
                             &data),
                  0);
        return data;
    };
    const std::string out = e.Dir / "out";
    fs::create_directories(out);

    // The selected thumbnail alone: cover.png, not COVER.PNG nor sub/cover.png.
    e.Form.SelectThumbnail(index("cover.png"));
    e.Prompter.Push({TModalResult::mrOk, QString::fromStdString(out), {}, false});
    e.Form.mnuExtractSelectedImages->trigger();
    EXPECT_EQ(e.Calls(TKind::Folder).at(0).Caption,
              "Select the folder where the images should be extracted to, then click the OK button.");
    EXPECT_EQ(e.Form.ExtractImagesThread->Dialog().Caption(), "Extracting Images...");
    EXPECT_EQ(e.Form.ExtractImagesThread->Dialog().InfoText(), "Extracting: cover.png");
    std::vector<std::string> files;
    for (const auto& f : fs::recursive_directory_iterator(out))
        if (f.is_regular_file()) files.push_back(fs::relative(f.path(), out).string());
    EXPECT_EQ(files, std::vector<std::string>{"cover.png"});
    EXPECT_EQ(Read(out + "/cover.png"), entry("cover.png"));

    // Checked thumbnails and the selected one, each by its own name, with its stored path; the panel's
    // duplicate rule (rename) applies to the name that exists already.
    e.Prompter.Clear();
    e.Form.ThumbnailViewer->SetChecked(index("sub/cover.png"), true);
    e.Form.ThumbnailViewer->SetChecked(index("c*.png"), true);
    e.Form.SelectThumbnail(index("cover.png"));
    e.Prompter.Push({TModalResult::mrOk, QString::fromStdString(out), {}, false});
    e.Form.mnuExtractSelectedImagesClick();
    EXPECT_EQ(Read(out + "/cover(1).png"), entry("cover.png"));
    EXPECT_EQ(Read(out + "/sub/cover.png"), entry("sub/cover.png"));
    EXPECT_EQ(Read(out + "/c*.png"), entry("c*.png"));
    EXPECT_FALSE(fs::exists(out + "/COVER.PNG"));
    EXPECT_TRUE(e.Calls(TKind::Message).empty());
    EXPECT_EQ(Read(e.ZipPath("covers.zip")), zipBytes);

    // A read-only folder is refused and asked for again.
    e.Prompter.Clear();
    const std::string readOnly = e.Dir / "ro";
    fs::create_directories(readOnly);
    fs::permissions(readOnly, fs::perms::owner_write, fs::perm_options::remove);
    e.Prompter.Push({TModalResult::mrOk, QString::fromStdString(readOnly), {}, false});
    e.Form.mnuExtractSelectedImagesClick();  // then cancelled
    ASSERT_EQ(e.Calls(TKind::Message).size(), 1u);
    EXPECT_EQ(e.Calls(TKind::Message)[0].Text,
              "\"" + QString::fromStdString(readOnly) + "\" is a read-only directory. Please select a different folder.");
    EXPECT_EQ(e.Calls(TKind::Folder).size(), 2u);
}

TEST(Trash, MovesIntoTheHomeTrashWithItsRecord) {
    TTempDir dir;
    TEnv data("XDG_DATA_HOME", dir / "data");
    const std::string a = dir / "a b%é.zip";
    WriteFile(a, "first");
    ASSERT_TRUE(TTrash::MoveToTrash(QString::fromStdString(a)));
    WriteFile(a, "second");
    ASSERT_TRUE(TTrash::MoveToTrash(QString::fromStdString(a)));
    EXPECT_FALSE(fs::exists(a));
    const std::string trash = dir / "data/Trash";
    EXPECT_EQ(TTrash::HomeTrash(), QString::fromStdString(trash));
    EXPECT_EQ(Read(trash + "/files/a b%é.zip"), "first");
    EXPECT_EQ(Read(trash + "/files/a b%é.2.zip"), "second");
    const std::string info = Read(trash + "/info/a b%é.2.zip.trashinfo");
    EXPECT_EQ(info.substr(0, info.find("DeletionDate=")),
              "[Trash Info]\nPath=" + (dir / "") + "a%20b%25%C3%A9.zip\n");
    EXPECT_EQ(info.size() - info.find("DeletionDate="), std::string("DeletionDate=2024-01-01T00:00:00\n").size());
    struct stat st;
    ASSERT_EQ(::stat((trash + "/files").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A trash that cannot be made: false with the reason, and the file stays where it was.
    WriteFile(dir / "blocker", "x");
    TEnv blocked("XDG_DATA_HOME", dir / "blocker");
    WriteFile(a, "third");
    QString why;
    EXPECT_FALSE(TTrash::MoveToTrash(QString::fromStdString(a), &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_EQ(Read(a), "third");
    EXPECT_FALSE(TTrash::MoveToTrash(QString::fromStdString(dir / "missing.zip"), &why));
}

TEST(Trash, AFileOnAnotherFileSystemGoesToThatFileSystemsTrash) {
    // /dev/shm is a file system of its own on Linux; the file goes to its ".Trash-$uid", never copied home.
    TTempDir dir;
    TEnv data("XDG_DATA_HOME", dir / "data");
    struct stat shm, home;
    if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.Path().c_str(), &home) != 0 || shm.st_dev == home.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no writable file system of its own at /dev/shm";
    const std::string own = "/dev/shm/.Trash-" + std::to_string(::getuid());
    const bool hadTrash = fs::exists(own);
    const std::string file = "/dev/shm/pandrel-trash-test-" + std::to_string(::getpid()) + ".zip";
    WriteFile(file, "elsewhere");
    ASSERT_TRUE(TTrash::MoveToTrash(QString::fromStdString(file)));
    const std::string name = fs::path(file).filename().string();
    EXPECT_EQ(Read(own + "/files/" + name), "elsewhere");
    EXPECT_NE(Read(own + "/info/" + name + ".trashinfo").find("Path=" + file + "\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "data/Trash/files/" + name));
    if (hadTrash) {
        fs::remove(own + "/files/" + name);
        fs::remove(own + "/info/" + name + ".trashinfo");
    } else {
        fs::remove_all(own);
    }
}

TEST(ExtractImages, FromAProtectedZipWithoutAnotherPrompt) {
    TExtract e;
    const std::string src = e.Dir / "src";
    fs::create_directories(src);
    WriteFile(src + "/locked.png", Encode(Coloured(70), "png").toStdString());
    ASSERT_EQ(RunCommand("cd " + ShellQuote(src) + " && zip -q -P Sesame " + ShellQuote(e.ZipPath("locked.zip")) + " locked.png"), 0);
    e.OpenFolder();
    e.Prompter.Push({TModalResult::mrOk, "Sesame", {}, false});
    e.Click("locked.zip");
    ASSERT_EQ(e.Form.ThumbnailViewer->ImageCount(), 1);
    const std::string out = e.Dir / "out";
    fs::create_directories(out);
    e.Prompter.Clear();
    e.Prompter.Push({TModalResult::mrOk, QString::fromStdString(out), {}, false});
    e.Form.mnuExtractSelectedImagesClick();
    EXPECT_EQ(Read(out + "/locked.png"), Read(src + "/locked.png"));
    EXPECT_TRUE(e.Calls(TKind::Password).empty());
    EXPECT_TRUE(e.Calls(TKind::Message).empty());
}
