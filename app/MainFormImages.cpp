// The main window's commands on the images of the current zip file: the full-size viewer and the selection
// that follows it, the EXIF dialog, adding image files from disk and deleting the chosen images.
#include "app/MainForm.h"

#include "app/EntryLookup.h"
#include "app/ImageExifDialog.h"
#include "app/ImageViewerForm.h"
#include "app/TarvoGlobal.h"
#include "app/ZipImageReading.h"
#include "app/widgets/FileOperations.h"
#include "app/widgets/Guarded.h"
#include "app/widgets/Prompter.h"
#include "app/widgets/Worker.h"
#include "base/DiskFile.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QToolButton>
#include <algorithm>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace pandrel::app {

// What the delete worker needs, taken on the main thread before it starts: it reads no control and no
// shared state.
struct TDeleteImagesJob {
    QString ZipFile;
    // Every thumbnail's entry name in grid order: a name that several entries share is told apart by its
    // place among them, as the thumbnails were loaded.
    std::vector<std::string> Names;
    std::vector<int> Positions;  // the thumbnails to delete, in grid order
    TSecureString Password;
};

namespace {

QString Quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

// The open dialog's filter: the formats the thumbnails and the viewer decode.
const QString kImageFilter = QStringLiteral(
    "Supported Graphics Files|*.tif;*.tiff;*.gif;*.jpg;*.jpeg;*.jp2;*.j2k;*.bmp;*.ico;*.cur;*.png");

// A question names what it acts on, but a long list must not give a box taller than the screen.
QString NameList(const QStringList& names) {
    constexpr int kNamed = 10;
    QString text;
    for (int i = 0; i < names.size() && i < kNamed; ++i) text += QLatin1Char('\n') + Quoted(names[i]);
    if (names.size() > kNamed) text += QStringLiteral("\n... and %1 more.").arg(names.size() - kNamed);
    return text;
}

// Why the zip file may not be changed, worded as the engine words a read-only archive, with what the user can do
// about it; empty when it may be changed. The owner's write bit is the read-only attribute: root could write the
// file anyway, so the bit is looked at first.
QString WhyZipFileIsReadOnly(const QString& zipFile, const QString& refused) {
    const QByteArray path = QFile::encodeName(zipFile);
    struct stat st;
    if (::stat(path.constData(), &st) != 0) return QString();  // gone: the engine's own message says so
    if (!(st.st_mode & S_IWUSR))
        return Quoted(zipFile) + QStringLiteral(" is a read-only file. ") + refused +
               QStringLiteral(" Make it writable and try again.");
    if (::access(path.constData(), W_OK) != 0)
        return Quoted(zipFile) + QStringLiteral(" may not be written by this user. ") + refused +
               QStringLiteral(" Ask its owner for write permission.");
    return QString();
}

// Opens the zip file for reading and writing when it may be written, else for reading only: a change is then
// refused with the engine's own reason (also for root, whom the system would let write a read-only file), and a
// file that has gone is reported, not made anew.
void OpenForChange(TZipArchiver& zip) {
    const std::string& path = zip.FileName();
    struct stat st;
    const bool writable = ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) && ::access(path.c_str(), W_OK) == 0;
    zip.OpenArchive(writable ? fmOpenReadWrite : fmOpenRead);
}

// One image file opened by exactly the path the user chose. The engine's disk search would take the path as
// a mask: "*" and "?" in a name as wildcards, and letter case ignored, so that choosing "a.png" beside
// "A.PNG" could add the other file.
std::unique_ptr<TDiskFile> OpenImageFile(const QString& path) {
    auto file = std::make_unique<TDiskFile>(QFile::encodeName(path).toStdString());
    if (file->Failure() == TDiskFile::TFailure::None) return file;
    std::string text = "\"" + ToEngine(path) + "\" " +
                       (file->Failure() == TDiskFile::TFailure::CannotOpen ? "cannot be opened" : "is not a file");
    if (file->Error() != 0) text += std::string(": ") + std::strerror(file->Error());
    throw EPandrelError(text + "; it was not added.");
}

}  // namespace

