// The disc backup organizer: the packing plan as a table, the sizes and the preview, the checks before a start
// in their order, a run on sparse files with the CD size, a cancel after the first file, failed moves, zip files
// with a journal beside them, and the chosen folder kept in view in the tree.
#include "AppTestUtil.h"
#include "BrowseFixture.h"
#include "ModalDialog.h"
#include "TestUtil.h"
#include "app/DiscBackupOrganizerForm.h"
#include "app/DiscPacker.h"
#include "app/TarvoGlobal.h"
#include "app/widgets/ScriptedPrompter.h"
#include "app/widgets/Worker.h"
#include "archive/ZFJournal.h"

#include <QComboBox>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTreeView>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>

using namespace pandrel::app;
using namespace pandrel::test;
namespace fs = std::filesystem;

namespace {

using TKind = TScriptedPrompter::TKind;
constexpr std::int64_t MB = 1000000;

QString Q(const std::string& s) { return QString::fromStdString(s); }

struct TOrganizer {
    TOrganizer() : Data("XDG_DATA_HOME", Dir / "data") { fs::create_directories(Folder()); }
    std::string Folder() const { return Dir / "backup"; }
    // Sparse files of the given sizes: no disc space, whatever they claim.
    void Files(const std::vector<std::pair<std::string, std::int64_t>>& files) {
        for (const auto& [name, size] : files) {
            WriteFile(Folder() + "/" + name, "");
            fs::resize_file(Folder() + "/" + name, static_cast<std::uintmax_t>(size));
        }
        Form.SetDirectory(Q(Folder()));
    }
    void Select(const std::vector<std::string>& names) {
        for (const std::string& n : names) {
            const auto found = Form.FileListBox->findItems(Q(n), Qt::MatchExactly);
            ASSERT_EQ(found.size(), 1) << n;
            found[0]->setSelected(true);
        }
    }
    // What each folder of the folder holds now, folders and files by name.
    std::map<std::string, std::set<std::string>> Layout() const {
        std::map<std::string, std::set<std::string>> layout;
        for (const auto& e : fs::directory_iterator(Folder())) {
            if (!e.is_directory()) {
                layout["."].insert(e.path().filename().string());
                continue;
            }
            auto& files = layout[e.path().filename().string()];
            for (const auto& f : fs::directory_iterator(e.path())) files.insert(f.path().filename().string());
        }
        return layout;
    }
    std::vector<TScriptedPrompter::TCall> Messages() const {
        std::vector<TScriptedPrompter::TCall> out;
        for (const auto& c : Prompter.Calls())
            if (c.Kind == TKind::Message) out.push_back(c);
        return out;
    }

    TTempDir Dir;
    TEnv Data;
    TarvoGlobal Global;
    TScriptedPrompter Prompter;
    TDiscBackupOrganizerForm Form{Global, Prompter};
};

}  // namespace

TEST(DiscPacker, PlansAsTheRunFillsTheFolders) {
    const double cd = TargetFolderSize(0, 0, 0, 0);
    using V = std::vector<std::int64_t>;
    using N = std::vector<long long>;
    const struct {
        const char* what;
        V sizes;
        double max;
        long long start;
        std::set<long long> taken;
        N folders;
        std::vector<std::optional<long long>> folderOf;
    } cases[] = {
        {"exactly full, then one byte", V{350 * MB, 350 * MB, 1}, cd, 1, {}, N{1, 2}, {1, 1, 2}},
        {"first file too big, and one further on", V{800 * MB, 10, 900 * MB, 5}, cd, 1, {}, N{1, 2, 3, 4, 5}, {2, 3, 4, 5}},
        {"custom 0/0/0", V{5, 7, 0, 0}, TargetFolderSize(3, 0, 0, 0), 1, {}, N{1, 2, 3, 4}, {2, 3, 4, 4}},
        {"zero-byte files", V{0, 0, 0}, cd, 1, {}, N{1}, {1, 1, 1}},
        {"existing folder numbers", V{600 * MB, 200 * MB}, cd, 1, {1, 3}, N{2, 4}, {2, 4}},
        {"a file that is gone counts for nothing", V{600 * MB, -1, 100 * MB}, cd, 1, {}, N{1}, {1, std::nullopt, 1}},
        {"negative start", V{600 * MB, 200 * MB}, cd, -5, {}, N{-5, -4}, {-5, -4}},
        {"large start", V{1}, cd, 100000, {100000}, N{100001}, {100001}},
    };
    for (const auto& c : cases) {
        const TDiscPlan plan = PlanDiscFolders(c.sizes, c.max, c.start, [&](long long n) { return c.taken.count(n) > 0; });
        EXPECT_EQ(plan.Folders, c.folders) << c.what;
        EXPECT_EQ(plan.FolderOf, c.folderOf) << c.what;
    }
}

