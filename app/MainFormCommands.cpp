// The main window's remaining commands: the desktop wallpaper, help and the about box, the disc backup
// organizer, the refresh of the current folder, and the folder label fitted to its panel.
#include "app/MainForm.h"

#include "app/AboutDialog.h"
#include "app/DiscBackupOrganizerForm.h"
#include "app/EntryLookup.h"
#include "app/TarvoGlobal.h"
#include "app/ZipImageReading.h"
#include "app/widgets/FileOperations.h"
#include "app/widgets/Guarded.h"
#include "app/widgets/ImageDecoder.h"
#include "app/widgets/Prompter.h"
#include "app/widgets/Wallpaper.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QToolButton>

namespace pandrel::app {

namespace {

// The maker's pages about the product and its support.
const QUrl kSupportPage(QStringLiteral("https://pandrel.example/support"));
const QUrl kHomePage(QStringLiteral("https://pandrel.example/"));

QString Quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

}  // namespace

void TMainForm::ConnectCommands() {
    WallpaperBackend = TCommandWallpaper::ForDesktop(qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    ScreenSize = [] {
        const QScreen* screen = QGuiApplication::primaryScreen();
        return screen ? screen->geometry().size() * screen->devicePixelRatio() : QSize();
    };
    OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };

    const std::pair<QAction*, void (TMainForm::*)()> commands[] = {
        {mnuSetDesktopWallPaper_3, &TMainForm::mnuSetDesktopWallPaper_3Click},
        {mnuRemoveDesktopWallPaper_3, &TMainForm::mnuRemoveDesktopWallPaper_3Click},
        {mnuViewUserGuide, &TMainForm::mnuViewUserGuideClick},
        {mnuGetOnlineSupport, &TMainForm::mnuGetOnlineSupportClick},
        {mnuTarvoHomePage, &TMainForm::mnuTarvoHomePageClick},
        {mnuAboutTarvo, &TMainForm::mnuAboutTarvoClick},
        {mnuDiscBackupReadyOrganizer, &TMainForm::mnuDiscBackupReadyOrganizerClick},
    };
    for (const auto& [action, handler] : commands)
        connect(action, &QAction::triggered, this, [this, handler] { Guarded(FPrompter, [this, handler] { (this->*handler)(); }); });
    connect(btnRefreshDirectory, &QToolButton::clicked, this,
            [this] { Guarded(FPrompter, [this] { btnRefreshDirectoryClick(); }); });
    DirectoryPanel->installEventFilter(this);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == DirectoryPanel && event->type() == QEvent::Resize) DirectoryPanelResize();
    return QMainWindow::eventFilter(watched, event);
}

// ---- Wallpaper ----

void TMainForm::mnuSetDesktopWallPaper_3Click() {
    if (FGlobal.sCurrentZipFile.isEmpty() || FGlobal.sCurrentImage.isEmpty()) return;
    if (!WallpaperBackend) {
        FPrompter.MessageBox({QStringLiteral("Information"),
                              QStringLiteral("The wallpaper cannot be set on this desktop. Pandrel sets it on GNOME, "
                                             "KDE Plasma, Xfce, MATE and Cinnamon."),
                              TMsgIcon::Information, mbOK});
        return;
    }
    TZipArchiver& zip = *ZipUtils;
    zip.SetFileName(ToEngine(FGlobal.sCurrentZipFile));
    bool valid = false;
    try {
        valid = zip.IsValidArchiveFile();
    } catch (const std::exception&) {
    }
    if (!valid) return;  // nothing is said, nothing is changed

    // The entry of exactly this name; ZipUtilsPassword answers for a protected one.
    TMemoryStream data;
    {
        zip.OpenArchive(fmOpenRead);
        TArchiveCloser close(zip);
        ExtractImageEntry(zip, ToEngine(FGlobal.sCurrentImage), data);
    }
    QString why;
    QImage image = TImageDecoder::Decode(QByteArray::fromRawData(reinterpret_cast<const char*>(data.Memory()),
                                                                 static_cast<qsizetype>(data.Size())),
                                         QSize(), &why);
    if (image.isNull()) throw EPandrelError(ToEngine(Quoted(FGlobal.sCurrentImage) + QStringLiteral(" cannot be shown: ") + why));
    image = TWallpaperFiles::FitToScreen(image, ScreenSize ? ScreenSize() : QSize());

    const QString file = TWallpaperFiles::Save(image, &why);
    if (file.isEmpty()) throw EPandrelError(ToEngine(why));
    if (!WallpaperBackend->Apply(file, &why)) {
        // Neither file is removed: the desktop may show the new one already, if it took some of the settings.
        // The next wallpaper that is set removes what is not shown.
        FPrompter.MessageBox({QStringLiteral("Error"), QStringLiteral("The wallpaper could not be set:\n") + why,
                              TMsgIcon::Error, mbOK});
        return;
    }
    // The desktop shows the new file now; the ones shown before go.
    TWallpaperFiles::RemoveAllBut(file);
}

