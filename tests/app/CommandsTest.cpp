// The main window's remaining commands: the wallpaper with a recording back end and an injected screen, the
// GNOME back end against a recording gsettings, help and the about box, the refresh, the folder label, and
// the disc backup organizer's hand-off.
#include "BrowseFixture.h"
#include "ModalDialog.h"
#include "app/AboutDialog.h"
#include "app/DiscBackupOrganizerForm.h"
#include "app/widgets/PathLabel.h"
#include "app/widgets/Wallpaper.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <filesystem>
#include <gtest/gtest.h>

using namespace pandrel::test;
namespace fs = std::filesystem;

namespace {

using TKind = TScriptedPrompter::TKind;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Records what the window asked of the desktop; the picture is read when it is applied, as a desktop reads it.
class TRecordingWallpaper : public TWallpaperBackend {
public:
    QString Name() const override { return QStringLiteral("Recorder"); }
    bool Apply(const QString& file, QString* error) override {
        Files << file;
        Pictures.push_back(QImage(file));
        if (Fail && error) *error = QStringLiteral("the desktop said no");
        return !Fail;
    }
    bool Remove(QString*) override {
        ++Removed;
        return true;
    }
    QStringList Files;
    std::vector<QImage> Pictures;
    int Removed = 0;
    bool Fail = false;
};

// The window on a folder of zip files, with the data and temporary folders inside the test's folder.
struct TCommands : TBrowse {
    TCommands() : Data("XDG_DATA_HOME", Dir / "data"), Tmp("TMPDIR", Dir / "tmp") {
        fs::create_directories(Dir / "tmp");
        auto recorder = std::make_unique<TRecordingWallpaper>();
        Wallpaper = recorder.get();
        Form.WallpaperBackend = std::move(recorder);
        Form.ScreenSize = [] { return QSize(1920, 1080); };
        Form.OpenUrl = [this](const QUrl& url) {
            Opened << url;
            return true;
        };
    }
    // Makes the picture entry current, as selecting its thumbnail does.
    void Current(const std::string& zip, const std::string& entry) {
        Global.sCurrentZipFile = Q(ZipPath(zip));
        Global.sCurrentImage = Q(entry);
    }
    std::vector<std::string> WallpaperFiles() const {
        std::vector<std::string> names;
        if (fs::exists(Dir / "data/Pandrel"))
            for (const auto& e : fs::directory_iterator(Dir / "data/Pandrel")) names.push_back(e.path().filename().string());
        return names;
    }
    TEnv Data, Tmp;
    TRecordingWallpaper* Wallpaper = nullptr;
    QList<QUrl> Opened;
};

// A stand-in for a desktop's settings tool, first on PATH: it writes its arguments, one per line and a blank
// line after each call, to a log, prints `output`, and ends with the status in the file beside it.
struct TFakeTool {
    TFakeTool(const TTempDir& dir, const std::string& name, int status, const std::string& output = {})
        : Bin(dir / "bin"), Log(dir / (name + ".log")), Path("PATH", Bin + ":" + qEnvironmentVariable("PATH").toStdString()) {
        fs::create_directories(Bin);
        fs::remove(Log);
        WriteFile(Bin + "/" + name, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> " + ShellQuote(Log) +
                                        "\necho >> " + ShellQuote(Log) + "\nprintf '%s' " + ShellQuote(output) +
                                        "\necho 'refused by the test' >&2\nexit " + std::to_string(status) + "\n");
        fs::permissions(Bin + "/" + name, fs::perms::owner_all);
    }
    // The calls, each as its arguments joined by blanks.
    std::vector<std::string> Calls() const {
        std::vector<std::string> calls;
        std::string current;
        std::istringstream in(ReadFile(Log));
        for (std::string line; std::getline(in, line);) {
            if (line.empty()) {
                calls.push_back(current);
                current.clear();
            } else {
                current += (current.empty() ? "" : " ") + line;
            }
        }
        return calls;
    }
    std::string Bin, Log;
    TEnv Path;
};

// The keys of GNOME 42's background schema that the wallpaper touches.
const std::string kGnome42Keys = "picture-options\npicture-uri\npicture-uri-dark\n";

// A text as gsettings's value argument quotes it.
std::string VariantText(const std::string& s) { return "'" + s + "'"; }

}  // namespace

