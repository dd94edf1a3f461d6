// The main window: folder tree, zip file list, thumbnail grid, extract panel, status bar and menus.
#pragma once

#include "app/ExtractArchiver.h"
#include "app/StringList.h"
#include "app/widgets/FolderTree.h"
#include "app/widgets/PathLabel.h"
#include "app/widgets/RadioGroup.h"
#include "app/widgets/StatusBar.h"
#include "app/widgets/ThumbnailView.h"
#include "app/widgets/ZipFileList.h"
#include "archive/ZipArchiver.h"
#include "base/SecureBytes.h"
#include "base/Stream.h"

#include <QMainWindow>
#include <QDateTime>
#include <QLocale>
#include <QUrl>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class QToolButton;

namespace pandrel::app {

struct TarvoGlobal;
class TPrompter;
class TWorker;
class TFileOperations;
class TWallpaperBackend;
struct TCopyJob;
struct TThumbnailJob;
struct TExtractFilesJob;
struct TExtractImagesJob;
struct TDeleteImagesJob;
class TImageExifDialog;
class TImageViewerForm;
class TImageViewerOptionsDialog;
class TAboutDialog;
class TDiscBackupOrganizerForm;
class TRenameFilesDialog;
class TAddPasswordDialog;
class TRemovePasswordDialog;

struct TMainFormOptions {
    // How long creating the window keeps the splash screen up; tests set 0.
    int StartupDelayMs = 2000;
    // The folder the tree opens at (the program gives the user's home folder); none when empty.
    QString StartFolder;
};

// The other windows, created after the main window at start-up; the main window opens them.
struct TProgramWindows {
    TImageExifDialog* ImageExifDialog = nullptr;
    TImageViewerForm* ImageViewerForm = nullptr;
    TImageViewerOptionsDialog* ImageViewerOptionsDialog = nullptr;
    TAboutDialog* AboutDialog = nullptr;
    TDiscBackupOrganizerForm* DiscBackupOrganizerForm = nullptr;
    TRenameFilesDialog* RenameFilesDialog = nullptr;
    TAddPasswordDialog* AddPasswordDialog = nullptr;
    TRemovePasswordDialog* RemovePasswordDialog = nullptr;
};

// Main thread only; workers reach it through their synchronize step. Controls and fields keep the names
// the window's commands use, and are public so that those commands and the tests can reach them.
class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    TMainForm(TarvoGlobal& global, TPrompter& prompter, const TMainFormOptions& options = {},
              QWidget* parent = nullptr);
    ~TMainForm() override;

    TarvoGlobal& Global() { return FGlobal; }
    TPrompter& Prompter() { return FPrompter; }
    TProgramWindows Windows;

    // A folder as the window keeps it: blanks trimmed, exactly one trailing "/".
    static QString IncludeTrailingDelimiter(const QString& folder);

    // The resets: each clears what the narrower ones clear, and more.
    void ResetImageSelection();
    void ResetThumbnailView();
    void ResetZipFileView();
    void ResetFolderView();
    // The menu item groups that the resets and the commands switch.
    void EnableImageCommands(bool enabled);
    void EnableAddImageCommands(bool enabled);
    void EnableZipFileCommands(bool enabled);
    void UpdateZipFileMenus();

    // ---- Browsing folders and opening zip files ----
    void ShellTreeChange();
    void ZipFileListEndSearch();
    // Makes the selected zip file current and lists its images (and loads their thumbnails); unless
    // force is set, nothing happens when it is current already with all its thumbnails shown.
    void LoadZipFile(bool force);
    QString GetSelectedZipFileName() const;
    // Checks that the current zip file exists and is an archive, and finds the password of a protected
    // one; true when it can be read. Messages go through the prompter.
    bool OpenZipFile();
    // Fills the shared list of image entries (sorted) and returns how many there are.
    int LoadImageFileList();
    void UpdateZipFileStatus();
    // The status bar's panes of the selected image, whose size, date and dimensions the EXIF dialog reads; a
    // failure of that read is shown. A selection the window makes itself after loading the thumbnails or
    // after the viewer passes `afterLoad`: an image whose failure the thumbnails' message reported is then
    // not reported twice.
    void UpdateImageStatus(bool afterLoad = false);
    // "File size: ..." and "Image size: ..." as the status bar shows them.
    static QString SizeText(const QString& prefix, std::int64_t size);
    // "Last modified: June 22, 2015 at 12:30 am".
    static QString DateTimeText(const QDateTime& dt, const QLocale& locale = QLocale());
    // The handlers the window gives the archive components that read the current zip file. The password
    // handler answers with the remembered password; when the engine has just refused that one, answering
    // it again ends the engine's loop (the item fails with error 67) instead of asking for ever.
    void ZipArchiverPassword(pandrel::TZFBaseArchiver* sender, const std::string& fileName,
                             TSecureString& newPassword, bool& skipFile);
    void ZipArchiverProcessFileFailure(pandrel::TZFBaseArchiver* sender, const std::string& fileName,
                                       pandrel::TZFProcessOperation operation, std::int32_t nativeError, std::int32_t errorCode,
                                       const std::string& errorMessage, pandrel::TZFAction& action);

