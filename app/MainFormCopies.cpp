// The main window's password-protected and unprotected copies of zip files: the lists of zip files that can
// be copied, the two password dialogs, and the workers that make the copies in a chosen folder.
#include "app/MainForm.h"

#include "app/AddPasswordDialog.h"
#include "app/ArchiveCloser.h"
#include "app/InterruptedUpdate.h"
#include "app/RemovePasswordDialog.h"
#include "app/TarvoGlobal.h"
#include "app/ZipCopy.h"
#include "app/widgets/Guarded.h"
#include "app/widgets/Prompter.h"
#include "app/widgets/Trash.h"
#include "app/widgets/Worker.h"

#include <QAction>
#include <QCheckBox>
#include <QFileInfo>

namespace pandrel::app {

// What a copy worker needs, taken on the main thread before it starts.
struct TCopyJob {
    // The zip files in the order the worker copies them, taken from the list BuildCopyFileList
    // kept: each one passed its check of protected or unprotected entries.
    QStringList ZipFiles;
    // The folder picked through BrowseForTargetFolder, with a trailing delimiter; that picker
    // refuses the current folder.
    QString TargetFolder;
    // Handed unchanged to MakeZipCopy along with the target folder.
    QString TempFolder;
    TSecureString Password;  // of the protected copies, or of the protected originals
    // Read from the dialog's check box on the main thread; even when true, an original goes only
    // through DeleteOriginal's check.
    bool DeleteOriginals = false;
};

namespace {

// The engine takes names as UTF-8 in a std::string.
std::string ToEngine(const QString& s) { return s.toUtf8().toStdString(); }
QString Quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }
QString NameOf(const QString& path) { return QFileInfo(path).fileName(); }

// The text for a copy that threw. "more" is true when files remain after this one: the third of
// three passes i + 1 = 3 < 3, false, so only the first sentence is given, while the first of three
// passes 1 < 3 and gains the line about the files after it.
QString CopyFailureText(const QString& zipFile, const std::exception& e, bool more) {
    QString text = QStringLiteral("A copy of ") + Quoted(NameOf(zipFile)) + QStringLiteral(" was not made:\n") +
                   QString::fromStdString(ZFErrorText(e));
    if (more) text += QStringLiteral("\nThe zip files after it were not copied.");
    return text;
}

}  // namespace

// Must run before any copy command or count, since those dereference the three archivers made
// here. ZipUtils reads the originals for protected copies and writes the unprotected ones;
// zfEncryptFiles writes AES-128 copies; zfDecryptFiles reads protected originals.
void TMainForm::ConnectCopies() {
    // Every component of the copies starts with the settings the window gives them, and no password.
    ZipUtils = std::make_unique<TCopyArchiver>(TZFCryptoAlgorithm::caPkzipClassic);
    // ZipUtils asks for a password only while reading, and is answered with the zip password the
    // window remembers.
    ZipUtils->OnPassword = [this](TZFBaseArchiver* s, const std::string& n, TSecureString& p, bool& skip) {
        ZipUtilsPassword(s, n, p, skip);
    };
    ZipUtils->OnProcessFileFailure = [this](TZFBaseArchiver* s, const std::string& n, TZFProcessOperation o,
                                            std::int32_t native, std::int32_t code, const std::string& m, TZFAction& a) {
        ZipUtilsProcessFileFailure(s, n, o, native, code, m, a);
    };
    // No password handler is set: this archiver only writes, with the password each job gives it.
    zfEncryptFiles = std::make_unique<TCopyArchiver>(TZFCryptoAlgorithm::caAES_128);
    zfEncryptFiles->OnProcessFileFailure = [this](TZFBaseArchiver* s, const std::string& n, TZFProcessOperation o,
                                                  std::int32_t native, std::int32_t code, const std::string& m,
                                                  TZFAction& a) { zfEncryptFilesProcessFileFailure(s, n, o, native, code, m, a); };
    // Its password handler answers by skipping the entry, so a protected original is read only
    // with the job's password.
    zfDecryptFiles = std::make_unique<TCopyArchiver>(TZFCryptoAlgorithm::caAES_128);
    zfDecryptFiles->OnPassword = [this](TZFBaseArchiver* s, const std::string& n, TSecureString& p, bool& skip) {
        zfDecryptFilesPassword(s, n, p, skip);
    };
    zfDecryptFiles->OnProcessFileFailure = [this](TZFBaseArchiver* s, const std::string& n, TZFProcessOperation o,
                                                  std::int32_t native, std::int32_t code, const std::string& m,
                                                  TZFAction& a) { zfDecryptFilesProcessFileFailure(s, n, o, native, code, m, a); };

    // Each worker owns the progress dialog that its Run shows; both dialogs carry the same object
    // name.
    EncryptFilesThread = new TWorker(FPrompter, this);
    EncryptFilesThread->setObjectName(QStringLiteral("EncryptFilesThread"));
    EncryptFilesThread->Dialog().setObjectName(QStringLiteral("SimpleThreadDialog"));
    DecryptFilesThread = new TWorker(FPrompter, this);
    DecryptFilesThread->setObjectName(QStringLiteral("DecryptFilesThread"));
    DecryptFilesThread->Dialog().setObjectName(QStringLiteral("SimpleThreadDialog"));

    connect(mnuAddPasswordProtection, &QAction::triggered, this,
            [this] { Guarded(FPrompter, [this] { mnuAddPasswordProtectionClick(); }); });
    connect(mnuRemovePasswordProtection, &QAction::triggered, this,
            [this] { Guarded(FPrompter, [this] { mnuRemovePasswordProtectionClick(); }); });
}

