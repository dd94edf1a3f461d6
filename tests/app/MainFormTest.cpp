// The main window after set-up: title, size, menus, defaults; the splash screen; the start-up order.
#include "AppTestUtil.h"
#include "ModalDialog.h"
#include "TestUtil.h"
#include "app/ImageExifDialog.h"
#include "app/ImageViewerForm.h"
#include "app/ImageViewerOptionsDialog.h"
#include "app/MainForm.h"
#include "app/SplashScreenForm.h"
#include "app/StartUp.h"
#include "app/TarvoGlobal.h"
#include "app/widgets/ScriptedPrompter.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <QWindow>
#include <gtest/gtest.h>

using namespace pandrel::app;

namespace {

struct TFixture {
    TarvoGlobal Global;
    TScriptedPrompter Prompter;
    TMainForm Form{Global, Prompter, TMainFormOptions{.StartupDelayMs = 0, .StartFolder = {}}};
};

}  // namespace

// The size is checked before and after show(): if the controls needed more room than 1000x750, the
// layout pass that runs on show would enlarge the window, and the second check would catch it.
TEST(MainForm, TitleSizeAndLayout) {
    TFixture f;
    EXPECT_EQ(f.Form.windowTitle(), "Pandrel");
    EXPECT_EQ(f.Form.size(), QSize(1000, 750));
    f.Form.show();
    // Lets the events queued by show() run, including the layout pass, before the size is read
    // again.
    QCoreApplication::processEvents();
    EXPECT_EQ(f.Form.size(), QSize(1000, 750));  // the controls fit: the window does not grow
    EXPECT_EQ(f.Form.WorkArea->handleWidth(), 7);
    // Both of the splitter's first two panes are expected at 275 pixels; sizes() lists them in
    // pane order.
    EXPECT_EQ(f.Form.WorkArea->sizes().at(0), 275);
    EXPECT_EQ(f.Form.WorkArea->sizes().at(1), 275);
    EXPECT_EQ(f.Form.DirectoryPanel->height(), 44);
    EXPECT_EQ(f.Form.ExtractPanel->height(), 196);
    EXPECT_EQ(f.Form.btnRefreshDirectory->size(), QSize(40, 40));

    // Each row pairs a tool button with its expected tooltip. The hint is also streamed into the
    // failure message, so a failing row names itself.
    const struct {
        QToolButton* button;
        const char* hint;
    } buttons[] = {
        {f.Form.btnRefreshDirectory, "Refresh the current directory"},
        {f.Form.btnMoveFiles, "Copy/move selected zip files to a new location"},
        {f.Form.btnDeleteFiles, "Delete the selected zip files"},
        {f.Form.btnRenameFiles, "Rename the selected zip files"},
        {f.Form.btnViewFullSizeImage, "View image in full size"},
        {f.Form.btnViewImageExifData, "View image EXIF information"},
        {f.Form.btnExtractSelectedImages, "Extract the selected images"},
        {f.Form.btnDeleteSelectedImages, "Add images to/delete images from the zip file"},
    };
    for (const auto& b : buttons) EXPECT_EQ(b.button->toolTip(), b.hint) << b.hint;
    // The drop-down tool buttons must carry the form's own menu objects, not copies, so the
    // pointers are compared.
    EXPECT_EQ(f.Form.btnMoveFiles->menu(), f.Form.MoveFilesMenu);
    EXPECT_EQ(f.Form.btnDeleteSelectedImages->menu(), f.Form.AddDeleteImagesMenu);
    EXPECT_EQ(f.Form.btnThumbnailOptions->text(), "Thumbnail Options");
    EXPECT_EQ(f.Form.btnThumbnailOptions->menu(), f.Form.mnuThumbnailOptions);

    // The status bar's panes, left to right.
    QStringList names;
    // FindDirectChildrenOnly keeps panes nested inside other status bar widgets out of the list.
    // findChildren returns children in the order they were added, so the expected list below fixes
    // that order. The name filter drops any other direct children the status bar holds.
    QList<QWidget*> panes = f.Form.StatusBar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* w : panes)
        if (w->objectName().startsWith("GlyphStatus") || w->objectName().startsWith("StatusPane")) names << w->objectName();
    EXPECT_EQ(names, (QStringList{"GlyphStatus1", "StatusPane1", "StatusPane2", "GlyphStatus2", "StatusPane3",
                                  "StatusPane4", "StatusPane5", "StatusPane6", "StatusPane7"}));
}

