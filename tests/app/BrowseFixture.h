// The main window on a folder of zip files made at test time, for the window tests: zip files written by
// Python's zipfile, the folder listed, a zip file clicked, and what the grid and the prompter show.
#pragma once

#include "AppTestUtil.h"
#include "TestImages.h"
#include "TestUtil.h"
#include "ZipFixture.h"
#include "app/ImageExifDialog.h"
#include "app/MainForm.h"
#include "app/TarvoGlobal.h"
#include "app/widgets/ScriptedPrompter.h"
#include "archive/ZFJournal.h"
#include "archive/ZipArchiver.h"

#include <QPixmap>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace pandrel::test {

using namespace pandrel::app;

struct TEntry {
    std::string Name;
    QByteArray Data;
    bool Hidden = false;
    bool Dir = false;
    bool BadCrc = false;
};

class TBrowse {
public:
    // With `prompter` the window asks through it (real dialogs, for tests that press keys in them), else through
    // the scripted Prompter.
    explicit TBrowse(TPrompter* prompter = nullptr)
        : Form{Global, prompter ? *prompter : Prompter, TMainFormOptions{.StartupDelayMs = 0, .StartFolder = {}}} {
        std::filesystem::create_directories(FolderPath());
        Form.resize(1000, 750);
        // The status bar learns the selected image's size, date and dimensions from the EXIF dialog.
        Form.Windows.ImageExifDialog = new TImageExifDialog(Global, Prompter, &Form);
    }

    std::string FolderPath() const { return (Dir.Path() / "photos").string(); }
    std::string ZipPath(const std::string& name) const { return FolderPath() + "/" + name; }

    // Writes a zip file with Python's zipfile.
    void Zip(const std::string& name, const std::vector<TEntry>& entries) {
        std::vector<TZipEntry> made;
        for (const TEntry& e : entries) {
            TZipEntry entry{e.Name, e.Data, e.BadCrc};
            entry.Hidden = e.Hidden;
            entry.Dir = e.Dir;
            made.push_back(entry);
        }
        MakeZip(Dir, ZipPath(name), made);
    }

    // A zip file of n coloured PNG pictures img00.png ... (red = index).
    void Pictures(const std::string& name, int n, QSize size = QSize(64, 48)) {
        std::vector<TEntry> entries;
        for (int i = 0; i < n; ++i) {
            char entry[32];
            std::snprintf(entry, sizeof entry, "img%02d.png", i);
            entries.push_back({entry, Encode(Coloured(i * 5, size), "png")});
        }
        Zip(name, entries);
    }

    // Lists the folder's zip files as the tree's change does.
    void OpenFolder() {
        Form.ZipFileList->Search(QString::fromStdString(FolderPath()));
        ASSERT_TRUE(WaitUntil([&] { return !Form.ZipFileList->Searching(); }));
    }

    // Clicks the zip file in the list.
    void Click(const std::string& name) {
        const int row = Form.ZipFileList->IndexOf(QString::fromStdString(ZipPath(name)));
        ASSERT_GE(row, 0) << name;
        Form.ZipFileList->SelectAndFocus(row);
        Form.LoadZipFile(false);
    }

    QStringList Captions() const {
        QStringList list;
        for (int i = 0; i < Form.ThumbnailViewer->ImageCount(); ++i) list << Form.ThumbnailViewer->ImageBottomText(i);
        return list;
    }
    QImage Thumbnail(int i) const {
        return Form.ThumbnailViewer->Model()->data(Form.ThumbnailViewer->Model()->index(i), Qt::DecorationRole)
            .value<QPixmap>()
            .toImage();
    }
    int CentreRed(int i) const {
        const QImage t = Thumbnail(i);
        return qRed(t.pixel(t.width() / 2, t.height() / 2));
    }
    std::vector<TScriptedPrompter::TCall> Calls(TScriptedPrompter::TKind kind) const {
        std::vector<TScriptedPrompter::TCall> out;
        for (const auto& c : Prompter.Calls())
            if (c.Kind == kind) out.push_back(c);
        return out;
    }

    TTempDir Dir;
    TarvoGlobal Global;
    TScriptedPrompter Prompter;
    TMainForm Form;
};

// Deletes the first picture ("img00.png") of a zip file in a child process that is killed once the file is cut,
// so the zip is left as an interrupted update leaves it.
inline void InterruptedDelete(const std::string& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        pandrel::ZFCommitHook = [](pandrel::TZFCommitStep step) {
            if (step == pandrel::TZFCommitStep::csCut) ::raise(SIGKILL);
        };
        pandrel::TZipArchiver zip;
        zip.SetFileName(path);
        zip.OpenArchive();
        zip.DeleteFiles("img00.png", pandrel::TZFSearchAttr::EveryItem);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
}

}  // namespace pandrel::test