TEST(DiscBackupOrganizer, SizesAndThePreview) {
    const struct {
        int item, gb, mb, kb;
        double bytes;
    } sizes[] = {{0, 9, 9, 9, 700000000.0},
                 {1, 0, 0, 0, 4700000000.0},
                 {2, 0, 0, 0, 25000000000.0},
                 {3, 1, 2, 3, 1073741824.0 + 2 * 1048576.0 + 3 * 1024.0},
                 {7, 0, 999, 0, 999 * 1048576.0}};
    for (const auto& s : sizes) EXPECT_EQ(TargetFolderSize(s.item, s.gb, s.mb, s.kb), s.bytes) << s.item;

    TOrganizer o;
    TDiscBackupOrganizerForm& f = o.Form;
    EXPECT_EQ(f.windowTitle(), "Disc Backup Organizer");
    EXPECT_EQ(f.cboFolderSize->currentText(), "Standard CD - 700 MB");
    EXPECT_EQ(f.lblTargetFolderSize->text(), "Target folder size: " + QLocale().toString(700000000LL) + " bytes");
    EXPECT_FALSE(f.edtGB->isEnabled());
    EXPECT_EQ(f.lblPreviewFolderName->text(), "DISC_FOLDER_1");

    f.cboFolderSize->setCurrentIndex(1);
    EXPECT_EQ(std::make_tuple(f.edtGB->value(), f.edtMB->value(), f.edtKB->value()), std::make_tuple(4, 700, 0));
    EXPECT_EQ(f.lblTargetFolderSize->text(), "Target folder size: " + QLocale().toString(4700000000LL) + " bytes");
    // Custom: the label follows the spin edits as they change.
    f.cboFolderSize->setCurrentIndex(3);
    EXPECT_TRUE(f.edtGB->isEnabled());
    EXPECT_EQ(f.lblTargetFolderSize->text(), "Target folder size: " + QLocale().toString(0LL) + " bytes");
    f.edtGB->setValue(1);
    f.edtKB->setValue(2);
    EXPECT_EQ(f.lblTargetFolderSize->text(), "Target folder size: " + QLocale().toString(1073743872LL) + " bytes");
    EXPECT_EQ(f.GetTargetFolderSize(), 1073743872.0);

    // Any start number; blanks alone preview nothing; a typed "?" is refused, a pasted one removed.
    for (int start : {-5, 100000}) {
        f.edtStartAt->setValue(start);
        EXPECT_EQ(f.edtStartAt->value(), start);
        EXPECT_EQ(f.lblPreviewFolderName->text(), "DISC_FOLDER_" + QString::number(start));
    }
    f.edtBaseDirectory->setText("   ");
    EXPECT_EQ(f.lblPreviewFolderName->text(), "Preview Folder Name");
    f.edtBaseDirectory->setText(" A");
    QTest::keyClicks(f.edtBaseDirectory, "?");
    EXPECT_EQ(f.edtBaseDirectory->text(), " A");
    ASSERT_EQ(o.Messages().size(), 1u);
    EXPECT_EQ(o.Messages()[0].Text, "? cannot be used in a file or folder name.");
    EXPECT_EQ(o.Messages()[0].Caption, "Error");
    f.edtBaseDirectory->setText("../x?");
    EXPECT_EQ(f.edtBaseDirectory->text(), "..x");
    EXPECT_EQ(f.lblPreviewFolderName->text(), "..x100000");
}