void TMainForm::mnuRemoveDesktopWallPaper_3Click() {
    if (!WallpaperBackend) {
        FPrompter.MessageBox({QStringLiteral("Information"),
                              QStringLiteral("The wallpaper cannot be removed on this desktop. Pandrel removes it on "
                                             "GNOME, KDE Plasma, Xfce, MATE and Cinnamon."),
                              TMsgIcon::Information, mbOK});
        return;
    }
    QString why;
    if (!WallpaperBackend->Remove(&why))
        FPrompter.MessageBox({QStringLiteral("Error"), QStringLiteral("The wallpaper could not be removed:\n") + why,
                              TMsgIcon::Error, mbOK});
}

// ---- Help and about ----

void TMainForm::mnuViewUserGuideClick() {
    const QString guide = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(UserGuideFileName);
    // The desktop would open nothing for a missing file, and say nothing either.
    if (!TFileOperations::IsFile(guide)) {
        FPrompter.MessageBox({QStringLiteral("Information"),
                              QStringLiteral("The user guide is not installed. It was looked for as ") + Quoted(guide) +
                                  QLatin1Char('.'),
                              TMsgIcon::Information, mbOK});
        return;
    }
    if (OpenUrl) OpenUrl(QUrl::fromLocalFile(guide));
}

void TMainForm::mnuGetOnlineSupportClick() {
    if (OpenUrl) OpenUrl(kSupportPage);
}

void TMainForm::mnuTarvoHomePageClick() {
    if (OpenUrl) OpenUrl(kHomePage);
}

void TMainForm::mnuAboutTarvoClick() {
    if (!Windows.AboutDialog) Windows.AboutDialog = new TAboutDialog(FGlobal, FPrompter, this);
    Windows.AboutDialog->OpenUrl = OpenUrl;
    Windows.AboutDialog->exec();
}

// ---- The organizer, refresh and the folder label ----

int TMainForm::CountZipFiles(const QString& folder) {
    return TFileOperations::CountFilesIn(folder, QStringLiteral("*.zip"));
}

void TMainForm::mnuDiscBackupReadyOrganizerClick() {
    const int before = CountZipFiles(FGlobal.sCurrentFolder);
    if (!Windows.DiscBackupOrganizerForm) Windows.DiscBackupOrganizerForm = new TDiscBackupOrganizerForm(FGlobal, FPrompter, this);
    // It opens on the folder the browser shows, whose zip files the user is looking at.
    if (TFileOperations::IsFolder(FGlobal.sCurrentFolder)) Windows.DiscBackupOrganizerForm->SetDirectory(FGlobal.sCurrentFolder);
    Windows.DiscBackupOrganizerForm->exec();
    // It may have moved zip files out of the current folder.
    if (CountZipFiles(FGlobal.sCurrentFolder) != before) {
        ResetFolderView();
        if (!FGlobal.sCurrentFolder.isEmpty()) ZipFileList->Search(FGlobal.sCurrentFolder);
    }
}

void TMainForm::btnRefreshDirectoryClick() {
    ShellTree->Refresh();
    ResetFolderView();
    if (!FGlobal.sCurrentFolder.isEmpty()) ZipFileList->Search(FGlobal.sCurrentFolder);
}

void TMainForm::DirectoryPanelResize() {
    lblSelectedFolder->setFixedWidth(qMax(0, DirectoryPanel->width() - (RefreshButtonPanel->width() + 10)));
    lblSelectedFolder->SetCaption(FGlobal.sCurrentFolder);
    lblSelectedFolder->SetHint(FGlobal.sCurrentFolder);
}

}  // namespace pandrel::app
