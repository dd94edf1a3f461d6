// The main window's commands on the zip files themselves: copy and move them to another folder, delete them
// (to the trash), and rename them as a numbered series.
#include "app/MainForm.h"

#include "app/InterruptedUpdate.h"
#include "app/RenameFilesDialog.h"
#include "app/TarvoGlobal.h"
#include "app/widgets/FileOperations.h"
#include "app/widgets/Guarded.h"
#include "app/widgets/Prompter.h"
#include "app/widgets/Worker.h"

#include <QAction>
#include <QFileInfo>
#include <QToolButton>

namespace pandrel::app {

namespace {

QString Quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

// A file that may not leave its name yet is named with the engine's reason and what to do, and stays where it
// is; the others go on.
QStringList PutBackInterruptedUpdates(TPrompter& prompter, const QStringList& files, const QString& done) {
    QStringList ready;
    for (const QString& file : files) {
        const QString why = PutBackInterruptedUpdate(file);
        if (why.isEmpty()) {
            ready << file;
            continue;
        }
        prompter.MessageBox(
            {QStringLiteral("Error"), Quoted(file) + QStringLiteral(" was not ") + done + QStringLiteral(".\n") + why,
             TMsgIcon::Error, mbOK});
    }
    return ready;
}

}  // namespace

void TMainForm::ConnectZipFiles() {
    FileOperations = std::make_unique<TFileOperations>(FPrompter);
    FileOperationsThread = new TWorker(FPrompter, this);
    FileOperationsThread->setObjectName(QStringLiteral("FileOperationsThread"));

    auto command = [this](QAction* a, void (TMainForm::*handler)()) {
        connect(a, &QAction::triggered, this, [this, handler] { Guarded(FPrompter, [this, handler] { (this->*handler)(); }); });
    };
    for (QAction* a : {mnuCopyZipFilesToNewLocation, mnuCopyZipFilesToNewLocation_2})
        command(a, &TMainForm::mnuCopyZipFilesToNewLocationClick);
    for (QAction* a : {mnuMoveZipFilesToNewLocation, mnuMoveZipFilesToNewLocation_2})
        command(a, &TMainForm::mnuMoveZipFilesToNewLocationClick);
    command(mnuDeleteSelectedZipFiles, &TMainForm::mnuDeleteSelectedZipFilesClick);
    command(mnuRenameSelectedZipFiles, &TMainForm::mnuRenameSelectedZipFilesClick);
    connect(btnDeleteFiles, &QToolButton::clicked, this,
            [this] { Guarded(FPrompter, [this] { mnuDeleteSelectedZipFilesClick(); }); });
    connect(btnRenameFiles, &QToolButton::clicked, this,
            [this] { Guarded(FPrompter, [this] { mnuRenameSelectedZipFilesClick(); }); });
}

namespace {

// Copies or moves on the worker behind its progress dialog; the file operation's own questions and error
// list are shown meanwhile.
void RunTransfer(TWorker& worker, TFileOperations& operations, std::atomic<bool>& abortFlag, const QStringList& files,
                 const QString& folder, bool move) {
    TProgressDialog& dialog = worker.Dialog();
    dialog.SetCaption(move ? QStringLiteral("Moving Files") : QStringLiteral("Copying Files"));
    dialog.SetInfoText(QString());
    dialog.SetMaximum(static_cast<int>(files.size()));
    dialog.SetPosition(0);
    operations.Silent = false;
    operations.AbortFlag = &abortFlag;
    operations.OnProgress = [&dialog, move](int index, int, const QString& path) {
        dialog.SetInfoText((move ? QStringLiteral("Moving: ") : QStringLiteral("Copying: ")) + QFileInfo(path).fileName());
        dialog.SetPosition(index + 1);
    };
    worker.Run([&] { move ? operations.Move(files, folder) : operations.Copy(files, folder); }, &abortFlag);
    operations.OnProgress = nullptr;
    operations.AbortFlag = nullptr;
}

}  // namespace

void TMainForm::mnuCopyZipFilesToNewLocationClick() {
    const QStringList files = ZipFileList->SelectedOrCheckedPaths();
    if (files.isEmpty()) {
        FPrompter.MessageBox({QStringLiteral("Information"), QStringLiteral("Select the zip files that you want to copy."),
                              TMsgIcon::Information, mbOK});
        return;
    }
    const QString folder =
        BrowseForTargetFolder(QStringLiteral("Select the folder where the files should be copied to, then click the OK button."));
    if (folder.isEmpty()) return;
    const QStringList ready = PutBackInterruptedUpdates(FPrompter, files, QStringLiteral("copied"));
    if (ready.isEmpty()) return;
    // The current folder does not change: its list stays as it is.
    RunTransfer(*FileOperationsThread, *FileOperations, bAbortProcess, ready, folder, false);
}

void TMainForm::mnuMoveZipFilesToNewLocationClick() {
    const QStringList files = ZipFileList->SelectedOrCheckedPaths();
    if (const QString why = TFileOperations::WhyFolderIsNotWritable(
            FGlobal.sCurrentFolder, QStringLiteral("Files cannot be moved from this location."));
        !why.isEmpty()) {
        FPrompter.MessageBox({QStringLiteral("Error"), why, TMsgIcon::Error, mbOK});
        return;
    }
    if (files.isEmpty()) {
        FPrompter.MessageBox({QStringLiteral("Information"), QStringLiteral("Select the zip files that you want to move."),
                              TMsgIcon::Information, mbOK});
        return;
    }
    const QString folder =
        BrowseForTargetFolder(QStringLiteral("Select the folder where the files should be moved to, then click the OK button."));
    if (folder.isEmpty()) return;
    const QStringList ready = PutBackInterruptedUpdates(FPrompter, files, QStringLiteral("moved"));
    if (ready.isEmpty()) return;
    RunTransfer(*FileOperationsThread, *FileOperations, bAbortProcess, ready, folder, true);
    // Files that left the folder leave the list, also when others could not go.
    if (FileOperations->Done() > 0) {
        ResetFolderView();
        if (!FGlobal.sCurrentFolder.isEmpty()) ZipFileList->Search(FGlobal.sCurrentFolder);
    }
}

void TMainForm::mnuDeleteSelectedZipFilesClick() {
    if (ZipFileList->Count() == 0) return;
    const QStringList files = ZipFileList->SelectedOrCheckedPaths();
    if (const QString why = TFileOperations::WhyFolderIsNotWritable(
            FGlobal.sCurrentFolder, QStringLiteral("Files cannot be deleted from this location."));
        !why.isEmpty()) {
        FPrompter.MessageBox({QStringLiteral("Error"), why, TMsgIcon::Error, mbOK});
        return;
    }
    if (files.isEmpty()) {
        FPrompter.MessageBox({QStringLiteral("Information"), QStringLiteral("Select the zip files that you want to delete."),
                              TMsgIcon::Information, mbOK});
        return;
    }
    const QStringList ready = PutBackInterruptedUpdates(FPrompter, files, QStringLiteral("moved to the trash"));
    if (ready.isEmpty()) return;
    // The file operation asks first; moving to the trash is a rename, quick enough for the main thread.
    FileOperations->Silent = false;
    FileOperations->Delete(ready);
    if (FileOperations->Done() > 0) {
        ResetFolderView();
        if (!FGlobal.sCurrentFolder.isEmpty()) ZipFileList->Search(FGlobal.sCurrentFolder);
    }
}

void TMainForm::mnuRenameSelectedZipFilesClick() {
    if (ZipFileList->Count() == 0) return;
    const QStringList files = ZipFileList->SelectedOrCheckedPaths();
    if (const QString why = TFileOperations::WhyFolderIsNotWritable(
            FGlobal.sCurrentFolder, QStringLiteral("Files cannot be renamed in this location."));
        !why.isEmpty()) {
        FPrompter.MessageBox({QStringLiteral("Error"), why, TMsgIcon::Error, mbOK});
        return;
    }
    if (files.isEmpty()) {
        FPrompter.MessageBox({QStringLiteral("Information"), QStringLiteral("Select the zip files that you want to rename."),
                              TMsgIcon::Information, mbOK});
        return;
    }
    if (!Windows.RenameFilesDialog) Windows.RenameFilesDialog = new TRenameFilesDialog(FGlobal, FPrompter, this);
    TRenameFilesDialog& dialog = *Windows.RenameFilesDialog;
    if (dialog.exec() != QDialog::Accepted) return;
    // The dialog lets no separator through; the name is checked again here, as it names files on disk.
    QString base = dialog.NewFileName;
    for (QChar c : TRenameFilesDialog::InvalidCharacters) base.remove(c);
    base.remove(QChar(0));
    if (base.trimmed().isEmpty()) return;
    int number = dialog.StartingNumber;
    const int digits = dialog.ZeroPadding;
    // A rename can be undone (a taken name is never replaced), so Return may answer Yes here.
    if (FPrompter.MessageBox({QStringLiteral("Confirmation"),
                              QStringLiteral("Are you certain that you want to rename the selected files?"),
                              TMsgIcon::Warning, mbYes | mbNo, mbYes}) != TModalResult::mrYes)
        return;

    bAbortProcess = false;
    bool renamed = false;
    FileOperations->Silent = true;
    for (const QString& file : PutBackInterruptedUpdates(FPrompter, files, QStringLiteral("renamed"))) {
        if (bAbortProcess) break;
        if (!TFileOperations::IsFile(file)) {
            if (FPrompter.MessageBox({QStringLiteral("Error"),
                                      Quoted(file) + QStringLiteral(" cannot be found. Continue with the remaining files?"),
                                      TMsgIcon::Error, mbYes | mbNo, mbYes}) != TModalResult::mrYes)
                bAbortProcess = true;
            continue;
        }
        // The file keeps its own extension, from the last "." of its name.
        const QString name = QFileInfo(file).fileName();
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        const QString ext = dot > 0 ? name.mid(dot) : QString();
        const QString target = FGlobal.sCurrentFolder + TRenameFilesDialog::NumberedName(base, number, digits, ext);
        // A name that is taken is never replaced: the file gets the first free "name (n)" instead.
        if (FileOperations->Rename(file, target)) {
            ++number;
            renamed = true;
        } else if (FPrompter.MessageBox({QStringLiteral("Error"),
                                         QStringLiteral("Error occurred renaming ") + Quoted(file) +
                                             QStringLiteral(". Continue with the remaining files?"),
                                         TMsgIcon::Error, mbYes | mbNo, mbYes}) != TModalResult::mrYes) {
            bAbortProcess = true;
        }
    }
    if (renamed) {
        ResetFolderView();
        if (!FGlobal.sCurrentFolder.isEmpty()) ZipFileList->Search(FGlobal.sCurrentFolder);
    }
}

}  // namespace pandrel::app