TEST(MainForm, MenusAfterSetUp) {
    TFixture f;
    // Each row gives an action's object name, its caption and whether it starts enabled. Most
    // commands that act on a selection start disabled, while EXIF information and wallpaper
    // removal start enabled. The _3 items are the thumbnail viewer's menu, as the order check
    // further down shows.
    const struct {
        const char* name;
        const char* caption;
        bool enabled;
    } items[] = {
        {"mnuExit", "Exit", true},
        {"mnuViewFullSizeImage", "View Image in Full Size", false},
        {"mnuViewImageExifInfo", "View Image EXIF Information", true},
        {"mnuCopyZipFilesToNewLocation", "Copy Selected Zip Files to New Location", false},
        {"mnuMoveZipFilesToNewLocation", "Move Selected Zip Files to New Location", false},
        {"mnuDeleteSelectedZipFiles", "Delete the Selected Zip Files", false},
        {"mnuRenameSelectedZipFiles", "Rename the Selected Zip Files", false},
        {"mnuExtractSelectedImages", "Extract the Selected Images", false},
        {"mnuAddImagesToZipFile", "Add Additional Images to This Zip File", false},
        {"mnuDeleteImagesFromZipFile", "Delete Selected Images from This Zip File", false},
        {"mnuAddPasswordProtection", "Create Password Protected Copy of Selected Zip Files", false},
        {"mnuRemovePasswordProtection", "Create Non-Password Protected Copy of Selected Zip Files", false},
        {"mnuDiscBackupReadyOrganizer", "Disc Backup Ready Organizer", true},
        {"mnuViewUserGuide", "User Guide", true},
        {"mnuGetOnlineSupport", "Online Support", true},
        {"mnuTarvoHomePage", "Pandrel Home Page", true},
        {"mnuAboutTarvo", "About ...", true},
        {"mnuCopyZipFilesToNewLocation_2", "Copy Selected Zip Files to New Location", false},
        {"mnuMoveZipFilesToNewLocation_2", "Move Selected Zip Files to New Location", false},
        {"mnuAddImagesToZipFile_2", "Add Additional Images to This Zip File", false},
        {"mnuDeleteImagesFromZipFile_2", "Delete Selected Images from This Zip File", false},
        {"mnuViewFullSizeImage_3", "View Image in Full Size", false},
        {"mnuViewImageExifInfo_3", "View Image EXIF Information", true},
        {"mnuExtractSelectedImages_3", "Extract the Selected Images", false},
        {"mnuAddImagesToZipFile_3", "Add Additional Images to This Zip File", false},
        {"mnuDeleteImagesFromZipFile_3", "Delete Selected Images from This Zip File", false},
        {"mnuSetDesktopWallPaper_3", "Set This Image as the Desktop Wallpaper", false},
        {"mnuRemoveDesktopWallPaper_3", "Remove Desktop Wallpaper", true},
        {"mnuShowThumbnailsLoading", "Show Thumbnails Loading (Longer Loading Time)", true},
        {"mnuNormalImageQuality", "  Normal  ", true},
        {"mnuEnhancedImageQuality", "  Enhanced  (Longer Loading Time)", true},
        {"mnuShowNoImages", "Show None", true},
        {"mnuShowAllImages", "Show All", true},
        {"mnuShowFirst10Images", "Show First 10", true},
        {"mnuThumbnailSize100", "100x100", true},
        {"mnuThumbnailSize150", "150x150", true},
        {"mnuThumbnailSize200", "200x200", true},
        {"mnuThumbnailSize300", "300x300", true},
    };
    for (const auto& item : items) {
        auto* a = f.Form.findChild<QAction*>(item.name);
        // ASSERT stops at the first missing action, so a->text() is never called through a null
        // pointer.
        ASSERT_NE(a, nullptr) << item.name;
        EXPECT_EQ(a->text(), item.caption) << item.name;
        EXPECT_EQ(a->isEnabled(), item.enabled) << item.name;
    }
    // The menu bar's menus and where the items sit.
    QStringList titles;
    // remove('&') strips the mnemonic markers, so "&File" compares as "File".
    for (QAction* m : f.Form.menuBar()->actions()) titles << m->text().remove('&');
    EXPECT_EQ(titles, (QStringList{"File", "View", "Actions", "Tools", "Help"}));
    // Index 2 is the Actions menu only because the title check just above pins the order File,
    // View, Actions, Tools, Help.
    QMenu* actions = f.Form.menuBar()->actions().at(2)->menu();
    QStringList names;
    // Separators have no object name, so they are recorded as "-". This checks where the separator
    // sits, not only which items the menu holds.
    for (QAction* a : actions->actions()) names << (a->isSeparator() ? QString("-") : a->objectName());
    EXPECT_EQ(names, (QStringList{"mnuCopyZipFilesToNewLocation", "mnuMoveZipFilesToNewLocation",
                                  "mnuDeleteSelectedZipFiles", "mnuRenameSelectedZipFiles", "-",
                                  "mnuExtractSelectedImages", "mnuAddImagesToZipFile", "mnuDeleteImagesFromZipFile"}));
    names.clear();
    for (QAction* a : f.Form.ThumbnailsViewerMenu->actions()) names << (a->isSeparator() ? QString("-") : a->objectName());
    EXPECT_EQ(names, (QStringList{"mnuViewFullSizeImage_3", "mnuViewImageExifInfo_3", "-", "mnuExtractSelectedImages_3",
                                  "mnuAddImagesToZipFile_3", "mnuDeleteImagesFromZipFile_3", "-",
                                  "mnuSetDesktopWallPaper_3", "mnuRemoveDesktopWallPaper_3"}));
    // Every item of the main menus carries an icon.
    for (QAction* m : f.Form.menuBar()->actions()) {
        // This assumes every menu bar action has a submenu. A plain action placed directly on the
        // menu bar would make menu() null here.
        for (QAction* a : m->menu()->actions()) {
            if (!a->isSeparator()) {
                EXPECT_FALSE(a->icon().isNull()) << a->objectName().toStdString();
            }
        }
    }
}

