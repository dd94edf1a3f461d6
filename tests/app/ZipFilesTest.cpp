// The file operations that stand in for the shell's (copy and move with their questions, a move to another file
// system, delete to the trash, rename on collision) and the main window's commands on zip files: copy, move,
// delete and the numbered rename with its dialog.
#include "BrowseFixture.h"
#include "ModalDialog.h"
#include "app/RenameFilesDialog.h"
#include "app/widgets/FileOperations.h"
#include "app/widgets/Worker.h"
#include "archive/ZFJournal.h"
#include "archive/ZipArchiver.h"

#include <QAction>
#include <QCryptographicHash>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <gtest/gtest.h>
#include <csignal>
#include <grp.h>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace pandrel::test;
namespace fs = std::filesystem;

namespace {

using TKind = TScriptedPrompter::TKind;

// Paths are built with std::filesystem and std::string in these tests, while the file operations,
// the list and the prompter's texts take and give QString; every crossing goes through here.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// The files of a folder (not below) and their contents.
std::map<std::string, std::string> Contents(const std::string& folder) {
    // directory_iterator does not go down into subfolders, and only regular files count, so a
    // folder with a zip name or a nested file never shows up. Keying by file name keeps the map
    // sorted, so two maps compare equal only when names and bytes all match.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file()) files[e.path().filename().string()] = ReadFile(e.path());
    return files;
}

// The multiset of content hashes of a folder's files: what a rename must keep whatever the names.
std::multiset<QByteArray> Hashes(const std::string& folder) {
    // A multiset, not a set: two files with the same bytes give the same hash twice, and a set
    // would fold them into one, hiding a lost copy of a duplicate.
    std::multiset<QByteArray> hashes;
    for (const auto& [name, data] : Contents(folder))
        hashes.insert(QCryptographicHash::hash(QByteArray::fromStdString(data), QCryptographicHash::Sha256));
    return hashes;
}

// Whether a folder holds a leftover temporary file of a copy.
bool HasPartial(const std::string& folder) {
    // Only the folder itself is looked at, not its subfolders; any name ending in ".part" counts
    // as a leftover.
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().ends_with(".part")) return true;
    return false;
}

// As InterruptedDelete, by another account (uid, with gid as its only group) in a child process.
void InterruptedDeleteAs(uid_t uid, gid_t gid, const std::string& path) {
    // The interrupted update runs in a forked child, so the test process keeps its own identity
    // and the kill below ends only the child.
    const pid_t child = ::fork();
    if (child == 0) {
        // The order matters: groups and group ids have to be set while the process still has the
        // rights to do so, before setresuid gives them up. _exit(90) marks a failed switch; it
        // ends the child normally, so the WIFSIGNALED check below fails instead of passing by
        // mistake.
        if (::setgroups(1, &gid) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(90);
        // SIGKILL cannot be caught, so the archive's commit stops at the csCut step with no
        // cleanup at all, which is how the journal is left beside the zip file for the commands
        // under test.
        pandrel::ZFCommitHook = [](pandrel::TZFCommitStep step) {
            if (step == pandrel::TZFCommitStep::csCut) ::raise(SIGKILL);
        };
        // Any exception is swallowed and the child exits with 0; a normal exit means the cut step
        // was never reached, and the parent's check then fails.
        try {
            pandrel::TZipArchiver zip;
            zip.SetFileName(path);
            zip.OpenArchive();
            zip.DeleteFiles("img00.png", pandrel::TZFSearchAttr::EveryItem);
        } catch (...) {
        }
        ::_exit(0);
    }
    // The parent blocks until the child is gone; only a death by signal counts as the interrupted
    // update having happened.
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
}

// A folder of zip files for the main window, with the trash inside the test's folder.
struct TZipFiles : TBrowse {
    // XDG_DATA_HOME points below the test's folder, so whatever the commands move to the trash is
    // found under data/Trash/files there.
    TZipFiles() : Trash("XDG_DATA_HOME", Dir / "data") {}
    void Make(const std::vector<std::string>& names) {
        // Each file holds "zip " and its own name, so every file's bytes differ and any file found
        // after a move or rename tells which one it started as.
        for (const std::string& n : names) WriteFile(ZipPath(n), "zip " + n);
        OpenFolder();
        // The trailing slash is kept because the read-only message quotes sCurrentFolder exactly
        // as it is set here.
        Global.sCurrentFolder = Q(FolderPath()) + "/";
    }
    void Check(const std::string& zip) {
        // The row is looked up by full path; -1 means the file is not listed, and the assert then
        // stops the test before SetChecked gets a bad row.
        const int row = Form.ZipFileList->IndexOf(Q(ZipPath(zip)));
        ASSERT_GE(row, 0) << zip;
        Form.ZipFileList->SetChecked(row, true);
    }
    std::string Target() {
        // create_directories does nothing when the folder is already there, so Target can be
        // called again in one fixture.
        const std::string t = Dir / "target";
        fs::create_directories(t);
        return t;
    }
    TEnv Trash;
};

}  // namespace

// ---- The file operations ----