void TMainForm::ConnectImages() {
    DeleteImagesThread = new TWorker(FPrompter, this);
    DeleteImagesThread->setObjectName(QStringLiteral("DeleteImagesThread"));
    DeleteImagesThread->Dialog().setObjectName(QStringLiteral("SimpleThreadDialog"));

    auto view = [this] { Guarded(FPrompter, [this] { ViewFullSizeImage(); }); };
    connect(btnViewFullSizeImage, &QToolButton::clicked, this, view);
    connect(mnuViewFullSizeImage, &QAction::triggered, this, view);
    connect(mnuViewFullSizeImage_3, &QAction::triggered, this, view);
    connect(ThumbnailViewer, &TThumbnailView::ImageDoubleClick, this, view);
    connect(ThumbnailViewer, &TThumbnailView::EnterPressed, this, view);

    for (QAction* a : {mnuViewImageExifInfo, mnuViewImageExifInfo_3})
        connect(a, &QAction::triggered, this, [this] { mnuViewImageExifInfoClick(); });
    connect(btnViewImageExifData, &QToolButton::clicked, this, [this] { mnuViewImageExifInfoClick(); });

    for (QAction* a : {mnuAddImagesToZipFile, mnuAddImagesToZipFile_2, mnuAddImagesToZipFile_3})
        connect(a, &QAction::triggered, this, [this] { Guarded(FPrompter, [this] { mnuAddImagesToZipFileClick(); }); });
    for (QAction* a : {mnuDeleteImagesFromZipFile, mnuDeleteImagesFromZipFile_2, mnuDeleteImagesFromZipFile_3})
        connect(a, &QAction::triggered, this,
                [this] { Guarded(FPrompter, [this] { mnuDeleteImagesFromZipFileClick(); }); });
}

// ---- The full-size viewer ----

void TMainForm::ViewFullSizeImage() {
    if (FGlobal.sCurrentImage.isEmpty()) return;
    const QString zipBefore = FGlobal.sCurrentZipFile;
    const QString imageBefore = FGlobal.sCurrentImage;
    const int indexBefore = FGlobal.iCurrentImageIndex;

    FGlobal.slFolderZipFiles.Clear();
    for (const QString& path : ZipFileList->Paths()) FGlobal.slFolderZipFiles.Add(path);

    int result = TImageViewerForm::mrCancel;
    if (ImageViewerExecute)
        result = ImageViewerExecute();
    else if (Windows.ImageViewerForm)
        result = Windows.ImageViewerForm->Execute();
    if (result == TImageViewerForm::mrExitProgram) {
        close();
        return;
    }

    // The viewer may have moved on to another zip file of the folder, or to another image of this one.
    const QString zipAfter = FGlobal.sCurrentZipFile;
    const QString imageAfter = FGlobal.sCurrentImage;
    const int indexAfter = FGlobal.iCurrentImageIndex;
    if (zipAfter != zipBefore) {
        ResetZipFileView();
        FGlobal.sCurrentZipFile = zipAfter;
        for (int row = 0; row < ZipFileList->Count(); ++row) {
            if (ZipFileList->Path(row) != zipAfter) continue;
            ZipFileList->ClearSelection();
            ZipFileList->SelectAndFocus(row);
            UpdateZipFileStatus();
            EnableZipFileCommands(true);
            if (!OpenZipFile()) continue;
            EnableAddImageCommands(true);
            FGlobal.iImageCount = LoadImageFileList();
            if (FGlobal.iImageCount >= 1) {
                LoadThumbnails();
                if (ThumbnailViewer->ImageCount() > 0) SelectViewedImage(imageAfter, indexAfter);
            }
            break;
        }
    } else if (imageAfter != imageBefore || indexAfter != indexBefore) {
        ResetImageSelection();
        SelectViewedImage(imageAfter, indexAfter);
    }
}

void TMainForm::SelectViewedImage(const QString& image, int index) {
    const QStringList& names = FGlobal.slImageFiles.Items();
    // The viewer's own index, when it still names this image (it tells apart entries that share a name);
    // else the image by its exact name; an image that is gone selects the first thumbnail.
    if (index < 0 || index >= names.size() || names[index] != image) index = static_cast<int>(names.indexOf(image));
    if (index < 0) index = 0;
    // Beyond the thumbnails loaded the last one is taken, and its image becomes the current one. The viewer
    // and the thumbnails have told of an image they could not read.
    SelectThumbnail(index);
    UpdateImageStatus(true);
    EnableImageCommands(true);
}

// ---- EXIF information ----

