// The disc backup organizer: moves the chosen zip files of a folder into numbered folders beside them, each
// filled up to the size of a disc, so that each folder can be written to one disc.
#pragma once

#include <QDialog>
#include <atomic>
#include <functional>
#include <memory>

class QComboBox;
class QFileSystemModel;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QToolButton;
class QTreeView;

namespace pandrel::app {

struct TarvoGlobal;
class TPrompter;
class TPathLabel;
class TWorker;
class TFileOperations;
struct TBackupJob;

// Created once at start-up and reused, so the user's choices stay between uses; main thread only, but for
// the worker, which gets what it needs from the controls before it starts and touches none of them.
class TDiscBackupOrganizerForm : public QDialog {
    Q_OBJECT
public:
    TDiscBackupOrganizerForm(TarvoGlobal& global, TPrompter& prompter, QWidget* parent = nullptr);
    ~TDiscBackupOrganizerForm() override;

    // The characters a folder name may not hold.
    static const QString RefusedCharacters;
    // The system folders no files are organized in (only the folders themselves, not those below them).
    static QStringList RefusedFolders();

    // The folder whose files are listed; choosing another one shows it in the drive list and the tree.
    QString Directory() const { return FDirectory; }
    void SetDirectory(const QString& folder);

    // The handlers.
    void FormActivate();
    void DirectoryListBoxChange();
    void DriveComboChange();
    void btnRefreshClick();
    void cboFolderSizeChange();
    void UpdatePreview();
    // A typed character: false (the key is dropped, after an error box) when a folder name may not hold it.
    bool edtBaseDirectoryKeyPress(QChar key);
    // Removes what a folder name may not hold (pasted text can bring it), then shows the preview.
    void edtBaseDirectoryChange();
    void edtStartAtChange();
    void btnStartClick();
    void BackupReadyThreadDialogPressCancel() { bAbortProcess = true; }

    double GetTargetFolderSize() const;
    void UpdateTargetFolderSizeLabel();
    bool ValidateOrganizerInput();

    // Controls.
    QComboBox* DriveCombo = nullptr;
    QTreeView* DirectoryListBox = nullptr;
    TPathLabel* DirectoryLabel = nullptr;
    QToolButton* btnRefresh = nullptr;
    QListWidget* FileListBox = nullptr;
    QLineEdit* edtBaseDirectory = nullptr;
    QSpinBox* edtStartAt = nullptr;
    QLabel* lblPreviewFolderName = nullptr;
    QComboBox* cboFolderSize = nullptr;
    QSpinBox* edtGB = nullptr;
    QSpinBox* edtMB = nullptr;
    QSpinBox* edtKB = nullptr;
    QLabel* lblGB = nullptr;
    QLabel* lblMB = nullptr;
    QLabel* lblKB = nullptr;
    QLabel* lblTargetFolderSize = nullptr;
    QPushButton* btnStart = nullptr;
    TWorker* BackupReadyThread = nullptr;

    std::atomic<bool> bAbortProcess{false};
    double iMaxFolderSize = 0;
    // What the last run did: files moved, and the files that could not be moved with the reason.
    int FilesMoved() const { return FMoved; }
    const QStringList& MoveFailures() const { return FFailures; }
    // Called on the worker thread after each file has been dealt with, with its index; for tests.
    std::function<void(int index)> OnFileDone;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FillDrives();
    void FillFileList();
    // Expands the tree down to the chosen folder, selects it and scrolls it into the middle of the view when it
    // is not in view.
    void RevealDirectory();
    // Reveals the chosen folder once the tree has taken in what just changed (folders read in the background,
    // sorted, the view sized), for as long as the user has not taken the tree over.
    void FollowDirectory();
    void BackupReadyThreadExecute(const TBackupJob& job);

    TarvoGlobal& FGlobal;
    TPrompter& FPrompter;
    QFileSystemModel* FFolders = nullptr;
    QString FDirectory;
    // The tree keeps the chosen folder in view until the user clicks, scrolls or types in it.
    bool FFollowDirectory = false;
    bool FRevealQueued = false;
    QWidget* FTreeViewport = nullptr;  // the tree's, whose clicks and size the form watches
    std::unique_ptr<TFileOperations> FOperations;
    int FMoved = 0;
    QStringList FFailures;
};

}  // namespace pandrel::app