TEST(MainForm, DefaultsOfSetUp) {
    TFixture f;
    TMainForm& m = f.Form;
    // Index 1 in both groups means "Show All" and the second size, 150x150. The viewer's reported
    // size and the checked radio items below must agree with these indices.
    EXPECT_EQ(m.IndexOfShowThumbnails, 1);
    EXPECT_EQ(m.IndexOfThumbnailSize, 1);
    EXPECT_EQ(m.ThumbnailViewer->ThumbnailSize(), QSize(150, 150));
    EXPECT_TRUE(m.mnuShowAllImages->isChecked());
    EXPECT_FALSE(m.mnuShowNoImages->isChecked());
    EXPECT_FALSE(m.mnuShowFirst10Images->isChecked());
    EXPECT_TRUE(m.mnuThumbnailSize150->isChecked());
    for (QAction* a : {m.mnuThumbnailSize100, m.mnuThumbnailSize200, m.mnuThumbnailSize300}) EXPECT_FALSE(a->isChecked());
    EXPECT_TRUE(m.mnuShowThumbnailsLoading->isChecked());
    EXPECT_TRUE(m.mnuNormalImageQuality->isChecked());
    EXPECT_FALSE(m.mnuEnhancedImageQuality->isChecked());
    // The radio items exclude each other.
    m.mnuThumbnailSize300->trigger();
    EXPECT_FALSE(m.mnuThumbnailSize150->isChecked());

    EXPECT_EQ(m.rgExtractWhat->ItemIndex(), 0);
    EXPECT_EQ(m.rgExtractWhat->title(), " Extract What? ");
    // Index 1 is the "separate folder" entry. It agrees with the extract-to-folder check box being
    // ticked below.
    EXPECT_EQ(m.cboExtractToZipFileFolder->currentIndex(), 1);
    EXPECT_EQ(m.cboExtractToZipFileFolder->currentText(), "Extract contents of each zip file to a separate folder");
    EXPECT_EQ(m.cboDuplicateFileAction->currentText(), "Rename");
    EXPECT_EQ(m.cboDuplicateFileAction->count(), 3);
    EXPECT_TRUE(m.cbExtractToZipFileFolder->isChecked());
    EXPECT_FALSE(m.cbDeleteZipFiles->isChecked());
    EXPECT_FALSE(m.btnLocation->isEnabled());
    EXPECT_FALSE(m.lblLocation->isEnabled());
    EXPECT_EQ(m.btnLocation->text(), "Extract Files To...");
    EXPECT_EQ(m.btnExtractFiles->text(), "Extract Files");

    // ASSERT rather than EXPECT, because the next line dereferences slZipFilesToExtract.
    ASSERT_TRUE(m.MemStream);
    ASSERT_TRUE(m.slZipFilesToExtract);
    EXPECT_FALSE(m.slZipFilesToExtract->Sorted());
    EXPECT_FALSE(m.bAbortProcess.load());
    // The expected value goes through the same helper, whose trimming and single trailing '/' are
    // pinned by the next test.
    EXPECT_EQ(m.sWindowsTempFolder, TMainForm::IncludeTrailingDelimiter(QDir::tempPath()));
    EXPECT_TRUE(m.sWindowsTempFolder.endsWith('/'));

    // The folder-view reset ran once at the end: nothing current, counts at zero.
    EXPECT_EQ(m.lblTotalZipFiles->text(), "Total Files: 0");
    EXPECT_EQ(m.lblTotalZipFileImages->text(), "Total Images: 0");
    // -1 means no image is current: the folder-view reset left nothing selected.
    EXPECT_EQ(f.Global.iCurrentImageIndex, -1);
    EXPECT_TRUE(f.Global.sCurrentZipFile.isEmpty());
    EXPECT_EQ(m.ZipFileList->Count(), 0);
    EXPECT_EQ(m.ThumbnailViewer->ImageCount(), 0);
}