    // ---- Thumbnails ----
    // Loads the current zip file's thumbnails behind the modal progress dialog; returns when done.
    void LoadThumbnails();
    void SelectThumbnail(int index);
    void ThumbnailViewerImageSelect(int index);
    void mnuNormalImageQualityClick();
    void mnuEnhancedImageQualityClick();
    void mnuShowNoImagesClick();
    void mnuShowAllImagesClick();
    void mnuShowFirst10ImagesClick();
    void mnuThumbnailSize100Click();
    void mnuThumbnailSize150Click();
    void mnuThumbnailSize200Click();
    void mnuThumbnailSize300Click();
    // The worker that loads thumbnails, with its progress dialog.
    TWorker* ThumbnailThread = nullptr;
    // Called on the main thread for each thumbnail, once the batch that holds it has been put into the grid
    // (for tests).
    std::function<void(int index)> OnThumbnailLoaded;
    // How the worker hands thumbnails over: a batch goes once MaxCount thumbnails are made or IntervalMs after the
    // window took the one before, whichever comes first (the last when the load ends), so that the window's thread
    // takes them a block at a time and is free between batches however many pictures come. A Cancel drops what
    // was made but not handed over yet.
    struct TThumbnailHandOver {
        int MaxCount = 256;
        int IntervalMs = 50;
    } ThumbnailHandOver;

    // ---- Extracting zip files and images ----
    void btnExtractFilesClick();
    void btnLocationClick();
    void cbExtractToZipFileFolderClick();
    // Fills slZipFilesToExtract by the "Extract What?" choice; false (after telling the user why, where
    // there is something to tell) when there is nothing to extract.
    bool BuildExtractFileList();
    // The folder dialog that refuses the current folder, a missing folder and a read-only one; the chosen
    // folder with a trailing "/", or empty when the user cancels.
    QString BrowseForTargetFolder(const QString& prompt);
    int CountCheckedZipFiles() const;
    // On the main thread while the extraction worker waits: asks for the password of sFileToExtractName.
    void AskExtractPassword();
    // The handlers of zfExtractFiles, called by the engine on the worker thread.
    void zfExtractFilesConfirmOverwrite(pandrel::TZFBaseArchiver* sender, const std::string& sourceFileName,
                                        std::string& destFileName, bool& confirm);
    void zfExtractFilesPassword(pandrel::TZFBaseArchiver* sender, const std::string& fileName,
                                TSecureString& newPassword, bool& skipFile);
    void zfExtractFilesProcessFileFailure(pandrel::TZFBaseArchiver* sender, const std::string& fileName,
                                          pandrel::TZFProcessOperation operation, std::int32_t nativeError,
                                          std::int32_t errorCode, const std::string& errorMessage,
                                          pandrel::TZFAction& action);
    void ExtractFilesThreadSimpleDialogPressCancel() { bAbortProcess = true; }
    // "Extract the Selected Images": every checked thumbnail and the selected one, each by its exact name.
    void mnuExtractSelectedImagesClick();
    // The entry names of the thumbnails an image command acts on: the checked ones and the selected one,
    // in grid order.
    QStringList SelectedImageNames() const;
    TWorker* ExtractFilesThread = nullptr;
    TWorker* ExtractImagesThread = nullptr;
    // The extract panel's archive component (the extract-images command uses it too).
    std::unique_ptr<TExtractArchiver> zfExtractFiles;

    // ---- Image commands ----
    // Opens the viewer on the selected image; when it closes, the selection follows the zip file and image it
    // ended on, and its "Exit Program" closes this window.
    void ViewFullSizeImage();
    // Shows the EXIF dialog beside the window (modeless); it holds the selected image's information already.
    void mnuViewImageExifInfoClick();
    // Adds image files chosen in the open dialog to the root of the current zip file, each under its own name.
    void mnuAddImagesToZipFileClick();
    // Deletes the entries of the checked thumbnails and the selected one, each by its index, on the worker.
    void mnuDeleteImagesFromZipFileClick();
    // Shows the image viewer and returns its result (1, 2 or -1); the viewer's own Execute when empty. Tests
    // put a stand-in here.
    std::function<int()> ImageViewerExecute;
    TWorker* DeleteImagesThread = nullptr;