TEST(DiscBackupOrganizer, ChecksBeforeAStartInTheirOrder) {
    TOrganizer o;
    TDiscBackupOrganizerForm& f = o.Form;
    auto only = [&](const QString& caption, const QString& text) {
        const auto m = o.Messages();
        ASSERT_EQ(m.size(), 1u) << text.toStdString();
        EXPECT_EQ(m[0].Caption, caption);
        EXPECT_EQ(m[0].Text, text);
        o.Prompter.Clear();
    };
    // A system folder itself is refused, a folder below it is not.
    f.SetDirectory("/etc");
    f.btnStartClick();
    only("Error", "Cannot organize files in the \"/etc\" folder.");
    fs::create_directories(o.Dir / "data/fonts/mine");
    f.SetDirectory(Q(o.Dir / "data/fonts"));
    f.btnStartClick();
    only("Error", "Cannot organize files in the \"" + Q(o.Dir / "data/fonts") + "\" folder.");
    f.SetDirectory(Q(o.Dir / "data/fonts/mine"));
    f.btnStartClick();
    only("Information", "Select the files that are to be organized.");

    // Then: a read-only folder, an empty base name, no file chosen. A file of the user's named chk.tmp does not
    // make the folder read-only, and stays as it is.
    o.Files({{"a.zip", 10}});
    WriteFile(o.Folder() + "/chk.tmp", "mine");
    fs::permissions(o.Folder(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    f.btnStartClick();
    only("Error", "Files cannot be moved on \"" + Q(o.Folder()) + "\". This is a read-only directory.");
    fs::permissions(o.Folder(), fs::perms::owner_write, fs::perm_options::add);
    f.edtBaseDirectory->setText("  ");
    f.btnStartClick();
    only("Information", "Enter a base name for the folders to be created.");
    f.edtBaseDirectory->setText("DISC_");
    f.btnStartClick();
    only("Information", "Select the files that are to be organized.");
    EXPECT_EQ(ReadFile(o.Folder() + "/chk.tmp"), "mine");
    fs::remove(o.Folder() + "/chk.tmp");

    // A name that reached the field past the cleaning is checked again; then the two questions, No at the
    // second ends the start.
    o.Select({"a.zip"});
    {
        const QSignalBlocker block(f.edtBaseDirectory);
        f.edtBaseDirectory->setText("../x");
    }
    f.btnStartClick();
    only("Error", "/ cannot be used in a file or folder name.");
    f.edtBaseDirectory->setText("DISC_");
    o.Prompter.Push(TModalResult::mrYes);
    o.Prompter.Push(TModalResult::mrNo);
    f.btnStartClick();
    const auto m = o.Messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].Text, "Are you certain that you have not selected any operating system or program files that might "
                         "cause your operating system or applications to malfunction or stop working?");
    EXPECT_EQ(m[1].Text, "Are you certain that you have specified the correct disc backup folder size?");
    EXPECT_EQ(m[1].Caption, "Confirmation");
    EXPECT_EQ(m[1].Buttons, unsigned(mbYes | mbNo));
    EXPECT_EQ(o.Layout(), (std::map<std::string, std::set<std::string>>{{".", {"a.zip"}}}));
    EXPECT_FALSE(fs::exists(o.Dir / "x1"));
}

TEST(DiscBackupOrganizer, RunOnSparseFilesWithTheCdSize) {
    TOrganizer o;
    fs::create_directories(o.Folder() + "/DISC_FOLDER_1");  // taken: the run starts at 2
    o.Files({{"c.zip", 1}, {"a.zip", 400 * MB}, {"B.zip", 300 * MB}, {"d.zip", 701 * MB}, {"e.zip", 100 * MB},
             {"left.zip", 5}});
    o.Select({"e.zip", "c.zip", "a.zip", "B.zip", "d.zip"});
    o.Prompter.Push(TModalResult::mrYes);
    o.Prompter.Push(TModalResult::mrYes);
    o.Form.btnStartClick();
    // In name order a, B (exactly full), c, d (too big for what c left), e.
    EXPECT_EQ(o.Layout(), (std::map<std::string, std::set<std::string>>{{".", {"left.zip"}},
                                                                         {"DISC_FOLDER_1", {}},
                                                                         {"DISC_FOLDER_2", {"B.zip", "a.zip"}},
                                                                         {"DISC_FOLDER_3", {"c.zip"}},
                                                                         {"DISC_FOLDER_4", {"d.zip"}},
                                                                         {"DISC_FOLDER_5", {"e.zip"}}}));
    EXPECT_EQ(fs::file_size(o.Folder() + "/DISC_FOLDER_4/d.zip"), std::uintmax_t(701 * MB));
    const auto m = o.Messages();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[2].Text, "All Done!");
    EXPECT_EQ(o.Form.BackupReadyThread->Dialog().Caption(), "Moving Files");
    EXPECT_EQ(o.Form.BackupReadyThread->Dialog().InfoText(), "Processing: e.zip");
    // The moved files leave the list; the folders appear in the tree.
    EXPECT_EQ(o.Form.FileListBox->count(), 1);
}

