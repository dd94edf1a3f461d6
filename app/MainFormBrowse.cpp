// The main window's road from a folder to the listed images of one zip file: folder change, zip file
// list, selection, the opening checks with the password prompt, the listing, and the status bar texts.
#include "app/MainForm.h"

#include "app/EntryLookup.h"
#include "app/ImageExifDialog.h"
#include "app/TarvoGlobal.h"
#include "app/TypedPassword.h"
#include "app/ZipImageReading.h"
#include "archive/ZipArchiver.h"
#include "app/widgets/FileOperations.h"
#include "app/widgets/Guarded.h"
#include "app/widgets/Prompter.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>

namespace pandrel::app {

void TMainForm::ConnectBrowsing() {
    // When the texts outgrow the window the date, last, gives way (cut at its end) instead of the window
    // growing past its size.
    StatusPane7->setMinimumWidth(1);
    connect(ShellTree, &TFolderTree::Change, this, [this] { Guarded(FPrompter, [this] { ShellTreeChange(); }); });
    connect(ZipFileList, &TZipFileList::EndSearch, this, &TMainForm::ZipFileListEndSearch);
    connect(ZipFileList, &TZipFileList::MouseDown, this, [this] { Guarded(FPrompter, [this] { LoadZipFile(false); }); });
    connect(ZipFileList, &TZipFileList::KeyUp, this, [this] { Guarded(FPrompter, [this] { LoadZipFile(false); }); });
}

// ---- Folder and zip file list ----

void TMainForm::ShellTreeChange() {
    ResetFolderView();
    const QString path = ShellTree->SelectedPath().trimmed();
    FGlobal.sCurrentFolder = TFileOperations::IsFolder(path) ? IncludeTrailingDelimiter(path) : QString();
    lblSelectedFolder->SetCaption(FGlobal.sCurrentFolder);
    lblSelectedFolder->SetHint(FGlobal.sCurrentFolder);
    if (cbExtractToZipFileFolder->isChecked()) {
        lblLocation->SetCaption(FGlobal.sCurrentFolder);
        lblLocation->SetHint(FGlobal.sCurrentFolder);
    }
    if (!FGlobal.sCurrentFolder.isEmpty()) ZipFileList->Search(FGlobal.sCurrentFolder);
}

void TMainForm::ZipFileListEndSearch() {
    const QString text = QStringLiteral("Total Files: ") + QString::number(ZipFileList->Count());
    lblTotalZipFiles->setText(text);
    lblTotalZipFiles->setToolTip(text);
    UpdateZipFileMenus();
}

QString TMainForm::GetSelectedZipFileName() const { return ZipFileList->FocusedSelectedPath(); }

void TMainForm::LoadZipFile(bool force) {
    const QString name = GetSelectedZipFileName();
    if (!force && name == FGlobal.sCurrentZipFile && ThumbnailViewer->ImageCount() == FGlobal.iImageCount) return;

    ResetZipFileView();
    FGlobal.sCurrentZipFile = name;
    UpdateZipFileStatus();
    if (FGlobal.sCurrentZipFile.isEmpty() || !OpenZipFile()) return;

    EnableAddImageCommands(true);
    FGlobal.iImageCount = LoadImageFileList();
    if (IndexOfShowThumbnails != 0 && FGlobal.iImageCount >= 1) {
        LoadThumbnails();
        if (ThumbnailViewer->ImageCount() > 0) {
            SelectThumbnail(0);
            UpdateImageStatus(true);
            EnableImageCommands(true);
        }
    }
}

// ---- Opening check and listing ----

bool TMainForm::OpenZipFile() {
    const QString& path = FGlobal.sCurrentZipFile;
    if (!TFileOperations::IsFile(path)) {
        FPrompter.MessageBox({QStringLiteral("Error"), QLatin1Char('"') + path + QStringLiteral("\" has been moved or deleted."),
                              TMsgIcon::Error, mbOK});
        return false;
    }

    // The component is closed and freed however the steps end.
    TZipArchiver zip;
    zip.OnPassword = [this](TZFBaseArchiver* s, const std::string& n, TSecureString& p, bool& skip) {
        ZipArchiverPassword(s, n, p, skip);
    };
    zip.SetFileName(ToEngine(path));
    // An update of this zip file that was cut short is put back before it is looked at; when it cannot be,
    // the message gives the engine's reason and what to do rather than calling the file invalid. A journal
    // that stays beside the file without being followed (the engine names it in its report) keeps the file
    // from leaving its name, not from being looked at: the file is shown as it stands.
    bool restored = false;
    try {
        restored = zip.RestoreInterruptedUpdate();
    } catch (const std::exception& e) {
        if (zip.JournalReport().empty()) {
            FPrompter.MessageBox({QStringLiteral("Error"),
                                  QLatin1Char('"') + path + QStringLiteral("\" could not be opened.\n") +
                                      QString::fromStdString(ZFErrorText(e)),
                                  TMsgIcon::Error, mbOK});
            return false;
        }
        restored = zip.InterruptedUpdateRestored();
    }
    const QString report = QString::fromStdString(zip.JournalReport());
    if (restored || !report.isEmpty()) {
        UpdateZipFileStatus();
        StatusPane1->SetCaption(StatusPane1->Caption() + (restored ? QStringLiteral(" (put back after an interrupted update)")
                                                                   : QStringLiteral(" (a journal beside it was not followed)")));
        StatusPane1->setToolTip(restored ? StatusPane1->Caption() : report);
    }
    if (!zip.IsValidArchiveFile()) {
        const QString why = report.isEmpty() ? QStringLiteral("\" is not a valid zip archive.")
                                             : QStringLiteral("\" could not be opened.\n") + report;
        FPrompter.MessageBox({QStringLiteral("Error"), QLatin1Char('"') + path + why, TMsgIcon::Error, mbOK});
        return false;
    }

    zip.OpenArchive(fmOpenRead);
    // What the open took otherwise than the file states it: the zip file is damaged, and may not be changed
    // until it is repaired (the report says when).
    if (const QString mended = FromEngine(zip.DirectoryReport()); !mended.isEmpty()) {
        const QString before = StatusPane1->toolTip();
        StatusPane1->SetCaption(StatusPane1->Caption() + QStringLiteral(" (damaged, mended in reading)"));
        StatusPane1->setToolTip((before.isEmpty() ? QString() : before + QLatin1Char('\n')) + mended +
                                QLatin1Char('.'));
    }
    TZFArchiveItem first;
    if (!zip.FindFirst("*.*", first, TZFSearchAttr::AnyFile)) return false;
    if (!first.Encrypted) return true;

    // Only the first entry is tested; the others are taken to share its password. The check finds it by its
    // plain name, not as a mask reaching into every folder.
    const std::string entry = EntryName(first);
    zip.Options().Recurse = false;
    if (zip.IsFilePasswordValid(entry, FGlobal.sZipPassword)) return true;
    if (zip.IsFilePasswordValid(entry, sFileToExtractPassword)) {
        FGlobal.sZipPassword = sFileToExtractPassword;
        return true;
    }
    TPasswordRequest request;
    request.Title = QStringLiteral("This File is Password Protected");
    request.Instruction = QLatin1Char('"') + QFileInfo(path).fileName() + QLatin1Char('"');
    for (;;) {
        QString typed;
        if (FPrompter.AskPassword(request, typed) != TModalResult::mrOk) return false;
        const std::vector<TSecureString> forms = PasswordForms(typed);
        WipeTyped(typed);
        if (FindPasswordForm(forms, [&](const TSecureString& p) { return zip.IsFilePasswordValid(entry, p); },
                             FGlobal.sZipPassword))
            return true;
    }
}

int TMainForm::LoadImageFileList() {
    TZipArchiver zip;  // no handlers: only the directory is read
    zip.SetFileName(ToEngine(FGlobal.sCurrentZipFile));
    zip.OpenArchive(fmOpenRead);
    TArchiveCloser closer(zip);
    ListImageFiles(zip, FGlobal.slImageFiles);
    return FGlobal.slImageFiles.Count();
}

// ---- Handlers of the archive components ----

void TMainForm::ZipArchiverPassword(TZFBaseArchiver*, const std::string&, TSecureString& newPassword, bool&) {
    // newPassword arrives holding the password the engine has just refused. When that is the remembered
    // one, handing it back again makes the engine end its loop (the item fails, error 67); any other
    // answer would be asked for again without end.
    newPassword = FGlobal.sZipPassword;
}

void TMainForm::ZipArchiverProcessFileFailure(TZFBaseArchiver*, const std::string&, TZFProcessOperation,
                                              std::int32_t, std::int32_t, const std::string&, TZFAction& action) {
    action = TZFAction::fxaAbort;
}

// ---- Status bar ----

QString TMainForm::SizeText(const QString& prefix, std::int64_t size) {
    // The thresholds are decimal while the divisors are binary, as the program has always shown them.
    if (size <= 1000) return prefix + QString::asprintf("%.2lld bytes", static_cast<long long>(size));
    if (size < 1000000) return prefix + QString::asprintf("%.2f KB", static_cast<double>(size) / 1024);
    return prefix + QString::asprintf("%.2f MB", static_cast<double>(size) / 1048576);
}

QString TMainForm::DateTimeText(const QDateTime& dt, const QLocale& locale) {
    // The month's name in the user's language, as the EXIF dialog shows its date; am and pm as it writes them.
    const QTime t = dt.time();
    const int hour12 = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
    return QStringLiteral("Last modified: ") + locale.toString(dt.date(), QStringLiteral("MMMM dd, yyyy")) +
           QStringLiteral(" at ") + QString::number(hour12) + t.toString(QStringLiteral(":mm")) +
           (t.hour() < 12 ? QStringLiteral(" am") : QStringLiteral(" pm"));
}

void TMainForm::UpdateZipFileStatus() {
    if (FGlobal.sCurrentZipFile.isEmpty()) {
        StatusPane1->SetCaption({});
        StatusPane2->SetCaption({});
        return;
    }
    StatusPane1->SetCaption(QFileInfo(FGlobal.sCurrentZipFile).fileName());
    StatusPane1->setToolTip({});  // what was said of the zip file shown before
    StatusPane2->SetCaption(SizeText(QStringLiteral("File size: "), TFileOperations::FileSize(FGlobal.sCurrentZipFile)));
}

void TMainForm::UpdateImageStatus(bool afterLoad) {
    const int shown = ThumbnailViewer->ImageCount();
    if (shown < 1) return;
    // The EXIF dialog reads the image's size, date and dimensions; a failure is shown once, and the panes
    // show what could be read. The dialog keeps the reason to say why it is empty.
    if (TImageExifDialog* exif = Windows.ImageExifDialog) {
        if (afterLoad && slUnloadedThumbnails.contains(FGlobal.sCurrentImage)) {
            try {
                exif->GetImageInfo();
            } catch (...) {
                // The thumbnails' message has just reported this image with its reason.
            }
        } else {
            Guarded(FPrompter, [exif] { exif->GetImageInfo(); });
        }
    }
    StatusPane3->SetCaption(QString::asprintf("Showing %d of %d images", shown, FGlobal.iImageCount));
    const QString& image = FGlobal.sCurrentImage;
    StatusPane4->SetCaption(image.mid(image.lastIndexOf(QLatin1Char('/')) + 1));
    StatusPane5->SetCaption(QStringLiteral("%1x%2 px").arg(FGlobal.iImageWidth).arg(FGlobal.iImageHeight));
    StatusPane6->SetCaption(SizeText(QStringLiteral("Image size: "), FGlobal.iImageSize));
    StatusPane7->SetCaption(FGlobal.dtImageDateTime.isValid() ? DateTimeText(FGlobal.dtImageDateTime) : QString());
    StatusPane7->setToolTip(StatusPane7->Caption());  // whole, when the pane is cut
    const QString total = QStringLiteral("Total Images: ") + QString::number(shown);
    lblTotalZipFileImages->setText(total);
    lblTotalZipFileImages->setToolTip(total);
}

}  // namespace pandrel::app