void TMainForm::mnuViewImageExifInfoClick() {
    TImageExifDialog* dialog = Windows.ImageExifDialog;
    if (!dialog) return;
    // Modeless: the main window stays usable, and the dialog follows each newly selected image.
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

// ---- Adding images ----

void TMainForm::mnuAddImagesToZipFileClick() {
    if (FGlobal.sCurrentZipFile.isEmpty() || !OpenZipFile()) return;
    if (const QString why = TFileOperations::WhyFolderIsNotWritable(
            FGlobal.sCurrentFolder, QStringLiteral("Images cannot be added to this zip file."));
        !why.isEmpty()) {
        FPrompter.MessageBox({QStringLiteral("Error"), why, TMsgIcon::Error, mbOK});
        return;
    }
    if (const QString why =
            WhyZipFileIsReadOnly(FGlobal.sCurrentZipFile, QStringLiteral("Images cannot be added to this zip file."));
        !why.isEmpty()) {
        FPrompter.MessageBox({QStringLiteral("Error"), why, TMsgIcon::Error, mbOK});
        return;
    }
    QStringList files;
    // The picker opens where the browser is, beside the zip file, not in the process's working folder.
    if (!FPrompter.OpenFiles(QStringLiteral("Add Additional Images to This Zip File"), kImageFilter,
                             FGlobal.sCurrentFolder, files))
        return;

    const QString zipName = QFileInfo(FGlobal.sCurrentZipFile).fileName();
    TZipArchiver zip;
    ApplyWriterSettings(zip);
    zip.OnPassword = [this](TZFBaseArchiver* s, const std::string& n, TSecureString& p, bool& skip) {
        ZipArchiverPassword(s, n, p, skip);
    };
    zip.OnProcessFileFailure = [this](TZFBaseArchiver* s, const std::string& n, TZFProcessOperation o,
                                      std::int32_t native, std::int32_t code, const std::string& m, TZFAction& a) {
        ZipArchiverProcessFileFailure(s, n, o, native, code, m, a);
    };
    zip.SetFileName(ToEngine(FGlobal.sCurrentZipFile));
    // The zip file shows what it holds afterwards, also when an image could not be added: the ones before
    // it were committed each by itself.
    struct TReload {
        TMainForm& Form;
        TZipArchiver& Zip;
        ~TReload() {
            Zip.CloseArchive();
            Guarded(Form.FPrompter, [this] { Form.LoadZipFile(true); });
        }
    } reload{*this, zip};
    OpenForChange(zip);
    const TDiskFile::TIdentity archive = TDiskFile::IdentityOf(zip.ArchiveStream());
    for (const QString& path : files) {
        const std::unique_ptr<TDiskFile> image = OpenImageFile(path);
        const QString name = QFileInfo(path).fileName();
        if (image->SameFileAs(archive))
            throw EPandrelError(ToEngine(Quoted(path) + QStringLiteral(" is the zip file itself; it was not added.")));
        // Images land at the root of the zip file under their own names. A name the zip file holds already is
        // replaced only when the user says so; one that differs in letter case is another file, added beside.
        const std::int32_t existing = zip.ItemIndexOf(ToEngine(name));
        TZFArchiveItem item;
        if (existing >= 0 && zip.ItemInfo(existing, item) && QString::fromStdString(EntryName(item)) == name) {
            const QString held = name;
            const QString question = QStringLiteral("The zip file %1 already holds %2. Do you want to replace it with %3?")
                                         .arg(Quoted(zipName), Quoted(held), Quoted(path));
            // Yes loses the image the zip file holds for good, so the question names no default: Return
            // answers No, as Escape does.
            if (FPrompter.MessageBox({QStringLiteral("Confirmation"), question, TMsgIcon::Question, mbYes | mbNo}) !=
                TModalResult::mrYes)
                continue;
        }
        // Committed by itself when the call ends; the file is read then, so it stays open until that.
        zip.AddFromStream(ToEngine(name), image->Stream(), false, 0, 0, image->Attr(), image->Modified());
    }
}

// ---- Deleting images ----

void TMainForm::mnuDeleteImagesFromZipFileClick() {
    if (ThumbnailViewer->ImageCount() < 1) return;
    if (const QString why = TFileOperations::WhyFolderIsNotWritable(
            FGlobal.sCurrentFolder, QStringLiteral("Images cannot be deleted from this zip file."));
        !why.isEmpty()) {
        FPrompter.MessageBox({QStringLiteral("Error"), why, TMsgIcon::Error, mbOK});
        return;
    }
    if (const QString why =
            WhyZipFileIsReadOnly(FGlobal.sCurrentZipFile, QStringLiteral("Images cannot be deleted from this zip file."));
        !why.isEmpty()) {
        FPrompter.MessageBox({QStringLiteral("Error"), why, TMsgIcon::Error, mbOK});
        return;
    }
    // The checked thumbnails and the selected one, in grid order: exactly what the question names.
    auto job = std::make_shared<TDeleteImagesJob>();
    QStringList names;
    const int selected = ThumbnailViewer->SelectedImage();
    for (int i = 0; i < ThumbnailViewer->ImageCount() && i < FGlobal.slImageFiles.Count(); ++i) {
        if (i != selected && !ThumbnailViewer->IsChecked(i)) continue;
        job->Positions.push_back(i);
        names << FGlobal.slImageFiles[i];
    }
    if (names.isEmpty()) return;
    const QString question =
        names.size() == 1
            ? QStringLiteral("Are you sure you want to permanently delete this image from the zip file?")
            : QStringLiteral("Are you sure you want to permanently delete these %1 images from the zip file?").arg(names.size());
    // Yes deletes for good: Return and Escape answer No.
    if (FPrompter.MessageBox({QStringLiteral("Confirmation"), question + QLatin1Char('\n') + NameList(names),
                              TMsgIcon::Question, mbYes | mbNo, mbNo}) != TModalResult::mrYes)
        return;

    job->ZipFile = FGlobal.sCurrentZipFile;
    for (const QString& n : FGlobal.slImageFiles.Items()) job->Names.push_back(ToEngine(n));
    job->Password = FGlobal.sZipPassword;

    TProgressDialog& dialog = DeleteImagesThread->Dialog();
    dialog.SetCaption(QStringLiteral("Deleting Files"));
    dialog.SetInfoText(QString());
    dialog.SetMaximum(static_cast<int>(names.size()));
    dialog.SetPosition(0);
    DeleteImagesThread->Run([this, job] { DeleteImagesThreadExecute(*job); }, &bAbortProcess);
    LoadZipFile(true);
}

void TMainForm::DeleteImagesThreadExecute(const TDeleteImagesJob& job) {
    TProgressDialog& dialog = DeleteImagesThread->Dialog();
    TZipArchiver zip;
    ApplyWriterSettings(zip);
    const TSecureString password = job.Password;
    zip.OnPassword = [password](TZFBaseArchiver*, const std::string&, TSecureString& newPassword, bool&) {
        newPassword = password;
    };
    zip.OnProcessFileFailure = [](TZFBaseArchiver*, const std::string&, TZFProcessOperation, std::int32_t,
                                  std::int32_t, const std::string&, TZFAction& action) { action = TZFAction::fxaAbort; };
    zip.SetFileName(ToEngine(job.ZipFile));
    OpenForChange(zip);

    // Each thumbnail's own entry by its index, never through a mask: "cover.png" is not "COVER.PNG" nor
    // "sub/cover.png", and a "*" in a name is a letter.
    const std::vector<std::int32_t> items = FindEntryIndexes(zip, job.Names);
    struct TTarget {
        std::int32_t Item;
        int Position;
    };
    std::vector<TTarget> targets;
    for (int position : job.Positions) {
        const std::int32_t item = items.at(static_cast<std::size_t>(position));
        if (item < 0)
            throw EPandrelError("\"" + job.Names[static_cast<std::size_t>(position)] + "\" is no longer in \"" +
                                ToEngine(QFileInfo(job.ZipFile).fileName()) + "\"; nothing was deleted.");
        targets.push_back({item, position});
    }
    // The last item first, so the indexes of the ones still to go stay as they were.
    std::sort(targets.begin(), targets.end(), [](const TTarget& a, const TTarget& b) { return a.Item > b.Item; });

    // One update for all of them, committed once: the zip file is rewritten a single time, and a failure or a
    // cancel leaves it exactly as it was.
    zip.BeginUpdate();
    try {
        int done = 0;
        for (const TTarget& t : targets) {
            if (bAbortProcess) {
                zip.CancelUpdate();
                return;
            }
            dialog.SetInfoText(QStringLiteral("Deleting: ") +
                               QString::fromStdString(job.Names[static_cast<std::size_t>(t.Position)]));
            dialog.SetPosition(++done);
            zip.DeleteItem(t.Item);
        }
        zip.EndUpdate();
    } catch (...) {
        zip.CancelUpdate();
        throw;
    }
    zip.CloseArchive();

    // The grid and the list lose the deleted images on the main thread, the last one first.
    std::vector<int> positions = job.Positions;
    std::sort(positions.rbegin(), positions.rend());
    TWorker::Synchronize([this, &positions] {
        for (int position : positions) {
            if (position < ThumbnailViewer->ImageCount()) ThumbnailViewer->DeleteImage(position);
            if (position < FGlobal.slImageFiles.Count()) FGlobal.slImageFiles.Delete(position);
        }
    });
}

}  // namespace pandrel::app