TEST(DiscBackupOrganizer, CancelAfterTheFirstOfTenFiles) {
    TOrganizer o;
    std::vector<std::pair<std::string, std::int64_t>> files;
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) {
        files.push_back({"f" + std::to_string(i) + ".zip", 1000});
        names.push_back(files.back().first);
    }
    o.Files(files);
    o.Select(names);
    o.Form.OnFileDone = [&](int index) {
        // Cancel is pressed on the window while the worker waits, before its next file.
        if (index == 0) TWorker::Synchronize([&] { o.Form.BackupReadyThread->Dialog().CancelButton()->click(); });
    };
    o.Prompter.Push(TModalResult::mrYes);
    o.Prompter.Push(TModalResult::mrYes);
    o.Form.btnStartClick();
    o.Form.OnFileDone = nullptr;
    const auto layout = o.Layout();
    EXPECT_EQ(layout.at("DISC_FOLDER_1"), std::set<std::string>{"f0.zip"});
    EXPECT_EQ(layout.at(".").size(), 9u);
    EXPECT_EQ(o.Messages().size(), 2u);  // the two questions, no "All Done!"
    EXPECT_EQ(o.Form.FilesMoved(), 1);
}

TEST(DiscBackupOrganizer, FailedMovesAreCountedAndNothingIsReplaced) {
    TOrganizer o;
    o.Files({{"a.zip", 10}, {"b.zip", 20}, {"gone.zip", 30}});
    o.Select({"a.zip", "b.zip", "gone.zip"});
    fs::remove(o.Folder() + "/gone.zip");
    o.Prompter.Push(TModalResult::mrYes);
    o.Prompter.Push(TModalResult::mrYes);
    o.Form.btnStartClick();
    EXPECT_EQ(o.Layout(), (std::map<std::string, std::set<std::string>>{{"DISC_FOLDER_1", {"a.zip", "b.zip"}}}));
    const auto m = o.Messages();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[2].Caption, "Error");
    EXPECT_EQ(m[2].Text, "2 of 3 files were moved. These files could not be moved:\n\"gone.zip\" cannot be found.");
}

// A zip file's journal lies beside it under its name and would not go with it. An update that was cut short is
// put back before the file moves; a file that keeps a journal which was not followed (here a file of the
// user's own in the journal's place) stays where it is with that journal, both as they were, and the final
// message names it with the engine's reason. The others go on.
TEST(DiscBackupOrganizer, AZipWithAJournalBesideItIsPutBackFirstOrStays) {
    TOrganizer o;
    for (const char* name : {"a.zip", "b.zip", "c.zip"})
        MakeZip(o.Dir, o.Folder() + "/" + name,
                {{"img00.png", QByteArray(2000, 'x')}, {"img01.png", QByteArray(3000, 'y')}, {"notes.txt", "kept"}});
    const std::string cut = o.Folder() + "/a.zip", kept = o.Folder() + "/b.zip";
    const std::string original = ReadFile(cut);
    InterruptedDelete(cut);
    ASSERT_TRUE(fs::exists(pandrel::ZFJournalFileName(cut)));
    ASSERT_FALSE(ReadFile(cut) == original);
    const std::string journal = pandrel::ZFJournalFileName(kept);
    WriteFile(journal, "my notes");
    const std::string keptBefore = ReadFile(kept);
    o.Form.SetDirectory(Q(o.Folder()));
    o.Select({"a.zip", "b.zip", "c.zip"});
    o.Prompter.Push(TModalResult::mrYes);
    o.Prompter.Push(TModalResult::mrYes);
    o.Form.btnStartClick();

    EXPECT_EQ(o.Layout(), (std::map<std::string, std::set<std::string>>{
                              {".", {"b.zip", fs::path(journal).filename().string()}},
                              {"DISC_FOLDER_1", {"a.zip", "c.zip"}}}));
    EXPECT_TRUE(ReadFile(o.Folder() + "/DISC_FOLDER_1/a.zip") == original);
    EXPECT_TRUE(ReadFile(kept) == keptBefore);
    EXPECT_EQ(ReadFile(journal), "my notes");
    EXPECT_EQ(o.Form.FilesMoved(), 2);
    const auto m = o.Messages();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[2].Caption, "Error");
    const QString heading = "2 of 3 files were moved. These files could not be moved:\n\"b.zip\" stays where it is.\n";
    EXPECT_TRUE(m[2].Text.startsWith(heading)) << m[2].Text.toStdString();
    for (const QString& part : {"\"" + Q(journal) + "\" - Native error: 00075\n",
                                QStringLiteral(" Until the journal is gone, leave the archive where it is: a journal is "
                                               "looked for only beside the archive, under its name.")})
        EXPECT_TRUE(m[2].Text.contains(part)) << m[2].Text.toStdString();
}

