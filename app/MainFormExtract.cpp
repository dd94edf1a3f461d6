// The main window's extract panel (whole zip files to disk, with the duplicate-name rule, the password prompt
// and deletion to the trash), its helpers for target folders, and the extraction of the selected images.
#include "app/MainForm.h"

#include "app/ArchiveCloser.h"
#include "app/EntryLookup.h"
#include "app/InterruptedUpdate.h"
#include "app/TarvoGlobal.h"
#include "app/TypedPassword.h"
#include "app/widgets/FileOperations.h"
#include "app/widgets/Guarded.h"
#include "app/widgets/Prompter.h"
#include "app/widgets/Trash.h"
#include "app/widgets/Worker.h"
#include "base/ScopeGuard.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>
#include <cerrno>

namespace pandrel::app {

// What the extraction worker needs, taken on the main thread before it starts: it reads no control.
struct TExtractFilesJob {
    // Either the chosen zip files or those found in the current folder and, when asked, below it.
    QStringList ZipFiles;
    // Where each zip file's contents go; PrepareTargetFolder turns it into one folder per zip
    // file.
    TExtractWhere Where;
    // Already confirmed by the user before the job was made.
    bool DeleteZipFiles = false;
    TSecureString ZipPassword;  // the current zip file's password, tried second
};

// What ExtractImagesThreadExecute needs, taken on the main thread: one zip file, one folder and
// the entry names.
struct TExtractImagesJob {
    // The zip file shown in the viewer when the command was given.
    QString ZipFile;
    // Ends with a delimiter and is used as the archiver's base folder.
    QString Folder;
    QStringList Names;  // exact entry names, in grid order
    // Set on the archiver before the archive is opened.
    TSecureString Password;
};

namespace {

// The engine takes names as UTF-8 in a std::string.
std::string ToEngine(const QString& s) { return s.toUtf8().toStdString(); }
// Converts using the string's size rather than stopping at a terminator.
QString FromEngine(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
QString Quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }
QString NameOf(const QString& path) { return QFileInfo(path).fileName(); }

// The folder that receives one zip file's contents. A folder of its own is made here, beneath an existing
// one; a link standing in its place is refused, so nothing is written through it.
QString PrepareTargetFolder(const QString& zipFile, const TExtractWhere& where) {
    // Without separate folders the target is returned as it is; the caller has already checked
    // that it is writable.
    const QString target = ExtractTargetFolder(zipFile, where);
    if (!where.SeparateFolders) return target;
    // An error code of 0 means the folder exists or was made; EEXIST means something other than a
    // folder stands at that path.
    const int error = TFileOperations::EnsureFolder(target);
    if (error == EEXIST)
        throw EPandrelError(ToEngine(Quoted(target) + QStringLiteral(" is not a folder; \"") + NameOf(zipFile) +
                                     QStringLiteral("\" was not extracted.")));
    if (error != 0) throw EPandrelError(ToEngine(QStringLiteral("Cannot create directory ") + Quoted(target)));
    return target;
}

// The message for an extraction that threw. Native error 67 is the end of the engine's password
// loop that both password handlers cause by handing back a refused password, so it gets its own
// sentence naming the zip file.
QString ExtractFailureText(const QString& zipFile, const EZFException& e, bool deleteAfterwards) {
    QString text;
    if (e.NativeError() == 67)
        text = QStringLiteral("Some files in \"%1\" need another password than its first file; they were not extracted.")
                   .arg(NameOf(zipFile));
    else
        text = QStringLiteral("Extracting \"%1\" stopped:\n%2").arg(NameOf(zipFile), QString::fromStdString(ZFErrorText(e)));
    // The throw skips the trash step, which the added line tells a user who asked for deletion.
    if (deleteAfterwards) text += QStringLiteral("\nThe zip file was not deleted.");
    return text;
}

}  // namespace

void TMainForm::ConnectExtract() {
    // One archiver serves both the zip file worker and the image worker; each sets its file name,
    // password and base folder before use.
    zfExtractFiles = std::make_unique<TExtractArchiver>();
    zfExtractFiles->OnConfirmOverwrite = [this](TZFBaseArchiver* s, const std::string& source, std::string& dest,
                                                bool& confirm) { zfExtractFilesConfirmOverwrite(s, source, dest, confirm); };
    zfExtractFiles->OnPassword = [this](TZFBaseArchiver* s, const std::string& n, TSecureString& p, bool& skip) {
        zfExtractFilesPassword(s, n, p, skip);
    };
    zfExtractFiles->OnProcessFileFailure = [this](TZFBaseArchiver* s, const std::string& n, TZFProcessOperation o,
                                                  std::int32_t native, std::int32_t code, const std::string& m,
                                                  TZFAction& a) {
        zfExtractFilesProcessFileFailure(s, n, o, native, code, m, a);
    };

    // Each worker owns the progress dialog its Run shows.
    ExtractFilesThread = new TWorker(FPrompter, this);
    ExtractFilesThread->setObjectName(QStringLiteral("ExtractFilesThread"));
    ExtractFilesThread->Dialog().setObjectName(QStringLiteral("ExtractFilesThreadSimpleDialog"));
    ExtractImagesThread = new TWorker(FPrompter, this);
    ExtractImagesThread->setObjectName(QStringLiteral("ExtractImagesThread"));
    ExtractImagesThread->Dialog().setObjectName(QStringLiteral("SimpleThreadDialog"));

    connect(btnExtractFiles, &QPushButton::clicked, this, [this] { Guarded(FPrompter, [this] { btnExtractFilesClick(); }); });
    connect(btnLocation, &QPushButton::clicked, this, [this] { Guarded(FPrompter, [this] { btnLocationClick(); }); });
    // Not guarded: it only updates the location label and enables the location controls.
    connect(cbExtractToZipFileFolder, &QCheckBox::toggled, this, [this] { cbExtractToZipFileFolderClick(); });
    // Both menu items run the same handler.
    for (QAction* a : {mnuExtractSelectedImages, mnuExtractSelectedImages_3})
        connect(a, &QAction::triggered, this, [this] { Guarded(FPrompter, [this] { mnuExtractSelectedImagesClick(); }); });
    connect(btnExtractSelectedImages, &QToolButton::clicked, this, [this] {
        // The speed button runs the menu command, and only where the command may run.
        if (mnuExtractSelectedImages->isEnabled()) Guarded(FPrompter, [this] { mnuExtractSelectedImagesClick(); });
    });
}

// ---- Helpers other commands use ----

QString TMainForm::BrowseForTargetFolder(const QString& prompt) {
    // Loops until a folder passes every check or the picker is cancelled, which returns an empty
    // string. A folder that passes is returned with a trailing delimiter.
    for (;;) {
        // The picker starts in the folder the browser shows, where the zip files come from.
        QString chosen = FGlobal.sCurrentFolder;
        if (!FPrompter.BrowseForFolder(prompt, chosen)) return {};
        // Trimmed before the checks, which all look at this form of the path.
        const QString result = IncludeTrailingDelimiter(chosen.trimmed());
        QString error;
        // The current folder is refused first, then a folder that does not exist, then one that
        // cannot be written; the first reason found is shown and the picker opens again.
        if (!FGlobal.sCurrentFolder.isEmpty() && TFileOperations::SameFolder(result, FGlobal.sCurrentFolder))
            error = QStringLiteral("The selected folder cannot be the same as the current folder. Please select a different folder.");
        else if (!TFileOperations::IsFolder(result))
            error = Quoted(result) + QStringLiteral(" does not exists. Please select a different folder.");
        else
            error = TFileOperations::WhyFolderIsNotWritable(result, QStringLiteral("Please select a different folder."));
        // An empty reason means the folder passed every check.
        if (error.isEmpty()) return result;
        FPrompter.MessageBox({QStringLiteral("Error"), error, TMsgIcon::Error, mbOK});
    }
}

// Counts only checked entries, apart from any selection.
int TMainForm::CountCheckedZipFiles() const { return ZipFileList->CheckedCount(); }

// ---- The extract panel ----

void TMainForm::cbExtractToZipFileFolderClick() {
    // A ticked box means each zip file's own folder, so the picker and label are disabled and the
    // label shows the current folder.
    const bool same = cbExtractToZipFileFolder->isChecked();
    const QString folder = same ? FGlobal.sCurrentFolder : sBrowseForBaseDirectory;
    // A folder that is missing or cannot be written leaves the label empty.
    const QString shown = TFileOperations::IsFolder(folder) && TFileOperations::IsFolderWritable(folder) ? folder : QString();
    lblLocation->SetCaption(shown);
    lblLocation->SetHint(shown);
    btnLocation->setEnabled(!same);
    lblLocation->setEnabled(!same);
}

// A cancelled pick, or a folder that is missing or cannot be written, leaves the previous choice
// as it was, without a message.
void TMainForm::btnLocationClick() {
    // The picker starts in the folder chosen last, else in the one the browser shows.
    QString chosen = sBrowseForBaseDirectory.isEmpty() ? FGlobal.sCurrentFolder : sBrowseForBaseDirectory;
    if (!FPrompter.BrowseForFolder(
            QStringLiteral("Select the folder where the files should be extracted to, then click the OK button."), chosen))
        return;
    chosen = chosen.trimmed();
    // Rejected here without a message; btnExtractFilesClick checks the base folder again before it
    // extracts.
    if (!TFileOperations::IsFolder(chosen) || !TFileOperations::IsFolderWritable(chosen)) return;
    sBrowseForBaseDirectory = IncludeTrailingDelimiter(chosen);
    lblLocation->SetCaption(sBrowseForBaseDirectory);
    lblLocation->SetHint(sBrowseForBaseDirectory);
}

// Fills slZipFilesToExtract. Index 1 of rgExtractWhat takes the current folder's zip files, 2 also
// those of its subfolders, any other index the chosen ones. Returns false when nothing is queued,
// with a message only when a search or the selection came up empty.
bool TMainForm::BuildExtractFileList() {
    slZipFilesToExtract->Clear();
    const int what = rgExtractWhat->ItemIndex();
    if (what == 1 || what == 2) {
        // Every zip file of the current folder, or of it and its subfolders, instead of the chosen ones.
        if (FGlobal.sCurrentFolder.isEmpty()) return false;
        // FindZipFiles looks only in the folder itself, FindFilesBelow also in its subfolders.
        const QStringList found = what == 1 ? TZipFileList::FindZipFiles(FGlobal.sCurrentFolder)
                                            : TFileOperations::FindFilesBelow(FGlobal.sCurrentFolder, QStringLiteral("*.zip"));
        for (const QString& path : found) slZipFilesToExtract->Add(path);
        if (slZipFilesToExtract->Count() == 0) {
            FPrompter.MessageBox({QStringLiteral("Information"),
                                  QStringLiteral("No zip files were found in ") + Quoted(FGlobal.sCurrentFolder) +
                                      QLatin1Char('.'),
                                  TMsgIcon::Information, mbOK});
            return false;
        }
        return true;
    }
    // An empty list returns false without a message.
    if (ZipFileList->Count() == 0) return false;
    for (const QString& path : ZipFileList->SelectedOrCheckedPaths()) slZipFilesToExtract->Add(path);
    if (slZipFilesToExtract->Count() == 0) {
        FPrompter.MessageBox({QStringLiteral("Information"), QStringLiteral("Select the zip files that you want to extract."),
                              TMsgIcon::Information, mbOK});
        return false;
    }
    return true;
}

// Builds the list, checks every folder that will receive files, asks before deletion, then runs
// the worker and refreshes the folder view when zip files went to the trash.
void TMainForm::btnExtractFilesClick() {
    if (!BuildExtractFileList()) return;
    const QStringList zipFiles = slZipFilesToExtract->Items();
    // True, after saying why, when the folder may not receive the files.
    auto refused = [this](const QString& folder) {
        const QString why = TFileOperations::WhyFolderIsNotWritable(
            folder, QStringLiteral("Zip files cannot be extracted to it. Select a different location to extract the files to."),
            QStringLiteral("Zip files cannot be extracted to ") + Quoted(folder) +
                QStringLiteral(". This is a read-only directory. Select a different location to extract the files to."));
        if (!why.isEmpty()) FPrompter.MessageBox({QStringLiteral("Error"), why, TMsgIcon::Error, mbOK});
        return !why.isEmpty();
    };

    // Index 1 of the combo box means a folder for each zip file.
    TExtractWhere where;
    where.SeparateFolders = cboExtractToZipFileFolder->currentIndex() == 1;
    where.SameLocation = cbExtractToZipFileFolder->isChecked();
    if (where.SameLocation) {
        // Each zip file's own folder receives its contents: the current folder, and with subfolders each of
        // theirs too.
        QStringList folders;
        // Each folder is checked once: a/x.zip, a/y.zip and a/b/z.zip give two folders, a/ and
        // a/b/.
        for (const QString& zip : zipFiles) {
            const QString folder = IncludeTrailingDelimiter(QFileInfo(zip).absolutePath());
            if (!folders.contains(folder)) folders << folder;
        }
        for (const QString& folder : folders)
            if (refused(folder)) return;
    } else if (!TFileOperations::IsFolder(sBrowseForBaseDirectory) || !TFileOperations::IsFolderWritable(sBrowseForBaseDirectory)) {
        QString chosen = FGlobal.sCurrentFolder;
        if (!FPrompter.BrowseForFolder(
                QStringLiteral("Select the folder where the files should be extracted to, then click the OK button."),
                chosen))
            return;
        chosen = chosen.trimmed();
        if (refused(chosen)) return;
        // A folder that passed is kept, so the next extraction does not ask again.
        sBrowseForBaseDirectory = IncludeTrailingDelimiter(chosen);
        lblLocation->SetCaption(sBrowseForBaseDirectory);
        lblLocation->SetHint(sBrowseForBaseDirectory);
    }
    where.BaseDirectory = sBrowseForBaseDirectory;

    // The question below is asked only when the box is ticked; No or a closed box ends the
    // command.
    const bool deleteZipFiles = cbDeleteZipFiles->isChecked();
    if (deleteZipFiles) {
        const QString question =
            zipFiles.size() == 1
                ? QStringLiteral("Are you sure you want to move this zip file to the trash after successfully extracting all the files from it?")
                : QStringLiteral("Are you sure you want to move each zip file to the trash after successfully extracting all the files from it?");
        // Yes takes the zip files away once extracted: Return and Escape answer No, so that a reflex meant for
        // the extraction does not throw them away.
        if (FPrompter.MessageBox({QStringLiteral("Confirmation"), question, TMsgIcon::Question, mbYes | mbNo, mbNo}) !=
            TModalResult::mrYes)
            return;
    }
    // Counted only when deleting: a different count after the run means zip files left the folder
    // and the view must be rebuilt.
    const qsizetype countBefore = deleteZipFiles ? TZipFileList::FindZipFiles(FGlobal.sCurrentFolder).size() : 0;

    // Everything the worker and the engine's handlers read is taken here, on the main thread.
    auto job = std::make_shared<TExtractFilesJob>();
    job->ZipFiles = zipFiles;
    job->Where = where;
    job->DeleteZipFiles = deleteZipFiles;
    job->ZipPassword = FGlobal.sZipPassword;
    // The index is clamped to 0..2, so no selection (-1) becomes 0 and anything above 2 becomes 2;
    // the overwrite handler reads this on the worker's behalf.
    FDuplicateFileAction = static_cast<TDuplicateFileAction>(std::clamp(cboDuplicateFileAction->currentIndex(), 0, 2));
    // Filled by the worker and the overwrite handler, shown once the run ends.
    FExtractNotes.clear();

    TProgressDialog& dialog = ExtractFilesThread->Dialog();
    dialog.SetCaption(QStringLiteral("Extracting Files..."));
    dialog.SetInfoText(QString());
    dialog.SetMaximum(static_cast<int>(zipFiles.size()));
    dialog.SetPosition(0);
    // The worker reads only the job and the fields set just above.
    ExtractFilesThread->Run([this, job] { ExtractFilesThreadExecute(*job); }, &bAbortProcess);

    if (!FExtractNotes.isEmpty())
        FPrompter.MessageBox({QStringLiteral("Information"), FExtractNotes.join(QLatin1Char('\n')), TMsgIcon::Information, mbOK});
    // Compares with the count taken before the run; the list is searched again only if a folder is
    // current.
    if (deleteZipFiles && TZipFileList::FindZipFiles(FGlobal.sCurrentFolder).size() != countBefore) {
        ResetFolderView();
        if (!FGlobal.sCurrentFolder.isEmpty()) ZipFileList->Search(FGlobal.sCurrentFolder);
    }
}

// ---- The extraction worker ----

void TMainForm::ExtractFilesThreadExecute(const TExtractFilesJob& job) {
    // For each zip file: clears the three flags, opens it, finds a password when its first entry
    // is protected, extracts every entry into its target folder, and moves it to the trash when
    // asked and nothing went wrong.
    TExtractArchiver& zip = *zfExtractFiles;
    TProgressDialog& dialog = ExtractFilesThread->Dialog();
    const int count = static_cast<int>(job.ZipFiles.size());
    for (int i = 0; i < count; ++i) {
        if (bAbortProcess) break;
        const QString& zipFile = job.ZipFiles[i];
        // The overwrite and failure handlers set these during this zip file's extraction.
        bDuplicateFileFound = false;
        bProcessFileFailure = false;
        bExtractRefused = false;
        dialog.SetCaption(NameOf(zipFile));
        dialog.SetInfoText(QString::asprintf("Extracting %d of %d files", i + 1, count));
        dialog.SetPosition(i + 1);

        zip.SetFileName(ToEngine(zipFile));
        // An invalid archive is passed over without a note.
        if (!zip.IsValidArchiveFile()) continue;
        bool extracted = false;
        {
            // The closer closes the archive when the block ends, whether through continue, a throw
            // or the end of the block.
            zip.OpenArchive(fmOpenRead);
            TArchiveCloser close(zip);
            TZFArchiveItem first;
            // An archive with no entries is passed over.
            if (!zip.FindFirst("*.*", first, TZFSearchAttr::AnyFile)) continue;
            // Only the first entry is checked; a skip or an abort at the prompt passes over this
            // zip file.
            if (first.Encrypted && !FindExtractPassword(EntryName(first), zipFile, job.ZipPassword)) continue;
            // The archiver extracts with the password FindExtractPassword settled on; the password
            // handler hands the same one back.
            zip.SetPassword(sFileToExtractPassword);
            // May throw for a target that cannot be made, which ends the run.
            zip.SetBaseDir(ToEngine(PrepareTargetFolder(zipFile, job.Where)));
            try {
                zip.ExtractFiles("*.*", TZFSearchAttr::EveryItem);
            } catch (const EZFException& e) {
                throw EPandrelError(ToEngine(ExtractFailureText(zipFile, e, job.DeleteZipFiles)));
            }
            // Reached only when ExtractFiles returned without throwing.
            extracted = true;
        }
        // Only a zip file that was opened, extracted whole (no entry failed, skipped, renamed around or
        // refused) and closed again goes, and only to the trash: it can be brought back.
        if (!job.DeleteZipFiles || !extracted) continue;
        // A renamed or skipped duplicate, a failed entry, or an entry refused because it would
        // replace the zip file keeps the zip file, with a note.
        if (bDuplicateFileFound || bProcessFileFailure || bExtractRefused) {
            FExtractNotes << Quoted(NameOf(zipFile)) +
                                 QStringLiteral(" was not deleted: not all its files were extracted under their own "
                                                "names.");
            continue;
        }
        // A journal beside the zip file would stay behind where no open of it looks again.
        QString why = PutBackInterruptedUpdate(zipFile);
        // A reason from putting back the journal stops the move; otherwise a failed move to the
        // trash gives its own reason.
        if (!why.isEmpty() || !TTrash::MoveToTrash(zipFile, &why))
            FExtractNotes << Quoted(NameOf(zipFile)) + QStringLiteral(" was extracted but kept: ") + why;
    }
}

// Tries the password found for the last zip file, then the current zip file's password, then asks
// until a typed password opens the first entry or the user skips. On success
// sFileToExtractPassword holds the password; false means skip this zip file.
bool TMainForm::FindExtractPassword(const std::string& firstEntry, const QString& zipFile,
                                    const TSecureString& zipPassword) {
    TExtractArchiver& zip = *zfExtractFiles;
    // The check finds the first entry by its plain name, not as a mask reaching into every folder.
    TScopedValue<bool> recurse(zip.Options().Recurse, false);
    // The password found last is tried first, so a run of zip files sharing one password asks only
    // once.
    if (zip.IsFilePasswordValid(firstEntry, sFileToExtractPassword)) return true;
    if (zip.IsFilePasswordValid(firstEntry, zipPassword)) {
        sFileToExtractPassword = zipPassword;
        return true;
    }
    // The name the prompt shows.
    sFileToExtractName = zipFile;
    bSkipFileToExtract = false;
    for (;;) {
        // Cleared before each prompt so that a skip leaves no password behind.
        sFileToExtractPassword = TSecureString();
        FExtractPasswordForms.clear();
        // The prompt runs through TWorker::Synchronize; its answer comes back in
        // FExtractPasswordForms or in bSkipFileToExtract.
        TWorker::Synchronize([this] { AskExtractPassword(); });
        if (bSkipFileToExtract) return false;
        // Each form made from the typed text is tried against the first entry; the one that opens
        // it goes into sFileToExtractPassword.
        const bool found = FindPasswordForm(
            FExtractPasswordForms, [&](const TSecureString& p) { return zip.IsFilePasswordValid(firstEntry, p); },
            sFileToExtractPassword);
        FExtractPasswordForms.clear();
        // No form fits, so the loop asks again.
        if (found) return true;
    }
}

// Sets FExtractPasswordForms on OK, else the skip flag, and also the abort flag on Abort.
void TMainForm::AskExtractPassword() {
    TPasswordRequest request;
    request.Title = QStringLiteral("This File is Password Protected");
    request.Instruction = Quoted(NameOf(sFileToExtractName));
    request.WithAbort = true;
    request.AllowPlainText = false;
    QString typed;
    const TModalResult result = FPrompter.AskPassword(request, typed);
    if (result == TModalResult::mrOk) {
        // The forms are kept and the typed text is wiped at once.
        FExtractPasswordForms = PasswordForms(typed);
        WipeTyped(typed);
        return;
    }
    // Cancel skips this zip file; Abort also stops the run before the next one.
    sFileToExtractPassword = TSecureString();
    bSkipFileToExtract = true;
    if (result == TModalResult::mrAbort) bAbortProcess = true;
}

// Called by the engine when an entry's target exists; the rule is the one chosen in the combo box
// before the run.
void TMainForm::zfExtractFilesConfirmOverwrite(TZFBaseArchiver* sender, const std::string& sourceFileName,
                                               std::string& destFileName, bool& confirm) {
    switch (FDuplicateFileAction) {
        case TDuplicateFileAction::daRename:
            // A renamed entry still counts as a duplicate, so the zip file is not deleted
            // afterwards.
            destFileName = ToEngine(RenamedDuplicate(FromEngine(sourceFileName), FromEngine(destFileName)));
            bDuplicateFileFound = true;
            confirm = true;
            break;
        case TDuplicateFileAction::daReplace:
            // The zip file being read is never written over, whatever an entry is called.
            if (TFileOperations::SameFile(FromEngine(destFileName), FromEngine(sender->FileName()))) {
                bExtractRefused = true;
                FExtractNotes << Quoted(FromEngine(sourceFileName)) + QStringLiteral(" in ") +
                                     Quoted(NameOf(FromEngine(sender->FileName()))) +
                                     QStringLiteral(" was not extracted: it would replace the zip file itself.");
                confirm = false;
            } else {
                confirm = true;
            }
            break;
        // The existing file stays and the entry is not written.
        case TDuplicateFileAction::daSkip:
            bDuplicateFileFound = true;
            confirm = false;
            break;
    }
}

// Answers every password request from the engine with the password found for this zip file.
void TMainForm::zfExtractFilesPassword(TZFBaseArchiver*, const std::string&, TSecureString& newPassword, bool&) {
    // The password found for this zip file; when the engine has just refused it, handing it back again ends
    // the engine's loop (the entry fails, error 67) instead of asking for ever.
    newPassword = sFileToExtractPassword;
}

// Marks the zip file as failed, which keeps it out of the trash, and aborts the operation.
void TMainForm::zfExtractFilesProcessFileFailure(TZFBaseArchiver*, const std::string&, TZFProcessOperation,
                                                 std::int32_t, std::int32_t, const std::string&, TZFAction& action) {
    bProcessFileFailure = true;
    action = TZFAction::fxaAbort;
}

// ---- Extracting the selected images ----

QStringList TMainForm::SelectedImageNames() const {
    // Grid order, each image at most once even when it is both selected and checked; the bottom
    // text is used as the exact entry name.
    QStringList names;
    const int selected = ThumbnailViewer->SelectedImage();
    for (int i = 0; i < ThumbnailViewer->ImageCount(); ++i)
        if (i == selected || ThumbnailViewer->IsChecked(i)) names << ThumbnailViewer->ImageBottomText(i);
    return names;
}

// Needs images in the viewer and a selected or checked one; otherwise it does nothing.
void TMainForm::mnuExtractSelectedImagesClick() {
    if (ThumbnailViewer->ImageCount() < 1) return;
    const QStringList names = SelectedImageNames();
    if (names.isEmpty()) return;
    sExtractImagesDirectory.clear();
    // Loops until a writable folder is chosen or the picker is cancelled, which ends the command.
    while (sExtractImagesDirectory.isEmpty()) {
        QString chosen = FGlobal.sCurrentFolder;
        if (!FPrompter.BrowseForFolder(
                QStringLiteral("Select the folder where the images should be extracted to, then click the OK button."),
                chosen))
            return;
        sExtractImagesDirectory = chosen.trimmed();
        // The current folder is allowed here.
        if (const QString why = TFileOperations::WhyFolderIsNotWritable(
                sExtractImagesDirectory, QStringLiteral("Please select a different folder."));
            !why.isEmpty()) {
            FPrompter.MessageBox({QStringLiteral("Error"), why, TMsgIcon::Error, mbOK});
            sExtractImagesDirectory.clear();
        }
    }

    // Everything the worker reads is taken here, on the main thread.
    auto job = std::make_shared<TExtractImagesJob>();
    job->ZipFile = FGlobal.sCurrentZipFile;
    job->Folder = IncludeTrailingDelimiter(sExtractImagesDirectory);
    job->Names = names;
    job->Password = FGlobal.sZipPassword;
    // Clamped as for the extract panel: -1 becomes 0, anything above 2 becomes 2.
    FDuplicateFileAction = static_cast<TDuplicateFileAction>(std::clamp(cboDuplicateFileAction->currentIndex(), 0, 2));
    FExtractNotes.clear();

    TProgressDialog& dialog = ExtractImagesThread->Dialog();
    dialog.SetCaption(QStringLiteral("Extracting Images..."));
    dialog.SetInfoText(QString());
    dialog.SetMaximum(static_cast<int>(names.size()));
    dialog.SetPosition(0);
    // Notes from the overwrite handler are shown once Run returns.
    ExtractImagesThread->Run([this, job] { ExtractImagesThreadExecute(*job); }, &bAbortProcess);
    if (!FExtractNotes.isEmpty())
        FPrompter.MessageBox({QStringLiteral("Information"), FExtractNotes.join(QLatin1Char('\n')), TMsgIcon::Information, mbOK});
}

// Opens the current zip file once, finds every name's index, then extracts the entries one by one;
// a missing name throws and ends the run, leaving the images already extracted in place.
void TMainForm::ExtractImagesThreadExecute(const TExtractImagesJob& job) {
    TExtractArchiver& zip = *zfExtractFiles;
    TProgressDialog& dialog = ExtractImagesThread->Dialog();
    zip.SetFileName(ToEngine(job.ZipFile));
    // Set before the archive is opened.
    zip.SetPassword(job.Password);
    zip.OpenArchive(fmOpenRead);
    TArchiveCloser close(zip);
    zip.SetBaseDir(ToEngine(job.Folder));
    std::vector<std::string> names;
    for (const QString& n : job.Names) names.push_back(ToEngine(n));
    // One index per name, in the same order; a negative index marks a name that was not found.
    const std::vector<std::int32_t> items = FindEntryIndexes(zip, names);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (bAbortProcess) break;
        dialog.SetInfoText(QStringLiteral("Extracting: ") + job.Names[static_cast<qsizetype>(i)]);
        dialog.SetPosition(static_cast<int>(i) + 1);
        // Thrown only when this image's turn comes, so the images before it are already written.
        if (items[i] < 0) throw EZFException(TZFNativeError::neExtractNotFound, {names[i]}, &zip);
        zip.ExtractItem(items[i]);
    }
}

}  // namespace pandrel::app