TEST(Wallpaper, FittedToTheScreenKeptInTheDataFolderAndNothingInTheTemporaryOne) {
    TCommands c;
    c.Zip("photos.zip", {{"big.png", Encode(Coloured(90, QSize(4000, 3000)), "png")},
                         {"small.png", Encode(Coloured(40, QSize(800, 600)), "png")}});
    WriteFile(c.ZipPath("broken.zip"), "no zip");

    c.Current("photos.zip", "big.png");
    c.Form.EnableImageCommands(true);  // as selecting the thumbnail does
    c.Form.mnuSetDesktopWallPaper_3->trigger();
    ASSERT_EQ(c.Wallpaper->Files.size(), 1);
    EXPECT_EQ(c.Wallpaper->Pictures[0].size(), QSize(1920, 1080));
    EXPECT_EQ(qRed(c.Wallpaper->Pictures[0].pixel(960, 540)), 90);
    EXPECT_TRUE(c.Wallpaper->Files[0].startsWith(Q(c.Dir / "data/Pandrel/pandrelwp-")));
    EXPECT_TRUE(c.Wallpaper->Files[0].endsWith(".bmp"));

    // A smaller picture keeps its size; its file has a new name, and the one shown before is gone.
    c.Current("photos.zip", "small.png");
    c.Form.mnuSetDesktopWallPaper_3Click();
    ASSERT_EQ(c.Wallpaper->Files.size(), 2);
    EXPECT_EQ(c.Wallpaper->Pictures[1].size(), QSize(800, 600));
    EXPECT_NE(c.Wallpaper->Files[1], c.Wallpaper->Files[0]);
    EXPECT_EQ(c.WallpaperFiles(), std::vector<std::string>{QFileInfo(c.Wallpaper->Files[1]).fileName().toStdString()});
    EXPECT_TRUE(fs::is_empty(c.Dir / "tmp"));
    EXPECT_TRUE(c.Prompter.Calls().empty());

    // Nothing to do without a current image; a file that is no zip says nothing and changes nothing.
    c.Current("broken.zip", "big.png");
    c.Form.mnuSetDesktopWallPaper_3Click();
    c.Current("photos.zip", "");
    c.Form.mnuSetDesktopWallPaper_3Click();
    EXPECT_EQ(c.Wallpaper->Files.size(), 2);
    EXPECT_TRUE(c.Prompter.Calls().empty());

    // A desktop that refuses: the error is shown, and no file goes (the desktop may have taken part of the
    // settings); the wallpaper shown before stays.
    c.Wallpaper->Fail = true;
    c.Current("photos.zip", "big.png");
    c.Form.mnuSetDesktopWallPaper_3Click();
    ASSERT_EQ(c.Calls(TKind::Message).size(), 1u);
    EXPECT_EQ(c.Calls(TKind::Message)[0].Text, "The wallpaper could not be set:\nthe desktop said no");
    EXPECT_EQ(c.Calls(TKind::Message)[0].Icon, TMsgIcon::Error);
    EXPECT_EQ(c.WallpaperFiles().size(), 2u);

    c.Form.mnuRemoveDesktopWallPaper_3->trigger();
    EXPECT_EQ(c.Wallpaper->Removed, 1);

    // A desktop the program does not know: said so, nothing written.
    c.Form.WallpaperBackend.reset();
    c.Prompter.Clear();
    c.Form.mnuSetDesktopWallPaper_3Click();
    ASSERT_EQ(c.Prompter.Calls().size(), 1u);
    EXPECT_EQ(c.Prompter.Calls()[0].Caption, "Information");
    EXPECT_EQ(c.WallpaperFiles().size(), 2u);
}

TEST(Wallpaper, DesktopsByTheirNames) {
    const struct {
        const char* desktop;
        const char* name;  // null: not known
    } cases[] = {{"GNOME", "GNOME"},     {"ubuntu:GNOME", "GNOME"}, {"Budgie:GNOME", "GNOME"}, {"Unity", "GNOME"},
                 {"X-Cinnamon", "Cinnamon"}, {"MATE", "MATE"},      {"XFCE", "Xfce"},          {"KDE", "KDE Plasma"},
                 {"LXQt", nullptr},      {"", nullptr}};
    for (const auto& c : cases) {
        const auto backend = TCommandWallpaper::ForDesktop(c.desktop);
        if (!c.name) {
            EXPECT_EQ(backend, nullptr) << c.desktop;
            continue;
        }
        ASSERT_NE(backend, nullptr) << c.desktop;
        EXPECT_EQ(backend->Name(), c.name);
    }
}