TEST(FileOperations, CopyAsksOnEveryClashAndNeverReplacesAFolder) {
    TTempDir dir;
    const std::string src = dir / "src", dst = dir / "dst";
    for (const char* n : {"a.zip", "b.zip", "c.zip", "d.zip"}) WriteFile(src + "/" + n, std::string("new ") + n);
    WriteFile(dst + "/a.zip", "old a");
    WriteFile(dst + "/b.zip", "old b");
    // c.zip at the target is a folder, a clash that must be reported and never answered with a
    // replace.
    fs::create_directories(dst + "/c.zip");
    ::chmod((src + "/d.zip").c_str(), 0640);
    // d.zip gets an unusual mode (0640) and a fixed time stamp, so the copy can be checked for
    // keeping both.
    const auto stamp = fs::file_time_type(std::chrono::seconds(1500000000));
    fs::last_write_time(src + "/d.zip", stamp);

    TScriptedPrompter prompter;
    TFileOperations ops(prompter);
    // Answers are used in the order the questions come: a.zip is asked first, then b.zip; c.zip
    // gets no question, and the third answer closes the box that lists what failed. d.zip has no
    // clash and is copied without asking.
    prompter.Push(TModalResult::mrYes);  // a.zip: replace
    prompter.Push(TModalResult::mrNo);   // b.zip: keep
    prompter.Push(TModalResult::mrOk);   // the box listing what failed
    QStringList sources;
    for (const char* n : {"a.zip", "b.zip", "c.zip", "d.zip"}) sources << Q(src + "/" + n);
    // False because c.zip could not be copied; Done counts the two files that were really written,
    // a.zip and d.zip.
    EXPECT_FALSE(ops.Copy(sources, Q(dst)));
    EXPECT_EQ(ops.Done(), 2);
    EXPECT_EQ(ReadFile(dst + "/a.zip"), "new a.zip");
    EXPECT_EQ(ReadFile(dst + "/b.zip"), "old b");
    EXPECT_TRUE(fs::is_directory(dst + "/c.zip"));
    EXPECT_EQ(ReadFile(dst + "/d.zip"), "new d.zip");
    // The copy keeps the original's mode and modification time.
    struct stat st;
    ASSERT_EQ(::stat((dst + "/d.zip").c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves only the permission bits, which must
    // be 0640 as on the source.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(fs::last_write_time(dst + "/d.zip"), stamp);
    EXPECT_EQ(Contents(src).size(), 4u);  // the sources stay
    EXPECT_FALSE(HasPartial(dst));

    const auto calls = prompter.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].Caption, "Confirmation");
    EXPECT_EQ(calls[0].Text, "The folder \"" + Q(dst) + "\" already holds a file named \"a.zip\".\n\nDo you want to "
                             "replace it with the one you are copying?");
    // The clash question offers yes, no, both "to all" answers and Cancel, all in one box.
    EXPECT_EQ(calls[0].Buttons, unsigned(mbYes | mbYesToAll | mbNo | mbNoToAll | mbCancel));
    EXPECT_EQ(calls[2].Icon, TMsgIcon::Error);
    EXPECT_TRUE(calls[2].Text.contains("holds a folder named \"c.zip\"")) << calls[2].Text.toStdString();

    // No to All keeps every taken name without asking again; Cancel stops at once.
    prompter.Clear();
    // c.zip is now a plain file, so this time it becomes an ordinary clash that can be asked
    // about.
    fs::remove_all(dst + "/c.zip");
    WriteFile(dst + "/c.zip", "old c");
    // No to All, given at the first clash, covers every later clash too, so only one question is
    // asked and c.zip keeps its old bytes.
    prompter.Push(TModalResult::mrNoToAll);
    EXPECT_FALSE(ops.Copy(sources, Q(dst)));
    EXPECT_EQ(prompter.Calls().size(), 1u);
    EXPECT_EQ(ReadFile(dst + "/a.zip"), "new a.zip");
    EXPECT_EQ(ReadFile(dst + "/c.zip"), "old c");
    prompter.Clear();
    // Cancel at the first question ends the whole copy: Cancelled is set and no further clash is
    // asked about.
    prompter.Push(TModalResult::mrCancel);
    EXPECT_FALSE(ops.Copy(sources, Q(dst)));
    EXPECT_TRUE(ops.Cancelled());
    EXPECT_EQ(prompter.Calls().size(), 1u);
}