    // ---- Zip file operations ----
    // Copy, move, delete and the numbered rename of the zip files selected or checked in the list.
    void mnuCopyZipFilesToNewLocationClick();
    void mnuMoveZipFilesToNewLocationClick();
    void mnuDeleteSelectedZipFilesClick();
    void mnuRenameSelectedZipFilesClick();
    // The file operations of the zip file commands; copying and moving run on FileOperationsThread.
    std::unique_ptr<TFileOperations> FileOperations;
    TWorker* FileOperationsThread = nullptr;

    // ---- Password-protected and unprotected copies ----
    void mnuAddPasswordProtectionClick();
    void mnuRemovePasswordProtectionClick();
    // Fill slEncryptFiles / slDecryptFiles from the zip files selected or checked, after asking about those
    // that cannot be copied; the number of zip files to copy (0 when the user cancelled).
    int BuildEncryptFileList();
    int BuildDecryptFileList();
    // The entries of a zip file that are encrypted / that are files and not encrypted; -1 for a file that is
    // no zip archive.
    int CountEncryptedFiles(const QString& zipFile);
    int CountUnencryptedFiles(const QString& zipFile);
    // The copies of the list into sEncryptFilesFolder / sDecryptFilesFolder behind the progress dialog;
    // returns when the worker has ended.
    void RunEncryptFilesThread(bool deleteOriginals);
    void RunDecryptFilesThread(bool deleteOriginals);
    void ZipUtilsPassword(pandrel::TZFBaseArchiver* sender, const std::string& fileName, TSecureString& newPassword,
                          bool& skipFile);
    void ZipUtilsProcessFileFailure(pandrel::TZFBaseArchiver* sender, const std::string& fileName,
                                    pandrel::TZFProcessOperation operation, std::int32_t nativeError,
                                    std::int32_t errorCode, const std::string& errorMessage, pandrel::TZFAction& action);
    void zfEncryptFilesProcessFileFailure(pandrel::TZFBaseArchiver* sender, const std::string& fileName,
                                          pandrel::TZFProcessOperation operation, std::int32_t nativeError,
                                          std::int32_t errorCode, const std::string& errorMessage,
                                          pandrel::TZFAction& action);
    // An entry whose password is not sRemovePassword is left out of the unprotected copy, not asked for.
    void zfDecryptFilesPassword(pandrel::TZFBaseArchiver* sender, const std::string& fileName,
                                TSecureString& newPassword, bool& skipFile);
    void zfDecryptFilesProcessFileFailure(pandrel::TZFBaseArchiver* sender, const std::string& fileName,
                                          pandrel::TZFProcessOperation operation, std::int32_t nativeError,
                                          std::int32_t errorCode, const std::string& errorMessage,
                                          pandrel::TZFAction& action);
    // The archive components of the copies (and of the wallpaper): ZipUtils reads originals and writes
    // unprotected copies, zfEncryptFiles writes protected copies, zfDecryptFiles reads protected originals.
    std::unique_ptr<TZipArchiver> ZipUtils;
    std::unique_ptr<TZipArchiver> zfEncryptFiles;
    std::unique_ptr<TZipArchiver> zfDecryptFiles;
    TWorker* EncryptFilesThread = nullptr;
    TWorker* DecryptFilesThread = nullptr;

    // ---- Wallpaper, help and other commands ----
    void mnuSetDesktopWallPaper_3Click();
    void mnuRemoveDesktopWallPaper_3Click();
    void mnuViewUserGuideClick();
    void mnuGetOnlineSupportClick();
    void mnuTarvoHomePageClick();
    void mnuAboutTarvoClick();
    // Shows the disc backup organizer; the folder is listed anew when its number of zip files changed.
    void mnuDiscBackupReadyOrganizerClick();
    // Reads the folder tree again and lists the current folder anew.
    void btnRefreshDirectoryClick();
    // Fits the folder label beside the refresh button.
    void DirectoryPanelResize();
    // The number of "*.zip" files of a folder (not below it), hidden ones included.
    static int CountZipFiles(const QString& folder);
    // The desktop's wallpaper back end (none where the desktop is not known), the screen size a wallpaper is
    // fitted to, and how documents and web pages are opened; tests put their own in.
    std::unique_ptr<TWallpaperBackend> WallpaperBackend;
    std::function<QSize()> ScreenSize;
    std::function<bool(const QUrl&)> OpenUrl;