TEST(MainForm, TemporaryFolderIsTrimmedWithOneTrailingDelimiter) {
    const struct {
        const char *in, *out;
    } cases[] = {{"/tmp", "/tmp/"}, {"/tmp/", "/tmp/"}, {"  /tmp  ", "/tmp/"}, {" /var/tmp/ ", "/var/tmp/"}};
    // Surrounding blanks are trimmed and exactly one '/' ends the result. For example, "/tmp/"
    // stays "/tmp/" rather than becoming "/tmp//", and " /var/tmp/ " becomes "/var/tmp/".
    for (const auto& c : cases) EXPECT_EQ(TMainForm::IncludeTrailingDelimiter(c.in), c.out) << c.in;
}

// Every command group is switched on and all state is filled in first. Each reset is then shown to
// clear only its own level while the wider level stays as it was.
TEST(MainForm, ResetsSwitchTheirMenuGroups) {
    TFixture f;
    TMainForm& m = f.Form;
    m.EnableImageCommands(true);
    m.EnableAddImageCommands(true);
    m.EnableZipFileCommands(true);
    f.Global.sCurrentZipFile = "/pics/a.zip";
    f.Global.sCurrentImage = "x.jpg";
    f.Global.iImageCount = 3;
    f.Global.slImageFiles.Add("x.jpg");
    // A null QImage is enough to bring the viewer's image count to 1.
    m.ThumbnailViewer->AppendImage(QImage());
    m.StatusPane1->SetCaption("a.zip");
    m.StatusPane3->SetCaption("Showing 1 of 3 images");

    m.ResetImageSelection();
    EXPECT_TRUE(f.Global.sCurrentImage.isEmpty());
    EXPECT_FALSE(m.mnuViewFullSizeImage->isEnabled());
    EXPECT_TRUE(m.mnuAddImagesToZipFile->isEnabled());
    // The image reset keeps the thumbnails and the zip caption in pane 1 but clears pane 3 and the
    // current image.
    EXPECT_EQ(m.ThumbnailViewer->ImageCount(), 1);
    EXPECT_EQ(m.StatusPane3->Caption(), "");
    EXPECT_EQ(m.StatusPane1->Caption(), "a.zip");

    m.ResetZipFileView();
    // The zip reset empties the viewer and the global image list and count, while folder-level
    // commands such as copying zip files stay enabled.
    EXPECT_EQ(m.ThumbnailViewer->ImageCount(), 0);
    EXPECT_TRUE(f.Global.sCurrentZipFile.isEmpty());
    EXPECT_EQ(f.Global.slImageFiles.Count(), 0);
    EXPECT_EQ(f.Global.iImageCount, 0);
    EXPECT_FALSE(m.mnuAddImagesToZipFile_3->isEnabled());
    EXPECT_TRUE(m.mnuCopyZipFilesToNewLocation->isEnabled());
    EXPECT_EQ(m.StatusPane1->Caption(), "");

    m.ResetFolderView();
    // The folder reset turns off the zip-file commands of the second copy while the
    // always-available items stay enabled.
    EXPECT_FALSE(m.mnuCopyZipFilesToNewLocation_2->isEnabled());
    EXPECT_TRUE(m.mnuViewImageExifInfo->isEnabled());
    EXPECT_TRUE(m.mnuRemoveDesktopWallPaper_3->isEnabled());
}