TEST(FileOperations, MoveToAnotherFileSystemDeletesTheSourceOnlyAfterAWholeCopy) {
    TTempDir dir;
    struct stat shm, here;
    // The test needs /dev/shm to be writable and on a device other than the test's folder, so the
    // move has to copy across file systems; a plain rename cannot move a file between devices.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.Path().c_str(), &here) != 0 || shm.st_dev == here.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no writable file system of its own at /dev/shm";
    // mkdtemp fills in the XXXXXX part in place, so tmpl holds the name of the folder it made.
    char tmpl[] = "/dev/shm/pandrel-move-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string other = tmpl;
    // 3 << 20 is 3,145,728 bytes of data for the cross-device copy.
    const std::string big = RandomData(3 << 20, 5);
    WriteFile(dir / "big.zip", big);
    WriteFile(dir / "small.zip", "small");

    TScriptedPrompter prompter;
    TFileOperations ops(prompter);
    // Cancelled in the middle of the copy: the source stays whole, and nothing is left at the target.
    std::atomic<bool> abort{true};
    ops.AbortFlag = &abort;
    QString error;
    EXPECT_FALSE(ops.MoveFile(Q(dir / "big.zip"), Q(other + "/big.zip"), false, &error));
    EXPECT_EQ(ReadFile(dir / "big.zip"), big);
    EXPECT_TRUE(fs::is_empty(other));
    abort = false;
    // The callback sets the flag on the first progress report, which cancels the move after it has
    // begun; the source must still be intact.
    ops.OnProgress = [&](int, int, const QString&) { abort = true; };  // pressed as the file starts
    EXPECT_FALSE(ops.Move({Q(dir / "big.zip")}, Q(other)));
    EXPECT_TRUE(ops.Cancelled());
    EXPECT_EQ(ReadFile(dir / "big.zip"), big);
    EXPECT_TRUE(fs::is_empty(other));

    ops.OnProgress = nullptr;
    abort = false;
    // With the flag cleared and the callback gone, both files move; each source is deleted only
    // after its copy, and no question is asked.
    EXPECT_TRUE(ops.Move({Q(dir / "big.zip"), Q(dir / "small.zip")}, Q(other)));
    EXPECT_EQ(ReadFile(other + "/big.zip"), big);
    EXPECT_EQ(ReadFile(other + "/small.zip"), "small");
    EXPECT_FALSE(fs::exists(dir / "big.zip") || fs::exists(dir / "small.zip"));
    EXPECT_TRUE(prompter.Calls().empty());

    // Back onto a name that is taken: never replaced unless asked to.
    WriteFile(dir / "small.zip", "kept");
    // The false argument forbids replacing: the taken name makes the move fail, TargetTaken is
    // set, and both files keep their bytes.
    EXPECT_FALSE(ops.MoveFile(Q(other + "/small.zip"), Q(dir / "small.zip"), false, &error));
    EXPECT_TRUE(ops.TargetTaken());
    EXPECT_EQ(ReadFile(dir / "small.zip"), "kept");
    EXPECT_EQ(ReadFile(other + "/small.zip"), "small");
    // The folder in /dev/shm lies outside the test's temporary folder, so it is removed here.
    fs::remove_all(other);
}

TEST(FileOperations, DeleteAsksAndSaysWhatCannotBeBroughtBack) {
    TTempDir dir;
    // As in the fixture, trashed files land under dir/data/Trash/files.
    TEnv data("XDG_DATA_HOME", dir / "data");
    for (const char* n : {"a.zip", "b.zip", "c.zip"}) WriteFile(dir / n, n);
    TScriptedPrompter prompter;
    TFileOperations ops(prompter);

    // No at the question leaves the file where it is, and Delete reports false.
    prompter.Push(TModalResult::mrNo);
    EXPECT_FALSE(ops.Delete({Q(dir / "a.zip")}));
    EXPECT_TRUE(fs::exists(dir / "a.zip"));
    ASSERT_EQ(prompter.Calls().size(), 1u);
    EXPECT_EQ(prompter.Calls()[0].Text, "Are you sure you want to move \"a.zip\" to the trash?");
    EXPECT_EQ(prompter.Calls()[0].Caption, "Confirmation");

    prompter.Clear();
    prompter.Push(TModalResult::mrYes);
    // With two files the question gives their count instead of a name.
    EXPECT_TRUE(ops.Delete({Q(dir / "a.zip"), Q(dir / "b.zip")}));
    EXPECT_EQ(prompter.Calls()[0].Text, "Are you sure you want to move these 2 files to the trash?");
    EXPECT_EQ(ReadFile(dir / "data/Trash/files/a.zip"), "a.zip");
    EXPECT_EQ(ReadFile(dir / "data/Trash/files/b.zip"), "b.zip");
    EXPECT_FALSE(fs::exists(dir / "a.zip"));

    // No trash to be had: the question says the file goes for good, and No keeps it.
    WriteFile(dir / "blocker", "x");
    TEnv blocked("XDG_DATA_HOME", dir / "blocker");
    prompter.Clear();
    prompter.Push(TModalResult::mrNo);
    EXPECT_FALSE(ops.Delete({Q(dir / "c.zip")}));
    EXPECT_EQ(prompter.Calls()[0].Text,
              "The trash cannot take \"c.zip\".\n\nAre you sure you want to delete it permanently? It cannot be brought back.");
    EXPECT_EQ(prompter.Calls()[0].Icon, TMsgIcon::Warning);
    EXPECT_TRUE(fs::exists(dir / "c.zip"));
    prompter.Clear();
    // Yes to that warning removes the file for good: it is not found in the trash or anywhere
    // else.
    prompter.Push(TModalResult::mrYes);
    EXPECT_TRUE(ops.Delete({Q(dir / "c.zip")}));
    EXPECT_FALSE(fs::exists(dir / "c.zip"));
}