// ---- The handlers of the components ----

void TMainForm::ZipUtilsPassword(TZFBaseArchiver*, const std::string&, TSecureString& newPassword, bool&) {
    // The remembered password; handing back the one just refused ends the engine's loop (error 67).
    newPassword = FGlobal.sZipPassword;
}

// Any failing entry aborts the whole engine operation; unlike the other failure handlers it sets
// no flag.
void TMainForm::ZipUtilsProcessFileFailure(TZFBaseArchiver*, const std::string&, TZFProcessOperation, std::int32_t,
                                           std::int32_t, const std::string&, TZFAction& action) {
    action = TZFAction::fxaAbort;
}

// Marks the current zip file as failed and aborts the operation; the worker clears the flag before
// each zip file.
void TMainForm::zfEncryptFilesProcessFileFailure(TZFBaseArchiver*, const std::string&, TZFProcessOperation,
                                                 std::int32_t, std::int32_t, const std::string&, TZFAction& action) {
    bProcessFileFailure = true;
    action = TZFAction::fxaAbort;
}

// Reached when the job's password does not open an entry: the entry is left out of the copy, and
// the flag makes the worker note it and keep that original.
void TMainForm::zfDecryptFilesPassword(TZFBaseArchiver*, const std::string&, TSecureString&, bool& skipFile) {
    bDecryptFileSkipped = true;
    skipFile = true;
}

void TMainForm::zfDecryptFilesProcessFileFailure(TZFBaseArchiver*, const std::string&, TZFProcessOperation,
                                                 std::int32_t, std::int32_t, const std::string&, TZFAction& action) {
    bProcessFileFailure = true;
    action = TZFAction::fxaAbort;
}

// ---- The lists of zip files to copy ----

int TMainForm::CountEncryptedFiles(const QString& zipFile) {
    // Returns -1 when the file is no valid archive or the check throws, else how many entries
    // carry the encrypted flag, folders included.
    TZipArchiver& zip = *ZipUtils;
    zip.SetFileName(ToEngine(zipFile));
    try {
        if (!zip.IsValidArchiveFile()) return -1;
    } catch (const std::exception&) {
        return -1;  // not even readable
    }
    // The closer closes the archive on every way out of the function, a throw from the search
    // included.
    zip.OpenArchive(fmOpenRead);
    TArchiveCloser close(zip);
    int count = 0;
    TZFArchiveItem f;
    // "*.*" with FilesAndFolders walks every item; FindNext returning false ends the walk.
    for (bool found = zip.FindFirst("*.*", f, TZFSearchAttr::FilesAndFolders); found; found = zip.FindNext(f))
        if (f.Encrypted) ++count;
    return count;
}

// The mirror of CountEncryptedFiles: -1 for an unreadable or invalid archive, else the unprotected
// entries that are not folders.
int TMainForm::CountUnencryptedFiles(const QString& zipFile) {
    TZipArchiver& zip = *ZipUtils;
    zip.SetFileName(ToEngine(zipFile));
    try {
        if (!zip.IsValidArchiveFile()) return -1;
    } catch (const std::exception&) {
        return -1;
    }
    zip.OpenArchive(fmOpenRead);
    TArchiveCloser close(zip);
    int count = 0;
    TZFArchiveItem f;
    for (bool found = zip.FindFirst("*.*", f, TZFSearchAttr::FilesAndFolders); found; found = zip.FindNext(f))
        if (!f.Encrypted && (f.ExternalFileAttributes & faDirectory) == 0) ++count;
    return count;
}