TEST(Wallpaper, GnomeBackEndRunsGsettingsAndReportsItsFailure) {
    TTempDir dir;
    const std::string picture = dir / "it's here.bmp";
    {
        TFakeTool gsettings(dir, "gsettings", 0, kGnome42Keys);
        auto gnome = TCommandWallpaper::ForDesktop("ubuntu:GNOME");
        QString error;
        ASSERT_TRUE(gnome->Apply(Q(picture), &error)) << error.toStdString();
        const std::string uri = "'file://" + (dir / "") + "it\\'s%20here.bmp'";
        EXPECT_EQ(gsettings.Calls(), (std::vector<std::string>{
                                         "list-keys org.gnome.desktop.background",
                                         "set org.gnome.desktop.background picture-uri " + uri,
                                         "set org.gnome.desktop.background picture-uri-dark " + uri,
                                         "set org.gnome.desktop.background picture-options 'centered'"}));
        ASSERT_TRUE(gnome->Remove(&error));
        EXPECT_EQ(gsettings.Calls().back(), "set org.gnome.desktop.background picture-options 'none'");
    }

    // A gsettings that fails: reported with what it said, and the window shows it as an error.
    TFakeTool failing(dir, "gsettings", 1);
    auto gnome = TCommandWallpaper::ForDesktop("GNOME");
    QString error;
    EXPECT_FALSE(gnome->Apply(Q(picture), &error));
    EXPECT_EQ(error, "\"gsettings\" failed (exit status 1): refused by the test");
    EXPECT_EQ(failing.Calls().size(), 1u);  // nothing after the first refusal

    TCommands c;
    c.Zip("photos.zip", {{"small.png", Encode(Coloured(40, QSize(80, 60)), "png")}});
    c.Form.WallpaperBackend = TCommandWallpaper::ForDesktop("GNOME");
    c.Current("photos.zip", "small.png");
    c.Form.mnuSetDesktopWallPaper_3Click();
    ASSERT_EQ(c.Calls(TKind::Message).size(), 1u);
    EXPECT_EQ(c.Calls(TKind::Message)[0].Text,
              "The wallpaper could not be set:\n\"gsettings\" failed (exit status 1): refused by the test");
    EXPECT_EQ(c.WallpaperFiles().size(), 1u);  // the desktop may show it: kept until the next one is in place

    // No such command at all.
    TEnv nowhere("PATH", dir / "empty");
    EXPECT_FALSE(gnome->Apply(Q(picture), &error));
    EXPECT_TRUE(error.startsWith("\"gsettings\" cannot be run")) << error.toStdString();
}

TEST(Wallpaper, GnomeWithoutADarkPictureSetsTheKeysItHasAndRemovesTheOldPictureOnceTheNewIsShown) {
    TCommands c;
    c.Zip("photos.zip", {{"one.png", Encode(Coloured(40, QSize(80, 60)), "png")},
                         {"two.png", Encode(Coloured(50, QSize(80, 60)), "png")}});
    // GNOME 41's schema: no "picture-uri-dark".
    TFakeTool gsettings(c.Dir, "gsettings", 0, "color-shading-type\npicture-opacity\npicture-options\npicture-uri\n");
    c.Form.WallpaperBackend = TCommandWallpaper::ForDesktop("GNOME");
    std::vector<std::string> shown;
    for (const char* entry : {"one.png", "two.png"}) {
        c.Current("photos.zip", entry);
        c.Form.mnuSetDesktopWallPaper_3Click();
        ASSERT_EQ(c.WallpaperFiles().size(), 1u) << entry;
        shown.push_back((c.Dir / "data/Pandrel/") + c.WallpaperFiles()[0]);
    }
    EXPECT_TRUE(c.Prompter.Calls().empty());
    EXPECT_NE(shown[0], shown[1]);
    std::vector<std::string> expected;
    for (const std::string& file : shown) {
        expected.push_back("list-keys org.gnome.desktop.background");
        expected.push_back("set org.gnome.desktop.background picture-uri " +
                           VariantText(QUrl::fromLocalFile(Q(file)).toString(QUrl::FullyEncoded).toStdString()));
        expected.push_back("set org.gnome.desktop.background picture-options 'centered'");
    }
    EXPECT_EQ(gsettings.Calls(), expected);
}