    // ---- Controls ----
    QSplitter* WorkArea = nullptr;
    QWidget* DirectoryPanel = nullptr;
    QWidget* RefreshButtonPanel = nullptr;
    TPathLabel* lblSelectedFolder = nullptr;
    QToolButton* btnRefreshDirectory = nullptr;
    TFolderTree* ShellTree = nullptr;

    QLabel* lblTotalZipFiles = nullptr;
    QToolButton* btnMoveFiles = nullptr;
    QToolButton* btnDeleteFiles = nullptr;
    QToolButton* btnRenameFiles = nullptr;
    TZipFileList* ZipFileList = nullptr;

    QLabel* lblTotalZipFileImages = nullptr;
    QToolButton* btnViewFullSizeImage = nullptr;
    QToolButton* btnViewImageExifData = nullptr;
    QToolButton* btnExtractSelectedImages = nullptr;
    QToolButton* btnDeleteSelectedImages = nullptr;
    TThumbnailView* ThumbnailViewer = nullptr;
    QToolButton* btnThumbnailOptions = nullptr;

    // The extract panel.
    QWidget* ExtractPanel = nullptr;
    TRadioGroup* rgExtractWhat = nullptr;
    QWidget* grpExtractWhere = nullptr;
    QComboBox* cboExtractToZipFileFolder = nullptr;
    QCheckBox* cbExtractToZipFileFolder = nullptr;
    QPushButton* btnLocation = nullptr;
    TPathLabel* lblLocation = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* cboDuplicateFileAction = nullptr;
    QCheckBox* cbDeleteZipFiles = nullptr;
    QPushButton* btnExtractFiles = nullptr;

    TStatusBar* StatusBar = nullptr;
    TGlyphPane* GlyphStatus1 = nullptr;
    TStatusPane* StatusPane1 = nullptr;
    TStatusPane* StatusPane2 = nullptr;
    TGlyphPane* GlyphStatus2 = nullptr;
    TStatusPane* StatusPane3 = nullptr;
    TStatusPane* StatusPane4 = nullptr;
    TStatusPane* StatusPane5 = nullptr;
    TStatusPane* StatusPane6 = nullptr;
    TStatusPane* StatusPane7 = nullptr;

    // ---- Menus ----
    QAction* mnuExit = nullptr;
    QAction* mnuViewFullSizeImage = nullptr;
    QAction* mnuViewImageExifInfo = nullptr;
    QAction* mnuCopyZipFilesToNewLocation = nullptr;
    QAction* mnuMoveZipFilesToNewLocation = nullptr;
    QAction* mnuDeleteSelectedZipFiles = nullptr;
    QAction* mnuRenameSelectedZipFiles = nullptr;
    QAction* mnuExtractSelectedImages = nullptr;
    QAction* mnuAddImagesToZipFile = nullptr;
    QAction* mnuDeleteImagesFromZipFile = nullptr;
    QAction* mnuAddPasswordProtection = nullptr;
    QAction* mnuRemovePasswordProtection = nullptr;
    QAction* mnuDiscBackupReadyOrganizer = nullptr;
    QAction* mnuViewUserGuide = nullptr;
    QAction* mnuGetOnlineSupport = nullptr;
    QAction* mnuTarvoHomePage = nullptr;
    QAction* mnuAboutTarvo = nullptr;

    QMenu* MoveFilesMenu = nullptr;
    QAction* mnuCopyZipFilesToNewLocation_2 = nullptr;
    QAction* mnuMoveZipFilesToNewLocation_2 = nullptr;
    QMenu* AddDeleteImagesMenu = nullptr;
    QAction* mnuAddImagesToZipFile_2 = nullptr;
    QAction* mnuDeleteImagesFromZipFile_2 = nullptr;
    QMenu* ThumbnailsViewerMenu = nullptr;
    QAction* mnuViewFullSizeImage_3 = nullptr;
    QAction* mnuViewImageExifInfo_3 = nullptr;
    QAction* mnuExtractSelectedImages_3 = nullptr;
    QAction* mnuAddImagesToZipFile_3 = nullptr;
    QAction* mnuDeleteImagesFromZipFile_3 = nullptr;
    QAction* mnuSetDesktopWallPaper_3 = nullptr;
    QAction* mnuRemoveDesktopWallPaper_3 = nullptr;