// Keeps a selected zip file only when its count is 0: for protected copies no entry may already be
// protected, for unprotected copies every file must be. Returns the number kept, or 0 with the
// list cleared on Cancel. Example: A counts 0 and is kept; B is invalid, so OK goes on and Cancel
// ends with 0; C counts 2 and gets the error unless skipping was chosen.
int TMainForm::BuildCopyFileList(TStringList& list, bool encrypt) {
    list.Clear();
    bool skipRemaining = false;
    for (const QString& path : ZipFileList->SelectedOrCheckedPaths()) {
        const int n = encrypt ? CountEncryptedFiles(path) : CountUnencryptedFiles(path);
        // Only a file with nothing to refuse enters the list.
        if (n == 0) {
            list.Add(path);
            continue;
        }
        // An invalid archive is never added; OK only moves on to the next file.
        if (n < 0) {
            if (FPrompter.MessageBox({QStringLiteral("Confirmation"),
                                      Quoted(NameOf(path)) + QStringLiteral(" is not a valid zip archive."),
                                      TMsgIcon::Question, mbOK | mbCancel}) == TModalResult::mrCancel) {
                list.Clear();
                return 0;
            }
            continue;
        }
        // After the check box was ticked once, further mixed zip files are left out without a
        // message.
        if (skipRemaining) continue;
        const QString text =
            Quoted(NameOf(path)) + QStringLiteral(" contains ") + QString::number(n) +
            (encrypt ? QStringLiteral(" file(s) that are already password protected. A password protected copy of "
                                      "this zip file will not be created.")
                     : QStringLiteral(" file(s) that are not password protected. A non-password protected copy of "
                                      "this zip file will not be created."));
        // Receives the state of the box shown under the message.
        bool verified = false;
        const TModalResult answer = FPrompter.VerifyMessage(
            {QStringLiteral("Error"), text, TMsgIcon::Error, mbOK | mbCancel},
            encrypt ? QStringLiteral("Skip remaining password protected files")
                    : QStringLiteral("Skip remaining non-password protected files"),
            verified);
        // Cancel drops the whole selection, not only this file.
        if (answer == TModalResult::mrCancel) {
            list.Clear();
            return 0;
        }
        // An OK without the tick goes on asking for each later mixed file.
        if (verified) skipRemaining = true;
    }
    // Callers treat 0 as nothing to do, whether the user cancelled, every file was refused, or
    // none was selected.
    return list.Count();
}

int TMainForm::BuildEncryptFileList() { return BuildCopyFileList(FGlobal.slEncryptFiles, true); }

int TMainForm::BuildDecryptFileList() { return BuildCopyFileList(FGlobal.slDecryptFiles, false); }

// ---- The commands ----

void TMainForm::mnuAddPasswordProtectionClick() {
    // Only the case of a non-empty list with nothing selected or checked gets the hint; a cancel
    // or a list where every file was refused ends without one.
    if (BuildEncryptFileList() == 0) {
        if (ZipFileList->Count() > 0 && ZipFileList->SelectedOrCheckedPaths().isEmpty() && CountCheckedZipFiles() == 0)
            FPrompter.MessageBox({QStringLiteral("Information"),
                                  QStringLiteral("Select the zip files that you want to password protect."),
                                  TMsgIcon::Information, mbOK});
        return;
    }
    // The dialog is made once and reused; the worker's password is read from FGlobal.sAddPassword
    // after it is accepted.
    if (!Windows.AddPasswordDialog) Windows.AddPasswordDialog = new TAddPasswordDialog(FGlobal, FPrompter, this);
    if (Windows.AddPasswordDialog->exec() != QDialog::Accepted) return;
    // An empty result means the picker was cancelled.
    sEncryptFilesFolder = BrowseForTargetFolder(
        QStringLiteral("Select the folder where the password protected files should be placed, then click the OK button."));
    if (sEncryptFilesFolder.isEmpty()) return;
    // The check box is read here, on the main thread, and travels in the job.
    RunEncryptFilesThread(Windows.AddPasswordDialog->cbDeleteZipFiles->isChecked());
}