TEST(FileOperations, RenameNeverReplacesAndKeepsANameItAlreadyHas) {
    TTempDir dir;
    WriteFile(dir / "a.zip", "a");
    WriteFile(dir / "b.zip", "b");
    // "Trip1.ZIP" is a file and "Trip1 (2).ZIP" is a folder, so the rename has to skip both taken
    // names.
    WriteFile(dir / "Trip1.ZIP", "taken");
    fs::create_directories(dir / "Trip1 (2).ZIP");
    TScriptedPrompter prompter;
    TFileOperations ops(prompter);
    QString used;
    EXPECT_TRUE(ops.Rename(Q(dir / "a.zip"), Q(dir / "Trip1.ZIP"), &used));
    // The counter goes before the extension, and the extension keeps its case: Trip1.ZIP, then
    // Trip1 (2).ZIP, then Trip1 (3).ZIP.
    EXPECT_EQ(used, Q(dir / "Trip1 (3).ZIP"));  // a file and a folder take the first two names
    EXPECT_EQ(ReadFile(dir / "Trip1.ZIP"), "taken");
    EXPECT_EQ(ReadFile(dir / "Trip1 (3).ZIP"), "a");
    // Renaming a file to the name it already has succeeds and leaves the file untouched.
    EXPECT_TRUE(ops.Rename(Q(dir / "b.zip"), Q(dir / "b.zip"), &used));
    EXPECT_EQ(ReadFile(dir / "b.zip"), "b");
    // A missing source makes Rename fail quietly; no call to the prompter is made in this whole
    // test.
    EXPECT_FALSE(ops.Rename(Q(dir / "gone.zip"), Q(dir / "x.zip")));
    EXPECT_TRUE(prompter.Calls().empty());
}

TEST(FileOperations, SameFileByDeviceAndInode) {
    TTempDir dir;
    WriteFile(dir / "a.zip", "same bytes");
    WriteFile(dir / "twin.zip", "same bytes");
    // A hard link shares the inode of a.zip, and a symbolic link resolves to it, so both count as
    // the same file; twin.zip has equal bytes but its own inode.
    fs::create_hard_link(dir / "a.zip", dir / "hard.zip");
    fs::create_symlink(dir / "a.zip", dir / "soft.zip");
    fs::create_symlink(dir / "nowhere", dir / "dangling.zip");
    const struct {
        const char* other;
        bool same;
    } cases[] = {{"a.zip", true},     {"hard.zip", true},      {"soft.zip", true}, {"sub/../a.zip", true},
                 {"twin.zip", false}, {"dangling.zip", false}, {"gone.zip", false}};
    // sub is made before the loop because "sub/../a.zip" can only be resolved when sub exists.
    fs::create_directories(dir / "sub");
    for (const auto& c : cases)
        EXPECT_EQ(TFileOperations::SameFile(Q(dir / "a.zip"), Q(dir.Path().string() + "/" + c.other)), c.same) << c.other;
}