TEST(HelpAndAbout, GuidePagesAndTheAboutBox) {
    TCommands c;
    // The guide lies next to the program; this one only while the test runs.
    const std::string guide = QCoreApplication::applicationDirPath().toStdString() + "/Pandrel User Guide.pdf";
    ASSERT_FALSE(fs::exists(guide));
    c.Form.mnuViewUserGuide->trigger();
    const auto said = c.Prompter.Calls();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].Caption, "Information");
    EXPECT_EQ(said[0].Icon, TMsgIcon::Information);
    EXPECT_EQ(said[0].Text, "The user guide is not installed. It was looked for as \"" + Q(guide) + "\".");
    EXPECT_TRUE(c.Opened.isEmpty());
    c.Prompter.Clear();
    {
        struct TRemove {
            std::string Path;
            ~TRemove() { fs::remove(Path); }
        } remove{guide};
        WriteFile(guide, "%PDF-1.4\n");
        c.Form.mnuViewUserGuide->trigger();
    }
    c.Form.mnuGetOnlineSupport->trigger();
    c.Form.mnuTarvoHomePage->trigger();
    ASSERT_EQ(c.Opened.size(), 3);
    EXPECT_EQ(c.Opened[0], QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + "/Pandrel User Guide.pdf"));
    EXPECT_EQ(c.Opened[1].scheme(), "https");
    EXPECT_EQ(c.Opened[2].scheme(), "https");
    EXPECT_TRUE(c.Prompter.Calls().empty());

    // The about box: its caption, size and version; a link goes to the desktop; OK closes it.
    WhenShown<TAboutDialog>([](TAboutDialog& about) {
        EXPECT_EQ(about.windowTitle(), "About Pandrel");
        EXPECT_EQ(about.size(), QSize(500, 355));
        EXPECT_EQ(about.ProductLabel->text(), "Pandrel™");
        EXPECT_EQ(about.VersionLabel->text(), "Version: " PANDREL_VERSION);
        EXPECT_EQ(about.Picture->pixmap().size(), QSize(137, 137));
        about.lblAcknowledgementsLinkClick("https://www.qt.io/");
        about.btnOk->click();
    });
    c.Form.mnuAboutTarvo->trigger();
    ASSERT_EQ(c.Opened.size(), 4);
    EXPECT_EQ(c.Opened[3], QUrl("https://www.qt.io/"));
    ASSERT_NE(c.Form.Windows.AboutDialog, nullptr);
    EXPECT_FALSE(c.Form.Windows.AboutDialog->isVisible());
    c.Form.Windows.AboutDialog->FormCreate(QString());
    EXPECT_EQ(c.Form.Windows.AboutDialog->VersionLabel->text(), "Version: Value Not Available");
}

TEST(MainFormCommands, RefreshAndTheFolderLabel) {
    TCommands c;
    c.Zip("a.zip", {{"a.txt", "A"}});
    c.OpenFolder();
    c.Global.sCurrentFolder = Q(c.FolderPath()) + "/";
    c.Zip("b.zip", {{"b.txt", "B"}});
    c.Form.btnRefreshDirectory->click();
    ASSERT_TRUE(WaitUntil([&] { return !c.Form.ZipFileList->Searching(); }));
    EXPECT_EQ(c.Form.ZipFileList->Count(), 2);

    // An empty current folder clears the views and starts no search.
    c.Global.sCurrentFolder.clear();
    c.Form.btnRefreshDirectoryClick();
    EXPECT_FALSE(c.Form.ZipFileList->Searching());
    EXPECT_EQ(c.Form.ZipFileList->Count(), 0);
    EXPECT_EQ(c.Form.lblTotalZipFiles->text(), "Total Files: 0");

    c.Global.sCurrentFolder = Q(c.FolderPath()) + "/";
    c.Form.show();
    c.Form.resize(1200, 750);
    QCoreApplication::processEvents();
    c.Form.DirectoryPanel->resize(300, c.Form.DirectoryPanel->height());
    EXPECT_EQ(c.Form.lblSelectedFolder->width(), 300 - (c.Form.RefreshButtonPanel->width() + 10));
    EXPECT_EQ(c.Form.lblSelectedFolder->Caption(), c.Global.sCurrentFolder);
    EXPECT_EQ(c.Form.lblSelectedFolder->Hint(), c.Global.sCurrentFolder);
}