    QMenu* mnuThumbnailOptions = nullptr;
    QAction* mnuShowThumbnailsLoading = nullptr;
    QAction* mnuNormalImageQuality = nullptr;
    QAction* mnuEnhancedImageQuality = nullptr;
    QAction* mnuShowNoImages = nullptr;
    QAction* mnuShowAllImages = nullptr;
    QAction* mnuShowFirst10Images = nullptr;
    QAction* mnuThumbnailSize100 = nullptr;
    QAction* mnuThumbnailSize150 = nullptr;
    QAction* mnuThumbnailSize200 = nullptr;
    QAction* mnuThumbnailSize300 = nullptr;

    // ---- Fields ----
    std::unique_ptr<TMemoryStream> MemStream;     // receives each image extracted for a thumbnail
    std::atomic<bool> bAbortProcess{false};       // Cancel of a progress dialog, Abort of a password prompt
    int IndexOfShowThumbnails = 1;                // 0 none, 1 all, 2 the first ten
    int IndexOfThumbnailSize = 1;                 // 0..3: 100, 150, 200, 300 pixels
    int iThumbnailIndex = 0;      // the thumbnail captioned last, and its caption
    QString sThumbnailCaption;
    QStringList slUnloadedThumbnails;  // the images the last load reported in its message: no thumbnail made
    std::unique_ptr<TStringList> slZipFilesToExtract;
    QString sExtractImagesDirectory;
    QString sBrowseForBaseDirectory;
    bool bProcessFileFailure = false;
    bool bDuplicateFileFound = false;
    TSecureString sFileToExtractPassword;
    bool bSkipFileToExtract = false;
    QString sFileToExtractName;
    QString sWindowsTempFolder;
    QString sEncryptFilesFolder;
    QString sDecryptFilesFolder;
    bool bDecryptFileSkipped = false;
    // Per zip file of an extraction: an entry named like the zip file was not written over it.
    bool bExtractRefused = false;

signals:
    // The window closed: the program ends, whatever other window is still open.
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate(const TMainFormOptions& options);
    void CreateMenus();
    void CreateWorkArea();
    void CreateExtractPanel();
    void CreateStatusBar();
    void ConnectBrowsing();
    void ConnectThumbnails();
    void ThumbnailSizeClick(int index);
    void ConnectExtract();
    void ConnectZipFiles();
    void ConnectCopies();
    void ConnectCommands();
    // The copy workers' bodies, on the worker thread.
    void EncryptFilesThreadExecute(const TCopyJob& job);
    void DecryptFilesThreadExecute(const TCopyJob& job);
    // Asks about the zip files that cannot be copied; the list builders' shared walk.
    int BuildCopyFileList(TStringList& list, bool encrypt);
    // What a copy run has to tell the user once it has ended (entries left out, originals kept).
    QStringList FCopyNotes;
    // The workers' bodies, on the worker thread.
    void ExtractFilesThreadExecute(const TExtractFilesJob& job);
    void ExtractImagesThreadExecute(const TExtractImagesJob& job);
    // Finds the password of the open zip file whose first entry is encrypted; false when the user skipped it.
    bool FindExtractPassword(const std::string& firstEntry, const QString& zipFile, const TSecureString& zipPassword);
    // What the extraction's handlers read on the worker thread, taken from the controls on the main thread
    // before the worker starts.
    TDuplicateFileAction FDuplicateFileAction = TDuplicateFileAction::daRename;
    // The byte forms of the password typed in the extraction prompt, tried in turn.
    std::vector<TSecureString> FExtractPasswordForms;
    // What an extraction run has to tell the user once it has ended (zip files kept, entries not written).
    QStringList FExtractNotes;
    void ConnectImages();
    void DeleteImagesThreadExecute(const TDeleteImagesJob& job);
    // Selects the image the viewer ended on: its own index when that still names it, else by its exact name,
    // else the first thumbnail.
    void SelectViewedImage(const QString& image, int index);
    // The thumbnail worker's body, on the worker thread.
    void ThumbnailThreadExecute(TThumbnailJob& job);
    // Run on the main thread by the worker: a batch of thumbnails goes into the grid from index `first` on, each
    // with its caption; iThumbnailIndex and sThumbnailCaption tell the last of them.
    void InsertThumbnails(int first, const std::vector<QImage>& images, const QStringList& captions);
    QAction* MenuItem(QMenu* menu, const QString& name, const QString& caption, const QString& icon = QString());
    QToolButton* SpeedButton(QWidget* parent, const QString& name, const QString& hint, const QString& icon);
    QWidget* ColumnHeader(QWidget* parent, QLabel*& label, const QString& caption, QList<QToolButton*> buttons);

    TarvoGlobal& FGlobal;
    TPrompter& FPrompter;
};

}  // namespace pandrel::app