void TMainForm::mnuRemovePasswordProtectionClick() {
    if (BuildDecryptFileList() == 0) {
        if (ZipFileList->Count() > 0 && ZipFileList->SelectedOrCheckedPaths().isEmpty() && CountCheckedZipFiles() == 0)
            FPrompter.MessageBox({QStringLiteral("Information"),
                                  QStringLiteral("Select the zip files that you want to non-password protect."),
                                  TMsgIcon::Information, mbOK});
        return;
    }
    if (!Windows.RemovePasswordDialog) Windows.RemovePasswordDialog = new TRemovePasswordDialog(FGlobal, FPrompter, this);
    if (Windows.RemovePasswordDialog->exec() != QDialog::Accepted) return;
    sDecryptFilesFolder = BrowseForTargetFolder(QStringLiteral(
        "Select the folder where the non-password protected files should be placed, then click the OK button."));
    if (sDecryptFilesFolder.isEmpty()) return;
    RunDecryptFilesThread(Windows.RemovePasswordDialog->cbDeleteZipFiles->isChecked());
}

// Copies everything the worker needs into a job, so the worker reads no control, clears the notes,
// resets the dialog, and shows the notes gathered once Run returns.
void TMainForm::RunEncryptFilesThread(bool deleteOriginals) {
    // Shared so the worker's lambda can hold the job for as long as it runs.
    auto job = std::make_shared<TCopyJob>();
    job->ZipFiles = FGlobal.slEncryptFiles.Items();
    job->TargetFolder = sEncryptFilesFolder;
    job->TempFolder = sWindowsTempFolder;
    job->Password = FGlobal.sAddPassword;
    job->DeleteOriginals = deleteOriginals;
    FCopyNotes.clear();
    TProgressDialog& dialog = EncryptFilesThread->Dialog();
    dialog.SetCaption(QString());
    dialog.SetInfoText(QString());
    // One step per zip file; the worker sets position i + 1 as each one starts.
    dialog.SetMaximum(static_cast<int>(job->ZipFiles.size()));
    dialog.SetPosition(0);
    // The worker checks bAbortProcess before each zip file, so the flag stops a run between files,
    // not inside one.
    EncryptFilesThread->Run([this, job] { EncryptFilesThreadExecute(*job); }, &bAbortProcess);
    if (!FCopyNotes.isEmpty())
        FPrompter.MessageBox({QStringLiteral("Information"), FCopyNotes.join(QLatin1Char('\n')), TMsgIcon::Information, mbOK});
}

// The mirror of RunEncryptFilesThread for unprotected copies.
void TMainForm::RunDecryptFilesThread(bool deleteOriginals) {
    auto job = std::make_shared<TCopyJob>();
    job->ZipFiles = FGlobal.slDecryptFiles.Items();
    job->TargetFolder = sDecryptFilesFolder;
    job->TempFolder = sWindowsTempFolder;
    // The password that opens the protected originals.
    job->Password = FGlobal.sRemovePassword;
    job->DeleteOriginals = deleteOriginals;
    FCopyNotes.clear();
    TProgressDialog& dialog = DecryptFilesThread->Dialog();
    dialog.SetCaption(QString());
    dialog.SetInfoText(QString());
    dialog.SetMaximum(static_cast<int>(job->ZipFiles.size()));
    dialog.SetPosition(0);
    DecryptFilesThread->Run([this, job] { DecryptFilesThreadExecute(*job); }, &bAbortProcess);
    if (!FCopyNotes.isEmpty())
        FPrompter.MessageBox({QStringLiteral("Information"), FCopyNotes.join(QLatin1Char('\n')), TMsgIcon::Information, mbOK});
}

// ---- The workers ----

namespace {

// The original goes to the trash only when its copy was checked and found whole; never deleted for good.
void DeleteOriginal(const QString& zipFile, const QString& copy, const TSecureString& password, QStringList& notes) {
    // Carries the reason from the check or from the trash move into the note.
    QString why;
    // The copy is compared with the original using the copy's password; a failed check keeps the
    // original and says why.
    if (!VerifyZipCopy(copy, zipFile, password, &why)) {
        notes << Quoted(NameOf(zipFile)) + QStringLiteral(" was kept: its copy ") + Quoted(NameOf(copy)) +
                     QStringLiteral(" did not pass the check (") + why + QStringLiteral(")");
        return;
    }
    // A journal beside the original would stay behind where no open of it looks again.
    why = PutBackInterruptedUpdate(zipFile);
    // A reason from putting back the journal stops the move; otherwise a failed move to the trash
    // fills in its own reason.
    if (!why.isEmpty() || !TTrash::MoveToTrash(zipFile, &why))
        notes << Quoted(NameOf(zipFile)) + QStringLiteral(" was copied but kept: ") + why;
}

}  // namespace