// Each opening starts on the folder the browser shows (the zip files the user is looking at), whatever folder the
// organizer was left on; with no folder browsed it stays where it was.
TEST(MainFormCommands, OrganizerOpensOnTheFolderTheBrowserShows) {
    TCommands c;
    c.Pictures("a.zip", 1);
    fs::create_directories(c.Dir / "other");
    WriteFile(c.Dir / "other/b.zip", "not read");
    c.Form.Windows.DiscBackupOrganizerForm = new TDiscBackupOrganizerForm(c.Global, c.Prompter, &c.Form);
    const struct {
        QString Browsed;
        QString Shown;
        QStringList Files;
    } openings[] = {
        {Q(c.FolderPath()) + "/", Q(c.FolderPath()), {"a.zip"}},
        {Q(c.Dir / "other") + "/", Q(c.Dir / "other"), {"b.zip"}},
        {QString(), Q(c.Dir / "other"), {"b.zip"}},
    };
    for (const auto& o : openings) {
        SCOPED_TRACE(o.Browsed.toStdString());
        c.Global.sCurrentFolder = o.Browsed;
        QString shown;
        QStringList files;
        WhenShown<TDiscBackupOrganizerForm>([&](TDiscBackupOrganizerForm& d) {
            shown = d.Directory();
            for (int i = 0; i < d.FileListBox->count(); ++i) files << d.FileListBox->item(i)->text();
            d.reject();
        });
        c.Form.mnuDiscBackupReadyOrganizerClick();
        EXPECT_EQ(shown, o.Shown);
        EXPECT_EQ(files, o.Files);
    }
}

TEST(MainFormCommands, OrganizerHandOffListsTheFolderAnewOnlyWhenItsZipFilesChanged) {
    TCommands c;
    c.Pictures("a.zip", 2);
    c.Pictures("b.zip", 1);
    c.OpenFolder();
    c.Global.sCurrentFolder = Q(c.FolderPath()) + "/";
    c.Click("a.zip");
    ASSERT_EQ(c.Global.sCurrentZipFile, Q(c.ZipPath("a.zip")));
    c.Form.Windows.DiscBackupOrganizerForm = new TDiscBackupOrganizerForm(c.Global, c.Prompter, &c.Form);

    // Closed without moving anything: the list and the current zip file stay.
    WhenShown<TDiscBackupOrganizerForm>([](TDiscBackupOrganizerForm& d) { d.reject(); });
    c.Form.mnuDiscBackupReadyOrganizer->trigger();
    EXPECT_EQ(c.Global.sCurrentZipFile, Q(c.ZipPath("a.zip")));
    EXPECT_EQ(c.Form.ThumbnailViewer->ImageCount(), 2);
    EXPECT_FALSE(c.Form.ZipFileList->Searching());

    // A zip file moved out of the current folder: the folder is listed anew.
    WhenShown<TDiscBackupOrganizerForm>([&](TDiscBackupOrganizerForm& d) {
        fs::create_directories(c.FolderPath() + "/DISC_FOLDER_1");
        fs::rename(c.ZipPath("b.zip"), c.FolderPath() + "/DISC_FOLDER_1/b.zip");
        d.reject();
    });
    c.Form.mnuDiscBackupReadyOrganizerClick();
    EXPECT_TRUE(c.Global.sCurrentZipFile.isEmpty());
    ASSERT_TRUE(WaitUntil([&] { return !c.Form.ZipFileList->Searching(); }));
    EXPECT_EQ(c.Form.ZipFileList->Paths(), QStringList{Q(c.ZipPath("a.zip"))});
}