// The chosen folder is selected and in view once the window is up, however late the tree learns of the folders
// around it (it reads them in the background and sorts them once they have come), and it stays in view while
// folders before it come and go, until the user takes the tree over. Here it lies deep down, after many folders
// at each level.
TEST(DiscBackupOrganizer, TheChosenFolderIsInViewWhenItOpensUntilTheUserTakesTheTreeOver) {
    TOrganizer o;
    TDiscBackupOrganizerForm& f = o.Form;
    fs::path chosen = o.Dir.Path();
    for (int level = 0; level < 4; ++level) {
        for (int i = 0; i < 80; ++i) fs::create_directories(chosen / ("f" + std::to_string(100 + i)));
        chosen /= "zz";
    }
    fs::create_directories(chosen);
    const fs::path parent = chosen.parent_path();
    auto folders = [](const fs::path& p) {
        return static_cast<int>(std::count_if(fs::directory_iterator(p), fs::directory_iterator(),
                                              [](const fs::directory_entry& e) { return e.is_directory(); }));
    };
    // The tree shows what the disk holds: each level read and sorted, "zz" after the folders beside it.
    auto settled = [&](const QFileSystemModel& model) {
        const bool done = WaitUntil([&] {
            for (fs::path p = chosen; p != o.Dir.Path(); p = p.parent_path()) {
                const QModelIndex index = model.index(Q(p.string()));
                if (!index.isValid() || index.row() != folders(p.parent_path()) - 1 ||
                    model.rowCount(index.parent()) != folders(p.parent_path()))
                    return false;
            }
            return true;
        });
        QTest::qWait(100);  // and what the tree does once it has
        return done;
    };
    auto inView = [&](const QTreeView& tree, const QModelIndex& index) {
        return tree.viewport()->rect().contains(tree.visualRect(index));
    };

    // Opened as the main window opens it: the folder is chosen, then the window is shown.
    f.SetDirectory(Q(chosen));
    WhenShown<TDiscBackupOrganizerForm>([&](TDiscBackupOrganizerForm& d) {
        QTreeView& tree = *d.DirectoryListBox;
        const auto& model = static_cast<const QFileSystemModel&>(*tree.model());
        // Taken as it stands each time: the folders around it move it.
        auto index = [&] { return model.index(Q(chosen.string())); };
        EXPECT_TRUE(settled(model));
        EXPECT_EQ(tree.currentIndex(), index());
        EXPECT_TRUE(inView(tree, index())) << tree.visualRect(index()).y();

        // The 80 folders before it go: it moves up by as many rows, and is brought back into view.
        for (int i = 0; i < 80; ++i) fs::remove(parent / ("f" + std::to_string(100 + i)));
        EXPECT_TRUE(settled(model));
        EXPECT_TRUE(inView(tree, index())) << tree.visualRect(index()).y();

        // Once the user has scrolled the tree, folders that come do not move it back.
        tree.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
        const int scrolled = tree.verticalScrollBar()->value();
        for (int i = 0; i < 80; ++i) fs::create_directories(parent / ("a" + std::to_string(100 + i)));
        EXPECT_TRUE(settled(model));
        EXPECT_EQ(tree.verticalScrollBar()->value(), scrolled);
        EXPECT_FALSE(inView(tree, index()));
        EXPECT_EQ(tree.currentIndex(), index());
        d.reject();
    });
    f.exec();
    EXPECT_EQ(f.Directory(), Q(chosen.string()));
}