// For each zip file: clears the failure flag, shows its name and position, gives the two archivers
// their passwords, copies through MakeZipCopy, and may move the original to the trash. A throw
// ends the run; the copies made before it stay.
void TMainForm::EncryptFilesThreadExecute(const TCopyJob& job) {
    TProgressDialog& dialog = EncryptFilesThread->Dialog();
    const int count = static_cast<int>(job.ZipFiles.size());
    for (int i = 0; i < count; ++i) {
        // Checked only between zip files, so an abort lets the current copy finish.
        if (bAbortProcess) break;
        const QString& zipFile = job.ZipFiles[i];
        // Cleared here so a failure flagged while copying an earlier file does not carry over.
        bProcessFileFailure = false;
        dialog.SetCaption(NameOf(zipFile));
        dialog.SetInfoText(QStringLiteral("Extracting non-password protected files..."));
        // Example: the second of three files shows position 2 of 3.
        dialog.SetPosition(i + 1);
        // The reader never encrypts; the writer encrypts every entry with the chosen password.
        ZipUtils->SetPassword(TSecureString());
        zfEncryptFiles->SetPassword(job.Password);
        QString copy;
        try {
            // The callback only changes the text when MakeZipCopy reaches its creating step.
            copy = MakeZipCopy(*ZipUtils, *zfEncryptFiles, zipFile, job.TargetFolder, job.TempFolder, [&](TCopyStep step) {
                if (step == TCopyStep::csCreating) dialog.SetInfoText(QStringLiteral("Creating password protected zip file..."));
            });
        } catch (const std::exception& e) {
            // The exception leaves the loop, so the files after this one are not copied, which the
            // text says when i + 1 < count.
            throw EPandrelError(ToEngine(CopyFailureText(zipFile, e, i + 1 < count)));
        }
        // The job's password is passed so the check can open the protected copy.
        if (job.DeleteOriginals) DeleteOriginal(zipFile, copy, job.Password, FCopyNotes);
    }
}

// Like EncryptFilesThreadExecute, reading with zfDecryptFiles and writing with ZipUtils; an entry
// the password does not open is left out, and that original is never deleted.
void TMainForm::DecryptFilesThreadExecute(const TCopyJob& job) {
    TProgressDialog& dialog = DecryptFilesThread->Dialog();
    const int count = static_cast<int>(job.ZipFiles.size());
    for (int i = 0; i < count; ++i) {
        if (bAbortProcess) break;
        const QString& zipFile = job.ZipFiles[i];
        bProcessFileFailure = false;
        // Reset per file; zfDecryptFilesPassword sets it when it skips an entry.
        bDecryptFileSkipped = false;
        dialog.SetCaption(NameOf(zipFile));
        dialog.SetInfoText(QStringLiteral("Extracting password protected files..."));
        dialog.SetPosition(i + 1);
        // Entries this password does not open reach zfDecryptFilesPassword and are skipped.
        zfDecryptFiles->SetPassword(job.Password);
        // The writer of unprotected copies starts without a password, whatever it was last given (an
        // extraction through it keeps the password its handler supplied): nothing it writes is encrypted.
        ZipUtils->SetPassword(TSecureString());
        QString copy;
        try {
            copy = MakeZipCopy(*zfDecryptFiles, *ZipUtils, zipFile, job.TargetFolder, job.TempFolder, [&](TCopyStep step) {
                if (step == TCopyStep::csCreating) dialog.SetInfoText(QStringLiteral("Creating non-password protected zip file..."));
            });
        } catch (const std::exception& e) {
            throw EPandrelError(ToEngine(CopyFailureText(zipFile, e, i + 1 < count)));
        }
        // The copy is incomplete, so it is noted and the trash step is passed over even when
        // deletion was asked for.
        if (bDecryptFileSkipped) {
            FCopyNotes << QStringLiteral("Some files of ") + Quoted(NameOf(zipFile)) +
                              QStringLiteral(" have another password; they were left out of its copy ") +
                              Quoted(NameOf(copy)) + (job.DeleteOriginals ? QStringLiteral(", and it was kept.")
                                                                          : QStringLiteral("."));
            continue;
        }
        // An empty password, as the copy just made is unprotected.
        if (job.DeleteOriginals) DeleteOriginal(zipFile, copy, TSecureString(), FCopyNotes);
    }
}

}  // namespace pandrel::app