TEST(SplashScreen, VersionTextAndLook) {
    EXPECT_EQ(TSplashScreenForm::VersionText("1.2.0.14"), "Version: 1.2.0.14");
    // An empty version string yields the fallback text instead of a bare "Version: ".
    EXPECT_EQ(TSplashScreenForm::VersionText(""), "Version: Value Not Available");
    TSplashScreenForm splash("1.0.0");
    EXPECT_EQ(splash.size(), QSize(420, 275));
    EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(splash.ProductLabel()->text(), "Pandrel™");
    EXPECT_EQ(splash.VersionLabel()->text(), "Version: 1.0.0");
    // Both labels share x = 139. The next line requires the product label to end above the version
    // label's top.
    EXPECT_EQ(splash.ProductLabel()->x(), 139);
    EXPECT_EQ(splash.VersionLabel()->x(), 139);
    EXPECT_LT(splash.ProductLabel()->geometry().bottom(), splash.VersionLabel()->geometry().top());
    splash.ShowAndPaint();
    EXPECT_TRUE(splash.isVisible());
    // The picture under the texts is real artwork, not an empty window.
    const QImage shot = splash.grab().toImage();
    // Two distant pixels must differ. A window filled with one plain colour would give equal
    // pixels and fail.
    EXPECT_NE(shot.pixel(10, 10), shot.pixel(400, 260));
}