TEST(FileOperations, ATemporaryFolderGoesWithReadOnlyFoldersInsideButNothingALinkReaches) {
    TTempDir dir;
    const std::string outside = dir / "outside";
    fs::create_directories(outside);
    WriteFile(outside + "/keep.txt", "not ours");
    // outside is read-only for its owner; the test then checks that removing the temporary folder
    // did not make it writable through the link.
    fs::permissions(outside, fs::perms::owner_read | fs::perms::owner_exec);
    QString made;
    {
        // The folder lives only as long as this block: at its end the destructor has to remove it
        // with all that is inside.
        const TTemporaryFolder temp(Q(dir.Path().string()), "copy");
        ASSERT_TRUE(temp.IsValid()) << temp.ErrorString().toStdString();
        made = temp.Path();
        EXPECT_TRUE(made.startsWith(Q(dir / "copy-"))) << made.toStdString();
        const std::string inside = made.toStdString() + "/a/locked";
        fs::create_directories(inside);
        WriteFile(inside + "/entry.txt", "x");
        // The link points at outside; the removal must take away the link itself and leave its
        // target and the file in it alone.
        fs::create_directory_symlink(outside, made.toStdString() + "/a/link");
        // a and a/locked lose their write permission, so the removal must give it back before it
        // can delete their entries.
        for (const std::string& f : {inside, made.toStdString() + "/a"})
            fs::permissions(f, fs::perms::owner_read | fs::perms::owner_exec);
    }
    EXPECT_FALSE(fs::exists(made.toStdString()));
    EXPECT_EQ(fs::status(outside).permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_EQ(ReadFile(outside + "/keep.txt"), "not ours");
    // Owner rights are given back so the test's temporary folder can remove outside afterwards.
    fs::permissions(outside, fs::perms::owner_all);
}

// ---- The main window's commands ----

TEST(ZipFileCommands, CopyAndMoveToAChosenFolder) {
    TZipFiles z;
    z.Make({"a.zip", "b.zip", "c.zip"});
    const std::string target = z.Target();

    // With nothing checked the command only tells the user to select files.
    z.Form.mnuCopyZipFilesToNewLocationClick();  // nothing chosen
    ASSERT_EQ(z.Calls(TKind::Message).size(), 1u);
    EXPECT_EQ(z.Calls(TKind::Message)[0].Text, "Select the zip files that you want to copy.");
    EXPECT_EQ(z.Calls(TKind::Message)[0].Caption, "Information");

    z.Prompter.Clear();
    z.Check("a.zip");
    z.Check("c.zip");
    // The answer to the folder question: OK together with the chosen path.
    z.Prompter.Push({TModalResult::mrOk, Q(target), {}, false});
    z.Form.mnuCopyZipFilesToNewLocation_2->trigger();
    EXPECT_EQ(z.Calls(TKind::Folder).at(0).Caption,
              "Select the folder where the files should be copied to, then click the OK button.");
    EXPECT_EQ(Contents(target), (std::map<std::string, std::string>{{"a.zip", "zip a.zip"}, {"c.zip", "zip c.zip"}}));
    // The progress dialog keeps its last texts after the run; c.zip is copied last, after a.zip,
    // in list order.
    EXPECT_EQ(z.Form.FileOperationsThread->Dialog().Caption(), "Copying Files");
    EXPECT_EQ(z.Form.FileOperationsThread->Dialog().InfoText(), "Copying: c.zip");
    EXPECT_EQ(z.Form.ZipFileList->Count(), 3);  // the current folder did not change

    // Moving asks about the name that is taken, and lists the folder anew.
    fs::remove(target + "/c.zip");
    z.Prompter.Clear();
    z.Prompter.Push({TModalResult::mrOk, Q(target), {}, false});
    z.Prompter.Push(TModalResult::mrNo);  // keep target/a.zip
    z.Form.mnuMoveZipFilesToNewLocationClick();
    EXPECT_EQ(z.Calls(TKind::Message).size(), 1u);
    EXPECT_EQ(z.Calls(TKind::Message)[0].Text, "The folder \"" + Q(target) + "/\" already holds a file named \"a.zip\"."
                                                "\n\nDo you want to replace it with the one you are moving?");
    EXPECT_EQ(ReadFile(z.ZipPath("a.zip")), "zip a.zip");
    EXPECT_FALSE(fs::exists(z.ZipPath("c.zip")));
    EXPECT_EQ(ReadFile(target + "/c.zip"), "zip c.zip");
    // The move lists the current folder anew; the list is read only once that search has ended.
    ASSERT_TRUE(WaitUntil([&] { return !z.Form.ZipFileList->Searching(); }));
    EXPECT_EQ(z.Form.ZipFileList->Paths(), (QStringList{Q(z.ZipPath("a.zip")), Q(z.ZipPath("b.zip"))}));

    // A read-only current folder refuses the move before anything else.
    z.Prompter.Clear();
    // The current folder loses all its write bits; the move is refused with one message before the
    // folder is even asked for.
    fs::permissions(z.FolderPath(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    z.Check("b.zip");
    z.Form.mnuMoveZipFilesToNewLocationClick();
    ASSERT_EQ(z.Prompter.Calls().size(), 1u);
    EXPECT_EQ(z.Prompter.Calls()[0].Text,
              "\"" + z.Global.sCurrentFolder + "\" is a read-only directory. Files cannot be moved from this location.");
    // Write permission is given back so the fixture can clean up its folder.
    fs::permissions(z.FolderPath(), fs::perms::owner_write, fs::perm_options::add);
}

TEST(ZipFileCommands, DeleteGoesToTheTrashAfterAskingAndListsTheFolderAnew) {
    TZipFiles z;
    z.Make({"a.zip", "b.zip"});
    // The button runs the same command as the menu item; with nothing checked it only asks for a
    // selection.
    z.Form.btnDeleteFiles->click();  // nothing chosen
    EXPECT_EQ(z.Calls(TKind::Message).at(0).Text, "Select the zip files that you want to delete.");

    z.Prompter.Clear();
    z.Check("b.zip");
    z.Prompter.Push(TModalResult::mrYes);
    z.Form.mnuDeleteSelectedZipFiles->trigger();
    EXPECT_EQ(z.Calls(TKind::Message).at(0).Text, "Are you sure you want to move \"b.zip\" to the trash?");
    EXPECT_EQ(ReadFile(z.Dir / "data/Trash/files/b.zip"), "zip b.zip");
    ASSERT_TRUE(WaitUntil([&] { return !z.Form.ZipFileList->Searching(); }));
    EXPECT_EQ(z.Form.ZipFileList->Paths(), QStringList{Q(z.ZipPath("a.zip"))});

    // An empty list: nothing at all happens.
    z.Form.ResetFolderView();
    z.Prompter.Clear();
    z.Form.mnuDeleteSelectedZipFilesClick();
    z.Form.mnuRenameSelectedZipFilesClick();
    EXPECT_TRUE(z.Prompter.Calls().empty());
}

// The digit count is a minimum width: 3 with 4 digits gives 0003, while 10000 with 2 digits is
// written whole, never cut. The base's leading blank and the extension's case stay as given, and
// an empty extension adds no dot.
TEST(RenameFilesDialog, NumberedNames) {
    const struct {
        const char* base;
        int number, digits;
        const char* ext;
        const char* name;
    } cases[] = {
        {"Photo", 1, 1, ".zip", "Photo1.zip"},     {"Photo", 3, 4, ".zip", "Photo0003.zip"},
        {"Trip", 7, 3, ".ZIP", "Trip007.ZIP"},     {"Photo", 9999, 2, ".zip", "Photo9999.zip"},
        {"Photo", 10000, 2, ".zip", "Photo10000.zip"}, {"Base", 0, 1, ".zip", "Base0.zip"},
        {" Trip", 1, 3, ".Zip", " Trip001.Zip"},   {"x", 12, 1, "", "x12"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TRenameFilesDialog::NumberedName(c.base, c.number, c.digits, c.ext), QString(c.name)) << c.name;
}

TEST(RenameFilesDialog, TypingPastingAndThePreview) {
    TarvoGlobal global;
    TScriptedPrompter prompter;
    TRenameFilesDialog dialog(global, prompter);
    EXPECT_EQ(dialog.windowTitle(), "Rename Files");
    // OK starts disabled because the name box is empty.
    EXPECT_FALSE(dialog.btnOk->isEnabled());
    EXPECT_EQ(dialog.edtStartingNumber->minimum(), 0);
    EXPECT_EQ(dialog.edtStartingNumber->maximum(), 9999);
    EXPECT_EQ(dialog.edtMinimumDigits->minimum(), 1);
    EXPECT_EQ(dialog.edtMinimumDigits->maximum(), 4);

    // A typed ":" is refused with a warning; pasted text loses what a name may not hold.
    QTest::keyClicks(dialog.edtNewFileName, "Tr:ip");
    EXPECT_EQ(dialog.edtNewFileName->text(), "Trip");
    ASSERT_EQ(prompter.Calls().size(), 1u);
    EXPECT_EQ(prompter.Calls()[0].Caption, "Pandrel");
    EXPECT_EQ(prompter.Calls()[0].Text, "\":\" is not a valid filename character.");
    EXPECT_EQ(prompter.Calls()[0].Icon, TMsgIcon::Warning);
    // Text set at once, as a paste does, loses "/", "\", ":", "<", ">", "|", "?", "*" and the
    // quote, without a warning; the dots and the leading blank stay.
    dialog.edtNewFileName->setText(" Trip/..\\x:<>|?*\"");
    EXPECT_EQ(dialog.edtNewFileName->text(), " Trip..x");
    EXPECT_TRUE(dialog.btnOk->isEnabled());

    dialog.edtNewFileName->setText(" Trip");
    dialog.edtMinimumDigits->setValue(3);
    // The preview leaves out the leading blank, pads each number to three digits and shows five
    // names followed by "...".
    EXPECT_EQ(dialog.memPreviewText->toPlainText(),
              "Trip001.zip\nTrip002.zip\nTrip003.zip\nTrip004.zip\nTrip005.zip\n...");
    EXPECT_EQ(dialog.memPreviewText->textCursor().position(), 0);
    // From 9998 the series grows past four digits: 9999 is followed by 10000.
    dialog.edtStartingNumber->setValue(9998);
    EXPECT_TRUE(dialog.memPreviewText->toPlainText().startsWith("Trip9998.zip\nTrip9999.zip\nTrip10000.zip"));

    // A name of blanks only disables OK and empties the preview.
    dialog.edtNewFileName->setText("   ");
    EXPECT_FALSE(dialog.btnOk->isEnabled());
    EXPECT_TRUE(dialog.memPreviewText->toPlainText().isEmpty());

    dialog.edtNewFileName->setText(" Trip");
    dialog.btnOk->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.NewFileName, " Trip");  // the blank stays for the rename itself
    // 9998 and 3 are the values set above, still in the spin boxes.
    EXPECT_EQ(dialog.StartingNumber, 9998);
    EXPECT_EQ(dialog.ZeroPadding, 3);
}

TEST(ZipFileCommands, NumberedRenameLosesNothing) {
    TZipFiles z;
    // d.zip goes missing before its turn; Photo2.zip is one of the files and takes a name the series wants.
    z.Make({"c.zip", "a.ZIP", "Photo2.zip", "d.zip", "keep.zip"});
    for (const char* n : {"a.ZIP", "c.zip", "Photo2.zip", "d.zip"}) z.Check(n);
    // The hashes are taken while d.zip still exists; d.zip's hash is then taken out to form what
    // must remain after the rename.
    const auto before = Hashes(z.FolderPath());
    fs::remove(z.ZipPath("d.zip"));

    auto answer = [](TRenameFilesDialog& d) {
        d.edtNewFileName->setText("Photo");
        d.edtStartingNumber->setValue(1);
        d.edtMinimumDigits->setValue(1);
        d.btnOk->click();
    };
    // Cancelled at the confirmation: nothing changes.
    WhenShown<TRenameFilesDialog>(answer);
    // No to the confirmation that follows the dialog: the command stops and every file keeps its
    // name.
    z.Prompter.Push(TModalResult::mrNo);
    z.Form.mnuRenameSelectedZipFilesClick();
    EXPECT_EQ(z.Calls(TKind::Message).at(0).Text, "Are you certain that you want to rename the selected files?");
    EXPECT_TRUE(fs::exists(z.ZipPath("c.zip")));

    z.Prompter.Clear();
    WhenShown<TRenameFilesDialog>(answer);
    z.Prompter.Push(TModalResult::mrYes);  // rename
    // The second Yes answers the question about the missing d.zip and lets the run go on with the
    // remaining files.
    z.Prompter.Push(TModalResult::mrYes);  // d.zip cannot be found: go on
    z.Form.btnRenameFiles->click();
    const auto calls = z.Calls(TKind::Message);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].Text, "\"" + Q(z.ZipPath("d.zip")) + "\" cannot be found. Continue with the remaining files?");
    EXPECT_EQ(calls[1].Icon, TMsgIcon::Error);
    // In list order a.ZIP, c.zip, d.zip (missing), Photo2.zip: a.ZIP -> Photo1.ZIP, c.zip -> Photo2.zip is taken by
    // the file still to come and so becomes "Photo2 (2).zip", Photo2.zip -> Photo3.zip; keep.zip was not chosen.
    std::map<std::string, std::string> expected{{"Photo1.ZIP", "zip a.ZIP"},
                                                {"Photo2 (2).zip", "zip c.zip"},
                                                {"Photo3.zip", "zip Photo2.zip"},
                                                {"keep.zip", "zip keep.zip"}};
    EXPECT_EQ(Contents(z.FolderPath()), expected);
    auto after = Hashes(z.FolderPath());
    auto missing = before;
    // erase on an iterator takes out one copy only; erase with a value would take out every
    // element equal to it.
    missing.erase(missing.find(QCryptographicHash::hash("zip d.zip", QCryptographicHash::Sha256)));
    EXPECT_EQ(after, missing);
    ASSERT_TRUE(WaitUntil([&] { return !z.Form.ZipFileList->Searching(); }));
    // Four files remain: the three renamed ones and keep.zip.
    EXPECT_EQ(z.Form.ZipFileList->Count(), 4);

    // No at a missing file stops the run: the files after it keep their names.
    z.Prompter.Clear();
    // The list was read before this removal, so Photo1.ZIP still has a row to check but is missing
    // when its turn comes.
    fs::remove(z.ZipPath("Photo1.ZIP"));
    for (const char* n : {"Photo1.ZIP", "Photo3.zip"}) {
        const int row = z.Form.ZipFileList->IndexOf(Q(z.ZipPath(n)));
        ASSERT_GE(row, 0);
        z.Form.ZipFileList->SetChecked(row, true);
    }
    WhenShown<TRenameFilesDialog>([](TRenameFilesDialog& d) {
        d.edtNewFileName->setText("New");
        d.btnOk->click();
    });
    z.Prompter.Push(TModalResult::mrYes);
    // No at the missing file ends the run, so Photo3.zip, later in list order, is not renamed.
    z.Prompter.Push(TModalResult::mrNo);
    z.Form.mnuRenameSelectedZipFilesClick();
    EXPECT_TRUE(fs::exists(z.ZipPath("Photo3.zip")));
    EXPECT_FALSE(fs::exists(z.ZipPath("New1.zip")));
    // Two messages: the confirmation and the question about the missing file; nothing more follows
    // the stop.
    EXPECT_EQ(z.Calls(TKind::Message).size(), 2u);
}

// A zip file whose update was cut short goes whole: each command that takes it from its name puts it back first,
// as selecting it does, so no journal stays behind under the old name. One that keeps a journal beside it (an
// update that cannot be put back, here in a read-only file; a group member's interrupted update, which the
// owner's open reports but does not follow; a file of the user's own in the journal's place) stays where it is,
// byte for byte with its journal, and the message says why and what to do.
TEST(ZipFileCommands, AZipWhoseUpdateWasInterruptedIsPutBackFirstOrLeft) {
    // One command of the main window, with the answers it needs pushed first and the path of the
    // zip file afterwards, relative to the fixture's folder.
    struct TCommand {
        const char* Done;
        std::function<void(TZipFiles&, const std::string& target)> Run;
        const char* Result;  // where the zip file is afterwards, below the test's folder
    };
    const TCommand commands[] = {
        {"copied",
         [](TZipFiles& z, const std::string& target) {
             z.Prompter.Push({TModalResult::mrOk, Q(target), {}, false});
             z.Form.mnuCopyZipFilesToNewLocationClick();
         },
         "target/a.zip"},
        {"moved",
         [](TZipFiles& z, const std::string& target) {
             z.Prompter.Push({TModalResult::mrOk, Q(target), {}, false});
             z.Form.mnuMoveZipFilesToNewLocationClick();
         },
         "target/a.zip"},
        {"moved to the trash",
         [](TZipFiles& z, const std::string&) {
             z.Prompter.Push(TModalResult::mrYes);
             z.Form.mnuDeleteSelectedZipFilesClick();
         },
         "data/Trash/files/a.zip"},
        {"renamed",
         [](TZipFiles& z, const std::string&) {
             WhenShown<TRenameFilesDialog>([](TRenameFilesDialog& d) {
                 d.edtNewFileName->setText("Trip");
                 d.edtStartingNumber->setValue(1);
                 d.edtMinimumDigits->setValue(1);
                 d.btnOk->click();
             });
             z.Prompter.Push(TModalResult::mrYes);
             z.Form.mnuRenameSelectedZipFilesClick();
         },
         "photos/Trip1.zip"},
    };
    // Numbers used only inside the forked child and in the expected message, which quotes user
    // 12345.
    constexpr uid_t Member = 12345;
    constexpr gid_t Group = 23456;
    struct TJournal {
        const char* Name;
        // Leaves a journal beside the zip file at path.
        std::function<void(TZipFiles&, const std::string& path)> Make;
        // The engine's part of the refusal, or "" when the zip file is put back and goes.
        std::function<QString(const QString& path, const QString& journal)> Refusal;
    };
    // Appended to both refusals where a foreign file sits in the journal's place.
    const QString keep = " Until the journal is gone, leave the archive where it is: a journal is looked for only "
                         "beside the archive, under its name.";
    // The first kind has no Refusal function; the loop below takes that to mean the zip file is
    // put back and the command goes through.
    const TJournal journals[] = {
        {"interrupted update", [](TZipFiles&, const std::string& path) { InterruptedDelete(path); }, {}},
        {"interrupted update of a read-only file",
         [](TZipFiles&, const std::string& path) {
             InterruptedDelete(path);
             // Write permission is taken away only after the interruption, so the journal exists
             // but the file cannot be put back.
             fs::permissions(path, fs::perms::owner_write, fs::perm_options::remove);
         },
         [](const QString& path, const QString& journal) {
             return "An update of the archive was interrupted. Its journal is \"" + journal +
                    "\" - Native error: 00068\nAn update of \"" + path + "\" was interrupted, and the journal \"" +
                    journal + "\" holds what puts it back. \"" + path +
                    "\" is a read-only file: make it writable, then open it again, which puts it back.";
         }},
        {"a group member's interrupted update",
         [](TZipFiles& z, const std::string& path) {
             // The test's folder opens to others, and the zip folder and file get group Group with
             // group write, so the member can update the file; the owner stays user 0, as the
             // message expects.
             ASSERT_EQ(::chmod(z.Dir.Path().c_str(), 0755), 0);
             ASSERT_EQ(::chown(z.FolderPath().c_str(), 0, Group), 0);
             ASSERT_EQ(::chmod(z.FolderPath().c_str(), 0775), 0);
             ASSERT_EQ(::chown(path.c_str(), 0, Group), 0);
             ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
             InterruptedDeleteAs(Member, Group, path);
         },
         [keep](const QString& path, const QString& journal) {
             return "A file that is not the archive's own journal stands in its place: \"" + journal +
                    "\" - Native error: 00075\nThe journal \"" + journal + "\" was not followed: it belongs to user "
                    "12345, not to the archive's owner (user 0). It was kept, and \"" + path + "\" was left as it is. "
                    "It belongs to user 12345: ask them about it. The archive can be changed once it is gone." + keep;
         }},
        {"a file of the user's own in the journal's place",
         [](TZipFiles&, const std::string& path) { WriteFile(pandrel::ZFJournalFileName(path), "my notes"); },
         [keep](const QString& path, const QString& journal) {
             return "A file that is not the archive's own journal stands in its place: \"" + journal +
                    "\" - Native error: 00075\nThe journal \"" + journal + "\" was not followed: it is not a journal of "
                    "this program. It was kept, and \"" + path + "\" was left as it is. Look at it and, when it is "
                    "not needed, move it away; the archive can then be changed." + keep;
         }},
    };
    // Four journal kinds, each with four commands: sixteen runs, each with a fresh fixture.
    for (const TJournal& j : journals)
    for (const TCommand& c : commands) {
        SCOPED_TRACE(std::string(c.Done) + ", " + j.Name);
        TZipFiles z;
        z.Pictures("a.zip", 3);
        const std::string path = z.ZipPath("a.zip");
        const std::string journal = pandrel::ZFJournalFileName(path);
        const std::string original = ReadFile(path);
        j.Make(z, path);
        // An ASSERT inside a Make function only leaves that function, so a fatal failure there is
        // checked here and ends the whole test.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(fs::exists(journal));
        const std::string zipBefore = ReadFile(path), journalBefore = ReadFile(journal);
        // The folder is listed only after the journal exists, so the list sees the file in its
        // interrupted state.
        z.OpenFolder();
        z.Global.sCurrentFolder = Q(z.FolderPath()) + "/";
        z.Check("a.zip");
        c.Run(z, z.Target());
        ASSERT_TRUE(WaitUntil([&] { return !z.Form.ZipFileList->Searching(); }));
        if (!j.Refusal) {
            // The interruption had changed the zip file, yet the result holds the original bytes:
            // it was put back before the command took it.
            EXPECT_FALSE(zipBefore == original);
            EXPECT_TRUE(ReadFile(z.Dir / c.Result) == original);
            EXPECT_FALSE(fs::exists(journal));
            // Nothing in the folder may have "pandrel-journal" in its name once the file is put
            // back.
            for (const auto& e : fs::directory_iterator(z.FolderPath()))
                EXPECT_EQ(e.path().string().find("pandrel-journal"), std::string::npos) << e.path();
            continue;
        }
        // When refused, the command makes nothing at the result path and leaves the zip file and
        // its journal byte for byte as they were.
        EXPECT_FALSE(fs::exists(z.Dir / c.Result));
        EXPECT_TRUE(ReadFile(path) == zipBefore);
        EXPECT_TRUE(ReadFile(journal) == journalBefore);
        const auto calls = z.Calls(TKind::Message);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().Caption, "Error");
        // The message names the command that was not done, then gives the engine's reason for the
        // journal kind.
        EXPECT_EQ(calls.back().Text, "\"" + Q(path) + "\" was not " + c.Done + ".\n" + j.Refusal(Q(path), Q(journal)));
        // Owner write is given back after the read-only case took it away; for the other cases it
        // was never taken.
        fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
    }
}