TEST(StartUp, CreatesEveryWindowOnceInOrder) {
    TarvoGlobal global;
    TScriptedPrompter prompter;
    QStringList order;
    TStartUpOptions options;
    options.MainForm.StartupDelayMs = 0;
    options.Version = "";
    bool splashShownWhenMainCreated = false;
    // Records each window name as it is reported. When the main form is reported, it scans the
    // top-level widgets to see whether the splash is visible at that moment.
    options.OnCreated = [&](const QString& name) {
        order << name;
        if (name == "MainForm") {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "SplashScreenForm" && w->isVisible()) splashShownWhenMainCreated = true;
        }
    };
    // The caller owns the main form through the returned unique_ptr. The other windows are reached
    // through main->Windows.
    std::unique_ptr<TMainForm> main = CreateProgramWindows(global, prompter, options);
    EXPECT_EQ(order, (QStringList{"SplashScreenForm", "MainForm", "ImageExifDialog", "ImageViewerForm",
                                  "ImageViewerOptionsDialog", "AboutDialog", "DiscBackupOrganizerForm",
                                  "RenameFilesDialog", "AddPasswordDialog", "RemovePasswordDialog"}));
    EXPECT_TRUE(splashShownWhenMainCreated);
    // After the call returns, no top-level widget named SplashScreenForm remains.
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_NE(w->objectName(), "SplashScreenForm");
    // CreateProgramWindows leaves the main form hidden, so showing it is up to the caller.
    EXPECT_FALSE(main->isVisible());
    EXPECT_NE(main->Windows.RemovePasswordDialog, nullptr);

    // Closing the main window ends the program even while the modeless EXIF window is open.
    main->show();
    main->Windows.ImageExifDialog->show();
    // The spy is created before close() so that it catches the single Closed emission.
    QSignalSpy closed(main.get(), &TMainForm::Closed);
    // close() returns true only if the close event was accepted, which the modeless EXIF window
    // being open must not prevent.
    EXPECT_TRUE(main->close());
    EXPECT_EQ(closed.count(), 1);
}

TEST(StartUp, ImageViewerOptionsBelongToTheViewer) {
    TarvoGlobal global;
    TScriptedPrompter prompter;
    TStartUpOptions options;
    options.MainForm.StartupDelayMs = 0;
    std::unique_ptr<TMainForm> main = CreateProgramWindows(global, prompter, options);
    TImageViewerForm* viewer = main->Windows.ImageViewerForm;
    TImageViewerOptionsDialog* dialog = main->Windows.ImageViewerOptionsDialog;
    EXPECT_EQ(dialog->parentWidget(), viewer);
    // Opened from the viewer, it stands over the viewer, not over the main window behind it.
    main->show();
    viewer->show();
    // Waiting for exposure gives the viewer a native window, so windowHandle() below is the window
    // the dialog can stand over.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer));
    QWindow* over = nullptr;
    // This is armed before the click: the dialog runs modally, and the callback presses Cancel so
    // the click can return.
    pandrel::test::WhenShown<TImageViewerOptionsDialog>([&](TImageViewerOptionsDialog& d) {
        // transientParent() is the window the dialog is placed over, which is what the test
        // compares.
        over = d.windowHandle()->transientParent();
        d.btnCancel->click();
    });
    viewer->btnImageViewerOptionsClick();
    EXPECT_EQ(over, viewer->windowHandle());
    viewer->hide();
}

TEST(MainForm, OpensAtTheStartFolderAndListsItsZipFiles) {
    pandrel::test::TTempDir home;
    // The 4-byte signature plus 18 zero bytes make 22 bytes, the end record of a zip archive with
    // no entries. That is enough to be counted as a zip file.
    pandrel::test::WriteFile(home / "album.zip", "PK\x05\x06" + std::string(18, '\0'));
    const QString folder = QString::fromStdString(home.Path().string());
    TarvoGlobal global;
    TScriptedPrompter prompter;
    TMainFormOptions options;
    options.StartupDelayMs = 0;
    options.StartFolder = folder;
    TMainForm form(global, prompter, options);
    // The tree reports the folder without a trailing '/'. The global folder and its label carry
    // one.
    EXPECT_EQ(form.ShellTree->SelectedPath(), folder);
    EXPECT_EQ(global.sCurrentFolder, folder + "/");
    EXPECT_EQ(form.lblSelectedFolder->Caption(), folder + "/");
    // The count appears asynchronously, so WaitUntil polls for it. ASSERT ends the test if it
    // never reaches 1.
    ASSERT_TRUE(pandrel::test::WaitUntil([&] { return form.lblTotalZipFiles->text() == "Total Files: 1"; }));
    // Opening a valid start folder must not raise any prompt.
    EXPECT_TRUE(prompter.Calls().empty());
}
